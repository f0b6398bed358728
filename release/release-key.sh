# shellcheck shell=bash
# The publisher's release key: an Ed25519 key that release/allowed_signers
# lists, which signs SHA256SUMS under the project's namespace and the
# release tags under git's. release.sh checks it before it builds and signs
# with it at the end; verify.sh checks what it signed. Only OpenSSH's
# ssh-keygen judges a signature, as the one that Windows ships would.
# Sourced after common.sh. Every failure prints its reason on standard error
# and returns 1.

release_principal=$(identity release-principal)
release_namespace=$(identity release-namespace)
# shellcheck disable=SC2154 # release_dir is common.sh's
allowed_signers=$release_dir/allowed_signers

key_fail() { echo "$*" >&2; return 1; }

# judge ssh-keygen ARG...: ssh-keygen judging a signature, for a minute at
# most. verify.sh runs it in its sandbox instead, and has the files it
# reads made under key_scratch, which the sandbox sees.
judge() { timeout 60 "$@"; }
key_scratch=${TMPDIR:-/tmp}
# The largest SHA256SUMS and SHA256SUMS.sig that a release makes.
sums_limit=65536 signature_limit=4096

# The fingerprint of a key, SHA256:<base64>, from a whole "ssh-keygen -l"
# line or the fingerprint alone; nothing if TEXT holds none.
fingerprint_in() { { grep -oE 'SHA256:[A-Za-z0-9+/]{43}' <<<"$1" || true; } | head -n 1; }

