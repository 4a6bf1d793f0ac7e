"""EvidenceBundle and EvidenceReport: the binding contract (signatures,
docstrings, properties, the report's repr, argument conversion, exception
classes, SerializationError for JSON failures), a bundle sealed from a whole
flow, and cross-checks: the bundle digest rebuilt with hashlib from the
published framing and its signature verified with cryptography. Every
boundary of the core itself is the C++ tests' concern."""

import hashlib
import json
import re
import struct

import pytest

import orvane
from orvane import AdrStream, AuditCompositor, AuditLog, AuthzDecision, EvidenceBundle, EvidenceReport, TrustAnchor
from reference_codecs import length_prefixed as lp
from reference_codecs import unix_seconds
from test_audit import verify_with_cryptography
from test_decision import genesis, record_digest

FLOW = "urn:vc:orvane:flow-1"
BUNDLE_TAG = b"orvane-evidence-bundle-v1"
DOES_NOT_VERIFY = "VC proof verification failed: evidence bundle signature does not verify"
KEYS = ["bundle_id", "generated_at", "issuer_did", "correlation_id", "subject_did", "window_start", "window_end",
        "decisions", "decisions_head", "stream_checkpoint", "custody", "custody_root", "signature"]
PROPERTIES = ["bundle_id", "generated_at", "issuer_did", "correlation_id", "subject_did", "decisions_head",
              "custody_root", "signature"]


def seconds(text):
    return struct.pack("<q", 0 if text is None else unix_seconds(text))


def bundle_digest(document):
    """The bundle digest framed by hand from the bundle's JSON document."""
    framed = BUNDLE_TAG + lp(document["bundle_id"]) + seconds(document["generated_at"])
    framed += lp(document["issuer_did"]) + lp(document["correlation_id"]) + lp(document["subject_did"] or "")
    framed += seconds(document["window_start"]) + seconds(document["window_end"])
    framed += struct.pack("<Q", len(document["decisions"])) + b"".join(map(record_digest, document["decisions"]))
    framed += lp(document["decisions_head"])
    checkpoint = document["stream_checkpoint"]
    if checkpoint is None:
        framed += b"\x00"
    else:
        framed += b"\x01" + struct.pack("<Q", checkpoint["count"]) + lp(checkpoint["head"])
        framed += lp(checkpoint["issuer_did"]) + lp(checkpoint["signature"])
    framed += struct.pack("<Q", len(document["custody"]))
    for e in document["custody"]:
        framed += lp(e["org_id"]) + struct.pack("<Q", e["seq"]) + seconds(e["timestamp"]) + lp(e["commitment"])
    framed += lp(document["custody_root"] or "")
    return hashlib.sha256(framed).digest()


class Flow:
    """A relying party's three recorded decisions and checkpoint, and a
    compositor over two organisations' logs."""

    def __init__(self, algorithm="ed25519"):
        self.anchor = TrustAnchor.create_did_key(algorithm)
        stream = AdrStream()
        self.records = [
            stream.record(AuthzDecision.allow("verify", "did:key:z6MkA")),
            stream.record(AuthzDecision.deny("verify", "did:key:z6MkB", "expired", "expired at noon")),
            stream.record(AuthzDecision.deny("presentation", "did:key:z6MkC", "revoked", "entry 3")),
        ]
        self.checkpoint = stream.sign_checkpoint(self.anchor)
        self.compositor = AuditCompositor(FLOW)
        for org_algorithm in ("ed25519", "p256"):
            org = TrustAnchor.create_did_key(org_algorithm)
            log = AuditLog(FLOW, org.did)
            log.record("did:key:z6MkA", "search", "ok")
            log.record("did:key:z6MkB", "pay", "ok")
            self.compositor.ingest(log.export(org), org)

    def seal(self, **options):
        return EvidenceBundle.seal(self.anchor, FLOW, list(reversed(self.records)), **options)

    def full(self):
        return self.seal(subject_did="did:key:z6MkSubject", checkpoint=self.checkpoint, compositor=self.compositor)


@pytest.fixture(scope="module")
def flow():
    return Flow()


# ------------------------------------------------------------ the classes

