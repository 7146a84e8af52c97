"""A program's exit and its other interpreters as the interpreter itself has them:
exit callbacks that wait for a writer see it finish, a daemon thread inside any
call (one running Python code included) never brings the process down at exit,
and a call waiting in a sub-interpreter lets every other thread run. Each case
runs in a child interpreter that must exit with status 0, nothing on standard
error and no core."""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import time

import pytest

from test_released_calls import held, result, result_file, saved_plate, snapshot  # noqa: F401

CHILD_TIMEOUT = 60


def run_child(script, *arguments):
    return subprocess.run([sys.executable, "-c", script, *map(str, arguments)],
                          capture_output=True, text=True, timeout=CHILD_TIMEOUT)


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
"""


def test_an_exit_callback_registered_before_import_sees_its_saver_finish(tmp_path):
    done = run_child(SAVER_JOINED_AT_EXIT, tmp_path / "plates", CHILD_TIMEOUT)
    assert (done.returncode, done.stdout, done.stderr) == (0, "300\n", "")
    assert sorted(os.listdir(tmp_path / "plates")) == [f"p{i}.toml" for i in range(7)]


def test_an_exit_callback_that_gives_up_on_a_waiting_saver_ends_the_process(tmp_path):
    """The saver's folder is held by another process for 20 seconds; the exit
    callback waits 2 for the saver, and the process then ends with the save
    stopped and nothing changed."""
    plates = saved_plate(tmp_path)
    earlier = snapshot(tmp_path)
    with held(plates):
        started = time.monotonic()
        done = run_child(SAVER_JOINED_AT_EXIT, plates, 2)
        took = time.monotonic() - started
        assert snapshot(tmp_path) == earlier
    assert (done.returncode, done.stdout, done.stderr) == (0, "0\n", "")
    # Bounded by the callback's wait, not by the other process's hold.
    assert took < 15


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
    # The library's own ParquetWriter, looped in a daemon thread with no call
    # of this module, aborts some exits of this Python by itself ("FATAL:
    # exception not rethrown", or PyGILState_Release); the row shows it where
    # the library is mended.
    pytest.param("write_parquet", "pyarrow", id="write_parquet", marks=pytest.mark.xfail(
        reason="pyarrow's ParquetWriter aborts some exits by itself in a daemon thread")),
    # The library's own Table.from_pylist, looped in a daemon thread with no
    # call of this module, aborts most exits of this Python in
    # PyGILState_Release; the row shows it where the library is mended.
    pytest.param("to_arrow", "pyarrow", id="to_arrow", marks=pytest.mark.xfail(
        reason="pyarrow's Table.from_pylist aborts at exit by itself in a daemon thread")),
    pytest.param("to_pandas", "pandas", id="to_pandas"),
    pytest.param("Trial of a pandas column", "pandas", id="Trial of a pandas column"),
    pytest.param("Trial of an Arrow column", "pyarrow", id="Trial of an Arrow column", marks=pytest.mark.xfail(
        reason="pyarrow aborts some exits by itself with a daemon thread reading a chunked array")),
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


def sub_interpreter_runner():
    """How this Python runs code in a sub-interpreter sharing the process, or
    None with the reason it cannot."""
    try:
        import _xxsubinterpreters as interpreters  # 3.12
    except ImportError:
        interpreters = None
    if interpreters is not None and hasattr(interpreters, "run_string"):
        return ("import _xxsubinterpreters as i\n"
                "def run(code):\n"
                "    which = i.create()\n"
                "    i.run_string(which, code)\n"
                "    i.destroy(which)\n"), None
    try:
        import _testcapi
    except ImportError:
        return None, "this Python has neither _xxsubinterpreters nor _testcapi"
    if not hasattr(_testcapi, "run_in_subinterp"):
        return None, "this Python's _testcapi has no run_in_subinterp"
    return ("import _testcapi\n"
            "def run(code):\n"
            "    assert _testcapi.run_in_subinterp(code) == 0\n"), None


SUB_INTERPRETER_WAITS = r"""
import sys, threading, time
{runner}
plates = sys.argv[1]
ticks = []
stop = threading.Event()

def tick():
    while not stop.is_set():
        ticks.append(1)
        time.sleep(0.01)

ticker = threading.Thread(target=tick)
ticker.start()
print("waiting", flush=True)
run("import tavrolin\n"
    "assert tavrolin.Plate.saved('p', %r).name == 'p'\n" % plates)
stop.set()
ticker.join()
print(len(ticks) > 30, flush=True)
"""


def test_a_call_waiting_in_a_sub_interpreter_lets_every_other_thread_run(tmp_path):
    runner, reason = sub_interpreter_runner()
    if runner is None:
        pytest.skip(reason)
    plates = saved_plate(tmp_path)
    with held(plates / "p.toml"):
        child = subprocess.Popen(
            [sys.executable, "-c", SUB_INTERPRETER_WAITS.format(runner=runner), str(plates)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "waiting\n"
        # The read waits for the other process meanwhile, and the main
        # interpreter's thread ticks on.
        time.sleep(1.5)
    out, errors = child.communicate(timeout=CHILD_TIMEOUT)
    assert (child.returncode, out, errors) == (0, "True\n", "")
