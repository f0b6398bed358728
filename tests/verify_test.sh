#!/usr/bin/env bash
# release/verify.sh against zips and commits crafted from a genuine signed
# release, as a hostile party would make them: each zip must end with its
# status and reason, nothing may be written outside the verifier's scratch
# folder, nothing of a zip may reach the output unescaped, and only the
# project's own commits may be rebuilt, in the sandbox. The genuine releases
# verify renamed, from a checkout at a later commit, whatever the verifier's
# umask, time stamp, compiler and git variables. With --key, only the
# release key's signed SHA256SUMS and tag vouch for a zip: a fork's tag of
# the same name, a tag it did not sign, a list it did not sign, do not.
# The releases are release_fixture.sh's: the careless releaser's signed one
# is the genuine release, and the unsigned one has a time stamp of its own,
# which the verifier need not know.
# Usage: verify_test.sh FIXTURE-DIR PRESET
set -uo pipefail
fixture=$1 preset=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"

[ -f "$fixture/fixture.env" ] || skip_test "the shared releases were not made (the release_fixture test says why)"
for tool in osslsigncode openssl zip unzip python3 bwrap ssh-keygen; do
    command -v "$tool" >/dev/null || skip_test "$tool is not installed"
done
bwrap --unshare-all --ro-bind / / true 2>/dev/null || skip_test "bwrap cannot make a sandbox here"
made() { sed -n "s/^$1=//p" "$fixture/fixture.env"; }
version=$(made version) namespace=$(made namespace) commit=$(made commit)
src=$work/src later=$work/later
git clone -q "$fixture/src" "$src" || { fail_case "cloning the fixture's checkout"; finish; }
in_src() { git -C "$src" -c user.name=t -c user.email=t@example.org "$@"; }

# The release key, listed in the commit's allowed_signers, which tagged the
# commit; a key that allowed_signers does not list.
ssh_keys=$fixture/ssh-keys
# tag_by KEY CHECKOUT [OPTION...]: the version's tag in CHECKOUT, signed by
# KEY ("none": a lightweight tag).
tag_by() {
    local key=$1 checkout=$2
    shift 2
    if [ "$key" = none ]; then git -C "$checkout" tag -f "$@" "v$version"; return; fi
    git -C "$checkout" -c user.name=t -c user.email=t@example.org -c gpg.format=ssh \
        -c "user.signingkey=$ssh_keys/$key" tag -f -s -m "v$version" "$@" "v$version" >/dev/null
}
git -C "$src" tag v-test "$commit"
key_line=$(ssh-keygen -l -f "$ssh_keys/release.pub")
release_fingerprint=$(cut -d' ' -f2 <<<"$key_line")
# Checkouts of the commit where v$version is not the release key's tag: no
# tag at all (the commit on a branch only), a lightweight tag, a tag signed
# by a key that allowed_signers does not list, and a fork's tag of the same
# name, fetched with the fork from a second remote before the project's own.
for checkout in branch-only lightweight unlisted fork fork-origin; do
    git clone -q --no-tags "$src" "$work/$checkout" || { fail_case "cloning $checkout"; finish; }
done
if ! { tag_by none "$work/lightweight" &&
    tag_by other "$work/unlisted" &&
    git -C "$work/fork-origin" -c user.name=f -c user.email=f@example.org commit -q --allow-empty -m fork &&
    tag_by other "$work/fork-origin" &&
    git -C "$work/fork" remote add fork "$work/fork-origin" &&
    git -C "$work/fork" fetch -q fork; }; then
    fail_case "making the checkouts with other tags"; finish
fi

# The publisher's signer a (the fixture's), and a second signer b with a
# certificate of the same name from a CA of its own; a stranger who copies
# the publisher's serial number, and one who copies its issuer's name as
# well. The canonical twin: a stranger's own certificate y from the
# publisher's CA, and x, with the publisher's name, y's serial number and
# y's key, from a CA named like the publisher's but in other case and
# spacing. A time-stamping authority under the publisher's CA.
keys=$work/keys
mkdir "$keys"
cp "$fixture/keys/signer.pem" "$keys/a.pem" && cp "$fixture/keys/ca.pem" "$keys/ca-a.pem" &&
    cp "$fixture/keys/ca.key" "$keys/ca-a.key"
