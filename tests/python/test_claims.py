import datetime as dt
import inspect
import weakref

import pytest

import orvane
from orvane import CapabilityClaims, Gate, HumanAuthorization

UTC = dt.timezone.utc
GRANTED = dt.datetime(2030, 1, 1, tzinfo=UTC)
EXPIRES = dt.datetime(2031, 1, 1, 12, 0, 0, 654321, tzinfo=UTC)
U32_MAX = 2**32 - 1
U64_MAX = 2**64 - 1


def cannot(type_name, target):
    return f"'{type_name}' object cannot be converted to '{target}'"


def authorization(**overrides):
    args = dict(principal_did="did:web:idp.example:u:z1", issuer="https://idp.example", subject="alice",
                expires_at=EXPIRES, authorized_at=GRANTED)
    args.update(overrides)
    return HumanAuthorization(**args)


def claims_fields(claims):
    names = ("tools", "resources", "budget_usd", "max_delegation_depth", "valid_for_secs", "autonomy_level",
             "model_version", "artifact_hash", "authorized_by", "accountable_party", "party_version",
             "party_commitment", "accountability_source")
    fields = {name: getattr(claims, name) for name in names}
    fields["required_gates"] = [(g.kind, g.tool) for g in claims.required_gates]
    grant = claims.on_behalf_of
    fields["on_behalf_of"] = None if grant is None else authorization_fields(grant)
    return fields


def authorization_fields(grant):
    names = ("principal_did", "kind", "entitlement_source", "issuer", "subject", "authorized_at", "expires_at",
             "scope_consented", "resource_authority")
    return {name: getattr(grant, name) for name in names}


# ---------------------------------------------------------------- CapabilityClaims


def test_claims_defaults_and_repr():
    claims = CapabilityClaims(["t"], 3, 3600)
    assert claims_fields(claims) == dict(
        tools=["t"], resources=None, budget_usd=None, max_delegation_depth=3, valid_for_secs=3600, autonomy_level=0,
        model_version=None, artifact_hash=None, authorized_by=None, accountable_party=None, party_version=None,
        party_commitment=None, accountability_source="asserted", required_gates=[], on_behalf_of=None,
    )
    assert repr(claims) == 'CapabilityClaims(tools=["t"], budget_usd=None, max_delegation_depth=3, valid_for_secs=3600)'


def test_claims_every_argument_by_position_and_by_keyword():
    grant = authorization(scope_consented=["search"])
    positional = CapabilityClaims(("search", "search"), U32_MAX, U64_MAX, U32_MAX, 255, "m-1", "sha256:ab", "ops",
                                  "acme", grant, [], U64_MAX, "c0ffee")
    keyword = CapabilityClaims(
        party_commitment="c0ffee", party_version=U64_MAX, resources=[], on_behalf_of=grant, accountable_party="acme",
        authorized_by="ops", artifact_hash="sha256:ab", model_version="m-1", autonomy_level=255, budget_usd=U32_MAX,
        valid_for_secs=U64_MAX, max_delegation_depth=U32_MAX, tools=["search", "search"],
    )
    expected = dict(
        tools=["search", "search"], resources=[], budget_usd=U32_MAX, max_delegation_depth=U32_MAX,
        valid_for_secs=U64_MAX, autonomy_level=255, model_version="m-1", artifact_hash="sha256:ab",
        authorized_by="ops", accountable_party="acme", party_version=U64_MAX, party_commitment="c0ffee",
        accountability_source="asserted", required_gates=[], on_behalf_of=authorization_fields(grant),
    )
    assert claims_fields(positional) == expected == claims_fields(keyword)
    # bool is an integer, 0 a real value rather than an absent one.
    flags = CapabilityClaims(["t"], True, False, budget_usd=0, party_version=0)
    assert (flags.max_delegation_depth, flags.valid_for_secs, flags.budget_usd, flags.party_version) == (1, 0, 0, 0)


