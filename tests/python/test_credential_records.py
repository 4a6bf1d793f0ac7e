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
