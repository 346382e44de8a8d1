# SPDX-License-Identifier: MIT
# Cross-compiles for 32-bit Windows with the i686 MinGW-w64 toolchain
# (Debian: g++-mingw-w64-i686) and runs what it builds under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(triplet i686-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_RC_COMPILER ${triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest starts every test that runs a built executable through Wine.
find_program(HELLO_WINE wine)
if(HELLO_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${HELLO_WINE})
endif()
