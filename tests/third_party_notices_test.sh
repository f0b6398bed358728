#!/usr/bin/env bash
# Every runtime archive that the linker's maps show contributing to the
# programs is covered by THIRD-PARTY-NOTICES: named, once, under a notice
# that gives its Debian package with a version, and the licence text that
# the archive's kind needs. The step that writes the notices refuses an
# archive of a package it has no notice for.
# Usage: third_party_notices_test.sh NOTICES BUILD-DIR MAP...
set -uo pipefail
notices=$1 build=$2
shift 2
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"
step=$(dirname "$0")/../release/write-third-party-notices.cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for map in "$@"; do
    [ -s "$map" ] || { fail_case "no link map $map"; finish; }
done

# The archives whose members the link took, outside the build tree.
mapfile -t archives < <(
    sed -n 's/^\(\/[^ (]*\.a\)(.*/\1/p' "$@" | xargs -r realpath | grep -v "^$(realpath "$build")/" | sort -u)
[ ${#archives[@]} -gt 0 ] || { fail_case "no runtime archives in the maps $*"; finish; }

# The notice that names an archive, from its "==" heading to the next.
notice_of() {
    awk -v name="$1" '
        /^== / { if (found) exit; text = "" }
        { text = text $0 "\n" }
        /^Archives: / { for (i = 2; i <= NF; i++) if ($i == name) found = 1 }
        END { if (found) printf "%s", text }' "$notices"
}

for archive in "${archives[@]}"; do
    name=$(basename "$archive")
    notice=$(notice_of "$name")
    package=$(dpkg-query -S "$archive" 2>/dev/null | cut -d: -f1)
    version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null)
    case $package in
    gcc-*) licence="GCC RUNTIME LIBRARY EXCEPTION" ;;
    mingw-w64-*) licence="Upstream-Name: mingw-w64" ;;
    *) licence="no known licence for package '$package'" ;;
    esac
    if [ -z "$notice" ]; then
        check "$name is named by a notice" yes no
    else
        check "$name: $package $version, its licence" "yes yes" \
            "$(grep -qxF "Debian package: $package $version" <<<"$notice" && echo yes || echo no) \
$(grep -qF "$licence" <<<"$notice" && echo yes || echo no)"
    fi
    check "$name is named once" 1 \
        "$(sed -n 's/^Archives: //p' "$notices" | tr ' ' '\n' | grep -cxF "$name")"
done

# The step itself, over maps that name archives it has no notice for: one of
# another Debian package, one of none.
mkdir -p "$work/stray" && : >"$work/stray/libstray.a"
while IFS='|' read -r description archive; do
    printf '%s(member.o)\n                              symbol\n' "$archive" >"$work/fake.map"
    cmake "-DMAPS=$work/fake.map" "-DBINARY_DIR=$work/build" "-DOUTPUT=$work/NOTICES" -DPRODUCT=test \
        -P "$step" >"$work/log" 2>&1
    status=$?
    check "$description: refused, naming the archive, no notices written" "1 yes no" \
        "$status $(grep -qF "$archive" "$work/log" && echo yes || echo no) \
$([ -e "$work/NOTICES" ] && echo yes || echo no)"
done <<EOF
an archive of another package|$(dpkg-query -L libgcc-12-dev 2>/dev/null | grep -m1 '/libgcc\.a$')
an archive of no package|$work/stray/libstray.a
EOF
finish
