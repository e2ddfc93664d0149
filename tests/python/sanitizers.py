"""Which pass of the tests this is: against the plain module or against the
module built with AddressSanitizer and UndefinedBehaviorSanitizer, whose
every step is some ten times slower.

scripts/test.sh says so with NATIVE_SANITIZED=1; a developer who runs the
tests against the sanitized build by hand preloads the sanitizer's runtime,
(gcc's libasan or clang's libclang_rt.asan), which says the same. Every test that depends on the pass asks here.
"""
import os

SANITIZED = os.environ.get("NATIVE_SANITIZED") == "1" or "asan" in os.environ.get("LD_PRELOAD", "")


def slowdown() -> int:
    """How many times longer the module takes in this pass than a plain
    build: what a limit on processor or wall time is multiplied by."""
    return 10 if SANITIZED else 1
