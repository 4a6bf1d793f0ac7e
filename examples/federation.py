"""Two SPIFFE trust domains federate, and a workload of the peer domain gets a credential.

The home organisation runs trust domain home.example; its partner runs
partner.example. Each publishes its JWT-SVID signing keys as a JWKS trust
bundle. The home organisation's relying party keeps a federation bridge with
both bundles, home.example at "authoritative" and partner.example at
"verified". A partner workload presents a JWT-SVID (minted here with
python3-jwt, as the partner's SPIFFE issuer would) naming the relying party as
its audience; the bridge routes it to the partner's bundle, validates it, and
the relying party issues an agent a capability credential whose
`authorized_by` is the workload's SPIFFE ID. An SVID for a partner workload
signed with the home domain's key, an expired SVID and one for another
audience are refused.

The relying party always passes `expected_audience`: without it, an SVID
minted for any other service would be accepted here too.
"""

import time

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519

import orvane

AUDIENCE = "spiffe://home.example/relying-party"
WORKLOAD = "spiffe://partner.example/ns/billing/sa/exporter"


def publish_bundle(kid, private):
    """The JWKS a trust domain publishes for its signing key."""
    bundle = orvane.SpiffeTrustBundle()
    if isinstance(private, ed25519.Ed25519PrivateKey):
        raw = private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        bundle.add_ed25519_key(raw, kid)
    else:
        sec1 = private.public_key().public_bytes(serialization.Encoding.X962,
                                                 serialization.PublicFormat.CompressedPoint)
        bundle.add_p256_key(sec1, kid)
    return bundle.to_jwks()


def svid(private, alg, kid, sub=WORKLOAD, audience=AUDIENCE, lifetime=300):
    """A JWT-SVID as a SPIFFE issuer mints it."""
    claims = {"sub": sub, "aud": audience, "exp": int(time.time()) + lifetime, "iat": int(time.time())}
    return jwt.encode(claims, private, algorithm=alg, headers={"kid": kid, "typ": "JWT"})


print("== Each trust domain publishes its JWT-SVID signing keys as a JWKS bundle")
home_key = ed25519.Ed25519PrivateKey.generate()
partner_key = ec.generate_private_key(ec.SECP256R1())
home_jwks = publish_bundle("home-2026", home_key)
partner_jwks = publish_bundle("partner-1", partner_key)
print(f"home.example     {home_jwks}")
print(f"partner.example  {partner_jwks}")

print("\n== The relying party federates both domains, each at its own trust level")
bridge = orvane.FederationBridge()
bridge.add_domain_from_jwks("home.example", home_jwks, "authoritative")
bridge.add_domain_from_jwks("partner.example", partner_jwks, "verified")
print(f"federated {sorted(bridge.trusted_domains())}")
assert sorted(bridge.trusted_domains()) == ["home.example", "partner.example"]

print("\n== A partner workload presents its JWT-SVID and its agent gets a credential")
identity = bridge.validate(svid(partner_key, "ES256", "partner-1"), expected_audience=AUDIENCE)
print(f"accepted  {identity.spiffe_id} ({identity.trust_domain} at {identity.trust_level}), "
      f"expires {identity.expires_at}")
assert identity.spiffe_id == WORKLOAD and identity.trust_level == "verified"
relying_party = orvane.TrustAnchor.generate()
agent = orvane.AgentIdentity.create_did_key()
credential = identity.issue_credential(relying_party, agent.did, ["invoices.read"], 1, 900)
credential.verify(relying_party)
print(f"issued    {credential.id} to {agent.did[:32]}..., authorized_by {credential.claims().authorized_by}")
assert credential.claims().authorized_by == WORKLOAD

print("\n== Refused: the home domain's key signing for a partner workload, an expired SVID, another audience")
cases = [
    (svid(home_key, "EdDSA", "home-2026"), "partner SPIFFE ID, home key",
     "SVID validation failed: no trusted key validated the SVID signature"),
    (svid(partner_key, "ES256", "partner-1", lifetime=-60), "expired SVID", "SVID validation failed: JWT-SVID has expired"),
    (svid(partner_key, "ES256", "partner-1", audience="spiffe://partner.example/other-service"), "another audience",
     f"SVID validation failed: JWT-SVID audience does not include '{AUDIENCE}'"),
    (svid(partner_key, "ES256", "partner-1", sub="spiffe://unknown.example/x"), "unfederated domain",
     "SVID validation failed: trust domain 'unknown.example' is not federated"),
]
for token, label, expected in cases:
    try:
        bridge.validate(token, expected_audience=AUDIENCE)
    except orvane.SvidValidationError as error:
        print(f"refused   {label}: {error}")
        assert str(error) == expected, error
    else:
        raise AssertionError(f"{label} was accepted")

print("\n== The home domain's own workloads validate with its bundle alone")
home_bundle = orvane.SpiffeTrustBundle.from_jwks(home_jwks)
own = home_bundle.validate_jwt_svid(svid(home_key, "EdDSA", "home-2026", sub="spiffe://home.example/web"), AUDIENCE)
print(f"accepted  home workload: {own.spiffe_id.uri()}, audiences {own.audiences}")
assert own.spiffe_id.trust_domain == "home.example"
