"""AuthzDecision, AdrStream and AdrCheckpoint: the binding contract (signatures,
docstrings, properties, reprs, argument conversion, exception classes, the
JSON failure form, the stream that advances in place), the main flows, and
cross-checks of the record digest, the genesis head and the chain fold
rebuilt with hashlib, and of the checkpoint signature verified with
cryptography. Every boundary of the core itself is the C++ tests' concern."""

import base64
import datetime as dt
import hashlib
import json
import re
import struct

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

import orvane
from orvane import (
    AdrCheckpoint,
    AdrStream,
    AgentIdentity,
    AuthzDecision,
    CapabilityClaims,
    CapabilityCredential,
    DelegationToken,
    HumanAuthorization,
    Scope,
    TrustAnchor,
)

UTC = dt.timezone.utc
PRINCIPAL = "did:web:idp.example:u:alice"
KINDS = ["mint", "attenuate", "verify", "verify_rooted", "presentation", "revocation"]
SIGNALS = ["scope_widening_attempt", "delegation_depth_exceeded", "expired", "revoked", "issuer_mismatch",
           "unrooted_authority", "signature_invalid", "action_denied", "proof_of_possession_failed", "other"]
ISSUER_MISMATCH = "VC proof verification failed: checkpoint issuer does not match the anchor"
DOES_NOT_VERIFY = "VC proof verification failed: checkpoint signature does not verify"
PROPERTIES = ["id", "seq", "timestamp", "kind", "decision", "allowed", "subject_did", "root_agent_did", "issuer_did",
              "vc_id", "action", "principal_did", "accountable_party", "accountability_source", "party_version",
              "party_commitment", "evaluation", "admission", "depth", "max_depth", "signals", "reason"]


class World:
    """An anchor's credential for `agent`, bound to a human principal, and a
    chain agent -> sub -> leaf."""

    def __init__(self):
        self.anchor = TrustAnchor.generate()
        self.agent = AgentIdentity.create_did_key()
        self.sub = AgentIdentity.create_did_key()
        self.leaf_agent = AgentIdentity.create_did_key()
        grant = HumanAuthorization(PRINCIPAL, "https://idp.example", "alice", dt.datetime(2200, 1, 1, tzinfo=UTC))
        claims = CapabilityClaims(["read", "write"], 3, 3600, on_behalf_of=grant)
        self.vc = CapabilityCredential.issue(self.anchor, self.agent.did, claims)
        self.root = DelegationToken.mint(self.vc, Scope(["read", "write"], None, 3), 600, self.agent)
        self.leaf = self.root.attenuate(Scope(["read"]), 300, self.sub).attenuate(Scope(["read"]), 60,
                                                                                  self.leaf_agent)
        autonomous = CapabilityCredential.issue(self.anchor, self.agent.did, CapabilityClaims(["read"], 1, 600))
        self.autonomous = DelegationToken.mint(autonomous, Scope(["read"], None, 1), 600, self.agent)


@pytest.fixture(scope="module")
def w():
    return World()


def full(w):
    """A record with every optional field present."""
    record = AuthzDecision.from_token("verify_rooted", w.leaf, "read", False, "action_denied", "not today\n\"x\"")
    record = record.with_accountability("release desk", "attested", 2**64 - 1, "c0ffee")
    return record.with_verdicts("allow", "deny")


def bare(w):
    """A record with none present."""
    return AuthzDecision.allow("verify", w.agent.did)


# ------------------------------------------------------------ independent peers

def lp(text):
    data = text.encode()
    return struct.pack("<Q", len(data)) + data


def present(text):
    return b"\x00" if text is None else b"\x01" + lp(text)


def whole_seconds(text):
    """Whole Unix seconds of RFC 3339 text in UTC, the fraction dropped, read independently."""
    for suffix in ("Z", "+00:00"):
        if text.endswith(suffix):
            text = text[: -len(suffix)]
            break
    else:
        raise AssertionError(f"not UTC: {text}")
    return int(dt.datetime.fromisoformat(text.partition(".")[0]).replace(tzinfo=UTC).timestamp())