def test_signatures_and_docstrings():
    methods = {
        EvidenceBundle.seal: ("(anchor, correlation_id, decisions, subject_did=None, checkpoint=None, compositor=None)",
                              "Seal and sign a bundle with ``anchor`` for the flow ``correlation_id``\n"
                              "(the root ``vc_id``), including ``decisions`` and, optionally, the\n"
                              "``subject_did``, a stream ``checkpoint``, and the chain-of-custody from an\n"
                              "``AuditCompositor``."),
        EvidenceBundle.verify: ("($self, anchor)",
                                "Verify the bundle against ``anchor`` and return an ``EvidenceReport``."),
        EvidenceBundle.decisions: ("($self)", "The decision records included in the bundle."),
        EvidenceBundle.to_json: ("($self)", "The bundle as a JSON string (the export artifact)."),
        EvidenceBundle.from_json: ("(s)", "Parse a bundle from its JSON string."),
    }
    for method, (signature, doc) in methods.items():
        assert method.__text_signature__ == signature, method.__name__
        assert method.__doc__ == doc, method.__name__
    for name in ("seal", "from_json"):
        assert isinstance(vars(EvidenceBundle)[name], staticmethod)
    assert EvidenceBundle.__doc__ == ("A signed, self-verifying compliance export of the authorization decisions\n"
                                      "(and optional chain-of-custody) for a delegation flow.")
    assert EvidenceReport.__doc__ == "The summary returned by a successful ``EvidenceBundle.verify``."
    names = orvane.__all__
    assert names.index("AdrCheckpoint") + 1 == names.index("EvidenceBundle")
    assert names.index("EvidenceBundle") + 1 == names.index("EvidenceReport")


@pytest.mark.parametrize("cls", [EvidenceBundle, EvidenceReport])
def test_no_constructor(cls):
    with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
        cls()


def test_properties_are_read_only(flow):
    bundle = flow.full()
    report = bundle.verify(flow.anchor)
    for obj, names in ((bundle, PROPERTIES), (report, ["correlation_id", "decisions", "allowed", "denied", "signals",
                                                       "checkpoint_verified", "custody_entries"])):
        for name in names:
            with pytest.raises(AttributeError):
                setattr(obj, name, None)
    assert "__len__" not in dir(EvidenceBundle)
    assert EvidenceBundle.__repr__ is object.__repr__


# ------------------------------------------------------------ sealing

def test_an_empty_bundle():
    anchor = TrustAnchor.generate()
    bundle = EvidenceBundle.seal(anchor, FLOW, [])
    assert bundle.decisions() == []
    assert bundle.subject_did is None and bundle.custody_root is None
    assert bundle.decisions_head == genesis().hex()
    report = bundle.verify(anchor)
    assert repr(report) == "EvidenceReport(decisions=0, allowed=0, denied=0, checkpoint_verified=false)"
    assert (report.correlation_id, report.decisions, report.allowed, report.denied, report.signals,
            report.checkpoint_verified, report.custody_entries) == (FLOW, 0, 0, 0, [], False, 0)


def test_a_whole_flow(flow):
    bundle = flow.full()
    assert re.fullmatch(r"urn:evidence:[0-9a-f]{32}", bundle.bundle_id)
    assert (bundle.issuer_did, bundle.correlation_id, bundle.subject_did) == (flow.anchor.did, FLOW,
                                                                              "did:key:z6MkSubject")
    assert bundle.decisions_head == flow.checkpoint.head
    assert bundle.custody_root == flow.compositor.root_hash()
    assert [d.seq for d in bundle.decisions()] == [0, 1, 2], "sorted by seq"
    assert [d.to_json() for d in bundle.decisions()] == [r.to_json() for r in flow.records]
    report = bundle.verify(flow.anchor)
    assert (report.decisions, report.allowed, report.denied) == (3, 1, 2)
    assert report.signals == ["expired", "revoked"]
    assert report.checkpoint_verified is True and report.custody_entries == 4
    assert repr(report) == "EvidenceReport(decisions=3, allowed=1, denied=2, checkpoint_verified=true)"
    document = json.loads(bundle.to_json())
    assert list(document) == KEYS
    assert document["custody"] == json.loads(flow.compositor.chain_of_custody())
    assert document["stream_checkpoint"] == json.loads(flow.checkpoint.to_json())


def test_options_given_as_none_or_omitted(flow):
    for bundle in (flow.seal(), flow.seal(subject_did=None, checkpoint=None, compositor=None)):
        document = json.loads(bundle.to_json())
        assert document["subject_did"] is document["stream_checkpoint"] is document["custody_root"] is None
        assert document["custody"] == []
        assert bundle.verify(flow.anchor).checkpoint_verified is False
    by_keyword = EvidenceBundle.seal(anchor=flow.anchor, correlation_id=FLOW, decisions=tuple(flow.records),
                                     compositor=flow.compositor)
    assert by_keyword.verify(flow.anchor).custody_entries == 4


