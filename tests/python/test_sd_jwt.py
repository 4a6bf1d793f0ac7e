import hashlib
import inspect
import json
import time
from datetime import datetime

import jwt
import pytest
from cryptography.hazmat.primitives.asymmetric import ec, ed25519

from orvane import (
    CapabilityClaims,
    CredentialError,
    CredentialExpiredError,
    DidError,
    DisclosedCredential,
    OrvaneError,
    SdJwt,
    TrustAnchor,
    ValidationError,
)
from reference_codecs import b64url, compact_jws, peer_signer, unb64url

SUBJECT = "did:key:z6MkAgentSubject"

# The example disclosure of the SD-JWT specification and its published digest.
PUBLISHED_DISCLOSURE = "WyI2cU1RdlJMNWhhaiIsICJmYW1pbHlfbmFtZSIsICJNw7ZiaXVzIl0"
PUBLISHED_DIGEST = "uutlBuYeMDyjLLTpf6Jxi7yNkEF35jdyWMn9U7b_RYY"


def digest(disclosure: str) -> str:
    return b64url(hashlib.sha256(disclosure.encode()).digest())


def claims(**overrides):
    fields = dict(tools=["search", "email"], max_delegation_depth=2, valid_for_secs=3600, autonomy_level=1)
    fields.update(overrides)
    return CapabilityClaims(**fields)


@pytest.fixture(scope="module")
def anchor():
    return TrustAnchor.create_did_key("ed25519")


@pytest.fixture(scope="module")
def sd_jwt(anchor):
    return SdJwt.from_capability(anchor, SUBJECT, claims(), 600)


def peer_key(anchor):
    raw = anchor.public_key.bytes
    if anchor.algorithm == "ed25519":
        return ed25519.Ed25519PublicKey.from_public_bytes(raw)
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), raw)


# ---------------------------------------------------------------- independent peers


@pytest.mark.parametrize("algorithm, jose", [("ed25519", "EdDSA"), ("p256", "ES256")])
def test_pyjwt_verifies_our_issuer_jwt(algorithm, jose):
    issuer = TrustAnchor.create_did_key(algorithm)
    issued = SdJwt.from_capability(issuer, SUBJECT, claims(budget_usd=9), 300)
    compact = issued.as_str()
    token, *disclosures, last = compact.split("~")
    assert last == ""

    payload = jwt.decode(token, peer_key(issuer), algorithms=[jose], options={"require": ["exp", "iat"]})
    assert jwt.get_unverified_header(token) == {"alg": jose, "kid": issuer.did + "#key-1", "typ": "sd+jwt"}
    assert payload["iss"] == issuer.did and payload["sub"] == SUBJECT
    assert payload["vct"] == "OrvaneCapability" and payload["_sd_alg"] == "sha-256"
    assert payload["exp"] - payload["iat"] == 300
    assert len(unb64url(token.split(".")[2])) == 64
    # The signed digests are SHA-256 of exactly the disclosures handed out.
    assert payload["_sd"] == sorted(digest(d) for d in disclosures)
    decoded = [json.loads(unb64url(d)) for d in disclosures]
    assert [name for _, name, _ in decoded] == ["autonomy_level", "budget_usd", "max_delegation_depth", "tools"]
    assert all(len(unb64url(salt)) == 16 for salt, _, _ in decoded)
    assert [value for _, _, value in decoded] == [1, 9, 2, ["search", "email"]]

    with pytest.raises(jwt.InvalidSignatureError):
        jwt.decode(token, peer_key(TrustAnchor.create_did_key(algorithm)), algorithms=[jose])