def record_digest(document):
    """The record digest framed by hand from the record's JSON document, in the
    table's order: action and reason with no presence byte, the other seven
    optional fields behind one, in an order that is not the JSON key order."""
    framed = b"orvane-adr-record-v2" + lp(document["id"]) + struct.pack("<q", whole_seconds(document["timestamp"]))
    for key in ("kind", "decision", "subject_did", "root_agent_did", "issuer_did", "vc_id"):
        framed += lp(document[key])
    framed += lp(document["action"] or "")
    framed += struct.pack("<I", document["depth"]) + struct.pack("<I", document["max_depth"])
    framed += struct.pack("<Q", len(document["signals"])) + b"".join(lp(s) for s in document["signals"])
    framed += lp(document["reason"] or "")
    for key in ("principal_did", "accountable_party", "accountability_source"):
        framed += present(document.get(key))
    version = document.get("party_version")
    framed += b"\x00" if version is None else b"\x01" + struct.pack("<Q", version)
    for key in ("party_commitment", "evaluation", "admission"):
        framed += present(document.get(key))
    return hashlib.sha256(framed).digest()


CHAIN_TAG = b"orvane-adr-chain-v1"


def genesis():
    return hashlib.sha256(CHAIN_TAG).digest()


def fold(head, seq, digest):
    return hashlib.sha256(CHAIN_TAG + head + struct.pack("<Q", seq) + digest).digest()


def checkpoint_payload(document):
    return hashlib.sha256(b"orvane-adr-checkpoint-v1" + struct.pack("<Q", document["count"]) +
                          lp(document["head"]) + lp(document["issuer_did"])).digest()


# ------------------------------------------------------------ the classes

def test_signatures_and_docstrings():
    signatures = {
        AuthzDecision.from_token: "(kind, token, action=None, allow=True, signal=None, reason=None)",
        AuthzDecision.allow: "(kind, subject_did)",
        AuthzDecision.deny: "(kind, subject_did, signal, reason)",
        AuthzDecision.from_json: "(s)",
        AuthzDecision.with_accountability: "($self, party, source=None, party_version=None, party_commitment=None)",
        AuthzDecision.with_verdicts: "($self, evaluation=None, admission=None)",
        AuthzDecision.to_json: "($self)",
        AuthzDecision.digest_hex: "($self)",
        AdrStream.record: "($self, decision)",
        AdrStream.head: "($self)",
        AdrStream.count: "($self)",
        AdrStream.sign_checkpoint: "($self, anchor)",
        AdrStream.replay: "(decisions)",
        AdrCheckpoint.verify: "($self, anchor)",
        AdrCheckpoint.to_json: "($self)",
        AdrCheckpoint.from_json: "(s)",
    }
    for method, signature in signatures.items():
        assert method.__text_signature__ == signature, method.__name__
        assert method.__doc__, method.__name__
    for cls, static in ((AuthzDecision, ("from_token", "allow", "deny", "from_json")), (AdrStream, ("replay",)),
                        (AdrCheckpoint, ("from_json",))):
        for name in static:
            assert isinstance(vars(cls)[name], staticmethod), name
    assert AdrStream.__text_signature__ == "()"
    assert AuthzDecision.__text_signature__ is None and AdrCheckpoint.__text_signature__ is None
    for cls in (AuthzDecision, AdrStream, AdrCheckpoint):
        assert cls.__doc__


@pytest.mark.parametrize("cls", [AuthzDecision, AdrCheckpoint])
def test_no_constructor(cls):
    with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
        cls()


def test_properties_are_read_only_and_named_as_documented(w):
    record = full(w)
    names = sorted(name for name, value in vars(AuthzDecision).items()
                   if type(value).__name__ == "getset_descriptor")
    assert names == sorted(PROPERTIES) and len(PROPERTIES) == 22
    for name in PROPERTIES:
        with pytest.raises(AttributeError):
            setattr(record, name, None)
    checkpoint = AdrStream().sign_checkpoint(w.anchor)
    assert sorted(name for name, value in vars(AdrCheckpoint).items()
                  if type(value).__name__ == "getset_descriptor") == ["count", "head", "issuer_did", "signature"]
    with pytest.raises(AttributeError):
        checkpoint.count = 3


