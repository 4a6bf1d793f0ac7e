"""The instants every reader accepts: the years 1 to 9999 (RFC 3339's
four-digit years and datetime's), once an offset is applied. Inside the edges
a value is read, returned to Python, written back and read again; one second
(or one nanosecond) outside is refused with the reader's own class and its
text for an invalid timestamp. The hostile tokens are signed with python3-jwt
and cryptography, the hostile records written with json and cbor2."""

import datetime as dt
import json
import time
import zlib

import cbor2
import jwt
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

import orvane
from orvane import (
    AgentIdentity,
    AuthzDecision,
    CapabilityClaims,
    CapabilityCredential,
    DelegationToken,
    EvidenceBundle,
    OidcProvider,
    PopChallenge,
    RevocationList,
    Scope,
    SdJwt,
    SpiffeTrustBundle,
    TrustAnchor,
    issue_on_behalf_of,
)
from reference_codecs import b64url, peer_signer

UTC = dt.timezone.utc
LAST = 253_402_300_799  # 9999-12-31T23:59:59Z
FIRST = -62_135_596_800  # 0001-01-01T00:00:00Z
LAST_DATETIME = dt.datetime(9999, 12, 31, 23, 59, 59, tzinfo=UTC)
FIRST_DATETIME = dt.datetime(1, 1, 1, tzinfo=UTC)
OUT_OF_RANGE = "input is out of range"

# RFC 3339 texts at the edges: the datetime read and the text written back,
# or None when refused. The range holds after the offset, which may carry a
# year across either edge.
NANO_LATE = dt.datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=UTC)
TEXTS = [
    ("9999-12-31T23:59:59.999999Z", NANO_LATE, "9999-12-31T23:59:59.999999Z"),
    ("9999-12-31T23:59:59.999999999Z", NANO_LATE, "9999-12-31T23:59:59.999999999Z"),
    ("+10000-01-01T00:59:59+01:00", LAST_DATETIME, "9999-12-31T23:59:59Z"),
    ("0001-01-01T00:00:00Z", FIRST_DATETIME, "0001-01-01T00:00:00Z"),
    ("0000-12-31T23:00:00-01:00", FIRST_DATETIME, "0001-01-01T00:00:00Z"),
    ("+262143-12-31T23:59:59-23:59", None, None),
    ("9999-12-31T23:59:59-00:01", None, None),
    ("+10000-01-01T00:00:00Z", None, None),
    ("0001-01-01T00:00:00+00:01", None, None),
    ("0000-12-31T23:59:59.999999999Z", None, None),
]
TEXT_IDS = [case[0] for case in TEXTS]


# ------------------------------------------------------------ compact tokens: NumericDates

class Idp:
    def __init__(self):
        self.key = ed25519.Ed25519PrivateKey.generate()

    def provider(self):
        provider = OidcProvider("https://idp.example", "client-1", 60)
        provider.add_ed25519_key(
            self.key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw))
        return provider

    def token(self, exp):
        claims = {"iss": "https://idp.example", "aud": "client-1", "sub": "alice", "exp": exp,
                  "iat": int(time.time())}
        return jwt.encode(claims, self.key, algorithm="EdDSA")


@pytest.mark.parametrize("exp, refusal", [
    (LAST, None),
    (LAST + 1, "token 'exp' is not a valid timestamp"),
    (2**62, "token 'exp' is not a valid timestamp"),
    # An expiry before the year 1 has long passed.
    (FIRST - 1, "token has expired"),
])
def test_id_token_expiry(exp, refusal):
    idp = Idp()
    if refusal:
        with pytest.raises(orvane.OidcValidationError) as raised:
            idp.provider().validate_id_token(idp.token(exp))
        assert str(raised.value) == "OIDC token validation failed: " + refusal
        return
    principal = idp.provider().validate_id_token(idp.token(exp))
    assert principal.expires_at == LAST_DATETIME
    # A credential issued on behalf of the principal carries its expiry as the
    # end of the consent, and its JSON reads back.
    credential = issue_on_behalf_of(TrustAnchor.generate(), "did:key:z6MkAgent", principal, ["read"], [], 1, 600)
    assert credential.claims().on_behalf_of.expires_at == LAST_DATETIME
    back = CapabilityCredential.from_json(credential.to_json())
    assert back.claims().on_behalf_of.expires_at == LAST_DATETIME
    assert back.to_json() == credential.to_json()


