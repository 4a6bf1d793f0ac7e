"""PopChallenge, ProofOfPossession and Presentation, with DelegationToken's
prove_possession and verify_presentation: the binding contract (signatures,
docstrings, reprs, argument conversion, exception classes), the flows of a
relying party and of an A2A receiver, and cross-checks with independent
peers: the proof digest rebuilt with hashlib from its framing and its
signature checked by `cryptography`, the CBOR forms read and rewritten with
cbor2, the header body decoded by Python's base64. Each check's boundaries
and byte flips belong to the C++ tests."""

import base64
import datetime as dt
import hashlib
import re
import types

import cbor2
import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, ed25519

import orvane
from orvane import (
    Action,
    AgentIdentity,
    CapabilityClaims,
    CapabilityCredential,
    DelegationToken,
    PopChallenge,
    Presentation,
    ProofOfPossession,
    Scope,
    TrustAnchor,
)
from reference_codecs import base58

UTC = dt.timezone.utc
PREFIX = "Orvane-A2A/1."
# The last and first whole seconds of the module's dates: the end of the
# year 9999 and the start of the year 1.
LAST_DATE = 253_402_300_799
FIRST_DATE = -62_135_596_800
POP = "proof of possession failed: "


class World:
    """An anchor, a credential for agent a, a chain a -> b -> c, and the DID
    of a receiving agent that names itself as the challenges' audience."""

    def __init__(self):
        self.anchor = TrustAnchor.generate()
        self.a, self.b, self.c = (AgentIdentity.create_did_key() for _ in range(3))
        self.receiver = AgentIdentity.create_did_key().did
        claims = CapabilityClaims(["read", "write"], 2, 3600, budget_usd=100, resources=["db/*"])
        self.vc = CapabilityCredential.issue(self.anchor, self.a.did, claims)
        self.root = DelegationToken.mint(self.vc, Scope(["read", "write"], 50, 2, resources=["db/a"]), 600, self.a)
        self.mid = self.root.attenuate(Scope(["read", "write"], 20, 1), 600, self.b)
        self.leaf = self.mid.attenuate(Scope(["read"]), 600, self.c)
        self.challenge = PopChallenge(self.receiver)
        self.presentation = Presentation.create(self.leaf, self.vc, self.challenge, self.c)


@pytest.fixture(scope="module")
def w():
    return World()


def read(parameters='{"id": 1}'):
    return Action("read", parameters, "db/a")


def fields(value):
    return cbor2.loads(value.to_cbor())


def unix_nanos(text):
    """Nanoseconds since the epoch of an RFC 3339 "Z" text, read independently."""
    whole, _, fraction = text[:-1].partition(".")
    seconds = int(dt.datetime.fromisoformat(whole).replace(tzinfo=UTC).timestamp())
    return seconds * 10**9 + int((fraction + "000000000")[:9])


def rfc3339(nanos):
    seconds, fraction = divmod(nanos, 10**9)
    whole = dt.datetime.fromtimestamp(seconds, UTC).strftime("%Y-%m-%dT%H:%M:%S")
    return f"{whole}.{fraction:09d}Z"


def challenge_from(change, base=None):
    """A challenge read from a fresh one's CBOR with `change` applied by cbor2."""
    wire = fields(base or PopChallenge("did:example:receiver"))
    change(wire)
    return PopChallenge.from_cbor(cbor2.dumps(wire))


def issued_seconds_ago(seconds, audience):
    return challenge_from(lambda c: c.update(issued_at=rfc3339(unix_nanos(c["issued_at"]) - seconds * 10**9)),
                          PopChallenge(audience))


def now_seconds():
    return int(dt.datetime.now(UTC).timestamp())


def expect(error, text, call):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert raised.value.args == (text,)


# ------------------------------------------------------------ the class shapes

TO_CBOR = "Serialize to CBOR for wire transport."
DOCUMENTED = {
    "PopChallenge.with_request_binding": (
        "($self, binding)",
        "Return a copy of this challenge bound to a specific request (pass\n"
        "`Action.request_binding`). The holder signs the bound challenge, so the\n"
        "resulting presentation is valid only for that exact action."),
    "PopChallenge.to_cbor": ("($self)", TO_CBOR),
    "PopChallenge.from_cbor": ("(bytes)", "Deserialise a challenge from CBOR bytes."),
    "ProofOfPossession.verify": ("($self, token, challenge, max_age_secs)",
                                 "Verify this proof against `token` and the `challenge` the verifier\n"
                                 "issued, within `max_age_secs`. Raises on failure."),
    "ProofOfPossession.to_cbor": ("($self)", TO_CBOR),
    "ProofOfPossession.from_cbor": ("(bytes)", "Deserialise a proof from CBOR bytes."),
    "Presentation.create": ("(token, credential, challenge, leaf_agent)",
                            "Assemble a presentation (holder side): mints the proof of possession for\n"
                            "`challenge` using `leaf_agent` and bundles it with the token and its\n"
                            "backing credential."),
    "Presentation.verify": ("($self, action, anchor, challenge, max_age_secs)",
                            "Verify the full presentation (verifier side): anchor-rooted token\n"
                            "verification plus proof of possession. Raises on failure."),
    "Presentation.verify_at": (
        "($self, action, anchor, challenge, max_age_secs, epoch_seconds)",
        "`verify`, evaluated **as of** `epoch_seconds` rather than the wall clock. One\n"
        "instant governs the credential, every hop, the Datalog time check and the\n"
        "proof's freshness window.\n\n"
        "**Not the enforcement path** - a relying party deciding in real time calls\n"
        "`verify`. This exists for audit re-verification and for golden vectors that must\n"
        "outlive the one-hour token lifetime the autonomy ladder permits."),
    "Presentation.to_cbor": ("($self)", TO_CBOR),
    "Presentation.from_cbor": ("(bytes)", "Deserialise a presentation from CBOR bytes."),
    "Presentation.to_a2a_header": ("($self)", "Encode this presentation as an A2A identity header string\n"
                                              "(`Orvane-A2A/1.<base64url>`), suitable for an A2A task header."),
    "Presentation.from_a2a_header": ("(header)", "Decode an A2A identity header string back into a presentation."),
    "Presentation.verify_a2a": ("($self, action, anchor, expected_audience, max_age_secs)",
                                "Verify an A2A presentation as the receiving agent: full presentation\n"
                                "verification plus a requirement that the embedded challenge audience\n"
                                "equals `expected_audience` (this verifier). Raises on failure."),
    "DelegationToken.prove_possession": ("($self, challenge, leaf_agent)",
                                         "Produce a proof of possession for `challenge`, signed by the token's\n"
                                         "leaf agent. Only the leaf agent can do this."),
    "DelegationToken.verify_presentation": (
        "($self, action, vc, anchor, proof, expected_challenge, max_age_secs)",
        "The complete presentation check: anchor-rooted verification plus proof\n"
        "of possession of the leaf key for `expected_challenge`."),
}
STATIC = {"PopChallenge.from_cbor", "ProofOfPossession.from_cbor", "Presentation.create", "Presentation.from_cbor",
          "Presentation.from_a2a_header"}


