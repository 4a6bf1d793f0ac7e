import hashlib
import inspect
import struct
import weakref

import pytest

import orvane
from orvane import OwnershipRecord

SALT = "0123456789abcdef"  # 16 bytes


def framed(value: bytes) -> bytes:
    return struct.pack("<Q", len(value)) + value


def reference_commitment(party_id, version, members, salt):
    """The commitment rebuilt from the framing rule alone."""
    stored = sorted({m.encode() for m in members})
    data = b"orvane-ownership-commitment-v1"
    data += framed(party_id.encode()) + struct.pack("<Q", version) + framed(salt.encode())
    data += struct.pack("<Q", len(stored)) + b"".join(framed(m) for m in stored)
    return hashlib.sha256(data).hexdigest()


@pytest.mark.parametrize(
    "party_id, version, members, salt",
    [
        ("a", 1, ["x"], SALT),
        ("team", 0, [], SALT),
        ("  team  ", 2**64 - 1, ["bob", "alice", "bob", "Alice"], SALT),
        ("équipe", 7, ["ß", "z", "é", "e\u0301", "😀"], "é" * 8),
    ],
)
def test_commitment_matches_independent_framing(party_id, version, members, salt):
    record = OwnershipRecord(party_id, version, members, salt)
    assert record.commitment == reference_commitment(party_id, version, members, salt)
    assert record.party_id == party_id
    assert record.version == version
    assert record.members == [m.decode() for m in sorted({m.encode() for m in members})]


def test_framing_example_bytes():
    data = (
        b"orvane-ownership-commitment-v1"
        + bytes.fromhex("0100000000000000") + b"a"
        + bytes.fromhex("0100000000000000")
        + bytes.fromhex("1000000000000000") + SALT.encode()
        + bytes.fromhex("0100000000000000")
        + bytes.fromhex("0100000000000000") + b"x"
    )
    assert OwnershipRecord("a", 1, ["x"], SALT).commitment == hashlib.sha256(data).hexdigest()


def test_member_order_and_repetition_do_not_change_the_commitment():
    a = OwnershipRecord("team", 1, ["carol", "alice", "bob"], SALT)
    b = OwnershipRecord("team", 1, ("bob", "carol", "alice", "alice", "carol"), SALT)
    assert a.commitment == b.commitment
    assert b.members == ["alice", "bob", "carol"]


@pytest.mark.parametrize(
    "other",
    [
        ("team", 2, ["ab"], SALT),
        (" team", 1, ["ab"], SALT),
        ("team", 1, ["ab"], SALT.upper()),
        ("team", 1, ["a", "b"], SALT),
        ("team", 1, [], SALT),
    ],
    ids=["version", "untrimmed party", "salt", "split member", "no members"],
)
def test_every_field_binds_the_commitment(other):
    assert OwnershipRecord(*other).commitment != OwnershipRecord("team", 1, ["ab"], SALT).commitment


def test_matches():
    record = OwnershipRecord("team", 7, ["alice"], SALT)
    own = record.commitment
    cases = [
        (own, True),
        (own.upper(), True),
        (own + " ", False),
        (" " + own[1:], False),
        (own[:-1], False),
        ("", False),
        ("g" * 64, False),
        ("é" * 32, False),  # 64 bytes, 32 characters
        (OwnershipRecord("team", 8, ["alice"], SALT).commitment, False),
    ]
    for candidate, expected in cases:
        assert record.matches(candidate) is expected, candidate
    assert record.matches(commitment=own) is True


BLANK_PARTY = "value out of bounds for field 'party_id': an ownership record must name a party"
SHORT_SALT = (
    "value out of bounds for field 'salt': ownership salt must be at least 16 chars - "
    "a short salt makes the commitment a membership oracle over a guessable list"
)


