# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch dir> -DCXX_COMPILER=<c++>
#       -P plain_build.cmake
# Configures, builds and installs the project as a packager does, with no
# options, CMake's default generator (Unix Makefiles here) and GoogleTest
# made unfindable: that works, builds no tests, and
# installs the program, its manual page and its papers, nothing else.
file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/install)

set(configure -S ${SOURCE_DIR} -B ${build} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
foreach(step configure build install)
    if(step STREQUAL "configure")
        set(arguments ${configure})
    elseif(step STREQUAL "build")
        set(arguments --build ${build})
    else()
        set(arguments --install ${build} --prefix ${prefix})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=CMAKE_GENERATOR
            ${CMAKE_COMMAND} ${arguments}
        OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "the ${step} step failed:\n${output}")
    endif()
endforeach()

if(EXISTS ${build}/tests)
    message(FATAL_ERROR "the plain build configured the tests")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
list(SORT installed)
set(wanted bin/hello
    share/doc/hello/CHANGELOG.md share/doc/hello/LICENSE share/doc/hello/README.md
    share/man/man1/hello.1)
if(NOT installed STREQUAL wanted)
    message(FATAL_ERROR "installed: ${installed}\n   want: ${wanted}")
endif()
