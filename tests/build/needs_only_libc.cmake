# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DREADELF=<readelf> -DPROGRAM=<hello> -P needs_only_libc.cmake
# The program needs at run time the C library and its dynamic loader,
# nothing else (no libstdc++, libm, libgcc_s): its NEEDED entries are a C
# library (libc.so.6 with glibc, libc.so with musl) and at most its own
# interpreter, which is the loader. Where the stack protector's guard lives
# in the loader (__stack_chk_guard on arm64, armhf, riscv64), the linker
# lists the loader as NEEDED too.
execute_process(COMMAND ${READELF} --program-headers --dynamic -W ${PROGRAM}
    OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed OR NOT headers MATCHES "Dynamic section")
    message(FATAL_ERROR "${READELF} finds no dynamic section in ${PROGRAM}")
endif()

set(loader)
if(headers MATCHES "Requesting program interpreter: ([^]\n]+)\\]")
    cmake_path(GET CMAKE_MATCH_1 FILENAME loader)
endif()

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${headers}")
set(needed)
set(libc)
set(others)
foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" library "${entry}")
    list(APPEND needed ${library})
    if(library MATCHES "^libc\\.so(\\.[0-9]+)*$")
        set(libc ${library})
    elseif(NOT library STREQUAL loader)
        list(APPEND others ${library})
    endif()
endforeach()
if(NOT libc OR others)
    list(JOIN needed ", " needed)
    set(want "a C library (libc.so or libc.so.N)")
    if(loader)
        string(APPEND want " and at most the loader, ${loader}")
    endif()
    message(FATAL_ERROR "needs ${needed}; want ${want}")
endif()
