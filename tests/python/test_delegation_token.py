"""DelegationToken, DelegationChain and ChainEntry: the binding contract
(signatures, docstrings, reprs, argument conversion, exception classes) and
cross-checks of the CBOR wire form with cbor2. Hostile Biscuits, byte flips
and the Datalog itself are the C++ tests' concern."""

import base64
import datetime as dt
import json
import re

import cbor2
import pytest

import orvane
from orvane import (
    Action,
    AgentIdentity,
    CapabilityClaims,
    CapabilityCredential,
    ChainEntry,
    DelegationChain,
    DelegationToken,
    Gate,
    HumanAuthorization,
    Scope,
    TrustAnchor,
)

UTC = dt.timezone.utc
PRINCIPAL = "did:web:idp.example:u:alice"
HOP_KEYS = ["agent_did", "delegation_public", "attestation", "tools", "resources", "budget_usd",
            "max_action_cost", "issued_at", "expires_at", "depth"]
TTL_CEILING = ("value out of bounds for field 'ttl_secs': autonomy level 2 permits at most 900s, requested 901s"
               + " " * 22 + "- raise the credential's oversight level or ask for a shorter token")
# The last and first whole seconds of the module's dates: the end of the
# year 9999 and the start of the year 1.
LAST_DATE = 253_402_300_799
FIRST_DATE = -62_135_596_800


class World:
    """An anchor, a credential for `agent`, and a chain agent -> sub -> leaf."""

    def __init__(self):
        self.anchor = TrustAnchor.generate()
        self.agent = AgentIdentity.create_did_key()
        self.sub = AgentIdentity.create_did_key()
        self.leaf_agent = AgentIdentity.create_did_key()
        self.outsider = AgentIdentity.create_did_key()
        claims = CapabilityClaims(["read", "write", "deploy"], 3, 3600, budget_usd=100, resources=["db/*"])
        claims.require_approval("deploy")
        self.vc = CapabilityCredential.issue(self.anchor, self.agent.did, claims)
        self.scope = Scope(["write", "deploy", "read"], 50, 2, resources=["db/b", "db/a"]).require_approval("deploy")
        self.root = DelegationToken.mint(self.vc, self.scope, 600, self.agent)
        # Depth 5 asks for more than remains and is clamped.
        self.mid = self.root.attenuate(Scope(["read", "write"], 20, 5), 300, self.sub)
        self.leaf = self.mid.attenuate(Scope(["read"]), 60, self.leaf_agent)


@pytest.fixture(scope="module")
def w():
    return World()


def read(resource="db/a", tool="read", acting_for=None):
    return Action(tool, "{}", resource, acting_for)


def unix_nanos(text):
    """Nanoseconds since the epoch of an RFC 3339 "Z" text, read independently."""
    whole, _, fraction = text[:-1].partition(".")
    seconds = int(dt.datetime.fromisoformat(whole).replace(tzinfo=UTC).timestamp())
    return seconds * 10**9 + int((fraction + "000000000")[:9])


def exactly(text):
    return re.escape(text)


def hop_expiry_nanos(token, index):
    return unix_nanos(cbor2.loads(token.to_cbor())["hops"][index]["expires_at"])


# ------------------------------------------------------------ the class shapes

def test_signatures_and_docstrings():
    methods = {
        DelegationToken.mint: ("(vc, scope, ttl_secs, agent)",
                               "Mint a new delegation token from a capability credential. `scope` must\n"
                               "be a subset of `vc`'s claims; `ttl_secs` is capped at the VC's expiry."),
        DelegationToken.attenuate: ("($self, narrow, ttl_secs, agent)",
                                    "Attenuate this token for a sub-agent. `narrow` must be a subset of the\n"
                                    "current leaf block's scope; widening raises `ScopeWideningError`."),
        DelegationToken.verify: ("($self, action)",
                                 "Verify the chain's integrity and authenticity (every block signature,\n"
                                 "expiry, hash linkage, monotonic scope narrowing) and that `action` is\n"
                                 "permitted by the leaf block.\n\n"
                                 "NOTE: this proves the chain is authentic but not that its root authority\n"
                                 "came from a trusted anchor. Use `verify_rooted` (or independently verify\n"
                                 "the backing credential) to establish anchor-rooted authority."),
        DelegationToken.verify_rooted: ("($self, action, vc, anchor)",
                                        "Verify `action` against this token **and** bind its root to an\n"
                                        "anchor-issued credential: verifies `vc` against `anchor`, confirms the\n"
                                        "token was derived from `vc`, that the root was minted by the credential\n"
                                        "subject, and that the root scope is within the credential's claims.\n"
                                        "This is the complete check a relying party should use."),
        DelegationToken.verify_rooted_at: (
            "($self, action, vc, anchor, epoch_seconds)",
            "`verify_rooted`, evaluated **as of** `epoch_seconds` instead of the wall clock.\n\n"
            "One instant governs the credential's expiry, every hop's expiry and the Datalog\n"
            "time check, so the answer cannot straddle two clocks. For audit re-verification\n"
            "(\"was this authorized when it happened?\") and for conformance vectors that must\n"
            "outlive the token lifetimes the autonomy ladder permits.\n\n"
            "**Not the enforcement path** - a relying party deciding in real time calls\n"
            "`verify_rooted`. Revocation is not covered: a historical answer also needs the\n"
            "status list as it stood then."),
        DelegationToken.gates: ("($self)", "The execution-time gate designations carried by this token (R10)."),
        DelegationToken.required_gates: ("($self, action)",
                                         "The gates designating `action.tool` - the human-authorization "
                                         "requirements\nto satisfy before executing it (R10)."),
        DelegationToken.to_cbor: ("($self)", "Serialize to CBOR bytes for compact wire transport."),
        DelegationToken.from_cbor: ("(bytes)", "Deserialise a token from CBOR bytes."),
        DelegationToken.root_resources: ("($self)", "The root resource allow-list this token was minted with."),
        DelegationToken.depth: ("($self)", "Current delegation depth (0 = not delegated)."),
        DelegationToken.chain: ("($self)",
                                "Extract the full delegation chain as audit entries.\n\n"
                                "Reading a token holds each entry to the block that signs it: tools,\n"
                                "resources, expiry (to the whole second) and depth, and the first entry's\n"
                                "budget. An entry's `issued_at`, the fraction of a second of its expiry,\n"
                                "and the budget of every entry after the first, no block signs: anyone who\n"
                                "carries the token can change them, and no verdict rests on them."),
    }
    for method, (signature, doc) in methods.items():
        assert (method.__text_signature__, method.__doc__) == (signature, doc), method.__name__
    # Static methods are called on the class.
    assert isinstance(vars(DelegationToken)["mint"], staticmethod)
    assert isinstance(vars(DelegationToken)["from_cbor"], staticmethod)

    assert DelegationToken.principal_did.__doc__ == (
        "The human principal DID this token is bound to (on-behalf-of), or None.")
    assert DelegationChain.principal_did.__doc__ == "The human principal the chain is bound to (on-behalf-of), if any."
    undocumented = [DelegationToken.vc_id, DelegationToken.issuer_did, DelegationChain.vc_id,
                    DelegationChain.issuer_did, DelegationChain.entries] + [
        getattr(ChainEntry, name) for name in
        ("depth", "agent_did", "tools", "resources", "budget_usd", "issued_at", "expires_at")]
    assert not any(prop.__doc__ for prop in undocumented)
    # The Python class does not show the hop's action-cost ceiling.
    assert not hasattr(ChainEntry, "max_action_cost")


