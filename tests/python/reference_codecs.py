"""Codecs written from their definitions alone, for tests that check our
output against an implementation that shares no code with it."""

import base64
import datetime as dt
import hashlib
import json
import struct

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

BASE58_ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def base58(data: bytes) -> str:
    """Base58 with the Bitcoin alphabet: one "1" per leading zero byte."""
    number = int.from_bytes(data, "big")
    out = ""
    while number:
        number, digit = divmod(number, 58)
        out = BASE58_ALPHABET[digit] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


def b64url(data: bytes) -> str:
    """URL-safe Base64 without padding, as JOSE writes it."""
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text: str) -> bytes:
    """The inverse of b64url (padding restored before decoding)."""
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def p256_jwk(public_key):
    """An EC public JWK with both coordinates at the curve's full 32 bytes, as RFC 7518 section 6.2.1.2
    requires; python3-jwt 2.6 drops leading zero bytes, which a strict reader rightly refuses."""
    numbers = public_key.public_numbers()
    return {"kty": "EC", "crv": "P-256", "x": b64url(numbers.x.to_bytes(32, "big")),
            "y": b64url(numbers.y.to_bytes(32, "big"))}


def signing_payload(document):
    """The bytes the anchor signs, rebuilt from a credential's JSON document by the published rule."""
    def offset(text):
        assert text.endswith("Z")
        return text[:-1] + "+00:00"

    payload = {
        "credentialSubject": document["credential_subject"],
        "expirationDate": offset(document["expiration_date"]),
        "id": document["id"],
        "issuanceDate": offset(document["issuance_date"]),
        "issuer": document["issuer"],
    }
    return json.dumps(payload, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def peer_signer(algorithm):
    """A fresh key made by `cryptography` for JOSE's "EdDSA" or "ES256", and its did:key text."""
    if algorithm == "EdDSA":
        private = ed25519.Ed25519PrivateKey.generate()
        public = private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        return private, "did:key:z" + base58(b"\xed\x01" + public)
    private = ec.generate_private_key(ec.SECP256R1())
    public = private.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)
    return private, "did:key:z" + base58(b"\x12\x00" + public)


def compact_jws(private, header: bytes, payload: bytes) -> str:
    """RFC 7515's compact form over exactly the header and payload bytes given (any bytes, read or not),
    signed with `cryptography`: EdDSA under an Ed25519 key, ES256 as the 64-byte r||s under a P-256 key."""
    signing_input = b64url(header) + "." + b64url(payload)
    if isinstance(private, ed25519.Ed25519PrivateKey):
        signature = private.sign(signing_input.encode())
    else:
        r, s = decode_dss_signature(private.sign(signing_input.encode(), ec.ECDSA(hashes.SHA256())))
        signature = r.to_bytes(32, "big") + s.to_bytes(32, "big")
    return signing_input + "." + b64url(signature)


def length_prefixed(text):
    """A text in the digest framing: its UTF-8 length as eight little-endian bytes, then the bytes."""
    data = text.encode()
    return struct.pack("<Q", len(data)) + data


def optional_seconds(seconds):
    """An optional instant in the digest framing: 0x00, or 0x01 and the signed little-endian seconds."""
    return b"\x00" if seconds is None else b"\x01" + struct.pack("<q", seconds)


def unix_seconds(text):
    """Whole Unix seconds of RFC 3339 text ending in "Z", the fraction dropped, read independently."""
    assert text.endswith("Z")
    whole = text[:-1].partition(".")[0]
    return int(dt.datetime.fromisoformat(whole).replace(tzinfo=dt.timezone.utc).timestamp())


def rotation_payload(statement):
    """The 32 bytes a rotation statement's outgoing key signs, framed from its JSON form."""
    framed = b"orvane-key-rotation-v1" + length_prefixed(statement["previous_did"])
    framed += length_prefixed(statement["next_did"]) + struct.pack("<q", unix_seconds(statement["effective_at"]))
    return hashlib.sha256(framed).digest()