def test_decisions_are_sorted_stably_and_copied(flow):
    records = [AuthzDecision.allow("verify", name) for name in ("five", "two-a", "two-b", "seven")]
    stamped = []
    for seq, record in zip((5, 2, 2, 7), records):
        document = json.loads(record.to_json())
        stamped.append(AuthzDecision.from_json(json.dumps(dict(document, seq=seq))))
    bundle = EvidenceBundle.seal(flow.anchor, FLOW, stamped)
    assert [d.subject_did for d in bundle.decisions()] == ["two-a", "two-b", "five", "seven"]
    first, second = bundle.decisions(), bundle.decisions()
    assert all(a is not b for a, b in zip(first, second))
    assert bundle.verify(flow.anchor).decisions == 4
    assert [r.seq for r in stamped] == [5, 2, 2, 7], "the arguments are not changed"


class FreshRecords:
    """A sequence that is neither list nor tuple and makes a new object for
    every item it is asked for, so that only the copy seal takes of the
    sequence keeps the records it reads alive."""

    def __init__(self, records):
        self.texts = [r.to_json() for r in records]

    def __len__(self):
        return len(self.texts)

    def __getitem__(self, index):
        return AuthzDecision.from_json(self.texts[index])


def test_decisions_from_any_sequence(flow):
    records = [AuthzDecision.allow("verify", f"did:key:z6Mk{n}") for n in range(50)]
    stream = AdrStream()
    stamped = [stream.record(r) for r in records]
    given = FreshRecords(list(reversed(stamped)))
    bundle = EvidenceBundle.seal(flow.anchor, FLOW, given)
    assert [d.to_json() for d in bundle.decisions()] == [r.to_json() for r in stamped]
    assert bundle.decisions_head == stream.head() == AdrStream.replay(FreshRecords(stamped))
    assert bundle.verify(flow.anchor).decisions == 50


@pytest.mark.parametrize("call", [
    lambda f: EvidenceBundle.seal(f.anchor, FLOW, "records"),
    lambda f: EvidenceBundle.seal(f.anchor, FLOW, f.records[0]),
    lambda f: EvidenceBundle.seal(f.anchor, FLOW, [f.records[0], f.checkpoint]),
    lambda f: EvidenceBundle.seal(f.anchor, FLOW, {f.records[0]}),
    lambda f: EvidenceBundle.seal("anchor", FLOW, []),
    lambda f: EvidenceBundle.seal(f.anchor, 1, []),
    lambda f: EvidenceBundle.seal(f.anchor, FLOW, [], subject_did=b"did"),
    lambda f: EvidenceBundle.seal(f.anchor, FLOW, [], checkpoint=f.records[0]),
    lambda f: EvidenceBundle.seal(f.anchor, FLOW, [], compositor=AuditLog(FLOW, "o")),
    lambda f: EvidenceBundle.seal(f.anchor, FLOW),
    lambda f: EvidenceBundle.seal(f.anchor, FLOW, [], subject=None),
    lambda f: EvidenceBundle.from_json(b"{}"),
    lambda f: f.full().verify(None),
])
def test_argument_types(flow, call):
    with pytest.raises(TypeError):
        call(flow)


def test_type_errors_name_the_argument(flow):
    for name, call in (("decisions", lambda: EvidenceBundle.seal(flow.anchor, FLOW, "records")),
                       ("checkpoint", lambda: EvidenceBundle.seal(flow.anchor, FLOW, [], checkpoint=1)),
                       ("compositor", lambda: EvidenceBundle.seal(flow.anchor, FLOW, [], compositor=1))):
        with pytest.raises(TypeError, match=f"argument '{name}'"):
            call()


def test_a_verify_only_anchor(flow):
    bundle = flow.full()
    verify_only = TrustAnchor.from_did_key(bundle.issuer_did)
    assert repr(bundle.verify(verify_only)) == repr(bundle.verify(flow.anchor))
    with pytest.raises(orvane.OrvaneError) as raised:
        EvidenceBundle.seal(verify_only, FLOW, flow.records)
    assert type(raised.value) is orvane.OrvaneError
    assert str(raised.value) == ("cryptographic operation failed: verify-only trust anchor has no private key and "
                                 "cannot sign")
    with pytest.raises(orvane.CredentialError, match="^VC proof verification failed: evidence bundle issuer does "
                                                     "not match the anchor$"):
        bundle.verify(TrustAnchor.generate())


