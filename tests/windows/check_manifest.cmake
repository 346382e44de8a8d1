# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DWINDRES=<windres> -DXMLLINT=<xmllint> -DREADME=<README.md>
#       -DPROGRAM=<hello.exe> -DWORK_DIR=<scratch> -P check_manifest.cmake
# The executable holds one application manifest, of the resource type and
# ID that README.md's "Windows" gives (24 and 1, the one Windows reads at
# start). It parses as XML, since Windows refuses to start a program whose
# manifest does not (Wine starts it all the same), and it is an assembly
# that asks for what README.md says: the execution level in its code span
# (`asInvoker`), and "no UI access".
execute_process(COMMAND ${WINDRES} -i ${PROGRAM} -O rc
    OUTPUT_VARIABLE resources RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${WINDRES} cannot read the resources of ${PROGRAM}")
endif()

file(READ ${README} readme)
string(REGEX REPLACE "[ \n]+" " " readme "${readme}")
if(NOT readme MATCHES "manifest \\(resource type ([0-9]+), ID ([0-9]+)\\) requests `([A-Za-z]+)` and no UI access")
    message(FATAL_ERROR "README.md no longer says which manifest the program embeds "
        "(\"manifest (resource type N, ID N) requests `level` and no UI access\")")
endif()
set(type ${CMAKE_MATCH_1})
set(id ${CMAKE_MATCH_2})
set(level ${CMAKE_MATCH_3})

string(REGEX MATCHALL "\n[^\n/]+ ${type} /\\* RT_MANIFEST \\*/" manifests "${resources}")
list(LENGTH manifests count)
if(NOT count EQUAL 1 OR NOT manifests MATCHES "^\n${id} ${type} ")
    message(FATAL_ERROR
        "want one manifest with ID ${id}, found ${count}: ${manifests}")
endif()

# The manifest's bytes, from windres's strings: each quote written twice,
# and C's escapes.
string(REGEX MATCH "\n${id} ${type} /\\* RT_MANIFEST \\*/\nBEGIN\n(.*)\nEND" block "${resources}")
string(REGEX MATCHALL "\n *\"([^\n]*)\"" strings "\n${CMAKE_MATCH_1}")
set(xml)
foreach(line IN LISTS strings)
    string(REGEX REPLACE "^\n *\"|\"$" "" line "${line}")
    string(APPEND xml "${line}")
endforeach()
string(REPLACE "\"\"" "\"" xml "${xml}")
string(REPLACE "\\n" "\n" xml "${xml}")
string(REPLACE "\\r" "\r" xml "${xml}")
string(REPLACE "\\t" "\t" xml "${xml}")
string(REPLACE "\\\\" "\\" xml "${xml}")
if(xml MATCHES "\\\\[0-9x]")
    message(FATAL_ERROR "the manifest has bytes that this check cannot read back:\n${xml}")
endif()
file(MAKE_DIRECTORY ${WORK_DIR})
set(manifest ${WORK_DIR}/manifest.xml)
file(WRITE ${manifest} "${xml}")

execute_process(COMMAND ${XMLLINT} --noout ${manifest}
    ERROR_VARIABLE error RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "the embedded manifest is not well-formed XML:\n${error}\n${xml}")
endif()

# One root assembly, and in it one execution level, as asked.
set(v1 "urn:schemas-microsoft-com:asm.v1")
set(v3 "urn:schemas-microsoft-com:asm.v3")
function(element name uri out)
    set(${out} "*[local-name()='${name}' and namespace-uri()='${uri}']" PARENT_SCOPE)
endfunction()
element(assembly ${v1} assembly)
element(trustInfo ${v3} trust)
element(security ${v3} security)
element(requestedPrivileges ${v3} privileges)
element(requestedExecutionLevel ${v3} execution)
foreach(query
        "/${assembly}[@manifestVersion='1.0']"
        "//${execution}"
        "/${assembly}/${trust}/${security}/${privileges}/${execution}[@level='${level}' and @uiAccess='false']")
    execute_process(COMMAND ${XMLLINT} --xpath "count(${query})" ${manifest}
        OUTPUT_VARIABLE found ERROR_VARIABLE error RESULT_VARIABLE failed
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed OR NOT found STREQUAL "1")
        message(FATAL_ERROR "want one ${query} in the manifest, found '${found}' ${error}:\n${xml}")
    endif()
endforeach()
message(STATUS "one manifest, type ${type} ID ${id}, well-formed, requesting ${level} and no UI access")
