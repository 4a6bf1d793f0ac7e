"""One agent's authority from start to finish: a person's sign-in, delegation across organisations, approval,
revocation, audit and an evidence bundle an auditor checks on its own.

Alice works at Acme. She signs in at Acme's identity provider, which hands her assistant agent a token saying
the assistant acts for her with the scopes she consented to; Acme turns that into a capability credential. The
assistant mints a delegation token and hands a narrower one to a scheduling agent at Globex, adding one rule:
booking needs the sign-off of one of Acme's approvers. The scheduling agent asks Initech's calendar service (the
relying party) to read and to book, each time with its proof of possession in the A2A header. Initech records
every decision in its decision stream and signs checkpoints. Acme then revokes the credential and republishes its
status list; Initech reads the list and refuses the next request. Acme and Globex share salted commitments of
their own logs, which a compositor merges into one chain of custody; Initech seals its decisions, checkpoint and
that chain into an evidence bundle, and an auditor verifies the bundle from its JSON alone. Finally a workload of
Acme's SPIFFE trust domain, federated by Globex, gets a credential from Globex, and Globex rotates its key: the
credential issued under the old key still verifies through Globex's sealed key history.

`run()` is the whole flow; `run(say=lambda *_: None)` runs it silently. Every refusal is checked to be refused
with the expected exception class, and the auditor's report counts are checked, so a step that misbehaves makes
the script exit with an error.
"""

import dataclasses
import datetime as dt
import json
import time

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

import orvane

IDP_ISSUER = "https://login.acme.example"
CLIENT_ID = "acme-agents"
STATUS_LIST_URL = "https://acme.example/status/agents-1"
FLOW_ID = "urn:vc:orvane:meeting-booking-7"
SVID_AUDIENCE = "spiffe://globex.example/agent-issuer"
WORKLOAD = "spiffe://acme.example/ns/reports/sa/exporter"
MAX_AGE_SECS = 60  # how old an A2A header's challenge may be when Initech receives it


@dataclasses.dataclass
class OutsideKeys:
    """What lives outside the library: the identity provider's RSA key with the JWKS document it publishes, and
    the SPIFFE issuer's P-256 key with the public key its trust bundle carries.

    Both are long-lived in practice, so a caller that runs the flow many times may make them once."""

    idp_key: rsa.RSAPrivateKey
    idp_jwks: str
    spiffe_key: ec.EllipticCurvePrivateKey
    spiffe_public: bytes  # compressed SEC1 point

    @classmethod
    def generate(cls):
        idp_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        jwk = json.loads(jwt.algorithms.RSAAlgorithm.to_jwk(idp_key.public_key()))
        spiffe_key = ec.generate_private_key(ec.SECP256R1())
        spiffe_public = spiffe_key.public_key().public_bytes(serialization.Encoding.X962,
                                                            serialization.PublicFormat.CompressedPoint)
        return cls(idp_key, json.dumps({"keys": [{**jwk, "kid": "idp-1", "use": "sig"}]}), spiffe_key, spiffe_public)


class Flow:
    """What the parties hold as the flow goes on, and the record of what was allowed and refused."""

    def __init__(self, say, keys):
        self.say = say
        self.keys = keys
        self.outcomes = []  # (what, allowed)

    def allowed(self, what):
        self.outcomes.append((what, True))
        self.say(f"  allowed  {what}")

    def refused(self, what, attempt, error_class):
        """Runs `attempt`, which must raise exactly `error_class`; anything else stops the flow."""
        try:
            attempt()
        except (orvane.OrvaneError, PermissionError) as error:
            if type(error) is not error_class:
                raise AssertionError(f"{what}: expected {error_class.__name__}, got {type(error).__name__}: {error}")
            self.outcomes.append((what, False))
            self.say(f"  refused  {what}\n           {type(error).__name__}: {error}")
            return error
        raise AssertionError(f"{what} was accepted")


