"""Revocation lists: queries and re-signing changes on a 131,072-entry list with 1% revoked.

`is_revoked` is timed through the Python API against the plain Python floor
of the same question: a function that tests one bit of the inflated bitstring
held as `bytes`, `(data[i >> 3] >> (7 - (i & 7))) & 1`. Both run in the same
loop (the same probe list, indexing and call), alternating round by round, so
the ratio compares one call with one call; the loop alone is shown too.
`revoke` inflates nothing but
recompresses the bitstring and re-signs it. The floor of a change is one raw
Ed25519 signature of the same signing input (python3-cryptography); most of
a change goes to DEFLATE at level 6, shown by Python's zlib compressing the
same bitstring. The cost a query would pay if it inflated the list each time
is Python's zlib inflating the same `encoded_list`.

`register` is timed on lists of the same size and entries, read from
status-list tokens written outside the library (python3-jwt) one second apart:
a list of a later second than the one held replaces it without its entries
being compared, which is what a relying party pays on each fetch; a copy of
the held list (the same second) replaces it only after its entries are
compared, which arises only when two lists share a second.
"""

import base64
import random
import time
import zlib

import jwt

from cryptography.hazmat.primitives.asymmetric import ed25519

import orvane

SIZE = 131_072
REVOKED = SIZE // 100


def per_call(function, calls, rounds=7):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        function(calls)
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def per_register(lists, rounds=7):
    """Best per-call time of registering `lists[1:]` in order over `lists[0]`."""
    best = float("inf")
    for _ in range(rounds):
        registry = orvane.RevocationRegistry()
        registry.register(lists[0])
        start = time.perf_counter()
        for revocations in lists[1:]:
            registry.register(revocations)
        best = min(best, (time.perf_counter() - start) / (len(lists) - 1))
    return best


def signed_lists(revocations, key, seconds):
    """The list's entries under its issuer's DID, signed by `key` once at each of `seconds`.

    The registry files lists without verifying them, so the key need not be
    the issuer's."""
    header = {"kid": revocations.issuer, "typ": "statuslist+jwt"}
    status = {"bits": 1, "lst": revocations.encoded_list}
    return [orvane.RevocationList.from_status_list_token(
        jwt.encode({"iat": iat, "status_list": status, "sub": revocations.id}, key, algorithm="EdDSA", headers=header))
        for iat in seconds]


def main():
    rng = random.Random(2026)
    anchor = orvane.TrustAnchor.generate()
    revocations = orvane.RevocationList("https://issuer.example/status/bench", anchor, SIZE)
    revoked = rng.sample(range(SIZE), REVOKED)
    for index in revoked:
        revocations.revoke(index, anchor)
    assert revocations.revocation_count() == REVOKED
    clear = sorted(set(range(SIZE)) - set(revoked))

    probes = [rng.randrange(SIZE) for _ in range(100_000)]

    def queries(calls):
        is_revoked = revocations.is_revoked
        for i in range(calls):
            is_revoked(probes[i % len(probes)])

    def changes(calls):
        # Revoke and clear again, so the list stays at 1%.
        for i in range(calls):
            index = clear[i // 2 % len(clear)]
            if i % 2 == 0:
                revocations.revoke(index, anchor)
            else:
                revocations.unrevoke(index, anchor)

    token = revocations.to_status_list_token()
    signing_input = token.rsplit(".", 1)[0].encode()
    key = ed25519.Ed25519PrivateKey.generate()
    compressed = base64.urlsafe_b64decode(revocations.encoded_list + "=" * (-len(revocations.encoded_list) % 4))

    bits = zlib.decompress(compressed, wbits=-15)

    def bit_test(i):
        return (bits[i >> 3] >> (7 - (i & 7))) & 1

    def python_queries(calls):
        test = bit_test
        for i in range(calls):
            test(probes[i % len(probes)])

    def loop_alone(calls):
        for i in range(calls):
            probes[i % len(probes)]

    query = python_query = float("inf")
    for _ in range(7):
        query = min(query, per_call(queries, 100_000, rounds=1))
        python_query = min(python_query, per_call(python_queries, 100_000, rounds=1))
    loop = per_call(loop_alone, 100_000)
    change = per_call(changes, 400)
    floor = per_call(lambda calls: [key.sign(signing_input) for _ in range(calls)], 2_000)
    inflate = per_call(lambda calls: [zlib.decompress(compressed, wbits=-15) for _ in range(calls)], 2_000)
    def recompress(calls):
        for _ in range(calls):
            compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
            compressor.compress(bits)
            compressor.flush()

    deflate = per_call(recompress, 400)

    later = signed_lists(revocations, key, range(1_800_000_000, 1_800_000_201))
    same = signed_lists(revocations, key, [1_800_000_000] * 201)
    register_later = per_register(later)
    register_same = per_register(same)

    print(f"list: {SIZE} entries, {REVOKED} revoked, encoded_list {len(revocations.encoded_list)} chars, "
          f"signing input {len(signing_input)} bytes")
    print(f"is_revoked (Python API):             {query * 1e9:10.0f} ns")
    print(f"bit test on bytes (Python function): {python_query * 1e9:10.0f} ns")
    print(f"the loop alone (probe indexing):     {loop * 1e9:10.0f} ns")
    print(f"ratio is_revoked/bit test: {query / python_query:.2f} "
          f"(net of the loop: {(query - loop) / (python_query - loop):.2f}; target <= 1.0)")
    print(f"inflating the list once (zlib):      {inflate * 1e9:10.0f} ns  "
          f"(what a query would cost if it inflated each time: {inflate / query:.0f}x)")
    print(f"revoke, recompressed and re-signed:  {change * 1e6:10.1f} us")
    print(f"floor: one Ed25519 signature (cryptography): {floor * 1e6:6.1f} us")
    print(f"level-6 DEFLATE of the bitstring (zlib):     {deflate * 1e6:6.1f} us")
    print(f"ratio revoke/floor: {change / floor:.2f}; revoke/(floor + DEFLATE): {change / (floor + deflate):.2f}")
    print(f"register, a list of a later second:  {register_later * 1e6:10.1f} us")
    print(f"register, a list of the same second: {register_same * 1e6:10.1f} us (entries compared)")


if __name__ == "__main__":
    main()
