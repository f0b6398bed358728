#!/usr/bin/env bash
# The same commit builds the same bytes: clones the checkout twice, at paths
# of different lengths, builds the Windows programs and the zip in each with
# nothing set in the environment, and compares the results byte for byte.
# Outside a git checkout the source tree is copied instead.
# Usage: reproducible_build_test.sh SOURCE-DIR PRESET
set -uo pipefail
source=$1 preset=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy_source() {
    if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
        git clone -q "$source" "$1"
    else
        mkdir -p "$1" && tar -C "$source" --exclude=./build -cf - . | tar -C "$1" -xf -
    fi
}

# build DIR: the programs and the zip, into DIR/build/PRESET.
build() {
    (
        cd "$1" &&
        env -u SOURCE_DATE_EPOCH cmake --preset "$preset" -DBUILD_TESTING=OFF >"$work/log" 2>&1 &&
        env -u SOURCE_DATE_EPOCH cmake --build --preset "$preset" --target acctlist clublist >>"$work/log" 2>&1 &&
        cd "build/$preset" &&
        env -u SOURCE_DATE_EPOCH cpack -B package >>"$work/log" 2>&1
    ) || { cat "$work/log"; echo "FAIL build in $1"; exit 1; }
}

first=$work/a
second=$work/second-clone/account-listers
copy_source "$first" && copy_source "$second" || exit 1
build "$first"
sleep 2
build "$second"

failures=0
for file in user-lister/acctlist.exe group-lister/clublist.exe package/*.zip; do
    one=$(cd "$first/build/$preset" && echo $file)
    if cmp -s "$first/build/$preset/$one" "$second/build/$preset/$one"; then
        echo "ok   $one is the same in both builds"
    else
        echo "FAIL $one differs between the builds:"
        cmp -l "$first/build/$preset/$one" "$second/build/$preset/$one" | head -n 5 | sed 's/^/  /'
        failures=$((failures + 1))
    fi
done
[ $failures -eq 0 ] || { echo "$failures file(s) differ"; exit 1; }