@pytest.mark.parametrize("jose", ["EdDSA", "ES256"])
def test_we_verify_a_peer_issued_sd_jwt_with_the_published_disclosure(jose):
    private, did = peer_signer(jose)
    own = b64url(json.dumps(["c2FsdA", "tools", ["a", "b"]]).encode())
    payload = {
        "_sd": [PUBLISHED_DIGEST, digest(own)],
        "exp": int(time.time()) + 60,
        "iat": 1_700_000_000,
        "iss": did,
        "sub": SUBJECT,
        "vct": "PeerCredential",
    }
    token = jwt.encode(payload, private, algorithm=jose, headers={"typ": "sd+jwt"})
    verifier = TrustAnchor.from_did_key(did)

    # Our digest of the published disclosure must be the published digest,
    # or the signed _sd set would not admit it.
    disclosed = SdJwt.verify_presentation(f"{token}~{PUBLISHED_DISCLOSURE}~{own}~", verifier)
    assert json.loads(disclosed.disclosed_json) == {"family_name": "Möbius", "tools": ["a", "b"]}
    assert disclosed.vct == "PeerCredential"
    assert disclosed.issued_at == "2023-11-14T22:13:20+00:00"

    payload["_sd"] = [digest(own)]
    unlisted = jwt.encode(payload, private, algorithm=jose, headers={"typ": "sd+jwt"})
    with pytest.raises(CredentialError, match="presented disclosure is not in the signed _sd set"):
        SdJwt.verify_presentation(f"{unlisted}~{PUBLISHED_DISCLOSURE}~", verifier)

    # A claim is disclosed once, and never beside a value signed in the
    # clear: the holder does not choose among the issuer's values.
    wider = b64url(json.dumps(["c2FsdDI", "tools", ["a", "b", "admin"]]).encode())
    subject = b64url(json.dumps(["c2FsdDM", "sub", "did:key:z6MkSomeoneElse"]).encode())
    payload["_sd"] = [digest(own), digest(wider), digest(subject)]
    both = jwt.encode(payload, private, algorithm=jose, headers={"typ": "sd+jwt"})
    assert json.loads(SdJwt.verify_presentation(f"{both}~{wider}~", verifier).disclosed_json) == {
        "tools": ["a", "b", "admin"]}
    for presented, message in [([own, wider], "claim 'tools' is disclosed more than once"),
                               ([wider, own], "claim 'tools' is disclosed more than once"),
                               ([own, own], "claim 'tools' is disclosed more than once"),
                               ([subject], "disclosed claim 'sub' is already in the signed payload")]:
        with pytest.raises(CredentialError) as raised:
            SdJwt.verify_presentation("~".join([both, *presented, ""]), verifier)
        assert str(raised.value) == "VC proof verification failed: " + message, presented

    payload["exp"] = 1_700_000_100
    expired = jwt.encode(payload, private, algorithm=jose)
    with pytest.raises(CredentialExpiredError, match=r"^credential expired at 2023-11-14T22:15:00\+00:00$"):
        SdJwt.verify_presentation(expired, verifier)


def peer_payload(did, **changes):
    payload = {"_sd": [], "exp": int(time.time()) + 60, "iat": 1_700_000_000, "iss": did, "sub": SUBJECT}
    payload.update(changes)
    return payload


ABSENT = object()


@pytest.mark.parametrize("sd_alg, accepted", [
    (ABSENT, True), ("sha-256", True), ("sha-512", False), ("SHA-256", False), (1, False), (None, False)],
    ids=["absent", "sha-256", "sha-512", "SHA-256", "1", "null"])
def test_digests_are_read_only_as_sha256(sd_alg, accepted):
    private, did = peer_signer("EdDSA")
    own = b64url(json.dumps(["c2FsdA", "tools", ["a"]]).encode())
    payload = peer_payload(did, _sd=[digest(own)])
    if sd_alg is not ABSENT:
        payload["_sd_alg"] = sd_alg
    token = jwt.encode(payload, private, algorithm="EdDSA", headers={"typ": "sd+jwt"})
    presentation = f"{token}~{own}~"
    verifier = TrustAnchor.from_did_key(did)
    if accepted:
        assert json.loads(SdJwt.verify_presentation(presentation, verifier).disclosed_json) == {"tools": ["a"]}
    else:
        with pytest.raises(CredentialError, match=r"^VC proof verification failed: '_sd_alg' must be 'sha-256'$"):
            SdJwt.verify_presentation(presentation, verifier)


@pytest.mark.parametrize("crit", [["exp"], [], "b64", None], ids=repr)
@pytest.mark.parametrize("jose", ["EdDSA", "ES256"])
def test_critical_header_extensions_are_refused_once_the_signature_holds(jose, crit):
    private, did = peer_signer(jose)
    verifier = TrustAnchor.from_did_key(did)
    token = jwt.encode(peer_payload(did), private, algorithm=jose, headers={"crit": crit})
    with pytest.raises(CredentialError, match=r"^VC proof verification failed: header names critical extensions "
                                              r"\('crit'\); none is understood$"):
        SdJwt.verify_presentation(token, verifier)
    stranger, _ = peer_signer(jose)
    forged = jwt.encode(peer_payload(did), stranger, algorithm=jose, headers={"crit": crit})
    with pytest.raises((DidError, CredentialError)) as raised:
        SdJwt.verify_presentation(forged, verifier)
    assert "signature" in str(raised.value) and "crit" not in str(raised.value)


