"""TrustEntry, TrustRegistry, SignedTrustConfig, RotationStatement and
KeyHistory: the binding contract (signatures, docstrings, reprs, argument
conversion, exception classes, both JSON failure forms, the objects that change
in place), the flows between organisations, and cross-checks with independent
peers: the trust-config digest, the rotation payload and the key-history seal
digest framed by hand with hashlib, their Ed25519 signatures checked with
cryptography, and records signed by cryptography's own keys read and verified
here. Hostile input and every boundary of the checks are the C++ tests'
concern."""

import base64
import copy
import datetime as dt
import hashlib
import json
import re
import struct
import time

import pytest
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from cryptography.hazmat.primitives import hashes

import orvane
from orvane import (
    AgentIdentity,
    CapabilityClaims,
    CapabilityCredential,
    CredentialError,
    CredentialExpiredError,
    DidError,
    InMemoryResolver,
    KeyHistory,
    OrvaneError,
    RotationStatement,
    SerializationError,
    SignedTrustConfig,
    TrustAnchor,
    TrustEntry,
    TrustRegistry,
)
from reference_codecs import base58, length_prefixed, optional_seconds, peer_signer, rotation_payload, unix_seconds

UTC = dt.timezone.utc
LEVELS = ["unverified", "self_asserted", "verified", "authoritative"]
JSON_LEVELS = ["Unverified", "SelfAsserted", "Verified", "Authoritative"]
UNKNOWN_LEVEL = ("unknown trust level '{}' (expected 'unverified', 'self_asserted', 'verified', or "
                 "'authoritative')")
BAD_SIGNATURE = "DID document signature invalid: {}"
ROTATION_FAILS = BAD_SIGNATURE.format("rotation statement signature does not verify")
SEAL_FAILS = BAD_SIGNATURE.format("key history seal does not verify under the current key")
NOT_SEALED = BAD_SIGNATURE.format("key history is not sealed - repudiations and expiry are unauthenticated")
CONFIG_FAILS = "VC proof verification failed: trust config signature does not verify"
CONFIG_MISMATCH = "VC proof verification failed: trust config issuer does not match the anchor"
VERIFY_ONLY = "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"
POSITION = r" at line \d+ column \d+$"


def claims():
    return CapabilityClaims(["search"], 1, 600)


def issue(anchor, subject=None):
    subject = subject or AgentIdentity.create_did_key().did
    return CapabilityCredential.issue(anchor, subject, claims())


def entry_of(anchor, level="verified", name="Org"):
    return TrustEntry(anchor.did, name, anchor.public_key, level)


# ------------------------------------------------------------ independent peers

def multibase(public_key):
    prefix = {"Ed25519": b"\xed\x01", "P256": b"\x12\x00"}[public_key["algorithm"]]
    return "z" + base58(prefix + bytes.fromhex(public_key["bytes"]))


def config_digest(document):
    """The trust configuration's digest framed by hand from its JSON form."""
    framed = b"orvane-trust-config-v1"
    framed += struct.pack("<Q", document["version"]) + struct.pack("<q", unix_seconds(document["generated_at"]))
    framed += length_prefixed(document["issuer_did"]) + bytes([JSON_LEVELS.index(document["minimum_trust_level"])])
    framed += optional_seconds(None if document["not_after"] is None else unix_seconds(document["not_after"]))
    framed += struct.pack("<Q", len(document["entries"]))
    for entry in document["entries"]:
        for text in (entry["did"], entry["org_name"], multibase(entry["public_key"]), entry["did_method"]):
            framed += length_prefixed(text)
        framed += bytes([JSON_LEVELS.index(entry["trust_level"])])
        framed += struct.pack("<q", unix_seconds(entry["registered_at"]))
        framed += length_prefixed(entry["revocation_endpoint"] or "")
    return hashlib.sha256(framed).digest()


def history_digest(history):
    """The seal digest framed by hand: the repudiations sorted by their bytes."""
    framed = b"orvane-key-history-seal-v1" + struct.pack("<Q", history["version"])
    framed += length_prefixed(history["root_did"]) + struct.pack("<Q", len(history["rotations"]))
    for rotation in history["rotations"]:
        framed += length_prefixed(rotation["previous_did"]) + length_prefixed(rotation["next_did"])
        framed += struct.pack("<q", unix_seconds(rotation["effective_at"])) + length_prefixed(rotation["signature"])
    repudiated = sorted(history["repudiated"], key=str.encode)
    framed += struct.pack("<Q", len(repudiated)) + b"".join(length_prefixed(did) for did in repudiated)
    framed += optional_seconds(None if history["not_after"] is None else unix_seconds(history["not_after"]))
    return hashlib.sha256(framed).digest()


def ed25519_key_of(holder):
    """The holder's Ed25519 public key, after checking that its did:key spells it."""
    raw = holder.public_key.bytes
    assert holder.did == "did:key:z" + base58(b"\xed\x01" + raw)
    return Ed25519PublicKey.from_public_bytes(raw)


def b64(signature):
    return base64.b64encode(signature).decode()


def compact(document):
    return json.dumps(document, separators=(",", ":"), ensure_ascii=False)


# ------------------------------------------------------------ the class shapes

DOCS = {
    TrustEntry.verify_signature: ("($self, message, signature)",
                                  "Verify a signature produced by this trust anchor's key."),
    TrustRegistry.with_in_memory_resolver: (
        "(resolver)",
        "Create a registry backed by `resolver`. The resolver is consumed -\n"
        "it cannot be modified or reused afterwards."),
    TrustRegistry.register: ("($self, entry)", "Register a trust anchor entry."),
    TrustRegistry.resolve: ("($self, did)",
                            "Resolve a trust anchor by DID, caching the result if a resolver lookup\n"
                            "was required."),
    TrustRegistry.is_empty: ("($self)", "True if no trust anchors are registered."),
    TrustRegistry.registered_dids: ("($self)", "All registered DIDs."),
    TrustRegistry.export: ("($self, anchor, version)",
                           "Export the registry as a signed, versioned ``SignedTrustConfig`` sealed by\n"
                           "``anchor`` - the portable, tamper-evident artifact you persist/distribute."),
    TrustRegistry.export_valid_until: (
        "($self, anchor, version, not_after=None)",
        "Like :meth:`export`, but seals an expiry into the signed config so a\n"
        "fail-safe consumer rejects it once stale - bounded staleness for\n"
        "distributed trust material. ``not_after`` is an aware ``datetime``; pass\n"
        "``None`` for an unbounded config. The expiry is inside the signed digest,\n"
        "so it cannot be extended without the anchor key."),
    TrustRegistry.from_config: ("(config, anchor)",
                                "Build a registry from a verified signed config (in-memory resolver)."),
    TrustRegistry.import_config: ("($self, config, anchor)",
                                  "Merge a verified config's entries into this registry (additive)."),
    TrustRegistry.verify_credential_rotated: (
        "($self, vc, history)",
        "Verify `vc` where its issuer may be a **rotated** key of a registered member.\n\n"
        "Resolves the member by the root its `history` is anchored at, applies the\n"
        "registry's minimum trust level to that ROOT entry (so rotation cannot be used to\n"
        "escape a level), then lets the verified history decide whether the issuer is a\n"
        "key that member still trusts."),
    TrustRegistry.verify_credential: (
        "($self, vc)",
        "Verify `vc` against this registry without contacting the issuer:\n"
        "resolves the issuer's trust entry, checks its trust level meets\n"
        "`minimum_trust_level`, and verifies the credential's proof."),
    SignedTrustConfig.verify: (
        "($self, anchor)",
        "Verify the config's signature against ``anchor`` (its issuer).\n\n"
        "Authenticity **only** - an expired config still verifies here. Relying\n"
        "parties should use :meth:`verify_current`."),
    SignedTrustConfig.is_current: ("($self)",
                                   "Whether the config is still inside its validity window. An unbounded\n"
                                   "config (``not_after is None``) is always current."),
    SignedTrustConfig.verify_current: (
        "($self, anchor)",
        "Verify authenticity **and** freshness: the signature must verify against\n"
        "``anchor`` and the config must not be past ``not_after``. This is the\n"
        "fail-safe check a relying party should run before trusting the config.\n"
        ":meth:`TrustRegistry.from_config` and ``import_config`` apply it too."),
    SignedTrustConfig.to_json: ("($self)", "The config as a JSON string (the persisted artifact)."),
    SignedTrustConfig.from_json: ("(s)", "Parse a config from its JSON string."),
    RotationStatement.issue: ("(old, next)",
                              "Issue a statement: ``old`` signs an endorsement of ``next`` (effective now)."),
    RotationStatement.verify: ("($self)", "Verify the statement is authentically signed by the outgoing key."),
    RotationStatement.to_json: ("($self)", ""),
    RotationStatement.from_json: ("(s)", ""),
    KeyHistory.genesis: ("(anchor)", "A new history rooted at ``anchor``'s DID."),
    KeyHistory.push: ("($self, statement)", "Append a rotation (must chain from the current key and verify)."),
    KeyHistory.current_did: ("($self)", "The current (latest) anchor DID in the chain."),
    KeyHistory.verify: ("($self, trusted_root_did)",
                        "Verify the chain from ``trusted_root_did`` and return the current DID."),
    KeyHistory.current_anchor: ("($self, trusted_root_did)",
                                "Verify the chain and return a verify-only ``TrustAnchor`` for the current key."),
    KeyHistory.dids: ("($self)", "Every anchor DID the organization legitimately held (root + successors)."),
    KeyHistory.repudiate: ("($self, did)",
                           "Withdraw `did` from issuance. Re-seal afterwards or the change is unsigned."),
    KeyHistory.seal: ("($self, current, version, not_after=None)",
                      "Seal the history: the **current** key signs the chain, repudiations and expiry.\n"
                      "`not_after` is an aware ``datetime``; ``None`` for an unbounded seal."),
    KeyHistory.is_current: ("($self)", "Whether the sealed history is still inside its validity window."),
    KeyHistory.verify_sealed: ("($self, trusted_root_did)",
                               "Verify the chain **and** the seal under the current key. Authenticity only -\n"
                               "see :meth:`verify_current` for the fail-safe check."),
    KeyHistory.verify_current: ("($self, trusted_root_did)",
                                "Verify authenticity **and** freshness - what a relying party should use."),
    KeyHistory.active_dids: ("($self)", "The DIDs still trusted for issuance (the chain minus the repudiations)."),
    KeyHistory.authorize_issuer: (
        "($self, trusted_root_did, issuer_did)",
        "Verify the chain and confirm ``issuer_did`` is in the history, returning a\n"
        "verify-only ``TrustAnchor`` for it (use to verify a credential's issuer)."),
    KeyHistory.to_json: ("($self)", "Serialize the history to JSON (the portable artifact relying parties follow)."),
    KeyHistory.from_json: ("(s)", "Parse a history from JSON."),
}