def member(path):
    cls, name = path.split(".")
    return getattr(orvane, cls), name


@pytest.mark.parametrize("path", DOCUMENTED)
def test_signatures_and_docstrings(path):
    cls, name = member(path)
    method = getattr(cls, name)
    assert (method.__text_signature__, method.__doc__) == DOCUMENTED[path]
    # Static methods are called on the class; the others are bound to an object.
    assert isinstance(vars(cls)[name], staticmethod) == (path in STATIC)


def test_properties_and_their_docstrings():
    documented = {
        Presentation.token: "The delegation token being presented (e.g. for audit via `chain()`).",
        Presentation.credential: "The credential the token's root is derived from.",
        Presentation.is_action_bound: "Whether this presentation's proof is bound to a specific request. A\n"
                                      "verifier requiring per-request binding should reject presentations for\n"
                                      "which this is False.",
    }
    for prop, doc in documented.items():
        assert prop.__doc__ == doc
    # One line saying what it is and what a receiver does with it.
    challenge_doc = Presentation.challenge.__doc__
    assert "\n" not in challenge_doc and "nonce" in challenge_doc and "max_age_secs" in challenge_doc
    assert not any(prop.__doc__ for prop in (PopChallenge.nonce, PopChallenge.audience, PopChallenge.issued_at,
                                             ProofOfPossession.leaf_did))


def test_properties_are_read_only(w):
    objects = {"nonce": w.challenge, "audience": w.challenge, "issued_at": w.challenge,
               "leaf_did": w.leaf.prove_possession(w.challenge, w.c), "token": w.presentation,
               "credential": w.presentation, "is_action_bound": w.presentation, "challenge": w.presentation}
    for name, obj in objects.items():
        with pytest.raises(AttributeError, match=r"^can't set attribute$"):
            setattr(obj, name, None)
    # Whether a challenge is bound shows only on a presentation.
    assert not hasattr(w.challenge, "request_binding")


def table(cls):
    """The public methods and the properties, each in the class's table order."""
    names = [name for name in vars(cls) if not name.startswith("_")]
    properties = [name for name in names if isinstance(vars(cls)[name], types.GetSetDescriptorType)]
    return [name for name in names if name not in properties], properties


def test_method_table_order():
    assert table(PopChallenge) == (["with_request_binding", "to_cbor", "from_cbor"],
                                   ["nonce", "audience", "issued_at"])
    assert table(ProofOfPossession) == (["verify", "to_cbor", "from_cbor"], ["leaf_did"])
    assert table(Presentation) == (["create", "verify", "verify_at", "to_cbor", "from_cbor", "to_a2a_header",
                                    "from_a2a_header", "verify_a2a"],
                                   ["token", "credential", "is_action_bound", "challenge"])
    # The token's two methods come after its gate methods and just before to_cbor.
    methods, _ = table(DelegationToken)
    at = methods.index("prove_possession")
    assert methods[at:at + 3] == ["prove_possession", "verify_presentation", "to_cbor"]
    assert methods.index("required_gates") < at
    for gated in ("verify_rooted_gated", "verify_rooted_gated_with_directory"):
        assert methods.index(gated) < at if gated in methods else True


def test_constructors_and_class_docstrings():
    assert not PopChallenge.__doc__
    assert PopChallenge.__text_signature__ == "(audience=None)"
    for cls in (ProofOfPossession, Presentation):
        assert cls.__doc__ is None and cls.__text_signature__ is None
        with pytest.raises(TypeError, match=rf"^No constructor defined for {cls.__name__}$"):
            cls()


# ------------------------------------------------------------ challenges

def test_a_new_challenge():
    before = dt.datetime.now(UTC)
    first, second, third = PopChallenge(), PopChallenge(audience=None), PopChallenge("did:example:rp")
    after = dt.datetime.now(UTC)
    assert first.audience is None and second.audience is None and third.audience == "did:example:rp"
    assert repr(first) == repr(second) == "PopChallenge(audience=None)"
    nonces = [c.nonce for c in (first, second, third)]
    assert all(type(n) is bytes and len(n) == 32 for n in nonces) and len(set(nonces)) == 3
    for challenge in (first, second, third):
        assert challenge.issued_at.tzinfo is UTC
        assert before - dt.timedelta(seconds=1) <= challenge.issued_at <= after + dt.timedelta(seconds=1)
    assert fields(first)["request_binding"] is None


REPRS = [
    ("did:key:z6Mk", 'Some("did:key:z6Mk")'),
    ("", 'Some("")'),
    ('say "hi"', r'Some("say \"hi\"")'),
    ("back\\slash", r'Some("back\\slash")'),
    ("\t\r\n\0", r'Some("\t\r\n\0")'),
    ("\x07\x7f\x85", r'Some("\u{7}\u{7f}\u{85}")'),
    ("zero\u200bwidth", r'Some("zero\u{200b}width")'),
    ("caf\u00e9 \u65e5\U0001f600", 'Some("caf\u00e9 \u65e5\U0001f600")'),
    ("it's", 'Some("it\'s")'),
]