def test_method_table_order():
    order = ["mint", "attenuate", "verify", "verify_rooted", "verify_rooted_at", "gates", "required_gates",
             "to_cbor", "from_cbor", "root_resources", "depth", "chain"]
    assert [name for name in vars(DelegationToken) if name in order] == order


@pytest.mark.parametrize("cls", [DelegationToken, DelegationChain, ChainEntry])
def test_no_constructor_and_no_class_docstring(cls):
    assert cls.__doc__ is None
    assert cls.__text_signature__ is None
    with pytest.raises(TypeError, match=rf"^No constructor defined for {cls.__name__}$"):
        cls()


# ------------------------------------------------------------ the main flow

def test_mint_attenuate_and_read_back(w):
    assert w.root.depth() == 0 and w.mid.depth() == 1 and w.leaf.depth() == 2
    assert repr(w.root) == f"DelegationToken(vc_id='{w.vc.id}', depth=0)"
    assert repr(w.leaf) == f"DelegationToken(vc_id='{w.vc.id}', depth=2)"
    for token in (w.root, w.mid, w.leaf):
        assert token.vc_id == w.vc.id
        assert token.issuer_did == w.anchor.did == w.vc.issuer
        assert token.principal_did is None
        assert token.root_resources() == ["db/a", "db/b"]
        # The requested gate and the credential's required gate are one designation.
        assert [(g.kind, g.tool) for g in token.gates()] == [("approval", "deploy")]
    # Lists and gates handed out are new objects.
    resources = w.root.root_resources()
    resources.append("db/z")
    assert w.root.root_resources() == ["db/a", "db/b"]
    assert w.root.gates()[0] is not w.root.gates()[0]
    assert [(g.kind, g.tool) for g in w.root.required_gates(read(tool="deploy"))] == [("approval", "deploy")]
    assert w.root.required_gates(read()) == []


def test_chain_and_entries(w):
    chain = w.leaf.chain()
    assert type(chain) is DelegationChain and chain is not w.leaf.chain()
    assert (chain.vc_id, chain.issuer_did, chain.principal_did) == (w.vc.id, w.anchor.did, None)
    assert repr(chain) == f"DelegationChain(vc_id='{w.vc.id}', entries=3)"
    entries = chain.entries
    assert [type(e) for e in entries] == [ChainEntry] * 3
    assert [e.depth for e in entries] == [0, 1, 2]
    assert [e.agent_did for e in entries] == [w.agent.did, w.sub.did, w.leaf_agent.did]
    assert [e.tools for e in entries] == [["deploy", "read", "write"], ["read", "write"], ["read"]]
    assert [e.resources for e in entries] == [["db/a", "db/b"], [], []]
    # A narrower hop records only its own budget; none is inherited.
    assert [e.budget_usd for e in entries] == [50, 20, None]
    for entry in entries:
        assert entry.issued_at.tzinfo is UTC and entry.expires_at.tzinfo is UTC
        assert entry.issued_at <= entry.expires_at
    assert entries[2].expires_at - entries[2].issued_at <= dt.timedelta(seconds=60)
    assert entries[0].expires_at >= entries[1].expires_at >= entries[2].expires_at
    assert repr(entries[0]) == (
        f"ChainEntry(depth=0, agent_did='{w.agent.did}', tools=[\"deploy\", \"read\", \"write\"])")
    # Each reading gives fresh objects with the same values.
    again = chain.entries
    assert again[0] is not entries[0]
    assert [(e.agent_did, e.tools, e.issued_at) for e in again] == [(e.agent_did, e.tools, e.issued_at)
                                                                    for e in entries]
    entries[0].tools.append("x")
    assert chain.entries[0].tools == ["deploy", "read", "write"]
    # The first token is unchanged by the attenuations made from it.
    assert len(w.root.chain().entries) == 1


