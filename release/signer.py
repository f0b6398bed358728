"""Judges a program's Authenticode signature for verify.sh, from its
structure: the bytes it covers and the one certificate that made it.

  signer.py EXE OUTDIR

Reads the program's certificate table (zip_reader.py program has checked
its shape), parses the PKCS #7 SignedData with asn1crypto, and checks that
the digest the signature holds is the program's own (the PE image hash) and
that the signed attributes hold the digest of that content. Writes, for
openssl to check: OUTDIR/signer.der, the signer's certificate;
OUTDIR/certs.pem, every certificate the signature carries;
OUTDIR/signed-attributes.der, the authenticated attributes as they were
signed; OUTDIR/signature.bin, the signature value; and, with a time stamp,
OUTDIR/timestamp.der, its RFC 3161 token. Prints "unsigned", or the
digest's openssl name, then "timestamp SECONDS" with the time the token
states (unchecked until openssl has verified the token).

The signer is the one certificate whose issuer and serial number are those
the one SignerInfo names, issuers compared as OpenSSL compares names (case
and runs of spaces ignored): two such certificates are refused as
ambiguous, since each checker might take another. Refuses, with one line
"refused: <reason>" and status 1: other than one signer, unauthenticated
attributes other than one RFC 3161 time stamp, and a signature that does
not cover these bytes.
"""
import hashlib
import os
import sys

from asn1crypto import algos, cms, core, pem, tsp

MAX_SIZE = 64 * 1024 * 1024
INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"
DIGESTS = {"sha256", "sha384", "sha512"}
NAMES = {
    "1.3.6.1.4.1.311.2.4.1": "a nested signature",
    "1.2.840.113549.1.9.6": "a time stamp of the old kind, which verify.sh does not check",
}


class Refused(Exception):
    pass


class DigestInfo(core.Sequence):
    _fields = [("digest_algorithm", algos.DigestAlgorithm), ("digest", core.OctetString)]


class IndirectData(core.Sequence):
    _fields = [("data", core.Any), ("message_digest", DigestInfo)]


def table(data):
    """The certificate table's offset and size, from the PE header."""
    pe = int.from_bytes(data[0x3C:0x40], "little")
    optional = pe + 24
    magic = int.from_bytes(data[optional:optional + 2], "little")
    directories = optional + (96 if magic == 0x10B else 112)
    if int.from_bytes(data[directories - 4:directories], "little") <= 4:
        return directories, 0, 0
    entry = directories + 32
    return entry, int.from_bytes(data[entry:entry + 4], "little"), int.from_bytes(data[entry + 4:entry + 8], "little")


def image_hash(data, entry, offset, name):
    """The Authenticode digest: the whole file but the checksum, the
    certificate table's directory entry and the table itself."""
    checksum = int.from_bytes(data[0x3C:0x40], "little") + 24 + 64
    digest = hashlib.new(name)
    digest.update(data[:checksum])
    digest.update(data[checksum + 4:entry])
    digest.update(data[entry + 8:offset])
    return digest.digest()


def der_length(blob):
    """The length of the DER value that opens blob."""
    if len(blob) < 2:
        raise Refused("the signature is cut short")
    first = blob[1]
    if first < 0x80:
        return 2 + first
    count = first & 0x7F
    if count == 0 or count > 4 or len(blob) < 2 + count:
        raise Refused("the signature has a length it cannot hold")
    return 2 + count + int.from_bytes(blob[2:2 + count], "big")


