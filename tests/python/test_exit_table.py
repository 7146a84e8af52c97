"""Every way a process ends, against every state the module's work can be in at
that moment, under the CPython that runs the table (`.ci/run` runs it under
each one the machine has, so each one's rows run once, in its own pass): each
row ends as its way says, never hangs, and leaves each set the promise of its
way.

- An end that finalizes the interpreter (a return from the script, sys.exit,
  an unhandled exception, an unhandled KeyboardInterrupt, a SIGINT Python's
  own handler turns into one) and a forked child's or a multiprocessing
  worker's end leave every set whole: each folder holds all of one result's
  files and nothing else.
- A kill (SIGINT's and SIGTERM's default action) and os._exit are what the
  README says a killed writer leaves: each file wholly the earlier or the new content, a set
  possibly part new, unfinished new files possibly left as `.tavrolin-tmp.*`.

The states: daemon threads writing sets as fast as they can, as CSV or as
Parquet, daemon threads queued at one folder another process holds, one
waiting on that lock, a call the finalizing thread makes (a module-level
object's __del__), and daemon threads running batches and spreads. The
Parquet rows (daemon threads writing Parquet alone, beside CSV writers,
after a batch each time, or beside threads making Arrow tables) run under an
interpreter that has pyarrow, and each of them several times over: a thread
CPython ends inside the library's frames crashes the process only now and
then, and TAVROLIN_WIDE_SWEEP=1 runs each 150 times (TAVROLIN_EXIT_REPEATS
sets the count for every Parquet row). A child
forked in each state holds every process-wide object of the module's writes
copied mid-use: the turn queue, its mutex and its condition variable (with
waiters counted that the child has not), and the count of running writes its
own end waits for. It ends as each way says. No row waits on a clock: every step is synchronised by
what the writers report (an event, the mark a waiting writer leaves).

Beside the exit's wait for library calls: work an exit callback waits for,
or a thread of the program's own still at work as the script ends, used
before the exit or first called during it; and a child forked while the exit
waits, in an exit callback or by a handler the wait runs, which makes its
own library calls. A row whose library (pandas, Polars) this interpreter
lacks is reported as skipped: the table runs again where they are installed."""

import concurrent.futures
import fcntl
import functools
import importlib.util
import json
import multiprocessing
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

import conftest
import exit_states
import tavrolin
from children import as_from_a_terminal
from exit_states import PARQUET_FOLDERS, WRITERS
from test_released_calls import held, result, result_file  # noqa: F401 (fixtures)

# The table shares the machine with other tests. Its limits bound a hang,
# never a row's speed: a row's child is waited for LIMIT seconds, and a forked
# child's or a multiprocessing worker's end for a third of that (its alarm,
# its parent's join), so that one that hangs fails its row and leaves no
# process behind. A row takes a few seconds; at most 25 were seen, with the
# debug rechecks, 3.12's and 3.13's tables each on eight workers at once
# beside busy loops, the machine loaded to nearly 100: load only makes a row
# slower. Under the two minutes `held` keeps a folder for a row.
LIMIT = 90

# How many rows' children run at once: alone, each test runs this many; side
# by side (pytest-xdist), every test of the table on every worker of the run
# draws on the same slots, so the table never has more children running at
# once than it has alone, whichever of its tests run together.
SLOTS = 8

# How each way ends the script's main thread, and what the parent sees.
WAYS = {
    "return": ("pass", 0),
    "sys.exit": ("sys.exit(3)", 3),
    "unhandled exception": ("raise RuntimeError('ending')", 1),
    "unhandled KeyboardInterrupt": ("raise KeyboardInterrupt", -2),
    # Python's own handler turns it into a KeyboardInterrupt in the main thread.
    "SIGINT": ("os.kill(os.getpid(), signal.SIGINT); threading.Event().wait()", -2),
    # Raised in an exit callback, which CPython reports and goes on from.
    "SIGINT as the interpreter exits": ("import atexit; "
                                        "atexit.register(os.kill, os.getpid(), signal.SIGINT)", 0),
    "SIGINT with its default action": ("signal.signal(signal.SIGINT, signal.SIG_DFL); "
                                       "os.kill(os.getpid(), signal.SIGINT); "
                                       "threading.Event().wait()", -2),
    "SIGTERM": ("os.kill(os.getpid(), signal.SIGTERM); threading.Event().wait()", -15),
    "os._exit": ("os._exit(7)", 7),
}
KILLS = {"SIGINT with its default action", "SIGTERM", "os._exit"}
STATES = {
    "CSV": ["daemon threads writing", "queued at one folder", "waiting on another process's lock",
            "a call from the finalizing thread"],
    # (A call the finalizing thread makes cannot reach pyarrow: by then the
    # interpreter has emptied sys.modules, and Python refuses the import.)
    "Parquet": list(PARQUET_FOLDERS),
    "batch and spread": ["daemon threads running batch and spread"],
}
# How often each Parquet row runs: a thread ended inside the library's frames
# crashes only some exits, so a row fails only now and then. What a row checks
# is that no exit crashes, whatever its moment: the load of other tests beside
# it changes only which moments its runs meet, not what a pass proves. The wide sweep
# runs each often enough to see one exit in 50 crash; a plain run, the rows
# of daemon threads writing Parquet alone five times, the others (whose
# threads making Arrow tables crashed most exits) once.
WIDE_REPEATS = os.environ.get("TAVROLIN_EXIT_REPEATS",
                              "150" if os.environ.get("TAVROLIN_WIDE_SWEEP") == "1" else None)


