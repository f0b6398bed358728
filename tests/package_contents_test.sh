#!/usr/bin/env bash
# What a build gives its users. Native: the files that cmake --install puts
# under a prefix. Windows: the zip that release/package.sh makes, entry by
# entry, with the build's time stamp and fixed modes, the same bytes when
# made again under another umask and with Info-ZIP's own variables set.
# Usage: package_contents_test.sh SOURCE-DIR BUILD-DIR native|windows
set -uo pipefail
source=$1 build=$2 kind=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"

if [ "$kind" = native ]; then
    if ! cmake --install "$build" --prefix "$work/prefix" >"$work/log" 2>&1; then
        fail_case "cmake --install" "$(cat "$work/log")"; finish
    fi
    check "the installed files" "$(printf '%s\n' LICENSE README.md bin bin/acctlist bin/clublist)" \
        "$(cd "$work/prefix" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)"
    finish
fi

for tool in zip unzip zipinfo; do command -v "$tool" >/dev/null || skip_test "$tool is not installed"; done
# shellcheck source=release/common.sh
. "$source/release/common.sh"
info() { value_of "$build/BUILD-INFO" "$1"; }
top="$(info project)-$(info version)-$(info preset)"
time=$(info source-date-epoch)
time=${time%% *}

if ! zip=$(cd "$work" && umask 022 && bash "$source/release/package.sh" "$build" "$work/one" 2>"$work/log"); then
    fail_case "packaging" "$(cat "$work/log")"; finish
fi
check "the zip is named for the preset" "$work/one/$top.zip" "$zip"
check "the zip's entries, sorted: release/contents and the bin/ folder" \
    "$({ sed '/^#/d' "$source/release/contents"; echo bin/; } | LC_ALL=C sort | sed "s|^|$top/|")" \
    "$(zipinfo -1 "$zip")"
check "no entry holds a build command or a developer's README" "" \
    "$(zipinfo -1 "$zip" | grep -E 'README\.md|CMake|\.sh$')"
# A zip holds times to two seconds; zip rounds an odd second up.
stamp=$(TZ=UTC0 date -d "@$(((time + 1) / 2 * 2))" +%Y%m%d.%H%M%S)
# zipinfo -T: mode, version, system, size, type, method, time, name.
check "every entry's mode, owner system and time" "" \
    "$(TZ=UTC0 zipinfo -T "$zip" | sed -e '1,2d' -e '$d' | awk -v stamp="$stamp" '
        { mode = $8 ~ /\/$/ ? "drwxr-xr-x" : $8 ~ /\.exe$/ ? "-rwxr-xr-x" : "-rw-r--r--"
          if ($1 != mode || $3 != "unx" || $7 != stamp) print }')"
readme=$(unzip -p "$zip" "$top/README.txt")
check "README.txt ends its lines with CR LF" "" "$(printf '%s\n' "$readme" | grep -nv $'\r$' | head -n 3)"
check "README.txt gives no build command" "" "$(grep -inE 'cmake|ctest|check\.sh|apt-get|--preset' <<<"$readme")"

if ! again=$(cd "$work" && umask 077 && ZIPOPT=-0 ZIP=-0 bash "$source/release/package.sh" "$build" "$work/two" 2>"$work/log"); then
    fail_case "packaging again" "$(cat "$work/log")"; finish
fi
check "made again under umask 077 with ZIPOPT=-0, the same bytes" yes \
    "$(cmp -s "$zip" "$again" && echo yes || echo no)"
finish
