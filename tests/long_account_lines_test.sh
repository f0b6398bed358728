#!/usr/bin/env bash
# shellcheck disable=SC2317 # the account-file makers are called through case_line
# acctlist on POSIX names the user whatever the lengths of the account
# file's lines: the C library reads whole lines into the lookup's buffer.
# Each case runs acctlist in a mount namespace of its own, with an account
# file of the test's bind-mounted over /etc/passwd; the machine's file is
# never touched. With a valgrind given, acctlist runs under its memcheck,
# so that the C library's lookup buffer, grown for the long line, is checked
# for overruns and leaks.
# Usage: long_account_lines_test.sh ACCTLIST [VALGRIND]
set -uo pipefail
program=$1
valgrind=${2:-}
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"

[ "$(id -u)" = 0 ] || skip_test "needs root, to mount an account file of its own over /etc/passwd"
command -v unshare >/dev/null || skip_test "needs unshare (util-linux)"
unshare -m true 2>/dev/null || skip_test "unshare -m is not permitted here"

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
name=$(id -un)
uid=$(id -u)

# Account files: the machine's, with a long line before the user's entry,
# or with the user's own entry made long. Called through case_line.
long_text() { head -c "$1" /dev/zero | tr '\0' x; }
line_before() {
    echo "longline:x:4242:4242:$(long_text "$1"):/nonexistent:/usr/sbin/nologin"
    cat /etc/passwd
}
own_entry() {
    awk -F: -v OFS=: -v uid="$uid" -v text="$(long_text "$1")" '$3 == uid { $5 = text } { print }' /etc/passwd
}

# case DESCRIPTION EXPECTED-LINE FILE-MAKER ARG
case_line() {
    local description=$1 want=$2 got status
    shift 2
    "$@" >"$workdir/passwd"
    # The inner shell expands its own arguments.
    # shellcheck disable=SC2016
    got=$(env -i PATH=/usr/bin:/bin unshare -m sh -c \
        'mount --bind "$1" /etc/passwd && shift && exec "$@"' sh "$workdir/passwd" "${checker[@]}" "$program" \
        2>"$workdir/err")
    status=$?
    if [ "$got" = "$want" ] && [ "$status" = 0 ] && [ ! -s "$workdir/err" ]; then
        pass "$description"
    else
        fail_case "$description" "expected: $want (status 0)" "got:      ${got:0:200} (status $status)" \
            "$(sed 's/^/stderr:   /' "$workdir/err")"
    fi
}

checker=()
if [ -n "$valgrind" ]; then
    checker=("$valgrind" -q --error-exitcode=1 --leak-check=full)
    echo "under valgrind memcheck"
fi

named="$name::0:0:$name:C:/:sh"
case_line "a 3000-byte line before the user's entry" "$named" line_before 3000
case_line "a 100 kB line before the user's entry" "$named" line_before 100000
case_line "the user's own entry 100 kB long" "$named" own_entry 100000
case_line "a 2 MB line before the user's entry" "$named" line_before 2000000

finish