def status_list_token(iat):
    private, did = peer_signer("EdDSA")
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    lst = b64url(compressor.compress(bytes(4)) + compressor.flush())
    payload = {"iat": iat, "status_list": {"bits": 1, "lst": lst}, "sub": "urn:peer:list"}
    return jwt.encode(payload, private, algorithm="EdDSA", headers={"kid": did, "typ": "statuslist+jwt"}), did


@pytest.mark.parametrize("iat, updated", [(LAST, LAST_DATETIME), (FIRST, FIRST_DATETIME),
                                          (LAST + 1, None), (FIRST - 1, None), (-(2**63), None)])
def test_status_list_issued_at(iat, updated):
    token, did = status_list_token(iat)
    if updated is None:
        with pytest.raises(orvane.RevocationError) as raised:
            RevocationList.from_status_list_token(token)
        assert type(raised.value) is orvane.RevocationError
        return
    revocations = RevocationList.from_status_list_token(token)
    revocations.verify(TrustAnchor.from_did_key(did))
    assert revocations.updated == updated
    for back in (RevocationList.from_json(revocations.to_json()),
                 RevocationList.from_status_list_token(revocations.to_status_list_token())):
        assert back.updated == updated
        back.verify(TrustAnchor.from_did_key(did))


@pytest.mark.parametrize("exp, text", [(LAST, "9999-12-31T23:59:59+00:00"), (LAST + 1, None),
                                       (FIRST - 1, None)])
def test_jwt_svid_expiry(exp, text):
    key = ed25519.Ed25519PrivateKey.generate()
    bundle = SpiffeTrustBundle()
    bundle.add_ed25519_key(key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw),
                           "k1")
    token = jwt.encode({"sub": "spiffe://td1/agent", "exp": exp, "aud": "api"}, key, algorithm="EdDSA",
                       headers={"kid": "k1"})
    if text is None:
        with pytest.raises(orvane.SvidValidationError) as raised:
            bundle.validate_jwt_svid(token, "api")
        assert str(raised.value) == "SVID validation failed: JWT-SVID 'exp' is not a valid timestamp"
        return
    assert bundle.validate_jwt_svid(token, "api").expires_at == text


@pytest.mark.parametrize("claims, refused", [
    ({"iat": FIRST, "exp": LAST}, None),
    ({"iat": FIRST - 1, "exp": LAST}, "iat"),
    ({"iat": 1_700_000_000, "exp": LAST + 1}, "exp"),
])
def test_sd_jwt_dates(claims, refused):
    private, did = peer_signer("EdDSA")
    token = jwt.encode({"_sd": [], "iss": did, "sub": "did:key:z6MkHolder", **claims}, private, algorithm="EdDSA",
                       headers={"typ": "sd+jwt"})
    if refused:
        with pytest.raises(orvane.CredentialError) as raised:
            SdJwt.verify_presentation(token + "~", TrustAnchor.from_did_key(did))
        assert str(raised.value) == f"VC proof verification failed: '{refused}' is not a valid timestamp"
        return
    disclosed = SdJwt.verify_presentation(token + "~", TrustAnchor.from_did_key(did))
    assert (disclosed.issued_at, disclosed.expires_at) == ("0001-01-01T00:00:00+00:00", "9999-12-31T23:59:59+00:00")


# ------------------------------------------------------------ records: RFC 3339 text in JSON and CBOR

