"""ApprovalEvidence, ApproverEntry, ApproverDirectory, ConsumedApprovals and the
gated verifications of DelegationToken: the binding contract (signatures,
docstrings, reprs, argument conversion, exception classes, the JSON failure
form, the set that grows in place), the main flows, and cross-checks of the
directory digest and both evidence payloads rebuilt with hashlib and verified
with cryptography's Ed25519. Every boundary of the checks themselves is the
C++ tests' concern."""

import base64
import datetime as dt
import hashlib
import json
import re
import struct

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

import orvane
from orvane import (
    Action,
    AgentIdentity,
    ApprovalEvidence,
    ApproverDirectory,
    ApproverEntry,
    CapabilityClaims,
    CapabilityCredential,
    ConsumedApprovals,
    DelegationToken,
    Gate,
    Scope,
    TrustAnchor,
)
from reference_codecs import base58, length_prefixed, optional_seconds, unix_seconds

UTC = dt.timezone.utc
PRINCIPAL = "did:web:idp.example:u:alice"
# The last and first whole seconds of the module's dates: the end of the
# year 9999 and the start of the year 1.
LAST_DATE = 253_402_300_799
FIRST_DATE = -62_135_596_800
HOUR = 3600
SIGNATURE_FAILS = "VC proof verification failed: approver directory signature does not verify"
NOT_ENROLLED = "VC proof verification failed: approver not enrolled or entry expired"


def now_seconds():
    return int(dt.datetime.now(UTC).timestamp())


def deploy(acting_for=PRINCIPAL, parameters='{"service": "billing", "version": "4.2"}'):
    return Action("deploy", parameters, "cluster/prod", acting_for)


class World:
    """An anchor, two approvers in a sealed directory, and a token whose
    credential gates "deploy" by the anchor's approval and whose scope adds
    a gate by an approver's own key."""

    def __init__(self):
        self.anchor = TrustAnchor.generate()
        self.agent = AgentIdentity.create_did_key()
        self.alice = AgentIdentity.create_did_key()
        self.bob = AgentIdentity.create_did_key()
        self.now = now_seconds()
        self.entries = [ApproverEntry("bob", self.bob.did, ["oncall"]),
                        ApproverEntry("alice", self.alice.did, ["release-manager", "oncall"], self.now + HOUR)]
        self.directory = ApproverDirectory.seal(self.entries, 7, self.anchor, self.now + 2 * HOUR)
        claims = CapabilityClaims(["deploy", "read"], 1, 3600)
        claims.require_approval("deploy")
        self.vc = CapabilityCredential.issue(self.anchor, self.agent.did, claims)
        scope = Scope(["deploy", "read"], None, 1).with_gates([Gate.approval_key("deploy")])
        self.token = DelegationToken.mint(self.vc, scope, 600, self.agent)
        self.action = deploy()
        self.by_anchor = ApprovalEvidence.approve(self.action, "change board", "chg-1", self.now + 300, self.anchor)
        self.by_key = ApprovalEvidence.approve_by_key(self.action, "alice", self.alice, "chg-2", self.now + 300)


@pytest.fixture(scope="module")
def w():
    return World()


# ------------------------------------------------------------ independent peers

def directory_digest(document):
    """The approver directory's digest framed by hand from its JSON form: the
    entries follow one another with no count before them."""
    framed = b"orvane-approver-directory-v1"
    framed += struct.pack("<Q", document["version"]) + struct.pack("<q", unix_seconds(document["generated_at"]))
    framed += length_prefixed(document["issuer_did"])
    for entry in document["entries"]:
        framed += length_prefixed(entry["approver_id"]) + length_prefixed(entry["approver_did"])
        framed += struct.pack("<Q", len(entry["roles"])) + b"".join(length_prefixed(r) for r in entry["roles"])
        framed += optional_seconds(None if entry["not_after"] is None else unix_seconds(entry["not_after"]))
    framed += optional_seconds(None if document["not_after"] is None else unix_seconds(document["not_after"]))
    return hashlib.sha256(framed).digest()


def evidence_payload(document):
    """The evidence's signed digest framed by hand: the key form when an
    approver DID is present, else the anchor form."""
    key_form = document.get("approver_did") is not None
    framed = b"orvane-approval-evidence-key-v1" if key_form else b"orvane-approval-evidence-v1"
    for name in ("approval_id", "kind", "binding", "approver"):
        framed += length_prefixed(document[name])
    if key_form:
        framed += length_prefixed(document["approver_did"])
    framed += struct.pack("<q", document["expires_at"])
    return hashlib.sha256(framed).digest()


def ed25519_key_of(holder):
    """The holder's Ed25519 public key, after checking that its did:key spells it."""
    raw = holder.public_key.bytes
    assert holder.did == "did:key:z" + base58(b"\xed\x01" + raw)
    return Ed25519PublicKey.from_public_bytes(raw)


def signature_of(document):
    return base64.b64decode(document["signature"], validate=True)


# ------------------------------------------------------------ the class shapes

DOCS = {
    ApprovalEvidence.approve: (
        "(action, approver, approval_id, expires_at, anchor)",
        "Mint signed evidence for `action`, decided by `approver`, valid until\n"
        "`expires_at` (unix seconds), signed by the organization `anchor`. Binds the\n"
        "on-behalf-of principal carried on `action`."),
    ApprovalEvidence.verify: (
        "($self, action, anchor, now_unix)",
        "Verify offline against `anchor` for `action` at `now_unix` (unix seconds):\n"
        "signature, principal-bound binding, and expiry. Raises on failure."),
    ApprovalEvidence.approve_by_key: (
        "(action, approver_id, approver, approval_id, expires_at)",
        "Mint **approver-key-signed** evidence (hybrid R10): `approver` (a did:key\n"
        "signing identity) signs the action binding with its own key, giving\n"
        "per-human non-repudiation. Verified with `verify_with_directory`."),
    ApprovalEvidence.verify_with_directory: (
        "($self, action, directory, anchor, now_unix, required_role=None)",
        "Verify approver-key-signed evidence offline against an org-anchor-signed\n"
        "`directory` for `action` at `now_unix`, optionally requiring `required_role`."),
    ApprovalEvidence.to_json: ("($self)", "Serialize to JSON for carriage with a request."),
    ApprovalEvidence.from_json: ("(s)", "Parse evidence from JSON."),
    ApproverDirectory.seal: (
        "(entries, version, anchor, not_after_unix=None)",
        "Seal (sign) a directory with the org `anchor`. `not_after_unix` (unix\n"
        "seconds) sets an optional staleness bound."),
    ApproverDirectory.verify_current: ("($self, anchor, now_unix)",
                                       "Verify against `anchor` and expiry at `now_unix`."),
    ApproverDirectory.to_json: ("($self)", "Serialize to JSON for distribution."),
    ApproverDirectory.from_json: ("(s)", "Parse a directory from JSON."),
    ConsumedApprovals.try_consume: (
        "($self, approval_id)",
        "Record `approval_id` as relied upon. True the first time; False on any\n"
        "subsequent call (already used -> the action must be refused)."),
    ConsumedApprovals.contains: ("($self, approval_id)", "Whether `approval_id` has already been relied upon."),
    DelegationToken.verify_rooted_gated: (
        "($self, action, vc, anchor, evidence, recognized_kinds, now_unix)",
        "The complete relying-party check **including R10**: everything\n"
        "`verify_rooted` checks, plus, for every gate designating the requested\n"
        "tool, that carried, anchor-verified, principal-bound `evidence` satisfies\n"
        "it. `recognized_kinds` are the gate kinds this party can satisfy (an\n"
        "unrecognized kind -> denied). Returns the `approval_id`s relied upon - record\n"
        "them in a `ConsumedApprovals` and refuse a second reliance (one-time)."),
    DelegationToken.verify_rooted_gated_with_directory: (
        "($self, action, vc, anchor, evidence, directory, recognized_kinds, now_unix)",
        "Like `verify_rooted_gated`, but also accepts the hybrid `approval-key` gate\n"
        "kind, whose evidence is verified against an org-anchor-signed `directory`\n"
        "(per-approver keys, single trust root). Pass `directory=None` for anchor-only."),
}


