"""Compact JWS tokens made by PyJWT, read by the formats built on the one JOSE reader.

PyJWT writes ES256 signatures as r||s with each half padded to 32 bytes; a
signature whose r or s is short therefore starts a half with zero bytes, which
a faulty conversion between r||s and DER loses. Tokens whose header names
another algorithm than the verifying key's are refused, whatever they carry.
"""

import time

import jwt
import pytest

from orvane import CredentialError, RevocationError, RevocationList, SdJwt, TrustAnchor
from reference_codecs import peer_signer, unb64url

SUBJECT = "did:key:z6MkAgentSubject"
LST = "Y2BgAAA"  # raw DEFLATE of four zero bytes




def status_list_token(private, did, algorithm, iat=1714564800):
    payload = {"iat": iat, "status_list": {"bits": 1, "lst": LST}, "sub": "urn:peer:list"}
    return jwt.encode(payload, private, algorithm=algorithm, headers={"kid": did, "typ": "statuslist+jwt"})


def sd_jwt_token(private, did, algorithm, nonce=0):
    now = int(time.time())
    payload = {"_sd": [], "exp": now + 600, "iat": now, "iss": did, "sub": SUBJECT, "nonce": nonce}
    return jwt.encode(payload, private, algorithm=algorithm, headers={"typ": "sd+jwt"})


def short_halves(make):
    """Tokens made by `make(i)` for growing i, until one has a zero first byte in r and one in s."""
    found = {}
    for i in range(40_000):
        token = make(i)
        signature = unb64url(token.rsplit(".", 1)[1])
        assert len(signature) == 64
        for half, name in ((signature[:32], "r"), (signature[32:], "s")):
            if half[0] == 0 and name not in found:
                found[name] = token
        if len(found) == 2:
            return found
    pytest.fail("no short r and s in 40000 signatures")


def test_es256_with_short_r_and_s_verifies_in_every_format():
    private, did = peer_signer("ES256")
    anchor = TrustAnchor.from_did_key(did)

    for token in short_halves(lambda i: status_list_token(private, did, "ES256", 1714564800 + i)).values():
        RevocationList.from_status_list_token(token).verify(anchor)

    for token in short_halves(lambda i: sd_jwt_token(private, did, "ES256", i)).values():
        disclosed = SdJwt.verify_presentation(token + "~", anchor)
        assert disclosed.subject == SUBJECT


@pytest.mark.parametrize("signing, verifying", [("EdDSA", "ES256"), ("ES256", "EdDSA")])
def test_a_key_of_the_other_algorithm_refuses(signing, verifying):
    private, did = peer_signer(signing)
    _, other_did = peer_signer(verifying)
    other = TrustAnchor.from_did_key(other_did)
    with pytest.raises(RevocationError, match="^revocation list signature invalid$"):
        RevocationList.from_status_list_token(status_list_token(private, did, signing)).verify(other)
    key_name = "Ed25519" if verifying == "EdDSA" else "P256"
    with pytest.raises(CredentialError, match=f"alg '{signing}' does not match the anchor key algorithm {key_name}$"):
        SdJwt.verify_presentation(sd_jwt_token(private, did, signing), other)


@pytest.mark.parametrize("algorithm", ["EdDSA", "ES256"])
def test_hmac_and_none_under_the_anchors_key_are_refused(algorithm):
    """The classic confusion: an HMAC keyed with the public key, or no signature at all."""
    private, did = peer_signer(algorithm)
    anchor = TrustAnchor.from_did_key(did)
    secret = anchor.public_key.bytes
    now = int(time.time())
    payload = {"_sd": [], "exp": now + 600, "iat": now, "iss": did, "sub": SUBJECT}

    for alg, key in (("HS256", secret), ("none", None)):
        token = jwt.encode(payload, key, algorithm=alg, headers={"typ": "sd+jwt"})
        with pytest.raises(CredentialError, match=f"alg '{alg}' does not match the anchor key algorithm"):
            SdJwt.verify_presentation(token, anchor)

    status = {"iat": 1714564800, "status_list": {"bits": 1, "lst": LST}, "sub": "urn:peer:list"}
    for alg, key in (("HS256", secret), ("none", None)):
        token = jwt.encode(status, key, algorithm=alg, headers={"kid": did, "typ": "statuslist+jwt"})
        if alg == "none":
            # No signature segment: the reader refuses the token itself.
            with pytest.raises(RevocationError, match="^revocation list signature invalid$"):
                RevocationList.from_status_list_token(token)
            continue
        with pytest.raises(RevocationError, match="^revocation list signature invalid$"):
            RevocationList.from_status_list_token(token).verify(anchor)


@pytest.mark.parametrize("crit", [["exp"], [], "b64", None], ids=repr)
@pytest.mark.parametrize("algorithm", ["EdDSA", "ES256"])
def test_a_status_list_naming_critical_extensions_never_verifies(algorithm, crit):
    """A list is verified over the header it writes back from its fields, which names no extension."""
    private, did = peer_signer(algorithm)
    payload = {"iat": 1714564800, "status_list": {"bits": 1, "lst": LST}, "sub": "urn:peer:list"}
    token = jwt.encode(payload, private, algorithm=algorithm,
                       headers={"kid": did, "typ": "statuslist+jwt", "crit": crit})
    with pytest.raises(RevocationError, match="^revocation list signature invalid$"):
        RevocationList.from_status_list_token(token).verify(TrustAnchor.from_did_key(did))
