"""MockOrg and MockAgent: the binding contract (docstrings, signatures,
defaults, argument conversion, exception classes, no member that reaches a
key or the identity), and the flow they exist for, checked from outside: the
credential's signature verified by `cryptography` under the key the
organisation's DID names, the token's lifetime read from its chain, the
presentation checked by the issuing organisation, through the A2A header
and by a verify-only anchor of the organisation's DID, and refused by
another organisation, for another or a stale challenge and another request.
Each check's own boundaries belong to the C++ tests."""

import base64
import datetime as dt
import json
import types

import cbor2
import pytest
from cryptography.hazmat.primitives.asymmetric import ed25519

import orvane
from orvane import (
    Action,
    CapabilityCredential,
    CredentialError,
    DelegationToken,
    MockAgent,
    MockOrg,
    PopChallenge,
    Presentation,
    ProofOfPossessionError,
    ScopeWideningError,
    TrustAnchor,
    ValidationError,
)
from reference_codecs import base58, signing_payload

UTC = dt.timezone.utc
POP = "proof of possession failed: "


class World:
    """Organisation A with an agent granted search and fetch, a token of
    search, and a presentation of it answering A's challenge."""

    def __init__(self):
        self.org = MockOrg("Org A")
        self.agent = self.org.issue_agent(["search", "fetch"], budget_usd=100, max_delegation_depth=2)
        self.token = self.agent.mint(["search"])
        self.challenge = PopChallenge(self.org.did)
        self.presentation = self.agent.present(self.token, self.challenge)


@pytest.fixture(scope="module")
def w():
    return World()


def search():
    return Action("search", '{"q": "orvane"}')


def expect(error, text, call):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert raised.value.args == (text,)


def issued_seconds_ago(seconds):
    """A challenge whose issue time lies `seconds` back, rewritten with cbor2."""
    wire = cbor2.loads(PopChallenge().to_cbor())
    issued = dt.datetime.fromisoformat(wire["issued_at"].replace("Z", "+00:00")) - dt.timedelta(seconds=seconds)
    wire["issued_at"] = issued.strftime("%Y-%m-%dT%H:%M:%S.%fZ")
    return PopChallenge.from_cbor(cbor2.dumps(wire))


def seconds_of(instant):
    return int(instant.timestamp())


# ------------------------------------------------------------ the class shapes

def test_class_docstrings_and_constructors():
    assert MockOrg.__doc__ == ("A mock organization for local cross-org testing: a trust anchor plus\n"
                               "one-call agent/credential issuance.")
    assert MockOrg.__text_signature__ == "(name)"
    # The docstring names the class Python users see.
    assert MockAgent.__doc__ == ("An agent issued by a [`MockOrg`]: holds the identity and credential, and\n"
                                 "can mint tokens / assemble presentations without exposing key material.")
    assert MockAgent.__text_signature__ is None
    with pytest.raises(TypeError, match=r"^No constructor defined for MockAgent$"):
        MockAgent()


def test_method_signatures_and_docstrings():
    documented = {
        MockOrg.issue_agent: ("($self, tools, budget_usd=None, max_delegation_depth=0, valid_for_secs=3600)",
                              "Create an agent and issue it a capability credential in one call."),
        MockOrg.verify_presented: ("($self, presentation, action, challenge, max_age_secs=60)",
                                   "Verify a presentation as a relying party that trusts this org."),
        MockAgent.mint: ("($self, tools, budget_usd=None, max_depth=0, ttl_secs=300)",
                         "Mint a runtime delegation token for this agent."),
        MockAgent.present: ("($self, token, challenge)",
                            "Assemble a presentation of `token` for `challenge`, signed by this agent."),
    }
    for method, (signature, doc) in documented.items():
        assert (method.__text_signature__, method.__doc__) == (signature, doc), method.__name__
    assert MockAgent.credential.__doc__ == "The capability credential issued to this agent."


def table(cls):
    """The public methods and the properties, each in the class's table order."""
    names = [name for name in vars(cls) if not name.startswith("_")]
    properties = [name for name in names if isinstance(vars(cls)[name], types.GetSetDescriptorType)]
    return [name for name in names if name not in properties], properties


