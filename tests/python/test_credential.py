import base64
import copy
import datetime as dt
import hashlib
import inspect
import json
import weakref

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

import orvane
from orvane import (
    CapabilityClaims,
    CapabilityCredential,
    CredentialStatus,
    HumanAuthorization,
    LinkedDataProof,
    TrustAnchor,
)
from reference_codecs import signing_payload

UTC = dt.timezone.utc
AGENT = "did:key:z6MkAgentExample"
NO_HASH = (
    'credential carries no W3C payload hash (proof type "Ed25519Signature2020"); it is likely a newer credential '
    "format that this build does not support - upgrade the verifier, or reissue as w3c-linked-data"
)


def cannot(type_name, target):
    return f"'{type_name}' object cannot be converted to '{target}'"


def nanos(text):
    """Nanoseconds since the epoch of an RFC 3339 "Z" text with 0 to 9 fraction digits."""
    whole, _, fraction = text[:-1].partition(".")
    seconds = dt.datetime.fromisoformat(whole).replace(tzinfo=UTC).timestamp()
    return int(seconds) * 10**9 + int(fraction.ljust(9, "0"))


@pytest.fixture(scope="module")
def anchor():
    return TrustAnchor.generate()


def full_claims():
    grant = HumanAuthorization("did:web:idp.example:u:z1", "https://idp.example", "al\"ice\n",
                               dt.datetime(2200, 1, 1, tzinfo=UTC), ["search", "deploy"], ["db/*"],
                               dt.datetime(2020, 1, 1, tzinfo=UTC), "human", "policy")
    claims = CapabilityClaims(["search", "deploy"], 2, 3600, budget_usd=50, autonomy_level=1, model_version="m/1",
                              artifact_hash="sha256:00", authorized_by="ops \u00e9", accountable_party="acme",
                              on_behalf_of=grant, resources=["db/orders/*"], party_version=3,
                              party_commitment="ab" * 32)
    claims.require_approval("deploy")
    return claims


# ---------------------------------------------------------------- issue and verify


def test_issue_and_verify(anchor):
    before = dt.datetime.now(UTC).replace(microsecond=0)
    claims = full_claims()
    credential = CapabilityCredential.issue(anchor, AGENT, claims)
    after = dt.datetime.now(UTC)
    assert credential.verify(anchor) is None
    assert credential.verify(anchor, strict_issuer=False) is None
    assert credential.is_valid() is True
    assert credential.issuer == anchor.did and credential.subject_did() == AGENT
    assert credential.type == ["VerifiableCredential", "AgentCapabilityCredential"]
    assert len(credential.context) == 2 and credential.context[1].endswith("/orvane/v1")
    assert credential.credential_status is None
    assert before <= credential.issuance_date <= after
    assert credential.expiration_date() - credential.issuance_date == dt.timedelta(seconds=3600)
    assert repr(credential) == f"CapabilityCredential(id='{credential.id}', issuer='{anchor.did}', subject='{AGENT}')"

    proof = credential.proof
    assert type(proof) is LinkedDataProof
    assert (proof.type, proof.verification_method, proof.proof_purpose) == (
        "Ed25519Signature2020", anchor.did + "#key-1", "assertionMethod")
    assert proof.created == credential.issuance_date
    assert repr(proof) == f"LinkedDataProof(type='Ed25519Signature2020', verification_method='{anchor.did}#key-1')"

    granted = credential.claims()
    assert type(granted) is CapabilityClaims and granted is not claims
    assert repr(granted) == repr(claims)
    assert [(g.kind, g.tool) for g in granted.required_gates] == [("approval", "deploy")]
    assert granted.on_behalf_of.entitlement_source == "policy"


@pytest.mark.parametrize("algorithm", ["ed25519", "p256"])
def test_proof_checks_out_with_an_independent_implementation(algorithm):
    anchor = TrustAnchor.create_did_key(algorithm)
    credential = CapabilityCredential.issue(anchor, AGENT, full_claims())
    document = json.loads(credential.to_json())
    payload = signing_payload(document)
    proof = credential.proof
    assert proof.payload_hash == hashlib.sha256(payload).hexdigest()
    assert proof.type == "Ed25519Signature2020"
    signature = base64.b64decode(proof.proof_value, validate=True)
    if algorithm == "ed25519":
        Ed25519PublicKey.from_public_bytes(anchor.public_key.bytes).verify(signature, payload)
    else:
        key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), anchor.public_key.bytes)
        key.verify(signature, payload, ec.ECDSA(hashes.SHA256()))  # DER, as cryptography reads it
    credential.verify(anchor)

    issued = nanos(document["issuance_date"])
    digest = hashlib.sha256(anchor.did.encode() + AGENT.encode() + issued.to_bytes(8, "little", signed=True))
    assert credential.id == "urn:vc:orvane:" + digest.hexdigest()
    assert nanos(document["expiration_date"]) - issued == 3600 * 10**9
    assert credential.issuance_date.microsecond == issued // 1000 % 10**6
    assert credential.issuance_date.tzinfo is UTC and credential.expiration_date().tzinfo is UTC


