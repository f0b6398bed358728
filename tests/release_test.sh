#!/usr/bin/env bash
# The release chain, on the releases that release_fixture.sh made of the
# checkout's last commit with throwaway release keys and a signed tag,
# signed with a throwaway code-signing certificate whose key is encrypted:
#   - the careless releaser's release (compiler, zip, make, CMake and git
#     variables set, git converting line ends, another repository in
#     GIT_DIR, an untracked file, umask 002) of both presets without tests,
#     and the documented path, a release of win64 with its tests: the same
#     win64 zip, the commit named, the keys nowhere but in the signatures;
#   - the package managers' manifests that --download-url asks for, checked
#     against SHA256SUMS and the zips, and none without it;
#   - SHA256SUMS signed by the release key, held by ssh-agent for one
#     release and a key file for the other, the same bytes either way, and
#     checked by the command that README.txt gives;
#   - the signatures, and the signed programs run;
#   - what must stop a release before it changes dist/ (in a copy of the
#     fixture's checkout): faults of the key, unknown presets, edited files
#     (also those git was told to overlook), a release already running in
#     the checkout, faults of the release key and its tag, a version without
#     a changelog section; and a release whose tests cannot run the programs;
#   - commits whose code, in the sandbox, looks for the signing key and the
#     network, or leaves a link in its room and names the key as its zip.
# Usage: release_test.sh FIXTURE-DIR PRESET EMULATOR...
set -uo pipefail
fixture=$1 preset=$2
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"

yes_if() { if "$@" >/dev/null 2>&1; then echo yes; else echo no; fi; }

[ -f "$fixture/fixture.env" ] || skip_test "the shared releases were not made (the release_fixture test says why)"
for tool in osslsigncode openssl zip unzip flock ssh-keygen setsid python3; do
    command -v "$tool" >/dev/null || skip_test "$tool is not installed"
done
# What release_fixture.sh made.
made() { sed -n "s/^$1=//p" "$fixture/fixture.env"; }
version=$(made version) principal=$(made principal) namespace=$(made namespace)
download_url=$(made download_url) commit=$(made commit) commit_time=$(made commit_time)
release_fingerprint=$(made release_fingerprint) documented=$(made documented)
keys=$fixture/keys ssh_keys=$fixture/ssh-keys
# The refusals change the checkout: they get a copy, its dist/ and clean
# room included.
src=$work/src
cp -a "$fixture/src" "$src" || { fail_case "copying the fixture's checkout"; finish; }
in_src() { git -C "$src" -c user.name=t -c user.email=t@example.org -c gpg.format=ssh "$@"; }
tag_with() { in_src -c "user.signingkey=$ssh_keys/$1" tag -f -s -m "v$version" "v$version" >/dev/null; }
export LISTER_SIGN_CERT=$keys/chain.pem LISTER_SIGN_KEY=$keys/signer.key
export LISTER_SIGN_KEY_PASSWORD_FILE=$keys/password
unset LISTER_SIGN_TIMESTAMP_URL SOURCE_DATE_EPOCH SSH_AUTH_SOCK SSH_AGENT_PID

