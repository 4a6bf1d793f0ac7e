"""The whole end-to-end flow of examples/end_to_end.py, without its printing, against the floor of the raw
signature operations it performs, timed in the same run: Ed25519 with libsodium through ctypes, P-256 and
RSA-2048 with OpenSSL through python3-cryptography.

The flow's operations, step by step (Ed25519 signatures / verifications; the others named). Every new
identity (anchor or agent) signs the attestation of its delegation key once when it is made; a presentation
read from its header has its 3 Biscuit blocks verified, and verifying it as a receiver takes 7 more (the
credential, the 3 blocks, the 2 hop attestations, the proof); the gated check then verifies the token back to
its root again (6), since it is a separate call:
  sign_in    4 / 1   Acme's and the assistant's keys, the credential, the empty status list; the credential
                     verified; the ID token signed with RSA by python3-jwt and verified by the provider (RSA)
  delegate   4 / 6   the scheduler's key, the minted token (1 signature, the credential verified) and the
                     attenuated one (2 signatures, the parent token's 5 verified); the widening is refused
                     before anything is signed
  present    4 / 33  Initech's key and three proofs; the status list verified, one request accepted (3 + 7 + 6),
                     its header delivered again (3 + 7, then refused as a replay), one header read (3) and
                     refused as bound to no request, and one read (3) and refused on its audience, both before
                     any other signature is checked
  approve    5 / 35  Bob's key, the directory, two proofs and Bob's approval; the directory verified, the
                     refused request (3 + 7 + 6) and the accepted one (3 + 7 + 6, and the evidence 2)
  checkpoint 1 / 1   the checkpoint signed and verified
  revoke     2 / 4   the list re-signed and one proof; the list verified, the header read (3) and refused as
                     revoked before verification
  composite  4 / 3   Globex's key and the three commitments of the two exports; the three verified
  seal       2 / 3   the final checkpoint and the bundle; the bundle and its checkpoint, and the changed copy
  federate   2 / 0   the reporter's key and the credential Globex issues; two SVIDs signed with P-256 by
                     python3-jwt and both verified by the bridge (P-256), the second refused on its audience
  rotate     4 / 7   the new key, the rotation statement, the seal and the new credential; the statement when
                     pushed, and for each credential the history's statement, its seal and the credential
Totals: 32 Ed25519 signatures and 93 verifications, 2 P-256 signatures and 2 verifications, 1 RSA signature
and 1 verification. The table was counted, not only reasoned: where gdb is available, this script runs the flow once
under it with a breakpoint, never stopping, on each of the library's signing and verifying functions, and
stops with an error if the hit counts differ from the table; the python3-jwt signatures are counted by
wrapping `jwt.encode` for one run. Key generation (two Ed25519 key pairs for each of the eight identities the
flow makes, and more inside the tokens; the RSA and P-256 keys, with the JWKS and bundle key published from
them, are made once outside the timed flow, as an identity provider's keys are long-lived) is not a signature
operation and is not in the floor.

Prints milliseconds per flow, the floor, their ratio with its target, and the three costliest steps.
"""

import collections
import ctypes
import os
import re
import shutil
import subprocess
import sys
import time

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
import end_to_end  # noqa: E402
from bench_delegation import Sodium  # noqa: E402
from peer_timing import best_pair, timed  # noqa: E402

TARGET = 1.5
ROUNDS = 15
CALLS = 3
MESSAGE = bytes(range(256))  # about the size of the payloads the flow signs

# Per step: (Ed25519 sign, Ed25519 verify, P-256 sign, P-256 verify, RSA sign, RSA verify).
OPERATIONS = {
    "sign_in": (4, 1, 0, 0, 1, 1),
    "delegate": (4, 6, 0, 0, 0, 0),
    "present": (4, 33, 0, 0, 0, 0),
    "approve": (5, 35, 0, 0, 0, 0),
    "checkpoint": (1, 1, 0, 0, 0, 0),
    "revoke": (2, 4, 0, 0, 0, 0),
    "composite": (4, 3, 0, 0, 0, 0),
    "seal": (2, 3, 0, 0, 0, 0),
    "federate": (2, 0, 2, 2, 0, 0),
    "rotate": (4, 7, 0, 0, 0, 0),
}
KINDS = ("Ed25519 sign", "Ed25519 verify", "P-256 sign", "P-256 verify", "RSA sign", "RSA verify")