def test_from_token_reads_the_chain(w):
    allowed = AuthzDecision.from_token("verify_rooted", w.leaf, "read")
    assert (allowed.kind, allowed.decision, allowed.allowed, allowed.signals, allowed.reason) == (
        "verify_rooted", "allow", True, [], None)
    assert (allowed.subject_did, allowed.root_agent_did) == (w.leaf_agent.did, w.agent.did)
    assert (allowed.issuer_did, allowed.vc_id, allowed.principal_did) == (w.anchor.did, w.vc.id, PRINCIPAL)
    assert (allowed.depth, allowed.max_depth, allowed.action, allowed.seq) == (2, 3, "read", 0)
    for name in ("accountable_party", "accountability_source", "party_version", "party_commitment", "evaluation",
                 "admission"):
        assert getattr(allowed, name) is None, name
    assert re.fullmatch(r"urn:adr:[0-9a-f]{32}", allowed.id)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", allowed.timestamp)

    autonomous = AuthzDecision.from_token("mint", w.autonomous)
    assert (autonomous.principal_did, autonomous.action, autonomous.depth) == (None, None, 0)
    assert autonomous.subject_did == autonomous.root_agent_did == w.agent.did

    # With allow, signal and reason are not looked at, not even a signal that names none.
    ignored = AuthzDecision.from_token("verify", w.leaf, None, True, "no such signal", "ignored")
    assert (ignored.decision, ignored.signals, ignored.reason) == ("allow", [], None)

    denied = AuthzDecision.from_token("verify", w.leaf, allow=False)
    assert (denied.decision, denied.allowed, denied.signals, denied.reason) == ("deny", False, ["other"], None)
    for signal in SIGNALS:
        record = AuthzDecision.from_token("presentation", w.leaf, "read", False, signal, "because")
        assert (record.signals, record.reason) == ([signal], "because")


def test_allow_and_deny(w):
    allowed = AuthzDecision.allow("revocation", "did:key:z6MkS")
    assert (allowed.kind, allowed.decision, allowed.subject_did, allowed.signals, allowed.reason) == (
        "revocation", "allow", "did:key:z6MkS", [], None)
    assert (allowed.root_agent_did, allowed.issuer_did, allowed.vc_id, allowed.action) == ("", "", "", None)
    assert (allowed.depth, allowed.max_depth, allowed.principal_did) == (0, 0, None)
    denied = AuthzDecision.deny("mint", "did:key:z6MkS", "expired", "too late")
    assert (denied.decision, denied.signals, denied.reason) == ("deny", ["expired"], "too late")
    assert AuthzDecision.allow("verify", "x").id != AuthzDecision.allow("verify", "x").id


def test_names_are_exact(w):
    for kind in KINDS:
        assert AuthzDecision.allow(kind, "did:x").kind == kind
    refusals = [
        (lambda: AuthzDecision.allow("Verify", "did:x"), "unknown decision kind: Verify"),
        (lambda: AuthzDecision.allow(" verify", "did:x"), "unknown decision kind:  verify"),
        (lambda: AuthzDecision.deny("verify", "did:x", "Expired", "r"), "unknown signal: Expired"),
        (lambda: AuthzDecision.deny("verify", "did:x", "", "r"), "unknown signal: "),
        (lambda: AuthzDecision.deny("nope", "did:x", "nope", "r"), "unknown decision kind: nope"),
        (lambda: AuthzDecision.from_token("verify", w.leaf, None, False, "expired ", None), "unknown signal: expired "),
        (lambda: AuthzDecision.from_token("sign", w.leaf), "unknown decision kind: sign"),
    ]
    for call, text in refusals:
        with pytest.raises(ValueError) as raised:
            call()
        assert raised.value.args == (text,)


