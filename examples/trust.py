"""A relying party trusts another organisation, follows its key rotation, and stops trusting a key it withdrew.

Organisation A rotates its anchor key to a new key B: A signs a rotation
statement naming B, appends it to its key history and seals the history with
B, the current key. A relying party keeps a trust registry in which A's
original DID is registered at "verified"; it loads the registry from a signed
trust configuration and A's history from the JSON A publishes. Credentials
signed by either of A's keys are accepted. Once A repudiates its old key and
seals the history again, credentials under the old key are refused while those
under B still pass, and the copy of the history from before the repudiation is
not taken back; and when the relying party raises its minimum level above
"verified", nothing from A passes any more, whichever key signed it.
"""

import datetime as dt

import orvane

UTC = dt.timezone.utc


def check(registry, history, credential, label):
    """Verifies through the key history; prints the root entry that vouched, or the refusal."""
    try:
        root = registry.verify_credential_rotated(credential, history)
        print(f"accepted  {label}: vouched for by {root.org_name} ({root.trust_level}), root {root.did[:24]}...")
        return True
    except orvane.OrvaneError as error:
        print(f"refused   {label}: {type(error).__name__}: {error}")
        return False


print("== Organisation A rotates its anchor key to B and seals its key history with B")
key_a = orvane.TrustAnchor.generate()
key_b = orvane.TrustAnchor.generate()
history = orvane.KeyHistory.genesis(key_a)
history.push(orvane.RotationStatement.issue(key_a, key_b))
history.seal(key_b, version=1, not_after=dt.datetime.now(UTC) + dt.timedelta(days=30))
published = history.to_json()
print(f"history   {history.dids()[0][:24]}... -> {history.current_did()[:24]}...  seal version {history.version}, "
      f"valid until {history.not_after}")

print("\n== The relying party's operator signs the trust list; the relying party loads it and A's history")
operator = orvane.TrustAnchor.generate()
entry = orvane.TrustEntry(key_a.did, "Organisation A", key_a.public_key, "verified")
entry.key_history_url = "https://a.example/.well-known/key-history.json"
curated = orvane.TrustRegistry()
curated.register(entry)
config = curated.export_valid_until(operator, 1, dt.datetime.now(UTC) + dt.timedelta(days=7))
registry = orvane.TrustRegistry.from_config(orvane.SignedTrustConfig.from_json(config.to_json()), operator)
followed = orvane.KeyHistory.from_json(published)
current = followed.verify_current(key_a.did)
print(f"loaded    {registry!r}, history of {len(followed.dids())} keys, current {current[:24]}...")

print("\n== Credentials from both of A's keys are accepted")
agent = orvane.AgentIdentity.create_did_key()
claims = orvane.CapabilityClaims(["search", "fetch"], max_delegation_depth=1, valid_for_secs=3600)
from_a = orvane.CapabilityCredential.issue(key_a, agent.did, claims)
from_b = orvane.CapabilityCredential.issue(key_b, agent.did, claims)
assert check(registry, followed, from_a, "credential signed by A's old key")
assert check(registry, followed, from_b, "credential signed by A's new key B")

print("\n== A repudiates its old key and seals again; the relying party fetches the new history")
history.repudiate(key_a.did)
history.seal(key_b, version=2, not_after=dt.datetime.now(UTC) + dt.timedelta(days=30))
followed = orvane.KeyHistory.from_json(history.to_json())
print(f"history   active keys {len(followed.active_dids())} of {len(followed.dids())}, seal version {followed.version}")
assert not check(registry, followed, from_a, "credential signed by A's old key")
assert check(registry, followed, from_b, "credential signed by A's new key B")

print("\n== An older sealed history still verifies on its own, so the relying party keeps the highest version seen")
highest_seen = {key_a.did: followed.version}
stale = orvane.KeyHistory.from_json(published)  # version 1, from before the repudiation
stale.verify_current(key_a.did)
if stale.version < highest_seen[key_a.did]:
    print(f"ignored   history version {stale.version}: version {highest_seen[key_a.did]} was already seen for A")
else:
    raise SystemExit("an older history replaced a newer one")

print("\n== The relying party raises its minimum level above A's")
registry.minimum_trust_level = "authoritative"
print(f"registry  {registry!r}")
assert not check(registry, followed, from_b, "credential signed by A's new key B")
assert not check(registry, followed, from_a, "credential signed by A's old key")