def test_signatures_and_docstrings():
    for method, (signature, doc) in DOCS.items():
        assert (method.__text_signature__, method.__doc__) == (signature, doc), method.__name__
    for cls, name in ((ApprovalEvidence, "approve"), (ApprovalEvidence, "approve_by_key"),
                      (ApprovalEvidence, "from_json"), (ApproverDirectory, "seal"), (ApproverDirectory, "from_json")):
        assert isinstance(vars(cls)[name], staticmethod), name


def test_class_docstrings_and_constructors():
    assert ApprovalEvidence.__doc__ == (
        "Execution-time human-authorization evidence (R10) - an approver's decision\n"
        "bound to one exact action (operation, parameters, resource, **and** principal),\n"
        "signed by the org anchor and verified offline. Carry it with the request\n"
        "(`to_json`/`from_json` for wire transport).")
    assert ApproverEntry.__doc__ == (
        "One enrolled human approver (hybrid R10): a did:key signing identity, roles,\n"
        "and an optional expiry (`not_after_unix`, unix seconds).")
    assert ApproverDirectory.__doc__ == (
        "A versioned, **anchor-signed** directory of human approver keys (hybrid R10).\n"
        "Verified under the same org anchor that roots delegation - no second trust\n"
        "root. The control plane seals and distributes it; the PEP caches it (as JSON)\n"
        "and passes it to `verify_rooted_gated_with_directory`.")
    assert ConsumedApprovals.__doc__ == (
        "A relying party's record of approval evidence already relied upon (R10\n"
        "one-time). `try_consume` returns True the first time and False on re-use.")
    assert ApproverEntry.__text_signature__ == "(approver_id, approver_did, roles=..., not_after_unix=None)"
    assert ConsumedApprovals.__text_signature__ == "()"
    for cls in (ApprovalEvidence, ApproverDirectory):
        assert cls.__text_signature__ is None
        with pytest.raises(TypeError, match=rf"^No constructor defined for {cls.__name__}$"):
            cls()


def test_property_docstrings():
    assert ApproverEntry.not_after_unix.__doc__ == (
        "Per-approver expiry as unix seconds, or None if the entry does not expire.")
    assert ApproverDirectory.issuer_did.__doc__ == (
        "DID of the anchor that sealed this directory.\n\n"
        "Under rotation this is the org's CURRENT key, which differs from the root a\n"
        "relying party pinned - so a verifier needs it to resolve the right key through\n"
        "the organization's key history.")
    assert ApproverDirectory.entries.__doc__ == "The enrolled approvers, sorted by `approver_id` (the sealed order)."
    assert ApproverDirectory.not_after_unix.__doc__ == "The sealed expiry as unix seconds, or None if unbounded."
    undocumented = [ApprovalEvidence.approval_id, ApprovalEvidence.approver, ApprovalEvidence.expires_at,
                    ApproverEntry.approver_id, ApproverEntry.approver_did, ApproverEntry.roles,
                    ApproverDirectory.version]
    assert not any(prop.__doc__ for prop in undocumented)


def test_public_members():
    def public(cls):
        return sorted(name for name in dir(cls) if not name.startswith("_"))

    assert public(ApprovalEvidence) == ["approval_id", "approve", "approve_by_key", "approver", "expires_at",
                                        "from_json", "to_json", "verify", "verify_with_directory"]
    assert public(ApproverEntry) == ["approver_did", "approver_id", "not_after_unix", "roles"]
    assert public(ApproverDirectory) == ["entries", "from_json", "issuer_did", "not_after_unix", "seal", "to_json",
                                         "verify_current", "version"]
    # No length, no listing and no removal: the record only grows.
    assert public(ConsumedApprovals) == ["contains", "try_consume"]
    assert not hasattr(ConsumedApprovals, "__len__")


def test_gated_methods_follow_required_gates():
    names = list(vars(DelegationToken))
    at = names.index("required_gates")
    assert names[at + 1:at + 3] == ["verify_rooted_gated", "verify_rooted_gated_with_directory"]


def test_reprs(w):
    assert repr(w.by_anchor) == "ApprovalEvidence(approval_id='chg-1', approver='change board')"
    assert repr(w.by_key) == "ApprovalEvidence(approval_id='chg-2', approver='alice')"
    # The texts go in verbatim.
    odd = ApprovalEvidence.approve(w.action, "O'Brien\n", "id'\\", 0, w.anchor)
    assert repr(odd) == "ApprovalEvidence(approval_id='id'\\', approver='O'Brien\n')"
    # The other three keep object's own repr.
    for obj in (w.entries[0], w.directory, ConsumedApprovals()):
        assert re.fullmatch(rf"<orvane\.{type(obj).__name__} object at 0x[0-9a-f]+>", repr(obj)), repr(obj)


# ------------------------------------------------------------ the records

def test_entry_values():
    bare = ApproverEntry("ops", "did:key:zNotChecked")
    assert (bare.approver_id, bare.approver_did, bare.roles, bare.not_after_unix) == (
        "ops", "did:key:zNotChecked", [], None)
    full = ApproverEntry("ops", "did:web:x", ("b", "a", "b"), 1_700_000_000)
    assert full.roles == ["b", "a", "b"] and full.not_after_unix == 1_700_000_000
    # Keywords, and a roles list handed out anew each time.
    assert ApproverEntry(approver_did="d", approver_id="i", not_after_unix=None, roles=[]).roles == []
    roles = full.roles
    roles.append("x")
    assert full.roles == ["b", "a", "b"]
    assert full.roles is not full.roles


@pytest.mark.parametrize("seconds, text", [
    (0, "1970-01-01T00:00:00Z"),
    (-1, "1969-12-31T23:59:59Z"),
    (-86_401, "1969-12-30T23:59:59Z"),
    (951_782_400, "2000-02-29T00:00:00Z"),
    (LAST_DATE, "9999-12-31T23:59:59Z"),
    (FIRST_DATE, "0001-01-01T00:00:00Z"),
])
def test_entry_expiry_is_the_utc_second(seconds, text):
    # The day is floor(seconds / 86400): negative seconds fall on the day before.
    anchor = TrustAnchor.generate()
    entry = ApproverEntry("a", "did:key:z", [], seconds)
    assert entry.not_after_unix == seconds
    directory = ApproverDirectory.seal([entry], 1, anchor, seconds)
    document = json.loads(directory.to_json())
    assert document["entries"][0]["not_after"] == text and document["not_after"] == text
    assert directory.entries[0].not_after_unix == seconds and directory.not_after_unix == seconds


def test_seal_sorts_by_bytes_and_keeps_equal_ids_in_order():
    anchor = TrustAnchor.generate()
    given = [ApproverEntry(i, f"did:key:z{n}") for n, i in enumerate(["carol", "alice", "bob", "alice", "Zed", "al"])]
    directory = ApproverDirectory.seal(given, 1, anchor)
    assert [(e.approver_id, e.approver_did) for e in directory.entries] == [
        ("Zed", "did:key:z4"), ("al", "did:key:z5"), ("alice", "did:key:z1"), ("alice", "did:key:z3"),
        ("bob", "did:key:z2"), ("carol", "did:key:z0")]
    # The caller's entries are copies: the list given is unchanged.
    assert [e.approver_id for e in given] == ["carol", "alice", "bob", "alice", "Zed", "al"]
    assert directory.entries[0] is not directory.entries[0]


