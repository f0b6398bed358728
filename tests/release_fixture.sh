#!/usr/bin/env bash
# The releases that the release tests share, made once per test run (a CTest
# fixture) in FIXTURE-DIR:
#   src/         a clone of the checkout's last commit with a commit on top
#                that lists throwaway release keys and a homepage (committer
#                time 1760000000, author time another), its tag signed by
#                the release key; after the run it holds the documented
#                release's dist/ (a release leaves no clean room)
#   keys/        a test CA and a code-signing certificate it issued, whose
#                key is encrypted (password in keys/password), and keys and
#                certificates that are wrong in every way a release refuses
#   ssh-keys/    release keys: release (listed), encrypted (listed), other
#                (not listed)
#   careless/    the careless releaser's dist/: every release preset, no tests,
#                signed, SHA256SUMS signed by the key in ssh-agent, the
#                package manifests; careless.log
#   unsigned/    the unsigned release of PRESET from the same commit: its
#                zip, and its SHA256SUMS signed by the release key
#   documented.log  the documented path: another release preset than
#                PRESET (win64) with its tests, signed, its SHA256SUMS
#                signed from the key file (in src/dist/)
#   fixture.env  version, commit and the rest, for the tests to source
# Usage: release_fixture.sh SOURCE-DIR PRESET FIXTURE-DIR
set -euo pipefail
source=$1 preset=$2 fixture=$3

git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || { echo "skipped: $source is not a git checkout"; exit 77; }
for tool in osslsigncode openssl zip unzip flock ssh-keygen ssh-agent ssh-add; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
# The release presets, from the one table of them.
# shellcheck source=release/common.sh
. "$source/release/common.sh"
mapfile -t presets < <(release_presets)
documented=$(printf '%s\n' "${presets[@]}" | grep -vxF -m 1 -e "$preset") ||
    { echo "release/presets has no preset besides $preset"; exit 1; }
rm -rf "$fixture"
mkdir -p "$fixture"
src=$fixture/src
git clone -q "$source" "$src"
in_src() { git -C "$src" -c user.name=t -c user.email=t@example.org -c gpg.format=ssh "$@"; }
version=$(sed -n 's/^[[:space:]]*VERSION \([0-9.]*\)$/\1/p' "$src/CMakeLists.txt" | head -n 1)
principal=$(sed -n 's/^release-principal: //p' "$src/release/identity")
namespace=$(sed -n 's/^release-namespace: //p' "$src/release/identity")

echo "== the keys"
ssh_keys=$fixture/ssh-keys
mkdir "$ssh_keys"
for name in release other; do ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$ssh_keys/$name"; done
ssh-keygen -q -t ed25519 -N 'a passphrase' -C encrypted -f "$ssh_keys/encrypted"
keys=$fixture/keys
mkdir "$keys"
(
    cd "$keys"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Test CA"
    printf 'correct horse' >password && printf 'wrong horse' >wrong-password
    openssl req -newkey rsa:2048 -keyout signer.key -passout file:password -out signer.csr -subj "/CN=Test Signer"
    printf 'keyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n' >extensions
    openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile extensions -out signer.pem
    cat signer.pem ca.pem >chain.pem
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key
    printf 'keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' >server-extensions
    openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile server-extensions -out server.pem
    printf 'correct horse\nsecond line\n' >two-line-password
    # An expired certificate for the same key: openssl ca takes dates.
    printf '[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n' >ca.cnf
    : >index.txt && echo 01 >serial
    openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in signer.csr -out expired.pem \
        -startdate 20200101000000Z -enddate 20200102000000Z -extfile extensions -notext
) >"$fixture/keys.log" 2>&1 || { cat "$fixture/keys.log"; exit 1; }

echo "== the commit and its signed tag"
for name in release encrypted; do
    echo "$principal namespaces=\"$namespace,git\" $(cut -d' ' -f1,2 "$ssh_keys/$name.pub")"
