"""Timing shared by the benchmarks: orvane against a peer library, or one call on its own."""

import time


def timed(function, calls):
    start = time.perf_counter()
    for _ in range(calls):
        function()
    return time.perf_counter() - start


def best_pair(ours, theirs, calls, rounds=15):
    """Microseconds per call of each, best of `rounds`. The two alternate round
    by round, so that a busy machine slows both alike."""
    mine = peer = float("inf")
    for _ in range(rounds):
        mine = min(mine, timed(ours, calls))
        peer = min(peer, timed(theirs, calls))
    return mine / calls * 1e6, peer / calls * 1e6


def best_time(function, rounds):
    """Seconds of the fastest of `rounds` single calls."""
    return min(timed(function, 1) for _ in range(rounds))
