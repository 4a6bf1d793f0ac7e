import os
import sys
from pathlib import Path

import pytest

# `make test` puts build/python on PYTHONPATH; this lets a bare pytest run work
# too. Appended, so that a PYTHONPATH naming another build still wins.
_BUILD = os.path.join(os.path.dirname(__file__), "..", "..", "build", "python")
if os.path.isdir(_BUILD) and _BUILD not in sys.path:
    sys.path.append(os.path.abspath(_BUILD))


@pytest.fixture(scope="session")
def vectors():
    """The published vectors kept with the tests (tests/vectors; sources and licences in its README)."""
    return Path(__file__).resolve().parent.parent / "vectors"
