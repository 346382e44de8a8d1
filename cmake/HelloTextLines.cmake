# SPDX-License-Identifier: MIT
# A text file as the list of its lines, for the scripts that go through a
# file line by line. CMake cuts a list at each semicolon outside square
# brackets and not after a backslash, so that a bracket, a semicolon or a
# backslash in the text would join or cut its lines: in the lines each
# stands as a word of its own, <open>, <close>, <semicolon> or
# <backslash>, and hello_text() puts them back.
function(hello_lines file out)
    file(READ "${file}" text)
    string(REPLACE "\\" "<backslash>" text "${text}")
    string(REPLACE "[" "<open>" text "${text}")
    string(REPLACE "]" "<close>" text "${text}")
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "\n" ";" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(hello_text text out)
    string(REPLACE "<open>" "[" text "${text}")
    string(REPLACE "<close>" "]" text "${text}")
    string(REPLACE "<semicolon>" ";" text "${text}")
    string(REPLACE "<backslash>" "\\" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
