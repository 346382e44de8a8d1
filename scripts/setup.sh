#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that the named workflow presets (the gates of
# scripts/check.sh, and the benchmark) need, and only those that are
# missing: on a machine that has them all it changes nothing.
#
#   scripts/setup.sh                    what every preset below needs
#   scripts/setup.sh gcc format         what these need
#   scripts/setup.sh --missing windows  prints what that lacks; installs nothing
#
# Without root nothing can be installed: outside CI it says what is missing
# and leaves the decision to scripts/check.sh; with CI=true it fails.
set -euo pipefail

# What every build needs, then what each workflow preset adds to it. A
# preset that is not named here needs the base alone.
base=(cmake ninja-build)
declare -A needs=(
    [release]="g++"
    [dev]="g++ libgtest-dev"
    [gcc]="g++ libgtest-dev"
    [clang]="clang llvm libgtest-dev"
    [asan]="clang llvm libclang-rt-dev libgtest-dev"
    [tidy]="clang llvm clang-tidy libgtest-dev"
    [portable]="g++ gcc clang libgtest-dev dpkg-dev musl-tools qemu-user
        g++-i686-linux-gnu libc6:i386 g++-aarch64-linux-gnu
        g++-arm-linux-gnueabihf g++-powerpc64le-linux-gnu g++-s390x-linux-gnu
        g++-riscv64-linux-gnu"
    [format]="g++ clang-format libgtest-dev git"
    [windows]="g++ g++-mingw-w64-i686 wine wine32:i386 libxml2-utils"
    [bench]="g++ valgrind"
    [package]="g++ g++-mingw-w64-i686 dpkg-dev lintian devscripts mandoc groff-base apt"
    [package-windows]="g++ g++-mingw-w64-i686 libxml2-utils"
)

report_only=false
if [[ "${1:-}" == --missing ]]; then
    report_only=true
    shift
fi
presets=("$@")
[[ ${#presets[@]} -eq 0 ]] && presets=("${!needs[@]}")

wanted=("${base[@]}")
for preset in "${presets[@]}"; do
    # A list may span lines: read up to the end, not the first newline.
    read -d "" -ra packages <<<"${needs[$preset]:-}" || true
    wanted+=("${packages[@]}")
done

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    installed "$package" || missing+=("$package")
done
if $report_only; then
    [[ ${#missing[@]} -eq 0 ]] || echo "${missing[*]}"
    exit 0
fi
if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing ${missing[*]} (installing needs root)" >&2
    [[ "${CI:-}" == true ]] && exit 1
    exit 0
fi

echo "setup: installing ${missing[*]}"
if [[ " ${missing[*]} " == *":i386 "* ]] &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
