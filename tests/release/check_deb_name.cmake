# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DDEB=<.deb> -DAPT_CACHE=<apt-cache> -DAPT_GET=<apt-get>
#       -P check_deb_name.cmake
# The .deb's name is none of the archive's, as apt's lists of packages
# have it: no version of that name comes from a source, and no package
# there provides it, so an upgrade never swaps ours for another. Where apt
# or its lists are missing there is nothing to check against: the script
# says "skipped:" and why, which the test takes as a skip.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

run(name dpkg-deb -f "${DEB}" Package)
string(STRIP "${name}" name)
if(NOT APT_CACHE OR NOT APT_GET)
    message(STATUS "skipped: no apt here, to look ${name} up in")
    return()
endif()
run(lists ${APT_GET} indextargets --format "$(FILENAME)" "Identifier: Packages")
if(lists STREQUAL "")
    message(STATUS "skipped: apt has no lists of packages (apt-get update makes them)")
    return()
endif()

# madison lists the versions the sources have, not the one installed.
run(versions ${APT_CACHE} madison "${name}")
run(record ${APT_CACHE} showpkg "${name}")
if(record MATCHES "\nReverse Provides: *\n([^\n]+(\n[^\n]+)*)")
    set(providers "${CMAKE_MATCH_1}")
else()
    set(providers "")
endif()
if(NOT versions STREQUAL "")
    message(FATAL_ERROR "the archive already has a package ${name}:\n${versions}")
elseif(NOT providers STREQUAL "")
    message(FATAL_ERROR "packages of the archive provide ${name}:\n${providers}")
endif()
message(STATUS "${name}: no such package in apt's lists")
