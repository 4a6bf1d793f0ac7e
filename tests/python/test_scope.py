"""Scope and Action: the binding contract (constructors, members, reprs,
argument errors). The containment and binding tables live in the C++ tests."""

import datetime as dt
import hashlib
import struct
import time

import pytest

import orvane
from orvane import Action, Gate, Scope


def test_signatures_and_docstrings():
    assert Scope.__text_signature__ == "(tools, budget_usd=None, max_depth=0, resources=...)"
    assert Action.__text_signature__ == "(tool, parameters, resource=None, acting_for=None)"
    assert not Scope.__doc__ and not Action.__doc__
    assert not Scope.tools.__doc__ and not Action.timestamp.__doc__
    methods = {
        Scope.is_subset_of: ("($self, parent)", "True if `self` is permitted under `parent` (tools subset, "
                             "budget and\ndepth not wider)."),
        Scope.first_widening_capability: ("($self, parent)",
                                          "The first tool in `self` that `parent` does not permit, if any."),
        Scope.require_approval: ("($self, tool)",
                                 "Designate `tool` as requiring execution-time human approval (R10). Returns\n"
                                 "a new scope; the designation is carried in the token and can only be\n"
                                 "tightened (more gates) by later hops, never removed."),
        Scope.with_gates: ("($self, gates)", "Add execution-time gates (R10) to this scope. Returns a new scope."),
        Action.request_binding: ("($self)",
                                 "A stable content binding of this action (tool, parameters, resource) - pass\n"
                                 "to `PopChallenge.with_request_binding` to bind a presentation to exactly\n"
                                 "this request."),
        Action.approval_binding: ("($self)",
                                  "The content binding for execution-time human-authorization evidence (R10):\n"
                                  "like `request_binding`, but also binds the on-behalf-of principal, so a\n"
                                  "grant approved for one principal cannot satisfy the action for another."),
    }
    for method, (signature, doc) in methods.items():
        assert method.__text_signature__ == signature
        assert method.__doc__ == doc
    assert Scope.gates.__doc__ == "The execution-time gate designations on this scope (R10)."


def test_scope_defaults_and_sorting():
    scope = Scope(["b", "a", "b"])
    assert scope.tools == ["a", "b"]
    assert scope.budget_usd is None
    assert scope.max_depth == 0
    assert scope.resources == []
    assert scope.gates == []
    full = Scope(("z", "y"), budget_usd=4294967295, max_depth=4294967295, resources=["r2", "r1", "r2"])
    assert full.tools == ["y", "z"]
    assert full.budget_usd == 4294967295
    assert full.max_depth == 4294967295
    assert full.resources == ["r1", "r2"]
    # Lists handed out are new each time.
    full.tools.append("x")
    assert full.tools == ["y", "z"]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"tools": "read"}, TypeError, "argument 'tools': "),
        ({"tools": {"read"}}, TypeError, "argument 'tools': "),
        ({"tools": [1]}, TypeError, "argument 'tools': "),
        ({"tools": None}, TypeError, "argument 'tools': "),
        ({"tools": [], "max_depth": None}, TypeError, "argument 'max_depth': "),
        ({"tools": [], "max_depth": 1.5}, TypeError, "argument 'max_depth': "),
        ({"tools": [], "budget_usd": "5"}, TypeError, "argument 'budget_usd': "),
        ({"tools": [], "budget_usd": -1}, OverflowError, ""),
        ({"tools": [], "budget_usd": 4294967296}, OverflowError, ""),
        ({"tools": [], "max_depth": -1}, OverflowError, ""),
        ({"tools": [], "max_depth": 4294967296}, OverflowError, ""),
        ({"tools": [], "resources": None}, TypeError, "argument 'resources': "),
        ({"tools": [], "resources": "r"}, TypeError, "argument 'resources': "),
        # The first argument in order that fails raises.
        ({"tools": "x", "budget_usd": -1}, TypeError, "argument 'tools': "),
        ({"tools": [], "budget_usd": -1, "max_depth": None}, OverflowError, ""),
    ],
)
def test_scope_argument_errors(kwargs, error, message):
    with pytest.raises(error) as info:
        Scope(**kwargs)
    assert str(info.value).startswith(message)
    if error is OverflowError:
        assert not str(info.value).startswith("argument")


def test_scope_repr():
    assert repr(Scope(["write", "read"], 50, 2)) == 'Scope(tools=["read", "write"], budget_usd=Some(50), max_depth=2)'
    assert repr(Scope(["x"], 5, 1)) == 'Scope(tools=["x"], budget_usd=Some(5), max_depth=1)'
    assert repr(Scope(["x"], None, 1)) == 'Scope(tools=["x"], budget_usd=None, max_depth=1)'
    assert repr(Scope([])) == "Scope(tools=[], budget_usd=None, max_depth=0)"
    # A tool cannot forge the list's shape.
    assert repr(Scope(['a", "b', "t\tn\n\\", "\x00\x07"])) == (
        r'Scope(tools=["\0\u{7}", "a\", \"b", "t\tn\n\\"], budget_usd=None, max_depth=0)'
    )