def read_within_the_years(reader, data, read):
    """The object `reader` makes of `data`; None once the CBOR reader has refused an edge outside the years."""
    if read is None:
        with pytest.raises(orvane.SerializationError) as raised:
            reader(data)
        assert str(raised.value).startswith("CBOR error: ") and OUT_OF_RANGE in str(raised.value)
        return None
    return reader(data)


@pytest.mark.parametrize("text, read, written", TEXTS, ids=TEXT_IDS)
def test_challenge_issued_at_in_cbor(text, read, written):
    wire = cbor2.loads(PopChallenge("did:example:receiver").to_cbor())
    wire["issued_at"] = text
    data = cbor2.dumps(wire)
    challenge = read_within_the_years(PopChallenge.from_cbor, data, read)
    if challenge is None:
        return
    assert challenge.issued_at == read
    again = PopChallenge.from_cbor(challenge.to_cbor())
    assert cbor2.loads(challenge.to_cbor())["issued_at"] == written
    assert again.issued_at == read and again.to_cbor() == challenge.to_cbor()


@pytest.fixture(scope="module")
def token():
    anchor = TrustAnchor.generate()
    agent = AgentIdentity.create_did_key()
    credential = CapabilityCredential.issue(anchor, agent.did, CapabilityClaims(["read"], 0, 3600))
    return DelegationToken.mint(credential, Scope(["read"]), 600, agent)


@pytest.mark.parametrize("text, read, written", TEXTS, ids=TEXT_IDS)
def test_hop_issued_at_in_cbor(token, text, read, written):
    # No block signs a hop's issue time: it is the presenter's claim, read as written.
    wire = cbor2.loads(token.to_cbor())
    wire["hops"][0]["issued_at"] = text
    data = cbor2.dumps(wire)
    edited = read_within_the_years(DelegationToken.from_cbor, data, read)
    if edited is None:
        return
    assert edited.chain().entries[0].issued_at == read
    assert cbor2.loads(edited.to_cbor())["hops"][0]["issued_at"] == written
    again = DelegationToken.from_cbor(edited.to_cbor())
    assert again.chain().entries[0].issued_at == read


@pytest.mark.parametrize("text, read, written", TEXTS, ids=TEXT_IDS)
def test_credential_dates_in_json(text, read, written):
    anchor = TrustAnchor.generate()
    credential = CapabilityCredential.issue(anchor, "did:key:z6MkAgent", CapabilityClaims(["read"], 0, 3600))
    document = json.loads(credential.to_json())
    document["expiration_date"] = text
    if read is None:
        with pytest.raises(orvane.SerializationError) as raised:
            CapabilityCredential.from_json(json.dumps(document))
        assert OUT_OF_RANGE in str(raised.value)
        return
    edited = CapabilityCredential.from_json(json.dumps(document))
    assert edited.expiration_date() == read
    assert json.loads(edited.to_json())["expiration_date"] == written
    again = CapabilityCredential.from_json(edited.to_json())
    assert again.expiration_date() == read and again.to_json() == edited.to_json()


@pytest.mark.parametrize("text, read, written", TEXTS, ids=TEXT_IDS)
def test_decision_timestamp_sealed_in_an_evidence_bundle(text, read, written):
    anchor = TrustAnchor.generate()
    document = json.loads(AuthzDecision.allow("verify", "did:key:z6MkAgent").to_json())
    document["timestamp"] = text
    if read is None:
        with pytest.raises(ValueError) as raised:
            AuthzDecision.from_json(json.dumps(document))
        assert str(raised.value).startswith("SerializationError: ") and OUT_OF_RANGE in str(raised.value)
        return
    decision = AuthzDecision.from_json(json.dumps(document))
    assert decision.timestamp == written[:-1] + "+00:00"
    bundle = EvidenceBundle.seal(anchor, "flow-1", [decision])
    back = EvidenceBundle.from_json(bundle.to_json())
    assert back.to_json() == bundle.to_json()
    assert back.verify(anchor).decisions == 1
    assert back.decisions()[0].timestamp == decision.timestamp
