"""What the exit's wait for library calls borrows from CPython, each held by a
test that names it where a CPython changes it, and what the module does where
the order is not the one it expects: no thread that code run after the wait
joins is ever left waiting for good.

The wait sits where atexit drops its callbacks' arguments, once the last
callback has run and before the interpreter finalizes, with nothing of the
program run in between (3.11 to 3.13); it tells the main interpreter's exit
from a program's own run of its exit callbacks by `threading._SHUTTING_DOWN`;
and a forked child begins its own library calls because os.fork runs the C
library's after-fork handlers, where the module resets what it shares across
the process. A CPython may run program code after the drop (exit callbacks
and thread joins again in a loop, as CPython's development branch does, or a
finalizer of a callback's argument on any version): the module then lets a
library call that code waits for go on as a plain process would."""

import os
import subprocess
import sys

import pytest

import exit_states
from test_exit_table import starts_threads_at_exit
from test_released_calls import result  # noqa: F401 (fixture)

# Each child runs in a second or so beside other tests; the limit bounds a
# hang, far beyond what any takes on a loaded machine.
LIMIT = 60
HERE = os.path.dirname(os.path.abspath(__file__))


def run_child(script, *arguments):
    """What `script` printed, its status and its standard error; None where it
    was still running after LIMIT seconds (then killed)."""
    try:
        done = subprocess.run([sys.executable, "-c", script, *map(str, arguments)], capture_output=True,
                              text=True, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        return None
    return done.stdout, done.returncode, done.stderr


ATEXIT_ORDER = r"""
import atexit, os, sys, threading

def say(text):
    os.write(1, (text + "\n").encode())

class Watched:
    def __del__(self):
        say("the arguments dropped, finalizing: %s" % sys.is_finalizing())

atexit.register(say, "the last callback")
atexit.register(lambda watched: say("a callback"), Watched())

def during_the_exit():
    # Neither is run by 3.11 to 3.13: the callback is dropped unrun, the
    # thread never joined (it would wait for good). A CPython that runs exit
    # callbacks and thread joins again after the drop runs both.
    atexit.register(say, "a callback registered during the exit")
    try:
        threading.Thread(target=threading.Event().wait).start()
    except RuntimeError:
        pass  # 3.12.0 and 3.12.1 start no thread once the exit has begun
atexit.register(during_the_exit)
"""

ATEXIT_RELIANCE = ("the module's wait for library calls sits where atexit drops its callbacks' "
                   "arguments, which CPython 3.11 to 3.13 does once the last callback has run and "
                   "before the interpreter finalizes, running no exit callback and joining no "
                   "thread after it")


def test_atexit_drops_the_callbacks_arguments_once_the_last_has_run_and_before_finalizing():
    ran = run_child(ATEXIT_ORDER)
    assert ran is not None, f"the exit waited for a thread started during it: {ATEXIT_RELIANCE}"
    expected = "a callback\nthe last callback\nthe arguments dropped, finalizing: False\n"
    assert ran == (expected, 0, ""), f"{ATEXIT_RELIANCE}; this CPython printed {ran[0]!r}"


SHUTTING_DOWN = r"""
import atexit, os, threading

def say(when):
    os.write(1, ("%s: %r\n" % (when, getattr(threading, "_SHUTTING_DOWN", "absent"))).encode())

say("running")
atexit.register(say, "a program's own run of its exit callbacks")
atexit._run_exitfuncs()
atexit.register(say, "the exit callbacks")
"""


def test_threading_tells_the_exit_from_a_programs_own_run_of_its_exit_callbacks():
    ran = run_child(SHUTTING_DOWN)
    expected = ("running: False\na program's own run of its exit callbacks: False\n"
                "the exit callbacks: True\n")
    assert ran == (expected, 0, ""), (
        "the module tells the main interpreter's exit from a program's own run of its exit callbacks "
        "by threading._SHUTTING_DOWN, true from the moment the exit begins; this CPython printed "
        f"{ran and ran[0]!r}")


# The C library's after-fork handlers, observed through one of its own
# functions: the C library's random numbers, one drawn by a handler in the
# child. The module's handlers are registered the same way.
AFTER_FORK = r"""
import ctypes, multiprocessing, os, sys, threading, warnings
way = sys.argv[1]
# CPython 3.12 and later warn of a fork in a process with threads.
warnings.simplefilter("ignore", DeprecationWarning)
c = ctypes.CDLL(None)
c.__register_atfork(None, None, ctypes.cast(c.rand, ctypes.c_void_p), None)
c.srand(1)
draws = [c.rand(), c.rand()]
c.srand(1)

def child():
    os.write(1, ("handler ran\n" if c.rand() == draws[1] else "no handler ran\n").encode())

def fork():
    pid = os.fork()
    if pid == 0:
        child()
        os._exit(0)
    os.waitpid(pid, 0)

if way == "multiprocessing fork":
    worker = multiprocessing.get_context("fork").Process(target=child)
    worker.start()
    worker.join()
elif way == "os.fork from a daemon thread":
    thread = threading.Thread(target=fork, daemon=True)
    thread.start()
    thread.join()
else:
    fork()
"""


@pytest.mark.parametrize("way", ["os.fork", "os.fork from a daemon thread", "multiprocessing fork"])
def test_a_forked_child_runs_the_c_librarys_after_fork_handlers(way):
    ran = run_child(AFTER_FORK, way)
    # The rows of the module's table of what it shares across the process
    # that a forked child starts anew.
    resets = "; ".join(name for name, _, reset, _, _, _ in exit_states.tavrolin._process_wide_states() if reset)
    assert ran == ("handler ran\n", 0, ""), (
        f"the module resets what it shares across the process ({resets}) in the C library's after-fork "
        f"handlers (pthread_atfork), which {way} must run in the child; this CPython printed "
        f"{ran and ran[0]!r}")


# Program code the exiting thread runs after the exit's wait for library
# calls, before the interpreter finalizes: a finalizer of an argument of an
# exit callback registered after the module (atexit drops the arguments in
# the order the callbacks were registered, so after the module's), as on
# every version; exit callbacks registered during the exit run again from
# there, as a CPython that runs them in a loop would; or a signal handler the
# wait itself runs. Each waits for a library call of another thread, which
# goes on as in a plain process.
AFTER_THE_WAIT = r"""
import atexit, os, signal, sys, threading
case, job, root, here = sys.argv[1:5]
sys.path.insert(0, here)
import exit_states, tavrolin, waiting
make = exit_states.library_job(job, root)

def say(text):
    os.write(1, (text + "\n").encode())

class DroppedAfterTheWait:
    def __init__(self, then):
        self.then = then

    def __del__(self):
        self.then()

def once_the_exit_waits(then):
    def watch():
        # The main thread sleeps between its polls only in the exit's wait.
        while not waiting.paused(os.getpid()):
            threading.Event().wait(0.001)
        then()
    thread = threading.Thread(target=watch, daemon=True)
    thread.start()
    return thread

if case == "a finalizer hands the job to a thread":
    atexit.register(lambda argument: None,
                    DroppedAfterTheWait(lambda: say(exit_states.in_a_thread(make))))
elif case == "a finalizer runs the exit callbacks registered during the exit again":
    atexit.register(lambda: atexit.register(lambda: say(exit_states.in_a_thread(make))))
    atexit.register(lambda argument: None, DroppedAfterTheWait(atexit._run_exitfuncs))
elif case == "a finalizer joins a thread that began the job while the exit waited":
    go = exit_states.hold_a_library_call()

    def begin():
        go.set()
        say(exit_states.outcome(make))
    atexit.register(lambda argument: None, DroppedAfterTheWait(once_the_exit_waits(begin).join))
else:
    go = exit_states.hold_a_library_call()

    def handler(number, frame):
        say(exit_states.in_a_thread(make))
        go.set()
    signal.signal(signal.SIGUSR1, handler)
    once_the_exit_waits(lambda: os.kill(os.getpid(), signal.SIGUSR1))
"""

AFTER_THE_WAIT_CASES = ["a finalizer hands the job to a thread",
                        "a finalizer runs the exit callbacks registered during the exit again",
                        "a finalizer joins a thread that began the job while the exit waited",
                        "a signal handler the exit's wait runs hands the job to a thread"]


@pytest.mark.parametrize("job", ["a Trial from a numpy array", "to_arrow", "to_pandas", "write_parquet"])
@pytest.mark.parametrize("case", AFTER_THE_WAIT_CASES)
def test_a_library_call_that_code_run_after_the_exits_wait_waits_for_goes_on(result, tmp_path, case,
                                                                             job):
    library = exit_states.LIBRARY_JOBS[job][0]
    pytest.importorskip(library, reason=f"{library} is not installed")
    (tmp_path / "result0.json").write_text(result.to_json())
    ran = run_child(AFTER_THE_WAIT, case, job, tmp_path, HERE)
    assert ran is not None, (
        "the exit hung: a thread that program code run after the exit's wait for library calls waits "
        "for met the gate that wait closed, and was left waiting for good")
    made = exit_states.LIBRARY_JOBS[job][1]
    if "began the job" not in case and not starts_threads_at_exit(sys.executable):
        made = "no thread"
    assert ran == (f"{made}\n", 0, "")


# A stand-in for a library the module calls, written in Python, whose import
# imports concurrent.futures as pandas' and Polars' do.
STAND_IN_PANDAS = """
from concurrent.futures import ThreadPoolExecutor

class DataFrame:
    def __init__(self, rows):
        pass
"""

FIRST_IMPORTED_DURING_THE_EXIT = r"""
import atexit, os, sys, threading
how, stand_in, root, here = sys.argv[1:5]
sys.path[:0] = [stand_in, here]
import exit_states, tavrolin
make = exit_states.library_job("to_pandas", root)

def say(text):
    os.write(1, (text + "\n").encode())

if how == "an exit callback hands it to a thread":
    atexit.register(lambda: say(exit_states.in_a_thread(make)))
else:
    def once_the_main_thread_ends():
        while threading.main_thread().is_alive():
            threading.Event().wait(0.001)
        say(exit_states.outcome(make))
    threading.Thread(target=once_the_main_thread_ends).start()
"""


@pytest.mark.parametrize("how", ["an exit callback hands it to a thread",
                                 "a thread still running as the script ends"])
def test_a_library_first_imported_during_the_exit_imports_what_it_needs(result, tmp_path, how):
    """to_pandas first called once the exit has begun imports its library, as
    pandas is imported where installed, and what that imports."""
    (tmp_path / "stand-in").mkdir()
    (tmp_path / "stand-in" / "pandas.py").write_text(STAND_IN_PANDAS)
    (tmp_path / "result0.json").write_text(result.to_json())
    ran = run_child(FIRST_IMPORTED_DURING_THE_EXIT, how, tmp_path / "stand-in", tmp_path, HERE)
    made = "DataFrame"
    if how.startswith("an exit callback") and not starts_threads_at_exit(sys.executable):
        made = "no thread"
    assert ran == (f"{made}\n", 0, ""), (
        "CPython refuses, once the exit has begun, an import that registers with threading's shutdown, "
        "as concurrent.futures.thread's does, which the module makes as it is made; this CPython "
        f"printed {ran and ran[0]!r}")
