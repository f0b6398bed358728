#!/usr/bin/env bash
# The same commit builds the same bytes: a plain build (no
# SOURCE_DATE_EPOCH) of release_fixture.sh's commit, whose author time
# differs from its committer time, stamps the committer time in its
# programs and BUILD-INFO, and packaging it gives the same zip whatever the
# caller's time zone; the programs of the careless release (whose caller
# set another SOURCE_DATE_EPOCH) carry the commit's time; a copy of the
# source inside another project's checkout takes the fixed time, not that
# project's commit time (a configure).
# verify_test.sh's rebuild of the fixture's release is the whole check.
# Usage: reproducible_build_test.sh FIXTURE-DIR PRESET
set -uo pipefail
fixture=$1 preset=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/harness.sh
. "$(dirname "$0")/harness.sh"

[ -f "$fixture/fixture.env" ] || skip_test "the shared releases were not made (the release_fixture test says why)"
commit_time=$(sed -n 's/^commit_time=//p' "$fixture/fixture.env")

# The link time in a program's PE header, in seconds since 1970.
link_time() {
    local pe
    pe=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
    od -An -t u4 -j $((pe + 8)) -N 4 "$1" | tr -d ' '
}

# A plain build of the commit, packaged twice.
plain=$work/plain
if git clone -q "$fixture/src" "$plain" && (cd "$plain" && env -u SOURCE_DATE_EPOCH cmake --preset "$preset" -DBUILD_TESTING=OFF &&
    env -u SOURCE_DATE_EPOCH cmake --build --preset "$preset" --parallel "$(nproc)") >"$work/log" 2>&1; then
    check "a plain build stamps the committer time, not the author time, in the PE header and BUILD-INFO" \
        "$commit_time source-date-epoch: $commit_time" \
        "$(link_time "$plain/build/$preset/bin/acctlist.exe") $(sed -n 's/^\(source-date-epoch: [0-9]*\).*/\1/p' "$plain/build/$preset/BUILD-INFO")"
    for zone in UTC0 JST-9; do
        (cd "$plain" && TZ=$zone bash release/package.sh "build/$preset" "$work/$zone") >"$work/log" 2>&1 ||
            { cat "$work/log"; fail_case "packaging under TZ=$zone"; }
    done
    zips=("$work"/UTC0/*.zip)
    check "packaging under TZ=UTC0 and TZ=JST-9 gives the same zip" same \
        "$(cmp -s "${zips[0]}" "$work/JST-9/${zips[0]##*/}" && echo same || echo differs)"
else
    tail -n 20 "$work/log"
    fail_case "a plain build of the fixture's commit"
fi
unzip -p "$(echo "$fixture"/careless/*-"$preset".zip)" "*/bin/acctlist.exe" >"$work/careless.exe"
check "a release's link time is its commit's, whatever the caller's SOURCE_DATE_EPOCH" "$commit_time" \
    "$(link_time "$work/careless.exe")"

# Another project's checkout with a commit of its own, and the source copied
# into it without its history, as git archive exports it.
host=$work/host vendored=$work/host/vendor/account-listers
if git init -q "$host" && mkdir -p "$vendored" &&
    git -C "$fixture/src" archive --format=tar HEAD | tar -C "$vendored" -xf - && git -C "$host" add -A &&
    GIT_COMMITTER_DATE=@1750000000 git -C "$host" -c user.name=host -c user.email=host@example.org \
        commit -q -m host --date=@1750000000 &&
    (cd "$vendored" && env -u SOURCE_DATE_EPOCH cmake --preset "$preset" -DBUILD_TESTING=OFF) >"$work/log" 2>&1; then
    check "inside another project's checkout, the time stamp is the fixed one" "source-date-epoch: 1767225600" \
        "$(sed -n 's/^\(source-date-epoch: [0-9]*\).*/\1/p' "$vendored/build/$preset/BUILD-INFO")"
else
    cat "$work/log"
    fail_case "configuring the copy inside another project's checkout"
fi
finish
