# SPDX-License-Identifier: MIT
# 32-bit x86 Linux (Debian: g++-i686-linux-gnu). An x86-64 kernel runs it
# with the i386 C library installed (libc6:i386), which has its loader.
set(triplet i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
