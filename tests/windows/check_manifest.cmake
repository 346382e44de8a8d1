# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DWINDRES=<windres> -DPROGRAM=<hello.exe> -P check_manifest.cmake
# The executable holds one application manifest, as resource type 24 with
# ID 1, and it asks for the invoker's rights and no UI access.
execute_process(COMMAND ${WINDRES} -i ${PROGRAM} -O rc
    OUTPUT_VARIABLE resources RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${WINDRES} cannot read the resources of ${PROGRAM}")
endif()

string(REGEX MATCHALL "\n[^\n/]+ 24 /\\* RT_MANIFEST \\*/" manifests
    "${resources}")
list(LENGTH manifests count)
if(NOT count EQUAL 1 OR NOT manifests MATCHES "^\n1 24 ")
    message(FATAL_ERROR
        "want one manifest with ID 1, found ${count}: ${manifests}")
endif()

# windres writes each quote in the XML twice.
string(REGEX MATCHALL "requestedExecutionLevel[^>]*>" levels "${resources}")
set(wanted "requestedExecutionLevel level=\"\"asInvoker\"\" uiAccess=\"\"false\"\"/>")
if(NOT levels STREQUAL wanted)
    message(FATAL_ERROR "want exactly ${wanted}\nfound: ${levels}")
endif()
