"""jcs_canonicalize against json.dumps(sort_keys=True) by shape and size.

Both produce a sorted, compact text; the canonical one also fixes number forms
and sorts by UTF-16 code units. For each shape of value, at about 10 KB, 1 MB
and 10 MB of text, prints the ratio and each side's time per MB (best of N
of the process's CPU time, the two sides interleaved round by round so that a
busy machine slows both alike), then how far the ratio of each shape spreads
across the sizes.

The timed calls reuse one value, so from the second call on CPython serves the
UTF-8 form of each non-ASCII `str` from its cache. The "fresh" column times a
first call on a freshly parsed copy of the value (no cached UTF-8) instead.

    python3 bench/bench_jcs.py [--quick]
"""

import gc
import json
import random
import sys
import time

import orvane

# CPU time of this process: on a machine shared with other work, time spent
# waiting for a core would otherwise count against whichever side it hit.
clock = time.process_time

TARGET_RATIO = 0.70
DRIFT_LIMIT = 0.10
SIZES = (("10 KB", 10_000), ("1 MB", 1_000_000), ("10 MB", 10_000_000))

WORDS = ["agent", "tool", "résumé", "naïve", "Zoë", "東京", "данные", "\u2603", "payments", "ledger"]
ASCII_WORDS = ["agent", "tool", "scope", "payments", "ledger", "issuer", "subject", "audience", "nonce", "proof"]
WIDE_WORDS = ["résumé", "naïve", "Zoë", "東京", "данные", "\u2603", "κόσμε", "日本語", "\U0001F600ok", "Ünïcødé"]
ESCAPED_WORDS = ['say "hi"', "C:\\path\\to", "line\nbreak", "tab\there", "\x01ctl", "bell\x07", "cr\r\n", "plain"]


def random_float(rng):
    if rng.random() < 0.5:
        return rng.uniform(-1e6, 1e6)
    return rng.uniform(-1, 1) * 10.0 ** rng.randint(-30, 30)


def random_integer(rng):
    bits = rng.choice([7, 16, 32, 53, 63])
    return rng.randrange(-(2**bits), 2**bits)


def sentence(rng, words):
    return " ".join(rng.choice(words) for _ in range(rng.randrange(1, 8)))


def leaf(rng):
    kind = rng.randrange(5)
    if kind == 0:
        return random_integer(rng)
    if kind == 1:
        return random_float(rng)
    if kind == 2:
        return sentence(rng, WORDS)
    if kind == 3:
        return rng.random() < 0.5
    return None


def mixed_node(rng, depth=0):
    if depth > 3 or rng.random() < 0.3:
        return leaf(rng)
    if rng.random() < 0.5:
        return [mixed_node(rng, depth + 1) for _ in range(rng.randrange(1, 8))]
    return {f"{rng.choice(WORDS)}_{rng.randrange(1000)}": mixed_node(rng, depth + 1) for _ in range(rng.randrange(1, 8))}


def object_of_eight(rng):
    keys = rng.sample(ASCII_WORDS, 8)
    makers = [random_integer, random_float, lambda r: sentence(r, ASCII_WORDS), lambda r: r.random() < 0.5]
    return {key: makers[i % len(makers)](rng) for i, key in enumerate(keys)}


def nested_lists(rng):
    value = [rng.randrange(100), rng.randrange(100)]
    for _ in range(4):
        value = [value]
    return value


# Each shape makes one element of a top-level list (the mixed value: one
# member of a top-level object).
SHAPES = {
    "floats": random_float,
    "integers": random_integer,
    "ASCII text": lambda rng: sentence(rng, ASCII_WORDS),
    "non-ASCII text": lambda rng: sentence(rng, WIDE_WORDS),
    "text with escapes": lambda rng: sentence(rng, ESCAPED_WORDS),
    "objects of 8 keys": object_of_eight,
    "nested small lists": nested_lists,
    "mixed": mixed_node,
}


