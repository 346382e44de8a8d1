# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DREADELF=<readelf> -DPROGRAM=<hello> -DHAVE_PPOLL=<bool>
#       -DFALLBACK=<hello built without ppoll> -P sleeps_in.cmake
# The program sleeps in ppoll() where the C library has it, and the form
# built without it in poll() alone: each imports the one it calls. Both
# watch the stop signals they hold back through a signalfd().
function(imports program result)
    execute_process(COMMAND ${READELF} --dyn-syms -W ${program}
        OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${READELF} cannot read ${program}")
    endif()
    set(found)
    foreach(call ppoll poll signalfd)
        if(symbols MATCHES " UND ${call}(@[^\n]*)?\n")
            list(APPEND found ${call})
        endif()
    endforeach()
    set(${result} "${found}" PARENT_SCOPE)
endfunction()

imports(${FALLBACK} fallback)
if(NOT fallback STREQUAL "poll;signalfd")
    message(FATAL_ERROR "built without ppoll, it imports: ${fallback}; want poll and signalfd alone")
endif()
# The program's own key reader calls poll() as well, for the rest of a key.
imports(${PROGRAM} program)
if(HAVE_PPOLL AND NOT "ppoll" IN_LIST program)
    message(FATAL_ERROR "it imports ${program}; want ppoll among them")
endif()
if(NOT "signalfd" IN_LIST program)
    message(FATAL_ERROR "it imports ${program}; want signalfd among them")
endif()
