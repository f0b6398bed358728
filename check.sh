#!/usr/bin/env bash
# Builds every configuration and runs every test. Installs the Debian
# packages the builds and tests need when run as root; otherwise names the
# missing ones and stops.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake make g++ googletest libgtest-dev valgrind)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then
        echo "== installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q
        apt-get install -y -q --no-install-recommends "${missing[@]}"
    else
        echo "missing packages: ${missing[*]}" >&2
        echo "install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
fi

build_and_test() {
    local preset=$1
    echo "== $preset: configure, build, test"
    cmake --preset "$preset" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    cmake --build --preset "$preset"
    ctest --preset "$preset"
}

build_and_test native
build_and_test sanitize
echo "== all builds and tests passed"