def test_argument_types(w):
    refusals = [
        lambda: AuthzDecision.from_token(1, w.leaf),
        lambda: AuthzDecision.from_token("verify", "token"),
        lambda: AuthzDecision.from_token("verify", w.leaf, b"read"),
        lambda: AuthzDecision.from_token("verify", w.leaf, None, 1),
        lambda: AuthzDecision.from_token("verify", w.leaf, None, False, 3),
        lambda: AuthzDecision.from_token("verify", w.leaf, None, False, None, 3),
        lambda: AuthzDecision.allow("verify", None),
        lambda: AuthzDecision.deny("verify", "did:x", None, "r"),
        lambda: AuthzDecision.deny("verify", "did:x", "other", None),
        lambda: AuthzDecision.deny("verify", "did:x", "other"),
        lambda: bare(w).with_accountability(),
        lambda: bare(w).with_accountability(1),
        lambda: bare(w).with_accountability(None, party_version="1"),
        lambda: bare(w).with_verdicts(True),
        lambda: AdrStream().record("record"),
        lambda: AdrStream().sign_checkpoint(w.agent),
        lambda: AdrStream.replay("abc"),
        lambda: AdrStream.replay([bare(w), "x"]),
        lambda: AdrStream.replay({bare(w)}),
        lambda: AdrStream.replay(None),
        lambda: AdrStream().sign_checkpoint(w.anchor).verify("anchor"),
        lambda: AuthzDecision.from_json(b"{}"),
        lambda: AdrCheckpoint.from_json(None),
    ]
    for call in refusals:
        with pytest.raises(TypeError):
            call()
    # The token argument is named.
    with pytest.raises(TypeError, match="^argument 'token': "):
        AuthzDecision.from_token("verify", "token")
    with pytest.raises(TypeError, match="^argument 'allow': "):
        AuthzDecision.from_token("verify", w.leaf, None, 1)
    with pytest.raises(TypeError, match="^argument 'decisions': Can't extract `str` to `Vec`$"):
        AdrStream.replay("abc")
    for bad in (-1, 2**64):
        with pytest.raises(OverflowError):
            bare(w).with_accountability("p", None, bad)


def test_with_accountability_replaces_all_four(w):
    record = full(w)
    assert (record.accountable_party, record.accountability_source, record.party_version,
            record.party_commitment) == ("release desk", "attested", 2**64 - 1, "c0ffee")
    only_party = record.with_accountability("desk")
    assert (only_party.accountable_party, only_party.accountability_source, only_party.party_version,
            only_party.party_commitment) == ("desk", None, None, None)
    cleared = record.with_accountability(None)
    assert (cleared.accountable_party, cleared.accountability_source, cleared.party_version,
            cleared.party_commitment) == (None, None, None, None)
    anything = bare(w).with_accountability(None, "not a source at all", 0, "not hex")
    assert (anything.accountability_source, anything.party_version, anything.party_commitment) == (
        "not a source at all", 0, "not hex")
    # The copy keeps the rest; the original is unchanged.
    assert (only_party.id, only_party.timestamp, only_party.seq, only_party.signals) == (
        record.id, record.timestamp, record.seq, record.signals)
    assert record.accountable_party == "release desk"


def test_with_verdicts(w):
    denied = AuthzDecision.deny("verify", "did:x", "other", "r")
    both = denied.with_verdicts("allow", "deny")
    assert (both.evaluation, both.admission, both.decision) == ("allow", "deny", "deny")
    cleared = both.with_verdicts()
    assert (cleared.evaluation, cleared.admission) == (None, None)
    for args, shown in ((("Allow",), '"Allow"'), ((None, "DENY"), '"DENY"'), (("allow", "no\n"), '"no\\n"'),
                        (('say "yes"',), '"say \\"yes\\""')):
        with pytest.raises(ValueError) as raised:
            both.with_verdicts(*args)
        assert raised.value.args == (f'unknown decision {shown} (expected "allow" or "deny")',)


