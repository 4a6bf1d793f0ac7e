import math
import random
import shutil
import struct
import subprocess
from enum import IntEnum

import pytest

import orvane

canon = orvane.jcs_canonicalize
hazards = orvane.jcs_precision_hazards


class Small(IntEnum):
    ONE = 1


@pytest.mark.parametrize(
    "value, text",
    [
        (1.0, "1"),
        (1e21, "1e+21"),
        (1e20, "100000000000000000000"),
        (0.000001, "0.000001"),
        (1e-7, "1e-7"),
        (123.456, "123.456"),
        (-0.0, "0"),
        (5e-324, "5e-324"),
        (1.7976931348623157e308, "1.7976931348623157e+308"),
        (10**19, "1" + "0" * 19),
        (2**64 - 1, "18446744073709551615"),
        (-(2**63), "-9223372036854775808"),
        (2**53 + 1, "9007199254740993"),
        (None, "null"),
        (True, "true"),
        (False, "false"),
        (Small.ONE, "1"),
        ("text", '"text"'),
        ("\x0b\x7f/\u20ac\"\\", '"\\u000b\x7f/\u20ac\\"\\\\"'),
        ({"b": 1, "a": 2}, '{"a":2,"b":1}'),
        ({"\U0001F600": 1, "\uFB33": 2}, '{"\U0001F600":1,"\uFB33":2}'),
        ([1, (2, 3), [], {}], "[1,[2,3],[],{}]"),
    ],
)
def test_canonical_text(value, text):
    assert canon(value) == text


def test_bool_is_never_an_integer():
    assert canon([True, 1]) == "[true,1]"


@pytest.mark.parametrize(
    "value, message",
    [
        (2**64, "integer is outside the range JSON can represent exactly"),
        (10**21, "integer is outside the range JSON can represent exactly"),
        (-(2**63) - 1, "integer is outside the range JSON can represent exactly"),
        (float("nan"), "NaN has no JSON representation"),
        (float("inf"), "inf has no JSON representation"),
        (float("-inf"), "-inf has no JSON representation"),
        ({1: "x"}, "object keys must be strings, got int"),
        ({(1,): "x"}, "object keys must be strings, got tuple"),
        ({1, 2}, "set has no JSON representation"),
        (b"x", "bytes has no JSON representation"),
        (bytearray(b"x"), "bytearray has no JSON representation"),
        ([[1, [float("nan")]]], "NaN has no JSON representation"),
        (object(), "object has no JSON representation"),
    ],
)
def test_refusals(value, message):
    for function in (canon, hazards):
        with pytest.raises(ValueError) as raised:
            function(value)
        assert str(raised.value) == message


def test_unpaired_surrogate_raises_the_interpreters_error():
    with pytest.raises(UnicodeEncodeError):
        canon("\ud800")


def test_subclasses_are_read_without_calling_their_methods():
    class Text(str):
        def __str__(self):
            raise AssertionError("called")

    class Number(float):
        def __float__(self):
            raise AssertionError("called")

    class Mapping(dict):
        def items(self):
            raise AssertionError("called")

    class Sequence(list):
        def __iter__(self):
            raise AssertionError("called")

    assert canon(Mapping({Text("k"): Sequence([Number(1.5)])})) == '{"k":[1.5]}'


def test_deep_nesting_is_refused_without_crashing():
    value = []
    for _ in range(100_000):
        value = [value]
    with pytest.raises(ValueError):
        canon(value)
    nested = {}
    for _ in range(100_000):
        nested = {"a": nested}
    with pytest.raises(ValueError):
        hazards(nested)


def test_precision_hazards():
    assert hazards({"a/b": [1, 2**53]}) == [("/a~1b/1", "9007199254740992")]
    assert hazards([2**53 - 1, -(2**53 - 1), 1e300]) == []
    assert hazards(-(2**53)) == [("", "-9007199254740992")]
    assert hazards(2**60) == [("", str(2**60))]
    # The walk visits keys in code-point order, unlike the canonical text.
    assert hazards({"\U0001F600": 2**53, "\uFB33": 2**53}) == [
        ("/\uFB33", "9007199254740992"),
        ("/\U0001F600", "9007199254740992"),
    ]
    assert hazards({"~": {"/": 2**63}}) == [("/~0/~1", "9223372036854775808")]


def test_serialize_float_arguments():
    f = orvane.jcs_serialize_float
    assert f(True) == "1"
    assert f(2**53 + 1) == "9007199254740992"
    assert f(value=0.5) == "0.5"
    with pytest.raises(TypeError) as raised:
        f("1.0")
    assert str(raised.value).startswith("argument 'value': ")
    with pytest.raises(OverflowError):
        f(10**400)
    for bad, name in ((math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")):
        with pytest.raises(ValueError) as raised:
            f(bad)
        assert str(raised.value) == f"{name} has no JSON representation"


def sample_doubles(count):
    rng = random.Random(8785)
    values = []
    while len(values) < count:
        kind = len(values) % 4
        if kind == 0:  # any finite bit pattern
            x = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        elif kind == 1:  # subnormals
            x = struct.unpack("<d", rng.getrandbits(52).to_bytes(8, "little"))[0]
            x = -x if rng.random() < 0.5 else x
        elif kind == 2:  # near 2**53
            x = float(2**53 + rng.randint(-5000, 5000)) * rng.choice([1, -1, 0.5, 2, 1024])
        else:  # decimal-looking values
            x = round(rng.uniform(-1e6, 1e6), rng.randint(0, 9)) * 10.0 ** rng.randint(-30, 30)
        if math.isfinite(x):
            values.append(x)
    return values


def test_serialize_float_agrees_with_an_ecmascript_engine():
    node = shutil.which("node") or shutil.which("nodejs")
    assert node, "node is installed by scripts/install-deps"
    values = sample_doubles(300_000)
    script = (
        "const lines=require('fs').readFileSync(0,'utf8').trim().split('\\n');"
        "const b=Buffer.alloc(8);const out=[];"
        "for(const h of lines){b.write(h,'hex');out.push(String(b.readDoubleLE(0)));}"
        "process.stdout.write(out.join('\\n'));"
    )
    payload = "\n".join(struct.pack("<d", x).hex() for x in values)
    result = subprocess.run([node, "-e", script], input=payload, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    expected = result.stdout.split("\n")
    assert len(expected) == len(values)
    mismatches = [
        (x, ours, theirs)
        for x, theirs in zip(values, expected)
        if (ours := orvane.jcs_serialize_float(x)) != theirs
    ]
    assert mismatches[:5] == []
