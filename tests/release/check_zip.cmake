# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DZIP=<.zip> -DOBJDUMP=<objdump> -DWORK_DIR=<scratch> -P check_zip.cmake
# The zip holds one folder named as the zip, with the stripped hello.exe,
# README.md and LICENSE in it, and nothing else. It is unpacked into
# WORK_DIR/zip for the checks of hello.exe that follow.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

get_filename_component(folder "${ZIP}" NAME_WLE)
set(unpacked "${WORK_DIR}/zip")
file(REMOVE_RECURSE "${unpacked}")
file(MAKE_DIRECTORY "${unpacked}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${ZIP}"
    WORKING_DIRECTORY "${unpacked}" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot unpack ${ZIP}")
endif()
expect_files("${unpacked}"
    ${folder}/hello.exe ${folder}/README.md ${folder}/LICENSE)
expect_stripped(${OBJDUMP} "${unpacked}/${folder}/hello.exe")
