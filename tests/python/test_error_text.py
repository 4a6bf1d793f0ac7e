"""Every reader of outside text or bytes fails with its own exception class and
a message that is text, whatever the input holds where the reader stopped.

A reader may quote what it read up to the fault, which can end inside a
multi-byte character or not be UTF-8 at all: such bytes appear as \\xNN, and
well-formed characters stay as they are. Python's own "backslashreplace"
decoding is the independent statement of what the quoted text must be.
"""
import base64

import pytest

import orvane

FAULTS = [
    ("two-byte character", "é".encode()),
    ("three-byte character", "€".encode()),
    ("four-byte character", "😀".encode()),
    ("invalid byte", b"\xff"),
    ("lone continuation byte", b"\x80"),
    ("truncated sequence", b"\xe2\x82"),
]


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def as_text(raw):
    return raw.decode("utf-8", "backslashreplace")


def is_utf8(raw):
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


# The fault where a JSON value should start: the reader stops at its first
# byte, and its message quotes what it read of the member up to there.
def json_bytes(fault):
    return b'{"a": ' + fault


def json_text(fault):
    return json_bytes(fault).decode()


def last_read(fault, before=b'"a": '):
    return "last read: '" + as_text(before + fault[:1]) + "'"


def jwt(header=b'{"alg":"EdDSA"}', payload=b'{"sub":"spiffe://td1/x","exp":1}'):
    return b64url(header) + "." + b64url(payload) + ".AA"


def cbor_text(fault):
    return bytes([0x60 | len(fault)]) + fault


ANCHOR = orvane.TrustAnchor.generate()


# Readers of one JSON text, and the class each raises.
JSON_TEXT_READERS = [
    ("CapabilityCredential.from_json", orvane.CapabilityCredential.from_json, orvane.SerializationError),
    ("ApprovalEvidence.from_json", orvane.ApprovalEvidence.from_json, ValueError),
    ("ApproverDirectory.from_json", orvane.ApproverDirectory.from_json, ValueError),
    ("AuthzDecision.from_json", orvane.AuthzDecision.from_json, ValueError),
    ("AdrCheckpoint.from_json", orvane.AdrCheckpoint.from_json, ValueError),
    ("EvidenceBundle.from_json", orvane.EvidenceBundle.from_json, orvane.SerializationError),
    ("SignedTrustConfig.from_json", orvane.SignedTrustConfig.from_json, orvane.SerializationError),
    ("RotationStatement.from_json", orvane.RotationStatement.from_json, ValueError),
    ("KeyHistory.from_json", orvane.KeyHistory.from_json, orvane.SerializationError),
    ("RevocationList.from_json", orvane.RevocationList.from_json, orvane.SerializationError),
    ("AuditCompositor.verify_revealed", lambda text: orvane.AuditCompositor("c").verify_revealed(text), ValueError),
    ("AuditCompositor.ingest", lambda text: orvane.AuditCompositor("c").ingest("[" + text, ANCHOR), ValueError),
    ("SpiffeTrustBundle.from_jwks", orvane.SpiffeTrustBundle.from_jwks, orvane.SvidValidationError),
    ("OidcProvider.add_keys_from_jwks",
     lambda text: orvane.OidcProvider("https://idp", "aud").add_keys_from_jwks(text), orvane.OidcValidationError),
    ("FederationBridge.add_domain_from_jwks",
     lambda text: orvane.FederationBridge().add_domain_from_jwks("td1", text, "verified"), orvane.SvidValidationError),
]

# Readers of a compact JWT, their class, and whether the header is read
# before anything can fail (the bridge first looks the subject's domain up).
JWT_READERS = [
    ("OidcProvider.validate_id_token",
     lambda token: orvane.OidcProvider("https://idp", "aud").validate_id_token(token), orvane.OidcValidationError,
     True),
    ("SpiffeTrustBundle.validate_jwt_svid", lambda token: orvane.SpiffeTrustBundle().validate_jwt_svid(token),
     orvane.SvidValidationError, True),
    ("FederationBridge.validate", lambda token: orvane.FederationBridge().validate(token),
     orvane.SvidValidationError, False),
    ("SdJwt.verify_presentation", lambda token: orvane.SdJwt.verify_presentation(token + "~", ANCHOR),
     orvane.CredentialError, True),
]

# Readers of CBOR bytes; each reports the Cbor kind, which quotes no input.
CBOR_READERS = [
    ("DelegationToken.from_cbor", orvane.DelegationToken.from_cbor),
    ("PopChallenge.from_cbor", orvane.PopChallenge.from_cbor),
    ("ProofOfPossession.from_cbor", orvane.ProofOfPossession.from_cbor),
    ("Presentation.from_cbor", orvane.Presentation.from_cbor),
    ("Presentation.from_a2a_header",
     lambda data: orvane.Presentation.from_a2a_header("Orvane-A2A/1." + base64.urlsafe_b64encode(data).decode())),
]


