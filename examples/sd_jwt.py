"""An agent discloses two of its capability claims, and a verifier reads exactly those.

The organisation issues the agent's capability claims as an SD-JWT: the signed
JWT carries only salted digests, and the agent holds one disclosure per claim.
Asked by a verifier what it may do and how far it may act alone, the agent
presents the JWT with the disclosures of "tools" and "autonomy_level" only;
its budget and model stay hidden. The verifier knows the organisation by its
did:key alone, checks the presentation and reads the two claims. A disclosure
the organisation never signed is refused.
"""

import base64
import json

import orvane

organisation = orvane.TrustAnchor.create_did_key("ed25519")
agent_did = orvane.AgentIdentity.create_did_key().did

claims = orvane.CapabilityClaims(
    tools=["search", "calendar.read"],
    max_delegation_depth=1,
    valid_for_secs=3600,
    autonomy_level=2,
    budget_usd=250,
    model_version="planner-2026-11",
    accountable_party="Acme Operations",
)
issued = orvane.SdJwt.from_capability(organisation, agent_did, claims, 3600)
print(f"organisation {organisation.did}")
print(f"agent        {agent_did}")
print(f"issued an SD-JWT of {len(issued.as_str())} characters, disclosable: {issued.disclosable_claims()}")

print("\n== the agent keeps the compact form and presents two claims")
held = orvane.SdJwt.parse(issued.as_str())
presentation = held.present(["tools", "autonomy_level"])
print(f"presentation carries {presentation.count('~') - 1} of {len(held.disclosable_claims())} disclosures")

print("\n== the verifier, knowing the organisation by its DID only")
verifier_anchor = orvane.TrustAnchor.from_did_key(organisation.did)
disclosed = orvane.SdJwt.verify_presentation(presentation, verifier_anchor)
print(f"issuer  {disclosed.issuer}")
print(f"subject {disclosed.subject}  vct {disclosed.vct}")
print(f"valid   {disclosed.issued_at} .. {disclosed.expires_at}")
print(f"claims  {disclosed.disclosed_json}")
read = json.loads(disclosed.disclosed_json)
assert sorted(read) == ["autonomy_level", "tools"], read
assert read == {"autonomy_level": 2, "tools": ["search", "calendar.read"]}

print("\n== a disclosure the organisation never signed")
forged = base64.urlsafe_b64encode(json.dumps(["c2FsdA", "budget_usd", 1000000]).encode()).rstrip(b"=").decode()
try:
    orvane.SdJwt.verify_presentation(presentation + forged + "~", verifier_anchor)
    raise SystemExit("a forged disclosure was accepted")
except orvane.CredentialError as error:
    print(f"refused: {error}")
