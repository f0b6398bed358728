#!/usr/bin/env bash
# The runner of the Windows programs reports what a test does: a test that
# fails exits non-zero with its message, one that skips reports the skip.
# Usage: runner_check_test.sh road=[ROAD] PROGRAM EMULATOR...
# ROAD is the 32-bit build's road (empty for the 64-bit build). On the qemu
# road, a 32-bit Wine process that reports a result crashes after its
# message (wine/README.md): there a failing test must still exit non-zero
# with its message, and a skipping test may crash after its reason, which
# fails safe, but never exit 0 unreported.
set -uo pipefail
road=${1#road=} program=$2
shift 2
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"

# run FILTER: the test's output and its exit status, on one text. On the
# qemu road a crash can also spin for ever instead of ending: two minutes
# end it, with a status that is not 0.
run() {
    local out status
    out=$(timeout 120 "$@" "$program" --gtest_filter="$filter" 2>&1)
    status=$?
    printf '%s\n' "$out" | tr -d '\r'
    echo "exit status $status"
}

filter=RunnerCheck.FailsOnPurpose
out=$(run "$@")
printf '%s\n' "$out" | sed 's/^/  | /'
check "a failing test exits non-zero" yes "$(grep -qx 'exit status [1-9][0-9]*' <<<"$out" && echo yes || echo no)"
check "a failing test gives its message" yes "$(grep -qF 'this failure is on purpose' <<<"$out" && echo yes || echo no)"
if [ "$road" != qemu ]; then
    check "a failing test is reported failed" yes \
        "$(grep -qF '[  FAILED  ] RunnerCheck.FailsOnPurpose' <<<"$out" && echo yes || echo no)"
fi

filter=RunnerCheck.SkipsOnPurpose
out=$(run "$@")
printf '%s\n' "$out" | sed 's/^/  | /'
check "a skipping test gives its reason" yes "$(grep -qF 'this skip is on purpose' <<<"$out" && echo yes || echo no)"
if [ "$road" = qemu ]; then
    check "a skipping test crashes after its reason on the qemu road, never passes unreported" yes \
        "$(grep -qx 'exit status [1-9][0-9]*' <<<"$out" && echo yes || echo no)"
else
    check "a skipping test exits 0, reported skipped" "yes yes" \
        "$(grep -qx 'exit status 0' <<<"$out" && echo yes || echo no) \
$(grep -qF '[  SKIPPED ] RunnerCheck.SkipsOnPurpose' <<<"$out" && echo yes || echo no)"
fi
finish
