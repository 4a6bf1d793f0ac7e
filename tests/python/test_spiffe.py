"""SpiffeId, ValidatedSvid, SpiffeTrustBundle, issue_from_svid,
FederationBridge and FederatedIdentity: the binding contract (signatures,
docstrings, reprs, argument conversion, exception classes, objects that change
in place), and cross-checks with independent peers: JWT-SVIDs minted by
python3-jwt with keys made by cryptography validate here, and our JWKS export
loads in python3-jwt's PyJWKSet and verifies the same tokens. The RFC 8037
key comes from the JOSE cookbook. Every step's refusal, hostile input and
tampering are the C++ tests' concern."""

import datetime as dt
import json
import re
import time

import jwt
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519

import orvane
from orvane import (
    CapabilityCredential,
    FederatedIdentity,
    FederationBridge,
    SpiffeId,
    SpiffeTrustBundle,
    SvidValidationError,
    TrustAnchor,
    ValidatedSvid,
    ValidationError,
    issue_from_svid,
)
from reference_codecs import b64url, unb64url

EXP_2030 = 1893456000  # 2030-01-01T00:00:00Z
WEB = "spiffe://td1/ns/prod/sa/web"
UNKNOWN_LEVEL = ("unknown trust level '{}' (expected 'unverified', 'self_asserted', 'verified', or "
                 "'authoritative')")


def svid_error(payload):
    return "^" + re.escape("SVID validation failed: " + payload) + "$"


def raw_public(private):
    """The key bytes a bundle takes: Ed25519's 32 raw bytes, P-256's compressed SEC1 point."""
    if isinstance(private, ed25519.Ed25519PrivateKey):
        return private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return private.public_key().public_bytes(serialization.Encoding.X962,
                                             serialization.PublicFormat.CompressedPoint)


def new_key(alg):
    return ed25519.Ed25519PrivateKey.generate() if alg == "EdDSA" else ec.generate_private_key(ec.SECP256R1())


def mint(private, alg, sub=WEB, exp=EXP_2030, aud="api", kid=None, **claims):
    """A JWT-SVID signed by python3-jwt."""
    payload = {"sub": sub, "exp": exp, **claims}
    if aud is not None:
        payload["aud"] = aud
    return jwt.encode(payload, private, algorithm=alg, headers={"kid": kid} if kid else None)


def bundle_of(*keys):
    """A bundle of (private key, kid) pairs."""
    bundle = SpiffeTrustBundle()
    for private, kid in keys:
        if isinstance(private, ed25519.Ed25519PrivateKey):
            bundle.add_ed25519_key(raw_public(private), kid)
        else:
            bundle.add_p256_key(raw_public(private), kid=kid)
    return bundle


# ---------------------------------------------------------------- the binding contract

DOCS = {
    SpiffeId.parse: ("(s)", "Parse a SPIFFE ID from its `spiffe://...` URI form."),
    SpiffeId.uri: ("($self)", ""),
    SpiffeTrustBundle.add_ed25519_key: (
        "($self, public_key, kid=None)", "Add an Ed25519 (`EdDSA`) trust-domain key (32 bytes), optionally by `kid`."),
    SpiffeTrustBundle.add_p256_key: (
        "($self, public_key, kid=None)", "Add a P-256 (`ES256`) trust-domain key (SEC1 bytes), optionally by `kid`."),
    SpiffeTrustBundle.validate_jwt_svid: (
        "($self, jwt, expected_audience=None)",
        "Validate a JWT-SVID against this bundle, optionally requiring `expected_audience`."),
    SpiffeTrustBundle.to_jwks: ("($self)", "Export this bundle as a JWKS document (the portable WIMSE trust-bundle\n"
                                           "exchange form) for peers to import."),
    SpiffeTrustBundle.from_jwks: ("(jwks)", "Import a trust bundle from a peer's JWKS document."),
    issue_from_svid: ("(anchor, agent_did, svid, tools, max_delegation_depth, valid_for_secs)",
                      "Issue a capability credential to `agent_did`, gated on a validated SVID\n"
                      "(its SPIFFE ID is recorded as the credential's `authorized_by` provenance)."),
    FederationBridge.add_domain_from_jwks: (
        "($self, trust_domain, jwks, trust_level)",
        "Federate a peer domain by importing its JWKS trust-bundle export.\n"
        "`trust_level` is one of `unverified`/`self_asserted`/`verified`/`authoritative`."),
    FederationBridge.trusted_domains: ("($self)", "The trust domains this bridge federates."),
    FederationBridge.validate: ("($self, jwt_svid, expected_audience=None)",
                                "Validate a federated SVID, routing it to its trust domain's bundle."),
    FederatedIdentity.issue_credential: (
        "($self, anchor, agent_did, tools, max_delegation_depth, valid_for_secs)",
        "Issue a capability credential for this federated workload, signed by the\n"
        "relying org's own `anchor`."),
}


