import copy
import hashlib
import inspect
import os
import pickle
import random

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from hypothesis import given, settings, strategies as st

import orvane
from orvane import AgentIdentity, DidError, TrustAnchor
from reference_codecs import BASE58_ALPHABET, base58

PREFIX = {"ed25519": b"\xed\x01", "p256": b"\x12\x00"}
CLASSES = [AgentIdentity, TrustAnchor]


def did_key(algorithm: str, key: bytes) -> str:
    return "did:key:z" + base58(PREFIX[algorithm] + key)


def verify_with_cryptography(algorithm, key, message, signature):
    """Raises InvalidSignature unless the signature holds for the peer library."""
    if algorithm == "ed25519":
        Ed25519PublicKey.from_public_bytes(key).verify(signature, message)
    else:
        peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), key)
        peer.verify(signature, message, ec.ECDSA(hashes.SHA256()))


def verify(holder, message, signature):
    if isinstance(holder, AgentIdentity):
        return holder.verify(message, signature)
    return holder.verify_signature(message, signature)


# --- algorithms, networks and DIDs -------------------------------------------------


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize(
    "argument, algorithm",
    [
        ((), "ed25519"),
        ((None,), "ed25519"),
        (("ed25519",), "ed25519"),
        (("ED25519",), "ed25519"),
        (("p256",), "p256"),
        (("P256",), "p256"),
        (("p-256",), "p256"),
        (("P-256",), "p256"),
        (("secp256r1",), "p256"),
        (("SecP256R1",), "p256"),
    ],
)
def test_algorithm_names(cls, argument, algorithm):
    holder = cls.create_did_key(*argument)
    assert holder.algorithm == algorithm
    assert holder.public_key.algorithm == algorithm
    assert len(holder.public_key.bytes) == (32 if algorithm == "ed25519" else 33)
    assert holder.did == did_key(algorithm, holder.public_key.bytes)


@pytest.mark.parametrize(
    "text, shown",
    [
        ("", ""),
        ("ED448", "ed448"),
        ("Ed25519 ", "ed25519 "),
        (" p256", " p256"),
        ("p_256", "p_256"),
        ("P-256K", "p-256k"),
        # Only ASCII letters are lowered; others stay as given.
        ("\u00c9D25519", "\u00c9d25519"),
        ("\u212a", "\u212a"),  # KELVIN SIGN: lowers to "k" under Unicode rules
        ("ed25519\0", "ed25519\0"),
    ],
)
def test_unknown_algorithm(text, shown):
    for create in (
        lambda: AgentIdentity.create_did_key(text),
        lambda: TrustAnchor.create_did_web("example.com", None, text),
        lambda: AgentIdentity.create_did_indy("sovrin", "abc", algorithm=text),
        lambda: TrustAnchor.create_did_cheqd("testnet", "abc", text),
    ):
        with pytest.raises(ValueError) as raised:
            create()
        assert type(raised.value) is ValueError
        assert raised.value.args == (f"unknown key algorithm '{shown}' (expected 'ed25519' or 'p256')",)


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize(
    "factory, args, did",
    [
        ("create_did_web", ("example.com",), "did:web:example.com"),
        ("create_did_web", ("example.com", None), "did:web:example.com"),
        ("create_did_web", ("example.com", "/agents/a1/"), "did:web:example.com:agents:a1"),
        ("create_did_web", ("example.com", "agents/a1"), "did:web:example.com:agents:a1"),
        ("create_did_web", ("Example.COM%3A8443",), "did:web:Example.COM%3A8443"),
        ("create_did_cheqd", ("mainnet", "abc"), "did:cheqd:mainnet:abc"),
        ("create_did_cheqd", ("MainNet", "abc"), "did:cheqd:mainnet:abc"),
        ("create_did_cheqd", ("TESTNET", "Zz-9"), "did:cheqd:testnet:Zz-9"),
        ("create_did_indy", ("sovrin:staging", "WgWxqztrNooG92RXvxSTWv"), "did:indy:sovrin:staging:WgWxqztrNooG92RXvxSTWv"),
    ],
)
def test_dids_of_each_method(cls, factory, args, did):
    for algorithm in ("ed25519", "p256"):
        holder = getattr(cls, factory)(*args, algorithm=algorithm)
        assert holder.did == did
        assert holder.algorithm == algorithm
        assert holder.document().id == did