STATIC = [(TrustRegistry, "with_in_memory_resolver"), (TrustRegistry, "from_config"),
          (SignedTrustConfig, "from_json"), (RotationStatement, "issue"), (RotationStatement, "from_json"),
          (KeyHistory, "genesis"), (KeyHistory, "from_json")]


def test_signatures_and_docstrings():
    for method, (signature, doc) in DOCS.items():
        assert (method.__text_signature__, method.__doc__ or "") == (signature, doc), method.__name__
    for cls, name in STATIC:
        assert isinstance(vars(cls)[name], staticmethod), name


def test_class_docstrings_and_constructors():
    assert not TrustEntry.__doc__ and not TrustRegistry.__doc__
    assert SignedTrustConfig.__doc__ == ("A signed, versioned snapshot of a ``TrustRegistry`` - the persistable,\n"
                                         "tamper-evident trust configuration.")
    assert RotationStatement.__doc__ == "A signed endorsement by an outgoing anchor key of its successor."
    assert KeyHistory.__doc__ == "The chain of rotation statements from an anchor's original key to its current."
    assert TrustEntry.__text_signature__ == "(did, org_name, public_key, trust_level)"
    assert TrustRegistry.__text_signature__ == "()"
    assert KeyHistory.__text_signature__ == "(root_did)"
    for cls in (SignedTrustConfig, RotationStatement):
        assert cls.__text_signature__ is None
        with pytest.raises(TypeError, match=rf"^No constructor defined for {cls.__name__}$"):
            cls()


def test_property_docstrings():
    assert TrustEntry.key_history_url.__doc__ == (
        "Where this member publishes its signed key history. `None` = the member does not\n"
        "rotate, so its registered DID is both root and current.")
    assert TrustRegistry.minimum_trust_level.__doc__ == "Minimum trust level accepted by `verify_credential`."
    assert SignedTrustConfig.not_after.__doc__ == "The sealed expiry, or ``None`` if the config is unbounded."
    assert KeyHistory.repudiated.__doc__ == "The DIDs withdrawn from issuance."
    assert KeyHistory.not_after.__doc__ == "The sealed expiry (rfc3339), or None if unbounded."
    assert KeyHistory.version.__doc__ == "The seal version."
    undocumented = [getattr(TrustEntry, name) for name in ("did", "org_name", "public_key", "did_method",
                                                           "trust_level", "registered_at", "revocation_endpoint")]
    undocumented += [getattr(SignedTrustConfig, name) for name in ("version", "generated_at", "issuer_did",
                                                                   "minimum_trust_level", "entries")]
    undocumented += [getattr(RotationStatement, name) for name in ("previous_did", "next_did", "effective_at",
                                                                   "signature")]
    assert not any(prop.__doc__ for prop in undocumented)


def test_public_members():
    def public(cls):
        return sorted(name for name in dir(cls) if not name.startswith("_"))

    assert public(TrustEntry) == ["did", "did_method", "key_history_url", "org_name", "public_key",
                                  "registered_at", "revocation_endpoint", "trust_level", "verify_signature"]
    assert public(TrustRegistry) == ["export", "export_valid_until", "from_config", "import_config", "is_empty",
                                     "minimum_trust_level", "register", "registered_dids", "resolve",
                                     "verify_credential", "verify_credential_rotated", "with_in_memory_resolver"]
    assert public(SignedTrustConfig) == ["entries", "from_json", "generated_at", "is_current", "issuer_did",
                                         "minimum_trust_level", "not_after", "to_json", "verify", "verify_current",
                                         "version"]
    assert public(RotationStatement) == ["effective_at", "from_json", "issue", "next_did", "previous_did",
                                         "signature", "to_json", "verify"]
    assert public(KeyHistory) == ["active_dids", "authorize_issuer", "current_anchor", "current_did", "dids",
                                  "from_json", "genesis", "is_current", "not_after", "push", "repudiate",
                                  "repudiated", "seal", "to_json", "verify", "verify_current", "verify_sealed",
                                  "version"]
    # Only the registry has a length.
    assert hasattr(TrustRegistry, "__len__")
    assert not any(hasattr(cls, "__len__") for cls in (TrustEntry, SignedTrustConfig, RotationStatement, KeyHistory))


def test_default_reprs_where_the_class_has_none():
    anchor = TrustAnchor.generate()
    for obj in (TrustRegistry().export(anchor, 1), RotationStatement.issue(anchor, anchor), KeyHistory("x")):
        assert re.fullmatch(rf"<orvane\.{type(obj).__name__} object at 0x[0-9a-f]+>", repr(obj)), repr(obj)


ANCHOR = TrustAnchor.generate()
HISTORY = KeyHistory.genesis(ANCHOR)
REGISTRY = TrustRegistry()


@pytest.mark.parametrize("call, name", [
    (lambda: TrustEntry(1, "n", ANCHOR.public_key, "verified"), "did"),
    (lambda: TrustEntry("d", b"n", ANCHOR.public_key, "verified"), "org_name"),
    (lambda: TrustEntry("d", "n", ANCHOR, "verified"), "public_key"),
    (lambda: TrustEntry("d", "n", ANCHOR.public_key, 2), "trust_level"),
    # Every argument is converted before the level text is judged.
    (lambda: TrustEntry(1, "n", ANCHOR.public_key, "bogus"), "did"),
    (lambda: entry_of(ANCHOR).verify_signature(bytearray(b"m"), b"s"), "message"),
    (lambda: entry_of(ANCHOR).verify_signature(b"m", memoryview(b"s")), "signature"),
    (lambda: setattr(entry_of(ANCHOR), "key_history_url", 5), "url"),
    (lambda: TrustRegistry.with_in_memory_resolver(REGISTRY), "resolver"),
    (lambda: setattr(TrustRegistry(), "minimum_trust_level", 2), "level"),
    (lambda: REGISTRY.register(ANCHOR), "entry"),
    (lambda: REGISTRY.resolve(None), "did"),
    (lambda: REGISTRY.export(ANCHOR.did, 1), "anchor"),
    (lambda: REGISTRY.export(ANCHOR, "1"), "version"),
    (lambda: REGISTRY.export_valid_until(ANCHOR, 1, 1_700_000_000), "not_after"),
    (lambda: REGISTRY.export_valid_until(ANCHOR, 1, dt.datetime(2030, 1, 1)), "not_after"),
    (lambda: TrustRegistry.from_config("{}", ANCHOR), "config"),
    (lambda: TrustRegistry.from_config(REGISTRY.export(ANCHOR, 1), None), "anchor"),
    (lambda: REGISTRY.import_config(REGISTRY, ANCHOR), "config"),
    (lambda: REGISTRY.verify_credential("vc"), "vc"),
    (lambda: REGISTRY.verify_credential_rotated(issue(ANCHOR), HISTORY.to_json()), "history"),
    (lambda: REGISTRY.verify_credential_rotated(HISTORY, HISTORY), "vc"),
    (lambda: REGISTRY.export(ANCHOR, 1).verify(ANCHOR.public_key), "anchor"),
    (lambda: REGISTRY.export(ANCHOR, 1).verify_current(None), "anchor"),
    (lambda: SignedTrustConfig.from_json(b"{}"), "s"),
    (lambda: RotationStatement.issue(ANCHOR.did, ANCHOR), "old"),
    (lambda: RotationStatement.issue(ANCHOR, ANCHOR.did), "next"),
    (lambda: RotationStatement.from_json({}), "s"),
    (lambda: KeyHistory(None), "root_did"),
    (lambda: KeyHistory.genesis(ANCHOR.did), "anchor"),
    (lambda: KeyHistory("x").push(KeyHistory("x")), "statement"),
    (lambda: HISTORY.verify(1), "trusted_root_did"),
    (lambda: HISTORY.current_anchor(1), "trusted_root_did"),
    (lambda: HISTORY.verify_sealed(1), "trusted_root_did"),
    (lambda: HISTORY.verify_current(1), "trusted_root_did"),
    (lambda: HISTORY.authorize_issuer(1, "x"), "trusted_root_did"),
    (lambda: HISTORY.authorize_issuer("x", 1), "issuer_did"),
    (lambda: KeyHistory("x").repudiate(1), "did"),
    (lambda: KeyHistory("x").seal("x", 1), "current"),
    (lambda: KeyHistory(ANCHOR.did).seal(ANCHOR, 1.5), "version"),
    (lambda: KeyHistory(ANCHOR.did).seal(ANCHOR, 1, dt.datetime(2030, 1, 1)), "not_after"),
    (lambda: KeyHistory.from_json(None), "s"),
])
def test_type_errors_name_the_argument(call, name):
    with pytest.raises(TypeError, match=rf"^argument '{name}': "):
        call()


@pytest.mark.parametrize("call", [
    lambda: REGISTRY.export(ANCHOR, -1),
    lambda: REGISTRY.export(ANCHOR, 2**64),
    lambda: REGISTRY.export_valid_until(ANCHOR, -1),
    lambda: KeyHistory(ANCHOR.did).seal(ANCHOR, -1),
    lambda: KeyHistory(ANCHOR.did).seal(ANCHOR, 2**64),
])
def test_versions_outside_u64_overflow(call):
    with pytest.raises(OverflowError):
        call()


