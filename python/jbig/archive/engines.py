"""Engines run one function over many jobs and hand each result to the
client as it arrives, keeping only a bounded number of jobs in flight (an
archive of a million files is never a million futures at once).

local: a process pool on this machine. A worker process that dies (a crash
in a library, the OOM killer) breaks the pool: it is started again and the
jobs that were in flight are run again; a job in flight at two such deaths
is given up as failed.

dask: a running Dask scheduler (`dask scheduler`, `dask worker`). Dask
itself runs a task again when its worker dies; a task that keeps killing
workers comes back as KilledWorker and is recorded as failed.
"""

import collections
import concurrent.futures
import multiprocessing
import os
import secrets

# A job in flight when the pool broke this many times is given up.
_LOCAL_TRIES = 2


class EngineError(RuntimeError):
    """The engine as a whole cannot go on (no scheduler, workers that cannot
    import the package, ...)."""


def every_core():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _die_with_the_client():
    """Pool initializer: the worker is killed when the process that started it
    ends, however it ends (kill -9 included), so no worker goes on writing
    outputs for a run that is gone."""
    try:
        import ctypes
        import signal
        pr_set_pdeathsig = 1
        ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, int(signal.SIGKILL), 0, 0, 0)
    except (OSError, AttributeError):
        pass
    if os.getppid() == 1:  # the client ended before the prctl
        os._exit(1)


def run_local(jobs, fn, on_result, failed_entry, workers, window=None):
    """Runs fn(job) for every job in a pool of `workers` processes (no more
    than there are jobs, when jobs is a list); on_result(job, entry) in this
    process for each, as they complete."""
    workers = workers or every_core()
    if isinstance(jobs, (list, tuple)):
        workers = max(1, min(workers, len(jobs)))
    window = window or 4 * workers
    context = multiprocessing.get_context("fork")
    source = iter(jobs)
    retry = collections.deque()
    pending = {}

    def new_pool():
        return concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=context,
                                                      initializer=_die_with_the_client)

    pool = new_pool()
    exhausted = False
    try:
        while True:
            submit_broke = False
            while len(pending) < window:
                if retry:
                    job, tries = retry.popleft()
                elif not exhausted:
                    try:
                        job, tries = next(source), 0
                    except StopIteration:
                        exhausted = True
                        continue
                else:
                    break
                try:
                    fut = pool.submit(fn, job)
                except concurrent.futures.process.BrokenProcessPool:
                    # The pool broke after the last wait returned (a worker
                    # died meanwhile): this job never ran, so it goes first
                    # into the new pool without counting as a try.
                    retry.appendleft((job, tries))
                    submit_broke = True
                    break
                pending[fut] = (job, tries)
            if not pending and not submit_broke:
                return
            done = ()
            if pending:
                done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
            broken = submit_broke
            for fut in done:
                job, tries = pending.pop(fut)
                try:
                    entry = fut.result()
                except concurrent.futures.process.BrokenProcessPool:
                    broken = True
                    retry.append((job, tries + 1))
                    continue
                on_result(job, entry)
            if broken:
                # Every job still in flight failed with the pool: run them again
                # in a new pool, giving up on those caught twice.
                for fut, (job, tries) in pending.items():
                    retry.append((job, tries + 1))
                pending.clear()
                pool.shutdown(wait=True, cancel_futures=True)
                pool = new_pool()
                for _ in range(len(retry)):
                    job, tries = retry.popleft()
                    if tries >= _LOCAL_TRIES:
                        on_result(job, failed_entry(job, "the worker process died while converting it"))
                    else:
                        retry.append((job, tries))
    finally:
        pool.shutdown(wait=False, cancel_futures=True)


def connect_dask(scheduler):
    try:
        from distributed import Client
    except ImportError:
        # Another CPython of Debian's version (a pyenv build) may lack Dask
        # where Debian's python3-distributed has it.
        import sys
        from .. import _system_dist_packages
        path = _system_dist_packages()
        if path is not None and path not in sys.path:
            sys.path.append(path)
        try:
            from distributed import Client
        except ImportError:
            raise EngineError("the dask engine needs Dask's distributed package "
                              "(Debian: python3-distributed)") from None
    try:
        return Client(scheduler, timeout="20s")
    except (OSError, TimeoutError, ValueError) as e:
        raise EngineError("cannot reach the Dask scheduler at %s: %s" % (scheduler, e)) from None


def run_dask(jobs, fn, on_result, failed_entry, scheduler, window=None):
    """As run_local, on the workers of the Dask scheduler at `scheduler`
    (or a distributed.Client)."""
    client = scheduler if hasattr(scheduler, "submit") else connect_dask(scheduler)
    from distributed import KilledWorker, as_completed  # importable now: connect_dask found it
    own_client = client is not scheduler
    try:
        threads = sum(client.nthreads().values())
        window = window or max(16, 4 * threads)
        run = secrets.token_hex(4)
        source = iter(jobs)
        pending = {}
        completed = as_completed()
        count = 0

        def submit_more():
            nonlocal count
            while len(pending) < window:
                try:
                    job = next(source)
                except StopIteration:
                    return
                count += 1
                fut = client.submit(fn, job, key="jbig-archive-%s-%d" % (run, count), pure=False)
                pending[fut.key] = job
                completed.add(fut)

        submit_more()
        # Whatever has finished is fetched in one gather: one round trip for
        # a batch rather than one per file, so the client keeps up with many
        # workers.
        for batch in completed.batches():
            finished = [f for f in batch if f.status == "finished"]
            entries = dict(zip((f.key for f in finished), client.gather(finished))) if finished else {}
            for fut in batch:
                job = pending.pop(fut.key)
                if fut.key in entries:
                    entry = entries[fut.key]
                else:
                    try:
                        entry = fut.result()
                    except ImportError as e:
                        raise EngineError("the Dask workers cannot import the jbig package (%s): start them "
                                          "with it on their PYTHONPATH" % e) from None
                    except KilledWorker:
                        entry = failed_entry(job, "every Dask worker that took it died (KilledWorker)")
                    except Exception as e:  # a lost scheduler, a cancelled run: nothing about this file
                        raise EngineError("dask: %s: %s" % (type(e).__name__, e)) from None
                fut.release()
                on_result(job, entry)
            submit_more()
    finally:
        if own_client:
            client.close()
