"""AuditLog and AuditCompositor: the binding contract (signatures, docstrings,
lengths, argument conversion, exception classes, the ValueError form of JSON
failures), the flow of two organisations, and cross-checks: the record
commitment, the commitment signing payload and the compositor root rebuilt
with hashlib from the published framing, exported signatures verified with
cryptography, and commitments signed by cryptography's own keys ingested.
Every boundary of the core itself is the C++ tests' concern."""

import base64
import hashlib
import json
import re
import struct

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

import orvane
from orvane import AuditCompositor, AuditLog, TrustAnchor
from reference_codecs import length_prefixed as lp
from reference_codecs import peer_signer, unix_seconds

FLOW = "urn:vc:orvane:flow-1"
RECORD_TAG = b"orvane-audit-record-v1"
COMMITMENT_TAG = b"orvane-audit-commitment-v1"
DOES_NOT_VERIFY = "VC proof verification failed: commitment signature does not verify"
ORG_MISMATCH = "VC proof verification failed: commitment org_id does not match the anchor"
NO_ENTRY = "VC proof verification failed: no composited entry for this record"
NO_PRIVATE_KEY = "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"


def record_commitment(record):
    """The record commitment framed by hand from a revealed record's JSON document."""
    framed = RECORD_TAG + lp(record["correlation_id"]) + lp(record["org_id"]) + struct.pack("<Q", record["seq"])
    framed += lp(record["agent_did"]) + lp(record["action"]) + lp(record["outcome"])
    salt = bytes.fromhex(record["salt"])
    framed += struct.pack("<q", unix_seconds(record["timestamp"])) + struct.pack("<Q", len(salt)) + salt
    return hashlib.sha256(framed).hexdigest()


def entry_framing(entry):
    return (lp(entry["org_id"]) + struct.pack("<Q", entry["seq"]) +
            struct.pack("<q", unix_seconds(entry["timestamp"])) + lp(entry["commitment"]))


def signing_payload(commitment):
    return hashlib.sha256(COMMITMENT_TAG + lp(commitment["correlation_id"]) + entry_framing(commitment)).digest()


def root_hash(correlation_id, entries):
    return hashlib.sha256(COMMITMENT_TAG + lp(correlation_id) + b"".join(map(entry_framing, entries))).hexdigest()


def verify_with_cryptography(anchor, payload, signature_text):
    signature = base64.b64decode(signature_text, validate=True)
    key = anchor.public_key.bytes
    if anchor.public_key.algorithm == "ed25519":
        Ed25519PublicKey.from_public_bytes(key).verify(signature, payload)
    else:
        ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), key).verify(signature, payload,
                                                                                 ec.ECDSA(hashes.SHA256()))


class Org:
    """An organisation's anchor and its log of one flow with `steps` records."""

    def __init__(self, steps=("search", "read"), algorithm="ed25519"):
        self.anchor = TrustAnchor.create_did_key(algorithm)
        self.log = AuditLog(FLOW, self.anchor.did)
        for step in steps:
            self.log.record("did:key:z6MkAgent", step, "ok")

    def export(self):
        return self.log.export(self.anchor)


def peer_commitments(private, did, items):
    """Commitments made and signed by cryptography's key alone: (seq, timestamp, commitment) each."""
    out = []
    for seq, timestamp, commitment in items:
        c = {"correlation_id": FLOW, "org_id": did, "seq": seq, "timestamp": timestamp, "commitment": commitment}
        payload = signing_payload(c)
        if isinstance(private, ec.EllipticCurvePrivateKey):
            signature = private.sign(payload, ec.ECDSA(hashes.SHA256()))
        else:
            signature = private.sign(payload)
        out.append(dict(c, signature=base64.b64encode(signature).decode()))
    return json.dumps(out)


# ------------------------------------------------------------ the classes

