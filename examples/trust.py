"""A relying party trusts another organisation, follows its key rotation, and stops trusting a key it withdrew.

Organisation A rotates its anchor key to a new key B: A signs a rotation
statement naming B, appends it to its key history and seals the history with
B, the current key. A relying party keeps a trust registry in which A's
original DID is registered at "verified"; it loads the registry from a signed
trust configuration and A's history from the JSON A publishes. Credentials
signed by either of A's keys are accepted. Once A repudiates its old key and
seals the history again, credentials under the old key are refused while those
under B still pass. The relying party keeps the history it accepted and takes a
new one only when it extends that one, so neither the copy from before the
repudiation nor a fork sealed with a huge version under the withdrawn key is
taken back, while A's next genuine rotation is; and when the relying party raises its minimum level above
"verified", nothing from A passes any more, whichever key signed it.
"""

import datetime as dt
import json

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


def extends(held, offered):
    """True when `offered` continues `held`: the same root DID, every rotation of `held` first and in order, and
    every DID `held` repudiated still repudiated. Versions are not compared: anyone can seal with any version."""
    held, offered = json.loads(held.to_json()), json.loads(offered.to_json())
    count = len(held["rotations"])
    return (offered["root_did"] == held["root_did"] and offered["rotations"][:count] == held["rotations"]
            and set(held["repudiated"]) <= set(offered["repudiated"]))


def offer(held, root_did, offered, label):
    """The relying party's rule for a newly fetched history: it must verify and extend the one held for its root."""
    offered.verify_current(root_did)
    if not extends(held[root_did], offered):
        print(f"ignored   {label}: it does not extend the history held for A")
        return False
    held[root_did] = offered
    print(f"accepted  {label}: it extends the history held for A")
    return True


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

print("\n== An older history, or a fork under the withdrawn key, verifies on its own but does not extend the held one")
held = {key_a.did: followed}
stale = orvane.KeyHistory.from_json(published)  # version 1, from before the repudiation
assert not offer(held, key_a.did, stale, f"history version {stale.version}, from before the repudiation")
# Whoever kept A's withdrawn key writes a history from before the repudiation and seals it with the highest version.
key_f = orvane.TrustAnchor.generate()
fork = orvane.KeyHistory.genesis(key_a)
fork.push(orvane.RotationStatement.issue(key_a, key_f))
fork.seal(key_f, version=2**64 - 1, not_after=dt.datetime.now(UTC) + dt.timedelta(days=30))
forked = orvane.KeyHistory.from_json(fork.to_json())
assert not offer(held, key_a.did, forked, f"a fork sealed with version {fork.version}")
# A rotates on from B to C: its new history begins with the held one, so it is taken.
key_c = orvane.TrustAnchor.generate()
history.push(orvane.RotationStatement.issue(key_b, key_c))
history.seal(key_c, version=3, not_after=dt.datetime.now(UTC) + dt.timedelta(days=30))
assert offer(held, key_a.did, orvane.KeyHistory.from_json(history.to_json()), "A's rotation from B to C, version 3")
followed = held[key_a.did]
assert check(registry, followed, orvane.CapabilityCredential.issue(key_c, agent.did, claims),
             "credential signed by A's newest key C")

print("\n== The relying party raises its minimum level above A's")
registry.minimum_trust_level = "authoritative"
print(f"registry  {registry!r}")
assert not check(registry, followed, from_b, "credential signed by A's new key B")
assert not check(registry, followed, from_a, "credential signed by A's old key")
