#!/usr/bin/env bash
# Checks released zips against the source, from any checkout that has the
# release's commit. A zip is a stranger's file until checked: its entries
# are listed and judged before any is read, and the members needed are read
# by name into files of this script's own; nothing is written outside one
# scratch folder, which goes at the end.
#
# For each zip: the entries; BUILD-INFO, which names the preset, the commit
# and the time stamp; each program's machine type and signature (exactly
# one or none, valid for the program's bytes, all programs by one signer or
# none signed), printing the signer's subject and SHA-256 fingerprint; then
# a rebuild of that commit in a clone of its own, with the recorded time
# stamp and a clean environment, the signatures attached to the rebuilt
# programs, every file compared by name, and the zip made again from those
# files and compared byte for byte.
set -euo pipefail
shopt -s extglob

usage() {
    cat <<'EOF'
Usage: release/verify.sh [--signer FINGERPRINT] [--ca FILE] ZIP...
  --signer FINGERPRINT  the signer's SHA-256 certificate fingerprint, as the
                        publisher gives it (colons and case do not matter):
                        every program must be signed, by that certificate
  --ca FILE             also check each signer's chain up to this root (PEM)
EOF
}

fail() { echo "FAIL $*" >&2; exit 1; }

signer_pin="" ca_file=""
zips=()
while [ $# -gt 0 ]; do
    case $1 in
    --signer) [ $# -ge 2 ] || { usage >&2; exit 2; }; signer_pin=$2; shift 2 ;;
    --ca) [ $# -ge 2 ] || { usage >&2; exit 2; }; ca_file=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "verify: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) zips+=("$1"); shift ;;
    esac
done
[ ${#zips[@]} -gt 0 ] || { usage >&2; exit 2; }
if [ -n "$signer_pin" ]; then
    signer_pin=$(tr -d ':' <<<"$signer_pin" | tr '[:lower:]' '[:upper:]')
    [[ $signer_pin =~ ^[0-9A-F]{64}$ ]] || { echo "verify: --signer takes a SHA-256 fingerprint (64 hexadecimal digits)" >&2; exit 2; }
fi
if [ -n "$ca_file" ]; then
    if [ ! -f "$ca_file" ] || [ ! -r "$ca_file" ]; then echo "verify: no such file: $ca_file" >&2; exit 2; fi
    ca_file=$(realpath "$ca_file")
fi
for index in "${!zips[@]}"; do
    [ -f "${zips[$index]}" ] || { echo "verify: no such file: ${zips[$index]}" >&2; exit 2; }
    zips[index]=$(realpath "${zips[$index]}")
done
for tool in unzip zipinfo osslsigncode openssl git cmake; do
    command -v "$tool" >/dev/null || { echo "verify: $tool is not installed" >&2; exit 2; }
done

cd "$(dirname "$0")/.."
top=$PWD
project=$(sed -n 's/^project(\([A-Za-z0-9_.-]*\).*/\1/p' CMakeLists.txt | head -n 1)
mapfile -t windows_presets < <(cmake -P release/windows-presets.cmake)

umask 022
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Member NAME of ZIP into FILE: names are checked before, and hold no
# character that unzip would take for a pattern.
member() { unzip -p -- "$1" "$2" >"$3"; }

# Judges every entry of a zip before anything is read from it; sets top_dir.
check_entries() {
    local zip=$1 name=$2 line perm size entry count=0
    local -A seen=()
    top_dir=""
    zipinfo -- "$zip" >"$scratch/listing" 2>/dev/null || fail "$name: not a zip that can be read"
    # zipinfo's header and footer lines; every line between is an entry.
    sed -e '1,2d' -e '$d' "$scratch/listing" >"$scratch/entries"
    [ "$(zipinfo -1 -- "$zip" | wc -l)" = "$(wc -l <"$scratch/entries")" ] ||
        fail "$name: an entry's name holds a line break"
    : >"$scratch/names"
    while IFS= read -r line; do
        read -r perm _ _ size _ _ _ _ entry <<<"$line"
        count=$((count + 1))
        [[ $entry =~ ^[A-Za-z0-9._+/-]+$ ]] || fail "$name: refused: entry '$entry' has a character outside A-Z a-z 0-9 . _ + - /"
        [[ $entry != /* ]] || fail "$name: refused: entry '$entry' is absolute"
        [[ /$entry/ != */../* && /$entry/ != */./* ]] || fail "$name: refused: entry '$entry' has a . or .. component"
        case $perm in
        -*) [[ $entry != */ ]] || fail "$name: refused: entry '$entry' is a file named as a folder" ;;
        d*) ;;
        l*) fail "$name: refused: entry '$entry' is a symlink" ;;
        *) fail "$name: refused: entry '$entry' is neither a regular file nor a folder ($perm)" ;;
        esac
        if [[ ! $size =~ ^[0-9]+$ ]] || [ "$size" -gt 67108864 ]; then
            fail "$name: refused: entry '$entry' is larger than 64 MiB"
        fi
        local first=${entry%%/*}
        [ -n "$top_dir" ] || top_dir=$first
        [ "$first" = "$top_dir" ] ||
            fail "$name: refused: entry '$entry' lies outside the top folder $top_dir/"
        [ -z "${seen[${entry%/}]:-}" ] || fail "$name: refused: entry '$entry' appears twice"
        seen[${entry%/}]=1
        [[ $entry == */ ]] || echo "${entry#"$top_dir"/}" >>"$scratch/names"
    done <"$scratch/entries"
    [ $count -gt 0 ] || fail "$name: refused: the zip is empty"
    [[ $top_dir =~ ^$project-[0-9]+\.[0-9]+\.[0-9]+-[A-Za-z0-9_-]+$ ]] ||
        fail "$name: refused: the top folder $top_dir/ is not $project-<version>-<preset>/"
    sort -o "$scratch/names" "$scratch/names"
}