def test_verify_paths(w):
    assert w.leaf.verify_rooted(read(), w.vc, w.anchor) is None
    assert w.leaf.verify(read()) is None
    assert w.mid.verify_rooted(read(tool="write"), w.vc, w.anchor) is None
    # The leaf's block no longer grants write, whatever the earlier blocks do.
    with pytest.raises(orvane.ActionDeniedError, match=r"^action 'write' denied by policy: "):
        w.leaf.verify_rooted(read(tool="write"), w.vc, w.anchor)
    with pytest.raises(orvane.ActionDeniedError, match=r"^action 'read' denied by policy: "):
        w.leaf.verify(read(resource="db/c"))
    # As of an instant: now passes; after the leaf's hop expired, only the
    # leaf is refused.
    now = int(dt.datetime.now(UTC).timestamp())
    assert w.leaf.verify_rooted_at(read(), w.vc, w.anchor, now) is None
    leaf_expiry = hop_expiry_nanos(w.leaf, 2)
    late = leaf_expiry // 10**9 + 5
    with pytest.raises(orvane.TokenExpiredError) as raised:
        w.leaf.verify_rooted_at(read(), w.vc, w.anchor, late)
    assert str(raised.value) == f"delegation token expired {(late * 10**9 - leaf_expiry) // 10**9}s ago"
    assert w.mid.verify_rooted_at(read(), w.vc, w.anchor, late) is None
    # The expiry second itself still passes.
    assert w.leaf.verify_rooted_at(read(), w.vc, w.anchor, leaf_expiry // 10**9) is None


def test_principal_bound_token():
    anchor = TrustAnchor.generate()
    agent = AgentIdentity.create_did_key()
    grant = HumanAuthorization(PRINCIPAL, "https://idp.example", "alice", dt.datetime(2200, 1, 1, tzinfo=UTC))
    vc = CapabilityCredential.issue(anchor, agent.did, CapabilityClaims(["read"], 1, 600, on_behalf_of=grant))
    token = DelegationToken.mint(vc, Scope(["read"], None, 1), 60, agent)
    assert token.principal_did == PRINCIPAL and token.chain().principal_did == PRINCIPAL
    assert token.verify_rooted(Action("read", "{}", None, PRINCIPAL), vc, anchor) is None
    with pytest.raises(orvane.PrincipalMismatchError) as raised:
        token.verify_rooted(Action("read", "{}"), vc, anchor)
    assert str(raised.value) == (
        f"acting-for mismatch: the request asserts principal '<none>', but the token is bound to '{PRINCIPAL}' "
        "- `acting_for` must come from the relying party's own verified session")


def test_entry_repr_escapes_tools_and_shows_an_empty_list():
    anchor = TrustAnchor.generate()
    agent, sub = AgentIdentity.create_did_key(), AgentIdentity.create_did_key()
    tools = ["a\tb", "\x07", "caf\u00e9"]
    vc = CapabilityCredential.issue(anchor, agent.did, CapabilityClaims(tools, 1, 600))
    token = DelegationToken.mint(vc, Scope(tools, None, 1), 60, agent).attenuate(Scope([]), 60, sub)
    root, hop = token.chain().entries
    assert repr(root) == f"ChainEntry(depth=0, agent_did='{agent.did}', tools=[\"\\u{{7}}\", \"a\\tb\", \"caf\u00e9\"])"
    assert repr(hop) == f"ChainEntry(depth=1, agent_did='{sub.did}', tools=[])"
    assert hop.budget_usd is None and hop.tools == [] and hop.resources == []


# Texts a token read from outside may hold where a repr quotes it, and how
# the repr shows each: between single quotes, a single quote or backslash
# escaped, \t \r \n \0 for those, and \u{...} for any other character that
# does not print (line-breaking ones among them), so the repr is one line
# showing exactly the text held.
QUOTED_TEXTS = [
    ("did:key:z6Mk", "'did:key:z6Mk'"),
    ("", "''"),
    ("it's", r"'it\'s'"),
    ('say "hi"', "'say \"hi\"'"),
    ("back\\slash", r"'back\\slash'"),
    ("\t\r\n\0", r"'\t\r\n\0'"),
    ("\x07\x0b\x0c\x1e\x85\u2028\u2029", r"'\u{7}\u{b}\u{c}\u{1e}\u{85}\u{2028}\u{2029}'"),
    ("caf\u00e9 \u65e5\U0001f600", "'caf\u00e9 \u65e5\U0001f600'"),
    ("x', tools=[])\nChainEntry(depth=9, agent_did='y", r"'x\', tools=[])\nChainEntry(depth=9, agent_did=\'y'"),
]
QUOTED_IDS = [repr(case[0]) for case in QUOTED_TEXTS]


def one_line(text):
    return len(text.splitlines()) == 1


@pytest.mark.parametrize("did, shown", QUOTED_TEXTS, ids=QUOTED_IDS)
def test_entry_repr_escapes_the_agent_did(w, did, shown):
    """A later hop's agent DID is held to its block only by verification, so
    a token that reads may carry any text there (edited here with cbor2)."""
    wire = cbor2.loads(w.leaf.to_cbor())
    wire["hops"][1]["agent_did"] = did
    token = DelegationToken.from_cbor(cbor2.dumps(wire))
    entry = token.chain().entries[1]
    assert entry.agent_did == did
    assert repr(entry) == f'ChainEntry(depth=1, agent_did={shown}, tools=["read", "write"])'
    assert one_line(repr(entry))
    with pytest.raises(orvane.OrvaneError):
        token.verify(read())


# A credential identifier reaches the authority block as a Datalog string,
# which holds no NUL, line feed, carriage return, double quote or backslash.
DATALOG_QUOTED_TEXTS = [case for case in QUOTED_TEXTS if case[0] and not set(case[0]) & set('\0\n\r"\\')]


@pytest.mark.parametrize("vc_id, shown", DATALOG_QUOTED_TEXTS, ids=[repr(case[0]) for case in DATALOG_QUOTED_TEXTS])
def test_token_and_chain_reprs_escape_the_credential_identifier(w, vc_id, shown):
    """The holder of a credential can mint from its JSON edited outside the
    library: the token reads, and names whatever identifier was written."""
    document = json.loads(w.vc.to_json())
    document["id"] = vc_id
    token = DelegationToken.mint(CapabilityCredential.from_json(json.dumps(document)), Scope(["read"]), 60, w.agent)
    read_back = DelegationToken.from_cbor(token.to_cbor())
    assert read_back.vc_id == vc_id
    assert repr(read_back) == f"DelegationToken(vc_id={shown}, depth=0)"
    assert repr(read_back.chain()) == f"DelegationChain(vc_id={shown}, entries=1)"
    assert one_line(repr(read_back)) and one_line(repr(read_back.chain()))


@pytest.mark.parametrize("level, ttl, allowed", [(2, 900, True), (2, 901, False), (3, 300, True), (3, 301, False),
                                                 (0, 0, True), (0, 3600, True), (0, 3601, False)])
def test_autonomy_ceiling_on_ttl(level, ttl, allowed):
    anchor = TrustAnchor.generate()
    agent = AgentIdentity.create_did_key()
    vc = CapabilityCredential.issue(anchor, agent.did, CapabilityClaims(["read"], 0, 7200, autonomy_level=level))
    if allowed:
        entry = DelegationToken.mint(vc, Scope(["read"]), ttl, agent).chain().entries[0]
        assert entry.expires_at - entry.issued_at == dt.timedelta(seconds=ttl)
    else:
        with pytest.raises(orvane.ValidationError) as raised:
            DelegationToken.mint(vc, Scope(["read"]), ttl, agent)
        assert str(raised.value).startswith(f"value out of bounds for field 'ttl_secs': autonomy level {level} ")


def test_ttl_ceiling_message_keeps_its_blanks():
    anchor = TrustAnchor.generate()
    agent = AgentIdentity.create_did_key()
    vc = CapabilityCredential.issue(anchor, agent.did, CapabilityClaims(["read"], 0, 7200, autonomy_level=2))
    with pytest.raises(orvane.ValidationError) as raised:
        DelegationToken.mint(vc, Scope(["read"]), 901, agent)
    assert raised.value.args == (TTL_CEILING,)


# ------------------------------------------------------------ failures of the core

def expired_credential(anchor, agent):
    lapsed = HumanAuthorization(PRINCIPAL, "https://idp.example", "alice", dt.datetime(2000, 1, 2, tzinfo=UTC),
                                authorized_at=dt.datetime(2000, 1, 1, tzinfo=UTC))
    return CapabilityCredential.issue(anchor, agent.did, CapabilityClaims(["read"], 1, 60, on_behalf_of=lapsed))


FAILURES = [
    ("tool outside the claims", lambda w: DelegationToken.mint(w.vc, Scope(["read", "admin"]), 60, w.agent),
     orvane.ScopeWideningError, exactly("scope widening attempt: 'admin' is not present in parent token")),
    ("depth above the claims", lambda w: DelegationToken.mint(w.vc, Scope(["read"], None, 4), 60, w.agent),
     orvane.ScopeWideningError, exactly("scope widening attempt: 'budget or depth' is not present in parent token")),
    ("resource outside the claims",
     lambda w: DelegationToken.mint(w.vc, Scope(["read"], resources=["files/x"]), 60, w.agent),
     orvane.ScopeWideningError, exactly("scope widening attempt: 'files/x' is not present in parent token")),
    ("attenuation widens", lambda w: w.mid.attenuate(Scope(["deploy"]), 60, w.leaf_agent),
     orvane.ScopeWideningError, exactly("scope widening attempt: 'deploy' is not present in parent token")),
    ("attenuation raises the budget", lambda w: w.mid.attenuate(Scope(["read"], 21), 60, w.leaf_agent),
     orvane.ScopeWideningError, exactly("scope widening attempt: 'budget or depth' is not present in parent token")),
    ("depth exceeded",
     lambda w: DelegationToken.mint(w.vc, Scope(["read"]), 60, w.agent).attenuate(Scope(["read"]), 60, w.sub),
     orvane.DelegationError, exactly("delegation depth 1 exceeds maximum 0")),
    ("depth used up", lambda w: w.leaf.attenuate(Scope(["read"]), 60, w.outsider),
     orvane.DelegationError, exactly("delegation depth 3 exceeds maximum 2")),
    ("minter is not the subject", lambda w: DelegationToken.mint(w.vc, Scope(["read"]), 60, w.sub),
     orvane.DelegationError, exactly("biscuit signature invalid: minting agent is not the credential subject")),
    ("expired credential",
     lambda w: DelegationToken.mint(expired_credential(w.anchor, w.agent), Scope(["read"]), 60, w.agent),
     orvane.CredentialExpiredError, exactly("credential expired at 2000-01-02T00:00:00+00:00")),
    ("credential expired at the audit instant",
     lambda w: w.leaf.verify_rooted_at(read(), w.vc, w.anchor, LAST_DATE),
     orvane.CredentialExpiredError, r"credential expired at \d{4}-.*\+00:00"),
    ("action outside the leaf", lambda w: w.leaf.verify(read(tool="deploy")),
     orvane.ActionDeniedError, r"action 'deploy' denied by policy: .+"),
    ("credential of another anchor", lambda w: w.leaf.verify_rooted(read(), w.vc, TrustAnchor.generate()),
     orvane.CredentialError, r"issuer mismatch: expected did:key:\w+, got did:key:\w+"),
    ("token from another credential",
     lambda w: w.leaf.verify_rooted(read(), CapabilityCredential.issue(w.anchor, w.agent.did, CapabilityClaims(
         ["read", "write", "deploy"], 3, 3600)), w.anchor),
     orvane.DelegationError, exactly("biscuit signature invalid: token vc_id does not match the supplied credential")),
    ("a hop agent without did:key",
     lambda w: w.mid.attenuate(Scope(["read"]), 60, AgentIdentity.create_did_web("agents.example")).verify(read()),
     orvane.DidError, exactly("resolver required for DID method web")),
]


@pytest.mark.parametrize("name, call, error, pattern", FAILURES, ids=[case[0] for case in FAILURES])
def test_core_failures_raise_their_classes(w, name, call, error, pattern):
    before = [token.to_cbor() for token in (w.root, w.mid, w.leaf)]
    scope_before = repr(w.scope)
    with pytest.raises(error) as raised:
        call(w)
    assert len(raised.value.args) == 1
    assert re.fullmatch(pattern, str(raised.value)), str(raised.value)
    # A failed call changes neither the tokens nor the arguments.
    assert [token.to_cbor() for token in (w.root, w.mid, w.leaf)] == before
    assert repr(w.scope) == scope_before


def test_consent_of_the_principal_limits_resources():
    anchor = TrustAnchor.generate()
    agent = AgentIdentity.create_did_key()
    grant = HumanAuthorization(PRINCIPAL, "https://idp.example", "alice", dt.datetime(2200, 1, 1, tzinfo=UTC),
                               resource_authority=["db/orders"])
    vc = CapabilityCredential.issue(anchor, agent.did, CapabilityClaims(["read"], 0, 600, on_behalf_of=grant))
    with pytest.raises(orvane.ConsentViolationError) as raised:
        DelegationToken.mint(vc, Scope(["read"], resources=["files/x"]), 60, agent)
    assert str(raised.value) == "consent violation: 'files/x' was not consented to by the authorizing principal"
    # The pattern is a prefix.
    assert DelegationToken.mint(vc, Scope(["read"], resources=["db/orders2"]), 60, agent).root_resources() == [
        "db/orders2"]


# ------------------------------------------------------------ argument conversion

class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def now_seconds():
    return int(dt.datetime.now(UTC).timestamp())


ARGUMENTS = [
    # mint(vc, scope, ttl_secs, agent), converted in that order
    (lambda w: DelegationToken.mint(None, w.scope, 60, w.agent), TypeError, "argument 'vc': "),
    (lambda w: DelegationToken.mint(w.anchor, w.scope, 60, w.agent), TypeError, "argument 'vc': "),
    (lambda w: DelegationToken.mint(w.vc, ["read"], 60, w.agent), TypeError, "argument 'scope': "),
    (lambda w: DelegationToken.mint(w.vc, w.scope, 1.5, w.agent), TypeError, "argument 'ttl_secs': "),
    (lambda w: DelegationToken.mint(w.vc, w.scope, "60", w.agent), TypeError, "argument 'ttl_secs': "),
    (lambda w: DelegationToken.mint(w.vc, w.scope, None, w.agent), TypeError, "argument 'ttl_secs': "),
    (lambda w: DelegationToken.mint(w.vc, w.scope, -1, w.agent), OverflowError, ""),
    (lambda w: DelegationToken.mint(w.vc, w.scope, 2**64, w.agent), OverflowError, ""),
    (lambda w: DelegationToken.mint(w.vc, w.scope, 60, w.agent.did), TypeError, "argument 'agent': "),
    (lambda w: DelegationToken.mint(w.vc, w.scope, 60, w.anchor), TypeError, "argument 'agent': "),
    (lambda w: DelegationToken.mint(None, None, -1, None), TypeError, "argument 'vc': "),
    (lambda w: DelegationToken.mint(w.vc, w.scope, -1, None), OverflowError, ""),
    (lambda w: DelegationToken.mint(w.vc, w.scope, 60), TypeError, "mint() missing required argument 'agent'"),
    (lambda w: DelegationToken.mint(w.vc, w.scope, 60, w.agent, x=1), TypeError,
     "mint() got an unexpected keyword argument 'x'"),
    # attenuate(self, narrow, ttl_secs, agent)
    (lambda w: w.root.attenuate(None, 60, w.sub), TypeError, "argument 'narrow': "),
    (lambda w: w.root.attenuate(w.root, 60, w.sub), TypeError, "argument 'narrow': "),
    (lambda w: w.root.attenuate(Scope(["read"]), -1, w.sub), OverflowError, ""),
    (lambda w: w.root.attenuate(Scope(["read"]), dt.timedelta(seconds=5), w.sub), TypeError,
     "argument 'ttl_secs': "),
    (lambda w: w.root.attenuate(Scope(["read"]), 60, None), TypeError, "argument 'agent': "),
    # the verification paths
    (lambda w: w.leaf.verify(None), TypeError, "argument 'action': "),
    (lambda w: w.leaf.verify(w.scope), TypeError, "argument 'action': "),
    (lambda w: w.leaf.verify_rooted(read(), w.vc, w.agent), TypeError, "argument 'anchor': "),
    (lambda w: w.leaf.verify_rooted(read(), None, None), TypeError, "argument 'vc': "),
    (lambda w: w.leaf.verify_rooted("read", w.vc, w.anchor), TypeError, "argument 'action': "),
    (lambda w: w.leaf.verify_rooted_at(read(), w.vc, w.anchor, dt.datetime.now(UTC)), TypeError,
     "argument 'epoch_seconds': "),
    (lambda w: w.leaf.verify_rooted_at(read(), w.vc, w.anchor, float(now_seconds())), TypeError,
     "argument 'epoch_seconds': "),
    (lambda w: w.leaf.verify_rooted_at(read(), w.vc, w.anchor, str(now_seconds())), TypeError,
     "argument 'epoch_seconds': "),
    (lambda w: w.leaf.verify_rooted_at(read(), w.vc, w.anchor, None), TypeError, "argument 'epoch_seconds': "),
    (lambda w: w.leaf.verify_rooted_at(read(), w.vc, w.anchor, 2**63), OverflowError, ""),
    (lambda w: w.leaf.verify_rooted_at(read(), w.vc, w.anchor, -(2**63) - 1), OverflowError, ""),
    (lambda w: w.leaf.verify_rooted_at(None, w.vc, w.anchor, 2**63), TypeError, "argument 'action': "),
    (lambda w: w.leaf.required_gates("deploy"), TypeError, "argument 'action': "),
    # from_cbor takes bytes only
    (lambda w: DelegationToken.from_cbor(bytearray(w.leaf.to_cbor())), TypeError, "argument 'bytes': "),
    (lambda w: DelegationToken.from_cbor(memoryview(w.leaf.to_cbor())), TypeError, "argument 'bytes': "),
    (lambda w: DelegationToken.from_cbor(w.leaf.to_cbor().hex()), TypeError, "argument 'bytes': "),
    (lambda w: DelegationToken.from_cbor(None), TypeError, "argument 'bytes': "),
]


@pytest.mark.parametrize("call, error, prefix", ARGUMENTS)
def test_argument_errors(w, call, error, prefix):
    with pytest.raises(error) as raised:
        call(w)
    assert type(raised.value) is error
    assert str(raised.value).startswith(prefix)
    if error is OverflowError:
        assert not str(raised.value).startswith("argument")


def test_arguments_by_keyword_and_by_index(w):
    token = DelegationToken.mint(vc=w.vc, scope=w.scope, ttl_secs=Index(60), agent=w.agent)
    assert token.depth() == 0
    child = token.attenuate(agent=w.sub, ttl_secs=0, narrow=Scope(["read"]))
    entry = child.chain().entries[1]
    assert entry.issued_at == entry.expires_at
    assert DelegationToken.from_cbor(bytes=child.to_cbor()).depth() == 1
    assert w.leaf.verify_rooted_at(action=read(), vc=w.vc, anchor=w.anchor, epoch_seconds=Index(now_seconds())) is None
    # The scope handed to mint is copied, not consumed.
    assert repr(w.scope) == 'Scope(tools=["deploy", "read", "write"], budget_usd=Some(50), max_depth=2)'
    assert len(w.scope.gates) == 1


@pytest.mark.parametrize("seconds", [LAST_DATE + 1, FIRST_DATE - 1, 2**63 - 1, -(2**63)])
def test_epoch_seconds_outside_the_dates_is_refused_before_verifying(w, seconds):
    # A credential of another anchor would fail verification; the range wins.
    stranger = TrustAnchor.generate()
    with pytest.raises(ValueError, match=r"^epoch_seconds out of range$"):
        w.leaf.verify_rooted_at(read(tool="deploy"), w.vc, stranger, seconds)


def test_epoch_seconds_at_the_ends_of_the_dates_are_verified(w):
    with pytest.raises(orvane.CredentialExpiredError):
        w.leaf.verify_rooted_at(read(), w.vc, w.anchor, LAST_DATE)
    with pytest.raises(orvane.CredentialError, match=r"^issuer mismatch: "):
        w.leaf.verify_rooted_at(read(), w.vc, TrustAnchor.generate(), FIRST_DATE)


# ------------------------------------------------------------ the wire form, read by cbor2

RFC3339_UTC = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.(\d{3}|\d{6}|\d{9}))?Z")


