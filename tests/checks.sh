# shellcheck shell=bash
# Shared by the tests that check a list of facts. check DESCRIPTION WANT GOT
# prints ok, or FAIL with both values, and counts the failures;
# finish_checks ends the test with the count.

failures=0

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

finish_checks() {
    [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
}
