#!/usr/bin/env bash
# Inspects the Windows programs without running them: file format, PE
# flags, imported DLLs, the icon group, the application manifest and the
# version record.
# Usage: windows_files_test.sh 32|64 OBJDUMP VERSION ACCTLIST.exe CLUBLIST.exe
set -uo pipefail
bits=$1 objdump=$2 version=$3
shift 3
if [ "$bits" = 32 ]; then
    format=pei-i386 magic=010b
    flags="DYNAMIC_BASE NX_COMPAT TERMINAL_SERVICE_AWARE"
else
    format=pei-x86-64 magic=020b
    flags="HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT TERMINAL_SERVICE_AWARE"
fi
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT

# The value that follows a key in the version record's UTF-16 strings.
version_value() {
    strings -el "$1" | sed -n "/^$2\$/{n;p;q}"
}

inspect() {
    local exe=$1 dlls=$2 program
    program=$(basename "$exe" .exe)

    check "$program: $format" "$format" \
        "$("$objdump" -f "$exe" | sed -n 's/.*file format //p')"
    check "$program: optional header magic $magic" "$magic" \
        "$("$objdump" -p "$exe" | awk '$1 == "Magic" { print $2 }')"
    check "$program: console program" "(Windows CUI)" \
        "$("$objdump" -p "$exe" | awk '$1 == "Subsystem" { print $3, $4 }')"
    check "$program: PE flags" "$flags" \
        "$("$objdump" -p "$exe" | sed -n '/^DllCharacteristics/,/^[^[:space:]]/{/^[[:space:]]/p}' | xargs)"
    check "$program: imported DLLs" "$dlls" \
        "$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | paste -sd ' ')"

    check "$program: prints with msvcrt's printf" printf \
        "$("$objdump" -p "$exe" | awk '/DLL Name:/ { dll = $3 } dll == "msvcrt.dll" && $3 == "printf" { print $3 }')"

    wrestool -x --type=group_icon --name=500 "$exe" >"$workdir/icon.ico" 2>/dev/null
    check "$program: icon group 500 with one 32x32 image in 256 colours" \
        "--icon --index=1 --width=32 --height=32 --bit-depth=8 --palette-size=256" \
        "$(icotool -l "$workdir/icon.ico" 2>&1)"

    # The manifest: resource 1 of type RT_MANIFEST (24).
    wrestool -x --raw --type=24 --name=1 "$exe" >"$workdir/manifest" 2>/dev/null
    check "$program: manifest runs the program as its caller" 'level="asInvoker" uiAccess="false"' \
        "$(grep -o 'level="[^"]*" uiAccess="[^"]*"' "$workdir/manifest")"
    check "$program: manifest names Windows 10 and 11 as supported" yes \
        "$(grep -q 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' "$workdir/manifest" && echo yes || echo no)"
    check "$program: manifest leaves the ANSI code page alone" no \
        "$(grep -q '<activeCodePage' "$workdir/manifest" && echo yes || echo no)"

    wrestool -x --raw --type=version "$exe" >"$workdir/version" 2>/dev/null
    for key in OriginalFilename:$program.exe InternalName:$program FileVersion:$version \
               ProductVersion:$version; do
        check "$program: version record ${key%%:*}" "${key#*:}" "$(version_value "$workdir/version" "${key%%:*}")"
    done
    check "$program: version record LegalCopyright names the licence's holder" \
        "Copyright (c) 2026 the acctlist and clublist authors" \
        "$(version_value "$workdir/version" LegalCopyright)"
    for key in FileDescription ProductName; do
        check "$program: version record has a $key" yes \
            "$([ -n "$(version_value "$workdir/version" "$key")" ] && echo yes || echo no)"
    done
}

inspect "$1" "ADVAPI32.dll KERNEL32.dll msvcrt.dll"
inspect "$2" "KERNEL32.dll msvcrt.dll"

finish
