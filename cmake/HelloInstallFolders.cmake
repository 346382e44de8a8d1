# SPDX-License-Identifier: MIT
# The folders an install creates. Beside install_manifest.txt (the files),
# `cmake --install` writes install_folders.txt in the build tree: the
# folders it installs into, and their parents, that were not there before
# it, deepest first. Removing the files, then these folders (README.md,
# "Install"), leaves the prefix as it was found. Like the manifest, the
# list is the last install's; but while an earlier install into the same
# prefix is still in place (every file of its manifest there), the
# folders it recorded stay on the list.
#
# Included before the rules that install anything, so that it runs first
# (policy CMP0082). HELLO_INSTALL_FOLDERS are the destinations of those rules.
set(HELLO_INSTALL_FOLDERS ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DOCDIR})
if(NOT WIN32)
    list(APPEND HELLO_INSTALL_FOLDERS ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(CODE "set(hello_folders \"${HELLO_INSTALL_FOLDERS}\")
set(hello_record \"${CMAKE_BINARY_DIR}/install_folders.txt\")
set(hello_manifest \"${CMAKE_BINARY_DIR}/install_manifest.txt\")")
install(CODE [[
set(hello_created)
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE hello_prefix)
string(REGEX REPLACE "(.)/$" "\\1" hello_prefix "$ENV{DESTDIR}${hello_prefix}")
set(hello_in_place FALSE)
if(EXISTS "${hello_record}" AND EXISTS "${hello_manifest}")
    file(STRINGS "${hello_manifest}" hello_files)
    set(hello_in_place TRUE)
    foreach(hello_file IN LISTS hello_files)
        if(NOT EXISTS "${hello_file}")
            set(hello_in_place FALSE)
        endif()
    endforeach()
endif()
if(hello_in_place)
    file(STRINGS "${hello_record}" hello_recorded)
    foreach(hello_dir IN LISTS hello_recorded)
        cmake_path(IS_PREFIX hello_prefix "${hello_dir}" hello_under)
        if(hello_under AND IS_DIRECTORY "${hello_dir}")
            list(APPEND hello_created "${hello_dir}")
        endif()
    endforeach()
endif()
foreach(hello_folder IN LISTS hello_folders)
    cmake_path(ABSOLUTE_PATH hello_folder BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
        NORMALIZE OUTPUT_VARIABLE hello_dir)
    string(REGEX REPLACE "(.)/$" "\\1" hello_dir "$ENV{DESTDIR}${hello_dir}") # "."
    while(NOT EXISTS "${hello_dir}")
        list(APPEND hello_created "${hello_dir}")
        cmake_path(GET hello_dir PARENT_PATH hello_dir)
    endwhile()
endforeach()
list(REMOVE_DUPLICATES hello_created)
list(SORT hello_created ORDER DESCENDING) # a folder before its parent
list(TRANSFORM hello_created APPEND "\n")
list(JOIN hello_created "" hello_created)
file(WRITE "${hello_record}" "${hello_created}")
]])
