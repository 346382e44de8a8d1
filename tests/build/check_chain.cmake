# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch>
#       [-DBUILD_DIR=<Ninja build tree> -DNINJA=<ninja>] -P check_chain.cmake
# What CI runs is the whole check, and its verdict is the check's:
#   - scripts/check.sh's exit status follows its tally, run whole and with
#     gates named, in the foreground and side by side, with a gate that
#     passes, fails or is skipped (and fails with CI=true) for missing
#     packages;
#   - .ci/run, as CI runs it, runs every gate that check.sh runs;
#   - the gates check.sh runs are those the docs give: every workflow that
#     README.md and CONTRIBUTING.md call a gate, and no workflow left out
#     that is more than a build (README.md: the ones that end in "(not a
#     gate)" are builds only);
#   - each gate's workflow configures, builds and tests its own presets
#     (the gate of the same name), in that order, and packages, before
#     the tests, where its name promises a package;
#   - some gate's configure preset sets HELLO_CHAIN_CHECKS, under which
#     build.every_test_in_a_gate is registered;
#   - with a build tree: each check that is a target of the build (one
#     whose command runs a script of tests/, such as
#     format_reads_every_source) is built by a gate: its build preset
#     names it, or it is part of `all`.
# check.sh and .ci/run run in a scratch copy of what they read, with
# stand-ins on the PATH: a `cmake` that records each workflow it is asked
# to run and passes or fails it as told, the real one listing the presets;
# and a scripts/setup.sh that installs nothing and finds missing only the
# packages it is told to.

include(${CMAKE_CURRENT_LIST_DIR}/presets.cmake)

set(copy ${WORK_DIR}/clone)
set(bin ${WORK_DIR}/bin)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${copy}/scripts ${copy}/.ci ${bin})
foreach(file README.md CMakePresets.json scripts/check.sh .ci/run)
    file(COPY_FILE ${SOURCE_DIR}/${file} ${copy}/${file})
