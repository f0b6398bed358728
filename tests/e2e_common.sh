# shellcheck shell=bash
# Shared by the end-to-end tests: runs the program under test with a clean
# environment and compares its output byte for byte, reporting through
# harness.sh.
#
# Usage: <test>.sh native|wine PROGRAM [EMULATOR...]
# In wine mode the program is a Windows build run by the emulator command,
# and the lines are expected to end in CR LF.

# shellcheck source=tests/harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

mode=$1
program=$2
shift 2
emulator=("$@")
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT

# A write to a pipe whose reader has gone, as the failure message names it
# (an extended regular expression): msvcrt has no errno for the system's
# error, and the system's own text names the pipe in words that vary.
# shellcheck disable=SC2034 # read by the tests that source this file
if [ "$mode" = wine ]; then gone_reader='.*[Pp]ipe.*'; else gone_reader='Broken pipe'; fi

# Variables every run gets; the cases add their own. Under Wine the
# emulator command sets Wine's own.
base_env=(PATH=/usr/bin:/bin LC_ALL=C)

# The text as the program's stream writes it: CR LF line ends on Windows.
as_written() {
    if [ "$mode" = wine ]; then sed 's/$/\r/'; else cat; fi
}

# run VAR=value... -- ARG...: runs the program with its stdout where the
# caller sends it, stderr to $workdir/err, status in $status.
run() {
    local vars=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    env -i "${base_env[@]}" "${vars[@]}" "${emulator[@]}" "$program" "$@" 2>"$workdir/err"
    status=$?
}

