"""A relying party keeps a tamper-evident record of what it allowed and refused.

Acme issues a research agent a credential; the agent hands a narrower token
to a fetching agent, which asks a relying party to read a document and then
to delete it. The relying party verifies each request against Acme's anchor,
records each outcome as a decision record in its decision stream, and signs
a checkpoint of the stream with its own anchor. An auditor who receives the
exported records and the checkpoint replays the records: the head they yield
matches the signed head, and a record changed, removed or put out of order no
longer does.
"""

import json

import orvane

print("== Acme issues agent A a credential; A hands agent B a token for reading only")
acme = orvane.TrustAnchor.create_did_key()
agent_a = orvane.AgentIdentity.create_did_key()
agent_b = orvane.AgentIdentity.create_did_key()
claims = orvane.CapabilityClaims(["read", "delete"], max_delegation_depth=1, valid_for_secs=3600,
                                 accountable_party="records desk")
credential = orvane.CapabilityCredential.issue(acme, agent_a.did, claims)
token = orvane.DelegationToken.mint(credential, orvane.Scope(["read", "delete"], max_depth=1), 600, agent_a)
token = token.attenuate(orvane.Scope(["read"]), 300, agent_b)
print(f"B holds    {token!r}")

print("\n== The relying party checks B's two requests and records each outcome")
relying_party = orvane.TrustAnchor.create_did_key()
stream = orvane.AdrStream()
acme_public = orvane.TrustAnchor.from_did_key(acme.did)
exported = []
for tool in ("read", "delete"):
    action = orvane.Action(tool, '{"doc": "q3-report"}')
    try:
        token.verify_rooted(action, credential, acme_public)
        record = orvane.AuthzDecision.from_token("verify_rooted", token, tool)
    except orvane.ActionDeniedError:
        record = orvane.AuthzDecision.from_token("verify_rooted", token, tool, allow=False, signal="action_denied",
                                                 reason=f"'{tool}' is beyond the token's scope")
    record = record.with_accountability("records desk", "asserted")
    stamped = stream.record(record)
    exported.append(stamped.to_json())
    print(f"recorded   {stamped!r}: {stamped.action} {stamped.decision}"
          + (f" ({stamped.signals[0]}: {stamped.reason})" if stamped.reason else ""))
assert [json.loads(text)["decision"] for text in exported] == ["allow", "deny"]
print(f"stream     {stream.count()} records, head {stream.head()}")

checkpoint = stream.sign_checkpoint(relying_party)
print(f"checkpoint {checkpoint.to_json()}")

print("\n== An auditor receives the records and the checkpoint as JSON")
records = [orvane.AuthzDecision.from_json(text) for text in exported]
received = orvane.AdrCheckpoint.from_json(checkpoint.to_json())
received.verify(orvane.TrustAnchor.from_did_key(relying_party.did))
print(f"checkpoint signed by the relying party: {received.count} records, head {received.head[:16]}...")
replayed = orvane.AdrStream.replay(records)
assert replayed == received.head and len(records) == received.count
print(f"replayed   {replayed[:16]}... matches the signed head")

print("\n== Records that were changed, removed or reordered no longer match")
denied = json.loads(exported[1])
denied["decision"], denied["signals"], denied["reason"] = "allow", [], None
changed = [records[0], orvane.AuthzDecision.from_json(json.dumps(denied))]
for what, altered in (("the refusal rewritten as an allow", changed), ("the refusal removed", records[:1]),
                      ("the two records swapped", records[::-1])):
    head = orvane.AdrStream.replay(altered)
    assert head != received.head, what
    print(f"{what + ':':<36} {head[:16]}... does not match")

print("\n== A checkpoint with a changed count does not verify")
forged = json.loads(received.to_json())
forged["count"] = 1
try:
    orvane.AdrCheckpoint.from_json(json.dumps(forged)).verify(relying_party)
    raise SystemExit("a checkpoint with a changed count verified")
except orvane.CredentialError as error:
    print(f"refused    {type(error).__name__}: {error}")