def test_wire_form_as_cbor2_reads_it(w):
    data = w.leaf.to_cbor()
    assert type(data) is bytes
    wire = cbor2.loads(data)
    assert list(wire) == ["biscuit", "hops"]
    assert re.fullmatch(r"(?:[0-9a-f]{2})+", wire["biscuit"])
    entries = w.leaf.chain().entries
    assert len(wire["hops"]) == 3
    for index, (hop, entry) in enumerate(zip(wire["hops"], entries)):
        assert list(hop) == HOP_KEYS
        assert re.fullmatch(r"[0-9a-f]{64}", hop["delegation_public"])
        assert re.fullmatch(r"(?:[0-9a-f]{2})+", hop["attestation"])
        assert (hop["agent_did"], hop["tools"], hop["resources"], hop["budget_usd"], hop["depth"]) == (
            entry.agent_did, entry.tools, entry.resources, entry.budget_usd, index)
        assert hop["max_action_cost"] is None
        for key, instant in (("issued_at", entry.issued_at), ("expires_at", entry.expires_at)):
            text = hop[key]
            match = RFC3339_UTC.fullmatch(text)
            assert match, text
            # The fewest of 3, 6 or 9 digits that hold the fraction.
            assert not (match.group(1) or "").endswith("000"), text
            nanos = unix_nanos(text)
            assert instant == dt.datetime.fromtimestamp(nanos // 1000 // 10**6, UTC) + dt.timedelta(
                microseconds=nanos // 1000 % 10**6)
    # Distinct agents, distinct delegation keys.
    assert len({hop["delegation_public"] for hop in wire["hops"]}) == 3
    # Definite lengths, shortest integers, keys in the order written: cbor2
    # writes the same bytes again.
    assert cbor2.dumps(wire) == data


def test_from_cbor_round_trip(w):
    data = w.leaf.to_cbor()
    again = DelegationToken.from_cbor(data)
    assert type(again) is DelegationToken and again is not w.leaf
    assert again.to_cbor() == data
    assert (again.vc_id, again.issuer_did, again.principal_did, again.depth(), again.root_resources()) == (
        w.leaf.vc_id, w.leaf.issuer_did, w.leaf.principal_did, 2, ["db/a", "db/b"])
    assert [(g.kind, g.tool) for g in again.gates()] == [(g.kind, g.tool) for g in w.leaf.gates()]
    assert again.verify_rooted(read(), w.vc, w.anchor) is None
    # Two mints of the same request differ.
    assert DelegationToken.mint(w.vc, w.scope, 600, w.agent).to_cbor() != w.root.to_cbor()


def test_gates_written_by_attenuation_survive_the_wire(w):
    gated = w.mid.attenuate(Scope(["read"]).with_gates([Gate.approval_key("read"), Gate.approval("deploy")]), 60,
                            w.leaf_agent)
    expected = [("approval", "deploy"), ("approval-key", "read")]
    assert [(g.kind, g.tool) for g in gated.gates()] == expected
    read_back = DelegationToken.from_cbor(gated.to_cbor())
    assert [(g.kind, g.tool) for g in read_back.gates()] == expected
    assert [(g.kind, g.tool) for g in read_back.required_gates(read())] == [("approval-key", "read")]


def edited(data, change):
    wire = cbor2.loads(data)
    change(wire)
    return cbor2.dumps(wire)


def set_hop(index, key, value):
    def change(wire):
        wire["hops"][index][key] = value
    return change


# Edits made with cbor2: (name, make the bytes, where it fails, class, full
# match of the message). The hops are the audit record; the Biscuit blocks
# decide, and verification binds each hop's agent and key to its block.
ATTESTATION = r"DID document signature invalid: .+"
# 32 bytes whose y coordinate (2) has no x on edwards25519: the right length
# for a key, but no key.
NOT_A_POINT = "02" + "00" * 31
EDITS = [
    ("upper-case hex is read", lambda w, d: edited(d, lambda x: x.update(biscuit=x["biscuit"].upper())),
     None, None, None),
    ("trailing bytes are ignored", lambda w, d: d + b"\xff\x00trailing", None, None, None),
    ("hop 1 names an outsider", lambda w, d: edited(d, set_hop(1, "agent_did", w.outsider.did)),
     "verify", orvane.DidError, ATTESTATION),
    ("hop 2 names an outsider", lambda w, d: edited(d, set_hop(2, "agent_did", w.outsider.did)),
     "verify", orvane.DidError, ATTESTATION),
    ("hop 0 names another agent", lambda w, d: edited(d, set_hop(0, "agent_did", w.sub.did)),
     "verify", orvane.DelegationError,
     exactly("biscuit signature invalid: authority subject does not match root signer DID")),
    ("hop 2 claims write", lambda w, d: edited(d, set_hop(2, "tools", ["read", "write"])),
     "read", orvane.SerializationError,
     exactly('CBOR error: Semantic(None, "biscuit signature invalid: hop 2 record differs from its signed block: '
             'tools")')),
    ("last hop dropped", lambda w, d: edited(d, lambda x: x["hops"].pop()),
     "read", orvane.SerializationError,
     exactly('CBOR error: Semantic(None, "biscuit signature invalid: block count 3 does not match hop count 2")')),
    ("hop 0 key is no curve point", lambda w, d: edited(d, set_hop(0, "delegation_public", NOT_A_POINT)),
     "read", orvane.SerializationError,
     exactly('CBOR error: Semantic(None, "invalid key material: delegation public key invalid: invalid key: '
             'Ed25519 public key is not a curve point")')),
    # Later hops' keys are read without complaint; their attestations no
    # longer endorse them.
    ("hop 1 key is no curve point", lambda w, d: edited(d, set_hop(1, "delegation_public", NOT_A_POINT)),
     "verify", orvane.DidError, ATTESTATION),
    ("hop 2 key is no curve point", lambda w, d: edited(d, set_hop(2, "delegation_public", NOT_A_POINT)),
     "verify", orvane.DidError, ATTESTATION),
    ("hop 0 replaced by hop 1", lambda w, d: edited(d, lambda x: x["hops"].__setitem__(0, dict(x["hops"][1]))),
     "read", orvane.SerializationError, r'CBOR error: Semantic\(None, "biscuit signature invalid: .+"\)'),
    ("no hops", lambda w, d: edited(d, lambda x: x.update(hops=[])),
     "read", orvane.SerializationError,
     exactly('CBOR error: Semantic(None, "biscuit signature invalid: empty token chain")')),
    ("hops missing", lambda w, d: edited(d, lambda x: x.pop("hops")),
     "read", orvane.SerializationError, exactly('CBOR error: Semantic(None, "missing field `hops`")')),
]


@pytest.mark.parametrize("name, make, stage, error, pattern", EDITS, ids=[case[0] for case in EDITS])
def test_tokens_edited_with_cbor2(w, name, make, stage, error, pattern):
    original = w.leaf.to_cbor()
    data = make(w, original)
    if stage is None:
        assert DelegationToken.from_cbor(data).to_cbor() == original
        return
    with pytest.raises(error) as raised:
        token = DelegationToken.from_cbor(data)
        if stage == "verify":
            token.verify_rooted(read(), w.vc, w.anchor)
    assert re.fullmatch(pattern, str(raised.value)), str(raised.value)


def moved(text, seconds):
    """An RFC 3339 "Z" text moved by whole seconds, its fraction kept."""
    whole, dot, fraction = text[:-1].partition(".")
    instant = dt.datetime.fromisoformat(whole) + dt.timedelta(seconds=seconds)
    return instant.isoformat() + dot + fraction + "Z"


# A hop record's field that its block signs, edited with cbor2: (hop, field,
# new value from the record as written). The World's blocks hold no cost
# limit and, after the first, no resources.
SIGNED_FIELD_EDITS = [
    (0, "tools", lambda hop: hop["tools"] + ["admin"]),
    (0, "tools", lambda hop: ["read"]),
    (0, "resources", lambda hop: ["db/a"]),
    (0, "resources", lambda hop: []),
    (0, "budget_usd", lambda hop: 500),
    (0, "budget_usd", lambda hop: None),
    (0, "max_action_cost", lambda hop: 5),
    (0, "expires_at", lambda hop: "2099-01-01T00:00:00Z"),
    (0, "expires_at", lambda hop: moved(hop["expires_at"], 1)),
    (0, "depth", lambda hop: 1),
    (1, "tools", lambda hop: hop["tools"] + ["deploy"]),
    (1, "resources", lambda hop: ["db/a"]),
    (1, "max_action_cost", lambda hop: 5),
    (1, "expires_at", lambda hop: moved(hop["expires_at"], -1)),
    (1, "depth", lambda hop: 2),
    (2, "tools", lambda hop: ["write"]),
    (2, "expires_at", lambda hop: "2099-01-01T00:00:00Z"),
    (2, "depth", lambda hop: 0),
]


@pytest.mark.parametrize("index, key, value", SIGNED_FIELD_EDITS,
                         ids=[f"hop {case[0]} {case[1]} {n}" for n, case in enumerate(SIGNED_FIELD_EDITS)])
def test_hop_records_equal_their_blocks(w, index, key, value):
    """A record that differs from its block in a field the block signs is
    refused as the token is read, alone and inside an A2A header."""
    wire = cbor2.loads(w.leaf.to_cbor())
    wire["hops"][index][key] = value(wire["hops"][index])
    refusal = f"biscuit signature invalid: hop {index} record differs from its signed block: {key}"
    with pytest.raises(orvane.SerializationError) as raised:
        DelegationToken.from_cbor(cbor2.dumps(wire))
    assert str(raised.value) == f'CBOR error: Semantic(None, "{refusal}")'
    header = orvane.Presentation.create(w.leaf, w.vc, orvane.PopChallenge("rp.example"), w.leaf_agent).to_a2a_header()
    body = cbor2.loads(base64.urlsafe_b64decode(header[len("Orvane-A2A/1."):]))
    body["token"] = wire
    edited_header = "Orvane-A2A/1." + base64.urlsafe_b64encode(cbor2.dumps(body)).decode()
    with pytest.raises(orvane.SerializationError, match=re.escape(refusal)):
        orvane.Presentation.from_a2a_header(edited_header)


def test_what_no_block_signs_is_carried_as_written(w):
    """Tools listed in another order, an expiry's fraction, issue instants
    and later hops' budgets: the token reads, the audit view shows what was
    written, and verification decides as before."""
    wire = cbor2.loads(w.leaf.to_cbor())
    wire["hops"][1]["tools"] = ["write", "read", "write"]
    wire["hops"][2]["expires_at"] = wire["hops"][2]["expires_at"].partition(".")[0].rstrip("Z") + ".999Z"
    wire["hops"][0]["issued_at"] = "2099-01-01T00:00:00Z"
    wire["hops"][1]["budget_usd"] = 4294967295
    wire["hops"][2]["budget_usd"] = None
    token = DelegationToken.from_cbor(cbor2.dumps(wire))
    entries = token.chain().entries
    assert entries[1].tools == ["write", "read", "write"]
    assert entries[0].issued_at == dt.datetime(2099, 1, 1, tzinfo=UTC)
    assert (entries[1].budget_usd, entries[2].budget_usd) == (4294967295, None)
    assert token.verify_rooted(read(), w.vc, w.anchor) is None
    with pytest.raises(orvane.ActionDeniedError):
        token.verify_rooted(read(tool="write"), w.vc, w.anchor)


@pytest.mark.parametrize("hops", [1, 3, 8])
def test_honest_chains_read_and_verify(hops):
    anchor = TrustAnchor.generate()
    agents = [AgentIdentity.create_did_key() for _ in range(hops)]
    vc = CapabilityCredential.issue(anchor, agents[0].did, CapabilityClaims(["read", "write"], 7, 3600, budget_usd=90))
    token = DelegationToken.mint(vc, Scope(["write", "read"], 90, 7, resources=["db/b", "db/a"]), 900, agents[0])
    for i, agent in enumerate(agents[1:], start=1):
        narrow = Scope(["read", "write"] if i < 4 else ["read"], 90 - 10 * i, 7, resources=["db/a"] if i % 3 else [])
        token = token.attenuate(narrow, 3600 if i % 2 else 600 - i, agent)
    data = token.to_cbor()
    again = DelegationToken.from_cbor(data)
    assert again.to_cbor() == data and again.depth() == hops - 1
    assert again.verify_rooted(read(), vc, anchor) is None


def test_an_expired_token_stays_expired(w):
    """Past its expiry a token is refused as expired. Its hop 0 expiry moved
    to 2099 is refused as the token is read: the block's time check would
    otherwise have refused the action as denied, a signal the presenter
    chose."""
    after = int(dt.datetime.now(UTC).timestamp()) + 3000
    with pytest.raises(orvane.TokenExpiredError):
        DelegationToken.from_cbor(w.root.to_cbor()).verify_rooted_at(read(), w.vc, w.anchor, after)
    data = edited(w.root.to_cbor(), set_hop(0, "expires_at", "2099-01-01T00:00:00Z"))
    with pytest.raises(orvane.SerializationError, match="hop 0 record differs from its signed block: expires_at"):
        DelegationToken.from_cbor(data)


# ------------------------------------------------------------ expiry at the signed second

def presented_with_fraction(w, fraction):
    """The leaf's presentation as a CBOR value, every hop record's expiry
    moved within its second to `fraction` (nine digits; None keeps it), as
    anyone carrying the presentation can: no signature covers it."""
    p = orvane.Presentation.create(w.leaf, w.vc, orvane.PopChallenge("rp.example"), w.leaf_agent)
    body = cbor2.loads(p.to_cbor())
    if fraction is not None:
        for hop in body["token"]["hops"]:
            hop["expires_at"] = hop["expires_at"][:len("2024-05-01T12:00:00")] + "." + fraction + "Z"
    return body


# Every path that takes a fixed instant: the token alone, the presentation,
# and the presentation in an A2A header, each read from the edited CBOR.
EXPIRY_PATHS = {
    "token": lambda w, body, at: DelegationToken.from_cbor(cbor2.dumps(body["token"])).verify_rooted_at(
        read(), w.vc, w.anchor, at),
    "presentation": lambda w, body, at: fixed_instant(w, orvane.Presentation.from_cbor(cbor2.dumps(body)), at),
    "A2A header": lambda w, body, at: fixed_instant(w, orvane.Presentation.from_a2a_header(
        "Orvane-A2A/1." + base64.urlsafe_b64encode(cbor2.dumps(body)).decode()), at),
}


def fixed_instant(w, presentation, at):
    return presentation.verify_at(read(), w.anchor, presentation.challenge, 3600, at)


# (whole seconds after the signed second S, the records' fraction, the
# refusal's count or None when allowed). The count runs from the record's
# expiry, fractions dropped.
EXPIRY_CASES = [
    (-1, "000000000", None), (-1, "999999999", None),
    (0, "000000000", None), (0, "500000000", None), (0, "999999999", None),
    (1, "000000000", 1), (1, "500000000", 0), (1, "999999999", 0),
    (2, "000000000", 2), (2, "500000000", 1), (2, "999999999", 1),
]


@pytest.mark.parametrize("path", EXPIRY_PATHS)
@pytest.mark.parametrize("after, fraction, count", EXPIRY_CASES,
                         ids=[f"S{case[0]:+d} .{case[1]}" for case in EXPIRY_CASES])
def test_expiry_follows_the_signed_second(w, path, after, fraction, count):
    """A token is valid through the whole second its blocks sign and expired
    from the next, whatever fraction its records were given."""
    body = presented_with_fraction(w, fraction)
    signed_second = min(unix_nanos(hop["expires_at"]) for hop in body["token"]["hops"]) // 10**9
    at = signed_second + after
    if count is None:
        assert EXPIRY_PATHS[path](w, body, at) is None
    else:
        with pytest.raises(orvane.TokenExpiredError) as raised:
            EXPIRY_PATHS[path](w, body, at)
        assert str(raised.value) == f"delegation token expired {count}s ago"


@pytest.mark.parametrize("path", EXPIRY_PATHS)
def test_an_honest_token_at_its_boundary(w, path):
    body = presented_with_fraction(w, None)
    expiry = min(unix_nanos(hop["expires_at"]) for hop in body["token"]["hops"])
    next_second = expiry // 10**9 + 1
    assert EXPIRY_PATHS[path](w, body, next_second - 1) is None
    with pytest.raises(orvane.TokenExpiredError) as raised:
        EXPIRY_PATHS[path](w, body, next_second)
    assert str(raised.value) == f"delegation token expired {(next_second * 10**9 - expiry) // 10**9}s ago"


@pytest.mark.parametrize("fraction", ["000000000", "999999999"])
def test_wall_clock_paths_carry_an_edited_fraction(w, fraction):
    """The paths that read the clock themselves, given records moved within
    their second: the token, signed for another minute, verifies on each."""
    body = presented_with_fraction(w, fraction)
    token = DelegationToken.from_cbor(cbor2.dumps(body["token"]))
    presentation = orvane.Presentation.from_cbor(cbor2.dumps(body))
    assert token.verify(read()) is None
    assert token.verify_rooted(read(), w.vc, w.anchor) is None
    assert token.verify_rooted_gated(read(), w.vc, w.anchor, [], ["approval"], now_seconds()) == []
    assert presentation.verify(read(), w.anchor, presentation.challenge, 60) is None
    assert presentation.verify_a2a(read(), w.anchor, "rp.example", 60) is None


# ------------------------------------------------------------ the credential's gates

def holder_minted(w, change):
    """A token the credential's holder signed with its own key from the
    credential's JSON edited outside the library: its authority block states
    the edited gates."""
    document = json.loads(w.vc.to_json())
    change(document["credential_subject"])
    edited_vc = CapabilityCredential.from_json(json.dumps(document))
    return DelegationToken.mint(edited_vc, Scope(["read", "deploy"], 50, 2, resources=["db/a"]), 600, w.agent)


GATE_EDITS = [
    ("no gate", lambda subject: subject.pop("required_gates"), True),
    ("another kind", lambda subject: subject.update(required_gates=[{"kind": "approval-key", "tool": "deploy"}]),
     True),
    ("another tool", lambda subject: subject.update(required_gates=[{"kind": "approval", "tool": "read"}]), True),
    ("the gate and another", lambda subject: subject["required_gates"].append({"kind": "approval-key",
                                                                                "tool": "deploy"}), False),
]


@pytest.mark.parametrize("name, change, refused", GATE_EDITS, ids=[case[0] for case in GATE_EDITS])
def test_every_rooted_check_holds_the_credentials_gates(w, name, change, refused):
    token = DelegationToken.from_cbor(holder_minted(w, change).to_cbor())
    now = int(dt.datetime.now(UTC).timestamp())
    receiver = "rp.example"

    def presented():
        return orvane.Presentation.create(token, w.vc, orvane.PopChallenge(receiver), w.agent)

    def through_presentation(action):
        challenge = orvane.PopChallenge(receiver)
        proof = token.prove_possession(challenge, w.agent)
        return token.verify_presentation(action, w.vc, w.anchor, proof, challenge, 60)

    checks = {
        "verify_rooted": lambda action: token.verify_rooted(action, w.vc, w.anchor),
        "verify_rooted_at": lambda action: token.verify_rooted_at(action, w.vc, w.anchor, now),
        "verify_presentation": through_presentation,
        "verify_a2a": lambda action: orvane.Presentation.from_a2a_header(presented().to_a2a_header()).verify_a2a(
            action, w.anchor, receiver, 60),
    }
    for check_name, check in checks.items():
        for action in (read(), read(tool="deploy")):
            if not refused:
                if action.tool == "read":
                    assert check(action) is None, check_name
                continue
            with pytest.raises(orvane.ScopeWideningError) as raised:
                check(action)
            assert str(raised.value) == (
                "scope widening attempt: 'approval gate on deploy' is not present in parent token"), check_name


def test_credential_resources_bound_every_rooted_check():
    """A token minted without resources under a credential that lists some:
    every check built on rooted verification still holds the request to the
    credential's resources, and an action that names none is refused."""
    anchor = TrustAnchor.generate()
    agent = AgentIdentity.create_did_key()
    vc = CapabilityCredential.issue(anchor, agent.did, CapabilityClaims(["read"], 1, 600, resources=["docs/"]))
    token = DelegationToken.mint(vc, Scope(["read"], None, 1), 60, agent)
    receiver = AgentIdentity.create_did_key().did
    now = int(dt.datetime.now(UTC).timestamp())

    def presented(action):
        challenge = orvane.PopChallenge(receiver)
        presentation = orvane.Presentation.create(token, vc, challenge, agent)
        return orvane.Presentation.from_a2a_header(presentation.to_a2a_header())

    checks = {
        "verify_rooted": lambda action: token.verify_rooted(action, vc, anchor),
        "verify_rooted_at": lambda action: token.verify_rooted_at(action, vc, anchor, now),
        "verify_a2a": lambda action: presented(action).verify_a2a(action, anchor, receiver, 60),
        "verify_rooted_gated": lambda action: token.verify_rooted_gated(action, vc, anchor, [], ["approval"], now),
    }
    outside = "the resource is outside the credential's resources"
    unnamed = "the action names no resource, and the credential grants only its own"
    for name, check in checks.items():
        check(Action("read", "{}", "docs/a"))  # allowed: raises nothing
        for action, reason in ((Action("read", "{}", "hr/salaries"), outside), (Action("read", "{}"), unnamed)):
            with pytest.raises(orvane.ActionDeniedError, match=exactly(f"action 'read' denied by policy: {reason}")):
                check(action)
    # Unrooted verification knows no credential: the token alone decides.
    assert token.verify(Action("read", "{}", "hr/salaries")) is None


def test_principal_consent_bounds_every_rooted_check():
    """The principal's resource consent against tokens minted with no
    resources and with one inside it, through verify_rooted and verify_a2a:
    an empty consent restricts nothing, and under one with entries an action
    outside it, or naming no resource, is refused."""
    anchor = TrustAnchor.generate()
    agent = AgentIdentity.create_did_key()
    receiver = AgentIdentity.create_did_key().did
    consent_violation = "consent violation: '{}' was not consented to by the authorizing principal"
    token_denied = "action 'read' denied by policy: "
    unnamed = "the action names no resource, and the credential grants only its own"
    cases = [
        # consent, credential resources, token resources, action resource, (error class, message start) or None
        (None, None, [], "hr/secret", None),
        (None, None, [], None, None),
        ([], None, [], "hr/secret", None),
        ([], None, [], None, None),
        (["docs/"], None, [], "docs/a", None),
        (["docs/"], None, [], "hr/secret", (orvane.ConsentViolationError, consent_violation.format("hr/secret"))),
        (["docs/"], None, [], None,
         (orvane.ConsentViolationError, consent_violation.format("an action naming no resource"))),
        (["docs/"], None, ["docs/a"], "docs/a", None),
        (["docs/"], None, ["docs/a"], "hr/secret", (orvane.ActionDeniedError, token_denied)),
        (["docs/"], None, ["docs/a"], None, (orvane.ActionDeniedError, token_denied)),
        (["docs/"], ["docs/", "hr/"], [], "docs/a", None),
        (["docs/"], ["docs/", "hr/"], [], "hr/secret",
         (orvane.ConsentViolationError, consent_violation.format("hr/secret"))),
        (["docs/"], ["docs/", "hr/"], [], None, (orvane.ActionDeniedError, token_denied + unnamed)),
        (["docs/"], ["docs/", "hr/"], ["docs/a"], "hr/secret", (orvane.ActionDeniedError, token_denied)),
    ]
    for consent, claimed, token_resources, resource, refusal in cases:
        grant = None
        if consent is not None:
            grant = HumanAuthorization(PRINCIPAL, "https://idp.example", "alice",
                                       dt.datetime(2200, 1, 1, tzinfo=UTC), resource_authority=consent)
        claims = CapabilityClaims(["read"], 1, 600, resources=claimed, on_behalf_of=grant)
        vc = CapabilityCredential.issue(anchor, agent.did, claims)
        token = DelegationToken.mint(vc, Scope(["read"], None, 1, resources=token_resources), 60, agent)
        action = Action("read", "{}", resource, PRINCIPAL if consent is not None else None)
        header = orvane.Presentation.create(token, vc, orvane.PopChallenge(receiver), agent).to_a2a_header()
        checks = [lambda: token.verify_rooted(action, vc, anchor),
                  lambda: orvane.Presentation.from_a2a_header(header).verify_a2a(action, anchor, receiver, 60)]
        for check in checks:
            case = (consent, claimed, token_resources, resource)
            if refusal is None:
                assert check() is None, case
                continue
            with pytest.raises(refusal[0]) as raised:
                check()
            assert str(raised.value).startswith(refusal[1]), (case, str(raised.value))