def test_empty_directory(w):
    before = dt.datetime.now(UTC)
    directory = ApproverDirectory.seal((), 1, w.anchor)
    after = dt.datetime.now(UTC)
    assert (directory.entries, directory.version, directory.not_after_unix, directory.issuer_did) == (
        [], 1, None, w.anchor.did)
    assert directory.verify_current(w.anchor, w.now) is None
    document = json.loads(directory.to_json())
    assert list(document) == ["version", "generated_at", "issuer_did", "entries", "not_after", "signature"]
    assert document["entries"] == [] and document["not_after"] is None
    # The sealing time is the clock's, with its fraction.
    sealed = dt.datetime.fromisoformat(document["generated_at"].replace("Z", "+00:00"))
    assert before - dt.timedelta(microseconds=1) <= sealed <= after + dt.timedelta(microseconds=1)
    # Nobody is enrolled, so approver-key evidence never passes.
    with pytest.raises(orvane.CredentialError, match=f"^{NOT_ENROLLED}$"):
        w.by_key.verify_with_directory(w.action, directory, w.anchor, w.now)


def test_directory_accessors(w):
    d = w.directory
    assert (d.version, d.issuer_did, d.not_after_unix) == (7, w.anchor.did, w.now + 2 * HOUR)
    assert [(e.approver_id, e.approver_did, e.roles, e.not_after_unix) for e in d.entries] == [
        ("alice", w.alice.did, ["release-manager", "oncall"], w.now + HOUR), ("bob", w.bob.did, ["oncall"], None)]
    assert all(type(e) is ApproverEntry for e in d.entries)
    assert ApproverDirectory.seal([], 2**64 - 1, w.anchor).version == 2**64 - 1


# ------------------------------------------------------------ the flows

def test_anchor_evidence_flow(w):
    e = w.by_anchor
    assert (e.approval_id, e.approver, e.expires_at) == ("chg-1", "change board", w.now + 300)
    assert e.verify(w.action, w.anchor, w.now) is None
    # The expiry second itself is too late; one second earlier still passes.
    assert e.verify(w.action, w.anchor, w.now + 299) is None
    with pytest.raises(orvane.CredentialError, match="^VC proof verification failed: approval evidence has expired$"):
        e.verify(w.action, w.anchor, w.now + 300)
    # Bound to the principal and the parameters.
    for other in (deploy(acting_for="did:web:idp.example:u:mallory"), deploy(acting_for=None),
                  deploy(parameters='{"service": "billing", "version": "4.3"}')):
        with pytest.raises(orvane.CredentialError, match="not bound to this action/principal$"):
            e.verify(other, w.anchor, w.now)
    with pytest.raises(orvane.CredentialError, match="approval evidence signature does not verify$"):
        e.verify(w.action, TrustAnchor.generate(), w.now)
    # A verify-only anchor checks as well as the signing one.
    assert e.verify(w.action, TrustAnchor.from_did_key(w.anchor.did), w.now) is None


def test_key_evidence_flow(w):
    e = w.by_key
    assert (e.approval_id, e.approver, e.expires_at) == ("chg-2", "alice", w.now + 300)
    assert e.verify_with_directory(w.action, w.directory, w.anchor, w.now) is None
    assert e.verify_with_directory(w.action, w.directory, w.anchor, w.now, "release-manager") is None
    assert e.verify_with_directory(w.action, w.directory, w.anchor, w.now, required_role=None) is None
    for role in ("Release-Manager", "admin", ""):
        with pytest.raises(orvane.CredentialError) as raised:
            e.verify_with_directory(w.action, w.directory, w.anchor, w.now, role)
        assert str(raised.value) == f"VC proof verification failed: approver lacks required role '{role}'"
    # Alice's entry expires an hour from now: that second still matches, the next does not.
    late = ApprovalEvidence.approve_by_key(w.action, "alice", w.alice, "chg-late", w.now + 2 * HOUR)
    assert late.verify_with_directory(w.action, w.directory, w.anchor, w.now + HOUR) is None
    with pytest.raises(orvane.CredentialError, match=f"^{NOT_ENROLLED}$"):
        late.verify_with_directory(w.action, w.directory, w.anchor, w.now + HOUR + 1)
    # Checked against the anchor alone, the key form fails its signature.
    with pytest.raises(orvane.CredentialError, match="approval evidence signature does not verify$"):
        e.verify(w.action, w.anchor, w.now)
    # Anchor evidence is not approver-key evidence.
    with pytest.raises(orvane.CredentialError, match="evidence is not approver-key signed$"):
        w.by_anchor.verify_with_directory(w.action, w.directory, w.anchor, w.now)
    # The directory is checked first: another anchor fails at its issuer.
    with pytest.raises(orvane.CredentialError) as raised:
        w.by_anchor.verify_with_directory(w.action, w.directory, TrustAnchor.generate(), w.now)
    assert str(raised.value) == "VC proof verification failed: approver directory issuer does not match the anchor"


def test_evidence_of_an_unenrolled_or_unusable_key(w):
    outsider = AgentIdentity.create_did_key()
    e = ApprovalEvidence.approve_by_key(w.action, "alice", outsider, "x", w.now + 60)
    with pytest.raises(orvane.CredentialError, match=f"^{NOT_ENROLLED}$"):
        e.verify_with_directory(w.action, w.directory, w.anchor, w.now)
    # The key decides who approved: evidence must name the entry its key is enrolled under.
    assert ApprovalEvidence.approve_by_key(w.action, "bob", w.bob, "y", w.now + 60).verify_with_directory(
        w.action, w.directory, w.anchor, w.now) is None
    for signer, named, enrolled in ((w.bob, "alice", "bob"), (w.alice, "ceo", "alice")):
        e = ApprovalEvidence.approve_by_key(w.action, named, signer, "y", w.now + 60)
        with pytest.raises(orvane.CredentialError) as raised:
            e.verify_with_directory(w.action, w.directory, w.anchor, w.now)
        assert str(raised.value) == (f"VC proof verification failed: evidence names approver '{named}', but its key "
                                     f"is enrolled as '{enrolled}'")
    # A did:web approver enrolled in a directory still fails, at its key.
    web = AgentIdentity.create_did_web("approvers.example")
    directory = ApproverDirectory.seal([ApproverEntry("web", web.did)], 1, w.anchor)
    e = ApprovalEvidence.approve_by_key(w.action, "web", web, "z", w.now + 60)
    with pytest.raises(orvane.DidError, match="^invalid key material: "):
        e.verify_with_directory(w.action, directory, w.anchor, w.now)


def test_verify_current(w):
    d = w.directory
    assert d.verify_current(w.anchor, w.now) is None
    assert d.verify_current(w.anchor, w.now + 2 * HOUR) is None
    with pytest.raises(orvane.CredentialError) as raised:
        d.verify_current(w.anchor, w.now + 2 * HOUR + 1)
    expiry = dt.datetime.fromtimestamp(w.now + 2 * HOUR, UTC).isoformat()
    assert str(raised.value) == f"VC proof verification failed: approver directory expired at {expiry}"
    with pytest.raises(orvane.CredentialError, match="approver directory issuer does not match the anchor$"):
        d.verify_current(TrustAnchor.generate(), w.now)
    # Instants the system cannot hold are refused before any check.
    for now in (LAST_DATE + 1, FIRST_DATE - 1, 2**63 - 1, -(2**63)):
        with pytest.raises(ValueError, match="^invalid timestamp$"):
            d.verify_current(TrustAnchor.generate(), now)
    with pytest.raises(orvane.CredentialError, match="issuer does not match"):
        d.verify_current(TrustAnchor.generate(), FIRST_DATE)