@pytest.mark.parametrize(
    "args, exception, message",
    [
        (("", 1, [], SALT), orvane.ValidationError, BLANK_PARTY),
        ((" \t\u00a0\u3000", 1, [], SALT), orvane.ValidationError, BLANK_PARTY),
        (("team", 1, [], "0123456789abcde"), orvane.ValidationError, SHORT_SALT),
        (("team", 1, [], "é" * 7), orvane.ValidationError, SHORT_SALT),
        (("  ", 1, [], "short"), orvane.ValidationError, BLANK_PARTY),
        ((None, 1, [], SALT), TypeError, "argument 'party_id': 'NoneType' object cannot be converted to 'PyString'"),
        (("team", "1", [], SALT), TypeError, "argument 'version': 'str' object cannot be interpreted as an integer"),
        (("team", 1.0, [], SALT), TypeError, "argument 'version': 'float' object cannot be interpreted as an integer"),
        (("team", 1, "alice", SALT), TypeError, "argument 'members': Can't extract `str` to `Vec`"),
        (("team", 1, None, SALT), TypeError, "argument 'members': 'NoneType' object cannot be converted to 'Sequence'"),
        (("team", 1, ["a", 2], SALT), TypeError, "argument 'members': 'int' object cannot be converted to 'PyString'"),
        (("team", 1, [], SALT.encode()), TypeError, "argument 'salt': 'bytes' object cannot be converted to 'PyString'"),
        # Conversions run in parameter order, before any check.
        (("", 1, [], b"short"), TypeError, "argument 'salt': 'bytes' object cannot be converted to 'PyString'"),
    ],
)
def test_construction_errors(args, exception, message):
    with pytest.raises(exception) as raised:
        OwnershipRecord(*args)
    assert type(raised.value) is exception
    assert str(raised.value) == message


@pytest.mark.parametrize("version", [-1, 2**64])
def test_version_out_of_range(version):
    with pytest.raises(OverflowError):
        OwnershipRecord("team", version, [], SALT)


def test_keywords_and_sequences():
    record = OwnershipRecord(party_id="team", version=True, members=("b", "a"), salt=SALT)
    assert record.version == 1 and type(record.version) is int
    assert record.members == ["a", "b"]
    with pytest.raises(TypeError):
        OwnershipRecord("team", 1, [])


def test_repr():
    record = OwnershipRecord("ops 'core'", 12, ["a", "b", "a"], SALT)
    assert repr(record) == "OwnershipRecord(party_id='ops 'core'', version=12, members=2)"
    assert repr(OwnershipRecord("t", 2**64 - 1, [], SALT)) == "OwnershipRecord(party_id='t', version=18446744073709551615, members=0)"


def test_salt_never_leaves_the_object():
    salt = "S3cr3t-salt-value-0042"
    record = OwnershipRecord("team", 1, ["alice"], salt)
    produced = [repr(record), str(record), record.party_id, record.commitment, *record.members]
    assert not any(salt in text for text in produced)
    assert not any("salt" in name for name in dir(record))
    with pytest.raises(AttributeError):
        record.salt
    with pytest.raises(orvane.ValidationError) as raised:
        OwnershipRecord("team", 1, [], "tiny-salt")
    assert "tiny-salt" not in str(raised.value)


def test_members_is_a_fresh_copy():
    record = OwnershipRecord("team", 1, ["alice"], SALT)
    record.members.append("mallory")
    assert record.members == ["alice"]
    assert record.members is not record.members


def test_class_rules():
    record = OwnershipRecord("team", 1, [], SALT)
    assert str(inspect.signature(OwnershipRecord)) == "(party_id, version, members, salt)"
    assert str(inspect.signature(OwnershipRecord.matches)) == "(self, /, commitment)"
    assert str(inspect.signature(record.matches)) == "(commitment)"
    assert OwnershipRecord.__module__ == "orvane"
    with pytest.raises(TypeError):
        type("Sub", (OwnershipRecord,), {})
    with pytest.raises(AttributeError):
        record.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(record)
    for name in ("party_id", "version", "members", "commitment"):
        with pytest.raises(AttributeError):
            setattr(record, name, None)
    assert "__eq__" not in OwnershipRecord.__dict__ and "__hash__" not in OwnershipRecord.__dict__
