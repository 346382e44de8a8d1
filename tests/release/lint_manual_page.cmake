# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DPAGE=<hello.1> -DGROFF=<groff> -DMANDOC=<mandoc> -P lint_manual_page.cmake
# The manual page renders without one warning from either formatter.
foreach(lint "${GROFF};-mandoc;-ww;-z" "${MANDOC};-Tlint;-Wwarning")
    execute_process(COMMAND ${lint} "${PAGE}" RESULT_VARIABLE failed
        OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(failed OR NOT said STREQUAL "")
        string(JOIN " " command ${lint})
        message(FATAL_ERROR "${command}: status ${failed}\n${said}")
    endif()
endforeach()