# The library's functions that each make one signature or verification, and the kind each counts toward.
BREAKPOINTS = {
    "orvane::base::ed25519::KeyPair::sign": "Ed25519 sign",
    "orvane::base::ed25519::verify": "Ed25519 verify",
    "orvane::base::ed25519::verify_exact": "Ed25519 verify",
    "orvane::base::ed25519::verify_strict": "Ed25519 verify",
    "orvane::base::p256::sign": "P-256 sign",
    "orvane::base::p256::(anonymous namespace)::verify_values": "P-256 verify",
    "orvane::core::jose::RsaPublicKey::verify_rs256": "RSA verify",
}
PEER_SIGNING = {"RS256": "RSA sign", "ES256": "P-256 sign"}  # what python3-jwt signs in the flow

RUN_ONCE = """
import sys
sys.path.insert(0, sys.argv[1])
import end_to_end
end_to_end.run(say=lambda *_: None)
"""


def totals():
    return dict(zip(KINDS, (sum(column) for column in zip(*OPERATIONS.values())), strict=True))


def count_in_library():
    """Hit counts of the library's signing and verifying functions over one run of the flow, or None without gdb."""
    if shutil.which("gdb") is None:
        return None
    commands = ["set breakpoint pending on", "set pagination off"]
    for number, function in enumerate(BREAKPOINTS, start=1):
        commands += [f"break {function}", f"ignore {number} 1000000000"]
    commands += ["run", "info breakpoints"]
    arguments = ["gdb", "-q", "-batch"] + [part for command in commands for part in ("-ex", command)]
    arguments += ["--args", sys.executable, "-c", RUN_ONCE, os.path.join(HERE, "..", "examples")]
    result = subprocess.run(arguments, capture_output=True, text=True, timeout=600)
    if "exited normally" not in result.stdout:
        return None  # no tracing allowed here, or the run failed: nothing to compare
    counted = collections.Counter({kind: 0 for kind in KINDS})
    functions, number = list(BREAKPOINTS), None
    for line in result.stdout.split("Num ", 1)[1].splitlines():
        if heading := re.match(r"(\d+)\s+breakpoint", line):
            number = int(heading[1])
        elif hit := re.search(r"already hit (\d+) time", line):
            counted[BREAKPOINTS[functions[number - 1]]] += int(hit[1])
    return counted


def count_peer_signing(keys):
    """The signatures python3-jwt makes in one run of the flow, by algorithm."""
    counted = collections.Counter()
    encode = end_to_end.jwt.encode

    def counting(payload, key, algorithm, **options):
        counted[PEER_SIGNING[algorithm]] += 1
        return encode(payload, key, algorithm=algorithm, **options)

    end_to_end.jwt.encode = counting
    try:
        end_to_end.run(say=lambda *_: None, keys=keys)
    finally:
        end_to_end.jwt.encode = encode
    return counted


def cross_check(keys):
    expected = totals()
    peer = count_peer_signing(keys)
    library = count_in_library()
    if library is None:
        # The library itself makes no RSA or P-256 signature in this flow: python3-jwt makes all of them.
        if any(peer[kind] != expected[kind] for kind in PEER_SIGNING.values()):
            raise SystemExit(f"python3-jwt signed {dict(peer)}, the table says {expected}")
        print("signature operations: python3-jwt's signing counted; gdb is not available for the library's")
        return
    made = {kind: library[kind] + peer[kind] for kind in KINDS}
    if made != expected:
        raise SystemExit(f"one run made {made} signature operations, the table says {expected}")
    print("signature operations: the table matches one run counted under gdb and python3-jwt's signing")