def test_datetimes_in_another_zone_are_value_errors():
    other = dt.timezone(dt.timedelta(hours=1))
    with pytest.raises(ValueError, match=r"^expected datetime\.timezone\.utc$"):
        REGISTRY.export_valid_until(ANCHOR, 1, dt.datetime(2030, 1, 1, tzinfo=other))
    with pytest.raises(ValueError, match=r"^expected datetime\.timezone\.utc$"):
        KeyHistory(ANCHOR.did).seal(ANCHOR, 1, dt.datetime(2030, 1, 1, tzinfo=other))


# ------------------------------------------------------------ TrustEntry

def test_entry_values():
    anchor = TrustAnchor.generate()
    before = dt.datetime.now(UTC) - dt.timedelta(milliseconds=1)
    entry = TrustEntry(anchor.did, "Org A", anchor.public_key, "verified")
    after = dt.datetime.now(UTC) + dt.timedelta(milliseconds=1)
    assert (entry.did, entry.org_name, entry.did_method, entry.trust_level) == (anchor.did, "Org A", "key", "verified")
    assert before <= entry.registered_at <= after and entry.registered_at.tzinfo is UTC
    assert entry.revocation_endpoint is None and entry.key_history_url is None
    first, second = entry.public_key, entry.public_key
    assert first is not second and first.bytes == second.bytes == anchor.public_key.bytes
    assert first.algorithm == "ed25519"
    # Keywords bind by name.
    assert TrustEntry(trust_level="unverified", public_key=anchor.public_key, org_name="n", did="d").did == "d"


@pytest.mark.parametrize("text, level", [
    ("Self-Asserted", "self_asserted"), ("SELF_ASSERTED", "self_asserted"), ("self-asserted", "self_asserted"),
    ("UnVerified", "unverified"), ("VERIFIED", "verified"), ("authoritative", "authoritative"),
])
def test_level_spellings(text, level):
    assert entry_of(ANCHOR, text).trust_level == level


@pytest.mark.parametrize("text, shown", [
    (" verified", " verified"), ("Trusted", "trusted"), ("verified ", "verified "), ("self asserted", "self asserted"),
    ("", ""), ("VÉRIFIED", "vÉrified"), ("self–asserted", "self–asserted"), ("SelfAsserted", "selfasserted"),
])
def test_unknown_level_texts(text, shown):
    with pytest.raises(ValueError) as raised:
        entry_of(ANCHOR, text)
    assert str(raised.value) == UNKNOWN_LEVEL.format(shown)


@pytest.mark.parametrize("did, method", [
    ("did:key:zAbc", "key"), ("did:indy:sovrin:abc", "indy"), ("did:web", "web"), ("did:", ""), ("did::x", ""),
    ("no-colon", "unknown"), ("", "unknown"), ("urn:uuid:1", "uuid"),
])
def test_did_method_is_the_second_piece(did, method):
    assert TrustEntry(did, "n", ANCHOR.public_key, "verified").did_method == method


def test_entry_repr_is_verbatim():
    assert repr(TrustEntry("did:key:zAbc", "Org A", ANCHOR.public_key, "VERIFIED")) == (
        "TrustEntry(did='did:key:zAbc', org_name='Org A', trust_level='verified')")
    assert repr(TrustEntry("d'x", "O'Brien\n", ANCHOR.public_key, "unverified")) == (
        "TrustEntry(did='d'x', org_name='O'Brien\n', trust_level='unverified')")


def test_key_history_url_is_set_in_place():
    entry = entry_of(ANCHOR)
    entry.key_history_url = "https://org.example/keys.json"
    assert entry.key_history_url == "https://org.example/keys.json"
    entry.key_history_url = None
    assert entry.key_history_url is None
    entry.key_history_url = "https://org.example/keys.json"
    with pytest.raises(TypeError, match=r"^argument 'url': "):
        entry.key_history_url = 5
    with pytest.raises(AttributeError, match=r"^can't delete attribute$"):
        del entry.key_history_url
    assert entry.key_history_url == "https://org.example/keys.json"
    with pytest.raises(AttributeError):
        entry.revocation_endpoint = "x"


@pytest.mark.parametrize("algorithm", ["ed25519", "p256"])
def test_verify_signature(algorithm):
    identity = AgentIdentity.create_did_key(algorithm)
    entry = TrustEntry(identity.did, "Org", identity.public_key, "verified")
    signature = identity.sign(b"message")
    assert entry.verify_signature(b"message", signature) is None
    with pytest.raises(DidError, match=r"^DID document signature invalid: "):
        entry.verify_signature(b"messagE", signature)
    with pytest.raises(DidError, match=r"^DID document signature invalid: "):
        entry.verify_signature(b"message", signature[:-1] + bytes([signature[-1] ^ 1]))


def test_verify_signature_texts():
    identity = AgentIdentity.create_did_key()
    entry = TrustEntry(identity.did, "Org", identity.public_key, "verified")
    with pytest.raises(DidError, match=r"^DID document signature invalid: signature wrong length$"):
        entry.verify_signature(b"m", b"\0" * 63)
    # An entry read from JSON may carry a key of the wrong length.
    document = json.loads(exported([entry]).to_json())
    document["entries"][0]["public_key"]["bytes"] = "00" * 31
    short = SignedTrustConfig.from_json(compact(document)).entries[0]
    with pytest.raises(DidError, match=r"^invalid key material: Ed25519 key wrong length$"):
        short.verify_signature(b"m", identity.sign(b"m"))


# ------------------------------------------------------------ SignedTrustConfig

def exported(entries, anchor=None, version=1, not_after=None, minimum=None):
    registry = TrustRegistry()
    for entry in entries:
        registry.register(entry)
    if minimum:
        registry.minimum_trust_level = minimum
    return registry.export_valid_until(anchor or ANCHOR, version, not_after)


@pytest.fixture(scope="module")
def orgs():
    return [TrustAnchor.generate() for _ in range(4)]


@pytest.fixture(scope="module")
def config(orgs):
    entries = [entry_of(org, level, f"Org {n}") for n, (org, level) in enumerate(zip(orgs, LEVELS))]
    entries[1].key_history_url = "https://org1.example/keys.json"
    return exported(entries, version=7, not_after=dt.datetime(2200, 1, 1, tzinfo=UTC), minimum="verified")


def test_config_values_and_json_form(config, orgs):
    assert (config.version, config.issuer_did, config.minimum_trust_level) == (7, ANCHOR.did, "verified")
    assert config.not_after == "2200-01-01T00:00:00+00:00"
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", config.generated_at)
    document = json.loads(config.to_json())
    assert config.to_json() == compact(document)
    assert list(document) == ["version", "generated_at", "issuer_did", "minimum_trust_level", "entries",
                              "not_after", "signature"]
    assert document["generated_at"] == config.generated_at.replace("+00:00", "Z")
    assert document["not_after"] == "2200-01-01T00:00:00Z" and document["minimum_trust_level"] == "Verified"
    for entry in document["entries"]:
        assert list(entry) == ["did", "org_name", "public_key", "did_method", "trust_level", "registered_at",
                               "revocation_endpoint", "key_history_url"]
        assert list(entry["public_key"]) == ["algorithm", "bytes"] and entry["public_key"]["algorithm"] == "Ed25519"
        assert entry["revocation_endpoint"] is None
    by_did = {entry["did"]: entry for entry in document["entries"]}
    assert [by_did[org.did]["trust_level"] for org in orgs] == JSON_LEVELS
    assert by_did[orgs[1].did]["key_history_url"] == "https://org1.example/keys.json"
    assert by_did[orgs[0].did]["public_key"]["bytes"] == orgs[0].public_key.bytes.hex()


def test_export_sorts_entries_by_did_bytes():
    dids = ["did:web:b", "did:key:zB", "did:key:za", "did:key:z", "did:key:zA", "Did:x", "did:web:é", "did:web:z"]
    config = exported([TrustEntry(did, "n", ANCHOR.public_key, "verified") for did in dids])
    expected = sorted(dids, key=str.encode)
    assert [entry.did for entry in config.entries] == expected
    assert [entry["did"] for entry in json.loads(config.to_json())["entries"]] == expected


def test_config_digest_and_signature_by_independent_peers(config):
    document = json.loads(config.to_json())
    ed25519_key_of(ANCHOR).verify(base64.b64decode(document["signature"], validate=True), config_digest(document))


def test_config_signed_by_a_peer_key_verifies():
    private, did = peer_signer("EdDSA")
    document = {
        "version": 2**64 - 1, "generated_at": "2025-06-01T08:00:00.5Z", "issuer_did": did,
        "minimum_trust_level": "Authoritative",
        "entries": [{"did": "did:web:partner.example", "org_name": "Partner \"Ü\"", "public_key": {
            "algorithm": "P256", "bytes": "02" + "11" * 32}, "did_method": "stored-as-is", "trust_level": "Unverified",
            "registered_at": "2024-01-01T00:00:00Z", "revocation_endpoint": "https://partner.example/status",
            "key_history_url": None}],
        "not_after": None, "signature": "",
    }
    document["signature"] = b64(private.sign(config_digest(document)))
    config = SignedTrustConfig.from_json(compact(document))
    anchor = TrustAnchor.from_did_key(did)
    assert config.verify(anchor) is None and config.verify_current(anchor) is None
    assert config.version == 2**64 - 1 and config.entries[0].did_method == "stored-as-is"
    # An absent and an empty revocation endpoint are one to the signature.
    document["entries"][0]["revocation_endpoint"] = ""
    signature = b64(private.sign(config_digest(document)))
    document["entries"][0]["revocation_endpoint"] = None
    SignedTrustConfig.from_json(compact(dict(document, signature=signature))).verify(anchor)