@pytest.mark.parametrize(
    "tools, budget, text",
    [
        ([], None, "[]"),
        (["a", "b"], 5, '["a", "b"]'),
        (['say "hi"', "back\\slash", "line\nbreak\t\x00"], 0, r'["say \"hi\"", "back\\slash", "line\nbreak\t\0"]'),
        (["\u00e9t\u00e9"], U32_MAX, '["\u00e9t\u00e9"]'),
    ],
)
def test_claims_repr(tools, budget, text):
    claims = CapabilityClaims(tools, 10, 1, budget_usd=budget)
    shown = "None" if budget is None else f"Some({budget})"
    assert repr(claims) == f"CapabilityClaims(tools={text}, budget_usd={shown}, max_delegation_depth=10, valid_for_secs=1)"


REQUIRED = dict(tools=["t"], max_delegation_depth=1, valid_for_secs=60)


@pytest.mark.parametrize(
    "overrides, exception, message",
    [
        (dict(tools="t"), TypeError, "argument 'tools': Can't extract `str` to `Vec`"),
        (dict(tools=None), TypeError, "argument 'tools': " + cannot("NoneType", "Sequence")),
        (dict(tools=["t", 1]), TypeError, "argument 'tools': " + cannot("int", "PyString")),
        (dict(max_delegation_depth=2**32), OverflowError, None),
        (dict(max_delegation_depth=-1), OverflowError, None),
        (dict(max_delegation_depth=3.0), TypeError, "argument 'max_delegation_depth': "),
        (dict(max_delegation_depth="3"), TypeError, "argument 'max_delegation_depth': "),
        (dict(valid_for_secs=2**64), OverflowError, None),
        (dict(valid_for_secs=None), TypeError, "argument 'valid_for_secs': "),
        (dict(budget_usd=-1), OverflowError, None),
        (dict(budget_usd=2**32), OverflowError, None),
        (dict(budget_usd=1.5), TypeError, "argument 'budget_usd': "),
        (dict(autonomy_level=None), TypeError, "argument 'autonomy_level': "),
        (dict(autonomy_level=256), OverflowError, None),
        (dict(model_version=b"m"), TypeError, "argument 'model_version': " + cannot("bytes", "PyString")),
        (dict(artifact_hash=1), TypeError, "argument 'artifact_hash': " + cannot("int", "PyString")),
        (dict(authorized_by=["x"]), TypeError, "argument 'authorized_by': " + cannot("list", "PyString")),
        (dict(accountable_party=b"x"), TypeError, "argument 'accountable_party': " + cannot("bytes", "PyString")),
        (dict(on_behalf_of="did:web:x"), TypeError, "argument 'on_behalf_of': " + cannot("str", "HumanAuthorization")),
        (dict(resources="db/*"), TypeError, "argument 'resources': Can't extract `str` to `Vec`"),
        (dict(party_version=2**64), OverflowError, None),
        (dict(party_version=-1), OverflowError, None),
        (dict(party_commitment=0), TypeError, "argument 'party_commitment': " + cannot("int", "PyString")),
        # The first argument in parameter order is reported.
        (dict(tools="t", max_delegation_depth=-1), TypeError, "argument 'tools': Can't extract `str` to `Vec`"),
        (dict(autonomy_level=256, model_version=1), OverflowError, None),
        (dict(on_behalf_of=1, resources="x"), TypeError, "argument 'on_behalf_of': " + cannot("int", "HumanAuthorization")),
    ],
)
def test_claims_argument_errors(overrides, exception, message):
    with pytest.raises(exception) as raised:
        CapabilityClaims(**{**REQUIRED, **overrides})
    assert type(raised.value) is exception
    if message is not None:
        assert str(raised.value).startswith(message)


def test_claims_missing_required_argument():
    with pytest.raises(TypeError):
        CapabilityClaims(["t"], 1)


def test_claims_copy_their_arguments():
    tools = ["a"]
    grant = authorization(scope_consented=["a"])
    claims = CapabilityClaims(tools, 1, 60, on_behalf_of=grant, resources=["r"])
    tools.append("b")
    assert claims.tools == ["a"]
    claims.tools.append("x")
    claims.resources.append("x")
    claims.on_behalf_of.scope_consented.append("x")
    assert (claims.tools, claims.resources, claims.on_behalf_of.scope_consented) == (["a"], ["r"], ["a"])
    first, second = claims.on_behalf_of, claims.on_behalf_of
    assert first is not second and first is not grant
    assert authorization_fields(first) == authorization_fields(second) == authorization_fields(grant)


