# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DREADELF=<readelf> -DPROGRAM=<hello> -P sleeps_in.cmake
# The wait has one form: it sleeps in poll() on the terminal and on a
# signalfd() that watches the signals it holds back. It catches none, so
# it has no use for ppoll() or pselect().
execute_process(COMMAND ${READELF} --dyn-syms -W ${PROGRAM}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${READELF} cannot read ${PROGRAM}")
endif()
set(found)
foreach(call poll signalfd ppoll pselect select)
    if(symbols MATCHES " UND ${call}(@[^\n]*)?\n")
        list(APPEND found ${call})
    endif()
endforeach()
if(NOT found STREQUAL "poll;signalfd")
    message(FATAL_ERROR "it imports ${found} of the calls a wait may sleep in; want poll and signalfd alone")
endif()
