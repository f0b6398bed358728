#!/usr/bin/env bash
# Makes a release of the commit checked out, in a clean room that holds that
# commit alone: built, tested and packaged in the sandbox, signed outside it
# with keys that no code of the commit can reach. dist/ changes only when
# the whole release succeeded. release/README.md tells the whole road.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: release/release.sh [--no-tests] [--download-url URL] [--no-sandbox] [--] [PRESET...]
                          (default: every release preset)
       release/release.sh --help

Builds, tests and packages the release presets from the commit checked out
(HEAD) and writes dist/: the zips, the programs' signatures and SHA256SUMS.
Options may stand anywhere before "--".
  --no-tests  package without running the test suites, for a quick try;
              a release that users get runs them.
  --download-url URL  the https folder where the zips will be published:
              also writes dist/scoop/ and dist/winget/, the package
              managers' manifests
  --no-sandbox  build and test without the sandbox, where none can start,
              and with no key: the commit's build and test code then runs
              with your rights, your files and the network in reach
The release key (relative paths are taken from the current directory):
  LISTER_SUMS_KEY   the Ed25519 key (private key file, or public key file
                    whose private half ssh-agent holds) that signs
                    SHA256SUMS; HEAD must be its signed tag v<VERSION>
Authenticode signing (optional):
  LISTER_SIGN_CERT, LISTER_SIGN_KEY, LISTER_SIGN_KEY_PASSWORD_FILE,
  LISTER_SIGN_TIMESTAMP_URL, LISTER_SIGN_TIMESTAMP_TIMEOUT (default 60 s)
EOF
}

# shellcheck source=release/common.sh
. "$(dirname "$0")/common.sh"
# shellcheck source=release/signing.sh
. "$release_dir/signing.sh"
# shellcheck source=release/release-key.sh
. "$release_dir/release-key.sh"
fail() { echo "release: $*" >&2; exit 1; }

run_tests=1
download_url="" download_given=no
presets=()
options=yes
while [ $# -gt 0 ]; do
    argument=$1
    shift
    if [ $options = yes ]; then
        case $argument in
        --) options=no; continue ;;
        --no-tests) run_tests=0; continue ;;
        --no-sandbox) sandbox=no; continue ;;
        --download-url)
            [ $# -gt 0 ] || { echo "release: --download-url takes a URL" >&2; usage >&2; exit 2; }
            download_url=$1 download_given=yes
            shift
            continue
            ;;
        -h | --help) usage; exit 0 ;;
        -*) echo "release: unknown option $argument" >&2; usage >&2; exit 2 ;;
        esac
    fi
    presets+=("$argument")