def test_require_approval_appends_a_gate_every_time():
    claims = CapabilityClaims(["deploy", "read"], 1, 60)
    assert claims.require_approval("deploy") is None
    claims.require_approval("deploy")
    claims.require_approval("not-a-listed-tool")
    gates = claims.required_gates
    assert all(type(g) is Gate for g in gates)
    assert [(g.kind, g.tool) for g in gates] == [("approval", "deploy"), ("approval", "deploy"),
                                                 ("approval", "not-a-listed-tool")]
    assert claims.required_gates[0] is not gates[0]
    claims.validate()


@pytest.mark.parametrize("tool", [None, 1, b"deploy", ["deploy"]])
def test_require_approval_refuses_a_non_text_and_changes_nothing(tool):
    claims = CapabilityClaims(["deploy"], 1, 60)
    claims.require_approval("deploy")
    with pytest.raises(TypeError) as raised:
        claims.require_approval(tool)
    assert str(raised.value).startswith("argument 'tool': ")
    assert [(g.kind, g.tool) for g in claims.required_gates] == [("approval", "deploy")]


VALIDATION = "value out of bounds for field '{}': {}"


@pytest.mark.parametrize(
    "overrides, exception, message",
    [
        (dict(valid_for_secs=1), None, None),
        (dict(valid_for_secs=3_153_600_000, max_delegation_depth=10, autonomy_level=3, budget_usd=0), None, None),
        (dict(tools=["x", "x", ""], resources=[]), None, None),
        (dict(tools=[], valid_for_secs=0, max_delegation_depth=11, autonomy_level=4),
         orvane.ValidationError, "missing required field: tools"),
        (dict(valid_for_secs=0, max_delegation_depth=11),
         orvane.ValidationError, VALIDATION.format("valid_for_secs", "must be > 0")),
        (dict(valid_for_secs=3_153_600_001, max_delegation_depth=11),
         orvane.ValidationError, VALIDATION.format("valid_for_secs", "maximum allowed value is 3153600000 (100 years)")),
        (dict(max_delegation_depth=11, autonomy_level=4),
         orvane.ValidationError, VALIDATION.format("max_delegation_depth", "maximum allowed value is 10")),
        (dict(autonomy_level=4), orvane.ValidationError, VALIDATION.format("autonomy_level", "must be 0-3")),
        (dict(autonomy_level=255), orvane.ValidationError, VALIDATION.format("autonomy_level", "must be 0-3")),
        # The principal's window: expiring at the grant instant fails, a microsecond later passes.
        (dict(tools=["b"], on_behalf_of=authorization(expires_at=GRANTED, scope_consented=["a"])),
         orvane.ValidationError,
         VALIDATION.format("on_behalf_of.expires_at", "human authorization expires at or before it was granted")),
        (dict(on_behalf_of=authorization(expires_at=GRANTED - dt.timedelta(days=1))),
         orvane.ValidationError,
         VALIDATION.format("on_behalf_of.expires_at", "human authorization expires at or before it was granted")),
        (dict(on_behalf_of=authorization(expires_at=GRANTED + dt.timedelta(microseconds=1))), None, None),
        # An authorization long expired passes: issuance clamps the expiry to it.
        (dict(on_behalf_of=authorization(authorized_at=dt.datetime(2000, 1, 1, tzinfo=UTC),
                                         expires_at=dt.datetime(2000, 1, 2, tzinfo=UTC))), None, None),
        # Consent: nothing consented restricts nothing; otherwise exact, case-sensitive membership, in tool order.
        (dict(tools=["anything"], on_behalf_of=authorization()), None, None),
        (dict(tools=["a", "b", "c"], on_behalf_of=authorization(scope_consented=["a"])),
         orvane.ConsentViolationError, "consent violation: 'b' was not consented to by the authorizing principal"),
        (dict(tools=["search"], on_behalf_of=authorization(scope_consented=["Search"])),
         orvane.ConsentViolationError, "consent violation: 'search' was not consented to by the authorizing principal"),
        (dict(tools=["c", "a"], on_behalf_of=authorization(scope_consented=["c", "b", "a"])), None, None),
    ],
)
def test_validate(overrides, exception, message):
    claims = CapabilityClaims(**{**REQUIRED, **overrides})
    before = (repr(claims), claims_fields(claims))
    if exception is None:
        assert claims.validate() is None
    else:
        with pytest.raises(exception) as raised:
            claims.validate()
        assert type(raised.value) is exception
        assert raised.value.args == (message,)
    assert (repr(claims), claims_fields(claims)) == before


