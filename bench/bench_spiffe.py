"""JWT-SVID validation through orvane's Python API against python3-jwt's `jwt.decode` of the same token with
the same key and audience, timed in the same run: `SpiffeTrustBundle.validate_jwt_svid` (one domain's bundle)
and `FederationBridge.validate` (routing by the token's trust domain among three federated domains, then the
same validation) for EdDSA and ES256.

The peer is given the key object it verifies with, built once beforehand, and the one algorithm, so it does
no key lookup: it decodes, verifies and checks "exp" and "aud" as the bundle does. The bundle and the bridge
hold three keys each of which only the token's kid verifies. Every token is checked once by both before
anything is timed. Prints microseconds per call and the ratio to the peer, with its target below 1.0.
"""

import time

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519

import orvane
from peer_timing import best_pair

CALLS, ROUNDS = 2_000, 15
AUDIENCE = "spiffe://home.example/api"
WORKLOAD = "spiffe://partner.example/ns/prod/sa/web"
TARGET = 1.0


def new_key(alg):
    return ed25519.Ed25519PrivateKey.generate() if alg == "EdDSA" else ec.generate_private_key(ec.SECP256R1())


def add_key(bundle, private, kid):
    if isinstance(private, ed25519.Ed25519PrivateKey):
        bundle.add_ed25519_key(private.public_key().public_bytes(serialization.Encoding.Raw,
                                                                 serialization.PublicFormat.Raw), kid)
    else:
        bundle.add_p256_key(private.public_key().public_bytes(serialization.Encoding.X962,
                                                              serialization.PublicFormat.CompressedPoint), kid)


def setup(alg):
    """A token of partner.example signed by its key "k2", the bundle holding k1 to k3, and a bridge federating
    it beside two other domains."""
    keys = {f"k{n}": new_key(alg) for n in (1, 2, 3)}
    bundle = orvane.SpiffeTrustBundle()
    for kid, private in keys.items():
        add_key(bundle, private, kid)
    bridge = orvane.FederationBridge()
    for domain in ("home.example", "other.example"):
        other = orvane.SpiffeTrustBundle()
        add_key(other, new_key(alg), "k2")
        bridge.add_domain_from_jwks(domain, other.to_jwks(), "verified")
    bridge.add_domain_from_jwks("partner.example", bundle.to_jwks(), "verified")
    claims = {"sub": WORKLOAD, "aud": AUDIENCE, "exp": int(time.time()) + 3600}
    token = jwt.encode(claims, keys["k2"], algorithm=alg, headers={"kid": "k2"})
    return token, bundle, bridge, keys["k2"].public_key()


def main():
    print(f"JWT-SVID validation, microseconds per call (best of {ROUNDS} rounds of {CALLS:,} calls)")
    for alg in ("EdDSA", "ES256"):
        token, bundle, bridge, public = setup(alg)
        assert bundle.validate_jwt_svid(token, AUDIENCE).spiffe_id.trust_domain == "partner.example"
        assert bridge.validate(token, AUDIENCE).trust_domain == "partner.example"
        assert jwt.decode(token, public, algorithms=[alg], audience=AUDIENCE)["sub"] == WORKLOAD

        def peer():
            return jwt.decode(token, public, algorithms=[alg], audience=AUDIENCE)

        for label, ours in (("SpiffeTrustBundle.validate_jwt_svid", lambda: bundle.validate_jwt_svid(token, AUDIENCE)),
                            ("FederationBridge.validate", lambda: bridge.validate(token, AUDIENCE))):
            mine, theirs = best_pair(ours, peer, CALLS, ROUNDS)
            ratio = mine / theirs
            print(f"  {alg:5}  {label:36} {mine:8.1f}   jwt.decode {theirs:8.1f}   "
                  f"ratio {ratio:.2f}x (target < {TARGET:.1f}x){'' if ratio < TARGET else '  MISSED'}")


if __name__ == "__main__":
    main()
