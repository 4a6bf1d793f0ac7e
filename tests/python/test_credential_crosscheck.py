"""Credentials made entirely outside orvane: linked-data proofs signed by cryptography over payload bytes
built in Python from the published rule, and SD-JWT VC proofs made by PyJWT, a JOSE implementation that
shares no code with ours. Both verify, and every single alteration of token or document fails."""

import base64
import copy
import datetime as dt
import hashlib
import json
import time

import jwt
import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

from orvane import CapabilityCredential, CredentialError, CredentialExpiredError, SerializationError, TrustAnchor
from reference_codecs import base58, b64url, compact_jws, unb64url

UTC = dt.timezone.utc
AGENT = "did:key:z6MkAgentExample"
STATUS_URI = "https://status.example/lists/7"
VC = "VC proof verification failed: "


class Issuer:
    """A key held by cryptography, published as a did:key and seen by orvane as a verify-only anchor."""

    def __init__(self, algorithm):
        self.algorithm = algorithm
        if algorithm == "EdDSA":
            self.key = Ed25519PrivateKey.generate()
            raw = self.key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
            prefix = b"\xed\x01"
        else:
            self.key = ec.generate_private_key(ec.SECP256R1())
            raw = self.key.public_key().public_bytes(serialization.Encoding.X962,
                                                     serialization.PublicFormat.CompressedPoint)
            prefix = b"\x12\x00"
        self.did = "did:key:z" + base58(prefix + raw)
        self.anchor = TrustAnchor.from_did_key(self.did)

    def sign_jwt(self, payload, header=None):
        return jwt.encode(payload, self.key, algorithm=self.algorithm,
                          headers=header if header is not None else {"typ": "vc+sd-jwt", "kid": self.did + "#key-1"})


def disclosure(salt, name, value):
    return b64url(json.dumps([salt, name, value]).encode())


def digest(text):
    return b64url(hashlib.sha256(text.encode("ascii")).digest())


def iso(instant):
    return instant.strftime("%Y-%m-%dT%H:%M:%S") + "Z"


class Case:
    """A signed token and the credential document that carries it; tests change one thing and rebuild."""

    def __init__(self, issuer, exp=None):
        self.issuer = issuer
        now = dt.datetime.now(UTC).replace(microsecond=0)
        self.expiry = exp if exp is not None else now + dt.timedelta(hours=1)
        self.disclosures = [disclosure("c2FsdDE", "budget_usd", 50),
                            disclosure("c2FsdDI", "model_version", "m/1 \u00e9")]
        self.payload = {
            "iss": issuer.did,
            "jti": "urn:vc:orvane:sdjwt-1",
            "iat": int(now.timestamp()),
            "exp": int(self.expiry.timestamp()),
            "vct": "AgentCapabilityCredential",
            "_sd_alg": "sha-256",
            "status": {"status_list": {"idx": 7, "uri": STATUS_URI}},
            "credentialSubject": {
                "id": AGENT,
                "tools": ["search", "deploy"],
                "max_delegation_depth": 2,
                "valid_for_secs": 3600,
                "autonomy_level": 1,
                "_sd": [digest(d) for d in self.disclosures],
            },
        }
        self.document = {
            "@context": ["https://www.w3.org/2018/credentials/v1", "https://orvane.dev/orvane/v1"],
            "id": "urn:vc:orvane:sdjwt-1",
            "type": ["VerifiableCredential", "AgentCapabilityCredential"],
            "issuer": issuer.did,
            "issuance_date": iso(now),
            "expiration_date": iso(self.expiry),
            "credential_subject": {
                "id": AGENT, "tools": ["search", "deploy"], "budget_usd": 50, "max_delegation_depth": 2,
                "valid_for_secs": 3600, "autonomy_level": 1, "model_version": "m/1 \u00e9",
            },
            "credential_status": {
                "id": STATUS_URI + "#7", "type": "OAuthStatusListEntry", "status_purpose": "revocation",
                "status_list_index": 7, "status_list_credential": STATUS_URI,
            },
            "proof": {
                "type": "SdJwtVcProof", "created": iso(now), "verification_method": issuer.did + "#key-1",
                "proof_purpose": "assertionMethod", "proof_value": "", "payload_hash": "",
            },
            "format": "sd-jwt-vc",
        }
        self.token = None  # when set, used in place of a fresh signature over the payload
        self.tail = "~"

    def compact(self):
        token = self.token if self.token is not None else self.issuer.sign_jwt(self.payload)
        return "~".join([token] + self.disclosures) + self.tail

    def credential(self):
        document = copy.deepcopy(self.document)
        document["proof"]["proof_value"] = self.compact()
        return CapabilityCredential.from_json(json.dumps(document))


