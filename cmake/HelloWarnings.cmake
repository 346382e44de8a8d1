# SPDX-License-Identifier: MIT
# The warnings this project keeps clean with GCC and Clang, in one list for
# every program it builds: the targets (hello_warnings), and the Windows
# suite's console driver, compiled for the build machine by hand.
# Whether they are errors is the build's choice:
# CMAKE_COMPILE_WARNING_AS_ERROR (set by the ci presets).
set(HELLO_WARNING_FLAGS
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wcast-qual -Wformat=2 -Wundef -Wnull-dereference)
set(HELLO_CXX_WARNING_FLAGS -Wold-style-cast)

# hello_warnings(<target>)
# Turns those warnings on for <target>.
function(hello_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /permissive-)
    else()
        target_compile_options(${target} PRIVATE ${HELLO_WARNING_FLAGS}
            "$<$<COMPILE_LANGUAGE:CXX>:${HELLO_CXX_WARNING_FLAGS}>")
    endif()
endfunction()
