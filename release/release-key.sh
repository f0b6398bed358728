# shellcheck shell=bash
# The publisher's release key: an Ed25519 key that release/allowed_signers
# lists, which signs SHA256SUMS under the project's namespace and the
# release tags under git's. release.sh checks it before it builds and signs
# with it at the end; verify.sh checks what it signed. OpenSSH's ssh-keygen
# judges every signature, through git for a tag. Sourced after common.sh.
# Every failure prints its reason on standard error and returns 1.

release_principal=$(identity release-principal)
release_namespace=$(identity release-namespace)
# shellcheck disable=SC2154 # release_dir is common.sh's
allowed_signers=$release_dir/allowed_signers
# The largest SHA256SUMS and SHA256SUMS.sig that a release makes.
# shellcheck disable=SC2034 # for verify.sh
sums_limit=65536 signature_limit=4096
# How long signing SHA256SUMS may take, in seconds, a passphrase typed
# included: an agent that never answers must not hold the release with its
# keys loaded.
sums_signing_seconds=300

key_fail() { echo "$*" >&2; return 1; }

# The fingerprint of a key, SHA256:<base64>, from a whole "ssh-keygen -l"
# line or the fingerprint alone; nothing if TEXT holds none.
fingerprint_in() { { grep -oE 'SHA256:[A-Za-z0-9+/]{43}' <<<"$1" || true; } | head -n 1; }

# allowed_line FINGERPRINT [FILE [PRINCIPAL]]: the line of allowed_signers
# (or FILE) whose Ed25519 key has that fingerprint, and that names the
# project's principal (or PRINCIPAL).
allowed_line() {
    local line principal type blob
    while IFS= read -r line; do
        [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
        read -r principal _ type blob _ <<<"$line"
        { [ "$principal" = "${3:-$release_principal}" ] && [ "$type" = ssh-ed25519 ]; } || continue
        if [ "$(fingerprint_in "$(ssh-keygen -l -f - <<<"$type $blob" 2>/dev/null)")" = "$1" ]; then
            printf '%s\n' "$line"
            return 0
        fi
    done <"${2:-$allowed_signers}"
    return 1
}

# fetch_tag CHECKOUT TAG ROOM: the new repository ROOM holds TAG of
# CHECKOUT, and what it points at, and nothing else.
fetch_tag() {
    plain_git init -q -- "$3" &&
        plain_git -C "$3" fetch -q --depth=1 --no-tags "file://$(cd "$1" && plain_git rev-parse --absolute-git-dir)" \
            "+refs/tags/$2:refs/tags/$2" >/dev/null 2>&1
}

# check_tag CHECKOUT VERSION ALLOWED-FILE ROOM: the tag v<VERSION> of
# CHECKOUT, fetched alone into ROOM, where no configuration but this one
# counts, is an annotated tag of that name for a commit, signed under git's
# namespace by a key of ALLOWED-FILE. Prints its commit.
check_tag() {
    local tag=v$2 said
    fetch_tag "$1" "$tag" "$4" || key_fail "there is no tag $tag" || return
    said=$(timeout 60 env GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -C "$4" -c gpg.format=ssh \
        -c gpg.ssh.program=ssh-keygen -c "gpg.ssh.allowedSignersFile=$3" -c gpg.minTrustLevel=fully \
        verify-tag --format='%(object) %(type) %(tag)' "$tag" 2>/dev/null </dev/null) ||
        key_fail "the tag $tag is not an annotated tag that the release key signed" || return
    [ "${said#* commit }" = "$tag" ] || key_fail "the tag object under the name $tag was made for another name, or not for a commit" || return
    echo "${said%% *}"
}

# verify_sums SUMS SIGNATURE ALLOWED-FILE [RUN...]: SIGNATURE is a key of
# ALLOWED-FILE's signature of SUMS under the project's namespace, judged by
# ssh-keygen (through RUN, such as a sandbox) within a minute.
verify_sums() {
    local sums=$1 signature=$2 allowed=$3 run=(timeout 60)
    shift 3
    [ $# -eq 0 ] || run=("$@")
    # shellcheck disable=SC2016 # for the inner shell
    "${run[@]}" sh -c 'exec "$@" <"$0"' "$sums" ssh-keygen -Y verify -f "$allowed" -I "$release_principal" \
        -n "$release_namespace" -s "$signature" >/dev/null 2>&1 ||
        key_fail "SHA256SUMS.sig is not the release key's signature of SHA256SUMS (namespace $release_namespace)"
}

# agent_holds FINGERPRINT SOCKET: the ssh-agent at SOCKET holds that key.
agent_holds() {
    [ -n "$2" ] || return 1
    SSH_AUTH_SOCK=$2 timeout 60 ssh-add -l -E sha256 2>/dev/null </dev/null | grep -qF " $1 "
}

# check_sums_key KEY VERSION DIR SOCKET: everything about the key that names
# LISTER_SUMS_KEY that can fail, before anything is built. Leaves in DIR the
# key's one allowed_signers line (allowed), its public key (allowed.pub) and
# what to sign with (signer: a link to the private key file, or the public
# key when ssh-agent holds the private half).
check_sums_key() {
    local key=$1 version=$2 dir=$3 socket=$4 fingerprint line said commit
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
        elif agent_holds "$fingerprint" "$socket"; then
            cp "$dir/allowed.pub" "$dir/signer"
        elif [ -t 0 ] && { true </dev/tty; } 2>/dev/null; then
            ln -s -- "$key" "$dir/signer"
        else
            key_fail "the key in LISTER_SUMS_KEY is encrypted, no ssh-agent holds it, and there is no terminal to ask for its passphrase: add it to ssh-agent (ssh-add) first" || return
        fi
    else
        agent_holds "$fingerprint" "$socket" ||
            key_fail "LISTER_SUMS_KEY names a public key ($fingerprint), and no ssh-agent holds its private half: add it with ssh-add" || return
        cp "$dir/allowed.pub" "$dir/signer"
    fi
    said="the tag v$version is not of HEAD"
    # shellcheck disable=SC2154 # project_dir is common.sh's
    commit=$(check_tag "$project_dir" "$version" "$dir/allowed" "$dir/tag" 2>"$dir/tag.log") || said=$(cat "$dir/tag.log")
    [ "$commit" = "$(plain_git -C "$project_dir" rev-parse HEAD)" ] ||
        key_fail "$said: a release with LISTER_SUMS_KEY is the commit of the tag v$version, signed by that key (git tag -s with gpg.format=ssh; release/README.md)"
}

# sign_sums DIR SUMS SOCKET: signs SUMS into SUMS.sig with what
# check_sums_key left in DIR, the agent at SOCKET reached by this step
# alone, and proves the signature against the key's line. Within
# sums_signing_seconds, in the terminal's foreground where a passphrase is
# asked for.
sign_sums() {
    local dir=$1 sums=$2 socket=$3
    rm -f -- "$sums.sig"
    env ${socket:+"SSH_AUTH_SOCK=$socket"} timeout --foreground "$sums_signing_seconds" ssh-keygen -q -Y sign -f "$dir/signer" -n "$release_namespace" \
        <"$sums" >"$sums.sig" || { rm -f -- "$sums.sig"; key_fail "ssh-keygen could not sign SHA256SUMS"; return; }
    verify_sums "$sums" "$sums.sig" "$dir/allowed"
}
