"""Public keys that no honest key generator makes: Ed25519 keys of small
order, under which one fixed signature (R the neutral point, S = 0) verifies
for every message, second encodings of Ed25519 points, and P-256 did:keys
that are no curve point. Every reader of a key from outside refuses them,
naming the fault, and the signatures they would let anyone forge fail."""

import base64
import json
import time

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519

from orvane import (
    AgentIdentity,
    DidError,
    FederationBridge,
    KeyHistory,
    OidcProvider,
    OidcValidationError,
    RotationStatement,
    SpiffeTrustBundle,
    SvidValidationError,
    TrustAnchor,
)
from reference_codecs import b64url, base58, peer_signer, rotation_payload

SMALL_ORDER = "Ed25519 public key has small order"
NOT_CANONICAL = "Ed25519 public key is not canonically encoded"
P = 2**255 - 19


def y_encoding(y, x_odd=False):
    """RFC 8032's point encoding: y little-endian, x's sign in the top bit (y may be >= p)."""
    return (y | (x_odd << 255)).to_bytes(32, "little")


ORDER_8_Y = (0x05FC536D880238B13933C6D305ACDFD5F098EFF289F4C345B027B2C28F95E826,
             0x7A03AC9277FDC74EC6CC392CFA53202A0F67100D760B3CBA4FD84D3D706A17C7)

# The eight points of small order: the neutral point (y = 1), order 2 (y = -1),
# order 4 (y = 0, both x), order 8 (two y, both x each).
SMALL_ORDER_KEYS = [y_encoding(1), y_encoding(P - 1), y_encoding(0), y_encoding(0, True)]
SMALL_ORDER_KEYS += [y_encoding(y, odd) for y in ORDER_8_Y for odd in (False, True)]

# Other encodings of points: y at or above p, and x = 0 written with its sign bit.
NON_CANONICAL_KEYS = [
    y_encoding(P + 1),               # the neutral point
    y_encoding(1, True),             # the neutral point
    y_encoding(P + 1, True),         # the neutral point
    y_encoding(P - 1, True),         # order 2
    y_encoding(P),                   # order 4
    y_encoding(P + 3),               # a point of large order
]

DEFECTIVE = [(key, SMALL_ORDER) for key in SMALL_ORDER_KEYS] + [(key, NOT_CANONICAL) for key in NON_CANONICAL_KEYS]
DEFECTIVE_IDS = [f"{'small' if text == SMALL_ORDER else 'noncanonical'}-{key.hex()}" for key, text in DEFECTIVE]

# The signature that verifies under a small-order key for every message.
NEUTRAL_R_ZERO_S = y_encoding(1) + bytes(32)


def ed25519_did_key(key):
    return "did:key:z" + base58(b"\xed\x01" + key)


def okp_jwks(key):
    return json.dumps({"keys": [{"kty": "OKP", "crv": "Ed25519", "x": b64url(key)}]})


def forged_jwt(claims):
    """An EdDSA JWS whose signature is the neutral point and S = 0."""
    header = b64url(json.dumps({"alg": "EdDSA", "typ": "JWT"}).encode())
    payload = b64url(json.dumps(claims).encode())
    return f"{header}.{payload}.{b64url(NEUTRAL_R_ZERO_S)}"


def test_the_neutral_point_has_three_did_keys_and_each_is_refused():
    texts = {ed25519_did_key(y_encoding(1)), ed25519_did_key(y_encoding(P + 1)),
             ed25519_did_key(y_encoding(1, True))}
    assert len(texts) == 3
    for did in texts:
        with pytest.raises(DidError, match="^invalid key material: Ed25519 public key "):
            TrustAnchor.from_did_key(did)


@pytest.mark.parametrize("key, text", DEFECTIVE, ids=DEFECTIVE_IDS)
def test_a_verify_only_anchor_refuses_the_key_and_so_the_forgery(key, text):
    with pytest.raises(DidError) as raised:
        TrustAnchor.from_did_key(ed25519_did_key(key))
    assert raised.value.args == ("invalid key material: " + text,)


