# SPDX-License-Identifier: MIT
# include()d by the checks that read CMakePresets.json (run with
# -DSOURCE_DIR=<project>): reads it into `presets`, and gives
#
#   preset_value(<kind> <preset> <out> <member>...)
#
# the value at <member>... (binaryDir; cacheVariables <NAME>; targets) of
# the <kind> preset (configure, build, test, ...) named <preset>: its own,
# else the first that its parents give, in the order it inherits them, as
# CMake resolves it. A cache variable given as {"type", "value"} is its
# value. Empty where none of them has it. And
#
#   json_list(<json> <out>)
#
# a JSON array, as string(JSON GET) gives it, as a CMake list; a string,
# which GET gives bare, as a list of one.
file(READ ${SOURCE_DIR}/CMakePresets.json presets)

function(json_list json out)
    set(items)
    string(JSON type ERROR_VARIABLE not_json TYPE "${json}")
    if(type STREQUAL "ARRAY")
        string(JSON size LENGTH "${json}")
        if(size GREATER 0)
            math(EXPR size "${size} - 1")
            foreach(j RANGE ${size})
                string(JSON item GET "${json}" ${j})
                list(APPEND items ${item})
            endforeach()
        endif()
    elseif(NOT json STREQUAL "")
        set(items "${json}")
    endif()
    set(${out} "${items}" PARENT_SCOPE)
endfunction()

function(preset_value kind preset out)
    set(value)
    string(JSON count ERROR_VARIABLE none LENGTH "${presets}" ${kind}Presets)
    if(none OR count EQUAL 0)
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        string(JSON name GET "${presets}" ${kind}Presets ${i} name)
        if(NOT name STREQUAL preset)
            continue()
        endif()
        string(JSON value ERROR_VARIABLE none GET "${presets}" ${kind}Presets ${i} ${ARGN})
        if(none)
            set(value)
        elseif(ARGV3 STREQUAL "cacheVariables" AND value MATCHES "^{")
            string(JSON value GET "${value}" value)
        endif()
        if("${value}" STREQUAL "")
            string(JSON inherits ERROR_VARIABLE none GET "${presets}" ${kind}Presets ${i} inherits)
            json_list("${inherits}" parents)
            foreach(parent IN LISTS parents)
                preset_value(${kind} ${parent} value ${ARGN})
                if(NOT "${value}" STREQUAL "")
                    break()
                endif()
            endforeach()
        endif()
        break()
    endforeach()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()