def test_generated_at_forms(flow):
    bundle = flow.seal()
    text = json.loads(bundle.to_json())["generated_at"]
    assert text.endswith("Z") and bundle.generated_at.endswith("+00:00")
    assert bundle.generated_at == text[:-1] + "+00:00"


# ------------------------------------------------------------ JSON and cross-checks

def test_json_round_trip(flow):
    for bundle in (flow.seal(), flow.full()):
        back = EvidenceBundle.from_json(bundle.to_json())
        assert [getattr(back, name) for name in PROPERTIES] == [getattr(bundle, name) for name in PROPERTIES]
        assert back.to_json() == bundle.to_json()
        assert repr(back.verify(flow.anchor)) == repr(bundle.verify(flow.anchor))


@pytest.mark.parametrize("algorithm", ["ed25519", "p256"])
def test_digest_and_signature_against_hashlib_and_cryptography(algorithm):
    flow = Flow(algorithm)
    for bundle in (flow.seal(), flow.full()):
        document = json.loads(bundle.to_json())
        verify_with_cryptography(flow.anchor, bundle_digest(document), bundle.signature)
    # Absent and empty digest alike, and the windows read from JSON are covered.
    document = json.loads(flow.seal().to_json())
    same = dict(document, subject_did="", custody_root="", window_start="1970-01-01T00:00:00Z")
    assert bundle_digest(same) == bundle_digest(document)
    assert EvidenceBundle.from_json(json.dumps(same)).verify(flow.anchor).decisions == 3


def test_tampering_fails_verification(flow):
    document = json.loads(flow.full().to_json())
    other = json.loads(flow.seal().to_json())
    changes = {
        "bundle_id": "urn:evidence:" + "0" * 32,
        "generated_at": "2001-01-01T00:00:00Z",
        "correlation_id": "urn:vc:orvane:other",
        "subject_did": None,
        "window_start": "2024-05-01T00:00:00Z",
        "window_end": "2024-05-02T00:00:00Z",
        "decisions": document["decisions"][:2],
        "decisions_head": other["decisions_head"][::-1],
        "stream_checkpoint": None,
        "custody": document["custody"][1:],
        "custody_root": None,
    }
    reordered = dict(document, decisions=[document["decisions"][1], document["decisions"][0],
                                          document["decisions"][2]])
    changed_record = dict(document, decisions=[dict(document["decisions"][0], decision="deny")] +
                          document["decisions"][1:])
    changed_entry = dict(document, custody=[dict(document["custody"][0], seq=9)] + document["custody"][1:])
    changed_checkpoint = dict(document, stream_checkpoint=dict(document["stream_checkpoint"], count=4))
    variants = [dict(document, **{key: value}) for key, value in changes.items()]
    variants += [reordered, changed_record, changed_entry, changed_checkpoint]
    for variant in variants:
        with pytest.raises(orvane.CredentialError, match=f"^{DOES_NOT_VERIFY}$"):
            EvidenceBundle.from_json(json.dumps(variant)).verify(flow.anchor)
    with pytest.raises(orvane.CredentialError, match="^VC proof verification failed: signature base64: "):
        EvidenceBundle.from_json(json.dumps(dict(document, signature="not base64"))).verify(flow.anchor)


@pytest.mark.parametrize("text, message", [
    ("not json", "syntax error"),
    ("[]", "invalid length 0, expected struct EvidenceBundle with 13 elements"),
    ("1", "invalid type: integer `1`, expected struct EvidenceBundle"),
    ("{}", "missing field `bundle_id`"),
])
def test_json_failures_raise_serialization_error(text, message):
    with pytest.raises(orvane.SerializationError) as raised:
        EvidenceBundle.from_json(text)
    assert str(raised.value).startswith("JSON error: ")
    assert message in str(raised.value)
    assert re.search(r" at line \d+ column \d+$", str(raised.value))


def test_missing_lists_are_named_even_when_empty(flow):
    document = json.loads(flow.seal().to_json())
    for key in ("custody", "decisions"):
        with pytest.raises(orvane.SerializationError, match=f"missing field `{key}`"):
            EvidenceBundle.from_json(json.dumps({k: v for k, v in document.items() if k != key}))
    extra = dict(document, note={"any": [1, None]})
    assert EvidenceBundle.from_json(json.dumps(extra)).verify(flow.anchor).decisions == 3