@pytest.fixture(scope="module", params=["EdDSA", "ES256"])
def issuer(request):
    return Issuer(request.param)


def test_pyjwt_token_verifies(issuer):
    case = Case(issuer)
    credential = case.credential()
    credential.verify(issuer.anchor)
    credential.verify(issuer.anchor, strict_issuer=False)
    # What we verified is what PyJWT itself accepts.
    token = case.compact().split("~")[0]
    public = issuer.key.public_key()
    assert jwt.decode(token, public, algorithms=[issuer.algorithm])["jti"] == credential.id
    assert credential.credential_status.status_list_index == 7
    assert credential.claims().budget_usd == 50


def test_es256_der_signatures_still_verify():
    issuer = Issuer("ES256")
    case = Case(issuer)
    signing_input = ".".join(issuer.sign_jwt(case.payload).split(".")[:2])
    der = issuer.key.sign(signing_input.encode(), ec.ECDSA(hashes.SHA256()))
    r, s = decode_dss_signature(der)
    fixed = r.to_bytes(32, "big") + s.to_bytes(32, "big")
    for signature in (fixed, der):
        case.token = signing_input + "." + b64url(signature)
        case.credential().verify(issuer.anchor)


def resign(change):
    """Changes the payload and signs it again with the right key."""
    def apply(case):
        change(case.payload)
    return apply


def keep_signature(change):
    """Changes the payload but keeps the signature made over the original."""
    def apply(case):
        header, _, signature = case.issuer.sign_jwt(case.payload).split(".")
        changed = copy.deepcopy(case.payload)
        change(changed)
        case.token = ".".join([header, b64url(json.dumps(changed).encode()), signature])
    return apply


def on_document(change):
    def apply(case):
        change(case.document)
    return apply


def flip_signature(case):
    header, payload, signature = case.issuer.sign_jwt(case.payload).split(".")
    raw = bytearray(unb64url(signature))
    raw[0] ^= 1
    case.token = ".".join([header, payload, b64url(bytes(raw))])


def header_alg_none(case):
    _, payload, signature = case.issuer.sign_jwt(case.payload).split(".")
    case.token = ".".join([b64url(b'{"alg":"none"}'), payload, signature])


def signed_by_another_key(case):
    case.token = Issuer(case.issuer.algorithm).sign_jwt(case.payload)


def alter_disclosure(case):
    case.disclosures[0] = disclosure("c2FsdDE", "budget_usd", 5000)


def drop_disclosure(case):
    del case.disclosures[0]


def add_disclosure(case):
    case.disclosures.append(disclosure("c2FsdDM", "budget_usd", 5000))


def disclose_budget_twice(case):
    """The issuer signed two budgets; presenting both lets the holder pick one."""
    higher = disclosure("c2FsdDM", "budget_usd", 5000)
    case.payload["credentialSubject"]["_sd"].append(digest(higher))
    case.disclosures.append(higher)


def extend_document_expiry(case):
    case.document["expiration_date"] = iso(case.expiry + dt.timedelta(days=365))


