#!/usr/bin/env bash
# clublist end to end: the group database is empty, so nothing is written,
# whatever the arguments and wherever standard output goes.
. "$(dirname "$0")/e2e_common.sh"

case_out "no arguments" 0 "" ""
case_out "arguments change nothing" 0 "" "" -- --help -x 'two words' ''
case_full "standard output on a full device: nothing to write, nothing fails" 0 ""
case_closed "standard output closed: nothing to write, nothing fails" 0 ""

finish