def test_identifiers_differ_between_issuances(anchor):
    claims = CapabilityClaims(["t"], 0, 60)
    ids = {CapabilityCredential.issue(anchor, AGENT, claims).id for _ in range(3)}
    assert len(ids) == 3


def test_verify_against_other_anchors(anchor):
    credential = CapabilityCredential.issue(anchor, AGENT, CapabilityClaims(["t"], 0, 60))
    other = TrustAnchor.generate()
    with pytest.raises(orvane.CredentialError) as raised:
        credential.verify(other)
    assert type(raised.value) is orvane.CredentialError
    assert str(raised.value) == f"issuer mismatch: expected {other.did}, got {anchor.did}"
    with pytest.raises(orvane.CredentialError) as raised:
        credential.verify(other, strict_issuer=False)
    assert type(raised.value) is orvane.CredentialError
    assert str(raised.value).startswith("VC proof verification failed: ")
    # An anchor known only by its public DID verifies what the signing anchor issued.
    assert credential.verify(TrustAnchor.from_did_key(anchor.did)) is None


def test_principal_expiry_bounds_the_credential(anchor):
    soon = (dt.datetime.now(UTC) + dt.timedelta(hours=1)).replace(microsecond=123457)
    grant = HumanAuthorization("did:web:p", "https://idp.example", "alice", soon)
    clamped = CapabilityCredential.issue(anchor, AGENT, CapabilityClaims(["t"], 0, 86400, on_behalf_of=grant))
    assert clamped.expiration_date() == soon
    clamped.verify(anchor)

    later = CapabilityCredential.issue(anchor, AGENT, CapabilityClaims(["t"], 0, 60, on_behalf_of=grant))
    assert later.expiration_date() - later.issuance_date == dt.timedelta(seconds=60)

    # A principal whose consent has lapsed gives a credential that is already expired.
    lapsed = HumanAuthorization("did:web:p", "i", "s", dt.datetime(2000, 1, 2, tzinfo=UTC),
                                authorized_at=dt.datetime(2000, 1, 1, tzinfo=UTC))
    expired = CapabilityCredential.issue(anchor, AGENT, CapabilityClaims(["t"], 0, 60, on_behalf_of=lapsed))
    assert expired.expiration_date() == dt.datetime(2000, 1, 2, tzinfo=UTC)
    assert expired.is_valid() is False
    with pytest.raises(orvane.CredentialExpiredError) as raised:
        expired.verify(anchor)
    assert str(raised.value) == "credential expired at 2000-01-02T00:00:00+00:00"


def test_gates_added_later_do_not_reach_issued_credentials(anchor):
    claims = CapabilityClaims(["deploy"], 0, 60)
    claims.require_approval("deploy")
    first = CapabilityCredential.issue(anchor, AGENT, claims)
    claims.require_approval("deploy")
    second = CapabilityCredential.issue(anchor, AGENT, claims)
    assert len(first.claims().required_gates) == 1 and len(second.claims().required_gates) == 2
    copy_of_claims = first.claims()
    copy_of_claims.require_approval("other")
    assert len(first.claims().required_gates) == 1
    first.verify(anchor)


def test_status_reference_is_carried_and_copied(anchor):
    status = CredentialStatus("https://status.example/lists/1", 7)
    credential = CapabilityCredential.issue(anchor, AGENT, CapabilityClaims(["t"], 0, 60), status)
    one, two = credential.credential_status, credential.credential_status
    assert type(one) is CredentialStatus and one is not two and one is not status
    assert (one.id, one.status_list_index, one.status_list_credential) == (
        "https://status.example/lists/1#7", 7, "https://status.example/lists/1")
    assert (two.id, two.type, two.status_purpose) == (one.id, one.type, one.status_purpose)
    credential.context.append("x")
    credential.type.clear()
    assert len(credential.context) == 2 and len(credential.type) == 2


