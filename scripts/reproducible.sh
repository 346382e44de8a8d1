#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows that the builds are reproducible: two clones of one commit, in
# directories of different names and depths, build the same bytes. Compared:
# the release preset's hello and the windows preset's hello.exe, each as
# built and as `cmake --install --strip` installs it. Prints one line per
# file and exits non-zero if any differs.
#
#   scripts/reproducible.sh [COMMIT]     default HEAD: committed work only
#
# Without the i686 MinGW-w64 toolchain hello.exe is skipped with a line
# saying so; with CI=true that fails instead.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trees=("$scratch/one" "$scratch/second/clone-two")

presets=(release)
if command -v i686-w64-mingw32-g++ >/dev/null; then
    presets+=(windows)
elif [[ "${CI:-}" == true ]]; then
    echo "reproducible: the i686 MinGW-w64 toolchain is missing" >&2
    exit 1
else
    echo "hello.exe: skipped: no i686 MinGW-w64 toolchain"
fi

for tree in "${trees[@]}"; do
    git clone -q --no-checkout . "$tree"
    git -C "$tree" checkout -q "$commit"
    for preset in "${presets[@]}"; do
        (
            cd "$tree"
            # The Windows suite needs Wine; the program alone does not.
            cmake --preset "$preset" -DBUILD_TESTING=OFF >/dev/null
            cmake --build --preset "$preset" >/dev/null
            cmake --install "build/$preset" --prefix "build/$preset/stripped" \
                --strip >/dev/null
        )
    done
done

files=(build/release/src/hello build/release/stripped/bin/hello)
if [[ " ${presets[*]} " == *" windows "* ]]; then
    files+=(build/windows/src/hello.exe build/windows/stripped/hello.exe)
fi
differ=0
for file in "${files[@]}"; do
    sum=$(sha256sum <"${trees[0]}/$file" | cut -d' ' -f1)
    if cmp -s "${trees[0]}/$file" "${trees[1]}/$file"; then
        echo "same    $sum  $file"
    else
        echo "DIFFER  $sum  $file"
        differ=1
    fi
done
exit "$differ"
