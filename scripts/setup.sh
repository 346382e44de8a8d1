#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that the builds and test suites need, and only
# those that are missing: on a machine that has them all it changes nothing.
#
#   scripts/setup.sh            native tools, the Windows cross tools and
#                               the packaging tools
#   scripts/setup.sh native     only what the native suites need
#
# Without root nothing can be installed: outside CI it says what is missing
# and leaves the decision to scripts/check.sh; with CI=true it fails.
set -euo pipefail

native=(cmake make g++ clang clang-tidy clang-format libgtest-dev valgrind)
windows=(g++-mingw-w64-i686 wine wine32:i386)
packaging=(dpkg-dev lintian devscripts mandoc groff-base)

wanted=("${native[@]}")
if [[ "${1:-all}" != native ]]; then
    wanted+=("${windows[@]}" "${packaging[@]}")
fi

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for package in "${wanted[@]}"; do
    installed "$package" || missing+=("$package")
done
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