def test_unbounded_config(orgs):
    config = exported([entry_of(orgs[0])])
    assert config.not_after is None and config.is_current()
    assert json.loads(config.to_json())["not_after"] is None
    assert config.verify(ANCHOR) is None and config.verify_current(ANCHOR) is None
    with pytest.raises(CredentialError) as raised:
        config.verify_current(orgs[0])
    assert str(raised.value) == CONFIG_MISMATCH


def test_expired_config(orgs):
    past = dt.datetime.now(UTC).replace(microsecond=0) - dt.timedelta(seconds=1)
    config = exported([entry_of(orgs[0])], not_after=past)
    assert not config.is_current()
    assert config.verify(ANCHOR) is None
    expired = f"VC proof verification failed: trust config expired at {past.isoformat()}"
    with pytest.raises(CredentialError) as raised:
        config.verify_current(ANCHOR)
    assert str(raised.value) == expired
    for load in (lambda: TrustRegistry.from_config(config, ANCHOR),
                 lambda: TrustRegistry().import_config(config, ANCHOR)):
        with pytest.raises(CredentialError) as raised:
            load()
        assert str(raised.value) == expired
    # The expiry is sealed: extending it breaks the signature.
    document = json.loads(config.to_json())
    document["not_after"] = "2200-01-01T00:00:00Z"
    with pytest.raises(CredentialError, match=f"^{CONFIG_FAILS}$"):
        SignedTrustConfig.from_json(compact(document)).verify_current(ANCHOR)


def test_verification_order(config, orgs):
    # The issuer is compared first, even when the signature would verify.
    with pytest.raises(CredentialError, match=f"^{CONFIG_MISMATCH}$"):
        config.verify(orgs[0])
    document = json.loads(config.to_json())
    for signature, reason in ((document["signature"][:-3] + "-==", "invalid Base64 encoding"),
                              (document["signature"].rstrip("="), "invalid Base64 encoding")):
        text = compact(dict(document, signature=signature))
        with pytest.raises(CredentialError) as raised:
            SignedTrustConfig.from_json(text).verify(ANCHOR)
        assert str(raised.value) == f"VC proof verification failed: trust config signature base64: {reason}"
    with pytest.raises(CredentialError, match=f"^{CONFIG_MISMATCH}$"):
        SignedTrustConfig.from_json(compact(dict(document, issuer_did=orgs[0].did))).verify(ANCHOR)


def other_level(index, step):
    def apply(document):
        entry = document["entries"][index]
        entry["trust_level"] = JSON_LEVELS[(JSON_LEVELS.index(entry["trust_level"]) + step) % 4]
    return apply


def edit_entry(index, key, value):
    def apply(document):
        document["entries"][index][key] = value
    return apply


def swap_entries(document):
    document["entries"][0], document["entries"][1] = document["entries"][1], document["entries"][0]


def drop_entry(document):
    del document["entries"][-1]


def shift_second(key):
    def apply(document):
        holder = document["entries"][0] if key == "registered_at" else document
        at = dt.datetime.fromisoformat(holder[key].replace("Z", "+00:00")) + dt.timedelta(seconds=1)
        holder[key] = at.isoformat().replace("+00:00", "Z")
    return apply


def set_fraction(key, fraction):
    def apply(document):
        holder = document["entries"][0] if key == "registered_at" else document
        holder[key] = holder[key][:-1].partition(".")[0] + fraction + "Z"
    return apply


@pytest.mark.parametrize("change", [
    edit_entry(0, "org_name", "Mallory Inc"),
    edit_entry(0, "did", "did:key:zMallory"),
    edit_entry(0, "did_method", "web"),
    other_level(0, 1),
    other_level(1, 3),
    edit_entry(0, "revocation_endpoint", "https://mallory.example"),
    lambda d: d["entries"][0]["public_key"].update(bytes="00" * 32),
    shift_second("registered_at"),
    shift_second("generated_at"),
    swap_entries,
    drop_entry,
    lambda d: d["entries"].append(copy.deepcopy(d["entries"][0])),
    lambda d: d.update(minimum_trust_level="Unverified"),
    lambda d: d.update(version=d["version"] + 1),
    lambda d: d.update(not_after=None),
], ids=["org_name", "did", "did_method", "level", "another level", "endpoint", "key", "registered_at",
        "generated_at", "swap", "drop", "duplicate", "minimum", "version", "not_after"])
def test_tampering_breaks_the_signature(config, change):
    document = json.loads(config.to_json())
    change(document)
    with pytest.raises(CredentialError) as raised:
        SignedTrustConfig.from_json(compact(document)).verify(ANCHOR)
    assert str(raised.value) == CONFIG_FAILS


@pytest.mark.parametrize("change", [
    edit_entry(0, "key_history_url", "https://elsewhere.example/keys.json"),
    edit_entry(1, "key_history_url", None),
    set_fraction("generated_at", ".999999999"),
    set_fraction("registered_at", ""),
    lambda d: d["entries"][0]["public_key"].update(bytes=d["entries"][0]["public_key"]["bytes"].upper()),
    lambda d: d.update(extra={"ignored": [1, 2]}),
], ids=["key_history_url", "key_history_url removed", "generated_at fraction", "registered_at fraction",
        "key in upper case", "unknown key"])
def test_what_the_signature_leaves_out(config, change):
    document = json.loads(config.to_json())
    change(document)
    text = json.dumps(document, indent=2)  # layout is not signed either
    assert SignedTrustConfig.from_json(text).verify_current(ANCHOR) is None


def test_config_round_trip(config):
    text = config.to_json()
    again = SignedTrustConfig.from_json(text)
    assert again.to_json() == text
    assert again.verify_current(ANCHOR) is None
    # Any key order, any offset and the array form read to the same record.
    document = json.loads(text)
    shuffled = dict(reversed(list(document.items())))
    shuffled["not_after"] = "2200-01-01T01:00:00+01:00"
    assert SignedTrustConfig.from_json(json.dumps(shuffled)).to_json() == text
    assert SignedTrustConfig.from_json(json.dumps(list(document.values()))).to_json() == text


def test_config_entries_are_copies(config):
    entries = config.entries
    assert entries[0] is not config.entries[0]
    held = [entry.key_history_url for entry in entries]
    for entry in entries:
        entry.key_history_url = "https://changed.example"
    assert [entry.key_history_url for entry in config.entries] == held
    assert all(isinstance(entry, TrustEntry) for entry in entries)


def test_config_entry_json_forms():
    base = json.loads(exported([]).to_json())
    entry = {"did": "did:key:z1", "org_name": "One", "public_key": {"algorithm": "Ed25519", "bytes": "AB" * 32},
             "did_method": "key", "trust_level": "Verified", "registered_at": "2024-01-01T02:00:00+02:00",
             "extra": {"skipped": True}}
    config = SignedTrustConfig.from_json(compact(dict(base, entries=[entry])))
    read = config.entries[0]
    assert read.revocation_endpoint is None and read.key_history_url is None
    assert read.registered_at == dt.datetime(2024, 1, 1, tzinfo=UTC)
    assert read.public_key.bytes == b"\xab" * 32
    written = json.loads(config.to_json())["entries"][0]
    assert written == {"did": "did:key:z1", "org_name": "One", "public_key": {"algorithm": "Ed25519",
                       "bytes": "ab" * 32}, "did_method": "key", "trust_level": "Verified",
                       "registered_at": "2024-01-01T00:00:00Z", "revocation_endpoint": None, "key_history_url": None}
    # The array form: all eight values or the first seven.
    values = list(written.values())
    values[6:] = ["https://one.example/status", "https://one.example/keys"]
    full = SignedTrustConfig.from_json(compact(dict(base, entries=[values]))).entries[0]
    assert (full.revocation_endpoint, full.key_history_url) == ("https://one.example/status",
                                                                 "https://one.example/keys")
    seven = SignedTrustConfig.from_json(compact(dict(base, entries=[values[:7]]))).entries[0]
    assert (seven.revocation_endpoint, seven.key_history_url) == ("https://one.example/status", None)


@pytest.mark.parametrize("at", ["+65537-01-01T00:00:00Z", "-262143-01-01T00:00:00Z", "0000-12-31T23:59:59Z",
                                "+10000-01-01T00:00:00Z", "9999-12-31T23:59:59-00:01",
                                "0001-01-01T00:00:00+00:01"])
def test_registration_dates_beyond_datetime_are_refused_at_reading(at):
    """A date outside the years 1 to 9999, once its offset is applied, is
    refused when the configuration is read: no record holds one that
    datetime cannot (the year 65537 once read as the year 1)."""
    base = json.loads(exported([entry_of(ANCHOR)]).to_json())
    base["entries"][0]["registered_at"] = at
    assert config_failure(compact(base)) == "input is out of range"


@pytest.mark.parametrize("at, read", [("9999-12-31T23:59:59.999999999Z", dt.datetime(9999, 12, 31, 23, 59, 59, 999999)),
                                      ("+10000-01-01T00:00:00+00:01", dt.datetime(9999, 12, 31, 23, 59)),
                                      ("0001-01-01T00:00:00Z", dt.datetime(1, 1, 1)),
                                      ("0000-12-31T23:59:00-00:01", dt.datetime(1, 1, 1))])
def test_registration_dates_at_the_ends_of_the_years_read_back(at, read):
    base = json.loads(exported([entry_of(ANCHOR)]).to_json())
    base["entries"][0]["registered_at"] = at
    config = SignedTrustConfig.from_json(compact(base))
    assert config.entries[0].registered_at == read.replace(tzinfo=dt.timezone.utc)
    again = SignedTrustConfig.from_json(config.to_json())
    assert again.entries[0].registered_at == config.entries[0].registered_at


def config_failure(text):
    with pytest.raises(SerializationError) as raised:
        SignedTrustConfig.from_json(text)
    assert len(raised.value.args) == 1
    message = str(raised.value)
    assert message.startswith("JSON error: ") and re.search(POSITION, message), message
    return re.sub(POSITION, "", message)[len("JSON error: "):]


