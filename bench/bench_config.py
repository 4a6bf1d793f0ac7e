"""Loading a configuration from TOML text through orvane's Python API, against Python's own TOML reader in the
same run.

The document holds every table of the configuration (identity, delegation, trust, signer) and 20 identity
providers, each with all five keys, plus a few comment lines. `OrvaneConfig.from_toml_str` parses it, reads
every table by the configuration's rules and builds the Python object; `tomllib.loads` only parses it into
dictionaries, so it does less. The two alternate round by round. Prints microseconds per call and the ratio
orvane/tomllib with its target.
"""

import tomllib

import orvane
from peer_timing import best_pair

CALLS, ROUNDS = 50, 60
TARGET = 1.0


def document(providers=20):
    lines = [
        "# orvane configuration of the agents platform",
        "[identity]",
        'did_method = "web"',
        'key_algorithm = "p256"',
        'web_host = "agents.acme.example"',
        'web_path = "platform/eu"',
        'cheqd_network = "mainnet"',
        'indy_namespace = "sovrin:staging"',
        "",
        "[delegation]",
        "max_depth = 2",
        "default_ttl_secs = 600",
        "max_ttl_secs = 3_600",
        "",
        "[trust]",
        'minimum_trust_level = "verified"',
        "",
        "[signer]",
        'backend = "aws_kms"',
        'key_id = "arn:aws:kms:eu-west-1:123456789012:key/1234abcd-12ab-34cd-56ef-1234567890ab"',
        'region = "eu-west-1"',
    ]
    levels = ["unverified", "self_asserted", "verified", "authoritative"]
    for i in range(providers):
        lines += [
            "",
            "[[idp]]",
            f'issuer = "https://login{i}.example.com/tenant/{i:04d}"',
            f'audience = "agents-platform-{i}"',
            f"jwks_ttl_secs = {600 + 60 * i}",
            f'trust_level = "{levels[i % 4]}"',
            f'discovery_url = "https://login{i}.example.com/tenant/{i:04d}/.well-known/openid-configuration"',
        ]
    return "\n".join(lines) + "\n"


def main():
    text = document()
    # Both read the same document, and agree on what Python can see of it.
    ours = orvane.OrvaneConfig.from_toml_str(text)
    theirs = tomllib.loads(text)
    assert len(theirs["idp"]) == 20
    assert ours.identity.web_host == theirs["identity"]["web_host"]
    assert ours.delegation.max_ttl_secs == theirs["delegation"]["max_ttl_secs"]
    assert ours.trust.minimum_trust_level == theirs["trust"]["minimum_trust_level"]

    mine, peer = best_pair(lambda: orvane.OrvaneConfig.from_toml_str(text), lambda: tomllib.loads(text), CALLS,
                           ROUNDS)
    print(f"document: {len(text)} bytes, 4 tables and 20 identity providers")
    print(f"microseconds per call, best of {ROUNDS} alternating rounds of {CALLS} calls")
    print(f"{'operation':<15}{'orvane':>10}{'tomllib':>10}{'ratio':>8}  target")
    print(f"{'from_toml_str':<15}{mine:>10.1f}{peer:>10.1f}{mine / peer:>8.2f}  <= {TARGET:.2f}")


if __name__ == "__main__":
    main()
