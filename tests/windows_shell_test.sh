#!/usr/bin/env bash
# The Windows programs driven through Wine's own cmd.exe, as Windows users
# drive console programs: redirections and pipes, the variables set with
# the characters cmd treats specially, a full device, and every cmd line of
# README.txt exactly as it stands there. The cases are one batch file (CR
# LF lines, %%a for the prompt's %a), run in one Wine start; each case
# prints a marker line, then what it shows. Lines that need a tool that
# Wine stubs (findstr, sort, fc, certutil, chcp, powershell) or that is not
# there (ssh-keygen) are named as not runnable here.
# Usage: windows_shell_test.sh BIN-DIR README.TXT ZIP-NAME EMULATOR...
set -uo pipefail
bin=$1 readme=$2 zip_name=$3
shift 3
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"

# The zip's folder as a user unpacks it, and the batch file's own folder.
mkdir -p "$work/$zip_name/bin" && cp "$bin/acctlist.exe" "$bin/clublist.exe" "$work/$zip_name/bin/"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
name=alice shell='C:\windows\system32\cmd.exe'
line="$name::0:0:$name"

# add DESCRIPTION EXPECTED: a case whose batch lines come on standard input,
# between setlocal and endlocal; EXPECTED is what it prints, lines without
# their CR.
descriptions=() expected=()
{
    echo '@echo off'
    echo "cd /d $(windows_path "$work")"
    echo 'set HOME='
    echo 'set SHELL='
} >"$work/cases.bat"
add() {
    descriptions+=("$1") expected+=("$2")
    { echo "echo ==case ${#descriptions[@]}"; echo setlocal; echo "cd /d $(windows_path "$work/$zip_name/bin")"; cat; echo endlocal; } \
        >>"$work/cases.bat"
}
add "> file, then type" "$line:C:/:$shell" <<'BAT'
acctlist.exe > out.txt
type out.txt
BAT
add ">> appends" "$line:C:/:$shell
$line:C:/:$shell" <<'BAT'
acctlist.exe > twice.txt
acctlist.exe >> twice.txt
type twice.txt
BAT
add "> NUL: nothing shown, status 0" "status 0" <<'BAT'
acctlist.exe > NUL
echo status %errorlevel%
BAT
add "| more" "$line:C:/:$shell" <<'BAT'
acctlist.exe | more
BAT
add '| find ":"' "$line:C:/:$shell" <<'BAT'
acctlist.exe | find ":"
BAT
add "clublist > file: an empty file, status 0" "size 0 status 0" <<'BAT'
clublist.exe > groups.txt
set status=%errorlevel%
for %%f in (groups.txt) do echo size %%~zf status %status%
BAT
add "a full device (Z:\\dev\\full): status 1, and the reason on standard error" \
    "status 1
acctlist: write error: No space left on device" <<'BAT'
acctlist.exe > Z:\dev\full 2> err.txt
echo status %errorlevel%
type err.txt
BAT
# The variables, set as a user sets them, with spaces, &, ^, % and !: each
# reaches its field as typed.
add "HOME, SHELL and COMSPEC with spaces, &, ^, % and !" \
    "$line:C:/Users/a b&c^d%e!f:D:\\my tools\\sh & co^1%!.exe
$line:C:/:C:\\x y&z^%!\\cmd.exe" <<'BAT'
set "HOME=C:/Users/a b&c^d%%e!f"
set "SHELL=D:\my tools\sh & co^1%%!.exe"
acctlist.exe
set HOME=
set SHELL=
set "COMSPEC=C:\x y&z^%%!\cmd.exe"
acctlist.exe
BAT
add "HOME, SHELL and COMSPEC unset" "$line:C:/:sh" <<'BAT'
set HOME=
set SHELL=
set COMSPEC=
acctlist.exe
BAT

# README.txt's cmd lines, as written there: each must stand in it as a
# command line of its own; the cases run them (the for /f line with %%a).
readme_cd="cd $zip_name\\bin" readme_me="acctlist.exe > me.txt"
readme_home='cmd /c "set HOME=D:/users/alice&& acctlist.exe"'
readme_for="for /f \"tokens=1 delims=:\" %a in ('acctlist.exe') do @echo %a"
readme_hash="certutil -hashfile $zip_name.zip SHA256"
for command in "$readme_cd" acctlist.exe "$readme_me" "$readme_home" "$readme_for" "$readme_hash"; do
    tr -d '\r' <"$readme" | sed -n 's/^    *//p' | grep -qxF -e "$command" || fail_case "README.txt has no line '$command'"
done
add "README.txt: cd into the zip's bin, acctlist.exe" "$line:C:/:$shell" <<BAT
cd /d $(windows_path "$work")
$readme_cd
acctlist.exe
BAT
add "README.txt: acctlist.exe > me.txt" "$line:C:/:$shell" <<BAT
$readme_me
type me.txt
BAT
add "README.txt: one run with another HOME, this window's HOME unchanged" "$line:D:/users/alice:$shell
HOME is still []" <<BAT
$readme_home
echo HOME is still [%HOME%]
BAT
add "README.txt: the name alone with for /f" "$name" <<<"${readme_for//%a/%%a}"
skip_case "README.txt's '$readme_hash': not runnable here (Wine's certutil is a stub)"
skip_case "README.txt's ssh-keygen and fc /b lines: not runnable here (no Windows OpenSSH; Wine's fc is a stub)"

sed 's/$/\r/' "$work/cases.bat" >"$work/cases.crlf.bat" && mv "$work/cases.crlf.bat" "$work/cases.bat"
# Standard error is Wine's, which may speak of fonts; a case that checks a
# program's takes it into a file.
env -i PATH=/usr/bin:/bin LC_ALL=C USER=$name "${emulator[@]}" cmd /c "$(windows_path "$work/cases.bat")" \
    >"$work/out" 2>"$work/wine-err" </dev/null
status=$?
check "cmd ran the batch file to its end" 0 "$status"
tr -d '\r' <"$work/out" >"$work/out.lf"
for index in "${!descriptions[@]}"; do
    got=$(awk -v start="==case $((index + 1))" -v end="==case $((index + 2))" \
        '$0 == end { exit } shown { print } $0 == start { shown = 1 }' "$work/out.lf")
    check "${descriptions[index]}" "${expected[index]}" "$got"
done
finish