endforeach()
set(log ${WORK_DIR}/workflows.log)
file(WRITE ${bin}/cmake [=[#!/bin/sh
# Stand-in: records the workflows asked for; the rest goes to CMake.
if [ "$1" = --workflow ] && [ "$2" = --preset ]; then
    echo "$3" >>"$CHAIN_LOG"
    case " $CHAIN_FAIL " in *" $3 "*) exit 1 ;; esac
    exit 0
fi
exec "$CHAIN_CMAKE" "$@"
]=])
file(WRITE ${copy}/scripts/setup.sh [=[#!/bin/sh
# Stand-in: installs nothing; with --missing GATE, names a package only
# for the gates it is told lack one.
if [ "$1" = --missing ]; then
    case " $CHAIN_MISSING " in *" $2 "*) echo some-package ;; esac
fi
exit 0
]=])
file(CHMOD ${bin}/cmake ${copy}/scripts/setup.sh ${copy}/scripts/check.sh ${copy}/.ci/run
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(problems)

# Runs <command...> in the copy with the gates in FAIL failing and those
# in MISSING lacking packages; CI=true when CI is set. Sets `ran` (the
# workflows run, sorted), `status`, `output` and `tally` (its numbers:
# passed;failed;skipped, empty without a tally line).
function(run_in_copy)
    cmake_parse_arguments(PARSE_ARGV 0 arg "CI" "" "FAIL;MISSING;COMMAND")
    file(WRITE ${log} "")
    set(ci --unset=CI)
    if(arg_CI)
        set(ci CI=true)
    endif()
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env ${ci} "PATH=${bin}:$ENV{PATH}"
            CHAIN_LOG=${log} CHAIN_CMAKE=${CMAKE_COMMAND}
            "CHAIN_FAIL=${arg_FAIL}" "CHAIN_MISSING=${arg_MISSING}"
            ${arg_COMMAND}
        WORKING_DIRECTORY ${copy}
        OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result TIMEOUT 60)
    file(STRINGS ${log} workflows)
    list(SORT workflows)
    set(numbers)
    if(out MATCHES "gates: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped\n?$")
        set(numbers ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
    endif()
    set(ran "${workflows}" PARENT_SCOPE)
    set(status "${result}" PARENT_SCOPE)
    set(output "${out}" PARENT_SCOPE)
    set(tally "${numbers}" PARENT_SCOPE)
endfunction()

# After run_in_copy: the tally counts what was told to happen, and the
# exit status is 0 exactly when it counts no failure.
function(expect what passed failed skipped)
    set(wanted ${passed} ${failed} ${skipped})
    if(NOT tally STREQUAL wanted)
        string(APPEND problems "  ${what}: want the tally "
            "'gates: ${passed} passed, ${failed} failed, ${skipped} skipped' last; got:\n${output}\n")
    elseif(failed EQUAL 0 AND NOT status EQUAL 0)
        string(APPEND problems "  ${what}: the tally counts no failure, but the exit status is ${status}\n")
    elseif(failed GREATER 0 AND status EQUAL 0)
        string(APPEND problems "  ${what}: the tally counts ${failed} failed, but the exit status is 0\n")
    endif()
    set(problems "${problems}" PARENT_SCOPE)
endfunction()

# The gates: what check.sh runs when named none.
run_in_copy(COMMAND scripts/check.sh)
set(gates "${ran}")
list(LENGTH gates count)
if(count LESS 2)
    message(FATAL_ERROR "scripts/check.sh runs ${count} gates (${gates}):\n${output}")
endif()
expect("check.sh, every gate passing" ${count} 0 0)
list(GET gates 0 first)
list(GET gates 1 second)
math(EXPR others "${count} - 1")
run_in_copy(COMMAND scripts/check.sh FAIL ${first})
expect("check.sh, ${first} failing" ${others} 1 0)
run_in_copy(COMMAND scripts/check.sh MISSING ${first})
expect("check.sh, ${first} lacking packages" ${others} 0 1)
run_in_copy(CI COMMAND scripts/check.sh MISSING ${first})
expect("check.sh with CI=true, ${first} lacking packages" ${others} 1 0)
run_in_copy(COMMAND scripts/check.sh ${first})
expect("check.sh ${first}" 1 0 0)
run_in_copy(COMMAND scripts/check.sh ${first} FAIL ${first})
expect("check.sh ${first}, failing" 0 1 0)
run_in_copy(COMMAND scripts/check.sh ${first} MISSING ${first})
expect("check.sh ${first}, lacking packages" 0 0 1)
run_in_copy(COMMAND scripts/check.sh ${first} ${second} FAIL ${second})
expect("check.sh ${first} ${second}, ${second} failing" 1 1 0)

# CI runs .ci/run with CI=true: every gate, and the same verdict.
run_in_copy(CI COMMAND .ci/run)
if(NOT ran STREQUAL gates)
    string(APPEND problems "  .ci/run runs the workflows '${ran}', not every gate "
        "'${gates}':\n${output}\n")
endif()
expect(".ci/run" ${count} 0 0)
run_in_copy(CI COMMAND .ci/run FAIL ${second})
expect(".ci/run, ${second} failing" ${others} 1 0)

# The workflows, each with its steps (type:preset, in order).
string(JSON size LENGTH "${presets}" workflowPresets)
math(EXPR last "${size} - 1")
set(workflows)
foreach(i RANGE ${last})
    string(JSON name GET "${presets}" workflowPresets ${i} name)
    list(APPEND workflows ${name})
    string(JSON steps LENGTH "${presets}" workflowPresets ${i} steps)
    math(EXPR last_step "${steps} - 1")
    set(steps_${name})
    foreach(j RANGE ${last_step})
        string(JSON type GET "${presets}" workflowPresets ${i} steps ${j} type)
        string(JSON step GET "${presets}" workflowPresets ${i} steps ${j} name)
        list(APPEND steps_${name} "${type}:${step}")
    endforeach()
endforeach()

# The workflows the docs call gates: "the `a` gate", "the `a`, `b` and
# `c` gates", "`a` gates".
set(named)
foreach(doc README.md CONTRIBUTING.md)
    file(READ ${SOURCE_DIR}/${doc} text)
    string(REGEX REPLACE "[ \n]+" " " text "${text}")
    string(REGEX MATCHALL "(`[a-z0-9-]+`(, | and | or ))*`[a-z0-9-]+` gates?[^a-z]"
        phrases "${text}")
    foreach(phrase IN LISTS phrases)
        string(REGEX MATCHALL "`[a-z0-9-]+`" spans "${phrase}")
        foreach(span IN LISTS spans)
            string(REPLACE "`" "" span "${span}")
            list(APPEND named "${span}|${doc}")
        endforeach()
    endforeach()
endforeach()
if(NOT named)
    message(FATAL_ERROR "README.md and CONTRIBUTING.md call no workflow a gate")
endif()
foreach(entry IN LISTS named)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 doc)
    if(NOT name IN_LIST gates)
        string(APPEND problems "  ${doc} calls `${name}` a gate, but scripts/check.sh "
            "does not run it (it runs ${gates})\n")
    endif()
