#!/usr/bin/env bash
# The release chain, from a clone of the checkout's last commit: a release
# signed with a throwaway code-signing certificate (an encrypted key, made
# here by openssl), its checksums, the signatures, the signed programs run
# under Wine, release/verify.sh accepting the release and rejecting a copy
# with one byte changed, and keys and settings that must stop a release
# before it changes dist/. A second release of both presets, under another
# umask and over a stale build folder, must give the same win32 zip.
# Usage: release_test.sh SOURCE-DIR PRESET EMULATOR...
set -uo pipefail
source=$1 preset=$2
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"

yes_if() { if "$@" >/dev/null 2>&1; then echo yes; else echo no; fi; }

git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || skip_test "$source is not a git checkout"
for tool in osslsigncode openssl zip unzip; do
    command -v "$tool" >/dev/null || skip_test "$tool is not installed"
done
src=$work/src
git clone -q "$source" "$src" || { fail "cloning $source"; finish; }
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
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key &&
    printf 'keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' >server-extensions &&
    openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile server-extensions -out server.pem &&
    printf 'correct horse\nsecond line\n' >two-line-password &&
    cp password der-password &&
    openssl pkcs8 -topk8 -in signer.key -passin file:password -outform DER -out signer.der \
        -passout file:der-password &&
    # An expired certificate for the same key: openssl ca takes dates.
    printf '[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n' >ca.cnf &&
    : >index.txt && echo 01 >serial &&
    openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in signer.csr -out expired.pem \
        -startdate 20200101000000Z -enddate 20200102000000Z -extfile extensions -notext
) >"$work/log" 2>&1 || { cat "$work/log"; fail "making the keys"; finish; }

export LISTER_SIGN_CERT=$keys/chain.pem LISTER_SIGN_KEY=$keys/signer.key
export LISTER_SIGN_KEY_PASSWORD_FILE=$keys/password
unset LISTER_SIGN_TIMESTAMP_URL SOURCE_DATE_EPOCH

if ! (cd "$src" && bash release/release.sh --no-tests "$preset") >"$work/release.log" 2>&1; then
    cat "$work/release.log"
    fail "the signed release"
    finish
fi
pass "the signed release"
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
    check "$program: signed with SHA-256, named by its description" "yes yes" \
        "$(yes_if grep -qi 'digest algorithm *: *SHA256' "$work/verify.log") \
$(yes_if grep -qiE 'Text description *: *Lists the' "$work/verify.log")"
    osslsigncode remove-signature -in "$exe" -out "$work/$program.unsigned.exe" >/dev/null 2>&1
    check "$program: without its signature it is the unsigned build" yes \
        "$(yes_if cmp "$work/$program.unsigned.exe" "$src/build/release/$preset/bin/$program.exe")"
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
check "verify.sh rejects a signed program with one byte changed" "1 yes" \
    "$status $(yes_if grep -q 'FAIL.*bin/acctlist.exe: the signature is not valid for these bytes' "$work/verify.log")"

