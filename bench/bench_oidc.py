"""Validating ID tokens through orvane's Python API, against python3-jwt's jwt.decode of the same token with the
same key and the same issuer and audience checks, timed in one run.

One token per algorithm (RS256 with a 2048-bit key, ES256, EdDSA), minted by python3-jwt over keys made by
python3-cryptography. The provider holds the one key of the token's algorithm, as jwt.decode is given it; both
verify the signature and check "iss", "aud", "exp" and "nbf". Prints microseconds per call and the ratio
orvane/python-jwt with its target (< 1.0) for each algorithm.
"""

import base64
import time

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

import orvane
from peer_timing import best_pair

ISSUER = "https://idp.example"
AUDIENCE = "client-1"
CALLS, ROUNDS = 200, 15
TARGET = 1.0


def b64url_int(number):
    return base64.urlsafe_b64encode(number.to_bytes((number.bit_length() + 7) // 8, "big")).rstrip(b"=").decode()


def provider_for(alg, public):
    provider = orvane.OidcProvider(ISSUER, AUDIENCE)
    if alg == "RS256":
        numbers = public.public_numbers()
        provider.add_rsa_key(b64url_int(numbers.n), b64url_int(numbers.e))
    elif alg == "ES256":
        provider.add_p256_key(public.public_bytes(serialization.Encoding.X962,
                                                  serialization.PublicFormat.CompressedPoint))
    else:
        provider.add_ed25519_key(public.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw))
    return provider


def main():
    keys = {
        "RS256": rsa.generate_private_key(public_exponent=65537, key_size=2048),
        "ES256": ec.generate_private_key(ec.SECP256R1()),
        "EdDSA": ed25519.Ed25519PrivateKey.generate(),
    }
    now = int(time.time())
    claims = {"iss": ISSUER, "aud": AUDIENCE, "sub": "alice", "email": "alice@example.com", "iat": now,
              "nbf": now - 10, "exp": now + 3600, "scope": "openid email profile"}
    print(f"{'algorithm':10} {'orvane us':>10} {'python-jwt us':>14} {'ratio':>7}  target < {TARGET}")
    for alg, private in keys.items():
        public = private.public_key()
        token = jwt.encode(claims, private, algorithm=alg)
        provider = provider_for(alg, public)
        assert provider.validate_id_token(token).subject == "alice"
        assert jwt.decode(token, public, algorithms=[alg], audience=AUDIENCE, issuer=ISSUER)["sub"] == "alice"
        ours, theirs = best_pair(lambda: provider.validate_id_token(token),
                                 lambda: jwt.decode(token, public, algorithms=[alg], audience=AUDIENCE,
                                                    issuer=ISSUER),
                                 CALLS, ROUNDS)
        print(f"{alg:10} {ours:10.1f} {theirs:14.1f} {ours / theirs:7.2f}")


if __name__ == "__main__":
    main()
