#!/usr/bin/env bash
# Checks released zips against the source, from a checkout of the project.
# A zip is a stranger's file until checked, and the commit it names is code
# from the network: release/README.md tells what is checked, in which order,
# and why. Nothing is written outside one scratch folder, which goes at the
# end; nothing of a zip reaches the terminal unescaped.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: release/verify.sh [--key FINGERPRINT [--sums FILE]] [--signer FINGERPRINT] [--ca FILE]
                         [--ref NAME] [--no-sandbox] [--] ZIP...
  --key FINGERPRINT     the publisher's release key, as the project publishes
                        it (SHA256:..., or the whole line of ssh-keygen -l):
                        the zip must be listed in SHA256SUMS signed by that
                        key, and its commit must be the tag v<version> signed
                        by it. Without --key nothing proves who made a zip.
  --sums FILE           the signed list, its signature in FILE.sig (default:
                        SHA256SUMS and SHA256SUMS.sig beside each zip)
  --signer FINGERPRINT  the signer's SHA-256 certificate fingerprint, as the
                        publisher gives it (colons, case and openssl's
                        "sha256 Fingerprint=" do not matter): every program
                        must be signed, by that certificate
  --ca FILE             also check each signer's chain up to this root (PEM)
  --ref NAME            the tag or branch that must hold the release's commit
                        (default: any tag or branch of this checkout); it
                        proves nothing of who made the zip
  --no-sandbox          rebuild and read the zips without the sandbox, where
                        none can start: the commit's build code and the
                        readers of a stranger's bytes then run with your
                        rights, your files and the network in reach
EOF
}

# shellcheck source=release/common.sh
. "$(dirname "$0")/common.sh"
# shellcheck source=release/release-key.sh
. "$release_dir/release-key.sh"
usage_error() { echo "verify: $*" >&2; usage >&2; exit 2; }

signer_pin="" pin_given=no ca_file="" ref="" sandbox=yes key_given="" sums_file=""
zips=()
while [ $# -gt 0 ]; do
    case $1 in
    --signer | --ca | --ref | --key | --sums)
        [ $# -ge 2 ] || usage_error "$1 takes a value"
        [ -n "$2" ] || usage_error "$1 takes a value, and it is empty"
        case $1 in
        --signer) signer_pin=$2 pin_given=yes ;;
        --ca) ca_file=$2 ;;
        --ref) ref=$2 ;;
        --key) key_given=$2 ;;
        --sums) sums_file=$2 ;;
        esac
        shift 2
        ;;
    --no-sandbox) sandbox=no; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; zips+=("$@"); break ;;
    -*) usage_error "unknown option $1" ;;
    *) zips+=("$1"); shift ;;
    esac