def test_claims_class_rules():
    claims = CapabilityClaims(["t"], 1, 60)
    assert CapabilityClaims.__module__ == "orvane" and CapabilityClaims.__doc__ == ""
    assert list(inspect.signature(CapabilityClaims).parameters) == [
        "tools", "max_delegation_depth", "valid_for_secs", "budget_usd", "autonomy_level", "model_version",
        "artifact_hash", "authorized_by", "accountable_party", "on_behalf_of", "resources", "party_version",
        "party_commitment",
    ]
    assert str(inspect.signature(claims.require_approval)) == "(tool)"
    assert str(inspect.signature(CapabilityClaims.validate)) == "(self, /)"
    with pytest.raises(TypeError):
        type("Sub", (CapabilityClaims,), {})
    with pytest.raises(TypeError):
        weakref.ref(claims)
    assert not hasattr(claims, "__dict__")
    for name in ("tools", "budget_usd", "on_behalf_of", "required_gates"):
        with pytest.raises(AttributeError):
            setattr(claims, name, None)
    assert claims != CapabilityClaims(["t"], 1, 60)


# ---------------------------------------------------------------- HumanAuthorization


def test_authorization_defaults():
    before = dt.datetime.now(UTC).replace(microsecond=0)
    grant = HumanAuthorization("did:web:idp.example:u:z1", "https://idp.example", "alice", EXPIRES)
    after = dt.datetime.now(UTC)
    fields = authorization_fields(grant)
    granted = fields.pop("authorized_at")
    assert fields == dict(principal_did="did:web:idp.example:u:z1", kind="human", entitlement_source="asserted",
                          issuer="https://idp.example", subject="alice", expires_at=EXPIRES, scope_consented=[],
                          resource_authority=[])
    assert before <= granted <= after and granted.tzinfo is UTC
    assert repr(grant) == "HumanAuthorization(principal_did='did:web:idp.example:u:z1', issuer='https://idp.example')"


@pytest.mark.parametrize(
    "kind, source",
    [(None, None), ("human", "asserted"), ("workload", "policy"), ("human", "attested")],
)
def test_authorization_every_argument(kind, source):
    grant = HumanAuthorization(
        "did:web:td:w:z2", "td", "spiffe://td/a'pi", EXPIRES, ("deploy", "deploy", ""), ["db/*"], GRANTED, kind, source
    )
    assert authorization_fields(grant) == dict(
        principal_did="did:web:td:w:z2", kind=kind or "human", entitlement_source=source or "asserted", issuer="td",
        subject="spiffe://td/a'pi", authorized_at=GRANTED, expires_at=EXPIRES, scope_consented=["deploy", "deploy", ""],
        resource_authority=["db/*"],
    )
    grant.scope_consented.append("x")
    assert grant.scope_consented == ["deploy", "deploy", ""]
    assert type(grant.expires_at) is dt.datetime and grant.expires_at.tzinfo is UTC


def test_authorization_keeps_any_texts_and_any_window():
    # Nothing is judged here: the texts are stored as given, and an expiry
    # before the grant is left for validation to refuse.
    grant = HumanAuthorization("not a did", "", "", GRANTED - dt.timedelta(days=1), [], [""], GRANTED)
    assert grant.principal_did == "not a did" and grant.resource_authority == [""]
    assert repr(grant) == "HumanAuthorization(principal_did='not a did', issuer='')"
    zero_offset = dt.timezone(dt.timedelta(0))
    assert HumanAuthorization("d", "i", "s", EXPIRES.replace(tzinfo=zero_offset)).expires_at == EXPIRES
    with pytest.raises(orvane.ValidationError):
        CapabilityClaims(["t"], 1, 60, on_behalf_of=grant).validate()


KINDS = '(expected "human" or "workload")'
SOURCES = '(expected "attested", "policy" or "asserted")'
PLUS_ONE = dt.timezone(dt.timedelta(hours=1))