def test_signatures_and_docstrings():
    for method, (signature, doc) in DOCS.items():
        assert (method.__text_signature__, method.__doc__ or "") == (signature, doc), method.__name__
    assert isinstance(vars(SpiffeId)["parse"], staticmethod)
    assert isinstance(vars(SpiffeTrustBundle)["from_jwks"], staticmethod)


def test_classes_docstrings_and_constructors():
    assert SpiffeId.__doc__ == "A parsed SPIFFE ID (`spiffe://<trust_domain><path>`)."
    assert ValidatedSvid.__doc__ == "A successfully validated JWT-SVID."
    assert SpiffeTrustBundle.__doc__ == ("The set of public keys for a SPIFFE trust domain, used to validate "
                                         "JWT-SVIDs.")
    assert FederationBridge.__doc__ == ("A bridge that federates peer SPIFFE trust domains: import each peer's JWKS\n"
                                        "bundle, then validate SVIDs it signs.")
    assert FederatedIdentity.__doc__ == "A validated, federated workload identity from a peer trust domain."
    assert SpiffeTrustBundle.__text_signature__ == "()" and FederationBridge.__text_signature__ == "()"
    for cls in (SpiffeId, ValidatedSvid, FederatedIdentity):
        assert cls.__text_signature__ is None
        with pytest.raises(TypeError, match=rf"^No constructor defined for {cls.__name__}$"):
            cls()
    for cls in (SpiffeTrustBundle, FederationBridge):
        with pytest.raises(TypeError):
            cls(1)


def test_property_docstrings():
    assert ValidatedSvid.expires_at.__doc__ == "SVID expiry as an RFC 3339 timestamp string."
    assert FederatedIdentity.spiffe_id.__doc__ == "The workload's SPIFFE ID, as a `spiffe://...` URI."
    assert FederatedIdentity.trust_level.__doc__ == "The trust level assigned to the issuing domain."
    undocumented = [SpiffeId.trust_domain, SpiffeId.path, ValidatedSvid.spiffe_id, ValidatedSvid.audiences,
                    FederatedIdentity.trust_domain, FederatedIdentity.expires_at, FederatedIdentity.audiences]
    assert all(not prop.__doc__ for prop in undocumented)


def test_registration_order():
    names = orvane.__all__
    spiffe = names.index("SpiffeId")
    assert names[spiffe - 1] == "SignedTrustConfig"
    assert names[spiffe:spiffe + 5] == ["SpiffeId", "ValidatedSvid", "SpiffeTrustBundle", "issue_from_svid",
                                        "OidcProvider"]
    bridge = names.index("FederationBridge")
    assert names[bridge - 1] == "MockAgent" and names[bridge + 1] == "FederatedIdentity"
    assert names[bridge + 2] == "AuditLog"


def test_no_len_and_only_spiffe_id_has_a_repr():
    for obj in (SpiffeTrustBundle(), FederationBridge(), SpiffeId.parse("spiffe://td1")):
        with pytest.raises(TypeError):
            len(obj)
    for cls in (ValidatedSvid, SpiffeTrustBundle, FederationBridge, FederatedIdentity):
        assert cls.__repr__ is object.__repr__


# ---------------------------------------------------------------- SPIFFE IDs

