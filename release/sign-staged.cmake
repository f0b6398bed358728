# Run by CPack on the staged files before it zips them
# (CPACK_PRE_BUILD_SCRIPTS). Signs the staged programs with Authenticode when
# the caller's environment names a key; the programs in the build tree stay
# unsigned. The key, its password and their paths are read from the
# environment here and go nowhere else: not into CPack's configuration, not
# into a message.
#
#   LISTER_SIGN_CERT               PEM certificate chain, the signer's first
#   LISTER_SIGN_KEY                PEM private key
#   LISTER_SIGN_KEY_PASSWORD_FILE  file holding the key's password, if any
#   LISTER_SIGN_TIMESTAMP_URL      RFC 3161 time-stamping server (optional)
#
# The signing time is the build's time stamp, so that the same commit
# signed with the same (RSA) key gives the same bytes. release/verify.sh
# sets LISTER_ATTACH_SIGNATURES to a directory of signatures (<program>.exe.p7)
# instead, which are attached to the staged programs as they are.
#
# With -DLISTER_CHECK_ONLY=ON -P, only checks the key (release/release.sh
# does so before it builds anything).

function(fail reason)
    message(FATAL_ERROR "signing: ${reason}")
endfunction()

# The public key of the certificate and of the private key, as PEM.
function(public_keys cert_result key_result)
    execute_process(COMMAND openssl x509 -in "$ENV{LISTER_SIGN_CERT}" -noout -pubkey
        OUTPUT_VARIABLE cert_key RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
        fail("LISTER_SIGN_CERT does not hold a PEM certificate")
    endif()
    if(NOT "$ENV{LISTER_SIGN_KEY_PASSWORD_FILE}" STREQUAL "")
        set(passin "file:$ENV{LISTER_SIGN_KEY_PASSWORD_FILE}")
    else()
        set(passin "pass:")
    endif()
    execute_process(COMMAND openssl pkey -in "$ENV{LISTER_SIGN_KEY}" -passin "${passin}" -pubout
        OUTPUT_VARIABLE key_key RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
        fail("the key in LISTER_SIGN_KEY cannot be read: a wrong password (LISTER_SIGN_KEY_PASSWORD_FILE), or not a PEM private key")
    endif()
    set(${cert_result} "${cert_key}" PARENT_SCOPE)
    set(${key_result} "${key_key}" PARENT_SCOPE)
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
    public_keys(cert_key key_key)
    if(NOT cert_key STREQUAL key_key)
        fail("the key in LISTER_SIGN_KEY does not match the certificate in LISTER_SIGN_CERT")
    endif()
endfunction()

set(signing OFF)
if(NOT "$ENV{LISTER_SIGN_CERT}$ENV{LISTER_SIGN_KEY}" STREQUAL "")
    set(signing ON)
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
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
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

set(options -h sha256 -time ${CPACK_LISTER_SOURCE_DATE_EPOCH})
if(NOT "$ENV{LISTER_SIGN_KEY_PASSWORD_FILE}" STREQUAL "")
    list(APPEND options -readpass "$ENV{LISTER_SIGN_KEY_PASSWORD_FILE}")
endif()
if(NOT "$ENV{LISTER_SIGN_TIMESTAMP_URL}" STREQUAL "")
    list(APPEND options -ts "$ENV{LISTER_SIGN_TIMESTAMP_URL}")
endif()
foreach(program IN LISTS programs)
    get_filename_component(name ${program} NAME_WE)
    execute_process(COMMAND ${OSSLSIGNCODE} sign -certs "$ENV{LISTER_SIGN_CERT}" -key "$ENV{LISTER_SIGN_KEY}"
            ${options} -n "${CPACK_LISTER_DESCRIPTION_${name}}" -in ${program} -out ${program}.signed
        OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        foreach(variable LISTER_SIGN_CERT LISTER_SIGN_KEY LISTER_SIGN_KEY_PASSWORD_FILE)
            if(NOT "$ENV{${variable}}" STREQUAL "")
                string(REPLACE "$ENV{${variable}}" "\$${variable}" output "${output}")
            endif()
        endforeach()
        file(REMOVE ${program}.signed)
        fail("osslsigncode could not sign ${name}.exe:\n${output}")
    endif()
    file(RENAME ${program}.signed ${program})
    message(STATUS "Signed ${name}.exe")
endforeach()