def test_no_member_reaches_a_key_or_the_identity(w):
    # These are every public member: no anchor, identity, key, sign or document.
    assert table(MockOrg) == (["issue_agent", "verify_presented"], ["name", "did"])
    assert table(MockAgent) == (["mint", "present"], ["did", "credential"])
    # Neither class has a repr of its own; the default shows no field.
    for obj, cls in ((w.org, MockOrg), (w.agent, MockAgent)):
        assert "__repr__" not in vars(cls)
        assert repr(obj).startswith(f"<orvane.{cls.__name__} object at 0x")


def test_properties_are_read_only(w):
    for obj, name in ((w.org, "name"), (w.org, "did"), (w.agent, "did"), (w.agent, "credential")):
        with pytest.raises(AttributeError, match=r"^can't set attribute$"):
            setattr(obj, name, None)
        with pytest.raises(AttributeError, match=r"^can't delete attribute$"):
            delattr(obj, name)


def test_argument_types(w):
    refusals = {
        "name": [lambda: MockOrg(None), lambda: MockOrg(b"Org"), lambda: MockOrg()],
        "tools": [lambda: w.org.issue_agent("search"), lambda: w.org.issue_agent([b"search"]),
                  lambda: w.org.issue_agent(None), lambda: w.agent.mint("search"), lambda: w.agent.mint([1])],
        "budget_usd": [lambda: w.org.issue_agent(["search"], "5"), lambda: w.agent.mint(["search"], 1.5)],
        "max_delegation_depth": [lambda: w.org.issue_agent(["search"], max_delegation_depth=None)],
        "valid_for_secs": [lambda: w.org.issue_agent(["search"], valid_for_secs=None),
                           lambda: w.org.issue_agent(["search"], valid_for_secs="3600")],
        "max_depth": [lambda: w.agent.mint(["search"], max_depth=None)],
        "ttl_secs": [lambda: w.agent.mint(["search"], ttl_secs=None)],
        "token": [lambda: w.agent.present(w.token.to_cbor(), w.challenge),
                  lambda: w.agent.present(w.presentation, w.challenge)],
        "challenge": [lambda: w.agent.present(w.token, None),
                      lambda: w.org.verify_presented(w.presentation, search(), w.challenge.to_cbor())],
        "presentation": [lambda: w.org.verify_presented(w.presentation.to_a2a_header(), search(), w.challenge)],
        "action": [lambda: w.org.verify_presented(w.presentation, "search", w.challenge)],
        "max_age_secs": [lambda: w.org.verify_presented(w.presentation, search(), w.challenge, None),
                         lambda: w.org.verify_presented(w.presentation, search(), w.challenge, 60.0)],
    }
    for name, calls in refusals.items():
        for call in calls:
            with pytest.raises(TypeError) as raised:
                call()
            # A missing argument is CPython's own text; every other names the argument.
            assert f"argument '{name}'" in str(raised.value) or "missing required argument" in str(raised.value)
    with pytest.raises(TypeError, match=r"^argument 'tools': Can't extract `str` to `Vec`$"):
        w.org.issue_agent("search")


def test_integers_out_of_range_overflow(w):
    calls = [
        lambda: w.org.issue_agent(["search"], -1),
        lambda: w.org.issue_agent(["search"], 2**32),
        lambda: w.org.issue_agent(["search"], None, 2**32),
        lambda: w.org.issue_agent(["search"], None, -1),
        lambda: w.org.issue_agent(["search"], None, 0, 2**64),
        lambda: w.org.issue_agent(["search"], None, 0, -1),
        lambda: w.agent.mint(["search"], 2**32),
        lambda: w.agent.mint(["search"], None, 2**32),
        lambda: w.agent.mint(["search"], None, 0, 2**64),
        lambda: w.org.verify_presented(w.presentation, search(), w.challenge, 2**63),
        lambda: w.org.verify_presented(w.presentation, search(), w.challenge, -(2**63) - 1),
    ]
    for call in calls:
        with pytest.raises(OverflowError):
            call()
    # The widest values pass conversion and reach the checks of issuance.
    expect(ValidationError,
           "value out of bounds for field 'valid_for_secs': maximum allowed value is 3153600000 (100 years)",
           lambda: w.org.issue_agent(["search"], 2**32 - 1, 2**32 - 1, 2**64 - 1))


# ------------------------------------------------------------ organisations and agents

def test_one_name_two_organisations():
    first, second = MockOrg("Acme"), MockOrg(name="Acme")
    assert first.did != second.did
    for org in (first, second):
        assert org.did.startswith("did:key:z6Mk") and org.name == "Acme"
        # The DID is an Ed25519 did:key: it reads back as a verify-only anchor.
        assert TrustAnchor.from_did_key(org.did).algorithm == "ed25519"
    for name in ("", " Ünïcode\n\0 org "):
        assert MockOrg(name).name == name