@pytest.mark.parametrize("text, trust_domain, path", [
    ("spiffe://td1", "td1", ""),
    ("spiffe://td1/", "td1", "/"),
    ("spiffe://td1/ns/prod/sa/web", "td1", "/ns/prod/sa/web"),
    ("spiffe://Prod.Example:8443//a/../b?q=1#f", "Prod.Example:8443", "//a/../b?q=1#f"),
    ("spiffe://tdé/π", "tdé", "/π"),
])
def test_spiffe_id_parse(text, trust_domain, path):
    spiffe_id = SpiffeId.parse(text)
    assert (spiffe_id.trust_domain, spiffe_id.path, spiffe_id.uri()) == (trust_domain, path, text)
    assert repr(spiffe_id) == f"SpiffeId('{text}')"
    assert SpiffeId.parse(s=text).uri() == text


@pytest.mark.parametrize("text, payload", [
    ("https://td1/x", "not a SPIFFE ID: https://td1/x"),
    ("SPIFFE://td1", "not a SPIFFE ID: SPIFFE://td1"),
    ("spiffe:/td1", "not a SPIFFE ID: spiffe:/td1"),
    ("", "not a SPIFFE ID: "),
    ("spiffe://", "SPIFFE ID has an empty trust domain"),
    ("spiffe:///x", "SPIFFE ID has an empty trust domain"),
])
def test_spiffe_id_refusals(text, payload):
    with pytest.raises(SvidValidationError, match=svid_error(payload)) as caught:
        SpiffeId.parse(text)
    assert caught.value.args == ("SVID validation failed: " + payload,)


def test_spiffe_id_argument_types():
    with pytest.raises(TypeError, match="argument 's'"):
        SpiffeId.parse(b"spiffe://td1")
    with pytest.raises(TypeError):
        SpiffeId.parse()


# ---------------------------------------------------------------- bundles and JWKS

def cookbook_ed25519(vectors):
    with open(vectors / "jose-cookbook" / "curve25519" / "jws.json") as f:
        return json.load(f)["input"]["key"]


def test_rfc8037_key_exports_exactly_and_imports_from_the_cookbook(vectors):
    key = cookbook_ed25519(vectors)
    bundle = SpiffeTrustBundle()
    bundle.add_ed25519_key(unb64url(key["x"]), "k1")
    assert bundle.to_jwks() == ('{"keys":[{"crv":"Ed25519","kid":"k1","kty":"OKP",'
                                '"x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"}]}')
    # The cookbook's JWK as it stands ("use" and the private "d" are not read)
    # verifies an SVID its private key signs.
    imported = SpiffeTrustBundle.from_jwks(json.dumps({"keys": [key]}))
    assert imported.to_jwks() == '{"keys":[{"crv":"Ed25519","kty":"OKP","x":"%s"}]}' % key["x"]
    private = ed25519.Ed25519PrivateKey.from_private_bytes(unb64url(key["d"]))
    assert imported.validate_jwt_svid(mint(private, "EdDSA"), "api").spiffe_id.uri() == WEB


def test_empty_bundle_and_kinds_of_kid():
    assert SpiffeTrustBundle().to_jwks() == '{"keys":[]}'
    assert SpiffeTrustBundle.from_jwks('{"keys":[]}').to_jwks() == '{"keys":[]}'
    key = raw_public(new_key("EdDSA"))
    bundle = SpiffeTrustBundle()
    for kid in ("k", "k", None, "", 'q"\\\té'):
        bundle.add_ed25519_key(key, kid)
    kids = [jwk.get("kid") for jwk in json.loads(bundle.to_jwks())["keys"]]
    assert kids == ["k", "k", None, "", 'q"\\\té']
    assert 'q\\"\\\\\\té' in bundle.to_jwks()  # escaped as JSON, non-ASCII kept as UTF-8
    assert SpiffeTrustBundle.from_jwks(bundle.to_jwks()).to_jwks() == bundle.to_jwks()


