"""An agent hands part of its authority down a chain of sub-agents; a relying party checks the last link.

Acme's trust anchor issues a capability credential to a planning agent A. A
mints a delegation token from it and hands a narrower token to a research
agent B, which hands a narrower one still to a fetching agent C; each link is
signed with the receiving agent's own delegation key, so no agent can forge
another's link. A relying party that holds C's token, the credential and
Acme's DID checks a request against the whole chain: what C was given is
allowed, anything beyond it is refused. A link wider than its parent and a
link beyond the depth the credential allows cannot be made at all.
"""

import orvane

print("== Acme issues planning agent A a credential: three tools, $100, two further hops")
acme = orvane.TrustAnchor.create_did_key()
agent_a = orvane.AgentIdentity.create_did_key()
agent_b = orvane.AgentIdentity.create_did_key()
agent_c = orvane.AgentIdentity.create_did_key()
agent_d = orvane.AgentIdentity.create_did_key()
claims = orvane.CapabilityClaims(["search", "fetch", "summarize"], max_delegation_depth=2, valid_for_secs=86_400,
                                 budget_usd=100, resources=["docs/*"], accountable_party="acme research desk")
credential = orvane.CapabilityCredential.issue(acme, agent_a.did, claims)
print(f"issued    {credential!r}")
names = {agent_a.did: "A", agent_b.did: "B", agent_c.did: "C"}

print("\n== A mints a token, then each agent narrows it for the next with that agent's own key")
documents = ["docs/faq.md", "docs/roadmap.md", "docs/salaries.md"]  # each within the credential's docs/*
token_a = orvane.DelegationToken.mint(
    credential, orvane.Scope(["search", "fetch", "summarize"], budget_usd=100, max_depth=2, resources=documents),
    3600, agent_a)
token_b = token_a.attenuate(orvane.Scope(["search", "fetch"], budget_usd=40, max_depth=1, resources=documents[:2]),
                            1800, agent_b)
token_c = token_b.attenuate(orvane.Scope(["fetch"], budget_usd=10, resources=documents[:1]), 600, agent_c)
for holder, token in (("A", token_a), ("B", token_b), ("C", token_c)):
    print(f"{holder} holds  {token!r}")
assert [token_a.depth(), token_b.depth(), token_c.depth()] == [0, 1, 2]
assert token_c.vc_id == credential.id and token_c.issuer_did == acme.did
assert token_c.root_resources() == documents

print("\n== The relying party receives C's token as CBOR and checks requests against Acme's credential")
acme_public = orvane.TrustAnchor.from_did_key(acme.did)  # verify-only: no private key
wire = token_c.to_cbor()
received = orvane.DelegationToken.from_cbor(wire)
print(f"received  {len(wire)} bytes: {received!r}")
allowed = orvane.Action("fetch", '{"format": "markdown"}', resource="docs/faq.md")
received.verify_rooted(allowed, credential, acme_public)
print(f"allowed   {allowed!r} on {allowed.resource}")
for refused in (orvane.Action("search", '{"q": "launch date"}', resource="docs/faq.md"),  # a tool B kept from C
                orvane.Action("fetch", '{"format": "markdown"}', resource="docs/roadmap.md")):  # B's, not C's
    try:
        received.verify_rooted(refused, credential, acme_public)
        raise SystemExit(f"{refused!r} on {refused.resource} was allowed beyond C's link")
    except orvane.ActionDeniedError as error:
        print(f"refused   {refused!r} on {refused.resource}: {error}")

print("\n== Links that cannot be made")
try:
    token_b.attenuate(orvane.Scope(["fetch", "delete"]), 600, agent_c)
    raise SystemExit("B handed C a tool B never had")
except orvane.ScopeWideningError as error:
    print(f"wider than its parent: {type(error).__name__}: {error}")
try:
    token_c.attenuate(orvane.Scope(["fetch"]), 60, agent_d)
    raise SystemExit("C handed on a link beyond the credential's depth")
except orvane.DelegationError as error:
    assert type(error) is orvane.DelegationError and "depth" in str(error), error
    print(f"beyond the depth:      {type(error).__name__}: {error}")

print("\n== The chain, for the audit log")
chain = received.chain()
print(f"{chain!r}: issued by {chain.issuer_did}")
for entry in chain.entries:
    budget = "no budget" if entry.budget_usd is None else f"${entry.budget_usd}"
    print(f"  depth {entry.depth}  {names[entry.agent_did]} {entry.agent_did}  tools {entry.tools}  {budget}"
          f"  until {entry.expires_at:%H:%M:%S} UTC\n           resources {entry.resources}")
assert [entry.agent_did for entry in chain.entries] == [agent_a.did, agent_b.did, agent_c.did]