def test_json_round_trips(w):
    for e in (w.by_anchor, w.by_key):
        text = e.to_json()
        back = ApprovalEvidence.from_json(text)
        assert (back.approval_id, back.approver, back.expires_at) == (e.approval_id, e.approver, e.expires_at)
        assert back.to_json() == text
    anchor_doc, key_doc = json.loads(w.by_anchor.to_json()), json.loads(w.by_key.to_json())
    assert list(anchor_doc) == ["approval_id", "kind", "binding", "approver", "expires_at", "signature"]
    assert list(key_doc) == list(anchor_doc) + ["approver_did"]
    assert (anchor_doc["kind"], key_doc["kind"], key_doc["approver_did"]) == ("approval", "approval-key", w.alice.did)
    assert anchor_doc["binding"] == key_doc["binding"] == w.action.approval_binding()
    # Compact, no whitespace between tokens.
    assert w.by_key.to_json() == json.dumps(key_doc, separators=(",", ":"))
    text = w.directory.to_json()
    assert ApproverDirectory.from_json(text).to_json() == text
    assert text == json.dumps(json.loads(text), separators=(",", ":"))
    # Read back, the directory and its evidence verify as before.
    read = ApproverDirectory.from_json(text)
    assert ApprovalEvidence.from_json(w.by_key.to_json()).verify_with_directory(
        w.action, read, w.anchor, w.now) is None


def test_json_reading_keeps_what_it_knows(w):
    doc = json.loads(w.by_anchor.to_json())
    # Keys in any order, unknown ones dropped, a null approver DID absent.
    shuffled = dict(reversed(list(doc.items())), extra={"x": [1]}, approver_did=None)
    back = ApprovalEvidence.from_json(json.dumps(shuffled))
    assert back.to_json() == w.by_anchor.to_json()
    assert back.verify(w.action, w.anchor, w.now) is None
    # The array form, with and without the seventh value.
    values = list(json.loads(w.by_key.to_json()).values())
    assert ApprovalEvidence.from_json(json.dumps(values)).to_json() == w.by_key.to_json()
    assert ApprovalEvidence.from_json(json.dumps(values[:6])).to_json() == json.dumps(
        dict(zip(list(doc), values[:6])), separators=(",", ":"))
    # Whitespace around the value is not part of it.
    assert ApprovalEvidence.from_json("\n " + w.by_anchor.to_json() + " \t").to_json() == w.by_anchor.to_json()


def with_expiry(w, expires_at):
    return json.dumps(dict(json.loads(w.by_anchor.to_json()), expires_at=expires_at))


JSON_FAILURES = [
    (ApprovalEvidence, "{}", r"missing field `approval_id` at line 1 column 2"),
    (ApprovalEvidence, "", r".+ at line 1 column 0"),
    (ApprovalEvidence, "[]", r"invalid length 0, expected struct ApprovalEvidence with 7 elements at line 1 column 2"),
    (ApprovalEvidence, '"evidence"', r".*struct ApprovalEvidence.* at line 1 column 10"),
    (ApprovalEvidence, '{"approval_id": "a", "approval_id": "b"}',
     r"duplicate field `approval_id` at line 1 column \d+"),
    (ApprovalEvidence, lambda w: with_expiry(w, 1.5), r".+ at line 1 column \d+"),
    (ApprovalEvidence, lambda w: with_expiry(w, "1"), r".+ at line 1 column \d+"),
    (ApprovalEvidence, lambda w: with_expiry(w, 2**63), r".+ at line 1 column \d+"),
    (ApprovalEvidence, lambda w: w.by_anchor.to_json() + " {}", r"trailing characters at line 1 column \d+"),
    (ApproverDirectory, "{}", r"missing field `version` at line 1 column 2"),
    (ApproverDirectory, "[1, \"2020-01-01T00:00:00Z\", \"d\", [], null]",
     r"invalid length 5, expected struct ApproverDirectory with 6 elements at line 1 column \d+"),
    (ApproverDirectory, '{"version": -1}', r".+ at line 1 column \d+"),
    (ApproverDirectory, "nul", r".+ at line 1 column \d+"),
]


@pytest.mark.parametrize("cls, text, detail", JSON_FAILURES)
def test_json_failures_are_value_errors(w, cls, text, detail):
    if callable(text):
        text = text(w)
    with pytest.raises(ValueError) as raised:
        cls.from_json(text)
    # The interpreter's ValueError, not the module's SerializationError.
    assert type(raised.value) is ValueError and len(raised.value.args) == 1
    message = str(raised.value)
    assert message.startswith("SerializationError: "), message
    assert re.fullmatch(detail, message[len("SerializationError: "):]), message


def test_directory_json_reading_rules(w):
    doc = json.loads(w.directory.to_json())
    entry = doc["entries"][1]
    assert entry == {"approver_id": "bob", "approver_did": w.bob.did, "roles": ["oncall"], "not_after": None}
    # An entry without roles or not_after reads as empty / absent and is written back in full.
    bare = dict(doc, entries=[{"approver_did": w.bob.did, "approver_id": "bob", "x": 1}])
    directory = ApproverDirectory.from_json(json.dumps(bare))
    assert json.loads(directory.to_json())["entries"] == [
        {"approver_id": "bob", "approver_did": w.bob.did, "roles": [], "not_after": None}]
    with pytest.raises(ValueError, match="^SerializationError: .+ at line 1 column"):
        ApproverDirectory.from_json(json.dumps(dict(doc, entries=[dict(entry, roles=None)])))
    # Instants with any offset are read as UTC.
    moved = dict(doc, not_after="2000-01-01T02:00:00+02:00")
    assert ApproverDirectory.from_json(json.dumps(moved)).not_after_unix == 946_684_800


# ------------------------------------------------------------ cross-checks

def test_directory_digest_and_seal_with_independent_peers(w):
    document = json.loads(w.directory.to_json())
    # The seal is the anchor's Ed25519 signature over the digest framed by hand.
    ed25519_key_of(w.anchor).verify(signature_of(document), directory_digest(document))
    # So is an empty directory's, which goes from the issuer straight to its expiry.
    empty = json.loads(ApproverDirectory.seal([], 0, w.anchor).to_json())
    ed25519_key_of(w.anchor).verify(signature_of(empty), directory_digest(empty))


def test_evidence_payloads_with_independent_peers(w):
    anchor_doc, key_doc = json.loads(w.by_anchor.to_json()), json.loads(w.by_key.to_json())
    ed25519_key_of(w.anchor).verify(signature_of(anchor_doc), evidence_payload(anchor_doc))
    ed25519_key_of(w.alice).verify(signature_of(key_doc), evidence_payload(key_doc))
    # The key form is signed by the approver, not the anchor.
    with pytest.raises(InvalidSignature):
        ed25519_key_of(w.anchor).verify(signature_of(key_doc), evidence_payload(key_doc))
    # Signed negative and far expiries are eight bytes of two's complement.
    for expires_at in (-1, FIRST_DATE, LAST_DATE):
        doc = json.loads(ApprovalEvidence.approve(w.action, "a", "b", expires_at, w.anchor).to_json())
        assert doc["expires_at"] == expires_at
        ed25519_key_of(w.anchor).verify(signature_of(doc), evidence_payload(doc))


def test_evidence_signed_by_a_peer_is_accepted(w):
    # Evidence made entirely outside the module, by the published framing,
    # with the approver's own key: a peer's key enrolled in a directory.
    private = Ed25519PrivateKey.generate()
    raw = private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    did = "did:key:z" + base58(b"\xed\x01" + raw)
    directory = ApproverDirectory.seal([ApproverEntry("peer", did, ["oncall"])], 1, w.anchor)
    doc = {"approval_id": "peer-1", "kind": "approval-key", "binding": w.action.approval_binding(),
           "approver": "peer", "expires_at": w.now + 60, "signature": "", "approver_did": did}
    doc["signature"] = base64.b64encode(private.sign(evidence_payload(doc))).decode()
    evidence = ApprovalEvidence.from_json(json.dumps(doc))
    assert evidence.verify_with_directory(w.action, directory, w.anchor, w.now, "oncall") is None