def parquet_repeats(state):
    if WIDE_REPEATS is not None:
        return int(WIDE_REPEATS)
    return 5 if state == "daemon threads writing Parquet" else 1


# The rows are about the interpreter's own SIGINT handler, which a child started with SIGINT
# ignored would not have: each row's child is started as from a terminal.
SCRIPT = r"""
import os, signal, sys, threading
state, way, forked, root, limit, here = sys.argv[1:7]
sys.path.insert(0, here)
import exit_states
results = exit_states.results_of(root)
kept = exit_states.make(state, root, results)

def end(way):
    exec(%(ways)r[way])

if forked == "forked":
    child = os.fork()
    if child == 0:
        # A child that hangs is ended by its alarm well before its row's
        # time runs out, and its row fails.
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
        signal.alarm(int(limit) // 3)
        end(way)
    else:
        _, status = os.waitpid(child, 0)
        print(os.waitstatus_to_exitcode(status), flush=True)
elif forked != "no":
    import multiprocessing
    worker = multiprocessing.get_context(forked).Process(target=exit_states.work, args=(state, root))
    worker.start()
    worker.join(int(limit) // 3)
    print(worker.exitcode if worker.exitcode is not None else "hung", flush=True)
    if worker.exitcode is None:
        worker.kill()
else:
    end(way)
""" % {"ways": {way: code for way, (code, _) in WAYS.items()}}
HERE = os.path.dirname(os.path.abspath(__file__))


# A row is run by the interpreter of its version: this one alone.
INTERPRETERS = {sys.version_info[:2]: sys.executable}


@pytest.fixture(scope="module")
def sets(result, tmp_path_factory):  # noqa: F811
    """Two results whose sets differ (the second has aggregates.csv too, and one
    number more), their JSON, and each one's set as written alone."""
    root = tmp_path_factory.mktemp("sets")
    document = json.loads(result.to_json())
    document["ok"]["aggregates"] = [{
        "group_key": "1", "group_kind": "subject", "quantity": result.quantities[0],
        "value": 0.5, "dispersion": None, "n": 2, "method_id": "trial.aggregation.best_of_n",
        "provenance_id": result.results[0]["provenance_id"]}]
    # And a number of its own, so that its Parquet set, which has no
    # aggregates, differs too.
    document["ok"]["results"][0]["values"][result.quantities[0]] += 1.0
    texts = [result.to_json(), json.dumps(document)]
    written = []
    for i, text in enumerate(texts):
        (root / f"result{i}.json").write_text(text)
        tavrolin._batch_result_from_json(text).write_csv(root / f"set{i}")
        written.append({name: (root / f"set{i}" / name).read_bytes()
                        for name in os.listdir(root / f"set{i}")})
    assert written[0] != written[1]
    return root, written


@pytest.fixture(scope="session")
def slot(request, tmp_path_factory):
    """`slot(row, *arguments)`: `row(*arguments)` once it holds one of the
    run's SLOTS, which it keeps until it returns. A slot is a lock on a file
    in the run's own temporary folder (each xdist worker's is inside it), so
    a worker that ends lets its slots go with it."""
    root = tmp_path_factory.getbasetemp()
    if hasattr(request.config, "workerinput"):
        root = root.parent
    folder = root / "exit-table-slots"
    folder.mkdir(exist_ok=True)

    def run(row, *arguments):
        while True:
            for i in range(SLOTS):
                fd = os.open(folder / str(i), os.O_RDWR | os.O_CREAT, 0o600)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    os.close(fd)
                    continue
                try:
                    conftest.guard_set_again()
                    return row(*arguments)
                finally:
                    os.close(fd)
            # Every slot is a row's: one ends within its row's LIMIT. A row takes seconds, so a
            # look every twentieth of one leaves a slot idle a moment at most; a look every
            # hundredth, by each waiting row of every worker, took a third of the table's own
            # processor time (its children's aside) on three workers.
            time.sleep(0.05)
    return run


PARQUET_SETS = r"""
import os, sys
import tavrolin
try:
    import pyarrow.parquet
except ImportError as missing:
    print("absent:", missing)
    sys.exit(0)
root = sys.argv[1]
for i in (0, 1):
    text = open(os.path.join(root, "result%d.json" % i)).read()
    tavrolin._batch_result_from_json(text).write_parquet(os.path.join(root, "set%d" % i))
print("written")
"""


def parquet_sets(python, env, sets, folder):
    """The two results' Parquet sets as `python` writes them alone (its own
    pyarrow's bytes), with their JSON, in `folder`; skips where it has no pyarrow."""
    sets_root, _ = sets
    for name in ("result0.json", "result1.json"):
        shutil.copy(sets_root / name, folder)
    done = subprocess.run([python, "-c", PARQUET_SETS, str(folder)], env=env, capture_output=True,
                          text=True, timeout=LIMIT)
    assert done.returncode == 0, done.stderr
    if done.stdout.startswith("absent:"):
        pytest.skip(f"this interpreter has no pyarrow to write Parquet with ({done.stdout.strip()})")
    written = [folder_contents(folder / f"set{i}") for i in (0, 1)]
    assert written[0] != written[1]
    return folder, written


def folder_contents(folder):
    return {name: (folder / name).read_bytes() for name in os.listdir(folder)}


