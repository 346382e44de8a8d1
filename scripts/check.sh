#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the quality gates, after installing what they need (scripts/setup.sh).
# Name gates to run only those:
#
#   scripts/check.sh                 every gate, in the order of the presets
#   scripts/check.sh gcc format      just these, side by side
#   scripts/check.sh tidy            one, in the foreground
#
# A gate is a workflow preset (CMakePresets.json): the gate `tidy` is
# `cmake --workflow --preset tidy`. `cmake --list-presets=workflow` lists
# them, each with what it runs; the few that are builds and not gates say
# so at the end of their display name: "(not a gate)".
#
# Outside CI, a gate whose packages are missing and cannot be installed (no
# root) is skipped with one line saying so; with CI=true it fails instead.
# The last line is the tally: "gates: N passed, N failed, N skipped".
set -uo pipefail
cd "$(dirname "$0")/.."

# What setup cannot install, each gate that needs it reports below.
scripts/setup.sh "$@"

if ! workflows=$(cmake --list-presets=workflow); then
    echo "check: cannot list the workflow presets"
    echo "gates: 0 passed, 1 failed, 0 skipped"
    exit 1
fi
mapfile -t all_gates < <(sed -n '/(not a gate)$/d; s/^  "\([^"]*\)".*/\1/p' \
    <<<"$workflows")
gates=("$@")
[[ ${#gates[@]} -eq 0 ]] && gates=("${all_gates[@]}")

skip=77 # what run_gate returns for a gate it skipped

run_gate() {
    if [[ " ${all_gates[*]} " != *" $1 "* ]]; then
        echo "check: no gate named '$1' (gates: ${all_gates[*]})" >&2
        return 2
    fi
    local missing
    missing=$(scripts/setup.sh --missing "$1")
    if [[ -n "$missing" ]]; then
        if [[ "${CI:-}" == true ]]; then
            echo "$1: missing $missing" >&2
            return 1
        fi
        echo "$1: skipped: missing $missing (scripts/setup.sh installs them, as root)"
        return "$skip"
    fi
    cmake --workflow --preset "$1"
}

# One gate named runs in the foreground. Several run side by side, since
# each one's build is only as parallel as its few sources: each writes to
# build/check/GATE.log, shown whole once it has ended, in the order named.
passed=0
skipped=0
failed=()
took=()
count() {
    case $1 in
    0) passed=$((passed + 1)) ;;
    "$skip") skipped=$((skipped + 1)) ;;
    *) failed+=("$2") ;;
    esac
}
if [[ ${#gates[@]} -eq 1 ]]; then
    start=$SECONDS
    run_gate "${gates[0]}"
    count $? "${gates[0]}"
    took+=("${gates[0]} $((SECONDS - start))s")
else
    logs=build/check
    mkdir -p "$logs"
    declare -A pids
    for gate in "${gates[@]}"; do
        (
            start=$SECONDS
            run_gate "$gate" >"$logs/$gate.log" 2>&1
            status=$?
            echo "$((SECONDS - start))" >"$logs/$gate.seconds"
            exit "$status"
        ) </dev/null &
        pids[$gate]=$!
    done
    for gate in "${gates[@]}"; do
        wait "${pids[$gate]}"
        status=$?
        echo "=== $gate"
        cat "$logs/$gate.log"
        count "$status" "$gate"
        took+=("$gate $(cat "$logs/$gate.seconds")s")
    done
fi

echo "took: ${took[*]}"
[[ ${#failed[@]} -gt 0 ]] && echo "check: failed: ${failed[*]}"
echo "gates: $passed passed, ${#failed[@]} failed, $skipped skipped"
[[ ${#failed[@]} -eq 0 ]]