@pytest.mark.parametrize(
    "network, shown",
    [
        ("", ""),
        ("main", "main"),
        ("MAINNET ", "mainnet "),
        ("devnet", "devnet"),
        ("\u0130estnet", "\u0130estnet"),
        ("testnet\0", "testnet\0"),
    ],
)
def test_unknown_cheqd_network(network, shown):
    message = f"unknown cheqd network '{shown}' (expected 'mainnet' or 'testnet')"
    for cls in CLASSES:
        with pytest.raises(ValueError) as raised:
            cls.create_did_cheqd(network, "abc")
        assert raised.value.args == (message,)
        # The network is parsed before the algorithm.
        with pytest.raises(ValueError) as raised:
            cls.create_did_cheqd(network, "abc", "rsa")
        assert raised.value.args == (message,)


def test_cheqd_and_indy_anchors_need_no_resolver_from_the_caller():
    for anchor in (TrustAnchor.create_did_cheqd("testnet", "x"), TrustAnchor.create_did_indy("sovrin", "x")):
        assert anchor.algorithm == "ed25519"
        assert [m.id for m in anchor.document().verification_method] == [anchor.did + "#key-1", anchor.did + "#deleg-1"]


def test_generate():
    anchor = TrustAnchor.generate()
    assert anchor.algorithm == "ed25519"
    assert anchor.did == did_key("ed25519", anchor.public_key.bytes)
    assert TrustAnchor.generate().did != anchor.did


def cannot(type_name, target):
    return f"'{type_name}' object cannot be converted to '{target}'"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: AgentIdentity.create_did_key(1), "argument 'algorithm': " + cannot("int", "PyString")),
        (lambda: TrustAnchor.create_did_key(b"ed25519"), "argument 'algorithm': " + cannot("bytes", "PyString")),
        (lambda: AgentIdentity.create_did_web(None), "argument 'host': " + cannot("NoneType", "PyString")),
        (lambda: TrustAnchor.create_did_web("h", b"/p"), "argument 'path': " + cannot("bytes", "PyString")),
        (lambda: AgentIdentity.create_did_web("h", "p", 256), "argument 'algorithm': " + cannot("int", "PyString")),
        (lambda: TrustAnchor.create_did_cheqd(None, "x"), "argument 'network': " + cannot("NoneType", "PyString")),
        # Arguments are converted before the network text is looked at.
        (lambda: AgentIdentity.create_did_cheqd("bogus", 7), "argument 'unique_id': " + cannot("int", "PyString")),
        (lambda: TrustAnchor.create_did_cheqd("bogus", "x", 1), "argument 'algorithm': " + cannot("int", "PyString")),
        (lambda: AgentIdentity.create_did_indy(["n"], "x"), "argument 'namespace': " + cannot("list", "PyString")),
        (lambda: TrustAnchor.create_did_indy("n", None), "argument 'unique_id': " + cannot("NoneType", "PyString")),
        (lambda: TrustAnchor.from_did_key(b"did:key:z6Mk"), "argument 'did': " + cannot("bytes", "PyString")),
    ],
)
def test_factory_argument_types(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda: AgentIdentity.create_did_web(),
        lambda: AgentIdentity.create_did_key("ed25519", None),
        lambda: TrustAnchor.create_did_key(algo="ed25519"),
        lambda: TrustAnchor.generate(None),
        lambda: TrustAnchor.from_did_key(),
        lambda: AgentIdentity.create_did_cheqd("mainnet"),
    ],
)
def test_factory_arity_and_keywords(call):
    with pytest.raises(TypeError):
        call()


def test_keyword_arguments():
    identity = AgentIdentity.create_did_web(host="example.com", path="a/b", algorithm="P-256")
    assert (identity.did, identity.algorithm) == ("did:web:example.com:a:b", "p256")
    anchor = TrustAnchor.create_did_cheqd(network="testnet", unique_id="u", algorithm=None)
    assert anchor.did == "did:cheqd:testnet:u"
    assert TrustAnchor.from_did_key(did=did_key("ed25519", anchor.public_key.bytes)).algorithm == "ed25519"


