"""The states of the module's work a row of the exit table ends a process in
(a module of its own, so that a multiprocessing worker of every start method
finds it too). Each is made and then told by what its writers report, never
by a clock."""

import fcntl
import os
import signal
import struct
import threading
import time

import tavrolin

WRITERS = 6


def results_of(root):
    return [tavrolin._batch_result_from_json(open(os.path.join(root, name)).read())
            for name in ("result0.json", "result1.json")]


def marked(folder):
    """Whether a writer waiting for `folder` has marked it: a read lock of its
    first byte held by another open file description."""
    fd = os.open(folder, os.O_RDONLY)
    try:
        asked = struct.pack("hh4xqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 1, 0)
        # F_OFD_GETLK, which older Pythons do not name.
        return struct.unpack("hh4xqqi4x", fcntl.fcntl(fd, 36, asked))[0] != fcntl.F_UNLCK
    finally:
        os.close(fd)


REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(REPO, "examples", "sample-cmj-1000hz.txt")
SOURCES = os.path.join(REPO, "src", "registry", "sources")


def start_writers(results, folders, written_first):
    """A daemon thread per folder, writing the two results into it by turns as
    CSV for ever; back once each has written once (`written_first`) or is about
    to."""
    start_looping([lambda i, folder=folder: results[i % 2].write_csv(folder) for folder in folders],
                  written_first)


# The states whose daemon threads hand pyarrow Python objects, and which of
# the folders out0, out1, ... each writes as Parquet (the others as CSV).
PARQUET_FOLDERS = {
    "daemon threads writing Parquet": range(WRITERS),
    "daemon threads running to_arrow beside Parquet writers": range(WRITERS // 2),
    "daemon threads running batch, then writing Parquet": range(WRITERS),
    "daemon threads writing Parquet beside CSV writers": range(WRITERS // 2),
}


def start_looping(calls, ran_first=True):
    """A daemon thread per call, running it for ever (given the number of its
    run); back once each has run once (`ran_first`) or is about to."""
    told = []
    for call in calls:
        tell = threading.Event()

        def run(call=call, tell=tell):
            i = 0
            while True:
                if not ran_first:
                    tell.set()
                call(i)
                i += 1
                tell.set()
        told.append(tell)
        threading.Thread(target=run, daemon=True).start()
    for tell in told:
        tell.wait()


def batch_of_one_trial(root):
    """A call running a batch over a folder of one trial."""
    trials = os.path.join(root, "trials")
    os.makedirs(trials, exist_ok=True)
    with open(SAMPLE, "rb") as sample, open(os.path.join(trials, "AT1_01.txt"), "wb") as copy:
        copy.write(sample.read())

    def batch():
        return tavrolin.batch(
            trials, registry=SOURCES, pattern="AT{subject}_{trial}", weighing="bwepoch.fixed_window",
            onset="onset.threshold.noise_relative", takeoff="takeoff.threshold.absolute_force",
            sentinel=None, sample_rate_hz=1000.0, delimiter="\0", trial_file_suffixes=[".txt"],
            resolved=["movement_onset", "system_weight"], weighing_parameters={"duration": 1.0},
            onset_parameters={"k": 5.0})
    return batch


def start_library_work(state, root, results):
    """Daemon threads of a state of PARQUET_FOLDERS: each folder written by
    turns with the two results, as Parquet or as CSV (where the state runs a
    batch, the first as that batch makes it each time), and the state's
    other work beside them."""
    parquet = PARQUET_FOLDERS[state]
    batch = batch_of_one_trial(root) if "batch" in state else None

    def writer(j):
        folder = os.path.join(root, f"out{j}")
        kind = "write_parquet" if j in parquet else "write_csv"

        def write(i):
            # What a batch makes is the first result (one trial, the same
            # methods): written by turns with the second.
            result = batch() if batch is not None and i % 2 == 0 else results[i % 2]
            getattr(result, kind)(folder)
        return write
    calls = [writer(j) for j in range(WRITERS) if j in parquet or "CSV" in state]
    if "to_arrow" in state:
        calls += [lambda i: results[i % 2].to_arrow() for _ in range(WRITERS // 2)]
    start_looping(calls)


def start_analyses(root):
    """Daemon threads running a batch over a folder of one trial, and a spread over
    the same trial, for ever; back once each has run once."""
    batch = batch_of_one_trial(root)
    registry = tavrolin.Registry.load()
    rules = {"weighing_epoch": registry.method("bwepoch.fixed_window").bind(),
             "onset": registry.method("onset.threshold.noise_relative").bind(),
             "takeoff": registry.method("takeoff.threshold.absolute_force").bind()}
    trial = tavrolin.read_force_file(SAMPLE, sample_rate_hz=1000, delimiter="\0", force_column=0)

    def spread():
        return tavrolin.spread(trial, "jump_height_from_takeoff_meters", slot="onset", **rules)

    start_looping([lambda i: batch(), lambda i: spread()] * (WRITERS // 2))


def make(state, root, results):
    """The state named, made in this process; what must stay alive for it."""
    if state == "daemon threads writing":
        start_writers(results, [os.path.join(root, f"out{j}") for j in range(WRITERS)], True)
    elif state in PARQUET_FOLDERS:
        start_library_work(state, root, results)
    elif state == "daemon threads running batch and spread":
        start_analyses(root)
    elif state in ("queued at one folder", "waiting on another process's lock"):
        # Another process holds the folder: the first writer waits for its
        # lock, having marked it, and the others wait behind it in turn.
        held = os.path.join(root, "held")
        start_writers(results, [held] * (4 if state.startswith("queued") else 1), False)
        while not marked(held):
            time.sleep(0.005)
    else:
        # Made in a namespace of its own, as the main module's names are gone
        # by the time the finalizing thread runs it.
        namespace = {"result": results[1], "folder": os.path.join(root, "finalizing")}
        exec("class Writes:\n"
             "    def __del__(self, result=result, folder=folder):\n"
             "        result.write_csv(folder)\n", namespace)
        return namespace["Writes"]()
    return None


def work(state, root):
    """A multiprocessing worker's: the state made, then a return."""
    make(state, root, results_of(root))


# The library work a row does, by name: the library it needs (None where it
# calls none) and what it prints once done. A Trial's column comes from the
# program, which imported its library; for the others the module imports the
# library it calls itself.
LIBRARY_JOBS = {
    "a Trial from a list": (None, "Trial"),
    "a Trial from a numpy array": ("numpy", "Trial"),
    "a Trial from a pyarrow column": ("pyarrow", "Trial"),
    "a Trial from a Polars column": ("polars", "Trial"),
    "to_arrow": ("pyarrow", "Table"),
    "to_pandas": ("pandas", "DataFrame"),
    "write_parquet": ("pyarrow", "written 6"),
}


def library_job(job, root):
    """A call doing `job` with the result of root/result0.json (a Parquet set
    written into root/out), returning what it prints."""
    result = tavrolin._batch_result_from_json(open(os.path.join(root, "result0.json")).read())
    values = [700.0 + i % 7 for i in range(2000)]
    if job.startswith("a Trial from"):
        if job == "a Trial from a list":
            column = values
        elif job == "a Trial from a numpy array":
            import numpy
            column = numpy.array(values)
        elif job == "a Trial from a pyarrow column":
            import pyarrow
            column = pyarrow.chunked_array([values[:1000], values[1000:]])
        else:
            import polars
            column = polars.Series(values)
        return lambda: type(tavrolin.Trial(column, 1000.0)).__name__
    if job == "write_parquet":
        return lambda: "written %d" % len(result.write_parquet(os.path.join(root, "out")))
    return lambda: type(getattr(result, job)()).__name__


def outcome(call):
    """What `call` prints: what it returned, or the exception it raised."""
    try:
        return call()
    except Exception as error:
        return "%s: %s" % (type(error).__name__, error)


def in_a_thread(call):
    """`call` run in a thread started and joined here: what it printed, or "no
    thread" where this CPython starts none (3.12.0 and 3.12.1 refuse once the
    exit has begun)."""
    made = []
    thread = threading.Thread(target=lambda: made.append(outcome(call)))
    try:
        thread.start()
    except RuntimeError:
        return "no thread"
    thread.join()
    return made[0]


def hold_a_library_call():
    """A daemon thread inside a library call (a Trial of a sequence of the
    program's own type, read item by item) until the event returned is set;
    back once the thread is inside it. The exit waits for it."""
    inside, go = threading.Event(), threading.Event()

    class Held:
        def __len__(self):
            inside.set()
            go.wait()
            return 2000

        def __getitem__(self, i):
            if not 0 <= i < 2000:
                raise IndexError(i)
            return 700.0 + i % 7

    threading.Thread(target=lambda: tavrolin.Trial(Held(), 1000.0), daemon=True).start()
    inside.wait()
    return go


def child_job(job, how, root, limit):
    """A multiprocessing worker's: the job done, in this thread or in one it
    starts and joins, and what it made written on standard output; ended by
    its alarm where it hangs."""
    signal.signal(signal.SIGALRM, signal.SIG_DFL)
    signal.alarm(limit)
    call = library_job(job, root)
    made = outcome(call) if how == "in the forking thread" else in_a_thread(call)
    os.write(1, (made + "\n").encode())