careless=$fixture/careless
zip=$(echo "$careless"/*-"$preset".zip)
check "the careless release: the untracked file is named, and did not block" yes \
    "$(grep -A3 '^== not in the release (untracked):' "$fixture/careless.log" | grep -q notes.txt && echo yes || echo no)"
check "SHA256SUMS lists a zip of each release preset, and they check out" \
    "$(bash -c '. "$1/release/common.sh" && release_presets' presets "$src" | wc -l) yes" \
    "$(grep -c '\.zip$' "$careless/SHA256SUMS") $(cd "$careless" && yes_if sha256sum -c SHA256SUMS)"
check "the zip names the commit and its preset" "yes yes" \
    "$(unzip -p "$zip" '*/BUILD-INFO' | yes_if grep -qx "commit: $commit") \
$(unzip -p "$zip" '*/BUILD-INFO' | yes_if grep -qx "preset: $preset")"

# The manifests, read as Scoop and winget read them, checked against the
# formats' documentation, SHA256SUMS and the zips themselves. Each finding
# is a line; none is the pass.
check "the Scoop and winget manifests agree with SHA256SUMS and the zips" "" \
    "$(python3 "$(dirname "$0")/manifests_check.py" "$careless" "$download_url" "$version" "$src/release/presets" 2>&1)"
# SHA256SUMS, signed by the key in ssh-agent, checked by README.txt's own
# command; signed again from the key's file, the same bytes.
readme_command=$(unzip -p "$zip" '*/README.txt' | tr -d '\r' | sed -n 's/^ *\(ssh-keygen -Y verify .*\)$/\1/p' | head -n 1)
check "README.txt's command checks the signed SHA256SUMS beside the zips" \
    "Good \"$namespace\" signature for $principal with ED25519 key $release_fingerprint" \
    "$(cd "$careless" && bash -c "$readme_command" 2>&1)"
check "the zips come with the project's allowed_signers" yes \
    "$(yes_if cmp "$src/release/allowed_signers" "$careless/allowed_signers")"
mkdir "$work/again" && cp "$careless/SHA256SUMS" "$work/again/"
# shellcheck disable=SC2016 # expanded by the inner shell
bash -c '. "$1/release/common.sh" && . "$1/release/release-key.sh" && cd "$1" &&
    check_sums_key "$2" "$3" "$4" "$5" && sign_sums "$5" "$5/SHA256SUMS"' \
    sign "$src" "$ssh_keys/release" "$version" "$commit" "$work/again" >"$work/again.log" 2>&1
check "the same SHA256SUMS signed again, from the key file, gives the same bytes" yes \
    "$(yes_if cmp "$careless/SHA256SUMS.sig" "$work/again/SHA256SUMS.sig")"

# The documented path: a signed release with its tests.
check "the signed release of $documented with its tests" yes "$(yes_if grep -q '^== release of' "$fixture/documented.log")"
check "the careless releaser's $documented zip is the same" yes \
    "$(yes_if cmp "$careless/account-listers-"*-"$documented".zip "$src"/dist/*-"$documented".zip)"
check "nothing in the release's output or its clean room names the keys" no \
    "$(yes_if grep -rlF -e "$keys" -e "$ssh_keys" "$fixture/documented.log" "$fixture/careless.log" "$src/build/release")"
check "the release with its tests has a signed SHA256SUMS" "Good" \
    "$(cd "$src/dist" && bash -c "$readme_command" 2>&1 | cut -c1-4)"
check "the summary says that the signed release has no time stamp" yes \
    "$(yes_if grep -q '^== signed without a time stamp' "$fixture/documented.log")"
check "without --download-url: no manifests, and one line says so" "no no yes" \
    "$(yes_if test -e "$src/dist/scoop") $(yes_if test -e "$src/dist/winget") \
$(yes_if grep -qx '== no package manifests: --download-url is not given' "$fixture/documented.log")"

unpacked=$work/unpacked
mkdir "$unpacked" && (cd "$unpacked" && unzip -q "$zip")
bin=$(echo "$unpacked"/*/bin)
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
done

# The signed programs run.
out=$(env -i PATH=/usr/bin:/bin LC_ALL=C USER=alice HOME=/home/alice SHELL=/bin/sh \
    "${emulator[@]}" "$bin/acctlist.exe" 2>"$work/err")
check "the signed acctlist runs" "0 alice::0:0:alice:C:/:/bin/sh" "$? $(printf '%s' "$out" | tr -d '\r')"
out=$(env -i PATH=/usr/bin:/bin LC_ALL=C "${emulator[@]}" "$bin/clublist.exe" 2>"$work/err")
check "the signed clublist runs" "0:" "$?:$out"

# What must stop a release before it builds anything: each fails with its
# reason, names no path of the key and no credential, leaves the previous
# dist/ as it was and the clean room untouched.
dist_state() { (cd "$src/dist" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
before=$(dist_state)
room_marker=$src/build/release/src/build/untouched
touch "$room_marker"
silent_port=""
if command -v python3 >/dev/null; then
    # A time-stamping server that accepts the connection and never answers.
    coproc silent { exec python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True); time.sleep(600)'; }
    read -r silent_port <&"${silent[0]}"
fi
# A bwrap that cannot start, as where user namespaces are off.
mkdir "$work/no-sandbox"
printf '#!/bin/sh\necho "bwrap: No permissions to create new namespace" >&2\nexit 1\n' >"$work/no-sandbox/bwrap"
chmod +x "$work/no-sandbox/bwrap"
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
    esac
}
undo() {
    case $1 in
    assume-unchanged) git -C "$src" update-index --no-assume-unchanged README.md ;;
    skip-worktree) git -C "$src" update-index --no-skip-worktree LICENSE ;;
    locked) kill "$locker" 2>/dev/null; wait "$locker" 2>/dev/null ;;
    untagged | lightweight | other-tag) tag_with release ;;
    no-changelog) git -C "$src" reset -q --hard "$commit" ;;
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
an encrypted DER key||LISTER_SIGN_KEY=KEYS/signer.der|$preset|is not PEM
an unknown preset, after a good one||LISTER_SIGN_CERT=KEYS/chain.pem|$preset win99|no release preset named 'win99'
a preset that makes no release||LISTER_SIGN_CERT=KEYS/chain.pem|native|no release preset named 'native'
a time-stamping server that is no web address||LISTER_SIGN_TIMESTAMP_URL=ftp://127.0.0.1/|$preset|not an http or https address
a time-out that is no number||LISTER_SIGN_TIMESTAMP_TIMEOUT=soon|$preset|not a whole number of seconds
a time stamp that is no number||SOURCE_DATE_EPOCH=soon|$preset|SOURCE_DATE_EPOCH is not a number of seconds
an edited file|edit|UNSET_CERT=1 UNSET_KEY=1|$preset|tracked files differ from HEAD, and a release is a commit: commit or restore them first: README.md
an edited file marked assume-unchanged|assume-unchanged|UNSET_CERT=1 UNSET_KEY=1|$preset|README.md (marked assume-unchanged or skip-worktree)
an edited file marked skip-worktree|skip-worktree|UNSET_CERT=1 UNSET_KEY=1|$preset|LICENSE (marked assume-unchanged or skip-worktree)
a release already running in the checkout|locked|UNSET_CERT=1 UNSET_KEY=1|$preset|another release is running in this checkout
a version without a changelog section|no-changelog|UNSET_CERT=1 UNSET_KEY=1|$preset|CHANGELOG.md has no section for $version
a release key that allowed_signers does not list||LISTER_SUMS_KEY=$ssh_keys/other|$preset|($(ssh-keygen -l -f "$ssh_keys/other.pub" | cut -d' ' -f2)) is not listed for $principal in release/allowed_signers
an encrypted release key, no agent, no terminal||LISTER_SUMS_KEY=$ssh_keys/encrypted|$preset|is encrypted, no ssh-agent holds it, and there is no terminal
a public release key that no agent holds||LISTER_SUMS_KEY=$ssh_keys/release.pub|$preset|no ssh-agent holds its private half
HEAD without its tag|untagged|LISTER_SUMS_KEY=$ssh_keys/release|$preset|there is no tag v$version
HEAD with a lightweight tag|lightweight|LISTER_SUMS_KEY=$ssh_keys/release|$preset|the tag v$version is not an annotated tag
HEAD tagged by another key|other-tag|LISTER_SUMS_KEY=$ssh_keys/release|$preset|the tag v$version is not signed by the release key
a download URL that is not https||UNSET_CERT=1 UNSET_KEY=1|--download-url http://downloads.example.org/ $preset|--download-url takes an https address
a download URL with a space||UNSET_CERT=1 UNSET_KEY=1|--download-url https://downloads.example.org/a\sb $preset|--download-url takes an https address
no sandbox starts here||PATH=$work/no-sandbox:/usr/local/bin:/usr/bin:/bin|$preset|no sandbox starts here for the build (bwrap: No permissions to create new namespace)
CASES

# The packaging step, on the last release's build: it checks the key too,
# and a time-stamping server that does not answer fails the signing in
# time, named without its credentials. Neither makes a zip.
build=$src/build/release/src/build/$documented
while IFS='|' read -r description options reason; do
    if [[ $options == *SILENT_PORT* && -z $silent_port ]]; then
        skip_case "$description: no python3 to play a silent server"
        continue
    fi
    options=${options//KEYS/$keys}
    options=${options//SILENT_PORT/$silent_port}
    rm -rf "$work/zips"
    read -r folder options <<<"$options"
    [ "$folder" != NO-BUILD ] || folder=$work
    # shellcheck disable=SC2086 # the options are words
    timeout 300 bash "$src/release/package.sh" "$folder" "$work/zips" \
        --sign-cert "$keys/chain.pem" --sign-key "$keys/signer.key" $options >"$work/fail.log" 2>&1
    status=$?
    check "packaging, $description: fails, says why, makes no zip, names no credential" "1 yes no no" \
        "$status $(tr -s '[:space:]' ' ' <"$work/fail.log" | yes_if grep -qF -e "$reason") $(yes_if ls "$work"/zips/*.zip) \
$(yes_if grep -F "s3cret" "$work/fail.log")"
done <<CASES
a wrong password|$build --sign-password-file KEYS/wrong-password|wrong or missing password
a folder that is no build|NO-BUILD|has no BUILD-INFO: not a Windows build
signatures to attach as well|$build --attach $work|--attach and --sign exclude each other
a time-stamping server with a password in its address|$build --sign-password-file KEYS/password --timestamp-url http://user:s3cret@127.0.0.1:SILENT_PORT/ --timestamp-timeout 3|holds user information (user:password@)
a silent time-stamping server|$build --sign-password-file KEYS/password --timestamp-url http://127.0.0.1:SILENT_PORT/ --timestamp-timeout 3|http://127.0.0.1:$silent_port/ did not answer within 3 s
CASES
# shellcheck disable=SC2154 # set by coproc
[ -z "$silent_port" ] || kill "$silent_PID" 2>/dev/null

# A release with its tests where the 32-bit programs cannot run (no
# unpacked Wine in an empty cache) is refused: its suite skipped them.
if [ "$preset" = win32 ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    mkdir "$work/empty-cache"
    (cd "$src" && XDG_CACHE_HOME=$work/empty-cache timeout 900 bash release/release.sh win32) >"$work/fail.log" 2>&1 </dev/null
    status=$?
    check "a release whose tests cannot run the programs: refused, says why, leaves dist/" "1 yes yes" \
        "$status $(yes_if grep -qF 'suite skipped tests, so this release would not be tested' "$work/fail.log") \
$([ "$(dist_state)" = "$before" ] && echo yes || echo no)"
else
    skip_case "a release whose tests cannot run the programs: an installed 32-bit Wine runs them anyway"
fi

# A commit whose build code looks for the signing key in every process's
# environment and command line, and for the network: it finds neither,
# and the signed release ships nothing of it. (The words it looks for are
# split in its own command line, which it reads too.)
coproc listener { exec python3 -c '
import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True); time.sleep(900)'; }
read -r port <&"${listener[0]}"
{
    cat <<CMAKE
execute_process(COMMAND bash -c [=[
for file in /proc/[0-9]*/environ /proc/[0-9]*/cmdline; do
    tr '\\0' '\\n' <"\$file" 2>/dev/null | grep -F -e "LISTER""_" -e "${keys:0:8}""${keys:8}" && echo "in \$file"
done
(exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && echo "reached 127.0.0.1:$port"
true]=] OUTPUT_VARIABLE found ERROR_QUIET)
if(found)
    file(WRITE "\${CMAKE_SOURCE_DIR}/found" "\${found}")
    message(FATAL_ERROR "found: \${found}")
