"""Verifying and reading a delegation token through orvane's Python API, against the floor of the raw Ed25519
verifications the operation cannot avoid, timed with libsodium (through ctypes) in the same run.

The token has three hops: minted by agent A from its credential, then attenuated for B and by B for C, each
hop block signed by the receiving agent. Rooted verification must check 9 signatures: the credential's proof,
the three Biscuit block signatures, the two hop blocks' external signatures and the three hops' delegation-key
attestations. Reading the token from CBOR must check the 5 Biscuit signatures. The floor verifies the very
signatures over the very messages orvane verifies: the credential's signing payload is rebuilt from its JSON
by the published rule, the Biscuit messages from the token's protobuf envelopes, the attestation messages from
the hops; each is checked once before anything is timed. Each raw verification is one ctypes call, about
half a microsecond of Python beside some 45 of verification, so the floor sits a little above libsodium's own
figure. Prints microseconds per call and the ratio orvane/floor with its target.
"""

import base64
import ctypes
import ctypes.util
import hashlib
import json
import os
import sys

import cbor2

import orvane
from peer_timing import best_pair

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from reference_codecs import base58, signing_payload  # noqa: E402  (the tests' reference rules)

ATTESTATION_TAG = b"orvane-delegation-key-v1"
ED25519_MULTICODEC = b"\xed\x01"
ED25519_ALGORITHM = (0).to_bytes(4, "little")  # the Biscuit key algorithm as its signatures frame it
CALLS, ROUNDS = 20, 150


class Sodium:
    """libsodium's detached Ed25519 verification, called directly."""

    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("sodium"))
        if self.lib.sodium_init() < 0:
            raise RuntimeError("libsodium cannot be initialised")
        self.lib.crypto_sign_verify_detached.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulonglong,
                                                         ctypes.c_char_p]
        self.lib.crypto_sign_verify_detached.restype = ctypes.c_int

    def floor(self, verifications):
        """A call that makes every verification in turn; each was checked beforehand."""
        for public_key, message, signature in verifications:
            if len(public_key) != 32 or len(signature) != 64:
                raise ValueError("not an Ed25519 key and signature")
            if self.lib.crypto_sign_verify_detached(signature, message, len(message), public_key) != 0:
                raise ValueError(f"a {len(message)}-byte message does not verify")
        verify = self.lib.crypto_sign_verify_detached
        calls = [(signature, message, len(message), public_key) for public_key, message, signature in verifications]

        def run():
            for arguments in calls:
                verify(*arguments)
        return run


def protobuf_fields(data):
    """The (field number, value) pairs of one protobuf message: varints as ints, length-delimited as bytes."""
    fields, at = [], 0

    def varint():
        nonlocal at
        value = shift = 0
        while True:
            byte = data[at]
            at += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value

    while at < len(data):
        key = varint()
        number, wire_type = key >> 3, key & 7
        if wire_type == 0:
            fields.append((number, varint()))
        elif wire_type == 2:
            length = varint()
            fields.append((number, data[at:at + length]))
            at += length
        else:
            raise ValueError(f"wire type {wire_type} is not used by the token format")
    return fields


def envelope(signed_block):
    """A SignedBlock's data, next key, signature and optional (external signature, external key)."""
    fields = dict(protobuf_fields(signed_block))
    key = dict(protobuf_fields(fields[2]))
    external = None
    if 4 in fields:
        outer = dict(protobuf_fields(fields[4]))
        external = (outer[1], dict(protobuf_fields(outer[2]))[2])
    return fields[1], key[2], fields[3], external


