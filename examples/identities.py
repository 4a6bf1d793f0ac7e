"""An organisation and two of its agents get identities, sign, verify and publish.

The organisation roots its trust in a did:web anchor with an Ed25519 key. A
billing agent is a did:key identity with a P-256 key (its DID carries the key,
so anyone can check its signatures offline); a support agent lives on the
cheqd test network with an Ed25519 key. The agents sign requests, a relying
party checks them from nothing but the DID, and the documents are registered
in an in-memory resolver for the parties that need them.
"""

import json

import orvane

org = orvane.TrustAnchor.create_did_web("acme.example", "trust")
billing = orvane.AgentIdentity.create_did_key("p256")
support = orvane.AgentIdentity.create_did_cheqd("testnet", "support-7f3a", "ed25519")

print("== identities")
for holder in (org, billing, support):
    print(f"{holder!r}")
    print(f"   algorithm {holder.algorithm}, key {holder.public_key.to_multibase()}")
print(f"billing fingerprint: {billing.fingerprint()}")

print("\n== signing and verifying")
request = b'{"tool":"payments.refund","order":"8842","amount_eur":"129.90"}'
signature = billing.sign(request)
print(f"billing signs {len(request)} bytes: {len(signature)}-byte DER signature {signature[:12].hex()}...")

# A relying party holds only the billing agent's DID; a did:key is enough to verify.
relying_party = orvane.TrustAnchor.from_did_key(billing.did)
relying_party.verify_signature(request, signature)
print(f"verified from the DID alone by {relying_party!r}")

tampered = request.replace(b"129.90", b"929.10")
try:
    relying_party.verify_signature(tampered, signature)
    raise SystemExit("a tampered request verified")
except orvane.DidError as error:
    print(f"tampered request refused: {error}")

note = b"ticket 4411: customer asked for a refund"
support.verify(note, support.sign(note))
try:
    support.verify(note, billing.sign(note))
    raise SystemExit("another agent's signature verified")
except orvane.DidError as error:
    print(f"billing's signature is not support's: {error}")

print("\n== documents")
resolver = orvane.InMemoryResolver()
resolver.register(org.did, org.document())
for agent in (billing, support):
    resolver.register_identity(agent)
    document = agent.document()
    methods = ", ".join(f"{m.id.rsplit('#', 1)[1]} ({m.type})" for m in document.verification_method)
    print(f"{document!r}: {methods}; created {document.created.isoformat()}")
    assert document.primary_key_multibase() == agent.public_key.to_multibase()
print(f"registered 3 documents in {resolver!r}")
print("the organisation's document:")
print(json.dumps(org.document().to_dict(), indent=2))