def test_config_json_failures():
    base = json.loads(exported([entry_of(ANCHOR)]).to_json())
    entry = base["entries"][0]
    assert config_failure("{}") == "missing field `version`"
    assert config_failure(compact({k: v for k, v in base.items() if k != "entries"})) == "missing field `entries`"
    assert config_failure(compact(list(base.values())[:6])) == (
        "invalid length 6, expected struct SignedTrustConfig with 7 elements")
    assert config_failure("5") == "invalid type: integer `5`, expected struct SignedTrustConfig"
    assert config_failure('{"version":1,"version":2}') == "duplicate field `version`"
    for bad in (-1, 1.5, 2**64, "1"):
        config_failure(compact(dict(base, version=bad)))
    assert config_failure(compact(dict(base, minimum_trust_level="verified"))) == (
        "unknown variant `verified`, expected one of `Unverified`, `SelfAsserted`, `Verified`, `Authoritative`")
    for key in ("did", "org_name", "public_key", "did_method", "trust_level", "registered_at"):
        missing = {k: v for k, v in entry.items() if k != key}
        assert config_failure(compact(dict(base, entries=[missing]))) == f"missing field `{key}`"
    assert config_failure(compact(dict(base, entries=[dict(entry, trust_level="verified")]))) == (
        "unknown variant `verified`, expected one of `Unverified`, `SelfAsserted`, `Verified`, `Authoritative`")
    assert config_failure(compact(dict(base, entries=[list(entry.values())[:6]]))) == (
        "invalid length 6, expected struct TrustEntry with 8 elements")
    assert config_failure(compact(dict(base, entries=[7]))) == "invalid type: integer `7`, expected struct TrustEntry"
    config_failure(compact(dict(base, entries=[dict(entry, did=5)])))
    config_failure(compact(dict(base, entries=[dict(entry, registered_at="yesterday")])))
    config_failure(compact(base) + " {}")
    # Without "not_after" the config is unbounded.
    unbounded = {k: v for k, v in base.items() if k != "not_after"}
    assert SignedTrustConfig.from_json(compact(unbounded)).not_after is None


# ------------------------------------------------------------ TrustRegistry

def test_new_registry():
    registry = TrustRegistry()
    assert repr(registry) == "TrustRegistry(entries=0, minimum_trust_level='self_asserted')"
    assert len(registry) == 0 and registry.is_empty() and registry.registered_dids() == []
    assert registry.minimum_trust_level == "self_asserted"


def test_register_stores_a_copy_per_did(orgs):
    registry = TrustRegistry()
    first = entry_of(orgs[0], "unverified", "First")
    registry.register(first)
    registry.register(entry_of(orgs[0], "verified", "Second"))
    assert len(registry) == 1 and registry.registered_dids() == [orgs[0].did]
    first.key_history_url = "https://changed.example"
    held = registry.resolve(orgs[0].did)
    assert (held.org_name, held.trust_level, held.key_history_url) == ("Second", "verified", None)
    held.key_history_url = "https://changed.example"
    assert registry.resolve(orgs[0].did).key_history_url is None
    registry.register(entry_of(orgs[1]))
    assert sorted(registry.registered_dids()) == sorted([orgs[0].did, orgs[1].did])
    assert repr(registry) == "TrustRegistry(entries=2, minimum_trust_level='self_asserted')"
    assert not registry.is_empty()


def test_minimum_level_setter():
    registry = TrustRegistry()
    registry.minimum_trust_level = "VERIFIED"
    assert registry.minimum_trust_level == "verified"
    with pytest.raises(ValueError) as raised:
        registry.minimum_trust_level = "Trusted"
    assert str(raised.value) == UNKNOWN_LEVEL.format("trusted")
    assert registry.minimum_trust_level == "verified"
    with pytest.raises(AttributeError, match=r"^can't delete attribute$"):
        del registry.minimum_trust_level
    registry.minimum_trust_level = "self-asserted"
    assert repr(registry) == "TrustRegistry(entries=0, minimum_trust_level='self_asserted')"


def test_resolve_without_a_resolver():
    registry = TrustRegistry()
    with pytest.raises(DidError) as raised:
        registry.resolve("did:key:zNobody")
    assert str(raised.value) == "DID resolution failed for did:key:zNobody: DID not found in memory resolver"
    assert len(registry) == 0


def test_resolve_through_the_resolver_caches():
    identity = AgentIdentity.create_did_key("p256")
    resolver = InMemoryResolver()
    resolver.register_identity(identity)
    resolver.register("did:web:alias.example", identity.document())
    registry = TrustRegistry.with_in_memory_resolver(resolver)
    assert len(registry) == 0 and registry.minimum_trust_level == "self_asserted"
    entry = registry.resolve(identity.did)
    assert (entry.did, entry.org_name, entry.trust_level, entry.did_method) == (
        identity.did, identity.document().id, "self_asserted", "key")
    assert entry.public_key.bytes == identity.public_key.bytes and entry.public_key.algorithm == "p256"
    assert len(registry) == 1 and registry.registered_dids() == [identity.did]
    # The second resolution is the cached entry: the same instant of registration.
    assert registry.resolve(identity.did).registered_at == entry.registered_at
    # The entry takes the asked DID and the document's id as its name.
    alias = registry.resolve("did:web:alias.example")
    assert (alias.did, alias.org_name, alias.did_method) == ("did:web:alias.example", identity.did, "web")
    assert len(registry) == 2
    # The cached entry verifies what the identity signs.
    entry.verify_signature(b"m", identity.sign(b"m"))
    # The resolver is consumed.
    with pytest.raises(ValueError) as raised:
        TrustRegistry.with_in_memory_resolver(resolver)
    assert str(raised.value) == "resolver has already been bound to a TrustRegistry and can no longer be used"
    with pytest.raises(ValueError) as raised:
        resolver.register_identity(AgentIdentity.create_did_key())
    assert str(raised.value) == "resolver has already been bound to a TrustRegistry and can no longer be modified"


def test_verify_credential_levels(orgs):
    registry = TrustRegistry()
    registry.register(entry_of(orgs[0], "unverified"))
    registry.register(entry_of(orgs[2], "verified", "Org V"))
    with pytest.raises(CredentialError) as raised:
        registry.verify_credential(issue(orgs[0]))
    assert str(raised.value) == (
        "VC proof verification failed: issuer trust level Unverified below minimum SelfAsserted")
    registry.minimum_trust_level = "authoritative"
    vc = issue(orgs[2])
    with pytest.raises(CredentialError) as raised:
        registry.verify_credential(vc)
    assert str(raised.value) == "VC proof verification failed: issuer trust level Verified below minimum Authoritative"
    registry.minimum_trust_level = "verified"
    found = registry.verify_credential(vc)
    assert (found.did, found.org_name, found.trust_level) == (orgs[2].did, "Org V", "verified")
    found.key_history_url = "x"
    assert registry.resolve(orgs[2].did).key_history_url is None


def test_verify_credential_failures(orgs):
    registry = TrustRegistry()
    registry.register(entry_of(orgs[0]))
    with pytest.raises(DidError) as raised:
        registry.verify_credential(issue(orgs[1]))
    assert str(raised.value) == f"DID resolution failed for {orgs[1].did}: DID not found in memory resolver"
    document = json.loads(issue(orgs[0]).to_json())
    expired = copy.deepcopy(document)
    expired["expiration_date"] = "2001-02-03T04:05:06Z"
    with pytest.raises(CredentialExpiredError) as raised:
        registry.verify_credential(CapabilityCredential.from_json(json.dumps(expired)))
    assert str(raised.value) == "credential expired at 2001-02-03T04:05:06+00:00"
    widened = copy.deepcopy(document)
    widened["credential_subject"]["tools"].append("admin")
    with pytest.raises(CredentialError, match=r"^VC proof verification failed: DID document signature invalid: "):
        registry.verify_credential(CapabilityCredential.from_json(json.dumps(widened)))
    garbled = copy.deepcopy(document)
    garbled["proof"]["proof_value"] = "not base64!"
    with pytest.raises(CredentialError, match=r"^VC proof verification failed: base64 decode: "):
        registry.verify_credential(CapabilityCredential.from_json(json.dumps(garbled)))
    # A registered key that is not the issuer's own refuses the proof.
    registry.register(TrustEntry(orgs[1].did, "Impostor", orgs[0].public_key, "verified"))
    with pytest.raises(CredentialError, match=r"^VC proof verification failed: DID document signature invalid: "):
        registry.verify_credential(issue(orgs[1]))


def test_verify_credential_caches_what_it_resolves():
    anchor = TrustAnchor.generate()
    resolver = InMemoryResolver()
    resolver.register(anchor.did, anchor.document())
    registry = TrustRegistry.with_in_memory_resolver(resolver)
    registry.minimum_trust_level = "verified"
    with pytest.raises(CredentialError, match="issuer trust level SelfAsserted below minimum Verified"):
        registry.verify_credential(issue(anchor))
    # The failed check kept the resolution.
    assert registry.registered_dids() == [anchor.did]
    registry.minimum_trust_level = "self_asserted"
    assert registry.verify_credential(issue(anchor)).trust_level == "self_asserted"


def test_verify_credential_against_the_raw_signature(orgs):
    """What the registry accepts is the anchor's Ed25519 signature over the
    credential's payload, rebuilt by the published rule."""
    from reference_codecs import signing_payload
    vc = issue(orgs[3])
    document = json.loads(vc.to_json())
    ed25519_key_of(orgs[3]).verify(base64.b64decode(document["proof"]["proof_value"]), signing_payload(document))
    registry = TrustRegistry()
    registry.register(entry_of(orgs[3]))
    assert registry.verify_credential(vc).did == orgs[3].did