@pytest.mark.parametrize(
    "overrides, exception, message",
    [
        (dict(principal_did=None), TypeError, "argument 'principal_did': " + cannot("NoneType", "PyString")),
        (dict(issuer=b"x"), TypeError, "argument 'issuer': " + cannot("bytes", "PyString")),
        (dict(subject=1), TypeError, "argument 'subject': " + cannot("int", "PyString")),
        (dict(expires_at=1_900_000_000), TypeError, "argument 'expires_at': " + cannot("int", "PyDateTime")),
        (dict(expires_at=1.9e9), TypeError, "argument 'expires_at': " + cannot("float", "PyDateTime")),
        (dict(expires_at=dt.datetime(2031, 1, 1)), TypeError, "argument 'expires_at': expected a datetime with non-None tzinfo"),
        (dict(expires_at=dt.datetime(2031, 1, 1, tzinfo=PLUS_ONE)), ValueError, "expected datetime.timezone.utc"),
        (dict(scope_consented=None), TypeError, "argument 'scope_consented': " + cannot("NoneType", "Sequence")),
        (dict(scope_consented="search"), TypeError, "argument 'scope_consented': Can't extract `str` to `Vec`"),
        (dict(resource_authority=None), TypeError, "argument 'resource_authority': " + cannot("NoneType", "Sequence")),
        (dict(resource_authority=[1]), TypeError, "argument 'resource_authority': " + cannot("int", "PyString")),
        (dict(authorized_at=dt.date(2030, 1, 1)), TypeError, "argument 'authorized_at': " + cannot("date", "PyDateTime")),
        (dict(authorized_at=dt.datetime(2030, 1, 1)), TypeError, "argument 'authorized_at': expected a datetime with non-None tzinfo"),
        (dict(kind=1), TypeError, "argument 'kind': " + cannot("int", "PyString")),
        (dict(entitlement_source=b"policy"), TypeError, "argument 'entitlement_source': " + cannot("bytes", "PyString")),
        (dict(kind="Human"), ValueError, 'unknown principal kind "Human" ' + KINDS),
        (dict(kind=""), ValueError, 'unknown principal kind "" ' + KINDS),
        (dict(kind='a"\\\n\x00\u200b'), ValueError, r'unknown principal kind "a\"\\\n\0\u{200b}" ' + KINDS),
        (dict(entitlement_source="Policy"), ValueError, 'unknown authority source "Policy" ' + SOURCES),
        # Every conversion comes before the names are judged, and the kind before the source.
        (dict(kind="Human", entitlement_source="nope"), ValueError, 'unknown principal kind "Human" ' + KINDS),
        (dict(kind="Human", entitlement_source=1), TypeError, "argument 'entitlement_source': " + cannot("int", "PyString")),
        (dict(expires_at=dt.datetime(2031, 1, 1, tzinfo=PLUS_ONE), scope_consented="x"), ValueError, "expected datetime.timezone.utc"),
        (dict(scope_consented="x", kind="Human"), TypeError, "argument 'scope_consented': Can't extract `str` to `Vec`"),
    ],
)
def test_authorization_argument_errors(overrides, exception, message):
    args = dict(principal_did="did:x", issuer="i", subject="s", expires_at=EXPIRES)
    with pytest.raises(exception) as raised:
        HumanAuthorization(**{**args, **overrides})
    assert type(raised.value) is exception
    assert str(raised.value) == message


def test_authorization_class_rules():
    grant = authorization()
    assert HumanAuthorization.__module__ == "orvane"
    assert list(inspect.signature(HumanAuthorization).parameters) == [
        "principal_did", "issuer", "subject", "expires_at", "scope_consented", "resource_authority", "authorized_at",
        "kind", "entitlement_source",
    ]
    with pytest.raises(TypeError):
        HumanAuthorization("d", "i", "s")
    with pytest.raises(TypeError):
        type("Sub", (HumanAuthorization,), {})
    with pytest.raises(TypeError):
        weakref.ref(grant)
    for name in ("principal_did", "kind", "expires_at", "scope_consented"):
        with pytest.raises(AttributeError):
            setattr(grant, name, None)
