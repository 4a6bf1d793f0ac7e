import json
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


def test_rfc8785_test_data(vectors):
    """RFC 8785's published inputs, read by Python, and their canonical outputs, byte for byte."""
    directory = vectors / "jcs"
    inputs = sorted((directory / "input").glob("*.json"))
    assert inputs, directory
    for path in inputs:
        expected = (directory / "output" / path.name).read_bytes().decode().rstrip("\r\n")
        assert canon(json.loads(path.read_bytes())) == expected, path.name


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


DEPTH_MESSAGE = "value nests deeper than 1000 levels, which JSON conversion does not allow"


def nested_lists(levels, inner):
    for _ in range(levels):
        inner = [inner]
    return inner


def nested_dicts(levels, inner):
    for _ in range(levels):
        inner = {"k": inner}
    return inner


def test_the_depth_bound_is_exact():
    assert canon(nested_lists(1000, 1)) == "[" * 1000 + "1" + "]" * 1000
    assert canon(nested_dicts(999, [])) == '{"k":' * 999 + "[]" + "}" * 999
    for value in (nested_lists(1001, 1), nested_lists(1001, []), nested_dicts(1001, None), nested_dicts(1000, [1])):
        with pytest.raises(ValueError) as raised:
            canon(value)
        assert str(raised.value) == DEPTH_MESSAGE


class Name(str):
    """A member name equal only to itself, so that a dict can hold it beside
    a str of the same text."""

    def __hash__(self):
        return id(self)

    def __eq__(self, other):
        return self is other


@pytest.mark.parametrize(
    "value, error, message",
    [
        # Members are written in canonical order, but the refusal reported is
        # the first in the dict's own order.
        ({"b": math.nan, "a": math.inf}, ValueError, "NaN has no JSON representation"),
        ({"a": math.inf, "b": math.nan}, ValueError, "inf has no JSON representation"),
        ({"b": math.nan, 1: "x"}, ValueError, "NaN has no JSON representation"),
        ({1: "x", "a": math.nan}, ValueError, "object keys must be strings, got int"),
        ({"b": nested_lists(1001, 1), "a": math.nan}, ValueError, DEPTH_MESSAGE),
        ({"b": [1, {"y": {1}}], "a": b"x"}, ValueError, "set has no JSON representation"),
        ({"b": math.nan, "\ud800": 1}, ValueError, "NaN has no JSON representation"),
        ({"\ud800": 1, "a": math.nan}, UnicodeEncodeError, None),
        ({"b": ["\udfff"], "a": 2**64}, UnicodeEncodeError, None),
        # A member replaced by a later one of the same text is still checked.
        ({Name("a"): math.nan, "a": 1}, ValueError, "NaN has no JSON representation"),
    ],
)
def test_the_first_refusal_in_the_values_own_order_is_reported(value, error, message):
    with pytest.raises(error) as raised:
        canon(value)
    if message is not None:
        assert str(raised.value) == message


def test_of_two_names_with_the_same_text_the_later_wins():
    assert canon({Name("a"): "first", "a": "second", "b": 0}) == '{"a":"second","b":0}'
    assert canon({"a": "first", Name("a"): "second"}) == '{"a":"second"}'
    assert canon({Name("a"): 1, Name("a"): 2, Name("a"): 3}) == '{"a":3}'
    # The replaced value's characters neither widen the result nor appear in it.
    text = canon({Name("k"): "\U0001F600", "k": "x"})
    assert text == '{"k":"x"}' and text.isascii()
    assert canon({Name("k"): ["\U0001F600", "东"], "k": "é", "l": "东"}) == '{"k":"é","l":"东"}'


def test_a_type_name_lookup_that_runs_python_code():
    # Refusing a value reads its type's name, which a metaclass can compute in
    # Python, even by canonicalizing another value meanwhile.
    class Meta(type):
        @property
        def __name__(cls):
            assert canon({"inner": ["é"] * 50}) == '{"inner":[' + ",".join(['"é"'] * 50) + "]}"
            return "Odd"

    class Odd(metaclass=Meta):
        pass

    with pytest.raises(ValueError) as raised:
        canon({"b": ["東"] * 50, "a": Odd()})
    assert str(raised.value) == "Odd has no JSON representation"
    assert canon({"after": "ok"}) == '{"after":"ok"}'


def reference_canonical(value):
    """RFC 8785 for values without floats, written from its definition:
    members sorted by the UTF-16 code units of their names, strings escaped
    only where JSON requires (json.dumps escapes exactly those, lowercase)."""
    if isinstance(value, dict):
        members = sorted(value.items(), key=lambda member: member[0].encode("utf-16-be"))
        return "{" + ",".join(f"{reference_canonical(k)}:{reference_canonical(v)}" for k, v in members) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ",".join(reference_canonical(v) for v in value) + "]"
    return json.dumps(value, ensure_ascii=False)


# Characters from each width CPython stores a str in, with the escaped ones
# and the two sides of the surrogate range that UTF-16 order swaps.
CHARACTERS = ["a", "Z", " ", "~", "\x7f", "é", "\xff", "\u0100", "東", "\ue000", "\uffff", "\U0001F600",
              "\U0010FFFF", "\n", '"', "\\", "\x00", "\x1f"]


class Text(str):
    pass


def random_text(rng):
    pool = rng.sample(CHARACTERS, rng.randrange(1, 5))
    text = "".join(rng.choice(pool) for _ in range(rng.randrange(0, 12)))
    return Text(text) if rng.random() < 0.1 else text


def random_value(rng, depth=0):
    kind = rng.randrange(8 if depth < 4 else 5)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.choice([rng.randrange(-(2**63), 2**64), rng.randrange(-1000, 1000)])
    if kind in (2, 3, 4):
        return random_text(rng)
    if kind == 5:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(0, 6))]
    if kind == 6:
        return tuple(random_value(rng, depth + 1) for _ in range(rng.randrange(0, 3)))
    return {random_text(rng): random_value(rng, depth + 1) for _ in range(rng.randrange(0, 20))}


def test_canonical_text_agrees_with_a_reference_over_random_values():
    rng = random.Random(8785)
    for _ in range(3000):
        value = random_value(rng)
        # Equal strs are also stored alike: a result in a wider kind than its
        # characters need would compare unequal.
        assert canon(value) == reference_canonical(value), value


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
