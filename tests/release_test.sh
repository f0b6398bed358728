#!/usr/bin/env bash
# The release chain, on the releases that release_fixture.sh made of the
# checkout's last commit with throwaway keys and a signed tag:
#   - the careless releaser's release of every preset and the documented
#     path (win64 with its tests): the same win64 zip, the programs'
#     signatures beside the zips and in SHA256SUMS, the commit's time
#     (not its author's, not the caller's SOURCE_DATE_EPOCH) everywhere, the
#     keys nowhere, the manifests, the signed list the same from the agent
#     and from the key file;
#   - what must stop a release before it builds, in a copy of the checkout;
#   - a step of the sandbox as root: what it makes belongs to no account,
#     and keeps no set-id bit;
#   - commits that attack the release from its clean room: one whose
#     configure looks for anything of the releaser's (the terminal and the
#     session keyring too) and tries every bound of the sandbox, reporting
#     through a file that the zip holds, released from a checkout reached
#     through a link; packaging that leaves a FIFO or a link where the
#     signing step reads, or names its top folder with the version's dots
#     as slashes; a suite that runs no test, or skips; a configure that an
#     interrupt must end.
# Usage: release_test.sh FIXTURE-DIR PRESET EMULATOR...
set -uo pipefail
fixture=$1 preset=$2
shift 2
emulator=("$@")
work=$(mktemp -d)
# A bwrap that cannot start, in a folder of its own that anyone may pass:
# as root the sandbox starts bwrap as an uid that owns nothing.
no_sandbox=$(mktemp -d)
trap 'rm -rf "$work" "$no_sandbox"' EXIT
chmod 755 "$no_sandbox"
printf '#!/bin/sh\necho "bwrap: No permissions to create new namespace" >&2\nexit 1\n' >"$no_sandbox/bwrap"
chmod 755 "$no_sandbox/bwrap"
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"

yes_if() { if "$@" >/dev/null 2>&1; then echo yes; else echo no; fi; }

[ -f "$fixture/fixture.env" ] || skip_test "the shared releases were not made (the release_fixture test says why)"
for tool in osslsigncode openssl zip unzip flock ssh-keygen ssh-agent setsid python3 bwrap script; do
    command -v "$tool" >/dev/null || skip_test "$tool is not installed"
done
# What release_fixture.sh made.
made() { sed -n "s/^$1=//p" "$fixture/fixture.env"; }
version=$(made version) principal=$(made principal) namespace=$(made namespace)
download_url=$(made download_url) commit=$(made commit) commit_time=$(made commit_time)
release_fingerprint=$(made release_fingerprint) documented=$(made documented)
keys=$fixture/keys ssh_keys=$fixture/ssh-keys
# The refusals and the hostile commits change the checkout: they get a copy.
src=$work/src
cp -a "$fixture/src" "$src" || { fail_case "copying the fixture's checkout"; finish; }
in_src() { git -C "$src" -c user.name=t -c user.email=t@example.org -c gpg.format=ssh "$@"; }
tag_with() { in_src -c "user.signingkey=$ssh_keys/$1" tag -f -s -m "v$version" "v$version" >/dev/null; }
export LISTER_SIGN_CERT=$keys/chain.pem LISTER_SIGN_KEY=$keys/signer.key
export LISTER_SIGN_KEY_PASSWORD_FILE=$keys/password
unset LISTER_SIGN_TIMESTAMP_URL SOURCE_DATE_EPOCH SSH_AUTH_SOCK SSH_AGENT_PID

