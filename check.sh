#!/usr/bin/env bash
# Every test: installs the Debian packages the tests need (as root; otherwise
# names what is missing and stops) and the unpacked 32-bit Wine where no
# 32-bit Wine is installed, then configures, builds and tests each preset.
# The README says what this costs.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
    cmake make g++ binutils googletest libgtest-dev valgrind
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
    wine wine64 icoutils qemu-user libc6-i386 libz-mingw-w64 zip unzip python3
    locales shellcheck osslsigncode openssl bubblewrap git openssh-client python3-yaml
    python3-seccomp golang-github-containers-common keyutils
)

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
        echo "install them with: sudo apt-get install --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
fi
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "== 32-bit Wine, unpacked (wine/README.md)"
    bash wine/wine32-unpacked.sh
fi

# Every configure preset that CMakePresets.json defines, in its order.
mapfile -t presets < <(cmake --list-presets=configure | sed -n 's/^ *"\([^"]*\)".*/\1/p')
[ ${#presets[@]} -gt 0 ] || { echo "cmake --list-presets names no preset" >&2; exit 1; }
for preset in "${presets[@]}"; do
    echo "== $preset: configure, build, test"
    cmake --preset "$preset"
    cmake --build --preset "$preset" --parallel "$(nproc)"
    ctest --preset "$preset"
    # A test that could not run says why; show it here too.
    grep -h '^skipped:' "build/$preset/Testing/Temporary/LastTest.log" || true
done
echo "== all builds and tests passed"