@pytest.mark.parametrize(
    "function, signature",
    [
        (AgentIdentity.create_did_key, "(algorithm=None)"),
        (AgentIdentity.create_did_web, "(host, path=None, algorithm=None)"),
        (AgentIdentity.create_did_cheqd, "(network, unique_id, algorithm=None)"),
        (AgentIdentity.create_did_indy, "(namespace, unique_id, algorithm=None)"),
        (TrustAnchor.generate, "()"),
        (TrustAnchor.from_did_key, "(did)"),
        (TrustAnchor.create_did_key, "(algorithm=None)"),
        (TrustAnchor.create_did_web, "(host, path=None, algorithm=None)"),
        (TrustAnchor.create_did_cheqd, "(network, unique_id, algorithm=None)"),
        (TrustAnchor.create_did_indy, "(namespace, unique_id, algorithm=None)"),
    ],
)
def test_static_method_signatures(function, signature):
    assert str(inspect.signature(function)) == signature


# --- keys, fingerprints, documents -------------------------------------------------


@pytest.mark.parametrize("algorithm", ["ed25519", "p256"])
def test_fingerprint(algorithm):
    identity = AgentIdentity.create_did_web("example.com", algorithm=algorithm)
    expected = hashlib.sha256(identity.did.encode() + identity.public_key.bytes).hexdigest()
    assert identity.fingerprint() == expected
    # The same key under another DID has another fingerprint.
    assert AgentIdentity.create_did_web("example.org", algorithm=algorithm).fingerprint() != expected


@pytest.mark.parametrize("cls", CLASSES)
def test_getters_return_new_objects(cls):
    holder = cls.create_did_key("p256")
    first, second = holder.document(), holder.document()
    assert first is not second
    assert first.to_json() == second.to_json()
    assert holder.public_key is not holder.public_key
    assert holder.public_key.bytes == holder.public_key.bytes


def test_identity_document_methods():
    identity = AgentIdentity.create_did_key("p256")
    methods = identity.document().verification_method
    assert [m.id for m in methods] == [identity.did + "#key-1", identity.did + "#deleg-1"]
    assert methods[0].public_key_multibase == identity.public_key.to_multibase()
    assert methods[1].type == "Ed25519VerificationKey2020"


@pytest.mark.parametrize("algorithm", ["ed25519", "p256"])
def test_verify_only_anchor_from_did_key(algorithm):
    signer = AgentIdentity.create_did_key(algorithm)
    anchor = TrustAnchor.from_did_key(signer.did)
    assert (anchor.did, anchor.algorithm) == (signer.did, algorithm)
    assert anchor.public_key.bytes == signer.public_key.bytes
    assert [m.id for m in anchor.document().verification_method] == [signer.did + "#key-1"]
    message = os.urandom(100)
    assert anchor.verify_signature(message, signer.sign(message)) is None
    assert not hasattr(anchor, "sign")


@pytest.mark.parametrize(
    "did",
    [
        "did:web:example.com",
        "did:cheqd:mainnet:abc",
        "",
        "did:key:",
        "did:key:6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK",  # no multibase prefix
        "did:key:z",
        "did:key:z0OIl",  # outside the base58 alphabet
        "did:key:z6Mk",
        "DID:KEY:z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK",
        "did:key:z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doKx",  # one character too many
        did_key("ed25519", bytes(31)),
        did_key("p256", bytes(32)),
        "did:key:z" + base58(b"\xe7\x01" + bytes(33)),  # secp256k1 prefix
    ],
)
def test_from_did_key_refuses(did):
    with pytest.raises(DidError) as raised:
        TrustAnchor.from_did_key(did)
    assert str(raised.value).startswith("invalid key material: ")


def test_from_did_key_on_web_did_message():
    with pytest.raises(DidError) as raised:
        TrustAnchor.from_did_key("did:web:example.com")
    assert raised.value.args == ("invalid key material: not a did:key identifier: did:web:example.com",)


# --- signing and verifying ---------------------------------------------------------


@pytest.mark.parametrize("algorithm", ["ed25519", "p256"])
def test_sign_and_verify(algorithm):
    identity = AgentIdentity.create_did_key(algorithm)
    for message in (b"", b"\0", b"hello", os.urandom(5000)):
        signature = identity.sign(message)
        assert type(signature) is bytes
        if algorithm == "ed25519":
            assert len(signature) == 64
        else:
            assert signature[0] == 0x30 and len(signature) == signature[1] + 2
        # Both are deterministic: Ed25519 by construction, P-256 by its nonce rule.
        assert identity.sign(message) == signature
        assert identity.verify(message, signature) is None
        assert identity.verify(message=message, signature=signature) is None


