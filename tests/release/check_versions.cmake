# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DVERSION=<project()'s> -DPAGE=<hello.1> -DCHANGELOG=<CHANGELOG.md>
#       -DPACKAGE=<.deb or .zip> -DPROGRAM=<built program> -P check_versions.cmake
# The version that project() gives is the one a user reads everywhere: in
# the manual page's footer, in the changelog's latest release (of the same
# date as the page), in the package's file name and, for a .deb, in its
# Version field. The package is no older than the program it holds.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

file(STRINGS "${PAGE}" title REGEX "^\\.TH ")
if(NOT title MATCHES "^\\.TH [A-Z]+ 1 ([0-9-]+) \"hello ([^\"]+)\"")
    message(FATAL_ERROR "no date and version in the page's title: ${title}")
endif()
set(page_date ${CMAKE_MATCH_1})
set(page_version ${CMAKE_MATCH_2})

file(STRINGS "${CHANGELOG}" releases REGEX "^## \\[[0-9]")
list(GET releases 0 latest)
if(NOT latest MATCHES "^## \\[([^]]+)\\] - ([0-9-]+)$")
    message(FATAL_ERROR "the changelog's latest release has no version and date: ${latest}")
endif()
set(changelog_version ${CMAKE_MATCH_1})
set(changelog_date ${CMAKE_MATCH_2})

if(NOT page_version STREQUAL VERSION OR NOT changelog_version STREQUAL VERSION)
    message(FATAL_ERROR "project() says ${VERSION}, the manual page "
        "${page_version}, the changelog ${changelog_version}")
endif()
if(NOT page_date STREQUAL changelog_date)
    message(FATAL_ERROR "the manual page is dated ${page_date}, "
        "the release ${changelog_date}")
endif()

if(NOT EXISTS "${PACKAGE}")
    message(FATAL_ERROR "no ${PACKAGE}: make it with its package preset "
        "(see CMakePresets.json) before testing it")
endif()
if(NOT "${PACKAGE}" IS_NEWER_THAN "${PROGRAM}")
    message(FATAL_ERROR "${PACKAGE} is older than the program: make it again")
endif()
if(PACKAGE MATCHES "\\.deb$")
    run(field dpkg-deb -f "${PACKAGE}" Version)
    string(STRIP "${field}" field)
    if(NOT field STREQUAL VERSION)
        message(FATAL_ERROR "the package's Version is ${field}, not ${VERSION}")
    endif()
endif()