def test_repr(w):
    assert repr(AuthzDecision.allow("verify", "did:key:z6MkS")) == (
        'AuthzDecision(kind=verify, decision=allow, subject="did:key:z6MkS", seq=0)')
    stream = AdrStream()
    stream.record(bare(w))
    stamped = stream.record(AuthzDecision.deny("mint", 'did:"odd"\n', "other", "r"))
    assert repr(stamped) == 'AuthzDecision(kind=mint, decision=deny, subject="did:\\"odd\\"\\n", seq=1)'


def test_getters_return_new_objects(w):
    record = full(w)
    assert record.signals is not record.signals
    record.signals.append("x")
    assert record.signals == ["action_denied"]


# ------------------------------------------------------------ JSON

def test_json_round_trip_to_the_nanosecond(w):
    for record in (full(w), bare(w)):
        back = AuthzDecision.from_json(record.to_json())
        assert back.to_json() == record.to_json()
        assert back.digest_hex() == record.digest_hex()
        for name in PROPERTIES:
            assert getattr(back, name) == getattr(record, name), name


def test_json_form(w):
    document = json.loads(bare(w).to_json())
    assert list(document) == ["id", "seq", "timestamp", "kind", "decision", "subject_did", "root_agent_did",
                              "issuer_did", "vc_id", "action", "depth", "max_depth", "signals", "reason"]
    assert (document["action"], document["reason"], document["signals"]) == (None, None, [])
    text = full(w).to_json()
    document = json.loads(text)
    assert list(document) == ["id", "seq", "timestamp", "kind", "decision", "subject_did", "root_agent_did",
                              "issuer_did", "vc_id", "action", "principal_did", "accountable_party",
                              "party_version", "party_commitment", "evaluation", "admission",
                              "accountability_source", "depth", "max_depth", "signals", "reason"]
    assert document["timestamp"].endswith("Z")
    # Compact: no white space between tokens.
    assert text == json.dumps(document, separators=(",", ":"), ensure_ascii=False)


def test_timestamps_keep_every_nanosecond(w):
    document = json.loads(bare(w).to_json())
    for written, timestamp in (("2024-05-01T12:00:00Z", "2024-05-01T12:00:00+00:00"),
                               ("2024-05-01T12:00:00.12Z", "2024-05-01T12:00:00.120+00:00"),
                               ("2024-05-01T12:00:00.000123456Z", "2024-05-01T12:00:00.000123456+00:00"),
                               ("2024-05-01T14:00:00.000123+02:00", "2024-05-01T12:00:00.000123+00:00"),
                               ("2024-05-01T12:00:00.000000005Z", "2024-05-01T12:00:00.000000005+00:00")):
        document["timestamp"] = written
        record = AuthzDecision.from_json(json.dumps(document))
        assert record.timestamp == timestamp
        assert json.loads(record.to_json())["timestamp"] == timestamp.replace("+00:00", "Z")


def test_json_failures_are_value_errors(w):
    document = json.loads(full(w).to_json())
    del document["signals"]
    texts = [json.dumps(document), "", "[]", '"x"', full(w).to_json() + " 1",
             full(w).to_json().replace('"kind":"verify_rooted"', '"kind":"Verify_rooted"')]
    for text in texts:
        with pytest.raises(ValueError) as raised:
            AuthzDecision.from_json(text)
        assert type(raised.value) is ValueError
        assert raised.value.args[0].startswith("SerializationError: "), text
        assert re.search(r" at line \d+ column \d+$", raised.value.args[0]), text
    with pytest.raises(ValueError, match=r"^SerializationError: missing field `signals` at line 1 column \d+$"):
        AuthzDecision.from_json(json.dumps(document))
    for text in ('{"count":1,"issuer_did":"d","signature":"s"}', "[1,2]", "{"):
        with pytest.raises(ValueError, match="^SerializationError: "):
            AdrCheckpoint.from_json(text)
    with pytest.raises(ValueError, match=r"^SerializationError: missing field `head` at line 1 column 44$"):
        AdrCheckpoint.from_json('{"count":1,"issuer_did":"d","signature":"s"}')


# ------------------------------------------------------------ the stream

