# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch dir> -P setup_installs_every_package.cmake
# scripts/setup.sh, on a machine that has none of its packages, finds every
# package that its table names for a workflow preset missing, however the
# list is laid out over lines. A dpkg-query that knows no package stands in
# for the machine's; nothing is installed (--missing).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/dpkg-query "#!/bin/sh\nexit 1\n")
file(CHMOD ${WORK_DIR}/dpkg-query FILE_PERMISSIONS OWNER_READ OWNER_EXECUTE)

file(READ ${SOURCE_DIR}/scripts/setup.sh script)
string(REGEX MATCHALL "\n    \\[[a-z-]+\\]=\"[^\"]*\"" entries "${script}")
if(NOT entries)
    message(FATAL_ERROR "no table of packages in scripts/setup.sh")
endif()
foreach(entry IN LISTS entries)
    string(REGEX MATCH "\\[([a-z-]+)\\]=\"([^\"]*)\"" _ "${entry}")
    set(preset ${CMAKE_MATCH_1})
    string(REGEX REPLACE "[ \n]+" ";" packages "${CMAKE_MATCH_2}")
    list(REMOVE_ITEM packages "")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env --unset=CI
            "PATH=${WORK_DIR}:$ENV{PATH}"
            bash ${SOURCE_DIR}/scripts/setup.sh --missing ${preset}
        OUTPUT_VARIABLE missing RESULT_VARIABLE failed TIMEOUT 30)
    string(REGEX REPLACE "[ \n]+" ";" missing "${missing}")
    foreach(package IN LISTS packages)
        if(failed OR NOT package IN_LIST missing)
            message(FATAL_ERROR "setup.sh --missing ${preset} does not name "
                "${package} (status ${failed}): ${missing}")
        endif()
    endforeach()
endforeach()
