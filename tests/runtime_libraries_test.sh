#!/usr/bin/env bash
# The native programs need the C library and nothing else when they run: in
# particular not the C++ library.
# Usage: runtime_libraries_test.sh PROGRAM...
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"
for program in "$@"; do
    check "$(basename "$program") needs only libc.so.6" libc.so.6 \
        "$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ')"
done
finish