def test_record_stamps_a_copy(w):
    stream = AdrStream()
    given = full(w)
    first = stream.record(given)
    second = stream.record(given)
    assert (first.seq, second.seq, given.seq, stream.count()) == (0, 1, 0, 2)
    assert first.id == second.id == given.id
    assert first is not given and second is not first
    again = AdrStream().record(second)
    assert (again.seq, second.seq) == (0, 1)


def test_replay(w):
    stream = AdrStream()
    assert AdrStream.replay([]) == AdrStream.replay(()) == stream.head()
    records = [stream.record(r) for r in (full(w), bare(w), AuthzDecision.from_token("mint", w.autonomous))]
    assert AdrStream.replay(records) == AdrStream.replay(tuple(records)) == stream.head()
    exported = [AuthzDecision.from_json(r.to_json()) for r in records]
    assert AdrStream.replay(exported) == stream.head()
    for altered in (records[::-1], records[:2], records[1:], records + records[-1:]):
        assert AdrStream.replay(altered) != stream.head()


def test_tampering_with_any_field_changes_the_replayed_head(w):
    stream = AdrStream()
    records = [stream.record(r) for r in (full(w), bare(w))]
    changes = {
        "id": "urn:adr:" + "0" * 32, "seq": 5, "timestamp": "2000-01-01T00:00:00Z", "kind": "mint",
        "decision": "allow", "subject_did": "did:x", "root_agent_did": "did:y", "issuer_did": "did:z",
        "vc_id": "urn:vc:x", "action": "write", "principal_did": "did:p", "accountable_party": "p",
        "party_version": 3, "party_commitment": "cc", "evaluation": "deny", "admission": "allow",
        "accountability_source": "policy", "depth": 9, "max_depth": 9, "signals": ["other", "other"],
        "reason": "changed",
    }
    for index in range(len(records)):
        for key, value in changes.items():
            document = json.loads(records[index].to_json())
            if document.get(key) == value:
                continue
            document[key] = value
            tampered = list(records)
            tampered[index] = AuthzDecision.from_json(json.dumps(document))
            assert AdrStream.replay(tampered) != stream.head(), (index, key)


def test_a_refused_argument_leaves_the_stream_as_it_was(w):
    stream = AdrStream()
    stream.record(bare(w))
    head = stream.head()
    for wrong in (None, "record", AdrStream().sign_checkpoint(w.anchor)):
        with pytest.raises(TypeError, match="^argument 'decision': "):
            stream.record(wrong)
    assert (stream.head(), stream.count()) == (head, 1)


# ------------------------------------------------------------ checkpoints

@pytest.mark.parametrize("algorithm", ["ed25519", "p256"])
def test_checkpoint_signature_verifies_with_cryptography(w, algorithm):
    anchor = TrustAnchor.create_did_key(algorithm)
    stream = AdrStream()
    for record in (full(w), bare(w), full(w)):
        stream.record(record)
    checkpoint = stream.sign_checkpoint(anchor)
    assert (checkpoint.count, checkpoint.head, checkpoint.issuer_did) == (3, stream.head(), anchor.did)
    document = json.loads(checkpoint.to_json())
    assert list(document) == ["count", "head", "issuer_did", "signature"]
    signature = base64.b64decode(checkpoint.signature, validate=True)
    payload = checkpoint_payload(document)
    key = anchor.public_key.bytes
    if algorithm == "ed25519":
        Ed25519PublicKey.from_public_bytes(key).verify(signature, payload)
    else:
        ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), key).verify(signature, payload,
                                                                                 ec.ECDSA(hashes.SHA256()))
    assert checkpoint.verify(anchor) is None
    assert checkpoint.verify(TrustAnchor.from_did_key(anchor.did)) is None
    back = AdrCheckpoint.from_json(checkpoint.to_json())
    assert (back.count, back.head, back.issuer_did, back.signature) == (
        checkpoint.count, checkpoint.head, checkpoint.issuer_did, checkpoint.signature)
    assert back.verify(anchor) is None