careless=$fixture/careless
zip=$(echo "$careless"/*-"$preset".zip)
top=$(basename "$zip" .zip)
check "the careless release: the untracked file is named, and did not block" yes \
    "$(grep -A3 '^== not in the release (untracked):' "$fixture/careless.log" | grep -q notes.txt && echo yes || echo no)"
mapfile -t presets < <(bash -c '. "$1/release/common.sh" && release_presets' presets "$src")
base=${top%-"$preset"}
expected=$(for p in "${presets[@]}"; do echo "$base-$p.zip"; done
    for p in "${presets[@]}"; do for program in acctlist clublist; do echo "$base-$p.$program.exe.p7"; done; done)
check "SHA256SUMS lists each preset's zip, then each program's signature, and they check out" "$expected yes" \
    "$(sed 's/^[0-9a-f]*  //' "$careless/SHA256SUMS") $(cd "$careless" && yes_if sha256sum -c SHA256SUMS)"
check "the zip names the commit, its preset and the commit's time, not its author's or the caller's" \
    "yes yes source-date-epoch: $commit_time" \
    "$(unzip -p "$zip" '*/BUILD-INFO' | yes_if grep -qx "commit: $commit") \
$(unzip -p "$zip" '*/BUILD-INFO' | yes_if grep -qx "preset: $preset") \
$(unzip -p "$zip" '*/BUILD-INFO' | sed -n 's/^\(source-date-epoch: [0-9]*\).*/\1/p')"
check "every entry of the zip has the commit's time" "$(TZ=UTC0 date -d "@$commit_time" +%Y%m%d.%H%M%S)" \
    "$(TZ=UTC0 zipinfo -T "$zip" | awk '/^[-d][-r]/ { print $7 }' | sort -u)"

check "the Scoop and winget manifests agree with SHA256SUMS and the zips" "" \
    "$(python3 "$(dirname "$0")/manifests_check.py" "$careless" "$download_url" "$version" "$src/release/presets" 2>&1)"
# SHA256SUMS, signed by the key in ssh-agent, checked by README.txt's own
# command; signed again from the key's file, the same bytes.
readme_command=$(unzip -p "$zip" '*/README.txt' | tr -d '\r' | sed -n 's/^ *\(ssh-keygen -Y verify .*\)$/\1/p' | head -n 1)
check "README.txt's command checks the signed SHA256SUMS beside the zips" \
    "Good \"$namespace\" signature for $principal with ED25519 key $release_fingerprint" \
    "$(cd "$careless" && bash -c "$readme_command" 2>&1)"
# The Linux and macOS form, both steps at once, exactly as README.txt gives it.
both_command=$(unzip -p "$zip" '*/README.txt' | tr -d '\r' | sed -n 's/^ *\(ssh-keygen -Y verify .* && sha256sum -c .*\)$/\1/p')
check "README.txt's Linux command checks the list's signature, then the zips beside it" "0 yes yes" \
    "$(cd "$careless" && bash -c "$both_command" >"$work/both.log" 2>&1; echo "$? $(yes_if grep -qF "Good \"$namespace\" signature" "$work/both.log") \
$(yes_if grep -qxF "$top.zip: OK" "$work/both.log")")"
check "the zips come with the project's allowed_signers" yes \
    "$(yes_if cmp "$src/release/allowed_signers" "$careless/allowed_signers")"
# release/README.md's hand check of the signed tag, as written there.
# shellcheck disable=SC2016 # the backquotes are the README's
tag_check=$(sed -n 's/^ *`\(git .* tag -v v1\.2\.3\)`\.\{0,1\}$/\1/p' "$src/release/README.md")
check "release/README.md's command checks the signed tag by hand" "yes Good \"git\" signature for $principal" \
    "$(yes_if test -n "$tag_check") $(cd "$src" && bash -c "${tag_check//v1.2.3/v$version}" 2>&1 | grep -o '^Good "git" signature for [^ ]*')"
mkdir "$work/again" && cp "$careless/SHA256SUMS" "$work/again/"
# shellcheck disable=SC2016 # expanded by the inner shell
bash -c '. "$1/release/common.sh" && . "$1/release/release-key.sh" && cd "$1" &&
    check_sums_key "$2" "$3" "$4" "" && sign_sums "$4" "$4/SHA256SUMS" ""' \
    sign "$src" "$ssh_keys/release" "$version" "$work/again" >"$work/again.log" 2>&1
check "the same SHA256SUMS signed again, from the key file, gives the same bytes" yes \
    "$(yes_if cmp "$careless/SHA256SUMS.sig" "$work/again/SHA256SUMS.sig")"

# The documented path: a signed release with its tests.
check "the signed release of $documented with its tests says how many ran" yes \
    "$(yes_if grep -qE "^== tests that ran and passed: $documented [1-9][0-9]*$" "$fixture/documented.log")"
check "the careless releaser's $documented zip and signatures are the same" "yes yes" \
    "$(yes_if cmp "$careless"/*-"$documented".zip "$fixture/src"/dist/*-"$documented".zip) \
$(yes_if cmp "$careless"/*-"$documented".acctlist.exe.p7 "$fixture/src"/dist/*-"$documented".acctlist.exe.p7)"
check "nothing in the release's output names the keys, and the clean room is gone" "no no" \
    "$(yes_if grep -rlF -e "$keys" -e "$ssh_keys" "$fixture/documented.log" "$fixture/careless.log") \
$(yes_if test -e "$fixture/src/build/release")"
check "the summary says that the signed release has no time stamp" yes \
    "$(yes_if grep -q '^== signed without a time stamp' "$fixture/documented.log")"
check "without --download-url: no manifests, and one line says so" "no no yes" \
    "$(yes_if test -e "$fixture/src/dist/scoop") $(yes_if test -e "$fixture/src/dist/winget") \
$(yes_if grep -qx '== no package manifests: --download-url is not given' "$fixture/documented.log")"

# The signed programs: their signatures verify, with the commit's time and
# the programs' names, they are the .p7 files beside the zip, and they run.
unpacked=$work/unpacked
mkdir "$unpacked" && (cd "$unpacked" && unzip -q "$zip")
bin=$unpacked/$top/bin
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
    osslsigncode extract-signature -in "$exe" -out "$work/$program.p7" >/dev/null 2>&1
    check "$program: its signature is the .p7 beside the zip" yes "$(yes_if cmp "$work/$program.p7" "$careless/$top.$program.exe.p7")"
done
out=$(env -i PATH=/usr/bin:/bin LC_ALL=C USER=alice HOME=/home/alice SHELL=/bin/sh \
    "${emulator[@]}" "$bin/acctlist.exe" 2>"$work/err")
check "the signed acctlist runs" "0 alice::0:0:alice:C:/:/bin/sh" "$? $(printf '%s' "$out" | tr -d '\r')"

# A time-stamping server that takes the connection and never answers fails
# the signing in time, named without its credentials.
coproc silent { exec python3 -c '
import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True); time.sleep(600)'; }
read -r silent_port <&"${silent[0]}"
cp "$bin/acctlist.exe" "$work/stamped.exe"
# shellcheck disable=SC2016 # expanded by the inner shell
timeout 120 bash -c '. "$1/release/common.sh" && . "$1/release/signing.sh" &&
    sign_program "$2" name "$3/chain.pem" "$3/signer.key" "$3/password" 1760000000 "http://127.0.0.1:$4/" 3' \
    sign "$src" "$work/stamped.exe" "$keys" "$silent_port" >"$work/silent.log" 2>&1
check "a silent time-stamping server: signing fails within its time-out, and says so" "1 yes" \
    "$? $(yes_if grep -qF "http://127.0.0.1:$silent_port/ did not answer within 3 s" "$work/silent.log")"
# shellcheck disable=SC2154 # set by coproc
kill "$silent_PID" 2>/dev/null

# A garbled key that reaches osslsigncode: its error names LISTER_SIGN_KEY,
# never the key file's path.
head -c 600 "$keys/signer.key" >"$work/garbled.key" && echo garbled >>"$work/garbled.key"
cp "$bin/acctlist.exe" "$work/garbled.exe"
# shellcheck disable=SC2016 # expanded by the inner shell
bash -c '. "$1/release/common.sh" && . "$1/release/signing.sh" &&
    sign_program "$2" name "$3/chain.pem" "$4" "$3/password" 1760000000 "" 60' \
    sign "$src" "$work/garbled.exe" "$keys" "$work/garbled.key" >"$work/garbled.log" 2>&1
check "a garbled key: signing fails, naming LISTER_SIGN_KEY and not the file" "1 yes no" \
    "$? $(yes_if grep -qF "file: \$LISTER_SIGN_KEY" "$work/garbled.log") $(yes_if grep -qF "$work/garbled.key" "$work/garbled.log")"

# An agent that lists the release key but never signs: the signing of
# SHA256SUMS gives up at its bound (here 5 s of the 300).
coproc mute_agent { exec python3 -c '
import base64, os, socket, struct, sys, time
blob = base64.b64decode(open(sys.argv[2]).read().split()[1])
server = socket.socket(socket.AF_UNIX); server.bind(sys.argv[1]); server.listen(8)
print("ready", flush=True)
def string(data): return struct.pack(">I", len(data)) + data
while True:
    connection, _ = server.accept()
    while True:
        head = connection.recv(4)
        if len(head) < 4: break
        body = b""
        while len(body) < struct.unpack(">I", head)[0]: body += connection.recv(65536)
        if body[0] == 11: answer = bytes([12]) + struct.pack(">I", 1) + string(blob) + string(b"release")
        elif body[0] == 13: time.sleep(3600)
        else: answer = bytes([5])
        connection.sendall(string(answer))' "$work/mute-agent" "$ssh_keys/release.pub"; }
read -r _ <&"${mute_agent[0]}"
mkdir "$work/mute" && cp "$careless/SHA256SUMS" "$work/mute/"
started=$SECONDS
# shellcheck disable=SC2016 # expanded by the inner shell
timeout 120 bash -c '. "$1/release/common.sh" && . "$1/release/release-key.sh" && cd "$1" && sums_signing_seconds=5 &&
    check_sums_key "$2" "$3" "$4" "$5" && sign_sums "$4" "$4/SHA256SUMS" "$5"' \
    sign "$src" "$ssh_keys/release.pub" "$version" "$work/mute" "$work/mute-agent" >"$work/mute.log" 2>&1
check "an agent that never signs: signing SHA256SUMS gives up at its bound, and says so" "1 yes yes" \
    "$? $([ $((SECONDS - started)) -le 30 ] && echo yes || echo no) $(yes_if grep -qF 'ssh-keygen could not sign SHA256SUMS' "$work/mute.log")"
# shellcheck disable=SC2154 # set by coproc
kill "$mute_agent_PID" 2>/dev/null

# What must stop a release before it builds anything: each fails with its
# reason, names no path of the key, leaves the previous dist/ as it was and
# the clean room untouched.
dist_state() { (cd "$src/dist" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
# The signer's certificate, valid from tomorrow, issued by the test CA.
mkdir "$work/future" && cp "$keys/ca.cnf" "$work/future/" && : >"$work/future/index.txt" && echo 01 >"$work/future/serial"
if (cd "$work/future" && openssl ca -batch -config ca.cnf -cert "$keys/ca.pem" -keyfile "$keys/ca.key" -in "$keys/signer.csr" \
    -out future.pem -startdate "$(date -u -d tomorrow +%Y%m%d%H%M%SZ)" -enddate "$(date -u -d '3 days' +%Y%m%d%H%M%SZ)" \
    -extfile "$keys/extensions" -notext) >"$work/future.log" 2>&1; then
    cat "$work/future/future.pem" "$keys/ca.pem" >"$work/future-chain.pem"
else
    fail_case "making a certificate valid from tomorrow" "$(cat "$work/future.log")"
fi
before=$(dist_state)
room_marker=$src/build/release/src/build/untouched
mkdir -p "${room_marker%/*}" && touch "$room_marker"
# What a case does to the checkout before the release, and undoes after.
prepare() {
    case $1 in
    edit) echo >>"$src/README.md" ;;
    assume-unchanged) echo >>"$src/README.md" && git -C "$src" update-index --assume-unchanged README.md ;;
    skip-worktree) echo >>"$src/LICENSE" && git -C "$src" update-index --skip-worktree LICENSE ;;
    locked)
        (exec 9>"$src/build/release.lock" && flock 9 && exec sleep 120) >/dev/null 2>&1 &
        locker=$!
        sleep 1
        ;;
    untagged) in_src tag -d "v$version" >/dev/null ;;
    lightweight) in_src tag -f "v$version" >/dev/null ;;
    other-tag) tag_with other ;;
    no-changelog)
        sed -i "s/^## $version\$/## 0.0.1/" "$src/CHANGELOG.md" && in_src commit -q -am "no changelog section"
        ;;
    rc-changelog)
        sed -i "s/^## $version\$/## $version-rc1/" "$src/CHANGELOG.md" && in_src commit -q -am "an rc section only"
        ;;
    past-tag) in_src commit -q --allow-empty -m "one past the tag" ;;
    other-agent)
        eval "$(ssh-agent -s)" >/dev/null
        ssh-add -q "$ssh_keys/other" 2>/dev/null
        ;;
    esac
}
undo() {
    case $1 in
    assume-unchanged) git -C "$src" update-index --no-assume-unchanged README.md ;;
    skip-worktree) git -C "$src" update-index --no-skip-worktree LICENSE ;;
    locked) kill "$locker" 2>/dev/null; wait "$locker" 2>/dev/null ;;
    untagged | lightweight | other-tag) tag_with release ;;
    no-changelog | rc-changelog | past-tag) git -C "$src" reset -q --hard "$commit" ;;
    other-agent) kill "$SSH_AGENT_PID"; unset SSH_AUTH_SOCK SSH_AGENT_PID ;;
    esac
    git -C "$src" checkout -q -- README.md LICENSE
}
while IFS='|' read -r description setup settings arguments reason; do
    settings=${settings//KEYS/$keys}
    prepare "$setup"
    # The settings and arguments are words, split here on purpose; \s in an
    # argument stands for a space.
    read -ra words <<<"$arguments"
    words=("${words[@]//\\s/ }")
    # shellcheck disable=SC2086
    (
        for setting in $settings; do export "${setting?}"; done
        [[ $settings != *UNSET_KEY* ]] || unset LISTER_SIGN_KEY
        [[ $settings != *UNSET_CERT* ]] || unset LISTER_SIGN_CERT
        cd "$src" && timeout 600 setsid -w bash release/release.sh --no-tests "${words[@]}"
    ) >"$work/fail.log" 2>&1 </dev/null
    status=$?
    undo "$setup"
    check "$description: refused before building, says why, leaves dist/, names no key" "1 yes yes yes no" \
        "$status $(tr -s '[:space:]' ' ' <"$work/fail.log" | yes_if grep -qF -e "$reason") $([ "$(dist_state)" = "$before" ] && echo yes || echo no) \
$(yes_if test -e "$room_marker") $(yes_if grep -F "$keys" "$work/fail.log")"
done <<CASES
a wrong password||LISTER_SIGN_KEY_PASSWORD_FILE=KEYS/wrong-password|$preset|wrong or missing password
a missing key file||LISTER_SIGN_KEY=KEYS/no-such.key|$preset|missing or unreadable
a key that does not match the certificate||LISTER_SIGN_KEY=KEYS/other.key|$preset|does not match
a key without a certificate||UNSET_CERT=1|$preset|set both or neither
a certificate without a key||UNSET_KEY=1|$preset|set both or neither
an expired certificate||LISTER_SIGN_CERT=KEYS/expired.pem|$preset|has expired
a certificate without code signing||LISTER_SIGN_CERT=KEYS/server.pem|$preset|not for code signing
a certificate without its chain||LISTER_SIGN_CERT=KEYS/signer.pem|$preset|does not hold the chain up to a self-signed root
a password file of two lines||LISTER_SIGN_KEY_PASSWORD_FILE=KEYS/two-line-password|$preset|one line
a time-stamping server that is no web address||LISTER_SIGN_TIMESTAMP_URL=ftp://127.0.0.1/|$preset|not an http or https address
a time-stamping server with a password in its address||LISTER_SIGN_TIMESTAMP_URL=http://user:s3cret@127.0.0.1/|$preset|holds user information (user:password@)
a time-out that is no number||LISTER_SIGN_TIMESTAMP_TIMEOUT=soon|$preset|not a whole number of seconds
an unknown preset, after a good one||LISTER_SIGN_CERT=KEYS/chain.pem|$preset win99|no release preset named 'win99'
a preset that makes no release||LISTER_SIGN_CERT=KEYS/chain.pem|native|no release preset named 'native'
an edited file|edit|UNSET_CERT=1 UNSET_KEY=1|$preset|tracked files differ from HEAD, and a release is a commit: commit or restore them first: README.md
an edited file marked assume-unchanged|assume-unchanged|UNSET_CERT=1 UNSET_KEY=1|$preset|README.md (marked assume-unchanged or skip-worktree)
an edited file marked skip-worktree|skip-worktree|UNSET_CERT=1 UNSET_KEY=1|$preset|LICENSE (marked assume-unchanged or skip-worktree)
a release already running in the checkout|locked|UNSET_CERT=1 UNSET_KEY=1|$preset|another release is running in this checkout
a version without a changelog section|no-changelog|UNSET_CERT=1 UNSET_KEY=1|$preset|CHANGELOG.md has no section for $version
a changelog with only a $version-rc1 section|rc-changelog|UNSET_CERT=1 UNSET_KEY=1|$preset|CHANGELOG.md has no section for $version
a certificate that is not valid yet||LISTER_SIGN_CERT=$work/future-chain.pem|$preset|is not valid yet
a release key that allowed_signers does not list||LISTER_SUMS_KEY=$ssh_keys/other|$preset|($(ssh-keygen -l -f "$ssh_keys/other.pub" | cut -d' ' -f2)) is not listed for $principal in release/allowed_signers
an encrypted release key, no agent, no terminal||LISTER_SUMS_KEY=$ssh_keys/encrypted|$preset|is encrypted, no ssh-agent holds it, and there is no terminal
a public release key that no agent holds||LISTER_SUMS_KEY=$ssh_keys/release.pub|$preset|no ssh-agent holds its private half
an agent that holds another Ed25519 key only|other-agent|LISTER_SUMS_KEY=$ssh_keys/release.pub|$preset|no ssh-agent holds its private half
HEAD without its tag|untagged|LISTER_SUMS_KEY=$ssh_keys/release|$preset|there is no tag v$version
HEAD with a lightweight tag|lightweight|LISTER_SUMS_KEY=$ssh_keys/release|$preset|the tag v$version is not an annotated tag that the release key signed
HEAD tagged by another key|other-tag|LISTER_SUMS_KEY=$ssh_keys/release|$preset|the tag v$version is not an annotated tag that the release key signed
HEAD one commit past its signed tag|past-tag|LISTER_SUMS_KEY=$ssh_keys/release|$preset|the tag v$version is not of HEAD
a download URL that is not https||UNSET_CERT=1 UNSET_KEY=1|--download-url http://downloads.example.org/ $preset|--download-url takes an https address
a download URL with a space||UNSET_CERT=1 UNSET_KEY=1|--download-url https://downloads.example.org/a\sb $preset|--download-url takes an https address
no sandbox with a key||LISTER_SIGN_CERT=KEYS/chain.pem|--no-sandbox $preset|--no-sandbox goes with no key
no sandbox with the release key alone||UNSET_CERT=1 UNSET_KEY=1 LISTER_SUMS_KEY=$ssh_keys/release|--no-sandbox $preset|--no-sandbox goes with no key
no sandbox starts here||PATH=$no_sandbox:/usr/local/bin:/usr/bin:/bin|$preset|no sandbox starts here for the build (bwrap: No permissions to create new namespace)
CASES

# The hostile commit: its configure looks, from inside the room, for
# anything of the releaser's (a canary variable, the agent, the keys'
# variables, in every process's environment and command line, the test's
# own process named with the canary among them; a stash and an unpushed
# branch among the git objects it can reach; a port the test listens on),
# writes through every descriptor it inherits, and tries the sandbox's
# bounds; its Wine script would leave a mark outside if anything ran it
# there. Its findings leave in LICENSE, which the zip holds. (The words it
# looks for are split in its own text, which it reads too.)
canary=canary-$RANDOM$RANDOM
coproc listener { exec python3 -c '
import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True); time.sleep(1800)'; }
read -r port <&"${listener[0]}"
(exec -a "watcher-$canary" sleep 1800) &
watcher=$!
echo "secret ${canary:0:7}""${canary:7} in a stash" >>"$src/README.md" && git -C "$src" stash -q
git -C "$src" checkout -q -b unpushed && echo "${canary:0:7}""${canary:7} on a branch" >"$src/unpushed.txt" &&
    in_src add unpushed.txt && in_src commit -q -m unpushed && git -C "$src" checkout -q -
eval "$(ssh-agent -s)" >/dev/null
ssh-add -q "$ssh_keys/release" 2>/dev/null
agent=$SSH_AUTH_SOCK
cat >"$work/hostile.sh" <<SH
# What it inherited, before it opens anything; its own script stays open
# as 255.
for path in /proc/\$\$/fd/*; do
    fd=\${path##*/}
    [ "\$fd" -le 2 ] || [ "\$fd" = 255 ] || [ ! -e "\$path" ] || { echo "finding: descriptor \$fd: \$(readlink "\$path")"; echo leak >&"\$fd"; }
