"""Canonical JSON of an agent's audit record, and the exception tree.

Two parties that hold the same record must hash the same bytes. RFC 8785
canonical JSON gives them one text: keys sorted, no whitespace, numbers in one
form. Integers beyond 2**53 are written exactly, but a peer that parses numbers
as doubles would change them, so the record is checked for such hazards first.
"""

import hashlib

import orvane

record = {
    "agent": "did:key:z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK",
    "action": {"tool": "payments.refund", "resource": "order/8842", "amount_eur": 129.9},
    "approved_by": "Zoë Müller",
    "sequence": 18446744073709551615,
    "latency_ms": 0.000042,
    "tags": ["finance", "refund", "\u2603"],
    "issued_at": 1765843200,
}

text = orvane.jcs_canonicalize(record)
print("profile:   ", orvane.JCS_PROFILE)
print("canonical: ", text)
print("sha-256:   ", hashlib.sha256(text.encode()).hexdigest())

# Insertion order does not matter: the canonical text is the same.
reordered = dict(reversed(list(record.items())))
assert orvane.jcs_canonicalize(reordered) == text

for pointer, integer in orvane.jcs_precision_hazards(record):
    print(f"hazard:     {pointer} = {integer} (beyond {orvane.JCS_MAX_SAFE_INTEGER})")

print("float:     ", orvane.jcs_serialize_float(1e21), orvane.jcs_serialize_float(0.1 + 0.2))

# What JSON cannot hold exactly is refused, never approximated.
for bad in (float("nan"), {1: "x"}, b"bytes", 2**64):
    try:
        orvane.jcs_canonicalize({"value": bad})
    except ValueError as error:
        print("refused:   ", error)

# Every error the library raises derives from orvane.OrvaneError.
print("exceptions:", ", ".join(name for name in orvane.__all__ if name.endswith("Error")))
assert issubclass(orvane.CredentialExpiredError, orvane.CredentialError)
assert issubclass(orvane.ScopeWideningError, orvane.DelegationError)
assert not issubclass(orvane.OrvaneError, ValueError)
