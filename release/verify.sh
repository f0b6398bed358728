#!/usr/bin/env bash
# Checks downloaded zips against the release key and the source: the key's
# signature on SHA256SUMS first, then each zip's hash, and only then
# anything else; or rebuilds a tag for a rebuilder's statement.
# release/README.md tells each step and why it comes where it does.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: release/verify.sh --key FINGERPRINT [--sums FILE] [--version V] [--no-sandbox] [--] ZIP...
       release/verify.sh --rebuild TAG [--preset P] [--signatures DIR] [--key FINGERPRINT] [--no-sandbox]
  --key FINGERPRINT  the release key, as the project's README publishes it
  --sums FILE        the signed list, signed in FILE.sig (default: beside each zip)
  --version V        the version wanted: a zip of another is refused
  --rebuild TAG      rebuilds TAG of this checkout for each release preset (or
                     P), attaches DIR's signatures, and prints the SHA256SUMS
                     lines of the release that TAG makes
  --no-sandbox       rebuild with your rights, files and network in reach
EOF
}

# shellcheck source=release/common.sh
. "$(dirname "$0")/common.sh"
# shellcheck source=release/release-key.sh
. "$release_dir/release-key.sh"
usage_error() { echo "verify: $*" >&2; usage >&2; exit 2; }
# Paths as given, made absolute: verify.sh works from the project's root.
absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
shown() { printf '%s' "$1" | tr -c '[:print:]' '?'; }

key_given="" sums_file="" wanted="" tag="" only_preset="" signatures=""
zips=()
while [ $# -gt 0 ]; do
    case $1 in
    --key | --sums | --version | --rebuild | --preset | --signatures)
        { [ $# -ge 2 ] && [ -n "$2" ]; } || usage_error "$1 takes a value"
        case $1 in
        --key) key_given=$2 ;; --sums) sums_file=$(absolute "$2") ;; --version) wanted=$2 ;;
        --rebuild) tag=$2 ;; --preset) only_preset=$2 ;; --signatures) signatures=$(absolute "$2") ;;
        esac
        shift 2 ;;
    --no-sandbox) sandbox=no; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; zips+=("$@"); break ;;
    -*) usage_error "unknown option $1" ;;
    *) zips+=("$1"); shift ;;
    esac
