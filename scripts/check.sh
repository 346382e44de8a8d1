#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test suite and quality gate, after installing what
# they need (scripts/setup.sh). Name gates to run only those:
#
#   scripts/check.sh                 all of them, in the order below
#   scripts/check.sh gcc format      just these
#
#   gcc      release build with GCC, warnings as errors, the test suite
#   clang    the same with Clang
#   asan     the test suite under AddressSanitizer and UBSan
#   tidy     clang-tidy over every source (.clang-tidy)
#   format   clang-format over every source (.clang-format)
#   windows  the 32-bit Windows build (MinGW-w64) and its suite under Wine
#   package  the .deb, made and checked (lintian, hardening-check, a run)
#   package-windows  the Windows zip, made and checked
#
# Outside CI, where the Windows tools are missing and cannot be installed
# (no root), the windows gates are skipped with one line saying so; with
# CI=true it fails instead.
set -uo pipefail
cd "$(dirname "$0")/.."

all_gates=(gcc clang asan tidy format windows package package-windows)
gates=("$@")
[[ ${#gates[@]} -eq 0 ]] && gates=("${all_gates[@]}")

sources() {
    git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
        'bench/*.c' 'bench/*.cpp'
}

skip=77 # what run_gate returns for a gate it skipped

run_gate() {
    case "$1" in
    gcc) cmake --workflow --preset ci ;;
    clang | asan | tidy | package) cmake --workflow --preset "$1" ;;
    format) sources | xargs clang-format --dry-run -Werror ;;
    windows | package-windows)
        if ! command -v i686-w64-mingw32-g++ >/dev/null ||
            ! command -v wine >/dev/null; then
            if [[ "${CI:-}" == true ]]; then
                echo "$1: the i686 MinGW-w64 toolchain or Wine is missing" >&2
                return 1
            fi
            echo "$1: skipped: no i686 MinGW-w64 toolchain or Wine (scripts/setup.sh installs them, as root)"
            return "$skip"
        fi
        if [[ $1 == windows ]]; then
            cmake --workflow --preset windows-x86
        else
            cmake --workflow --preset "$1"
        fi
        ;;
    *)
        echo "check: no gate named '$1' (gates: ${all_gates[*]})" >&2
        return 2
        ;;
    esac
}

scripts/setup.sh || exit 1

passed=0
skipped=0
failed=()
for gate in "${gates[@]}"; do
    echo "=== $gate"
    run_gate "$gate"
    case $? in
    0) passed=$((passed + 1)) ;;
    "$skip") skipped=$((skipped + 1)) ;;
    *) failed+=("$gate") ;;
    esac
done

[[ ${#failed[@]} -gt 0 ]] && echo "check: failed: ${failed[*]}"
echo "gates: $passed passed, ${#failed[@]} failed, $skipped skipped"
[[ ${#failed[@]} -eq 0 ]]
