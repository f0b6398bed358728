#!/usr/bin/env bash
# Counts the rebuilders whose signed statement matches a release's
# SHA256SUMS, one per key: for each folder rebuilds/VERSION/<name>/,
# "match <name> <key fingerprint>" when its SHA256SUMS is byte for byte SUMS
# and its SHA256SUMS.sig verifies under the rebuilders' namespace for the
# one line of ALLOWED (default rebuilds/allowed_signers) that names <name>,
# else "no <name>". ALLOWED names each rebuilder literally, on one line, and
# each key once. Run from the project's root; release/README.md tells how a
# statement is made.
set -euo pipefail
{ [ $# -ge 2 ] && [ $# -le 3 ]; } || { echo "Usage: release/count-rebuilds.sh VERSION SUMS [ALLOWED]" >&2; exit 2; }
version=$1 sums=$2 allowed=${3:-rebuilds/allowed_signers}
[[ $version =~ ^[0-9]{1,9}(\.[0-9]{1,9}){0,3}$ ]] || { echo "count-rebuilds: no version: $version" >&2; exit 2; }
{ [ -f release/identity ] && [ -d rebuilds ]; } ||
    { echo "count-rebuilds: run it from the project's root, where release/identity and rebuilds/ are" >&2; exit 2; }
[ -f "$sums" ] || { echo "count-rebuilds: no such file: $sums" >&2; exit 2; }
[ -f "$allowed" ] || { echo "count-rebuilds: no such file: $allowed" >&2; exit 2; }
namespace=$(sed -n 's/^rebuild-namespace: //p' release/identity)
shown() { printf '%s' "$1" | tr -c '[:print:]' '?'; }
refuse() { echo "count-rebuilds: $allowed, line $1: $2" >&2; exit 2; }

# ALLOWED, checked whole before any statement: "NAME [namespaces=\"...\"]
# KEYTYPE KEY [comment]", NAME literal (ssh-keygen reads "*", "?", "!" and
# "," as patterns and lists), no other option (cert-authority would let a
# CA vouch for any key), each key and each name on one line only.
declare -A line_of_name=() name_of_key=()
key_types='^(ssh-ed25519|ssh-rsa|ecdsa-sha2-nistp(256|384|521)|sk-ssh-ed25519@openssh\.com|sk-ecdsa-sha2-nistp256@openssh\.com)$'
number=0
while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    read -r name options type key _ <<<"$line"
    if [[ $options =~ $key_types ]]; then key=$type type=$options options=""; fi
    [[ $name =~ ^[A-Za-z0-9._-]+$ ]] || refuse $number "the name $(shown "$name") is not one literal name (letters, digits, . _ -)"
    [[ -z $options || $options =~ ^namespaces=\"[^\"]*\"$ ]] || refuse $number "an option other than namespaces=\"...\""
    [[ $type =~ $key_types ]] || refuse $number "no key type that a rebuilder signs with"
    [[ $key =~ ^[A-Za-z0-9+/]+=*$ ]] || refuse $number "no key"
    [ -z "${line_of_name[$name]:-}" ] || refuse $number "$name is named on line ${line_of_name[$name]%%:*} too"
    [ -z "${name_of_key[$type $key]:-}" ] || refuse $number "the key of ${name_of_key[$type $key]} again, under $name: one key is one rebuilder"
    line_of_name[$name]="$number:$line"
    name_of_key[$type $key]=$name
done <"$allowed"

# statement FILE: a file of a statement as git stores one, a regular file
# reached through no link, so that none reads elsewhere or waits on a FIFO.
statement() { [ -f "$1" ] && [ ! -L "$1" ]; }
matches=0
for dir in rebuilds/"$version"/*/; do
    [ -d "$dir" ] || continue
    name=$(basename "$dir")
    said=""
    if [[ $name =~ ^[A-Za-z0-9._-]+$ ]] && [ -n "${line_of_name[$name]:-}" ] && [ ! -L "${dir%/}" ] &&
        statement "$dir/SHA256SUMS" && statement "$dir/SHA256SUMS.sig" && timeout 60 cmp -s -- "$dir/SHA256SUMS" "$sums"; then
        said=$(timeout 60 ssh-keygen -Y verify -f <(printf '%s\n' "${line_of_name[$name]#*:}") -I "$name" -n "$namespace" \
            -s "$dir/SHA256SUMS.sig" <"$dir/SHA256SUMS" 2>/dev/null) || said=""
    fi
    fingerprint=$(grep -oE 'SHA256:[A-Za-z0-9+/]{43}' <<<"$said" | head -n 1) || true
    if [ -n "$fingerprint" ]; then
        echo "match $name $fingerprint"
        matches=$((matches + 1))
    else
        echo "no $(shown "$name")"
    fi
done
if [ $matches = 1 ]; then echo "1 rebuilder matches"; else echo "$matches rebuilders match"; fi
