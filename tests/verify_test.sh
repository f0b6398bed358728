#!/usr/bin/env bash
# release/verify.sh on release_fixture.sh's releases, and on what a hostile
# party would serve in their place. The genuine releases, signed and not,
# verify renamed, from another checkout whose configuration tries to steer
# git, in a hostile setting; a zip that the key's list names but the rebuild
# does not reproduce is diagnosed. Everything else fails before any clone
# or build: what the key did not vouch for is never opened. Then the
# rebuilders' side: --rebuild prints the release's own lines, and
# count-rebuilds.sh counts signed statements.
# Usage: verify_test.sh FIXTURE-DIR PRESET
set -uo pipefail
fixture=$1 preset=$2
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

[ -f "$fixture/fixture.env" ] || skip_test "the shared releases were not made (the release_fixture test says why)"
for tool in zip unzip python3 bwrap ssh-keygen git; do
    command -v "$tool" >/dev/null || skip_test "$tool is not installed"
done
made() { sed -n "s/^$1=//p" "$fixture/fixture.env"; }
version=$(made version) commit=$(made commit) namespace=$(made namespace)
ssh_keys=$fixture/ssh-keys careless=$fixture/careless
top=$(basename "$(echo "$careless"/*-"$preset".zip)" .zip)
key_line=$(ssh-keygen -l -f "$ssh_keys/release.pub")
fingerprint=$(cut -d' ' -f2 <<<"$key_line")
yes_if() { if "$@" >/dev/null 2>&1; then echo yes; else echo no; fi; }

# The verifier's checkout: another clone, at a path with a space, whose
# .git/config names a gpg.ssh.program that says Good to everything, an
# allowed-signers file of another key, and an fsmonitor; each would leave
# a mark if it ran.
checkout="$work/a checkout"
git clone -q "$fixture/src" "$checkout" || { fail_case "cloning the fixture's checkout"; finish; }
for name in program fsmonitor; do
    printf '#!/bin/sh\ntouch "%s/ran-%s"\necho "Good \\"git\\" signature"\n' "$work" "$name" >"$work/$name"
    chmod +x "$work/$name"
done
echo "account-listers namespaces=\"git\" $(cut -d' ' -f1,2 "$ssh_keys/other.pub")" >"$work/other-allowed"
steer() {
    git -C "$1" config gpg.ssh.program "$work/program" && git -C "$1" config core.fsmonitor "$work/fsmonitor" &&
        git -C "$1" config gpg.ssh.allowedSignersFile "$work/other-allowed"
}
steer "$checkout"
# The verifier's setting: umask 077, another time zone and locale, GIT_DIR of
# another repository, a HOME whose git converts line ends, a TMPDIR reached
# through a link.
git init -q "$work/other" && mkdir "$work/home" "$work/tmp.real" && ln -s tmp.real "$work/tmp"
printf '[core]\n\tautocrlf = true\n' >"$work/home/.gitconfig"
# verify CHECKOUT ARGUMENT...: verify.sh from CHECKOUT in that setting; the
# status in $status, the output in $work/verify.log, the time in $took.
verify() {
    local from=$1 started=$SECONDS
    shift
    (cd "$work" && umask 077 && TZ=JST-9 LC_ALL=C.UTF-8 GIT_DIR=$work/other/.git HOME=$work/home TMPDIR=$work/tmp \
        timeout 1800 bash "$from/release/verify.sh" "$@") >"$work/verify.log" 2>&1 </dev/null
    status=$? took=$((SECONDS - started))
}

# The downloads: the genuine release renamed with a space; the unsigned
# release of the same build; a zip that the key's list names but that no
# rebuild makes (another toolchain, says its BUILD-INFO).
copy_release() { mkdir -p "$2" && find "$1" -maxdepth 1 -type f -exec cp -t "$2" {} +; }
sign_list() { rm -f "$1/SHA256SUMS.sig" && ssh-keygen -q -Y sign -f "$ssh_keys/${2:-release}" -n "${3:-$namespace}" "$1/SHA256SUMS"; }
copy_release "$careless" "$work/dl" && copy_release "$fixture/unsigned" "$work/differs" &&
    mv "$work/dl/$top.zip" "$work/dl/the release.zip"
