"""A program's exit and its other interpreters as the interpreter itself has them:
exit callbacks that wait for a writer see it finish, a daemon thread inside any
call (one running Python code included) never brings the process down at exit,
and a call waiting in a sub-interpreter lets every other thread run. Each case
runs in a child interpreter that must exit with status 0, nothing on standard
error and no core."""

import concurrent.futures
import contextlib
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

import pytest

from children import Child
from exit_states import marked
from test_released_calls import held, result, result_file, saved_plate, snapshot  # noqa: F401
from waiting import Moment, moment, stopped_promptly

# These share the machine with other tests: each waits for what a child
# shows (a line it prints, a folder a waiting writer has marked, a file it
# holds open, the pause of a wait its thread sleeps in), never for a clock,
# and a clock's wait that is left (a callback giving up after 2 seconds, a
# call let go on for half a second) can only end later on a busy machine,
# where what it waits for cannot happen before. Only the rerun of the
# Ctrl-C tests that cannot share the machine runs apart, below.

CHILD_TIMEOUT = 60
# How long a test waits for a child to show it has come to a wait: far
# beyond what any child takes to get there on a busy machine, and within
# the child's own limit.
EVENT_SECONDS = 30


def run_child(script, *arguments):
    return subprocess.run([sys.executable, "-c", script, *map(str, arguments)],
                          capture_output=True, text=True, timeout=CHILD_TIMEOUT)


def wait_for(child, happened, what):
    """Polls `happened` until it is true; the test fails, saying that the child
    never showed `what`, where the child ends first or EVENT_SECONDS pass."""
    deadline = time.monotonic() + EVENT_SECONDS
    while not happened():
        if child.poll() is not None:
            pytest.fail(f"the child ended (status {child.returncode}) before it showed that {what}",
                        pytrace=False)
        if time.monotonic() > deadline:
            pytest.fail(f"the child did not show within {EVENT_SECONDS} seconds that {what}",
                        pytrace=False)
        time.sleep(0.01)


def holds_open(pid, path):
    """Whether process `pid` has `path` open to read or write it (a file a
    read waiting for its lock holds), not as a bare path (O_PATH)."""
    for fd in os.listdir(f"/proc/{pid}/fd"):
        with contextlib.suppress(OSError):
            if os.readlink(f"/proc/{pid}/fd/{fd}") != str(path):
                continue
            info = pathlib.Path(f"/proc/{pid}/fdinfo/{fd}").read_text()
            flags = int(next(line for line in info.splitlines() if line.startswith("flags:")).split()[1], 8)
            if not flags & os.O_PATH:
                return True
    return False


def pausing(pid):
    """Whether the main thread of process `pid` sleeps in a pause of a few
    microseconds or more (nanosleep), as a wait does between its polls."""
    with contextlib.suppress(OSError):
        return "nanosleep" in pathlib.Path(f"/proc/{pid}/task/{pid}/wchan").read_text()
    return False


SAVER_JOINED_AT_EXIT = r"""
import atexit, sys, threading
folder, timeout = sys.argv[1], float(sys.argv[2])
saver = {}

def join_the_saver():
    saver["thread"].join(timeout)
    print(saver["count"], flush=True)

# Registered before the module is imported, so it runs after any exit
# callback the module could register.
atexit.register(join_the_saver)
import tavrolin

def save():
    for i in range(300):
        tavrolin.save_plate("p%d" % (i % 7), tavrolin.Acquisition(tare_state="t%d" % i), folder)
        saver["count"] += 1

saver["count"] = 0
saver["thread"] = threading.Thread(target=save, daemon=True)
saver["thread"].start()
# Told so, the program ends only at a line on its standard input.
if sys.argv[3:] == ["at a line"]:
    sys.stdin.readline()
"""


def test_an_exit_callback_registered_before_import_sees_its_saver_finish(tmp_path):
    done = run_child(SAVER_JOINED_AT_EXIT, tmp_path / "plates", CHILD_TIMEOUT)
    assert (done.returncode, done.stdout, done.stderr) == (0, "300\n", "")
    assert sorted(os.listdir(tmp_path / "plates")) == [f"p{i}.toml" for i in range(7)]


def test_an_exit_callback_that_gives_up_on_a_waiting_saver_ends_the_process(tmp_path):
    """The saver's folder is held by another process until the block ends; the
    program ends once the saver waits for it, the exit callback waits 2
    seconds for the saver, and the process then ends with the save stopped
    and nothing changed."""
    plates = saved_plate(tmp_path)
    earlier = snapshot(tmp_path)
    with held(plates):
        with Child(SAVER_JOINED_AT_EXIT, plates, 2, "at a line", limit=CHILD_TIMEOUT,
                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                   text=True) as child:
            wait_for(child, lambda: marked(plates), "its saver waits for the folder")
            # Bounded by the callback's wait, not by the other process's hold,
            # which lasts until the block ends (or far longer than the child's
            # own limit): the child ends inside it, on no clock of its own.
            out, errors = child.communicate("\n")
        assert snapshot(tmp_path) == earlier
    assert (child.killed, child.returncode, out, errors) == (False, 0, "0\n", "")