done
for index in "${!zips[@]}"; do zips[index]=$(absolute "${zips[index]}"); done
if [ -n "$tag" ]; then
    { [ ${#zips[@]} = 0 ] && [ -z "$sums_file$wanted" ]; } || usage_error "--rebuild reads no download: it takes no zip, --sums or --version"
    [[ $tag =~ ^v[0-9]{1,9}(\.[0-9]{1,9}){0,3}$ ]] || usage_error "--rebuild takes a release tag, v<version>"
    [ -z "$only_preset" ] || is_release_preset "$only_preset" || usage_error "no release preset named $(shown "$only_preset")"
    [ -z "$signatures" ] || [ -d "$signatures" ] || usage_error "--signatures takes a folder: $(shown "$signatures")"
else
    [ -n "$key_given" ] || usage_error "a zip is checked against the release key (--key); without it, --rebuild TAG makes a rebuilder's statement"
    [ ${#zips[@]} -gt 0 ] || usage_error "no zip named"
    [ -z "$only_preset$signatures" ] || usage_error "--preset and --signatures go with --rebuild"
fi
forget_git_environment
require_tools verify git cmake zip unzip ssh-keygen setpriv || exit 2
[ $sandbox = no ] || require_tools verify bwrap python3 || exit 2
cd "$project_dir"
top=$(pwd -P)
plain_git rev-parse --git-dir >/dev/null 2>&1 || { echo "verify: $top is not a git checkout" >&2; exit 2; }
umask 022
# Resolved once: a link on the way (TMPDIR) changes nothing.
scratch=$(cd "$(mktemp -d)" && pwd -P)
trap 'stop_sandbox; remove_room "$scratch"' EXIT
trap 'exit 130' INT TERM HUP
allowed=""
if [ -n "$key_given" ]; then
    key=$(fingerprint_in "$key_given")
    mkdir "$scratch/exam" && allowed=$scratch/exam/allowed
    { [ -n "$key" ] && allowed_line "$key" >"$allowed"; } ||
        usage_error "the key $(shown "$key_given") is no release key of this project (release/allowed_signers)"
fi
mkdir "$scratch/trial"
start_sandbox "$scratch" 2>"$scratch/log" || { echo "verify: no sandbox here: $(cat "$scratch/log")" >&2; exit 2; }
sandboxed 60 "$scratch/trial" true 2>"$scratch/log" || {
    echo "verify: no sandbox starts here for the rebuild ($(head -n 1 "$scratch/log")); bwrap needs user namespaces; --no-sandbox rebuilds without one, with your rights, your files and the network in reach of the commit's build code" >&2
    exit 2
}
fail() { echo "FAIL $*" >&2; exit 1; }

# rebuild VERSION PRESET SIGNATURES: the release zip of the tag v<VERSION>
# for PRESET, with SIGNATURES' programs' signatures attached, rebuilt in the
# sandbox from that commit alone; its path in $remade. With --key, the tag
# must be the key's; one build serves each preset.
rebuild() {
    local room=$scratch/room-$1-$2 zip said status=0 shown shower
    zip=$(project_name)-$1-$2.zip
    if [ ! -e "$room.built" ]; then
        rm -rf "$room" && mkdir -p "$room/home"
        if [ -n "$allowed" ]; then
            commit=$(check_tag "$top" "$1" "$allowed" "$room/src" 2>"$scratch/log") || fail "$label: $(cat "$scratch/log")"
        else
            fetch_tag "$top" "v$1" "$room/src" || fail "$label: there is no tag v$1 in this checkout"
            commit=$(plain_git -C "$room/src" rev-parse "v$1^{commit}")
        fi
        plain_git -C "$room/src" checkout -q --detach "$commit"
        echo "== rebuilding v$1 ($commit) for $2$([ $sandbox = no ] || echo ", in the sandbox"): a minute or more, its steps as they come" >&2
        exec {shown}> >(tee "$scratch/log" | grep --line-buffered -E '^(\[ *[0-9]+%\] (Built target|Linking)|-- (Configuring|Generating) done)' |
            sed -u 's/^/     /' >&2)
        shower=$!
        # shellcheck disable=SC2016 # for the inner shell
        sandboxed 3600 "$room" bash -c 'cd src && export SOURCE_DATE_EPOCH=$1 &&
            cmake --preset "$2" -DBUILD_TESTING=OFF && cmake --build --preset "$2" --parallel "$3"' rebuild \
            "$(commit_time "$room/src" "$commit")" "$2" "$(build_jobs)" >&"$shown" 2>&1 || status=$?
        exec {shown}>&-
        wait "$shower" || true
        [ "$status" = 0 ] || { tail -n 20 "$scratch/log" >&2; fail "$label: the rebuild of $commit failed"; }
        # The commit as known before the build: nothing of the room is
        # read after it but through the sandbox or take_from_room.
        echo "$commit" >"$room.built"
    fi
    commit=$(cat "$room.built")
    rm -rf "$room/zips"
    sandbox_inputs=("$3")
    sandboxed 600 "$room" bash src/release/package.sh "src/build/$2" zips --attach "$3" >"$scratch/log" 2>&1 ||
        { tail -n 20 "$scratch/log" | cat -v >&2; fail "$label: packaging the rebuild failed"; }
    sandbox_inputs=()
    remade=$scratch/remade-$zip
    said=$(take_from_room "$room" "zips/$zip" "$remade" $((64 << 20)) 2>&1) || fail "$label: the rebuild: $said"
}

# signatures_for LIST FROM ZIP-NAME: the programs' signatures that LIST
# names for the zip, copied from FROM, each with its listed hash, into the
# folder $signed; none, for an unsigned release.
signatures_for() {
    local base=${3%.zip} program file hash count=0
    signed=$scratch/signatures-$base-$RANDOM
    mkdir "$signed"
    for program in "${programs[@]}"; do
        file=$base.$program.exe.p7
        hash=$(sed -n "s/^\([0-9a-f]\{64\}\)  ${file//./\\.}\$/\1/p" "$1")
        [ -n "$hash" ] || continue
        count=$((count + 1))
        { [ -f "$2/$file" ] && [ "$(stat -L -c %s -- "$2/$file")" -le 65536 ] && head -c 65536 -- "$2/$file" >"$signed/$program.exe.p7" &&
            [ "$(sha256sum <"$signed/$program.exe.p7" | cut -c1-64)" = "$hash" ]; } ||
            fail "$label: $file is missing beside SHA256SUMS, or not the file that it lists"
    done
    [ $count = 0 ] || [ $count = ${#programs[@]} ] || fail "$label: SHA256SUMS lists the signatures of some programs only"
}

if [ -n "$tag" ]; then
    label=$tag statement=$scratch/statement
    mkdir "$statement"
    presets=("$only_preset")
    [ -n "$only_preset" ] || mapfile -t presets < <(release_presets)
    for preset in "${presets[@]}"; do
        zip=$(project_name)-${tag#v}-$preset.zip
        # The programs' signatures by their names alone: no other file of
        # DIR is read, and no name of it is shown.
        for program in "${programs[@]}"; do
            file=$signatures/${zip%.zip}.$program.exe.p7
            [ -z "$signatures" ] || [ ! -f "$file" ] || [ "$(stat -L -c %s -- "$file")" -gt 65536 ] ||
                head -c 65536 -- "$file" >"$statement/${file##*/}"
        done
        release_sums "$statement" >"$scratch/listed"
        signatures_for "$scratch/listed" "$statement" "$zip"
        rebuild "${tag#v}" "$preset" "$signed"
        cp -- "$remade" "$statement/$zip"
    done
    release_sums "$statement"
    exit 0
fi

# check_zip ZIP: one zip, from the key's list to its last byte. Runs in a
# subshell of its own: a failure ends this zip's check with its FAIL line.
check_zip() {
    trap 'stop_sandbox; exit 130' INT TERM HUP
    local zip=$1 sums=${sums_file:-$(dirname "$1")/SHA256SUMS} exam=$scratch/exam size hash line said
    label=$(shown "${zip##*/}")
    # Before the key speaks: stat, head -c and sha256sum, and nothing shown.
    { [ -f "$sums" ] && [ -f "$sums.sig" ]; } || fail "$label: no SHA256SUMS and SHA256SUMS.sig beside it (or name them with --sums)"
    [ "$(stat -L -c %s -- "$sums")" -le $sums_limit ] || fail "$label: SHA256SUMS is larger than $sums_limit bytes"
    [ "$(stat -L -c %s -- "$sums.sig")" -le $signature_limit ] || fail "$label: SHA256SUMS.sig is larger than $signature_limit bytes"
    head -c $sums_limit -- "$sums" >"$exam/SHA256SUMS" && head -c $signature_limit -- "$sums.sig" >"$exam/SHA256SUMS.sig"
    said=$(verify_sums "$exam/SHA256SUMS" "$exam/SHA256SUMS.sig" "$allowed" sandboxed 60 "$exam" 2>&1) || fail "$label: $said"
    size=$(stat -L -c %s -- "$zip")
    [ "$size" -le $((64 << 20)) ] || fail "$label: $size bytes, more than a release zip can be; not opened"
    head -c $((64 << 20)) -- "$zip" >"$exam/download.zip"
    hash=$(sha256sum <"$exam/download.zip" | cut -c1-64)
    [ "$(grep -c "^$hash  " "$exam/SHA256SUMS")" = 1 ] ||
        fail "$label: its SHA-256 $hash is not listed once in the signed SHA256SUMS; not opened"
    line=$(grep "^$hash  " "$exam/SHA256SUMS")
    { [[ ${line#*  } =~ ^$(project_name)-([0-9]{1,9}(\.[0-9]{1,9}){0,3})-([a-z0-9_-]+)\.zip$ ]] &&
        is_release_preset "${BASH_REMATCH[3]}"; } || fail "$label: SHA256SUMS lists it as no release zip"
    local version=${BASH_REMATCH[1]} preset=${BASH_REMATCH[3]} name=${line#*  }
    [ -z "$wanted" ] || [ "$version" = "$wanted" ] || fail "$label: it is $name, of version $version, not $wanted: an older or another release"
    signatures_for "$exam/SHA256SUMS" "$(dirname "$sums")" "$name"
    echo "== $label: listed as $name in SHA256SUMS, which the release key signed"
    rebuild "$version" "$preset" "$signed"
    if cmp -s "$exam/download.zip" "$remade"; then
        echo "ok   $label: $name, version $version, preset $preset, tag v$version of $commit, signed by the release key $key"
        return 0
    fi
    # Vouched by the key, the download may be read now, in the sandbox.
    cp -- "$remade" "$exam/rebuilt.zip"
    # shellcheck disable=SC2016 # for the inner shell
    sandboxed 60 "$exam" sh -c 'for zip; do unzip -p "$zip" "*/BUILD-INFO" | grep "^package: " >"$zip.packages"; done' \
        - download.zip rebuilt.zip || true
    { diff "$exam/download.zip.packages" "$exam/rebuilt.zip.packages" || true; } |
        sed -n 's/^< package: /     released with /p; s/^> package: /     rebuilt with  /p' | cat -v >&2
    if command -v diffoscope >/dev/null; then
        sandboxed 600 "$exam" diffoscope --text - download.zip rebuilt.zip 2>&1 | head -n 200 | cat -v >&2 || true
    else
        echo "     diffoscope (Debian's package) shows where: verify.sh then runs diffoscope --text - on both zips" >&2
    fi
    fail "$label: $name differs from the rebuild of v$version ($commit)"
}

verified=0
for zip in "${zips[@]}"; do
    [ -f "$zip" ] || { echo "FAIL $(shown "$zip"): no such file" >&2; continue; }
    # The check is the step that an interrupt stops (stop_sandbox).
    (check_zip "$zip") &
    sandbox_pid=$! status=0
    wait "$sandbox_pid" || status=$?
    sandbox_pid=""
    [ $status != 0 ] || verified=$((verified + 1))
done
if [ $verified = ${#zips[@]} ]; then
    echo "== all ${#zips[@]} zip(s) verified: signed by the release key $key and rebuilt identically"
else
    echo "FAIL $((${#zips[@]} - verified)) of ${#zips[@]} zip(s) not verified" >&2
    exit 1
fi