def directory_edits(doc):
    """Each change to a sealed field, as (name, edited document)."""
    def edit(change):
        copy = json.loads(json.dumps(doc))
        change(copy)
        return copy

    def later(text, seconds=1):
        instant = dt.datetime.fromisoformat(text.replace("Z", "+00:00")) + dt.timedelta(seconds=seconds)
        return instant.strftime("%Y-%m-%dT%H:%M:%SZ")

    return [
        ("version", edit(lambda d: d.update(version=d["version"] + 1))),
        ("generated_at", edit(lambda d: d.update(generated_at=later(d["generated_at"])))),
        ("directory not_after", edit(lambda d: d.update(not_after=later(d["not_after"], 60)))),
        ("directory not_after removed", edit(lambda d: d.update(not_after=None))),
        ("entries reordered", edit(lambda d: d["entries"].reverse())),
        ("entry dropped", edit(lambda d: d["entries"].pop())),
        ("entry added", edit(lambda d: d["entries"].append(dict(d["entries"][0], approver_id="zed")))),
        ("approver_id", edit(lambda d: d["entries"][0].update(approver_id="alicia"))),
        ("approver_did", edit(lambda d: d["entries"][1].update(approver_did=d["entries"][0]["approver_did"]))),
        ("role added", edit(lambda d: d["entries"][1]["roles"].append("admin"))),
        ("role renamed", edit(lambda d: d["entries"][0]["roles"].__setitem__(1, "Oncall"))),
        ("roles reordered", edit(lambda d: d["entries"][0]["roles"].reverse())),
        ("role moved between entries", edit(lambda d: (d["entries"][0]["roles"].remove("oncall"),
                                                       d["entries"][1]["roles"].insert(0, "oncall")))),
        ("entry not_after later",
         edit(lambda d: d["entries"][0].update(not_after=later(d["entries"][0]["not_after"])))),
        ("entry not_after removed", edit(lambda d: d["entries"][0].update(not_after=None))),
        ("entry not_after added", edit(lambda d: d["entries"][1].update(not_after="2200-01-01T00:00:00Z"))),
    ]


def test_every_sealed_change_to_a_directory_fails(w):
    doc = json.loads(w.directory.to_json())
    for name, edited in directory_edits(doc):
        tampered = ApproverDirectory.from_json(json.dumps(edited))
        with pytest.raises(orvane.CredentialError) as raised:
            tampered.verify_current(w.anchor, w.now)
        assert str(raised.value) == SIGNATURE_FAILS, name
        # The peer agrees that the seal no longer covers it.
        with pytest.raises(InvalidSignature):
            ed25519_key_of(w.anchor).verify(signature_of(edited), directory_digest(edited))
        # Evidence is never judged against a tampered directory.
        with pytest.raises(orvane.CredentialError, match=f"^{SIGNATURE_FAILS}$"):
            w.by_key.verify_with_directory(w.action, tampered, w.anchor, w.now)
    # The issuer is checked before the seal; the signature text is checked too.
    for change, text in ((dict(issuer_did=w.bob.did), "approver directory issuer does not match the anchor"),
                         (dict(signature="not base64!"), "approver directory signature base64: "),
                         (dict(signature=base64.b64encode(b"\0" * 64).decode()), "approver directory signature "
                                                                                 "does not verify")):
        with pytest.raises(orvane.CredentialError, match=re.escape(text)):
            ApproverDirectory.from_json(json.dumps(dict(doc, **change))).verify_current(w.anchor, w.now)


def test_fractions_of_a_second_are_not_sealed(w):
    doc = json.loads(w.directory.to_json())
    whole = doc["generated_at"].partition(".")[0].rstrip("Z")
    edited = dict(doc, generated_at=whole + ".999999999Z")
    not_after = doc["not_after"].rstrip("Z")
    edited["not_after"] = not_after + ".5Z"
    assert ApproverDirectory.from_json(json.dumps(edited)).verify_current(w.anchor, w.now) is None


def evidence_edits(doc, other, approver_step="signature"):
    return [
        ("approval_id", dict(doc, approval_id=doc["approval_id"] + "x"), "signature"),
        ("kind", dict(doc, kind="approval-key" if doc["kind"] == "approval" else "approval"), "signature"),
        ("approver", dict(doc, approver="someone else"), approver_step),
        ("expires_at later", dict(doc, expires_at=doc["expires_at"] + 1), "signature"),
        ("expires_at earlier", dict(doc, expires_at=doc["expires_at"] - 1), "signature"),
        ("binding", dict(doc, binding=deploy(acting_for=None).approval_binding()), "binding"),
        ("signature", dict(doc, signature=other["signature"]), "signature"),
        ("signature cut short", dict(doc, signature=doc["signature"][:-4]), "signature"),
        ("signature characters", dict(doc, signature="*" + doc["signature"][1:]), "encoding"),
    ]


def test_every_change_to_anchor_evidence_fails(w):
    doc = json.loads(w.by_anchor.to_json())
    other = json.loads(ApprovalEvidence.approve(w.action, "x", "y", 1, w.anchor).to_json())
    texts = {"signature": "approval evidence signature does not verify",
             "binding": "approval evidence is not bound to this action/principal",
             "encoding": "approval evidence signature base64: invalid Base64 encoding"}
    edits = evidence_edits(doc, other) + [("approver_did added", dict(doc, approver_did=w.alice.did), "signature")]
    for name, edited, step in edits:
        with pytest.raises(orvane.CredentialError) as raised:
            ApprovalEvidence.from_json(json.dumps(edited)).verify(w.action, w.anchor, w.now)
        assert str(raised.value) == "VC proof verification failed: " + texts[step], name
        if step == "signature":
            with pytest.raises(InvalidSignature):
                ed25519_key_of(w.anchor).verify(signature_of(edited), evidence_payload(edited))


def test_every_change_to_key_evidence_fails(w):
    doc = json.loads(w.by_key.to_json())
    other = json.loads(ApprovalEvidence.approve_by_key(w.action, "x", w.alice, "y", 1).to_json())
    texts = {"signature": "approver-key evidence signature does not verify",
             "binding": "approval evidence is not bound to this action/principal",
             "encoding": "approval evidence signature base64: invalid Base64 encoding",
             "entry": "approver not enrolled or entry expired",
             "not key signed": "evidence is not approver-key signed"}
    enrolled_as = {w.alice.did: "alice", w.bob.did: "bob"}
    # The approver named must be the one the DID is enrolled as.
    edits = evidence_edits(doc, other, "name") + [
        ("approver_did of bob", dict(doc, approver_did=w.bob.did), "name"),
        # Bob's name and DID: found, but the signature is Alice's.
        ("approver and approver_did of bob", dict(doc, approver="bob", approver_did=w.bob.did), "signature"),
        ("approver_did unknown", dict(doc, approver_did=AgentIdentity.create_did_key().did), "entry"),
        ("approver_did removed", {k: v for k, v in doc.items() if k != "approver_did"}, "not key signed"),
    ]
    for name, edited, step in edits:
        with pytest.raises(orvane.CredentialError) as raised:
            ApprovalEvidence.from_json(json.dumps(edited)).verify_with_directory(
                w.action, w.directory, w.anchor, w.now)
        if step == "name":
            texts[step] = (f"evidence names approver '{edited['approver']}', but its key is enrolled as "
                           f"'{enrolled_as[edited['approver_did']]}'")
        assert str(raised.value) == "VC proof verification failed: " + texts[step], name
        if step == "signature":
            with pytest.raises(InvalidSignature):
                ed25519_key_of(w.alice).verify(signature_of(edited), evidence_payload(edited))


# ------------------------------------------------------------ gated verification

KINDS = ["approval", "approval-key"]


