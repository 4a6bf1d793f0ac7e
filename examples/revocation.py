"""An issuer revokes a credential, and a relying party sees it in the published token.

The issuing organisation keeps a signed revocation status list for a block of
its credentials: each credential names the list's URL and its own index in
it. When a credential is withdrawn, the issuer revokes that index (the list
is re-signed) and republishes the list as a status-list token. A relying party
that knows the issuer only by its did:key fetches the token, verifies it,
holds it to the address it fetched it from and checks the index it was given;
a token altered on the way is refused.
"""

import base64
import json

import orvane

LIST_URL = "https://acme.example/status/2026-12"

issuer = orvane.TrustAnchor.create_did_key("p256")
status_list = orvane.RevocationList(LIST_URL, issuer)
print(f"issuer {issuer.did}")
print(f"created {status_list!r}: {status_list.revocation_count()} revoked, "
      f"{len(status_list.encoded_list)} characters of compressed bits")

# Three credentials were issued with these indexes in the list.
credentials = {"urn:cred:billing-agent": 41, "urn:cred:support-agent": 42, "urn:cred:ops-agent": 1337}

print("\n== the issuer withdraws the support agent's credential")
status_list.revoke(credentials["urn:cred:support-agent"], issuer)
published = status_list.to_status_list_token()
print(f"re-signed at {status_list.updated.isoformat()}, {status_list.revocation_count()} revoked")
header, payload, _ = published.split(".")
print("token header: ", base64.urlsafe_b64decode(header + "=" * (-len(header) % 4)).decode())
claims = json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))
print(f"token payload: sub={claims['sub']!r} iat={claims['iat']} bits={claims['status_list']['bits']} "
      f"lst={claims['status_list']['lst'][:24]}...")

print("\n== a relying party checks the credentials it was shown")
relying_party_anchor = orvane.TrustAnchor.from_did_key(issuer.did)  # knows the issuer by its DID only
received = orvane.RevocationList.from_status_list_token(published)
received.verify(relying_party_anchor)
# The registry files a list under the address the list names: it must be the address it was fetched from.
if received.id != LIST_URL:
    raise SystemExit(f"the list fetched from {LIST_URL} names {received.id}")
registry = orvane.RevocationRegistry()
registry.register(received)
for credential, index in credentials.items():
    try:
        registry.is_revoked(LIST_URL, index, credential)
        print(f"{credential} (index {index}): valid")
    except orvane.CredentialRevokedError as error:
        print(f"{credential} (index {index}): {error}")

print("\n== a token altered on the way is refused")
forged = claims | {"status_list": {"bits": 1, "lst": orvane.RevocationList(LIST_URL, issuer).encoded_list}}
forged_payload = base64.urlsafe_b64encode(json.dumps(forged, separators=(",", ":")).encode()).rstrip(b"=").decode()
tampered = orvane.RevocationList.from_status_list_token(".".join([header, forged_payload, published.rsplit(".", 1)[1]]))
try:
    tampered.verify(relying_party_anchor)
    raise SystemExit("a tampered status list verified")
except orvane.RevocationError as error:
    print(f"tampered token (every entry cleared): {error}")