def test_compressed_p256_key_exports_both_coordinates():
    private = new_key("ES256")
    bundle = SpiffeTrustBundle()
    bundle.add_p256_key(raw_public(private), "k2")
    jwk = json.loads(bundle.to_jwks())["keys"][0]
    numbers = private.public_key().public_numbers()
    assert list(jwk) == ["crv", "kid", "kty", "x", "y"]
    assert (jwk["crv"], jwk["kty"], jwk["kid"]) == ("P-256", "EC", "k2")
    assert len(jwk["x"]) == len(jwk["y"]) == 43
    assert (unb64url(jwk["x"]), unb64url(jwk["y"])) == (numbers.x.to_bytes(32, "big"), numbers.y.to_bytes(32, "big"))
    assert SpiffeTrustBundle.from_jwks(bundle.to_jwks()).to_jwks() == bundle.to_jwks()


@pytest.mark.parametrize("jwks, payload", [
    ('{"keys":[{"kty":"OKP"}]}', "JWK missing 'x'"),
    ('{"keys":[{"kty":"EC","x":"AAAA"}]}', "JWK missing 'y'"),
    ('{"keys":{}}', "JWKS missing 'keys' array"),
    ('[]', "JWKS missing 'keys' array"),
    ('{"keys":[{"kty":"EC","crv":"P-384","x":"%s","y":"%s"}]}' % ("A" * 64, "A" * 64),
     "invalid P-256 key: signature error"),
])
def test_from_jwks_refusals(jwks, payload):
    with pytest.raises(SvidValidationError, match=svid_error(payload)):
        SpiffeTrustBundle.from_jwks(jwks)


def test_from_jwks_skips_rsa_and_reports_bad_json():
    assert SpiffeTrustBundle.from_jwks('{"keys":[{"kty":"RSA","n":"AQAB","e":"AQAB"},{}]}').to_jwks() == '{"keys":[]}'
    with pytest.raises(SvidValidationError, match=r"^SVID validation failed: JWKS JSON: .+ at line 1 column \d+$"):
        SpiffeTrustBundle.from_jwks("{")


def test_add_key_arguments_and_refusals():
    bundle = SpiffeTrustBundle()
    key = raw_public(new_key("EdDSA"))
    with pytest.raises(TypeError, match="argument 'public_key'"):
        bundle.add_ed25519_key(bytearray(key))
    with pytest.raises(TypeError, match="argument 'kid'"):
        bundle.add_ed25519_key(key, 5)
    with pytest.raises(SvidValidationError, match=svid_error("Ed25519 public key must be 32 bytes")):
        bundle.add_ed25519_key(key[:31])
    with pytest.raises(SvidValidationError, match=svid_error("invalid P-256 key: signature error")):
        bundle.add_p256_key(key, kid="k")
    assert bundle.to_jwks() == '{"keys":[]}'
    bundle.add_ed25519_key(public_key=key, kid="k")
    assert json.loads(bundle.to_jwks())["keys"][0]["kid"] == "k"


# ---------------------------------------------------------------- validation against peers

@pytest.mark.parametrize("alg", ["EdDSA", "ES256"])
def test_svids_minted_by_python_jwt_validate(alg):
    private = new_key(alg)
    bundle = bundle_of((private, "k1"))
    token = mint(private, alg, aud=["api", 7, "other", "api"], kid="k1", nbf=EXP_2030 - 1)
    svid = bundle.validate_jwt_svid(token, "api")
    assert svid.spiffe_id.uri() == WEB and svid.spiffe_id.trust_domain == "td1"
    assert svid.expires_at == "2030-01-01T00:00:00+00:00"
    assert svid.audiences == ["api", "other", "api"]
    assert bundle.validate_jwt_svid(jwt=token).audiences == ["api", "other", "api"]
    with pytest.raises(SvidValidationError, match=svid_error("JWT-SVID audience does not include 'API'")):
        bundle.validate_jwt_svid(token, expected_audience="API")


