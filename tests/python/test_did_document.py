import datetime
import json
import pickle

import pytest

from orvane import AgentIdentity, DidDocument, PublicKey, TrustAnchor, VerificationMethod
from reference_codecs import base58

PREFIX = {"ed25519": b"\xed\x01", "p256": b"\x12\x00"}
TYPE = {"ed25519": "Ed25519VerificationKey2020", "p256": "EcdsaSecp256r1VerificationKey2019"}
CONTEXT = ["https://www.w3.org/ns/did/v1", "https://w3id.org/security/suites/ed25519-2020/v1"]


def parse_instant(text: str) -> datetime.datetime:
    """RFC 3339 with up to nine fraction digits, truncated to microseconds."""
    assert text.endswith("Z")
    whole, _, fraction = text[:-1].partition(".")
    value = datetime.datetime.strptime(whole, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return value + datetime.timedelta(microseconds=int((fraction + "000000")[:6]))


@pytest.mark.parametrize("algorithm, size", [("ed25519", 32), ("p256", 33)])
def test_public_key(algorithm, size):
    key = AgentIdentity.create_did_key(algorithm).public_key
    assert type(key) is PublicKey
    assert key.algorithm == algorithm
    assert type(key.bytes) is bytes and len(key.bytes) == size
    if algorithm == "p256":
        assert key.bytes[0] in (2, 3)
    assert key.to_multibase() == "z" + base58(PREFIX[algorithm] + key.bytes)
    assert repr(key) == f"PublicKey(algorithm='{algorithm}', multibase='{key.to_multibase()}')"


@pytest.mark.parametrize("algorithm", ["ed25519", "p256"])
def test_identity_document(algorithm):
    before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    identity = AgentIdentity.create_did_web("example.com", "agents/a1", algorithm)
    did = identity.did
    document = identity.document()
    assert type(document) is DidDocument
    assert document.id == did
    assert document.context == CONTEXT
    assert document.authentication == [did + "#key-1"]
    assert document.assertion_method == [did + "#key-1"]
    assert not hasattr(document, "capability_delegation")
    key, delegation = document.verification_method
    assert all(type(m) is VerificationMethod for m in (key, delegation))
    assert (key.id, key.type, key.controller) == (did + "#key-1", TYPE[algorithm], did)
    assert key.public_key_multibase == identity.public_key.to_multibase() == document.primary_key_multibase()
    assert (delegation.id, delegation.type, delegation.controller) == (did + "#deleg-1", TYPE["ed25519"], did)
    assert delegation.public_key_multibase.startswith("z6Mk")
    assert repr(key) == f"VerificationMethod(id='{did}#key-1', type='{TYPE[algorithm]}')"
    assert repr(document) == f"DidDocument(id='{did}')"

    after = datetime.datetime.now(datetime.timezone.utc)
    for instant in (document.created, document.updated):
        assert instant.tzinfo is datetime.timezone.utc
        assert before <= instant <= after
    assert document.created == document.updated


def test_json_and_dict_forms():
    identity = AgentIdentity.create_did_key("p256")
    document = identity.document()
    text = document.to_json()
    assert " " not in text and "\n" not in text
    assert text.startswith('{"@context":[')
    as_dict = document.to_dict()
    # The text keeps the record's field order, the dict the byte order of keys.
    assert list(json.loads(text)) == [
        "@context", "id", "verification_method", "authentication", "assertion_method",
        "capability_delegation", "created", "updated",
    ]
    assert text.endswith('"updated":"' + as_dict["updated"] + '"}')
    assert list(as_dict) == [
        "@context", "assertion_method", "authentication", "capability_delegation", "created", "id", "updated",
        "verification_method",
    ]
    for method in as_dict["verification_method"]:
        assert list(method) == ["controller", "id", "public_key_multibase", "type"]
    assert json.loads(text) == as_dict
    assert as_dict["capability_delegation"] == [identity.did + "#deleg-1"]
    # Instants are RFC 3339 text in the dict and the same instant as a datetime on the object.
    assert type(as_dict["created"]) is str
    assert parse_instant(as_dict["created"]) == document.created
    assert parse_instant(as_dict["updated"]) == document.updated


def test_verify_only_anchor_document():
    identity = AgentIdentity.create_did_key()
    document = TrustAnchor.from_did_key(identity.did).document()
    assert [m.id for m in document.verification_method] == [identity.did + "#key-1"]
    assert document.to_dict()["capability_delegation"] == []
    assert document.primary_key_multibase() == identity.public_key.to_multibase()


def test_results_are_copies():
    document = AgentIdentity.create_did_key().document()
    for name in ("context", "authentication", "assertion_method", "verification_method"):
        value = getattr(document, name)
        value.clear()
        assert getattr(document, name) != []
    as_dict = document.to_dict()
    as_dict["verification_method"][0]["id"] = "changed"
    as_dict["@context"].append("x")
    assert document.to_dict() != as_dict
    assert document.verification_method[0] is not document.verification_method[0]


@pytest.mark.parametrize("cls", [PublicKey, VerificationMethod, DidDocument])
def test_class_rules(cls):
    assert cls.__module__ == "orvane"
    assert cls.__doc__ is None
    with pytest.raises(TypeError) as raised:
        cls()
    assert str(raised.value) == f"No constructor defined for {cls.__name__}"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_views_are_read_only():
    identity = AgentIdentity.create_did_key()
    document = identity.document()
    views = [(identity.public_key, "bytes"), (document.verification_method[0], "id"), (document, "id")]
    for view, name in views:
        with pytest.raises(AttributeError):
            setattr(view, name, "x")
        with pytest.raises(AttributeError):
            view.extra = 1
        with pytest.raises(TypeError):
            pickle.dumps(view)