# ---------------------------------------------------------------- issue: refusals


VERIFY_ONLY = "cryptographic operation failed: verify-only trust anchor has no private key and cannot sign"


@pytest.mark.parametrize(
    "claims, exception, message",
    [
        (CapabilityClaims([], 11, 0), orvane.ValidationError, "missing required field: tools"),
        (CapabilityClaims(["t"], 0, 0), orvane.ValidationError, "value out of bounds for field 'valid_for_secs': must be > 0"),
        (CapabilityClaims(["t"], 0, 60, autonomy_level=4), orvane.ValidationError,
         "value out of bounds for field 'autonomy_level': must be 0-3"),
        (CapabilityClaims(["a", "b"], 0, 60, on_behalf_of=HumanAuthorization(
            "did:web:p", "i", "s", dt.datetime(2200, 1, 1, tzinfo=UTC), ["a"])),
         orvane.ConsentViolationError, "consent violation: 'b' was not consented to by the authorizing principal"),
    ],
)
def test_issue_refuses_invalid_claims_before_signing(anchor, claims, exception, message):
    for signer in (anchor, TrustAnchor.from_did_key(anchor.did)):
        with pytest.raises(exception) as raised:
            CapabilityCredential.issue(signer, AGENT, claims)
        assert type(raised.value) is exception and raised.value.args == (message,)


def test_issue_with_a_verify_only_anchor(anchor):
    with pytest.raises(orvane.OrvaneError) as raised:
        CapabilityCredential.issue(TrustAnchor.from_did_key(anchor.did), AGENT, CapabilityClaims(["t"], 0, 60))
    assert type(raised.value) is orvane.OrvaneError
    assert raised.value.args == (VERIFY_ONLY,)


def test_issue_signs_any_subject_text(anchor):
    for subject in ("", "not a did", "did:web:\u00e9\n\"x\""):
        credential = CapabilityCredential.issue(anchor, subject, CapabilityClaims(["t"], 0, 60))
        assert credential.subject_did() == subject
        credential.verify(anchor)
        CapabilityCredential.from_json(credential.to_json()).verify(anchor)


CLAIMS = CapabilityClaims(["t"], 0, 60)
STATUS = CredentialStatus("https://status.example/l", 1)


@pytest.mark.parametrize(
    "args, message",
    [
        ((None, AGENT, CLAIMS), "argument 'anchor': " + cannot("NoneType", "TrustAnchor")),
        (("did:key:z", AGENT, CLAIMS), "argument 'anchor': " + cannot("str", "TrustAnchor")),
        ((orvane.AgentIdentity.create_did_key(), AGENT, CLAIMS), "argument 'anchor': " + cannot("AgentIdentity", "TrustAnchor")),
        (("anchor", AGENT, CLAIMS, STATUS), "argument 'anchor': " + cannot("str", "TrustAnchor")),
        ((..., b"did:key:z", CLAIMS), "argument 'subject_did': " + cannot("bytes", "PyString")),
        ((..., None, CLAIMS), "argument 'subject_did': " + cannot("NoneType", "PyString")),
        ((..., AGENT, {"tools": ["t"]}), "argument 'claims': " + cannot("dict", "CapabilityClaims")),
        ((..., AGENT, None), "argument 'claims': " + cannot("NoneType", "CapabilityClaims")),
        ((..., AGENT, "claims", 5), "argument 'claims': " + cannot("str", "CapabilityClaims")),
        ((..., AGENT, CLAIMS, "https://status.example/l#1"), "argument 'revocation': " + cannot("str", "CredentialStatus")),
        ((..., AGENT, CLAIMS, CLAIMS), "argument 'revocation': " + cannot("CapabilityClaims", "CredentialStatus")),
    ],
)
def test_issue_argument_errors(anchor, args, message):
    args = tuple(anchor if a is ... else a for a in args)
    with pytest.raises(TypeError) as raised:
        CapabilityCredential.issue(*args)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(anchor=None), "argument 'anchor': " + cannot("NoneType", "TrustAnchor")),
        (dict(strict_issuer=None), "argument 'strict_issuer': " + cannot("NoneType", "PyBool")),
        (dict(strict_issuer=0), "argument 'strict_issuer': " + cannot("int", "PyBool")),
        (dict(strict_issuer=1), "argument 'strict_issuer': " + cannot("int", "PyBool")),
        (dict(anchor="x", strict_issuer=1), "argument 'anchor': " + cannot("str", "TrustAnchor")),
    ],
)
def test_verify_argument_errors(anchor, kwargs, message):
    credential = CapabilityCredential.issue(anchor, AGENT, CLAIMS)
    with pytest.raises(TypeError) as raised:
        credential.verify(**{"anchor": anchor, **kwargs})
    assert str(raised.value) == message


