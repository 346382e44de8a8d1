# SPDX-License-Identifier: MIT
# hello_reproducible(<target>)
# Makes <target> the same bytes wherever the tree and the build are: the
# source and build directories are mapped out of everything the compiler
# writes (debug information, __FILE__), and a MinGW build's PE header gets
# no link time.
function(hello_reproducible target)
    if(MSVC)
        return()
    endif()
    # The compiler takes the last of these that matches, so a build tree
    # inside the source tree is mapped as the build tree.
    target_compile_options(${target} PRIVATE
        -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
        -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
    if(MINGW)
        target_link_options(${target} PRIVATE LINKER:--no-insert-timestamp)
    endif()
endfunction()