# The value of KEY in a BUILD-INFO file.
info() { sed -n "s/^$2: //p" "$1" | head -n 1; }

# PE machine type of a program, as four hexadecimal digits.
machine_of() {
    local pe
    pe=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
    [[ $pe =~ ^[0-9]+$ ]] || return 1
    [ "$(od -An -c -j "$pe" -N 4 "$1" | tr -d ' ')" = 'PE\0\0' ] || return 1
    od -An -t x2 -j $((pe + 4)) -N 2 "$1" | tr -d ' '
}

# Checks a program's signature; prints nothing and returns 1 if it has none.
# Sets signer_subject and signer_fingerprint.
check_signature() {
    local exe=$1 label=$2 dir=$scratch/signature
    rm -rf "$dir" && mkdir "$dir"
    osslsigncode extract-signature -pem -in "$exe" -out "$dir/sig.pem" >/dev/null 2>&1 || return 1
    openssl pkcs7 -in "$dir/sig.pem" -print_certs -out "$dir/certs.pem" 2>/dev/null ||
        fail "$label: the signature cannot be read"
    # Against the signature's own certificates, the check is of the digest
    # and the signature value; against --ca, of the chain as well.
    local trust=$dir/certs.pem
    [ -z "$ca_file" ] || trust=$ca_file
    local status=0 signatures
    osslsigncode verify -in "$exe" -CAfile "$trust" -ignore-cdp -ignore-crl </dev/null >"$dir/verify.log" 2>&1 ||
        status=$?
    signatures=$(grep -c '^Signature Index:' "$dir/verify.log" || true)
    [ "$signatures" = 1 ] || fail "$label: carries $signatures signatures; a released program carries one"
    if [ $status != 0 ] || ! grep -q '^Signature verification: ok' "$dir/verify.log"; then
        sed 's/^/  /' "$dir/verify.log" | grep -iE 'digest|error|fail' | head -n 5 >&2
        if [ -n "$ca_file" ]; then fail "$label: the signature is not valid for these bytes, or not by a chain to $ca_file"
        else fail "$label: the signature is not valid for these bytes"; fi
    fi
    # The signer: the certificate with the serial that the signature names.
    local serial
    serial=$(awk '/^Signer.s certificate:/ { found = 1 } found && /Serial :/ { print $3; exit }' "$dir/verify.log")
    serial=${serial^^}
    serial=${serial##+(0)}
    signer_fingerprint="" signer_subject=""
    awk -v dir="$dir" '/-----BEGIN CERTIFICATE-----/ { n++ } n { print > (dir "/cert" n ".pem") }' "$dir/certs.pem"
    local cert
    for cert in "$dir"/cert*.pem; do
        local this
        this=$(openssl x509 -in "$cert" -noout -serial)
        this=${this#serial=}
        this=${this^^}
        if [ "${this##+(0)}" = "$serial" ]; then
            signer_fingerprint=$(openssl x509 -in "$cert" -noout -fingerprint -sha256 | sed 's/^.*=//')
            signer_subject=$(openssl x509 -in "$cert" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')
        fi
    done
    [ -n "$signer_fingerprint" ] || fail "$label: the signature does not carry its signer's certificate"
    return 0
}

# Rebuilds COMMIT for PRESET at TIME in a clone of its own, unsigned, in a
# clean environment; sets rebuild to its build folder.
rebuild() {
    local commit=$1 preset=$2 time=$3 name=$4
    local source=$scratch/src-$commit build=$scratch/build-$preset-$commit
    rebuild=$build
    [ -d "$build" ] && return 0
    if [ ! -d "$source" ]; then
        if ! { git clone -q --shared --no-checkout -- "$top" "$source" &&
               git -C "$source" checkout -q --detach "$commit"; } 2>"$scratch/log"; then
            cat "$scratch/log" >&2; fail "$name: checking out $commit failed"
        fi
    fi
    # shellcheck disable=SC2016 # the arguments expand in the inner shell
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$scratch" LC_ALL=C TZ=UTC0 SOURCE_DATE_EPOCH="$time" \
        bash -c 'cd "$1" && cmake --preset "$2" -B "$3" -DBUILD_TESTING=OFF && cmake --build "$3" -j2' \
        rebuild "$source" "$preset" "$build" >"$scratch/log" 2>&1 </dev/null ||
        { cat "$scratch/log" >&2; fail "$name: the rebuild of $commit failed"; }
}

for zip in "${zips[@]}"; do
    name=$(basename "$zip")
    check_entries "$zip" "$name"
    grep -qx BUILD-INFO "$scratch/names" || fail "$name: no BUILD-INFO: not a release this script can check"
    member "$zip" "$top_dir/BUILD-INFO" "$scratch/BUILD-INFO"
    preset=$(info "$scratch/BUILD-INFO" preset)
    commit=$(info "$scratch/BUILD-INFO" commit)
    time=$(info "$scratch/BUILD-INFO" source-date-epoch)
    time=${time%% *}
    known=no
    for windows in "${windows_presets[@]}"; do [ "$preset" = "$windows" ] && known=yes; done
    [ $known = yes ] || fail "$name: BUILD-INFO names no Windows preset of this project"
    [[ $commit =~ ^[0-9a-f]{40}$ ]] || fail "$name: BUILD-INFO's commit is not 40 hexadecimal digits"
    [[ $time =~ ^[0-9]{1,12}$ ]] || fail "$name: BUILD-INFO's time stamp is not a number of seconds"
    [ "$top_dir" = "$project-$(info "$scratch/BUILD-INFO" version)-$preset" ] ||
        fail "$name: the top folder $top_dir/ does not match BUILD-INFO"
    git cat-file -e "$commit^{commit}" 2>/dev/null ||
        fail "$name: commit $commit is not in this checkout; fetch it first (git fetch origin $commit)"
    echo "== $name: $preset at $commit"
    case $preset in
    win32) machine=014c ;;
    win64) machine=8664 ;;
    *) fail "$name: no known machine type for preset $preset" ;;
    esac

    # The programs: machine type and signature, before the rebuild.
    signed=() unsigned=() signers=()
    released=$scratch/released-$preset
    rm -rf "$released" "$scratch/signatures-$preset" && mkdir -p "$released" "$scratch/signatures-$preset"
    for program in acctlist clublist; do
        grep -qx "bin/$program.exe" "$scratch/names" || fail "$name: no bin/$program.exe"
        exe=$released/$program.exe
        member "$zip" "$top_dir/bin/$program.exe" "$exe"
        [ "$(machine_of "$exe")" = "$machine" ] || fail "$name: bin/$program.exe is not a $preset program"
        if check_signature "$exe" "$name: bin/$program.exe"; then
            echo "ok   bin/$program.exe: signed by $signer_subject"
            echo "     SHA-256 fingerprint $signer_fingerprint"
            signed+=("$program") signers+=("$(tr -d ':' <<<"$signer_fingerprint")")
            osslsigncode extract-signature -in "$exe" -out "$scratch/signatures-$preset/$program.exe.p7" >/dev/null 2>&1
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
        if [ -n "$signer_pin" ] && [ "${signers[0]}" != "$signer_pin" ]; then
            fail "$name: signed by another certificate than --signer names"
        fi
    elif [ -n "$signer_pin" ]; then
        fail "$name: the programs are not signed, and --signer asks for a signature"
    else
        echo "ok   the programs are unsigned"
    fi

    echo "== $name: rebuilding $commit"
    rebuild "$commit" "$preset" "$time" "$name"
    (cd "$rebuild" && rm -rf package &&
        env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$scratch" LC_ALL=C TZ=UTC0 \
            LISTER_ATTACH_SIGNATURES="$scratch/signatures-$preset" cpack -B package </dev/null) \
        >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; fail "$name: packaging the rebuild failed"; }
    remade=$(echo "$rebuild"/package/*.zip)
    zipinfo -1 -- "$remade" | grep -v '/$' | sed "s|^$top_dir/||" | sort >"$scratch/remade-names"

    # Every file by its path, then the zip as a whole.
    differences=0
    while IFS= read -r path; do
        echo "FAIL $name: $path is in the zip but not in the rebuild" >&2; differences=$((differences + 1))
    done < <(comm -23 "$scratch/names" "$scratch/remade-names")
    while IFS= read -r path; do
        echo "FAIL $name: $path is missing from the zip" >&2; differences=$((differences + 1))
    done < <(comm -13 "$scratch/names" "$scratch/remade-names")
    member "$remade" "$top_dir/BUILD-INFO" "$scratch/BUILD-INFO.rebuilt"
    while IFS= read -r path; do
        member "$zip" "$top_dir/$path" "$scratch/one"
        member "$remade" "$top_dir/$path" "$scratch/two"
        if cmp -s "$scratch/one" "$scratch/two"; then
            echo "ok   $path matches"
            continue
        fi
        differences=$((differences + 1))
        if [[ $path == bin/*.exe ]]; then
            osslsigncode remove-signature -in "$scratch/one" -out "$scratch/one.unsigned" >/dev/null 2>&1 ||
                cp "$scratch/one" "$scratch/one.unsigned"
            if cmp -s "$scratch/one.unsigned" "$rebuild/bin/${path#bin/}"; then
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
        diff <(grep '^package: ' "$scratch/BUILD-INFO") <(grep '^package: ' "$scratch/BUILD-INFO.rebuilt") |
            sed -n 's/^< package: /     released with /p; s/^> package: /     rebuilt with  /p' >&2 || true
        fail "$name: $differences file(s) differ from the rebuild of $commit"
    fi
    cmp -s "$zip" "$remade" || fail "$name: every file matches, but the zip's own records (order, modes, times) differ from the zip made from them"
    echo "ok   $name is the zip made from these files"
done
echo "== all verified"