# What must stop a release: each fails with its reason, names no path of
# the key and no credential, and leaves the previous dist/ as it was.
dist_state() { (cd "$src/dist" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
before=$(dist_state)
silent_port=""
if command -v python3 >/dev/null; then
    # A time-stamping server that accepts the connection and never answers.
    coproc silent { exec python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True); time.sleep(600)'; }
    read -r silent_port <&"${silent[0]}"
fi
while IFS='|' read -r description settings arguments reason; do
    if [[ $settings == *SILENT_PORT* && -z $silent_port ]]; then
        skip_case "$description: no python3 to play a silent server"
        continue
    fi
    settings=${settings//KEYS/$keys}
    settings=${settings//SILENT_PORT/$silent_port}
    # The settings and arguments are words, split here on purpose.
    # shellcheck disable=SC2086
    (
        for setting in $settings; do export "${setting?}"; done
        [[ $settings != *UNSET_KEY* ]] || unset LISTER_SIGN_KEY
        [[ $settings != *UNSET_CERT* ]] || unset LISTER_SIGN_CERT
        cd "$src" && timeout 600 bash release/release.sh --no-tests $arguments
    ) >"$work/fail.log" 2>&1 </dev/null
    status=$?
    check "$description: fails, says why, leaves dist/, names no key or credential" "1 yes yes no no" \
        "$status $(tr -s '[:space:]' ' ' <"$work/fail.log" | yes_if grep -qF "$reason") $([ "$(dist_state)" = "$before" ] && echo yes || echo no) \
$(yes_if grep -F "$keys" "$work/fail.log") $(yes_if grep -F "s3cret" "$work/fail.log")"
done <<CASES
a wrong password|LISTER_SIGN_KEY_PASSWORD_FILE=KEYS/wrong-password|$preset|wrong or missing password
a missing key file|LISTER_SIGN_KEY=KEYS/no-such.key|$preset|missing or unreadable
a key that does not match the certificate|LISTER_SIGN_KEY=KEYS/other.key|$preset|does not match
a key without a certificate|UNSET_CERT=1|$preset|set both or neither
a certificate without a key|UNSET_KEY=1|$preset|set both or neither
an expired certificate|LISTER_SIGN_CERT=KEYS/expired.pem|$preset|has expired
a certificate without code signing|LISTER_SIGN_CERT=KEYS/server.pem|$preset|not for code signing
a password file of two lines|LISTER_SIGN_KEY_PASSWORD_FILE=KEYS/two-line-password|$preset|one line
an encrypted DER key|LISTER_SIGN_KEY=KEYS/signer.der|$preset|is not PEM
an unknown preset, after a good one|LISTER_SIGN_CERT=KEYS/chain.pem|$preset win99|no Windows preset named 'win99'
a preset that is not for Windows|LISTER_SIGN_CERT=KEYS/chain.pem|native --no-tests|no Windows preset named 'native'
a silent time-stamping server|LISTER_SIGN_TIMESTAMP_URL=http://user:s3cret@127.0.0.1:SILENT_PORT/ LISTER_SIGN_TIMESTAMP_TIMEOUT=3|$preset|http://127.0.0.1:$silent_port/ did not answer within 3 s
CASES
# shellcheck disable=SC2154 # set by coproc
[ -z "$silent_port" ] || kill "$silent_PID" 2>/dev/null

# The same release for every releaser: under umask 002, over a build folder
# whose stale program is newer than its sources, with both presets, options
# after them and compiler flags in the environment. The win32 zip is the
# same, and SHA256SUMS lists both zips.
cp "$zip" "$work/first.zip"
mkdir -p "$src/build/release/$preset/bin"
printf 'stale' >"$src/build/release/$preset/bin/acctlist.exe"
touch -d '+1 day' "$src/build/release/$preset/bin/acctlist.exe"
if ! (umask 002 && cd "$src" && CFLAGS=-O0 CXXFLAGS='-O0 -DSTRAY' LDFLAGS=-g LISTER_ATTACH_SIGNATURES=/nowhere \
        bash release/release.sh win64 "$preset" --no-tests) >"$work/release2.log" 2>&1; then
    cat "$work/release2.log"
    fail "the second release"
    finish
fi
check "the second release names the caller's variables it ignored" yes \
    "$(yes_if grep -E '^== ignoring the caller.s .*CXXFLAGS' "$work/release2.log")"
check "umask 002 and another build folder give the same $preset zip" yes \
    "$(yes_if cmp "$work/first.zip" "$src/dist/$(basename "$zip")")"
check "SHA256SUMS lists both zips, and they check out" "2 yes" \
    "$(grep -c '\.zip$' "$src/dist/SHA256SUMS") $(cd "$src/dist" && yes_if sha256sum -c SHA256SUMS)"
check "the zip says what it is" "yes yes" \
    "$(unzip -p "$src/dist/$(basename "$zip")" '*/BUILD-INFO' | yes_if grep -qx "commit: $(git -C "$src" rev-parse HEAD)") \
$(unzip -p "$src/dist/$(basename "$zip")" '*/BUILD-INFO' | yes_if grep -qx "preset: $preset")"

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

finish
