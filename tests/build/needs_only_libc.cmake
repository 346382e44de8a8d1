# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DREADELF=<readelf> -DPROGRAM=<hello> -P needs_only_libc.cmake
# The program needs no shared library at run time but the C library. (The
# dynamic loader is the program's interpreter, not one of its NEEDED.)
execute_process(COMMAND ${READELF} -d ${PROGRAM}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed OR NOT dynamic MATCHES "Dynamic section")
    message(FATAL_ERROR "${READELF} finds no dynamic section in ${PROGRAM}")
endif()

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
set(needed)
foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" library "${entry}")
    list(APPEND needed ${library})
endforeach()
if(NOT needed STREQUAL "libc.so.6")
    list(JOIN needed ", " needed)
    message(FATAL_ERROR "needs ${needed}; want libc.so.6 alone")
endif()
