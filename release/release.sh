#!/usr/bin/env bash
# Makes a release from the commit checked out: builds the Windows presets
# with the project's own settings only, runs their tests, packages them
# (signing the programs when the environment names a key: see
# release/sign-staged.cmake) and writes dist/ with the zips and SHA256SUMS.
# Everything that can be checked is checked before anything is built, and
# dist/ changes only when the whole release succeeded: any failure, an
# interrupt included, leaves the previous one as it was.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: release/release.sh [--no-tests] [PRESET...]    (default: win32 win64)
       release/release.sh --help

Builds, tests and packages the Windows presets from the commit checked out
and writes dist/: the zips and SHA256SUMS. Options may stand anywhere.
  --no-tests  package without running the test suites, for a quick try;
              a release that users get runs them.
Signing (optional; relative paths are taken from the current directory):
  LISTER_SIGN_CERT, LISTER_SIGN_KEY, LISTER_SIGN_KEY_PASSWORD_FILE,
  LISTER_SIGN_TIMESTAMP_URL, LISTER_SIGN_TIMESTAMP_TIMEOUT (default 60 s)
EOF
}

fail() { echo "release: $*" >&2; exit 1; }

run_tests=1
presets=()
for argument in "$@"; do
    case $argument in
    --no-tests) run_tests=0 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "release: unknown option $argument" >&2; usage >&2; exit 2 ;;
    *) presets+=("$argument") ;;
    esac
done
[ ${#presets[@]} -gt 0 ] || presets=(win32 win64)

# The key's files are the caller's: relative paths from where they ran this.
for variable in LISTER_SIGN_CERT LISTER_SIGN_KEY LISTER_SIGN_KEY_PASSWORD_FILE; do
    value=${!variable:-}
    if [ -n "$value" ] && [ "${value#/}" = "$value" ]; then
        export "$variable=$PWD/$value"
    fi
done

cd "$(dirname "$0")/.."
top=$PWD

# The build sees the project's settings only: the caller's compiler, linker
# and CMake variables would change the bytes that ship, and the variables
# internal to packaging and verification have no business here.
ignored=()
while IFS= read -r variable; do
    case $variable in
    CC | CXX | RC | CPP | CFLAGS | CXXFLAGS | CPPFLAGS | LDFLAGS | RCFLAGS | LDLIBS | LIBS | \
    CPATH | C_INCLUDE_PATH | CPLUS_INCLUDE_PATH | LIBRARY_PATH | GCC_EXEC_PREFIX | COMPILER_PATH | \
    DESTDIR | CMAKE_* | CPACK_* | CTEST_* | LISTER_*)
        case $variable in
        LISTER_SIGN_CERT | LISTER_SIGN_KEY | LISTER_SIGN_KEY_PASSWORD_FILE | LISTER_SIGN_TIMESTAMP_URL | \
        LISTER_SIGN_TIMESTAMP_TIMEOUT) continue ;;
        esac
        ignored+=("$variable")
        unset "$variable"
        ;;
    esac
done < <(compgen -e)
[ ${#ignored[@]} -eq 0 ] || echo "== ignoring the caller's ${ignored[*]}: a release is built with the project's settings only"

git rev-parse --is-inside-work-tree >/dev/null 2>&1 || fail "not a git checkout: a release is a commit"
[ "$(git rev-parse --show-toplevel)" -ef "$top" ] || fail "$top is not the top of its own checkout: a release is a commit of this project"
[ -z "$(git status --porcelain)" ] ||
    fail "the work tree has uncommitted changes: a release is a commit; commit or stash them first"
commit=$(git rev-parse HEAD)
if [ -n "${SOURCE_DATE_EPOCH+set}" ]; then
    [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH is not a number of seconds"
    time_stamp=$SOURCE_DATE_EPOCH
else
    time_stamp=$(git log -1 --format=%ct)
fi

# Every preset named is a Windows preset of this project.
mapfile -t windows_presets < <(cmake -P release/windows-presets.cmake)
for preset in "${presets[@]}"; do
    known=no
    for windows in "${windows_presets[@]}"; do [ "$preset" = "$windows" ] && known=yes; done
    [ $known = yes ] || fail "no Windows preset named '$preset' (there are: ${windows_presets[*]})"
done

# The key is checked before anything is built.
if [ -n "${LISTER_SIGN_CERT:-}${LISTER_SIGN_KEY:-}" ]; then
    cmake -DLISTER_CHECK_ONLY=ON "-DLISTER_SOURCE_DATE_EPOCH=$time_stamp" -P release/sign-staged.cmake </dev/null
    echo "== signing with the key in LISTER_SIGN_KEY"
else
    echo "== not signing: LISTER_SIGN_CERT and LISTER_SIGN_KEY are not set"
fi

mkdir -p build
work=$(mktemp -d "$top/build/dist.new.XXXXXX")
# dist/ as the caller's umask would make it, not mktemp's private mode.
chmod "$(printf '%o' $((0777 & ~0$(umask))))" "$work"
previous=""
cleanup() {
    rm -rf "$work"
    # An interrupt between the two renames below puts the previous back.
    if [ -n "$previous" ] && [ -e "$previous/dist" ] && [ ! -e dist ]; then mv "$previous/dist" dist; fi
    [ -z "$previous" ] || rm -rf "$previous"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

for preset in "${presets[@]}"; do
    build=build/release/$preset
    echo "== $preset: configure, build, $([ $run_tests = 1 ] || echo "no ")test, package"
    rm -rf "$build"
    testing=()
    [ $run_tests = 1 ] || testing=(-DBUILD_TESTING=OFF)
    cmake --preset "$preset" -B "$build" "${testing[@]}"
    cmake --build "$build" -j2
    if [ $run_tests = 1 ]; then
        ctest --test-dir "$build" --output-on-failure
    fi
    (cd "$build" && cpack -B package </dev/null)
    cp "$build"/package/*.zip "$work/"
done
(cd "$work" && sha256sum -- *.zip >SHA256SUMS)

previous=$(mktemp -d "$top/build/dist.old.XXXXXX")
[ ! -e dist ] || mv dist "$previous/dist"
mv "$work" dist
echo "== release of $commit in dist/:"
cat dist/SHA256SUMS
