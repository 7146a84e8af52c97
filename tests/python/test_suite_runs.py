"""How a run of the suite is started and ended, and what it keeps, each as a
run meets it: pytest in a child, over a small file of tests written for the
case, with the settings every test shares (conftest.py) or the project's own
(pyproject.toml).

- A child a test stops by a signal stops by it however the run was started:
  with signals ignored (nohup, a script's background job) or blocked.
- A test that hangs on a child it forked is ended by the run's guard with the
  child's stack printed, and the child not left running; a program a test
  starts is left no alarm of that guard's.
- A run keeps the temporary folders of the tests that failed alone."""

import os
import pathlib
import re
import signal

import pytest

import waiting
from test_suite_rules import outcomes

# The suite's own machinery, calling nothing of the module (conftest.py).
pytestmark = pytest.mark.of_the_suite

REPO = pathlib.Path(__file__).resolve().parents[2]


# ---------------------------------------------------------------------------
# A run started otherwise than from a terminal: under nohup (SIGHUP ignored), as a script's
# background job (SIGINT and SIGQUIT ignored), by a service that ignores SIGTERM, or by a program
# that blocks signals. An ignored signal is handed on to every program started after, and a
# blocked one too: a child a test stops by one of them would wait for ever (a shell may not even
# trap a signal ignored at its start). Each child a test stops by a signal is started as a
# terminal starts it, whatever the run was started with.

# A child of each kind the suite starts and stops by a signal, stopped by each signal it is
# stopped by: a Python child a test talks to (children.Child), and a shell script started by
# subprocess, as `.ci/run` is, which traps the signal to end as its own way.
STOPPED = """
import concurrent.futures
import signal
import subprocess

import pytest

import children
import waiting

# Ends by a trapped signal with 128 and the signal's number, as .ci/run does, and waits as it
# waits, in `wait`: bash's `read` looks for a trapped signal and then blocks in the read, so one
# that comes in between is run only once a line comes. What is waited on reads the script's input
# to its end, and so ends once the test lets go of it, whatever the script ended by.
TRAPPING = '''
for signal in INT TERM HUP; do
    trap "exit $((128 + $(kill -l "$signal")))" "$signal"
done
cat <&0 >/dev/null &
echo ready
wait "$!"
'''


# Waits on its input and on the interpreter's wakeup descriptor at once: a plain read looks for a
# caught signal and then blocks, so a SIGINT that comes in between is handled only once input
# comes; the byte the C handler writes wakes the wait whenever it came.
WAITING = '''
import os, select, signal, sys
woken, waking = os.pipe()
os.set_blocking(waking, False)
signal.set_wakeup_fd(waking)
print('ready', flush=True)
select.select([sys.stdin, woken], [], [])
'''


def started(kind):
    if kind == "a Python child":
        return children.Child(WAITING, limit=2 * waiting.SEEN_WITHIN, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    return subprocess.Popen(["bash", "-c", TRAPPING], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            preexec_fn=children.as_from_a_terminal)


@pytest.mark.parametrize("name", ["SIGINT", "SIGHUP", "SIGTERM"])
@pytest.mark.parametrize("kind", ["a Python child", "a shell script"])
def test_a_child_stops_by_the_signal(kind, name):
    number = getattr(signal, name)
    with started(kind) as child:
        assert child.stdout.readline() == "ready\\n"
        child.send_signal(number)
        try:
            status = child.wait(timeout=waiting.SEEN_WITHIN)
        except subprocess.TimeoutExpired:
            child.kill()
            raise AssertionError(f"{kind} sent {name} was still running {waiting.SEEN_WITHIN} s later") from None
    # Python's own handler ends it by the signal (SIGINT's, once KeyboardInterrupt is unhandled);
    # the script's trap, by its status.
    assert status in (-number, 128 + number), f"{kind} sent {name} ended with status {status}"


# Once a child says it is ready, a signal stops it whenever it comes: one that comes as the child
# enters its wait too. Many at once on a busy machine, each sent its signal the moment it says it
# is ready, meet that moment: a wait that looks for a caught signal and then blocks (bash's `read`,
# a read of Python's) waits on for good where the signal came in between.
AT_ONCE = 40


def stopped_the_moment_it_is_ready(kind, number):
    with started(kind) as child:
        assert child.stdout.readline() == "ready\\n"
        child.send_signal(number)
        try:
            return child.wait(timeout=waiting.SEEN_WITHIN)
        except subprocess.TimeoutExpired:
            child.kill()
            return None


@pytest.mark.parametrize("name", ["SIGINT", "SIGHUP", "SIGTERM"])
@pytest.mark.parametrize("kind", ["a Python child", "a shell script"])
def test_many_children_each_stop_by_the_signal_sent_the_moment_it_is_ready(kind, name):
    number = getattr(signal, name)
    with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
        statuses = list(pool.map(lambda _: stopped_the_moment_it_is_ready(kind, number), range(AT_ONCE)))
    still = statuses.count(None)
    assert not still, f"{still} of {AT_ONCE} of {kind} sent {name} were still running {waiting.SEEN_WITHIN} s later"
    odd = {status for status in statuses if status not in (-number, 128 + number)}
    assert not odd, f"{kind} sent {name} ended with statuses {odd}"
"""


