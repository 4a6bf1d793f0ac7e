"""A person signs in at their identity provider and lets an agent act for them; the organisation issues that agent a
credential bounded by the person's consent and the token's lifetime.

The identity provider holds an RSA, a P-256 and an Ed25519 key (made here with python3-cryptography) and publishes
them as a JWKS document. After the person signs in, it mints an RFC 8693 on-behalf-of token with python3-jwt: the
person is the subject, the agent named as actor ("act"), the scopes the person consented to in "scope". The
organisation trusts the provider for its own client identifier, imports the JWKS, validates the token for the
presenting agent and issues that agent a capability credential on the person's behalf: the tools lie within the
consented scopes, and the credential ends when the token does although a day was asked for. Then the refusals: an
expired token, a token for another organisation's client, a token naming another agent as actor (refused at
validation, and again at issuance when the principal is handed to another agent), and a tool the person never
consented to.
"""

import base64
import json
import time

import jwt
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

import orvane

ISSUER = "https://login.example.com"
CLIENT_ID = "orvane-agents"
AGENT = orvane.AgentIdentity.create_did_key().did
OTHER_AGENT = orvane.AgentIdentity.create_did_key().did


def public_jwk(alg, public):
    """The key's JWK. An EC key's coordinates are written at the curve's full 32 bytes, as RFC 7518 requires:
    python3-jwt 2.6 drops their leading zero bytes, and orvane refuses such a key."""
    if alg == "ES256":
        numbers = public.public_numbers()
        return {"kty": "EC", "crv": "P-256", "x": b64url(numbers.x.to_bytes(32, "big")),
                "y": b64url(numbers.y.to_bytes(32, "big"))}
    writer = jwt.algorithms.RSAAlgorithm if alg == "RS256" else jwt.algorithms.OKPAlgorithm
    return json.loads(writer.to_jwk(public))


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class IdentityProvider:
    """Signing keys, their JWKS document, and tokens minted with python3-jwt."""

    def __init__(self):
        self.keys = {
            "rsa-1": ("RS256", rsa.generate_private_key(public_exponent=65537, key_size=2048)),
            "ec-1": ("ES256", ec.generate_private_key(ec.SECP256R1())),
            "ed-1": ("EdDSA", ed25519.Ed25519PrivateKey.generate()),
        }

    def jwks(self):
        keys = []
        for kid, (alg, private) in self.keys.items():
            key = public_jwk(alg, private.public_key())
            keys.append({**key, "kid": kid, "use": "sig"})
        return json.dumps({"keys": keys})

    def on_behalf_of_token(self, kid, actor, audience=CLIENT_ID, lifetime=3600):
        alg, private = self.keys[kid]
        now = int(time.time())
        claims = {"iss": ISSUER, "sub": "alice-4711", "aud": audience, "email": "alice@example.com",
                  "iat": now, "exp": now + lifetime, "scope": "openid calendar.read mail.send",
                  "act": {"sub": actor}}
        return jwt.encode(claims, private, algorithm=alg, headers={"kid": kid})


def refused(what, call):
    try:
        call()
    except orvane.OrvaneError as error:
        print(f"refused   {what}: {type(error).__name__}: {error}")
        return error
    raise AssertionError(f"{what} was accepted")


def main():
    idp = IdentityProvider()
    organisation = orvane.TrustAnchor.generate()
    provider = orvane.OidcProvider(ISSUER, CLIENT_ID)
    provider.add_keys_from_jwks(idp.jwks())

    for kid in idp.keys:
        token = idp.on_behalf_of_token(kid, AGENT)
        principal = provider.validate_id_token(token, expected_agent_did=AGENT)
        assert principal.acted_by == AGENT and principal.subject == "alice-4711"
        print(f"validated {idp.keys[kid][0]} token: {principal!r}, acting agent {principal.acted_by[:28]}...")
    assert principal.scope == ["openid", "calendar.read", "mail.send"]

    # A day asked for, an hour left on the token: the credential ends with the token.
    credential = orvane.issue_on_behalf_of(organisation, AGENT, principal, ["calendar.read", "mail.send"], [], 1,
                                           86400)
    credential.verify(organisation)
    grant = credential.claims().on_behalf_of
    assert credential.subject_did() == AGENT
    assert credential.expiration_date() == principal.expires_at
    assert grant.principal_did == principal.human_identity().did
    assert grant.entitlement_source == "attested"  # the provider vouched for the scopes
    print(f"issued    {credential.id} to the agent for {grant.principal_did}, until {credential.expiration_date()}")

    expired = idp.on_behalf_of_token("rsa-1", AGENT, lifetime=-3600)
    error = refused("expired token", lambda: provider.validate_id_token(expired, AGENT))
    assert isinstance(error, orvane.OidcValidationError) and str(error).endswith("token has expired")

    elsewhere = idp.on_behalf_of_token("ec-1", AGENT, audience="another-client")
    error = refused("token for another client", lambda: provider.validate_id_token(elsewhere, AGENT))
    assert "token audience does not include 'orvane-agents'" in str(error)

    for_other = idp.on_behalf_of_token("ed-1", OTHER_AGENT)
    error = refused("token naming another actor", lambda: provider.validate_id_token(for_other, AGENT))
    assert "does not match the presenting agent" in str(error)

    error = refused("credential for an agent the token does not name", lambda: orvane.issue_on_behalf_of(
        organisation, OTHER_AGENT, principal, ["calendar.read"], [], 1, 600))
    assert isinstance(error, orvane.OidcValidationError)

    error = refused("tool outside the consent", lambda: orvane.issue_on_behalf_of(
        organisation, AGENT, principal, ["calendar.write"], [], 1, 600))
    assert isinstance(error, orvane.ConsentViolationError)


if __name__ == "__main__":
    main()
