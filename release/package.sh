#!/usr/bin/env bash
# Packages one Windows build into its zip: stages the installed files,
# attaches given signatures to the programs, and zips them in sorted
# order with the build's time stamp and fixed modes, so that one commit
# always gives the same bytes. The build's BUILD-INFO names the zip; nothing
# here is read from the environment. release/README.md tells the whole road.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: release/package.sh BUILD-DIR ZIP-DIR [--attach SIGNATURE-DIR]
Writes ZIP-DIR/<project>-<version>-<preset>.zip and prints its path.
  --attach DIR  attach DIR/<program>.exe.p7, where present, as the signature
EOF
}

# shellcheck source=release/common.sh
. "$(dirname "$0")/common.sh"
fail() { echo "package: $*" >&2; exit 1; }

attach=""
case $# in
2) ;;
4) [ "$3" = --attach ] || { usage >&2; exit 2; }; attach=$4 ;;
*) usage >&2; exit 2 ;;
esac
build=$1 out=$2
# Tools read these by themselves.
unset ZIPOPT ZIP UNZIP ZIPINFO

info() { value_of "$build/BUILD-INFO" "$1"; }
[ -f "$build/BUILD-INFO" ] || fail "$build has no BUILD-INFO: not a Windows build"
top="$(info project)-$(info version)-$(info preset)"
time=$(info source-date-epoch)
time=${time%% *}
[[ $top =~ ^[A-Za-z0-9._+-]+$ && $time =~ ^[0-9]+$ ]] || fail "$build/BUILD-INFO is malformed"

stage=$build/package-stage
rm -rf "$stage" && mkdir -p "$stage" "$out"
cmake --install "$build" --prefix "$stage/$top" >"$stage.log" 2>&1 </dev/null ||
    { cat "$stage.log" >&2; fail "installing $build failed"; }
shopt -s nullglob
staged=("$stage/$top"/bin/*.exe)
[ ${#staged[@]} -gt 0 ] || fail "no programs installed from $build"
for program in "${staged[@]}"; do
    name=$(basename "$program")
    if [ -n "$attach" ] && [ -f "$attach/$name.p7" ]; then
        # Its status says whether this machine trusts the signer, which is
        # not the question here; the bytes that result are.
        osslsigncode attach-signature -sigin "$attach/$name.p7" -in "$program" -out "$program.signed" \
            >"$stage.log" 2>&1 </dev/null || true
        [ -f "$program.signed" ] || { cat "$stage.log" >&2; fail "attaching the signature of $name failed"; }
        mv -f -- "$program.signed" "$program"
    fi
done

# The files as the zip records them: folders and programs 755, the rest 644,
# every time the build's; zip writes local times, so UTC; -X keeps no owners
# or further times; -@ takes the entries in the order given.
(
    cd "$stage"
    find "$top" -mindepth 1 -type d -exec chmod 755 {} +
    find "$top" -type f -name '*.exe' -exec chmod 755 {} +
    find "$top" -type f ! -name '*.exe' -exec chmod 644 {} +
    find "$top" -mindepth 1 | LC_ALL=C sort >"../package-entries"
    xargs -d '\n' touch -h -d "@$time" <"../package-entries"
    rm -f "../$top.zip"
    TZ=UTC0 zip -X -q "../$top.zip" -@ <"../package-entries"
)
mv -f -- "$build/$top.zip" "$out/$top.zip"
echo "$out/$top.zip"
