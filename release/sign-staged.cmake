# Run by CPack on the staged files before it zips them
# (CPACK_PRE_BUILD_SCRIPTS). Signs the staged programs with Authenticode when
# the caller's environment names a key; the programs in the build tree stay
# unsigned. The key, its password and their paths are read from the
# environment here and go nowhere else: not into CPack's configuration, not
# into a message, not into a CMake list (a ';' in a path stays in it).
#
#   LISTER_SIGN_CERT                PEM certificate chain, the signer's first
#   LISTER_SIGN_KEY                 PEM private key
#   LISTER_SIGN_KEY_PASSWORD_FILE   file holding the key's password, if any:
#                                   one line
#   LISTER_SIGN_TIMESTAMP_URL       RFC 3161 time-stamping server (optional)
#   LISTER_SIGN_TIMESTAMP_TIMEOUT   seconds to wait for it (default 60)
#
# The signing time is the build's time stamp, so that the same commit
# signed with the same (RSA) key gives the same bytes. release/verify.sh
# sets LISTER_ATTACH_SIGNATURES to a directory of signatures (<program>.exe.p7)
# instead, which are attached to the staged programs as they are.
#
# With -DLISTER_CHECK_ONLY=ON -DLISTER_SOURCE_DATE_EPOCH=<time> -P, only
# checks the key (release/release.sh does so before it builds anything).

function(fail reason)
    message(FATAL_ERROR "signing: ${reason}")
endfunction()

# The time-stamping server's address without user information.
function(public_url url result)
    string(REGEX REPLACE "^([A-Za-z][A-Za-z0-9+.-]*://)[^/?#]*@" "\\1" url "${url}")
    set(${result} "${url}" PARENT_SCOPE)
endfunction()

# How openssl and osslsigncode get the key's password: from the password
# file, or as an empty one, so that neither ever asks a terminal for it.
function(password_options openssl_result option_result value_result)
    if("$ENV{LISTER_SIGN_KEY_PASSWORD_FILE}" STREQUAL "")
        set(${openssl_result} "pass:" PARENT_SCOPE)
        set(${option_result} -pass PARENT_SCOPE)
        set(${value_result} "" PARENT_SCOPE)
    else()
        set(${openssl_result} "file:$ENV{LISTER_SIGN_KEY_PASSWORD_FILE}" PARENT_SCOPE)
        set(${option_result} -readpass PARENT_SCOPE)
        set(${value_result} "$ENV{LISTER_SIGN_KEY_PASSWORD_FILE}" PARENT_SCOPE)
    endif()
endfunction()

# Whether a file's text holds a PEM block of the given kind.
function(require_pem variable kind)
    file(STRINGS "$ENV{${variable}}" headers REGEX "^-----BEGIN ${kind}-----" LIMIT_COUNT 1)
    if(NOT headers)
        fail("the file named by ${variable} is not PEM (-----BEGIN ${kind}-----); convert a DER file with openssl")
    endif()
endfunction()

function(certificate_time field result)
    execute_process(COMMAND openssl x509 -in "$ENV{LISTER_SIGN_CERT}" -noout -${field}
        OUTPUT_VARIABLE line OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET INPUT_FILE /dev/null)
    string(REGEX REPLACE "^[^=]*=" "" date "${line}")
    execute_process(COMMAND date -u -d "${date}" +%s
        OUTPUT_VARIABLE seconds OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT seconds MATCHES "^[0-9]+$")
        fail("the certificate in LISTER_SIGN_CERT has no readable ${field}")
    endif()
    set(${result} ${seconds} PARENT_SCOPE)
endfunction()

