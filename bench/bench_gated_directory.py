"""Gated verification against a large approver directory through orvane's Python API, against the same call with a
directory of 3 entries.

The token's one gate on the tool is "approval-key". Each call is handed 2,000 bogus items of evidence of that
kind, then the one item that meets the gate, so that it must judge every bogus item before it succeeds. Two
sorts of bogus item are timed: items signed by keys that no entry enrols (each ends at the entry lookup), and
items that name an enrolled approver but carry a signature another key made (each ends at the signature check).
The directory is checked once per call, however many items there are, and an item's entry is found without
walking the directory, so 5,000 entries must cost little more than 3: the ratio of the two is held to its target.

Prints the evidence's size, milliseconds per call with 5,000 entries and with 3, the seconds per MB of evidence
with 5,000 entries, and the ratio with its target.
"""

import json
import time

import orvane
from peer_timing import best_pair

ITEMS = 2_000
LARGE, SMALL = 5_000, 3
TARGET = 3.0


def directory_of(size, anchor, approver, expires):
    """The approver enrolled as "alice" among `size` - 1 others, sealed by the anchor."""
    others = [orvane.ApproverEntry(f"approver-{n:05}", orvane.AgentIdentity.create_did_key().did, ["oncall"])
              for n in range(size - 1)]
    return orvane.ApproverDirectory.seal(others + [orvane.ApproverEntry("alice", approver.did, ["oncall"])], 1,
                                         anchor, expires)


def unenrolled_items(action, expires):
    return [orvane.ApprovalEvidence.approve_by_key(action, "mallory", orvane.AgentIdentity.create_did_key(),
                                                   f"bogus-{n}", expires) for n in range(ITEMS)]


def forged_items(action, approver, expires):
    """Alice's name and DID over a signature Mallory made."""
    mallory = orvane.AgentIdentity.create_did_key()
    items = []
    for n in range(ITEMS):
        doc = json.loads(orvane.ApprovalEvidence.approve_by_key(action, "alice", mallory, f"bogus-{n}",
                                                                expires).to_json())
        doc["approver_did"] = approver.did
        items.append(orvane.ApprovalEvidence.from_json(json.dumps(doc)))
    return items


def main():
    anchor = orvane.TrustAnchor.generate()
    agent = orvane.AgentIdentity.create_did_key()
    approver = orvane.AgentIdentity.create_did_key()
    now = int(time.time())
    claims = orvane.CapabilityClaims(["deploy"], 0, 3600)
    credential = orvane.CapabilityCredential.issue(anchor, agent.did, claims)
    scope = orvane.Scope(["deploy"]).with_gates([orvane.Gate.approval_key("deploy")])
    token = orvane.DelegationToken.mint(credential, scope, 3600, agent)
    action = orvane.Action("deploy", '{"service": "billing", "version": "4.2"}', "cluster/prod")
    honest = orvane.ApprovalEvidence.approve_by_key(action, "alice", approver, "CHG-1", now + 3600)
    large = directory_of(LARGE, anchor, approver, now + 86_400)
    small = directory_of(SMALL, anchor, approver, now + 86_400)
    kinds = ["approval-key"]

    print(f"one approval-key gate; {ITEMS:,} bogus items, then the one that meets it; "
          "milliseconds per call, best of 15 alternating rounds of 3 calls")
    print(f"{'bogus items':<44}{'MB':>6}{f'{LARGE:,} entries':>15}{f'{SMALL} entries':>12}{'s per MB':>10}"
          f"{'ratio':>8}  target")
    for name, bogus in (("signed by keys no entry enrols", unenrolled_items(action, now + 3600)),
                        ("an enrolled name, another key's signature", forged_items(action, approver, now + 3600))):
        evidence = bogus + [honest]
        megabytes = sum(len(item.to_json()) for item in evidence) / 1e6

        def against(directory):
            return lambda: token.verify_rooted_gated_with_directory(action, credential, anchor, evidence, directory,
                                                                    kinds, now)

        for directory in (large, small):
            assert against(directory)() == ["CHG-1"]  # a failure raises here, before any timing
        mine, peer = best_pair(against(large), against(small), 3)
        print(f"{name:<44}{megabytes:>6.2f}{mine / 1000:>15.1f}{peer / 1000:>12.1f}"
              f"{mine / 1e6 / megabytes:>10.3f}{mine / peer:>8.2f}  <= {TARGET:.1f}")


if __name__ == "__main__":
    main()
