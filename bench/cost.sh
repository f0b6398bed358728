#!/usr/bin/env bash
# Prints what the programs cost: instructions executed by the native build,
# counted by callgrind, beside /bin/true and getent, and the size of each
# Windows program in build/<release preset>. bench/README.md has the goals.
# Usage: bench/cost.sh [NATIVE-BUILD-DIR]   (default: build/native of this checkout)
set -euo pipefail
build=${1:-}
[ -z "$build" ] || build=$(realpath -- "$build")
cd "$(dirname "$0")/.."
# shellcheck source=release/common.sh
. release/common.sh
build=${build:-$PWD/build/native}
user=$(id -un)

instructions() {
    env -i PATH=/usr/bin:/bin valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

baseline=$(instructions /bin/true)
printf '%-28s %12s %8s\n' program instructions "x true"
row() {
    local label=$1 count
    shift
    count=$(instructions "$@")
    printf '%-28s %12s %8s\n' "$label" "$count" "$(awk -v a="$count" -v b="$baseline" 'BEGIN { printf "%.3f", a / b }')"
}
row /bin/true /bin/true
for program in acctlist clublist; do
    path=$build/bin/$program
    if [ -x "$path" ]; then row "$program" "$path"; else echo "$program: not built in $build"; fi
done
row "getent passwd $user" getent passwd "$user"

# Windows programs, resources included, measured stripped: each release
# preset's build in this checkout, stripped by the tools of its machine type.
for preset in $(release_presets); do
    dir=build/$preset
    case $(preset_machine "$preset") in
    014c) strip=i686-w64-mingw32-strip ;;
    8664) strip=x86_64-w64-mingw32-strip ;;
    *) continue ;;
    esac
    for exe in "$dir"/bin/acctlist.exe "$dir"/bin/clublist.exe; do
        [ -f "$exe" ] || continue
        "$strip" -o "$dir/stripped.exe" "$exe"
        size=$(stat -c %s "$dir/stripped.exe")
        rm -f "$dir/stripped.exe"
        printf '%-40s %8d bytes  %5.1f KiB stripped\n' "$exe" "$size" "$(awk -v s="$size" 'BEGIN { print s / 1024 }')"
    done
done