@pytest.mark.parametrize("alg", ["EdDSA", "ES256"])
def test_our_jwks_loads_in_python_jwt_and_verifies_the_same_tokens(alg):
    private = new_key(alg)
    bundle = bundle_of((new_key(alg), "other"), (private, "k1"))
    token = mint(private, alg, kid="k1")
    key_set = jwt.PyJWKSet.from_json(bundle.to_jwks())
    assert [key.key_id for key in key_set.keys] == ["other", "k1"]
    peer = jwt.decode(token, key_set["k1"].key, algorithms=[alg], audience="api")
    ours = SpiffeTrustBundle.from_jwks(bundle.to_jwks()).validate_jwt_svid(token, "api")
    assert (ours.spiffe_id.uri(), ours.audiences) == (peer["sub"], [peer["aud"]])


def test_refusals_reach_python_as_svid_validation_errors():
    ed, p256 = new_key("EdDSA"), new_key("ES256")
    bundle = bundle_of((ed, None))
    cases = [
        (mint(p256, "ES256"), "no trusted key validated the SVID signature"),
        (mint(ed, "EdDSA", exp=int(time.time()) - 1), "JWT-SVID has expired"),
        (mint(ed, "EdDSA", exp=1.5), "JWT-SVID missing numeric 'exp'"),
        (mint(ed, "EdDSA", sub="https://td1/x"), "not a SPIFFE ID: https://td1/x"),
        ("a.b", "JWT-SVID must have three dot-separated parts"),
        (mint(ed, "EdDSA", kid="nope"), "no trusted key validated the SVID signature"),
    ]
    for token, payload in cases:
        with pytest.raises(SvidValidationError, match=svid_error(payload)):
            bundle.validate_jwt_svid(token, "api")
    with pytest.raises(SvidValidationError, match=svid_error("no trusted key validated the SVID signature")):
        SpiffeTrustBundle().validate_jwt_svid(mint(ed, "EdDSA"))
    with pytest.raises(TypeError, match="argument 'expected_audience'"):
        bundle.validate_jwt_svid(mint(ed, "EdDSA"), 1)


CRITICAL = [["exp"], [], "b64", None]


@pytest.mark.parametrize("crit", CRITICAL, ids=repr)
@pytest.mark.parametrize("alg", ["EdDSA", "ES256"])
def test_critical_header_extensions_are_refused_once_the_signature_holds(alg, crit):
    private = new_key(alg)
    bundle = bundle_of((private, None))
    token = jwt.encode({"sub": WEB, "exp": EXP_2030, "aud": "api"}, private, algorithm=alg, headers={"crit": crit})
    assert json.loads(unb64url(token.split(".")[0]))["crit"] == crit
    with pytest.raises(SvidValidationError, match=svid_error(
            "JWT-SVID header names critical extensions ('crit'); none is understood")):
        bundle.validate_jwt_svid(token, "api")
    forged = jwt.encode({"sub": WEB, "exp": EXP_2030, "aud": "api"}, new_key(alg), algorithm=alg,
                        headers={"crit": crit})
    with pytest.raises(SvidValidationError, match=svid_error("no trusted key validated the SVID signature")):
        bundle.validate_jwt_svid(forged, "api")


def test_validated_svid_hands_out_copies():
    private = new_key("EdDSA")
    svid = bundle_of((private, None)).validate_jwt_svid(mint(private, "EdDSA"))
    first, second = svid.spiffe_id, svid.spiffe_id
    assert first is not second and first.uri() == second.uri() and first != second
    svid.audiences.append("x")
    assert svid.audiences == ["api"]
    with pytest.raises(AttributeError):
        svid.expires_at = "x"


# ---------------------------------------------------------------- issuance

@pytest.fixture(scope="module")
def svid():
    private = new_key("EdDSA")
    return bundle_of((private, None)).validate_jwt_svid(mint(private, "EdDSA", exp=int(time.time()) + 60))


def test_issue_from_svid(svid):
    anchor = TrustAnchor.generate()
    credential = issue_from_svid(anchor, "did:web:agents.example:a1", svid, ("search", "fetch"), 2, 86400)
    assert isinstance(credential, CapabilityCredential)
    credential.verify(anchor)
    claims = credential.claims()
    assert (claims.authorized_by, claims.tools, claims.max_delegation_depth) == (WEB, ["search", "fetch"], 2)
    assert claims.on_behalf_of is None and credential.credential_status is None
    assert credential.subject_did() == "did:web:agents.example:a1"
    # A day, though the SVID expires in a minute.
    assert credential.expiration_date() - credential.issuance_date == dt.timedelta(days=1)