def dumps(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def make_value(shape, target_bytes, seed=7):
    """A value of the shape whose json.dumps text is about target_bytes long."""
    rng = random.Random(seed)
    element = SHAPES[shape]
    sample = [element(rng) for _ in range(200)]
    per_element = len(dumps(sample).encode()) / len(sample)
    count = max(1, round(target_bytes / per_element))
    rng = random.Random(seed)
    elements = [element(rng) for _ in range(count)]
    if shape == "mixed":
        return {f"record_{i:06d}": e for i, e in enumerate(elements)}
    return elements


def calls_per_round(function, value, budget=0.05):
    start = clock()
    function(value)
    once = max(clock() - start, 1e-7)
    return max(1, min(10_000, int(budget / once)))


def best_pair(ours, theirs, value, rounds):
    """Seconds per call of each, best of `rounds`, alternating round by round."""
    calls = calls_per_round(theirs, value)
    mine = peer = float("inf")
    for _ in range(rounds):
        for function, slot in ((ours, 0), (theirs, 1)):
            start = clock()
            for _ in range(calls):
                function(value)
            elapsed = (clock() - start) / calls
            if slot == 0:
                mine = min(mine, elapsed)
            else:
                peer = min(peer, elapsed)
    return mine, peer


def best_fresh_pair(text, rounds):
    """As best_pair, but each call gets a freshly parsed copy of the value."""
    mine = peer = float("inf")
    for _ in range(rounds):
        for function, slot in ((orvane.jcs_canonicalize, 0), (dumps, 1)):
            value = json.loads(text)
            start = clock()
            function(value)
            elapsed = clock() - start
            del value
            if slot == 0:
                mine = min(mine, elapsed)
            else:
                peer = min(peer, elapsed)
    return mine, peer


def main():
    quick = "--quick" in sys.argv
    rounds = {"10 KB": 15, "1 MB": 9 if quick else 15, "10 MB": 3 if quick else 7}
    gc.disable()  # a collection inside one side's round would only add noise
    print("jcs_canonicalize / json.dumps(sort_keys=True, separators=(',', ':'), ensure_ascii=False)")
    print(f"best of N CPU time, interleaved; target <= {TARGET_RATIO:.2f} at every size, spread <= {DRIFT_LIMIT:.0%}")
    print("each cell: ratio, then ms per MB of text, ours / json.dumps\n")
    header = f"{'shape':<20}" + "".join(f"{label:>22}" for label, _ in SIZES) + f"{'fresh 1 MB':>12}{'spread':>8}"
    print(header)
    print("-" * len(header))
    failures = []
    for shape in SHAPES:
        ratios = []
        cells = []
        fresh_ratio = None
        for label, size in SIZES:
            value = make_value(shape, size)
            ours = orvane.jcs_canonicalize(value)
            # The canonical text writes large floats in integer form.
            assert json.loads(ours, parse_int=float) == json.loads(dumps(value), parse_int=float), shape
            megabytes = len(ours.encode()) / 1e6
            mine, peer = best_pair(orvane.jcs_canonicalize, dumps, value, rounds[label])
            ratio = mine / peer
            ratios.append(ratio)
            cells.append(f"{ratio:5.2f} {mine * 1e3 / megabytes:6.1f}/{peer * 1e3 / megabytes:5.1f}")
            if ratio > TARGET_RATIO:
                failures.append(f"{shape} at {label}: {ratio:.2f}")
            if label == "1 MB":
                fresh_mine, fresh_peer = best_fresh_pair(dumps(value), rounds[label])
                fresh_ratio = fresh_mine / fresh_peer
            del value
        spread = max(ratios) / min(ratios) - 1
        if spread > DRIFT_LIMIT:
            direction = "falls" if ratios[-1] < ratios[0] else "rises"
            failures.append(f"{shape}: ratio spreads {spread:.0%} across sizes ({direction} with size)")
        print(f"{shape:<20}" + "".join(f"{cell:>22}" for cell in cells) + f"{fresh_ratio:12.2f}{spread:8.0%}")
    print()
    print("all within target" if not failures else "outside target: " + "; ".join(failures))


if __name__ == "__main__":
    main()
