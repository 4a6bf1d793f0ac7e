"""Every writer of doubles that Python can reach writes JSON that reads back
as the same double: the canonical writer (ECMAScript forms, checked against
node as well), the record JSON writer (through an SD-JWT's disclosed claims)
and the record readers' error texts, which quote the double they refused.
Python's own json module is the reader."""

import hashlib
import json
import math
import random
import re
import shutil
import struct
import subprocess
import time

import jwt
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

import orvane
from orvane import RevocationList, SdJwt, SerializationError, TrustAnchor
from reference_codecs import b64url, base58

SPECIAL = [
    0.0,
    -0.0,
    5e-324,
    -5e-324,
    2.2250738585072009e-308,  # the largest subnormal
    2.2250738585072014e-308,  # the smallest normal
    1.7976931348623157e308,
    -1.7976931348623157e308,
    0.1,
    -1.5,
    1e-7,
    1e-6,
    1e-5,
    1e15,
    1e16,
    1e17,
    1e20,
    1e21,
    1e22,
    2.0**53,
    2.0**53 + 2,
    2.0**63,
    2.0**64,
    123456789012345680.0,
    0.000123,
]


def from_bits(bits):
    return struct.unpack("<d", bits.to_bytes(8, "little"))[0]


def bits_of(x):
    return struct.pack("<d", x)


def sample_doubles():
    """The special values, 2,000 subnormals of either sign and 100,000 finite
    doubles from uniformly random bit patterns."""
    rng = random.Random(754)
    subnormals = [from_bits(rng.getrandbits(52) | rng.getrandbits(1) << 63) for _ in range(2_000)]
    patterns = []
    while len(patterns) < 100_000:
        x = from_bits(rng.getrandbits(64))
        if math.isfinite(x):
            patterns.append(x)
    return SPECIAL + subnormals + patterns


DOUBLES = sample_doubles()


def refuse_constant(name):
    raise ValueError(f"{name} is not JSON")


def read_json(text):
    """Strict JSON: Python's reader, without the NaN and Infinity it accepts."""
    return json.loads(text, parse_constant=refuse_constant)


def assert_reads_back(texts, doubles, same=lambda x: x):
    assert len(texts) == len(doubles)
    wrong = []
    for text, x in zip(texts, doubles):
        try:
            back = float(read_json(text))  # an ECMAScript form may read as an int
        except ValueError as error:
            wrong.append((x, text, str(error)))
            continue
        if bits_of(back) != bits_of(same(x)):
            wrong.append((x, text, back))
    assert wrong[:5] == []


def ecmascript_texts(doubles):
    node = shutil.which("node") or shutil.which("nodejs")
    assert node, "node is installed by scripts/install-deps"
    script = (
        "const lines=require('fs').readFileSync(0,'utf8').trim().split('\\n');"
        "const b=Buffer.alloc(8);const out=[];"
        "for(const h of lines){b.write(h,'hex');out.push(String(b.readDoubleLE(0)));}"
        "process.stdout.write(out.join('\\n'));"
    )
    payload = "\n".join(bits_of(x).hex() for x in doubles)
    result = subprocess.run([node, "-e", script], input=payload, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.split("\n")


def test_canonical_json_writes_the_ecmascript_form_of_every_double():
    texts = orvane.jcs_canonicalize(DOUBLES)[1:-1].split(",")
    # ECMAScript writes negative zero as 0.
    assert_reads_back(texts, DOUBLES, same=lambda x: x + 0.0)
    assert [orvane.jcs_serialize_float(x) for x in DOUBLES] == texts
    expected = ecmascript_texts(DOUBLES)
    assert [(x, ours, theirs) for x, ours, theirs in zip(DOUBLES, texts, expected) if ours != theirs][:5] == []


def peer_sd_jwt(claims):
    """An SD-JWT issued with PyJWT, one disclosure per claim."""
    private = ed25519.Ed25519PrivateKey.generate()
    public = private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    did = "did:key:z" + base58(b"\xed\x01" + public)
    # Python writes each double as its repr, which reads back exactly.
    disclosures = [b64url(json.dumps(["c2FsdA", name, value]).encode()) for name, value in claims.items()]
    payload = {
        "_sd": [b64url(hashlib.sha256(d.encode()).digest()) for d in disclosures],
        "exp": int(time.time()) + 600,
        "iat": int(time.time()),
        "iss": did,
        "sub": "did:key:z6MkAgentSubject",
        "vct": "PeerCredential",
    }
    token = jwt.encode(payload, private, algorithm="EdDSA", headers={"typ": "sd+jwt"})
    return "~".join([token, *disclosures, ""]), TrustAnchor.from_did_key(did)


def test_record_json_writer_keeps_every_double():
    presentation, anchor = peer_sd_jwt({"x": -0.0, "y": 0.0, "values": DOUBLES})
    text = SdJwt.verify_presentation(presentation, anchor).disclosed_json
    assert text.startswith('{"values":[') and text.endswith('],"x":-0.0,"y":0.0}')
    disclosed = read_json(text)
    assert bits_of(disclosed["x"]) == bits_of(-0.0)
    texts = text[len('{"values":[') : text.index("]")].split(",")
    assert_reads_back(texts, DOUBLES)


def test_record_error_texts_quote_doubles_as_json():
    quoted = re.compile(r"invalid type: floating point `([^`]*)`, expected a string")
    texts = []
    for x in DOUBLES:
        with pytest.raises(SerializationError) as raised:
            RevocationList.from_json(json.dumps({"id": x}))
        found = quoted.search(str(raised.value))
        assert found, str(raised.value)
        texts.append(found.group(1))
    assert texts[:2] == ["0.0", "-0.0"]
    assert_reads_back(texts, DOUBLES)
