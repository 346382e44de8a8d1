# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch dir> -DGENERATOR=<generator>
#       [-DCXX_COMPILER=<c++>] [-DCXX_STANDARD=<17|20|23>] [-DDEBIAN_FLAGS=ON]
#       [-DTOOLCHAIN=<file> -DREADELF=<readelf> -DMACHINE=<its ELF machine>]
#       -P build.cmake
# Configures and builds the program alone, in WORK_DIR/build (the program
# is WORK_DIR/build/src/hello), with warnings as errors, and fails on any
# warning that the configure or the build prints: the linker's and CMake's
# too, which -Werror does not reach. The verbose build shows that what was
# asked for reached the compiler.
#
# DEBIAN_FLAGS builds it as a Debian package is built (debhelper's cmake
# build system): build type None, the flags of dpkg-buildflags in the
# environment, and CPPFLAGS appended to CFLAGS and CXXFLAGS, since CMake
# reads no CPPFLAGS.
file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
set(program ${build}/src/hello)

# The build is what this script asks for, whatever the caller's environment.
foreach(variable CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
        CMAKE_BUILD_TYPE CMAKE_GENERATOR CMAKE_TOOLCHAIN_FILE)
    unset(ENV{${variable}})
endforeach()

set(configure -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
set(shown "-Werror ") # the strings the verbose build must show
set(shown_pattern)    # and a pattern it must match
if(DEBIAN_FLAGS)
    foreach(kind CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
        execute_process(COMMAND dpkg-buildflags --get ${kind}
            WORKING_DIRECTORY ${SOURCE_DIR}
            OUTPUT_VARIABLE ${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE failed TIMEOUT 30)
        if(failed)
            message(FATAL_ERROR "dpkg-buildflags --get ${kind}: ${failed}")
        endif()
    endforeach()
    set(ENV{CFLAGS} "${CFLAGS} ${CPPFLAGS}")
    set(ENV{CXXFLAGS} "${CXXFLAGS} ${CPPFLAGS}")
    set(ENV{LDFLAGS} "${LDFLAGS}")
    list(APPEND configure -DCMAKE_BUILD_TYPE=None)
    list(APPEND shown "$ENV{CXXFLAGS}" "${LDFLAGS}")
else()
    list(APPEND configure -DCMAKE_BUILD_TYPE=Release)
endif()
if(CXX_COMPILER)
    list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
if(CXX_STANDARD)
    list(APPEND configure -DCMAKE_CXX_STANDARD=${CXX_STANDARD}
        -DCMAKE_CXX_STANDARD_REQUIRED=ON)
    # A compiler older than the standard names it by its draft.
    set(draft_17 1z)
    set(draft_20 2a)
    set(draft_23 2b)
    set(shown_pattern "-std=c\\+\\+(${CXX_STANDARD}|${draft_${CXX_STANDARD}}) ")
endif()
if(TOOLCHAIN)
    list(APPEND configure --toolchain ${TOOLCHAIN})
endif()

set(output)
foreach(step configure build)
    if(step STREQUAL "configure")
        set(arguments ${configure})
    else()
        set(arguments --build ${build} --target hello --verbose)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} ${arguments}
        OUTPUT_VARIABLE step_output ERROR_VARIABLE step_output
        RESULT_VARIABLE failed TIMEOUT 100)
    string(APPEND output "${step_output}")
    if(failed)
        message(FATAL_ERROR "the ${step} step failed (${failed}):\n${step_output}")
    endif()
endforeach()

string(REGEX MATCHALL "[^\n]*(warning:|CMake Warning)[^\n]*" warnings
    "${output}")
if(warnings)
    list(JOIN warnings "\n" warnings)
    message(FATAL_ERROR "warnings:\n${warnings}\n\nthe whole output:\n${output}")
endif()
foreach(text IN LISTS shown)
    string(FIND "${output}" "${text}" at)
    if(at LESS 0)
        message(FATAL_ERROR "the build does not show '${text}':\n${output}")
    endif()
endforeach()
if(shown_pattern AND NOT output MATCHES "${shown_pattern}")
    message(FATAL_ERROR "the build does not show ${shown_pattern}:\n${output}")
endif()

# A cross build that fell back on the build machine's compiler would pass
# every run here.
if(MACHINE)
    execute_process(COMMAND ${READELF} --file-header ${program}
        OUTPUT_VARIABLE header RESULT_VARIABLE failed TIMEOUT 30)
    if(failed OR NOT header MATCHES "\n *Machine: +([^\n]*)")
        message(FATAL_ERROR "${READELF} cannot read ${program}")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL MACHINE)
        message(FATAL_ERROR "built for ${CMAKE_MATCH_1}; want ${MACHINE}")
    endif()
endif()
