# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<project> -DBUILD_DIR=<Ninja build tree> -DNINJA=<ninja>
#       -DGIT=<git> -P format_reads_every_source.cmake
# The format check reads every C and C++ file of the tree: the files that
# the `format` target hands clang-format (ninja -t commands) are the files
# git lists in the source tree, committed or not but not ignored, by their
# names' endings. Build trees are ignored (.gitignore), and so are left
# out of both. And it fails on a file out of format, and leaves it as it
# was: its clang-format, with its options, run on one such file of the
# build tree (under the tree's .clang-format).

execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands format
    OUTPUT_VARIABLE commands ERROR_VARIABLE error RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "ninja -t commands format: ${error}")
endif()
string(REGEX MATCH "[^\n]*clang-format[^\n]*" command "${commands}")
separate_arguments(words UNIX_COMMAND "${command}")
set(checked)
set(program)
set(options)
foreach(word IN LISTS words)
    if(word MATCHES "clang-format[^/]*$")
        set(program ${word})
    elseif(program AND word MATCHES "^-")
        list(APPEND options ${word})
    elseif(program)
        list(APPEND checked ${word})
    endif()
endforeach()
if(NOT checked)
    message(FATAL_ERROR "the format target runs no clang-format on files:\n${commands}")
endif()
list(SORT checked)

execute_process(COMMAND ${GIT} ls-files --cached --others --exclude-standard
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE listed ERROR_VARIABLE error RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "git ls-files: ${error}")
endif()
string(REGEX MATCHALL "[^\n]+" listed "${listed}")
set(sources)
foreach(file IN LISTS listed)
    if(file MATCHES "\\.(c|h|cc|cpp|cxx|c\\+\\+|hh|hpp|hxx|h\\+\\+)$"
            AND EXISTS ${SOURCE_DIR}/${file})
        list(APPEND sources ${file})
    endif()
endforeach()
list(REMOVE_DUPLICATES sources)
list(SORT sources)

if(NOT checked STREQUAL sources)
    set(unchecked ${sources})
    list(REMOVE_ITEM unchecked ${checked})
    set(extra ${checked})
    list(REMOVE_ITEM extra ${sources})
    message(FATAL_ERROR "the format check and the tree differ\n"
        "  not checked: ${unchecked}\n  not in the tree: ${extra}")
endif()
list(LENGTH sources count)
message(STATUS "the format check reads all ${count} C and C++ files of the tree")

set(unformatted ${BUILD_DIR}/format_reads_every_source/unformatted.cpp)
set(text "int  main( ){return 0 ;}\n")
file(WRITE ${unformatted} "${text}")
execute_process(COMMAND ${program} ${options} ${unformatted}
    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE failed)
file(READ ${unformatted} after)
if(NOT failed)
    message(FATAL_ERROR "the format check passes a file out of format: "
        "${program} ${options} exits 0 on ${unformatted}")
elseif(NOT after STREQUAL text)
    message(FATAL_ERROR "the format check changes the files it checks: "
        "${program} ${options} rewrote ${unformatted}")
endif()
message(STATUS "and fails on a file out of format, changing none")