NOT_SIGNED = object()  # the signature message depends on the algorithm
CLAIMS = VC + "SD-JWT VC claims do not match the signed and disclosed credential"
IDS = VC + "SD-JWT VC iss/jti do not match the credential"
STATUS = VC + "SD-JWT VC status reference does not match the signed status"

TAMPERINGS = [
    ("signature byte flipped", flip_signature, NOT_SIGNED),
    ("header changed to alg none", header_alg_none, NOT_SIGNED),
    ("signed by another key", signed_by_another_key, NOT_SIGNED),
    ("claim raised in the signed payload", keep_signature(lambda p: p["credentialSubject"].update(autonomy_level=3)),
     NOT_SIGNED),
    ("signed exp pushed back", keep_signature(lambda p: p.update(exp=p["exp"] + 86400)), NOT_SIGNED),
    ("disclosure altered", alter_disclosure, VC + "SD-JWT disclosure is not in the signed _sd set"),
    ("disclosure added", add_disclosure, VC + "SD-JWT disclosure is not in the signed _sd set"),
    ("disclosure dropped", drop_disclosure, CLAIMS),
    ("disclosure presented twice", lambda case: case.disclosures.append(case.disclosures[0]),
     VC + "SD-JWT claim 'budget_usd' is disclosed more than once"),
    ("second signed disclosure of a claim", disclose_budget_twice,
     VC + "SD-JWT claim 'budget_usd' is disclosed more than once"),
    ("disclosed claim also signed in the clear", resign(lambda p: p["credentialSubject"].update(budget_usd=50)),
     VC + "SD-JWT disclosed claim 'budget_usd' is already in the signed credentialSubject"),
    ("document claim raised", on_document(lambda d: d["credential_subject"].update(budget_usd=5000)), CLAIMS),
    ("document tool added", on_document(lambda d: d["credential_subject"]["tools"].append("admin")), CLAIMS),
    ("document subject changed", on_document(lambda d: d["credential_subject"].update(id="did:key:z6MkOther")),
     CLAIMS),
    ("document id changed", on_document(lambda d: d.update(id="urn:vc:orvane:other")), IDS),
    ("document expiry extended past the signed exp", extend_document_expiry,
     VC + "SD-JWT VC expiration_date is later than the signed exp"),
    ("document status index changed", on_document(lambda d: d["credential_status"].update(status_list_index=8)),
     STATUS),
    ("document status removed", on_document(lambda d: d.update(credential_status=None)), STATUS),
    ("signed exp removed", resign(lambda p: p.pop("exp")), VC + "SD-JWT VC missing exp"),
    ("signed jti changed", resign(lambda p: p.update(jti="urn:vc:orvane:other")), IDS),
    ("signed status removed", resign(lambda p: p.pop("status")), STATUS),
    ("signed subject without _sd", resign(lambda p: p["credentialSubject"].pop("_sd")),
     VC + "SD-JWT disclosure is not in the signed _sd set"),
]


@pytest.mark.parametrize("name, tamper, message", TAMPERINGS, ids=[t[0] for t in TAMPERINGS])
def test_each_single_tampering_fails(issuer, name, tamper, message):
    case = Case(issuer)
    tamper(case)
    credential = case.credential()
    with pytest.raises(CredentialError) as caught:
        credential.verify(issuer.anchor)
    assert type(caught.value) is CredentialError
    text = str(caught.value)
    if message is NOT_SIGNED:
        assert text.startswith(VC + "DID document signature invalid: signature error"), text
    else:
        assert text == message


def test_document_issuer_changed(issuer):
    case = Case(issuer)
    case.document["issuer"] = "did:web:evil.example"
    credential = case.credential()
    with pytest.raises(CredentialError, match="^issuer mismatch: expected "):
        credential.verify(issuer.anchor)
    with pytest.raises(CredentialError) as caught:
        credential.verify(issuer.anchor, strict_issuer=False)
    assert str(caught.value) == IDS