@pytest.mark.parametrize("audience, shown", REPRS)
def test_challenge_repr_escapes_the_audience(audience, shown):
    challenge = PopChallenge(audience)
    assert repr(challenge) == f"PopChallenge(audience={shown})"
    assert challenge.audience == audience
    # The same text read from the wire prints the same.
    assert repr(PopChallenge.from_cbor(challenge.to_cbor())) == repr(challenge)


def test_with_request_binding_returns_a_new_challenge(w):
    binding = read().request_binding()
    bound = w.challenge.with_request_binding(binding)
    assert type(bound) is PopChallenge and bound is not w.challenge
    assert (bound.nonce, bound.audience, bound.issued_at) == (w.challenge.nonce, w.challenge.audience,
                                                              w.challenge.issued_at)
    assert fields(bound)["request_binding"] == binding
    assert fields(w.challenge)["request_binding"] is None
    # Any text is taken, and a second binding replaces the first.
    assert fields(bound.with_request_binding("not hex \u2713"))["request_binding"] == "not hex \u2713"
    assert fields(bound)["request_binding"] == binding


RFC3339_UTC = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.(\d{3}|\d{6}|\d{9}))?Z")


def test_challenge_cbor_as_cbor2_reads_it(w):
    data = w.challenge.with_request_binding("ab").to_cbor()
    assert type(data) is bytes
    wire = cbor2.loads(data)
    assert list(wire) == ["nonce", "audience", "issued_at", "request_binding"]
    assert wire["nonce"] == w.challenge.nonce.hex()
    assert (wire["audience"], wire["request_binding"]) == (w.receiver, "ab")
    assert RFC3339_UTC.fullmatch(wire["issued_at"])
    nanos = unix_nanos(wire["issued_at"])
    assert w.challenge.issued_at == dt.datetime.fromtimestamp(nanos // 10**9, UTC) + dt.timedelta(
        microseconds=nanos // 1000 % 10**6)
    # Definite lengths, shortest integers, keys in the order written.
    assert cbor2.dumps(wire) == data


def test_challenge_read_back_keeps_its_nanoseconds():
    data = cbor2.dumps({"nonce": "00" * 32, "audience": None, "issued_at": "2030-01-02T03:04:05.123456789Z",
                        "request_binding": None})
    challenge = PopChallenge.from_cbor(data)
    assert challenge.issued_at == dt.datetime(2030, 1, 2, 3, 4, 5, 123456, tzinfo=UTC)
    assert challenge.to_cbor() == data
    fresh = PopChallenge("x")
    again = PopChallenge.from_cbor(fresh.to_cbor())
    assert again is not fresh and again.to_cbor() == fresh.to_cbor() and again.issued_at == fresh.issued_at


@pytest.mark.parametrize("change, check", [
    (lambda c: c.update(extra=[1, {"k": b"v"}]), lambda c: c.audience == "did:example:receiver"),
    (lambda c: c.update(audience=None), lambda c: c.audience is None),
    (lambda c: c.pop("audience"), lambda c: c.audience is None),
    (lambda c: c.update(nonce="A0B1c2d3"), lambda c: c.nonce == bytes.fromhex("a0b1c2d3")),
    (lambda c: c.update(issued_at="2030-01-02T05:04:05+02:00"),
     lambda c: c.issued_at == dt.datetime(2030, 1, 2, 3, 4, 5, tzinfo=UTC)),
])
def test_challenges_edited_with_cbor2_are_read(change, check):
    assert check(challenge_from(change))


# A proof's leaf DID as a proof read from a presentation or a header may
# hold it, and as its repr shows it: one line, single-quoted, escaped.
LEAF_DIDS = [
    ("it's", r"'it\'s'"),
    ("back\\slash \"q\"", r"""'back\\slash "q"'"""),
    ("a\nb\r\0\u2028", r"'a\nb\r\0\u{2028}'"),
    ("x')\nProofOfPossession(leaf_did='y", r"'x\')\nProofOfPossession(leaf_did=\'y'"),
]


@pytest.mark.parametrize("did, shown", LEAF_DIDS, ids=[repr(case[0]) for case in LEAF_DIDS])
def test_proof_repr_escapes_the_leaf_did(w, did, shown):
    proof = cbor2.loads(w.leaf.prove_possession(w.challenge, w.c).to_cbor())
    proof["leaf_did"] = did
    read_back = ProofOfPossession.from_cbor(cbor2.dumps(proof))
    assert read_back.leaf_did == did
    assert repr(read_back) == f"ProofOfPossession(leaf_did={shown})"
    assert len(repr(read_back).splitlines()) == 1


# ------------------------------------------------------------ the relying party's flow

def test_challenge_prove_and_verify(w):
    proof = w.leaf.prove_possession(w.challenge, w.c)
    assert type(proof) is ProofOfPossession
    assert proof.leaf_did == w.c.did
    assert repr(proof) == f"ProofOfPossession(leaf_did='{w.c.did}')"
    assert w.leaf.verify_presentation(read(), w.vc, w.anchor, proof, w.challenge, 60) is None
    assert proof.verify(w.leaf, w.challenge, 60) is None
    # No state is kept: the same proof verifies again within its window.
    assert w.leaf.verify_presentation(read(), w.vc, w.anchor, proof, w.challenge, 60) is None
    # Over the wire: the challenge goes out as CBOR, the proof comes back as CBOR.
    received = PopChallenge.from_cbor(w.challenge.to_cbor())
    answer = ProofOfPossession.from_cbor(w.leaf.prove_possession(received, w.c).to_cbor())
    assert w.leaf.verify_presentation(read(), w.vc, w.anchor, answer, w.challenge, 60) is None
    assert ProofOfPossession.from_cbor(proof.to_cbor()).to_cbor() == proof.to_cbor()


def test_presentation_create_and_verify(w):
    p = w.presentation
    assert p.verify(read(), w.anchor, w.challenge, 60) is None
    assert p.verify_at(read(), w.anchor, w.challenge, 60, now_seconds()) is None
    assert p.is_action_bound is False
    assert re.fullmatch(r"<orvane\.Presentation object at 0x[0-9a-fA-F]+>", repr(p))
    # Each reading hands out a new object with the same value.
    first, second = p.token, p.token
    assert type(first) is DelegationToken and first is not second
    assert first.to_cbor() == second.to_cbor() == w.leaf.to_cbor()
    credential = p.credential
    assert type(credential) is CapabilityCredential and credential is not p.credential
    assert credential.to_json() == w.vc.to_json()
    # The token and credential in a presentation are copies.
    assert p.token is not w.leaf and credential is not w.vc


def test_a_presentation_bound_to_one_request(w):
    action, other = read(), read('{"id": 2}')
    challenge = PopChallenge(w.receiver).with_request_binding(action.request_binding())
    p = Presentation.create(w.leaf, w.vc, challenge, w.c)
    assert p.is_action_bound is True
    assert p.verify(action, w.anchor, challenge, 60) is None
    assert p.verify_a2a(action, w.anchor, w.receiver, 60) is None
    different = POP + "proof of possession is bound to a different request"
    expect(orvane.ProofOfPossessionError, different, lambda: p.verify(other, w.anchor, challenge, 60))
    expect(orvane.ProofOfPossessionError, different, lambda: p.verify_a2a(other, w.anchor, w.receiver, 60))
    # A relying party that issued an unbound challenge still sees the binding
    # the holder signed, and enforces it.
    unbound = PopChallenge.from_cbor(cbor2.dumps({**fields(challenge), "request_binding": None}))
    assert p.verify(action, w.anchor, unbound, 60) is None
    expect(orvane.ProofOfPossessionError, different, lambda: p.verify(other, w.anchor, unbound, 60))


def test_a_bound_challenge_is_not_answered_by_its_unbound_copy(w):
    action = read()
    issued = PopChallenge(w.receiver)
    bound = issued.with_request_binding(action.request_binding())
    proof = w.leaf.prove_possession(issued, w.c)
    p = Presentation.create(w.leaf, w.vc, issued, w.c)
    mismatch = POP + "challenge does not match the issued challenge"
    for check in (lambda: w.leaf.verify_presentation(action, w.vc, w.anchor, proof, bound, 60),
                  lambda: proof.verify(w.leaf, bound, 60),
                  lambda: p.verify(action, w.anchor, bound, 60)):
        expect(orvane.ProofOfPossessionError, mismatch, check)
    # The bound answer to the bound challenge passes.
    assert Presentation.create(w.leaf, w.vc, bound, w.c).verify(action, w.anchor, bound, 60) is None


def test_presentation_challenge_gives_fresh_copies(w):
    p = w.presentation
    first, second = p.challenge, p.challenge
    assert type(first) is PopChallenge and first is not second
    assert first.to_cbor() == second.to_cbor() == w.challenge.to_cbor()
    assert (first.nonce, first.audience, first.issued_at) == (w.challenge.nonce, w.receiver, w.challenge.issued_at)
    bound = w.challenge.with_request_binding("ab")
    assert fields(Presentation.create(w.leaf, w.vc, bound, w.c).challenge)["request_binding"] == "ab"
    # The copy answers for the proof: verifying against it is verifying
    # against the challenge that was issued.
    assert p.verify(read(), w.anchor, first, 60) is None


def test_the_receiver_refuses_a_nonce_it_has_seen(w):
    header = w.presentation.to_a2a_header()
    seen = set()

    def receive(text):
        p = Presentation.from_a2a_header(text)
        p.verify_a2a(read(), w.anchor, w.receiver, 60)
        nonce = p.challenge.nonce
        if nonce in seen:
            return "replay"
        seen.add(nonce)
        return "accepted"

    assert [receive(header), receive(header)] == ["accepted", "replay"]
    fresh = Presentation.create(w.leaf, w.vc, PopChallenge(w.receiver), w.c).to_a2a_header()
    assert receive(fresh) == "accepted"


# ------------------------------------------------------------ the A2A header

def test_a2a_header_round_trip(w):
    p = w.presentation
    header = p.to_a2a_header()
    assert type(header) is str and header.startswith(PREFIX)
    body = header[len(PREFIX):]
    assert re.fullmatch(r"[A-Za-z0-9_-]*={0,2}", body) and len(body) % 4 == 0
    assert base64.urlsafe_b64decode(body) == p.to_cbor()
    again = Presentation.from_a2a_header(header)
    assert type(again) is Presentation and again.to_cbor() == p.to_cbor()
    assert again.verify_a2a(read(), w.anchor, w.receiver, 60) is None
    # A header written by Python's own Base64 reads the same.
    written = PREFIX + base64.urlsafe_b64encode(p.to_cbor()).decode()
    assert Presentation.from_a2a_header(written).to_cbor() == p.to_cbor()


def presentation_with_parent_proof(w):
    """The leaf's token with the proof its parent's agent made for the parent token."""
    parent = Presentation.create(w.mid, w.vc, PopChallenge(w.receiver), w.b)
    wire = fields(w.presentation)
    wire["proof"] = fields(parent)["proof"]
    return Presentation.from_cbor(cbor2.dumps(wire))


A2A_FAILURES = [
    ("another audience", lambda w: w.presentation.to_a2a_header(), lambda w: w.a.did,
     orvane.ProofOfPossessionError, re.escape(POP + "a2a header audience does not match this verifier")),
    ("no audience", lambda w: Presentation.create(w.leaf, w.vc, PopChallenge(), w.c).to_a2a_header(),
     lambda w: w.receiver,
     orvane.ProofOfPossessionError, re.escape(POP + "a2a header audience does not match this verifier")),
    ("stale", lambda w: Presentation.create(w.leaf, w.vc, issued_seconds_ago(120, w.receiver), w.c).to_a2a_header(),
     lambda w: w.receiver, orvane.ProofOfPossessionError, re.escape(POP) + r"challenge is stale \(12[01]s > 60s\)"),
    ("from the future",
     lambda w: Presentation.create(w.leaf, w.vc, issued_seconds_ago(-60, w.receiver), w.c).to_a2a_header(),
     lambda w: w.receiver,
     orvane.ProofOfPossessionError, re.escape(POP + "challenge issued in the future beyond allowed skew")),
    ("a proof made for the parent token", lambda w: presentation_with_parent_proof(w).to_a2a_header(),
     lambda w: w.receiver, orvane.ProofOfPossessionError, re.escape(POP + "proof is not bound to this token's leaf")),
    ("an action the leaf was not given", lambda w: w.presentation.to_a2a_header(), lambda w: w.receiver,
     orvane.ActionDeniedError, r"action 'write' denied by policy: .+"),
]


@pytest.mark.parametrize("name, make, audience, error, pattern", A2A_FAILURES, ids=[c[0] for c in A2A_FAILURES])
def test_a2a_failures_raise_their_classes(w, name, make, audience, error, pattern):
    p = Presentation.from_a2a_header(make(w))
    action = Action("write", "{}", "db/a") if error is orvane.ActionDeniedError else read()
    before = p.to_cbor()
    with pytest.raises(error) as raised:
        p.verify_a2a(action, w.anchor, audience(w), 60)
    assert type(raised.value) is error and len(raised.value.args) == 1
    assert re.fullmatch(pattern, str(raised.value)), str(raised.value)
    assert p.to_cbor() == before


def test_a2a_header_reading_failures(w):
    body = w.presentation.to_a2a_header()[len(PREFIX):]
    missing = "value out of bounds for field 'a2a_header': missing 'Orvane-A2A/1.' scheme prefix"
    for header in (body, PREFIX.lower() + body, "Orvane-A2A/1" + body, " " + PREFIX + body):
        expect(orvane.ValidationError, missing, lambda: Presentation.from_a2a_header(header))
    for header in (PREFIX + body.rstrip("=") + "A", PREFIX + "+" + body[1:]):
        with pytest.raises(orvane.ValidationError, match=r"^value out of bounds for field 'a2a_header': "
                                                         r"invalid base64url body: invalid Base64 (encoding|length)$"):
            Presentation.from_a2a_header(header)
    with pytest.raises(orvane.SerializationError, match=r"^CBOR error: "):
        Presentation.from_a2a_header(PREFIX)


# ------------------------------------------------------------ failures of the core

def proof_by_a_did_web_leaf(w):
    """A did:web leaf can prove, but its proof names no key to check it with."""
    agent = AgentIdentity.create_did_web("agents.example")
    token = w.mid.attenuate(Scope(["read"]), 60, agent)
    token.prove_possession(w.challenge, agent).verify(token, w.challenge, 60)


def past_the_window(w):
    """An audit instant 90 s after the challenge (inside the token's lifetime) and the age it gives."""
    issued = unix_nanos(fields(w.challenge)["issued_at"])
    at = issued // 10**9 + 90
    age = at - issued // 10**9 - (1 if issued % 10**9 else 0)
    return at, age


FAILURES = [
    ("stale at the audit instant",
     lambda w: w.presentation.verify_at(read(), w.anchor, w.challenge, 30, past_the_window(w)[0]),
     orvane.ProofOfPossessionError, lambda w: re.escape(POP + f"challenge is stale ({past_the_window(w)[1]}s > 30s)")),
    ("a negative age limit is passed on", lambda w: w.presentation.verify(read(), w.anchor, w.challenge, -2),
     orvane.ProofOfPossessionError, lambda w: re.escape(POP) + r"challenge is stale \([01]s > -2s\)"),
    ("another challenge", lambda w: w.presentation.verify(read(), w.anchor, PopChallenge(w.receiver), 60),
     orvane.ProofOfPossessionError, lambda w: re.escape(POP + "challenge does not match the issued challenge")),
    ("a proof for the parent token",
     lambda w: w.leaf.verify_presentation(read(), w.vc, w.anchor, w.mid.prove_possession(w.challenge, w.b),
                                          w.challenge, 60),
     orvane.ProofOfPossessionError, lambda w: re.escape(POP + "proof is not bound to this token's leaf")),
    ("the leaf's proof for its parent token",
     lambda w: w.leaf.prove_possession(w.challenge, w.c).verify(w.mid, w.challenge, 60),
     orvane.ProofOfPossessionError, lambda w: re.escape(POP + "proof is not bound to this token's leaf")),
    ("an earlier hop proves", lambda w: w.leaf.prove_possession(w.challenge, w.b),
     orvane.ProofOfPossessionError, lambda w: re.escape(POP + "only the token's leaf agent can prove possession")),
    ("an earlier hop presents", lambda w: Presentation.create(w.leaf, w.vc, w.challenge, w.a),
     orvane.ProofOfPossessionError, lambda w: re.escape(POP + "only the token's leaf agent can prove possession")),
    ("the token is verified first",
     lambda w: w.presentation.verify(read(), TrustAnchor.generate(), PopChallenge(), 60),
     orvane.CredentialError, lambda w: r"issuer mismatch: expected did:key:\w+, got did:key:\w+"),
    ("an action the leaf was not given",
     lambda w: w.leaf.verify_presentation(Action("write", "{}", "db/a"), w.vc, w.anchor,
                                          w.leaf.prove_possession(w.challenge, w.c), PopChallenge(), 60),
     orvane.ActionDeniedError, lambda w: r"action 'write' denied by policy: .+"),
    ("the token expired at the audit instant",
     lambda w: w.presentation.verify_at(read(), w.anchor, w.challenge, 60, now_seconds() + 3000),
     orvane.TokenExpiredError, lambda w: r"delegation token expired \d+s ago"),
    ("a leaf without did:key", lambda w: proof_by_a_did_web_leaf(w),
     orvane.DidError, lambda w: re.escape("invalid key material: not a did:key identifier: did:web:agents.example")),
]


@pytest.mark.parametrize("name, call, error, pattern", FAILURES, ids=[c[0] for c in FAILURES])
def test_core_failures_raise_their_classes(w, name, call, error, pattern):
    before = [w.leaf.to_cbor(), w.vc.to_json(), w.challenge.to_cbor(), w.presentation.to_cbor()]
    with pytest.raises(error) as raised:
        call(w)
    assert type(raised.value) is error and len(raised.value.args) == 1
    assert re.fullmatch(pattern(w), str(raised.value)), str(raised.value)
    # A failed call changes neither the objects nor the arguments.
    assert [w.leaf.to_cbor(), w.vc.to_json(), w.challenge.to_cbor(), w.presentation.to_cbor()] == before


READING_FAILURES = [
    (PopChallenge.from_cbor, cbor2.dumps({"nonce": "00", "audience": None}), "missing field `issued_at`"),
    (PopChallenge.from_cbor, cbor2.dumps(["00"]), None),
    (ProofOfPossession.from_cbor, b"", None),
    (ProofOfPossession.from_cbor, cbor2.dumps({"leaf_did": "x", "token_binding": "y", "signature": "z"}),
     "missing field `challenge`"),
    (Presentation.from_cbor, cbor2.dumps({"token": {}, "credential": {}}), None),
]


@pytest.mark.parametrize("reader, data, detail", READING_FAILURES)
def test_reading_failures_are_serialization_errors(reader, data, detail):
    with pytest.raises(orvane.SerializationError) as raised:
        reader(data)
    assert str(raised.value).startswith("CBOR error: ")
    if detail:
        assert detail in str(raised.value)


def test_a_token_that_cannot_be_rebuilt_fails_the_presentation(w):
    wire = fields(w.presentation)
    wire["token"]["hops"] = []
    with pytest.raises(orvane.SerializationError) as raised:
        Presentation.from_cbor(cbor2.dumps(wire))
    assert "empty token chain" in str(raised.value)


# ------------------------------------------------------------ argument conversion

class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def parts(w):
    return w.presentation, w.leaf.prove_possession(w.challenge, w.c), w.challenge


ARGUMENTS = [
    (lambda w: PopChallenge(5), TypeError, "argument 'audience': "),
    (lambda w: PopChallenge(audience=b"rp"), TypeError, "argument 'audience': "),
    (lambda w: PopChallenge("rp", 1), TypeError, "PopChallenge() takes at most 1 argument"),
    (lambda w: PopChallenge(x=1), TypeError, "PopChallenge() got an unexpected keyword argument 'x'"),
    (lambda w: w.challenge.with_request_binding(None), TypeError, "argument 'binding': "),
    (lambda w: w.challenge.with_request_binding(b"ab"), TypeError, "argument 'binding': "),
    (lambda w: w.challenge.with_request_binding(), TypeError,
     "with_request_binding() missing required argument 'binding'"),
    # ProofOfPossession.verify(self, token, challenge, max_age_secs)
    (lambda w: parts(w)[1].verify(None, w.challenge, 60), TypeError, "argument 'token': "),
    (lambda w: parts(w)[1].verify(w.presentation, w.challenge, 60), TypeError, "argument 'token': "),
    (lambda w: parts(w)[1].verify(w.leaf, w.challenge.to_cbor(), 60), TypeError, "argument 'challenge': "),
    (lambda w: parts(w)[1].verify(w.leaf, w.challenge, 60.0), TypeError, "argument 'max_age_secs': "),
    (lambda w: parts(w)[1].verify(w.leaf, w.challenge, dt.timedelta(seconds=60)), TypeError,
     "argument 'max_age_secs': "),
    (lambda w: parts(w)[1].verify(w.leaf, w.challenge, None), TypeError, "argument 'max_age_secs': "),
    (lambda w: parts(w)[1].verify(w.leaf, w.challenge, 2**63), OverflowError, ""),
    (lambda w: parts(w)[1].verify(w.leaf, w.challenge, -(2**63) - 1), OverflowError, ""),
    (lambda w: parts(w)[1].verify(w.leaf, w.challenge), TypeError, "verify() missing required argument 'max_age_secs'"),
    (lambda w: parts(w)[1].verify(None, None, 2**63), TypeError, "argument 'token': "),
    # Presentation.create(token, credential, challenge, leaf_agent)
    (lambda w: Presentation.create(w.vc, w.vc, w.challenge, w.c), TypeError, "argument 'token': "),
    (lambda w: Presentation.create(w.leaf, w.leaf, w.challenge, w.c), TypeError, "argument 'credential': "),
    (lambda w: Presentation.create(w.leaf, w.vc, None, w.c), TypeError, "argument 'challenge': "),
    (lambda w: Presentation.create(w.leaf, w.vc, w.challenge, w.c.did), TypeError, "argument 'leaf_agent': "),
    (lambda w: Presentation.create(w.leaf, w.vc, w.challenge, w.anchor), TypeError, "argument 'leaf_agent': "),
    # Presentation.verify / verify_at / verify_a2a
    (lambda w: w.presentation.verify(None, w.anchor, w.challenge, 60), TypeError, "argument 'action': "),
    (lambda w: w.presentation.verify(read(), w.c, w.challenge, 60), TypeError, "argument 'anchor': "),
    (lambda w: w.presentation.verify(read(), w.anchor, w.presentation, 60), TypeError, "argument 'challenge': "),
    (lambda w: w.presentation.verify(read(), w.anchor, w.challenge, "60"), TypeError, "argument 'max_age_secs': "),
    (lambda w: w.presentation.verify(read(), w.anchor, w.challenge, 2**63), OverflowError, ""),
    (lambda w: w.presentation.verify_at(read(), w.anchor, w.challenge, 60, dt.datetime.now(UTC)), TypeError,
     "argument 'epoch_seconds': "),
    (lambda w: w.presentation.verify_at(read(), w.anchor, w.challenge, 60, float(now_seconds())), TypeError,
     "argument 'epoch_seconds': "),
    (lambda w: w.presentation.verify_at(read(), w.anchor, w.challenge, 60, None), TypeError,
     "argument 'epoch_seconds': "),
    (lambda w: w.presentation.verify_at(read(), w.anchor, w.challenge, 60, 2**63), OverflowError, ""),
    (lambda w: w.presentation.verify_at(read(), w.anchor, w.challenge, 60, -(2**63) - 1), OverflowError, ""),
    (lambda w: w.presentation.verify_at(read(), w.anchor, w.challenge, 2**63, dt.datetime.now(UTC)), OverflowError,
     ""),
    (lambda w: w.presentation.verify_at(None, w.anchor, w.challenge, 2**63, 2**63), TypeError, "argument 'action': "),
    (lambda w: w.presentation.verify_a2a(read(), w.anchor, None, 60), TypeError, "argument 'expected_audience': "),
    (lambda w: w.presentation.verify_a2a(read(), w.anchor, w.receiver.encode(), 60), TypeError,
     "argument 'expected_audience': "),
    (lambda w: w.presentation.verify_a2a(read(), w.anchor, w.receiver, 2**63), OverflowError, ""),
    (lambda w: w.presentation.verify_a2a(read(), None, w.receiver, 60), TypeError, "argument 'anchor': "),
    # the header is text only
    (lambda w: Presentation.from_a2a_header(w.presentation.to_a2a_header().encode()), TypeError,
     "argument 'header': "),
    (lambda w: Presentation.from_a2a_header(None), TypeError, "argument 'header': "),
    # DelegationToken.prove_possession(self, challenge, leaf_agent)
    (lambda w: w.leaf.prove_possession(None, w.c), TypeError, "argument 'challenge': "),
    (lambda w: w.leaf.prove_possession(w.challenge, None), TypeError, "argument 'leaf_agent': "),
    (lambda w: w.leaf.prove_possession(w.challenge, w.anchor), TypeError, "argument 'leaf_agent': "),
    # DelegationToken.verify_presentation(self, action, vc, anchor, proof, expected_challenge, max_age_secs)
    (lambda w: w.leaf.verify_presentation(None, w.vc, w.anchor, parts(w)[1], w.challenge, 60), TypeError,
     "argument 'action': "),
    (lambda w: w.leaf.verify_presentation(read(), None, w.anchor, parts(w)[1], w.challenge, 60), TypeError,
     "argument 'vc': "),
    (lambda w: w.leaf.verify_presentation(read(), w.vc, w.c, parts(w)[1], w.challenge, 60), TypeError,
     "argument 'anchor': "),
    (lambda w: w.leaf.verify_presentation(read(), w.vc, w.anchor, w.presentation, w.challenge, 60), TypeError,
     "argument 'proof': "),
    (lambda w: w.leaf.verify_presentation(read(), w.vc, w.anchor, parts(w)[1], parts(w)[1], 60), TypeError,
     "argument 'expected_challenge': "),
    (lambda w: w.leaf.verify_presentation(read(), w.vc, w.anchor, parts(w)[1], w.challenge, 1.5), TypeError,
     "argument 'max_age_secs': "),
    (lambda w: w.leaf.verify_presentation(read(), w.vc, w.anchor, parts(w)[1], w.challenge, -(2**63) - 1),
     OverflowError, ""),
] + [
    # from_cbor takes bytes only
    (lambda w, reader=reader, make=make: reader(wrap(make(w))), TypeError, "argument 'bytes': ")
    for reader, make in ((PopChallenge.from_cbor, lambda w: w.challenge.to_cbor()),
                         (ProofOfPossession.from_cbor, lambda w: parts(w)[1].to_cbor()),
                         (Presentation.from_cbor, lambda w: w.presentation.to_cbor()))
    for wrap in (bytearray, memoryview, bytes.hex, lambda data: None)
]


@pytest.mark.parametrize("call, error, prefix", ARGUMENTS)
def test_argument_errors(w, call, error, prefix):
    with pytest.raises(error) as raised:
        call(w)
    assert type(raised.value) is error
    assert str(raised.value).startswith(prefix), str(raised.value)
    if error is OverflowError:
        assert not str(raised.value).startswith("argument")


def test_arguments_by_keyword_and_by_index(w):
    challenge = PopChallenge(audience=w.receiver).with_request_binding(binding=read().request_binding())
    proof = w.leaf.prove_possession(leaf_agent=w.c, challenge=challenge)
    assert w.leaf.verify_presentation(max_age_secs=Index(60), expected_challenge=challenge, proof=proof,
                                      anchor=w.anchor, vc=w.vc, action=read()) is None
    assert proof.verify(token=w.leaf, challenge=challenge, max_age_secs=60) is None
    p = Presentation.create(leaf_agent=w.c, challenge=challenge, credential=w.vc, token=w.leaf)
    assert p.verify(action=read(), anchor=w.anchor, challenge=challenge, max_age_secs=60) is None
    assert p.verify_at(read(), w.anchor, challenge, 60, epoch_seconds=Index(now_seconds())) is None
    assert p.verify_a2a(read(), w.anchor, max_age_secs=60, expected_audience=w.receiver) is None
    assert Presentation.from_a2a_header(header=p.to_a2a_header()).to_cbor() == p.to_cbor()
    for cls, value in ((PopChallenge, challenge), (ProofOfPossession, proof), (Presentation, p)):
        assert cls.from_cbor(bytes=value.to_cbor()).to_cbor() == value.to_cbor()
    # The identity objects are read, not taken: they still work.
    assert w.c.did == proof.leaf_did


@pytest.mark.parametrize("seconds", [LAST_DATE + 1, FIRST_DATE - 1, 2**63 - 1, -(2**63)])
def test_epoch_seconds_outside_the_dates_is_refused_before_verifying(w, seconds):
    # A credential of another anchor and another challenge would both fail; the range wins.
    expect(ValueError, "epoch_seconds out of range",
           lambda: w.presentation.verify_at(read(), TrustAnchor.generate(), PopChallenge(), 60, seconds))


def test_epoch_seconds_at_the_ends_of_the_dates_are_verified(w):
    with pytest.raises(orvane.CredentialExpiredError):
        w.presentation.verify_at(read(), w.anchor, w.challenge, 60, LAST_DATE)
    with pytest.raises(orvane.CredentialError, match=r"^issuer mismatch: "):
        w.presentation.verify_at(read(), TrustAnchor.generate(), w.challenge, 60, FIRST_DATE)


# ------------------------------------------------------------ cross-checks with independent peers

def length(data):
    return len(data).to_bytes(8, "little")


def optional_text(text):
    if text is None:
        return b"\x00"
    data = text.encode()
    return b"\x01" + length(data) + data


def pop_digest(challenge, token_binding):
    """The proof digest from its published framing, over the challenge's CBOR fields."""
    nonce = bytes.fromhex(challenge["nonce"])
    seconds = unix_nanos(challenge["issued_at"]) // 10**9  # whole seconds, rounded down
    return hashlib.sha256(b"orvane-pop-v1" + length(nonce) + nonce + optional_text(challenge["audience"])
                          + seconds.to_bytes(8, "little", signed=True)
                          + optional_text(challenge["request_binding"]) + token_binding.encode()).digest()


def token_binding(token):
    return hashlib.sha256(bytes.fromhex(cbor2.loads(token.to_cbor())["biscuit"])).hexdigest()


def peer_verifier(agent):
    """The leaf's public key as `cryptography` holds it, after checking that its did:key names that key."""
    key = agent.public_key.bytes
    if agent.algorithm == "ed25519":
        assert agent.did == "did:key:z" + base58(b"\xed\x01" + key)
        public = ed25519.Ed25519PublicKey.from_public_bytes(key)
        return lambda signature, message: public.verify(signature, message)
    assert agent.did == "did:key:z" + base58(b"\x12\x00" + key)
    public = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), key)
    return lambda signature, message: public.verify(signature, message, ec.ECDSA(hashes.SHA256()))