def test_export_and_from_config(orgs):
    registry = TrustRegistry()
    for org in reversed(orgs):
        registry.register(entry_of(org, "verified"))
    registry.minimum_trust_level = "authoritative"
    config = registry.export(ANCHOR, 0)
    assert [entry.did for entry in config.entries] == sorted((org.did for org in orgs), key=str.encode)
    assert config.not_after is None and config.minimum_trust_level == "authoritative"
    copy_of = TrustRegistry.from_config(config, ANCHOR)
    assert sorted(copy_of.registered_dids()) == sorted(registry.registered_dids())
    assert copy_of.minimum_trust_level == "authoritative" and len(copy_of) == 4
    with pytest.raises(CredentialError, match=f"^{CONFIG_MISMATCH}$"):
        TrustRegistry.from_config(config, orgs[0])
    with pytest.raises(OrvaneError) as raised:
        registry.export(TrustAnchor.from_did_key(ANCHOR.did), 1)
    assert type(raised.value) is OrvaneError and str(raised.value) == VERIFY_ONLY
    # The registry is unchanged by exports.
    assert len(registry) == 4 and registry.minimum_trust_level == "authoritative"


def test_from_config_later_entries_replace_earlier_ones():
    private, did = peer_signer("EdDSA")
    template = json.loads(exported([entry_of(ANCHOR, "unverified", "Early")]).to_json())["entries"][0]
    document = {"version": 1, "generated_at": "2025-01-01T00:00:00Z", "issuer_did": did,
                "minimum_trust_level": "Unverified",
                "entries": [template, dict(template, org_name="Late", trust_level="Verified")],
                "not_after": None, "signature": ""}
    document["signature"] = b64(private.sign(config_digest(document)))
    registry = TrustRegistry.from_config(SignedTrustConfig.from_json(compact(document)), TrustAnchor.from_did_key(did))
    assert len(registry) == 1 and registry.resolve(ANCHOR.did).org_name == "Late"


def test_import_config_merges_and_keeps_the_level(orgs):
    source = TrustRegistry()
    source.register(entry_of(orgs[0], "authoritative", "New name"))
    source.register(entry_of(orgs[1], "verified"))
    source.minimum_trust_level = "authoritative"
    config = source.export(ANCHOR, 3)
    target = TrustRegistry()
    target.register(entry_of(orgs[0], "unverified", "Old name"))
    target.register(entry_of(orgs[2], "verified", "Kept"))
    with pytest.raises(CredentialError, match=f"^{CONFIG_MISMATCH}$"):
        target.import_config(config, orgs[3])
    assert len(target) == 2 and target.resolve(orgs[0].did).org_name == "Old name"
    target.import_config(config, ANCHOR)
    assert len(target) == 3 and target.minimum_trust_level == "self_asserted"
    assert target.resolve(orgs[0].did).org_name == "New name"
    assert target.resolve(orgs[2].did).org_name == "Kept"


def test_export_valid_until(orgs):
    registry = TrustRegistry()
    registry.register(entry_of(orgs[0]))
    later = dt.datetime(2300, 5, 6, 7, 8, 9, 123456, tzinfo=UTC)
    config = registry.export_valid_until(ANCHOR, 2, later)
    assert config.not_after == "2300-05-06T07:08:09.123456+00:00" and config.is_current()
    assert json.loads(config.to_json())["not_after"] == "2300-05-06T07:08:09.123456Z"
    assert registry.export_valid_until(ANCHOR, 2).not_after is None
    assert registry.export_valid_until(ANCHOR, 2, not_after=None).not_after is None
    with pytest.raises(TypeError, match=r"^argument 'not_after': expected a datetime with non-None tzinfo$"):
        registry.export_valid_until(ANCHOR, 2, dt.datetime(2300, 1, 1))
    # The sub-second part of an expiry is outside the signature.
    document = json.loads(config.to_json())
    document["not_after"] = "2300-05-06T07:08:09Z"
    SignedTrustConfig.from_json(compact(document)).verify(ANCHOR)


# ------------------------------------------------------------ RotationStatement

def test_statement_values(orgs):
    before = dt.datetime.now(UTC) - dt.timedelta(milliseconds=1)
    statement = RotationStatement.issue(orgs[0], orgs[1])
    after = dt.datetime.now(UTC) + dt.timedelta(milliseconds=1)
    assert (statement.previous_did, statement.next_did) == (orgs[0].did, orgs[1].did)
    assert before <= dt.datetime.fromisoformat(statement.effective_at) <= after
    assert re.fullmatch(r"[^Z]*(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", statement.effective_at)
    assert len(statement.signature) == 88 and statement.verify() is None
    document = json.loads(statement.to_json())
    assert list(document) == ["previous_did", "next_did", "effective_at", "signature"]
    assert statement.to_json() == compact(document)
    assert document["effective_at"] == statement.effective_at.replace("+00:00", "Z")


def test_statement_payload_and_signature_by_independent_peers(orgs):
    document = json.loads(RotationStatement.issue(orgs[0], orgs[1]).to_json())
    ed25519_key_of(orgs[0]).verify(base64.b64decode(document["signature"], validate=True), rotation_payload(document))


def test_statement_signed_by_a_peer_key_verifies():
    private, did = peer_signer("EdDSA")
    document = {"previous_did": did, "next_did": "did:key:zSuccessor", "effective_at": "2025-03-01T12:00:05.250Z"}
    document["signature"] = b64(private.sign(rotation_payload(document)))
    statement = RotationStatement.from_json(compact(document))
    assert statement.verify() is None
    assert statement.effective_at == "2025-03-01T12:00:05.250+00:00"
    # A P-256 outgoing key signs with ECDSA over the payload.
    private, did = peer_signer("ES256")
    document["previous_did"] = did
    document["signature"] = b64(private.sign(rotation_payload(document), ec.ECDSA(hashes.SHA256())))
    assert RotationStatement.from_json(compact(document)).verify() is None


def test_statement_edge_cases(orgs):
    same = RotationStatement.issue(orgs[0], orgs[0])
    assert same.previous_did == same.next_did and same.verify() is None
    with pytest.raises(OrvaneError) as raised:
        RotationStatement.issue(TrustAnchor.from_did_key(orgs[0].did), orgs[1])
    assert type(raised.value) is OrvaneError and str(raised.value) == VERIFY_ONLY
    assert RotationStatement.issue(orgs[0], TrustAnchor.from_did_key(orgs[1].did)).verify() is None
    web = TrustAnchor.create_did_web("org.example")
    from_web = RotationStatement.issue(web, orgs[0])
    assert from_web.previous_did == "did:web:org.example"
    with pytest.raises(DidError) as raised:
        from_web.verify()
    assert str(raised.value) == "invalid key material: not a did:key identifier: did:web:org.example"


def edit_statement(key, value):
    def apply(document):
        document[key] = value(document[key]) if callable(value) else value
    return apply


def flip_character(text):
    middle = len(text) // 2
    return text[:middle] + ("A" if text[middle] != "A" else "B") + text[middle + 1:]


def seconds_later(text):
    return (dt.datetime.fromisoformat(text.replace("Z", "+00:00")) + dt.timedelta(seconds=1)).isoformat()


@pytest.mark.parametrize("change, message", [
    (edit_statement("next_did", lambda d: d + "x"), ROTATION_FAILS),
    (edit_statement("previous_did", "did:key:z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK"), ROTATION_FAILS),
    (edit_statement("effective_at", seconds_later), ROTATION_FAILS),
    (edit_statement("signature", flip_character), ROTATION_FAILS),
    (edit_statement("signature", ""), ROTATION_FAILS),
    (edit_statement("signature", lambda s: s[:-4] + "===="),
     BAD_SIGNATURE.format("signature base64: invalid Base64 encoding")),
    (edit_statement("signature", lambda s: s.replace("+", "-").replace("/", "_") if ("+" in s or "/" in s)
                    else "-" + s[1:]), BAD_SIGNATURE.format("signature base64: invalid Base64 encoding")),
    (edit_statement("signature", lambda s: s.rstrip("=")),
     BAD_SIGNATURE.format("signature base64: invalid Base64 encoding")),
    (edit_statement("previous_did", "did:web:org.example"),
     "invalid key material: not a did:key identifier: did:web:org.example"),
], ids=["next_did", "previous_did", "second", "signature", "empty", "padding", "url-safe", "no padding", "did:web"])
def test_statement_tampering(orgs, change, message):
    document = json.loads(RotationStatement.issue(orgs[0], orgs[1]).to_json())
    change(document)
    statement = RotationStatement.from_json(compact(document))
    with pytest.raises(DidError) as raised:
        statement.verify()
    assert str(raised.value) == message


def test_statement_fraction_and_offset_are_not_signed(orgs):
    statement = RotationStatement.issue(orgs[0], orgs[1])
    document = json.loads(statement.to_json())
    whole = document["effective_at"][:-1].partition(".")[0]
    for at in (whole + "Z", whole + ".999Z"):
        assert RotationStatement.from_json(compact(dict(document, effective_at=at))).verify() is None
    shifted = dt.datetime.fromisoformat(whole + "+00:00").astimezone(dt.timezone(dt.timedelta(hours=-5)))
    moved = RotationStatement.from_json(compact(dict(document, effective_at=shifted.isoformat())))
    assert moved.verify() is None and moved.effective_at == whole + "+00:00"


def test_statement_json_reading():
    text = ('{"previous_did":"a","next_did":"b","effective_at":"2025-03-01T13:00:05+01:00","signature":"s",'
            '"extra":[1,{"x":null}]}')
    statement = RotationStatement.from_json(text)
    assert statement.effective_at == "2025-03-01T12:00:05+00:00"
    assert statement.to_json() == ('{"previous_did":"a","next_did":"b","effective_at":"2025-03-01T12:00:05Z",'
                                   '"signature":"s"}')
    assert RotationStatement.from_json('["a","b","2025-03-01T12:00:05Z","s"]').to_json() == statement.to_json()
    # Escaping: quotation mark, reverse solidus and control characters; the rest as UTF-8.
    odd = {"previous_did": "q\"b\\n\n\t\x01\x1f\x7f", "next_did": "é☃😀", "effective_at": "2025-03-01T12:00:05Z",
           "signature": "\b\f\r"}
    written = RotationStatement.from_json(json.dumps(odd)).to_json()
    assert written == compact(odd)
    assert "\\u0001" in written and "\\u001f" in written and "\x7f" in written and "😀" in written