# Python code CPython runs in the finalizing thread as it tears the
# interpreter down, each saving a plate and listing the folder's plates.
FINALIZING_THREAD_SAVES = r"""
import os, sys, weakref
import tavrolin
kind, folder = sys.argv[1], sys.argv[2]

# Made in a namespace of its own: it needs none of the main module's names,
# which are gone by then, and keeps nothing of that module alive.
namespace = {"tavrolin": tavrolin, "os": os, "kind": kind, "folder": folder}
exec('''
def save(*ignored):
    tavrolin.save_plate(kind, tavrolin.Acquisition(tare_state=kind), folder)
    names = sorted(plate.name for plate in tavrolin.saved_plates(folder))
    os.write(1, (" ".join(names) + "\\n").encode())
''', namespace)
save = namespace["save"]

if kind == "finaliser":
    class Saves:
        def __del__(self, save=save):
            save()
    saves = Saves()
elif kind == "generator":
    def suspended(save=save):
        try:
            yield
        finally:
            save()
    generator = suspended()
    next(generator)
else:
    class Anything:
        pass
    anything = Anything()
    # Held by a module that outlives the main one, so it is there when what
    # it watches goes.
    sys.watch = weakref.ref(anything, save)
print("exiting", flush=True)
"""


@pytest.mark.parametrize("waits", [False, True], ids=["free", "waiting for another process"])
@pytest.mark.parametrize("kind", ["finaliser", "generator", "weakref"],
                         ids=["__del__", "generator finally", "weakref callback"])
