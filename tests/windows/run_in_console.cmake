# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DCONSOLE_RUN=<driver> -DEMULATOR=<wine> -DPROGRAM=<hello.exe>
#       -DCASE=<name> -DKEY=<hex> -DARGUMENTS=<none|help|format|empty|many>
#       -DENDED_BY=<key|control_event|next_key|line_after_fg> -DWORK_DIR=<dir>
#       -P run_in_console.cmake
# Runs the program with a pty as its console and stdin, stdout to a file,
# and types KEY once it waits: it ends with status 0 after the key, has
# written exactly the greeting with the text stream's line-end conversion,
# and nothing on stderr, whatever its arguments. A wait that Wine's console
# ends with a control event instead (ENDED_BY control_event) leaves Wine's
# one line about it on stderr, and nothing else. A key that Wine's console
# keeps from the program leaves it waiting, and ENDED_BY says what ends the
# wait then, the same way as a key: next_key, an x typed next; for Ctrl+Z,
# which stops the program as a shell's job, line_after_fg: after fg, with
# the terminal left as the shell set it, an x, and Enter.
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

set(out "${WORK_DIR}/stdout-${CASE}")
set(err "${WORK_DIR}/stderr-${CASE}")
if(ENDED_BY STREQUAL "next_key")
    set(plan --then-x)
elseif(ENDED_BY STREQUAL "line_after_fg")
    set(plan --job)
elseif(ENDED_BY MATCHES "^(key|control_event)$")
    set(plan)
else()
    message(FATAL_ERROR "unknown ENDED_BY: ${ENDED_BY}")
endif()
set(run ${CONSOLE_RUN} ${plan} ${KEY} ${out} ${err} ${EMULATOR} ${PROGRAM})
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
if(ENDED_BY MATCHES "^(key|next_key|line_after_fg)$")
    if(NOT errors STREQUAL "")
        message(FATAL_ERROR "stderr is not empty: ${errors}")
    endif()
else() # control_event
    set(ended "^[0-9a-f]+:fixme:console:default_ctrl_handler Terminating process [0-9a-f]+ on event 0\n$")
    if(errors STREQUAL "")
        message(FATAL_ERROR "Wine's console no longer ends the wait with a "
            "control event: the key reaches the program")
    elseif(NOT errors MATCHES "${ended}")
        message(FATAL_ERROR "stderr holds more than Wine's control event: ${errors}")
    endif()
endif()
