# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DDEB=<.deb> -DNAME=<package> -DCONFLICTS=<package> -DVERSION=<v>
#       -DPAGE=<hello.1> -DLICENSE=<LICENSE> -DWORK_DIR=<scratch>
#       -P check_deb.cmake
# The .deb's control fields, its files, and the Debian forms of the
# licence, the changelog and the manual page it holds.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

run(arch dpkg --print-architecture)
string(STRIP "${arch}" arch)
set(root "${WORK_DIR}/deb-files")
file(REMOVE_RECURSE "${root}" "${WORK_DIR}/shlibdeps")
run(log dpkg -x "${DEB}" "${root}")

# Depends is what the shared-library tool finds the program needs.
file(WRITE "${WORK_DIR}/shlibdeps/debian/control" "")
execute_process(COMMAND dpkg-shlibdeps -O "${root}/usr/bin/hello"
    WORKING_DIRECTORY "${WORK_DIR}/shlibdeps"
    OUTPUT_VARIABLE needed ERROR_QUIET RESULT_VARIABLE failed)
if(failed OR NOT needed MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps finds nothing: ${needed}")
endif()
set(depends "${CMAKE_MATCH_1}")

run(control dpkg-deb -f "${DEB}")
set(control "\n${control}")
foreach(field
        "Package: ${NAME}"
        "Version: ${VERSION}"
        "Conflicts: ${CONFLICTS}"
        "Architecture: ${arch}"
        "Depends: ${depends}"
        "Section: utils"
        "Priority: optional")
    string(FIND "${control}" "\n${field}\n" at)
    if(at LESS 0)
        message(FATAL_ERROR "no field ${field} in:${control}")
    endif()
endforeach()
# A maintainer with an address; a short description, not a sentence, then
# a long one.
foreach(pattern
        "\nMaintainer: [^<\n]+ <[^@>\n]+@[^>\n]+>\n"
        "\nDescription: [^\n]*[^.\n]\n [^\n]+\n")
    if(NOT control MATCHES "${pattern}")
        message(FATAL_ERROR "no field matching ${pattern} in:${control}")
    endif()
endforeach()

# The files, and the program as root's executable.
expect_files("${root}"
    usr/bin/hello
    usr/share/doc/${NAME}/README.md
    usr/share/doc/${NAME}/changelog.gz
    usr/share/doc/${NAME}/copyright
    usr/share/lintian/overrides/${NAME}
    usr/share/man/man1/hello.1.gz)
run(listing dpkg-deb -c "${DEB}")
if(NOT listing MATCHES "-rwxr-xr-x root/root [^\n]* \\./usr/bin/hello\n")
    message(FATAL_ERROR "usr/bin/hello is not root's executable:\n${listing}")
endif()

# The copyright file in Debian's format: one paragraph for all files,
# with the holder of LICENSE, and the licence's text, read back from its
# continuation lines, the same as LICENSE's.
file(READ "${root}/usr/share/doc/${NAME}/copyright" copyright)
file(READ "${LICENSE}" licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "no copyright line in ${LICENSE}")
endif()
set(holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" text)
set(format "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
set(files "Files: *\nCopyright: ${holder}\nLicense: Expat\n")
string(FIND "${copyright}" "\n\n${files}\n" at)
if(NOT copyright MATCHES "^Format: ${format}\n" OR at LESS 0
        OR NOT copyright MATCHES "\n\nLicense: Expat\n(( [^\n]*\n)+)$")
    message(FATAL_ERROR "want a Format line, then\n${files}and a License "
        "paragraph with the text; found:\n${copyright}")
endif()
string(REGEX REPLACE "(^|\n) \\.\n" "\\1\n" read_back "${CMAKE_MATCH_1}")
string(REGEX REPLACE "(^|\n) " "\\1" read_back "${read_back}")
string(STRIP "${read_back}" read_back)
if(NOT read_back STREQUAL text)
    message(FATAL_ERROR "the licence in the copyright file is not LICENSE's:\n${read_back}")
endif()

# Both compressed: the changelog reads as a Debian changelog whose latest
# entry is this version, and the page is the tree's own.
function(gunzip file output)
    execute_process(COMMAND gzip -dc "${file}" OUTPUT_FILE "${output}"
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "not gzip: ${file}")
    endif()
endfunction()
gunzip("${root}/usr/share/doc/${NAME}/changelog.gz" "${WORK_DIR}/changelog")
run(latest dpkg-parsechangelog -l "${WORK_DIR}/changelog" -S Version)
string(STRIP "${latest}" latest)
if(NOT latest STREQUAL VERSION)
    message(FATAL_ERROR "the Debian changelog's latest entry is ${latest}")
endif()
gunzip("${root}/usr/share/man/man1/hello.1.gz" "${WORK_DIR}/hello.1")
file(READ "${WORK_DIR}/hello.1" packaged)
file(READ "${PAGE}" page)
if(NOT packaged STREQUAL page)
    message(FATAL_ERROR "the packaged manual page is not ${PAGE}")
endif()