def broken_promise(folder, written, killed):
    """What of `folder` breaks its row's promise, or None."""
    found = folder_contents(folder)
    if found in written:
        return None
    if not killed:
        return f"{folder.name} holds no whole set: {sorted(found)}"
    for name, content in found.items():
        if name.startswith(".tavrolin-tmp.") and name.endswith(".tmp"):
            continue
        if all(content != each.get(name) for each in written):
            return f"{folder.name}/{name} is neither result's file"
    return None


def run_row(python, env, sets, parquet, state, way, forked, repeat=0):
    """`sets` the CSV sets, `parquet` the Parquet ones (or None), each as
    `sets` gives them: the folders of PARQUET_FOLDERS are written as Parquet."""
    folders = {folder: sets for folder in ["held", "finalizing"]}
    folders.update({f"out{j}": parquet if j in PARQUET_FOLDERS.get(state, ()) else sets
                    for j in range(WRITERS)})
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        for name in ("result0.json", "result1.json"):
            shutil.copy(sets[0] / name, root)
        for folder, (sets_root, _) in folders.items():
            shutil.copytree(sets_root / "set0", root / folder)
        holding = held(root / "held") if "folder" in state or "lock" in state else None
        if holding is not None:
            holding.__enter__()
        try:
            try:
                done = subprocess.run([python, "-c", SCRIPT, state, way, forked, str(root), str(LIMIT), HERE],
                                      env=env, capture_output=True, text=True, timeout=LIMIT,
                                      preexec_fn=as_from_a_terminal)
                hung, out, errors, returncode = False, done.stdout, done.stderr, done.returncode
            except subprocess.TimeoutExpired as timed_out:
                # What a child that hung wrote comes as bytes, text=True or not.
                out, errors = ((timed_out.stdout or b"").decode(errors="replace"),
                               (timed_out.stderr or b"").decode(errors="replace"))
                hung, returncode = True, None
        finally:
            if holding is not None:
                holding.__exit__(None, None, None)
        code = WAYS[way][1]
        if forked == "no":
            expected, killed = ("", code), way in KILLS
        elif forked == "forked":
            # The child has none of the parent's writers: the parent's end,
            # a return, keeps every set whole whatever the child's was.
            expected, killed = (f"{code}\n", 0), False
        else:
            # A worker ends as multiprocessing ends it: by os._exit where it was
            # forked, so its sets are a kill's.
            expected, killed = ("0\n", 0), forked != "spawn"
        problems = []
        if hung:
            problems.append("hung")
        seen = (out, returncode)
        if seen != expected:
            problems.append(f"ended {seen!r}, not {expected!r}")
        # Only the traceback of the way's own exception, if any, is on standard error.
        if way in ("unhandled exception", "unhandled KeyboardInterrupt", "SIGINT") and forked == "no":
            last = "RuntimeError: ending" if way == "unhandled exception" else "KeyboardInterrupt"
            if not errors.startswith("Traceback") or errors.splitlines()[-1] != last:
                problems.append(f"standard error: {errors!r}")
        elif way == "SIGINT as the interpreter exits" and forked == "no":
            if errors.splitlines()[-1:] != ["KeyboardInterrupt: "]:
                problems.append(f"standard error: {errors!r}")
        elif forked == "no" and errors != "":
            problems.append(f"standard error: {errors!r}")
        elif forked != "no" and ("Fatal Python error" in errors or "Aborted" in errors):
            problems.append(f"standard error: {errors!r}")
        for folder, (_, written) in folders.items():
            broken = broken_promise(root / folder, written, killed)
            if broken:
                problems.append(broken)
        if "folder" in state or "lock" in state:
            # Held by another process all along: nothing was placed there.
            if {n: c for n, c in folder_contents(root / "held").items()
                    if not n.startswith(".tavrolin-tmp.")} != sets[1][0]:
                problems.append("the held folder changed")
        return problems


def rows(family, work):
    states = STATES[work]
    if family == "multiprocessing worker":
        # A worker forked while the parent's threads are inside pyarrow holds
        # the library's state copied mid-use, which it may never get out of:
        # the Parquet rows fork only beside writers of Parquet alone.
        return [(state, "return", method) for method in multiprocessing.get_all_start_methods()
                for state in states[:1 if work == "Parquet" else 2]]
    forked = "forked" if family == "forked child" else "no"
    repeats = {state: parquet_repeats(state) if work == "Parquet" else 1 for state in states}
    return [(state, way, forked) + ((str(repeat),) if repeats[state] > 1 else ())
            for state in states for way in WAYS for repeat in range(repeats[state])]


@pytest.mark.parametrize("work", list(STATES))
@pytest.mark.parametrize("family", ["process", "forked child", "multiprocessing worker"])
@pytest.mark.parametrize("version", sorted(INTERPRETERS), ids=lambda v: "%d.%d" % v)
def test_every_way_a_process_ends_keeps_its_promise(sets, slot, tmp_path, version, family, work):
    python = INTERPRETERS[version]
    env = dict(os.environ)
    parquet = parquet_sets(python, env, sets, tmp_path) if work == "Parquet" else None
    table = rows(family, work)
    with concurrent.futures.ThreadPoolExecutor(max_workers=SLOTS) as pool:
        outcomes = list(pool.map(lambda row: slot(run_row, python, env, sets, parquet, *row), table))
    broken = {" × ".join(row): problems for row, problems in zip(table, outcomes) if problems}
    assert broken == {}, "\n".join(f"{row}: {problems}" for row, problems in broken.items())