python3 - "$fixture/unsigned/$top.zip" "$work/differs/$top.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z, zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as out:
    for info in z.infolist():
        data = z.read(info)
        if info.filename.endswith("/BUILD-INFO"):
            data = data.replace(b"package: zip ", b"package: zip 9.9 of another machine, not ")
        out.writestr(info, data)
EOF
(cd "$work/differs" && sha256sum -- "$top.zip" >SHA256SUMS) && sign_list "$work/differs"

# The genuine zip alone, named as a path relative to where verify.sh is run.
verify "$checkout" --key "$key_line" "dl/the release.zip"
check "the genuine zip, renamed: ok, naming its zip, version, preset, tag, commit and key" yes \
    "$(yes_if grep -qxF "ok   the release.zip: $top.zip, version $version, preset $preset, tag v$version of $commit, signed by the release key $fingerprint" "$work/verify.log")"
check "the genuine zip alone: status 0, and the last line says it passed, with the key" \
    "0 == all 1 zip(s) verified: signed by the release key $fingerprint and rebuilt identically" "$status $(tail -n 1 "$work/verify.log")"
verify "$checkout" --key "$key_line" "$fixture/unsigned/$top.zip" "$work/differs/$top.zip"
check "the unsigned zip of the same build: ok" yes \
    "$(yes_if grep -qxF "ok   $top.zip: $top.zip, version $version, preset $preset, tag v$version of $commit, signed by the release key $fingerprint" "$work/verify.log")"
check "a listed zip that the rebuild does not reproduce: FAIL, with the toolchain that differs" "yes yes yes" \
    "$(yes_if grep -qF "FAIL $top.zip: $top.zip differs from the rebuild of v$version ($commit)" "$work/verify.log") \
$(yes_if grep -qF "released with zip 9.9 of another machine" "$work/verify.log") \
$(yes_if grep -qE 'diffoscope' "$work/verify.log")"
check "the last line counts the zips that failed, status 1" "1 FAIL 1 of 2 zip(s) not verified" \
    "$status $(tail -n 1 "$work/verify.log")"
check "the checkout's own configuration ran nothing; nothing is left in TMPDIR" "no no " \
    "$(yes_if test -e "$work/ran-program") $(yes_if test -e "$work/ran-fsmonitor") $(ls -A "$work/tmp")"
[ "$failures" = 0 ] || tail -n 30 "$work/verify.log"

# What fails before any clone or build, each in its own call from the same
# checkout: the verdict's reason, within a minute, no rebuild, nothing left.
# Zips beside the genuine list that it does not name: a byte changed, a
# bomb, an entry that climbs out of its folder.
# flip_byte FILE OFFSET: the byte at OFFSET becomes another (its lowest bit
# flipped), whatever it was, so that the file surely changes.
flip_byte() {
    python3 -c 'import sys
path, offset = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, "rb").read())
data[offset] ^= 1
open(path, "wb").write(data)' "$1" "$2"
}
cp "$work/dl/the release.zip" "$work/dl/changed.zip" && flip_byte "$work/dl/changed.zip" 200
python3 - "$work/dl" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + "/bomb.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("account-listers/BUILD-INFO", b"\0" * 200_000_000)
with zipfile.ZipFile(sys.argv[1] + "/climbs.zip", "w") as z:
    z.writestr("../../climbed", b"out")
EOF
truncate -s 65M "$work/dl/huge.zip"
# Lists as a stranger could hand them over, beside the genuine zip.
variant() {
    copy_release "$careless" "$work/$1" || return
    case $1 in
    unlisted-key) sign_list "$work/$1" other ;;
    other-namespace) sign_list "$work/$1" release file ;;
    edited) flip_byte "$work/$1/SHA256SUMS" 0 ;;
    no-signature) rm "$work/$1/SHA256SUMS.sig" ;;
    big-list) head -c 70000 /dev/zero | tr '\0' '#' >>"$work/$1/SHA256SUMS" ;;
    big-signature) head -c 5000 /dev/zero >>"$work/$1/SHA256SUMS.sig" ;;
    changed-signature) flip_byte "$work/$1/$top.acctlist.exe.p7" 100 ;;
    half-signed) sed -i "/ $top\.clublist\.exe\.p7\$/d" "$work/$1/SHA256SUMS" && sign_list "$work/$1" ;;
    esac
}
for name in unlisted-key other-namespace edited no-signature big-list big-signature changed-signature half-signed; do
    variant "$name" || fail_case "making the list $name"