def sign_in(flow):
    flow.say("== 1. Alice signs in at Acme's identity provider; her assistant gets a credential to act for her")
    flow.acme = orvane.TrustAnchor.create_did_key()
    flow.assistant = orvane.AgentIdentity.create_did_key()
    provider = orvane.OidcProvider(IDP_ISSUER, CLIENT_ID)
    provider.add_keys_from_jwks(flow.keys.idp_jwks)  # as fetched from the provider's published JWKS
    now = int(time.time())
    # RFC 8693: Alice is the subject, her assistant the actor, her consent the scopes.
    id_token = jwt.encode({"iss": IDP_ISSUER, "sub": "alice-4711", "aud": CLIENT_ID, "iat": now, "exp": now + 3600,
                           "email": "alice@acme.example", "scope": "openid calendar.read calendar.book",
                           "act": {"sub": flow.assistant.did}},
                          flow.keys.idp_key, algorithm="RS256", headers={"kid": "idp-1"})
    principal = provider.validate_id_token(id_token, expected_agent_did=flow.assistant.did)
    flow.say(f"  the provider's RS256 token names Alice ({principal.subject}) and her assistant as its actor")
    flow.credential = orvane.issue_on_behalf_of(flow.acme, flow.assistant.did, principal,
                                                ["calendar.read", "calendar.book"], [], 1, 3600)
    flow.credential.verify(flow.acme)
    flow.alice_did = flow.credential.claims().on_behalf_of.principal_did
    assert flow.alice_did == principal.human_identity().did
    flow.say(f"  Acme issued {flow.credential.id} to the assistant, on behalf of {flow.alice_did}")
    flow.refused("a credential for mail.send, which Alice never consented to",
                 lambda: orvane.issue_on_behalf_of(flow.acme, flow.assistant.did, principal, ["mail.send"], [], 1,
                                                   3600), orvane.ConsentViolationError)
    # The status reference is kept outside the credential's signature, so Initech takes it from Acme itself.
    flow.status_list = orvane.RevocationList(STATUS_LIST_URL, flow.acme)
    flow.status_of = {flow.credential.id: (STATUS_LIST_URL, 7)}


def delegate(flow):
    flow.say("\n== 2. The assistant mints a token and hands a narrower one to Globex's scheduling agent")
    flow.scheduler = orvane.AgentIdentity.create_did_key()
    own = orvane.DelegationToken.mint(flow.credential, orvane.Scope(["calendar.read", "calendar.book"], max_depth=1),
                                      900, flow.assistant)
    # Booking on Alice's calendar needs one of Acme's approvers to sign off, with their own key.
    narrower = orvane.Scope(["calendar.read", "calendar.book"]).with_gates([orvane.Gate.approval_key("calendar.book")])
    flow.token = own.attenuate(narrower, 600, flow.scheduler)
    flow.say(f"  the scheduler holds {flow.token!r}: read and book for ten minutes, booking needs an approver")
    flow.refused("a token for the scheduler that adds mail.send",
                 lambda: own.attenuate(orvane.Scope(["calendar.read", "mail.send"]), 600, flow.scheduler),
                 orvane.ScopeWideningError)


# How Initech labels a refusal in its decision records.
SIGNALS = {orvane.CredentialRevokedError: "revoked", orvane.ActionDeniedError: "action_denied",
           orvane.ProofOfPossessionError: "proof_of_possession_failed"}


