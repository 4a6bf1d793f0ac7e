"""Signing and verifying through orvane's Python API against python3-cryptography.

Both libraries do the same operation on the same message in one run: verify
uses the very same public key and signature on both sides (the cryptography
key is built from orvane's key bytes); sign compares keys of the same kind,
since orvane never hands out a private key. Prints microseconds per operation
and the ratio orvane/cryptography (below 1.00: orvane is faster).
"""

import os

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

import orvane
from peer_timing import best_pair

MESSAGE = os.urandom(256)
ECDSA = ec.ECDSA(hashes.SHA256())


def cases():
    ed = orvane.AgentIdentity.create_did_key("ed25519")
    ed_anchor = orvane.TrustAnchor.from_did_key(ed.did)
    ed_peer_private = Ed25519PrivateKey.generate()
    ed_peer_public = Ed25519PublicKey.from_public_bytes(ed.public_key.bytes)
    ed_signature = ed.sign(MESSAGE)

    p = orvane.AgentIdentity.create_did_key("p256")
    p_anchor = orvane.TrustAnchor.from_did_key(p.did)
    p_peer_private = ec.generate_private_key(ec.SECP256R1())
    p_peer_public = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), p.public_key.bytes)
    p_signature = p.sign(MESSAGE)

    return [
        ("Ed25519 sign", 2000, lambda: ed.sign(MESSAGE), lambda: ed_peer_private.sign(MESSAGE), "< 1.00"),
        ("Ed25519 verify", 1000, lambda: ed_anchor.verify_signature(MESSAGE, ed_signature),
         lambda: ed_peer_public.verify(ed_signature, MESSAGE), "< 1.00"),
        ("P-256 sign", 1000, lambda: p.sign(MESSAGE), lambda: p_peer_private.sign(MESSAGE, ECDSA), "<= 1.00"),
        ("P-256 verify", 500, lambda: p_anchor.verify_signature(MESSAGE, p_signature),
         lambda: p_peer_public.verify(p_signature, MESSAGE, ECDSA), "<= 1.00"),
    ]


def main():
    print(f"message: {len(MESSAGE)} bytes; microseconds per call, best of 15 alternating rounds")
    print(f"{'operation':<16}{'orvane':>10}{'cryptography':>14}{'ratio':>8}  target")
    for name, calls, ours, theirs, target in cases():
        ours(), theirs()  # warm up; a failure raises here, before any timing
        mine, peer = best_pair(ours, theirs, calls)
        print(f"{name:<16}{mine:>10.1f}{peer:>14.1f}{mine / peer:>8.2f}  {target}")


if __name__ == "__main__":
    main()