done
[ ${#zips[@]} -gt 0 ] || usage_error "no zip named"
if [ $pin_given = yes ]; then
    pin=$(sed -E 's/^[[:space:]]*(sha-?256[[:space:]]+)?fingerprint[[:space:]]*=[[:space:]]*//I' <<<"$signer_pin" |
        tr -d ': \t' | tr '[:lower:]' '[:upper:]')
    [[ $pin =~ ^[0-9A-F]{64}$ ]] || usage_error "--signer takes a SHA-256 fingerprint (64 hexadecimal digits)"
    signer_pin=$pin
fi
if [ -n "$ca_file" ]; then
    { [ -f "$ca_file" ] && [ -r "$ca_file" ]; } || usage_error "no such file: $ca_file"
    ca_file=$(realpath -- "$ca_file" && echo x)
    ca_file=${ca_file%$'\n'x}
fi
key_fingerprint=""
if [ -n "$key_given" ]; then
    key_fingerprint=$(fingerprint_in "$key_given")
    [ -n "$key_fingerprint" ] ||
        usage_error "--key takes the release key's fingerprint, SHA256: and 43 characters, as ssh-keygen -l prints it"
fi
if [ -n "$sums_file" ]; then
    [ -n "$key_given" ] || usage_error "--sums goes with --key"
    [ -f "$sums_file" ] || usage_error "no such file: $sums_file"
    sums_file=$(realpath -- "$sums_file" && echo x)
    sums_file=${sums_file%$'\n'x}
fi
for index in "${!zips[@]}"; do
    [ -f "${zips[$index]}" ] || usage_error "no such file: ${zips[$index]}"
    # A name may end in a line break, which $(...) would drop.
    zips[index]=$(realpath -- "${zips[$index]}" && echo x)
    zips[index]=${zips[index]%$'\n'x}
done
forget_git_environment
require_tools verify python3 osslsigncode openssl git cmake zip || exit 2
[ $sandbox = no ] || require_tools verify bwrap || exit 2
[ -z "$key_given" ] || require_tools verify ssh-keygen || exit 2

cd "$project_dir"
top=$PWD
plain_git rev-parse --git-dir >/dev/null 2>&1 || { echo "verify: $top is not a git checkout" >&2; exit 2; }
project=$(project_name)

umask 022
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM HUP

# Every reading of a download's bytes, and of what a rebuild made, runs
# here: the exam folder writable, the zips and this checkout's release
# scripts readable, a minute each.
exam=$scratch/exam
examine() { sandboxed 60 "$exam" "$@"; }
# The release key's signatures, on the list and on the tag, are judged
# there too.
judge() { examine "$@"; }
key_scratch=$exam
mkdir "$exam"
sandbox_inputs=("$release_dir" "${zips[@]}")
[ -z "$ca_file" ] || sandbox_inputs+=("$ca_file")
mkdir "$scratch/signatures"
# What a release zip holds, in the order zip_reader.py lists it.
sed '/^#/d' "$release_dir/contents" | LC_ALL=C sort >"$scratch/contents"
if [ -n "$key_fingerprint" ]; then
    allowed_line "$key_fingerprint" >"$exam/allowed" || {
        echo "verify: the key $key_fingerprint is not listed in release/allowed_signers: it is no release key of this project" >&2
        exit 2
    }
fi
if [ $sandbox = yes ] && ! sandboxed 60 "$scratch" true 2>"$scratch/log"; then
    echo "verify: no sandbox starts here for the rebuild ($(head -n 1 "$scratch/log")); bwrap needs user namespaces." >&2
    echo "verify: --no-sandbox rebuilds without one, running the commit's build code with your rights, your files and the network in reach" >&2
    exit 2
fi
[ $sandbox = yes ] || echo "== no sandbox (--no-sandbox): the rebuild runs with your rights, your files and the network in reach, and so does the reading of each zip"

fail() { echo "FAIL $*" >&2; exit 1; }

# Text from a zip as it may reach the terminal: every control, non-ASCII
# and backslash byte escaped, cut short (zip_reader.py's rule).
shown() { examine python3 "$release_dir/zip_reader.py" shown "$1"; }

# The last lines of a stranger's build log, shown as its text is.
log_tail() { tail -n 20 "$scratch/log" | examine python3 "$release_dir/zip_reader.py" shown - | sed 's/^/  | /' >&2; }

zip_reader() { examine python3 "$release_dir/zip_reader.py" "$@"; }
# member ZIP PATH OUT [MAX]: one member, never read past its declared
# size, nor one of more than MAX bytes.
member() {
    local said
    said=$(zip_reader read "$@") || fail "$name: ${said:-reading $2 failed}"
}

# regular PATH: a regular file, not a link, a FIFO or a device.
regular() { [ -f "$1" ] && [ ! -L "$1" ]; }

# The value of KEY in BUILD-INFO.
info() { value_of "$exam/BUILD-INFO" "$1"; }

# The tags and branches of this checkout, local or remote-tracking, that
# hold ARG... (git for-each-ref's own options, such as --contains COMMIT).
# Pull-request refs are strangers' and do not count.
own_refs() {
    plain_git for-each-ref --format='%(refname)' "$@" refs/tags refs/heads refs/remotes 2>/dev/null |
        grep -Ev '^refs/remotes/[^/]+/(pr|pull|merge-requests)/' || true
}

# How this checkout's refs stand to COMMIT, as the verdict says it: "on X"
# for the tag or branch X that points at it (tags first), or "an ancestor
# of X" for one that merely holds it; with --ref, that one. Returns 2 when
# --ref names nothing here.
holder_of() {
    local commit=$1 name
    if [ -n "$ref" ]; then
        name=$(own_refs | grep -Fx -m 1 -e "refs/tags/$ref" -e "refs/heads/$ref" -e "refs/remotes/$ref" || true)
        [ -n "$name" ] || return 2
        plain_git merge-base --is-ancestor "$commit" "$name" 2>/dev/null || return 1
        if [ "$(plain_git rev-parse "$name^{commit}")" = "$commit" ]; then echo "on $(shown "${name#refs/}")"
        else echo "an ancestor of $(shown "${name#refs/}")"; fi
        return 0
    fi
    name=$(first_ref --points-at "$commit")
    if [ -n "$name" ]; then echo "on $(shown "${name#refs/}")"; return 0; fi
    name=$(first_ref --contains "$commit")
    [ -n "$name" ] || return 1
    echo "an ancestor of $(shown "${name#refs/}")"
}

# first_ref ARG...: the first of own_refs ARG..., tags first.
first_ref() {
    local refs
    refs=$(own_refs "$@")
    grep -m 1 '^refs/tags/' <<<"$refs" || head -n 1 <<<"$refs"
}

# vouched_by_key ZIP COMMIT VERSION: the release key's signed SHA256SUMS
# lists ZIP, and COMMIT is its signed tag v<VERSION>.
vouched_by_key() {
    local zip=$1 commit=$2 version=$3 sums hash said size
    sums=${sums_file:-$(dirname "$zip")/SHA256SUMS}
    [ -f "$sums" ] || fail "$name: no SHA256SUMS beside the zip (or name one with --sums): with --key, the signed list vouches for the zip"
    [ -f "$sums.sig" ] || fail "$name: no SHA256SUMS.sig beside SHA256SUMS: nothing signs the list"
    # The signed list and its signature are downloads too: judged as
    # copies in the exam folder, none larger than a release makes.
    size=$(stat -L -c %s -- "$sums")
    [ "$size" -le "$sums_limit" ] || fail "$name: SHA256SUMS is refused: it is $size bytes, more than $sums_limit"
    size=$(stat -L -c %s -- "$sums.sig")
    [ "$size" -le "$signature_limit" ] || fail "$name: SHA256SUMS.sig is refused: it is $size bytes, more than $signature_limit"
    head -c "$sums_limit" -- "$sums" >"$exam/SHA256SUMS" && head -c "$signature_limit" -- "$sums.sig" >"$exam/SHA256SUMS.sig"
    said=$(verify_sums "$exam/SHA256SUMS" "$exam/SHA256SUMS.sig" "$exam/allowed" 2>&1) || fail "$name: $said"
    hash=$(sha256sum <"$zip" | cut -c1-64)
    grep -qE "^$hash [ *]" "$exam/SHA256SUMS" || fail "$name: the signed SHA256SUMS does not list this zip (SHA-256 $hash)"
    [[ $version =~ ^[0-9]{1,9}(\.[0-9]{1,9}){0,3}$ ]] || fail "$name: BUILD-INFO's version is not a version: '$(shown "$version")'"
    said=$(verify_tag "v$version" "$commit" "$exam/allowed" 2>&1) || fail "$name: $said"
}

# Checks a program's signature; returns 1 if it has none. Sets
# signer_subject and signer_fingerprint, of the certificate whose key made
# the signature. The bytes and the chain are judged apart: signer.py finds
# that the signature covers these bytes and names one signer, whose key
# must have signed; only --ca's root can vouch for the chain, at the time a
# verified time stamp gives, else today.
check_signature() {
    local exe=$1 label=$2 dir=$exam/signature said digest stamped="" when=today at=()
    rm -rf "$dir" && mkdir "$dir"
    said=$(examine python3 "$release_dir/signer.py" "$exe" "$dir") || fail "$label: ${said#refused: }"
    [ "$said" != unsigned ] || return 1
    digest=$(head -n 1 <<<"$said")
    # shellcheck disable=SC2016 # the arguments expand in the inner shell
    examine bash -c 'cd signature && openssl x509 -inform DER -in signer.der -out signer.pem &&
        openssl x509 -in signer.pem -noout -pubkey >signer.key &&
        openssl dgst "-$1" -verify signer.key -signature signature.bin signed-attributes.der' \
        key-proof "$digest" >/dev/null 2>&1 </dev/null || fail "$label: the signer's certificate did not make this signature"
    stamped=$(sed -n 's/^timestamp \([0-9]\{1,12\}\)$/\1/p' <<<"$said")
    if [ -n "$stamped" ]; then
        # The token must stamp this signature, signed by its own
        # authority's key; who that authority is, only --ca can say.
        # shellcheck disable=SC2016 # the arguments expand in the inner shell
        examine bash -c 'cd signature && openssl pkcs7 -inform DER -in timestamp.der -print_certs -out authority.pem &&
            openssl ts -verify -token_in -in timestamp.der -data signature.bin -CAfile authority.pem \
                -untrusted authority.pem -partial_chain' \
            time-stamp >/dev/null 2>&1 </dev/null || fail "$label: the signature's time stamp does not verify"
    fi
    if [ -n "$ca_file" ]; then
        if [ -n "$stamped" ] && examine openssl ts -verify -token_in -in "$dir/timestamp.der" -data "$dir/signature.bin" \
            -CAfile "$ca_file" -untrusted "$dir/authority.pem" >/dev/null 2>&1 </dev/null; then
            at=(-attime "$stamped") when="the signing time, $(date -u -d "@$stamped" '+%Y-%m-%d %H:%M:%S UTC'), which a time stamp under that root gives"
        fi
        examine openssl verify -purpose any -CAfile "$ca_file" -untrusted "$dir/certs.pem" "${at[@]}" "$dir/signer.pem" \
            >/dev/null 2>&1 </dev/null ||
            fail "$label: the signature covers these bytes, but its chain fails: the signer's certificate does not lead to the root in $ca_file, valid, at $when"
    fi
    said=$(examine bash -c 'cd signature && openssl x509 -in signer.pem -noout -fingerprint -sha256 &&
        openssl x509 -in signer.pem -noout -subject -nameopt RFC2253' </dev/null) ||
        fail "$label: the signer's certificate cannot be read"
    signer_fingerprint=$(sed -n '1s/^.*=//p' <<<"$said")
    signer_subject=$(sed -n '2s/^subject=//p' <<<"$said")
    return 0
}

# Rebuilds COMMIT for PRESET at TIME, with the given signatures attached,
# and packages it; sets remade to the zip and rebuild to its build folder.
rebuild() {
    local commit=$1 preset=$2 time=$3 signatures=$4 room
    room=$scratch/rebuild-$commit-$preset-$time
    rebuild=$room/src/build/$preset
    if [ ! -d "$room" ]; then
        mkdir -p "$room/home"
        clean_room_clone "$top" "$commit" "$room/src" 2>"$scratch/log" ||
            { sed 's/^/  /' "$scratch/log" | cat -v >&2; fail "$name: checking out $commit failed"; }
        # shellcheck disable=SC2016 # the arguments expand in the inner shell
        (sandbox_inputs=() && sandboxed 3600 "$room" bash -c 'cd src && export SOURCE_DATE_EPOCH=$1 &&
            cmake --preset "$2" -DBUILD_TESTING=OFF && cmake --build --preset "$2" --parallel "$3"' \
            rebuild "$time" "$preset" "$(build_jobs)") >"$scratch/log" 2>&1 </dev/null ||
            { log_tail; fail "$name: the rebuild of $commit failed"; }
    fi
    rm -rf "$room/zips"
    (sandbox_inputs=("$signatures") && sandboxed 3600 "$room" bash src/release/package.sh "src/build/$preset" zips \
        --attach "$signatures") >"$scratch/log" 2>&1 </dev/null || { log_tail; fail "$name: packaging the rebuild failed"; }
    # What the sandbox left is a stranger's too: a regular file, or nothing.
    remade=$(echo "$room"/zips/*.zip)
    regular "$remade" || fail "$name: packaging the rebuild made no zip (a regular file)"
    cp "$remade" "$exam/remade.zip"
    remade=$exam/remade.zip
}

# check_zip ZIP: one zip, from its entries to its last byte. Runs in a
# subshell of its own: a failure ends this zip's check with its FAIL line,
# and the next zip is checked all the same.
check_zip() {
    local zip=$1
    name=$(shown "${zip##*/}")
    said=$(zip_reader list "$zip") || fail "$name: ${said:-refused: not a zip that can be read}"
    top_dir=$(head -n 1 <<<"$said")
    tail -n +2 <<<"$said" >"$scratch/names"
    grep -qx BUILD-INFO "$scratch/names" || fail "$name: no BUILD-INFO: not a release this script can check"
    # What a release holds, and nothing else, before anything is read.
    while IFS= read -r path; do
        echo "FAIL $name: $path is no part of a release (release/contents)" >&2
    done < <(LC_ALL=C comm -23 "$scratch/names" "$scratch/contents")
    while IFS= read -r path; do
        echo "FAIL $name: $path is missing from the zip" >&2
    done < <(LC_ALL=C comm -13 "$scratch/names" "$scratch/contents")
    cmp -s "$scratch/names" "$scratch/contents" || fail "$name: it does not hold what a release holds"
    # BUILD-INFO is a few short lines: a larger one is refused unread.
    member "$zip" "$top_dir/BUILD-INFO" "$exam/BUILD-INFO" 4096
    preset=$(info preset) commit=$(info commit) time=$(info source-date-epoch)
    time=${time%% *}
    machine=$(preset_machine "$preset") || fail "$name: BUILD-INFO names no release preset of this project: '$(shown "$preset")'"
    [[ $commit =~ ^[0-9a-f]{40}$ ]] || fail "$name: BUILD-INFO's commit is not 40 hexadecimal digits: '$(shown "$commit")'"
    [[ $time =~ ^[0-9]{1,12}$ ]] || fail "$name: BUILD-INFO's time stamp is not a number of seconds: '$(shown "$time")'"
    [ "$top_dir" = "$project-$(info version)-$preset" ] ||
        fail "$name: the top folder $top_dir/ does not match BUILD-INFO"
    # Only the project's own commits are rebuilt: with --key, the release
    # key's signed tag; else one that a tag or branch here holds, not one
    # fetched by its id.
    status=0
    plain_git cat-file -e "$commit^{commit}" 2>/dev/null || status=1
    if [ -n "$key_fingerprint" ]; then
        [ $status = 0 ] || fail "$name: commit $commit is not in this checkout: fetch the project's tags from its own repository (git fetch --tags origin) and try again"
        vouched_by_key "$zip" "$commit" "$(info version)"
        holder="on tags/v$(info version), signed by the release key $key_fingerprint"
    fi
    [ $status = 1 ] || [ -n "$key_fingerprint" ] || holder=$(holder_of "$commit") || status=$?
    case $status in
    0) ;;
    2) fail "$name: --ref $(shown "$ref") is no tag or branch of this checkout (pull-request refs do not count)" ;;
    *) if [ -n "$ref" ]; then fail "$name: commit $commit is not on $(shown "$ref")"
       else fail "$name: commit $commit is on no tag or branch of this checkout: fetch the project's tags and branches from its own repository (git fetch --tags origin) and try again"; fi ;;
    esac
    echo "== $name: $preset at $commit, $holder"
    [ -z "$key_fingerprint" ] || echo "ok   listed in SHA256SUMS, which the release key signed"

    # The programs: machine type and signature, before the rebuild.
    signed=() unsigned=() signers=()
    released=$exam/released-$preset
    signatures=$scratch/signatures/$preset-$(date +%s%N)
    rm -rf "$released" && mkdir -p "$released" "$signatures"
    for program in acctlist clublist; do
        grep -qx "bin/$program.exe" "$scratch/names" || fail "$name: no bin/$program.exe"
        exe=$released/$program.exe
        member "$zip" "$top_dir/bin/$program.exe" "$exe"
        said=$(zip_reader program "$exe") || fail "$name: bin/$program.exe: ${said#refused: }"
        [ "$said" = "$machine" ] || fail "$name: bin/$program.exe is not a $preset program"
        if check_signature "$exe" "$name: bin/$program.exe"; then
            echo "ok   bin/$program.exe: signed by $(shown "$signer_subject")"
            echo "     SHA-256 fingerprint $signer_fingerprint"
            signed+=("$program") signers+=("$(tr -d ':' <<<"$signer_fingerprint")")
            examine osslsigncode extract-signature -in "$exe" -out "$exam/$program.exe.p7" >/dev/null 2>&1 </dev/null
            regular "$exam/$program.exe.p7" || fail "$name: bin/$program.exe: its signature cannot be extracted"
            mv "$exam/$program.exe.p7" "$signatures/"
        else
            unsigned+=("$program")
        fi
    done
    if [ ${#signed[@]} -gt 0 ] && [ ${#unsigned[@]} -gt 0 ]; then
        fail "$name: ${signed[*]} signed but ${unsigned[*]} not: a release signs every program or none"
    fi
    if [ ${#signed[@]} -gt 0 ]; then
        for fingerprint in "${signers[@]}"; do
            [ "$fingerprint" = "${signers[0]}" ] || fail "$name: the programs are signed by different certificates"
        done
        if [ $pin_given = yes ] && [ "${signers[0]}" != "$signer_pin" ]; then
            fail "$name: signed by another certificate than --signer names"
        fi
    elif [ $pin_given = yes ]; then
        fail "$name: the programs are not signed, and --signer asks for a signature"
    else
        echo "ok   the programs are unsigned"
    fi

    echo "== $name: rebuilding $commit$([ $sandbox = yes ] && echo " in a sandbox")"
    rebuild "$commit" "$preset" "$time" "$signatures"
    said=$(zip_reader list "$remade") || fail "$name: the rebuild's zip: $said"
    tail -n +2 <<<"$said" >"$scratch/remade-names"

    # Every file by its path, then the zip as a whole.
    differences=0
    while IFS= read -r path; do
        echo "FAIL $name: $path is in the zip but not in the rebuild" >&2; differences=$((differences + 1))
    done < <(comm -23 "$scratch/names" "$scratch/remade-names")
    while IFS= read -r path; do
        echo "FAIL $name: $path is missing from the zip" >&2; differences=$((differences + 1))
    done < <(comm -13 "$scratch/names" "$scratch/remade-names")
    member "$remade" "$top_dir/BUILD-INFO" "$exam/BUILD-INFO.rebuilt"
    while IFS= read -r path; do
        member "$zip" "$top_dir/$path" "$exam/one"
        member "$remade" "$top_dir/$path" "$exam/two"
        if cmp -s "$exam/one" "$exam/two"; then
            echo "ok   $path matches"
            continue
        fi
        differences=$((differences + 1))
        if [[ $path == bin/*.exe ]]; then
            examine osslsigncode remove-signature -in "$exam/one" -out "$exam/one.unsigned" >/dev/null 2>&1 </dev/null ||
                cp "$exam/one" "$exam/one.unsigned"
            if regular "$rebuild/bin/${path#bin/}" && cmp -s "$exam/one.unsigned" "$rebuild/bin/${path#bin/}"; then
                echo "FAIL $name: $path: the code matches the rebuild; only the signature differs" >&2
            else
                echo "FAIL $name: $path: the code differs from the rebuild" >&2
            fi
        else
            echo "FAIL $name: $path differs from the rebuild" >&2
        fi
    done < <(comm -12 "$scratch/names" "$scratch/remade-names")
    if [ $differences -gt 0 ]; then
        # Another toolchain makes other bytes: say which packages differ.
        while IFS= read -r line; do
            case $line in
            '< package: '*) echo "     released with $(shown "${line#< package: }")" >&2 ;;
            '> package: '*) echo "     rebuilt with  $(shown "${line#> package: }")" >&2 ;;
            esac
        done < <(diff <(grep '^package: ' "$exam/BUILD-INFO") <(grep '^package: ' "$exam/BUILD-INFO.rebuilt") || true)
        fail "$name: $differences file(s) differ from the rebuild of $commit"
    fi
    cmp -s "$zip" "$remade" || fail "$name: every file matches, but the zip's own records (order, modes, times) differ from the zip made from them"
    echo "ok   $name is the zip made from these files, of $commit $holder"
    echo "$commit" >>"$scratch/rebuilt"
}

verified=0
for zip in "${zips[@]}"; do
    set +e
    (set -e; check_zip "$zip")
    status=$?
    set -e
    [ $status != 0 ] || verified=$((verified + 1))
done
if [ $verified = ${#zips[@]} ] && [ -n "$key_fingerprint" ]; then
    echo "== all verified: signed by the release key $key_fingerprint and rebuilt identically"
elif [ $verified = ${#zips[@]} ]; then
    vouched=""
    [ $pin_given = no ] || vouched="--signer vouched for the signed programs alone; "
    echo "== rebuilt identically from $(sort -u "$scratch/rebuilt" | paste -sd ' '); ${vouched}who made it is not checked: pass --key"
else
    echo "FAIL $((${#zips[@]} - verified)) of ${#zips[@]} zip(s) not verified" >&2
    exit 1
fi
