#!/usr/bin/env bash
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
set -uo pipefail
cd "$(dirname "$0")/.."

all_gates=(gcc clang asan tidy format)
gates=("$@")
[[ ${#gates[@]} -eq 0 ]] && gates=("${all_gates[@]}")

sources() {
    git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
        'bench/*.c' 'bench/*.cpp'
}

run_gate() {
    case "$1" in
    gcc) cmake --workflow --preset ci ;;
    clang | asan | tidy) cmake --workflow --preset "$1" ;;
    format) sources | xargs clang-format --dry-run -Werror ;;
    *)
        echo "check: no gate named '$1' (gates: ${all_gates[*]})" >&2
        return 2
        ;;
    esac
}

scripts/setup.sh native || exit 1

passed=0
failed=()
for gate in "${gates[@]}"; do
    echo "=== $gate"
    if run_gate "$gate"; then
        passed=$((passed + 1))
    else
        failed+=("$gate")
    fi
done

[[ ${#failed[@]} -gt 0 ]] && echo "check: failed: ${failed[*]}"
echo "gates: $passed passed, ${#failed[@]} failed"
[[ ${#failed[@]} -eq 0 ]]