done
# Checkouts where v<version> is not the release key's tag of the commit: none,
# a lightweight tag, another key's, a fork's of that name fetched first, and
# a tag object that the key signed for another version, under v<version>.
tag_in() {
    git -C "$1" -c user.name=t -c user.email=t@example.org -c gpg.format=ssh -c "user.signingkey=$ssh_keys/$2" \
        tag -f -s -m "$3" "$3" "${4:-HEAD}" >/dev/null
}
for name in untagged lightweight other-key fork renamed-tag fork-origin; do
    git clone -q --no-tags "$fixture/src" "$work/$name" || fail_case "cloning $name"
done
git -C "$work/lightweight" tag "v$version"
tag_in "$work/other-key" other "v$version"
steer "$work/other-key"
{ git -C "$work/fork-origin" -c user.name=f -c user.email=f@example.org commit -q --allow-empty -m fork &&
    tag_in "$work/fork-origin" other "v$version" && git -C "$work/fork" remote add fork "$work/fork-origin" &&
    git -C "$work/fork" fetch -q fork "refs/tags/*:refs/tags/*" &&
    { git -C "$work/fork" fetch -q --tags origin 2>/dev/null || true; }; } ||
    fail_case "fetching the fork's tag"
tag_in "$work/renamed-tag" release v9.9.9 &&
    git -C "$work/renamed-tag" update-ref "refs/tags/v$version" "$(git -C "$work/renamed-tag" rev-parse v9.9.9)"
rm -f "$work/ran-program" "$work/ran-fsmonitor"
while IFS='|' read -r description from arguments reason; do
    [ "$from" != . ] || from=$checkout
    # The arguments are words; \s in one stands for a space.
    read -ra words <<<"${arguments//KEY/$fingerprint}"
    words=("${words[@]//WORK/$work}")
    words=("${words[@]//\\s/ }")
    verify "$from" "${words[@]}"
    check "$description: refused, says why, at once, nothing rebuilt or left" "yes yes no " \
        "$([ "$status" -ge 1 ] && tr -s '[:space:]' ' ' <"$work/verify.log" | yes_if grep -qF -e "$reason") \
$([ $took -le 60 ] && echo yes || echo no) $(yes_if grep -q rebuilding "$work/verify.log") $(ls -A "$work/tmp")"
done <<CASES
a zip with a byte changed|.|--key KEY WORK/dl/changed.zip|changed.zip: its SHA-256 $(sha256sum <"$work/dl/changed.zip" | cut -c1-64) is not listed once in the signed SHA256SUMS; not opened
a zip bomb|.|--key KEY WORK/dl/bomb.zip|bomb.zip: its SHA-256
a zip whose entry climbs out|.|--key KEY WORK/dl/climbs.zip|climbs.zip: its SHA-256
a zip of 65 MiB|.|--key KEY WORK/dl/huge.zip|more than a release zip can be; not opened
a list that a key not listed signed|.|--key KEY WORK/unlisted-key/$top.zip|SHA256SUMS.sig is not the release key's signature
a list signed under another namespace|.|--key KEY WORK/other-namespace/$top.zip|SHA256SUMS.sig is not the release key's signature
a list edited after signing|.|--key KEY WORK/edited/$top.zip|SHA256SUMS.sig is not the release key's signature
a list without its signature|.|--key KEY WORK/no-signature/$top.zip|no SHA256SUMS and SHA256SUMS.sig beside it
a list of more than 64 KiB|.|--key KEY WORK/big-list/$top.zip|SHA256SUMS is larger than 65536 bytes
a signature of more than 4 KiB|.|--key KEY WORK/big-signature/$top.zip|SHA256SUMS.sig is larger than 4096 bytes
a program's signature that is not the one listed|.|--key KEY WORK/changed-signature/$top.zip|$top.acctlist.exe.p7 is missing beside SHA256SUMS, or not the file that it lists
a signed list that names acctlist's signature and not clublist's|.|--key KEY WORK/half-signed/$top.zip|SHA256SUMS lists the signatures of some programs only
another version than the one wanted|.|--key KEY --version 9.9 WORK/dl/the\srelease.zip|of version $version, not 9.9: an older or another release
a key that allowed_signers does not list|.|--key $(ssh-keygen -l -f "$ssh_keys/other.pub" | cut -d' ' -f2) WORK/dl/changed.zip|is no release key of this project
a key that is no key|.|--key SHA256:short WORK/dl/changed.zip|is no release key of this project
a zip without --key|.|WORK/dl/changed.zip|without it, --rebuild TAG makes a rebuilder's statement
no tag of the version|$work/untagged|--key KEY WORK/dl/the\srelease.zip|there is no tag v$version
a lightweight tag|$work/lightweight|--key KEY WORK/dl/the\srelease.zip|the tag v$version is not an annotated tag that the release key signed
a tag that another key signed, in a checkout that steers git|$work/other-key|--key KEY WORK/dl/the\srelease.zip|the tag v$version is not an annotated tag that the release key signed
a fork's tag of the name, fetched first|$work/fork|--key KEY WORK/dl/the\srelease.zip|the tag v$version is not an annotated tag that the release key signed
the key's tag for another version, under the name|$work/renamed-tag|--key KEY WORK/dl/the\srelease.zip|was made for another name
CASES
# A zip whose name holds an escape sequence is named with ? in its place,
# and no ESC byte reaches the output.
cp "$work/dl/changed.zip" "$work/dl/"$'\e'"[2J.zip"
verify "$checkout" --key "$fingerprint" "$work/dl/"$'\e'"[2J.zip"
check "a zip named with ESC [2J: shown as ?[2J, no ESC byte out" "1 yes no" \
    "$status $(yes_if grep -qF 'FAIL ?[2J.zip: its SHA-256' "$work/verify.log") $(yes_if grep -qF $'\e' "$work/verify.log")"
