"""index_checkpoints of eight 54 MB checkpoints against the ways a caller
could go instead, side by side in one process: the same batch with
parallel=1, and eight index_checkpoint calls from a pool of eight Python
threads. Prints the ratios of median wall times with their goals, CPU
times and the extra peak RSS of each way.

Wall times need idle processors. The pool reads with the interpreter lock
released and the calling thread builds every result once the batch is
read, so on a busy machine the CPU seconds of the calling thread tell what
free processors would give: the batch cannot end sooner than that thread
can build, nor parallel=1 sooner than its CPU seconds.

    NATIVE_MODULE_DIR=build/dev python bench/bench_checkpoint_batch.py [--rounds N] [--resources N]
"""

import argparse
import gc
import os
import resource
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
if os.environ.get("NATIVE_MODULE_DIR"):
    sys.path.insert(0, os.environ["NATIVE_MODULE_DIR"])

import _native  # noqa: E402
from checkpoint_peers import RESOURCES_54MB, Timings, document, load_line, ratio_line  # noqa: E402

DOCUMENTS = 8


def kernel_share(call):
    """Minor page faults, system and user CPU seconds of one call, its result
    kept until they are read (so freeing it does not count)."""
    gc.collect()
    before = resource.getrusage(resource.RUSAGE_SELF)
    result = call()
    after = resource.getrusage(resource.RUSAGE_SELF)
    del result
    return (after.ru_minflt - before.ru_minflt, after.ru_stime - before.ru_stime,
            after.ru_utime - before.ru_utime)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--resources", type=int, default=RESOURCES_54MB)
    args = parser.parse_args()

    load_line("at start")
    data = document(args.resources)
    # Distinct buffers, as documents read from eight files would be.
    docs = [bytes(bytearray(data)) for _ in range(DOCUMENTS)]
    del data
    mb = sum(len(d) for d in docs) / 1e6
    pool = ThreadPoolExecutor(DOCUMENTS)
    # CPU seconds of the pool threads inside their calls, which build the
    # results one thread at a time (each holds the interpreter lock).
    pool_callers = []

    def index_on_pool_thread(doc):
        t = time.thread_time()
        result = _native.index_checkpoint(doc)
        pool_callers.append(time.thread_time() - t)
        return result

    def thread_pool():
        pool_callers.clear()
        results = list(pool.map(index_on_pool_thread, docs))
        thread_pool.callers.append(sum(pool_callers))
        return results

    thread_pool.callers = []

    variants = {
        "index_checkpoints, parallel=8": lambda: _native.index_checkpoints(docs, parallel=DOCUMENTS),
        "index_checkpoints, parallel=1": lambda: _native.index_checkpoints(docs, parallel=1),
        "8 x index_checkpoint on a thread pool": thread_pool,
    }
    counts = {len(r["entries"]) for v in variants.values() for r in v()}
    assert len(counts) == 1, counts

    timings = Timings(variants).run(args.rounds)
    print(f"\n{DOCUMENTS} documents, {mb:.0f} MB, every entry listed; {args.rounds} rounds, medians")
    timings.table(mb)
    many = timings.median("index_checkpoints, parallel=8")
    one = timings.median("index_checkpoints, parallel=1")
    threads = timings.median("8 x index_checkpoint on a thread pool")
    print()
    ratio_line("parallel=1 / parallel=8 (wall)", one / many, "at least 4x", one / many >= 4)
    ratio_line("thread pool / parallel=8 (wall)", threads / many, "above 1x", threads / many > 1)
    one_cpu = timings.median("index_checkpoints, parallel=1", cpu=True)
    caller = timings.median_caller("index_checkpoints, parallel=8")
    ratio_line("on free processors: parallel=1 CPU / parallel=8 caller CPU", one_cpu / caller, "at least 4x", one_cpu / caller >= 4)
    pool_caller = statistics.median(thread_pool.callers)
    ratio_line("on free processors: pool callers' CPU / parallel=8 caller CPU", pool_caller / caller, "above 1x", pool_caller / caller > 1)
    # An empty target list keeps nothing: the read alone.
    read_cpu = Timings({"read": lambda: _native.index_checkpoints(docs, targets=[], parallel=1)}).run(3).median("read", cpu=True)
    print(
        f"of parallel=1's CPU, reading {read_cpu * 1e3:.0f} ms, building {(one_cpu - read_cpu) * 1e3:.0f} ms;"
        f" the calling thread of parallel=8 builds in {caller * 1e3:.0f} ms of CPU"
    )
    # Where the building goes: the objects live in memory the interpreter's
    # allocator maps afresh for each result, and every new page is a fault
    # taken by the kernel on the one thread that holds the lock.
    faults, system, user = kernel_share(lambda: _native.index_checkpoints(docs, parallel=1))
    read_faults, read_system, read_user = kernel_share(
        lambda: _native.index_checkpoints(docs, targets=[], parallel=1))
    print(
        f"building: {faults - read_faults} page faults, {(system - read_system) * 1e3:.0f} ms in the kernel"
        f" and {(user - read_user) * 1e3:.0f} ms in the process (one parallel=1 run, results kept)"
    )
    load_line("at end")
    pool.shutdown()


if __name__ == "__main__":
    main()
