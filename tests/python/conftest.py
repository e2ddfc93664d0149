import os
import sys

import pytest

# Developers may point the tests at a module built outside the venv.
_dir = os.environ.get("NATIVE_MODULE_DIR")
if _dir:
    sys.path.insert(0, _dir)


@pytest.fixture
def dict_mutated_by_str():
    """Makes {a, b, c} whose first value's str() runs mutate(the dict)."""

    def make(mutate):
        d = {}

        class Mutator:
            def __str__(self):
                mutate(d)
                return "v"

        d.update(a=Mutator(), b="2", c="3")
        return d

    return make


@pytest.fixture
def keys_replacements():
    """Changes of a dict's keys that keep its size: another key in place of a
    later one, the whole dict refilled, a later key moved to the end."""

    def replaced_later_key(d):
        del d["b"]
        d["x"] = "1"

    def refilled(d):
        d.clear()
        d.update(p="1", q="2", r="3")

    def moved_later_key(d):
        d["b"] = d.pop("b")

    return [replaced_later_key, refilled, moved_later_key]
