"""OidcProvider, VerifiedHumanPrincipal and issue_on_behalf_of: the binding
contract (signatures, docstrings, reprs, argument conversion, exception
classes), and ID tokens minted by independent peers (python3-jwt over keys
made by python3-cryptography, RS256 with 2048-bit keys, ES256 and EdDSA),
registered one by one and from JWKS documents that python3-jwt writes.
The ordered rules of validation and their boundaries at a fixed clock are
the C++ tests' concern; here the clock is the system's."""

import base64
import datetime as dt
import inspect
import json
import time

import jwt
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

import orvane
from orvane import (
    CapabilityCredential,
    ConsentViolationError,
    HumanIdentity,
    OidcProvider,
    OidcValidationError,
    TrustAnchor,
    ValidationError,
    VerifiedHumanPrincipal,
    issue_on_behalf_of,
)
from reference_codecs import b64url, p256_jwk

UTC = dt.timezone.utc
ISSUER = "https://idp.example"
AUDIENCE = "client-1"
AGENT = "did:key:z6MkAgentOne"
OTHER_AGENT = "did:key:z6MkAgentTwo"
NO_KEY = "OIDC token validation failed: no trusted key validated the token signature"


def refused(payload):
    return "OIDC token validation failed: " + payload


class Idp:
    """An identity provider with one key of each algorithm, made by cryptography."""

    def __init__(self):
        self.keys = {
            "RS256": rsa.generate_private_key(public_exponent=65537, key_size=2048),
            "ES256": ec.generate_private_key(ec.SECP256R1()),
            "EdDSA": ed25519.Ed25519PrivateKey.generate(),
        }

    def token(self, alg="EdDSA", headers=None, **overrides):
        claims = {"iss": ISSUER, "aud": AUDIENCE, "sub": "alice", "email": "alice@example.com",
                  "exp": int(time.time()) + 3600, "iat": int(time.time()), "scope": "read write"}
        claims.update(overrides)
        claims = {name: value for name, value in claims.items() if value is not None}
        return jwt.encode(claims, self.keys[alg], algorithm=alg, headers=headers)

    def public(self, alg):
        return self.keys[alg].public_key()

    def raw_ed25519(self):
        return self.public("EdDSA").public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)

    def sec1(self, compressed=True):
        form = serialization.PublicFormat.CompressedPoint if compressed else serialization.PublicFormat.UncompressedPoint
        return self.public("ES256").public_bytes(serialization.Encoding.X962, form)

    def rsa_members(self, key=None):
        numbers = (key or self.public("RS256")).public_numbers()
        return (b64url(numbers.n.to_bytes((numbers.n.bit_length() + 7) // 8, "big")),
                b64url(numbers.e.to_bytes((numbers.e.bit_length() + 7) // 8, "big")))

    def jwks(self, kids=("rsa", "ec", "ed")):
        documents = [
            json.loads(jwt.algorithms.RSAAlgorithm.to_jwk(self.public("RS256"))),
            p256_jwk(self.public("ES256")),
            json.loads(jwt.algorithms.OKPAlgorithm.to_jwk(self.public("EdDSA"))),
        ]
        return json.dumps({"keys": [{**key, "kid": kid} for key, kid in zip(documents, kids)]})

    def provider(self, leeway_secs=60):
        provider = OidcProvider(ISSUER, AUDIENCE, leeway_secs)
        provider.add_rsa_key(*self.rsa_members())
        provider.add_p256_key(self.sec1())
        provider.add_ed25519_key(self.raw_ed25519())
        return provider


@pytest.fixture(scope="module")
def idp():
    return Idp()


# ------------------------------------------------------------ the binding


def test_signatures_and_docstrings():
    assert OidcProvider.__text_signature__ == "(issuer, audience, leeway_secs=60)"
    assert OidcProvider.__doc__ == "An OpenID Connect provider the org trusts, used to validate human ID tokens."
    methods = [name for name in vars(OidcProvider) if not name.startswith("_")]
    assert methods == ["add_ed25519_key", "add_p256_key", "add_rsa_key", "add_keys_from_jwks", "validate_id_token"]
    expected = {
        "add_ed25519_key": ("($self, public_key, kid=None)",
                            "Add an Ed25519 (`EdDSA`) signing key (32 bytes), optionally by `kid`."),
        "add_p256_key": ("($self, public_key, kid=None)",
                         "Add a P-256 (`ES256`) signing key (SEC1 bytes), optionally by `kid`."),
        "add_rsa_key": ("($self, n, e, kid=None)",
                        "Add an RSA (`RS256`) signing key from JWKS `n`/`e` (base64url), by `kid`."),
        "add_keys_from_jwks": ("($self, jwks)", "Import the provider's signing keys from its JWKS document."),
    }
    for name, (signature, doc) in expected.items():
        method = getattr(OidcProvider, name)
        assert (method.__text_signature__, method.__doc__) == (signature, doc)
    validate = OidcProvider.validate_id_token
    assert validate.__text_signature__ == "($self, id_token, expected_agent_did=None, expected_nonce=None)"
    assert "RFC 8693" in validate.__doc__ and "expected_nonce" in validate.__doc__

    assert VerifiedHumanPrincipal.__doc__ == "A human principal whose identity an IdP cryptographically attested."
    assert VerifiedHumanPrincipal.acted_by.__doc__ == (
        "The actor (`act.sub`) for an RFC 8693 on-behalf-of token, if present.")
    assert VerifiedHumanPrincipal.human_identity.__doc__ == "Mint this principal's stable DID from its IdP identity."
    with pytest.raises(TypeError):
        VerifiedHumanPrincipal()
    assert str(inspect.signature(issue_on_behalf_of)) == (
        "(anchor, agent_did, principal, tools, resource_authority, max_delegation_depth, valid_for_secs, "
        "resource_source=None)")
    names = orvane.__all__
    assert names.index("VerifiedHumanPrincipal") == names.index("OidcProvider") + 1
    assert names.index("issue_on_behalf_of") == names.index("OidcProvider") + 2


def test_constructor_arguments():
    OidcProvider("", "")
    OidcProvider(ISSUER, AUDIENCE, -5)
    OidcProvider(ISSUER, AUDIENCE, leeway_secs=2**63 - 1)
    with pytest.raises(TypeError):
        OidcProvider(ISSUER, AUDIENCE, None)
    with pytest.raises(TypeError):
        OidcProvider(ISSUER, b"aud")
    with pytest.raises(OverflowError):
        OidcProvider(ISSUER, AUDIENCE, 2**63)


def test_key_arguments(idp):
    provider = OidcProvider(ISSUER, AUDIENCE)
    with pytest.raises(TypeError):
        provider.add_ed25519_key(bytearray(idp.raw_ed25519()))
    with pytest.raises(TypeError):
        provider.add_ed25519_key(idp.raw_ed25519(), kid=5)
    with pytest.raises(TypeError):
        provider.add_rsa_key(b"n", "AQAB")
    with pytest.raises(TypeError):
        provider.add_keys_from_jwks({"keys": []})
    provider.add_ed25519_key(idp.raw_ed25519(), kid="k1")
    provider.add_ed25519_key(idp.raw_ed25519(), "k1")


def test_principal_properties_and_repr(idp):
    provider = idp.provider()
    token = idp.token(act={"sub": AGENT}, scope=" openid  email profile ", sub="o'brien")
    principal = provider.validate_id_token(token)
    assert principal.issuer == ISSUER
    assert principal.subject == "o'brien"
    assert principal.email == "alice@example.com"
    assert principal.acted_by == AGENT
    assert principal.expires_at == dt.datetime.fromtimestamp(jwt.decode(token, options={"verify_signature": False})
                                                             ["exp"], UTC)
    assert principal.expires_at.tzinfo is not None
    scopes = principal.scope
    assert scopes == ["openid", "email", "profile"]
    scopes.append("admin")
    assert principal.scope == ["openid", "email", "profile"]
    assert principal.scope is not principal.scope
    assert repr(principal) == "VerifiedHumanPrincipal(issuer='https://idp.example', subject='o'brien')"

    bare = provider.validate_id_token(idp.token(email=None, scope=None))
    assert (bare.email, bare.acted_by, bare.scope) == (None, None, [])
    identity = bare.human_identity()
    assert isinstance(identity, HumanIdentity)
    assert identity.did == HumanIdentity.from_idp(ISSUER, "alice").did
    blank = provider.validate_id_token(idp.token(sub=" "))
    with pytest.raises(ValidationError):
        blank.human_identity()


# ------------------------------------------------------------ independent peers


@pytest.mark.parametrize("alg", ["RS256", "ES256", "EdDSA"])
def test_tokens_minted_by_python_jwt_validate(idp, alg):
    principal = idp.provider().validate_id_token(idp.token(alg), expected_nonce=None)
    assert (principal.subject, principal.scope) == ("alice", ["read", "write"])


@pytest.mark.parametrize("alg,kid", [("RS256", "rsa"), ("ES256", "ec"), ("EdDSA", "ed")])
def test_keys_from_a_jwks_written_by_python_jwt(idp, alg, kid):
    provider = OidcProvider(ISSUER, AUDIENCE)
    provider.add_keys_from_jwks(idp.jwks())
    assert provider.validate_id_token(idp.token(alg, headers={"kid": kid})).subject == "alice"
    assert provider.validate_id_token(idp.token(alg)).subject == "alice"
    with pytest.raises(OidcValidationError, match="^" + NO_KEY + "$"):
        provider.validate_id_token(idp.token(alg, headers={"kid": "unknown"}))


def test_both_sec1_forms_of_one_key(idp):
    for compressed in (True, False):
        provider = OidcProvider(ISSUER, AUDIENCE)
        provider.add_p256_key(idp.sec1(compressed))
        assert provider.validate_id_token(idp.token("ES256")).subject == "alice"


def test_refused_keys(idp):
    provider = OidcProvider(ISSUER, AUDIENCE)
    short = rsa.generate_private_key(public_exponent=65537, key_size=1024).public_key()
    cases = [
        (lambda: provider.add_rsa_key(*idp.rsa_members(short)), "invalid RSA public key: modulus too small"),
        (lambda: provider.add_rsa_key(idp.rsa_members()[0], "AQ"), "invalid RSA public key: public exponent too small"),
        (lambda: provider.add_rsa_key(idp.rsa_members()[0] + "=", "AQAB"),
         "RSA 'n' base64url: invalid Base64 encoding"),
        (lambda: provider.add_ed25519_key(idp.raw_ed25519()[:31]), "Ed25519 public key must be 32 bytes"),
        (lambda: provider.add_ed25519_key(b"\x02" + bytes(31)),
         "invalid Ed25519 key: signature error: Cannot decompress Edwards point"),
        (lambda: provider.add_p256_key(idp.sec1()[:-1]), "invalid P-256 key: signature error"),
        (lambda: provider.add_keys_from_jwks("[]"), "JWKS missing 'keys' array"),
        (lambda: provider.add_keys_from_jwks(json.dumps(
            {"keys": [json.loads(jwt.algorithms.RSAAlgorithm.to_jwk(short))]})),
         "invalid RSA public key: modulus too small"),
    ]
    for add, payload in cases:
        with pytest.raises(OidcValidationError) as raised:
            add()
        assert str(raised.value) == refused(payload)
    # A token signed by the short key finds no key to verify it.
    with pytest.raises(OidcValidationError, match="^" + NO_KEY + "$"):
        provider.validate_id_token(idp.token("EdDSA"))


def test_p256_jwk_coordinates_must_keep_their_leading_zeros(idp):
    """Some JWK writers drop a coordinate's leading zero byte: such a key is
    refused, and the refusal names the coordinates' sizes."""
    ec_jwk = next(key for key in json.loads(idp.jwks())["keys"] if key["kty"] == "EC")

    def jwk_with(x_bytes, y_bytes):
        encode = lambda raw: base64.urlsafe_b64encode(raw).rstrip(b"=").decode()  # noqa: E731
        return json.dumps({"keys": [dict(ec_jwk, x=encode(x_bytes), y=encode(y_bytes))]})

    x, y = (base64.urlsafe_b64decode(ec_jwk[name] + "==") for name in ("x", "y"))
    for x_bytes, y_bytes in ((x[1:], y), (x, y[1:]), (x + b"\0", y), (b"", b"")):
        with pytest.raises(OidcValidationError) as raised:
            OidcProvider(ISSUER, AUDIENCE).add_keys_from_jwks(jwk_with(x_bytes, y_bytes))
        assert str(raised.value) == refused(
            "invalid P-256 key: JWK coordinates must be 32 bytes each, leading zero bytes kept; "
            f"'x' has {len(x_bytes)}, 'y' has {len(y_bytes)}")
    provider = OidcProvider(ISSUER, AUDIENCE)
    provider.add_keys_from_jwks(jwk_with(x, y))
    assert provider.validate_id_token(idp.token("ES256")).subject == "alice"


def test_a_failing_jwks_keeps_the_keys_before_it(idp):
    keys = json.loads(idp.jwks())["keys"]
    broken = dict(keys[1])
    del broken["y"]
    provider = OidcProvider(ISSUER, AUDIENCE)
    with pytest.raises(OidcValidationError, match=r"^OIDC token validation failed: JWK missing 'y'$"):
        provider.add_keys_from_jwks(json.dumps({"keys": [keys[0], broken, keys[2]]}))
    assert provider.validate_id_token(idp.token("RS256")).subject == "alice"
    with pytest.raises(OidcValidationError, match="^" + NO_KEY + "$"):
        provider.validate_id_token(idp.token("EdDSA"))


# ------------------------------------------------------------ validation


def test_refusals(idp):
    provider = idp.provider()
    hmac = jwt.encode({"iss": ISSUER, "aud": AUDIENCE, "sub": "alice", "exp": int(time.time()) + 60},
                      "a shared secret of some length", algorithm="HS256")
    unsigned = jwt.encode({"iss": ISSUER, "aud": AUDIENCE, "sub": "alice", "exp": int(time.time()) + 60},
                          None, algorithm="none")
    cases = [
        (hmac, None, None, NO_KEY),
        (unsigned, None, None, NO_KEY),
        (idp.token(headers={"crit": ["exp"]}), None, None,
         refused("token header names critical extensions ('crit'); none is understood")),
        (idp.token(exp=int(time.time()) - 3600), None, None, refused("token has expired")),
        (idp.token(exp=2**63 - 1), None, None, refused("token has expired")),
        (idp.token(exp=float(int(time.time()) + 600)), None, None, refused("token missing numeric 'exp'")),
        (idp.token(aud="client-2"), None, None, refused("token audience does not include 'client-1'")),
        (idp.token(aud=["client-2", 7]), None, None, refused("token audience does not include 'client-1'")),
        (idp.token(iss="https://evil.example"), None, None,
         refused("token issuer 'https://evil.example' does not match provider 'https://idp.example'")),
        (idp.token(nbf=int(time.time()) + 3600), None, None, refused("token is not yet valid (nbf)")),
        (idp.token(sub=""), None, None, refused("token missing non-empty 'sub'")),
        (idp.token(nonce="n-1"), None, "n-2", refused("token nonce does not match the expected value")),
        (idp.token(act={"sub": AGENT}), OTHER_AGENT, None,
         refused(f"token actor '{AGENT}' does not match the presenting agent '{OTHER_AGENT}'")),
        ("a.b", None, None, refused("ID token must have three dot-separated parts")),
    ]
    for token, agent, nonce, message in cases:
        with pytest.raises(OidcValidationError) as raised:
            provider.validate_id_token(token, agent, nonce)
        assert str(raised.value) == message, token
    assert provider.validate_id_token(idp.token(nonce="n-1"), expected_nonce="n-1").subject == "alice"
    assert provider.validate_id_token(idp.token(act={"sub": AGENT}), AGENT).acted_by == AGENT
    assert provider.validate_id_token(idp.token(), OTHER_AGENT).acted_by is None


MALFORMED_ACT = refused("token 'act' is not an object with a string 'sub'")


def test_members_as_the_standards_write_them(idp):
    """NumericDates with a fraction, "act" objects and "scope" strings, as
    python3-jwt writes them: what the standards allow validates, what a
    member says is never skipped, and a member of the wrong type is refused."""
    provider = idp.provider(leeway_secs=60)
    now = time.time()
    valid = [
        ({"nbf": now - 0.5}, None),
        ({"nbf": float(int(now) - 10)}, None),
        ({"nbf": now + 30.25}, None),  # within the leeway
        ({"nbf": -1.5}, None),
        ({"iat": now, "auth_time": now - 1.5}, None),
        ({"act": {"sub": AGENT, "iss": "https://agents.example", "act": {"sub": OTHER_AGENT}}}, AGENT),
        ({"scope": "openid email"}, None),
    ]
    for claims, agent in valid:
        principal = provider.validate_id_token(idp.token(**claims), agent)
        assert principal.subject == "alice", claims
    refusals = [
        ({"nbf": now + 3600.5}, None, refused("token is not yet valid (nbf)")),
        ({"nbf": int(now) + 120.75}, None, refused("token is not yet valid (nbf)")),
        ({"nbf": 1e300}, None, refused("token is not yet valid (nbf)")),
        ({"nbf": str(int(now) + 3600)}, None, refused("token 'nbf' is not a number")),
        ({"nbf": str(int(now) - 3600)}, None, refused("token 'nbf' is not a number")),
        ({"nbf": [int(now)]}, None, refused("token 'nbf' is not a number")),
        ({"nbf": False}, None, refused("token 'nbf' is not a number")),
        ({"act": {"sub": [OTHER_AGENT]}}, AGENT, MALFORMED_ACT),
        ({"act": OTHER_AGENT}, AGENT, MALFORMED_ACT),
        ({"act": {"sub": None}}, AGENT, MALFORMED_ACT),
        ({"act": {"iss": "https://agents.example"}}, AGENT, MALFORMED_ACT),
        ({"act": [{"sub": AGENT}]}, AGENT, MALFORMED_ACT),
        ({"act": {"sub": [AGENT]}}, None, MALFORMED_ACT),
    ]
    for claims, agent, message in refusals:
        with pytest.raises(OidcValidationError) as raised:
            provider.validate_id_token(idp.token(**claims), agent)
        assert str(raised.value) == message, claims


def test_scopes_are_separated_by_the_space_character_alone(idp):
    provider = idp.provider()
    cases = [
        ("openid  email profile ", ["openid", "email", "profile"]),
        ("read\u3000write", ["read\u3000write"]),
        ("read\twrite\nadmin", ["read\twrite\nadmin"]),
        ("read\u00a0write delete", ["read\u00a0write", "delete"]),
    ]
    for scope, scopes in cases:
        assert provider.validate_id_token(idp.token(scope=scope)).scope == scopes, scope
    # A scope that is not split grants none of the words it holds.
    principal = provider.validate_id_token(idp.token(scope="read\u3000write"))
    with pytest.raises(ConsentViolationError, match="^consent violation: 'read' was not consented to"):
        issue_on_behalf_of(TrustAnchor.generate(), AGENT, principal, ["read"], [], 1, 600)


def at_one_second(attempt):
    """Runs attempt(now) until the clock's second did not change during it."""
    for _ in range(5):
        now = int(time.time())
        result = attempt(now)
        if int(time.time()) == now:
            return result
    raise AssertionError("the clock kept moving")


def test_leeway_boundaries(idp):
    provider = idp.provider(leeway_secs=60)

    def outcome(now, **claims):
        try:
            provider.validate_id_token(idp.token(**{key: now + value for key, value in claims.items()}))
            return "valid"
        except OidcValidationError as error:
            return str(error)

    assert at_one_second(lambda now: outcome(now, exp=-60)) == "valid"
    assert at_one_second(lambda now: outcome(now, exp=-61)) == refused("token has expired")
    assert at_one_second(lambda now: outcome(now, nbf=60)) == "valid"
    assert at_one_second(lambda now: outcome(now, nbf=61)) == refused("token is not yet valid (nbf)")


def test_every_character_change_fails(idp):
    provider = idp.provider()
    token = idp.token("ES256")
    for at in range(len(token)):
        changed = token[:at] + ("B" if token[at] == "A" else "A") + token[at + 1:]
        with pytest.raises(OidcValidationError):
            provider.validate_id_token(changed)


# ------------------------------------------------------------ issuance


def test_issue_on_behalf_of(idp):
    anchor = TrustAnchor.generate()
    principal = idp.provider().validate_id_token(idp.token(act={"sub": AGENT}), AGENT)
    credential = issue_on_behalf_of(anchor, AGENT, principal, ["read"], ["repo:a"], 2, 600, "policy")
    assert isinstance(credential, CapabilityCredential)
    assert credential.subject_did() == AGENT
    credential.verify(anchor)
    claims = credential.claims()
    assert (claims.tools, claims.max_delegation_depth, claims.autonomy_level) == (["read"], 2, 0)
    assert claims.authorized_by is None and claims.resources is None and claims.budget_usd is None
    grant = claims.on_behalf_of
    assert grant.principal_did == principal.human_identity().did
    assert (grant.issuer, grant.subject, grant.kind) == (ISSUER, "alice", "human")
    assert grant.scope_consented == ["read", "write"]
    assert grant.resource_authority == ["repo:a"]
    assert grant.entitlement_source == "policy"
    assert grant.expires_at == principal.expires_at

    # One day asked for a token of one hour: the credential ends with the token.
    day = issue_on_behalf_of(anchor, AGENT, principal, ["read"], [], 2, 86400)
    assert day.expiration_date() == principal.expires_at
    assert day.claims().on_behalf_of.entitlement_source == "attested"


def test_issue_on_behalf_of_refusals(idp):
    anchor = TrustAnchor.generate()
    provider = idp.provider()
    principal = provider.validate_id_token(idp.token(act={"sub": AGENT}))
    with pytest.raises(OidcValidationError) as raised:
        issue_on_behalf_of(anchor, OTHER_AGENT, principal, ["read"], [], 1, 600)
    assert str(raised.value) == refused(f"token actor '{AGENT}' does not match the presenting agent '{OTHER_AGENT}'")
    with pytest.raises(ConsentViolationError, match="^consent violation: 'delete' was not consented to by the "
                                                    "authorizing principal$"):
        issue_on_behalf_of(anchor, AGENT, principal, ["read", "delete"], [], 1, 600)
    with pytest.raises(ValueError) as raised:
        issue_on_behalf_of(anchor, AGENT, principal, ["read"], [], 1, 600, "Policy")
    assert str(raised.value) == 'unknown authority source "Policy" (expected "attested", "policy" or "asserted")'
    with pytest.raises(TypeError):
        issue_on_behalf_of(anchor, AGENT, principal, "read", [], 1, 600)
    with pytest.raises(TypeError):
        issue_on_behalf_of(anchor, AGENT, principal, ["read"], "repo", 1, 600)
    with pytest.raises(TypeError):
        issue_on_behalf_of(anchor, AGENT, "principal", ["read"], [], 1, 600)
    with pytest.raises(TypeError):
        issue_on_behalf_of("anchor", AGENT, principal, ["read"], [], 1, 600)
    with pytest.raises(OverflowError):
        issue_on_behalf_of(anchor, AGENT, principal, ["read"], [], 2**32, 600)
    with pytest.raises(OverflowError):
        issue_on_behalf_of(anchor, AGENT, principal, ["read"], [], 1, -1)
    # The arguments are converted before the source's name is read.
    with pytest.raises(TypeError):
        issue_on_behalf_of(anchor, AGENT, principal, "read", [], 1, 600, "Policy")
    with pytest.raises(ValidationError):
        issue_on_behalf_of(anchor, AGENT, principal, [], [], 1, 600)

    # Accepted within the leeway after its exp, but no authorization can
    # begin after it ends.
    late = provider.validate_id_token(idp.token(exp=int(time.time()) - 30))
    with pytest.raises(ValidationError, match="on_behalf_of.expires_at"):
        issue_on_behalf_of(anchor, AGENT, late, ["read"], [], 1, 600)

    unscoped = provider.validate_id_token(idp.token(scope=None))
    anything = issue_on_behalf_of(anchor, AGENT, unscoped, ["delete"], [], 1, 600)
    assert anything.claims().on_behalf_of.entitlement_source == "asserted"


@pytest.mark.parametrize("bits", [2048, 3072, 4096])
def test_rs256_across_the_accepted_modulus_sizes(idp, bits):
    private = rsa.generate_private_key(public_exponent=65537, key_size=bits)
    provider = OidcProvider(ISSUER, AUDIENCE)
    provider.add_rsa_key(*idp.rsa_members(private.public_key()), kid="big")
    token = jwt.encode({"iss": ISSUER, "aud": [AUDIENCE], "sub": "alice", "exp": int(time.time()) + 60}, private,
                       algorithm="RS256", headers={"kid": "big"})
    assert provider.validate_id_token(token).subject == "alice"
    # Another key's signature, moved onto this token, verifies under no key here.
    forged = token.rsplit(".", 1)[0] + "." + idp.token("RS256").rsplit(".", 1)[1]
    with pytest.raises(OidcValidationError, match="^" + NO_KEY + "$"):
        provider.validate_id_token(forged)
