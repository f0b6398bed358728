#!/usr/bin/env bash
# Makes a release of the commit checked out, in a clean room: a fresh clone
# of the commit, built, tested and packaged in the one environment that
# common.sh defines, the keys given to the signing steps alone. dist/ changes
# only when the whole release succeeded. release/README.md tells the whole
# road.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: release/release.sh [--no-tests] [--download-url URL] [--no-sandbox] [--] [PRESET...]
                          (default: every release preset)
       release/release.sh --help

Builds, tests and packages the release presets from the commit checked out
(HEAD) and writes dist/: the zips and SHA256SUMS. Options may stand anywhere
before "--".
  --no-tests  package without running the test suites, for a quick try;
              a release that users get runs them.
  --download-url URL  the https folder where the zips will be published:
              also writes dist/scoop/ and dist/winget/, the package
              managers' manifests
  --no-sandbox  build and test without the sandbox, where none can start:
              the commit's build and test code then runs with your rights,
              your files and the network in reach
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

# The keys: taken from the environment once, their paths made absolute, and
# gone from the environment before anything else runs.
absolute() { case $1 in '' | /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
cert=$(absolute "${LISTER_SIGN_CERT:-}")
key=$(absolute "${LISTER_SIGN_KEY:-}")
password_file=$(absolute "${LISTER_SIGN_KEY_PASSWORD_FILE:-}")
timestamp_url=${LISTER_SIGN_TIMESTAMP_URL:-}
timestamp_timeout=${LISTER_SIGN_TIMESTAMP_TIMEOUT:-60}
sums_key=$(absolute "${LISTER_SUMS_KEY:-}")
unset LISTER_SUMS_KEY LISTER_SIGN_CERT LISTER_SIGN_KEY LISTER_SIGN_KEY_PASSWORD_FILE LISTER_SIGN_TIMESTAMP_URL \
    LISTER_SIGN_TIMESTAMP_TIMEOUT
forget_git_environment

cd "$project_dir"
top=$PWD
require_tools release git cmake ctest zip flock || exit 1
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
time_stamp=$(source_date_epoch "$top") || fail "SOURCE_DATE_EPOCH is not a number of seconds"

mapfile -t known < <(release_presets)
[ ${#presets[@]} -gt 0 ] || presets=("${known[@]}")
for preset in "${presets[@]}"; do
    preset_machine "$preset" >/dev/null ||
        fail "no release preset named '$preset' (there are: ${known[*]})"
done

signing=no
if [ -n "$cert$key" ]; then
    require_tools release osslsigncode openssl || exit 1
    check_key "$cert" "$key" "$password_file" "$time_stamp" "$timestamp_url" "$timestamp_timeout" || exit 1
    signing=yes
    echo "== signing with the key in LISTER_SIGN_KEY"
else
    echo "== not signing: LISTER_SIGN_CERT and LISTER_SIGN_KEY are not set"
fi
key_dir=$(mktemp -d)
trap 'rm -rf "$key_dir"' EXIT
if [ -n "$sums_key" ]; then
    require_tools release ssh-keygen ssh-add || exit 1
    said=$(check_sums_key "$sums_key" "$version" "$commit" "$key_dir" 2>&1) || fail "$said"
    echo "== signing SHA256SUMS with the release key $(fingerprint_in "$(ssh-keygen -l -f "$key_dir/allowed.pub")"), on the tag v$version"
else
    echo "== not signing SHA256SUMS: LISTER_SUMS_KEY is not set, so nothing will prove who made this release"
fi

# The sandbox must start before the last clean room goes.
if [ $sandbox = yes ]; then
    require_tools release bwrap || exit 1
    said=$(sandboxed 60 "$key_dir" true 2>&1) ||
        fail "no sandbox starts here for the build ($(head -n 1 <<<"$said")); bwrap needs user namespaces. --no-sandbox builds without one, with your rights, your files and the network in reach of the commit's code"
else
    echo "== no sandbox (--no-sandbox): the commit's build and tests run with your rights, your files and the network in reach"
fi

# The clean room: the commit, cloned with git's settings made explicit.
room=$top/build/release
rm -rf "$room"
mkdir -p "$room/home" "$room/zips"
clean_room_clone "$top" "$commit" "$room/src" || fail "cloning $commit into $room/src failed"
wine32_root=$(bash wine/wine32-unpacked.sh --where)
jobs=$(build_jobs)
# The commit's code (its build, its tests, its packaging) runs only in the
# sandbox (common.sh): the room writable, no network, no other process in
# sight, so that nothing of it sees where the keys are. Three hours a step.
[ ! -d "$wine32_root" ] || sandbox_inputs+=("$wine32_root")
in_room() { sandboxed 10800 "$room" env -C src SOURCE_DATE_EPOCH="$time_stamp" "$@" </dev/null; }

# sign_programs BUILD-DIR SIGNATURES: signs a copy of each program that
# packaging staged, outside the sandbox and after the commit's code has
# ended, and keeps its signature as SIGNATURES/<program>.p7 for packaging
# to attach.
sign_programs() {
    local build=$1 signatures=$2 program name description copy
    mkdir -p "$signatures"
    for program in "$build"/package-stage/*/bin/*.exe; do
        name=${program##*/}
        { [[ $name =~ ^[a-z0-9_-]+\.exe$ ]] && [ -f "$program" ] && [ ! -L "$program" ]; } ||
            fail "packaging staged $program, which is no program to sign"
        description=$(sed -n "s/^$name //p" "$build/signing-names")
        [ -n "$description" ] || fail "$build/signing-names does not name $name"
        copy=$signatures/$name
        cp -- "$program" "$copy"
        sign_program "$copy" "$description" "$cert" "$key" "$password_file" "$time_stamp" "$timestamp_url" \
            "$timestamp_timeout" || exit 1
        osslsigncode extract-signature -in "$copy" -out "$copy.p7" >/dev/null 2>&1 </dev/null ||
            fail "extracting the signature of $name failed"
        rm -f -- "$copy"
    done
}

work=$(mktemp -d "$top/build/dist.new.XXXXXX")
# dist/ as the caller's umask would make it, not mktemp's private mode.
chmod "$(printf '%o' $((0777 & ~0$(umask))))" "$work"
previous=""
cleanup() {
    rm -rf "$work" "$key_dir"
    # An interrupt between the two renames below puts the previous back.
    if [ -n "$previous" ] && [ -e "$previous/dist" ] && [ ! -e dist ]; then mv "$previous/dist" dist; fi
    [ -z "$previous" ] || rm -rf "$previous"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

for preset in "${presets[@]}"; do
    echo "== $preset: configure, build, $([ $run_tests = 1 ] || echo "no ")test, package"
    testing=(-DBUILD_TESTING=OFF)
    [ $run_tests = 0 ] || testing=(-DBUILD_TESTING=ON "-DWINE32_UNPACKED_ROOT=$wine32_root")
    in_room cmake --preset "$preset" "${testing[@]}"
    in_room cmake --build --preset "$preset" --parallel "$jobs"
    # The release tests build releases themselves; every commit's test run
    # has them (check.sh).
    if [ $run_tests = 1 ]; then
        # The log stays out of the room, where the tests could have put a
        # link in its place.
        in_room ctest --preset "$preset" --label-exclude release | tee "$key_dir/tests-$preset.log"
        # A test that did not run tested nothing: a release that says it
        # was tested ran every test.
        if grep -q '^The following tests did not run:' "$key_dir/tests-$preset.log"; then
            sed -n 's/^skipped: /  /p' "$key_dir/tests-$preset.log" >&2
            fail "the $preset suite skipped tests, so this release would not be tested (a 32-bit Wine that cannot run here? wine/README.md); --no-tests releases untested on purpose"
        fi
    fi
    zip=$(in_room bash release/package.sh "build/$preset" "$room/zips")
    if [ $signing = yes ]; then
        sign_programs "$room/src/build/$preset" "$key_dir/signatures-$preset"
        zip=$(sandbox_inputs+=("$key_dir/signatures-$preset") &&
            in_room bash release/package.sh "build/$preset" "$room/zips" --attach "$key_dir/signatures-$preset")
    fi
    # Packaging is the commit's code: what it names must be a zip that it
    # made in its room, not a file of the caller's.
    { [[ $zip == "$room/zips/"*.zip && ${zip#"$room/zips/"} != */* ]] && [ ! -L "$room/zips" ] &&
        [ -f "$zip" ] && [ ! -L "$zip" ]; } ||
        fail "packaging $preset named no zip of its own in $room/zips"
    cp -- "$zip" "$work/"
done
(cd "$work" && sha256sum -- *.zip >SHA256SUMS)
if [ -n "$sums_key" ]; then
    sign_sums "$key_dir" "$work/SHA256SUMS" || fail "signing SHA256SUMS failed"
    cp -- "$allowed_signers" "$work/allowed_signers"
fi
if [ "$manifests" = yes ]; then
    python3 "$release_dir/manifests.py" "$work" "$download_url" "$release_dir/presets" \
        "name=$(project_name)" "version=$version" "description=$(project_field DESCRIPTION)" \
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
if [ $signing = yes ] && [ -z "$timestamp_url" ]; then
    echo "== signed without a time stamp (LISTER_SIGN_TIMESTAMP_URL is not set): once the certificate expires, Windows takes the signature for invalid"
fi
