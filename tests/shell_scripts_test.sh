#!/usr/bin/env bash
# ShellCheck on every shell script of the project.
# Usage: shell_scripts_test.sh SOURCE-DIR
set -uo pipefail
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"
command -v shellcheck >/dev/null || skip_test "shellcheck is not installed"
cd "$1" || exit 1
mapfile -t scripts < <(find . -path ./build -prune -o -path ./.git -prune -o \( -name '*.sh' -o -path ./.ci/run \) -type f -print | LC_ALL=C sort)
if output=$(shellcheck -x "${scripts[@]}" 2>&1); then
    pass "shellcheck on ${#scripts[@]} scripts"
else
    fail_case "shellcheck" "$output"
fi
finish
