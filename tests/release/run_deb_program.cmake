# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DDEB=<.deb> -DCONSOLE_RUN=<driver> -DWORK_DIR=<scratch>
#       -P run_deb_program.cmake
# The program as the .deb installs it, unpacked by dpkg -x into a scratch
# root and run with a pty as its terminal: it waits for a key, ends with
# status 0 once one (x) is typed, and has written exactly the greeting to its
# redirected stdout and nothing to stderr.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

set(root "${WORK_DIR}/deb-root")
file(REMOVE_RECURSE "${root}")
run(log dpkg -x "${DEB}" "${root}")
execute_process(COMMAND ${CONSOLE_RUN} 78 "${WORK_DIR}/deb-stdout"
        "${WORK_DIR}/deb-stderr" "${root}/usr/bin/hello"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "ended with status ${status}")
endif()

set(greeting "48656c6c6f20576f726c64210a0d") # "Hello World!", LF, CR
file(READ "${WORK_DIR}/deb-stdout" written HEX)
file(READ "${WORK_DIR}/deb-stderr" errors)
if(NOT written STREQUAL greeting OR NOT errors STREQUAL "")
    message(FATAL_ERROR "stdout held ${written}\n   want ${greeting}\n"
        "stderr held: ${errors}")
endif()
