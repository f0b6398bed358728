#!/usr/bin/env bash
# Packages one Windows build into its zip: stages the installed files, signs
# the programs or attaches given signatures to them, and zips them in sorted
# order with the build's time stamp and fixed modes, so that one commit
# always gives the same bytes. The build's BUILD-INFO names the zip; nothing
# here is read from the environment. release/README.md tells the whole road.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: release/package.sh BUILD-DIR ZIP-DIR [--attach SIGNATURE-DIR]
       release/package.sh BUILD-DIR ZIP-DIR --sign-cert CERT --sign-key KEY
                          [--sign-password-file FILE] [--timestamp-url URL]
                          [--timestamp-timeout SECONDS]
Writes ZIP-DIR/<project>-<version>-<preset>.zip and prints its path.
  --attach DIR  attach DIR/<program>.exe.p7, where present, as the signature
EOF
}

# shellcheck source=release/common.sh
. "$(dirname "$0")/common.sh"
# shellcheck source=release/signing.sh
. "$release_dir/signing.sh"
fail() { echo "package: $*" >&2; exit 1; }

[ $# -ge 2 ] || { usage >&2; exit 2; }
build=$1 out=$2
shift 2
attach="" cert="" key="" password_file="" url="" timeout=60
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || { usage >&2; exit 2; }
    case $1 in
    --attach) attach=$2 ;;
    --sign-cert) cert=$2 ;;
    --sign-key) key=$2 ;;
    --sign-password-file) password_file=$2 ;;
    --timestamp-url) url=$2 ;;
    --timestamp-timeout) timeout=$2 ;;
    *) usage >&2; exit 2 ;;
    esac
    shift 2
done
[ -z "$attach" ] || [ -z "$cert$key" ] || fail "--attach and --sign exclude each other"
# Tools read these by themselves.
unset ZIPOPT ZIP UNZIP ZIPINFO

info() { value_of "$build/BUILD-INFO" "$1"; }
[ -f "$build/BUILD-INFO" ] || fail "$build has no BUILD-INFO: not a Windows build"
top="$(info project)-$(info version)-$(info preset)"
time=$(info source-date-epoch)
time=${time%% *}
[[ $top =~ ^[A-Za-z0-9._+-]+$ && $time =~ ^[0-9]+$ ]] || fail "$build/BUILD-INFO is malformed"
signing=no
if [ -n "$cert$key" ]; then
    check_key "$cert" "$key" "$password_file" "$time" "$url" "$timeout" || exit 1
    signing=yes
fi

stage=$build/package-stage
rm -rf "$stage" && mkdir -p "$stage" "$out"
cmake --install "$build" --prefix "$stage/$top" >"$stage.log" 2>&1 </dev/null ||
    { cat "$stage.log" >&2; fail "installing $build failed"; }
shopt -s nullglob
programs=("$stage/$top"/bin/*.exe)
[ ${#programs[@]} -gt 0 ] || fail "no programs installed from $build"
for program in "${programs[@]}"; do
    name=$(basename "$program")
    if [ -n "$attach" ]; then
        [ -f "$attach/$name.p7" ] || continue
        # Its status says whether this machine trusts the signer, which is
        # not the question here; the bytes that result are.
        osslsigncode attach-signature -sigin "$attach/$name.p7" -in "$program" -out "$program.signed" \
            >"$stage.log" 2>&1 </dev/null || true
        [ -f "$program.signed" ] || { cat "$stage.log" >&2; fail "attaching the signature of $name failed"; }
        mv -f -- "$program.signed" "$program"
    elif [ $signing = yes ]; then
        description=$(sed -n "s/^$name //p" "$build/signing-names")
        [ -n "$description" ] || fail "$build/signing-names does not name $name"
        sign_program "$program" "$description" "$cert" "$key" "$password_file" "$time" "$url" "$timeout" || exit 1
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