@pytest.mark.parametrize("algorithm", ["ed25519", "p256"])
def test_verify_failures_raise(algorithm):
    identity = AgentIdentity.create_did_key(algorithm)
    other = AgentIdentity.create_did_key(algorithm)
    message = b"pay 10 EUR"
    signature = identity.sign(message)
    flipped = bytearray(signature)
    flipped[-1] ^= 1
    cases = [
        (message + b".", signature),
        (message, bytes(flipped)),
        (message, other.sign(message)),
        (message, b""),
        (message, signature[:-1]),
        (message, signature + b"\0"),
        (message, bytes(len(signature))),
    ]
    anchor = TrustAnchor.from_did_key(identity.did)
    for holder in (identity, anchor):
        for m, s in cases:
            with pytest.raises(DidError) as raised:
                verify(holder, m, s)
            assert type(raised.value) is DidError
            assert str(raised.value).startswith("DID document signature invalid: ")


@pytest.mark.parametrize(
    "message, signature, name, type_name",
    [
        (bytearray(b"m"), b"s", "message", "bytearray"),
        (memoryview(b"m"), b"s", "message", "memoryview"),
        ("m", b"s", "message", "str"),
        (None, b"s", "message", "NoneType"),
        (b"m", bytearray(b"s"), "signature", "bytearray"),
        (b"m", "s", "signature", "str"),
        # Arguments are converted in order: a bad message is named first.
        (1, 2, "message", "int"),
    ],
)
def test_message_and_signature_must_be_bytes(message, signature, name, type_name):
    identity = AgentIdentity.create_did_key()
    anchor = TrustAnchor.from_did_key(identity.did)
    expected = f"argument '{name}': " + cannot(type_name, "PyBytes")
    for call in (lambda: identity.verify(message, signature), lambda: anchor.verify_signature(message, signature)):
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value) == expected
    if name == "message":
        with pytest.raises(TypeError) as raised:
            identity.sign(message)
        assert str(raised.value) == expected


# --- cross-checks with an independent implementation -------------------------------


@pytest.mark.parametrize("algorithm", ["ed25519", "p256"])
def test_orvane_signatures_verify_in_cryptography(algorithm):
    rng = random.Random(f"orvane-to-cryptography-{algorithm}")
    for _ in range(4):
        identity = AgentIdentity.create_did_key(algorithm)
        key = identity.public_key.bytes
        for size in (0, 1, 31, 32, 33, 64, 1000, rng.randrange(5000)):
            message = rng.randbytes(size)
            signature = identity.sign(message)
            verify_with_cryptography(algorithm, key, message, signature)
            with pytest.raises(InvalidSignature):
                verify_with_cryptography(algorithm, key, message + b"x", signature)


def cryptography_key(algorithm):
    """A private key of the peer library and its public key as a did:key carries it."""
    if algorithm == "ed25519":
        private = Ed25519PrivateKey.generate()
        public = private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        return private, public, lambda m: private.sign(m)
    private = ec.generate_private_key(ec.SECP256R1())
    public = private.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)
    return private, public, lambda m: private.sign(m, ec.ECDSA(hashes.SHA256()))


@pytest.mark.parametrize("algorithm", ["ed25519", "p256"])
def test_cryptography_signatures_verify_in_orvane(algorithm):
    rng = random.Random(f"cryptography-to-orvane-{algorithm}")
    for _ in range(4):
        _, public, sign = cryptography_key(algorithm)
        anchor = TrustAnchor.from_did_key(did_key(algorithm, public))
        assert anchor.public_key.bytes == public
        for size in (0, 1, 32, 1000, rng.randrange(5000)):
            message = rng.randbytes(size)
            signature = sign(message)
            assert anchor.verify_signature(message, signature) is None
            with pytest.raises(DidError):
                anchor.verify_signature(message + b"x", signature)


def test_high_s_p256_signatures_from_cryptography_verify():
    # Every ECDSA signature (r, s) has a twin (r, n - s); OpenSSL's signer does
    # not normalise s, and neither side may refuse the twin.
    from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature

    n = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
    _, public, sign = cryptography_key("p256")
    anchor = TrustAnchor.from_did_key(did_key("p256", public))
    message = b"twin"
    r, s = decode_dss_signature(sign(message))
    for value in (s, n - s):
        anchor.verify_signature(message, encode_dss_signature(r, value))


