"""A deploy that a human must approve, checked offline by the relying party, and approved once only.

Acme's trust anchor issues a release agent a credential whose claims require approval for "deploy": Acme's
change board signs off on each deploy through the anchor. The agent's token adds a second gate on "deploy"
that one of Acme's on-call approvers must sign with their own key; Acme seals the list of its approvers into a
directory with the same anchor, so the approvers' keys add no second root of trust. The relying party refuses
the deploy without evidence, and with evidence for another request; it accepts the change board's sign-off
together with an enrolled approver's, records the approval identifiers it relied on, and refuses the same
approvals when they are presented again.
"""

import json
import time

import orvane

print("== Acme issues its release agent a credential; a deploy needs the change board's approval")
acme = orvane.TrustAnchor.create_did_key()
agent = orvane.AgentIdentity.create_did_key()
claims = orvane.CapabilityClaims(["deploy", "status"], max_delegation_depth=0, valid_for_secs=3600)
claims.require_approval("deploy")
credential = orvane.CapabilityCredential.issue(acme, agent.did, claims)
print(f"claims    gates {[(gate.kind, gate.tool) for gate in claims.required_gates]}")

print("\n== The agent's token adds a gate: an on-call approver must sign with their own key")
scope = orvane.Scope(["deploy", "status"]).with_gates([orvane.Gate.approval_key("deploy")])
token = orvane.DelegationToken.mint(credential, scope, 600, agent)
request = orvane.Action("deploy", '{"service": "billing", "version": "4.2"}', resource="cluster/prod",
                        acting_for="did:web:idp.acme.example:u:dana")
print(f"token     {token!r}, gates on deploy: {[(g.kind, g.tool) for g in token.required_gates(request)]}")

print("\n== Acme seals its directory of approvers; the relying party keeps it as JSON")
now = int(time.time())
alice = orvane.AgentIdentity.create_did_key()  # an approver's own signing identity
bob = orvane.AgentIdentity.create_did_key()
entries = [orvane.ApproverEntry("bob", bob.did, ["oncall"], not_after_unix=now + 86_400),
           orvane.ApproverEntry("alice", alice.did, ["oncall", "release-manager"])]
published = orvane.ApproverDirectory.seal(entries, 3, acme, not_after_unix=now + 7 * 86_400).to_json()
directory = orvane.ApproverDirectory.from_json(published)
directory.verify_current(orvane.TrustAnchor.from_did_key(acme.did), now)
print(f"directory version {directory.version}, {len(published)} bytes, sealed by {directory.issuer_did[:24]}...")
for entry in directory.entries:
    until = "no expiry" if entry.not_after_unix is None else time.strftime("%Y-%m-%d %H:%M:%S UTC",
                                                                            time.gmtime(entry.not_after_unix))
    print(f"  {entry.approver_id:<6} roles {entry.roles}  until {until}")

# The relying party: Acme's DID alone, the gate kinds it can satisfy, and its record of approvals used.
acme_public = orvane.TrustAnchor.from_did_key(acme.did)
recognized = ["approval", "approval-key"]
consumed = orvane.ConsumedApprovals()


def execute(evidence):
    """The relying party's check before it deploys; the approvals it relied on can be relied on once."""
    carried = [orvane.ApprovalEvidence.from_json(text) for text in evidence]  # as it arrives with the request
    relied_on = token.verify_rooted_gated_with_directory(request, credential, acme_public, carried, directory,
                                                         recognized, int(time.time()))
    used = [approval_id for approval_id in relied_on if consumed.contains(approval_id)]
    if used:
        raise PermissionError(f"approval already used: {used}")
    assert all(consumed.try_consume(approval_id) for approval_id in relied_on)
    return relied_on


def attempt(title, evidence):
    try:
        print(f"allowed   {title}: relied on {execute(evidence)}")
    except (orvane.ActionDeniedError, PermissionError) as error:
        print(f"refused   {title}: {type(error).__name__}: {error}")
        return False
    return True


print("\n== The agent asks to deploy")
board = orvane.ApprovalEvidence.approve(request, "change board", "CHG-1042", now + 900, acme).to_json()
by_alice = orvane.ApprovalEvidence.approve_by_key(request, "alice", alice, "CHG-1042/alice", now + 900).to_json()
other = orvane.Action("deploy", '{"service": "billing", "version": "4.3"}', resource="cluster/prod",
                      acting_for="did:web:idp.acme.example:u:dana")
by_alice_for_other = orvane.ApprovalEvidence.approve_by_key(other, "alice", alice, "CHG-1043/alice", now + 900)
print(f"evidence  {json.loads(by_alice)}")
assert not attempt("without evidence", [])
assert not attempt("with the board's sign-off only", [board])
assert not attempt("with Alice's approval of another version", [board, by_alice_for_other.to_json()])
assert attempt("with the board's sign-off and Alice's approval", [board, by_alice])
assert not attempt("the same approvals again", [board, by_alice])
assert not consumed.try_consume("CHG-1042/alice")  # consuming it again says it was used

print("\n== An approver outside the directory cannot stand in for Alice")
mallory = orvane.AgentIdentity.create_did_key()
by_mallory = orvane.ApprovalEvidence.approve_by_key(request, "alice", mallory, "CHG-1042/m", now + 900)
try:
    by_mallory.verify_with_directory(request, directory, acme_public, now)
    raise SystemExit("evidence from an unenrolled key was accepted")
except orvane.CredentialError as error:
    print(f"refused   Mallory signing as 'alice': {error}")