def test_gates_return_new_scopes():
    scope = Scope(["read"], 10, 1)
    gated = scope.require_approval("deploy")
    assert scope.gates == []
    [gate] = gated.gates
    assert (gate.kind, gate.tool) == ("approval", "deploy")
    twice = gated.require_approval("deploy").with_gates([Gate.approval_key("x"), Gate("approval", "deploy")])
    assert [(g.kind, g.tool) for g in twice.gates] == [
        ("approval", "deploy"), ("approval", "deploy"), ("approval-key", "x"), ("approval", "deploy")]
    assert len(gated.gates) == 1
    assert scope.with_gates([]).gates == []
    # The other fields travel with the copy.
    assert (twice.tools, twice.budget_usd, twice.max_depth) == (["read"], 10, 1)
    # Gates handed out are copies.
    assert twice.gates[0] is not twice.gates[0]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.require_approval(None), "argument 'tool': "),
        (lambda s: s.require_approval(b"x"), "argument 'tool': "),
        (lambda s: s.with_gates("approval"), "argument 'gates': "),
        (lambda s: s.with_gates(["approval"]), "argument 'gates': "),
        (lambda s: s.with_gates([Gate.approval("a"), None]), "argument 'gates': "),
        (lambda s: s.with_gates({Gate.approval("a")}), "argument 'gates': "),
        (lambda s: s.with_gates(None), "argument 'gates': "),
        (lambda s: s.is_subset_of(None), "argument 'parent': "),
        (lambda s: s.is_subset_of(["a"]), "argument 'parent': "),
        (lambda s: s.first_widening_capability("a"), "argument 'parent': "),
    ],
)
def test_method_argument_errors(call, message):
    scope = Scope(["a"])
    with pytest.raises(TypeError) as info:
        call(scope)
    assert str(info.value).startswith(message)
    assert scope.gates == []


def test_containment_cases():
    assert Scope(["a"]).is_subset_of(Scope(["a", "b"], 10)) is True
    assert Scope(["a"], 11).is_subset_of(Scope(["a", "b"], 10)) is False
    assert Scope(["a"], None, 2).is_subset_of(Scope(["a"], None, 1)) is False
    assert Scope(["a"], None, 2).first_widening_capability(Scope(["a"], None, 1)) is None
    assert Scope(["c"]).first_widening_capability(Scope(["a"])) == "c"
    assert Scope(["c"]).first_widening_capability(Scope([])) == "c"
    assert Scope([]).first_widening_capability(Scope(["a"])) is None
    # Resources are not compared.
    assert Scope(["a"], resources=["x"]).is_subset_of(Scope(["a"], resources=["y"])) is True


def test_action_members_and_repr():
    before = dt.datetime.now(dt.timezone.utc)
    action = Action("search", '{"q": "x"}')
    after = dt.datetime.now(dt.timezone.utc)
    assert action.tool == "search"
    assert action.parameters == '{"q": "x"}'
    assert action.resource is None and action.acting_for is None
    assert action.timestamp.tzinfo is dt.timezone.utc
    assert before - dt.timedelta(microseconds=1) <= action.timestamp <= after
    assert repr(action) == "Action(tool='search', parameters='{\"q\": \"x\"}')"
    full = Action("t", "p", resource="r", acting_for="did:key:z")
    assert (full.resource, full.acting_for) == ("r", "did:key:z")
    # Written as they are.
    assert repr(Action("a'b", "\n")) == "Action(tool='a'b', parameters='\n')"


@pytest.mark.parametrize(
    "args, message",
    [
        ((None, "{}"), "argument 'tool': "),
        (("t", None), "argument 'parameters': "),
        (("t", b"{}"), "argument 'parameters': "),
        (("t", "{}", 1), "argument 'resource': "),
        (("t", "{}", None, ["did"]), "argument 'acting_for': "),
        ((1, None), "argument 'tool': "),
    ],
)
def test_action_argument_errors(args, message):
    with pytest.raises(TypeError) as info:
        Action(*args)
    assert str(info.value).startswith(message)


def framed(tag, *fields):
    """The digest framing, written independently: tag, then each text with its
    u64 LE length; an optional is 00, or 01 and the text."""
    out = tag.encode()
    for kind, value in fields:
        if kind == "opt":
            if value is None:
                out += b"\x00"
                continue
            out += b"\x01"
        data = value.encode()
        out += struct.pack("<Q", len(data)) + data
    return hashlib.sha256(out).hexdigest()


@pytest.mark.parametrize(
    "tool, parameters, resource, acting_for",
    [("read", "{}", None, None), ("search", '{"q": "é"}', "doc:1", "did:key:z6Mk"), ("", "", "", "")],
)
def test_bindings_against_hashlib(tool, parameters, resource, acting_for):
    action = Action(tool, parameters, resource, acting_for)
    fields = [("text", tool), ("text", parameters), ("opt", resource)]
    assert action.request_binding() == framed("orvane-action-binding-v1", *fields)
    assert action.approval_binding() == framed("orvane-approval-binding-v1", *fields, ("opt", acting_for))


def test_bindings_ignore_time_and_approval_binds_the_principal():
    first = Action("read", "{}", "r", "did:key:z1")
    time.sleep(0.001)
    second = Action("read", "{}", "r", "did:key:z1")
    assert first.timestamp != second.timestamp
    assert first.request_binding() == second.request_binding()
    assert first.approval_binding() == second.approval_binding()
    other = Action("read", "{}", "r")
    assert other.request_binding() == first.request_binding()
    assert other.approval_binding() != first.approval_binding()


def test_classes_are_registered():
    assert "Scope" in orvane.__all__ and "Action" in orvane.__all__
    assert orvane.__all__.index("Scope") + 1 == orvane.__all__.index("Action")
