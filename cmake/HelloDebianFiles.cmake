# SPDX-License-Identifier: MIT
# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the install tree it is about to
# package. For the .deb it does what Debian's packaging helpers would: the
# program loses the compiler's notes as well as its symbols, the documents
# move to the package's own folder (share/doc/<package>), the licence
# becomes the copyright file in Debian's machine-readable format,
# CHANGELOG.md becomes a Debian changelog, both that and the manual page
# are compressed with gzip -9n, and lintian is told of the one tag that
# does not apply. Other packages are left as installed.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/HelloTextLines.cmake)
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(package "${CPACK_DEBIAN_PACKAGE_NAME}")
get_filename_component(docs "${root}/${CPACK_HELLO_DOCDIR}/../${package}" ABSOLUTE)
file(RENAME "${root}/${CPACK_HELLO_DOCDIR}" "${docs}")
set(man1 "${root}/${CPACK_HELLO_MANDIR}/man1")

execute_process(COMMAND "${CPACK_HELLO_STRIP}" --remove-section=.comment
        --remove-section=.note "${root}/${CPACK_HELLO_BINDIR}/hello"
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot strip the program's notes")
endif()

function(gzip file)
    execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot compress ${file}")
    endif()
endfunction()

# LICENSE: a title, the copyright line, then the licence's text, which
# Debian calls Expat.
file(READ "${docs}/LICENSE" text)
if(NOT text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "no copyright line in LICENSE")
endif()
set(holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" text)
string(REPLACE "\n\n" "\n.\n" text "${text}")
string(REPLACE "\n" "\n " text " ${text}")
file(WRITE "${docs}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${holder}
License: Expat

License: Expat
${text}
")
file(REMOVE "${docs}/LICENSE")

# CHANGELOG.md: each released version's entry ("## [1.0.0] - 2026-12-22")
# becomes one Debian changelog entry; its "### Added" headings and "- "
# items become the entry's lines. A Debian entry needs a time, and a
# newer one than the entry below it: releases of one day are put an hour
# apart from midnight, the oldest first.
hello_lines("${docs}/CHANGELOG.md" lines)
set(dates)
foreach(line IN LISTS lines)
    if(line MATCHES "^## <open>[0-9].*<close> - ([0-9-]+)$")
        list(APPEND dates "${CMAKE_MATCH_1}")
    endif()
endforeach()
set(debian "")
set(entry "")
set(date "")
macro(end_entry)
    if(date)
        list(POP_FRONT dates)
        set(later 0) # releases of that day below this one
        foreach(older IN LISTS dates)
            if(older STREQUAL date)
                math(EXPR later "${later} + 1")
            endif()
        endforeach()
        execute_process(COMMAND date -u -R -d "${date} ${later}:00"
            OUTPUT_VARIABLE when OUTPUT_STRIP_TRAILING_WHITESPACE)
        string(APPEND debian "${entry}\n -- ${CPACK_PACKAGE_CONTACT}  ${when}\n\n")
    endif()
    set(date "")
endmacro()
foreach(line IN LISTS lines)
    if(line MATCHES "^## <open>([0-9][^<]*)<close> - ([0-9-]+)$")
        end_entry()
        set(date "${CMAKE_MATCH_2}")
        set(entry "${package} (${CMAKE_MATCH_1}) unstable; urgency=medium\n")
    elseif(line MATCHES "^## ")
        end_entry() # not released yet
    elseif(NOT date)
    elseif(line MATCHES "^### (.+)$")
        string(APPEND entry "\n  ${CMAKE_MATCH_1}:\n")
    elseif(line MATCHES "^- (.+)$")
        string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.+)$")
        string(APPEND entry "    ${CMAKE_MATCH_1}\n")
    endif()
endforeach()
end_entry()
string(REGEX REPLACE "\n\n$" "\n" debian "${debian}")
hello_text("${debian}" debian)
file(WRITE "${docs}/changelog" "${debian}")
file(REMOVE "${docs}/CHANGELOG.md")
gzip("${docs}/changelog")

gzip("${man1}/${CPACK_PACKAGE_NAME}.1")

# lintian's overrides: the one tag that does not apply, with the reason.
file(WRITE "${root}/share/lintian/overrides/${package}"
"# Immediate binding is left out on purpose: README.md, \"Hardening\".
${package}: hardening-no-bindnow [usr/bin/hello]
")
