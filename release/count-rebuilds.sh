#!/usr/bin/env bash
# Counts the rebuilders whose signed statement matches a release's
# SHA256SUMS: for each folder rebuilds/VERSION/<name>/, "match <name>" when
# its SHA256SUMS is byte for byte SUMS and its SHA256SUMS.sig verifies for
# the principal <name> of ALLOWED (default rebuilds/allowed_signers) under
# the rebuilders' namespace, else "no <name>". Run from the project's root;
# release/README.md tells how a statement is made.
set -euo pipefail
{ [ $# -ge 2 ] && [ $# -le 3 ]; } || { echo "Usage: release/count-rebuilds.sh VERSION SUMS [ALLOWED]" >&2; exit 2; }
version=$1 sums=$2 allowed=${3:-rebuilds/allowed_signers}
[[ $version =~ ^[0-9]{1,9}(\.[0-9]{1,9}){0,3}$ ]] || { echo "count-rebuilds: no version: $version" >&2; exit 2; }
{ [ -f release/identity ] && [ -d rebuilds ]; } ||
    { echo "count-rebuilds: run it from the project's root, where release/identity and rebuilds/ are" >&2; exit 2; }
[ -f "$sums" ] || { echo "count-rebuilds: no such file: $sums" >&2; exit 2; }
namespace=$(sed -n 's/^rebuild-namespace: //p' release/identity)
# statement FILE: a file of a statement as git stores one, a regular file
# reached through no link, so that none reads elsewhere or waits on a FIFO.
statement() { [ -f "$1" ] && [ ! -L "$1" ]; }
matches=0
for dir in rebuilds/"$version"/*/; do
    [ -d "$dir" ] || continue
    name=$(basename "$dir")
    if [[ $name =~ ^[A-Za-z0-9._-]+$ ]] && [ ! -L "${dir%/}" ] && statement "$dir/SHA256SUMS" && statement "$dir/SHA256SUMS.sig" &&
        timeout 60 cmp -s -- "$dir/SHA256SUMS" "$sums" &&
        timeout 60 ssh-keygen -Y verify -f "$allowed" -I "$name" -n "$namespace" -s "$dir/SHA256SUMS.sig" \
            <"$dir/SHA256SUMS" >/dev/null 2>&1; then
        echo "match $name"
        matches=$((matches + 1))
    else
        echo "no $name" | tr -c '[:print:]\n' '?'
    fi
done
if [ $matches = 1 ]; then echo "1 rebuilder matches"; else echo "$matches rebuilders match"; fi