def biscuit_verifications(biscuit, root):
    """(key, message, signature) of every block and external signature, in the order a reader checks them."""
    blocks = [envelope(value) for number, value in protobuf_fields(biscuit) if number in (2, 3)]
    out, verifying_key = [], root
    for data, next_key, signature, external in blocks:
        framed_next_key = ED25519_ALGORITHM + next_key
        if external:
            external_signature, external_key = external
            out.append((external_key, data + ED25519_ALGORITHM + verifying_key, external_signature))
            out.append((verifying_key, data + external_signature + framed_next_key, signature))
        else:
            out.append((verifying_key, data + framed_next_key, signature))
        verifying_key = next_key
    return out


def attestation_verifications(token, agents):
    """(identity key, attestation message, attestation) of every hop, its agent's key taken from the agent."""
    out = []
    for hop, agent in zip(token["hops"], agents, strict=True):
        identity_key = agent.public_key.bytes
        assert hop["agent_did"] == agent.did == "did:key:z" + base58(ED25519_MULTICODEC + identity_key)
        delegation_public = bytes.fromhex(hop["delegation_public"])
        out.append((identity_key, ATTESTATION_TAG + delegation_public, bytes.fromhex(hop["attestation"])))
    return out


def credential_verification(credential, anchor):
    payload = signing_payload(json.loads(credential.to_json()))
    assert hashlib.sha256(payload).hexdigest() == credential.proof.payload_hash
    return anchor.public_key.bytes, payload, base64.b64decode(credential.proof.proof_value, validate=True)


def main():
    sodium = Sodium()
    anchor = orvane.TrustAnchor.generate()
    agents = [orvane.AgentIdentity.create_did_key() for _ in range(3)]
    tools = ["search", "fetch", "summarize"]
    resources = ["docs/faq.md", "docs/roadmap.md"]
    claims = orvane.CapabilityClaims(tools, 2, 3600, budget_usd=100, resources=["docs/*"])
    credential = orvane.CapabilityCredential.issue(anchor, agents[0].did, claims)
    token = orvane.DelegationToken.mint(credential, orvane.Scope(tools, 100, 2, resources), 3600, agents[0])
    token = token.attenuate(orvane.Scope(tools[:2], 50, 1, resources), 3600, agents[1])
    token = token.attenuate(orvane.Scope(tools[1:2], 10, 0, resources[:1]), 3600, agents[2])
    action = orvane.Action("fetch", '{"format": "markdown"}', resource="docs/faq.md")
    wire = token.to_cbor()

    fields = cbor2.loads(wire)
    biscuit = bytes.fromhex(fields["biscuit"])
    root = bytes.fromhex(fields["hops"][0]["delegation_public"])
    reading = biscuit_verifications(biscuit, root)
    rooted = [credential_verification(credential, anchor)] + reading + attestation_verifications(fields, agents)
    assert token.depth() == 2 and len(reading) == 5 and len(rooted) == 9

    cases = [
        ("verify_rooted", rooted, lambda: token.verify_rooted(action, credential, anchor), 1.3),
        ("from_cbor", reading, lambda: orvane.DelegationToken.from_cbor(wire), 1.2),
    ]
    sizes = ", ".join(str(len(message)) for _, message, _ in rooted)
    print(f"token: {len(wire)} bytes of CBOR, {len(biscuit)} of Biscuit, 3 hops; messages verified: {sizes} bytes")
    # Many short rounds: on a shared machine the fastest of them is more often one in which neither side was
    # interrupted than the fastest of a few long ones.
    print(f"microseconds per call, best of {ROUNDS} alternating rounds of {CALLS} calls")
    print(f"{'operation':<15}{'orvane':>10}{'Ed25519 floor':>15}{'verifications':>15}{'ratio':>8}  target")
    for name, verifications, ours, target in cases:
        floor = sodium.floor(verifications)
        ours(), floor()  # warm up; a failure raises here, before any timing
        mine, peer = best_pair(ours, floor, CALLS, ROUNDS)
        print(f"{name:<15}{mine:>10.1f}{peer:>15.1f}{len(verifications):>15}{mine / peer:>8.2f}  <= {target:.2f}")


if __name__ == "__main__":
    main()