def test_gated_flow_and_one_time_use(w):
    # The credential's gate wants the anchor's approval, the token's the approver's.
    assert [(g.kind, g.tool) for g in w.token.required_gates(w.action)] == [
        ("approval", "deploy"), ("approval-key", "deploy")]
    ids = w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, [w.by_key, w.by_anchor], w.directory,
                                                     KINDS, w.now)
    assert ids == ["chg-1", "chg-2"]
    consumed = ConsumedApprovals()
    assert [consumed.try_consume(i) for i in ids] == [True, True]
    # The same evidence verifies again: refusing it is the caller's step.
    again = w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, (w.by_anchor, w.by_key),
                                                       w.directory, KINDS, w.now)
    assert again == ids and not any(consumed.try_consume(i) for i in again)
    # Ungated tools need nothing, whatever is passed.
    read = Action("read", "{}", "cluster/prod", PRINCIPAL)
    assert w.token.verify_rooted_gated(read, w.vc, w.anchor, [], [], w.now) == []
    assert w.token.verify_rooted_gated_with_directory(read, w.vc, w.anchor, [], None, [], w.now) == []


def test_gated_refusals(w):
    def denied(reason):
        return f"action 'deploy' denied by policy: {reason}"

    no_anchor_evidence = denied("action requires human approval; no valid execution-time evidence presented (R10)")
    no_key_evidence = denied("action requires approver-key approval; no valid approver-signed evidence presented "
                             "(R10)")
    no_directory = denied("action requires approver-key approval but no approver directory is configured (R10)")
    other_action = ApprovalEvidence.approve(deploy(acting_for=None), "board", "chg-x", w.now + 300, w.anchor)
    cases = [
        ([], w.directory, KINDS, no_anchor_evidence),
        ([w.by_key], w.directory, KINDS, no_anchor_evidence),
        ([other_action, w.by_key], w.directory, KINDS, no_anchor_evidence),
        ([w.by_anchor], w.directory, KINDS, no_key_evidence),
        ([w.by_anchor, w.by_key], None, KINDS, no_directory),
        ([w.by_anchor, w.by_key], w.directory, [],
         denied("unrecognized execution-time gate kind 'approval' - failing closed (R10)")),
        ([w.by_anchor, w.by_key], w.directory, ["approval"],
         denied("unrecognized execution-time gate kind 'approval-key' - failing closed (R10)")),
    ]
    for evidence, directory, kinds, message in cases:
        with pytest.raises(orvane.ActionDeniedError) as raised:
            w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, evidence, directory, kinds, w.now)
        assert str(raised.value) == message
    # Alice's key crediting the approval to Bob, or to someone not enrolled, is not relied on.
    misattributed = [ApprovalEvidence.approve_by_key(w.action, name, w.alice, f"chg-{name}", w.now + 300)
                     for name in ("bob", "ceo")]
    with pytest.raises(orvane.ActionDeniedError) as raised:
        w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, [w.by_anchor, *misattributed],
                                                   w.directory, KINDS, w.now)
    assert str(raised.value) == no_key_evidence
    assert w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, [w.by_anchor, *misattributed, w.by_key],
                                                      w.directory, KINDS, w.now) == ["chg-1", "chg-2"]
    # Evidence expired at now_unix does not count; a later valid item does.
    stale = ApprovalEvidence.approve(w.action, "board", "chg-old", w.now, w.anchor)
    assert w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, [stale, w.by_key, w.by_anchor],
                                                      w.directory, KINDS, w.now) == ["chg-1", "chg-2"]
    # A token that fails rooted verification fails with that error first.
    with pytest.raises(orvane.CredentialError, match="^issuer mismatch: "):
        w.token.verify_rooted_gated_with_directory(w.action, w.vc, TrustAnchor.generate(), [w.by_anchor, w.by_key],
                                                   w.directory, KINDS, w.now)


def test_gate_kinds_without_a_handler_and_added_at_a_hop():
    anchor, agent, sub = TrustAnchor.generate(), AgentIdentity.create_did_key(), AgentIdentity.create_did_key()
    vc = CapabilityCredential.issue(anchor, agent.did, CapabilityClaims(["pay"], 1, 600))
    action = Action("pay", "{}")
    now = now_seconds()
    root = DelegationToken.mint(vc, Scope(["pay"], None, 1), 600, agent)
    assert root.verify_rooted_gated(action, vc, anchor, [], [], now) == []
    # A gate designated at a hop binds the later holder.
    hop = root.attenuate(Scope(["pay"]).with_gates([Gate("two-person", "pay")]), 60, sub)
    with pytest.raises(orvane.ActionDeniedError) as raised:
        hop.verify_rooted_gated(action, vc, anchor, [], ["approval", "two-person"], now)
    assert str(raised.value) == (
        "action 'pay' denied by policy: gate kind 'two-person' is recognized but this verifier has no handler for "
        "it - failing closed rather than treating an unenforced designation as met")
    evidence = ApprovalEvidence.approve(action, "cfo", "pay-1", now + 60, anchor)
    with pytest.raises(orvane.ActionDeniedError, match="unrecognized execution-time gate kind 'two-person'"):
        hop.verify_rooted_gated(action, vc, anchor, [evidence], ["approval"], now)
    only_approval = root.attenuate(Scope(["pay"]).require_approval("pay"), 60, sub)
    assert only_approval.verify_rooted_gated(action, vc, anchor, [evidence], ["approval"], now) == ["pay-1"]


def test_without_a_directory_the_two_methods_agree(w):
    anchor_only = DelegationToken.mint(w.vc, Scope(["deploy"], None, 0), 60, w.agent)
    args = (w.action, w.vc, w.anchor, [w.by_anchor], KINDS, w.now)
    assert anchor_only.verify_rooted_gated(*args) == ["chg-1"]
    assert anchor_only.verify_rooted_gated_with_directory(*args[:4], None, *args[4:]) == ["chg-1"]
    assert anchor_only.verify_rooted_gated_with_directory(*args[:4], directory=None, recognized_kinds=KINDS,
                                                          now_unix=w.now) == ["chg-1"]
    for call in (lambda: w.token.verify_rooted_gated(w.action, w.vc, w.anchor, [w.by_anchor], KINDS, w.now),
                 lambda: w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, [w.by_anchor], None,
                                                                    KINDS, w.now)):
        with pytest.raises(orvane.ActionDeniedError, match="no approver directory is configured"):
            call()
    with pytest.raises(orvane.ActionDeniedError, match="unrecognized execution-time gate kind 'approval-key'"):
        w.token.verify_rooted_gated(w.action, w.vc, w.anchor, [w.by_anchor], ["approval"], w.now)


def test_consumed_approvals_grow_in_place():
    first, second = ConsumedApprovals(), ConsumedApprovals()
    assert not first.contains("a") and not first.contains("")
    assert first.try_consume("a") is True
    assert first.try_consume("a") is False and first.try_consume("a") is False
    assert first.contains("a") is True and first.contains("A") is False and first.contains("a ") is False
    # The empty text and texts with NUL are identifiers like any other.
    assert first.try_consume("") is True and first.contains("")
    assert first.try_consume("x\0y") is True and not first.contains("x") and first.contains("x\0y")
    # Each set is its own.
    assert not second.contains("a") and second.try_consume("a") is True
    # A bare __new__ is the constructor: a whole, empty set.
    made = ConsumedApprovals.__new__(ConsumedApprovals)
    assert not made.contains("a") and made.try_consume("a")


# ------------------------------------------------------------ argument conversion