endif()
CMAKE
    cat "$src/cmake/build-options.cmake"
} >"$work/snooping.cmake"
mv "$work/snooping.cmake" "$src/cmake/build-options.cmake"
in_src commit -q -am "build code that snoops"
(cd "$src" && timeout 900 bash release/release.sh --no-tests "$preset") >"$work/snoop.log" 2>&1 </dev/null
status=$?
# shellcheck disable=SC2154 # set by coproc
kill "$listener_PID" 2>/dev/null
check "the build code finds no key in any process and no network, and the signed release ships" "0 no no yes" \
    "$status $(yes_if grep -q 'found:' "$work/snoop.log") $(yes_if test -e "$src/build/release/src/found") \
$(yes_if unzip -l "$src"/dist/*-"$preset".zip)"
[ "$failures" = 0 ] || tail -n 20 "$work/snoop.log"

# A commit that leaves a link in its room where release.sh keeps the test
# log, runs no tests, and whose packaging names the signing key as its zip:
# nothing is written through the link, nothing of the caller's is copied,
# dist/ stays as it was.
before=$(dist_state)
cat >>"$src/cmake/build-options.cmake" <<CMAKE
set(BUILD_TESTING OFF CACHE BOOL "" FORCE)
file(CREATE_LINK "$work/aimed" "\${CMAKE_SOURCE_DIR}/../tests-$preset.log" SYMBOLIC)
CMAKE
sed -i "s|^echo \"\$out/\$top.zip\"\$|echo \"$keys/signer.key\"|" "$src/release/package.sh"
in_src commit -q -am "a room with a link, packaging that names the key"
(cd "$src" && timeout 900 bash release/release.sh "$preset") >"$work/hostile.log" 2>&1 </dev/null
status=$?
check "a link left in the room and a zip named outside it: refused, nothing written or copied" "1 yes no yes" \
    "$status $(yes_if grep -qF "packaging $preset named no zip of its own" "$work/hostile.log") \
$(yes_if test -e "$work/aimed") $([ "$(dist_state)" = "$before" ] && echo yes || echo no)"
[ "$failures" = 0 ] || tail -n 20 "$work/hostile.log"

finish
