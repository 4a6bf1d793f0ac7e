"""Issuing and verifying capability credentials through orvane's Python API, against the floor of one raw
Ed25519 sign or verify of the same payload bytes with python3-cryptography, in one run.

Verify uses the anchor's own public key and the credential's own signature on the peer side; sign compares
with a cryptography key of the same kind, since orvane never hands out a private key. The payload bytes are
rebuilt in Python from the credential's JSON by the published rule and checked against the proof's digest
before anything is timed. Prints microseconds per call and the ratio orvane/floor.
"""

import base64
import datetime as dt
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

import orvane
from peer_timing import best_pair

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from reference_codecs import signing_payload  # noqa: E402  (the tests' reference rule)

AGENT = "did:key:z6MkAgentExample"
UTC = dt.timezone.utc


def claims():
    """A credential as an organisation would issue it: a principal, resources, a budget and a gate."""
    grant = orvane.HumanAuthorization("did:web:idp.example:u:z1", "https://idp.example", "alice",
                                      dt.datetime(2200, 1, 1, tzinfo=UTC), ["search", "deploy"], ["db/*"],
                                      dt.datetime(2020, 1, 1, tzinfo=UTC), "human", "policy")
    c = orvane.CapabilityClaims(["search", "deploy"], 2, 3600, budget_usd=50, autonomy_level=1,
                                model_version="m/1", accountable_party="acme", on_behalf_of=grant,
                                resources=["db/orders/*"])
    c.require_approval("deploy")
    return c


def main():
    anchor = orvane.TrustAnchor.generate()
    grant = claims()
    credential = orvane.CapabilityCredential.issue(anchor, AGENT, grant)
    payload = signing_payload(json.loads(credential.to_json()))
    assert hashlib.sha256(payload).hexdigest() == credential.proof.payload_hash
    signature = base64.b64decode(credential.proof.proof_value, validate=True)
    peer_public = Ed25519PublicKey.from_public_bytes(anchor.public_key.bytes)
    peer_public.verify(signature, payload)
    peer_private = Ed25519PrivateKey.generate()

    cases = [
        ("issue", 1000, lambda: orvane.CapabilityCredential.issue(anchor, AGENT, grant),
         lambda: peer_private.sign(payload), None),
        ("verify", 1000, lambda: credential.verify(anchor), lambda: peer_public.verify(signature, payload), 1.5),
    ]
    print(f"payload: {len(payload)} bytes; microseconds per call, best of 15 alternating rounds")
    print(f"{'operation':<10}{'orvane':>10}{'Ed25519 floor':>15}{'ratio':>8}  target")
    for name, calls, ours, theirs, target in cases:
        ours(), theirs()  # warm up; a failure raises here, before any timing
        mine, peer = best_pair(ours, theirs, calls)
        goal = f"<= {target:.2f}" if target else "-"
        print(f"{name:<10}{mine:>10.1f}{peer:>15.1f}{mine / peer:>8.2f}  {goal}")


if __name__ == "__main__":
    main()
