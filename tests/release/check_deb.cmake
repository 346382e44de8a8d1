# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DDEB=<.deb> -DNAME=<package> -DVERSION=<v> -DREADME=<README.md>
#       -DCHANGELOG=<CHANGELOG.md> -DPAGE=<hello.1> -DLICENSE=<LICENSE>
#       -DREADELF=<readelf> -DWORK_DIR=<scratch> -P check_deb.cmake
# The .deb's control fields, its relationship fields as README.md's
# "Install" declares and rules them out, its files, the sections of its
# program, and the Debian forms of the licence, the changelog (every item
# of CHANGELOG.md whole) and the manual page it holds.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/HelloTextLines.cmake)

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
        "Architecture: ${arch}"
        "Depends: ${depends}"
        "Section: utils"
        "Priority: optional")
    string(FIND "${control}" "\n${field}\n" at)
    if(at LESS 0)
        message(FATAL_ERROR "no field ${field} in:${control}")
    endif()
endforeach()
# The relationships with other packages (Debian Policy, 7.1 and 7.4 to
# 7.6) are those README.md's "Install" gives: each field it declares in a
# code span (`Conflicts: hello`) is there with that value, each it rules
# out ("No `Replaces:`") is absent, and no other is there but Depends,
# which dpkg-shlibdeps gives (above).
file(READ "${README}" readme)
string(FIND "${readme}" "\n## Install\n" start)
if(start LESS 0)
    message(FATAL_ERROR "${README} has no section '## Install'")
endif()
string(SUBSTRING "${readme}" ${start} -1 install)
string(SUBSTRING "${install}" 1 -1 install)
string(FIND "${install}" "\n## " end)
string(SUBSTRING "${install}" 0 ${end} install)
string(REGEX REPLACE "[ \n]+" " " install "${install}")
set(relationships Depends Pre-Depends Recommends Suggests Enhances Breaks
    Conflicts Replaces Provides)
list(JOIN relationships "|" relationship)
string(REGEX MATCHALL "`(${relationship}): [^`]+`" declared "${install}")
string(REGEX MATCHALL "[Nn]o `(${relationship}):`" ruled_out "${install}")
if(NOT declared AND NOT ruled_out)
    message(FATAL_ERROR "README.md's Install declares no relationship field")
endif()
set(given Depends)
foreach(span IN LISTS declared)
    string(REGEX REPLACE "^`|`$" "" field "${span}")
    string(FIND "${control}" "\n${field}\n" at)
    if(at LESS 0)
        message(FATAL_ERROR "README.md declares ${field}, but the .deb has:${control}")
    endif()
    string(REGEX REPLACE ":.*" "" name "${field}")
    list(APPEND given ${name})
endforeach()
foreach(phrase IN LISTS ruled_out)
    string(REGEX REPLACE "^[Nn]o `|:`$" "" name "${phrase}")
    if(control MATCHES "\n${name}:")
        message(FATAL_ERROR "README.md says no ${name}:, but the .deb has:${control}")
    endif()
endforeach()
foreach(name IN LISTS relationships)
    if(NOT name IN_LIST given AND control MATCHES "\n(${name}: [^\n]*)")
        message(FATAL_ERROR "${CMAKE_MATCH_1}: README.md's Install does not declare it")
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

# The program holds only what is loaded (SHF_ALLOC, "A" in readelf's
# flags), and the table of section names: no notes of the compiler, no
# command line, no symbols or debugging information.
run(sections ${READELF} -SW "${root}/usr/bin/hello")
string(REGEX MATCHALL "\n *\\[ *[0-9]+\\] [^\n]+" rows "${sections}")
set(kept)
foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n *\\[ *[0-9]+\\] " "" row "${row}")
    separate_arguments(fields UNIX_COMMAND "${row}")
    # Name, type, address, offset, size, entry size, flags (none shown
    # where a section has none), link, info, alignment.
    list(LENGTH fields count)
    if(count LESS 9) # the null section: no name
        continue()
    endif()
    list(GET fields 0 name)
    set(flags)
    if(count EQUAL 10)
        list(GET fields 6 flags)
    endif()
    if(NOT flags MATCHES "A" AND NOT name STREQUAL ".shstrtab")
        list(APPEND kept "${name}")
    endif()
endforeach()
if(NOT rows)
    message(FATAL_ERROR "readelf lists no sections:\n${sections}")
elseif(kept)
    message(FATAL_ERROR "the packaged program keeps sections it does not load: ${kept}")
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
# Every released version of CHANGELOG.md is an entry, with each of its
# headings and each item whole, its continuation lines included, in the
# same order; the words of each as in CHANGELOG.md, the spaces aside.
hello_lines("${CHANGELOG}" lines)
set(versions)
set(version)
foreach(line IN LISTS lines)
    if(line MATCHES "^## <open>([0-9][^<]*)<close> - ")
        set(version "${CMAKE_MATCH_1}")
        list(APPEND versions ${version})
        set(md_${version})
    elseif(line MATCHES "^## ")
        set(version) # not released
    elseif(NOT version)
    elseif(line MATCHES "^### (.+)$")
        list(APPEND md_${version} "${CMAKE_MATCH_1}:")
    elseif(line MATCHES "^- (.+)$")
        list(APPEND md_${version} "* ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ +(.+)$" AND md_${version})
        list(POP_BACK md_${version} item)
        list(APPEND md_${version} "${item} ${CMAKE_MATCH_1}")
    endif()
endforeach()
hello_lines("${WORK_DIR}/changelog" lines)
set(entries)
set(version)
foreach(line IN LISTS lines)
    if(line MATCHES "^${NAME} \\(([^)]+)\\) ")
        set(version "${CMAKE_MATCH_1}")
        list(APPEND entries ${version})
        set(deb_${version})
    elseif(NOT version OR line MATCHES "^ -- ")
    elseif(line MATCHES "^  ([^ *].*:)$")
        list(APPEND deb_${version} "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  (\\* .+)$")
        list(APPEND deb_${version} "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^    +(.+)$" AND deb_${version})
        list(POP_BACK deb_${version} item)
        list(APPEND deb_${version} "${item} ${CMAKE_MATCH_1}")
    endif()
endforeach()
if(NOT entries STREQUAL versions)
    message(FATAL_ERROR "the Debian changelog's entries are ${entries}; CHANGELOG.md releases ${versions}")
endif()
foreach(version IN LISTS versions)
    list(TRANSFORM md_${version} REPLACE " +" " ")
    list(TRANSFORM deb_${version} REPLACE " +" " ")
    if(NOT deb_${version} STREQUAL md_${version})
        set(missing ${md_${version}})
        if(deb_${version})
            list(REMOVE_ITEM missing ${deb_${version}})
        endif()
        list(JOIN missing "\n    " missing)
        message(FATAL_ERROR "the Debian changelog's entry ${version} is not CHANGELOG.md's: "
            "these are not in it whole, or not in order:\n    ${missing}")
    endif()
endforeach()

gunzip("${root}/usr/share/man/man1/hello.1.gz" "${WORK_DIR}/hello.1")
file(READ "${WORK_DIR}/hello.1" packaged)
file(READ "${PAGE}" page)
if(NOT packaged STREQUAL page)
    message(FATAL_ERROR "the packaged manual page is not ${PAGE}")
endif()
