"""Gated verification with an approver's key through orvane's Python API, against the floor of the raw Ed25519
verifications the operation cannot avoid, timed with libsodium (through ctypes) in the same run.

The token is minted from its credential and not attenuated; its one gate on the tool is "approval-key", met
by evidence that an approver signed with their own key, enrolled in a directory the anchor sealed.
`verify_rooted_gated_with_directory` must check 5 signatures: the credential's proof, the token's one Biscuit
block signature and its one hop's delegation-key attestation (a minted token has no external signatures), the
directory's seal and the evidence. The floor verifies those very signatures over the very messages: the
credential's payload rebuilt from its JSON, the Biscuit message from the token's protobuf envelope, the
attestation from the hop, and the directory digest and evidence payload framed by hand from their JSON; each
is checked once before anything is timed. Prints microseconds per call and the ratio orvane/floor with its
target.
"""

import base64
import json
import os
import sys
import time

import cbor2

import orvane
from bench_delegation import Sodium, attestation_verifications, biscuit_verifications, credential_verification
from peer_timing import best_pair

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from test_approval import directory_digest, evidence_payload  # noqa: E402  (the tests' framing by hand)

TARGET = 1.3


def main():
    sodium = Sodium()
    anchor = orvane.TrustAnchor.generate()
    agent = orvane.AgentIdentity.create_did_key()
    approver = orvane.AgentIdentity.create_did_key()
    now = int(time.time())
    claims = orvane.CapabilityClaims(["deploy", "status"], 0, 3600)
    credential = orvane.CapabilityCredential.issue(anchor, agent.did, claims)
    scope = orvane.Scope(["deploy", "status"]).with_gates([orvane.Gate.approval_key("deploy")])
    token = orvane.DelegationToken.mint(credential, scope, 3600, agent)
    action = orvane.Action("deploy", '{"service": "billing", "version": "4.2"}', "cluster/prod")
    entries = [orvane.ApproverEntry(name, orvane.AgentIdentity.create_did_key().did, ["oncall"])
               for name in ("bob", "carol")] + [orvane.ApproverEntry("alice", approver.did, ["release-manager"])]
    directory = orvane.ApproverDirectory.seal(entries, 1, anchor, now + 86_400)
    evidence = [orvane.ApprovalEvidence.approve_by_key(action, "alice", approver, "CHG-1", now + 3600)]
    kinds = ["approval", "approval-key"]

    fields = cbor2.loads(token.to_cbor())
    root = bytes.fromhex(fields["hops"][0]["delegation_public"])
    token_checks = biscuit_verifications(bytes.fromhex(fields["biscuit"]), root) + attestation_verifications(
        fields, [agent])
    sealed, signed = json.loads(directory.to_json()), json.loads(evidence[0].to_json())
    verifications = [credential_verification(credential, anchor)] + token_checks + [
        (anchor.public_key.bytes, directory_digest(sealed), base64.b64decode(sealed["signature"], validate=True)),
        (approver.public_key.bytes, evidence_payload(signed), base64.b64decode(signed["signature"], validate=True)),
    ]
    assert token.depth() == 0 and len(token_checks) == 2 and len(verifications) == 5

    def ours():
        return token.verify_rooted_gated_with_directory(action, credential, anchor, evidence, directory, kinds, now)

    floor = sodium.floor(verifications)
    assert ours() == ["CHG-1"]  # a failure raises here, before any timing
    floor()
    mine, peer = best_pair(ours, floor, 200)
    print("one approval-key gate, 3 enrolled approvers; microseconds per call, best of 15 alternating rounds")
    print(f"{'operation':<36}{'orvane':>10}{'Ed25519 floor':>15}{'verifications':>15}{'ratio':>8}  target")
    print(f"{'verify_rooted_gated_with_directory':<36}{mine:>10.1f}{peer:>15.1f}{len(verifications):>15}"
          f"{mine / peer:>8.2f}  <= {TARGET:.2f}")


if __name__ == "__main__":
    main()
