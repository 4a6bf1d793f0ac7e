import datetime as dt
import hashlib
import inspect
import weakref

import pytest
from hypothesis import given, settings, strategies as st

import orvane
from orvane import HumanIdentity
from reference_codecs import base58

# The characters with the Unicode White_Space property (Python's str.strip
# uses a different set).
WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"


def fingerprint(a: str, b: str) -> str:
    digest = hashlib.sha256(b"orvane-human-principal-v1" + a.encode() + b"\0" + b.encode()).digest()
    return "z" + base58(digest[:16])


def reference_host(issuer: str) -> str:
    rest = issuer.split("://", 1)[1] if "://" in issuer else issuer
    for stop in "/?#":
        rest = rest.split(stop, 1)[0]
    return rest.rsplit("@", 1)[-1].split(":", 1)[0]


@pytest.mark.parametrize(
    "issuer, subject, did",
    [
        ("https://accounts.example.com", "user-1", "did:web:accounts.example.com:u:zUCuMCJv8EqrXffqQ3v51ZE"),
        ("https://Accounts.Example.COM:8443/path?x#y", "user", "did:web:accounts.example.com:u:zA8dzGusogMWa5QKnNTUXqc"),
        ("https://idp.example", "user-363", "did:web:idp.example:u:z1xHA2FNc1gbf22enQDbJk"),
    ],
)
def test_from_idp_known_dids(issuer, subject, did):
    identity = HumanIdentity.from_idp(issuer, subject)
    assert identity.did == did == "did:web:" + reference_host(issuer).lower() + ":u:" + fingerprint(issuer, subject)
    assert (identity.issuer, identity.subject, identity.kind) == (issuer, subject, "human")


@pytest.mark.parametrize(
    "issuer, host",
    [
        ("login.example.org/tenant", "login.example.org"),
        ("login.example.org?x=1", "login.example.org"),
        ("login.example.org#f", "login.example.org"),
        ("https://user:pw@IdP.Example.com:443/", "idp.example.com"),
        ("https://\u0130DP.example", "i\u0307dp.example"),
        ("https://\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"),
        ("https://STRASSE.\u00c9XAMPLE", "strasse.\u00e9xample"),
    ],
)
def test_from_idp_host(issuer, host):
    assert HumanIdentity.from_idp(issuer, "s").did == f"did:web:{host}:u:" + fingerprint(issuer, "s")


def test_trimming_and_case():
    plain = HumanIdentity.from_idp("https://idp.example", "alice")
    padded = HumanIdentity.from_idp("\u3000 https://idp.example\t", "\xa0alice\u2028")
    assert padded.did == plain.did
    assert (padded.issuer, padded.subject) == ("https://idp.example", "alice")
    upper = HumanIdentity.from_idp("https://IDP.example", "alice")
    assert upper.did != plain.did
    assert upper.did.split(":u:")[0] == plain.did.split(":u:")[0] == "did:web:idp.example"
    # Only White_Space is trimmed: a zero-width space is part of the subject.
    assert HumanIdentity.from_idp("https://idp.example", "alice\u200b").did != plain.did


SUBJECT_EMPTY = "value out of bounds for field 'subject': IdP subject (sub) must not be empty"


def no_host(quoted: str) -> str:
    return "value out of bounds for field 'issuer': cannot derive a host from IdP issuer " + quoted


@pytest.mark.parametrize(
    "issuer, subject, message",
    [
        ("https://idp.example", "", SUBJECT_EMPTY),
        ("", "   \u3000", SUBJECT_EMPTY),
        ("https:///path", "s", no_host('"https:///path"')),
        ("  \t", "s", no_host('""')),
        ("https://user@:8080/", "s", no_host('"https://user@:8080/"')),
        ('https://@/"q"\\\x01\n\u200b\u00e9', "s", no_host(r'"https://@/\"q\"\\\u{1}\n\u{200b}' + '\u00e9"')),
        ("https://h/p\0q", "s", "value out of bounds for field 'issuer': IdP issuer must not contain a NUL character"),
    ],
)
def test_from_idp_errors(issuer, subject, message):
    with pytest.raises(orvane.ValidationError) as raised:
        HumanIdentity.from_idp(issuer, subject)
    assert str(raised.value) == message


def test_nul_cannot_make_two_principals_share_a_did():
    # Without the refusal these two pairs feed the fingerprint the same bytes.
    assert fingerprint("https://h/p\0q", "s") == fingerprint("https://h/p", "q\0s")
    with pytest.raises(orvane.ValidationError):
        HumanIdentity.from_idp("https://h/p\0q", "s")
    assert HumanIdentity.from_idp("https://h/p", "q\0s").subject == "q\0s"