def test_a_call_the_finalizing_thread_makes_runs_to_its_end(tmp_path, kind, waits):
    """The thread that finalizes the interpreter is the one CPython lets take it
    back: a save in a module-level object's __del__, a suspended generator's
    finally or a weakref callback runs whole, waiting, where another process
    holds the folder, until it is let go."""
    plates = saved_plate(tmp_path)
    with contextlib.ExitStack() as holding:
        if waits:
            holding.enter_context(held(plates))
        child = Child(FINALIZING_THREAD_SAVES, kind, plates, limit=CHILD_TIMEOUT,
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if waits:
            assert child.stdout.readline() == "exiting\n"
            # The save has come to the folder, and waits there as the
            # process goes on ending around it, until the block lets go.
            wait_for(child, lambda: marked(plates), "its save waits for the folder")
            assert child.poll() is None
    with child:
        out, errors = child.communicate()
    listed = " ".join(sorted([kind, "p"]))
    shown = "" if waits else "exiting\n"
    assert (child.killed, child.returncode, out, errors) == (False, 0, f"{shown}{listed}\n", "")
    assert (plates / f"{kind}.toml").read_text() == f'[acquisition]\ntare_state = "{kind}"\n'


# A call, as the interpreter exits, that imports the columnar library for
# the first time: from an exit callback (after CPython has begun to shut its
# threads down), or from a finaliser as it tears the interpreter down.
LIBRARY_FIRST_IMPORTED_AT_EXIT = r"""
import atexit, os, sys, tavrolin
when, method, folder, result_file = sys.argv[1:5]
result = tavrolin._batch_result_from_json(open(result_file).read())
namespace = {"os": os, "result": result, "method": method, "folder": folder}
exec('''
def call(*ignored):
    try:
        if method == "write_parquet":
            outcome = "written %d" % len(result.write_parquet(folder))
        else:
            outcome = "made " + type(getattr(result, method)()).__name__
    except Exception as error:
        outcome = "%s: %s" % (type(error).__name__, error)
    os.write(1, (outcome + "\\n").encode())
''', namespace)
if when == "exit callback":
    atexit.register(namespace["call"])
else:
    class Calls:
        def __del__(self, call=namespace["call"]):
            call()
    calls = Calls()
"""


@pytest.mark.parametrize("when", ["exit callback", "finaliser"])
def test_a_library_failing_as_the_interpreter_exits_keeps_its_error_through_a_parquet_write(
        result_file, tmp_path, when):
    """pyarrow first imported as the interpreter exits may fail in its own way
    (an ImportError once the import system is gone, a RuntimeError from the
    thread pool it sets up): write_parquet raises that as to_arrow does, not
    as a refusal of a table; where the library imports, both do their work."""
    pytest.importorskip("pyarrow", reason="pyarrow is not installed")
    outcomes = {method: run_child(LIBRARY_FIRST_IMPORTED_AT_EXIT, when, method,
                                  tmp_path / "out", result_file)
                for method in ("to_arrow", "write_parquet")}
    for done in outcomes.values():
        assert (done.returncode, done.stderr) == (0, "")
    made, written = (outcomes[m].stdout for m in ("to_arrow", "write_parquet"))
    if made == "made Table\n":
        assert written == "written 6\n"
    else:
        assert written == made


LOOPING_AT_EXIT = r"""
import sys, threading, time
kind, folder, result_file, delay = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
if kind == "write_parquet through a library in Python":
    sys.path.insert(0, sys.argv[5])
import tavrolin
result = tavrolin._batch_result_from_json(open(result_file).read())
if kind.startswith("write_parquet"):
    call = lambda: result.write_parquet(folder)
elif kind == "to_arrow":
    call = result.to_arrow
elif kind == "to_pandas":
    call = result.to_pandas
else:
    # A column whose float64 values are read through Python code of its library.
    values = [1000.0 + (i % 50) for i in range(20000)]
    if kind == "Trial of a pandas column":
        import pandas
        column = pandas.Series(values)
    else:
        import pyarrow
        column = pyarrow.chunked_array([values[:10000], values[10000:]])
    call = lambda: tavrolin.Trial(column, 1000)

def loop():
    while True:
        call()

threading.Thread(target=loop, daemon=True).start()
time.sleep(delay)
"""

# A stand-in for the Parquet library, written in Python: every step of a
# write runs bytecode, where CPython may end a finalizing thread inside this
# module's frames, and nothing of the real library's own exit faults comes in.
STAND_IN_ARROW = {
    "pyarrow/__init__.py": r"""
class _Type:
    def __init__(self, name):
        self.name = name
    def __repr__(self):
        return self.name

def string(): return _Type("string")
def uint32(): return _Type("uint32")
def float64(): return _Type("float64")
def field(name, type, nullable=True): return (name, type, nullable)
def array(values, type=None): return [value for value in values]

class _Bytes:
    def __init__(self, data):
        self.data = data
    def to_pybytes(self):
        return self.data

class _Schema:
    def __init__(self, fields, metadata=None):
        self.fields, self.metadata = list(fields), metadata
    def with_metadata(self, metadata):
        return _Schema(self.fields, metadata)
    def serialize(self):
        return _Bytes(repr((self.fields, self.metadata)).encode())

def schema(fields): return _Schema(fields)

class RecordBatch:
    @staticmethod
    def from_arrays(arrays, schema=None):
        return [list(array) for array in arrays], schema

class Table:
    @staticmethod
    def from_batches(batches):
        return list(batches)

class BufferOutputStream:
    def __init__(self):
        self.parts = []
    def write(self, data):
        self.parts.append(bytes(data))
    def getvalue(self):
        return b"".join(self.parts)
""",
    "pyarrow/parquet.py": r"""
class ParquetWriter:
    def __init__(self, file, schema, compression=None, store_schema=True):
        self.file, self.parts = file, [repr(schema.fields)]
    def add_key_value_metadata(self, metadata):
        self.parts.append(repr(metadata))
    def write_table(self, table):
        self.parts.extend(repr(row) for row in table)
    def close(self):
        self.file.write("".join(self.parts).encode())
""",
}

LOOPED_CALLS = [
    pytest.param("write_parquet through a library in Python", None,
                 id="write_parquet through a library in Python"),
    # The library's own ParquetWriter, handed a Python file object, calls
    # back into Python from a thread the interpreter ends and aborts the exit
    # ("FATAL: exception not rethrown", or PyGILState_Release); the module
    # hands it its own memory stream instead.
    pytest.param("write_parquet", "pyarrow", id="write_parquet"),
    # The library's own Table.from_pylist, looped in a daemon thread with no
    # call of this module, aborts most exits of this Python in
    # PyGILState_Release; the exit waits for the module's call of it.
    pytest.param("to_arrow", "pyarrow", id="to_arrow"),
    pytest.param("to_pandas", "pandas", id="to_pandas"),
    pytest.param("Trial of a pandas column", "pandas", id="Trial of a pandas column"),
    # pyarrow's chunked array read into numpy, looped in a daemon thread with
    # no call of this module, crashes an exit now and then by itself (two in
    # 900 on 3.11.7, 3.12.1 and 3.13.0, pyarrow 26, numpy 2.4 and 2.5); the
    # module's reading of it is a library call the exit waits for, after
    # which none begins, and crashed none of 1,200 exits there.
    pytest.param("Trial of an Arrow column", "pyarrow", id="Trial of an Arrow column"),
]
EXITS = 24


@pytest.mark.parametrize("kind, library", LOOPED_CALLS)
def test_a_daemon_thread_looping_a_call_that_runs_python_code_never_crashes_the_exit(
        result_file, tmp_path, kind, library):
    if library is not None:
        pytest.importorskip(library, reason=f"{library} is not installed")
    stand_in = tmp_path / "stand-in"
    for name, source in STAND_IN_ARROW.items():
        (stand_in / name).parent.mkdir(parents=True, exist_ok=True)
        (stand_in / name).write_text(source)
    # Exits at staggered moments of the loop, eight children at a time.
    def one_exit(i):
        folder = tmp_path / f"out{i}"
        return run_child(LOOPING_AT_EXIT, kind, folder, result_file, 0.3 + 0.02 * i, stand_in)

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        outcomes = [(done.returncode, done.stderr) for done in pool.map(one_exit, range(EXITS))]
    assert outcomes == [(0, "")] * EXITS


# A stand-in for the Arrow library's Table, written in Python, whose
# from_pylist can be held: it says it entered, waits for `go`, then calls
# back into the module (a library call inside another), once.
STAND_IN_TABLE = r"""
import os
held = None  # (inside, go, call_back): two events, set from the program, and a call

class Table:
    @staticmethod
    def from_pylist(rows):
        global held
        if held is not None:
            inside, go, call_back = held
            held = None
            os.write(1, b"entered\n")
            inside.set()
            go.wait()
            call_back()
            os.write(1, b"finished\n")
        return Table()
"""

LIBRARY_CALLS_AT_EXIT = r"""
import atexit, os, sys, threading
case, stand_in, result_file, here = sys.argv[1:5]
sys.path[:0] = [stand_in, here]
import waiting
# Registered before the module is imported: run last, just before the wait.
exiting = []
atexit.register(exiting.append, True)
{runner}
made = lambda: os.write(1, (type(result.to_arrow()).__name__ + "\n").encode())
if case == "by an exit callback run after the module's own":
    atexit.register(lambda: made())
if case == "after a sub-interpreter's end":
    run("import tavrolin")
import pyarrow, tavrolin
result = tavrolin._batch_result_from_json(open(result_file).read())
if case == "running as the exit begins":
    inside, go = threading.Event(), threading.Event()

    def call_back():
        # A library call of its own, made inside the exit's wait: every exit
        # callback has run and the main thread sleeps between its polls.
        while not (exiting and waiting.paused(os.getpid())):
            threading.Event().wait(0.001)
        os.write(1, (type(result.to_arrow()).__name__ + "\n").encode())
    pyarrow.held = inside, go, call_back

    def loop():
        while True:
            result.to_arrow()
    threading.Thread(target=loop, daemon=True).start()
    inside.wait()
    # Run as the exit begins, before the module's own exit callback.
    atexit.register(go.set)
elif case in ("after the program ran its exit callbacks", "after a sub-interpreter's end"):
    if case.startswith("after the program"):
        atexit._run_exitfuncs()
    other = threading.Thread(target=made)
    other.start()
    other.join()
"""

LIBRARY_CALL_CASES = {
    # The call running goes on to its end, the library call it makes into
    # the module while the exit waits included, and the thread begins no
    # other.
    "running as the exit begins": "entered\nTable\nfinished\n",
    # The thread that ends the interpreter goes on calling the library.
    "by an exit callback run after the module's own": "Table\n",
    # Neither closes the library to any thread.
    "after the program ran its exit callbacks": "Table\n",
    "after a sub-interpreter's end": "Table\n",
}


@pytest.mark.parametrize("case", list(LIBRARY_CALL_CASES))
def test_the_exit_waits_for_a_library_call_running_and_lets_no_other_begin(result_file, tmp_path,
                                                                            case):
    """A library call (here to_arrow into a stand-in library) a daemon thread
    is inside when the interpreter's exit begins runs to its end, a library
    call it makes inside it while the exit waits included, and the thread
    begins none after it; the thread that ends the interpreter still
    calls the library, and a program's own run of its exit callbacks or a
    sub-interpreter's end closes nothing."""
    if case == "after a sub-interpreter's end":
        needs_sub_interpreters()
    (tmp_path / "pyarrow.py").write_text(STAND_IN_TABLE)
    try:
        done = run_child(LIBRARY_CALLS_AT_EXIT.format(runner=SUB_INTERPRETERS if "sub" in case else ""),
                         case, tmp_path, result_file, os.path.dirname(os.path.abspath(__file__)))
    except subprocess.TimeoutExpired:
        pytest.fail("the exit hung: a library call made inside another while the exit waited for it "
                    "met the gate that wait closes to other threads' calls", pytrace=False)
    assert (done.returncode, done.stdout, done.stderr) == (0, LIBRARY_CALL_CASES[case], "")


# A daemon thread looping library calls while the exit waits for another
# (held until signal handlers the wait runs have run): each call it begins
# after the last exit callback says so. The handlers the wait runs, program
# code, run with the gate open: each is a C function, which runs no bytecode
# and so never lets the interpreter go, the first a long one, so that the
# thread wakes as the gate opens, and finds it closed again once it gets the
# interpreter back.
NO_CALL_BEGINS_WHILE_THE_EXIT_WAITS = r"""
import atexit, functools, os, signal, sys, threading
here, presses = sys.argv[1], int(sys.argv[2])
sys.path.insert(0, here)
exiting = []
# Registered before the module is imported: run last, just before the wait.
atexit.register(exiting.append, True)
import exit_states, tavrolin, waiting

class Column:
    def __init__(self, begun_exiting):
        self.begun_exiting = begun_exiting

    def __len__(self):
        if self.begun_exiting:
            os.write(1, b"a library call began while the exit waited\n")
        return 2000

    def __getitem__(self, i):
        if not 0 <= i < 2000:
            raise IndexError(i)
        return 700.0 + i % 7

def loop():
    while True:
        tavrolin.Trial(Column(bool(exiting)), 1000.0)

go = exit_states.hold_a_library_call()
threading.Thread(target=loop, daemon=True).start()
handled = {}
signal.signal(signal.SIGUSR1, functools.partial(pow, 3 ** 100000))
signal.signal(signal.SIGUSR2, handled.__setitem__)

def press():
    while not waiting.paused(os.getpid()):
        threading.Event().wait(0.001)
    for _ in range(presses):
        # Run in this order by one check of the wait.
        os.kill(os.getpid(), signal.SIGUSR1)
        os.kill(os.getpid(), signal.SIGUSR2)
        # The handler is given no frame outside Python code: None.
        while handled.pop(signal.SIGUSR2, handled) is handled:
            threading.Event().wait(0.001)
    go.set()
threading.Thread(target=press, daemon=True).start()
"""


def test_no_library_call_begins_while_the_exit_waits_its_signal_handlers_run_or_not():
    """A thread that would begin a library call while the exit waits for
    another waits until the exit's wait is over, then never begins it (the
    interpreter finalizes), however often the wait runs signal handlers, for
    which it lets such calls begin."""
    here = os.path.dirname(os.path.abspath(__file__))
    done = run_child(NO_CALL_BEGINS_WHILE_THE_EXIT_WAITS, here, 5)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")


# Stand-ins for the libraries the module calls, written in Python: each
# path into one holds the first call it makes there until `go` is set, then
# goes on for a while, long enough that an exit not waiting for the call
# would finalize the interpreter first (the thread, then cut down, never
# reports), and reports from inside the call. Not once back from it: the
# exit waits for the library call alone, and whether the thread, its call
# ended, runs Python code again before the interpreter finalizes is a race
# a busy machine decides either way. The Parquet library is the stand-in
# above; the column is a library's own type, read through its methods.
HOLDING = r"""
import os, threading, time
inside, go = threading.Event(), threading.Event()
held = []

def hold():
    if held:
        return
    held.append(1)
    os.write(1, b"entered\n")
    inside.set()
    go.wait()
    time.sleep(0.5)
    os.write(1, b"finished\n")
"""

STAND_IN_LIBRARIES = {
    **STAND_IN_ARROW,
    "holding.py": HOLDING,
    "pyarrow/__init__.py": STAND_IN_ARROW["pyarrow/__init__.py"] + r"""
from holding import hold
_array = array

def array(values, type=None):
    hold()
    return _array(values, type)

def _from_pylist(rows):
    hold()
    return Table()
Table.from_pylist = staticmethod(_from_pylist)

class Number:
    def __init__(self, value):
        self.value = value
    def __float__(self):
        hold()
        return self.value

class Column:
    def __init__(self, count):
        self.count = count
    def __len__(self):
        hold()
        return self.count
    def __getitem__(self, i):
        if not 0 <= i < self.count:
            raise IndexError(i)
        return 700.0 + i % 7
""",
    "pandas.py": r"""
from holding import hold

class DataFrame:
    def __init__(self, rows):
        hold()
""",
}

LIBRARY_PATH_AT_EXIT = r"""
import atexit, os, sys, threading
path, stand_in, result_file, folder = sys.argv[1:5]
sys.path.insert(0, stand_in)
import holding, pyarrow, pandas, tavrolin
result = tavrolin._batch_result_from_json(open(result_file).read())
calls = {
    "Trial of a library's column": lambda: tavrolin.Trial(pyarrow.Column(2000), 1000.0),
    "Trial of a list of a library's numbers":
        lambda: tavrolin.Trial([pyarrow.Number(700.0 + i % 7) for i in range(2000)], 1000.0),
    "partition_sentinel_values of a library's column":
        lambda: tavrolin.partition_sentinel_values(pyarrow.Column(2000), tavrolin.Sentinel.zero()),
    "to_arrow": result.to_arrow,
    "to_pandas": result.to_pandas,
    "write_parquet": lambda: result.write_parquet(folder),
}

threading.Thread(target=calls[path], daemon=True).start()
holding.inside.wait()
# Run as the exit begins.
atexit.register(holding.go.set)
"""

LIBRARY_PATHS = ["Trial of a library's column", "Trial of a list of a library's numbers",
                 "partition_sentinel_values of a library's column", "to_arrow", "to_pandas",
                 "write_parquet"]


@pytest.mark.parametrize("path", LIBRARY_PATHS)
def test_every_path_into_a_library_is_a_call_the_exit_waits_for(result_file, tmp_path, path):
    """Each way the module calls pyarrow or pandas (a column of a library read
    for a Trial or for partition_sentinel_values, a list of a library's
    numbers each converting itself, to_arrow, to_pandas,
    write_parquet) is a library call: a daemon thread inside one as the exit
    begins runs it on before the interpreter finalizes. A Parquet set's
    commit, after the library's part, is a released call the process's end
    waits for, whose thread never takes the finalizing interpreter back: its
    set is there whole."""
    for name, source in STAND_IN_LIBRARIES.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(source)
    done = run_child(LIBRARY_PATH_AT_EXIT, path, tmp_path, result_file, tmp_path / "out")
    assert (done.returncode, done.stdout, done.stderr) == (0, "entered\nfinished\n", "")
    if path == "write_parquet":
        assert sorted(os.listdir(tmp_path / "out")) == [
            f"{name}.parquet" for name in ("descriptions", "exclusions", "provenance", "refusals",
                                           "results", "signals")]


# A library call the exit's wait holds on to, which waits for work of
# another thread that calls no library; that thread begins it once every
# exit callback has run, when the exit has closed library calls to other
# threads, and does it a number of times.
NO_LIBRARY_WORK_AT_THE_WAIT = r"""
import atexit, os, sys, threading
work, stand_in, result_file, folder, sample, sources = sys.argv[1:7]
callbacks_ran = threading.Event()
# Registered before the module is imported, so run after its callback.
atexit.register(callbacks_ran.set)
sys.path.insert(0, stand_in)
import holding, pyarrow, tavrolin
result = tavrolin._batch_result_from_json(open(result_file).read())
if work == "a Trial from a list":
    do = lambda: "made " + type(tavrolin.Trial([700.0 + i % 7 for i in range(2000)], 1000.0)).__name__
elif work == "an analysis":
    registry = tavrolin.Registry.load()
    rules = {"weighing_epoch": registry.method("bwepoch.fixed_window").bind(),
             "onset": registry.method("onset.threshold.noise_relative").bind(),
             "takeoff": registry.method("takeoff.threshold.absolute_force").bind()}
    trial = tavrolin.read_force_file(sample, sample_rate_hz=1000, delimiter="\0", force_column=0)
    do = lambda: "made " + type(tavrolin.analyse_countermovement_jump(trial, **rules)).__name__
else:
    do = lambda: "written %d" % len(result.write_csv(folder))

def other_work():
    callbacks_ran.wait()
    for _ in range(20):
        made = do()
    os.write(1, (made + "\n").encode())
    holding.go.set()

threading.Thread(target=other_work, daemon=True).start()
threading.Thread(target=result.to_arrow, daemon=True).start()
holding.inside.wait()
"""

NO_LIBRARY_WORK = {"a Trial from a list": "made Trial", "an analysis": "made CountermovementJump",
                   "a CSV set": "written 8"}


@pytest.mark.parametrize("work", list(NO_LIBRARY_WORK))
def test_work_calling_no_library_is_never_held_by_the_exit(result_file, tmp_path, work):
    """Work that calls no library (a Trial from a list of numbers, an
    analysis, a CSV set) goes on while the exit waits for the library calls
    running and lets no other begin: a library call that waits for it ends,
    and the exit with it."""
    for name, source in STAND_IN_LIBRARIES.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(source)
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    done = run_child(NO_LIBRARY_WORK_AT_THE_WAIT, work, tmp_path, result_file, tmp_path / "out",
                     os.path.join(repo, "examples", "sample-cmj-1000hz.txt"),
                     os.path.join(repo, "src", "registry", "sources"))
    expected = f"entered\n{NO_LIBRARY_WORK[work]}\nfinished\n"
    assert (done.returncode, done.stdout, done.stderr) == (0, expected, "")


STOP_NOTED = """import waiting

def stop_noted(unraisable):
    stopped = waiting.moment()
    sys.__unraisablehook__(unraisable)
    with open(os.path.join(stand_in, "stopped"), "w") as noted:
        noted.write(str(stopped))
sys.unraisablehook = stop_noted
"""


@pytest.mark.parametrize("pressed", ["while the exit waits", "as the exit begins"])
def test_ctrl_c_stops_the_exit_waiting_for_a_library_call(result_file, tmp_path, pressed):
    """The exit's wait for a library call that never ends stops on Ctrl-C,
    which is reported as CPython reports what it cannot raise, naming the
    module's exit callback, once every exit callback has run. Pressed as the
    wait begins, after the last exit callback (its handler due at the next
    Python code run), it still stops the wait: nothing of the module's runs
    Python code to take it first. An exit callback of Python code run after a
    press takes it, as CPython lets any such callback (logging's, which the
    module registers by importing concurrent.futures, among them)."""
    (tmp_path / "pyarrow.py").write_text(STAND_IN_TABLE)
    exiting = "atexit.register(print, 'exiting', flush=True)"
    script = LIBRARY_CALLS_AT_EXIT.format(runner="").replace("atexit.register(go.set)", exiting)
    # The moment the wait has stopped, taken by the thread it stopped in as
    # CPython reports the KeyboardInterrupt, which is then reported as before.
    script = script.replace("import waiting\n", STOP_NOTED, 1)
    if pressed == "as the exit begins":
        # Registered before the module is imported: run last, after its own.
        script = script.replace("import pyarrow, tavrolin",
                                "import _thread; atexit.register(_thread.interrupt_main)\n"
                                "import pyarrow, tavrolin")
    with Child(script, "running as the exit begins", tmp_path, result_file,
               os.path.dirname(os.path.abspath(__file__)), limit=CHILD_TIMEOUT,
               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as child:
        assert child.stdout.readline() == "entered\n"
        # Printed by the exit callback run first; pressed as the exit
        # begins, Ctrl-C comes once the others have run, right after it.
        assert child.stdout.readline() == "exiting\n"
        pressed_at = moment(child.pid, child.pid)
        if pressed == "while the exit waits":
            # Its main thread pauses only in the exit's wait, between polls.
            wait_for(child, lambda: pausing(child.pid), "the exit waits")
            pressed_at = moment(child.pid, child.pid)
            child.send_signal(signal.SIGINT)
        errors = child.stderr.read()
        out, _ = child.communicate()
    assert (child.killed, child.returncode, out) == (False, 0, "")
    assert errors.splitlines() == [
        "Exception ignored in: <built-in function _wait_for_library_calls>", "KeyboardInterrupt: "], errors
    stopped_promptly(pressed_at, Moment.read((tmp_path / "stopped").read_text()), pressed)


CTRL_C_TESTS = "(ctrl_c or interrupt or sigint) and not under_a_parent_ignoring_it"
# The rerun is shared out, its tests dealt in turn, so that the workers share it.
CTRL_C_SHARES = 4


@pytest.mark.parametrize("share", range(1, CTRL_C_SHARES + 1),
                         ids=[f"share {k} of {CTRL_C_SHARES}" for k in range(1, CTRL_C_SHARES + 1)])
def test_ctrl_c_tests_pass_under_a_parent_ignoring_it(tmp_path, share):
    """A suite started with SIGINT ignored (under nohup, or as a shell's
    background job, as CI may be) hands that on to every child: the tests
    that press Ctrl-C, for a child or for themselves, pass there too."""
    if os.environ.get("TAVROLIN_UNDER_AN_IGNORING_PARENT") == "1":
        pytest.skip("already run by a parent that ignores SIGINT")
    here = os.path.dirname(os.path.abspath(__file__))
    # Named as pytest names them from the project's root, where both run.
    root = os.path.dirname(os.path.dirname(here))
    collect = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--collect-only", here,
               "-k", CTRL_C_TESTS]
    if share == 1:
        # Each of them presses Ctrl-C only once what it presses into is seen, so
        # they share the machine, and this rerun of them does too; one marked
        # apart would need a rerun apart of its own.
        listed = subprocess.run(collect + ["-m", "apart"], capture_output=True, text=True, timeout=300,
                                cwd=root)
        assert listed.returncode == 5, ("tests pressing Ctrl-C are marked apart, which this rerun, beside "
                                        "other tests, cannot run:\n" + listed.stdout[-3000:])
    listed = subprocess.run(collect, capture_output=True, text=True, timeout=300, cwd=root)
    tests = [line for line in listed.stdout.splitlines() if "::" in line]
    assert listed.returncode == 0 and len(tests) >= CTRL_C_SHARES, listed.stdout[-3000:]
    ignoring = ("import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_IGN); "
                "os.execv(sys.executable, [sys.executable] + sys.argv[1:])")
    done = subprocess.run(
        [sys.executable, "-c", ignoring, "-m", "pytest", "-q", "-p", "no:cacheprovider",
         "--basetemp", str(tmp_path / "suite"), *tests[share - 1::CTRL_C_SHARES]],
        env=dict(os.environ, TAVROLIN_UNDER_AN_IGNORING_PARENT="1"), capture_output=True, text=True,
        timeout=600, cwd=root)
    last = done.stdout.splitlines()[-1] if done.stdout else ""
    assert done.returncode == 0 and " passed" in last and "failed" not in last, done.stdout[-3000:]


# Runs code in a sub-interpreter of the configuration named ("legacy": the
# main interpreter's GIL and allocator shared; "isolated": its own, which 3.12
# and later make by default), raising RuntimeError with what it raised.
SUB_INTERPRETERS = r"""
try:
    import _interpreters  # 3.13 and later
except ImportError:
    _interpreters = None
    import _xxsubinterpreters  # 3.11, 3.12

def run(code, config="legacy"):
    if _interpreters is not None:
        which = _interpreters.create(_interpreters.new_config(config))
        try:
            failed = _interpreters.run_string(which, code)
        finally:
            _interpreters.destroy(which)
        if failed is not None:
            raise RuntimeError(f"{failed.type.__name__}: {failed.msg}")
        return
    which = _xxsubinterpreters.create(isolated=config == "isolated")
    try:
        _xxsubinterpreters.run_string(which, code)
    except _xxsubinterpreters.RunFailedError as failed:
        # "<class 'ImportError'>: text"
        kind, text = str(failed).split(": ", 1)
        raise RuntimeError(kind.removeprefix("<class '").removesuffix("'>") + ": " + text) from None
    finally:
        _xxsubinterpreters.destroy(which)
"""


def needs_sub_interpreters():
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            __import__(name)
            return
        except ImportError:
            pass
    pytest.skip("this Python makes no sub-interpreter from Python code")


SUB_INTERPRETER_WAITS = r"""
import sys, threading
{runner}
plates = sys.argv[1]

# A thread of the main interpreter, running Python code at each line the
# test writes.
def answer():
    for line in sys.stdin:
        print("ran " + line.strip(), flush=True)

threading.Thread(target=answer, daemon=True).start()
print("waiting", flush=True)
run("import tavrolin\n"
    "assert tavrolin.Plate.saved('p', %r).name == 'p'\n" % plates)
print("read", flush=True)
"""

# How many times the other thread is asked to run while the call waits.
ANSWERS = 3


def test_a_call_waiting_in_a_sub_interpreter_lets_every_other_thread_run(tmp_path):
    needs_sub_interpreters()
    plates = saved_plate(tmp_path)
    with held(plates / "p.toml"):
        child = Child(SUB_INTERPRETER_WAITS.format(runner=SUB_INTERPRETERS), plates,
                      limit=CHILD_TIMEOUT, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                      stderr=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "waiting\n"
        # The read has opened the plate, which it cannot read before the
        # block ends: the other thread runs each time it is asked meanwhile.
        # One held from running by the wait would never answer, and the
        # child, killed at its limit, would answer nothing.
        wait_for(child, lambda: holds_open(child.pid, plates / "p.toml"),
                 "its call in the sub-interpreter waits to read the plate")
        for i in range(ANSWERS):
            child.stdin.write(f"{i}\n")
            child.stdin.flush()
            assert child.stdout.readline() == f"ran {i}\n", \
                "the main interpreter's other thread never ran while the call waited"
        assert child.poll() is None
    with child:
        out, errors = child.communicate()
    assert (child.killed, child.returncode, out, errors) == (False, 0, "read\n", "")


SUB_INTERPRETER_IMPORTS = r"""
import sys
{runner}
if sys.argv[2] == "after":
    import tavrolin
    tavrolin.save_plate("main", tavrolin.Acquisition(tare_state="main"), sys.argv[1])
try:
    run("import sys, tavrolin\n"
        "tavrolin.save_plate('sub', tavrolin.Acquisition(tare_state='sub'), %r)\n"
        "print(sorted(p.name for p in tavrolin.saved_plates(%r)), flush=True)\n"
        % (sys.argv[1], sys.argv[1]), sys.argv[3])
except RuntimeError as failed:
    print(failed, flush=True)
import tavrolin
print(len(tavrolin.saved_plates(sys.argv[1])), flush=True)
"""

REFUSED = ("ImportError: module tavrolin loads only in the main interpreter and in "
           "sub-interpreters that share its GIL and its object allocator (the legacy "
           "configuration); this sub-interpreter has a GIL or an allocator of its own")


@pytest.mark.parametrize("config", ["legacy", "isolated"])
@pytest.mark.parametrize("main_first", [True, False], ids=["main imports first", "sub imports"])
def test_the_module_loads_in_every_sub_interpreter_sharing_the_main_gil_and_no_other(
        tmp_path, config, main_first):
    """A sub-interpreter that shares the main interpreter's GIL and allocator
    uses the module as the main one does; one with its own (3.12 and later)
    is refused with an ImportError that says which it needs, and the main
    interpreter goes on."""
    needs_sub_interpreters()
    if config == "isolated" and sys.version_info < (3, 12):
        pytest.skip("this Python makes no sub-interpreter with a GIL of its own")
    plates = tmp_path / "plates"
    plates.mkdir()
    done = run_child(SUB_INTERPRETER_IMPORTS.format(runner=SUB_INTERPRETERS), plates,
                     "after" if main_first else "before", config)
    if config == "legacy":
        listed = "['main', 'sub']" if main_first else "['sub']"
        expected = f"{listed}\n{2 if main_first else 1}\n"
    else:
        expected = f"{REFUSED}\n{1 if main_first else 0}\n"
    assert (done.returncode, done.stdout, done.stderr) == (0, expected, "")


HELD_UNTIL_THE_PROCESS_ENDS = r"""
import os, threading, tavrolin
read_end, write_end = os.pipe()
threading.Thread(target=tavrolin._hold_a_reference_until_the_process_ends, args=(write_end,),
                 daemon=True).start()
# The hook holds its reference, with the interpreter let go, once the byte is there.
assert os.read(read_end, 1) == b"\x01"
"""


def test_a_thread_the_interpreter_ends_after_finalizing_drops_no_reference():
    """A frame of the module holding a reference, whose thread takes the
    interpreter back only once the process ends after finalizing it (where
    CPython ends that thread, and its own check says every thread holds the
    interpreter), leaves the reference: dropped then, it would be dropped
    without the interpreter, and the object says so on standard error."""
    if sys.version_info >= (3, 14):
        pytest.skip("from 3.14 on CPython holds such a thread for good instead of ending it")
    done = run_child(HELD_UNTIL_THE_PROCESS_ENDS)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
