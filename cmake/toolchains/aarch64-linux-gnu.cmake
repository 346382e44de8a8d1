# SPDX-License-Identifier: MIT
# 64-bit Arm Linux (Debian: g++-aarch64-linux-gnu).
set(triplet aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