endforeach()

foreach(name IN LISTS workflows)
    set(steps ${steps_${name}})
    list(TRANSFORM steps REPLACE ":.*$" "" OUTPUT_VARIABLE types)
    list(JOIN types "," types)
    list(JOIN steps ", " shown)
    if(NOT name IN_LIST gates)
        if(NOT types STREQUAL "configure,build")
            string(APPEND problems "  workflow ${name} is no gate, so only a build "
                "(README.md), but it runs: ${shown}\n")
        endif()
        continue()
    endif()
    if(name MATCHES "^package")
        set(wanted "configure,build,package,test")
    else()
        set(wanted "configure,build,test")
    endif()
    if(NOT types STREQUAL wanted)
        string(REPLACE "," ", " wanted "${wanted}")
        string(APPEND problems "  gate ${name} runs ${shown}; want the steps ${wanted}\n")
    endif()
    foreach(step IN LISTS steps)
        if(NOT step MATCHES ":${name}$")
            string(APPEND problems "  gate ${name}: the step ${step} is not the gate's own preset\n")
        endif()
    endforeach()
endforeach()

set(chain_checked_by)
foreach(gate IN LISTS gates)
    preset_value(configure ${gate} value cacheVariables HELLO_CHAIN_CHECKS)
    if(value)
        list(APPEND chain_checked_by ${gate})
    endif()
endforeach()
if(NOT chain_checked_by)
    string(APPEND problems "  no gate's configure preset sets HELLO_CHAIN_CHECKS: "
        "no gate checks that every test is run by a gate\n")
endif()

if(BUILD_DIR)
    execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t targets all
        OUTPUT_VARIABLE targets RESULT_VARIABLE failed)
    execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands all
        OUTPUT_VARIABLE in_all RESULT_VARIABLE failed_too)
    if(failed OR failed_too)
        message(FATAL_ERROR "ninja cannot list the targets of ${BUILD_DIR}")
    endif()
    string(REGEX MATCHALL "(^|\n)[^/:\n]+: phony" targets "${targets}")
    set(built_by_gates)
    foreach(gate IN LISTS gates)
        preset_value(build ${gate} listed targets)
        json_list("${listed}" listed)
        list(APPEND built_by_gates ${listed})
    endforeach()
    set(check_targets)
    foreach(target IN LISTS targets)
        string(REGEX REPLACE "^\n|: phony$" "" target "${target}")
        execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands ${target}
            OUTPUT_VARIABLE commands)
        string(STRIP "${commands}" commands)
        string(REGEX MATCH "[^\n]+$" command "${commands}")
        if(NOT command MATCHES " -P ${SOURCE_DIR}/tests/[^ ]+\\.cmake")
            continue()
        endif()
        list(APPEND check_targets ${target})
        string(FIND "${in_all}" "${command}" at)
        if(NOT target IN_LIST built_by_gates AND at LESS 0)
            string(APPEND problems "  the check ${target} is built by no gate: no gate's "
                "build preset names it, and it is not part of all\n")
        endif()
    endforeach()
    if(NOT check_targets)
        string(APPEND problems "  no target of ${BUILD_DIR} runs a check of tests/\n")
    endif()
endif()

if(problems)
    message(FATAL_ERROR "the check chain checks less than it says:\n${problems}")
endif()
list(JOIN gates " " gates)
message(STATUS "check.sh and .ci/run run the gates ${gates}, and exit as their tally says; "
    "the gates build the checks ${check_targets}; ${chain_checked_by} checks that every test is in a gate")