@pytest.mark.parametrize("header, message", [
    (b'{"alg":"EdDSA","crit":["exp"],"crit":["exp"]}', "JSON: "),
    (b'{"alg":"EdDSA"} {"crit":["exp"]}', "JSON: "),
    (b'{"alg":"EdDSA","x":"\xff"}', "JSON: "),
    (b'[{"alg":"EdDSA"}]', "header missing alg"),
], ids=["crit-twice", "trailing-text", "not-utf8", "array"])
def test_a_signed_header_that_does_not_read_as_one_object_is_refused(header, message):
    private, did = peer_signer("EdDSA")
    verifier = TrustAnchor.from_did_key(did)
    token = compact_jws(private, header, json.dumps(peer_payload(did)).encode())
    with pytest.raises(CredentialError) as raised:
        SdJwt.verify_presentation(token, verifier)
    assert str(raised.value).startswith("VC proof verification failed: " + message), str(raised.value)


@pytest.mark.parametrize("disclosed, message", [
    (["c2FsdA", "tools", ["a"]], None),
    ([7, "tools", ["a"]], "disclosure must be [salt, name, value]"),
    ([None, "tools", ["a"]], "disclosure must be [salt, name, value]"),
    ([["c2FsdA"], "tools", ["a"]], "disclosure must be [salt, name, value]"),
    ([{"s": 1}, "tools", ["a"]], "disclosure must be [salt, name, value]"),
    (["c2FsdA", "...", ["a"]], "disclosed claim '...' is a reserved name"),
], ids=["text-salt", "integer-salt", "null-salt", "array-salt", "object-salt", "dots-name"])
def test_disclosure_salts_are_text_and_dots_name_no_claim(disclosed, message):
    private, did = peer_signer("ES256")
    own = b64url(json.dumps(disclosed).encode())
    token = jwt.encode(peer_payload(did, _sd=[digest(own)]), private, algorithm="ES256", headers={"typ": "sd+jwt"})
    verifier = TrustAnchor.from_did_key(did)
    if message is None:
        assert json.loads(SdJwt.verify_presentation(f"{token}~{own}~", verifier).disclosed_json) == {"tools": ["a"]}
        return
    with pytest.raises(CredentialError) as raised:
        SdJwt.verify_presentation(f"{token}~{own}~", verifier)
    assert str(raised.value) == "VC proof verification failed: " + message


# ---------------------------------------------------------------- the classes


def test_compact_form_round_trips(sd_jwt):
    compact = sd_jwt.as_str()
    assert compact.endswith("~") and compact.count("~") == 4
    assert SdJwt.parse(compact).as_str() == compact
    assert SdJwt.parse(compact.split("~")[0]).as_str() == compact.split("~")[0] + "~"
    assert sd_jwt.disclosable_claims() == ["autonomy_level", "max_delegation_depth", "tools"]


@pytest.mark.parametrize(
    "disclose, expected",
    [
        ([], {}),
        (["tools"], {"tools": ["search", "email"]}),
        (("tools", "autonomy_level", "not-a-claim"), {"autonomy_level": 1, "tools": ["search", "email"]}),
        (["max_delegation_depth"], {"max_delegation_depth": 2}),
    ],
)
def test_presentation_discloses_exactly_the_chosen_claims(anchor, sd_jwt, disclose, expected):
    presentation = sd_jwt.present(disclose)
    disclosed = SdJwt.verify_presentation(presentation, anchor)
    assert isinstance(disclosed, DisclosedCredential)
    assert disclosed.disclosed_json == json.dumps(expected, separators=(",", ":"), sort_keys=True)
    assert (disclosed.issuer, disclosed.subject, disclosed.vct) == (anchor.did, SUBJECT, "OrvaneCapability")
    if not disclose:
        assert presentation == sd_jwt.as_str().split("~")[0] + "~"


def test_instants_are_offset_texts_apart_by_the_lifetime(anchor, sd_jwt):
    disclosed = SdJwt.verify_presentation(sd_jwt.as_str(), anchor)
    issued, expires = (datetime.fromisoformat(text) for text in (disclosed.issued_at, disclosed.expires_at))
    assert disclosed.issued_at.endswith("+00:00") and disclosed.expires_at.endswith("+00:00")
    assert "." not in disclosed.issued_at
    assert (expires - issued).total_seconds() == 600


