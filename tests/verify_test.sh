#!/usr/bin/env bash
# release/verify.sh on zips crafted from a genuine signed release: each must
# end with its status and reason, and nothing may be written outside the
# verifier's scratch folder, whichever path an entry aims at. The genuine
# releases verify renamed, from a checkout at a later commit, whatever the
# verifier's umask, time stamp and compiler variables.
# Usage: verify_test.sh SOURCE-DIR PRESET
set -uo pipefail
source=$1 preset=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"

git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || skip_test "$source is not a git checkout"
for tool in osslsigncode openssl zip unzip zipinfo python3; do
    command -v "$tool" >/dev/null || skip_test "$tool is not installed"
done
src=$work/src
git clone -q "$source" "$src" || { fail "cloning $source"; finish; }

# Two signers, each with a certificate of the same name from a CA of its own.
keys=$work/keys
mkdir "$keys"
for signer in a b; do
    (
        cd "$keys" &&
        openssl req -x509 -newkey rsa:2048 -nodes -keyout "ca-$signer.key" -out "ca-$signer.pem" -days 2 \
            -subj "/CN=Test CA $signer" &&
        openssl req -newkey rsa:2048 -nodes -keyout "$signer.key" -out "$signer.csr" -subj "/CN=Test Signer" &&
        printf 'keyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n' >extensions &&
        openssl x509 -req -in "$signer.csr" -CA "ca-$signer.pem" -CAkey "ca-$signer.key" -CAcreateserial \
            -days 2 -extfile extensions -out "$signer.pem" &&
        cat "$signer.pem" "ca-$signer.pem" >"chain-$signer.pem"
    ) >"$work/log" 2>&1 || { cat "$work/log"; fail "making the keys"; finish; }
done
fingerprint_a=$(openssl x509 -in "$keys/a.pem" -noout -fingerprint -sha256 | sed 's/^.*=//')

unset SOURCE_DATE_EPOCH LISTER_SIGN_KEY_PASSWORD_FILE LISTER_SIGN_TIMESTAMP_URL
# The unsigned release with a time stamp of its own, which the verifier
# need not know.
if ! (cd "$src" && SOURCE_DATE_EPOCH=1700000000 bash release/release.sh --no-tests "$preset" &&
        mv dist "$work/unsigned") \
        >"$work/release.log" 2>&1; then
    cat "$work/release.log"; fail "the unsigned release"; finish
fi
if ! (cd "$src" && LISTER_SIGN_CERT=$keys/chain-a.pem LISTER_SIGN_KEY=$keys/a.key \
        bash release/release.sh --no-tests "$preset") >"$work/release.log" 2>&1; then
    cat "$work/release.log"; fail "the signed release"; finish
