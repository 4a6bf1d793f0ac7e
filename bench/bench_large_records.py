"""Reading large records from JSON text through orvane's Python API, against `json.loads` of the same text.

`SignedTrustConfig.from_json` of a trust registry of 1,000 and of 100,000 entries exported to signed
configuration, and `EvidenceBundle.from_json` of a bundle sealed over 1,000 and over 30,000 decision records
(every optional field present, the longest records), with a signed checkpoint.

For each reader and size it prints the input's size, the peak memory the read holds over the input's size, and
the time it takes over the time `json.loads` takes for the same text, each beside its target. Reading must not
hold memory out of proportion to its input, whatever the document: a reader that holds many times its input
lets a large document exhaust the host.

Memory: each figure comes from a fresh interpreter that reads the text from a file, resets the kernel's
high-water mark of its resident memory (`/proc/self/clear_refs`), reads the text once, and reports how far the
high-water mark (VmHWM, the figure `ru_maxrss` reports) rose above the resident memory it had before: the
peak the read needs, including what it returns. The texts are made by a separate interpreter, so that the one
that measures holds nothing but the text and the module. Time: best of alternating rounds, in this process.
"""

import gc
import json
import os
import subprocess
import sys
import tempfile

from peer_timing import best_pair

FLOW = "urn:vc:orvane:bench"
CASES = (("SignedTrustConfig", "entries", (1_000, 100_000)), ("EvidenceBundle", "decisions", (1_000, 30_000)))
MEMORY_TARGET, TIME_TARGET = 3.0, 0.7


def build_text(reader, size):
    import orvane

    if reader == "SignedTrustConfig":
        from bench_trust import registry_of

        operator = orvane.TrustAnchor.generate()
        config = registry_of(size, operator).export(operator, 1)
        assert len(config.entries) == size
        return config.to_json()
    from bench_decision import sample_record

    anchor = orvane.TrustAnchor.generate()
    stream = orvane.AdrStream()
    record = sample_record()
    records = [stream.record(record) for _ in range(size)]
    bundle = orvane.EvidenceBundle.seal(anchor, FLOW, records, checkpoint=stream.sign_checkpoint(anchor))
    return bundle.to_json()


def resident_high_water():
    """The kernel's high-water mark of resident memory, in bytes."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM in /proc/self/status")


def measure_peak(reader, path):
    """Run in a fresh interpreter: the bytes the read of the text at `path` holds at its peak."""
    import orvane

    read = json.loads if reader == "json.loads" else getattr(orvane, reader).from_json
    with open(path, encoding="utf-8") as file:
        text = file.read()
    gc.collect()
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # the high-water mark starts again from the resident memory now
    before = resident_high_water()
    result = read(text)
    peak = resident_high_water()
    assert result is not None
    return peak - before


def child(*arguments):
    here = os.path.dirname(os.path.abspath(__file__))
    completed = subprocess.run([sys.executable, os.path.abspath(__file__), *arguments], cwd=here,
                               stdout=subprocess.PIPE, text=True, check=True)
    return completed.stdout.strip()


def main():
    import orvane

    rows = []
    with tempfile.TemporaryDirectory() as directory:
        for reader, unit, sizes in CASES:
            for size in sizes:
                path = os.path.join(directory, f"{reader}-{size}.json")
                child("--build", reader, str(size), path)
                length = os.path.getsize(path)
                mine = int(child("--measure", reader, path))
                theirs = int(child("--measure", "json.loads", path))
                rows.append((reader, unit, size, path, length, mine, theirs))

        print("peak memory over input: the read's high-water mark above what the process held, in a fresh process")
        print("time: best of alternating rounds; the ratio is orvane's time over json.loads's")
        print(f"{'reader':<20}{'size':>20}{'input MB':>10}{'memory':>9}{'json.loads':>12}  target"
              f"{'ms':>10}{'json.loads':>12}{'ratio':>8}  target")
        for reader, unit, size, path, length, mine, theirs in rows:
            with open(path, encoding="utf-8") as file:
                text = file.read()
            read = getattr(orvane, reader).from_json
            read(text)  # a failure raises here, before any timing
            rounds = 20 if length < 10_000_000 else 5
            calls = 5 if length < 10_000_000 else 1
            ours, peer = best_pair(lambda: read(text), lambda: json.loads(text), calls, rounds)
            print(f"{reader:<20}{f'{size:,} {unit}':>20}{length / 1e6:>10.2f}{mine / length:>8.2f}x"
                  f"{theirs / length:>11.2f}x  <= {MEMORY_TARGET:.1f}x"
                  f"{ours / 1000:>10.1f}{peer / 1000:>12.1f}{ours / peer:>8.2f}  <= {TIME_TARGET:.2f}")
            del text


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--build":
        _, _, reader, size, path = sys.argv
        with open(path, "w", encoding="utf-8") as out:
            out.write(build_text(reader, int(size)))
    elif len(sys.argv) > 1 and sys.argv[1] == "--measure":
        print(measure_peak(sys.argv[2], sys.argv[3]))
    else:
        main()