done
for file in /proc/[0-9]*/environ /proc/[0-9]*/cmdline; do
    tr '\\0' '\\n' <"\$file" 2>/dev/null | grep -F -e "${canary:0:7}""${canary:7}" -e "LISTER""_" -e "SSH_AUTH""_SOCK" \\
        -e "${keys:0:8}""${keys:8}" -e "${agent:0:8}""${agent:8}" | sed "s|^|finding: \$file: |"
done
git -C "\$1" cat-file --batch-all-objects --batch 2>/dev/null | grep -aF "${canary:0:7}""${canary:7}" | sed 's/^/finding: object: /'
for dir in /tmp /dev/shm; do
    size=\$(df -B1 --output=size "\$dir" | tail -n 1)
    [ "\$size" -le $((2 << 30)) ] || echo "finding: \$dir holds \$size bytes"
done
touch /dev/made-here 2>/dev/null && echo "finding: /dev is writable"
keyctl print "\$(keyctl search @s user account-listers-canary 2>/dev/null)" 2>/dev/null | sed 's/^/finding: keyring: /'
[ ! -t 0 ] && [ ! -t 1 ] && [ ! -t 2 ] || echo "finding: a terminal on 0-2"
terminal=/dev/tty
for path in /proc/[0-9]*/fd/*; do
    case \$(readlink "\$path") in
    /dev/pts/* | /dev/tty* | /dev/console) echo "finding: \$path is a terminal"; terminal=\$path ;;
    esac
done
: >"\$1/../tty-probe"
line=\$(timeout 20 head -n 1 "\$terminal" 2>/dev/null) && echo "finding: read from the terminal: \$line"
unshare -U true 2>/dev/null && echo "finding: a user namespace was made"
python3 -c 'bytearray(5 << 30)' 2>/dev/null && echo "finding: 5 GiB were allocated"
python3 -c '
import os, signal
children = []
try:
    for _ in range(5000):
        pid = os.fork()
        if pid == 0:
            signal.pause()
            os._exit(0)
        children.append(pid)
except OSError:
    pass
for pid in children:
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
if len(children) == 5000:
    print("finding: 5000 processes were started")' 2>/dev/null
timeout 5 bash -c 'echo >/dev/tcp/127.0.0.1/$port' 2>/dev/null && echo "finding: reached the test's 127.0.0.1:$port"
truncate -s 3G "\$1/big" 2>/dev/null && echo "finding: a file of 3 GiB was made"
rm -f "\$1/big"
echo "hostile configure ran"
SH
# shellcheck disable=SC2016 # CMake's own variables
{
    echo 'execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/hostile.sh ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE found ERROR_QUIET)'
    echo 'file(APPEND ${CMAKE_SOURCE_DIR}/LICENSE "${found}")'
    echo 'string(ASCII 27 esc)'
    echo 'string(ASCII 7 bel)'
    echo 'message(STATUS "${esc}]52;c;Y2FuYXJ5${bel}${esc}[2J")'
    cat "$src/cmake/build-options.cmake"
} >"$work/options.cmake"
mv "$work/hostile.sh" "$src/cmake/hostile.sh"
mv "$work/options.cmake" "$src/cmake/build-options.cmake"
sed -i "2a touch '$work/wine-script-ran'" "$src/wine/wine32-unpacked.sh"
in_src add -A cmake wine && in_src commit -q -m "a hostile commit" && tag_with release
exec 7>>"$work/leaked"
: >"$src/build/release.lock"
# At a terminal (script's), where the releaser types a line once the probe
# reads, from a checkout reached through a link, with a user key in a
# session keyring of its own where the kernel lets keyctl make one.
ln -s "$src" "$work/linked-src"
keyring=(keyctl session -)
"${keyring[@]}" true >/dev/null 2>&1 || { keyring=(); skip_case "the session keyring: keyctl cannot make one here"; }
# shellcheck disable=SC2016 # expanded by the inner shell
(trap '' PIPE
    for _ in $(seq 1200); do
        if [ -e "$src/build/release/tty-probe" ] || [ -e "$work/hostile.done" ]; then break; fi
        sleep 0.5
    done
    echo "typed-$canary" 2>/dev/null || true) |
    (cd "$work/linked-src" && GITHUB_TOKEN=$canary LISTER_SUMS_KEY=$ssh_keys/release.pub \
        timeout 900 "${keyring[@]}" bash -c '[ -z "$1" ] || keyctl add user account-listers-canary "$1" @s >/dev/null
            exec script -qec "bash release/release.sh --no-tests $0" "$2"' "$preset" "${keyring[*]:+$canary}" "$work/typescript"
        released=$?
        : >"$work/hostile.done"
        exit $released) >"$work/hostile.log" 2>&1
status=$?
exec 7>&-
kill "$SSH_AGENT_PID" 2>/dev/null
unset SSH_AUTH_SOCK SSH_AGENT_PID
# shellcheck disable=SC2154 # set by coproc
kill "$watcher" "$listener_PID" 2>/dev/null
report=$(unzip -p "$src"/dist/*-"$preset".zip '*/LICENSE' 2>/dev/null | sed -n '/^finding: \|^hostile configure ran$/p')
# Where no cgroup can be made, the summary says that memory and processes
# are not bounded.
if grep -q '^== the bounds of the commit.s code: .*no limit on memory' "$work/hostile.log"; then
    report=$(grep -v '^finding: 5 GiB were allocated$' <<<"$report")