# expect DESCRIPTION STATUS STDOUT-LINES STDERR-LINES: checks the last run
# whose stdout went to $workdir/out. Lines are given without their ends;
# an empty text stands for no output at all.
expect() {
    local description=$1 want_status=$2 want_out=$3 want_err=$4 details=()
    if [ -n "$want_out" ]; then printf '%s\n' "$want_out" | as_written; fi >"$workdir/want_out"
    if [ -n "$want_err" ]; then printf '%s\n' "$want_err" | as_written; fi >"$workdir/want_err"
    [ "$status" = "$want_status" ] || details+=("exit status $status, expected $want_status")
    if [ -f "$workdir/out" ] && ! cmp -s "$workdir/out" "$workdir/want_out"; then
        details+=("stdout differs:" "$(diff <(od -c "$workdir/want_out") <(od -c "$workdir/out") | sed 's/^/  /')")
    fi
    if ! cmp -s "$workdir/err" "$workdir/want_err"; then
        details+=("stderr differs:" "$(diff <(od -c "$workdir/want_err") <(od -c "$workdir/err") | sed 's/^/  /')")
    fi
    if [ ${#details[@]} -eq 0 ]; then pass "$description"; else fail_case "$description" "${details[@]}"; fi
    rm -f "$workdir/out"
}

# Runs a case with stdout captured: case_out DESCRIPTION STATUS OUT ERR VAR=value... -- ARG...
case_out() {
    local description=$1 want_status=$2 want_out=$3 want_err=$4
    shift 4
    run "$@" >"$workdir/out"
    expect "$description" "$want_status" "$want_out" "$want_err"
}

# Runs a case with stdout on a full device or closed.
case_full() {
    local description=$1 want_status=$2 want_err=$3
    shift 3
    run "$@" >/dev/full
    expect "$description" "$want_status" "" "$want_err"
}
case_closed() {
    local description=$1 want_status=$2 want_err=$3
    shift 3
    run "$@" >&-
    expect "$description" "$want_status" "" "$want_err"
}

# Runs a case with stdout on a pipe whose reader has gone, and matches
# stderr, one line, against an extended regular expression: the system's
# own words for it vary. SIGPIPE is ignored, so that a native program sees
# the failed write as a Windows program does.
case_pipe() {
    local description=$1 want_status=$2 err_pattern=$3 details=()
    shift 3
    mkfifo "$workdir/fifo"
    (exec <"$workdir/fifo") &
    exec {writer}>"$workdir/fifo"
    wait $!
    (trap '' PIPE; run "$@" >&"$writer"; echo "$status" >"$workdir/status")
    exec {writer}>&-
    rm -f "$workdir/fifo"
    status=$(cat "$workdir/status")
    [ "$status" = "$want_status" ] || details+=("exit status $status, expected $want_status")
    # One line, its end as the stream writes it; any other CR is an error.
    local line
    line=$(cat "$workdir/err"; echo .)
    line=${line%.}
    if [ "$mode" = wine ]; then line=${line%$'\r\n'}; else line=${line%$'\n'}; fi
    if [ "$(printf '%s\n' "$line" | as_written)" != "$(cat "$workdir/err")" ] ||
       [[ $line == *[$'\r\n']* ]] || ! grep -Eqx "$err_pattern" <<<"$line"; then
        details+=("stderr is not one line matching $err_pattern:" "$(od -c "$workdir/err" | sed 's/^/  /')")
    fi
    if [ ${#details[@]} -eq 0 ]; then pass "$description: $line"; else fail_case "$description" "${details[@]}"; fi
}

# A compiled locale for the cases that need one (LANGUAGE_TERRITORY.UTF-8),
# made in the work directory: prints LOCPATH=<dir>, or nothing when the
# machine has neither the locale nor what localedef needs to make it.
locale_path() {
    local dir=$workdir/locales
    mkdir -p "$dir"
    [ -d "$dir/$1" ] || localedef -i "${1%%.*}" -f UTF-8 "$dir/$1" >/dev/null 2>&1 || return 0
    echo "LOCPATH=$dir"
}

# Cases that need nothing of the caller's but variables that cmd.exe sets:
# under Wine they wait for run_batch, which runs them all as one batch file
# in one cmd.exe (one Wine start, and a start of the program inside Wine
# per case, which costs less); natively each runs as case_out or case_full.
#   batch_out DESCRIPTION STATUS STDOUT-LINES STDERR-LINES VAR=value... -- ARG...
#   batch_full DESCRIPTION STATUS STDERR-LINES VAR=value... -- ARG...
# Under Wine, WINEHOME stands for HOME, and USER must be batch_user's.
batch_user=alice
batch_cases=()
batch_out() {
    if [ "$mode" = wine ]; then batch_add file "$@"; else case_out "$@"; fi
}
batch_full() {
    if [ "$mode" = wine ]; then
        local description=$1 want_status=$2 want_err=$3
        shift 3
        batch_add full "$description" "$want_status" "" "$want_err" "$@"
    else
        case_full "$@"
    fi
}
batch_add() {
    local target=$1 description=$2 want_status=$3 want_out=$4 want_err=$5 n=${#batch_cases[@]} setting name arguments=""
    shift 5
    batch_cases+=("$target|$want_status|$description")
    printf '%s' "$want_out" >"$workdir/batch-want-out-$n"
    printf '%s' "$want_err" >"$workdir/batch-want-err-$n"
    [ -f "$workdir/batch.bat" ] || printf '@echo off\ncd /d %s\n' "$(windows_path "$workdir")" >"$workdir/batch.bat"
    {
        echo setlocal
        while [ $# -gt 0 ] && [ "$1" != -- ]; do
            setting=$1 name=${1%%=*}
            shift
            case $name in
            USER) [ "${setting#*=}" = "$batch_user" ] || echo "exit /b 99"; continue ;;
            WINEHOME) name=HOME ;;
            esac
            setting=${setting#*=}
            echo "set \"$name=${setting//%/%%}\""
        done
        [ $# -gt 0 ] && shift
        for argument in "$@"; do arguments+=" \"$argument\""; done
        if [ "$target" = full ]; then
            echo "$(windows_path "$program")$arguments > $(windows_path /dev/full) 2> err-$n.txt"
        else
            echo "$(windows_path "$program")$arguments > out-$n.txt 2> err-$n.txt"
        fi
        echo "echo %errorlevel% >status-$n.txt"
        echo endlocal
    } >>"$workdir/batch.bat"
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# run_batch: runs the waiting cases and checks each as expect does.
run_batch() {
    [ ${#batch_cases[@]} -gt 0 ] || return 0
    local n target want_status description
    sed 's/$/\r/' "$workdir/batch.bat" >"$workdir/batch.crlf.bat"
    env -i "${base_env[@]}" "USER=$batch_user" "${emulator[@]}" cmd /c "$(windows_path "$workdir/batch.crlf.bat")" \
        >"$workdir/batch.log" 2>"$workdir/batch.err" </dev/null
    for n in "${!batch_cases[@]}"; do
        IFS='|' read -r target want_status description <<<"${batch_cases[n]}"
        status=$(tr -d '\r\n ' <"$workdir/status-$n.txt" 2>/dev/null)
        [ "$target" = full ] || cp "$workdir/out-$n.txt" "$workdir/out" 2>/dev/null || : >"$workdir/out"
        cp "$workdir/err-$n.txt" "$workdir/err" 2>/dev/null || : >"$workdir/err"
        expect "$description (in one cmd.exe)" "$want_status" "$(cat "$workdir/batch-want-out-$n")" "$(cat "$workdir/batch-want-err-$n")"
    done
    [ -z "$(tr -d '\r\n' <"$workdir/batch.log")" ] || fail_case "cmd.exe said more than the cases" "$(cat -v "$workdir/batch.log")"
}