# --- hostile input -----------------------------------------------------------------

ED_ANCHOR = TrustAnchor.from_did_key(AgentIdentity.create_did_key("ed25519").did)
P256_ANCHOR = TrustAnchor.from_did_key(AgentIdentity.create_did_key("p256").did)


@settings(max_examples=300, deadline=None)
@given(signature=st.binary(max_size=100), message=st.binary(max_size=64))
def test_random_signatures_are_refused(signature, message):
    for anchor in (ED_ANCHOR, P256_ANCHOR):
        with pytest.raises(DidError):
            anchor.verify_signature(message, signature)


def der_integer(value: bytes) -> bytes:
    return b"\x02" + bytes([len(value)]) + value


@settings(max_examples=200, deadline=None)
@given(r=st.binary(min_size=0, max_size=34), s=st.binary(min_size=0, max_size=34), tail=st.binary(max_size=2))
def test_random_der_shaped_signatures_are_refused(r, s, tail):
    body = der_integer(r) + der_integer(s) + tail
    with pytest.raises(DidError):
        P256_ANCHOR.verify_signature(b"m", b"\x30" + bytes([len(body)]) + body)


@settings(max_examples=300, deadline=None)
@given(text=st.text(max_size=80) | st.text(alphabet=BASE58_ALPHABET, max_size=60).map(lambda t: "did:key:z" + t))
def test_random_did_key_texts_are_refused(text):
    try:
        anchor = TrustAnchor.from_did_key(text)
    except DidError:
        return
    # A random text that happens to carry a key of the right shape still reads back.
    assert anchor.did == text


@settings(max_examples=300, deadline=None)
@given(
    algorithm=st.sampled_from(["ed25519", "p256"]),
    key=st.binary(min_size=32, max_size=33) | st.binary(max_size=70),
    signature=st.binary(max_size=72),
)
def test_random_key_bytes_are_refused_or_verify_nothing(algorithm, key, signature):
    # Any key of the right length is accepted as a did:key; a bad one shows
    # when it is used, as InvalidKey, and a random signature never holds.
    try:
        anchor = TrustAnchor.from_did_key(did_key(algorithm, key))
    except DidError:
        return
    assert anchor.public_key.bytes == key
    with pytest.raises(DidError):
        anchor.verify_signature(b"m", signature)


# --- class rules and secrets -------------------------------------------------------


@pytest.mark.parametrize("cls", CLASSES)
def test_class_rules(cls):
    assert cls.__module__ == "orvane"
    assert cls.__doc__ is None
    with pytest.raises(TypeError) as raised:
        cls()
    assert str(raised.value) == f"No constructor defined for {cls.__name__}"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    holder = cls.create_did_key()
    with pytest.raises(AttributeError):
        holder.extra = 1
    with pytest.raises(AttributeError):
        holder.did = "did:key:other"
    with pytest.raises(TypeError):
        pickle.dumps(holder)
    with pytest.raises(TypeError):
        copy.copy(holder)


def test_reprs():
    identity = AgentIdentity.create_did_web("example.com", "x", "p-256")
    assert repr(identity) == "AgentIdentity(did='did:web:example.com:x', algorithm='p256')"
    assert repr(TrustAnchor.create_did_indy("sovrin", "abc")) == "TrustAnchor(did='did:indy:sovrin:abc')"
    assert repr(TrustAnchor.from_did_key(identity_did := AgentIdentity.create_did_key().did)) == (
        f"TrustAnchor(did='{identity_did}')"
    )


PUBLIC_MEMBERS = {
    AgentIdentity: {
        "create_did_key", "create_did_web", "create_did_cheqd", "create_did_indy",
        "did", "algorithm", "public_key", "document", "fingerprint", "sign", "verify",
    },
    TrustAnchor: {
        "generate", "from_did_key", "create_did_key", "create_did_web", "create_did_cheqd", "create_did_indy",
        "did", "algorithm", "public_key", "document", "verify_signature",
    },
}


@pytest.mark.parametrize("cls", CLASSES)
def test_no_member_hands_out_a_secret(cls):
    # The public surface is exactly the documented one: nothing returns a
    # private key, a seed or the delegation key.
    assert {name for name in dir(cls) if not name.startswith("_")} == PUBLIC_MEMBERS[cls]