def test_issued_credential_with_the_defaults():
    org = MockOrg("Acme")
    before = dt.datetime.now(UTC).replace(microsecond=0)
    agent = org.issue_agent(["search"])
    credential = agent.credential
    assert type(credential) is CapabilityCredential
    assert agent.did.startswith("did:key:z6Mk") and agent.did != org.did
    assert credential.issuer == org.did and credential.subject_did() == agent.did
    assert before <= credential.issuance_date <= dt.datetime.now(UTC)
    assert seconds_of(credential.expiration_date()) - seconds_of(credential.issuance_date) == 3600
    assert credential.credential_status is None
    claims = credential.claims()
    assert (claims.tools, claims.budget_usd, claims.max_delegation_depth, claims.valid_for_secs,
            claims.autonomy_level) == (["search"], None, 0, 3600, 0)
    assert (claims.resources, claims.on_behalf_of, claims.required_gates, claims.authorized_by) == (
        None, None, [], None)
    # Every agent is a new identity.
    assert org.issue_agent(["search"]).did != agent.did


def test_credential_signature_verifies_with_cryptography_under_the_organisations_did():
    org = MockOrg("Acme")
    credential = org.issue_agent(["search", "fetch"], 7, 3, 120).credential
    key = TrustAnchor.from_did_key(org.did).public_key.bytes
    # The DID names this key: rebuilt with an independent base58 encoder.
    assert org.did == "did:key:z" + base58(b"\xed\x01" + key)
    document = json.loads(credential.to_json())
    peer = ed25519.Ed25519PublicKey.from_public_bytes(key)
    peer.verify(base64.b64decode(document["proof"]["proof_value"]), signing_payload(document))
    assert document["credential_subject"]["tools"] == ["search", "fetch"]
    assert (document["credential_subject"]["budget_usd"], document["credential_subject"]["max_delegation_depth"],
            document["credential_subject"]["valid_for_secs"]) == (7, 3, 120)


# The claims checks of issuance reach Python as ValidationError; their texts
# and boundaries are the core tests'.
@pytest.mark.parametrize("tools, options", [([], {}), (["search"], {"valid_for_secs": 0}),
                                            (["search"], {"max_delegation_depth": 11})])
def test_issuance_refusals_are_validation_errors(w, tools, options):
    with pytest.raises(ValidationError) as raised:
        w.org.issue_agent(tools, **options)
    assert type(raised.value) is ValidationError


def test_each_reading_of_credential_is_a_new_equal_object(w):
    first, second = w.agent.credential, w.agent.credential
    assert first is not second
    assert first.to_json() == second.to_json()


# ------------------------------------------------------------ minting

def test_mint_with_the_defaults(w):
    before = dt.datetime.now(UTC).replace(microsecond=0)
    token = w.agent.mint(["search"])
    after = dt.datetime.now(UTC)
    assert type(token) is DelegationToken
    assert (token.issuer_did, token.vc_id, token.depth()) == (w.org.did, w.agent.credential.id, 0)
    (entry,) = token.chain().entries
    assert (entry.agent_did, entry.tools, entry.budget_usd) == (w.agent.did, ["search"], None)
    assert seconds_of(entry.expires_at) - seconds_of(entry.issued_at) == 300
    assert before + dt.timedelta(seconds=300) <= entry.expires_at <= after + dt.timedelta(seconds=300)


def test_mint_is_bounded_by_the_credential(w):
    # The kit's credentials are of autonomy level 0: one hour at most, and a
    # token minted a second or more after its credential ends with it.
    (entry,) = w.agent.mint(["search", "fetch"], 100, 2, 3600).chain().entries
    credential_end = seconds_of(w.agent.credential.expiration_date())
    assert seconds_of(entry.expires_at) == min(seconds_of(entry.issued_at) + 3600, credential_end)
    assert seconds_of(entry.issued_at) + 3600 >= credential_end
    with pytest.raises(ValidationError, match=r"^value out of bounds for field 'ttl_secs': autonomy level 0 "
                                              r"permits at most 3600s, requested 3601s"):
        w.agent.mint(["search"], ttl_secs=3601)
    expect(ScopeWideningError, "scope widening attempt: 'deploy' is not present in parent token",
           lambda: w.agent.mint(["search", "deploy"]))
    for widening in ({"budget_usd": 101}, {"max_depth": 3}):
        with pytest.raises(ScopeWideningError):
            w.agent.mint(["search"], **widening)