# A program's exit callback registered before the module was first imported,
# as a writer thread's flush-at-exit callback is (made by the program or by a
# library it imported first): CPython runs it after the module's own, and it
# hands the last job to a thread and waits for it. Or a thread of the
# program's own (not a daemon) still at work as the script's last line runs,
# which CPython's exit joins before it runs the exit callbacks: it begins the
# job once the main thread has ended. The job has run once before the exit,
# as the program used it before, or is first called then: the libraries the
# module calls import what they lazily need (pyarrow pandas, pandas
# concurrent.futures) while the exit goes on, once CPython refuses what such
# an import registers with threading, and the job still ends. (Such an
# import after an unhandled KeyboardInterrupt also resets CPython's note of
# it, and the exit status with it, pyarrow's, pandas' and numpy's alike,
# with or without the module: those ways, and the kills, which run no exit
# callback, are rows of the job used before.) A forked child starts a worker
# of its own, as such a writer does.
CALLBACK_SCRIPT = r"""
import atexit, os, queue, signal, sys, threading
job, how, first, way, forked, root, limit, here = sys.argv[1:9]
sys.path.insert(0, here)

class Writer:
    def __init__(self):
        self.last = None
        self.start()
        os.register_at_fork(after_in_child=self.start)
        atexit.register(self.close)

    def start(self):
        self.jobs = queue.Queue()
        threading.Thread(target=self.run, daemon=True).start()
        if how == "a thread still running as the script ends":
            threading.Thread(target=self.once_the_main_thread_ends).start()

    def run(self):
        while (job := self.jobs.get()) is not None:
            try:
                job()
            finally:
                self.jobs.task_done()
        self.jobs.task_done()

    def once_the_main_thread_ends(self):
        main = threading.main_thread()
        while main.is_alive():
            threading.Event().wait(0.001)
        self.last()

    def close(self):
        if how == "its worker":
            self.jobs.put(self.last)
            self.jobs.put(None)
            self.jobs.join()
        elif how == "a thread it starts":
            print(exit_states.in_a_thread(self.made), flush=True)

writer = Writer()
import exit_states, tavrolin
make = exit_states.library_job(job, root)
if first == "used before the exit":
    make()
writer.made = make
writer.last = lambda: print(exit_states.outcome(make), flush=True)

def end(way):
    exec(WAYS[way])

if forked == "forked":
    child = os.fork()
    if child == 0:
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
        signal.alarm(int(limit) // 3)
        end(way)
    else:
        _, status = os.waitpid(child, 0)
        print(os.waitstatus_to_exitcode(status), flush=True)
else:
    end(way)
""".replace("WAYS[way]", repr({way: code for way, (code, _) in WAYS.items()}) + "[way]")

# Each job, with the library it needs and what it prints once done.
CALLBACK_JOBS = {job: exit_states.LIBRARY_JOBS[job] for job in (
    "a Trial from a list", "a Trial from a pyarrow column", "a Trial from a Polars column", "to_arrow",
    "to_pandas", "write_parquet")}
# The jobs whose library the module itself imports, which may be first
# imported as the process ends, and the ways that end a process then.
FIRST_AT_THE_EXIT = ["to_arrow", "to_pandas", "write_parquet"]
ENDING_AFTER_A_FIRST_IMPORT = ["return", "sys.exit", "unhandled exception", "SIGINT as the interpreter exits"]

THREAD_AT_EXIT = r"""
import atexit, threading

def start():
    thread = threading.Thread(target=print, args=("started",))
    thread.start()
    thread.join()
atexit.register(start)
"""


@functools.cache
def starts_threads_at_exit(python):
    """Whether `python` starts a thread from an exit callback (3.12.0 and 3.12.1
    refuse, with a RuntimeError)."""
    done = subprocess.run([python, "-c", THREAD_AT_EXIT], capture_output=True, text=True,
                          timeout=LIMIT)
    return done.stdout == "started\n"


def run_callback_row(python, env, sets, parquet, job, how, first, way, forked):
    """One row: what it printed and how it ended against its way's, and the
    Parquet set whole where the job wrote one; the problems found."""
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        shutil.copy(sets[0] / "result0.json", root)
        try:
            done = subprocess.run([python, "-c", CALLBACK_SCRIPT, job, how, first, way, forked, str(root),
                                   str(LIMIT), HERE], env=env, capture_output=True, text=True,
                                  timeout=LIMIT, preexec_fn=as_from_a_terminal)
        except subprocess.TimeoutExpired:
            return ["hung"]
        made = CALLBACK_JOBS[job][1]
        if how == "a thread it starts" and not starts_threads_at_exit(python):
            made = "no thread"
        code = WAYS[way][1]
        # What the process whose end it is prints: the job's outcome, where
        # its exit callbacks run (its threads joined).
        printed = "" if way in KILLS else f"{made}\n"
        if forked == "forked":
            # The parent ends by a return, after its child.
            expected = (f"{printed}{code}\n{made}\n", 0)
        else:
            expected = (printed, code)
        problems = []
        if (done.stdout, done.returncode) != expected:
            problems.append(f"ended {(done.stdout, done.returncode)!r}, not {expected!r}")
            if "can't register atexit after shutdown" in done.stdout:
                problems.append("a library the job imported as the process ended registered with "
                                "threading's shutdown, which CPython refuses once the exit has begun: "
                                "the module imports concurrent.futures.thread, which makes that "
                                "registration, as it is made")
        errors = done.stderr
        if forked == "forked":
            if "Fatal Python error" in errors or "Aborted" in errors:
                problems.append(f"standard error: {errors!r}")
        elif way in ("unhandled exception", "unhandled KeyboardInterrupt", "SIGINT"):
            last = "RuntimeError: ending" if way == "unhandled exception" else "KeyboardInterrupt"
            if not errors.startswith("Traceback") or errors.splitlines()[-1] != last:
                problems.append(f"standard error: {errors!r}")
        elif way == "SIGINT as the interpreter exits":
            if errors.splitlines()[-1:] != ["KeyboardInterrupt: "]:
                problems.append(f"standard error: {errors!r}")
        elif errors != "":
            problems.append(f"standard error: {errors!r}")
        if "written" in done.stdout and folder_contents(root / "out") != parquet[1][0]:
            problems.append("the Parquet set is not whole")
        return problems