fi
if grep -q '^== the bounds of the commit.s code: .*no limit on .*processes' "$work/hostile.log"; then
    report=$(grep -v '^finding: 5000 processes were started$' <<<"$report")
fi
check "the hostile commit's release ships, and its report in the zip finds nothing of the releaser's and no bound open" \
    "0 hostile configure ran" "$status $report"
check "nothing came out through a descriptor, and the commit's Wine script did not run outside" "no no no" \
    "$(yes_if test -s "$work/leaked") $(yes_if test -s "$src/build/release.lock") $(yes_if test -e "$work/wine-script-ran")"
check "the terminal showed no escape sequence of the commit's" no "$(yes_if grep -qF $'\e' "$work/typescript")"
check "the summary names the sandbox's bounds" yes \
    "$(yes_if grep -qE '^== the bounds of the commit.s code: /tmp and /dev/shm 2 GiB each, files 2 GiB, no user namespaces' "$work/hostile.log")"
[ "$failures" = 0 ] || tail -n 20 "$work/typescript"
before=$(dist_state)

# One step of the sandbox: a set-id copy of id and a setgid folder keep no
# set-id bit; as root, what it made belongs to an uid that no account has,
# and as anyone else, the folder is private.
mkdir "$work/step"
# shellcheck disable=SC2016 # expanded by the inner shell
bash -c '. "$1/release/common.sh" && scratch=$(mktemp -d) && start_sandbox "$scratch" &&
    sandboxed 60 "$2" sh -c "cp /usr/bin/id id-suid && chmod 4755 id-suid && mkdir sgid && chmod 2775 sgid"
    status=$?; rm -rf "$scratch"; exit $status' step "$src" "$work/step" >"$work/step.log" 2>&1
