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
# value. Empty where none of them has it.
file(READ ${SOURCE_DIR}/CMakePresets.json presets)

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
            set(parents)
            string(JSON type ERROR_VARIABLE none TYPE "${presets}" ${kind}Presets ${i} inherits)
            if(type STREQUAL "STRING")
                string(JSON parents GET "${presets}" ${kind}Presets ${i} inherits)
            elseif(type STREQUAL "ARRAY")
                string(JSON size LENGTH "${presets}" ${kind}Presets ${i} inherits)
                math(EXPR size "${size} - 1")
                foreach(j RANGE ${size})
                    string(JSON parent GET "${presets}" ${kind}Presets ${i} inherits ${j})
                    list(APPEND parents ${parent})
                endforeach()
            endif()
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
