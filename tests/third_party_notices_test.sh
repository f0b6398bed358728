#!/usr/bin/env bash
# Every runtime archive that the linker's maps show contributing to the
# programs is covered by THIRD-PARTY-NOTICES: named under a notice that
# gives its Debian package with a version, and the licence text that the
# archive's kind needs.
# Usage: third_party_notices_test.sh NOTICES BUILD-DIR MAP...
set -uo pipefail
notices=$1 build=$2
shift 2
failures=0

# The archives whose members the link took, outside the build tree.
mapfile -t archives < <(
    sed -n 's/^\(\/[^ (]*\.a\)(.*/\1/p' "$@" | xargs -r realpath | grep -v "^$(realpath "$build")/" | sort -u)
[ ${#archives[@]} -gt 0 ] || { echo "FAIL no runtime archives in the maps $*"; exit 1; }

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
        echo "FAIL $archive is not named by any notice"
        failures=$((failures + 1))
    elif ! grep -qxF "Debian package: $package $version" <<<"$notice" || ! grep -qF "$licence" <<<"$notice"; then
        echo "FAIL the notice of $name lacks 'Debian package: $package $version' or '$licence'"
        failures=$((failures + 1))
    else
        echo "ok   $name: $package $version"
    fi
done
[ $failures -eq 0 ] || { echo "$failures archive(s) not covered"; exit 1; }
