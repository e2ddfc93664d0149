import os
import sys

# Developers may point the tests at a module built outside the venv.
_dir = os.environ.get("NATIVE_MODULE_DIR")
if _dir:
    sys.path.insert(0, _dir)