class Initech:
    """The relying party: Acme's public DID, its own DID as the A2A audience, its decision stream."""

    def __init__(self, flow):
        self.anchor = orvane.TrustAnchor.create_did_key()
        self.acme = orvane.TrustAnchor.from_did_key(flow.acme.did)  # verify-only: Acme's public key
        self.stream = orvane.AdrStream()
        self.revocations = orvane.RevocationRegistry()
        self.status_of = dict(flow.status_of)
        self.directory = None
        self.consumed = orvane.ConsumedApprovals()
        self.nonces = {}  # nonce of each accepted header -> the instant from which that header can no longer pass
        self.stamped = []

    def receive(self, header, action, evidence=()):
        """Checks one request; records the decision whichever way it goes and re-raises a refusal."""
        presentation = orvane.Presentation.from_a2a_header(header)
        token, credential = presentation.token, presentation.credential
        try:
            list_url, index = self.status_of[credential.id]
            self.revocations.is_revoked(list_url, index, credential.id)
            # An unbound proof verifies for any action the token allows: whoever relays it could swap the request.
            if not presentation.is_action_bound:
                raise PermissionError("the header's proof is not bound to the request it came with")
            presentation.verify_a2a(action, self.acme, self.anchor.did, MAX_AGE_SECS)
            self.remember(presentation.challenge)
            carried = [orvane.ApprovalEvidence.from_json(text) for text in evidence]
            relied_on = token.verify_rooted_gated_with_directory(action, credential, self.acme, carried,
                                                                 self.directory, ["approval-key"], int(time.time()))
            if not all(self.consumed.try_consume(approval_id) for approval_id in relied_on):
                raise PermissionError(f"approval already relied on: {relied_on}")
        except (orvane.OrvaneError, PermissionError) as error:
            # Until verification passes, the token's subject and credential are only what the sender wrote: this
            # refusal record names the sender's claim. A service that authenticates its callers records the refusal
            # with AuthzDecision.deny under the DID it authenticated instead.
            signal = SIGNALS.get(type(error), "other")
            kind = "revocation" if signal == "revoked" else "presentation"
            self.record(orvane.AuthzDecision.from_token(kind, token, action.tool, allow=False, signal=signal,
                                                        reason=str(error)))
            raise
        self.record(orvane.AuthzDecision.from_token("presentation", token, action.tool))

    def remember(self, challenge):
        """Refuses a second delivery of an accepted header. Verification keeps no state, so this is Initech's own
        step: a header passes until its challenge's age in whole seconds exceeds MAX_AGE_SECS, so its nonce is held
        until then, and the nonce is what counts, whatever encoding the header came in."""
        now = dt.datetime.now(dt.timezone.utc)
        self.nonces = {nonce: until for nonce, until in self.nonces.items() if until > now}
        if challenge.nonce in self.nonces:
            raise PermissionError("this header was already delivered once")
        self.nonces[challenge.nonce] = challenge.issued_at + dt.timedelta(seconds=MAX_AGE_SECS + 1)

    def read_status_list(self, published, address=STATUS_LIST_URL):
        """Takes in the status-list token Acme publishes at `address`, the list address Initech's record of
        Acme's credentials holds, once it verifies under Acme's key and names that address."""
        received = orvane.RevocationList.from_status_list_token(published)
        received.verify(self.acme)
        if received.id != address:  # the registry files a list under the address the list names
            raise PermissionError(f"the list fetched from {address} names {received.id}")
        self.revocations.register(received)
        return received

    def record(self, decision):
        self.stamped.append(self.stream.record(decision.with_accountability("Initech calendar desk", "asserted")))


def header_for(flow, action, audience=None, bound=True):
    """What the scheduler sends with a request: a fresh challenge naming Initech, bound to this request."""
    challenge = orvane.PopChallenge(audience or flow.initech.anchor.did)
    if bound:
        challenge = challenge.with_request_binding(action.request_binding())
    return orvane.Presentation.create(flow.token, flow.credential, challenge, flow.scheduler).to_a2a_header()


def present(flow):
    flow.say("\n== 3. The scheduler asks Initech's calendar to read Alice's week, proving possession in the A2A header")
    flow.initech = Initech(flow)
    # A credential whose status list Initech has not read is refused, so Initech reads Acme's list first.
    flow.initech.read_status_list(flow.status_list.to_status_list_token())
    flow.read = orvane.Action("calendar.read", '{"week": "2026-W51"}', acting_for=flow.alice_did)
    header = header_for(flow, flow.read)
    flow.say(f"  header {header[:44]}... ({len(header)} characters)")
    flow.initech.receive(header, flow.read)
    flow.allowed("reading Alice's calendar, proof of possession checked against Initech's own DID")
    flow.refused("the same header delivered a second time", lambda: flow.initech.receive(header, flow.read),
                 PermissionError)
    flow.refused("a header whose proof is bound to no request, which any relay could pair with another",
                 lambda: flow.initech.receive(header_for(flow, flow.read, bound=False), flow.read), PermissionError)
    elsewhere = header_for(flow, flow.read, audience="did:web:calendar.umbrella.example")
    flow.refused("a header the scheduler made for another calendar service",
                 lambda: flow.initech.receive(elsewhere, flow.read), orvane.ProofOfPossessionError)