@pytest.mark.parametrize("text, reason", [
    ('{"previous_did":"a","next_did":"b","effective_at":"2025-03-01T12:00:05Z"}', "missing field `signature`"),
    ("{}", "missing field `previous_did`"),
    ('{"previous_did":"a","previous_did":"a"}', "duplicate field `previous_did`"),
    ('["a","b","2025-03-01T12:00:05Z"]', "invalid length 3, expected struct RotationStatement with 4 elements"),
    ("7", "invalid type: integer `7`, expected struct RotationStatement"),
    ('{"previous_did":"a","next_did":"b","effective_at":"2025-03-01T12:00:05Z","signature":"s"} {}', None),
    ('{"previous_did":1,"next_did":"b","effective_at":"2025-03-01T12:00:05Z","signature":"s"}', None),
    ('{"previous_did":"a","next_did":"b","effective_at":"2025-03-01","signature":"s"}', None),
    ("", None),
])
def test_statement_json_failures_are_value_errors(text, reason):
    with pytest.raises(ValueError) as raised:
        RotationStatement.from_json(text)
    assert not isinstance(raised.value, OrvaneError) and len(raised.value.args) == 1
    message = str(raised.value)
    assert message.startswith("SerializationError: ") and re.search(POSITION, message), message
    if reason:
        assert re.sub(POSITION, "", message) == "SerializationError: " + reason


def test_statement_round_trip(orgs):
    statement = RotationStatement.issue(orgs[0], orgs[1])
    again = RotationStatement.from_json(statement.to_json())
    assert again.to_json() == statement.to_json() and again.verify() is None
    assert (again.previous_did, again.next_did, again.effective_at, again.signature) == (
        statement.previous_did, statement.next_did, statement.effective_at, statement.signature)


# ------------------------------------------------------------ KeyHistory

@pytest.fixture
def abc():
    return TrustAnchor.generate(), TrustAnchor.generate(), TrustAnchor.generate()


def unchanged(history, action, exception, message):
    before = history.to_json()
    with pytest.raises(exception) as raised:
        action()
    assert str(raised.value) == message
    assert history.to_json() == before


def test_constructed_history():
    history = KeyHistory("x")
    assert history.verify("x") == "x" and history.current_did() == "x" and history.dids() == ["x"]
    assert (history.version, history.not_after, history.repudiated) == (0, None, [])
    with pytest.raises(DidError) as raised:
        history.verify("y")
    assert str(raised.value) == BAD_SIGNATURE.format("key history root does not match the trusted anchor")
    with pytest.raises(DidError, match=r"^invalid key material: not a did:key identifier: x$"):
        history.current_anchor("x")


def test_genesis(abc):
    a, _, _ = abc
    history = KeyHistory.genesis(a)
    assert history.current_did() == a.did and history.dids() == [a.did] and history.active_dids() == [a.did]
    assert history.is_current()
    assert history.to_json() == compact({"root_did": a.did, "rotations": [], "repudiated": [], "not_after": None,
                                         "version": 0, "signature": ""})
    assert KeyHistory(a.did).to_json() == history.to_json()
    with pytest.raises(DidError) as raised:
        history.verify_sealed(a.did)
    assert str(raised.value) == NOT_SEALED
    anchor = history.current_anchor(a.did)
    assert anchor.did == a.did and anchor.public_key.bytes == a.public_key.bytes


def test_the_a_b_c_flow(abc):
    """Every step of an organisation rotating twice, with each message it meets."""
    a, b, c = abc
    history = KeyHistory.genesis(a)
    ab = RotationStatement.issue(a, b)
    history.push(ab)
    assert history.current_did() == b.did and history.dids() == [a.did, b.did]
    unchanged(history, lambda: history.push(ab), DidError,
              BAD_SIGNATURE.format(f"rotation does not chain: expected previous_did {b.did}, got {a.did}"))
    unchanged(history, lambda: history.seal(a, 1), DidError,
              BAD_SIGNATURE.format("a key history must be sealed by its current key"))
    history.seal(b, 1)
    assert history.verify_sealed(a.did) == b.did and history.verify_current(a.did) == b.did
    assert history.current_anchor(a.did).did == b.did
    bc = RotationStatement.issue(b, c)
    history.push(bc)
    # Pushed after sealing: the old seal no longer verifies.
    assert history.verify(a.did) == c.did
    with pytest.raises(DidError) as raised:
        history.verify_sealed(a.did)
    assert str(raised.value) == SEAL_FAILS
    history.seal(c, 2)
    assert history.verify_current(a.did) == c.did
    unchanged(history, lambda: history.repudiate(c.did), DidError,
              BAD_SIGNATURE.format("cannot repudiate the current key - rotate to a successor first"))
    unchanged(history, lambda: history.repudiate("did:key:zStranger"), DidError,
              BAD_SIGNATURE.format("cannot repudiate a key outside this history"))
    history.repudiate(a.did)
    assert history.dids() == [a.did, b.did, c.did] and history.active_dids() == [b.did, c.did]
    assert history.repudiated == [a.did]
    with pytest.raises(DidError) as raised:
        history.verify_current(a.did)
    assert str(raised.value) == NOT_SEALED
    history.seal(c, 3)
    assert history.authorize_issuer(a.did, b.did).did == b.did
    assert history.authorize_issuer(a.did, c.did).did == c.did
    for issuer, detail in ((a.did, "issuer has been repudiated"),
                           ("did:key:zStranger", "issuer is not in the verified key history")):
        with pytest.raises(DidError) as raised:
            history.authorize_issuer(a.did, issuer)
        assert str(raised.value) == BAD_SIGNATURE.format(detail)
    with pytest.raises(DidError) as raised:
        history.authorize_issuer(b.did, b.did)
    assert str(raised.value) == BAD_SIGNATURE.format("key history root does not match the trusted anchor")
    # Repudiating again keeps one entry but unseals the history.
    history.repudiate(a.did)
    assert history.repudiated == [a.did]
    with pytest.raises(DidError, match=NOT_SEALED):
        history.authorize_issuer(a.did, b.did)


def test_authorize_issuer_gives_a_verify_only_anchor(abc):
    a, b, _ = abc
    history = KeyHistory.genesis(a)
    history.push(RotationStatement.issue(a, b))
    history.seal(b, 1)
    issuer = history.authorize_issuer(a.did, a.did)
    assert isinstance(issuer, TrustAnchor) and issuer.did == a.did
    with pytest.raises(OrvaneError, match=VERIFY_ONLY):
        RotationStatement.issue(issuer, b)


def test_a_failed_seal_changes_nothing(abc):
    a, b, _ = abc
    history = KeyHistory.genesis(a)
    history.push(RotationStatement.issue(a, b))
    history.seal(b, 1, dt.datetime(2200, 1, 1, tzinfo=UTC))
    sealed = history.to_json()
    # A verify-only key of the current DID cannot sign: the earlier seal stays whole.
    with pytest.raises(OrvaneError) as raised:
        history.seal(TrustAnchor.from_did_key(b.did), 2)
    assert type(raised.value) is OrvaneError and str(raised.value) == VERIFY_ONLY
    assert history.to_json() == sealed and history.version == 1
    assert history.verify_current(a.did) == b.did
    for not_after, exception in ((dt.datetime(2300, 1, 1), TypeError),
                                 (dt.datetime(2300, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=2))), ValueError)):
        with pytest.raises(exception):
            history.seal(b, 9, not_after)
        assert history.to_json() == sealed


def test_seal_expiry(abc):
    a = abc[0]
    history = KeyHistory.genesis(a)
    past = dt.datetime.now(UTC).replace(microsecond=0) - dt.timedelta(seconds=1)
    history.seal(a, 5, past)
    assert not history.is_current() and history.version == 5
    assert history.not_after == past.isoformat()
    assert history.verify_sealed(a.did) == a.did
    with pytest.raises(DidError) as raised:
        history.verify_current(a.did)
    assert str(raised.value) == BAD_SIGNATURE.format("key history seal has expired")
    soon = dt.datetime.now(UTC) + dt.timedelta(seconds=60)
    history.seal(a, 6, soon)
    assert history.is_current() and history.verify_current(a.did) == a.did
    assert history.not_after == soon.isoformat()
    # Sealing does not ask the version to grow.
    history.seal(a, 0)
    assert history.version == 0 and history.not_after is None and history.verify_current(a.did) == a.did
    # An unsealed history without expiry is current.
    assert KeyHistory.genesis(a).is_current()


def test_a_changed_statement_is_refused(abc):
    a, b, _ = abc
    document = json.loads(RotationStatement.issue(a, b).to_json())
    document["next_did"] = TrustAnchor.generate().did
    forged = RotationStatement.from_json(compact(document))
    history = KeyHistory.genesis(a)
    unchanged(history, lambda: history.push(forged), DidError, ROTATION_FAILS)
    # Read from JSON, the same chain is accepted as text and refused by verify.
    text = compact({"root_did": a.did, "rotations": [document]})
    held = KeyHistory.from_json(text)
    with pytest.raises(DidError) as raised:
        held.verify(a.did)
    assert str(raised.value) == ROTATION_FAILS


def sealed_history(a, b, c):
    history = KeyHistory.genesis(a)
    history.push(RotationStatement.issue(a, b))
    history.push(RotationStatement.issue(b, c))
    history.repudiate(b.did)
    history.repudiate(a.did)
    history.seal(c, 4, dt.datetime(2200, 1, 1, 0, 0, 0, 250000, tzinfo=UTC))
    return history


def test_seal_digest_and_signatures_by_independent_peers(abc):
    a, b, c = abc
    document = json.loads(sealed_history(a, b, c).to_json())
    assert list(document) == ["root_did", "rotations", "repudiated", "not_after", "version", "signature"]
    assert document["repudiated"] == [b.did, a.did] and document["not_after"] == "2200-01-01T00:00:00.250Z"
    ed25519_key_of(c).verify(base64.b64decode(document["signature"], validate=True), history_digest(document))
    for rotation, signer in zip(document["rotations"], (a, b)):
        ed25519_key_of(signer).verify(base64.b64decode(rotation["signature"]), rotation_payload(rotation))