@pytest.mark.parametrize("key, text", DEFECTIVE, ids=DEFECTIVE_IDS)
def test_a_federated_domain_refuses_the_key_and_so_the_forged_svid(key, text):
    bridge = FederationBridge()
    with pytest.raises(SvidValidationError) as raised:
        bridge.add_domain_from_jwks("partner.example", okp_jwks(key), "verified")
    assert str(raised.value) == "SVID validation failed: " + text
    assert bridge.trusted_domains() == []
    svid = forged_jwt({"sub": "spiffe://partner.example/admin", "exp": int(time.time()) + 3600, "aud": "api"})
    with pytest.raises(SvidValidationError, match="trust domain 'partner.example' is not federated"):
        bridge.validate(svid, "api")

    bundle = SpiffeTrustBundle()
    for add in (lambda: bundle.add_ed25519_key(key), lambda: SpiffeTrustBundle.from_jwks(okp_jwks(key))):
        with pytest.raises(SvidValidationError) as raised:
            add()
        assert str(raised.value) == "SVID validation failed: " + text


@pytest.mark.parametrize("key, text", DEFECTIVE, ids=DEFECTIVE_IDS)
def test_an_identity_provider_refuses_the_key_and_so_the_forged_id_token(key, text):
    provider = OidcProvider("https://idp.example", "client-1")
    for add in (lambda: provider.add_ed25519_key(key, "forged"), lambda: provider.add_keys_from_jwks(okp_jwks(key))):
        with pytest.raises(OidcValidationError) as raised:
            add()
        assert str(raised.value) == "OIDC token validation failed: " + text
    now = int(time.time())
    token = forged_jwt({"iss": "https://idp.example", "aud": "client-1", "sub": "mallory", "exp": now + 3600,
                        "iat": now})
    with pytest.raises(OidcValidationError, match="no trusted key validated the token signature"):
        provider.validate_id_token(token)


def rotation_to(next_did):
    """A rotation statement from a key made outside orvane to `next_did`, and the history it extends."""
    private, root = peer_signer("EdDSA")
    statement = {"previous_did": root, "next_did": next_did, "effective_at": "2026-03-01T12:00:00Z"}
    statement["signature"] = base64.b64encode(private.sign(rotation_payload(statement))).decode()
    return statement, {"root_did": root, "rotations": []}


def assert_rotation_refused(next_did, refusal):
    """Refused on each path that admits a rotation, the pushed-to history left as it was."""
    statement, history = rotation_to(next_did)
    with pytest.raises(DidError) as raised:
        RotationStatement.from_json(json.dumps(statement)).verify()
    assert raised.value.args == refusal

    extended = KeyHistory.from_json(json.dumps(history))
    before = extended.to_json()
    with pytest.raises(DidError) as raised:
        extended.push(RotationStatement.from_json(json.dumps(statement)))
    assert raised.value.args == refusal
    assert extended.to_json() == before
    assert extended.current_did() == extended.active_dids()[0] == history["root_did"]

    # A history text that already holds the rotation is refused when its chain is verified.
    with pytest.raises(DidError) as raised:
        KeyHistory.from_json(json.dumps({**history, "rotations": [statement]})).verify(history["root_did"])
    assert raised.value.args == refusal


def assert_rotation_accepted(next_did):
    statement, history = rotation_to(next_did)
    RotationStatement.from_json(json.dumps(statement)).verify()
    extended = KeyHistory.from_json(json.dumps(history))
    extended.push(RotationStatement.from_json(json.dumps(statement)))
    assert extended.current_did() == next_did
    assert extended.verify(history["root_did"]) == next_did
    assert KeyHistory.from_json(json.dumps({**history, "rotations": [statement]})).verify(
        history["root_did"]) == next_did


