import os
import sys

# `make test` puts build/python on PYTHONPATH; this lets a bare pytest run work too.
_BUILD = os.path.join(os.path.dirname(__file__), "..", "..", "build", "python")
if os.path.isdir(_BUILD) and _BUILD not in sys.path:
    sys.path.insert(0, os.path.abspath(_BUILD))