@pytest.mark.parametrize(
    "spiffe_id, trust_domain, path",
    [
        ("spiffe://example.org/ns/prod/sa/api", "example.org", "ns/prod/sa/api"),
        ("  spiffe://Example.ORG/A/b\u3000", "Example.ORG", "A/b"),
        ("spiffe://td/a?b#c", "td", "a?b#c"),
    ],
)
def test_from_spiffe(spiffe_id, trust_domain, path):
    identity = HumanIdentity.from_spiffe(spiffe_id)
    trimmed = spiffe_id.strip(WHITE_SPACE)
    assert identity.did == f"did:web:{trust_domain}:w:" + fingerprint(trimmed, path)
    assert (identity.issuer, identity.subject, identity.kind) == (trust_domain, trimmed, "workload")


@pytest.mark.parametrize(
    "spiffe_id, detail",
    [
        ("spiffe://td", "SPIFFE ID must have a trust domain and a workload path"),
        ("spiffe://td/", "SPIFFE ID trust domain and path must both be non-empty"),
        ("spiffe:///a", "SPIFFE ID trust domain and path must both be non-empty"),
        ("SPIFFE://td/a", "SPIFFE ID must start with spiffe://"),
        ("", "SPIFFE ID must start with spiffe://"),
    ],
)
def test_from_spiffe_errors(spiffe_id, detail):
    with pytest.raises(orvane.ValidationError) as raised:
        HumanIdentity.from_spiffe(spiffe_id)
    assert str(raised.value) == "value out of bounds for field 'spiffe_id': " + detail


def test_workload_and_human_of_one_host_differ():
    workload = HumanIdentity.from_spiffe("spiffe://example.org/x")
    human = HumanIdentity.from_idp("spiffe://example.org/x", "x")
    assert workload.did.startswith("did:web:example.org:w:")
    assert human.did.startswith("did:web:example.org:u:")
    assert workload.did != human.did


PIECES = st.sampled_from(["a", "Z", "0", ".", "/", ":", "?", "#", "@", "://", "\u00c9", "\u0130", "\u03a3", "\u00df", " ", "\u3000", "\xa0", "\u200b"])


