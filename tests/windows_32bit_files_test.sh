#!/usr/bin/env bash
# Inspects the 32-bit Windows programs without running them: file format,
# imported DLLs, the icon group and the version record.
# Usage: windows_32bit_files_test.sh OBJDUMP VERSION ACCTLIST.exe CLUBLIST.exe
set -uo pipefail
objdump=$1 version=$2
shift 2
failures=0
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT

check() {
    local description=$1 want=$2 got=$3
    if [ "$got" = "$want" ]; then
        echo "ok   $description"
    else
        echo "FAIL $description"
        echo "  expected: $want" | sed '2,$s/^/            /'
        echo "  got:      $got" | sed '2,$s/^/            /'
        failures=$((failures + 1))
    fi
}

# The value that follows a key in the version record's UTF-16 strings.
version_value() {
    strings -el "$1" | sed -n "/^$2\$/{n;p;q}"
}

inspect() {
    local exe=$1 dlls=$2 program
    program=$(basename "$exe" .exe)

    check "$program: PE32 for Intel 80386" "pei-i386" \
        "$("$objdump" -f "$exe" | sed -n 's/.*file format //p')"
    check "$program: PE32 optional header" "010b" \
        "$("$objdump" -p "$exe" | awk '$1 == "Magic" { print $2 }')"
    check "$program: console program" "(Windows CUI)" \
        "$("$objdump" -p "$exe" | awk '$1 == "Subsystem" { print $3, $4 }')"
    check "$program: imported DLLs" "$dlls" \
        "$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | paste -sd ' ')"

    check "$program: prints with msvcrt's printf" printf \
        "$("$objdump" -p "$exe" | awk '/DLL Name:/ { dll = $3 } dll == "msvcrt.dll" && $3 == "printf" { print $3 }')"

    wrestool -x --type=group_icon --name=500 "$exe" >"$workdir/icon.ico" 2>/dev/null
    check "$program: icon group 500 with one 32x32 image in 256 colours" \
        "--icon --index=1 --width=32 --height=32 --bit-depth=8 --palette-size=256" \
        "$(icotool -l "$workdir/icon.ico" 2>&1)"

    wrestool -x --raw --type=version "$exe" >"$workdir/version" 2>/dev/null
    for key in OriginalFilename:$program.exe InternalName:$program FileVersion:$version \
               ProductVersion:$version; do
        check "$program: version record ${key%%:*}" "${key#*:}" "$(version_value "$workdir/version" "${key%%:*}")"
    done
    for key in FileDescription ProductName LegalCopyright; do
        check "$program: version record has a $key" yes \
            "$([ -n "$(version_value "$workdir/version" "$key")" ] && echo yes || echo no)"
    done
}

inspect "$1" "ADVAPI32.dll KERNEL32.dll msvcrt.dll"
inspect "$2" "KERNEL32.dll msvcrt.dll"

if [ $failures -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
