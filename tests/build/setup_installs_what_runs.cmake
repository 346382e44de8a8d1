# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<project> -DBUILD_DIR=<build/GATE> -DNINJA=<ninja>
#       -DCTEST=<ctest> -P setup_installs_what_runs.cmake
# Every program that a gate runs is installed by that gate's row of
# scripts/setup.sh. The gate is the workflow preset named as the build
# tree (presets build in build/<preset>). What it runs is every program
# named by an absolute path in a bin directory in the commands of its build
# (ninja -t commands of its build preset's targets, which holds what
# find_program found for them) and of its tests (ctest --preset GATE
# --show-only=json-v1, which holds what find_program found for them and
# the tools handed to their scripts). Installed by the row means: owned
# (dpkg -S) by a package of the row or of the base, or by one those
# depend on (Depends and Pre-Depends, the first of alternatives; not
# Recommends, which apt may be told to leave out), or by an essential
# package. A program that no package owns (installed by hand) is named
# and not held against the row.
cmake_path(GET BUILD_DIR FILENAME gate)

include(${CMAKE_CURRENT_LIST_DIR}/presets.cmake)
preset_value(build ${gate} listed targets)
json_list("${listed}" targets)

execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands ${targets}
    OUTPUT_VARIABLE build_commands ERROR_VARIABLE error RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "ninja -t commands ${targets}: ${error}")
endif()
execute_process(COMMAND ${CTEST} --preset ${gate} --show-only=json-v1
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE tests ERROR_VARIABLE error RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "ctest --preset ${gate} --show-only=json-v1: ${error}")
endif()
string(JSON count LENGTH "${tests}" tests)
set(test_commands)
if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        string(JSON command ERROR_VARIABLE none GET "${tests}" tests ${i} command)
        if(NOT none)
            string(APPEND test_commands "${command}\n")
        endif()
    endforeach()
endif()

# Brackets and semicolons would bind or split CMake's list elements.
string(REGEX REPLACE "[][;]" " " commands "${build_commands}\n${test_commands}")
set(programs)
string(REGEX MATCHALL "(^|[ \t\n\"'=,])/[^ \t\n\"'=,:]+" paths "${commands}")
foreach(path IN LISTS paths)
    string(REGEX REPLACE "^[^/]+" "" path "${path}")
    cmake_path(IS_PREFIX SOURCE_DIR "${path}" NORMALIZE inside)
    if(path MATCHES "/s?bin/[^/]+$" AND NOT inside AND EXISTS "${path}"
            AND NOT IS_DIRECTORY "${path}")
        list(APPEND programs "${path}")
    endif()
endforeach()
list(REMOVE_DUPLICATES programs)
if(NOT programs)
    message(FATAL_ERROR "the gate ${gate} runs no program that the check can find")
endif()

# The row, as setup.sh reads it: what it finds missing on a machine where a
# dpkg-query that knows no package stands in for the machine's.
set(work ${BUILD_DIR}/setup_installs_what_runs)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(WRITE ${work}/dpkg-query "#!/bin/sh\nexit 1\n")
file(CHMOD ${work}/dpkg-query FILE_PERMISSIONS OWNER_READ OWNER_EXECUTE)
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=CI "PATH=${work}:$ENV{PATH}"
        bash ${SOURCE_DIR}/scripts/setup.sh --missing ${gate}
    OUTPUT_VARIABLE row RESULT_VARIABLE failed TIMEOUT 30)
if(failed)
    message(FATAL_ERROR "setup.sh --missing ${gate}: status ${failed}")
endif()
string(REGEX MATCHALL "[^ \n]+" row "${row}")
list(TRANSFORM row REPLACE ":.*$" "")

# The installed packages: what each depends on, what it provides.
execute_process(COMMAND dpkg-query -W
        "-f=\${binary:Package}|\${Essential}|\${Provides}|\${Depends}, \${Pre-Depends}\n"
    OUTPUT_VARIABLE installed RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "dpkg-query cannot list the installed packages")
endif()
string(REGEX REPLACE "\\([^)]*\\)" "" installed "${installed}") # versions
string(REGEX MATCHALL "[^\n]+" installed "${installed}")
set(wanted ${row})
foreach(line IN LISTS installed)
    string(REGEX REPLACE "^([^|:]+)[^|]*\\|([^|]*)\\|([^|]*)\\|(.*)$"
        "\\1;\\2;\\3;\\4" fields "${line}")
    list(GET fields 0 package)
    list(GET fields 1 essential)
    list(GET fields 2 provides)
    list(GET fields 3 depends)
    if(essential STREQUAL "yes")
        list(APPEND wanted ${package})
    endif()
    string(REGEX REPLACE "[ \t]" "" provides "${provides}")
    string(REPLACE "," ";" provides "${provides}")
    foreach(name IN LISTS provides)
        list(APPEND providers_${name} ${package})
    endforeach()
    string(REGEX REPLACE "[ \t]" "" depends "${depends}")
    string(REGEX REPLACE "\\|[^,]*" "" depends "${depends}") # first alternative
    string(REGEX REPLACE ":[a-z0-9]+" "" depends "${depends}")
    string(REPLACE "," ";" depends "${depends}")
    list(APPEND depends_${package} ${depends})
    set(is_${package} TRUE)
endforeach()

# Everything the row brings, by Depends.
set(closure)
while(wanted)
    list(POP_FRONT wanted package)
    if(package STREQUAL "" OR package IN_LIST closure)
        continue()
    endif()
    list(APPEND closure ${package})
    list(APPEND wanted ${depends_${package}})
    if(NOT is_${package})
        list(APPEND wanted ${providers_${package}})
    endif()
endwhile()

set(problems)
set(unowned)
foreach(program IN LISTS programs)
    file(REAL_PATH "${program}" real)
    set(owners)
    foreach(candidate IN ITEMS "${program}" "${real}")
        execute_process(COMMAND dpkg-query -S "${candidate}"
            OUTPUT_VARIABLE found RESULT_VARIABLE failed ERROR_QUIET)
        if(NOT failed)
            string(REGEX MATCHALL "(^|\n)[^\n]+: " found "${found}")
            foreach(line IN LISTS found)
                string(REGEX REPLACE "^\n|: $" "" line "${line}")
                if(line MATCHES "^diversion by ")
                    continue()
                endif()
                string(REPLACE ", " ";" line "${line}")
                list(TRANSFORM line REPLACE ":.*$" "")
                list(APPEND owners ${line})
            endforeach()
            break()
        endif()
    endforeach()
    if(NOT owners)
        list(APPEND unowned "${program}")
        continue()
    endif()
    set(brought FALSE)
    foreach(owner IN LISTS owners)
        if(owner IN_LIST closure)
            set(brought TRUE)
        endif()
    endforeach()
    if(NOT brought)
        list(JOIN owners " or " owners)
        string(APPEND problems "  ${program}, from ${owners}\n")
    endif()
endforeach()
if(unowned)
    message(STATUS "not from a Debian package, so not checked: ${unowned}")
endif()
if(problems)
    list(JOIN row " " row)
    message(FATAL_ERROR "the gate ${gate} runs programs that scripts/setup.sh "
        "does not install for it (${row}):\n${problems}")
endif()
list(LENGTH programs count)
list(JOIN programs " " names)
message(STATUS "${names}")
message(STATUS "the ${count} programs that ${gate} runs come with its row of scripts/setup.sh")