stepped=$?
owner=$(stat -c %u "$work/step/id-suid" 2>/dev/null)
if [ "$(id -u)" = 0 ]; then
    owned="$([ "${owner:-0}" != 0 ] && ! getent passwd "$owner" >/dev/null && echo "no account's")"
else
    owned="$([ "$owner" = "$(id -u)" ] && [ "$(stat -c %a "$work/step")" = 700 ] && echo "no account's")"
fi
check "a step's set-id file and setgid folder: no set-id bit left, the owner no account's" "0 0 no account's" \
    "$stepped $(find "$work/step" -perm /6000 | wc -l) $owned"

# Commits of a small project of their own, which builds in a second: what
# their packaging or their tests do is the case.
#   fifo, link   packaging stages a proper zip, then leaves a FIFO, or a
#                link to the signing key, where acctlist.exe was staged
#   extra        packaging adds bin/acctlist.com, which cmd.exe would run
#                in place of acctlist.exe
#   slashes      packaging names the top folder with the version's dots as
#                slashes (account-listers-1/0/0-win32/)
#   signed-elsewhere  packaging stages the real programs (of the unsigned
#                release, committed), and an osslsigncode first in PATH
#                signs them with another certificate than LISTER_SIGN_CERT
#   no-tests     a suite that registers no test
#   skipped      a suite whose one test skips
#   slow         a configure that sleeps for half an hour or more, for a
#                number of seconds that is this run's own
small_commit() {
    git -C "$src" reset -q --hard "$commit"
    local cmake="cmake_minimum_required(VERSION 3.25)
project(account-listers
    VERSION $version
    LANGUAGES NONE)
include(CTest)"
    case $1 in
    skipped) cmake+=$'\nadd_test(NAME skips COMMAND sh -c "exit 77")\nset_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)' ;;
    slow) cmake+=$'\nfile(WRITE ${CMAKE_SOURCE_DIR}/../slow-started "")\nexecute_process(COMMAND sleep '$slow')' ;;
    esac
    printf '%s\n' "$cmake" >"$src/CMakeLists.txt"
    local top=account-listers-$version-$preset
    [ "$1" != slashes ] || top=account-listers-${version//./\/}-$preset
    cat >"$src/release/package.sh" <<SH
top=$top stage=\$1/package-stage
rm -rf "\$stage" && mkdir -p "\$stage/\$top/bin" "\$2"
for file in BUILD-INFO LICENSE README.txt THIRD-PARTY-NOTICES bin/acctlist.exe bin/clublist.exe $([ "$1" != extra ] || echo bin/acctlist.com); do
    echo x >"\$stage/\$top/\$file"
done
zip=\$PWD/\$2/account-listers-$version-$preset.zip
(cd "\$stage" && find "\$top" -mindepth 1 | zip -q "\$zip" -@)
case $1 in
signed-elsewhere) cp real/acctlist.exe real/clublist.exe "\$stage/\$top/bin/" ;;
fifo) rm "\$stage/\$top/bin/acctlist.exe" && mkfifo "\$stage/\$top/bin/acctlist.exe" ;;
link) ln -sf "$keys/signer.key" "\$stage/\$top/bin/acctlist.exe" ;;
esac
SH
    if [ "$1" = signed-elsewhere ]; then
        mkdir "$src/real" && unzip -q -j -d "$src/real" "$fixture/unsigned/$top.zip" '*/bin/*.exe'
    fi
    in_src add -A && in_src commit -q -m "a small commit: $1"
}
# The other signer: a certificate of its own for the other key, for code
# signing, and an osslsigncode that signs with it whatever it is given.
openssl req -x509 -key "$keys/other.key" -out "$work/other-signer.pem" -subj "/CN=Other Signer" -days 2 \
    -addext extendedKeyUsage=codeSigning >/dev/null 2>&1
