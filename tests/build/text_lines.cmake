# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<the source tree> -P text_lines.cmake
# hello_lines() gives each line of text_lines.txt whole, brackets,
# semicolons and backslashes included, and hello_text() gives it back as
# it was: the lines, joined again, are the file.
include(${SOURCE_DIR}/cmake/HelloTextLines.cmake)
set(fixture ${CMAKE_CURRENT_LIST_DIR}/text_lines.txt)
file(READ "${fixture}" text)
string(REGEX MATCHALL "\n" ends "${text}")
list(LENGTH ends want)
math(EXPR want "${want} + 1") # the empty one after the last line feed
hello_lines("${fixture}" lines)
list(LENGTH lines got)
set(again "")
set(first TRUE)
foreach(line IN LISTS lines)
    hello_text("${line}" line)
    if(NOT first)
        string(APPEND again "\n")
    endif()
    string(APPEND again "${line}")
    set(first FALSE)
endforeach()
if(NOT got EQUAL want OR NOT again STREQUAL text)
    message(FATAL_ERROR "${got} lines of ${want}, which give back:\n${again}")
endif()
