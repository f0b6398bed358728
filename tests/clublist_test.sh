#!/usr/bin/env bash
# clublist end to end: the group database is empty, so nothing is written,
# whatever the arguments and wherever standard output goes. The same main
# routine and listing over a database of two groups (TWO_GROUPS, built from
# two_groups.cpp) print both lines, and fail as clublist when standard output
# cannot be written.
# shellcheck source=tests/e2e_common.sh
. "$(dirname "$0")/e2e_common.sh"

batch_out "no arguments" 0 "" ""
batch_out "arguments change nothing" 0 "" "" -- --help -x 'two words' ''
batch_full "standard output on a full device: nothing to write, nothing fails" 0 ""
case_closed "standard output closed: nothing to write, nothing fails" 0 ""

program=${TWO_GROUPS:?the clublist built over two groups}
batch_out "two groups: both lines" 0 $'staff::50:alice,bob\nwheel:x:0:root' ""
batch_full "two groups, standard output on a full device" 1 \
    "clublist: write error: No space left on device"
case_closed "two groups, standard output closed" 1 "clublist: write error: Bad file descriptor"
case_pipe "two groups, standard output on a pipe whose reader has gone" 1 \
    "clublist: write error: $gone_reader"

run_batch
finish
