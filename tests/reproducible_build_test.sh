#!/usr/bin/env bash
# The same commit builds the same bytes: clones the checkout's last commit
# (with an empty commit on top) twice, at paths of different lengths, builds
# the Windows programs and the zip in each with nothing set in the
# environment but the second's time zone, and compares the results byte for
# byte. The time stamp in the programs must be the commit's, or
# SOURCE_DATE_EPOCH where the caller sets it (a third build). A copy of the
# source inside another project's checkout takes the fixed time, not that
# project's commit time (a fourth build). Outside a git checkout the source
# tree is copied instead, and its time is not checked.
# Usage: reproducible_build_test.sh SOURCE-DIR PRESET
set -uo pipefail
source=$1 preset=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"

# The commit built: the checkout's last, with an empty commit on top whose
# author time is not its committer time. The committer time is the one that
# counts: a rebase or a cherry-pick keeps the author time of a new commit.
origin=$work/origin
commit_time=
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    if ! { git clone -q "$source" "$origin" &&
           GIT_COMMITTER_DATE=@1760000000 git -C "$origin" -c user.name=test -c user.email=test@example.org \
               commit -q --allow-empty -m "author time differs" --date=@1600000000; }; then
        fail_case "making the commit to build"; finish
    fi
    commit_time=1760000000
fi
copy_source() {
    if [ -n "$commit_time" ]; then
        git clone -q "$origin" "$1"
    else
        mkdir -p "$1" && tar -C "$source" --exclude=./build -cf - . | tar -C "$1" -xf -
    fi
}

# build DIR [VAR=value...]: the programs and the zip, into DIR/build/PRESET,
# with SOURCE_DATE_EPOCH unset unless given.
build() {
    local dir=$1
    shift
    (
        unset SOURCE_DATE_EPOCH
        # The arguments are VAR=value assignments to export.
        # shellcheck disable=SC2163
        [ $# -eq 0 ] || export "$@"
        cd "$dir" &&
        cmake --preset "$preset" -DBUILD_TESTING=OFF &&
        cmake --build --preset "$preset" --parallel "$(nproc)" &&
        bash release/package.sh "build/$preset" "build/$preset/package"
    ) >"$work/log" 2>&1 || { cat "$work/log"; fail_case "build in $dir"; finish; }
}

# The link time in a program's PE header, in seconds since 1970.
link_time() {
    local pe
    pe=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
    od -An -t u4 -j $((pe + 8)) -N 4 "$1" | tr -d ' '
}

first=$work/a
second=$work/second-clone/account-listers
third=$work/c
host=$work/host
if ! { copy_source "$first" && copy_source "$second" && copy_source "$third"; }; then
    fail_case "copying the source"; finish
fi

# Another project's checkout with a commit of its own, and the source copied
# into it without its history, as git archive exports it.
make_host() {
    local vendored=$host/vendor/account-listers
    git init -q "$host" && mkdir -p "$vendored" || return 1
    if [ -n "$commit_time" ]; then
        git -C "$first" archive --format=tar HEAD | tar -C "$vendored" -xf - || return 1
    else
        tar -C "$first" --exclude=./build -cf - . | tar -C "$vendored" -xf - || return 1
    fi
    git -C "$host" add -A || return 1
    GIT_COMMITTER_DATE=@1750000000 git -C "$host" -c user.name=host -c user.email=host@example.org \
        commit -q -m host --date=@1750000000
}
make_host || { fail_case "making the host checkout"; finish; }

build "$first"
# The second build's files get other modification times than the first's,
# and its clock another time zone: the zip must take neither.
sleep 2
build "$second" TZ=JST-9
build "$third" SOURCE_DATE_EPOCH=1700000000
build "$host/vendor/account-listers"

for file in bin/acctlist.exe bin/clublist.exe package/*.zip; do
    # The zip's name is a pattern, expanded in the build directory.
    # shellcheck disable=SC2086
    one=$(cd "$first/build/$preset" && echo $file)
    if cmp -s "$first/build/$preset/$one" "$second/build/$preset/$one"; then
        pass "$one is the same in both builds"
    else
        fail_case "$one differs between the builds:" \
            "$(cmp -l "$first/build/$preset/$one" "$second/build/$preset/$one" | head -n 5)"
    fi
done

if [ -n "$commit_time" ]; then
    check "the link time is the commit's" "$commit_time" \
        "$(link_time "$first/build/$preset/bin/acctlist.exe")"
fi
check "the link time is the caller's SOURCE_DATE_EPOCH" 1700000000 \
    "$(link_time "$third/build/$preset/bin/acctlist.exe")"
check "inside another project's checkout, the link time is the fixed one" 1767225600 \
    "$(link_time "$host/vendor/account-listers/build/$preset/bin/acctlist.exe")"

finish