# Checks everything about the key that can fail before a program is signed.
function(check_key)
    if("$ENV{LISTER_SIGN_CERT}" STREQUAL "" OR "$ENV{LISTER_SIGN_KEY}" STREQUAL "")
        fail("LISTER_SIGN_CERT and LISTER_SIGN_KEY go together: set both or neither")
    endif()
    foreach(variable LISTER_SIGN_CERT LISTER_SIGN_KEY LISTER_SIGN_KEY_PASSWORD_FILE)
        if(NOT "$ENV{${variable}}" STREQUAL "")
            execute_process(COMMAND test -f "$ENV{${variable}}" -a -r "$ENV{${variable}}"
                RESULT_VARIABLE status)
            if(NOT status EQUAL 0)
                fail("the file named by ${variable} is missing or unreadable")
            endif()
        endif()
    endforeach()
    if(NOT "$ENV{LISTER_SIGN_KEY_PASSWORD_FILE}" STREQUAL "")
        # osslsigncode takes the whole file as the password, openssl only its
        # first line: one line, with or without its line break, is both.
        file(READ "$ENV{LISTER_SIGN_KEY_PASSWORD_FILE}" password HEX)
        string(REGEX REPLACE "0a$" "" password "${password}")
        string(REGEX MATCH "^(..)*0a" inner_break "${password}")
        string(REGEX MATCH "^(..)*0d" carriage_return "${password}")
        set(password "")
        if(inner_break OR carriage_return)
            fail("the file named by LISTER_SIGN_KEY_PASSWORD_FILE must hold one line, the password (no CR)")
        endif()
    endif()
    require_pem(LISTER_SIGN_CERT CERTIFICATE)
    require_pem(LISTER_SIGN_KEY "[A-Z ]*PRIVATE KEY")

    execute_process(COMMAND openssl x509 -inform PEM -in "$ENV{LISTER_SIGN_CERT}" -noout -pubkey
        OUTPUT_VARIABLE cert_key RESULT_VARIABLE status ERROR_QUIET INPUT_FILE /dev/null)
    if(NOT status EQUAL 0)
        fail("LISTER_SIGN_CERT does not hold a PEM certificate")
    endif()
    password_options(passin unused unused)
    execute_process(COMMAND openssl pkey -inform PEM -in "$ENV{LISTER_SIGN_KEY}" -passin "${passin}" -pubout
        OUTPUT_VARIABLE key_key RESULT_VARIABLE status ERROR_QUIET INPUT_FILE /dev/null)
    if(NOT status EQUAL 0)
        fail("the key in LISTER_SIGN_KEY cannot be read: a wrong or missing password (LISTER_SIGN_KEY_PASSWORD_FILE), or not a PEM private key")
    endif()
    if(NOT cert_key STREQUAL key_key)
        fail("the key in LISTER_SIGN_KEY does not match the certificate in LISTER_SIGN_CERT")
    endif()

    # Windows shows a signature by a certificate that is not valid, or not
    # for code signing, as invalid.
    certificate_time(startdate not_before)
    certificate_time(enddate not_after)
    execute_process(COMMAND date -u +%s OUTPUT_VARIABLE now OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(now LESS not_before)
        fail("the certificate in LISTER_SIGN_CERT is not valid yet")
    endif()
    if(NOT now LESS not_after)
        fail("the certificate in LISTER_SIGN_CERT has expired")
    endif()
    execute_process(COMMAND openssl x509 -in "$ENV{LISTER_SIGN_CERT}" -noout -ext extendedKeyUsage
        OUTPUT_VARIABLE usage ERROR_QUIET INPUT_FILE /dev/null)
    if(NOT usage MATCHES "Code Signing")
        fail("the certificate in LISTER_SIGN_CERT is not for code signing (no extended key usage codeSigning)")
    endif()
    # The signing time is the build's time stamp. Without a server's time
    # stamp Windows judges the certificate at the time it checks, so a
    # commit older than the certificate signs all the same.
    if(LISTER_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$" AND
       (LISTER_SOURCE_DATE_EPOCH LESS not_before OR NOT LISTER_SOURCE_DATE_EPOCH LESS not_after))
        message(WARNING "signing: the build's time stamp ${LISTER_SOURCE_DATE_EPOCH}, the signing time, lies outside the certificate's validity; Windows judges the certificate when it checks the signature")
    endif()

    if(NOT "$ENV{LISTER_SIGN_TIMESTAMP_URL}" STREQUAL "")
        public_url("$ENV{LISTER_SIGN_TIMESTAMP_URL}" url)
        if(NOT "$ENV{LISTER_SIGN_TIMESTAMP_URL}" MATCHES "^https?://[^ ]+$")
            fail("LISTER_SIGN_TIMESTAMP_URL is not an http or https address: ${url}")
        endif()
    endif()
    if(NOT "$ENV{LISTER_SIGN_TIMESTAMP_TIMEOUT}" STREQUAL "" AND
       NOT "$ENV{LISTER_SIGN_TIMESTAMP_TIMEOUT}" MATCHES "^[1-9][0-9]*$")
        fail("LISTER_SIGN_TIMESTAMP_TIMEOUT is not a whole number of seconds")
    endif()
endfunction()

set(signing OFF)
if(NOT "$ENV{LISTER_SIGN_CERT}$ENV{LISTER_SIGN_KEY}" STREQUAL "")
    set(signing ON)
endif()
if(NOT DEFINED LISTER_SOURCE_DATE_EPOCH)
    set(LISTER_SOURCE_DATE_EPOCH ${CPACK_LISTER_SOURCE_DATE_EPOCH})
endif()

if(LISTER_CHECK_ONLY)
    if(signing)
        check_key()
    endif()
    return()
endif()

file(GLOB programs ${CPACK_TEMPORARY_DIRECTORY}/bin/*.exe)
if(NOT programs)
    message(FATAL_ERROR "no programs staged in ${CPACK_TEMPORARY_DIRECTORY}/bin")
endif()
find_program(OSSLSIGNCODE osslsigncode)

if(NOT "$ENV{LISTER_ATTACH_SIGNATURES}" STREQUAL "")
    foreach(program IN LISTS programs)
        get_filename_component(name ${program} NAME)
        set(signature $ENV{LISTER_ATTACH_SIGNATURES}/${name}.p7)
        if(EXISTS ${signature})
            execute_process(COMMAND ${OSSLSIGNCODE} attach-signature -sigin ${signature}
                    -in ${program} -out ${program}.signed
                OUTPUT_VARIABLE output ERROR_VARIABLE output INPUT_FILE /dev/null)
            # Its status says whether the system's authorities know the
            # signer, which is not the question here; the comparison of the
            # bytes is.
            if(NOT EXISTS ${program}.signed)
                message(FATAL_ERROR "attaching the signature of ${name} failed:\n${output}")
            endif()
            file(RENAME ${program}.signed ${program})
        endif()
    endforeach()
    return()
endif()

if(NOT signing)
    message(STATUS "Not signing: LISTER_SIGN_CERT and LISTER_SIGN_KEY are not set")
    return()
endif()
if(NOT OSSLSIGNCODE)
    fail("osslsigncode not found: install Debian's osslsigncode")
endif()
check_key()

password_options(unused pass_option pass_value)
set(timestamp_url "$ENV{LISTER_SIGN_TIMESTAMP_URL}")
set(timeout "$ENV{LISTER_SIGN_TIMESTAMP_TIMEOUT}")
if(timeout STREQUAL "")
    set(timeout 60)
endif()
foreach(program IN LISTS programs)
    get_filename_component(name ${program} NAME_WE)
    set(description "${CPACK_LISTER_DESCRIPTION_${name}}")
    if(timestamp_url STREQUAL "")
        execute_process(COMMAND ${OSSLSIGNCODE} sign -h sha256 -time ${CPACK_LISTER_SOURCE_DATE_EPOCH}
                -certs "$ENV{LISTER_SIGN_CERT}" -key "$ENV{LISTER_SIGN_KEY}" ${pass_option} "${pass_value}"
                -n "${description}" -in ${program} -out ${program}.signed
            INPUT_FILE /dev/null OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    else()
        execute_process(COMMAND ${OSSLSIGNCODE} sign -h sha256 -time ${CPACK_LISTER_SOURCE_DATE_EPOCH}
                -certs "$ENV{LISTER_SIGN_CERT}" -key "$ENV{LISTER_SIGN_KEY}" ${pass_option} "${pass_value}"
                -ts "${timestamp_url}" -n "${description}" -in ${program} -out ${program}.signed
            INPUT_FILE /dev/null OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status
            TIMEOUT ${timeout})
    endif()
    if(NOT status EQUAL 0)
        file(REMOVE ${program}.signed)
        if(NOT timestamp_url STREQUAL "")
            public_url("${timestamp_url}" shown_url)
            string(REPLACE "${timestamp_url}" "${shown_url}" output "${output}")
            if(status MATCHES "timeout")
                fail("the time-stamping server ${shown_url} did not answer within ${timeout} s (LISTER_SIGN_TIMESTAMP_TIMEOUT)")
            endif()
        endif()
        foreach(variable LISTER_SIGN_CERT LISTER_SIGN_KEY LISTER_SIGN_KEY_PASSWORD_FILE)
            if(NOT "$ENV{${variable}}" STREQUAL "")
                string(REPLACE "$ENV{${variable}}" "\$${variable}" output "${output}")
            endif()
        endforeach()
        fail("osslsigncode could not sign ${name}.exe:\n${output}")
    endif()
    file(RENAME ${program}.signed ${program})
    message(STATUS "Signed ${name}.exe")
endforeach()
