# shellcheck shell=bash
# Authenticode signing with osslsigncode, for release.sh: check_key before
# anything is built, sign_program after the commit's code has ended. The
# key's paths and its password come in as arguments and go nowhere else:
# into no message, no file, no environment. Sourced after common.sh. Every
# failure prints "signing: <reason>" and returns 1.

signing_fail() { echo "signing: $*" >&2; return 1; }

# A time-stamping server's address without user information.
public_url() { sed -E 's,^([A-Za-z][A-Za-z0-9+.-]*://)[^/?#]*@,\1,' <<<"$1"; }

certificate_seconds() {
    local date
    date=$(openssl x509 -in "$1" -noout "-$2" 2>/dev/null </dev/null) || return 1
    date -u -d "${date#*=}" +%s 2>/dev/null
}

# check_key CERT KEY PASSWORD-FILE SIGNING-TIME TIMESTAMP-URL TIMEOUT ROOT:
# everything about the key that can fail, before anything is signed. Writes
# the chain's root, against which each signature is proven, to ROOT.
check_key() {
    local cert=$1 key=$2 password_file=$3 time=$4 url=$5 timeout=$6 root=$7 file role
    [ -n "$cert" ] && [ -n "$key" ] || signing_fail "LISTER_SIGN_CERT and LISTER_SIGN_KEY go together: set both or neither" || return
    for role in LISTER_SIGN_CERT LISTER_SIGN_KEY LISTER_SIGN_KEY_PASSWORD_FILE; do
        case $role in
        LISTER_SIGN_CERT) file=$cert ;;
        LISTER_SIGN_KEY) file=$key ;;
        *) file=$password_file ;;
        esac
        [ -z "$file" ] || { [ -f "$file" ] && [ -r "$file" ]; } ||
            signing_fail "the file named by $role is missing or unreadable" || return
    done
    if [ -n "$password_file" ]; then
        # osslsigncode takes the whole file as the password, openssl its
        # first line: one line, with or without its line break, is both.
        local lines
        lines=$(head -c 65536 -- "$password_file" | sed -n '$=')
        { [ "${lines:-0}" -le 1 ] && ! grep -q $'\r' -- "$password_file"; } ||
            signing_fail "the file named by LISTER_SIGN_KEY_PASSWORD_FILE must hold one line, the password (no CR)" || return
    fi
    local pass=pass: cert_key key_key
    [ -z "$password_file" ] || pass=file:$password_file
    cert_key=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null </dev/null) ||
        signing_fail "LISTER_SIGN_CERT does not hold a PEM certificate" || return
    key_key=$(openssl pkey -in "$key" -passin "$pass" -pubout 2>/dev/null </dev/null) ||
        signing_fail "the key in LISTER_SIGN_KEY cannot be read: a wrong or missing password (LISTER_SIGN_KEY_PASSWORD_FILE), or not a PEM private key" || return
    [ "$cert_key" = "$key_key" ] ||
        signing_fail "the key in LISTER_SIGN_KEY does not match the certificate in LISTER_SIGN_CERT" || return

    # Windows shows a signature by a certificate that is not valid, or not
    # for code signing, as invalid.
    local not_before not_after now
    not_before=$(certificate_seconds "$cert" startdate) && not_after=$(certificate_seconds "$cert" enddate) ||
        signing_fail "the certificate in LISTER_SIGN_CERT has no readable validity" || return
    now=$(date -u +%s)
    [ "$now" -ge "$not_before" ] || signing_fail "the certificate in LISTER_SIGN_CERT is not valid yet" || return
    [ "$now" -lt "$not_after" ] || signing_fail "the certificate in LISTER_SIGN_CERT has expired" || return
    openssl x509 -in "$cert" -noout -ext extendedKeyUsage 2>/dev/null </dev/null | grep -q 'Code Signing' ||
        signing_fail "the certificate in LISTER_SIGN_CERT is not for code signing (no extended key usage codeSigning)" || return
    # The chain up to a self-signed root, as the signature carries it: each
    # signature is proven against that root before anything is published.
    awk '/^-----BEGIN CERTIFICATE-----/ { text = "" } { text = text $0 "\n" }
        /^-----END CERTIFICATE-----/ { last = text } END { printf "%s", last }' "$cert" >"$root"
    openssl verify -CAfile "$root" "$root" >/dev/null 2>&1 </dev/null &&
        openssl verify -purpose any -CAfile "$root" -untrusted "$cert" "$cert" >/dev/null 2>&1 </dev/null ||
        signing_fail "the file named by LISTER_SIGN_CERT does not hold the chain up to a self-signed root: put the signer's certificate first, then each issuer's, ending with the root" || return
    # Without a server's time stamp Windows judges the certificate when it
    # checks, not at the signing time, so an older commit signs all the same.
    if [ "$time" -lt "$not_before" ] || [ "$time" -ge "$not_after" ]; then
        echo "signing: warning: the commit's time $time, the signing time, lies outside the certificate's validity; Windows judges the certificate when it checks the signature" >&2
    fi
    if [ -n "$url" ] && [[ ! $url =~ ^https?://[^[:space:]]+$ ]]; then
        signing_fail "LISTER_SIGN_TIMESTAMP_URL is not an http or https address: $(public_url "$url")" || return
    fi
    # A password in the address would stand in the process list, for every
    # local user to read, as long as signing runs.
    if [[ $url =~ ^[A-Za-z][A-Za-z0-9+.-]*://[^/?#]*@ ]]; then
        signing_fail "LISTER_SIGN_TIMESTAMP_URL holds user information (user:password@), which would stand in the process list while signing runs: $(public_url "$url")" || return
    fi
    [[ $timeout =~ ^[1-9][0-9]{0,5}$ ]] ||
        signing_fail "LISTER_SIGN_TIMESTAMP_TIMEOUT is not a whole number of seconds" || return
}

# sign_program PROGRAM DESCRIPTION CERT KEY PASSWORD-FILE SIGNING-TIME
# TIMESTAMP-URL TIMEOUT: signs PROGRAM in place. The signing time is the
# commit's, so the same commit signed with the same RSA key gives the same
# bytes (a server's time stamp differs at every signing).
sign_program() {
    local program=$1 description=$2 cert=$3 key=$4 password_file=$5 time=$6 url=$7 timeout=$8
    local password=(-pass "") timestamp=() output status=0
    [ -z "$password_file" ] || password=(-readpass "$password_file")
    [ -z "$url" ] || timestamp=(-ts "$url")
    output=$(timeout "$timeout" osslsigncode sign -h sha256 -time "$time" -certs "$cert" -key "$key" \
        "${password[@]}" "${timestamp[@]}" -n "$description" -in "$program" -out "$program.signed" \
        2>&1 </dev/null) || status=$?
    if [ $status != 0 ]; then
        rm -f -- "$program.signed"
        [ $status != 124 ] || [ -z "$url" ] ||
            signing_fail "the time-stamping server $(public_url "$url") did not answer within $timeout s (LISTER_SIGN_TIMESTAMP_TIMEOUT)" || return
        output=${output//"$cert"/\$LISTER_SIGN_CERT}
        output=${output//"$key"/\$LISTER_SIGN_KEY}
        [ -z "$password_file" ] || output=${output//"$password_file"/\$LISTER_SIGN_KEY_PASSWORD_FILE}
        [ -z "$url" ] || output=${output//"$url"/$(public_url "$url")}
        signing_fail "osslsigncode could not sign $(basename "$program"):"$'\n'"$output" || return
    fi
    mv -f -- "$program.signed" "$program"
}
