"""A deployment configures orvane from a TOML file or from OV_ environment variables, and a broken file says where.

The operations team of Acme writes the configuration of its agents' platform
once as a TOML file: identities on did:web under its own host with P-256 keys,
at most two further delegation hops, tokens of ten minutes by default and an
hour at most, and issuers of other organisations trusted only when verified.
The container platform carries the same choices as OV_ environment variables
instead; both sources give the same configuration, which validates. A file
with a misspelt value is refused with a report that points at its line and
column; a misspelt environment value is ignored, so the environment is the
place to check the result, not to trust it.
"""

import os
import pathlib
import tempfile

import orvane

TOML = """\
# Acme agents platform
[identity]
did_method = "web"
key_algorithm = "p256"
web_host = "agents.acme.example"
web_path = "platform"

[delegation]
max_depth = 2
default_ttl_secs = 600
max_ttl_secs = 3600

[trust]
minimum_trust_level = "verified"

[[idp]]
issuer = "https://login.acme.example"
audience = "agents-platform"
"""

ENVIRONMENT = {
    "OV_DID_METHOD": "WEB",  # letter case and a few aliases are accepted here, not in TOML
    "OV_KEY_ALGORITHM": "P-256",
    "OV_WEB_HOST": "agents.acme.example",
    "OV_WEB_PATH": "platform",
    "OV_DELEGATION_MAX_DEPTH": "2",
    "OV_DELEGATION_TTL_SECS": "600",
    "OV_DELEGATION_MAX_TTL": "3600",
    "OV_TRUST_MIN_LEVEL": "Verified",
}


def view(config):
    """What a caller reads from a configuration and passes on."""
    identity, delegation = config.identity, config.delegation
    return (identity.did_method, identity.key_algorithm, identity.web_host, identity.web_path,
            delegation.max_depth, delegation.default_ttl_secs, delegation.max_ttl_secs,
            config.trust.minimum_trust_level)


with tempfile.TemporaryDirectory() as folder:
    print("== The operations team writes the configuration as a TOML file")
    path = pathlib.Path(folder) / "orvane.toml"
    path.write_text(TOML, encoding="utf-8")
    from_file = orvane.OrvaneConfig.from_toml(str(path))
    from_file.validate()
    print(f"loaded    {from_file!r}")
    print(f"identity  {from_file.identity!r}, host {from_file.identity.web_host}/{from_file.identity.web_path}")
    print(f"tokens    {from_file.delegation!r}")
    print(f"trust     {from_file.trust!r}")
    print(f"a request for a day's token is granted {from_file.delegation.clamp_ttl(86_400)} seconds")

    print("\n== The container platform gives the same choices as OV_ variables")
    for name, value in ENVIRONMENT.items():
        os.environ[name] = value
        print(f"{name}={value}")
    from_env = orvane.OrvaneConfig.from_env()
    from_env.validate()
    assert view(from_env) == view(from_file)
    print(f"loaded    {from_env!r}: the same configuration as the file")

    print("\n== A misspelt environment value is ignored without a word")
    os.environ["OV_TRUST_MIN_LEVEL"] = "verifed"
    lax = orvane.OrvaneConfig.from_env()
    assert lax.trust.minimum_trust_level == "self_asserted"
    print(f"OV_TRUST_MIN_LEVEL=verifed gives {lax.trust!r}: check what the environment gave")
    for name in ENVIRONMENT:
        del os.environ[name]

    print("\n== A broken file is refused with the line and column of the fault")
    broken = pathlib.Path(folder) / "broken.toml"
    broken_text = TOML.replace('minimum_trust_level = "verified"', 'minimum_trust_level = "Verified"')
    broken.write_text(broken_text, encoding="utf-8")
    line = broken_text.splitlines().index('minimum_trust_level = "Verified"') + 1
    try:
        orvane.OrvaneConfig.from_toml(str(broken))
        raise SystemExit("a capitalised trust level was accepted from TOML")
    except orvane.CredentialError as error:
        message = str(error)
        assert f"TOML parse error at line {line}, column 23\n" in message
        print(message, end="")

    print("\n== A file that selects did:web without a host loads, and fails validation")
    no_host = orvane.OrvaneConfig.from_toml_str('[identity]\ndid_method = "web"\n')
    try:
        no_host.validate()
        raise SystemExit("did:web without a host validated")
    except orvane.ValidationError as error:
        print(f"refused   {error}")
