import inspect

import pytest

from orvane import AgentIdentity, InMemoryResolver, TrustAnchor


def test_construction_and_repr():
    resolver = InMemoryResolver()
    assert repr(resolver) == "InMemoryResolver()"
    assert str(inspect.signature(InMemoryResolver)) == "()"
    assert InMemoryResolver.__text_signature__ == "()"
    assert InMemoryResolver.__doc__.startswith("DID documents held in memory")
    assert InMemoryResolver.__module__ == "orvane"
    for args, kwargs in (((1,), {}), ((), {"documents": {}})):
        with pytest.raises(TypeError):
            InMemoryResolver(*args, **kwargs)
    with pytest.raises(TypeError):
        type("Sub", (InMemoryResolver,), {})
    with pytest.raises(AttributeError):
        resolver.extra = 1


def test_registrations():
    resolver = InMemoryResolver()
    identity = AgentIdentity.create_did_key("p256")
    anchor = TrustAnchor.create_did_indy("sovrin", "abc")
    assert resolver.register_identity(identity) is None
    assert resolver.register(anchor.did, anchor.document()) is None
    # The same DID twice keeps the last; a document may sit under another DID;
    # keys are exact texts.
    assert resolver.register(anchor.did, identity.document()) is None
    assert resolver.register("did:example:alias", anchor.document()) is None
    assert resolver.register(anchor.did.upper(), anchor.document()) is None
    assert resolver.register(did="", document=anchor.document()) is None
    assert resolver.register_identity(identity=identity) is None
    assert repr(resolver) == "InMemoryResolver()"


def cannot(type_name, target):
    return f"'{type_name}' object cannot be converted to '{target}'"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda r, d, i: r.register(1, d), "argument 'did': " + cannot("int", "PyString")),
        (lambda r, d, i: r.register(b"did:key:x", d), "argument 'did': " + cannot("bytes", "PyString")),
        (lambda r, d, i: r.register("did:key:x", d.to_dict()), "argument 'document': " + cannot("dict", "DidDocument")),
        (lambda r, d, i: r.register("did:key:x", i), "argument 'document': " + cannot("AgentIdentity", "DidDocument")),
        (lambda r, d, i: r.register("did:key:x", None), "argument 'document': " + cannot("NoneType", "DidDocument")),
        (lambda r, d, i: r.register_identity(d), "argument 'identity': " + cannot("DidDocument", "AgentIdentity")),
        (
            lambda r, d, i: r.register_identity(TrustAnchor.generate()),
            "argument 'identity': " + cannot("TrustAnchor", "AgentIdentity"),
        ),
    ],
)
def test_argument_types(call, message):
    identity = AgentIdentity.create_did_key()
    with pytest.raises(TypeError) as raised:
        call(InMemoryResolver(), identity.document(), identity)
    assert str(raised.value) == message


def test_missing_arguments():
    resolver = InMemoryResolver()
    with pytest.raises(TypeError):
        resolver.register("did:key:x")
    with pytest.raises(TypeError):
        resolver.register_identity()
