"""`SdJwt.present` through orvane's Python API as the lists grow: an SD-JWT carrying n disclosures, each of its
own claim name, presented with n names, at n = 5,000, 40,000 and 100,000.

Two lists are timed: every disclosure's name, in the reverse of the stored order, so each is looked up once and
each disclosure goes out; and n names that no disclosure carries, so nothing goes out but every name is still
looked at. The SD-JWT is read with `SdJwt.parse` from a compact form written here (a JWT that is never verified,
then the disclosures as base64url JSON arrays), since `present` decodes every disclosure but checks no signature.
The outputs are checked against the expected text before anything is timed.

Prints microseconds per name at each size, best of 5, and the ratio of the larger sizes' figures to the
smallest's: the work per name must not grow with the list, so each ratio stays near 1; what drift there is comes
from a working set that outgrows the caches (at 100,000 names the names, the set made of them, the disclosures
and the output take some tens of megabytes), not from the work per name. Each name looked up in a list of all
the disclosures' names would instead make the figure per name grow with n itself: 8 times the names, 8 times
the time per name.
"""

import base64
import json

import orvane
from peer_timing import best_time

SIZES = (5_000, 40_000, 100_000)
ROUNDS = 5
JWT = "eyJhbGciOiJFZERTQSJ9.e30.c2ln"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def disclosure(n):
    return b64url(json.dumps([f"salt{n}", f"claim{n:06d}", n], separators=(",", ":")).encode())


def main():
    rows = {"every name, reversed": [], "unknown names": []}
    for size in SIZES:
        disclosures = [disclosure(n) for n in range(size)]
        sd_jwt = orvane.SdJwt.parse(JWT + "~" + "".join(d + "~" for d in disclosures))
        known = [f"claim{n:06d}" for n in reversed(range(size))]
        unknown = [f"other{n:06d}" for n in range(size)]
        assert sd_jwt.present(known) == sd_jwt.as_str()
        assert sd_jwt.present(unknown) == JWT + "~"
        for name, names in (("every name, reversed", known), ("unknown names", unknown)):
            rows[name].append(best_time(lambda: sd_jwt.present(names), ROUNDS) / size * 1e6)

    print(f"SdJwt.present with n disclosures and n names; microseconds per name, best of {ROUNDS}")
    sizes = "".join(f"{f'n = {size:,}':>14}" for size in SIZES)
    ratios = "".join(f"{f'{size // 1000}k/{SIZES[0] // 1000}k':>10}" for size in SIZES[1:])
    print(f"{'names':<24}{sizes}{ratios}  target")
    for name, per_name in rows.items():
        figures = "".join(f"{figure:>14.3f}" for figure in per_name)
        ratio = "".join(f"{figure / per_name[0]:>10.2f}" for figure in per_name[1:])
        print(f"{name:<24}{figures}{ratio}  ~1 (linear)")


if __name__ == "__main__":
    main()