CALLBACK_CASES = [(job, first) for job in CALLBACK_JOBS
                  for first in ["used before the exit"] + (["first called during the exit"]
                                                           if job in FIRST_AT_THE_EXIT else [])]


@pytest.mark.parametrize("how", ["its worker", "a thread it starts",
                                 "a thread still running as the script ends"])
@pytest.mark.parametrize("job, first", CALLBACK_CASES)
@pytest.mark.parametrize("version", sorted(INTERPRETERS), ids=lambda v: "%d.%d" % v)
def test_an_exit_callback_registered_before_the_module_sees_the_work_it_waits_for_end(
        sets, slot, tmp_path, version, job, first, how):
    """Every way a process ends, plain and forked, with an exit callback
    registered before the module was first imported that waits for a job of
    its own thread, or a thread of the program's own at work as the script
    ends: the job runs to its end wherever the callbacks run, and the process
    ends as its way says, in its time. A job first called during the exit
    imports what its library needs, pandas and Polars installed or not."""
    python = INTERPRETERS[version]
    library = CALLBACK_JOBS[job][0]
    if library is not None and importlib.util.find_spec(library) is None:
        pytest.skip(f"this interpreter has no {library}")
    env = dict(os.environ)
    parquet = parquet_sets(python, env, sets, tmp_path) if job == "write_parquet" else None
    table = [(way, forked) for way in WAYS for forked in ("no", "forked")
             if first == "used before the exit" or way in ENDING_AFTER_A_FIRST_IMPORT]
    with concurrent.futures.ThreadPoolExecutor(max_workers=SLOTS) as pool:
        outcomes = list(pool.map(
            lambda row: slot(run_callback_row, python, env, sets, parquet, job, how, first, *row), table))
    broken = {" × ".join(row): problems for row, problems in zip(table, outcomes) if problems}
    assert broken == {}, "\n".join(f"{row}: {problems}" for row, problems in broken.items())


# A child forked beside the exit is a process of its own that is not ending
# (or, forked by the exiting thread, ends as its parent would): it begins its
# own library calls whatever its parent was doing. Each way forks once: by a
# daemon thread while the exit waits for another thread's library call (held
# until the child has ended), through multiprocessing from such a thread by
# each start method, in an exit callback run before the module's own and in
# one run after it, and by a signal handler the exit's wait runs. The child
# does the job in the forking thread or in a thread it starts and joins, then
# ends of itself: by os._exit where a daemon thread forked it, by the rest of
# its exit where the exiting thread did (ending while its parent waits),
# as multiprocessing ends it otherwise.
FORKED_BESIDE_THE_EXIT = r"""
import atexit, multiprocessing, os, signal, sys, threading, warnings
job, how, fork, root, limit, here = sys.argv[1:7]
sys.path.insert(0, here)
# CPython 3.12 and later warn of a fork in a process with threads, which is
# what the rows are about.
warnings.simplefilter("ignore", DeprecationWarning)

def forked():
    # True in the child, once it has done its job; the parent waits for it.
    try:
        child = os.fork()
    except RuntimeError:
        os.write(1, b"no fork\n")
        return False
    if child == 0:
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
        signal.alarm(int(limit) // 3)
        call = exit_states.library_job(job, root)
        made = (exit_states.outcome(call) if how == "in the forking thread"
                else exit_states.in_a_thread(call))
        os.write(1, (made + "\n").encode())
        return True
    _, status = os.waitpid(child, 0)
    os.write(1, ("child ended %d\n" % os.waitstatus_to_exitcode(status)).encode())
    return False

if fork == "os.fork in an exit callback run after the module's":
    atexit.register(forked)
import exit_states, tavrolin, waiting
if fork == "os.fork in an exit callback run before the module's":
    atexit.register(forked)
elif "callback" not in fork:
    go = exit_states.hold_a_library_call()

    def when_the_exit_waits():
        # The main thread sleeps between its polls only in the exit's wait.
        while not waiting.paused(os.getpid()):
            threading.Event().wait(0.001)
        if fork == "os.fork by a signal handler the exit's wait runs":
            os.kill(os.getpid(), signal.SIGUSR1)
        elif fork.startswith("multiprocessing"):
            worker = multiprocessing.get_context(fork.split()[1]).Process(
                target=exit_states.child_job, args=(job, how, root, int(limit) // 3))
            try:
                worker.start()
            except RuntimeError:
                os.write(1, b"no fork\n")
                go.set()
                return
            worker.join(int(limit) // 3)
            if worker.exitcode is None:
                worker.kill()
            os.write(1, ("child ended %s\n" % ("hung" if worker.exitcode is None
                                               else worker.exitcode)).encode())
            go.set()
        elif forked():
            # The forking thread is the child's only one, which it ends as
            # such a child does (the threads a library started in it would
            # keep it running past the thread's return).
            os._exit(0)
        else:
            go.set()

    def handler(number, frame):
        if not forked():
            go.set()

    signal.signal(signal.SIGUSR1, handler)
    threading.Thread(target=when_the_exit_waits, daemon=True).start()
"""