def in_disclosure(fault):
    return "a.b.c~" + b64url(b'["salt", ' + fault) + "~"


def toml_file(tmp_path, fault):
    path = tmp_path / "orvane.toml"
    path.write_bytes(b"a = " + fault)
    return str(path)


# name, reader (fault bytes, tmp_path), whether it takes bytes (a reader of
# `str` cannot be handed bytes that are not UTF-8), its exception class,
# and the text its message holds at the fault (None: it quotes nothing).
READERS = [
    (name, lambda f, _, read=read: read(json_text(f)), False, error, last_read)
    for name, read, error in JSON_TEXT_READERS
] + [
    (f"{name} ({part})", lambda f, _, read=read, part=part: read(jwt(**{part: json_bytes(f)})), True, error,
     last_read if part == "payload" or header_read else None)
    for name, read, error, header_read in JWT_READERS
    for part in ("header", "payload")
] + [
    (name, lambda f, _, read=read: read(cbor_text(f)), True, orvane.SerializationError, None)
    for name, read in CBOR_READERS
] + [
    ("OrvaneConfig.from_toml_str", lambda f, _: orvane.OrvaneConfig.from_toml_str("a = " + f.decode()),
     False, orvane.CredentialError, lambda f: "1 | a = " + f.decode() + "\n"),
    ("OrvaneConfig.from_toml", lambda f, tmp: orvane.OrvaneConfig.from_toml(toml_file(tmp, f)),
     True, orvane.CredentialError, None),
    ("SpiffeId.parse", lambda f, _: orvane.SpiffeId.parse("x" + f.decode()),
     False, orvane.SvidValidationError, lambda f: "not a SPIFFE ID: x" + f.decode()),
    ("HumanIdentity.from_spiffe", lambda f, _: orvane.HumanIdentity.from_spiffe("x" + f.decode()),
     False, orvane.ValidationError, None),
    ("TrustAnchor.from_did_key", lambda f, _: orvane.TrustAnchor.from_did_key("did:key:z" + f.decode()),
     False, orvane.DidError, None),
    ("RevocationList.from_status_list_token",
     lambda f, _: orvane.RevocationList.from_status_list_token(jwt(payload=json_bytes(f))),
     True, orvane.RevocationError, None),
    ("SdJwt.disclosable_claims", lambda f, _: orvane.SdJwt.parse(in_disclosure(f)).disclosable_claims(),
     True, orvane.CredentialError, lambda f: last_read(f, b'"salt", ')),
    ("SdJwt.present", lambda f, _: orvane.SdJwt.parse(in_disclosure(f)).present(["a"]),
     True, orvane.CredentialError, lambda f: last_read(f, b'"salt", ')),
]

CASES = [
    pytest.param(read, error, quoted, fault, id=f"{name}: {fault_name}")
    for name, read, takes_bytes, error, quoted in READERS
    for fault_name, fault in FAULTS
    if takes_bytes or is_utf8(fault)
]


def assert_is_text(message):
    assert isinstance(message, str)
    assert message.encode("utf-8").decode("utf-8") == message


@pytest.mark.parametrize("read, error, quoted, fault", CASES)
def test_a_fault_at_any_byte_raises_the_readers_class_with_text(read, error, quoted, fault, tmp_path):
    with pytest.raises(Exception) as raised:
        read(fault, tmp_path)
    assert type(raised.value) is error
    (message,) = raised.value.args
    assert_is_text(message)
    if error is ValueError:
        assert message.startswith("SerializationError: ")
    if quoted is not None:
        assert quoted(fault) in message


# Inside a JSON string the reader quotes the whole string up to the byte that
# broke it: the characters before it come through as they are, and each byte
# of a sequence cut short by the closing quote is escaped on its own.
@pytest.mark.parametrize("member, quoted", [
    (b"ok\xc3\xa9\xff", "\"ok\u00e9\\xff"),
    (b"\xe2\x82", "\"\\xe2\\x82\""),
    (b"\xf0\x9f\x98", "\"\\xf0\\x9f\\x98\""),
])
@pytest.mark.parametrize("validate, error", [
    (lambda token: orvane.OidcProvider("https://idp", "aud").validate_id_token(token), orvane.OidcValidationError),
    (lambda token: orvane.SpiffeTrustBundle().validate_jwt_svid(token), orvane.SvidValidationError),
    (lambda token: orvane.FederationBridge().validate(token), orvane.SvidValidationError),
], ids=["oidc", "svid", "federation"])
def test_a_broken_string_member_is_quoted_as_far_as_it_was_read(validate, error, member, quoted):
    with pytest.raises(error) as raised:
        validate(jwt(payload=b'{"sub":"' + member + b'"}'))
    (message,) = raised.value.args
    assert_is_text(message)
    assert "ill-formed UTF-8 byte; last read: '" + quoted + "'" in message
