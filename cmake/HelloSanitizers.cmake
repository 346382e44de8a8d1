# SPDX-License-Identifier: MIT
# hello_sanitizers(<target>)
# Builds <target> with the sanitizers listed in HELLO_SANITIZERS, such as
# "address,undefined" (the asan preset). Any finding ends the process.
set(HELLO_SANITIZERS "" CACHE STRING
    "Sanitizers to build with, comma-separated (e.g. address,undefined)")

function(hello_sanitizers target)
    if(HELLO_SANITIZERS)
        target_compile_options(${target} PRIVATE
            -fsanitize=${HELLO_SANITIZERS} -fno-sanitize-recover=all
            -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=${HELLO_SANITIZERS})
    endif()
endfunction()
