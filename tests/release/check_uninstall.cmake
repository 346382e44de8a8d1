# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DBUILD_DIR=<build tree> -DPREFIX=<scratch> -P check_uninstall.cmake
# README.md's removal steps after `cmake --install`: they take away every
# file and folder the install made, and leave the prefix as it was, into a
# prefix not there yet as into one that already has an empty share/man,
# as Debian's /usr/local has.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

foreach(there_before IN ITEMS "" "share/man")
    file(REMOVE_RECURSE "${PREFIX}")
    if(there_before)
        file(MAKE_DIRECTORY "${PREFIX}/${there_before}")
    endif()
    file(GLOB_RECURSE before LIST_DIRECTORIES true "${PREFIX}/*")
    run(log ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}" --strip)
    run(log sh -c "xargs rm < '${BUILD_DIR}/install_manifest.txt' && \
xargs -r rmdir < '${BUILD_DIR}/install_folders.txt'")
    file(GLOB_RECURSE after LIST_DIRECTORIES true "${PREFIX}/*")
    if(EXISTS "${PREFIX}")
        list(PREPEND after "${PREFIX}")
    endif()
    if(there_before)
        list(PREPEND before "${PREFIX}")
    endif()
    if(NOT after STREQUAL before)
        message(FATAL_ERROR "before the install: '${before}'\n"
            "after its removal: '${after}'")
    endif()
endforeach()
