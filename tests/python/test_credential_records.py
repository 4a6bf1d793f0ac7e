import inspect

import pytest

import orvane
from orvane import Gate


# ---------------------------------------------------------------- Gate


def test_gate_factories_and_constructor():
    cases = [
        (Gate.approval("deploy"), "approval", "deploy"),
        (Gate.approval_key("deploy"), "approval-key", "deploy"),
        (Gate("approval", "deploy"), "approval", "deploy"),
        (Gate("quorum-of-three", ""), "quorum-of-three", ""),
        (Gate(kind="", tool="ünï"), "", "ünï"),
    ]
    for gate, kind, tool in cases:
        assert (gate.kind, gate.tool) == (kind, tool)
        assert repr(gate) == f"Gate(kind='{kind}', tool='{tool}')"


def test_gate_signatures_and_docs():
    assert str(inspect.signature(Gate)) == "(kind, tool)"
    assert str(inspect.signature(Gate.approval)) == "(tool)"
    assert str(inspect.signature(Gate.approval_key)) == "(tool)"
    assert Gate.__doc__
    assert Gate.__module__ == "orvane"


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: Gate(1, "t"), "kind"),
        (lambda: Gate("k", b"t"), "tool"),
        (lambda: Gate("k", None), "tool"),
        (lambda: Gate.approval(["t"]), "tool"),
        (lambda: Gate.approval_key(3.0), "tool"),
    ],
)
def test_gate_refuses_non_text(call, argument):
    with pytest.raises(TypeError, match=f"^argument '{argument}': "):
        call()


def test_gate_is_a_sealed_value_without_equality():
    a, b = Gate.approval("x"), Gate.approval("x")
    assert a != b
    assert len({a: 1, b: 2}) == 2
    with pytest.raises(AttributeError):
        a.kind = "approval-key"
    with pytest.raises(AttributeError):
        a.extra = 1
    with pytest.raises(TypeError):
        type("Sub", (Gate,), {})


# ---------------------------------------------------------------- CredentialStatus

from orvane import CredentialStatus  # noqa: E402

URL = "https://status.example/lists/7"


@pytest.mark.parametrize(
    "url, index, expected_id",
    [
        (URL, 0, URL + "#0"),
        (URL, 2**64 - 1, URL + "#18446744073709551615"),
        ("", 5, "#5"),
        ("https://x/l#frag", 3, "https://x/l#frag#3"),
        ("not a url ünï", True, "not a url ünï#1"),
    ],
)
def test_status_fields(url, index, expected_id):
    status = CredentialStatus(url, index)
    assert status.id == expected_id
    assert status.type == "OAuthStatusListEntry"
    assert status.status_purpose == "revocation"
    assert status.status_list_index == int(index) and type(status.status_list_index) is int
    assert status.status_list_credential == url
    assert repr(status) == f"CredentialStatus(id='{expected_id}', status_list_index={int(index)})"


def test_status_keywords_and_copies():
    status = CredentialStatus(index=9, registry_url=URL)
    assert status.id == URL + "#9"
    assert CredentialStatus.__doc__ == ""
    for name in ("to_json", "from_json", "to_cbor", "from_cbor"):
        assert not hasattr(status, name)
    assert CredentialStatus(URL, 1) != CredentialStatus(URL, 1)


@pytest.mark.parametrize(
    "args, error, argument",
    [
        ((URL, -1), OverflowError, None),
        ((URL, 2**64), OverflowError, None),
        ((URL, 1.0), TypeError, "index"),
        ((URL, "1"), TypeError, "index"),
        ((b"https://x", 1), TypeError, "registry_url"),
        ((None, 1), TypeError, "registry_url"),
        ((URL,), TypeError, None),
    ],
)
def test_status_argument_errors(args, error, argument):
    with pytest.raises(error) as raised:
        CredentialStatus(*args)
    if argument:
        assert str(raised.value).startswith(f"argument '{argument}': ")


def test_status_is_read_only():
    status = CredentialStatus(URL, 1)
    for name in ("id", "type", "status_purpose", "status_list_index", "status_list_credential"):
        with pytest.raises(AttributeError):
            setattr(status, name, "x")