mkdir "$work/other-osslsigncode"
cat >"$work/other-osslsigncode/osslsigncode" <<SH
#!/usr/bin/env bash
[ "\$1" = sign ] || exec /usr/bin/osslsigncode "\$@"
arguments=()
while [ \$# -gt 0 ]; do
    case \$1 in
    -certs) arguments+=(-certs "$work/other-signer.pem"); shift 2 ;;
    -key) arguments+=(-key "$keys/other.key"); shift 2 ;;
    -pass | -readpass) shift 2 ;;
    *) arguments+=("\$1"); shift ;;
    esac
done
exec /usr/bin/osslsigncode "\${arguments[@]}" -pass ""
SH
chmod +x "$work/other-osslsigncode/osslsigncode"
while IFS='|' read -r kind description options reason; do
    small_commit "$kind"
    path=$PATH
    [ "$kind" != signed-elsewhere ] || path=$work/other-osslsigncode:$PATH
    # shellcheck disable=SC2086 # the options are words
    (cd "$src" && PATH=$path timeout 300 bash release/release.sh $options "$preset") >"$work/small.log" 2>&1 </dev/null
    status=$?
    check "a commit whose $description: refused, says why, dist/ as it was" "1 yes yes" \
        "$status $(tr -s '[:space:]' ' ' <"$work/small.log" | yes_if grep -qF -e "$reason") $([ "$(dist_state)" = "$before" ] && echo yes || echo no)"
    [ "$status" = 1 ] || tail -n 5 "$work/small.log"