def test_claims_are_not_validated_and_not_changed(anchor):
    refused_by_validate = claims(tools=[], max_delegation_depth=99, accountable_party="Acme Legal")
    with pytest.raises(ValidationError):
        refused_by_validate.validate()
    issued = SdJwt.from_capability(anchor, SUBJECT, refused_by_validate, 60)
    assert issued.disclosable_claims() == ["autonomy_level", "max_delegation_depth", "tools"]
    assert "Acme" not in "".join(unb64url(d).decode() for d in issued.as_str().split("~")[1:])
    assert refused_by_validate.max_delegation_depth == 99


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda a: SdJwt.from_capability(a, SUBJECT, claims(), -1), OverflowError, ""),
        (lambda a: SdJwt.from_capability(a, SUBJECT, claims(), 2**64), OverflowError, ""),
        (lambda a: SdJwt.from_capability(a, SUBJECT, claims(), 2**64 - 1), ValidationError,
         "^value out of bounds for field 'valid_for_secs': "),
        (lambda a: SdJwt.from_capability("did:key:z6Mk", SUBJECT, claims(), 1), TypeError, "^argument 'anchor': "),
        (lambda a: SdJwt.from_capability(a, b"did", claims(), 1), TypeError, "^argument 'subject_did': "),
        (lambda a: SdJwt.from_capability(a, SUBJECT, {"tools": ["t"]}, 1), TypeError, "^argument 'claims': "),
        (lambda a: SdJwt.from_capability(a, SUBJECT, claims(), "1"), TypeError, "^argument 'valid_for_secs': "),
        (lambda a: SdJwt.from_capability(TrustAnchor.from_did_key(a.did), SUBJECT, claims(), 1), OrvaneError,
         "^cryptographic operation failed: "),
        (lambda a: SdJwt.parse(b"a.b.c"), TypeError, "^argument 's': "),
        (lambda a: SdJwt.parse("a.b"), CredentialError, "^VC proof verification failed: malformed SD-JWT: missing JWT$"),
        (lambda a: SdJwt.parse("a.b.c~!!~").present([]), CredentialError, "disclosure base64url: "),
        (lambda a: SdJwt.parse("a.b.c~!!~").disclosable_claims(), CredentialError, "disclosure base64url: "),
        (lambda a: SdJwt.parse("a.b.c").present("tools"), TypeError, "^argument 'disclose': "),
        (lambda a: SdJwt.verify_presentation(b"a.b.c", a), TypeError, "^argument 'presentation': "),
        (lambda a: SdJwt.verify_presentation("a.b.c", None), TypeError, "^argument 'anchor': "),
        (lambda a: SdJwt.verify_presentation("a.b", a), CredentialError, "JWT must have three parts$"),
        (lambda a: SdJwt.verify_presentation("a.b.c", a), CredentialError, "base64url: invalid Base64 length"),
    ],
)
def test_refusals(anchor, call, error, message):
    with pytest.raises(error, match=message):
        call(anchor)


def test_tampering_and_wrong_anchors_are_refused(anchor, sd_jwt):
    token = sd_jwt.as_str().split("~")[0]
    header, payload, signature = token.split(".")
    body = json.loads(unb64url(payload))
    body["sub"] = "did:key:z6MkSomeoneElse"
    forged = ".".join([header, b64url(json.dumps(body).encode()), signature])
    with pytest.raises(DidError):
        SdJwt.verify_presentation(forged, anchor)
    with pytest.raises(DidError):
        SdJwt.verify_presentation(sd_jwt.as_str(), TrustAnchor.create_did_key("ed25519"))
    with pytest.raises(CredentialError, match="alg 'EdDSA' does not match the anchor key algorithm P256$"):
        SdJwt.verify_presentation(sd_jwt.as_str(), TrustAnchor.create_did_key("p256"))
    # A key-binding JWT appended after the disclosures is not part of this format.
    with pytest.raises(CredentialError, match="presented disclosure is not in the signed _sd set"):
        SdJwt.verify_presentation(sd_jwt.present(["tools"]) + token, anchor)


def test_classes_have_no_constructor(sd_jwt):
    for cls in (SdJwt, DisclosedCredential):
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    with pytest.raises(AttributeError):
        sd_jwt.extra = 1


def test_text_signatures(sd_jwt):
    assert str(inspect.signature(SdJwt.from_capability)) == "(anchor, subject_did, claims, valid_for_secs)"
    assert str(inspect.signature(SdJwt.verify_presentation)) == "(presentation, anchor)"
    assert str(inspect.signature(sd_jwt.present)) == "(disclose)"
    assert str(inspect.signature(SdJwt.as_str)) == "(self, /)"
