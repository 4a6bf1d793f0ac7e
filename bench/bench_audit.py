"""Merging audit commitments and verifying evidence bundles through orvane's Python API, each against a peer
timed in the same run.

`AuditCompositor.ingest` of 1,000 commitments exported by two organisations (500 each, Ed25519 anchors), into a
fresh compositor each time, reading both JSON exports: against the floor of the 1,000 raw Ed25519 verifications
it cannot avoid, made with libsodium through ctypes. The signing payloads the floor verifies are framed by hand
with hashlib, as the tests frame them, and each signature is checked once before anything is timed.

`EvidenceBundle.verify` of a bundle holding 10,000 decision records (every optional field present, the longest
framing): against the same 10,000 record digests and chain fold computed in Python with hashlib, from the
records' values already at hand (read from their JSON before anything is timed). The verification also
checks the bundle's signature and the digest over all records; the peer does neither.

`EvidenceBundle.seal` against `verify` of the very bundle it sealed, at 1,000 and at 30,000 decision records
(every optional field present) with a stream checkpoint: sealing copies each record out of its Python object,
digests it, replays the chain, digests the bundle and signs once; verifying digests each record, replays the
chain, digests the bundle and checks two signatures (the bundle's and the checkpoint's). Sealing should cost
little more than verifying. The sealed bundle holds a copy of every record, some ten allocations each, which a
caller releases when it drops the bundle. The target is the seal's own cost; the release is timed apart and
shown beside it, with the ratio of the two together, since a caller who seals and drops a bundle pays both
(at 30,000 records most of the release is glibc merging some 300,000 freed small blocks).

Prints milliseconds per call and the ratio orvane/peer (or seal/verify) with its target.
"""

import base64
import hashlib
import json
import os
import sys
import time

import orvane
from bench_decision import CHAIN_TAG, fold, record_digest, sample_record, values_of
from bench_delegation import Sodium
from peer_timing import best_pair

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from test_audit import signing_payload  # noqa: E402  (framed by hand)

FLOW = "urn:vc:orvane:bench"
COMMITMENTS_PER_ORG = 500
DECISIONS = 10_000
SEAL_SIZES = (1_000, 30_000)


def organisation():
    """An organisation's anchor and the JSON export of its log of COMMITMENTS_PER_ORG records."""
    anchor = orvane.TrustAnchor.generate()
    log = orvane.AuditLog(FLOW, anchor.did)
    for i in range(COMMITMENTS_PER_ORG):
        log.record("did:key:z6MkAgent", f"step {i}", "ok")
    exported = log.export(anchor)
    key = anchor.public_key.bytes
    verifications = [(key, signing_payload(c), base64.b64decode(c["signature"])) for c in json.loads(exported)]
    return anchor, exported, verifications


def ingest_case(sodium):
    orgs = [organisation() for _ in range(2)]

    def ours():
        compositor = orvane.AuditCompositor(FLOW)
        for anchor, exported, _ in orgs:
            compositor.ingest(exported, anchor)
        return compositor

    assert len(ours()) == 2 * COMMITMENTS_PER_ORG
    floor = sodium.floor([v for _, _, verifications in orgs for v in verifications])
    floor()
    return best_pair(ours, floor, 1, 40)


def verify_case():
    anchor = orvane.TrustAnchor.generate()
    stream = orvane.AdrStream()
    record = sample_record()
    records = [stream.record(record) for _ in range(DECISIONS)]
    bundle = orvane.EvidenceBundle.seal(anchor, FLOW, records, checkpoint=stream.sign_checkpoint(anchor))
    values = [values_of(r) for r in records]

    def peer():
        head = hashlib.sha256(CHAIN_TAG).digest()
        for seq, v in enumerate(values):
            head = fold(head, seq, record_digest(v))
        return head.hex()

    assert peer() == bundle.decisions_head == stream.head(), "the hashlib framing does not match the bundle"
    assert bundle.verify(anchor).decisions == DECISIONS
    return best_pair(lambda: bundle.verify(anchor), peer, 1, 15)


def seal_case(size):
    """Best milliseconds, alternating round by round, of sealing `size` records, of releasing the sealed
    bundle, of the two in one round, and of verifying the bundle."""
    anchor = orvane.TrustAnchor.generate()
    stream = orvane.AdrStream()
    record = sample_record()
    records = [stream.record(record) for _ in range(size)]
    checkpoint = stream.sign_checkpoint(anchor)
    bundle = orvane.EvidenceBundle.seal(anchor, FLOW, records, checkpoint=checkpoint)
    assert bundle.verify(anchor).decisions == size and bundle.decisions_head == stream.head()
    best = [float("inf")] * 4
    for _ in range(max(15, 200_000 // size)):
        start = time.perf_counter()
        sealed = orvane.EvidenceBundle.seal(anchor, FLOW, records, checkpoint=checkpoint)
        sealed_at = time.perf_counter()
        del sealed
        released_at = time.perf_counter()
        bundle.verify(anchor)
        verified_at = time.perf_counter()
        times = (sealed_at - start, released_at - sealed_at, released_at - start, verified_at - released_at)
        best = [min(b, t * 1e3) for b, t in zip(best, times)]
    return best


def main():
    sodium = Sodium()
    rows = [
        ("AuditCompositor.ingest", f"{2 * COMMITMENTS_PER_ORG} commitments", "Ed25519 floor", *ingest_case(sodium),
         1.3),
        ("EvidenceBundle.verify", f"{DECISIONS:,} decisions", "hashlib", *verify_case(), 0.5),
    ]
    print("milliseconds per call, best of alternating rounds")
    print(f"{'operation':<24}{'of':>20}{'orvane':>10}{'peer':>10}{'ratio':>8}  target (peer)")
    for name, size, peer_name, mine, theirs, target in rows:
        print(f"{name:<24}{size:>20}{mine / 1000:>10.2f}{theirs / 1000:>10.2f}{mine / theirs:>8.2f}  "
              f"<= {target:.2f} ({peer_name})")
    print("\nEvidenceBundle.seal against verify of the same bundle, milliseconds per call; the ratio is the")
    print("seal's, and the ratio of the seal with the release of the sealed bundle follows in parentheses")
    print(f"{'decisions':>24}{'seal':>10}{'release':>10}{'verify':>10}{'ratio':>8}  target")
    for size in SEAL_SIZES:
        sealing, releasing, both, verifying = seal_case(size)
        print(f"{size:>24,}{sealing:>10.2f}{releasing:>10.2f}{verifying:>10.2f}{sealing / verifying:>8.2f}  <= 1.30"
              f"  ({both / verifying:.2f} with the release)")


if __name__ == "__main__":
    main()
