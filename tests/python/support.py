"""What the Python tests share: children that run a call in a fresh
interpreter (a crash there cannot take pytest down), held to a memory limit
when asked, small thread stacks that mean the same in both passes, and
project folders written from texts.

Test files import these from here, never from one another.
"""
import json
import os
import pathlib
import resource
import subprocess
import sys
import textwrap

from sanitizers import SANITIZED, slowdown

# For any function: report(fn, *args) prints its result or exception.
ANY_CALL_PRELUDE = """\
import json, sys
import _native

def report(fn, *args):
    try:
        result = fn(*args)
    except BaseException as e:  # anything, as long as the process lives
        print(json.dumps({"exception": type(e).__name__, "message": str(e)}))
        return
    print(json.dumps({"result": result}, default=repr))
"""

# For a child: interrupted(fn, *args) calls fn with a SIGPROF due once the
# process has used 0.02 s of processor time (give the signal a handler that
# raises, as signal.default_int_handler does, before); cpu() is the
# processor time the process has used so far.
INTERRUPTED_CALL = """\
import resource, signal

def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime

def interrupted(fn, *args):
    # The alarm counts this process's processor time, not the clock's: it
    # falls inside the call however long a busy machine keeps the process
    # from running.
    signal.setitimer(signal.ITIMER_PROF, 0.02)
    try:
        return fn(*args)
    finally:
        signal.setitimer(signal.ITIMER_PROF, 0)
"""


# For a child that shows whether a call lets a signal handler that raises end
# it: interrupted(fn, *args) runs the call under an interval timer whose
# handler raises KeyboardInterrupt the third time it runs, and prints
# {"outcome": "interrupted"} or {"outcome": "returned"}. Handlers run only
# where the call asks for pending signals: a call that never asks returns,
# and its handler then runs once and raises nothing. Armed for one call; a
# tick still pending after it finds it unarmed.
INTERRUPTED_HELPER = """\
import json, signal

_interrupt = {"runs": 0, "armed": False}

def _raise_on_third_run(signum, frame):
    if not _interrupt["armed"]:
        return
    _interrupt["runs"] += 1
    if _interrupt["runs"] == 3:
        _interrupt["armed"] = False
        signal.default_int_handler(signum, frame)

signal.signal(signal.SIGALRM, _raise_on_third_run)

def interrupted(fn, *args):
    _interrupt.update(runs=0, armed=True)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        fn(*args)
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "interrupted"
    finally:
        _interrupt["armed"] = False
        signal.setitimer(signal.ITIMER_REAL, 0)
    print(json.dumps({"outcome": outcome}))
"""


def small_stack(kib: int) -> int:
    """The bytes of a small thread stack of `kib` KiB. The frames of a
    sanitized build hold red zones around their locals and take up to four
    times the stack: there the stack is four times as large, as small for
    that build as `kib` is for a plain one."""
    return (4 * kib if SANITIZED else kib) << 10


def bound_memory(env: dict, memory_limit: int):
    """Holds a child to memory_limit bytes, so that a call that would take
    more ends in MemoryError or worse, not in the machine's swap: returns the
    preexec_fn that limits its address space (RLIMIT_AS). Under
    AddressSanitizer, whose shadow memory alone takes terabytes of address
    space, the sanitizer holds the child to as many bytes of resident memory
    instead (through env), keeping little freed memory in quarantine. What
    the sanitizer itself keeps resident comes on top: its shadow, an eighth
    of every byte the program touches, and its allocator's own pages; the
    limit must not refuse a call that keeps within the plain one."""
    if SANITIZED:
        rss_limit_mib = ((memory_limit + memory_limit // 8) >> 20) + 64
        env["ASAN_OPTIONS"] = ":".join(filter(None, [
            env.get("ASAN_OPTIONS"), f"hard_rss_limit_mb={rss_limit_mib}", "quarantine_size_mb=16"]))
        return None

    def limit_address_space():
        resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))

    return limit_address_space


def run_child(body: str, prelude: str = ANY_CALL_PRELUDE, *, argv=(), memory_limit: int = 0,
              timeout: float = 300) -> list:
    """Runs the body after the prelude, with argv as sys.argv[1:]; with
    memory_limit, held to that many bytes (bound_memory). The timeout only
    catches a child that hangs: seconds of wall time for a plain build, ten
    times or more what the child takes on an idle machine, so that a busy
    one never meets it; scaled by slowdown() in the sanitized pass. The
    child imports the module found through the same path as this process
    (the conftest puts NATIVE_MODULE_DIR first)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run(
        [sys.executable, "-c", prelude + textwrap.dedent(body), *argv],
        env=env,
        capture_output=True,
        text=True,
        timeout=timeout * slowdown(),
        preexec_fn=bound_memory(env, memory_limit) if memory_limit else None,
    )
    assert proc.returncode == 0, f"child died with {proc.returncode}: {proc.stderr[-2000:]}"
    return [json.loads(line) for line in proc.stdout.splitlines()]


def write_project(directory, main=None, **others) -> str:
    """Writes a project folder and returns its path: `main` (when given) as
    Zemlor.yaml, each other keyword as the file of that name beneath the
    folder (subfolders made as needed). Pass names that are not identifiers
    as **{"Zemlor.dev.yaml": text}."""
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    files = dict(others)
    if main is not None:
        files["Zemlor.yaml"] = main
    for name, text in files.items():
        path = directory / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return str(directory)