def ignoring():
    """As nohup (SIGHUP), a non-interactive shell's background job (SIGINT, SIGQUIT) and a service
    that ignores SIGTERM start a program."""
    for number in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM):
        signal.signal(number, signal.SIG_IGN)


def blocking():
    """As a program that blocks every signal it may block starts another."""
    signal.pthread_sigmask(signal.SIG_BLOCK, signal.valid_signals())


@pytest.mark.parametrize("start", [ignoring, blocking], ids=["ignored", "blocked"])
def test_a_child_a_test_stops_by_a_signal_stops_by_it_however_the_run_was_started(tmp_path, start):
    (tmp_path / "test_stopped.py").write_text(STOPPED)
    found, output = outcomes(tmp_path, "-p", "conftest", "-n", "2", started=start)
    assert [outcome for outcome, _ in found.values()] == ["passed"] * 12, output


# ---------------------------------------------------------------------------
# The guard that ends a run whose test hangs (conftest.TEST_SECONDS), met by a test that waits on
# a child it forked, which hangs: a hang inside the child is told from a slow disk by the child's
# stack, and a child that outlived the run would hang on, unseen.

HANGING = """
import os
import time

import conftest
import other_users

# The guard's limit, for this run alone.
conftest.TEST_SECONDS = 2


def hangs_in_the_child():
    with open(os.environ["CHILD_NOTED"], "w") as noted:
        noted.write(str(os.getpid()))
    time.sleep(3600)


def test_waits_on_a_forked_child_that_hangs():
    other_users.returned_in_a_child(lambda: None, hangs_in_the_child, "a child that hangs")
"""


def test_a_test_waiting_on_a_forked_child_that_hangs_shows_the_child_s_stack_and_leaves_it_not_running(tmp_path):
    (tmp_path / "test_hanging.py").write_text(HANGING)
    noted = tmp_path / "child"
    child = None

    def running():
        try:
            return pathlib.Path(f"/proc/{child}/stat").read_text().rpartition(")")[2].split()[0] != "Z"
        except OSError:
            return False

    try:
        found, output = outcomes(tmp_path, "-p", "conftest", env={"CHILD_NOTED": str(noted)})
        child = int(noted.read_text())
        assert found["test_waits_on_a_forked_child_that_hangs"][0] == "failed", output
        assert "in hangs_in_the_child" in output, f"the guard did not print the forked child's stack:\n{output}"
        try:
            waiting.until(lambda: not running(), "the forked child ending with its test")
        except AssertionError:
            raise AssertionError(f"the guard left the child its test waited on running:\n{output}") from None
    finally:
        if child is None and noted.is_file():
            child = int(noted.read_text())
        if child is not None and running():
            os.kill(child, signal.SIGKILL)



# A program a test starts (here a child interpreter) is started with no alarm set: the one that
# guards a forked child is set as the fork's child begins, and would outlast its exec, ending the
# program by the alarm's default before its test's end of time.
UNALARMED = """
import subprocess

import children


def test_reads_its_child_s_alarm():
    script = "import signal; print(signal.getitimer(signal.ITIMER_REAL)[0])"
    with children.Child(script, limit=60, stdout=subprocess.PIPE, text=True) as child:
        assert child.stdout.read() == "0.0\\n"
"""


def test_a_program_a_test_starts_is_started_with_no_alarm_set(tmp_path):
    (tmp_path / "test_unalarmed.py").write_text(UNALARMED)
    found, output = outcomes(tmp_path, "-p", "conftest", "test_unalarmed.py")
    assert found == {"test_reads_its_child_s_alarm": ("passed", "")}, output

# ---------------------------------------------------------------------------
# What a run under the project's pytest settings keeps of its tests' temporary folders, where
# pytest keeps them between runs: a failed test's, to look at, and nothing of a passed test's
# (a run of the suite left some hundred megabytes of them, each run).

KEPT = """
import os

import pytest


@pytest.fixture(scope="module")
def shared(tmp_path_factory):
    return tmp_path_factory.mktemp("shared")


@pytest.mark.parametrize("fails", [False, True])
def test_makes_a_file(tmp_path, shared, request, fails):
    (tmp_path / "made").write_bytes(bytes(100000))
    (shared / request.node.name).touch()
    assert not (fails and os.environ.get("FAILING")), "failed as the run asked"
"""


@pytest.mark.parametrize("workers", [[], ["-n", "2"]], ids=["without workers", "on workers"])
@pytest.mark.parametrize("failing, kept", [(None, []), ("1", ["test_makes_a_file_True_0"])],
                         ids=["every test passes", "a test fails"])
def test_a_run_keeps_the_temporary_folders_of_the_tests_that_failed_alone(tmp_path, workers, failing, kept):
    (tmp_path / "test_kept.py").write_text(KEPT)
    root = tmp_path / "temporary"
    root.mkdir()
    found, output = outcomes(tmp_path, *workers, "test_kept.py", settings=REPO / "pyproject.toml",
                             env={"PYTEST_DEBUG_TEMPROOT": str(root), "FAILING": failing})
    assert found, output
    left = sorted(os.path.basename(folder) for folder, _, _ in os.walk(root)
                  if re.fullmatch(r"test_makes_a_file_(True|False)_\d+", os.path.basename(folder)))
    assert left == kept, f"the run kept the folders {left} of its tests, not {kept} alone:\n{output}"