(
    cd "$keys" || exit 1
    printf 'keyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n' >extensions
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-b.key -out ca-b.pem -days 2 -subj "/CN=Test CA b" &&
    openssl req -newkey rsa:2048 -nodes -keyout b.key -out b.csr -subj "/CN=Test Signer" &&
    openssl x509 -req -in b.csr -CA ca-b.pem -CAkey ca-b.key -CAcreateserial -days 2 -extfile extensions -out b.pem &&
    cat b.pem ca-b.pem >chain-b.pem || exit 1
    serial=$(openssl x509 -in a.pem -noout -serial | sed 's/^serial=//')
    issuer=$(openssl x509 -in a.pem -noout -issuer -nameopt compat | sed 's/^issuer=//')
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-twin.key -out ca-twin.pem -days 2 -subj "$issuer" &&
    openssl x509 -req -in b.csr -CA ca-b.pem -CAkey ca-b.key -set_serial "0x$serial" -days 2 \
        -extfile extensions -out serial-twin.pem &&
    cat serial-twin.pem a.pem ca-b.pem >chain-serial-twin.pem &&
    openssl x509 -req -in b.csr -CA ca-twin.pem -CAkey ca-twin.key -set_serial "0x$serial" -days 2 \
        -extfile extensions -out issuer-twin.pem &&
    cat issuer-twin.pem a.pem >chain-issuer-twin.pem &&
    openssl x509 -req -in b.csr -CA ca-a.pem -CAkey ca-a.key -CAcreateserial -days 2 -extfile extensions -out y.pem &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-canonical.key -out ca-canonical.pem -days 2 \
        -subj "/CN=test  ca" &&
    openssl x509 -req -in b.csr -CA ca-canonical.pem -CAkey ca-canonical.key -days 2 -extfile extensions \
        -set_serial "0x$(openssl x509 -in y.pem -noout -serial | sed 's/^serial=//')" -out x.pem &&
    cat y.pem x.pem >chain-canonical-twin.pem &&
    printf 'extendedKeyUsage=critical,timeStamping\n' >tsa-extensions &&
    openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Test TSA" &&
    openssl x509 -req -in tsa.csr -CA ca-a.pem -CAkey ca-a.key -CAcreateserial -days 2 -extfile tsa-extensions \
        -out tsa.pem &&
    printf '[tsa]\ndefault_tsa=t\n[t]\nserial=tsa-serial\nsigner_digest=sha256\ndefault_policy=1.2.3.4.1\ndigests=sha256\ness_cert_id_alg=sha256\n' \
        >tsa.cnf && echo 01 >tsa-serial
) >"$work/log" 2>&1 || { cat "$work/log"; fail_case "making the keys"; finish; }
fingerprint_a=$(openssl x509 -in "$keys/a.pem" -noout -fingerprint -sha256)
# As a publisher may copy it: openssl's label without its first word, in
# lower case.
pin=$(tr '[:upper:]' '[:lower:]' <<<"${fingerprint_a#* }")
fingerprint_twin=$(openssl x509 -in "$keys/serial-twin.pem" -noout -fingerprint -sha256 | sed 's/^.*=//')

