"""One agent sends another a task with the A2A identity header; the receiver checks who sent it, for whom and when.

Acme's trust anchor issues orchestrator O a credential; O mints a delegation token and hands a narrower one to
agent A. A asks agent B to summarize a document and sends, with the task, one header that carries A's token,
Acme's credential and A's proof of possession: A's signature over a challenge A made itself, naming B as its
audience, bound to this one task and dated now. B, which handed out no challenge of its own, checks the header
against its own DID and Acme's public DID: the token back to Acme, the proof, the audience, the freshness and
the task. A header written minutes ago, a header meant for another agent, a header whose proof was made for
O's token and a header whose proof is bound to no task are refused. Verification keeps no state, so B remembers the nonces it accepted and refuses a second
delivery of the same header itself.
"""

import datetime as dt

import cbor2

import orvane

MAX_AGE_SECS = 60  # how old a header's challenge may be when B receives it
SKEW_SECS = 5  # how far in the future a challenge may lie; a nonce is remembered this much longer

print("== Acme issues orchestrator O a credential; O hands agent A a narrower token")
acme = orvane.TrustAnchor.create_did_key()
orchestrator = orvane.AgentIdentity.create_did_key()
agent_a = orvane.AgentIdentity.create_did_key()
agent_b = orvane.AgentIdentity.create_did_key()
agent_c = orvane.AgentIdentity.create_did_key()
claims = orvane.CapabilityClaims(["summarize", "translate"], max_delegation_depth=1, valid_for_secs=3600,
                                 resources=["docs/*"])
credential = orvane.CapabilityCredential.issue(acme, orchestrator.did, claims)
documents = ["docs/q3-report.md", "docs/q4-plan.md"]  # each within the credential's docs/*
token_o = orvane.DelegationToken.mint(
    credential, orvane.Scope(["summarize", "translate"], max_depth=1, resources=documents), 900, orchestrator)
token_a = token_o.attenuate(orvane.Scope(["summarize"], resources=["docs/q3-report.md"]), 600, agent_a)
print(f"O holds   {token_o!r}")
print(f"A holds   {token_a!r}")


def header_from(sender, token, audience, task, challenge=None):
    """What a sender puts in the task's header: its presentation for a challenge naming the receiver."""
    challenge = challenge or orvane.PopChallenge(audience)
    bound = challenge.with_request_binding(task.request_binding())
    return orvane.Presentation.create(token, credential, bound, sender).to_a2a_header()


print("\n== A sends B a task with the A2A header: a challenge A made, naming B, bound to this task")
task = orvane.Action("summarize", '{"length": "one paragraph"}', resource="docs/q3-report.md")
header = header_from(agent_a, token_a, agent_b.did, task)
print(f"header    {header[:48]}... ({len(header)} characters)")


class AgentB:
    """The receiver: Acme's public DID, its own DID as the audience, and the nonces it has accepted."""

    def __init__(self, anchor_did, own_did):
        self.anchor = orvane.TrustAnchor.from_did_key(anchor_did)  # verify-only: no private key
        self.did = own_did
        self.seen = {}  # nonce -> until when a second delivery could still pass verification

    def receive(self, header, task):
        presentation = orvane.Presentation.from_a2a_header(header)
        # An unbound proof verifies for any task the token allows: whoever relays it could swap the task.
        if not presentation.is_action_bound:
            raise PermissionError("the header's proof is not bound to the task it came with")
        presentation.verify_a2a(task, self.anchor, self.did, MAX_AGE_SECS)
        # Verification keeps no state: refusing a replay within the window is the receiver's own step.
        now = dt.datetime.now(dt.timezone.utc)
        self.seen = {nonce: until for nonce, until in self.seen.items() if until > now}
        challenge = presentation.challenge
        if challenge.nonce in self.seen:
            raise PermissionError(f"replay: nonce {challenge.nonce.hex()[:16]}... was already accepted")
        self.seen[challenge.nonce] = challenge.issued_at + dt.timedelta(seconds=MAX_AGE_SECS + SKEW_SECS)
        return presentation


receiver = AgentB(acme.did, agent_b.did)
presentation = receiver.receive(header, task)
chain = presentation.token.chain()
names = {orchestrator.did: "O", agent_a.did: "A"}
print(f"accepted  {task!r} on {task.resource} from A, {chain.entries[-1].agent_did}")
print(f"          chain {' -> '.join(names[entry.agent_did] for entry in chain.entries)}, rooted at Acme")
assert chain.entries[-1].agent_did == agent_a.did and chain.issuer_did == acme.did
assert presentation.is_action_bound


def refused(label, deliver, error_class):
    try:
        deliver()
    except error_class as error:
        print(f"refused   {label}: {type(error).__name__}: {error}")
        return
    raise SystemExit(f"{label} was accepted")


print("\n== Headers B refuses")
# The same task, but A wrote the header five minutes ago: its challenge says so, under A's signature.
old = cbor2.loads(orvane.PopChallenge(agent_b.did).to_cbor())
old["issued_at"] = (dt.datetime.now(dt.timezone.utc) - dt.timedelta(minutes=5)).isoformat()
stale = header_from(agent_a, token_a, agent_b.did, task, orvane.PopChallenge.from_cbor(cbor2.dumps(old)))
refused("a header written five minutes ago", lambda: receiver.receive(stale, task), orvane.ProofOfPossessionError)
# A header A made for agent C, delivered to B.
for_c = header_from(agent_a, token_a, agent_c.did, task)
refused("a header meant for agent C", lambda: receiver.receive(for_c, task), orvane.ProofOfPossessionError)
# A's token with a proof O made for its own, parent token: O's key does not speak for A's token.
spliced = cbor2.loads(orvane.Presentation.from_a2a_header(header_from(agent_a, token_a, agent_b.did, task)).to_cbor())
spliced["proof"] = cbor2.loads(orvane.Presentation.from_a2a_header(
    header_from(orchestrator, token_o, agent_b.did, task)).to_cbor())["proof"]
parent_proof = orvane.Presentation.from_cbor(cbor2.dumps(spliced)).to_a2a_header()
refused("A's token with a proof made for O's token", lambda: receiver.receive(parent_proof, task),
        orvane.ProofOfPossessionError)
# A proof bound to no task would pass with any task the token allows, so B refuses it.
unbound = orvane.Presentation.create(token_a, credential, orvane.PopChallenge(agent_b.did), agent_a).to_a2a_header()
refused("a header whose proof is bound to no task", lambda: receiver.receive(unbound, task), PermissionError)
# The header is for one task: the same header with another task.
other_task = orvane.Action("summarize", '{"length": "ten pages"}', resource="docs/q3-report.md")
refused("the header with another task", lambda: receiver.receive(header, other_task), orvane.ProofOfPossessionError)

print("\n== The replay rule: the same header delivered twice")
replayed = header_from(agent_a, token_a, agent_b.did, task)
receiver.receive(replayed, task)
print("accepted  the first delivery")
# verify_a2a alone would pass again within the window: the nonce is what B refuses.
orvane.Presentation.from_a2a_header(replayed).verify_a2a(task, receiver.anchor, agent_b.did, MAX_AGE_SECS)
refused("the second delivery", lambda: receiver.receive(replayed, task), PermissionError)
