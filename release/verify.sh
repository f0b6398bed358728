#!/usr/bin/env bash
# Checks released zips against the source: run in a checkout of the
# release's commit. For each zip it rebuilds the programs unsigned, takes the
# signature out of each program in the zip, attaches it to the rebuilt
# program and compares the two byte for byte; then makes the zip again from
# those programs and compares it with the released one. An unsigned program
# is compared as it is. Stops at the first difference, naming the file.
#
# Usage: release/verify.sh ZIP...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: release/verify.sh ZIP..." >&2; exit 2; }
zips=()
for zip in "$@"; do
    [ -f "$zip" ] || { echo "verify: no such file: $zip" >&2; exit 2; }
    zips+=("$(realpath "$zip")")
done
cd "$(dirname "$0")/.."
top=$PWD

fail() { echo "FAIL $*" >&2; exit 1; }

mkdir -p build
work=$(mktemp -d "$top/build/verify.XXXXXX")
trap 'rm -rf "$work"' EXIT

for zip in "${zips[@]}"; do
    name=$(basename "$zip")
    # CPack names the zip after the preset: <project>-<version>-<preset>.zip.
    preset=${name%.zip}
    preset=${preset##*-}
    echo "== $name: rebuilding $preset from $(git rev-parse --short HEAD)"
    build=$work/$preset
    if [ ! -d "$build" ]; then
        if ! { cmake --preset "$preset" -B "$build" -DBUILD_TESTING=OFF &&
               cmake --build "$build" -j2; } >"$work/log" 2>&1; then
            cat "$work/log"
            fail "$name: the rebuild failed"
        fi
    fi

    released=$work/released-$preset
    signatures=$work/signatures-$preset
    rm -rf "$released" "$signatures"
    mkdir -p "$released" "$signatures"
    (cd "$released" && cmake -E tar xf "$zip")
    for program in acctlist clublist; do
        exe=$(find "$released" -path "*/bin/$program.exe")
        [ -n "$exe" ] || fail "$name: no bin/$program.exe"
        rebuilt=$(find "$build" -path "*/$program.exe" -not -path "*/_CPack_Packages/*" | head -n 1)
        if osslsigncode extract-signature -in "$exe" -out "$signatures/$program.exe.p7" >/dev/null 2>&1; then
            # attach-signature also checks the signer's chain against the
            # system's certificate authorities, and fails when they do not
            # know it; it writes the program all the same. The bytes decide.
            rm -f "$work/$program.exe"
            osslsigncode attach-signature -sigin "$signatures/$program.exe.p7" -in "$rebuilt" \
                -out "$work/$program.exe" >/dev/null 2>&1 || true
            [ -f "$work/$program.exe" ] || fail "$name: bin/$program.exe: its signature does not attach"
            how="signed: the rebuild with its signature attached"
        else
            rm -f "$signatures/$program.exe.p7"
            cp "$rebuilt" "$work/$program.exe"
            how="unsigned"
        fi
        cmp -s "$exe" "$work/$program.exe" || fail "$name: bin/$program.exe differs from the rebuild"
        echo "ok   bin/$program.exe matches ($how)"
    done

    (cd "$build" && rm -rf package &&
        LISTER_SIGN_CERT='' LISTER_SIGN_KEY='' LISTER_ATTACH_SIGNATURES="$signatures" cpack -B package) \
        >"$work/log" 2>&1 || { cat "$work/log"; fail "$name: packaging the rebuild failed"; }
    cmp -s "$zip" "$build"/package/*.zip || fail "$name differs from the zip made from these programs"
    echo "ok   $name matches the zip made from these programs"
done
echo "== all verified"