ARGUMENTS = [
    # approve(action, approver, approval_id, expires_at, anchor), in that order
    (lambda w: ApprovalEvidence.approve(None, None, None, None, None), TypeError, "argument 'action': "),
    (lambda w: ApprovalEvidence.approve(w.action, b"x", None, None, None), TypeError, "argument 'approver': "),
    (lambda w: ApprovalEvidence.approve(w.action, "x", 1, None, None), TypeError, "argument 'approval_id': "),
    (lambda w: ApprovalEvidence.approve(w.action, "x", "i", 1.0, None), TypeError, "argument 'expires_at': "),
    (lambda w: ApprovalEvidence.approve(w.action, "x", "i", dt.datetime.now(UTC), w.anchor), TypeError,
     "argument 'expires_at': "),
    (lambda w: ApprovalEvidence.approve(w.action, "x", "i", 2**63, None), OverflowError, ""),
    (lambda w: ApprovalEvidence.approve(w.action, "x", "i", -(2**63) - 1, w.anchor), OverflowError, ""),
    (lambda w: ApprovalEvidence.approve(w.action, "x", "i", 1, w.alice), TypeError, "argument 'anchor': "),
    (lambda w: ApprovalEvidence.approve(w.action, "x", "i", 1), TypeError,
     "approve() missing required argument 'anchor'"),
    # approve_by_key(action, approver_id, approver, approval_id, expires_at)
    (lambda w: ApprovalEvidence.approve_by_key(w.directory, "a", w.alice, "i", 1), TypeError, "argument 'action': "),
    (lambda w: ApprovalEvidence.approve_by_key(w.action, None, w.alice, "i", 1), TypeError,
     "argument 'approver_id': "),
    (lambda w: ApprovalEvidence.approve_by_key(w.action, "a", w.anchor, "i", 1), TypeError, "argument 'approver': "),
    (lambda w: ApprovalEvidence.approve_by_key(w.action, "a", w.alice, ["i"], 1), TypeError,
     "argument 'approval_id': "),
    (lambda w: ApprovalEvidence.approve_by_key(w.action, "a", w.alice, "i", "1"), TypeError,
     "argument 'expires_at': "),
    # verify(self, action, anchor, now_unix) and verify_with_directory
    (lambda w: w.by_anchor.verify("deploy", w.anchor, 0), TypeError, "argument 'action': "),
    (lambda w: w.by_anchor.verify(w.action, w.anchor.did, 0), TypeError, "argument 'anchor': "),
    (lambda w: w.by_anchor.verify(w.action, w.anchor, None), TypeError, "argument 'now_unix': "),
    (lambda w: w.by_anchor.verify(w.action, w.anchor, 2**63), OverflowError, ""),
    (lambda w: w.by_key.verify_with_directory(w.action, w.directory.to_json(), w.anchor, 0), TypeError,
     "argument 'directory': "),
    (lambda w: w.by_key.verify_with_directory(w.action, None, w.anchor, 0), TypeError, "argument 'directory': "),
    (lambda w: w.by_key.verify_with_directory(w.action, w.directory, None, 0), TypeError, "argument 'anchor': "),
    (lambda w: w.by_key.verify_with_directory(w.action, w.directory, w.anchor, 0.0), TypeError,
     "argument 'now_unix': "),
    (lambda w: w.by_key.verify_with_directory(w.action, w.directory, w.anchor, 0, ["oncall"]), TypeError,
     "argument 'required_role': "),
    (lambda w: w.by_key.verify_with_directory(w.action, w.directory, w.anchor), TypeError,
     "verify_with_directory() missing required argument 'now_unix'"),
    (lambda w: ApprovalEvidence.from_json(w.by_anchor.to_json().encode()), TypeError, "argument 's': "),
    (lambda w: ApprovalEvidence.from_json(None), TypeError, "argument 's': "),
    # ApproverEntry(approver_id, approver_did, roles=..., not_after_unix=None)
    (lambda w: ApproverEntry(None, "d"), TypeError, "argument 'approver_id': "),
    (lambda w: ApproverEntry("i", 7), TypeError, "argument 'approver_did': "),
    (lambda w: ApproverEntry("i", "d", "oncall"), TypeError, "argument 'roles': "),
    (lambda w: ApproverEntry("i", "d", None), TypeError, "argument 'roles': "),
    (lambda w: ApproverEntry("i", "d", {"oncall"}), TypeError, "argument 'roles': "),
    (lambda w: ApproverEntry("i", "d", iter(["oncall"])), TypeError, "argument 'roles': "),
    (lambda w: ApproverEntry("i", "d", ["oncall", 1]), TypeError, "argument 'roles': "),
    (lambda w: ApproverEntry("i", "d", [], dt.datetime.now(UTC)), TypeError, "argument 'not_after_unix': "),
    (lambda w: ApproverEntry("i", "d", [], "1"), TypeError, "argument 'not_after_unix': "),
    (lambda w: ApproverEntry("i", "d", [], 2**63), OverflowError, ""),
    (lambda w: ApproverEntry("i"), TypeError, "ApproverEntry() missing required argument 'approver_did'"),
    # seal(entries, version, anchor, not_after_unix=None)
    (lambda w: ApproverDirectory.seal("alice", 1, w.anchor), TypeError, "argument 'entries': "),
    (lambda w: ApproverDirectory.seal(None, 1, w.anchor), TypeError, "argument 'entries': "),
    (lambda w: ApproverDirectory.seal({w.entries[0]}, 1, w.anchor), TypeError, "argument 'entries': "),
    (lambda w: ApproverDirectory.seal([w.entries[0], "bob"], 1, w.anchor), TypeError, "argument 'entries': "),
    (lambda w: ApproverDirectory.seal(w.entries, -1, w.anchor), OverflowError, ""),
    (lambda w: ApproverDirectory.seal(w.entries, 2**64, w.anchor), OverflowError, ""),
    (lambda w: ApproverDirectory.seal(w.entries, 1.0, w.anchor), TypeError, "argument 'version': "),
    (lambda w: ApproverDirectory.seal(w.entries, 1, w.alice), TypeError, "argument 'anchor': "),
    (lambda w: ApproverDirectory.seal(w.entries, 1, w.anchor, 2.5), TypeError, "argument 'not_after_unix': "),
    (lambda w: ApproverDirectory.seal(w.entries, 1, w.anchor, -(2**63) - 1), OverflowError, ""),
    # verify_current(self, anchor, now_unix)
    (lambda w: w.directory.verify_current(None, 2**70), TypeError, "argument 'anchor': "),
    (lambda w: w.directory.verify_current(w.anchor, 2**63), OverflowError, ""),
    (lambda w: w.directory.verify_current(w.anchor, dt.datetime.now(UTC)), TypeError, "argument 'now_unix': "),
    (lambda w: ApproverDirectory.from_json(b"{}"), TypeError, "argument 's': "),
    # try_consume and contains
    (lambda w: ConsumedApprovals().try_consume(None), TypeError, "argument 'approval_id': "),
    (lambda w: ConsumedApprovals().contains(b"a"), TypeError, "argument 'approval_id': "),
    (lambda w: ConsumedApprovals(1), TypeError, ""),
    # the gated verifications, converted in signature order
    (lambda w: w.token.verify_rooted_gated(None, None, None, None, None, None), TypeError, "argument 'action': "),
    (lambda w: w.token.verify_rooted_gated(w.action, w.anchor, w.anchor, [], [], 0), TypeError, "argument 'vc': "),
    (lambda w: w.token.verify_rooted_gated(w.action, w.vc, w.vc, [], [], 0), TypeError, "argument 'anchor': "),
    (lambda w: w.token.verify_rooted_gated(w.action, w.vc, w.anchor, w.by_anchor.to_json(), [], 0), TypeError,
     "argument 'evidence': "),
    (lambda w: w.token.verify_rooted_gated(w.action, w.vc, w.anchor, w.by_anchor, [], 0), TypeError,
     "argument 'evidence': "),
    (lambda w: w.token.verify_rooted_gated(w.action, w.vc, w.anchor, {w.by_anchor}, [], 0), TypeError,
     "argument 'evidence': "),
    (lambda w: w.token.verify_rooted_gated(w.action, w.vc, w.anchor, iter([w.by_anchor]), [], 0), TypeError,
     "argument 'evidence': "),
    (lambda w: w.token.verify_rooted_gated(w.action, w.vc, w.anchor, [w.by_anchor, None], [], 0), TypeError,
     "argument 'evidence': "),
    (lambda w: w.token.verify_rooted_gated(w.action, w.vc, w.anchor, [], "approval", 2**63), TypeError,
     "argument 'recognized_kinds': "),
    (lambda w: w.token.verify_rooted_gated(w.action, w.vc, w.anchor, [], {"approval": 1}, 0), TypeError,
     "argument 'recognized_kinds': "),
    (lambda w: w.token.verify_rooted_gated(w.action, w.vc, w.anchor, [], [b"approval"], 0), TypeError,
     "argument 'recognized_kinds': "),
    (lambda w: w.token.verify_rooted_gated(w.action, w.vc, w.anchor, [], [], 2**63), OverflowError, ""),
    (lambda w: w.token.verify_rooted_gated(w.action, w.vc, w.anchor, [], [], str(w.now)), TypeError,
     "argument 'now_unix': "),
    (lambda w: w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, [], w.anchor, [], 0), TypeError,
     "argument 'directory': "),
    (lambda w: w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, "x", "y", [], 0), TypeError,
     "argument 'evidence': "),
    (lambda w: w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, [], None, "approval", 0),
     TypeError, "argument 'recognized_kinds': "),
    (lambda w: w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, [], KINDS, w.now), TypeError,
     "verify_rooted_gated_with_directory() missing required argument 'now_unix'"),
    (lambda w: w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, [], recognized_kinds=KINDS,
                                                          now_unix=w.now), TypeError,
     "verify_rooted_gated_with_directory() missing required argument 'directory'"),
]