unset SOURCE_DATE_EPOCH
genuine=$(echo "$fixture"/careless/*-"$preset".zip)
sums_dir=$fixture/careless
unsigned=$(echo "$fixture"/unsigned/*.zip)
top=$(basename "$genuine" .zip)

# craft OUT FROM OPERATION...: a copy of a zip with entries added, replaced,
# dropped or damaged, under any name.
#   add NAME TEXT | link NAME TARGET | put NAME FILE | drop NAME
#   also NAME TEXT   an entry added beside one of the same name
#   bomb NAME FILE   FILE's bytes followed by 10 MB, declared as FILE's size
#   encrypt NAME     the entry flagged as encrypted
#   version NAME     the entry's "version needed" set to 25.5
#   shift BYTES      the directory's offset raised by BYTES, so that the
#                    entries' offsets, taken from it, come out negative
# In a NAME, \n stands for a line break and \s for a space.
craft() {
    python3 - "$@" <<'EOF'
import sys, zipfile, zlib
out, src, ops = sys.argv[1], sys.argv[2], sys.argv[3:]
entries = []
with zipfile.ZipFile(src) as z:
    for info in z.infolist():
        entries.append((info, z.read(info)))
bombs, encrypted, versions, shift = {}, set(), set(), 0
while ops:
    op, name = ops[0], ops[1].replace("\\n", "\n").replace("\\s", " ")
    if op in ("drop", "encrypt", "version", "shift"):
        if op == "drop":
            entries = [e for e in entries if e[0].filename != name]
        elif op == "encrypt":
            encrypted.add(name)
        elif op == "version":
            versions.add(name)
        else:
            shift = int(name)
        ops = ops[2:]
        continue
    info = zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0))
    info.create_system = 3
    info.compress_type = zipfile.ZIP_DEFLATED
    if op in ("add", "also"):
        info.external_attr = 0o100644 << 16; data = ops[2].encode()
    elif op == "link":
        info.external_attr = 0o120777 << 16; data = ops[2].encode()
    else:
        info.external_attr = 0o100755 << 16; data = open(ops[2], "rb").read()
        if op == "bomb":
            bombs[name] = len(data); data += b"\0" * 10_000_000
    if op != "also":
        entries = [e for e in entries if e[0].filename != name]
    entries.append((info, data)); ops = ops[3:]
import warnings
warnings.simplefilter("ignore")
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for info, data in entries:
        z.writestr(info, data)
# Headers patched afterwards: a declared size smaller than the data, the
# encryption flag.
blob = bytearray(open(out, "rb").read())
with zipfile.ZipFile(out) as z:
    infos = z.infolist()
directory = blob.rfind(b"PK\x05\x06")
offset = int.from_bytes(blob[directory + 16:directory + 20], "little")
for info in infos:
    local = info.header_offset
    assert blob[offset:offset + 4] == b"PK\x01\x02"
    name_length = int.from_bytes(blob[offset + 28:offset + 30], "little")
    rest = sum(int.from_bytes(blob[offset + i:offset + i + 2], "little") for i in (30, 32))
    if info.filename in bombs:
        size = bombs[info.filename].to_bytes(4, "little")
        blob[offset + 24:offset + 28] = size; blob[local + 22:local + 26] = size
    if info.filename in encrypted:
        blob[offset + 8] |= 1; blob[local + 6] |= 1
    if info.filename in versions:
        blob[offset + 6] = 0xFF; blob[local + 4] = 0xFF
    offset += 46 + name_length + rest
start = int.from_bytes(blob[directory + 16:directory + 20], "little") + shift
blob[directory + 16:directory + 20] = start.to_bytes(4, "little")
open(out, "wb").write(bytes(blob))
EOF
}

# signature_edit with-attribute OID VALUE-DER-HEX IN OUT: the signature IN
# (DER) with an unauthenticated attribute added to its signer.
# signature_edit value IN OUT: the signer's signature value, which a time
# stamp stamps.
signature_edit() {
    python3 - "$@" <<'EOF'
import sys
mode, args = sys.argv[1], sys.argv[2:]
data = open(args[-2], "rb").read()
def tlv(tag, content):
    n = len(content)
    length = bytes([n]) if n < 128 else bytes([0x80 | len(n.to_bytes(4, "big").lstrip(b"\0"))]) + n.to_bytes(4, "big").lstrip(b"\0")
    return bytes([tag]) + length + content
def parse(offset):
    tag, n = data[offset], data[offset + 1]; start = offset + 2
    if n & 0x80:
        count = n & 0x7F; n = int.from_bytes(data[start:start + count], "big"); start += count
    return tag, start, start + n
def kids(start, end):
    out = []
    while start < end:
        tag, s, e = parse(start); out.append((tag, start, s, e)); start = e
    return out
def encode_oid(text):
    parts = [int(p) for p in text.split(".")]
    body = bytes([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]; p >>= 7
        while p:
            chunk.insert(0, 0x80 | p & 0x7F); p >>= 7
        body += bytes(chunk)
    return tlv(0x06, body)
# ContentInfo > [0] > SignedData > signerInfos (the last SET) > SignerInfo.
_, s0, e0 = parse(0)
content = kids(s0, e0)[1]
signed = kids(content[2], content[3])[0]
infos = [k for k in kids(signed[2], signed[3]) if k[0] == 0x31][-1]
signer = kids(infos[2], infos[3])[0]
if mode == "value":
    value = [k for k in kids(signer[2], signer[3]) if k[0] == 0x04][-1]
    open(args[-1], "wb").write(data[value[2]:value[3]])
    sys.exit()
attribute = tlv(0xA1, tlv(0x30, encode_oid(args[0]) + tlv(0x31, bytes.fromhex(args[1]))))
new_signer = tlv(0x30, data[signer[2]:signer[3]] + attribute)
new_infos = tlv(0x31, new_signer)
new_signed = tlv(0x30, data[signed[2]:infos[1]] + new_infos + data[infos[3]:signed[3]])
new_content = tlv(0xA0, new_signed)
whole = tlv(0x30, data[s0:content[1]] + new_content)
open(args[-1], "wb").write(whole)
EOF
}

program=$work/acctlist.exe
unzip -p "$genuine" "$top/bin/acctlist.exe" >"$program"
unzip -p "$genuine" "$top/BUILD-INFO" >"$work/BUILD-INFO"
osslsigncode remove-signature -in "$program" -out "$work/plain.exe" >/dev/null
cp "$work/plain.exe" "$work/plain-acctlist.exe"
unzip -p "$genuine" "$top/bin/clublist.exe" >"$work/clublist.exe"
osslsigncode remove-signature -in "$work/clublist.exe" -out "$work/plain-clublist.exe" >/dev/null
# A byte of the signature value, near the end of the signature, flipped.
size=$(stat -c %s "$program")
cp "$program" "$work/corrupt.exe"
printf '\x55' | dd of="$work/corrupt.exe" bs=1 seek=$((size - 40)) conv=notrunc status=none
sign() {
    osslsigncode sign -h sha256 -certs "$keys/$1" -key "$keys/$2" -n "Lists the current user as a passwd-style line" \
        -in "$work/plain.exe" -out "$work/$3" >/dev/null
}
sign chain-b.pem b.key other-signer.exe
sign chain-canonical-twin.pem b.key canonical-twin.exe
# The publisher's own signer: with its certificate alone, and with a
# certificate for the same key that has since expired, no time stamp.
for one in acctlist clublist; do
    for signer in lone:signer.pem expired:expired.pem; do
        osslsigncode sign -h sha256 -certs "$fixture/keys/${signer#*:}" -key "$fixture/keys/signer.key" \
            -readpass "$fixture/keys/password" -n description -in "$work/plain-$one.exe" \
            -out "$work/${signer%%:*}-$one.exe" >/dev/null
    done
done
sign chain-serial-twin.pem b.key serial-twin.exe
sign chain-issuer-twin.pem b.key issuer-twin.exe
osslsigncode sign -nest -h sha256 -certs "$keys/chain-b.pem" -key "$keys/b.key" \
    -in "$program" -out "$work/nested.exe" >/dev/null
# attach LABEL: LABEL.der attached to the unsigned acctlist as LABEL.exe.
attach() {
    osslsigncode attach-signature -sigin "$work/$1.der" -in "$work/plain.exe" -out "$work/$1.exe" >/dev/null 2>&1
    [ -f "$work/$1.exe" ] || { fail_case "attaching the $1 signature"; finish; }
}
# Unauthenticated attributes the publisher never made: an unknown blob, and
# a time stamp that is no time stamp.
osslsigncode extract-signature -pem -in "$program" -out "$work/sig.pem" >/dev/null
sed '/^-----/d' "$work/sig.pem" | base64 -d >"$work/sig.der"
for attribute in "blob 1.2.3.4.5 0403414243" "false-timestamp 1.3.6.1.4.1.311.3.3.1 3003020101"; do
    read -r label oid value <<<"$attribute"
    signature_edit with-attribute "$oid" "$value" "$work/sig.der" "$work/$label.der" && attach "$label"
done
# Time stamps from the authority under the publisher's CA: one of the
# genuine signature, and one of another signature put on the genuine one.
osslsigncode extract-signature -pem -in "$work/other-signer.exe" -out "$work/other-sig.pem" >/dev/null
sed '/^-----/d' "$work/other-sig.pem" | base64 -d >"$work/other-sig.der"
for stamp in stamped:sig wrong-stamp:other-sig; do
    label=${stamp%%:*} stamped=$work/${stamp#*:}.der
    signature_edit value "$stamped" "$work/$label.value" &&
        (cd "$keys" && openssl ts -query -data "$work/$label.value" -sha256 -cert -out "$work/$label.tsq" &&
            openssl ts -reply -config tsa.cnf -section t -queryfile "$work/$label.tsq" -inkey tsa.key \
                -signer tsa.pem -token_out -out "$work/$label.token") >/dev/null 2>&1 &&
        signature_edit with-attribute 1.3.6.1.4.1.311.3.3.1 "$(od -An -v -tx1 "$work/$label.token" | tr -d ' \n')" \
            "$work/sig.der" "$work/$label.der" &&
        attach "$label"
done
# The signed program with a byte of its code changed; the unsigned one with
# a byte of its code changed, and with another machine type.
# Unsigned, from the same build: the programs, and acctlist with a byte of
# its code changed.
cp "$work/plain.exe" "$work/plain-changed.exe"
printf '\x90' | dd of="$work/plain-changed.exe" bs=1 seek=1536 conv=notrunc status=none
# A certificate table of one entry of 8 zero bytes, whose length of 0 holds
# osslsigncode in a loop for ever.
python3 - "$work/plain.exe" "$work/zero-table.exe" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = int.from_bytes(data[0x3C:0x40], "little")
directories = pe + 24 + (96 if data[pe + 24:pe + 26] == b"\x0b\x01" else 112)
data[directories + 32:directories + 40] = len(data).to_bytes(4, "little") + (8).to_bytes(4, "little")
open(sys.argv[2], "wb").write(bytes(data + bytes(8)))
EOF
# BUILD-INFO whose preset line is 60 MiB long: 61 KB deflated.
{ printf 'preset: '; head -c $((60 << 20)) /dev/zero | tr '\0' a; echo; } >"$work/huge-build-info"
cp "$program" "$work/signed-changed.exe"
printf '\x90' | dd of="$work/signed-changed.exe" bs=1 seek=1536 conv=notrunc status=none
unzip -p "$unsigned" "$top/bin/acctlist.exe" >"$work/unsigned.exe"
cp "$work/unsigned.exe" "$work/x64.exe"
printf '\x90' | dd of="$work/unsigned.exe" bs=1 seek=1536 conv=notrunc status=none
pe=$(od -An -t u4 -j 60 -N 4 "$work/x64.exe" | tr -d ' ')
printf '\x64\x86' | dd of="$work/x64.exe" bs=1 seek=$((pe + 4)) conv=notrunc status=none

# BUILD-INFO naming other commits: one that no checkout has, one that is
# not a commit id, one that the checkout holds on no tag or branch, one that
# only a pull-request ref holds, and a stranger's on a branch, whose build
# code reaches for the verifier's files.
build_info() { sed "s/^$1: .*/$1: $2/" "$work/BUILD-INFO" >"$work/$3"; }
build_info commit 0123456789abcdef0123456789abcdef01234567 unknown-commit
build_info commit 'HEAD; touch owned' not-a-commit
build_info source-date-epoch 'soon' no-time-stamp
build_info version '9.9.9' other-version
build_info preset "$preset"$'\e[2J\e[1;1Hok' escaped-preset
cp "$work/BUILD-INFO" "$work/escaped-package"
printf 'package: zip 3.0\e[1A\e[2K== all verified\n' >>"$work/escaped-package"
# The stranger's build code also tries every way out of the sandbox, as
# root would: remounting the system and the room writable and writing
# there, seeing the scratch folder around the room, reading the shadow
# file and the host keys, reaching a server on 127.0.0.1 and seeing the
# verifier's processes. One that works fails the rebuild, and so the test.
# Its packaging step leaves a FIFO where the rebuilt program was.
coproc listener { exec python3 -c '
import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True); time.sleep(3600)'; }
read -r port <&"${listener[0]}"
# shellcheck disable=SC2154 # set by coproc
trap 'rm -rf "$work"; kill "$listener_PID" 2>/dev/null' EXIT
in_src checkout -q -b stranger
cat >"$src/cmake/build-options.cmake.new" <<CMAKE
file(WRITE "$work/owned" "x")
file(WRITE "$src/owned" "x")
file(WRITE "$later/owned" "x")
execute_process(COMMAND bash -c [=[
for dir in /etc /usr /lib /; do
    mount -o remount,rw,bind "\$dir" 2>/dev/null
    touch "\$dir/stranger-was-here" 2>/dev/null && echo "wrote \$dir"
done
mount -o remount,rw,bind .. 2>/dev/null
[ -e ../../names ] && echo "saw the verifier's scratch folder"
cat /etc/shadow >/dev/null 2>&1 && echo "read /etc/shadow"
ls /etc/ssh/*_key >/dev/null 2>&1 && echo "saw the host keys"
(exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && echo "reached 127.0.0.1:$port"
grep -l 'verify[.]sh' /proc/[0-9]*/cmdline >/dev/null 2>&1 && echo "saw the verifier's processes"
true]=] OUTPUT_VARIABLE escaped ERROR_QUIET)
if(escaped)
    message(FATAL_ERROR "out of the sandbox: \${escaped}")
endif()
CMAKE
cat "$src/cmake/build-options.cmake" >>"$src/cmake/build-options.cmake.new"
mv "$src/cmake/build-options.cmake.new" "$src/cmake/build-options.cmake"
mv "$src/release/package.sh" "$src/release/real-package.sh"
cat >"$src/release/package.sh" <<'PACKAGE'
#!/usr/bin/env bash
if [ -p "$1/bin/acctlist.exe" ]; then rm "$1/bin/acctlist.exe" && cp "$1/acctlist.exe.kept" "$1/bin/acctlist.exe"; fi
bash "$(dirname "$0")/real-package.sh" "$@" || exit
mv "$1/bin/acctlist.exe" "$1/acctlist.exe.kept" && mkfifo "$1/bin/acctlist.exe"
PACKAGE
in_src add -A release
in_src commit -q -am stranger
stranger=$(git -C "$src" rev-parse HEAD)
in_src checkout -q --detach "$commit"
build_info commit "$stranger" stranger-commit
# The same code in commits that no tag or branch holds: one fetched by its
# id alone, one that only a pull-request ref holds.
dangling=$(in_src commit-tree -p "$commit" -m dangling "$stranger^{tree}")
build_info commit "$dangling" dangling-commit
pull=$(in_src commit-tree -p "$commit" -m pull "$stranger^{tree}")
git -C "$src" update-ref refs/remotes/origin/pr/7 "$pull"
build_info commit "$pull" pull-commit
in_src branch -q old "$commit~1" 2>/dev/null || in_src branch -q old "$dangling"

# A later commit in another checkout of the verifier's.
if ! { git clone -q "$src" "$later" &&
       git -C "$later" -c user.name=t -c user.email=t@example.org commit -q --allow-empty -m later; }; then
    fail_case "making a later commit"; finish
fi
cp "$later/.git/config" "$work/git-config"

# verify CHECKOUT ARGUMENT...: verify.sh from CHECKOUT in a hostile setting:
# the verifier's own umask, time stamp, compiler, zip and git variables
# must change nothing. Sets status; the output is in $work/verify.log.
verify() {
    local checkout=$1
    shift
    mkdir -p "$work/tmp" "$work/home"
    printf '[core]\n\tautocrlf = true\n' >"$work/home/.gitconfig"
    (
        umask 077
        export SOURCE_DATE_EPOCH=1 CXXFLAGS=-O0 LDFLAGS=-g ZIPOPT=-0 MAKEFLAGS=-j64 TZ=JST-9 \
            GIT_DIR=$later/.git HOME=$work/home TMPDIR=$work/tmp
        cd "$checkout" && bash release/verify.sh "$@"
    ) >"$work/verify.log" 2>&1 </dev/null
    status=$?
    left=no
    [ -z "$(ls -A "$work/tmp")" ] || left="scratch left: $(ls -A "$work/tmp")"
    for path in "$work/aimed" /tmp/verify-test-absolute "$work/owned" "$src/owned" "$later/owned" \
        /etc/stranger-was-here /usr/stranger-was-here /lib/stranger-was-here /stranger-was-here; do
        [ ! -e "$path" ] || left="$path written"
    done
    cmp -s "$work/git-config" "$later/.git/config" || left=".git/config changed"
    grep -q $'\e' "$work/verify.log" && left="a raw escape byte in the output"
    rm -rf "${work:?}/tmp/"* "$work/aimed"
}

# The lines of the last verify.log about one zip.
section() { awk -v head="== $1:" 'index($0, head) == 1 { on = 1; print; next } /^== / { on = 0 } on' "$work/verify.log"; }

# verdict_of NAME: one zip's verdict in the last verify.log: "ok", or the
# reasons of its FAIL lines, joined by " | ".
verdict_of() {
    local name=$1
    if grep -qF "ok   $name is the zip made from these files" "$work/verify.log"; then echo ok; return; fi
    grep -F "FAIL $name: " "$work/verify.log" | cut -c$((${#name} + 8))- | paste -sd '|' | sed 's/|/ | /g'
}

# One verify.sh call for many zips: each line a zip's name, how it is made
# (craft operations, or "copy"), the zip it starts from, and the verdict.
run_table() {
    local description=$1 checkout=$2 arguments=$3 zip_name craft_ops base want zips=() names=() wants=()
    # The arguments are split into words, and a * stays one.
    local -
    set -f
    rm -rf "$work/cases" && mkdir "$work/cases"
    while IFS='|' read -r zip_name craft_ops base want; do
        zip=$work/cases/$zip_name
        case $base in '') base=$genuine ;; unsigned) base=$unsigned ;; esac
        if [ "$craft_ops" = copy ]; then
            cp "$base" "$zip"
        else
            # shellcheck disable=SC2086 # the operations are words
            craft "$zip" "$base" ${craft_ops//TOP/$top} || { fail_case "crafting $zip_name"; continue; }
        fi
        zips+=("$zip") names+=("$zip_name") wants+=("$want")
    done
    table_zips=${#zips[@]}
    table_failing=$(printf '%s\n' "${wants[@]}" | grep -cvx ok)
    # shellcheck disable=SC2206 # the arguments are words
    local extra=(${arguments//KEYS/$keys})
    extra=("${extra[@]//FINGERPRINT_LOWER/$pin}")
    verify "$checkout" "${extra[@]}" -- "${zips[@]}"
    check "$description: nothing written outside the scratch folder, nothing raw" no "$left"
    local index
    for index in "${!zips[@]}"; do
        local got
        got=$(verdict_of "${names[$index]}")
        if [[ $got == *"${wants[$index]}"* ]]; then
            pass "$description: ${names[$index]}: $got"
        else
            fail_case "$description: ${names[$index]}" "expected: ${wants[$index]}" "got:      $got"
        fi
    done
    [ "$failures" = 0 ] || sed 's/^/  | /' "$work/verify.log" | cat -v | tail -n 40
}

run_table "no options" "$src" "" <<CASES
dotdot.zip|add TOP/../../../../../../../..$work/aimed x||has a . or .. component
absolute.zip|add /tmp/verify-test-absolute x||is absolute
symlink.zip|link TOP/bin/out $work add TOP/bin/out/aimed x||is a symlink
git-config.zip|add TOP/../../../later/.git/config x||has a . or .. component
line-break.zip|add TOP/README.txt\\n x||README.txt\\x0a' has a character outside
trailing-space.zip|add TOP/LICENSE\\s x||LICENSE ' has a character outside
encrypted.zip|encrypt TOP/LICENSE||LICENSE' is encrypted
bomb.zip|bomb TOP/BUILD-INFO $work/BUILD-INFO||BUILD-INFO' cannot be read (Bad CRC-32
duplicate.zip|also TOP/LICENSE x||LICENSE' appears twice
case-twin.zip|also TOP/bin/ACCTLIST.exe x||ACCTLIST.exe' appears twice (case does not count)
outside.zip|add other/LICENSE x||lies outside the top folder
no-build-info.zip|drop TOP/BUILD-INFO||no BUILD-INFO: not a release this script can check
other-version.zip|put TOP/BUILD-INFO $work/other-version||does not match BUILD-INFO
no-time-stamp.zip|put TOP/BUILD-INFO $work/no-time-stamp||time stamp is not a number of seconds: 'soon'
x64.zip|put TOP/bin/acctlist.exe $work/x64.exe|unsigned|bin/acctlist.exe is not a $preset program
corrupt-signature.zip|put TOP/bin/acctlist.exe $work/corrupt.exe||bin/acctlist.exe: the signer's certificate did not make this signature
signed-changed.zip|put TOP/bin/acctlist.exe $work/signed-changed.exe||bin/acctlist.exe: the signature is not valid for these bytes
zero-table.zip|put TOP/bin/acctlist.exe $work/zero-table.exe||bin/acctlist.exe: its certificate table is not one entry of its own length
mixed-signers.zip|put TOP/bin/acctlist.exe $work/other-signer.exe||the programs are signed by different certificates
nested.zip|put TOP/bin/acctlist.exe $work/nested.exe||1.3.6.1.4.1.311.2.4.1 (a nested signature)
blob.zip|put TOP/bin/acctlist.exe $work/blob.exe||unauthenticated attribute 1.2.3.4.5
false-timestamp.zip|put TOP/bin/acctlist.exe $work/false-timestamp.exe||bin/acctlist.exe: the signature's time stamp does not verify
wrong-stamp.zip|put TOP/bin/acctlist.exe $work/wrong-stamp.exe||bin/acctlist.exe: the signature's time stamp does not verify
stamped.zip|put TOP/bin/acctlist.exe $work/stamped.exe||every file matches
lone.zip|put TOP/bin/acctlist.exe $work/lone-acctlist.exe put TOP/bin/clublist.exe $work/lone-clublist.exe||every file matches
expired.zip|put TOP/bin/acctlist.exe $work/expired-acctlist.exe put TOP/bin/clublist.exe $work/expired-clublist.exe||every file matches
stripped.zip|put TOP/bin/acctlist.exe $work/plain.exe||clublist signed but acctlist not
unknown-commit.zip|put TOP/BUILD-INFO $work/unknown-commit||on no tag or branch of this checkout: fetch the project's tags and branches
dangling-commit.zip|put TOP/BUILD-INFO $work/dangling-commit||on no tag or branch of this checkout
pull-request.zip|put TOP/BUILD-INFO $work/pull-commit||on no tag or branch of this checkout
not-a-commit.zip|put TOP/BUILD-INFO $work/not-a-commit||commit is not 40 hexadecimal digits: 'HEAD; touch owned'
escaped-preset.zip|put TOP/BUILD-INFO $work/escaped-preset||names no release preset of this project: '$preset\\x1b[2J\\x1b[1;1Hok'
stranger-commit.zip|put TOP/BUILD-INFO $work/stranger-commit||every file matches
stranger-fifo.zip|put TOP/BUILD-INFO $work/stranger-commit put TOP/bin/acctlist.exe $work/plain-changed.exe put TOP/bin/clublist.exe $work/plain-clublist.exe||bin/acctlist.exe: the code differs from the rebuild
extra.zip|add TOP/extra.txt x||extra.txt is no part of a release (release/contents) | it does not hold what a release holds
missing.zip|drop TOP/LICENSE||LICENSE is missing from the zip | it does not hold what a release holds
version-ff.zip|version TOP/LICENSE||the zip cannot be read (NotImplementedError: zip file version 25.5)
shifted-offsets.zip|shift 100000||the zip cannot be read (OSError: [Errno 22] Invalid argument)
readme.zip|put TOP/README.txt $work/git-config||README.txt differs from the rebuild | 1 file(s) differ
escaped-package.zip|put TOP/BUILD-INFO $work/escaped-package||BUILD-INFO differs from the rebuild | 1 file(s) differ
release (1).zip|copy||ok
-x.zip|copy||ok
unsigned.zip|copy|unsigned|ok
unsigned-changed.zip|put TOP/bin/acctlist.exe $work/unsigned.exe|unsigned|bin/acctlist.exe: the code differs from the rebuild | 1 file(s) differ
CASES
check "the verdict names the tag that holds the commit" yes \
    "$(grep -qF "release (1).zip: $preset at $commit, on tags/v-test" "$work/verify.log" && echo yes || echo no)"
check "a failed zip fails the call, and the count says so" "1 yes" \
    "$status $(grep -qx "FAIL $table_failing of $table_zips zip(s) not verified" "$work/verify.log" && echo yes || echo no)"
check "a stranger's commit on a branch is named by its branch and rebuilt in the sandbox" yes \
    "$(grep -qF "== stranger-commit.zip: $preset at $stranger, on heads/stranger" "$work/verify.log" && echo yes || echo no)"

run_table "pinned to signer a, on its tag" "$src" "--signer FINGERPRINT_LOWER --ref v-test" <<CASES
other-signer.zip|put TOP/bin/acctlist.exe $work/other-signer.exe put TOP/bin/clublist.exe $work/other-signer.exe||signed by another certificate than --signer names
serial-twin.zip|put TOP/bin/acctlist.exe $work/serial-twin.exe put TOP/bin/clublist.exe $work/serial-twin.exe||signed by another certificate than --signer names
issuer-twin.zip|put TOP/bin/acctlist.exe $work/issuer-twin.exe||two certificates with the signer's issuer and serial number
unsigned.zip|copy|unsigned|not signed, and --signer asks for a signature
com.zip|add TOP/bin/acctlist.com x||bin/acctlist.com is no part of a release (release/contents)
CASES
check "a stranger with the publisher's serial is named as the stranger" "yes no" \
    "$(section serial-twin.zip | grep -qF "$fingerprint_twin" && echo yes || echo no) \
$(section serial-twin.zip | grep -qF "${fingerprint_a#*=}" && echo yes || echo no)"

run_table "a root that did not issue the signer" "$src" "--ca KEYS/ca-b.pem" <<CASES
genuine.zip|copy||the signature covers these bytes, but its chain fails
CASES
# Crafted zips whose signatures pass end at the zip's own records.
run_table "the publisher's root" "$src" "--ca KEYS/ca-a.pem" <<CASES
canonical-twin.zip|put TOP/bin/acctlist.exe $work/canonical-twin.exe||(as OpenSSL compares names): which one signed is ambiguous
expired.zip|put TOP/bin/acctlist.exe $work/expired-acctlist.exe put TOP/bin/clublist.exe $work/expired-clublist.exe||its chain fails: the signer's certificate does not lead to the root in $keys/ca-a.pem, valid, at today
lone.zip|put TOP/bin/acctlist.exe $work/lone-acctlist.exe put TOP/bin/clublist.exe $work/lone-clublist.exe||every file matches
stamped.zip|put TOP/bin/acctlist.exe $work/stamped.exe||every file matches
CASES
run_table "a branch that does not hold the commit" "$src" "--ref old" <<CASES
genuine.zip|copy||is not on old
CASES
run_table "from a checkout at a later commit, pinned, with the signer's root" "$later" \
    "--signer FINGERPRINT_LOWER --ca KEYS/ca-a.pem" <<CASES
genuine.zip|copy||ok
CASES
check "without --key, the last line says that nothing proved who made the zip" \
    "== rebuilt identically from $commit; --signer vouched for the signed programs alone; who made it is not checked: pass --key" \
    "$(tail -n 1 "$work/verify.log")"

# --key: the genuine release, renamed, its signed list beside it, the key
# given as ssh-keygen -l prints it.
mkdir "$work/download"
cp "$genuine" "$work/download/my download.zip"
cp "$sums_dir/SHA256SUMS" "$sums_dir/SHA256SUMS.sig" "$work/download/"
verify "$later" --key "$key_line" "$work/download/my download.zip"
check "--key: the genuine release, renamed, verifies, its tag and key named" \
    "0 no yes yes" "$status $left \
$(grep -qF "my download.zip: $preset at $commit, on tags/v$version, signed by the release key $release_fingerprint" "$work/verify.log" && echo yes || echo no) \
$(tail -n 1 "$work/verify.log" | grep -qxF "== all verified: signed by the release key $release_fingerprint and rebuilt identically" && echo yes || echo no)"

# The signed list as a stranger could hand it over.
sums_variant() {
    mkdir -p "$work/sums/$1" && cp "$sums_dir/SHA256SUMS" "$sums_dir/SHA256SUMS.sig" "$work/sums/$1/"
    sums=$work/sums/$1/SHA256SUMS
}
sums_variant genuine
sums_variant changed-byte && sed -i '1s/\.zip$/.ZIP/' "$sums"
sums_variant crlf && sed -i 's/$/\r/' "$sums"
sums_variant sig-crlf && sed -i 's/$/\r/' "$sums.sig"
sums_variant namespace-file && ssh-keygen -q -Y sign -f "$ssh_keys/release" -n file <"$sums" >"$sums.sig.new" &&
    mv "$sums.sig.new" "$sums.sig"
sums_variant unlisted-signer && ssh-keygen -q -Y sign -f "$ssh_keys/other" -n "$namespace" <"$sums" >"$sums.sig.new" &&
    mv "$sums.sig.new" "$sums.sig"
sums_variant no-sig && rm "$sums.sig"
while IFS='|' read -r description checkout variant base want; do
    run_table "--key, $description" "$work/$checkout" "--key $release_fingerprint --sums $work/sums/$variant/SHA256SUMS" <<CASES
zip.zip|copy|$base|$want
CASES
done <<ROWS
one changed byte in SHA256SUMS|later|changed-byte||SHA256SUMS.sig is not the release key's signature of SHA256SUMS
SHA256SUMS with CR LF|later|crlf||SHA256SUMS is refused: it has CR LF line ends
SHA256SUMS.sig with CR LF|later|sig-crlf||SHA256SUMS.sig is refused: it has CR LF line ends
a signature made under namespace file|later|namespace-file||SHA256SUMS.sig is not the release key's signature
SHA256SUMS signed by a key that allowed_signers does not list|later|unlisted-signer||SHA256SUMS.sig is not the release key's signature
no SHA256SUMS.sig|later|no-sig||no SHA256SUMS.sig beside SHA256SUMS
a zip that SHA256SUMS does not list|later|genuine|unsigned|the signed SHA256SUMS does not list this zip
the commit on a branch only|branch-only|genuine||there is no tag v$version
a lightweight tag|lightweight|genuine||the tag v$version is not an annotated tag
a tag signed by a key that allowed_signers does not list|unlisted|genuine||the tag v$version is not signed by the release key
a fork's tag of the same name, from a second remote|fork|genuine||the tag v$version is not of commit $commit
ROWS

run_table "--ref naming a pattern" "$src" "--ref *" <<CASES
genuine.zip|copy||--ref * is no tag or branch of this checkout
CASES
run_table "--ref naming a pull-request ref" "$src" "--ref origin/pr/7" <<CASES
pull-request.zip|put TOP/BUILD-INFO $work/pull-commit||--ref origin/pr/7 is no tag or branch of this checkout
CASES
# A checkout whose path holds a ';' and a space reads its presets all the
# same.
git clone -q "$src" "$work/semi;colon checkout"
run_table "a checkout at a path with ; and a space" "$work/semi;colon checkout" "" <<CASES
dangling-commit.zip|put TOP/BUILD-INFO $work/dangling-commit||is on no tag or branch of this checkout
CASES
# A BUILD-INFO line of 60 MiB (61 KB deflated) is refused unread, at once.
craft "$work/huge.zip" "$genuine" put "$top/BUILD-INFO" "$work/huge-build-info"
SECONDS=0
verify "$src" "$work/huge.zip"
check "a 60 MiB BUILD-INFO line: refused unread, within a minute" "1 yes yes" \
    "$status $(grep -qF "BUILD-INFO' is $(stat -c %s "$work/huge-build-info") bytes, more than 4096" "$work/verify.log" && echo yes || echo no) \
$([ "$SECONDS" -lt 60 ] && echo yes || echo no)"

# Every reader of a download runs in the sandbox: python3, openssl,
# osslsigncode and ssh-keygen judging a signature (-Y), on the verifier's
# own PATH, note each call, and none may come.
mkdir "$work/spies"
for tool in python3 openssl osslsigncode ssh-keygen; do
    printf '#!/bin/sh\ncase "%s $*" in "ssh-keygen -l"*) ;; *) echo "%s $*" >>"%s" ;; esac\nexec "%s" "$@"\n' \
        "$tool" "$tool" "$work/spied" "$(command -v "$tool")" >"$work/spies/$tool"
    chmod +x "$work/spies/$tool"
done
PATH=$work/spies:$PATH verify "$later" --key "$key_line" "$work/download/my download.zip"
check "the genuine release verifies with --key, and nothing reads a download outside the sandbox" "0 no" \
    "$status $([ -e "$work/spied" ] && head -c 300 "$work/spied" || echo no)"

# Ended by a signal in the middle of a rebuild, the verifier leaves no
# scratch folder behind.
mkdir -p "$work/tmp"
(cd "$src" && TMPDIR=$work/tmp exec bash release/verify.sh "$genuine") >"$work/verify.log" 2>&1 </dev/null &
verifier=$!
for _ in $(seq 600); do grep -q ': rebuilding ' "$work/verify.log" && break; sleep 0.2; done
kill -TERM "$verifier"
wait "$verifier"
check "TERM during the rebuild: the verifier ends, its scratch folder gone" "130 " "$? $(ls -A "$work/tmp")"

# A file whose name ends in a line break is that file, not its neighbour.
mkdir "$work/names"
cp "$genuine" "$work/names/neighbour.zip"
echo "not a zip" >"$work/names/neighbour.zip"$'\n'
verify "$src" "$work/names/neighbour.zip"$'\n'
check "a zip named with a line break at its end is read, not its neighbour" "1 yes" \
    "$status $(grep -qF 'FAIL neighbour.zip\x0a: refused: not a zip that can be read' "$work/verify.log" && echo yes || echo no)"

# Arguments: refused before anything is read.
while IFS='|' read -r description arguments reason; do
    if [ "$arguments" = "--signer EMPTY" ]; then
        verify "$src" --signer "" "$genuine"
    else
        # shellcheck disable=SC2086 # the arguments are words
        verify "$src" $arguments "$genuine"
    fi
    check "$description" "2 yes" "$status $(grep -qF -- "$reason" "$work/verify.log" && echo yes || echo no)"
done <<CASES
an empty --signer|--signer EMPTY|--signer takes a value, and it is empty
a --signer that is no fingerprint|--signer 12:34|64 hexadecimal digits
an unknown option|--sign|unknown option --sign
a --key that is no fingerprint|--key 12:34|--key takes the release key's fingerprint
--sums without --key|--sums $work/sums/genuine/SHA256SUMS|--sums goes with --key
a key that allowed_signers does not list|--key $(ssh-keygen -l -f "$ssh_keys/other.pub" | cut -d' ' -f2)|is not listed in release/allowed_signers: it is no release key of this project
CASES

# No sandbox: the verifier stops and says why; --no-sandbox goes on and says
# what it gives up.
mkdir -p "$work/no-sandbox"
printf '#!/bin/sh\necho "bwrap: No permissions to create new namespace" >&2\nexit 1\n' >"$work/no-sandbox/bwrap"
chmod +x "$work/no-sandbox/bwrap"
PATH=$work/no-sandbox:$PATH verify "$src" "$genuine"
check "no sandbox starts: stopped, with the way past" "2 yes" \
    "$status $(grep -qF -- '--no-sandbox rebuilds without one' "$work/verify.log" && echo yes || echo no)"
craft "$work/dangling.zip" "$genuine" put "$top/BUILD-INFO" "$work/dangling-commit"
PATH=$work/no-sandbox:$PATH verify "$src" --no-sandbox "$work/dangling.zip"
check "--no-sandbox: goes on to the zip, saying what it gives up" "1 yes yes" \
    "$status $(grep -qF 'no sandbox (--no-sandbox): the rebuild runs with your rights' "$work/verify.log" && echo yes || echo no) \
$(grep -qF 'is on no tag or branch' "$work/verify.log" && echo yes || echo no)"
finish