def test_issue_from_svid_arguments(svid):
    anchor = TrustAnchor.generate()
    agent = "did:web:agents.example:a1"
    with pytest.raises(TypeError, match="argument 'tools'"):
        issue_from_svid(anchor, agent, svid, "search", 1, 60)
    with pytest.raises(TypeError, match="argument 'tools'"):
        issue_from_svid(anchor, agent, svid, ["search", 1], 1, 60)
    with pytest.raises(TypeError, match="argument 'svid'"):
        issue_from_svid(anchor, agent, svid.spiffe_id, ["search"], 1, 60)
    with pytest.raises(TypeError, match="argument 'anchor'"):
        issue_from_svid(svid, agent, svid, ["search"], 1, 60)
    with pytest.raises(OverflowError):
        issue_from_svid(anchor, agent, svid, ["search"], -1, 60)
    with pytest.raises(OverflowError):
        issue_from_svid(anchor, agent, svid, ["search"], 2 ** 32, 60)
    with pytest.raises(OverflowError):
        issue_from_svid(anchor, agent, svid, ["search"], 1, 2 ** 64)
    with pytest.raises(ValidationError):
        issue_from_svid(anchor, agent, svid, ["search"], 11, 60)
    with pytest.raises(ValidationError):
        issue_from_svid(anchor, agent, svid, [], 1, 60)


# ---------------------------------------------------------------- the federation bridge

@pytest.fixture
def federation():
    """Domain a.example with an Ed25519 key at verified, b.example with a P-256 key at authoritative."""
    keys = {"a.example": new_key("EdDSA"), "b.example": new_key("ES256")}
    bridge = FederationBridge()
    bridge.add_domain_from_jwks("a.example", bundle_of((keys["a.example"], "a1")).to_jwks(), "verified")
    bridge.add_domain_from_jwks(trust_domain="b.example", jwks=bundle_of((keys["b.example"], None)).to_jwks(),
                                trust_level="AUTHORITATIVE")
    return bridge, keys


def test_bridge_validates_each_domain_at_its_level(federation):
    bridge, keys = federation
    assert sorted(bridge.trusted_domains()) == ["a.example", "b.example"]
    for domain, alg, level in (("a.example", "EdDSA", "verified"), ("b.example", "ES256", "authoritative")):
        identity = bridge.validate(mint(keys[domain], alg, sub=f"spiffe://{domain}/web"), "api")
        assert isinstance(identity.spiffe_id, str) and identity.spiffe_id == f"spiffe://{domain}/web"
        assert (identity.trust_domain, identity.trust_level) == (domain, level)
        assert identity.expires_at == "2030-01-01T00:00:00+00:00" and identity.audiences == ["api"]


def test_bridge_refusals(federation):
    bridge, keys = federation
    cases = [
        (mint(keys["b.example"], "ES256", sub="spiffe://a.example/x"), "no trusted key validated the SVID signature"),
        (mint(keys["a.example"], "EdDSA", sub="spiffe://c.example/x"), "trust domain 'c.example' is not federated"),
        (mint(keys["a.example"], "EdDSA", sub="spiffe://A.example/x"), "trust domain 'A.example' is not federated"),
        ("no-dot", "malformed JWT"),
        ("h." + b64url(b'{"exp":1}') + ".s", "JWT missing sub"),
        ("h." + b64url(b'{"sub":"spiffe://a.example"}'), "JWT-SVID must have three dot-separated parts"),
        (mint(keys["a.example"], "EdDSA", sub="spiffe://a.example", aud="other"),
         "JWT-SVID audience does not include 'api'"),
    ]
    for token, payload in cases:
        with pytest.raises(SvidValidationError, match=svid_error(payload)):
            bridge.validate(token, "api")
    assert FederationBridge().trusted_domains() == []
    with pytest.raises(SvidValidationError, match=svid_error("trust domain 'a.example' is not federated")):
        FederationBridge().validate(mint(keys["a.example"], "EdDSA", sub="spiffe://a.example"))