@settings(database=None, derandomize=True, deadline=None)
@given(issuer=st.lists(PIECES, max_size=12).map("".join), subject=st.lists(PIECES, max_size=4).map("".join))
def test_from_idp_agrees_with_the_rule(issuer, subject):
    trimmed_issuer, trimmed_subject = issuer.strip(WHITE_SPACE), subject.strip(WHITE_SPACE)
    host = reference_host(trimmed_issuer)
    if not trimmed_subject or not host:
        with pytest.raises(orvane.ValidationError) as raised:
            HumanIdentity.from_idp(issuer, subject)
        assert ("'subject'" in str(raised.value)) == (not trimmed_subject)
        return
    identity = HumanIdentity.from_idp(issuer, subject)
    assert identity.did == "did:web:" + host.lower() + ":u:" + fingerprint(trimmed_issuer, trimmed_subject)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: HumanIdentity.from_idp(1, "s"), "argument 'issuer': 'int' object cannot be converted to 'PyString'"),
        (lambda: HumanIdentity.from_idp("i", None), "argument 'subject': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda: HumanIdentity.from_idp(b"i", None), "argument 'issuer': 'bytes' object cannot be converted to 'PyString'"),
        (lambda: HumanIdentity.from_spiffe(b"spiffe://td/a"), "argument 'spiffe_id': 'bytes' object cannot be converted to 'PyString'"),
        (lambda: HumanIdentity(), "No constructor defined for HumanIdentity"),
    ],
)
def test_argument_types(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_keywords_repr_and_class_rules():
    identity = HumanIdentity.from_idp(issuer="https://idp.example", subject="alice")
    assert repr(identity) == f"HumanIdentity(did='{identity.did}')"
    assert repr(HumanIdentity.from_spiffe(spiffe_id="spiffe://td/a'b")) == (
        "HumanIdentity(did='did:web:td:w:" + fingerprint("spiffe://td/a'b", "a'b") + "')"
    )
    assert str(inspect.signature(HumanIdentity.from_idp)) == "(issuer, subject)"
    assert str(inspect.signature(HumanIdentity.from_spiffe)) == "(spiffe_id)"
    assert HumanIdentity.__module__ == "orvane"
    with pytest.raises(TypeError):
        type("Sub", (HumanIdentity,), {})
    with pytest.raises(AttributeError):
        identity.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(identity)
    for name in ("did", "issuer", "subject", "kind"):
        with pytest.raises(AttributeError):
            setattr(identity, name, "x")


UTC = dt.timezone.utc
EXPIRY = dt.datetime(2031, 5, 6, 7, 8, 9, 123456, tzinfo=UTC)
NEEDS_AUTHORIZATION_CLASS = pytest.mark.skipif(
    not hasattr(orvane, "HumanAuthorization"), reason="HumanAuthorization is not registered in this build"
)
QUOTED_SOURCES = '(expected "attested", "policy" or "asserted")'


@pytest.mark.parametrize(
    "kwargs, exception, message",
    [
        (dict(expires_at=1_900_000_000), TypeError, "argument 'expires_at': 'int' object cannot be converted to 'PyDateTime'"),
        (dict(expires_at=dt.datetime(2031, 1, 1)), TypeError, "argument 'expires_at': expected a datetime with non-None tzinfo"),
        (dict(expires_at=dt.datetime(2031, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=1)))), ValueError, "expected datetime.timezone.utc"),
        (dict(expires_at=EXPIRY, scope_consented=None), TypeError, "argument 'scope_consented': 'NoneType' object cannot be converted to 'Sequence'"),
        (dict(expires_at=EXPIRY, scope_consented="search"), TypeError, "argument 'scope_consented': Can't extract `str` to `Vec`"),
        (dict(expires_at=EXPIRY, resource_authority=None), TypeError, "argument 'resource_authority': 'NoneType' object cannot be converted to 'Sequence'"),
        (dict(expires_at=EXPIRY, resource_authority=[b"db"]), TypeError, "argument 'resource_authority': 'bytes' object cannot be converted to 'PyString'"),
        (dict(expires_at=EXPIRY, source=1), TypeError, "argument 'source': 'int' object cannot be converted to 'PyString'"),
        (dict(expires_at=EXPIRY, source="Policy"), ValueError, 'unknown authority source "Policy" ' + QUOTED_SOURCES),
        (dict(expires_at=EXPIRY, source='x"\\\n\x00\u200b'), ValueError, r'unknown authority source "x\"\\\n\0\u{200b}" ' + QUOTED_SOURCES),
        (dict(expires_at=EXPIRY, source=""), ValueError, 'unknown authority source "" ' + QUOTED_SOURCES),
        # Conversions run in parameter order: the expiry is reported before the source.
        (dict(expires_at=None, source="Policy"), TypeError, "argument 'expires_at': 'NoneType' object cannot be converted to 'PyDateTime'"),
        (dict(expires_at=EXPIRY, scope_consented="a", source="Policy"), TypeError, "argument 'scope_consented': Can't extract `str` to `Vec`"),
    ],
)
def test_authorize_argument_errors(kwargs, exception, message):
    identity = HumanIdentity.from_idp("https://idp.example", "alice")
    with pytest.raises(exception) as raised:
        identity.authorize(**kwargs)
    assert type(raised.value) is exception
    assert str(raised.value) == message


def test_authorize_signature():
    identity = HumanIdentity.from_idp("https://idp.example", "alice")
    assert list(inspect.signature(identity.authorize).parameters) == [
        "expires_at", "scope_consented", "resource_authority", "source"
    ]
    assert inspect.signature(identity.authorize).parameters["source"].default is None


@NEEDS_AUTHORIZATION_CLASS
@pytest.mark.parametrize(
    "identity, source, expected_source",
    [
        (HumanIdentity.from_idp(" https://idp.example ", "alice"), None, "asserted"),
        (HumanIdentity.from_idp("https://idp.example", "alice"), "asserted", "asserted"),
        (HumanIdentity.from_spiffe("spiffe://td/api"), "policy", "policy"),
        (HumanIdentity.from_spiffe("spiffe://td/api"), "attested", "attested"),
    ],
)
def test_authorize(identity, source, expected_source):
    before = dt.datetime.now(UTC).replace(microsecond=0)
    grant = identity.authorize(EXPIRY, ["search", "a", "search"], ("db/*", ""), source)
    after = dt.datetime.now(UTC)
    assert type(grant) is orvane.HumanAuthorization
    assert (grant.principal_did, grant.issuer, grant.subject, grant.kind) == (
        identity.did, identity.issuer, identity.subject, identity.kind
    )
    assert grant.entitlement_source == expected_source
    assert grant.expires_at == EXPIRY
    assert before <= grant.authorized_at <= after
    assert grant.scope_consented == ["search", "a", "search"]
    assert grant.resource_authority == ["db/*", ""]


@NEEDS_AUTHORIZATION_CLASS
def test_authorize_defaults_and_a_past_expiry():
    identity = HumanIdentity.from_idp("https://idp.example", "alice")
    past = dt.datetime(2001, 1, 1, tzinfo=UTC)
    grant = identity.authorize(expires_at=past)
    assert grant.expires_at == past
    assert grant.entitlement_source == "asserted"
    assert grant.scope_consented == [] and grant.resource_authority == []