check "the steering configuration ran nothing in any of these" "no no" \
    "$(yes_if test -e "$work/ran-program") $(yes_if test -e "$work/ran-fsmonitor")"

# Where strace is installed: before the key vouched, no process but a byte
# copier or sha256sum opened the unlisted zips.
if command -v strace >/dev/null; then
    (cd "$work" && TMPDIR=$work/tmp strace -f -qq --pidns-translation -e trace=openat,execve,clone,clone3,fork,vfork \
        -o "$work/strace.log" bash "$checkout/release/verify.sh" --key "$fingerprint" "$work/dl/bomb.zip" "$work/dl/climbs.zip") \
        >/dev/null 2>&1
    # shellcheck disable=SC2016 # awk's own
    # The program each process runs, and its parent (a child's pid as this
    # namespace sees it, for those that bwrap's own namespace forked).
    lineage='/execve\(/ && / = 0$/ { split($0, a, "\""); n = split(a[2], p, "/"); program[$1] = p[n] }
        /(clone|clone3|fork|vfork)(\(| resumed>)/ {
            if (match($0, /\/\* [0-9]+ in strace/)) child = substr($0, RSTART + 3, RLENGTH - 13)
            else if (match($0, / = [0-9]+$/)) child = substr($0, RSTART + 3)
            else next
            parent[child + 0] = $1 }'
    check "only a byte copier and sha256sum opened the unlisted zips" "head" \
        "$(awk "$lineage"'/openat\(.*(bomb|climbs)\.zip"/ { print program[$1] }' "$work/strace.log" | sort -u | paste -sd ' ')"
    check "ssh-keygen read SHA256SUMS.sig in the sandbox, under bwrap" "ssh-keygen under bwrap" \
        "$(awk "$lineage"'/openat\(.*\/exam\/SHA256SUMS\.sig", O_RDONLY/ {
                under = "outside"
                for (pid = $1 + 0; pid in program || pid in parent; pid = parent[pid] + 0) {
                    if (program[pid] == "bwrap") { under = "under bwrap"; break }
                    if (!(pid in parent)) break
                }
                print program[$1], under }' "$work/strace.log" | sort -u | paste -sd ' ')"
else
    skip_case "which processes open an unlisted zip: strace is not installed"
fi

# No sandbox starts: stopped, with the way past.
(PATH=$no_sandbox:$PATH && verify "$checkout" --key "$fingerprint" "$work/dl/the release.zip" &&
    echo "$status $(yes_if grep -qF 'no sandbox starts here for the rebuild (bwrap: No permissions' "$work/verify.log")") \
    >"$work/no-sandbox.result"
check "no sandbox starts: stopped, says why and the way past" "2 yes" "$(cat "$work/no-sandbox.result")"

# Ended by TERM in the middle of a rebuild, the verifier leaves nothing.
(cd "$work" && TMPDIR=$work/tmp exec bash "$checkout/release/verify.sh" --rebuild "v$version" --preset "$preset") \
    >"$work/term.log" 2>&1 </dev/null &
verifier=$!
for _ in $(seq 240); do compgen -G "$work/tmp/*/room-*/src/build" >/dev/null && break; sleep 0.5; done
sleep 3
kill -TERM "$verifier"
started=$SECONDS
wait "$verifier"
check "TERM during the rebuild: ended within seconds, nothing left in TMPDIR, no process" "130 yes  no" \
    "$? $([ $((SECONDS - started)) -le 15 ] && echo yes || echo no) $(ls -A "$work/tmp") $(yes_if pgrep -f "$work/tmp")"

# A rebuilder's statement: --rebuild with the release's signatures prints
# the release's own lines for the preset, and nothing of a file beside them
# whose name is no program's signature (an escape sequence, here).
mkdir "$work/rebuilds"
copy_release "$careless" "$work/signatures" && echo x >"$work/signatures/$top."$'\e[2J'".exe.p7"
(cd "$work" && bash "$checkout/release/verify.sh" --rebuild "v$version" --preset "$preset" --signatures signatures) \
    >"$work/rebuilds/statement" 2>"$work/rebuild.log" </dev/null
grep -F " $top." "$careless/SHA256SUMS" >"$work/rebuilds/sums"
check "--rebuild prints the release's own SHA256SUMS lines" "0 $(cat "$work/rebuilds/sums")" "$? $(cat "$work/rebuilds/statement")"

# A tag whose configure leaves a FIFO as the room's .git/HEAD (a small
# project of its own, which builds in a second), and a --signatures folder
# that holds only a FIFO named as acctlist's signature: the rebuild gives
# its lines within a minute, reading nothing of the room's git after the
# build and nothing of DIR but regular files.
git clone -q "$fixture/src" "$work/fifo-head"
cat >"$work/fifo-head/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(account-listers VERSION $version LANGUAGES NONE)
execute_process(COMMAND sh -c "rm -f .git/HEAD && mkfifo .git/HEAD" WORKING_DIRECTORY \${CMAKE_SOURCE_DIR})
EOF
cat >"$work/fifo-head/release/package.sh" <<EOF
mkdir -p "\$2" && echo x >"\$1/x" && (cd "\$1" && zip -q "\$OLDPWD/\$2/account-listers-$version-$preset.zip" x)
EOF
git -C "$work/fifo-head" -c user.name=t -c user.email=t@example.org commit -q -am "a FIFO as .git/HEAD" &&
    git -C "$work/fifo-head" tag -f "v$version" >/dev/null
mkdir "$work/fifo-signatures" && mkfifo "$work/fifo-signatures/account-listers-$version-$preset.acctlist.exe.p7"
started=$SECONDS
(cd "$work" && TMPDIR=$work/tmp timeout 300 bash "$work/fifo-head/release/verify.sh" --rebuild "v$version" --preset "$preset" \
    --signatures "$work/fifo-signatures") >"$work/fifo-head.log" 2>&1 </dev/null
check "--rebuild of a tag whose build leaves a FIFO as .git/HEAD, with a FIFO for a signature: its lines within a minute" "0 yes yes" \
    "$? $(yes_if grep -qE "^[0-9a-f]{64}  account-listers-$version-$preset\.zip$" "$work/fifo-head.log") \
$([ $((SECONDS - started)) -le 60 ] && echo yes || echo no)"

# count-rebuilds.sh: alice's statement matches; bob's differs; carol's is
# signed by alice's key, which is listed as alice's alone; dave's files are
# links to a FIFO, which must not hold the count.
rebuild_namespace=$(sed -n 's/^rebuild-namespace: //p' "$checkout/release/identity")
project=$work/project
mkdir -p "$project/release" "$project/rebuilds/$version"
cp "$checkout/release/identity" "$project/release/"
for name in alice bob carol; do
    ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$work/$name"
    echo "$name namespaces=\"$rebuild_namespace\" $(cut -d' ' -f1,2 "$work/$name.pub")" >>"$project/rebuilds/allowed_signers"
    mkdir "$project/rebuilds/$version/$name" && cp "$work/rebuilds/statement" "$project/rebuilds/$version/$name/SHA256SUMS"
done
echo "0000000000000000000000000000000000000000000000000000000000000000  extra.zip" >>"$project/rebuilds/$version/bob/SHA256SUMS"
for name in alice bob carol; do
    signer=$name
    [ "$name" != carol ] || signer=alice
    ssh-keygen -q -Y sign -f "$work/$signer" -n "$rebuild_namespace" "$project/rebuilds/$version/$name/SHA256SUMS"
done
# erin's SHA256SUMS is a link to alice's, beside erin's own good signature
# of it; a folder named with an escape sequence is shown with ? for ESC.
ssh-keygen -q -t ed25519 -N '' -C erin -f "$work/erin"
echo "erin namespaces=\"$rebuild_namespace\" $(cut -d' ' -f1,2 "$work/erin.pub")" >>"$project/rebuilds/allowed_signers"
mkdir "$project/rebuilds/$version/erin" && ln -s ../alice/SHA256SUMS "$project/rebuilds/$version/erin/SHA256SUMS" &&
    cp "$work/rebuilds/statement" "$work/erin-sums" && ssh-keygen -q -Y sign -f "$work/erin" -n "$rebuild_namespace" "$work/erin-sums" &&
    mv "$work/erin-sums.sig" "$project/rebuilds/$version/erin/SHA256SUMS.sig"
mkdir "$project/rebuilds/$version/"$'\e'"[2J" && cp "$project/rebuilds/$version/alice/"* "$project/rebuilds/$version/"$'\e'"[2J/"
mkdir "$project/rebuilds/$version/dave" && mkfifo "$work/fifo" &&
    ln -s "$work/fifo" "$project/rebuilds/$version/dave/SHA256SUMS" && ln -s "$work/fifo" "$project/rebuilds/$version/dave/SHA256SUMS.sig"
started=$SECONDS
check "count-rebuilds: one matches, by its key; one differs, one signed by another's key, two of links, one named with ESC, at once" \
    "1 rebuilder matches|match alice $(ssh-keygen -l -f "$work/alice.pub" | cut -d' ' -f2)|no ?[2J|no bob|no carol|no dave|no erin yes" \
    "$(cd "$project" && timeout 120 bash "$checkout/release/count-rebuilds.sh" "$version" "$work/rebuilds/sums" | LC_ALL=C sort | paste -sd '|') \
$([ $((SECONDS - started)) -le 30 ] && echo yes || echo no)"
# Keys are counted, not names: an allowed_signers that could let one key
# pass for several rebuilders is refused whole, naming its line. A row's
# \n parts the file's lines.
alice_key=$(cut -d' ' -f1,2 "$work/alice.pub")
while IFS='|' read -r description line reason; do
    printf '%b\n' "$line" >"$work/allowed-variant"
    check "count-rebuilds with $description: refused, naming the line" "2 yes" \
        "$(cd "$project" && bash "$checkout/release/count-rebuilds.sh" "$version" "$work/rebuilds/sums" "$work/allowed-variant" \
            >/dev/null 2>"$work/count.log"; echo "$? $(tr -s '[:space:]' ' ' <"$work/count.log" | yes_if grep -qF -e "$reason")")"
done <<CASES
one key under a list of names|alice,bob,carol namespaces="$rebuild_namespace" $alice_key|line 1: the name alice,bob,carol is not one literal name
one key under a pattern|* namespaces="$rebuild_namespace" $alice_key|line 1: the name * is not one literal name
one key under two names|alice namespaces="$rebuild_namespace" $alice_key\\nbob namespaces="$rebuild_namespace" $alice_key|line 2: the key of alice again, under bob
a certificate authority|alice cert-authority,namespaces="$rebuild_namespace" $alice_key|line 1: an option other than namespaces
CASES
check "count-rebuilds from a subdirectory: refused, and says where to run it" "2 yes" \
    "$(cd "$project/rebuilds" && bash "$checkout/release/count-rebuilds.sh" "$version" "$work/rebuilds/sums" >/dev/null 2>"$work/count.log"
        echo "$? $(yes_if grep -qF "run it from the project's root" "$work/count.log")")"

finish
