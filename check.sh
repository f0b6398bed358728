#!/usr/bin/env bash
# Lints the shell scripts, builds every configuration (native, sanitizers,
# 32-bit and 64-bit Windows) and runs every test, the Windows ones under
# Wine. Installs the Debian
# packages this needs when run as root, and sets up the 32-bit Wine;
# otherwise names what is missing and stops.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
    cmake make g++ binutils googletest libgtest-dev valgrind
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
    wine wine64 icoutils qemu-user libc6-i386 libz-mingw-w64 zip unzip python3
    locales shellcheck osslsigncode openssl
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

# The 32-bit programs run under a 32-bit Wine: an installed one where it
# runs here, otherwise Debian's, unpacked into the user's cache and run by
# the kernel where it can, under qemu where it cannot (wine/README.md).
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "== 32-bit Wine, unpacked"
    bash wine/wine32-unpacked.sh
fi

build_and_test() {
    local preset=$1
    echo "== $preset: configure, build, test"
    cmake --preset "$preset" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    cmake --build --preset "$preset"
    ctest --preset "$preset"
    # A test that could not run says why; show it here too.
    grep -h '^skipped:' "build/$preset/Testing/Temporary/LastTest.log" || true
}

# Installs a build under a scratch prefix and checks that both programs, the
# README and the licence arrive.
install_check() {
    local preset=$1 suffix=$2 stage="build/$1/stage"
    echo "== $preset: install"
    rm -rf "$stage"
    cmake --install "build/$preset" --prefix "$stage"
    for file in "bin/acctlist$suffix" "bin/clublist$suffix" README.md LICENSE; do
        [ -f "$stage/$file" ] || { echo "install of $preset lacks $file" >&2; exit 1; }
    done
}

package() {
    local preset=$1 entries
    echo "== $preset: package"
    (cd "build/$preset" && rm -rf package && cpack -B package)
    entries=$(cmake -E tar tf "build/$preset"/package/*.zip)
    echo "$entries"
    for file in bin/acctlist.exe bin/clublist.exe README.md LICENSE THIRD-PARTY-NOTICES; do
        grep -q "/$file\$" <<<"$entries" || { echo "zip of $preset lacks $file" >&2; exit 1; }
    done
}

# The project's shell scripts, checked before anything is built.
echo "== shellcheck"
mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
shellcheck -x "${scripts[@]}"

build_and_test native
install_check native ""
build_and_test sanitize
for preset in win32 win64; do
    build_and_test "$preset"
    install_check "$preset" .exe
    package "$preset"
done
echo "== all builds and tests passed"
