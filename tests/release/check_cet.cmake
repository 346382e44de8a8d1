# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DCXX=<compiler> -DREADELF=<readelf> -DOBJECTS=<o;...>
#       -DPROGRAM=<hello> -DWORK_DIR=<scratch> -P check_cet.cmake
# What the README says of control-flow protection: every object of the
# program is compiled with it (IBT and SHSTK marks), but the linked program
# carries none, because the linker keeps the marks only when every input
# has them, and the C runtime's start files have none. Linking the same
# objects with -z cet-report=warning names the inputs that lack them: the
# start files, and none of the program's own.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

set(marks "x86 feature: IBT, SHSTK")
foreach(object IN LISTS OBJECTS)
    run(notes ${READELF} -n "${object}")
    if(NOT notes MATCHES "${marks}")
        message(FATAL_ERROR "compiled without control-flow protection: ${object}")
    endif()
endforeach()

run(notes ${READELF} -n "${PROGRAM}")
if(notes MATCHES "IBT|SHSTK")
    message(FATAL_ERROR "the program now carries control-flow marks: the "
        "README's account of them, and hardening-check's --nocfprotection "
        "in the tests, are out of date")
endif()

execute_process(COMMAND ${CXX} -pie ${OBJECTS} -o "${WORK_DIR}/cet-report"
        -Wl,-z,cet-report=warning
    ERROR_VARIABLE report RESULT_VARIABLE failed)
string(REGEX MATCHALL "[^ \n]+: warning: missing IBT and SHSTK properties"
    lacking "${report}")
if(failed OR NOT lacking)
    message(FATAL_ERROR "the linker reports no input without the marks:\n${report}")
endif()
foreach(input IN LISTS lacking)
    string(REGEX REPLACE ": warning: .*" "" input "${input}")
    get_filename_component(name "${input}" NAME)
    message(STATUS "without IBT and SHSTK: ${name}")
    if(NOT name MATCHES "^S?crt[a-zA-Z0-9]*\\.o$")
        message(FATAL_ERROR "not a C runtime start file: ${input}")
    endif()
endforeach()