def test_checkpoint_failures(w):
    stream = AdrStream()
    stream.record(bare(w))
    checkpoint = stream.sign_checkpoint(w.anchor)
    document = json.loads(checkpoint.to_json())

    def changed(**members):
        return AdrCheckpoint.from_json(json.dumps({**document, **members}))

    other = TrustAnchor.generate()
    cases = [
        (checkpoint, other, ISSUER_MISMATCH),
        (changed(count=2), w.anchor, DOES_NOT_VERIFY),
        (changed(head=document["head"].upper()), w.anchor, DOES_NOT_VERIFY),
        (changed(issuer_did=other.did), w.anchor, ISSUER_MISMATCH),
        (changed(issuer_did=other.did), other, DOES_NOT_VERIFY),
        (changed(issuer_did=other.did, signature="!!"), w.anchor, ISSUER_MISMATCH),
        (changed(signature="!!!!"), w.anchor, "VC proof verification failed: signature base64: "),
    ]
    for candidate, anchor, message in cases:
        with pytest.raises(orvane.CredentialError) as raised:
            candidate.verify(anchor)
        assert type(raised.value) is orvane.CredentialError
        assert raised.value.args[0].startswith(message), message

    head = stream.head()
    verify_only = TrustAnchor.from_did_key(w.anchor.did)
    with pytest.raises(orvane.OrvaneError) as raised:
        stream.sign_checkpoint(verify_only)
    assert type(raised.value) is orvane.OrvaneError
    assert raised.value.args == (
        "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign",)
    assert (stream.head(), stream.count()) == (head, 1)


def test_checkpoint_of_a_new_stream(w):
    checkpoint = AdrStream().sign_checkpoint(w.anchor)
    assert (checkpoint.count, checkpoint.head) == (0, genesis().hex())
    assert checkpoint.verify(w.anchor) is None


# ------------------------------------------------------------ cross-checks with hashlib

def test_genesis_head_is_the_chain_tag_hashed_alone():
    assert AdrStream().head() == genesis().hex() == hashlib.sha256(b"orvane-adr-chain-v1").hexdigest()
    assert AdrStream.replay([]) == genesis().hex()


def test_record_digests_against_hashlib(w):
    records = [
        full(w),
        bare(w),
        AuthzDecision.from_token("verify", w.autonomous),
        AuthzDecision.from_token("attenuate", w.leaf, "", False, None, ""),
        AuthzDecision.deny("revocation", "did:key:z6Mk\u00e9", "revoked", "list 7, entry 3"),
        bare(w).with_accountability(None, None, 0),
        bare(w).with_accountability("", "", None, ""),
        bare(w).with_verdicts(None, "deny"),
    ]
    for record in records:
        assert bytes.fromhex(record.digest_hex()) == record_digest(json.loads(record.to_json()))


def test_digest_invariances(w):
    document = json.loads(full(w).to_json())
    record = AuthzDecision.from_json(json.dumps(document))
    same = [dict(document, seq=7), dict(document, timestamp=re.sub(r"\.\d+Z$", "Z", document["timestamp"]))]
    for variant in same:
        assert AuthzDecision.from_json(json.dumps(variant)).digest_hex() == record.digest_hex()
    sparse = json.loads(bare(w).to_json())
    empty = dict(sparse, action="", reason="")
    assert AuthzDecision.from_json(json.dumps(empty)).digest_hex() == bare_digest(sparse)
    for key, value in (("principal_did", ""), ("party_version", 0)):
        assert AuthzDecision.from_json(json.dumps(dict(sparse, **{key: value}))).digest_hex() != bare_digest(sparse)


def bare_digest(document):
    return AuthzDecision.from_json(json.dumps(document)).digest_hex()


def test_chain_fold_against_hashlib(w):
    stream = AdrStream()
    head = genesis()
    records = [full(w), bare(w), AuthzDecision.from_token("presentation", w.leaf, "read", False, "expired", None),
               full(w).with_accountability(None).with_verdicts()]
    for seq, record in enumerate(records):
        stamped = stream.record(record)
        head = fold(head, seq, record_digest(json.loads(stamped.to_json())))
        assert stream.head() == head.hex()
        assert stream.count() == seq + 1
