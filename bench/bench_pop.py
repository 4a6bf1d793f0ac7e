"""Verifying a presentation through orvane's Python API, against the floor of the raw Ed25519 verifications the
operation cannot avoid, timed with libsodium (through ctypes) in the same run.

The token has three hops, as in bench_delegation: minted by agent A from its credential, attenuated for B and by
B for C; C, the leaf, proves possession. `DelegationToken.verify_presentation` must check 10 signatures: the 9
of rooted verification (the credential's proof, three Biscuit block signatures, two external signatures, three
delegation-key attestations) and the leaf's proof. Verifying an A2A header, `Presentation.from_a2a_header(h)
.verify_a2a(...)`, reads the token again and so adds the 5 Biscuit signatures of reading it: 15. The floor
verifies the very signatures over the very messages orvane verifies; the proof's digest is rebuilt from its
published framing, and each verification is checked once before anything is timed. Prints microseconds per
call and the ratio orvane/floor with its target.
"""

import base64
import datetime as dt
import hashlib

import cbor2

import orvane
from bench_delegation import Sodium, attestation_verifications, biscuit_verifications, credential_verification
from peer_timing import best_pair

POP_TAG = b"orvane-pop-v1"
# The challenge stays fresh for the whole run.
MAX_AGE_SECS = 3600


def framed_text(text):
    if text is None:
        return b"\x00"
    data = text.encode()
    return b"\x01" + len(data).to_bytes(8, "little") + data


def whole_seconds(rfc3339_utc):
    """Unix seconds, rounded down, of an RFC 3339 "Z" text."""
    whole = rfc3339_utc[:-1].partition(".")[0]
    return int(dt.datetime.fromisoformat(whole).replace(tzinfo=dt.timezone.utc).timestamp())


def proof_verification(proof, leaf):
    """(leaf key, proof digest, signature), the digest framed by hand from the proof's CBOR."""
    fields = cbor2.loads(proof.to_cbor())
    challenge = fields["challenge"]
    nonce = bytes.fromhex(challenge["nonce"])
    digest = hashlib.sha256(POP_TAG + len(nonce).to_bytes(8, "little") + nonce + framed_text(challenge["audience"])
                            + whole_seconds(challenge["issued_at"]).to_bytes(8, "little", signed=True)
                            + framed_text(challenge["request_binding"]) + fields["token_binding"].encode()).digest()
    return leaf.public_key.bytes, digest, base64.b64decode(fields["signature"], validate=True)


def main():
    sodium = Sodium()
    anchor = orvane.TrustAnchor.generate()
    agents = [orvane.AgentIdentity.create_did_key() for _ in range(3)]
    receiver = orvane.AgentIdentity.create_did_key().did
    tools = ["search", "fetch", "summarize"]
    resources = ["docs/faq.md", "docs/roadmap.md"]
    claims = orvane.CapabilityClaims(tools, 2, 3600, budget_usd=100, resources=["docs/*"])
    credential = orvane.CapabilityCredential.issue(anchor, agents[0].did, claims)
    token = orvane.DelegationToken.mint(credential, orvane.Scope(tools, 100, 2, resources), 3600, agents[0])
    token = token.attenuate(orvane.Scope(tools[:2], 50, 1, resources), 3600, agents[1])
    token = token.attenuate(orvane.Scope(tools[1:2], 10, 0, resources[:1]), 3600, agents[2])
    action = orvane.Action("fetch", '{"format": "markdown"}', resource="docs/faq.md")

    challenge = orvane.PopChallenge(receiver).with_request_binding(action.request_binding())
    proof = token.prove_possession(challenge, agents[2])
    header = orvane.Presentation.create(token, credential, challenge, agents[2]).to_a2a_header()

    fields = cbor2.loads(token.to_cbor())
    biscuit = bytes.fromhex(fields["biscuit"])
    root = bytes.fromhex(fields["hops"][0]["delegation_public"])
    reading = biscuit_verifications(biscuit, root)
    rooted = [credential_verification(credential, anchor)] + reading + attestation_verifications(fields, agents)
    presented = rooted + [proof_verification(proof, agents[2])]
    assert token.depth() == 2 and len(presented) == 10

    cases = [
        ("verify_presentation", presented,
         lambda: token.verify_presentation(action, credential, anchor, proof, challenge, MAX_AGE_SECS), 1.3),
        ("verify_a2a", reading + presented,
         lambda: orvane.Presentation.from_a2a_header(header).verify_a2a(action, anchor, receiver, MAX_AGE_SECS), 1.4),
    ]
    print(f"presentation: {len(header)}-character A2A header, a token of 3 hops, a proof bound to one request")
    print("microseconds per call, best of 15 alternating rounds")
    print(f"{'operation':<21}{'orvane':>10}{'Ed25519 floor':>15}{'verifications':>15}{'ratio':>8}  target")
    for name, verifications, ours, target in cases:
        floor = sodium.floor(verifications)
        ours(), floor()  # warm up; a failure raises here, before any timing
        mine, peer = best_pair(ours, floor, 200)
        print(f"{name:<21}{mine:>10.1f}{peer:>15.1f}{len(verifications):>15}{mine / peer:>8.2f}  <= {target:.2f}")


if __name__ == "__main__":
    main()