def judge(path, outdir):
    with open(path, "rb") as stream:
        data = stream.read(MAX_SIZE + 1)
    entry, offset, size = table(data)
    if not size:
        return ["unsigned"]
    if data[offset + 4:offset + 8] != b"\x00\x02\x02\x00":
        raise Refused("its certificate table holds no PKCS #7 signature (revision 2, type 2)")
    blob = data[offset + 8:offset + size]
    length = der_length(blob)
    if length > len(blob) or len(blob) - length >= 8 or blob[length:].strip(b"\0"):
        raise Refused("the signature does not fill its entry, save for padding")
    info = cms.ContentInfo.load(blob[:length], strict=True)
    if info["content_type"].native != "signed_data":
        raise Refused("the signature is not PKCS #7 SignedData")
    signed = info["content"]
    signers = signed["signer_infos"]
    if len(signers) != 1:
        raise Refused("the signature has %d signers; a released program has one" % len(signers))
    signer = signers[0]

    # What the signature covers: these bytes.
    content = signed["encap_content_info"]
    if content["content_type"].dotted != INDIRECT_DATA:
        raise Refused("the signature does not sign a program's digest")
    indirect = IndirectData.load(content["content"].dump(), strict=True, explicit=0)
    name = indirect["message_digest"]["digest_algorithm"]["algorithm"].native
    if name not in DIGESTS or signer["digest_algorithm"]["algorithm"].native != name:
        raise Refused("the signature's digest is not SHA-256, SHA-384 or SHA-512 throughout")
    if indirect["message_digest"]["digest"].native != image_hash(data, entry, offset, name):
        raise Refused("the signature is not valid for these bytes: it holds another program's digest")
    attributes = signer["signed_attrs"]
    if not attributes:
        raise Refused("the signature has no authenticated attributes")
    digests = [a["values"] for a in attributes if a["type"].native == "message_digest"]
    # The signed attributes hold the digest of the content's value, without
    # its own tag and length.
    if len(digests) != 1 or len(digests[0]) != 1 or \
            digests[0][0].native != hashlib.new(name, indirect.contents).digest():
        raise Refused("the signature is not valid for these bytes: its attributes sign other content")

    timestamp = None
    for attribute in signer["unsigned_attrs"] or []:
        kind = attribute["type"].dotted
        if kind != RFC3161_TIMESTAMP:
            raise Refused("the signature carries an unauthenticated attribute %s (%s) that a release does not"
                          % (kind, NAMES.get(kind, "unknown")))
        if timestamp is not None or len(attribute["values"]) != 1:
            raise Refused("the signature carries more than one time stamp")
        timestamp = attribute["values"][0].dump()

    sid = signer["sid"]
    if sid.name != "issuer_and_serial_number":
        raise Refused("the signer is not named by issuer and serial number")
    named = sid.chosen
    certificates = [c.chosen for c in signed["certificates"] or [] if c.name == "certificate"]
    matches = [c for c in certificates
               if c.serial_number == named["serial_number"].native and c.issuer == named["issuer"]]
    if not matches:
        raise Refused("the signature does not carry its signer's certificate")
    if len(matches) > 1:
        raise Refused("the signature carries two certificates with the signer's issuer and serial number "
                      "(as OpenSSL compares names): which one signed is ambiguous")
    usage = matches[0].extended_key_usage_value
    if usage is None or "code_signing" not in usage.native:
        raise Refused("the signer's certificate is not for code signing (no extended key usage codeSigning)")

    outputs = {
        "signer.der": matches[0].dump(),
        "certs.pem": b"".join(pem.armor("CERTIFICATE", c.dump()) for c in certificates),
        "signed-attributes.der": b"\x31" + attributes.dump()[1:],
        "signature.bin": signer["signature"].native,
    }
    said = [name]
    if timestamp is not None:
        try:
            stamped = cms.ContentInfo.load(timestamp, strict=True)["content"]["encap_content_info"]["content"].parsed
            stamped["gen_time"].native.timestamp()
        except Exception:
            stamped = None
        if not isinstance(stamped, tsp.TSTInfo):
            raise Refused("the signature's time stamp does not verify: it is no RFC 3161 token")
        outputs["timestamp.der"] = timestamp
        said.append("timestamp %d" % stamped["gen_time"].native.timestamp())
    for file, content in outputs.items():
        with open(os.path.join(outdir, file), "wb") as target:
            target.write(content)
    return said


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        said = judge(argv[1], argv[2])
    except Refused as refusal:
        print("refused: %s" % refusal)
        return 1
    except Exception as error:  # whatever asn1crypto rejects is refused all the same
        print("refused: the signature cannot be read (%s)" % type(error).__name__)
        return 1
    print("\n".join(said))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
