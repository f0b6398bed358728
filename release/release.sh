#!/usr/bin/env bash
# Makes a release from the commit checked out: builds the Windows presets,
# runs their tests, packages them (signing the programs when the environment
# names a key: see release/sign-staged.cmake) and writes dist/ with the zips
# and SHA256SUMS. dist/ is written only when everything succeeded; a failure
# leaves none.
#
# Usage: release/release.sh [--no-tests] [PRESET...]   (default: win32 win64)
#   --no-tests  package without running the test suites, for a quick try;
#               a release that users get runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

run_tests=1
configure_options=()
if [ "${1:-}" = --no-tests ]; then
    run_tests=0
    configure_options=(-DBUILD_TESTING=OFF)
    shift
fi
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(win32 win64)

fail() { echo "release: $*" >&2; exit 1; }

git rev-parse --is-inside-work-tree >/dev/null 2>&1 || fail "not a git checkout: a release is a commit"
[ -z "$(git status --porcelain)" ] ||
    fail "the work tree has uncommitted changes: a release is a commit; commit or stash them first"
commit=$(git rev-parse HEAD)
# A failed release leaves no dist/, not even an earlier one.
rm -rf dist

# The key is checked before anything is built.
if [ -n "${LISTER_SIGN_CERT:-}${LISTER_SIGN_KEY:-}" ]; then
    cmake -DLISTER_CHECK_ONLY=ON -P release/sign-staged.cmake
    echo "== signing with the key in LISTER_SIGN_KEY"
else
    echo "== not signing: LISTER_SIGN_CERT and LISTER_SIGN_KEY are not set"
fi

mkdir -p build
work=$(mktemp -d "$top/build/dist.new.XXXXXX")
trap 'rm -rf "$work"' EXIT
for preset in "${presets[@]}"; do
    build=build/release/$preset
    echo "== $preset: configure, build, $([ $run_tests = 1 ] || echo "no ")test, package"
    rm -rf "$build"
    cmake --preset "$preset" -B "$build" "${configure_options[@]}"
    cmake --build "$build" -j2
    if [ $run_tests = 1 ]; then
        ctest --test-dir "$build" --output-on-failure
    fi
    (cd "$build" && cpack -B package)
    cp "$build"/package/*.zip "$work/"
done
(cd "$work" && sha256sum -- *.zip >SHA256SUMS)

mv "$work" dist
trap - EXIT
echo "== release of $commit in dist/:"
cat dist/SHA256SUMS