def test_history_built_and_sealed_by_peer_keys_verifies():
    keys = [peer_signer("EdDSA") for _ in range(3)]
    rotations = []
    for (private, did), (_, next_did) in zip(keys, keys[1:]):
        rotation = {"previous_did": did, "next_did": next_did, "effective_at": "2025-01-01T00:00:00Z"}
        rotation["signature"] = b64(private.sign(rotation_payload(rotation)))
        rotations.append(rotation)
    document = {"root_did": keys[0][1], "rotations": rotations, "repudiated": [keys[1][1], keys[0][1]],
                "not_after": None, "version": 2**64 - 1, "signature": ""}
    document["signature"] = b64(keys[2][0].sign(history_digest(document)))
    history = KeyHistory.from_json(compact(document))
    assert history.verify_current(keys[0][1]) == keys[2][1]
    assert history.active_dids() == [keys[2][1]] and history.version == 2**64 - 1
    # The order of the repudiations is not sealed.
    document["repudiated"].reverse()
    assert KeyHistory.from_json(compact(document)).verify_sealed(keys[0][1]) == keys[2][1]


@pytest.mark.parametrize("change", [
    lambda d: d["rotations"][0].update(next_did=d["rotations"][0]["next_did"] + "x"),
    lambda d: d["rotations"][1].update(effective_at=seconds_later(d["rotations"][1]["effective_at"])),
    lambda d: d["rotations"][0].update(signature=flip_character(d["rotations"][0]["signature"])),
    lambda d: d["rotations"].reverse(),
    lambda d: d["rotations"].pop(),
], ids=["next_did", "effective_at", "statement signature", "reordered", "cut"])
def test_history_tampering_breaks_the_chain_or_seal(abc, change):
    a, b, c = abc
    document = json.loads(sealed_history(a, b, c).to_json())
    change(document)
    with pytest.raises(DidError):
        KeyHistory.from_json(compact(document)).verify_sealed(a.did)


@pytest.mark.parametrize("change", [
    lambda d: d["repudiated"].pop(),
    lambda d: d["repudiated"].append("did:key:zMore"),
    lambda d: d.update(version=d["version"] + 1),
    lambda d: d.update(not_after=None),
    lambda d: d.update(not_after="2200-01-01T00:00:01Z"),
    lambda d: d.update(signature=flip_character(d["signature"])),
], ids=["repudiation removed", "repudiation added", "version", "expiry removed", "expiry moved", "seal"])
def test_history_tampering_breaks_the_seal(abc, change):
    a, b, c = abc
    document = json.loads(sealed_history(a, b, c).to_json())
    change(document)
    history = KeyHistory.from_json(compact(document))
    assert history.verify(a.did) == c.did  # the chain alone still holds
    with pytest.raises(DidError) as raised:
        history.verify_sealed(a.did)
    assert str(raised.value) == SEAL_FAILS


def test_seal_signature_must_be_strict_base64(abc):
    a, b, c = abc
    document = json.loads(sealed_history(a, b, c).to_json())
    for signature in (document["signature"].replace("=", ""), "-" + document["signature"][1:]):
        with pytest.raises(DidError) as raised:
            KeyHistory.from_json(compact(dict(document, signature=signature))).verify_sealed(a.did)
        assert str(raised.value) == BAD_SIGNATURE.format("seal signature base64: invalid Base64 encoding")


def test_history_round_trip_and_defaults(abc):
    a, b, c = abc
    history = sealed_history(a, b, c)
    text = history.to_json()
    again = KeyHistory.from_json(text)
    assert again.to_json() == text and again.verify_current(a.did) == c.did
    assert again.not_after == "2200-01-01T00:00:00.250+00:00"
    document = json.loads(text)
    # A history holding only its root and rotations: version 0, no expiry, unsealed.
    bare = KeyHistory.from_json(compact({"root_did": a.did, "rotations": document["rotations"]}))
    assert (bare.version, bare.not_after, bare.repudiated) == (0, None, [])
    assert bare.verify(a.did) == c.did
    with pytest.raises(DidError, match=NOT_SEALED):
        bare.verify_sealed(a.did)
    # The array form with its trailing values left out.
    assert KeyHistory.from_json(json.dumps([a.did, []])).to_json() == KeyHistory(a.did).to_json()
    assert KeyHistory.from_json(json.dumps(list(document.values()))).to_json() == text
    # Offsets are converted to UTC.
    moved = KeyHistory.from_json(compact(dict(document, not_after="2026-01-01T01:00:00+01:00")))
    assert json.loads(moved.to_json())["not_after"] == "2026-01-01T00:00:00Z"
    assert moved.not_after == "2026-01-01T00:00:00+00:00"
    # Unknown keys are skipped and not kept.
    assert KeyHistory.from_json(compact(dict(document, extra=[1]))).to_json() == text


def history_failure(text):
    with pytest.raises(SerializationError) as raised:
        KeyHistory.from_json(text)
    message = str(raised.value)
    assert message.startswith("JSON error: ") and re.search(POSITION, message), message
    return re.sub(POSITION, "", message)[len("JSON error: "):]


def test_history_json_failures():
    assert history_failure("{}") == "missing field `root_did`"
    assert history_failure('{"root_did":"x"}') == "missing field `rotations`"
    assert history_failure('{"root_did":"x","rotations":[],"root_did":"y"}') == "duplicate field `root_did`"
    assert history_failure('["x"]') == "invalid length 1, expected struct KeyHistory with 6 elements"
    assert history_failure('"x"') == 'invalid type: string "x", expected struct KeyHistory'
    for version in ("-1", "1.5", str(2**64), '"1"'):
        history_failure('{"root_did":"x","rotations":[],"version":' + version + "}")
    history_failure('{"root_did":"x","rotations":[{"previous_did":"a"}]}')
    history_failure('{"root_did":"x","rotations":[],"not_after":"tomorrow"}')
    history_failure('{"root_did":"x","rotations":[]} []')


def test_push_copies_the_statement(abc):
    a, b, _ = abc
    statement = RotationStatement.issue(a, b)
    text = statement.to_json()
    first, second = KeyHistory.genesis(a), KeyHistory.genesis(a)
    first.push(statement)
    second.push(statement)
    assert statement.to_json() == text and first.to_json() == second.to_json()


# ------------------------------------------------------------ rotated verification

@pytest.fixture
def member(abc):
    """Organisation A rotated to B and sealed its history; a relying party
    trusts A at "verified"."""
    a, b, _ = abc
    history = KeyHistory.genesis(a)
    history.push(RotationStatement.issue(a, b))
    history.seal(b, 1)
    registry = TrustRegistry()
    entry = entry_of(a, "verified", "Org A")
    entry.key_history_url = "https://a.example/keys.json"
    registry.register(entry)
    return a, b, history, registry


def test_rotated_verification_returns_the_root_entry(member):
    a, b, history, registry = member
    for issuer in (a, b):
        found = registry.verify_credential_rotated(issue(issuer), history)
        assert (found.did, found.org_name, found.key_history_url) == (a.did, "Org A", "https://a.example/keys.json")
    # Without the history, B is nobody the registry knows.
    with pytest.raises(DidError, match=r"^DID resolution failed for "):
        registry.verify_credential(issue(b))


def test_rotated_verification_refusals(member):
    a, b, history, registry = member
    stranger = TrustAnchor.generate()
    with pytest.raises(DidError) as raised:
        registry.verify_credential_rotated(issue(stranger), history)
    assert str(raised.value) == BAD_SIGNATURE.format("issuer is not in the verified key history")
    history.repudiate(a.did)
    with pytest.raises(DidError, match=NOT_SEALED):
        registry.verify_credential_rotated(issue(b), history)
    history.seal(b, 2)
    with pytest.raises(DidError) as raised:
        registry.verify_credential_rotated(issue(a), history)
    assert str(raised.value) == BAD_SIGNATURE.format("issuer has been repudiated")
    assert registry.verify_credential_rotated(issue(b), history).did == a.did
    # The level is the root's: a rotation does not escape it.
    registry.minimum_trust_level = "authoritative"
    with pytest.raises(CredentialError) as raised:
        registry.verify_credential_rotated(issue(b), history)
    assert str(raised.value) == "VC proof verification failed: issuer trust level Verified below minimum Authoritative"
    # An unregistered root.
    with pytest.raises(DidError, match=r"^DID resolution failed for "):
        TrustRegistry().verify_credential_rotated(issue(b), history)


def test_rotated_verification_checks_the_credential(member):
    a, b, history, registry = member
    document = json.loads(issue(b).to_json())
    document["credential_subject"]["tools"].append("admin")
    with pytest.raises(CredentialError):
        registry.verify_credential_rotated(CapabilityCredential.from_json(json.dumps(document)), history)
    document = json.loads(issue(b).to_json())
    document["expiration_date"] = "2001-02-03T04:05:06Z"
    with pytest.raises(CredentialExpiredError, match=r"^credential expired at 2001-02-03T04:05:06\+00:00$"):
        registry.verify_credential_rotated(CapabilityCredential.from_json(json.dumps(document)), history)


def test_registry_trusts_the_signed_config_it_loads_from_another_party(member):
    """The relying party receives its trust list as a signed config and a key
    history by its address; neither the config nor the history is trusted
    before verification."""
    a, b, history, registry = member
    operator = TrustAnchor.generate()
    text = registry.export_valid_until(operator, 9, dt.datetime(2200, 1, 1, tzinfo=UTC)).to_json()
    loaded = TrustRegistry.from_config(SignedTrustConfig.from_json(text), operator)
    assert loaded.minimum_trust_level == "self_asserted"
    received = KeyHistory.from_json(history.to_json())
    assert loaded.verify_credential_rotated(issue(b), received).key_history_url == "https://a.example/keys.json"
