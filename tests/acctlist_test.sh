#!/usr/bin/env bash
# acctlist end to end: the whole output and the exit status for controlled
# environments, arguments, and a standard output that cannot be written.
# shellcheck source=tests/e2e_common.sh
. "$(dirname "$0")/e2e_common.sh"

comspec='C:\WINDOWS\system32\cmd.exe'
if [ "$mode" = wine ]; then
    # Wine takes the logon name from USER, hands the program WINEHOME as its
    # HOME and sets COMSPEC itself, whatever the caller passed; a COMSPEC
    # that cmd.exe sets (batch_out) reaches the program as set.
    name=alice
    user=("USER=$name")
    home_var=WINEHOME
    comspec_seen='C:\windows\system32\cmd.exe'
    no_shell=$comspec_seen
else
    name=$(id -un)
    user=()
    home_var=HOME
    comspec_seen=$comspec
    no_shell="sh"
fi
line="$name::0:0:$name"

batch_out "no HOME, SHELL or COMSPEC" 0 "$line:C:/:$no_shell" "" \
    "${user[@]}"
batch_out "HOME and COMSPEC" 0 "$line:D:/users/alice:$comspec" "" \
    "${user[@]}" "$home_var=D:/users/alice" "COMSPEC=$comspec"
case_out "HOME empty" 0 "$line::$no_shell" "" \
    "${user[@]}" "$home_var="
batch_out "SHELL wins over COMSPEC" 0 "$line:/home/alice:/bin/bash" "" \
    "${user[@]}" "$home_var=/home/alice" SHELL=/bin/bash "COMSPEC=$comspec"
case_out "SHELL empty" 0 "$line:/home/alice:" "" \
    "${user[@]}" "$home_var=/home/alice" SHELL= "COMSPEC=$comspec"
batch_out "arguments change nothing" 0 "$line:/home/alice:/bin/sh" "" \
    "${user[@]}" "$home_var=/home/alice" SHELL=/bin/sh -- --help -x 'two words' '' root
batch_out "colons and spaces pass through" 0 "$line:/home/al:ce:sh -c" "" \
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

    # Wine decodes USER in the Unix locale's character set and takes the
    # ANSI code page from the locale: C.UTF-8 gives UTF-8 and code page
    # 1252. A character that the code page lacks becomes '?', never the
    # look-alike that the system's best-fit table would make of it: a colon
    # invented in the name would shift every field after it.
    while IFS='|' read -r description logon printed; do
        case_out "$description" 0 "$printed::0:0:$printed:/home/n:/bin/sh" "" \
            LC_ALL=C.UTF-8 "USER=$logon" "$home_var=/home/n" SHELL=/bin/sh
    done <<'EOF'
fullwidth colon U+FF1A|a：b|a?b
fullwidth solidus U+FF0F and reverse solidus U+FF3C|a／b＼c|a?b?c
ratio U+2236|a∶b|a?b
fullwidth comma U+FF0C|a，b|a?b
a with macron U+0101|jānis|j?nis
EOF

    # Names the code page holds print as its exact bytes (given here as
    # printf escapes); a double-byte code page fills the 257-byte buffer with
    # half as many characters.
    while IFS='|' read -r description locale logon printed; do
        locpath=$(locale_path "$locale")
        if [ -z "$locpath" ]; then
            skip_case "$description: no locale $locale here, and localedef cannot make one"
            continue
        fi
        printed=$(printf '%b' "$printed")
        case_out "$description" 0 "$printed::0:0:$printed:/home/n:/bin/sh" "" \
            "$locpath" "LC_ALL=$locale" "USER=$logon" "$home_var=/home/n" SHELL=/bin/sh
    done <<EOF
e acute under code page 1252|en_US.UTF-8|josé|jos\\351
Cyrillic under code page 1251|ru_RU.UTF-8|иван|\\350\\342\\340\\355
128 double-byte characters, 256 bytes, under code page 932|ja_JP.UTF-8|$(printf 'あ%.0s' {1..128})|$(printf '\\202\\240%.0s' {1..128})
129 double-byte characters, 258 bytes, leave the name fields empty|ja_JP.UTF-8|$(printf 'あ%.0s' {1..129})|
128 double-byte characters and a letter, 257 bytes, leave the name fields empty|ja_JP.UTF-8|$(printf 'あ%.0s' {1..128})a|
EOF
fi

batch_full "standard output on a full device" 1 "acctlist: write error: No space left on device" \
    "${user[@]}"
case_closed "standard output closed" 1 "acctlist: write error: Bad file descriptor" \
    "${user[@]}"
case_pipe "standard output on a pipe whose reader has gone" 1 \
    "acctlist: write error: $gone_reader" "${user[@]}"

run_batch
finish