def test_expired_token(issuer):
    past = dt.datetime.now(UTC).replace(microsecond=0) - dt.timedelta(minutes=5)
    credential = Case(issuer, exp=past).credential()
    with pytest.raises(CredentialExpiredError, match=r"^credential expired at .*\+00:00$"):
        credential.verify(issuer.anchor)


def test_key_binding_jwt_and_missing_trailing_tilde(issuer):
    case = Case(issuer)
    case.tail = "~" + jwt.encode({"nonce": "n"}, issuer.key, algorithm=issuer.algorithm)
    case.credential().verify(issuer.anchor)
    case.tail = ""
    case.credential().verify(issuer.anchor)


ABSENT = object()


@pytest.mark.parametrize("sd_alg, accepted", [
    (ABSENT, True), ("sha-256", True), ("sha-512", False), ("SHA-256", False), (1, False), (None, False)],
    ids=["absent", "sha-256", "sha-512", "SHA-256", "1", "null"])
def test_digests_are_read_only_as_sha256(issuer, sd_alg, accepted):
    case = Case(issuer)
    del case.payload["_sd_alg"]
    if sd_alg is not ABSENT:
        case.payload["_sd_alg"] = sd_alg
    credential = case.credential()
    if accepted:
        credential.verify(issuer.anchor)
    else:
        with pytest.raises(CredentialError) as caught:
            credential.verify(issuer.anchor)
        assert str(caught.value) == VC + "SD-JWT VC _sd_alg must be 'sha-256'"


def test_a_member_disclosure_has_three_elements(issuer):
    # [salt, name] where an object member is expected would read as the
    # member with no value.
    case = Case(issuer)
    short = b64url(json.dumps(["c2FsdDM", "resources"]).encode())
    case.payload["credentialSubject"]["_sd"].append(digest(short))
    case.disclosures.append(short)
    with pytest.raises(CredentialError) as caught:
        case.credential().verify(issuer.anchor)
    assert str(caught.value) == VC + "malformed SD-JWT disclosure"


@pytest.mark.parametrize("crit", [["exp"], [], "b64", None], ids=repr)
def test_critical_header_extensions_are_refused_once_the_signature_holds(issuer, crit):
    case = Case(issuer)
    header = {"typ": "vc+sd-jwt", "crit": crit}
    case.token = issuer.sign_jwt(case.payload, header)
    with pytest.raises(CredentialError) as caught:
        case.credential().verify(issuer.anchor)
    assert str(caught.value) == VC + "SD-JWT VC header names critical extensions ('crit'); none is understood"
    case.token = Issuer(issuer.algorithm).sign_jwt(case.payload, header)
    with pytest.raises(CredentialError) as caught:
        case.credential().verify(issuer.anchor)
    assert str(caught.value).startswith(VC + "DID document signature invalid: signature error")


def test_unreadable_payload_is_a_serialization_error(issuer):
    case = Case(issuer)
    case.token = compact_jws(issuer.key, b'{"alg":"x"}', b'{"iss": "a", "iss": "b"}')
    with pytest.raises(SerializationError, match="^JSON error: "):
        case.credential().verify(issuer.anchor)


# Signed headers that Python's own json module reads differently or not at
# all: a second "crit" (json keeps the last), text after the object, bytes
# that are no UTF-8; and headers that are no object.
UNREADABLE_HEADERS = [
    (b'{"typ":"vc+sd-jwt","crit":["exp"],"crit":["exp"]}', SerializationError, "JSON error: "),
    (b'{"typ":"vc+sd-jwt","typ":"vc+sd-jwt"}', SerializationError, "JSON error: "),
    (b'{"typ":"vc+sd-jwt"} {"crit":["exp"]}', SerializationError, "JSON error: "),
    (b'{"typ":"vc+sd-jwt","x":"\xff"}', SerializationError, "JSON error: "),
    (b'[{"crit":["exp"]}]', CredentialError, VC + "SD-JWT VC header is not a JSON object"),
    (b'"crit"', CredentialError, VC + "SD-JWT VC header is not a JSON object"),
]


