# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DBUILD_DIR=<build tree> -DPREFIX=<scratch> -DOBJDUMP=<objdump>
#       -DFILES=<file;...> -DPROGRAM=<path under prefix> -P check_install.cmake
# `cmake --install --strip` puts exactly FILES under the prefix, and the
# program among them is stripped.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

file(REMOVE_RECURSE "${PREFIX}")
run(log ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}" --strip)
expect_files("${PREFIX}" ${FILES})
expect_stripped(${OBJDUMP} "${PREFIX}/${PROGRAM}")