def approve(flow):
    flow.say("\n== 4. Booking a meeting is gated: it passes once an Acme approver has signed off")
    now = int(time.time())
    bob = orvane.AgentIdentity.create_did_key()  # the approver's own signing identity
    directory = orvane.ApproverDirectory.seal([orvane.ApproverEntry("bob", bob.did, ["assistant-approver"])], 1,
                                              flow.acme, not_after_unix=now + 86_400)
    flow.initech.directory = orvane.ApproverDirectory.from_json(directory.to_json())
    flow.initech.directory.verify_current(flow.initech.acme, now)
    flow.book = orvane.Action("calendar.book", '{"slot": "2026-12-17T10:00Z", "with": "globex"}',
                              acting_for=flow.alice_did)
    flow.refused("booking without an approver's evidence",
                 lambda: flow.initech.receive(header_for(flow, flow.book), flow.book), orvane.ActionDeniedError)
    evidence = orvane.ApprovalEvidence.approve_by_key(flow.book, "bob", bob, "BOOK-17/bob", now + 600).to_json()
    flow.initech.receive(header_for(flow, flow.book), flow.book, [evidence])
    flow.allowed("booking the meeting, with Bob's signed approval from Acme's directory")


def checkpoint(flow):
    flow.say("\n== 5. Initech's decision stream holds every decision; Initech signs a checkpoint of it")
    flow.checkpoint = flow.initech.stream.sign_checkpoint(flow.initech.anchor)
    flow.checkpoint.verify(orvane.TrustAnchor.from_did_key(flow.initech.anchor.did))
    for record in flow.initech.stamped:
        flow.say(f"  #{record.seq} {record.action:<14} {record.decision}")
    flow.say(f"  checkpoint over {flow.checkpoint.count} records, head {flow.checkpoint.head[:16]}...")


def revoke(flow):
    flow.say("\n== 6. Acme revokes the credential; Initech reads Acme's status list and refuses the next request")
    list_url, index = flow.status_of[flow.credential.id]
    flow.status_list.revoke(index, flow.acme)
    received = flow.initech.read_status_list(flow.status_list.to_status_list_token())
    flow.say(f"  Acme published {list_url}: {received.revocation_count()} revoked, re-signed {received.updated}")
    flow.refused("reading the calendar again with the revoked credential",
                 lambda: flow.initech.receive(header_for(flow, flow.read), flow.read), orvane.CredentialRevokedError)


def composite(flow):
    flow.say("\n== 7. Acme and Globex share salted, signed commitments of their logs; a compositor merges them")
    flow.globex = orvane.TrustAnchor.create_did_key()
    acme_log, globex_log = orvane.AuditLog(FLOW_ID, flow.acme.did), orvane.AuditLog(FLOW_ID, flow.globex.did)
    acme_log.record(flow.assistant.did, "delegate_calendar", "granted")
    acme_log.record(flow.acme.did, "revoke_credential", "revoked")
    globex_log.record(flow.scheduler.did, "book_meeting", "booked")
    flow.compositor = orvane.AuditCompositor(FLOW_ID)
    flow.compositor.ingest(acme_log.export(flow.acme), orvane.TrustAnchor.from_did_key(flow.acme.did))
    flow.compositor.ingest(globex_log.export(flow.globex), orvane.TrustAnchor.from_did_key(flow.globex.did))
    assert len(flow.compositor) == 3
    flow.say(f"  one chain of custody, {len(flow.compositor)} entries, root {flow.compositor.root_hash()[:16]}...")


def seal(flow):
    flow.say("\n== 8. Initech seals an evidence bundle; an auditor verifies it from its JSON alone")
    initech = flow.initech
    final = initech.stream.sign_checkpoint(initech.anchor)  # now also covers the refusal after revocation
    bundle = orvane.EvidenceBundle.seal(initech.anchor, FLOW_ID, initech.stamped, subject_did=flow.scheduler.did,
                                        checkpoint=final, compositor=flow.compositor)
    exported = bundle.to_json()
    # The auditor holds the JSON and Initech's public DID, nothing else.
    report = orvane.EvidenceBundle.from_json(exported).verify(orvane.TrustAnchor.from_did_key(initech.anchor.did))
    assert (report.decisions, report.allowed, report.denied) == (7, 2, 5), report
    assert sorted(report.signals) == ["action_denied", "other", "proof_of_possession_failed", "revoked"], report.signals
    assert report.checkpoint_verified and report.custody_entries == 3, report
    flow.say(f"  {len(exported)} bytes of JSON; the auditor finds {report.decisions} decisions, {report.allowed} "
             f"allowed and {report.denied} denied, signals {sorted(report.signals)}, checkpoint verified, "
             f"{report.custody_entries} custody entries")
    rewritten = exported.replace('"decision":"deny"', '"decision":"allow"', 1)
    assert rewritten != exported
    flow.refused("a copy of the bundle with a refusal rewritten as an allow",
                 lambda: orvane.EvidenceBundle.from_json(rewritten).verify(initech.anchor), orvane.CredentialError)