@pytest.mark.parametrize("header, error, message", UNREADABLE_HEADERS,
                         ids=["crit-twice", "typ-twice", "trailing-text", "not-utf8", "array", "text"])
def test_a_signed_header_that_does_not_read_as_one_object_is_refused(issuer, header, error, message):
    case = Case(issuer)
    case.token = compact_jws(issuer.key, header, json.dumps(case.payload).encode())
    with pytest.raises(error) as caught:
        case.credential().verify(issuer.anchor)
    assert type(caught.value) is error and str(caught.value).startswith(message), str(caught.value)
    # The same payload under a header that reads verifies.
    case.token = compact_jws(issuer.key, b'{"typ":"vc+sd-jwt"}', json.dumps(case.payload).encode())
    case.credential().verify(issuer.anchor)


def test_python_json_reads_a_repeated_crit_as_naming_it():
    # The ambiguity refused above: another reader takes the header to name an extension.
    assert json.loads('{"crit":["exp"],"crit":["exp"]}') == {"crit": ["exp"]}


@pytest.mark.parametrize("salt", [7, None, ["c2FsdA"], {"s": 1}], ids=["integer", "null", "array", "object"])
def test_a_disclosure_salt_must_be_text(issuer, salt):
    case = Case(issuer)
    case.disclosures[0] = b64url(json.dumps([salt, "budget_usd", 50]).encode())
    case.payload["credentialSubject"]["_sd"] = [digest(d) for d in case.disclosures]
    with pytest.raises(CredentialError) as caught:
        case.credential().verify(issuer.anchor)
    assert str(caught.value) == VC + "malformed SD-JWT disclosure"


def test_a_disclosure_may_not_name_the_array_element_key(issuer):
    case = Case(issuer)
    reserved = disclosure("c2FsdDM", "...", "x")
    case.disclosures.append(reserved)
    case.payload["credentialSubject"]["_sd"].append(digest(reserved))
    with pytest.raises(CredentialError) as caught:
        case.credential().verify(issuer.anchor)
    assert str(caught.value) == VC + "SD-JWT disclosed claim '...' is a reserved name"


# ---------------------------------------------------------------- linked-data proofs made in Python


def payload_date(seconds, nanos):
    """The payload's date form: fewest of 0, 3, 6 or 9 fraction digits that hold the nanoseconds, "+00:00"."""
    text = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds))
    if nanos == 0:
        return text + "+00:00"
    if nanos % 10**6 == 0:
        return text + f".{nanos // 10**6:03d}+00:00"
    if nanos % 1000 == 0:
        return text + f".{nanos // 1000:06d}+00:00"
    return text + f".{nanos:09d}+00:00"