# ---------------------------------------------------------------- JSON and tampering


def test_json_round_trip(anchor):
    status = CredentialStatus("https://status.example/lists/9", 2**64 - 1)
    credential = CapabilityCredential.issue(anchor, AGENT, full_claims(), status)
    text = credential.to_json()
    assert text.startswith('{\n  "@context": [')
    read = CapabilityCredential.from_json(text)
    assert read is not credential
    for get in (
        lambda c: c.id, lambda c: c.issuer, lambda c: c.subject_did(), lambda c: c.expiration_date(),
        lambda c: c.issuance_date, lambda c: c.proof.payload_hash, lambda c: c.proof.proof_value,
        lambda c: c.credential_status.id, lambda c: c.credential_status.status_list_index,
        lambda c: repr(c.claims()), lambda c: c.to_json(),
    ):
        assert get(read) == get(credential)
    read.verify(anchor)


def edit(path, value):
    def change(document):
        *parents, last = path
        target = document
        for key in parents:
            target = target[key]
        if value is DELETE:
            del target[last]
        else:
            target[last] = value(target[last]) if callable(value) else value
    return change


DELETE = object()
MISMATCH = "VC proof verification failed: payload hash mismatch"


def rehash(change):
    """A claim change with the payload hash recomputed, so that only the signature can catch it."""
    def apply(document):
        change(document)
        document["proof"]["payload_hash"] = hashlib.sha256(signing_payload(document)).hexdigest()
    return apply


@pytest.mark.parametrize(
    "change, strict, exception, message",
    [
        (edit(["credential_subject", "tools"], lambda t: t + ["admin"]), True, orvane.CredentialError, MISMATCH),
        (edit(["credential_subject", "budget_usd"], 10**6), True, orvane.CredentialError, MISMATCH),
        (edit(["credential_subject", "budget_usd"], None), True, orvane.CredentialError, MISMATCH),
        (edit(["credential_subject", "required_gates"], DELETE), True, orvane.CredentialError, MISMATCH),
        (edit(["credential_subject", "on_behalf_of", "scope_consented"], ["search", "deploy", "pay"]), True,
         orvane.CredentialError, MISMATCH),
        (edit(["credential_subject", "id"], "did:key:z6MkOther"), True, orvane.CredentialError, MISMATCH),
        (edit(["id"], "urn:vc:orvane:00"), True, orvane.CredentialError, MISMATCH),
        (edit(["issuance_date"], "2020-01-01T00:00:00Z"), True, orvane.CredentialError, MISMATCH),
        (edit(["expiration_date"], "2199-01-01T00:00:00Z"), True, orvane.CredentialError, MISMATCH),
        (edit(["issuer"], "did:key:z6MkForged"), False, orvane.CredentialError, MISMATCH),
        (edit(["proof", "payload_hash"], str.upper), True, orvane.CredentialError, MISMATCH),
        (edit(["proof", "payload_hash"], ""), True, orvane.CredentialError, "VC proof verification failed: " + NO_HASH),
        (edit(["proof", "proof_value"], "!!!!"), True, orvane.CredentialError,
         "VC proof verification failed: base64 decode failed: invalid Base64 encoding"),
        (edit(["proof", "proof_value"], lambda v: v[:-1]), True, orvane.CredentialError,
         "VC proof verification failed: base64 decode failed: invalid Base64 encoding"),
        (rehash(edit(["credential_subject", "tools"], lambda t: t + ["admin"])), True, orvane.CredentialError,
         "VC proof verification failed: DID document signature invalid: "),
        (edit(["expiration_date"], "2001-01-01T00:00:00.5Z"), True, orvane.CredentialExpiredError,
         "credential expired at 2001-01-01T00:00:00.500+00:00"),
        # Outside the signature: none of these changes what verification decides.
        (edit(["credential_status"], None), True, None, None),
        (edit(["credential_status"], {"id": "https://elsewhere/l#3", "type": "OAuthStatusListEntry",
                                      "status_purpose": "revocation", "status_list_index": 3,
                                      "status_list_credential": "https://elsewhere/l"}), True, None, None),
        (edit(["@context"], []), True, None, None),
        (edit(["type"], ["Anything"]), True, None, None),
        (edit(["proof", "type"], "Other"), True, None, None),
        (edit(["proof", "created"], "1999-01-01T00:00:00Z"), True, None, None),
        (edit(["proof", "verification_method"], "did:example:x#k"), True, None, None),
        (edit(["proof", "proof_purpose"], "authentication"), True, None, None),
    ],
)
def test_tampered_documents(anchor, change, strict, exception, message):
    credential = CapabilityCredential.issue(anchor, AGENT, full_claims(), CredentialStatus("https://s.example/l", 1))
    document = json.loads(credential.to_json())
    tampered = copy.deepcopy(document)
    change(tampered)
    assert tampered != document
    read = CapabilityCredential.from_json(json.dumps(tampered, ensure_ascii=False))
    if exception is None:
        assert read.verify(anchor, strict_issuer=strict) is None
        return
    with pytest.raises(exception) as raised:
        read.verify(anchor, strict_issuer=strict)
    assert type(raised.value) is exception
    assert str(raised.value).startswith(message)
    if not message.endswith(": "):
        assert str(raised.value) == message
    credential.verify(anchor)


