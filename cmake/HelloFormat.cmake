# SPDX-License-Identifier: MIT
# hello_format_targets(<check> <fix>)
# Adds two targets over every C and C++ file of the source tree, with
# clang-format (.clang-format): <check> changes no file and fails on the
# first difference; <fix> formats them all in place.
#
# The files are found in the source tree at configure time, not taken from
# the targets: a source that no target of this build lists, such as a
# probe that a test compiles itself, is checked all the same. Build trees
# (a directory holding CMakeFiles) and hidden directories are not searched.
function(hello_format_targets check fix)
    set(files)
    set(directories ${PROJECT_SOURCE_DIR})
    while(directories)
        list(POP_FRONT directories directory)
        file(GLOB entries LIST_DIRECTORIES true ${directory}/*)
        foreach(entry IN LISTS entries)
            get_filename_component(name ${entry} NAME)
            if(IS_DIRECTORY ${entry})
                if(NOT name MATCHES "^\\." AND NOT EXISTS ${entry}/CMakeFiles
                        AND NOT entry STREQUAL CMAKE_BINARY_DIR)
                    list(APPEND directories ${entry})
                endif()
            elseif(name MATCHES "\\.(c|cc|cpp|cxx|h|hh|hpp|hxx)$")
                file(RELATIVE_PATH entry ${PROJECT_SOURCE_DIR} ${entry})
                list(APPEND files ${entry})
            endif()
        endforeach()
    endwhile()
    list(SORT files)
    list(LENGTH files count)

    find_program(HELLO_CLANG_FORMAT clang-format)
    if(HELLO_CLANG_FORMAT)
        add_custom_target(${check}
            COMMAND ${HELLO_CLANG_FORMAT} --dry-run -Werror ${files}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            COMMENT "Checking the format of ${count} files with clang-format"
            VERBATIM)
        add_custom_target(${fix}
            COMMAND ${HELLO_CLANG_FORMAT} -i ${files}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            COMMENT "Formatting ${count} files with clang-format"
            VERBATIM)
    else()
        foreach(name IN ITEMS ${check} ${fix})
            add_custom_target(${name}
                COMMAND ${CMAKE_COMMAND} -E echo "${name}: clang-format not found"
                COMMAND ${CMAKE_COMMAND} -E false
                VERBATIM)
        endforeach()
    endif()
endfunction()