FORK_AT_EXIT = r"""
import atexit, os

def fork():
    try:
        child = os.fork()
    except RuntimeError:
        return
    if child == 0:
        os._exit(0)
    os.waitpid(child, 0)
    print("forked")
atexit.register(fork)
"""


@functools.cache
def forks_at_exit(python):
    """Whether `python` forks once its exit has begun (3.12.0 and 3.12.1 refuse,
    with a RuntimeError, and so refuse multiprocessing's fork, not its other
    start methods)."""
    done = subprocess.run([python, "-c", FORK_AT_EXIT], capture_output=True, text=True, timeout=LIMIT)
    return done.stdout == "forked\n"


FORKS = (["os.fork from a daemon thread while the exit waits"]
         + [f"multiprocessing {method} from a daemon thread while the exit waits"
            for method in multiprocessing.get_all_start_methods()]
         + ["os.fork in an exit callback run before the module's",
            "os.fork in an exit callback run after the module's",
            "os.fork by a signal handler the exit's wait runs"])
FORKED_JOBS = ["a Trial from a numpy array", "to_arrow", "to_pandas", "write_parquet"]


def run_forked_row(python, env, sets, parquet, job, how, fork):
    """One row: what the child made and how it ended, what the parent printed
    and how it ended, the Parquet set whole where the child wrote one; the
    problems found."""
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        shutil.copy(sets[0] / "result0.json", root)
        try:
            done = subprocess.run([python, "-c", FORKED_BESIDE_THE_EXIT, job, how, fork, str(root),
                                   str(LIMIT), HERE], env=env, capture_output=True, text=True,
                                  timeout=LIMIT, preexec_fn=as_from_a_terminal)
        except subprocess.TimeoutExpired:
            return ["hung"]
        made = exit_states.LIBRARY_JOBS[job][1]
        # A child forked by the exiting thread starts its thread in its exit.
        if how == "in a thread it starts" and "daemon thread" not in fork and \
                not starts_threads_at_exit(python):
            made = "no thread"
        expected = (f"{made}\nchild ended 0\n", 0, "")
        # Every way but multiprocessing's forkserver and spawn calls os.fork.
        if fork.split()[:2] not in (["multiprocessing", "forkserver"], ["multiprocessing", "spawn"]) and \
                not forks_at_exit(python):
            expected = ("no fork\n", 0, "")
        problems = []
        if (done.stdout, done.returncode, done.stderr) != expected:
            problems.append(f"ended {(done.stdout, done.returncode, done.stderr)!r}, not {expected!r}")
            if "child ended -14" in done.stdout or "child ended hung" in done.stdout:
                problems.append("the child's library call never ended: a forked child begins its own "
                                "library calls only where the C library's after-fork handlers "
                                "(pthread_atfork), which os.fork runs, reset what the module shares "
                                "across the process")
        if "written" in done.stdout and folder_contents(root / "out") != parquet[1][0]:
            problems.append("the Parquet set is not whole")
        return problems


@pytest.mark.parametrize("how", ["in the forking thread", "in a thread it starts"])
@pytest.mark.parametrize("job", FORKED_JOBS)
@pytest.mark.parametrize("version", sorted(INTERPRETERS), ids=lambda v: "%d.%d" % v)
def test_a_child_forked_beside_the_exit_begins_its_own_library_calls(sets, slot, tmp_path, version,
                                                                      job, how):
    python = INTERPRETERS[version]
    library = exit_states.LIBRARY_JOBS[job][0]
    if importlib.util.find_spec(library) is None:
        pytest.skip(f"this interpreter has no {library}")
    env = dict(os.environ)
    parquet = parquet_sets(python, env, sets, tmp_path) if job == "write_parquet" else None
    with concurrent.futures.ThreadPoolExecutor(max_workers=SLOTS) as pool:
        outcomes = list(pool.map(
            lambda fork: slot(run_forked_row, python, env, sets, parquet, job, how, fork), FORKS))
    broken = {fork: problems for fork, problems in zip(FORKS, outcomes) if problems}
    assert broken == {}, "\n".join(f"{fork}: {problems}" for fork, problems in broken.items())