def test_signatures_and_docstrings():
    methods = {
        AuditLog.record: ("($self, agent_did, action, outcome)",
                          "Append an action; returns its per-org sequence number."),
        AuditLog.export: ("($self, anchor)", "Export signed commitments to share, as a JSON array string."),
        AuditLog.reveal: ("($self, seq)", "Selectively reveal one raw record as a JSON string (or ``None``)."),
        AuditCompositor.ingest: ("($self, commitments_json, org_anchor)",
                                 "Ingest one org's exported commitments (the JSON from ``AuditLog.export``),\n"
                                 "verifying every signature against ``org_anchor``."),
        AuditCompositor.chain_of_custody: ("($self)", "The merged chain-of-custody as a JSON array string."),
        AuditCompositor.root_hash: ("($self)", "A single tamper-evident digest over the whole ordered chain."),
        AuditCompositor.verify_revealed: ("($self, record_json)",
                                          "Verify a selectively-revealed record (the JSON from ``AuditLog.reveal``)\n"
                                          "against the composited commitment."),
    }
    for method, (signature, doc) in methods.items():
        assert method.__text_signature__ == signature, method.__name__
        assert method.__doc__ == doc, method.__name__
    assert AuditLog.__text_signature__ == "(correlation_id, org_id)"
    assert AuditCompositor.__text_signature__ == "(correlation_id)"
    assert AuditLog.__doc__ == ("An org's private, append-only audit log for one correlation id. Only the\n"
                                "signed commitments (from ``export``) are ever shared.")
    assert AuditCompositor.__doc__ == ("Merges multiple orgs' commitments into one verifiable, ordered\n"
                                       "chain-of-custody - without seeing raw logs.")
    names = orvane.__all__
    assert names.index("AuditLog") + 1 == names.index("AuditCompositor")
    for cls in (AuditLog, AuditCompositor):
        assert not [name for name in vars(cls) if not name.startswith("_") and
                    not callable(getattr(cls, name))], "no properties"


@pytest.mark.parametrize("call", [
    lambda: AuditLog(FLOW),
    lambda: AuditLog(FLOW, 1),
    lambda: AuditLog(correlation_id=FLOW, org=""),
    lambda: AuditCompositor(b"flow"),
    lambda: AuditLog(FLOW, "o").record("a", "b"),
    lambda: AuditLog(FLOW, "o").record("a", "b", None),
    lambda: AuditLog(FLOW, "o").export("anchor"),
    lambda: AuditLog(FLOW, "o").reveal("0"),
    lambda: AuditLog(FLOW, "o").reveal(1.0),
    lambda: AuditCompositor(FLOW).ingest("[]"),
    lambda: AuditCompositor(FLOW).ingest(b"[]", TrustAnchor.generate()),
    lambda: AuditCompositor(FLOW).ingest("[]", "anchor"),
    lambda: AuditCompositor(FLOW).verify_revealed(None),
    lambda: AuditCompositor(FLOW).root_hash(1),
])
def test_argument_types(call):
    with pytest.raises(TypeError):
        call()


def test_argument_type_errors_name_the_parameter():
    with pytest.raises(TypeError, match="argument 'org_anchor'"):
        AuditCompositor(FLOW).ingest("[]", "anchor")
    with pytest.raises(TypeError, match="argument 'seq'"):
        AuditLog(FLOW, "o").reveal("0")
    with pytest.raises(TypeError, match="argument 'record_json'"):
        AuditCompositor(FLOW).verify_revealed(None)


# ------------------------------------------------------------ the log

def test_a_log_numbers_its_records_from_zero():
    log = AuditLog(FLOW, "did:web:org-a.example")
    assert len(log) == 0
    assert log.reveal(0) is None
    assert log.record("did:key:z6MkA", "search", "ok") == 0
    assert log.record(agent_did="did:key:z6MkB", action="", outcome="denied") == 1
    assert len(log) == 2
    assert log.reveal(2) is None
    assert log.reveal(2**64 - 1) is None
    for seq in (-1, 2**64):
        with pytest.raises(OverflowError):
            log.reveal(seq)
    with pytest.raises(TypeError):
        log.reveal("1")


