"""Cross-organisation verification through orvane's Python API against the floor of the raw Ed25519
verifications it cannot avoid, timed with libsodium (through ctypes) in the same run; and the cost per entry
of exporting a trust registry to signed configuration and building one from it.

`TrustRegistry.verify_credential` with the issuer registered checks one signature: the anchor's over the
credential's signing payload, rebuilt here from the credential's JSON by the published rule.
`verify_credential_rotated` with a sealed history of 10 rotations checks 12: the 10 rotation statements over
their payloads, the seal over the history's digest and the credential's proof under the issuing key; the
payloads and the digest are framed by hand from the history's JSON, as the tests frame them. Each signature is
checked once before anything is timed. Each raw verification is one ctypes call, about half a microsecond of
Python beside some 45 of verification, so the floor sits a little above libsodium's own figure.

`export` and `from_config` are timed at 1,000, 10,000 and 100,000 entries; the cost per entry at each size
shows that the cost grows linearly: the ratio of the largest to the smallest should stay within 1.5, what drift
there is coming from a working set that outgrows the caches (at 100,000 entries some tens of megabytes), not
from the work per entry. `from_config` verifies the configuration's signature first, one verification whatever the
size. Prints microseconds per call or per entry, and the ratios with
their targets.
"""

import base64
import hashlib
import json
import os
import sys

import orvane
from peer_timing import best_pair, best_time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from reference_codecs import signing_payload  # noqa: E402  (the tests' reference rule)
from test_trust import history_digest as seal_digest, rotation_payload  # noqa: E402  (framed by hand)

from bench_delegation import Sodium  # noqa: E402

CALLS, ROUNDS = 20, 150
ROTATIONS = 10
SIZES = (1_000, 10_000, 100_000)


def credential_verification(credential, key):
    payload = signing_payload(json.loads(credential.to_json()))
    assert hashlib.sha256(payload).hexdigest() == credential.proof.payload_hash
    return key.public_key.bytes, payload, base64.b64decode(credential.proof.proof_value, validate=True)


def history_verifications(history, keys):
    """(key, message, signature) of every rotation statement, then of the seal under the current key."""
    document = json.loads(history.to_json())
    out = []
    for rotation, signer in zip(document["rotations"], keys, strict=False):
        assert rotation["previous_did"] == signer.did
        out.append((signer.public_key.bytes, rotation_payload(rotation), base64.b64decode(rotation["signature"])))
    out.append((keys[-1].public_key.bytes, seal_digest(document), base64.b64decode(document["signature"])))
    return out


def registry_of(size, operator):
    registry = orvane.TrustRegistry()
    key = operator.public_key
    for n in range(size):
        registry.register(orvane.TrustEntry(f"did:web:org{n:06d}.example", f"Organisation {n}", key, "verified"))
    return registry


def main():
    sodium = Sodium()
    subject = orvane.AgentIdentity.create_did_key()
    claims = orvane.CapabilityClaims(["search", "fetch"], 1, 3600, budget_usd=100, resources=["docs/*"])

    # One organisation, registered at its own key.
    issuer = orvane.TrustAnchor.generate()
    credential = orvane.CapabilityCredential.issue(issuer, subject.did, claims)
    registry = orvane.TrustRegistry()
    registry.register(orvane.TrustEntry(issuer.did, "Issuer", issuer.public_key, "verified"))
    direct = [credential_verification(credential, issuer)]

    # One organisation whose key rotated ten times; the credential is signed by its current key.
    keys = [orvane.TrustAnchor.generate() for _ in range(ROTATIONS + 1)]
    history = orvane.KeyHistory.genesis(keys[0])
    for old, new in zip(keys, keys[1:]):
        history.push(orvane.RotationStatement.issue(old, new))
    history.seal(keys[-1], 1)
    rotated_credential = orvane.CapabilityCredential.issue(keys[-1], subject.did, claims)
    rotated_registry = orvane.TrustRegistry()
    rotated_registry.register(orvane.TrustEntry(keys[0].did, "Rotating", keys[0].public_key, "verified"))
    rotated = history_verifications(history, keys) + [credential_verification(rotated_credential, keys[-1])]
    assert len(rotated) == ROTATIONS + 2

    cases = [
        ("verify_credential", direct, lambda: registry.verify_credential(credential), 1.3),
        ("verify_credential_rotated", rotated,
         lambda: rotated_registry.verify_credential_rotated(rotated_credential, history), 1.3),
    ]
    print(f"credential payload: {len(direct[0][1])} bytes; key history: {ROTATIONS} rotations, sealed")
    print(f"microseconds per call, best of {ROUNDS} alternating rounds of {CALLS} calls")
    print(f"{'operation':<28}{'orvane':>10}{'Ed25519 floor':>15}{'verifications':>15}{'ratio':>8}  target")
    for name, verifications, ours, target in cases:
        floor = sodium.floor(verifications)
        ours(), floor()  # warm up; a failure raises here, before any timing
        mine, peer = best_pair(ours, floor, CALLS, ROUNDS)
        print(f"{name:<28}{mine:>10.1f}{peer:>15.1f}{len(verifications):>15}{mine / peer:>8.2f}  <= {target:.2f}")

    print("\nsigned configuration, microseconds per entry (best of 5)")
    print(f"{'operation':<28}" + "".join(f"{f'{size:,} entries':>16}" for size in SIZES) + f"{'ratio':>8}  target")
    operator = orvane.TrustAnchor.generate()
    exports, loads = [], []
    for size in SIZES:
        large = registry_of(size, operator)
        config = large.export(operator, 1)
        assert len(config.entries) == size and len(orvane.TrustRegistry.from_config(config, operator)) == size
        exports.append(best_time(lambda: large.export(operator, 1), 5) / size * 1e6)
        loads.append(best_time(lambda: orvane.TrustRegistry.from_config(config, operator), 5) / size * 1e6)
    for name, per_entry in (("export", exports), ("from_config", loads)):
        row = "".join(f"{figure:>16.2f}" for figure in per_entry)
        print(f"{name:<28}{row}{per_entry[-1] / per_entry[0]:>8.2f}  <= 1.50 ({SIZES[-1]:,} vs {SIZES[0]:,})")


if __name__ == "__main__":
    main()