done >>"$src/release/allowed_signers"
sed -i 's|^\( *HOMEPAGE_URL\) ""$|\1 "https://example.org/account-listers"|' "$src/CMakeLists.txt"
# A rebase or a cherry-pick keeps the author time: the committer time is
# the one that counts.
GIT_COMMITTER_DATE=@1760000000 in_src commit -q -am "release keys, a homepage" --date=@1600000000
in_src -c "user.signingkey=$ssh_keys/release" tag -s -m "v$version" "v$version"

export LISTER_SIGN_CERT=$keys/chain.pem LISTER_SIGN_KEY=$keys/signer.key
export LISTER_SIGN_KEY_PASSWORD_FILE=$keys/password
unset LISTER_SIGN_TIMESTAMP_URL SOURCE_DATE_EPOCH SSH_AUTH_SOCK SSH_AGENT_PID

echo "== the careless release"
# The careless releaser: another repository that git variables point at, a
# git that converts line ends, the tools' own variables, a zip of its own
# first in PATH that stores instead of compressing, a time stamp of its own
# (a release takes its commit's), an untracked file, and the release key in
# ssh-agent, named by its public half.
other=$fixture/other
git init -q "$other" && git -C "$other" -c user.name=o -c user.email=o@example.org commit -q --allow-empty -m other
mkdir "$fixture/home" "$fixture/bin"
printf '[core]\n\tautocrlf = true\n' >"$fixture/home/.gitconfig"
printf '#!/bin/sh\nexec /usr/bin/zip -0 "$@"\n' >"$fixture/bin/zip"
chmod +x "$fixture/bin/zip"
echo "a note" >"$src/notes.txt"
eval "$(ssh-agent -s)" >/dev/null
trap 'kill "$SSH_AGENT_PID" 2>/dev/null' EXIT
ssh-add -q "$ssh_keys/release" 2>/dev/null
download_url=https://downloads.example.org/account-listers/$version
if ! (umask 002 && cd "$src" &&
        HOME=$fixture/home GIT_DIR=$other/.git GIT_WORK_TREE=$other ZIPOPT=-0 ZIP=-0 MAKEFLAGS=-j64 SOURCE_DATE_EPOCH=1 \
        CFLAGS=-O0 CXXFLAGS='-O0 -fno-inline -DSTRAY' LDFLAGS=-g CMAKE_BUILD_TYPE=Debug CMAKE_GENERATOR=Ninja \
        PATH=$fixture/bin:$PATH LISTER_SUMS_KEY=$ssh_keys/release.pub \
        bash release/release.sh --no-tests --download-url "$download_url/" -- "${presets[@]}") \
        >"$fixture/careless.log" 2>&1; then
    cat "$fixture/careless.log"
    exit 1
fi
kill "$SSH_AGENT_PID"
trap - EXIT
unset SSH_AUTH_SOCK SSH_AGENT_PID
rm "$src/notes.txt"
mv "$src/dist" "$fixture/careless"

echo "== the unsigned release of the same commit"
(cd "$src" && env -u LISTER_SIGN_CERT -u LISTER_SIGN_KEY bash release/release.sh --no-tests "$preset" &&
    mv dist "$fixture/unsigned" && cd "$fixture/unsigned" &&
    ssh-keygen -q -Y sign -f "$ssh_keys/release" -n "$namespace" SHA256SUMS) >"$fixture/unsigned.log" 2>&1 ||
    { cat "$fixture/unsigned.log"; exit 1; }

echo "== the documented release: $documented with its tests"
(cd "$src" && LISTER_SUMS_KEY=$ssh_keys/release bash release/release.sh "$documented") >"$fixture/documented.log" 2>&1 ||
    { cat "$fixture/documented.log"; exit 1; }

cat >"$fixture/fixture.env" <<EOF
version=$version
documented=$documented
principal=$principal
namespace=$namespace
download_url=$download_url
commit=$(git -C "$src" rev-parse HEAD)
commit_time=$(git -C "$src" log -1 --format=%ct)
release_fingerprint=$(ssh-keygen -l -f "$ssh_keys/release.pub" | cut -d' ' -f2)
EOF
echo "== the releases are in $fixture"
