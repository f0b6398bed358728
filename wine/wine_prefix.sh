#!/bin/sh
# Creates (setup) or removes (cleanup) the Wine prefix of a test run.
# Usage: wine_prefix.sh setup|cleanup WINE-RUN PREFIX
#
# Setup starts one wineserver for the whole run and, where they are not
# switched off, Wine's own background programs with it, so that the tests'
# programs find them running. These stay detached from the test's output:
# CTest waits for whatever holds it.
set -eu
action=$1 run=$2 prefix=$3
case $action in
setup)
    "$run" --server -k 2>/dev/null || true
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # Persistent, but gone ten minutes after the last program if the
    # cleanup never runs.
    "$run" --server -p600 </dev/null >/dev/null 2>&1
    "$run" wineboot --init </dev/null >"$prefix.log" 2>&1 || { cat "$prefix.log"; exit 1; }
    # Test programs need no menu entries: winemenubuilder leaves the
    # prefix's start-up, for any later start of it.
    "$run" reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\RunServices' \
        /v winemenubuilder /f </dev/null >>"$prefix.log" 2>&1 || { cat "$prefix.log"; exit 1; }
    echo "Wine prefix ready in $prefix"
    ;;
cleanup)
    "$run" --server -k 2>/dev/null || true
    rm -rf "$prefix" "$prefix.log"
    ;;
esac
