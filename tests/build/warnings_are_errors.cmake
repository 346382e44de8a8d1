# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<project> -P warnings_are_errors.cmake
# Warnings are errors in every gate: the configure preset of each gate (a
# workflow preset that scripts/check.sh runs, one whose display name does
# not end in "(not a gate)"), and of any preset whose display name says
# "warnings are errors" or "warnings as errors", sets
# CMAKE_COMPILE_WARNING_AS_ERROR on, itself or through the presets it
# inherits (`strict`). The one exception is named below, with its reason.
# build.promised_flags then shows that the setting reaches the compile
# lines. A static check: it reads CMakePresets.json and configures nothing.

# The gates that compile nothing: format runs clang-format alone.
set(exceptions format)

include(${CMAKE_CURRENT_LIST_DIR}/presets.cmake)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")

# The configure presets that promise it, each with why.
set(promised)
set(says "warnings (are|as) errors")
foreach(i RANGE ${last})
    string(JSON shown ERROR_VARIABLE none GET "${presets}" configurePresets ${i} displayName)
    if(shown MATCHES "${says}")
        string(JSON name GET "${presets}" configurePresets ${i} name)
        list(APPEND promised "${name}|its display name says so")
    endif()
endforeach()
foreach(kind build workflow)
    string(JSON count ERROR_VARIABLE none LENGTH "${presets}" ${kind}Presets)
    if(none OR count EQUAL 0)
        continue()
    endif()
    math(EXPR kind_last "${count} - 1")
    foreach(i RANGE ${kind_last})
        string(JSON name GET "${presets}" ${kind}Presets ${i} name)
        string(JSON shown ERROR_VARIABLE none GET "${presets}" ${kind}Presets ${i} displayName)
        if(kind STREQUAL "build")
            string(JSON configure GET "${presets}" buildPresets ${i} configurePreset)
        else()
            string(JSON configure GET "${presets}" workflowPresets ${i} steps 0 name)
        endif()
        if(shown MATCHES "${says}")
            list(APPEND promised "${configure}|${kind} preset ${name} says so")
        endif()
        if(kind STREQUAL "workflow" AND NOT shown MATCHES "\\(not a gate\\)$"
                AND NOT name IN_LIST exceptions)
            list(APPEND promised "${configure}|it configures the gate ${name}")
        endif()
    endforeach()
endforeach()

set(presets_promising)
foreach(entry IN LISTS promised)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 preset)
    list(GET entry 1 why)
    list(APPEND presets_promising ${preset})
    list(APPEND why_${preset} "${why}")
endforeach()
list(REMOVE_DUPLICATES presets_promising)
set(problems)
foreach(preset IN LISTS presets_promising)
    preset_value(configure ${preset} value cacheVariables CMAKE_COMPILE_WARNING_AS_ERROR)
    if(NOT value)
        list(JOIN why_${preset} ", " why)
        string(APPEND problems "  ${preset} (${why}): CMAKE_COMPILE_WARNING_AS_ERROR is '${value}'\n")
    endif()
endforeach()
if(problems)
    message(FATAL_ERROR "configure presets that must make warnings errors "
        "(inherit `strict`) do not:\n${problems}")
endif()
message(STATUS "warnings are errors in the configure presets ${presets_promising}")
