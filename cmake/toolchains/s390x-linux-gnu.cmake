# SPDX-License-Identifier: MIT
# 64-bit IBM Z Linux, big-endian (Debian s390x: g++-s390x-linux-gnu).
set(triplet s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
