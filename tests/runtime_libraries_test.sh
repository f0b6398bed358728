#!/usr/bin/env bash
# The native programs need the C library and nothing else when they run: in
# particular not the C++ library.
# Usage: runtime_libraries_test.sh PROGRAM...
failures=0
for program in "$@"; do
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ')
    if [ "$needed" = libc.so.6 ]; then
        echo "ok   $(basename "$program") needs only libc.so.6"
    else
        echo "FAIL $(basename "$program") needs: $needed"
        failures=$((failures + 1))
    fi
done
[ $failures -eq 0 ]
