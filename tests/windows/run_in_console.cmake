# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DCONSOLE_RUN=<driver> -DEMULATOR=<wine> -DPROGRAM=<hello.exe>
#       -DARGUMENTS=<none|help|format|empty|many> -DWORK_DIR=<dir>
#       -P run_in_console.cmake
# Runs the program with a pty as its console and stdin, stdout to a file:
# it waits for a key, ends with status 0 after it, has written exactly the
# greeting with the text stream's line-end conversion, and nothing on
# stderr, whatever its arguments.
if(ARGUMENTS STREQUAL "none")
    set(args)
elseif(ARGUMENTS STREQUAL "help")
    set(args --help)
elseif(ARGUMENTS STREQUAL "format")
    set(args "%s%n" "%x%x%x%n")
elseif(ARGUMENTS STREQUAL "empty")
    set(args) # an empty argument is added below: a list cannot hold one
elseif(ARGUMENTS STREQUAL "many")
    set(args)
    foreach(i RANGE 1 1000)
        list(APPEND args "a${i}")
    endforeach()
else()
    message(FATAL_ERROR "unknown ARGUMENTS: ${ARGUMENTS}")
endif()

set(out "${WORK_DIR}/stdout-${ARGUMENTS}")
set(err "${WORK_DIR}/stderr-${ARGUMENTS}")
set(run ${CONSOLE_RUN} ${out} ${err} ${EMULATOR} ${PROGRAM})
if(ARGUMENTS STREQUAL "empty")
    execute_process(COMMAND ${run} "" RESULT_VARIABLE status)
else()
    execute_process(COMMAND ${run} ${args} RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "ended with status ${status}")
endif()

# "Hello World!", CR LF from the line feed, then the greeting's own CR.
set(greeting "48656c6c6f20576f726c64210d0a0d")
file(READ ${out} written HEX)
if(NOT written STREQUAL greeting)
    message(FATAL_ERROR "stdout held ${written}\n   want ${greeting}")
endif()
file(READ ${err} errors)
if(NOT errors STREQUAL "")
    message(FATAL_ERROR "stderr is not empty: ${errors}")
endif()