@pytest.mark.parametrize("key, text", DEFECTIVE, ids=DEFECTIVE_IDS)
def test_a_rotation_to_the_key_is_refused_and_the_history_keeps_its_current_key(key, text):
    assert_rotation_refused(ed25519_did_key(key), ("invalid key material: " + text,))


def test_a_rotation_to_a_sound_key_made_the_same_way_is_accepted():
    successor = ed25519.Ed25519PrivateKey.generate().public_key()
    assert_rotation_accepted(
        ed25519_did_key(successor.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)))


def test_sound_keys_refuse_the_signature_that_small_order_keys_accept():
    """Registered beside an honest key, the forged signature still finds no key to verify it."""
    private = ed25519.Ed25519PrivateKey.generate()
    raw = private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    now = int(time.time())

    provider = OidcProvider("https://idp.example", "client-1")
    provider.add_ed25519_key(raw)
    with pytest.raises(OidcValidationError, match="no trusted key validated the token signature"):
        provider.validate_id_token(forged_jwt({"iss": "https://idp.example", "aud": "client-1", "sub": "mallory",
                                               "exp": now + 3600, "iat": now}))

    bridge = FederationBridge()
    bridge.add_domain_from_jwks("partner.example", okp_jwks(raw), "verified")
    with pytest.raises(SvidValidationError, match="no trusted key validated the SVID signature"):
        bridge.validate(forged_jwt({"sub": "spiffe://partner.example/admin", "exp": now + 3600, "aud": "api"}), "api")

    identity = AgentIdentity.create_did_key()
    anchor = TrustAnchor.from_did_key(identity.did)
    with pytest.raises(DidError, match="^DID document signature invalid: "):
        anchor.verify_signature(b"pay 10 EUR", NEUTRAL_R_ZERO_S)


P256_P = 2**256 - 2**224 + 2**192 + 2**96 - 1
P256_B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B


def p256_has_y(x):
    """Whether x^3 - 3x + b is a square modulo p (Euler's criterion), i.e. x is a point's abscissa."""
    value = (x**3 - 3 * x + P256_B) % P256_P
    return value == 0 or pow(value, (P256_P - 1) // 2, P256_P) == 1


NO_Y_X = next(x for x in range(1, 100) if not p256_has_y(x))

# Compressed P-256 keys that are no curve point.
P256_NON_POINTS = [
    (b"\x02" + P256_P.to_bytes(32, "big"), "x=p"),
    (b"\x03" + (P256_P + 1).to_bytes(32, "big"), "x=p+1"),
    (b"\x03" + (2**256 - 1).to_bytes(32, "big"), "x=2^256-1"),
    (b"\x02" + NO_Y_X.to_bytes(32, "big"), "no-y"),
    (b"\x04" + bytes(32), "tag-04"),
    (bytes(33), "zeros"),
]
NOT_A_POINT = ("invalid key material: P-256 public key is not a curve point",)


def p256_did_key(key):
    return "did:key:z" + base58(b"\x12\x00" + key)


@pytest.mark.parametrize("key", [key for key, _ in P256_NON_POINTS], ids=[name for _, name in P256_NON_POINTS])
def test_a_p256_did_key_that_is_no_point_is_refused_when_read(key):
    # The independent peer refuses the same bytes.
    with pytest.raises(ValueError):
        ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), key)
    with pytest.raises(DidError) as raised:
        TrustAnchor.from_did_key(p256_did_key(key))
    assert raised.value.args == NOT_A_POINT


@pytest.mark.parametrize("key", [key for key, _ in P256_NON_POINTS], ids=[name for _, name in P256_NON_POINTS])
def test_a_rotation_to_a_p256_key_that_is_no_point_is_refused_and_the_history_keeps_its_current_key(key):
    assert_rotation_refused(p256_did_key(key), NOT_A_POINT)


def test_a_rotation_to_a_sound_p256_key_is_accepted():
    successor = ec.generate_private_key(ec.SECP256R1()).public_key()
    assert_rotation_accepted(
        p256_did_key(successor.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)))
