#!/usr/bin/env bash
# The same commit builds the same bytes. The commit is release_fixture.sh's,
# whose committer time is not its author time. A plain build of it at
# another path, with the caller's SOURCE_DATE_EPOCH and another time zone,
# gives the programs and the zip of the fixture's release made with the
# same SOURCE_DATE_EPOCH in its clean room; the link time is the commit's
# where nothing is set (the fixture's careless release). A copy of the
# source inside another project's checkout takes the fixed time, not that
# project's commit time (a second build).
# Usage: reproducible_build_test.sh FIXTURE-DIR PRESET
set -uo pipefail
fixture=$1 preset=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"

[ -f "$fixture/fixture.env" ] || skip_test "the shared releases were not made (the release_fixture test says why)"
commit_time=$(sed -n 's/^commit_time=//p' "$fixture/fixture.env")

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

# Another project's checkout with a commit of its own, and the source copied
# into it without its history, as git archive exports it.
clone=$work/second-clone/account-listers
host=$work/host
make_host() {
    local vendored=$host/vendor/account-listers
    git init -q "$host" && mkdir -p "$vendored" || return 1
    git -C "$fixture/src" archive --format=tar HEAD | tar -C "$vendored" -xf - || return 1
    git -C "$host" add -A || return 1
    GIT_COMMITTER_DATE=@1750000000 git -C "$host" -c user.name=host -c user.email=host@example.org \
        commit -q -m host --date=@1750000000
}
if ! { git clone -q "$fixture/src" "$clone" && make_host; }; then
    fail_case "copying the source"; finish
fi

build "$clone" TZ=JST-9 SOURCE_DATE_EPOCH=1700000000
build "$host/vendor/account-listers"

released=$(echo "$fixture"/unsigned/*.zip)
top=$(basename "$released" .zip)
built=$clone/build/$preset
for program in acctlist clublist; do
    if unzip -p "$released" "$top/bin/$program.exe" | cmp -s - "$built/bin/$program.exe"; then
        pass "bin/$program.exe is the same as the release's"
    else
        fail_case "bin/$program.exe differs from the release's"
    fi
done
if cmp -s "$released" "$built/package/$top.zip"; then
    pass "$top.zip is the same as the release's"
else
    fail_case "$top.zip differs from the release's:" "$(cmp -l "$released" "$built/package/$top.zip" | head -n 5)"
fi

check "the link time is the caller's SOURCE_DATE_EPOCH" 1700000000 "$(link_time "$built/bin/acctlist.exe")"
unzip -p "$(echo "$fixture"/careless/*-"$preset".zip)" "*/bin/acctlist.exe" >"$work/careless.exe"
check "where nothing is set, the link time is the commit's" "$commit_time" "$(link_time "$work/careless.exe")"
check "inside another project's checkout, the link time is the fixed one" 1767225600 \
    "$(link_time "$host/vendor/account-listers/build/$preset/bin/acctlist.exe")"

finish