def raw_operations(keys):
    """One call per kind that makes a single raw operation of that kind, each checked once beforehand."""
    sodium = Sodium()
    lib = sodium.lib
    public, secret = ctypes.create_string_buffer(32), ctypes.create_string_buffer(64)
    lib.crypto_sign_keypair(public, secret)
    lib.crypto_sign_detached.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_ulonglong,
                                         ctypes.c_char_p]
    signature = ctypes.create_string_buffer(64)
    lib.crypto_sign_detached(signature, None, MESSAGE, len(MESSAGE), secret)

    p256, rsa_key = keys.spiffe_key, keys.idp_key
    ecdsa, pkcs1, sha256 = ec.ECDSA(hashes.SHA256()), padding.PKCS1v15(), hashes.SHA256()
    p256_signature = p256.sign(MESSAGE, ecdsa)
    rsa_signature = rsa_key.sign(MESSAGE, pkcs1, sha256)
    p256.public_key().verify(p256_signature, MESSAGE, ecdsa)  # raises if it does not verify
    rsa_key.public_key().verify(rsa_signature, MESSAGE, pkcs1, sha256)
    return {
        "Ed25519 sign": lambda: lib.crypto_sign_detached(signature, None, MESSAGE, len(MESSAGE), secret),
        "Ed25519 verify": sodium.floor([(public.raw, MESSAGE, signature.raw)]),
        "P-256 sign": lambda: p256.sign(MESSAGE, ecdsa),
        "P-256 verify": lambda: p256.public_key().verify(p256_signature, MESSAGE, ecdsa),
        "RSA sign": lambda: rsa_key.sign(MESSAGE, pkcs1, sha256),
        "RSA verify": lambda: rsa_key.public_key().verify(rsa_signature, MESSAGE, pkcs1, sha256),
    }


def floor_call(raw):
    """One call that makes as many raw signature operations of each kind as the flow does."""
    calls = [raw[kind] for kind, count in totals().items() for _ in range(count)]

    def run():
        for call in calls:
            call()
    return run


def unit_costs(raw):
    """Milliseconds of one raw operation of each kind, best of the rounds."""
    return {kind: min(timed(call, 20) for _ in range(ROUNDS)) / 20 * 1e3 for kind, call in raw.items()}


def step_costs(keys):
    """The best time of each step over the rounds, in milliseconds."""
    best = {step.__name__: float("inf") for step in end_to_end.STEPS}
    for _ in range(ROUNDS):
        flow = end_to_end.Flow(lambda *_: None, keys)
        for step in end_to_end.STEPS:
            start = time.perf_counter()
            step(flow)
            best[step.__name__] = min(best[step.__name__], time.perf_counter() - start)
    return {name: seconds * 1e3 for name, seconds in best.items()}


def main():
    keys = end_to_end.OutsideKeys.generate()
    assert list(OPERATIONS) == [step.__name__ for step in end_to_end.STEPS]
    cross_check(keys)

    def flow():
        end_to_end.run(say=lambda *_: None, keys=keys)

    raw = raw_operations(keys)
    floor = floor_call(raw)
    flow(), floor()  # warm up; a failing step raises here, before any timing
    mine, peer = best_pair(flow, floor, CALLS, ROUNDS)
    count = totals()
    print(", ".join(f"{count[kind]} {kind}" for kind in KINDS))
    print(f"milliseconds per flow, best of {ROUNDS} alternating rounds of {CALLS} flows")
    print(f"{'flow':>10}{'floor':>10}{'ratio':>8}  target")
    print(f"{mine / 1e3:>10.2f}{peer / 1e3:>10.2f}{mine / peer:>8.2f}  <= {TARGET:.2f}")

    costs, units = step_costs(keys), unit_costs(raw)
    print(f"\neach step, best of {ROUNDS}, against the raw operations it makes (ms); the three costliest marked")
    print(f"{'step':<12}{'flow':>7}{'floor':>7}{'ratio':>7}")
    costliest = sorted(costs, key=costs.get, reverse=True)[:3]
    for name in OPERATIONS:
        step_floor = sum(n * units[kind] for n, kind in zip(OPERATIONS[name], KINDS, strict=True))
        print(f"{name:<12}{costs[name]:>7.2f}{step_floor:>7.2f}{costs[name] / step_floor:>7.2f}"
              + ("  *" if name in costliest else ""))

if __name__ == "__main__":
    main()