def test_a_revealed_record_is_its_json_form():
    log = AuditLog(FLOW, "did:web:org-a.example")
    log.record("did:key:z6MkA", "deploy \"prod\"\n\u00e9", "ok")
    text = log.reveal(0)
    record = json.loads(text)
    assert list(record) == ["correlation_id", "org_id", "seq", "agent_did", "action", "outcome", "timestamp", "salt"]
    assert (record["correlation_id"], record["org_id"], record["seq"]) == (FLOW, "did:web:org-a.example", 0)
    assert record["action"] == "deploy \"prod\"\n\u00e9"
    assert re.fullmatch(r"[0-9a-f]{32}", record["salt"])
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?Z", record["timestamp"])
    assert text == json.dumps(record, separators=(",", ":"), ensure_ascii=False)
    assert log.reveal(0) == text, "revealing changes nothing"


def test_salts_are_fresh():
    salts = set()
    for _ in range(16):
        log = AuditLog(FLOW, "o")
        log.record("a", "b", "c")
        salts.add(json.loads(log.reveal(0))["salt"])
    assert len(salts) == 16


@pytest.mark.parametrize("algorithm", ["ed25519", "p256"])
def test_export_signs_each_commitment(algorithm):
    org = Org(("search", "read", "write"), algorithm)
    text = org.export()
    commitments = json.loads(text)
    assert text == json.dumps(commitments, separators=(",", ":"))
    assert len(commitments) == 3
    for seq, c in enumerate(commitments):
        record = json.loads(org.log.reveal(seq))
        assert list(c) == ["correlation_id", "org_id", "seq", "timestamp", "commitment", "signature"]
        assert (c["correlation_id"], c["org_id"], c["seq"], c["timestamp"]) == (
            FLOW, org.anchor.did, seq, record["timestamp"])
        assert c["commitment"] == record_commitment(record)
        verify_with_cryptography(org.anchor, signing_payload(c), c["signature"])
    if algorithm == "ed25519":
        assert org.export() == text, "Ed25519 signs deterministically"


def test_export_refusals():
    org = Org(())
    assert org.export() == "[]"
    with pytest.raises(orvane.CredentialError, match="^VC proof verification failed: anchor does not match this "
                                                     "log's org$"):
        org.log.export(TrustAnchor.generate())
    org.log.record("a", "b", "c")
    verify_only = TrustAnchor.from_did_key(org.anchor.did)
    with pytest.raises(orvane.OrvaneError) as raised:
        org.log.export(verify_only)
    assert type(raised.value) is orvane.OrvaneError
    assert str(raised.value) == NO_PRIVATE_KEY
    assert len(org.log) == 1


# ------------------------------------------------------------ the compositor

def test_a_fresh_compositor():
    compositor = AuditCompositor(FLOW)
    assert len(compositor) == 0
    assert compositor.chain_of_custody() == "[]"
    assert compositor.root_hash() == hashlib.sha256(COMMITMENT_TAG + lp(FLOW)).hexdigest()


def test_ingest_reveal_and_idempotence():
    org = Org(("search", "read", "write"))
    compositor = AuditCompositor(FLOW)
    with pytest.raises(orvane.CredentialError, match=f"^{NO_ENTRY}$"):
        compositor.verify_revealed(org.log.reveal(0))
    assert compositor.ingest(org.export(), org.anchor) is None
    assert len(compositor) == len(org.log) == 3
    root = compositor.root_hash()
    compositor.ingest(commitments_json=org.export(), org_anchor=org.anchor)
    assert (len(compositor), compositor.root_hash()) == (3, root)

    revealed = org.log.reveal(0)
    assert compositor.verify_revealed(revealed) is True
    assert compositor.verify_revealed(record_json=revealed) is True
    record = json.loads(revealed)
    assert compositor.verify_revealed(json.dumps(dict(record, outcome="denied"))) is False
    assert compositor.verify_revealed(json.dumps(dict(record, salt=record["salt"].upper()))) is True
    assert compositor.verify_revealed(json.dumps(dict(record, salt="00" * 16))) is False
    with pytest.raises(orvane.CredentialError, match=f"^{NO_ENTRY}$"):
        compositor.verify_revealed(json.dumps(dict(record, seq=9)))
    with pytest.raises(TypeError):
        compositor.verify_revealed(org.log.reveal(5))


