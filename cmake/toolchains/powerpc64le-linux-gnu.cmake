# SPDX-License-Identifier: MIT
# 64-bit little-endian POWER Linux (Debian ppc64el: g++-powerpc64le-linux-gnu).
set(triplet powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
