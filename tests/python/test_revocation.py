import hashlib
import json
import struct
import time
import zlib
from datetime import timezone

import jwt
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519

import orvane
from orvane import (
    CredentialRevokedError,
    DidError,
    OrvaneError,
    RevocationError,
    RevocationList,
    RevocationRegistry,
    SerializationError,
    TrustAnchor,
    ValidationError,
)
from reference_codecs import b64url, unb64url

LIST_ID = "https://issuer.example/status/1"


def raw_deflate(data: bytes) -> bytes:
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def bitstring(lst: str) -> bytes:
    return zlib.decompress(unb64url(lst), wbits=-15)


def anchor_of(algorithm):
    return TrustAnchor.create_did_key(algorithm)


@pytest.fixture(scope="module")
def anchor():
    return anchor_of("ed25519")


# --- bit positions, as an independent inflater sees them -------------------------------


@pytest.mark.parametrize(
    "size, index, byte, mask",
    [
        (131072, 0, 0, 0x80),
        (131072, 7, 0, 0x01),
        (10, 9, 1, 0x40),
        (131072, 8, 1, 0x80),
        (131072, 131071, 16383, 0x01),
        (3, 2, 0, 0x20),
    ],
)
def test_bit_positions_in_the_published_list(anchor, size, index, byte, mask):
    revocations = RevocationList(LIST_ID, anchor, size)
    assert bitstring(revocations.encoded_list) == bytes((size + 7) // 8)
    revocations.revoke(index, anchor)
    expected = bytearray((size + 7) // 8)
    expected[byte] = mask
    assert bitstring(revocations.encoded_list) == bytes(expected)
    assert revocations.is_revoked(index) is True
    assert revocations.revocation_count() == 1
    revocations.unrevoke(index, anchor)
    assert bitstring(revocations.encoded_list) == bytes((size + 7) // 8)
    assert revocations.is_revoked(index) is False


def test_many_entries_match_the_inflated_bits(anchor):
    revocations = RevocationList(LIST_ID, anchor, 1000)
    chosen = {0, 1, 9, 63, 64, 500, 998, 999}
    for index in chosen:
        revocations.revoke(index, anchor)
    revocations.unrevoke(500, anchor)
    chosen.discard(500)
    bits = bitstring(revocations.encoded_list)
    published = {i for i in range(1000) if bits[i // 8] & (0x80 >> (i % 8))}
    assert published == chosen
    assert {i for i in range(1000) if revocations.is_revoked(i)} == chosen


def test_defaults_and_sizes(anchor):
    assert orvane.default_list_size() == 131072
    assert RevocationList(LIST_ID, anchor).size == orvane.default_list_size()
    assert RevocationList(LIST_ID, anchor, None).size == 131072
    empty = RevocationList(LIST_ID, anchor, 0)
    assert empty.size == 0
    assert bitstring(empty.encoded_list) == b""
    with pytest.raises(RevocationError, match=r"^revocation index 0 out of bounds \(list size: 0\)$"):
        empty.is_revoked(0)
    with pytest.raises(RevocationError, match=r"^revocation index 131072 out of bounds \(list size: 131072\)$"):
        RevocationList(LIST_ID, anchor).is_revoked(131072)


@pytest.mark.parametrize("size", [2**27 + 1, 2**60, 2**61, 2**64 - 1])
def test_sizes_too_large_to_hold_are_refused(anchor, size):
    with pytest.raises(ValidationError) as raised:
        RevocationList(LIST_ID, anchor, size)
    assert str(raised.value) == "value out of bounds for field 'size': must be at most 134217728"


# --- independent peers: PyJWT and cryptography -----------------------------------------


def peer_key(anchor):
    raw = anchor.public_key.bytes
    if anchor.algorithm == "ed25519":
        return ed25519.Ed25519PublicKey.from_public_bytes(raw)
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), raw)


@pytest.mark.parametrize("algorithm, jose", [("ed25519", "EdDSA"), ("p256", "ES256")])
def test_pyjwt_verifies_our_tokens(algorithm, jose):
    signer = anchor_of(algorithm)
    revocations = RevocationList("https://issuer.example/status/ü", signer, 64)
    revocations.revoke(5, signer)
    token = revocations.to_status_list_token()

    claims = jwt.decode(token, peer_key(signer), algorithms=[jose])
    assert claims["sub"] == revocations.id
    assert claims["iat"] == int(revocations.updated.timestamp())
    assert claims["status_list"] == {"bits": 1, "lst": revocations.encoded_list}
    assert jwt.get_unverified_header(token) == {"alg": jose, "kid": signer.did, "typ": "statuslist+jwt"}
    assert bitstring(claims["status_list"]["lst"])[0] == 0x04
    # JOSE signatures: 64 bytes for both algorithms, r||s for ES256.
    assert len(unb64url(token.rsplit(".", 1)[1])) == 64

    with pytest.raises(jwt.InvalidSignatureError):
        jwt.decode(token, peer_key(anchor_of(algorithm)), algorithms=[jose])


def base58btc(data: bytes) -> str:
    alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
    number = int.from_bytes(data, "big")
    out = ""
    while number:
        number, digit = divmod(number, 58)
        out = alphabet[digit] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


def peer_issuer(jose="EdDSA"):
    """A private key made outside orvane, and the did:key naming its public key."""
    if jose == "EdDSA":
        private = ed25519.Ed25519PrivateKey.generate()
        public = private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        return private, "did:key:z" + base58btc(b"\xed\x01" + public)
    private = ec.generate_private_key(ec.SECP256R1())
    public = private.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)
    return private, "did:key:z" + base58btc(b"\x12\x00" + public)


def peer_token(issuer, list_id, iat, bits, jose="EdDSA", kid=None):
    """A status-list token signed by `issuer`'s key, naming `kid` (the issuer's own DID unless given)."""
    private, did = issuer
    payload = {"iat": iat, "status_list": {"bits": 1, "lst": b64url(raw_deflate(bytes(bits)))}, "sub": list_id}
    return jwt.encode(payload, private, algorithm=jose, headers={"kid": kid or did, "typ": "statuslist+jwt"})


@pytest.mark.parametrize("jose", ["EdDSA", "ES256"])
def test_tokens_made_by_a_peer_are_read_and_verified(jose):
    private, did = peer_issuer(jose)
    bits = bytearray(4)
    bits[1] = 0x41  # entries 9 and 15
    token = peer_token((private, did), "urn:peer:list", 1714564800, bits, jose)

    revocations = RevocationList.from_status_list_token(token)
    revocations.verify(TrustAnchor.from_did_key(did))
    assert revocations.id == "urn:peer:list"
    assert revocations.issuer == did
    assert revocations.size == 32
    assert revocations.updated.timestamp() == 1714564800
    assert revocations.updated.tzinfo is timezone.utc
    assert [i for i in range(32) if revocations.is_revoked(i)] == [9, 15]
    assert revocations.to_status_list_token() == token


def test_own_token_read_back_verifies(anchor):
    revocations = RevocationList(LIST_ID, anchor, 10)
    revocations.revoke(9, anchor)
    back = RevocationList.from_status_list_token(revocations.to_status_list_token())
    back.verify(anchor)
    assert back.size == 16
    assert back.is_revoked(9) is True
    with pytest.raises(RevocationError, match="^revocation list signature invalid$"):
        back.verify(anchor_of("p256"))


def test_fingerprint_is_sha256_of_id_seconds_and_encoded_list(anchor):
    revocations = RevocationList(LIST_ID, anchor, 16)
    seconds = int(revocations.updated.timestamp() // 1)
    expected = hashlib.sha256(
        LIST_ID.encode() + struct.pack("<q", seconds) + revocations.encoded_list.encode()
    ).hexdigest()
    assert revocations.fingerprint() == expected


# --- hostile input -----------------------------------------------------------------------


def token_of(header, payload, signature="c2ln"):
    def segment(value):
        text = value if isinstance(value, str) else json.dumps(value, separators=(",", ":"))
        return b64url(text.encode())

    return segment(header) + "." + segment(payload) + "." + signature


HEADER = {"alg": "EdDSA", "kid": "did:key:z6Mk", "typ": "statuslist+jwt"}
LST = b64url(raw_deflate(b"\x80"))


def payload(**changes):
    value = {"iat": 1714564800, "status_list": {"bits": 1, "lst": LST}, "sub": "urn:l"}
    value.update(changes)
    return value


HOSTILE_TOKENS = [
    ("no dots", "abc", RevocationError),
    ("two segments", "e30.e30", RevocationError),
    ("empty signature", token_of(HEADER, payload(), ""), RevocationError),
    ("bad Base64", "e30!." + token_of(HEADER, payload()).split(".", 1)[1], RevocationError),
    ("header not JSON", token_of("{", payload()), RevocationError),
    ("wrong typ", token_of({**HEADER, "typ": "JWT"}, payload()), RevocationError),
    ("kid a number", token_of({**HEADER, "kid": 1}, payload()), RevocationError),
    ("sub a list", token_of(HEADER, payload(sub=["x"])), RevocationError),
    ("iat text", token_of(HEADER, payload(iat="1714564800")), RevocationError),
    ("iat past i64", token_of(HEADER, payload(iat=2**63)), RevocationError),
    ("lst a number", token_of(HEADER, payload(status_list={"lst": 5})), RevocationError),
    ("status_list missing", token_of(HEADER, {"iat": 1, "sub": "s"}), RevocationError),
    ("corrupt DEFLATE", token_of(HEADER, payload(status_list={"lst": b64url(b"\xff\xff\xff")})), OrvaneError),
    (
        "DEFLATE bomb",
        token_of(HEADER, payload(status_list={"lst": b64url(raw_deflate(bytes(20 << 20)))})),
        ValidationError,
    ),
]


@pytest.mark.parametrize("name, token, error", HOSTILE_TOKENS, ids=[case[0] for case in HOSTILE_TOKENS])
def test_hostile_tokens_are_refused(name, token, error):
    with pytest.raises(error) as raised:
        RevocationList.from_status_list_token(token)
    assert type(raised.value) is error


_SAMPLE_TOKEN = token_of(HEADER, payload())


@settings(max_examples=300, deadline=None)
@given(st.data())
def test_mutated_tokens_parse_or_raise_library_errors(data):
    """Whatever a token turns into on the way, reading it ends in a value or one of our errors."""
    token = _SAMPLE_TOKEN
    position = data.draw(st.integers(0, len(token) - 1))
    replacement = data.draw(st.text(alphabet="AZaz09-_.=+/{}\"", max_size=4))
    mutated = token[:position] + replacement + token[position + 1 :]
    try:
        RevocationList.from_status_list_token(mutated)
    except OrvaneError:
        pass


def test_hostile_encoded_lists_fail_queries_and_change_nothing(anchor):
    original = json.loads(RevocationList(LIST_ID, anchor, 64).to_json())
    cases = [
        ({"encoded_list": "AAAA="}, RevocationError, "revocation list signature invalid"),
        ({"encoded_list": b64url(b"\x07\x00")}, OrvaneError, "cryptographic operation failed: corrupt deflate stream"),
        (
            {"encoded_list": b64url(raw_deflate(bytes(9))), "size": 64},
            ValidationError,
            "value out of bounds for field 'encoded_list': inflates to more than 8 bytes",
        ),
        (
            {"encoded_list": b64url(raw_deflate(bytes(20 << 20))), "size": 2**64 - 1},
            ValidationError,
            "value out of bounds for field 'encoded_list': inflates to more than 16777216 bytes",
        ),
    ]
    for changes, error, message in cases:
        revocations = RevocationList.from_json(json.dumps({**original, **changes}))
        before = revocations.to_json()
        for query in (
            lambda: revocations.is_revoked(0),
            lambda: revocations.revocation_count(),
            lambda: revocations.revoke(0, anchor),
        ):
            with pytest.raises(error) as raised:
                query()
            assert type(raised.value) is error
            assert raised.value.args == (message,)
        assert revocations.to_json() == before


@pytest.mark.parametrize(
    "text, fragment",
    [
        ("{", "at line 1 column 1"),
        ('{"id":"x"}', "missing field `issuer`"),
        ('{"id":1}', "invalid type: integer `1`, expected a string"),
        ("[]", "invalid length 0, expected struct RevocationList with 8 elements"),
    ],
)
def test_from_json_refusals(text, fragment):
    with pytest.raises(SerializationError) as raised:
        RevocationList.from_json(text)
    assert fragment in str(raised.value)


def test_json_round_trip_keeps_every_field(anchor):
    revocations = RevocationList(LIST_ID, anchor, 24)
    revocations.revoke(23, anchor)
    text = revocations.to_json()
    assert list(json.loads(text)) == [
        "id", "issuer", "alg", "updated", "size", "bits", "encoded_list", "signature",
    ]
    back = RevocationList.from_json(text)
    assert back.to_json() == text
    back.verify(anchor)
    assert back.is_revoked(23) is True


# --- signing failures and verify-only anchors ---------------------------------------------


def test_verify_only_anchor_verifies_but_cannot_sign(anchor):
    verify_only = TrustAnchor.from_did_key(anchor.did)
    revocations = RevocationList(LIST_ID, anchor, 16)
    revocations.revoke(1, anchor)
    revocations.verify(verify_only)
    before = revocations.to_json()
    message = "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"
    for attempt in (
        lambda: RevocationList(LIST_ID, verify_only, 16),
        lambda: revocations.revoke(2, verify_only),
        lambda: revocations.unrevoke(1, verify_only),
    ):
        with pytest.raises(OrvaneError) as raised:
            attempt()
        assert type(raised.value) is OrvaneError
        assert raised.value.args == (message,)
    # A refused re-signing leaves the list exactly as it was, still verifying.
    assert revocations.to_json() == before
    assert revocations.is_revoked(1) is True
    assert revocations.is_revoked(2) is False
    revocations.verify(anchor)


# --- the registry -------------------------------------------------------------------------


def test_registry_holds_copies(anchor):
    registry = RevocationRegistry()
    revocations = RevocationList(LIST_ID, anchor, 32)
    registry.register(revocations)

    revocations.revoke(3, anchor)
    assert registry.is_revoked(LIST_ID, 3, "urn:cred:3") is None
    registry.revoke(LIST_ID, 4, anchor)
    with pytest.raises(CredentialRevokedError, match="^credential urn:cred:4 has been revoked$"):
        registry.is_revoked(LIST_ID, 4, "urn:cred:4")
    assert revocations.is_revoked(4) is False

    copy = registry.get(LIST_ID)
    assert copy.is_revoked(4) is True
    copy.revoke(5, anchor)
    assert registry.is_revoked(LIST_ID, 5, "c") is None
    registry.get(LIST_ID).verify(anchor)

    registry.unrevoke(LIST_ID, 4, anchor)
    assert registry.is_revoked(LIST_ID, 4, "c") is None
    assert registry.get("urn:none") is None

    replacement = RevocationList(LIST_ID, anchor, 8)
    registry.register(replacement)
    assert registry.get(LIST_ID).size == 8
    with pytest.raises(RevocationError, match=r"^revocation index 8 out of bounds \(list size: 8\)$"):
        registry.is_revoked(LIST_ID, 8, "c")


ISSUER, NEXT_KEY, NEXT_P256_KEY = peer_issuer(), peer_issuer(), peer_issuer("ES256")
SIGNED = 1714564800


def same_second_refusal(entry, list_id=LIST_ID):
    return ("value out of bounds for field 'updated': 2024-05-01T12:00:00Z is the second the list registered under "
            f"'{list_id}' was signed, and that list revokes entry {entry}, which the offered one does not")


EARLIER = ("value out of bounds for field 'updated': 2024-05-01T11:59:59Z is earlier than 2024-05-01T12:00:00Z, "
           f"when the list registered under '{LIST_ID}' was signed")


# The issuer's list revokes entry 3. An issuer that rotates its key signs its next lists under the new key's
# did:key: the registry files lists by address and time, and whose list answers for the address is what the
# relying party's verify() with the anchor of its own record decides.
@pytest.mark.parametrize(
    "offered_by, jose, iat, refusal",
    [
        (NEXT_KEY, "EdDSA", SIGNED + 1, None),
        (NEXT_P256_KEY, "ES256", SIGNED + 1, None),
        (NEXT_KEY, "EdDSA", SIGNED - 1, EARLIER),
        (ISSUER, "EdDSA", SIGNED - 1, EARLIER),  # the issuer's own list from before the revocation
        (ISSUER, "EdDSA", SIGNED + 1, None),
    ],
    ids=["rotated key, newer", "rotated to P-256, newer", "rotated key, earlier", "rolled back", "newer"],
)
def test_registry_replaces_a_list_by_address_and_time_whatever_its_issuer(offered_by, jose, iat, refusal):
    registry = RevocationRegistry()
    held = RevocationList.from_status_list_token(peer_token(ISSUER, LIST_ID, SIGNED, b"\x10"))  # entry 3
    held.verify(TrustAnchor.from_did_key(ISSUER[1]))
    registry.register(held)

    offered = RevocationList.from_status_list_token(peer_token(offered_by, LIST_ID, iat, b"\x08", jose))  # entry 4
    offered.verify(TrustAnchor.from_did_key(offered_by[1]))
    if refusal is None:
        registry.register(offered)
        assert registry.get(LIST_ID).to_json() == offered.to_json()
        assert registry.get(LIST_ID).issuer == offered_by[1]
        assert registry.is_revoked(LIST_ID, 3, "urn:cred:3") is None
        with pytest.raises(CredentialRevokedError):
            registry.is_revoked(LIST_ID, 4, "urn:cred:4")
        return
    with pytest.raises(ValidationError) as raised:
        registry.register(offered)
    assert type(raised.value) is ValidationError
    assert raised.value.args == (refusal,)
    assert registry.get(LIST_ID).to_json() == held.to_json()
    with pytest.raises(CredentialRevokedError):
        registry.is_revoked(LIST_ID, 3, "urn:cred:3")


def answers(registry, entries):
    """What the registry says of each entry of LIST_ID: None, or the class of what it raised."""
    said = []
    for index in range(entries):
        try:
            said.append(registry.is_revoked(LIST_ID, index, "c"))
        except OrvaneError as error:
            said.append(type(error))
    return said


def entries(*revoked, size=8):
    bits = bytearray(size // 8)
    for index in revoked:
        bits[index // 8] |= 0x80 >> (index % 8)
    return bytes(bits)


# `updated` is signed to the whole second, so a list of the held list's second may be the one published just
# before a revocation: it replaces the held list only when it revokes every entry the held one revokes.
SAME_SECOND = [
    ("identical", entries(3), entries(3), SIGNED, None),
    ("adds a revocation", entries(3), entries(3, 5), SIGNED, None),
    ("neither revokes", entries(), entries(), SIGNED, None),
    ("drops one", entries(3, 5), entries(5), SIGNED, 3),
    ("drops all", entries(3, 5), entries(), SIGNED, 3),
    ("drops one, adds another", entries(3), entries(4), SIGNED, 3),
    ("shorter, keeping every revocation", entries(3, size=16), entries(3), SIGNED, None),
    ("shorter, the held revocation beyond its size", entries(3, 12, size=16), entries(3), SIGNED, 12),
    ("longer, adding", entries(3), entries(3, 12, size=16), SIGNED, None),
    ("longer, dropping", entries(7), entries(12, size=16), SIGNED, 7),
    ("a second later, dropping all", entries(3, 5), entries(), SIGNED + 1, None),
]


@pytest.mark.parametrize("held_bits, offered_bits, iat, dropped", [case[1:] for case in SAME_SECOND],
                         ids=[case[0] for case in SAME_SECOND])
def test_a_list_of_the_same_second_replaces_only_when_it_keeps_every_revocation(held_bits, offered_bits, iat,
                                                                                 dropped):
    anchor = TrustAnchor.from_did_key(ISSUER[1])
    registry = RevocationRegistry()
    accept(registry, peer_token(ISSUER, LIST_ID, SIGNED, held_bits), anchor, LIST_ID)
    held = registry.get(LIST_ID).to_json()
    answered = answers(registry, 8 * len(held_bits))

    offered = peer_token(ISSUER, LIST_ID, iat, offered_bits)
    if dropped is None:
        accept(registry, offered, anchor, LIST_ID)
        assert registry.get(LIST_ID).to_status_list_token() == offered
        revoked = {i for i in range(8 * len(offered_bits)) if offered_bits[i // 8] & (0x80 >> (i % 8))}
        assert answers(registry, 8 * len(offered_bits)) == [
            CredentialRevokedError if i in revoked else None for i in range(8 * len(offered_bits))]
        return
    with pytest.raises(ValidationError) as raised:
        accept(registry, offered, anchor, LIST_ID)
    assert type(raised.value) is ValidationError
    assert raised.value.args == (same_second_refusal(dropped),)
    assert registry.get(LIST_ID).to_json() == held
    assert answers(registry, 8 * len(held_bits)) == answered


# --- a list is its issuer's only under that issuer's anchor --------------------------------
#
# Issuer A revoked entry 3 of the list at A_LIST. Issuer M, whose own credentials
# name M_LIST and whose lists the relying party verifies with M's anchor, offers
# a list with every entry clear.

A_LIST, M_LIST = "https://a.example/status/1", "https://m.example/status/1"
FAR_FUTURE = 4102444800  # 2100-01-01


def accept(registry, token, anchor, address):
    """A relying party's step 2 for a list fetched from `address`, the address in its own record of a
    credential, whose issuer's anchor is `anchor`: the list must verify with that anchor and name that
    address before it is registered."""
    revocations = RevocationList.from_status_list_token(token)
    revocations.verify(anchor)
    if revocations.id != address:
        raise LookupError(f"list fetched from {address} names {revocations.id}")
    registry.register(revocations)


def read_as(path, token):
    revocations = RevocationList.from_status_list_token(token)
    return revocations if path == "token" else RevocationList.from_json(revocations.to_json())


@pytest.mark.parametrize("path", ["token", "json"])
@pytest.mark.parametrize("jose", ["EdDSA", "ES256"])
def test_a_list_naming_another_issuer_does_not_verify_under_its_signers_anchor(jose, path):
    a, m = peer_issuer(), peer_issuer(jose)
    registry = RevocationRegistry()
    accept(registry, peer_token(a, A_LIST, SIGNED, b"\x10"), TrustAnchor.from_did_key(a[1]), A_LIST)

    forged = read_as(path, peer_token(m, A_LIST, FAR_FUTURE, b"\x00", jose, kid=a[1]))
    assert forged.issuer == a[1]
    with pytest.raises(RevocationError) as raised:
        forged.verify(TrustAnchor.from_did_key(m[1]))
    assert raised.value.args == (
        f"revocation list signature invalid: the list's issuer {a[1]} is not the anchor's DID {m[1]}",)
    with pytest.raises(RevocationError) as raised:
        forged.verify(TrustAnchor.from_did_key(a[1]))
    assert raised.value.args == ("revocation list signature invalid",)

    # Refused before the registry: A's entry stays revoked and A's next list still replaces it.
    with pytest.raises(CredentialRevokedError):
        registry.is_revoked(A_LIST, 3, "urn:cred:a3")
    accept(registry, peer_token(a, A_LIST, SIGNED + 1, b"\x30"), TrustAnchor.from_did_key(a[1]), A_LIST)
    with pytest.raises(CredentialRevokedError):
        registry.is_revoked(A_LIST, 2, "urn:cred:a2")


def test_a_list_published_under_another_address_is_refused_by_comparing_it():
    a, m = peer_issuer(), peer_issuer()
    a_anchor, m_anchor = TrustAnchor.from_did_key(a[1]), TrustAnchor.from_did_key(m[1])
    squatting = peer_token(m, A_LIST, SIGNED - 60, b"\x00")  # M's own DID, A's address, published at M_LIST
    RevocationList.from_status_list_token(squatting).verify(m_anchor)  # M signed it: the signature alone passes

    registry = RevocationRegistry()
    with pytest.raises(LookupError):
        accept(registry, squatting, m_anchor, M_LIST)
    assert registry.get(A_LIST) is None and registry.get(M_LIST) is None
    accept(registry, peer_token(a, A_LIST, SIGNED, b"\x10"), a_anchor, A_LIST)
    with pytest.raises(CredentialRevokedError):
        registry.is_revoked(A_LIST, 3, "urn:cred:a3")

    # Why the address is compared: the registry files a list under the address it names, whoever signed it,
    # so M's list, once registered, would answer for A's credentials, and one M dated ahead would keep A's
    # own lists out.
    registry = RevocationRegistry()
    registry.register(RevocationList.from_status_list_token(squatting))
    assert registry.is_revoked(A_LIST, 3, "urn:cred:a3") is None
    registry.register(RevocationList.from_status_list_token(peer_token(m, A_LIST, FAR_FUTURE, b"\x00")))
    with pytest.raises(ValidationError, match="^value out of bounds for field 'updated': "):
        accept(registry, peer_token(a, A_LIST, SIGNED, b"\x10"), a_anchor, A_LIST)


@pytest.mark.parametrize("make", [
    lambda: TrustAnchor.create_did_key("ed25519"),
    lambda: TrustAnchor.create_did_key("p256"),
    lambda: TrustAnchor.create_did_web("issuer.example"),
], ids=["ed25519", "p256", "did:web"])
def test_lists_this_library_writes_verify_under_their_anchor_only(make):
    signer, other = make(), anchor_of("ed25519")
    revocations = RevocationList(LIST_ID, signer, 16)
    revocations.revoke(3, signer)
    assert revocations.issuer == signer.did
    for read in (revocations, RevocationList.from_status_list_token(revocations.to_status_list_token()),
                 RevocationList.from_json(revocations.to_json())):
        read.verify(signer)
    with pytest.raises(RevocationError, match="^revocation list signature invalid$"):
        revocations.verify(other)
    # A change under another anchor moves the list to it: it then verifies under that anchor alone.
    revocations.unrevoke(4, other)
    assert revocations.issuer == other.did
    revocations.verify(other)
    with pytest.raises(RevocationError, match="^revocation list signature invalid$"):
        revocations.verify(signer)


def after_the_second_of(instant):
    """Returns once the clock is past the whole second of `instant`: a list signed next is of a later second."""
    while time.time() < int(instant.timestamp()) + 1:
        time.sleep(0.01)


# An organisation whose anchor is a did:key changes DID when it rotates its key; its lists move to the new key.
@pytest.mark.parametrize("old, new", [("ed25519", "ed25519"), ("ed25519", "p256"), ("p256", "ed25519"),
                                      ("p256", "p256")])
def test_an_issuer_that_rotates_its_key_keeps_publishing_its_lists(old, new):
    a, b = anchor_of(old), anchor_of(new)
    revocations = RevocationList(LIST_ID, a, 16)
    for index in (3, 9):
        revocations.revoke(index, a)
    registry = RevocationRegistry()
    accept(registry, revocations.to_status_list_token(), TrustAnchor.from_did_key(a.did), LIST_ID)

    after_the_second_of(revocations.updated)
    revocations.unrevoke(9, b)
    revocations.revoke(12, b)
    assert revocations.issuer == b.did
    assert bitstring(revocations.encoded_list) == entries(3, 12, size=16)
    token = revocations.to_status_list_token()
    jose = {"ed25519": "EdDSA", "p256": "ES256"}[new]
    assert jwt.get_unverified_header(token) == {"alg": jose, "kid": b.did, "typ": "statuslist+jwt"}
    assert jwt.decode(token, peer_key(b), algorithms=[jose])["sub"] == LIST_ID
    for read in (revocations, RevocationList.from_status_list_token(token)):
        read.verify(b)
        read.verify(TrustAnchor.from_did_key(b.did))
        with pytest.raises(RevocationError) as raised:
            read.verify(a)
        assert raised.value.args == ("revocation list signature invalid",)

    # The relying party now holds the issuer's new DID in its record, and takes the new list in.
    with pytest.raises(CredentialRevokedError):
        registry.is_revoked(LIST_ID, 9, "urn:cred:9")
    accept(registry, token, TrustAnchor.from_did_key(b.did), LIST_ID)
    assert registry.get(LIST_ID).issuer == b.did
    assert answers(registry, 16) == [CredentialRevokedError if i in (3, 12) else None for i in range(16)]


def test_a_failed_change_under_another_anchor_leaves_the_list_as_it_was():
    a, b = anchor_of("ed25519"), anchor_of("p256")
    revocations = RevocationList(LIST_ID, a, 16)
    revocations.revoke(3, a)
    before = (revocations.to_json(), revocations.to_status_list_token())
    for change, anchor, error in (
        (revocations.revoke, b, RevocationError),
        (revocations.unrevoke, b, RevocationError),
        (revocations.unrevoke, TrustAnchor.from_did_key(b.did), OrvaneError),
    ):
        with pytest.raises(error) as raised:
            change(16 if anchor is b else 3, anchor)
        assert type(raised.value) is error
        assert (revocations.to_json(), revocations.to_status_list_token()) == before
        assert revocations.issuer == a.did
        revocations.verify(a)


def test_registry_unknown_lists(anchor):
    registry = RevocationRegistry()
    for change in (registry.revoke, registry.unrevoke):
        with pytest.raises(ValueError) as raised:
            change("urn:none", 0, anchor)
        assert type(raised.value) is ValueError
        assert str(raised.value) == "revocation list 'urn:none' not found"
    with pytest.raises(DidError, match="^DID resolution failed for urn:none: revocation list not found$"):
        registry.is_revoked("urn:none", 0, "c")


# --- the binding rules ----------------------------------------------------------------------


def test_argument_rules(anchor):
    revocations = RevocationList(LIST_ID, anchor, 8)
    registry = RevocationRegistry()
    type_errors = [
        (lambda: RevocationList(1, anchor), "id"),
        (lambda: RevocationList(LIST_ID, "anchor"), "anchor"),
        (lambda: RevocationList(LIST_ID, anchor, "8"), "size"),
        (lambda: RevocationList(b"x", "not an anchor", "8"), "id"),  # arguments convert in order
        (lambda: revocations.revoke(1.0, anchor), "index"),
        (lambda: revocations.unrevoke(1, None), "anchor"),
        (lambda: revocations.is_revoked("0"), "index"),
        (lambda: revocations.verify(revocations), "anchor"),
        (lambda: RevocationList.from_json(b"{}"), "json"),
        (lambda: RevocationList.from_status_list_token(None), "token"),
        (lambda: registry.register(anchor), "list"),
        (lambda: registry.get(5), "list_id"),
        (lambda: registry.revoke(1, 0, anchor), "list_id"),
        (lambda: registry.is_revoked(LIST_ID, 0, 5), "credential_id"),
    ]
    for call, name in type_errors:
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value).startswith(f"argument '{name}': "), str(raised.value)
    for call in (
        lambda: RevocationList(LIST_ID, anchor, -1),
        lambda: RevocationList(LIST_ID, anchor, 2**64),
        lambda: revocations.revoke(-1, anchor),
        lambda: revocations.is_revoked(2**64),
        lambda: registry.is_revoked(LIST_ID, -1, "c"),
        lambda: registry.revoke(LIST_ID, -1, "not an anchor"),  # the index converts first
    ):
        with pytest.raises(OverflowError):
            call()
    # Keywords, and bool as an integer.
    keyword = RevocationList(id="urn:k", anchor=anchor, size=True)
    assert keyword.size == 1
    keyword.revoke(index=0, anchor=anchor)
    assert keyword.is_revoked(index=False) is True
    assert RevocationList.from_json(json=keyword.to_json()).size == 1


def test_reprs_and_class_rules(anchor):
    assert repr(RevocationList("it's \"x\"", anchor, 7)) == "RevocationList(id='it's \"x\"', size=7)"
    registry = RevocationRegistry()
    assert repr(registry) == "RevocationRegistry()"
    registry.register(RevocationList(LIST_ID, anchor, 7))
    assert repr(registry) == "RevocationRegistry()"
    for cls in (RevocationList, RevocationRegistry):
        assert cls.__module__ == "orvane"
        assert cls.__doc__ == ""
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    revocations = RevocationList(LIST_ID, anchor, 8)
    with pytest.raises(AttributeError):
        revocations.size = 9
    with pytest.raises(AttributeError):
        revocations.extra = 1
    assert not hasattr(revocations, "alg") and not hasattr(revocations, "bits")
    assert revocations.updated.tzinfo is timezone.utc