def test_forged_issuer_under_strict_checking(anchor):
    document = json.loads(CapabilityCredential.issue(anchor, AGENT, CLAIMS).to_json())
    document["issuer"] = "did:key:z6MkForged"
    with pytest.raises(orvane.CredentialError) as raised:
        CapabilityCredential.from_json(json.dumps(document)).verify(anchor)
    assert str(raised.value) == f"issuer mismatch: expected {anchor.did}, got did:key:z6MkForged"


@pytest.mark.parametrize(
    "text, start",
    [
        ("not json", "JSON error: "),
        ("", "JSON error: "),
        ("{}", "JSON error: missing field `@context`"),
        ("[]", "JSON error: "),
        ("{\"id\": 1}", "JSON error: invalid type: integer `1`"),
        ("[" * 100_000, "JSON error: "),
    ],
)
def test_from_json_refuses_what_is_no_credential(text, start):
    with pytest.raises(orvane.SerializationError) as raised:
        CapabilityCredential.from_json(text)
    assert type(raised.value) is orvane.SerializationError
    assert str(raised.value).startswith(start)


def test_from_json_trailing_text_and_argument_type(anchor):
    text = CapabilityCredential.issue(anchor, AGENT, CLAIMS).to_json()
    CapabilityCredential.from_json("\n " + text + " \n")
    with pytest.raises(orvane.SerializationError):
        CapabilityCredential.from_json(text + "{}")
    with pytest.raises(TypeError) as raised:
        CapabilityCredential.from_json(text.encode())
    assert str(raised.value) == "argument 'json': " + cannot("bytes", "PyString")


# ---------------------------------------------------------------- class rules


@pytest.mark.parametrize("cls", [CapabilityCredential, LinkedDataProof])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError) as raised:
        cls()
    assert str(raised.value) == f"No constructor defined for {cls.__name__}"
    assert cls.__module__ == "orvane" and cls.__doc__ == ""
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_objects_are_fixed_values(anchor):
    credential = CapabilityCredential.issue(anchor, AGENT, CLAIMS)
    proof = credential.proof
    for obj, names in ((credential, ("id", "issuer", "proof", "credential_status", "issuance_date")),
                       (proof, ("type", "created", "payload_hash", "proof_value"))):
        assert not hasattr(obj, "__dict__")
        with pytest.raises(TypeError):
            weakref.ref(obj)
        for name in names:
            with pytest.raises(AttributeError):
                setattr(obj, name, None)
    assert credential.proof is not proof and credential.proof.proof_value == proof.proof_value


def test_signatures():
    assert list(inspect.signature(CapabilityCredential.issue).parameters) == [
        "anchor", "subject_did", "claims", "revocation"]
    assert inspect.signature(CapabilityCredential.issue).parameters["revocation"].default is None
    assert str(inspect.signature(CapabilityCredential.from_json)) == "(json)"
    assert str(inspect.signature(CapabilityCredential.verify)) == "(self, /, anchor, strict_issuer=True)"
    credential = CapabilityCredential.issue(TrustAnchor.generate(), AGENT, CLAIMS)
    assert str(inspect.signature(credential.verify)) == "(anchor, strict_issuer=True)"
    for name in ("to_json", "claims", "subject_did", "expiration_date", "is_valid"):
        assert str(inspect.signature(getattr(credential, name))) == "()"
