# SPDX-License-Identifier: MIT
# hello_warnings(<target>)
# Turns on the warnings this project keeps clean. Whether they are errors
# is the build's choice: CMAKE_COMPILE_WARNING_AS_ERROR (set by the ci
# presets).
function(hello_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /permissive-)
    else()
        target_compile_options(${target} PRIVATE
            -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
            -Wcast-qual -Wformat=2 -Wundef -Wnull-dereference
            $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
    endif()
endfunction()