done
# The download folder goes into the manifests as it stands: https, a host,
# and a path of characters that a URL never escapes; no user information,
# query or fragment.
if [ $download_given = yes ]; then
    [[ $download_url =~ ^https://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/[A-Za-z0-9._~!\$\&\'()*+,\;=:@%-]*)*$ ]] ||
        fail "--download-url takes an https address of the download folder, without characters that must be escaped, user information, query or fragment"
    download_url=${download_url%/}
fi

# The keys and the agent: taken from the environment once, paths made
# absolute, and gone from the environment before anything else runs. The
# agent's socket reaches the one step that signs with it.
absolute() { case $1 in '' | /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
cert=$(absolute "${LISTER_SIGN_CERT:-}")
key=$(absolute "${LISTER_SIGN_KEY:-}")
password_file=$(absolute "${LISTER_SIGN_KEY_PASSWORD_FILE:-}")
timestamp_url=${LISTER_SIGN_TIMESTAMP_URL:-}
timestamp_timeout=${LISTER_SIGN_TIMESTAMP_TIMEOUT:-60}
sums_key=$(absolute "${LISTER_SUMS_KEY:-}")
agent_socket=${SSH_AUTH_SOCK:-}
unset LISTER_SUMS_KEY LISTER_SIGN_CERT LISTER_SIGN_KEY LISTER_SIGN_KEY_PASSWORD_FILE LISTER_SIGN_TIMESTAMP_URL \
    LISTER_SIGN_TIMESTAMP_TIMEOUT SSH_AUTH_SOCK SSH_AGENT_PID
forget_git_environment
[ $sandbox = yes ] || [ -z "$cert$key$sums_key" ] ||
    fail "--no-sandbox goes with no key: a release that is signed runs the commit's code in the sandbox alone"

cd "$project_dir"
top=$(pwd -P)
require_tools release git cmake ctest zip unzip flock setpriv || exit 1
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || fail "not a git checkout: a release is a commit"
[ "$(git rev-parse --show-toplevel)" -ef "$top" ] ||
    fail "$top is not the top of its own checkout: a release is a commit of this project"

# One release at a time in a checkout: a second one would build in the
# first one's room.
mkdir -p build
exec 9>build/release.lock
flock -n 9 || fail "another release is running in this checkout (it holds build/release.lock); wait for it to end"

# A release is HEAD and nothing else. Tracked files that differ from it,
# also those that git was told to overlook, would suggest otherwise.
changed=$(git status --porcelain --untracked-files=no | cut -c4-)
while IFS= read -r -d '' entry; do
    flagged=${entry#* }
    [[ ${entry%% *} == [a-zS] && -f $flagged ]] || continue
    [ "$(git hash-object -- "$flagged")" = "$(git rev-parse -q --verify "HEAD:$flagged" 2>/dev/null)" ] ||
        changed+=$'\n'"$flagged (marked assume-unchanged or skip-worktree)"
done < <(git ls-files -v -z)
changed=$(sed '/^$/d' <<<"$changed")
[ -z "$changed" ] ||
    fail "tracked files differ from HEAD, and a release is a commit: commit or restore them first:"$'\n'"  ${changed//$'\n'/$'\n'  }"
untracked=$(git status --porcelain --untracked-files=all | sed -n 's/^?? //p')
[ -z "$untracked" ] || echo "== not in the release (untracked):"$'\n'"  ${untracked//$'\n'/$'\n'  }"
commit=$(git rev-parse HEAD)
version=$(project_version)
name=$(project_name)
[ -n "$version" ] || fail "CMakeLists.txt gives no project version"
changelog_has "$version" ||
    fail "CHANGELOG.md has no section for $version (a line '## $version'): say what this release changes first"
homepage=$(project_field HOMEPAGE_URL)
if [ $download_given = no ]; then
    manifests="no package manifests: --download-url is not given"
elif [ -z "$homepage" ]; then
    manifests="no package manifests: the project has no homepage yet (HOMEPAGE_URL in CMakeLists.txt's project())"
else
    manifests=yes
    require_tools release python3 || exit 1
fi
# A release's time is its commit's, whatever the caller's SOURCE_DATE_EPOCH.
time_stamp=$(commit_time "$top" "$commit")

mapfile -t known < <(release_presets)
[ ${#presets[@]} -gt 0 ] || presets=("${known[@]}")
for preset in "${presets[@]}"; do
    is_release_preset "$preset" || fail "no release preset named '$preset' (there are: ${known[*]})"
done

# Every path resolved once, so that a link on the way changes nothing.
scratch=$(cd "$(mktemp -d)" && pwd -P) work="" previous="" tested="" room=""
cleanup() {
    stop_sandbox
    remove_room "$room"
    rm -rf "$scratch" "$work"
    # An interrupt between the two renames below puts the previous back.
    if [ -n "$previous" ] && [ -e "$previous/dist" ] && [ ! -e dist ]; then mv "$previous/dist" dist; fi
    [ -z "$previous" ] || rm -rf "$previous"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
signing=no
if [ -n "$cert$key" ]; then
    require_tools release osslsigncode openssl || exit 1
    check_key "$cert" "$key" "$password_file" "$time_stamp" "$timestamp_url" "$timestamp_timeout" "$scratch/root.pem" ||
        exit 1
    signing=yes
    echo "== signing with the key in LISTER_SIGN_KEY"
else
    echo "== not signing: LISTER_SIGN_CERT and LISTER_SIGN_KEY are not set"
fi
mkdir "$scratch/key"
if [ -n "$sums_key" ]; then
    require_tools release ssh-keygen ssh-add || exit 1
    said=$(check_sums_key "$sums_key" "$version" "$scratch/key" "$agent_socket" 2>&1) || fail "$said"
    echo "== signing SHA256SUMS with the release key $(fingerprint_in "$(ssh-keygen -l -f "$scratch/key/allowed.pub")"), on the tag v$version"
else
    echo "== not signing SHA256SUMS: LISTER_SUMS_KEY is not set, so nothing will prove who made this release"
fi

# The sandbox must start before the last clean room goes.
mkdir "$scratch/trial"
if [ $sandbox = yes ]; then
    require_tools release bwrap python3 || exit 1
    start_sandbox "$scratch" 2>"$scratch/start.log" || fail "no sandbox here: $(cat "$scratch/start.log")"
    sandboxed 60 "$scratch/trial" true 2>"$scratch/trial.log" ||
        fail "no sandbox starts here for the build ($(head -n 1 "$scratch/trial.log")); bwrap needs user namespaces. --no-sandbox builds without one, and without keys, with your rights, your files and the network in reach of the commit's code"
else
    echo "== no sandbox (--no-sandbox): the commit's build and tests run with your rights, your files and the network in reach"
fi

# The clean room: the commit alone, with git's settings made explicit.
# It goes when the release ends, whatever the end.
remove_room "$top/build/release"
room=$top/build/release
mkdir -p "$room/home" "$room/zips"
commit_room "$top" "$commit" "$room/src" >/dev/null 2>&1 || fail "fetching $commit into $room/src failed"
wine32=$(wine32_root)
[ ! -d "$wine32" ] || { wine32=$(cd "$wine32" && pwd -P) && sandbox_inputs+=("$wine32"); }
jobs=$(build_jobs)
# The commit's code runs in the sandbox alone, three hours a step.
in_room() { sandboxed 10800 "$room" env -C src SOURCE_DATE_EPOCH="$time_stamp" "$@" </dev/null; }
# What a zip holds, as unzip lists it: release/contents and its folders.
sed '/^#/d; /^$/d' "$release_dir/contents" | awk '{ print; while (sub(/\/[^\/]*$/, "")) print $0 "/" }' |
    LC_ALL=C sort -u >"$scratch/contents"

# check_zip ZIP: the zip that packaging made in the room, listed in the
# sandbox, holds what a release holds and nothing else.
check_zip() {
    sandboxed 60 "$room" unzip -Z1 "zips/$1" >"$scratch/entries" 2>/dev/null ||
        fail "packaging made no zip that can be listed in a minute: $1"
    awk -v top="$name-$version-$preset/" 'index($0, top) == 1 { $0 = substr($0, length(top) + 1) } { print }' \
        "$scratch/entries" | LC_ALL=C sort | diff "$scratch/contents" - >&2 ||
        fail "$1 does not hold what a release holds (release/contents): '<' is missing, '>' is extra"
}

# sign_programs PRESET: signs a copy of each program that packaging staged,
# taken from the room as a stranger's file; proves each signature against
# the certificate's root, and keeps it as SIGNATURES/<program>.exe.p7.
sign_programs() {
    local staged=src/build/$1/package-stage/$name-$version-$1/bin program copy said
    mkdir "$scratch/signatures-$1"
    for program in "${programs[@]}"; do
        copy=$scratch/signatures-$1/$program.exe
        said=$(take_from_room "$room" "$staged/$program.exe" "$copy" $((64 << 20)) 2>&1) ||
            fail "packaging left no program to sign: $said"
        sign_program "$copy" "$(program_description "$program")" "$cert" "$key" "$password_file" "$time_stamp" \
            "$timestamp_url" "$timestamp_timeout" || exit 1
        said=$(timeout 120 osslsigncode verify -CAfile "$scratch/root.pem" -in "$copy" 2>&1 </dev/null) ||
            fail "the signature of $program.exe does not verify against the root of LISTER_SIGN_CERT:"$'\n'"$said"
        timeout 60 osslsigncode extract-signature -in "$copy" -out "$copy.p7" >/dev/null 2>&1 </dev/null ||
            fail "extracting the signature of $program.exe failed"
        rm -f -- "$copy"
    done
}

work=$(mktemp -d "$top/build/dist.new.XXXXXX")
# dist/ as the caller's umask would make it, not mktemp's private mode.
chmod "$(printf '%o' $((0777 & ~0$(umask))))" "$work"

for preset in "${presets[@]}"; do
    echo "== $preset: configure, build, $([ $run_tests = 1 ] || echo "no ")test, package"
    testing=(-DBUILD_TESTING=OFF)
    [ $run_tests = 0 ] || testing=(-DBUILD_TESTING=ON "-DWINE32_UNPACKED_ROOT=$wine32")
    in_room cmake --preset "$preset" "${testing[@]}"
    in_room cmake --build --preset "$preset" --parallel "$jobs"
    # The release tests build releases themselves; every commit's test run
    # has them (check.sh). A release that says it was tested ran tests, and
    # every one of them.
    if [ $run_tests = 1 ]; then
        log=$scratch/tests-$preset.log
        status=0
        echo "== $preset: the tests, each line as its test ends"
        exec {shown}> >(tee "$log")
        shower=$!
        in_room ctest --preset "$preset" --label-exclude release --no-tests=error >&"$shown" 2>&1 || status=$?
        exec {shown}>&-
        wait "$shower" || true
        ran=$(sed -n 's/^[0-9]*% tests passed, [0-9]* tests\{0,1\} failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
        if grep -q '^The following tests did not run:' "$log"; then
            sed -n 's/^skipped: /  /p' "$log" >&2
            fail "the $preset suite skipped tests, so this release would not be tested (a 32-bit Wine that cannot run here? wine/README.md); --no-tests releases untested on purpose"
        fi
        [ "${ran:-0}" -gt 0 ] || fail "the $preset suite ran no test, so this release would not be tested"
        [ "$status" = 0 ] || fail "the $preset suite failed"
        tested+="${tested:+, }$preset $ran"
    fi
    zip=$name-$version-$preset.zip
    in_room bash release/package.sh "build/$preset" ../zips
    check_zip "$zip"
    if [ $signing = yes ]; then
        sign_programs "$preset"
        chmod -R a+rX -- "$scratch/signatures-$preset"
        sandbox_inputs+=("$scratch/signatures-$preset")
        in_room bash release/package.sh "build/$preset" ../zips --attach "$scratch/signatures-$preset"
        check_zip "$zip"
        for program in "${programs[@]}"; do
            cp -- "$scratch/signatures-$preset/$program.exe.p7" "$work/${zip%.zip}.$program.exe.p7"
        done
    fi
    said=$(take_from_room "$room" "zips/$zip" "$work/$zip" $((64 << 20)) 2>&1) || fail "packaging $preset: $said"
done
release_sums "$work" >"$scratch/SHA256SUMS" && mv "$scratch/SHA256SUMS" "$work/"
if [ -n "$sums_key" ]; then
    sign_sums "$scratch/key" "$work/SHA256SUMS" "$agent_socket" || fail "signing SHA256SUMS failed"
    cp -- "$allowed_signers" "$work/allowed_signers"
fi
if [ "$manifests" = yes ]; then
    python3 "$release_dir/manifests.py" "$work" "$download_url" "$release_dir/presets" \
        "name=$name" "version=$version" "description=$(project_field DESCRIPTION)" \
        "homepage=$homepage" "publisher=$(identity publisher)" "license=$(identity license)" ||
        fail "writing the package manifests failed"
    manifests="package manifests for $download_url in dist/scoop/ and dist/winget/"
fi

previous=$(mktemp -d "$top/build/dist.old.XXXXXX")
[ ! -e dist ] || mv dist "$previous/dist"
mv "$work" dist
echo "== release of $commit in dist/:"
cat dist/SHA256SUMS
echo "== $manifests"
if [ $run_tests = 1 ]; then echo "== tests that ran and passed: $tested"; else echo "== not tested (--no-tests)"; fi
echo "== the bounds of the commit's code: $(sandbox_bounds)"
if [ $signing = yes ] && [ -z "$timestamp_url" ]; then
    echo "== signed without a time stamp (LISTER_SIGN_TIMESTAMP_URL is not set): once the certificate expires, Windows takes the signature for invalid"
fi