@pytest.mark.parametrize("crit", CRITICAL, ids=repr)
def test_bridge_refuses_critical_header_extensions_once_the_signature_holds(federation, crit):
    bridge, keys = federation
    for domain, alg in (("a.example", "EdDSA"), ("b.example", "ES256")):
        claims = {"sub": f"spiffe://{domain}/web", "exp": EXP_2030, "aud": "api"}
        token = jwt.encode(claims, keys[domain], algorithm=alg, headers={"crit": crit})
        with pytest.raises(SvidValidationError, match=svid_error(
                "JWT-SVID header names critical extensions ('crit'); none is understood")):
            bridge.validate(token, "api")
        forged = jwt.encode(claims, new_key(alg), algorithm=alg, headers={"crit": crit})
        with pytest.raises(SvidValidationError, match=svid_error("no trusted key validated the SVID signature")):
            bridge.validate(forged, "api")


def test_trust_level_spellings_and_a_refused_level_changes_nothing(federation):
    bridge, keys = federation
    token = mint(keys["a.example"], "EdDSA", sub="spiffe://a.example/x")
    jwks = bundle_of((keys["a.example"], None)).to_jwks()
    bridge.add_domain_from_jwks("a.example", jwks, "Self-Asserted")
    assert bridge.validate(token).trust_level == "self_asserted"
    for level, jwks_text in (("trusted", jwks), ("Trusted", "{"), ("", "{")):
        with pytest.raises(ValueError, match="^" + re.escape(UNKNOWN_LEVEL.format(level.lower())) + "$"):
            bridge.add_domain_from_jwks("a.example", jwks_text, level)
    with pytest.raises(ValueError):
        bridge.add_domain_from_jwks("z.example", "{", "trusted")
    assert sorted(bridge.trusted_domains()) == ["a.example", "b.example"]
    assert bridge.validate(token).trust_level == "self_asserted"
    with pytest.raises(TypeError, match="argument 'trust_level'"):
        bridge.add_domain_from_jwks("a.example", jwks, None)


def test_readding_a_domain_replaces_it_and_a_failed_import_keeps_it(federation):
    bridge, keys = federation
    old = mint(keys["a.example"], "EdDSA", sub="spiffe://a.example/x")
    before = bridge.validate(old)
    with pytest.raises(SvidValidationError, match=svid_error("JWK missing 'x'")):
        bridge.add_domain_from_jwks("a.example", '{"keys":[{"kty":"OKP"}]}', "unverified")
    assert bridge.validate(old).trust_level == "verified"

    replacement = new_key("EdDSA")
    bridge.add_domain_from_jwks("a.example", bundle_of((replacement, None)).to_jwks(), "unverified")
    with pytest.raises(SvidValidationError, match=svid_error("no trusted key validated the SVID signature")):
        bridge.validate(old)
    after = bridge.validate(mint(replacement, "EdDSA", sub="spiffe://a.example/x"))
    assert (before.trust_level, after.trust_level) == ("verified", "unverified")


def test_federated_identity_issues_credentials(federation):
    bridge, keys = federation
    bridge.add_domain_from_jwks("a.example", bundle_of((keys["a.example"], None)).to_jwks(), "unverified")
    identity = bridge.validate(mint(keys["a.example"], "EdDSA", sub="spiffe://a.example/web"), "api")
    anchor = TrustAnchor.generate()
    credential = identity.issue_credential(anchor, "did:web:agents.example:a1", ["search"], 1, 600)
    credential.verify(anchor)
    assert credential.claims().authorized_by == "spiffe://a.example/web"
    with pytest.raises(TypeError, match="argument 'tools'"):
        identity.issue_credential(anchor, "did:web:agents.example:a1", "search", 1, 600)
    with pytest.raises(OverflowError):
        identity.issue_credential(anchor, "did:web:agents.example:a1", ["search"], 1, -1)
    with pytest.raises(ValidationError):
        identity.issue_credential(anchor, "did:web:agents.example:a1", ["search"], 11, 600)