# A child forked with every state the module shares across its process away
# from what a child starts with: what each row of the module's table of them
# looks like from the forking thread, in the parent just before the fork and
# in the child just after, and whether the child's own calls go (a write,
# and a library call in a thread it starts, which meets the exit's gate as
# the child has it). The forking thread is inside a library call a daemon
# thread made while the exit waits for it and another, a writer waits for a
# folder this process holds locked, and the exiting thread has noted itself
# to finalize the interpreter; or it is the thread of a write whose wait for
# that folder ran a signal handler, inside the write's released call and its
# place in the folder's queue; or, an analysis's request kept and a writer
# waiting for that folder, one thread holds the interned ids' lock until the
# fork waits for it and another waits on an atomic (the C++ library's table
# counting it).
FORKED_IN_A_STATE = r"""
import atexit, fcntl, os, signal, sys, threading, warnings
fork_in, root, limit, here = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
sys.path.insert(0, here)
# CPython 3.12 and later warn of a fork in a process with threads.
warnings.simplefilter("ignore", DeprecationWarning)
exiting = []
# Registered before the module is imported: run last, just before the wait.
atexit.register(exiting.append, True)
import exit_states, tavrolin, waiting

def say(text):
    os.write(1, (text + "\n").encode())

def seen():
    return [row[4] for row in tavrolin._process_wide_states()]

class Column:
    def __len__(self):
        return 2000

    def __getitem__(self, i):
        if not 0 <= i < 2000:
            raise IndexError(i)
        return 700.0 + i % 7

result = exit_states.results_of(root)[0]
held = os.path.join(root, "held")
os.mkdir(held)
lock = os.open(held, os.O_RDONLY)
fcntl.flock(lock, fcntl.LOCK_EX)

def fork_and_report():
    parent = seen()
    try:
        child = os.fork()
    except RuntimeError:
        say("no fork")
        return
    if child == 0:
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
        signal.alarm(limit)
        say(repr((parent, seen())))
        written = exit_states.outcome(lambda: "written %d" % len(result.write_csv(os.path.join(root, "child"))))
        made = exit_states.in_a_thread(lambda: type(tavrolin.Trial(Column(), 1000.0)).__name__)
        say(repr((written, made)))
        os._exit(0)
    # Read again at once: another thread may move a state between the first read and the fork.
    later = seen()
    _, status = os.waitpid(child, 0)
    say("child ended %d" % os.waitstatus_to_exitcode(status))
    say(repr(later))

if fork_in == "a daemon thread's library call while the exit waits":
    threading.Thread(target=lambda: result.write_csv(held), daemon=True).start()
    while not exit_states.marked(held):
        threading.Event().wait(0.001)
    go = exit_states.hold_a_library_call()
    inside = threading.Event()

    class Forking(Column):
        def __len__(self):
            inside.set()
            # The main thread sleeps between its polls only in the exit's wait.
            while not (exiting and waiting.paused(os.getpid())):
                threading.Event().wait(0.001)
            fork_and_report()
            os.close(lock)
            go.set()
            return 2000
    threading.Thread(target=lambda: tavrolin.Trial(Forking(), 1000.0), daemon=True).start()
    inside.wait()
elif fork_in == "threads holding the interned ids and waiting on an atomic":
    trial = tavrolin.read_force_file(exit_states.SAMPLE, sample_rate_hz=1000, delimiter="\0", force_column=0)
    registry = tavrolin.Registry.load()
    tavrolin.analyse_countermovement_jump(trial, **{step: registry.method(rule).bind() for step, rule in (
        ("weighing_epoch", "bwepoch.fixed_window"), ("onset", "onset.threshold.noise_relative"),
        ("takeoff", "takeoff.threshold.absolute_force"))})
    threading.Thread(target=lambda: result.write_csv(held), daemon=True).start()
    while not exit_states.marked(held):
        threading.Event().wait(0.001)
    for hold in (tavrolin._hold_a_reference_until_the_process_ends, tavrolin._hold_the_interned_ids):
        ready, told = os.pipe()
        threading.Thread(target=hold, args=(told,), daemon=True).start()
        os.read(ready, 1)
    # The first thread tells before it waits: its wait is seen once counted.
    waits = [name for name, *_ in tavrolin._process_wide_states()].index(
        "the waits the C++ library counts behind atomic::wait (released.cpp)")
    while seen()[waits] == "0":
        threading.Event().wait(0.001)
    fork_and_report()
    os.close(lock)
else:
    def handler(number, frame):
        fork_and_report()
        os.close(lock)
    signal.signal(signal.SIGUSR1, handler)

    def press():
        while not waiting.waiting_on(held, os.getpid(), others=1):
            threading.Event().wait(0.001)
        os.kill(os.getpid(), signal.SIGUSR1)
    threading.Thread(target=press, daemon=True).start()
    result.write_csv(held)
"""

# What the forking thread sees of the rows that start anew in the parent
# (where the state makes it so), and in the child, and where given, in the
# parent once the fork is made; the rows a child keeps it sees alike in both.
FORKED_STATES = {
    "a daemon thread's library call while the exit waits": {
        "the released calls counted (released.cpp)": ("1", "0"),
        "the library calls counted (released.cpp)": ("1", "0"),
        "the exit's gate to library calls (released.cpp)": ("closed", "open"),
        "the thread noted to finalize the interpreter (finalization.cpp)": ("another thread", "this thread"),
        "the writers' places in their folders' queues (locks_and_turns.cpp)": ("1 place", "0 places"),
    },
    "a signal handler a write's wait runs": {
        # The forking thread's own released call, counted in the child too.
        "the released calls counted (released.cpp)": ("0", "0"),
        "the library calls counted (released.cpp)": ("0", "0"),
        "the exit's gate to library calls (released.cpp)": ("open", "open"),
        "the thread noted to finalize the interpreter (finalization.cpp)": ("none noted", "none noted"),
        "the writers' places in their folders' queues (locks_and_turns.cpp)": ("1 place", "0 places"),
    },
    "threads holding the interned ids and waiting on an atomic": {
        # A write waiting for the folder, and the thread waiting on the atomic, in a call counted as one.
        "the released calls counted (released.cpp)": ("2", "0"),
        "the library calls counted (released.cpp)": ("0", "0"),
        "the exit's gate to library calls (released.cpp)": ("open", "open"),
        "the thread noted to finalize the interpreter (finalization.cpp)": ("none noted", "none noted"),
        "the writers' places in their folders' queues (locks_and_turns.cpp)": ("1 place", "0 places"),
        # Free in the parent after the fork: the fork waited for its holder, which let go.
        "the ids interned and their lock (ids.cpp)": ("held", "free", "free"),
        "the waits the C++ library counts behind atomic::wait (released.cpp)": ("1", "0"),
    },
}


