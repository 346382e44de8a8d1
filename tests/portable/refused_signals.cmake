# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch dir> -P refused_signals.cmake
# The manual page names the signals that the C library keeps for itself, "(32 and 33 with glibc; 32 to 34 with musl)": each library,
# asked by refused_signals.c, refuses to report the action of those and no
# other.
# glibc's is the build machine's (gcc); musl's is Debian's musl-tools
# (musl-gcc).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(said "([0-9]+) and ([0-9]+) with glibc; ([0-9]+) to ([0-9]+) with musl")
file(READ ${SOURCE_DIR}/doc/hello.1 text)
string(REGEX REPLACE "[ \n]+" " " text "${text}")
if(NOT text MATCHES "${said}")
    message(FATAL_ERROR "doc/hello.1 does not say '${said}'")
endif()
set(said_glibc ${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
set(said_musl)
foreach(sig RANGE ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    list(APPEND said_musl ${sig})
endforeach()

foreach(library IN ITEMS glibc musl)
    if(library STREQUAL "glibc")
        set(cc gcc)
    else()
        set(cc musl-gcc)
    endif()
    set(probe ${WORK_DIR}/refused_${library})
    execute_process(
        COMMAND ${cc} -std=c11 -o ${probe} ${CMAKE_CURRENT_LIST_DIR}/refused_signals.c
        RESULT_VARIABLE failed ERROR_VARIABLE errors TIMEOUT 60)
    if(failed)
        message(FATAL_ERROR "${cc} cannot build the probe (${failed}):\n${errors}")
    endif()
    execute_process(COMMAND ${probe} OUTPUT_VARIABLE refused
        RESULT_VARIABLE failed TIMEOUT 30)
    string(STRIP "${refused}" refused)
    string(REPLACE "\n" ";" refused "${refused}")
    if(failed OR NOT refused STREQUAL said_${library})
        message(FATAL_ERROR
            "${library} refuses '${refused}'; the docs say '${said_${library}}'")
    endif()
    message(STATUS "${library} refuses ${refused}")
endforeach()