fi
genuine=$(echo "$src"/dist/*.zip)
unsigned=$(echo "$work"/unsigned/*.zip)
top=$(basename "$genuine" .zip)

# craft OUT FROM [add NAME TEXT | link NAME TARGET | put NAME FILE | drop NAME]...:
# a copy of a zip with entries added, replaced or dropped, under any name.
craft() {
    python3 - "$@" <<'EOF'
import sys, zipfile
out, src, ops = sys.argv[1], sys.argv[2], sys.argv[3:]
entries = []
with zipfile.ZipFile(src) as z:
    for info in z.infolist():
        entries.append((info, z.read(info)))
while ops:
    op, name = ops[0], ops[1]
    if op == "drop":
        entries = [e for e in entries if e[0].filename != name]; ops = ops[2:]; continue
    info = zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0))
    info.create_system = 3
    if op == "add":
        info.external_attr = 0o100644 << 16; data = ops[2].encode()
    elif op == "link":
        info.external_attr = 0o120777 << 16; data = ops[2].encode()
    elif op == "put":
        info.external_attr = 0o100755 << 16; data = open(ops[2], "rb").read()
        entries = [e for e in entries if e[0].filename != name]
    entries.append((info, data)); ops = ops[3:]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for info, data in entries:
        z.writestr(info, data)
EOF
}

program=$work/acctlist.exe
unzip -p "$genuine" "$top/bin/acctlist.exe" >"$program"
# A byte of the signature value, near the end of the signature, flipped.
size=$(stat -c %s "$program")
cp "$program" "$work/corrupt.exe"
printf '\x55' | dd of="$work/corrupt.exe" bs=1 seek=$((size - 40)) conv=notrunc status=none
# The same program signed again by the other signer.
osslsigncode remove-signature -in "$program" -out "$work/plain.exe" >/dev/null
osslsigncode sign -h sha256 -certs "$keys/chain-b.pem" -key "$keys/b.key" -n "Lists the current user as a passwd-style line" \
    -in "$work/plain.exe" -out "$work/other-signer.exe" >/dev/null
osslsigncode sign -nest -h sha256 -certs "$keys/chain-b.pem" -key "$keys/b.key" \
    -in "$program" -out "$work/nested.exe" >/dev/null
unzip -p "$unsigned" "$top/bin/acctlist.exe" >"$work/unsigned.exe"
printf '\x90' | dd of="$work/unsigned.exe" bs=1 seek=1536 conv=notrunc status=none

# BUILD-INFO naming a commit that no checkout has, and one that is not a
# commit id at all.
unzip -p "$genuine" "$top/BUILD-INFO" >"$work/BUILD-INFO"
sed 's/^commit: .*/commit: 0123456789abcdef0123456789abcdef01234567/' "$work/BUILD-INFO" >"$work/unknown-commit"
sed 's/^commit: .*/commit: HEAD; touch owned/' "$work/BUILD-INFO" >"$work/not-a-commit"

# A later commit in the verifier's checkout.
later=$work/later
if ! { git clone -q "$src" "$later" &&
       git -C "$later" -c user.name=t -c user.email=t@example.org commit -q --allow-empty -m later; }; then
    fail "making a later commit"; finish
fi
cp "$later/.git/config" "$work/git-config"

aim=$work/aimed
mkdir -p "$work/cases" "$work/tmp"
# Each case: a description, the zip (crafted from the genuine one unless
# another is named), verify.sh's extra arguments, the status and the reason;
# the paths that entries aim at are checked afterwards.
while IFS='|' read -r description craft_ops base arguments status reason; do
    zip=$work/cases/case.zip
    rm -f "$zip"
    [ -n "$base" ] || base=$genuine
    [ "$base" != unsigned ] || base=$unsigned
    if [ "$craft_ops" = copy ]; then
        cp "$base" "$zip"
    else
        # shellcheck disable=SC2086 # the operations are words
        craft "$zip" "$base" ${craft_ops//TOP/$top} || { fail "crafting: $description"; continue; }
    fi
    [[ $description != renamed* ]] || mv "$zip" "$work/cases/release (1).zip"
    [[ $description != renamed* ]] || zip="$work/cases/release (1).zip"
    extra=()
    arguments=${arguments//KEYS/$keys}
    # shellcheck disable=SC2206
    [ -z "$arguments" ] || extra=(${arguments//FINGERPRINT/$fingerprint_a})
    [[ $description != *"second zip"* ]] || extra+=("$genuine")
    checkout=$src
    [[ $description != *"later commit"* ]] || checkout=$later
    # The verifier's own settings must change nothing.
    (
        umask 077
        export SOURCE_DATE_EPOCH=1 CXXFLAGS=-O0 LDFLAGS=-g LISTER_ATTACH_SIGNATURES=$work/nowhere TZ=JST-9
        cd "$checkout" && TMPDIR=$work/tmp bash release/verify.sh "${extra[@]}" "$zip"
    ) >"$work/verify.log" 2>&1
    got=$?
    written=no
    [ -z "$(ls -A "$work/tmp")" ] || written="scratch left: $(ls -A "$work/tmp")"
    for path in "$aim" /tmp/verify-test-absolute "$src/owned" "$later/owned"; do [ ! -e "$path" ] || written="$path"; done
    cmp -s "$work/git-config" "$later/.git/config" || written=".git/config"
    said=no
    if grep -qF -- "$reason" "$work/verify.log"; then said=yes; else sed 's/^/  | /' "$work/verify.log"; fi
    check "$description" "$status yes no" "$got $said $written"
    rm -rf "${work:?}/tmp/"* "$aim"
done <<CASES
../ chains|add TOP/../../../../../../../..$aim x|||1|has a . or .. component
an absolute path|add /tmp/verify-test-absolute x|||1|is absolute
a symlink, then an entry through it|link TOP/bin/out $work add TOP/bin/out/aimed x|||1|is a symlink
an entry aimed at .git/config|add TOP/../../../later/.git/config x|||1|has a . or .. component
a corrupted signature|put TOP/bin/acctlist.exe $work/corrupt.exe|||1|bin/acctlist.exe: the signature is not valid for these bytes
a second signer, with --signer|put TOP/bin/acctlist.exe $work/other-signer.exe put TOP/bin/clublist.exe $work/other-signer.exe||--signer FINGERPRINT|1|signed by another certificate than --signer names
a nested second signature|put TOP/bin/acctlist.exe $work/nested.exe|||1|carries 2 signatures
a stripped signature|put TOP/bin/acctlist.exe $work/plain.exe|||1|clublist signed but acctlist not
a root that did not issue the signer, with --ca|copy||--ca KEYS/ca-b.pem|1|not by a chain to
a commit that the checkout does not have|put TOP/BUILD-INFO $work/unknown-commit|||1|commit 0123456789abcdef0123456789abcdef01234567 is not in this checkout; fetch it
a commit id that is not one|put TOP/BUILD-INFO $work/not-a-commit|||1|BUILD-INFO's commit is not 40 hexadecimal digits
an extra file|add TOP/extra.txt x|||1|extra.txt is in the zip but not in the rebuild
an edited README|put TOP/README.md $work/git-config|||1|README.md differs from the rebuild
an unsigned program with one byte changed|put TOP/bin/acctlist.exe $work/unsigned.exe|unsigned||1|bin/acctlist.exe: the code differs from the rebuild
a good zip, then a bad one as the second zip|add TOP/extra.txt x|||1|extra.txt is in the zip but not in the rebuild
renamed download, the genuine release|copy|||0|all verified
the unsigned release made with SOURCE_DATE_EPOCH|copy|unsigned||0|all verified
the genuine release from a checkout at a later commit, pinned, with its root|copy||--signer FINGERPRINT --ca KEYS/ca-a.pem|0|all verified
CASES
finish