def test_every_state_the_module_shares_across_its_process_is_registered_as_its_row_says():
    """The table of what a forked child starts with: each row registered by its
    state's owner, with a reset where the child starts anew and none where it
    keeps the parent's (the module checks the same as it is made)."""
    rows = tavrolin._process_wide_states()
    assert [name for name, _, _, registered, _, _ in rows if not registered] == []
    # Every row that resets is held by the forked states below, or is a
    # count of noted descriptors or sections, which every fork shows.
    resetting = {name for name, _, reset, _, _, _ in rows if reset}
    held_below = set().union(*FORKED_STATES.values()) | {
        "the descriptors noted for a forked child (fork_notes.cpp)",
        "the open-and-note sections and the fork being prepared (fork_notes.cpp)"}
    assert resetting <= held_below, f"rows no forked state holds: {resetting - held_below}"


def held_at_the_fork(before, after, later):
    """Whether a state the child keeps (`after`) is what the parent held at the fork, read just
    before it and just after it in the parent: the one or the other, or a count between them, where
    another thread counted on meanwhile (a write's wait makes its calls while the fork is made)."""
    if after in (before, later):
        return True
    counts = [text.split()[0] for text in (before, after, later)]
    return all(count.isdigit() for count in counts) and int(counts[0]) <= int(counts[1]) <= int(counts[2])


@pytest.mark.parametrize("fork_in", list(FORKED_STATES))
@pytest.mark.parametrize("version", sorted(INTERPRETERS), ids=lambda v: "%d.%d" % v)
def test_a_forked_child_starts_with_what_the_table_of_shared_states_says(sets, slot, version,
                                                                         fork_in):
    """A child forked in a state starts with what each row of the module's
    table of the states it shares across its process says: the forking
    thread's own released and library calls, the exit's gate open, itself as
    the thread to finalize where one was noted, no descriptor noted, no
    section in flight, no place queued, the interned ids whole under a free
    lock (the fork waited for its holder) and no wait counted behind
    atomic::wait; the rows it keeps as the parent had them. Its own write and
    library calls go."""
    python = INTERPRETERS[version]
    rows = {name: (child_starts_with, reset) for name, child_starts_with, reset, _, _, _ in
            tavrolin._process_wide_states()}

    def run():
        with tempfile.TemporaryDirectory() as scratch:
            shutil.copy(sets[0] / "result0.json", scratch)
            shutil.copy(sets[0] / "result1.json", scratch)
            try:
                return subprocess.run([python, "-c", FORKED_IN_A_STATE, fork_in, scratch,
                                       str(LIMIT // 3), HERE], capture_output=True, text=True,
                                      timeout=LIMIT, preexec_fn=as_from_a_terminal)
            except subprocess.TimeoutExpired:
                return None
    done = slot(run)
    assert done is not None, "the process hung"
    if done.stdout == "no fork\n" and not forks_at_exit(python):
        return
    lines = done.stdout.splitlines()
    assert (done.returncode, done.stderr) == (0, "") and lines and lines[0].startswith("(["), (
        f"the parent did not end as it should: {done.stdout!r} {done.returncode} {done.stderr!r}")
    parent, child = eval(lines[0])
    later = eval(lines[-1])
    wrong = []
    for (name, (starts_with, reset)), before, after, then in zip(rows.items(), parent, child, later):
        want = FORKED_STATES[fork_in].get(name)
        if want is not None and (before, after, then)[:len(want)] != want:
            wrong.append(f"{name}: {before!r} in the parent, {after!r} in the child and {then!r} in the parent "
                         f"after the fork, not {want!r}")
        elif not reset and not held_at_the_fork(before, after, then):
            wrong.append(f"{name}: {before!r} in the parent and {after!r} in the child, which keeps it")
        elif name.startswith("the descriptors noted") and (before == "0" or after != "0"):
            wrong.append(f"{name}: {before!r} in the parent and {after!r} in the child")
        elif name.startswith("the open-and-note sections") and after != "0":
            wrong.append(f"{name}: {after!r} in the child")
    assert wrong == [], "a forked child does not start with what the row says:\n" + "\n".join(wrong)
    # A child forked while the exit waits starts its thread in its parent's exit.
    expected_made = "Trial" if "exit" not in fork_in or starts_threads_at_exit(python) else "no thread"
    assert lines[1:-1] == [repr(("written 8", expected_made)), "child ended 0"], (
        "the child's own write or library call did not go (a child waiting for good on what its "
        f"parent's other threads held ends by its alarm, -14): {lines[1:]!r}")