def federate(flow):
    flow.say("\n== 9. Globex federates Acme's SPIFFE trust domain; an Acme workload's agent gets a credential")
    bundle = orvane.SpiffeTrustBundle()
    bundle.add_p256_key(flow.keys.spiffe_public, "acme-spiffe-1")
    bridge = orvane.FederationBridge()
    bridge.add_domain_from_jwks("acme.example", bundle.to_jwks(), "verified")

    def svid(audience):
        now = int(time.time())
        return jwt.encode({"sub": WORKLOAD, "aud": audience, "iat": now, "exp": now + 300}, flow.keys.spiffe_key,
                          algorithm="ES256", headers={"kid": "acme-spiffe-1", "typ": "JWT"})

    identity = bridge.validate(svid(SVID_AUDIENCE), expected_audience=SVID_AUDIENCE)
    flow.reporter = orvane.AgentIdentity.create_did_key()
    flow.globex_credential = identity.issue_credential(flow.globex, flow.reporter.did, ["reports.read"], 0, 900)
    assert flow.globex_credential.claims().authorized_by == WORKLOAD
    flow.say(f"  Globex issued {flow.globex_credential.id[:30]}..., authorized by {WORKLOAD}")
    flow.allowed(f"a credential for the agent of {identity.spiffe_id}, from a domain federated at "
                 f"{identity.trust_level!r}")
    flow.refused("an SVID the workload obtained for another service",
                 lambda: bridge.validate(svid("spiffe://acme.example/other"), expected_audience=SVID_AUDIENCE),
                 orvane.SvidValidationError)


def rotate(flow):
    flow.say("\n== 10. Globex rotates its key; the credential issued under the old key still verifies")
    old, new = flow.globex, orvane.TrustAnchor.create_did_key()
    history = orvane.KeyHistory.genesis(old)
    history.push(orvane.RotationStatement.issue(old, new))
    history.seal(new, version=1, not_after=dt.datetime.now(dt.timezone.utc) + dt.timedelta(days=30))
    registry = orvane.TrustRegistry()
    registry.register(orvane.TrustEntry(old.did, "Globex", old.public_key, "verified"))
    followed = orvane.KeyHistory.from_json(history.to_json())  # as a verifier fetches it
    for label, credential in (
            ("the credential issued under Globex's old key", flow.globex_credential),
            ("a credential issued under Globex's new key",
             orvane.CapabilityCredential.issue(new, flow.reporter.did, orvane.CapabilityClaims(
                 ["reports.read"], max_delegation_depth=0, valid_for_secs=900)))):
        root = registry.verify_credential_rotated(credential, followed)
        assert root.did == old.did
        flow.allowed(f"{label}, through the sealed key history")


STEPS = (sign_in, delegate, present, approve, checkpoint, revoke, composite, seal, federate, rotate)


def run(say=print, keys=None):
    """The whole flow; returns the (what, allowed) outcomes in order."""
    flow = Flow(say, keys or OutsideKeys.generate())
    for step in STEPS:
        step(flow)
    return flow.outcomes


def main():
    outcomes = run()
    allowed = [what for what, ok in outcomes if ok]
    refused = [what for what, ok in outcomes if not ok]
    print(f"\n== Summary: {len(allowed)} allowed, {len(refused)} refused")
    for what in allowed:
        print(f"  allowed  {what}")
    for what in refused:
        print(f"  refused  {what}")
    assert (len(allowed), len(refused)) == (5, 9), outcomes


if __name__ == "__main__":
    main()
