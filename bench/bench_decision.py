"""Recording decisions and replaying a decision chain through orvane's Python API.

`AdrStream.record` copies a record, stamps it, computes its framed digest and folds it into the chain, and
returns the stamped record as a new object. Its peer in the same run computes the very same digest and fold
in Python with hashlib, from the record's values already at hand (read once from its JSON form before anything
is timed), and checks once beforehand that it reaches the stream's own head. The record has every optional
field present: the longest framing. Prints microseconds per call and the ratio orvane/hashlib with its target.

`AdrStream.replay` recomputes a chain head from exported records: timed for 10,000 and for 100,000 records, it
prints the time per record of each and their ratio, which stays near 1 when the cost grows linearly.
"""

import datetime as dt
import hashlib
import json
import struct
import time

import orvane
from peer_timing import best_pair

CALLS, ROUNDS = 200, 60
RECORD_TAG = b"orvane-adr-record-v2"
CHAIN_TAG = b"orvane-adr-chain-v1"


def lp(text):
    data = text.encode()
    return struct.pack("<Q", len(data)) + data


def present(text):
    return b"\x00" if text is None else b"\x01" + lp(text)


def record_digest(v):
    """The record digest from the record's values, in the published order."""
    h = hashlib.sha256(RECORD_TAG)
    h.update(lp(v["id"]))
    h.update(struct.pack("<q", v["seconds"]))
    for key in ("kind", "decision", "subject_did", "root_agent_did", "issuer_did", "vc_id"):
        h.update(lp(v[key]))
    h.update(lp(v["action"] or ""))
    h.update(struct.pack("<II", v["depth"], v["max_depth"]))
    h.update(struct.pack("<Q", len(v["signals"])))
    for signal in v["signals"]:
        h.update(lp(signal))
    h.update(lp(v["reason"] or ""))
    for key in ("principal_did", "accountable_party", "accountability_source"):
        h.update(present(v.get(key)))
    version = v.get("party_version")
    h.update(b"\x00" if version is None else b"\x01" + struct.pack("<Q", version))
    for key in ("party_commitment", "evaluation", "admission"):
        h.update(present(v.get(key)))
    return h.digest()


def fold(head, seq, digest):
    return hashlib.sha256(CHAIN_TAG + head + struct.pack("<Q", seq) + digest).digest()


class HashlibStream:
    """The stream's count and head, kept in Python."""

    def __init__(self):
        self.head = hashlib.sha256(CHAIN_TAG).digest()
        self.count = 0

    def record(self, values):
        self.head = fold(self.head, self.count, record_digest(values))
        self.count += 1


def values_of(record):
    """The record's values as a Python program holding it would have them: its JSON document, and the whole
    seconds of its timestamp."""
    values = json.loads(record.to_json())
    whole = values["timestamp"].removesuffix("Z").partition(".")[0]
    values["seconds"] = int(dt.datetime.fromisoformat(whole).replace(tzinfo=dt.timezone.utc).timestamp())
    return values


def sample_record():
    anchor = orvane.TrustAnchor.generate()
    agent = orvane.AgentIdentity.create_did_key()
    sub = orvane.AgentIdentity.create_did_key()
    grant = orvane.HumanAuthorization("did:web:idp.example:u:alice", "https://idp.example", "alice",
                                      dt.datetime(2200, 1, 1, tzinfo=dt.timezone.utc))
    claims = orvane.CapabilityClaims(["read", "write"], 2, 3600, on_behalf_of=grant)
    credential = orvane.CapabilityCredential.issue(anchor, agent.did, claims)
    token = orvane.DelegationToken.mint(credential, orvane.Scope(["read", "write"], None, 2), 600, agent)
    token = token.attenuate(orvane.Scope(["read"]), 300, sub)
    record = orvane.AuthzDecision.from_token("verify_rooted", token, "read", False, "action_denied",
                                             "'write' is beyond the token's scope")
    return record.with_accountability("records desk", "attested", 7, "9f" * 32).with_verdicts("allow", "allow")


def per_record_replay(records, rounds):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        orvane.AdrStream.replay(records)
        best = min(best, time.perf_counter() - start)
    return best / len(records) * 1e6


def main():
    record = sample_record()
    values = values_of(record)

    # The peer must reach the stream's own head before anything is timed.
    check, peer_check = orvane.AdrStream(), HashlibStream()
    for _ in range(3):
        check.record(record)
        peer_check.record(values)
    assert check.head() == peer_check.head.hex(), "the hashlib framing does not match the stream"

    stream, peer = orvane.AdrStream(), HashlibStream()
    mine, theirs = best_pair(lambda: stream.record(record), lambda: peer.record(values), CALLS, ROUNDS)
    print(f"record: {len(record.to_json())} bytes of JSON, every optional field present, "
          f"{len(record.signals)} signal")
    print(f"microseconds per call, best of {ROUNDS} alternating rounds of {CALLS} calls")
    print(f"{'operation':<16}{'orvane':>10}{'hashlib':>10}{'ratio':>8}  target")
    print(f"{'AdrStream.record':<16}{mine:>10.2f}{theirs:>10.2f}{mine / theirs:>8.2f}  <= 0.50")

    producer = orvane.AdrStream()
    records = [producer.record(record) for _ in range(100_000)]
    assert orvane.AdrStream.replay(records) == producer.head()
    small = per_record_replay(records[:10_000], 20)
    large = per_record_replay(records, 5)
    print("\nAdrStream.replay, best of its rounds")
    print(f"{'records':>10}{'us/record':>12}{'total ms':>10}")
    print(f"{10_000:>10}{small:>12.3f}{small * 10_000 / 1000:>10.1f}")
    print(f"{100_000:>10}{large:>12.3f}{large * 100_000 / 1000:>10.1f}")
    print(f"per-record cost at 100,000 over 10,000: {large / small:.2f} (linear growth: near 1)")


if __name__ == "__main__":
    main()
