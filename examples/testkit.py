"""Two mock organisations on one machine: an agent of one presents a token, and only its own organisation accepts it.

Acme and Globex are mock organisations: each a fresh trust anchor with a name, and nothing to configure. Acme
issues an agent a credential for searching and fetching in one call; the agent mints a five-minute token for
searching only and answers a relying party's challenge with a presentation. Acme, as a relying party that trusts
it, accepts the search. It refuses a fetch (the token does not carry it), an answer to another challenge and an
answer to a challenge more than a minute old; Globex refuses the presentation outright, since Acme's credential is
not rooted at Globex's anchor. The kit hands out no key: agents sign their own tokens and proofs.
"""

import datetime as dt

import cbor2

import orvane

print("== Two mock organisations: a name and a fresh did:key anchor each")
acme = orvane.MockOrg("Acme")
globex = orvane.MockOrg("Globex")
print(f"{acme.name:7} {acme.did}")
print(f"{globex.name:7} {globex.did}")
assert acme.did != globex.did

print("\n== Acme issues an agent a credential for search and fetch, valid for an hour")
agent = acme.issue_agent(["search", "fetch"], budget_usd=50)
credential = agent.credential
lifetime = credential.expiration_date() - credential.issuance_date
print(f"agent   {agent.did}")
print(f"        credential {credential.id[:40]}... issued by {credential.issuer[:24]}..., valid for {lifetime}")
assert credential.issuer == acme.did and credential.subject_did() == agent.did
assert lifetime == dt.timedelta(hours=1)

print("\n== The agent mints a token for search alone, valid for five minutes")
token = agent.mint(["search"])
(hop,) = token.chain().entries
print(f"token   {hop.tools} for {hop.expires_at - hop.issued_at}, first hop {hop.agent_did[:24]}...")
assert hop.agent_did == agent.did and hop.expires_at - hop.issued_at == dt.timedelta(minutes=5)

print("\n== A relying party challenges the agent; the agent answers with a presentation")
challenge = orvane.PopChallenge("did:web:rp.example")
presentation = agent.present(token, challenge)
header = presentation.to_a2a_header()
print(f"header  {header[:48]}... ({len(header)} characters)")

outcomes = []


def check(what, verifier, presentation, action, challenge, refusal=None):
    """One verification with a one-minute window: allowed, or refused with the exception class `refusal`."""
    try:
        verifier.verify_presented(presentation, action, challenge, max_age_secs=60)
    except orvane.OrvaneError as error:
        assert type(error) is refusal, f"{what}: {type(error).__name__}: {error}"
        outcomes.append((what, False))
        print(f"refused {what}\n        {type(error).__name__}: {error}")
        return
    assert refusal is None, f"{what} was allowed"
    outcomes.append((what, True))
    print(f"allowed {what}")


print("\n== Acme checks presentations as a relying party that trusts it")
search = orvane.Action("search", '{"q": "quarterly report"}')
received = orvane.Presentation.from_a2a_header(header)
check("search, from the header, by Acme", acme, received, search, challenge)
check("fetch: the credential grants it, the token does not", acme, received,
      orvane.Action("fetch", '{"url": "https://example.com"}'), challenge, orvane.ActionDeniedError)
check("an answer to another challenge", acme, received, search, orvane.PopChallenge("did:web:rp.example"),
      orvane.ProofOfPossessionError)

# A challenge issued 90 seconds ago, written the way an old one would arrive.
wire = cbor2.loads(orvane.PopChallenge("did:web:rp.example").to_cbor())
then = dt.datetime.now(dt.timezone.utc) - dt.timedelta(seconds=90)
wire["issued_at"] = then.strftime("%Y-%m-%dT%H:%M:%SZ")
old = orvane.PopChallenge.from_cbor(cbor2.dumps(wire))
check("an answer to a challenge 90 seconds old", acme, agent.present(token, old), search, old,
      orvane.ProofOfPossessionError)

print("\n== Globex checks the same presentation")
check("search, by Globex, which did not issue the credential", globex, received, search, challenge,
      orvane.CredentialError)

print("\n== Asking for more than the credential allows fails at minting")
for what, mint, refusal in (
        ("a token for deploy", lambda: agent.mint(["search", "deploy"]), orvane.ScopeWideningError),
        ("a token for an hour and a second", lambda: agent.mint(["search"], ttl_secs=3601), orvane.ValidationError)):
    try:
        mint()
    except orvane.OrvaneError as error:
        assert type(error) is refusal, f"{what}: {type(error).__name__}: {error}"
        print(f"refused {what}\n        {type(error).__name__}: {error}")
    else:
        raise AssertionError(f"{what} was minted")

allowed = [what for what, ok in outcomes if ok]
refused = [what for what, ok in outcomes if not ok]
print(f"\n== {len(allowed)} presentation allowed, {len(refused)} refused")
assert len(allowed) == 1 and len(refused) == 4