@pytest.mark.parametrize("call, error, prefix", ARGUMENTS)
def test_argument_conversion(w, call, error, prefix):
    with pytest.raises(error) as raised:
        call(w)
    assert type(raised.value) is error
    assert str(raised.value).startswith(prefix), str(raised.value)


def test_out_of_range_expiries_are_value_errors(w):
    # An integer that names no date the records can carry is refused rather than stored.
    for seconds in (LAST_DATE + 1, FIRST_DATE - 1, 2**63 - 1):
        with pytest.raises(ValueError, match="^not_after_unix out of range$"):
            ApproverEntry("i", "d", [], seconds)
        with pytest.raises(ValueError, match="^not_after_unix out of range$"):
            ApproverDirectory.seal([], 1, w.anchor, seconds)
    assert ApproverEntry("i", "d", [], FIRST_DATE).not_after_unix == FIRST_DATE


def gated_without_key_gate(w, now_unix):
    """verify_rooted_gated on a token whose only gate is the credential's anchor approval."""
    token = DelegationToken.mint(w.vc, Scope(["deploy", "read"], None, 1), 600, w.agent)
    return token.verify_rooted_gated(w.action, w.vc, w.anchor, [w.by_anchor], ["approval"], now_unix)


# Every Unix-second argument of the approval classes: the call, its refusal
# of a second outside the years 1 to 9999, and what it gives at the first and
# the last second of them (a value, or the exception class the check raises).
UNIX_SECOND_ARGUMENTS = [
    ("approve", lambda w, s: ApprovalEvidence.approve(w.action, "a", "i", s, w.anchor).expires_at,
     "expires_at out of range", FIRST_DATE, LAST_DATE),
    ("approve_by_key", lambda w, s: ApprovalEvidence.approve_by_key(w.action, "alice", w.alice, "i", s).expires_at,
     "expires_at out of range", FIRST_DATE, LAST_DATE),
    ("verify", lambda w, s: w.by_anchor.verify(w.action, w.anchor, s),
     "now_unix out of range", None, orvane.CredentialError),
    ("verify_with_directory", lambda w, s: w.by_key.verify_with_directory(w.action, w.directory, w.anchor, s),
     "now_unix out of range", None, orvane.CredentialError),
    ("verify_rooted_gated", gated_without_key_gate, "now_unix out of range", ["chg-1"], orvane.ActionDeniedError),
    ("verify_rooted_gated_with_directory",
     lambda w, s: w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, [w.by_anchor, w.by_key],
                                                             w.directory, KINDS, s),
     "now_unix out of range", ["chg-1", "chg-2"], orvane.ActionDeniedError),
    ("verify_current", lambda w, s: w.directory.verify_current(w.anchor, s),
     "invalid timestamp", None, orvane.CredentialError),
    ("ApproverEntry", lambda w, s: ApproverEntry("i", "d", [], s).not_after_unix,
     "not_after_unix out of range", FIRST_DATE, LAST_DATE),
    ("seal", lambda w, s: ApproverDirectory.seal([], 1, w.anchor, s).not_after_unix,
     "not_after_unix out of range", FIRST_DATE, LAST_DATE),
]


@pytest.mark.parametrize("call, refusal, at_first, at_last", [case[1:] for case in UNIX_SECOND_ARGUMENTS],
                         ids=[case[0] for case in UNIX_SECOND_ARGUMENTS])
def test_unix_second_arguments_hold_the_years_1_to_9999(w, call, refusal, at_first, at_last):
    for seconds in (FIRST_DATE - 1, LAST_DATE + 1, -(2**63), 2**63 - 1):
        with pytest.raises(ValueError) as raised:
            call(w, seconds)
        assert type(raised.value) is ValueError and raised.value.args == (refusal,), seconds
    # Beyond 64 bits the integer conversion refuses it first.
    for seconds in (2**64, -(2**64)):
        with pytest.raises(OverflowError):
            call(w, seconds)
    for seconds, expected in ((FIRST_DATE, at_first), (LAST_DATE, at_last)):
        if isinstance(expected, type):
            with pytest.raises(expected):
                call(w, seconds)
        else:
            assert call(w, seconds) == expected


def test_an_expiry_out_of_range_is_refused_before_anything_is_signed(w):
    # A verify-only anchor cannot sign: the range is what refuses.
    verify_only = TrustAnchor.from_did_key(w.anchor.did)
    with pytest.raises(ValueError, match="^expires_at out of range$"):
        ApprovalEvidence.approve(w.action, "a", "i", LAST_DATE + 1, verify_only)


def test_accepted_argument_forms(w):
    class Index:
        def __index__(self):
            return w.now

    # Tuples for sequences, integers through __index__ (bool included).
    assert w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, (w.by_anchor, w.by_key), w.directory,
                                                      tuple(KINDS), Index()) == ["chg-1", "chg-2"]
    assert ApproverDirectory.seal((), True, w.anchor).version == 1
    # Duplicate kinds are kept and harmless.
    assert w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, [w.by_anchor, w.by_key], w.directory,
                                                      KINDS * 2, w.now) == ["chg-1", "chg-2"]


def test_signing_failures(w):
    verify_only = TrustAnchor.from_did_key(w.anchor.did)
    for call in (lambda: ApprovalEvidence.approve(w.action, "a", "i", 1, verify_only),
                 lambda: ApproverDirectory.seal(w.entries, 1, verify_only)):
        with pytest.raises(orvane.OrvaneError) as raised:
            call()
        assert type(raised.value) is orvane.OrvaneError
        assert str(raised.value) == ("cryptographic operation failed: verify-only trust anchor has no private key "
                                     "and cannot sign")


def test_failed_calls_change_nothing(w):
    before = (w.directory.to_json(), w.by_anchor.to_json(), w.by_key.to_json(), w.token.to_cbor())
    entries_before = [(e.approver_id, e.roles) for e in w.entries]
    for call in (lambda: ApproverDirectory.seal(w.entries + ["x"], 1, w.anchor),
                 lambda: w.by_key.verify_with_directory(w.action, w.directory, w.anchor, w.now, "admin"),
                 lambda: w.token.verify_rooted_gated_with_directory(w.action, w.vc, w.anchor, [], w.directory, KINDS,
                                                                    w.now)):
        with pytest.raises(Exception):
            call()
    assert (w.directory.to_json(), w.by_anchor.to_json(), w.by_key.to_json(), w.token.to_cbor()) == before
    assert [(e.approver_id, e.roles) for e in w.entries] == entries_before