def test_two_organisations_in_either_order():
    a = Org(("search", "read", "write"))
    b = Org(("approve", "pay"), "p256")
    ab, ba = AuditCompositor(FLOW), AuditCompositor(FLOW)
    ab.ingest(a.export(), a.anchor)
    ab.ingest(b.export(), b.anchor)
    ba.ingest(b.export(), b.anchor)
    ba.ingest(a.export(), a.anchor)
    assert ab.chain_of_custody() == ba.chain_of_custody()
    assert ab.root_hash() == ba.root_hash()
    entries = json.loads(ab.chain_of_custody())
    assert len(entries) == 5
    assert all(list(e) == ["org_id", "seq", "timestamp", "commitment"] for e in entries)
    assert ab.root_hash() == root_hash(FLOW, entries)
    for org in (a, b):
        for seq in range(len(org.log)):
            assert ab.verify_revealed(org.log.reveal(seq)) is True


def test_one_entrys_root_is_its_signing_payload():
    org = Org(("search",))
    compositor = AuditCompositor(FLOW)
    compositor.ingest(org.export(), org.anchor)
    assert compositor.root_hash() == signing_payload(json.loads(org.export())[0]).hex()


@pytest.mark.parametrize("algorithm", ["EdDSA", "ES256"])
def test_commitments_signed_by_cryptography_are_ingested(algorithm):
    private, did = peer_signer(algorithm)
    text = peer_commitments(private, did, [(0, "2024-05-01T12:00:00.25Z", "aa" * 32),
                                           (1, "2024-05-01T12:00:01Z", "bb" * 32)])
    compositor = AuditCompositor(FLOW)
    compositor.ingest(text, TrustAnchor.from_did_key(did))
    assert [e["commitment"] for e in json.loads(compositor.chain_of_custody())] == ["aa" * 32, "bb" * 32]


# Time to the nanosecond first, then the organisation's bytes, then seq; the
# root hashes whole seconds.
def test_order_by_nanosecond_organisation_and_seq():
    (k1, d1), (k2, d2) = sorted((peer_signer("EdDSA") for _ in range(2)), key=lambda pair: pair[1].encode())
    compositor = AuditCompositor(FLOW)
    compositor.ingest(peer_commitments(k2, d2, [(1, "2024-05-01T12:00:00.000000500Z", "s1"),
                                                (0, "2024-05-01T12:00:00.000000500Z", "s0"),
                                                (2, "2024-05-01T12:00:00.000000499Z", "s2")]),
                      TrustAnchor.from_did_key(d2))
    compositor.ingest(peer_commitments(k1, d1, [(9, "2024-05-01T12:00:00.000000500Z", "f9")]),
                      TrustAnchor.from_did_key(d1))
    entries = json.loads(compositor.chain_of_custody())
    assert [e["commitment"] for e in entries] == ["s2", "f9", "s0", "s1"]
    assert entries[0]["timestamp"] == "2024-05-01T12:00:00.000000499Z"
    assert compositor.root_hash() == root_hash(FLOW, entries)