def test_a_token_ends_with_its_credential():
    agent = MockOrg("Acme").issue_agent(["search"], valid_for_secs=100)
    (entry,) = agent.mint(["search"]).chain().entries
    assert entry.expires_at == agent.credential.expiration_date()


# ------------------------------------------------------------ presenting and verifying

def test_present_copies_the_token(w):
    before = w.token.to_cbor()
    presentation = w.agent.present(w.token, w.challenge)
    assert type(presentation) is Presentation
    assert w.token.to_cbor() == before == presentation.token.to_cbor()
    assert presentation.credential.to_json() == w.agent.credential.to_json()
    assert presentation.challenge.nonce == w.challenge.nonce
    assert not presentation.is_action_bound


def test_the_issuing_organisation_accepts_the_presentation(w):
    assert w.org.verify_presented(w.presentation, search(), w.challenge) is None
    assert w.org.verify_presented(presentation=w.presentation, action=search(), challenge=w.challenge,
                                  max_age_secs=5) is None
    # Through the A2A header, and as any relying party that knows only the DID.
    received = Presentation.from_a2a_header(w.presentation.to_a2a_header())
    assert w.org.verify_presented(received, search(), w.challenge) is None
    received.verify(search(), TrustAnchor.from_did_key(w.org.did), w.challenge, 60)
    received.verify_a2a(search(), TrustAnchor.from_did_key(w.org.did), w.org.did, 60)


@pytest.mark.parametrize("fraction", ["000000000", "999999999"])
def test_an_expiry_fraction_moved_in_transit_changes_nothing(w, fraction):
    """No signature covers the fraction of a second of a hop's expiry: moved
    within its second in the header, the token the blocks sign for minutes
    more is still accepted."""
    body = cbor2.loads(w.presentation.to_cbor())
    for hop in body["token"]["hops"]:
        hop["expires_at"] = hop["expires_at"][:len("2024-05-01T12:00:00")] + "." + fraction + "Z"
    received = Presentation.from_a2a_header("Orvane-A2A/1." + base64.urlsafe_b64encode(cbor2.dumps(body)).decode())
    assert received.token.chain().entries[0].expires_at.microsecond == int(fraction[:6])
    assert w.org.verify_presented(received, search(), w.challenge) is None


def test_another_organisation_refuses_it(w):
    other = MockOrg(w.org.name)
    expect(CredentialError, f"issuer mismatch: expected {other.did}, got {w.org.did}",
           lambda: other.verify_presented(w.presentation, search(), w.challenge))


def test_only_the_challenge_it_answers_while_fresh(w):
    expect(ProofOfPossessionError, POP + "challenge does not match the issued challenge",
           lambda: w.org.verify_presented(w.presentation, search(), PopChallenge(w.org.did)))
    stale = issued_seconds_ago(61)
    with pytest.raises(ProofOfPossessionError, match=r"^proof of possession failed: challenge is stale \(6\ds > 60s\)$"):
        w.org.verify_presented(w.agent.present(w.token, stale), search(), stale)
    recent = issued_seconds_ago(50)
    assert w.org.verify_presented(w.agent.present(w.token, recent), search(), recent) is None
    with pytest.raises(ProofOfPossessionError, match=r"^proof of possession failed: challenge is stale"):
        w.org.verify_presented(w.agent.present(w.token, recent), search(), recent, max_age_secs=10)


def test_a_bound_challenge_covers_only_its_request(w):
    bound = w.challenge.with_request_binding(search().request_binding())
    presentation = w.agent.present(w.token, bound)
    assert presentation.is_action_bound
    assert w.org.verify_presented(presentation, search(), bound) is None
    expect(ProofOfPossessionError, POP + "proof of possession is bound to a different request",
           lambda: w.org.verify_presented(presentation, Action("search", "{}"), bound))


def test_the_token_decides_the_action(w):
    # fetch is in the credential but not in the token presented.
    for tool in ("fetch", "deploy"):
        with pytest.raises(orvane.ActionDeniedError):
            w.org.verify_presented(w.presentation, Action(tool, "{}"), w.challenge)


def test_only_the_tokens_agent_presents_it(w):
    other = w.org.issue_agent(["search"])
    expect(ProofOfPossessionError, POP + "only the token's leaf agent can prove possession",
           lambda: other.present(w.token, w.challenge))
