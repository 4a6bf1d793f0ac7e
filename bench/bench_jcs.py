"""jcs_canonicalize against json.dumps(sort_keys=True) on a ~1 MB value.

Both produce a sorted, compact text; the canonical one also fixes number forms
and sorts by UTF-16 code units. Prints the time of each and their ratio.
"""

import json
import random
import time

import orvane


def make_value(target_bytes=1_000_000, seed=7):
    rng = random.Random(seed)
    words = ["agent", "tool", "résumé", "naïve", "Zoë", "東京", "данные", "\u2603", "payments", "ledger"]

    def leaf():
        kind = rng.randrange(5)
        if kind == 0:
            return rng.randrange(-(2**40), 2**40)
        if kind == 1:
            return rng.uniform(-1e6, 1e6)
        if kind == 2:
            return " ".join(rng.choice(words) for _ in range(rng.randrange(1, 6)))
        if kind == 3:
            return rng.random() < 0.5
        return None

    def node(depth):
        if depth > 3 or rng.random() < 0.3:
            return leaf()
        if rng.random() < 0.5:
            return [node(depth + 1) for _ in range(rng.randrange(1, 8))]
        return {f"{rng.choice(words)}_{rng.randrange(1000)}": node(depth + 1) for _ in range(rng.randrange(1, 8))}

    value = {}
    while len(json.dumps(value, ensure_ascii=False).encode()) < target_bytes:
        for _ in range(200):
            value[f"record_{len(value):06d}"] = node(0)
    return value


def best_of(function, value, rounds=15):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        function(value)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    value = make_value()
    size = len(orvane.jcs_canonicalize(value).encode())
    ours = best_of(orvane.jcs_canonicalize, value)
    theirs = best_of(lambda v: json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False), value)
    print(f"jcs_canonicalize of {size / 1e6:.2f} MB: {ours * 1e3:.2f} ms")
    print(f"json.dumps(sort_keys=True):  {theirs * 1e3:.2f} ms")
    print(f"ratio jcs/json.dumps: {ours / theirs:.2f} (target <= 1.00)")


if __name__ == "__main__":
    main()
