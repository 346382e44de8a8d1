# SPDX-License-Identifier: MIT
# 32-bit Arm Linux, hard-float (Debian armhf: g++-arm-linux-gnueabihf).
set(triplet arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
