"""Two organisations account for one flow without showing each other their logs.

Acme's agent asks Globex's service to pay an invoice. Each organisation keeps
its own audit log of its steps in the flow and shares only salted, signed
commitments. A compositor merges both exports into one chain of custody: in
either order it yields the same root. Later Globex reveals one raw record;
it matches its commitment, and the same record with its outcome altered does
not. Finally the relying party seals its decisions, the checkpoint of its
decision stream and the chain of custody into one signed evidence bundle,
writes it as JSON, and an auditor reads it back and verifies it.
"""

import json

import orvane

FLOW = "urn:vc:orvane:invoice-4711"

print("== Acme and Globex each log their own steps of the flow")
acme = orvane.TrustAnchor.create_did_key()
globex = orvane.TrustAnchor.create_did_key("p256")
agent = orvane.AgentIdentity.create_did_key()
acme_log = orvane.AuditLog(FLOW, acme.did)
globex_log = orvane.AuditLog(FLOW, globex.did)
assert acme_log.record(agent.did, "request_payment", "sent") == 0
assert acme_log.record(agent.did, "receive_receipt", "ok") == 1
assert globex_log.record("did:web:globex.example:payments", "pay_invoice", "paid") == 0
print(f"Acme logged {len(acme_log)} records, Globex {len(globex_log)}")

acme_export = acme_log.export(acme)
globex_export = globex_log.export(globex)
shared = json.loads(acme_export)[0]
assert "action" not in shared and "agent_did" not in shared and "salt" not in shared
print(f"Acme shares   {acme_export[:100]}...")

print("\n== A compositor merges both exports, in either order, into one chain of custody")
first, second = orvane.AuditCompositor(FLOW), orvane.AuditCompositor(FLOW)
first.ingest(acme_export, orvane.TrustAnchor.from_did_key(acme.did))
first.ingest(globex_export, orvane.TrustAnchor.from_did_key(globex.did))
second.ingest(globex_export, orvane.TrustAnchor.from_did_key(globex.did))
second.ingest(acme_export, orvane.TrustAnchor.from_did_key(acme.did))
assert len(first) == len(second) == 3
assert first.root_hash() == second.root_hash()
assert first.chain_of_custody() == second.chain_of_custody()
print(f"root hash     {first.root_hash()} (either order)")

first.ingest(acme_export, acme)
assert len(first) == 3, "ingesting the same export again adds nothing"
forged = json.loads(globex_export)
forged[0]["seq"] = 5
try:
    first.ingest(json.dumps(forged), globex)
    raise AssertionError("a changed commitment was accepted")
except orvane.CredentialError as refused:
    print(f"refused       a changed commitment: {refused}")

print("\n== Globex reveals its payment record; it matches, an altered copy does not")
revealed = globex_log.reveal(0)
assert first.verify_revealed(revealed) is True
altered = dict(json.loads(revealed), outcome="refused")
assert first.verify_revealed(json.dumps(altered)) is False
print(f"revealed      {revealed}")
print("verified      True; with outcome 'refused' instead: False")

print("\n== The relying party seals its decisions, checkpoint and custody into an evidence bundle")
relying_party = orvane.TrustAnchor.create_did_key()
stream = orvane.AdrStream()
stamped = [
    stream.record(orvane.AuthzDecision.allow("verify_rooted", agent.did)),
    stream.record(orvane.AuthzDecision.deny("verify_rooted", agent.did, "action_denied", "'refund' is not granted")),
]
checkpoint = stream.sign_checkpoint(relying_party)
bundle = orvane.EvidenceBundle.seal(relying_party, FLOW, stamped, subject_did=agent.did, checkpoint=checkpoint,
                                    compositor=first)
assert bundle.decisions_head == checkpoint.head, "the bundle holds the whole stream"
exported = bundle.to_json()
print(f"bundle        {bundle.bundle_id}, {len(exported)} bytes of JSON, sealed {bundle.generated_at}")

print("\n== An auditor reads the bundle back and verifies it with the relying party's public key")
received = orvane.EvidenceBundle.from_json(exported)
report = received.verify(orvane.TrustAnchor.from_did_key(relying_party.did))
assert (report.decisions, report.allowed, report.denied) == (2, 1, 1)
assert report.signals == ["action_denied"]
assert report.checkpoint_verified and report.custody_entries == 3
assert received.custody_root == first.root_hash()
print(f"report        {report!r}, custody entries {report.custody_entries}")

document = json.loads(exported)
document["custody"] = document["custody"][1:]
try:
    orvane.EvidenceBundle.from_json(json.dumps(document)).verify(relying_party)
    raise AssertionError("a bundle missing a custody entry verified")
except orvane.CredentialError as refused:
    print(f"refused       a bundle with a custody entry removed: {refused}")
