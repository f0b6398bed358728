#!/usr/bin/env bash
# acctlist end to end: the whole output and the exit status for controlled
# environments, arguments, and a standard output that cannot be written.
. "$(dirname "$0")/e2e_common.sh"

comspec='C:\WINDOWS\system32\cmd.exe'
if [ "$mode" = wine ]; then
    # Wine takes the logon name from USER, hands the program WINEHOME as its
    # HOME and sets COMSPEC itself, whatever the caller passed.
    name=alice
    user=(USER=$name)
    home_var=WINEHOME
    comspec_seen='C:\windows\system32\cmd.exe'
    no_shell=$comspec_seen
else
    name=$(id -un)
    user=()
    home_var=HOME
    comspec_seen=$comspec
    no_shell=sh
fi
line="$name::0:0:$name"

case_out "no HOME, SHELL or COMSPEC" 0 "$line:C:/:$no_shell" "" \
    "${user[@]}"
case_out "HOME and COMSPEC" 0 "$line:D:/users/alice:$comspec_seen" "" \
    "${user[@]}" "$home_var=D:/users/alice" "COMSPEC=$comspec"
case_out "HOME empty" 0 "$line::$no_shell" "" \
    "${user[@]}" "$home_var="
case_out "SHELL wins over COMSPEC" 0 "$line:/home/alice:/bin/bash" "" \
    "${user[@]}" "$home_var=/home/alice" SHELL=/bin/bash "COMSPEC=$comspec"
case_out "SHELL empty" 0 "$line:/home/alice:" "" \
    "${user[@]}" "$home_var=/home/alice" SHELL= "COMSPEC=$comspec"
case_out "arguments change nothing" 0 "$line:/home/alice:/bin/sh" "" \
    "${user[@]}" "$home_var=/home/alice" SHELL=/bin/sh -- --help -x 'two words' '' root
case_out "colons and spaces pass through" 0 "$line:/home/al:ce:sh -c" "" \
    "${user[@]}" "$home_var=/home/al:ce" "SHELL=sh -c"
if [ "$mode" = native ]; then
    # Under Wine the environment is converted between code pages on its way
    # to the program, so only the native build sees the caller's bytes.
    case_out "other bytes pass through" 0 "$line:/home/caf$(printf '\351'):sh" "" \
        "${user[@]}" "$home_var=/home/caf$(printf '\351')" SHELL=sh
fi

if [ "$mode" = wine ]; then
    long=$(printf 'n%.0s' {1..256})
    case_out "logon name of 256 characters" 0 "$long::0:0:$long:/home/n:/bin/sh" "" \
        "USER=$long" "$home_var=/home/n" SHELL=/bin/sh
    case_out "logon name of 257 characters leaves the name fields empty" 0 "::0:0::/home/n:/bin/sh" "" \
        "USER=${long}n" "$home_var=/home/n" SHELL=/bin/sh
fi

case_full "standard output on a full device" 1 "acctlist: write error: No space left on device" \
    "${user[@]}"
case_closed "standard output closed" 1 "acctlist: write error: Bad file descriptor" \
    "${user[@]}"

finish