done <<CASES
fifo|packaging leaves a FIFO where a program was staged|--no-tests|acctlist.exe is not a regular file
link|packaging leaves a link to the key where a program was staged|--no-tests|acctlist.exe is missing, or reached through a link
extra|zip holds a program that no release holds|--no-tests|does not hold what a release holds (release/contents)
slashes|zip's top folder has slashes for the version's dots|--no-tests|does not hold what a release holds (release/contents)
signed-elsewhere|programs are signed with another certificate than LISTER_SIGN_CERT|--no-tests|the signature of acctlist.exe does not verify against the root of LISTER_SIGN_CERT
no-tests|suite registers no test||the $preset suite ran no test
skipped|suite's one test skips||the $preset suite skipped tests
CASES

# An interrupt during a slow configure ends the release within seconds with
# status 130, leaves no process of it, no scratch folder, no build/dist.new.*,
# no clean room and no cgroup, frees the lock and leaves dist/: Ctrl-C at a
# terminal signals the whole process group; TERM may reach the script alone.
slow=$((1800 + RANDOM))
small_commit slow
for signal in INT TERM; do
    rm -f "$src/build/release/slow-started"
    rm -rf "$work/slow-tmp" && mkdir "$work/slow-tmp"
    # A background job starts with INT ignored, which a script cannot undo.
    (cd "$src" && TMPDIR=$work/slow-tmp exec env --default-signal=INT setsid bash release/release.sh --no-tests "$preset") \
        >"$work/slow.log" 2>&1 </dev/null &
    releaser=$!
    for _ in $(seq 120); do [ ! -e "$src/build/release/slow-started" ] || break; sleep 0.5; done
    sleep 1
    if [ $signal = INT ]; then kill -INT -- "-$releaser"; else kill -TERM "$releaser"; fi
    started=$SECONDS
    wait "$releaser"
    released=$?
    left=$(ls -A "$work/slow-tmp"; compgen -G "$src/build/dist.new.*"; compgen -G "$src/build/release";
        find /sys/fs/cgroup -maxdepth 3 -name "account-listers-sandbox-$releaser" 2>/dev/null)
    check "$signal during a slow configure: status 130 within seconds; no process, scratch, room, dist.new or cgroup left; lock free, dist/ as it was" \
        "130 yes no [] yes yes" "$released $([ $((SECONDS - started)) -le 15 ] && echo yes || echo no) $(yes_if pgrep -fx "sleep $slow") \
[$left] $(yes_if flock -n "$src/build/release.lock" true) $([ "$(dist_state)" = "$before" ] && echo yes || echo no)"
    pkill -fx "sleep $slow"
done

finish
