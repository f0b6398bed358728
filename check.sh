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
    python3-seccomp golang-github-containers-common keyutils strace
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
    if [ "$preset" = win32 ]; then
        echo "== win32: the tests take minutes (8 on a 2-core machine): every program runs under Wine, here maybe under"
        echo "   qemu-i386, and each release test, which builds whole releases, prints its line only when it ends"
    fi
    # The win32 preset runs a test that failed once more (CMakePresets.json):
    # say so where it happens, so that a failure followed by a pass reads
    # as what it is. Line by line, as ctest writes them.
    ctest --preset "$preset" | while IFS= read -r line; do
        printf '%s\n' "$line"
        if [ "$preset" = win32 ] && [[ $line =~ \ Test\ +#[0-9]+:\ .*\*\*\*(Failed|Exception|Timeout) ]]; then
            echo "   (run again once: the win32 preset repeats a failed test, since qemu-i386 now and then"
            echo "    kills a process as it exits; the test fails only if the second run fails too)"
        fi
    done
    # A test that could not run says why; show it here too.
    grep -h '^skipped:' "build/$preset/Testing/Temporary/LastTest.log" || true
done
echo "== all builds and tests passed"