def linked_data_document(issuer, issued, expires, subject_in_document, canonical_subject):
    """A credential document and its proof, signed with cryptography over the payload built here."""
    payload = json.dumps({
        "credentialSubject": canonical_subject,
        "expirationDate": payload_date(*expires[1]),
        "id": "urn:vc:orvane:python-made",
        "issuanceDate": payload_date(*issued[1]),
        "issuer": issuer.did,
    }, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
    if issuer.algorithm == "EdDSA":
        signature = issuer.key.sign(payload)
    else:
        signature = issuer.key.sign(payload, ec.ECDSA(hashes.SHA256()))  # DER
    return {
        "@context": ["https://www.w3.org/2018/credentials/v1"],
        "id": "urn:vc:orvane:python-made",
        "type": ["VerifiableCredential"],
        "issuer": issuer.did,
        "issuance_date": issued[0],
        "expiration_date": expires[0],
        "credential_subject": copy.deepcopy(subject_in_document),
        "proof": {
            "type": "Ed25519Signature2020", "created": issued[0], "verification_method": issuer.did + "#key-1",
            "proof_purpose": "assertionMethod", "proof_value": base64.b64encode(signature).decode(),
            "payload_hash": hashlib.sha256(payload).hexdigest(),
        },
    }


CANONICAL_SUBJECT = {
    "id": AGENT, "tools": ["search", "mail/send"], "budget_usd": None, "max_delegation_depth": 2,
    "valid_for_secs": 3600, "autonomy_level": 1, "model_version": "m\"1\\ \u00e9\U0001f600",
    "artifact_hash": None, "authorized_by": "ops\n\u0001", "accountable_party": "acme",
    "accountability_source": "attested", "party_version": 2**64 - 1,
    "on_behalf_of": {
        "principal_did": "did:web:idp.example:u:z1", "kind": "workload", "issuer": "spiffe://example.org",
        "subject": "spiffe://example.org/agent", "authorized_at": "2030-01-01T00:00:00.000000001Z",
        "expires_at": "2100-01-01T00:00:00Z", "scope_consented": [], "resource_authority": ["db/*"],
    },
    "required_gates": [{"kind": "approval", "tool": "mail/send"}],
}

# The same subject as a document may carry it: null members left out, other keys in another order, a key
# the reader skips, and the principal's instants with an offset. The payload is the canonical one.
DOCUMENT_SUBJECT = {
    "required_gates": [{"tool": "mail/send", "kind": "approval"}],
    "x-unknown": {"anything": [1, 2]},
    **{k: v for k, v in CANONICAL_SUBJECT.items() if v is not None and k not in ("required_gates", "on_behalf_of")},
    "on_behalf_of": {**CANONICAL_SUBJECT["on_behalf_of"], "authorized_at": "2030-01-01T02:00:00.000000001+02:00"},
}

# (text in the document, (seconds, nanoseconds) of the instant it names)
DATES = [
    (("2030-01-01T12:00:00Z", (1893499200, 0)), ("2100-01-01T00:00:00Z", (4102444800, 0))),
    (("2030-01-01T14:00:00.5+02:00", (1893499200, 500_000_000)),
     ("2100-01-01T00:00:00.000250Z", (4102444800, 250_000))),
    (("2030-01-01 12:00:00.123456789123z", (1893499200, 123_456_789)),
     ("2100-01-01T00:00:00.000000007UTC", (4102444800, 7))),
]


@pytest.mark.parametrize("issued, expires", DATES)
def test_linked_data_proof_made_in_python_verifies(issuer, issued, expires):
    for subject in (CANONICAL_SUBJECT, DOCUMENT_SUBJECT):
        document = linked_data_document(issuer, issued, expires, subject, CANONICAL_SUBJECT)
        credential = CapabilityCredential.from_json(json.dumps(document))
        credential.verify(issuer.anchor)
        assert credential.proof.payload_hash == document["proof"]["payload_hash"]


@pytest.mark.parametrize("change, message", [
    (lambda d: d["credential_subject"].update(budget_usd=0), VC + "payload hash mismatch"),
    (lambda d: d["credential_subject"]["on_behalf_of"].update(kind="human"), VC + "payload hash mismatch"),
    (lambda d: d.update(expiration_date="2100-01-01T00:00:00.000000001Z"), VC + "payload hash mismatch"),
    (lambda d: d["proof"].update(payload_hash=d["proof"]["payload_hash"].upper()), VC + "payload hash mismatch"),
])
def test_linked_data_proof_made_in_python_refuses_changes(issuer, change, message):
    document = linked_data_document(issuer, *DATES[0], CANONICAL_SUBJECT, CANONICAL_SUBJECT)
    change(document)
    with pytest.raises(CredentialError) as caught:
        CapabilityCredential.from_json(json.dumps(document)).verify(issuer.anchor)
    assert str(caught.value) == message