# allowed_line FINGERPRINT: the line of allowed_signers whose Ed25519 key
# has that fingerprint, and that names the project's principal.
allowed_line() {
    local line principal type blob
    while IFS= read -r line; do
        [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
        read -r principal _ type blob _ <<<"$line"
        { [ "$principal" = "$release_principal" ] && [ "$type" = ssh-ed25519 ]; } || continue
        if [ "$(fingerprint_in "$(ssh-keygen -l -f - <<<"$type $blob" 2>/dev/null)")" = "$1" ]; then
            printf '%s\n' "$line"
            return 0
        fi
    done <"$allowed_signers"
    return 1
}

# verify_tag TAG COMMIT ALLOWED-FILE: TAG is an annotated tag of that name,
# of COMMIT, whose SSH signature a key of ALLOWED-FILE made under git's
# namespace. The tag's own header, which its signature covers, must say so;
# the ref's name alone proves nothing.
verify_tag() (
    tag=$1 commit=$2 allowed=$3
    object=$(plain_git rev-parse -q --verify "refs/tags/$tag" 2>/dev/null) ||
        key_fail "there is no tag $tag" || exit
    [ "$(plain_git cat-file -t "$object")" = tag ] ||
        key_fail "the tag $tag is not an annotated tag, so nothing signs it" || exit
    size=$(plain_git cat-file -s "$object")
    [ "$size" -le 65536 ] || key_fail "the tag $tag is $size bytes, more than a release tag can be" || exit
    dir=$(mktemp -d "$key_scratch/tag.XXXXXX") || exit
    trap 'rm -rf "$dir"' EXIT
    plain_git cat-file tag "$object" >"$dir/tag"
    # git's own rule: the signature is the last block that opens with this
    # line, and what stands before it is what was signed.
    line=$(grep -n -x -e '-----BEGIN SSH SIGNATURE-----' "$dir/tag" | tail -n 1 | cut -d: -f1)
    [ -n "$line" ] || key_fail "the tag $tag has no SSH signature" || exit
    head -n $((line - 1)) "$dir/tag" >"$dir/payload"
    tail -n +"$line" "$dir/tag" >"$dir/signature"
    header=$(sed '/^$/q' "$dir/payload")
    { grep -qx "object $commit" <<<"$header" && grep -qx 'type commit' <<<"$header"; } ||
        key_fail "the tag $tag is not of commit $commit" || exit
    grep -qx "tag $tag" <<<"$header" ||
        key_fail "the tag object under the name $tag was made for another name" || exit
    judge ssh-keygen -Y verify -f "$allowed" -I "$release_principal" -n git -s "$dir/signature" \
        <"$dir/payload" >/dev/null 2>&1 ||
        key_fail "the tag $tag is not signed by the release key"
)

# plain_text FILE LIMIT: FILE is ASCII text with LF line ends, at most LIMIT
# bytes; else says what it is not.
plain_text() {
    local size
    size=$(stat -L -c %s -- "$1")
    [ "$size" -le "$2" ] || { echo "it is $size bytes, more than $2"; return 1; }
    ! LC_ALL=C grep -q $'\r' -- "$1" || { echo "it has CR LF line ends (it must be copied as bytes)"; return 1; }
    ! LC_ALL=C grep -q '[^[:print:][:space:]]' -- "$1" || { echo "it is not ASCII text"; return 1; }
}

# verify_sums SUMS SIGNATURE ALLOWED-FILE: SIGNATURE is a key of
# ALLOWED-FILE's signature of SUMS under the project's namespace.
verify_sums() {
    local sums=$1 signature=$2 allowed=$3 said
    said=$(plain_text "$sums" "$sums_limit") || key_fail "SHA256SUMS is refused: $said" || return
    said=$(plain_text "$signature" "$signature_limit") || key_fail "SHA256SUMS.sig is refused: $said" || return
    judge ssh-keygen -Y verify -f "$allowed" -I "$release_principal" -n "$release_namespace" -s "$signature" \
        <"$sums" >/dev/null 2>&1 ||
        key_fail "SHA256SUMS.sig is not the release key's signature of SHA256SUMS (namespace $release_namespace)"
}

# check_sums_key KEY VERSION COMMIT DIR: everything about the key that
# names LISTER_SUMS_KEY that can fail, before anything is built. Leaves in
# DIR the key's one allowed_signers line (allowed), its public key
# (allowed.pub) and what to sign with (signer: a link to the private key
# file, or the public key when ssh-agent holds the private half).
check_sums_key() {
    local key=$1 version=$2 commit=$3 dir=$4 fingerprint line said
    { [ -f "$key" ] && [ -r "$key" ]; } || key_fail "the file named by LISTER_SUMS_KEY is missing or unreadable" || return
    said=$(ssh-keygen -l -f "$key" 2>/dev/null </dev/null) ||
        key_fail "the file named by LISTER_SUMS_KEY holds no SSH key" || return
    [[ $said == *"(ED25519)" ]] || key_fail "the key in LISTER_SUMS_KEY is not an Ed25519 key" || return
    fingerprint=$(fingerprint_in "$said")
    line=$(allowed_line "$fingerprint") ||
        key_fail "the key in LISTER_SUMS_KEY ($fingerprint) is not listed for $release_principal in release/allowed_signers of this commit" || return
    printf '%s\n' "$line" >"$dir/allowed"
    awk '{ print $3, $4 }' "$dir/allowed" >"$dir/allowed.pub"
    if grep -q -- '-----BEGIN OPENSSH PRIVATE KEY-----' "$key"; then
        if ssh-keygen -y -P '' -f "$key" >/dev/null 2>&1 </dev/null; then
            ln -s -- "$key" "$dir/signer"
        elif agent_holds "$fingerprint"; then
            cp "$dir/allowed.pub" "$dir/signer"
        elif [ -t 0 ] && { true </dev/tty; } 2>/dev/null; then
            ln -s -- "$key" "$dir/signer"
        else
            key_fail "the key in LISTER_SUMS_KEY is encrypted, no ssh-agent holds it, and there is no terminal to ask for its passphrase: add it to ssh-agent (ssh-add) first" || return
        fi
    else
        agent_holds "$fingerprint" ||
            key_fail "LISTER_SUMS_KEY names a public key ($fingerprint), and no ssh-agent holds its private half: add it with ssh-add" || return
        cp "$dir/allowed.pub" "$dir/signer"
    fi
    said=$(verify_tag "v$version" "$commit" "$dir/allowed" 2>&1) ||
        key_fail "$said: a release with LISTER_SUMS_KEY is the commit of the tag v$version, signed by that key (git tag -s with gpg.format=ssh; release/README.md)"
}

# agent_holds FINGERPRINT: the ssh-agent of SSH_AUTH_SOCK holds that key.
agent_holds() {
    [ -n "${SSH_AUTH_SOCK:-}" ] || return 1
    ssh-add -l -E sha256 2>/dev/null </dev/null | grep -qF " $1 "
}

# sign_sums DIR SUMS: signs SUMS into SUMS.sig with what check_sums_key
# left in DIR, and proves the signature against the key's line.
sign_sums() {
    local dir=$1 sums=$2
    rm -f -- "$sums.sig"
    ssh-keygen -q -Y sign -f "$dir/signer" -n "$release_namespace" <"$sums" >"$sums.sig" ||
        { rm -f -- "$sums.sig"; key_fail "ssh-keygen could not sign SHA256SUMS"; return; }
    verify_sums "$sums" "$sums.sig" "$dir/allowed"
}
