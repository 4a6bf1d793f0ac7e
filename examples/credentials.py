"""An organisation grants an agent authority to act for a person; a relying party checks it.

Acme's trust anchor issues a capability credential to a support agent. The
agent acts for Alice, whom Acme's identity provider signed in: her consent
names the tools she allows and ends at a fixed time, and the credential can
grant neither more tools nor a longer life. A relying party that knows Acme
only by its public DID verifies the credential offline from its JSON text;
copies altered on the way (a tool added, the expiry pushed out, a forged
issuer) are refused.
"""

import datetime as dt
import json

import orvane

UTC = dt.timezone.utc

print("== Acme's identity provider signs Alice in; she consents for the next eight hours")
acme = orvane.TrustAnchor.create_did_key()
agent = orvane.AgentIdentity.create_did_key()
alice = orvane.HumanIdentity.from_idp("https://login.acme.example", "alice@acme.example")
consent = alice.authorize(
    dt.datetime.now(UTC) + dt.timedelta(hours=8),
    scope_consented=["tickets.read", "tickets.reply", "refunds.issue"],
    resource_authority=["tickets/alice/*"],
)
print(f"principal {alice!r}")
print(f"consent   {consent!r} until {consent.expires_at:%Y-%m-%d %H:%M} UTC, tools {consent.scope_consented}")

print("\n== Acme issues the agent a credential for a day; it ends with Alice's consent")
claims = orvane.CapabilityClaims(
    ["tickets.read", "tickets.reply", "refunds.issue"], max_delegation_depth=1, valid_for_secs=86_400,
    budget_usd=200, on_behalf_of=consent, resources=["tickets/alice/*"], accountable_party="acme support desk",
)
claims.require_approval("refunds.issue")  # a human signs off each refund
credential = orvane.CapabilityCredential.issue(acme, agent.did, claims)
print(f"issued    {credential!r}")
print(f"          expires {credential.expiration_date():%Y-%m-%d %H:%M} UTC "
      f"(Alice's consent ends {consent.expires_at:%Y-%m-%d %H:%M} UTC)")
print(f"          gates {[(g.kind, g.tool) for g in credential.claims().required_gates]}")

print("\n== Asking for a tool Alice never consented to is refused at issuance")
try:
    orvane.CapabilityCredential.issue(acme, agent.did, orvane.CapabilityClaims(
        ["tickets.read", "accounts.delete"], 1, 3600, on_behalf_of=consent))
    raise SystemExit("a credential beyond the principal's consent was issued")
except orvane.ConsentViolationError as error:
    print(f"refused   {error}")

print("\n== A relying party that knows Acme only by its DID receives the JSON text and verifies it")
acme_public = orvane.TrustAnchor.from_did_key(acme.did)  # verify-only: no private key
wire = credential.to_json()
relying_party_view = orvane.CapabilityCredential.from_json(wire)
relying_party_view.verify(acme_public)
granted = relying_party_view.claims()
print(f"verified  {relying_party_view.id}")
print(f"          subject {relying_party_view.subject_did()} acting for {granted.on_behalf_of.principal_did}")
print(f"          tools {granted.tools}, budget ${granted.budget_usd}")


def tampered(change):
    document = json.loads(wire)
    change(document)
    return orvane.CapabilityCredential.from_json(json.dumps(document))


print("\n== Altered copies fail")
attacks = {
    "a tool added": lambda d: d["credential_subject"]["tools"].append("accounts.delete"),
    "expiry pushed out a year": lambda d: d.update(expiration_date=d["expiration_date"].replace(
        d["expiration_date"][:4], str(int(d["expiration_date"][:4]) + 1), 1)),
    "issuer replaced": lambda d: d.update(issuer=orvane.TrustAnchor.generate().did),
    "signature swapped": lambda d: d["proof"].update(
        proof_value=orvane.CapabilityCredential.issue(acme, agent.did, claims).proof.proof_value),
}
for name, change in attacks.items():
    try:
        tampered(change).verify(acme_public)
        raise SystemExit(f"a credential with {name} verified")
    except orvane.CredentialError as error:
        print(f"{name:>26}: {type(error).__name__}: {error}")

other_org = orvane.TrustAnchor.generate()
try:
    credential.verify(other_org, strict_issuer=False)
    raise SystemExit("another organisation's key verified Acme's credential")
except orvane.CredentialError as error:
    print(f"{'checked with another key':>26}: {type(error).__name__}: {error}")
