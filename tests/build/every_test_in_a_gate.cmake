# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<project> -DBUILD_DIR=<this build tree> -DCTEST=<ctest>
#       -DWORK_DIR=<scratch> -P every_test_in_a_gate.cmake
# Every test that ctest registers, in the tree of any configure preset, is
# run by some gate's test preset (a gate is a workflow preset that does
# not end in "(not a gate)"; build.check_chain shows that those are the
# ones scripts/check.sh runs). Each configure preset is configured afresh,
# side by side, in a scratch copy of the source tree (its build trees and
# .git aside: the configure only asks whether .git is there, and finds an
# empty one), and ctest lists there each tree's tests, and those that its
# test preset selects. GoogleTest's cases are named only once their suite
# is built: they are read from this tree, which is built.
# A preset whose gate lacks packages here (scripts/setup.sh --missing) is
# left out, with a line saying so; with CI=true that fails.

include(${CMAKE_CURRENT_LIST_DIR}/presets.cmake)

function(names_of json out)
    set(names)
    string(JSON count LENGTH "${json}" tests)
    if(count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            string(JSON name GET "${json}" tests ${i} name)
            string(REPLACE ";" "," name "${name}")
            # What GoogleTest registers for a suite not built yet.
            if(NOT name MATCHES "_NOT_BUILT$")
                list(APPEND names "${name}")
            endif()
        endforeach()
    endif()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The presets of each kind, hidden ones aside; the gates.
foreach(kind configure test workflow)
    set(${kind}_presets)
    string(JSON count LENGTH "${presets}" ${kind}Presets)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        string(JSON name GET "${presets}" ${kind}Presets ${i} name)
        string(JSON hidden ERROR_VARIABLE none GET "${presets}" ${kind}Presets ${i} hidden)
        string(JSON shown ERROR_VARIABLE none GET "${presets}" ${kind}Presets ${i} displayName)
        if(hidden STREQUAL "ON")
            continue()
        endif()
        if(kind STREQUAL "workflow" AND shown MATCHES "\\(not a gate\\)$")
            continue()
        endif()
        list(APPEND ${kind}_presets ${name})
    endforeach()
endforeach()
set(gates ${workflow_presets})

# The test presets that the gates run.
set(gate_tests)
foreach(gate IN LISTS gates)
    string(JSON count LENGTH "${presets}" workflowPresets)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        string(JSON name GET "${presets}" workflowPresets ${i} name)
        if(NOT name STREQUAL gate)
            continue()
        endif()
        string(JSON steps LENGTH "${presets}" workflowPresets ${i} steps)
        math(EXPR last_step "${steps} - 1")
        foreach(j RANGE ${last_step})
            string(JSON type GET "${presets}" workflowPresets ${i} steps ${j} type)
            string(JSON step GET "${presets}" workflowPresets ${i} steps ${j} name)
            if(type STREQUAL "test")
                list(APPEND gate_tests ${step})
            endif()
        endforeach()
    endforeach()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(copy ${WORK_DIR}/source)
file(MAKE_DIRECTORY ${copy})
file(GLOB entries LIST_DIRECTORIES true ${SOURCE_DIR}/* ${SOURCE_DIR}/.[!.]*)
foreach(entry IN LISTS entries)
    get_filename_component(name ${entry} NAME)
    if(name STREQUAL ".git")
        file(TOUCH ${copy}/.git)
    elseif(NOT name STREQUAL "build")
        file(COPY ${entry} DESTINATION ${copy})
    endif()
endforeach()
set(registered) # name|tree
set(run)
set(left_out)
set(configured)
set(configures) # COMMAND ... for each preset, run side by side
foreach(preset IN LISTS configure_presets)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env --unset=CI bash ${SOURCE_DIR}/scripts/setup.sh --missing ${preset}
        OUTPUT_VARIABLE missing OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(missing)
        list(APPEND left_out "${preset} (missing ${missing})")
        continue()
    endif()
    list(APPEND configured ${preset})
    list(APPEND configures COMMAND sh -c
        "'${CMAKE_COMMAND}' --preset ${preset} >'${WORK_DIR}/${preset}.log' 2>&1")
endforeach()
execute_process(${configures} WORKING_DIRECTORY ${copy} RESULTS_VARIABLE results)
foreach(preset result IN ZIP_LISTS configured results)
    set(tree ${copy}/build/${preset})
    if(NOT result EQUAL 0)
        file(READ ${WORK_DIR}/${preset}.log log)
        message(FATAL_ERROR "cmake --preset ${preset}, in ${copy}:\n${log}")
    endif()
    execute_process(COMMAND ${CTEST} --test-dir ${tree} --show-only=json-v1
        OUTPUT_VARIABLE json RESULT_VARIABLE failed)
    names_of("${json}" names)
    foreach(name IN LISTS names)
        list(APPEND registered "${name}|${preset}")
    endforeach()
    if(preset IN_LIST gate_tests)
        execute_process(COMMAND ${CTEST} --preset ${preset} --show-only=json-v1
            WORKING_DIRECTORY ${copy}
            OUTPUT_VARIABLE json ERROR_VARIABLE error RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "ctest --preset ${preset}, in ${copy}: ${error}")
        endif()
        names_of("${json}" names)
        list(APPEND run ${names})
    endif()
endforeach()

# This tree, built: what GoogleTest found in its suites; where a preset
# builds it (build/<preset>).
cmake_path(GET BUILD_DIR FILENAME this)
if(NOT BUILD_DIR STREQUAL "${SOURCE_DIR}/build/${this}")
    set(this)
endif()
if(this)
    execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} --show-only=json-v1
        OUTPUT_VARIABLE json RESULT_VARIABLE failed)
    names_of("${json}" names)
    foreach(name IN LISTS names)
        list(APPEND registered "${name}|${this}")
    endforeach()
    if(this IN_LIST gate_tests)
        execute_process(COMMAND ${CTEST} --preset ${this} --show-only=json-v1
            WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE json RESULT_VARIABLE failed)
        names_of("${json}" names)
        list(APPEND run ${names})
    endif()
endif()

if(left_out)
    list(JOIN left_out ", " left_out)
    if("$ENV{CI}" STREQUAL "true")
        message(FATAL_ERROR "cannot configure, for want of packages: ${left_out}")
    endif()
    message(STATUS "left out, for want of packages: ${left_out}")
endif()

list(REMOVE_DUPLICATES run)
set(problems)
set(checked 0)
foreach(entry IN LISTS registered)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 tree)
    math(EXPR checked "${checked} + 1")
    if(NOT name IN_LIST run)
        string(APPEND problems "  ${name} (registered in the tree of ${tree})\n")
    endif()
endforeach()
if(problems)
    list(JOIN gate_tests ", " shown)
    message(FATAL_ERROR "tests that no gate's test preset (${shown}) runs:\n${problems}")
endif()
list(LENGTH run count)
message(STATUS "the gates' test presets run all ${count} tests that their trees register")
