# shellcheck shell=bash
# The reporting that every shell test shares: one line per case, "ok   ..."
# or "FAIL ..." with what differed, "skipped: <why>" for what could not run,
# and the closing count.
#   pass DESCRIPTION              a case that held
#   fail_case DESCRIPTION [DETAIL...]  a case that did not, with detail lines
#   check DESCRIPTION WANT GOT    compares, then passes or fails
#   skip_case REASON              a case that cannot run here
#   skip_test REASON              the whole test cannot run here (exit 77)
#   finish                        ends the test: status 1 if a case failed

failures=0

pass() { echo "ok   $1"; }

fail_case() {
    echo "FAIL $1"
    shift
    [ $# -eq 0 ] || printf '  %s\n' "$@"
    failures=$((failures + 1))
}

check() {
    local description=$1 want=$2 got=$3
    if [ "$got" = "$want" ]; then
        pass "$description"
    else
        fail_case "$description" "expected: ${want//$'\n'/$'\n'            }" "got:      ${got//$'\n'/$'\n'            }"
    fi
}

skip_case() { echo "skipped: $*"; }

skip_test() { echo "skipped: $*"; exit 77; }

finish() {
    if [ "$failures" -ne 0 ]; then echo "$failures case(s) failed"; exit 1; fi
    exit 0
}