DIGEST_CASES = [
    ("audience", lambda w: PopChallenge(w.receiver)),
    ("no audience", lambda w: PopChallenge()),
    ("bound to a request", lambda w: PopChallenge(w.receiver).with_request_binding(read().request_binding())),
    ("non-ASCII texts", lambda w: PopChallenge("r\u00e9cepteur \u65e5").with_request_binding("\u2713")),
    ("a 4-byte nonce", lambda w: challenge_from(lambda c: c.update(nonce="0a0b0c0d"))),
    ("before 1970, rounded down",
     lambda w: challenge_from(lambda c: c.update(issued_at="1969-12-31T23:59:58.75Z"))),
]


@pytest.mark.parametrize("algorithm", ["ed25519", "p256"])
@pytest.mark.parametrize("name, make", DIGEST_CASES, ids=[c[0] for c in DIGEST_CASES])
def test_proof_signature_verifies_over_the_digest_built_by_hand(w, algorithm, name, make):
    leaf_agent = w.c if algorithm == "ed25519" else AgentIdentity.create_did_key("p256")
    token = w.leaf if algorithm == "ed25519" else w.mid.attenuate(Scope(["read"]), 600, leaf_agent)
    challenge = make(w)
    proof = fields(token.prove_possession(challenge, leaf_agent))
    assert list(proof) == ["leaf_did", "token_binding", "challenge", "signature"]
    assert proof["leaf_did"] == leaf_agent.did
    assert proof["token_binding"] == token_binding(token)
    assert proof["challenge"] == fields(challenge)
    assert re.fullmatch(r"[A-Za-z0-9+/]+={0,2}", proof["signature"])
    signature = base64.b64decode(proof["signature"], validate=True)
    verify = peer_verifier(leaf_agent)
    verify(signature, pop_digest(proof["challenge"], proof["token_binding"]))
    # The digest is what was signed, not its hex form, and the parent's binding does not do.
    for other in (pop_digest(proof["challenge"], proof["token_binding"]).hex().encode(),
                  pop_digest(proof["challenge"], token_binding(w.mid))):
        with pytest.raises(InvalidSignature):
            verify(signature, other)


