#!/usr/bin/env bash
# The release chain, from a clone of the checkout's last commit: a release
# signed with a throwaway code-signing certificate (an encrypted key, made
# here by openssl), its checksums, the signatures, the signed programs run
# under Wine, release/verify.sh accepting the release and rejecting a copy
# with one byte changed, and keys that must not sign.
# Usage: release_test.sh SOURCE-DIR PRESET EMULATOR...
set -uo pipefail
source=$1 preset=$2
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/checks.sh
. "$(dirname "$0")/checks.sh"

yes_if() { if "$@" >/dev/null 2>&1; then echo yes; else echo no; fi; }

git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || { echo "skipped: $source is not a git checkout"; exit 77; }
for tool in osslsigncode openssl zip; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
src=$work/src
git clone -q "$source" "$src" || exit 1
commit_time=$(git -C "$src" log -1 --format=%ct)

# A certificate authority, and a code-signing certificate it issued whose
# key is encrypted with a password.
keys=$work/keys
mkdir "$keys"
(
    cd "$keys" &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Test CA" &&
    printf 'correct horse' >password && printf 'wrong horse' >wrong-password &&
    openssl req -newkey rsa:2048 -keyout signer.key -passout file:password -out signer.csr \
        -subj "/CN=Test Signer" &&
    printf 'keyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n' >extensions &&
    openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile extensions -out signer.pem &&
    cat signer.pem ca.pem >chain.pem &&
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key
) >"$work/log" 2>&1 || { cat "$work/log"; echo "FAIL making the keys"; exit 1; }

export LISTER_SIGN_CERT=$keys/chain.pem LISTER_SIGN_KEY=$keys/signer.key
export LISTER_SIGN_KEY_PASSWORD_FILE=$keys/password
unset LISTER_SIGN_TIMESTAMP_URL SOURCE_DATE_EPOCH

if ! (cd "$src" && bash release/release.sh --no-tests "$preset") >"$work/release.log" 2>&1; then
    cat "$work/release.log"
    echo "FAIL the signed release"
    exit 1
fi
echo "ok   the signed release"
check "nothing in the release's output names the key" no \
    "$(yes_if grep -rF -e "$keys" "$work/release.log" "$src/build/release/$preset/CPackConfig.cmake" \
        "$src/build/release/$preset/CMakeCache.txt")"
check "SHA256SUMS checks out" yes "$(cd "$src/dist" && yes_if sha256sum -c SHA256SUMS)"

zip=$(echo "$src"/dist/*.zip)
unpacked=$work/unpacked
mkdir "$unpacked" && (cd "$unpacked" && cmake -E tar xf "$zip")
bin=$(echo "$unpacked"/*/bin)
check "the zip holds THIRD-PARTY-NOTICES" yes "$(yes_if test -s "$bin/../THIRD-PARTY-NOTICES")"

signing_time=$(date -u -d "@$commit_time" '+%b %e %H:%M:%S %Y GMT')
for program in acctlist clublist; do
    exe=$bin/$program.exe
    osslsigncode verify -CAfile "$keys/ca.pem" -in "$exe" >"$work/verify.log" 2>&1
    check "$program: the signature verifies against the test CA" 0 "$?"
    check "$program: the signing time is the commit's" "$signing_time" \
        "$(sed -n 's/^[[:space:]]*Signing time: //p' "$work/verify.log" | head -n 1)"
    osslsigncode remove-signature -in "$exe" -out "$work/$program.unsigned.exe" >/dev/null 2>&1
    check "$program: without its signature it is the unsigned build" yes \
        "$(yes_if cmp "$work/$program.unsigned.exe" "$(find "$src/build/release/$preset" \
            -path "*/$program.exe" -not -path "*/_CPack_Packages/*")")"
done

# The signed programs run.
out=$(env -i PATH=/usr/bin:/bin LC_ALL=C USER=alice HOME=/home/alice SHELL=/bin/sh \
    "${emulator[@]}" "$bin/acctlist.exe" 2>"$work/err")
check "the signed acctlist runs" "0 alice::0:0:alice:C:/:/bin/sh" "$? $(printf '%s' "$out" | tr -d '\r')"
out=$(env -i PATH=/usr/bin:/bin LC_ALL=C "${emulator[@]}" "$bin/clublist.exe" 2>"$work/err")
check "the signed clublist runs" "0:" "$?:$out"

(cd "$src" && bash release/verify.sh "$zip") >"$work/verify.log" 2>&1
check "verify.sh accepts the release" 0 "$?"
tampered=$work/tampered/$(basename "$zip")
mkdir -p "$work/tampered/files" && (cd "$work/tampered/files" && cmake -E tar xf "$zip")
exe=$(echo "$work"/tampered/files/*/bin/acctlist.exe)
printf '\x90' | dd of="$exe" bs=1 seek=1536 conv=notrunc status=none
(cd "$work/tampered/files" && find . -mindepth 1 | sort | TZ=UTC0 zip -X -q "$tampered" -@)
(cd "$src" && bash release/verify.sh "$tampered") >"$work/verify.log" 2>&1
status=$?
check "verify.sh rejects a program with one byte changed" "1 yes" \
    "$status $(yes_if grep -q 'FAIL.*bin/acctlist.exe differs' "$work/verify.log")"

# Keys that must not sign: each fails before anything is built, with its
# reason, leaves no dist/, and names no path of the key.
while IFS='|' read -r description variable value reason; do
    rm -rf "$src/dist"
    (
        export "$variable=$keys/$value"
        cd "$src" && bash release/release.sh --no-tests "$preset"
    ) >"$work/fail.log" 2>&1
    status=$?
    check "$description: fails, leaves no dist/, says why" "1 no yes no" \
        "$status $(yes_if test -e "$src/dist") $(yes_if grep -q "$reason" "$work/fail.log") \
$(yes_if grep -F "$keys" "$work/fail.log")"
done <<'CASES'
a wrong password|LISTER_SIGN_KEY_PASSWORD_FILE|wrong-password|wrong password
a missing key file|LISTER_SIGN_KEY|no-such.key|missing or unreadable
a key that does not match the certificate|LISTER_SIGN_KEY|other.key|does not match
CASES

# A release is a commit: a changed file in the work tree stops it.
echo >>"$src/README.md"
(cd "$src" && bash release/release.sh --no-tests "$preset") >"$work/fail.log" 2>&1
status=$?
check "uncommitted changes: refused, with the reason" "1 yes" \
    "$status $(yes_if grep -q 'uncommitted changes' "$work/fail.log")"
git -C "$src" checkout -q README.md

# The same check guards CPack itself: no zip from a wrong password.
(
    export LISTER_SIGN_KEY_PASSWORD_FILE=$keys/wrong-password
    cd "$src/build/release/$preset" && rm -rf package && cpack -B package
) >"$work/fail.log" 2>&1
status=$?
check "cpack with a wrong password fails and makes no zip" "no no" \
    "$([ "$status" = 0 ] && echo yes || echo no) $(yes_if ls "$src/build/release/$preset"/package/*.zip)"

finish_checks