def test_any_change_to_a_commitment_fails_ingest():
    org = Org(("search", "read"))
    genuine = json.loads(org.export())
    other = TrustAnchor.generate()
    changes = {
        "correlation_id": ("urn:vc:orvane:flow-2", "VC proof verification failed: commitment correlation_id does "
                                                   "not match"),
        "org_id": (other.did, ORG_MISMATCH),
        "seq": (7, DOES_NOT_VERIFY),
        "timestamp": ("2000-01-01T00:00:00Z", DOES_NOT_VERIFY),
        "commitment": ("0" * 64, DOES_NOT_VERIFY),
        "signature": (genuine[1]["signature"], DOES_NOT_VERIFY),
    }
    for key, (value, message) in changes.items():
        compositor = AuditCompositor(FLOW)
        changed = [dict(genuine[0], **{key: value})] + genuine[1:]
        with pytest.raises(orvane.CredentialError, match=f"^{re.escape(message)}$"):
            compositor.ingest(json.dumps(changed), org.anchor)
        assert len(compositor) == 0, key
    unpadded = [dict(genuine[0], signature=genuine[0]["signature"].rstrip("="))]
    # The decoding step refuses it, before any signature check; its text is the decoder's.
    with pytest.raises(orvane.CredentialError, match="^VC proof verification failed: signature base64: "
                                                     "invalid Base64 encoding$"):
        AuditCompositor(FLOW).ingest(json.dumps(unpadded), org.anchor)


def test_a_failed_ingest_keeps_what_came_before():
    org = Org(("a", "b", "c", "d"))
    commitments = json.loads(org.export())
    commitments[2] = dict(commitments[2], correlation_id="another flow")
    compositor = AuditCompositor(FLOW)
    with pytest.raises(orvane.CredentialError, match="correlation_id does not match"):
        compositor.ingest(json.dumps(commitments), org.anchor)
    assert [e["seq"] for e in json.loads(compositor.chain_of_custody())] == [0, 1]
    compositor.ingest(org.export(), org.anchor)
    assert len(compositor) == 4


def test_a_signed_conflict_is_refused():
    private, did = peer_signer("EdDSA")
    anchor = TrustAnchor.from_did_key(did)
    compositor = AuditCompositor(FLOW)
    compositor.ingest(peer_commitments(private, did, [(0, "2024-05-01T12:00:00Z", "aa")]), anchor)
    with pytest.raises(orvane.CredentialError, match=f"^VC proof verification failed: conflicting commitment for "
                                                     f"{did} seq 0$"):
        compositor.ingest(peer_commitments(private, did, [(0, "2024-05-01T12:00:00Z", "bb")]), anchor)
    assert len(compositor) == 1


@pytest.mark.parametrize("text", ["not json", "{}", "[{}]", "[1]", "[] []", ""])
def test_ingest_json_failures_are_value_errors(text):
    org = Org(("a",))
    compositor = AuditCompositor(FLOW)
    with pytest.raises(ValueError, match="^SerializationError: ") as raised:
        compositor.ingest(text, org.anchor)
    assert not isinstance(raised.value, orvane.OrvaneError)
    assert re.search(r" at line \d+ column \d+$", str(raised.value))
    assert len(compositor) == 0


@pytest.mark.parametrize("text", ["{}", "[]", "null", "{\"seq\": 0}", "not json"])
def test_verify_revealed_json_failures_are_value_errors(text):
    with pytest.raises(ValueError, match="^SerializationError: "):
        AuditCompositor(FLOW).verify_revealed(text)


def test_missing_signature_names_the_field():
    org = Org(("a",))
    commitment = json.loads(org.export())[0]
    del commitment["signature"]
    with pytest.raises(ValueError, match="^SerializationError: missing field `signature` at line 1 column"):
        AuditCompositor(FLOW).ingest(json.dumps([commitment]), org.anchor)
    as_array = [[c[k] for k in ("correlation_id", "org_id", "seq", "timestamp", "commitment", "signature")]
                for c in json.loads(org.export())]
    compositor = AuditCompositor(FLOW)
    compositor.ingest(json.dumps(as_array), org.anchor)
    assert len(compositor) == 1
