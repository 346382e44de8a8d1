# SPDX-License-Identifier: MIT
# hello_format_target(<name>)
# Adds a target <name> that checks with clang-format (.clang-format) that
# every C and C++ file the project's targets list is formatted; it changes
# no file, and fails on the first difference. Call it at the end of the
# top-level CMakeLists.txt, once every target is known.
function(hello_format_target name)
    set(files)
    set(directories ${PROJECT_SOURCE_DIR})
    while(directories)
        list(POP_FRONT directories directory)
        get_property(subdirectories DIRECTORY ${directory}
            PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${subdirectories})
        get_property(targets DIRECTORY ${directory}
            PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(sources ${target} SOURCES)
            if(NOT sources)
                continue()
            endif()
            get_target_property(source_dir ${target} SOURCE_DIR)
            foreach(source IN LISTS sources)
                if(NOT source MATCHES "\\.(c|cpp|h)$")
                    continue()
                endif()
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir}
                    NORMALIZE)
                cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${source} ours)
                if(ours)
                    cmake_path(RELATIVE_PATH source
                        BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
                    list(APPEND files ${source})
                endif()
            endforeach()
        endforeach()
    endwhile()
    list(REMOVE_DUPLICATES files)
    list(SORT files)
    list(LENGTH files count)

    find_program(HELLO_CLANG_FORMAT clang-format)
    if(HELLO_CLANG_FORMAT)
        add_custom_target(${name}
            COMMAND ${HELLO_CLANG_FORMAT} --dry-run -Werror ${files}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            COMMENT "Checking the format of ${count} files with clang-format"
            VERBATIM)
    else()
        add_custom_target(${name}
            COMMAND ${CMAKE_COMMAND} -E echo "${name}: clang-format not found"
            COMMAND ${CMAKE_COMMAND} -E false
            VERBATIM)
    endif()
endfunction()