def test_a_p256_leaf_presents_and_is_verified(w):
    leaf_agent = AgentIdentity.create_did_key("p256")
    token = w.mid.attenuate(Scope(["read"]), 600, leaf_agent)
    p = Presentation.create(token, w.vc, w.challenge, leaf_agent)
    assert Presentation.from_a2a_header(p.to_a2a_header()).verify_a2a(read(), w.anchor, w.receiver, 60) is None


def reordered(value):
    """Every map's entries in reverse order, all the way down."""
    if isinstance(value, dict):
        return {key: reordered(item) for key, item in reversed(list(value.items()))}
    if isinstance(value, list):
        return [reordered(item) for item in value]
    return value


def test_presentation_cbor_read_in_another_key_order(w):
    data = w.presentation.to_cbor()
    wire = cbor2.loads(data)
    assert list(wire) == ["token", "credential", "proof"]
    assert wire["token"] == fields(w.leaf)
    # Ed25519 signatures are deterministic: the same proof again.
    assert wire["proof"] == fields(w.leaf.prove_possession(w.challenge, w.c))
    # cbor2 writes the credential subject, the one indefinite-length map, with a definite length.
    assert Presentation.from_cbor(cbor2.dumps(wire)).to_cbor() == data
    for shuffled in (reordered(wire), {key: wire[key] for key in ("proof", "credential", "token")}):
        assert list(shuffled) == ["proof", "credential", "token"]
        other = cbor2.dumps(shuffled)
        assert other != data
        again = Presentation.from_cbor(other)
        assert again.to_cbor() == Presentation.from_cbor(data).to_cbor() == data
        assert again.verify(read(), w.anchor, w.challenge, 60) is None
