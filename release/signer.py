"""Finds the signer of an Authenticode signature for verify.sh, exactly.

  signer.py SIGNATURE.der OUTDIR

Reads the PKCS #7 SignedData that osslsigncode extracts and writes, for
openssl to check: OUTDIR/signer.der, the one certificate whose issuer and
serial number are, byte for byte, those that the one SignerInfo names;
OUTDIR/signed-attributes.der, the authenticated attributes as they were
signed; OUTDIR/signature.bin, the signature value. Prints the digest's
openssl name, then "timestamp" when the signature carries a time-stamp
countersignature. Refuses, with one line "refused: <reason>" and status 1,
a signature with other than one signer, a signer certificate that is
missing or present twice, and unauthenticated attributes other than a
time stamp.
"""
import os
import sys

SIGNED_DATA = "1.2.840.113549.1.7.2"
COUNTERSIGNATURE = "1.2.840.113549.1.9.6"
RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"
DIGESTS = {
    "2.16.840.1.101.3.4.2.1": "sha256",
    "2.16.840.1.101.3.4.2.2": "sha384",
    "2.16.840.1.101.3.4.2.3": "sha512",
}
NAMES = {
    "1.3.6.1.4.1.311.2.4.1": "a nested signature",
}


class Refused(Exception):
    pass


def element(data, offset):
    """(tag, start of content, end) of the element at offset."""
    if offset + 2 > len(data):
        raise Refused("the signature is cut short")
    tag = data[offset]
    if tag & 0x1F == 0x1F:
        raise Refused("the signature uses a multi-byte tag")
    length = data[offset + 1]
    start = offset + 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or start + count > len(data):
            raise Refused("the signature has a length it cannot hold")
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    end = start + length
    if end > len(data):
        raise Refused("the signature is cut short")
    return tag, start, end


def oid(data, start, end):
    raw = data[start:end]
    if not raw:
        raise Refused("the signature holds an empty object identifier")
    parts = [min(raw[0] // 40, 2)]
    parts.append(raw[0] - 40 * parts[0])
    value = 0
    for byte in raw[1:]:
        value = value << 7 | byte & 0x7F
        if not byte & 0x80:
            parts.append(value)
            value = 0
    return ".".join(map(str, parts))


def parse(data):
    # The children of an element, each as (tag, header start, content
    # start, end).
    def kids(start, end):
        items, offset = [], start
        while offset < end:
            tag, content, content_end = element(data, offset)
            items.append((tag, offset, content, content_end))
            offset = content_end
        if offset != end:
            raise Refused("the signature's structure does not add up")
        return items

    tag, content, end = element(data, 0)
    if tag != 0x30:
        raise Refused("the signature is not a PKCS #7 ContentInfo")
    outer = kids(content, end)
    if len(outer) != 2 or outer[0][0] != 0x06 or oid(data, outer[0][2], outer[0][3]) != SIGNED_DATA:
        raise Refused("the signature is not PKCS #7 SignedData")
    explicit = kids(outer[1][2], outer[1][3])
    if outer[1][0] != 0xA0 or len(explicit) != 1 or explicit[0][0] != 0x30:
        raise Refused("the signature is not PKCS #7 SignedData")
    signed_data = kids(explicit[0][2], explicit[0][3])
    certificates, signer_infos = [], None
    for tag, header, content, end in signed_data[3:]:
        if tag == 0xA0:
            for cert in kids(content, end):
                if cert[0] != 0x30:
                    raise Refused("the signature's certificates hold something other than certificates")
                certificates.append(cert)
        elif tag == 0x31:
            signer_infos = kids(content, end)
    if signer_infos is None or len(signer_infos) != 1:
        raise Refused("the signature has %d signers; a released program has one" % len(signer_infos or []))
    info = kids(signer_infos[0][2], signer_infos[0][3])
    if len(info) < 5 or info[1][0] != 0x30:
        raise Refused("the signer is not named by issuer and serial number")
    issuer_serial = data[info[1][2]:info[1][3]]
    digest_algorithm = kids(info[2][2], info[2][3])
    digest = DIGESTS.get(oid(data, digest_algorithm[0][2], digest_algorithm[0][3]))
    if digest is None:
        raise Refused("the signature's digest is not SHA-256, SHA-384 or SHA-512")
    rest = info[3:]
    if rest[0][0] != 0xA0:
        raise Refused("the signature has no authenticated attributes")
    attributes = b"\x31" + data[rest[0][1] + 1:rest[0][3]]
    value = rest[2] if len(rest) > 2 else None
    if value is None or value[0] != 0x04:
        raise Refused("the signature has no signature value")
    timestamp = False
    for tag, header, content, end in rest[3:]:
        if tag != 0xA1:
            raise Refused("the signer carries something after its signature value")
        for attribute in kids(content, end):
            parts = kids(attribute[2], attribute[3])
            kind = oid(data, parts[0][2], parts[0][3])
            if kind in (COUNTERSIGNATURE, RFC3161_TIMESTAMP):
                if timestamp:
                    raise Refused("the signature carries more than one time stamp")
                timestamp = True
            else:
                raise Refused("the signature carries an unauthenticated attribute %s (%s) that a release does not"
                              % (kind, NAMES.get(kind, "unknown")))

    matches = []
    for tag, header, content, end in certificates:
        tbs = kids(content, end)[0]
        fields = kids(tbs[2], tbs[3])
        if fields[0][0] == 0xA0:
            fields = fields[1:]
        serial, issuer = fields[0], fields[2]
        # IssuerAndSerialNumber is the issuer's DER, then the serial's.
        if data[issuer[1]:issuer[3]] + data[serial[1]:serial[3]] == issuer_serial:
            matches.append(data[header:end])
    if not matches:
        raise Refused("the signature does not carry its signer's certificate")
    if len(matches) > 1:
        raise Refused("the signature carries two certificates with the signer's issuer and serial number")
    return matches[0], attributes, data[value[2]:value[3]], digest, timestamp


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as stream:
        data = stream.read(4 * 1024 * 1024)
    try:
        certificate, attributes, value, digest, timestamp = parse(data)
    except (Refused, IndexError) as refusal:
        reason = refusal if isinstance(refusal, Refused) else "the signature's structure is not PKCS #7"
        print("refused: %s" % reason)
        return 1
    for name, content in (("signer.der", certificate), ("signed-attributes.der", attributes),
                          ("signature.bin", value)):
        with open(os.path.join(argv[2], name), "wb") as target:
            target.write(content)
    print(digest)
    if timestamp:
        print("timestamp")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
