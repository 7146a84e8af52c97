"""The suite's own rules, each run as a run of the suite meets it: pytest in a
child, over a small file of tests written for the case, with the settings
every test shares (conftest.py) or the exit table's slots.

- A test marked `apart` fails when run beside other workers, however it is
  marked, and runs when the tests marked apart run on their own.
- A run starts the files whose tests run longest first, the longest first, and
  side by side each worker starts with one of their tests.
- A skip is judged where the run names what it installed: one for want of
  what the run installed fails (whatever else its reason names), one for what
  it goes without passes, and so does one whose reason no light install
  removes, but one for want of the superuser in the superuser's run; a reason
  neither table knows fails (every reason the suite's sources can give is
  held against the tables in test_skip_reasons.py).
- The exit table's rows, on every worker of a run, draw on one set of slots:
  never more at once than the table has alone.
- A wait for the machine's setting fails where one process has held its lock
  too long, naming it, and goes on behind others that each hold it a moment,
  however long they take together; a wait that has an end fails there.
- A setting is put back whichever step its setter is killed at; a process
  killed at any line of making its folders leaves none, and the folder each
  process of a run makes its temporary files in is sticky, as /tmp is.
- Every process of a run, and each child it starts, asks numpy's BLAS for one
  thread, but where the run gives a count of its own.
- A child of a test keeps the test's users and groups while an administrator
  changes the machine's.

How a run is started and ended, and what it keeps, is held by test_suite_runs.py."""

import fcntl
import grp
import itertools
import json
import os
import pathlib
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import textwrap
import threading
import time
import tempfile
import xml.etree.ElementTree as ElementTree

import pytest

import left_as_found
import other_users
import waiting
from conftest import INSTALLS, LONGEST_FIRST, REMAINING, SUPERUSER, skip_fault
from remedies import Accounts

# The suite's own machinery, calling nothing of the module (conftest.py).
pytestmark = pytest.mark.of_the_suite

HERE = pathlib.Path(__file__).resolve().parent
# A child run ends far within this: it bounds a hang, not its speed.
LIMIT = 240


def outcomes(folder, *arguments, env=None, started=None, settings=os.devnull):
    """Each test of `folder`'s run (pytest `arguments`, this suite's folder on
    the path, `env` added to this process's environment, a variable it gives
    None left out, `started` run in its process before pytest, as what starts
    it sets it up, the pytest settings of the file `settings`): its name and
    outcome, and the run's output."""
    report = folder / "report.xml"
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("TAVROLIN_TESTS_HAVE", "PYTEST_XDIST_WORKER", "PYTEST_ADDOPTS")}
    # The child runs in `folder`: each folder of this run's path is given whole.
    environment["PYTHONPATH"] = os.pathsep.join(
        [str(HERE)] + [os.path.abspath(entry) for entry in environment.get("PYTHONPATH", "").split(os.pathsep)
                       if entry])
    environment.update(env or {})
    environment = {key: value for key, value in environment.items() if value is not None}
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-c", str(settings),
                           "--rootdir", str(folder), f"--junit-xml={report}", *arguments],
                          cwd=folder, env=environment, capture_output=True, text=True, timeout=LIMIT,
                          preexec_fn=started)
    output = done.stdout + done.stderr
    assert report.is_file(), output
    found = {}
    for case in ElementTree.parse(report).iter("testcase"):
        kinds = [child.tag for child in case if child.tag in ("failure", "error", "skipped")]
        messages = [child.get("message") or child.text or "" for child in case]
        found[case.get("name")] = ({"failure": "failed", "error": "failed", "skipped": "skipped"}[kinds[0]]
                                   if kinds else "passed", " ".join(messages))
    return found, output


# ---------------------------------------------------------------------------
# The apart guard.

# Every way MAINTAINING names of marking a test apart, each beside a test that
# is not: a file's own mark, a class's, a test's, one case of a table's.
MARKED = {
    "test_file.py": """
        import pytest
        pytestmark = pytest.mark.apart

        def test_in_a_marked_file():
            pass
        """,
    "test_others.py": """
        import pytest

        @pytest.mark.apart
        class TestMarkedClass:
            def test_in_a_marked_class(self):
                pass

        @pytest.mark.apart
        def test_marked():
            pass

        @pytest.mark.parametrize("case", [1, pytest.param(2, marks=pytest.mark.apart)])
        def test_table(case):
            pass

        def test_unmarked():
            pass
        """,
}
APART = ["test_in_a_marked_file", "test_in_a_marked_class", "test_marked", "test_table[2]"]
SHARING = ["test_table[1]", "test_unmarked"]


@pytest.fixture
def marked(tmp_path):
    for name, text in MARKED.items():
        (tmp_path / name).write_text(textwrap.dedent(text))
    return tmp_path


@pytest.mark.parametrize("workers", ["2", "3"])
def test_a_test_marked_apart_fails_beside_other_workers_however_it_is_marked(marked, workers):
    found, output = outcomes(marked, "-p", "conftest", "-n", workers)
    assert {name: found[name][0] for name in APART + SHARING} == {
        **{name: "failed" for name in APART}, **{name: "passed" for name in SHARING}}, output
    for name in APART:
        assert f"is marked apart: it cannot share the machine with other tests, and runs here on one of " \
               f"{workers} workers; run the tests marked apart on their own after the rest, without -n: " \
               "pytest -m apart" in found[name][1], output


def test_the_tests_marked_apart_run_on_their_own_as_make_test_runs_them(marked):
    found, output = outcomes(marked, "-p", "conftest", "-m", "apart")
    assert {name: outcome for name, (outcome, _) in found.items()} == {name: "passed" for name in APART}, output
    found, output = outcomes(marked, "-p", "conftest", "-n", "2", "-m", "not apart")
    assert {name: outcome for name, (outcome, _) in found.items()} == {name: "passed" for name in SHARING}, output


# ---------------------------------------------------------------------------
# The files whose tests run longest, started first.

# Tests that note, as each starts, the worker it runs on and its own id: enough of them that a
# worker's share of a run on two or three workers is many.
STARTED = """
    import os
    import pathlib

    import pytest

    @pytest.mark.parametrize("case", range(12))
    def test_case(case):
        worker = os.environ.get("PYTEST_XDIST_WORKER", "alone")
        with open(pathlib.Path(__file__).parent / "started", "a") as noted:
            noted.write(f"{worker} {pathlib.Path(__file__).name}::{case}\\n")
    """
# Files of the suite's names whose tests take no time: the files LONGEST_FIRST names, and one whose
# name comes before every other's and one after.
UNNAMED = ["test_aa_before_all.py", "test_zz_after_all.py"]


@pytest.fixture
def files_of_every_cost(tmp_path):
    for name in [*LONGEST_FIRST, *UNNAMED]:
        (tmp_path / name).write_text(textwrap.dedent(STARTED))
    return tmp_path


def started_in(folder):
    return [line.split(" ", 1) for line in (folder / "started").read_text().splitlines()]


# The files in the order a run starts them: LONGEST_FIRST's by their seconds, the longest first (of
# two alike, in the order of their names), then the others in the order of their names.
IN_ORDER = sorted(LONGEST_FIRST, key=lambda name: (-LONGEST_FIRST[name], name)) + UNNAMED


def test_a_run_starts_the_files_whose_tests_run_longest_first_each_whole_and_the_others_in_their_order(
        files_of_every_cost):
    _, output = outcomes(files_of_every_cost, "-p", "conftest")
    assert [node for _, node in started_in(files_of_every_cost)] == [
        f"{name}::{case}" for name in IN_ORDER for case in range(12)], output


@pytest.mark.parametrize("workers", [2, 3])
def test_every_worker_of_a_run_side_by_side_starts_at_once_with_one_of_the_longest_tests(files_of_every_cost,
                                                                                            workers):
    """pytest-xdist would hand the first worker a quarter of its share at once, the longest tests
    among them, and another worker the next quarter: each worker starts instead with one of the
    first tests collected, two to a worker."""
    _, output = outcomes(files_of_every_cost, "-p", "conftest", "-n", str(workers))
    started = started_in(files_of_every_cost)
    assert sorted(node for _, node in started) == sorted(f"{name}::{case}" for name in IN_ORDER
                                                         for case in range(12)), output
    first = {}
    for worker, node in started:
        first.setdefault(worker, node)
    assert sorted(first.values()) == [f"{IN_ORDER[0]}::{2 * worker}" for worker in range(workers)], output


def test_each_file_named_to_start_first_is_a_file_of_the_suites_tests():
    """A name no file has any more (a file renamed) would leave its tests to start where they fall
    again, unseen."""
    assert LONGEST_FIRST and {name: bool(re.search(r"(?m)^def test_", (HERE / name).read_text()))
                              for name in LONGEST_FIRST if (HERE / name).is_file()} == \
        {name: True for name in LONGEST_FIRST}


# ---------------------------------------------------------------------------
# Skips judged by what the run installed.

# What `make test` installs for the tests, by the names the Makefile gives
# them; one pass of CI adds pandas and Polars; a run may install none of them.
MAKE_TEST_HAS = "g++ libgtest-dev btrfs-progs xfsprogs e2fsprogs acl python3-dev pytest xdist numpy pyarrow"
WITH_PANDAS = MAKE_TEST_HAS + " pandas polars"
NONE_OF_THEM = "pytest xdist"
# The reasons the suite's tests skip for, as they give them: for want of an
# install (and which), for a reason no light install removes, for a reason
# nobody classified.
FOR_AN_INSTALL = [
    ("pandas is not installed", "pandas"),
    ("could not import 'pandas': No module named 'pandas'", "pandas"),
    ("this interpreter has no pandas", "pandas"),
    ("Polars is not installed", "polars"),
    ("polars is not installed: its columns are not generated", "polars"),
    ("pyarrow is not installed", "pyarrow"),
    ("this interpreter has no pyarrow to write Parquet with (absent: No module named 'pyarrow')", "pyarrow"),
    ("the Parquet digests were taken with pyarrow 26.0.1, and this is 27.0.0", "pyarrow"),
    ("could not import 'numpy': No module named 'numpy'", "numpy"),
    ("setfacl (the acl package) is not installed", "acl"),
    ("mkfs.btrfs is not installed (btrfs-progs)", "btrfs-progs"),
    ("mkfs.xfs is not installed (xfsprogs)", "xfsprogs"),
    ("xfs: mkfs.xfs is not installed", "xfsprogs"),
    ("ext4: mkfs.ext4 is not installed", "e2fsprogs"),
    ("no C compiler to build a program that embeds the interpreter", "g++"),
    ("no Python.h in /usr/include/python3.11 to build a program that embeds the interpreter", "python3-dev"),
]
NO_INSTALL_REMOVES = [
    "PyTorch is not installed",
    "torch is not installed: its columns are not generated",
    "could not import 'torch': No module named 'torch'",
    "a class lends a buffer from Python from 3.12 on",
    "this Python makes no sub-interpreter with a GIL of its own",
    "from 3.14 on CPython holds such a thread for good instead of ending it",
    "files of other users are made only by the superuser",
    "users, their files and mounts are taken on only by the superuser",
    "the machine's settings are changed only by the superuser",
    "only root mounts a small disk",
    "a release build links the readers of the process unwrapped",
    "ext4 does not show trusted.tavrolin to the file's owner, who then neither sees nor keeps it",
    "btrfs: a loop device cannot be mounted here",
    "tmpfs keeps no ACL here: Operation not supported",
    "no default ACL can be set here: setfacl: results: Operation not supported",
    "btrfs: mkfs.btrfs could not make a file system",
    "xfs: the disk holding /tmp/x takes no 300 MiB image (No space left on device)",
    "tmpfs: mounting a tmpfs is not permitted here",
    "the shared recordings are not at /work/shared/data",
    "user 64011, which the test takes to have no entry, has one here",
    "this interpreter has no libpython to link a program that embeds it",
    "user or group 65590, which the test makes, has an entry here already",
    "no tmpfs could be mounted: mount: /tmp/x/disk: permission denied.",
    "no mount namespace can be made here",
    "this machine's long double is a 64-bit float: no wider floats",
    "riscv64's system call numbers cannot be read on this x86_64 machine",
]
# Those for want of the superuser, which pass a run that is not the superuser's and fail one that is.
FOR_THE_SUPERUSER = [reason for reason in NO_INSTALL_REMOVES if re.search(SUPERUSER, reason)]
UNCLASSIFIED = ["a reason nobody has classified"]
SKIPS = ([(reason, have, "failed" if install in have.split() else "skipped")
          for reason, install in FOR_AN_INSTALL for have in (WITH_PANDAS, MAKE_TEST_HAS, NONE_OF_THEM)] +
         [(reason, have, "failed" if reason in FOR_THE_SUPERUSER and os.geteuid() == 0 else "skipped")
          for reason in NO_INSTALL_REMOVES for have in (WITH_PANDAS, NONE_OF_THEM)] +
         [(reason, have, "failed") for reason in UNCLASSIFIED for have in (WITH_PANDAS, NONE_OF_THEM)])


@pytest.fixture
def skipping(tmp_path):
    """A test per way of skipping (a call, a mark, a fixture, a module not
    found) and reason (REASONS, a list in JSON)."""
    (tmp_path / "test_skipping.py").write_text(textwrap.dedent("""
        import json
        import os
        import pytest

        REASONS = json.loads(os.environ["REASONS"])
        IDS = [f"r{i}" for i in range(len(REASONS))]

        @pytest.fixture
        def absent(request):
            pytest.skip(request.param)

        @pytest.mark.parametrize("reason", REASONS, ids=IDS)
        def test_by_a_call(reason):
            pytest.skip(reason)

        @pytest.mark.parametrize("reason", [pytest.param(reason, marks=pytest.mark.skipif(True, reason=reason))
                                            for reason in REASONS], ids=IDS)
        def test_by_a_mark(reason):
            pass

        @pytest.mark.parametrize("absent", REASONS, indirect=True, ids=IDS)
        def test_by_a_fixture(absent):
            pass

        @pytest.mark.parametrize("reason", REASONS, ids=IDS)
        def test_by_importorskip(reason):
            pytest.importorskip("a_module_nobody_has", reason=reason)
        """))
    return tmp_path


@pytest.mark.parametrize("have", [WITH_PANDAS, MAKE_TEST_HAS, NONE_OF_THEM],
                         ids=["with pandas and Polars", "what make test installs", "none of them"])
def test_a_skip_fails_the_run_that_installed_what_it_wanted(skipping, have):
    table = [(reason, expected) for reason, had, expected in SKIPS if had == have]
    reasons = [reason for reason, _ in table]
    found, output = outcomes(skipping, "-p", "conftest", "-n", "2",
                             env={"REASONS": json.dumps(reasons), "TAVROLIN_TESTS_HAVE": have})
    ways = ["test_by_a_call", "test_by_a_mark", "test_by_a_fixture", "test_by_importorskip"]
    taken = {reason: {way: found[f"{way}[r{i}]"][0] for way in ways} for i, (reason, _) in enumerate(table)}
    assert taken == {reason: {way: expected for way in ways} for reason, expected in table}, output
    for i, (reason, expected) in enumerate(table):
        if expected == "failed":
            assert all(reason in found[f"{way}[r{i}]"][1] for way in ways), output


def test_a_run_that_names_no_install_judges_no_skip(skipping):
    found, output = outcomes(skipping, "-p", "conftest",
                             env={"REASONS": json.dumps(["a reason nobody has classified"])})
    assert {outcome for outcome, _ in found.values()} == {"skipped"}, output


@pytest.mark.parametrize("euid", [0, 1000], ids=["the superuser", "another user"])
def test_a_skip_for_want_of_the_superuser_passes_the_run_of_another_user_alone(euid):
    assert len(FOR_THE_SUPERUSER) >= 4
    faults = {reason: skip_fault(reason, MAKE_TEST_HAS.split(), euid) for reason in FOR_THE_SUPERUSER}
    assert faults == {reason: "skipped for want of the superuser, in a run that is the superuser's" if euid == 0
                      else None for reason in FOR_THE_SUPERUSER}


# Reasons that name what an install gives and, beside it, what no light install
# removes: the install is looked for first, so each fails a run that installed it.
BOTH = [
    ("xfs: mkfs.xfs is not installed, and a loop device cannot be mounted here", "xfsprogs"),
    ("pandas is not installed, and this Python makes no sub-interpreter with a GIL of its own", "pandas"),
    ("setfacl (the acl package) is not installed: files of other users are made only by the superuser", "acl"),
]


@pytest.mark.parametrize("reason, install", BOTH, ids=[install for _, install in BOTH])
def test_a_skip_for_want_of_an_install_fails_whatever_else_its_reason_names(reason, install):
    assert any(re.search(pattern, reason) for pattern, _ in REMAINING), f"{reason!r} names nothing of REMAINING"
    assert any(re.search(pattern, reason) for pattern, _ in INSTALLS), f"{reason!r} names nothing of INSTALLS"
    assert skip_fault(reason, [install]) == f"skipped for want of {install}, which this run installs for the tests", (
        f"a skip for {reason!r} passed a run that installed {install}: the skip judge read what no light install "
        "removes (REMAINING) before what an install gives (INSTALLS)")
    assert skip_fault(reason, []) is None


# ---------------------------------------------------------------------------
# The exit table's slots.

# Two workers each run a full table's worth of rows through the exit table's
# own `slot` at once, once both are under way. A row holds its slot until
# every row of the run has started, or for HOLD seconds: with the slots shared
# by the run, only SLOTS rows start before the first ones end; with slots of
# each worker's own, every row starts within moments of the others.
SLOTTED = """
import json
import os
import pathlib
import time
import concurrent.futures

from test_exit_table import SLOTS, slot

SHARED = pathlib.Path(os.environ["SHARED"])
WORKERS = 2
HOLD = 2
LIMIT = 120


def row(i):
    mine = SHARED / "running" / f"{os.getpid()}-{i}"
    mine.touch()
    running = len(os.listdir(SHARED / "running"))
    (SHARED / "started" / mine.name).touch()
    ends = time.monotonic() + HOLD
    while len(os.listdir(SHARED / "started")) < WORKERS * SLOTS and time.monotonic() < ends:
        time.sleep(0.01)
    mine.unlink()
    return running


def test_rows(slot):
    (SHARED / "arrived" / str(os.getpid())).touch()
    ends = time.monotonic() + LIMIT
    while len(os.listdir(SHARED / "arrived")) < WORKERS:
        assert time.monotonic() < ends, f"the other worker's rows did not begin within {LIMIT} s"
        time.sleep(0.01)
    with concurrent.futures.ThreadPoolExecutor(max_workers=SLOTS) as pool:
        running = list(pool.map(lambda i: slot(row, i), range(SLOTS)))
    assert max(running) <= SLOTS, f"{max(running)} rows ran at once, over the table's {SLOTS} slots"
"""


def test_the_exit_tables_rows_on_every_worker_share_one_set_of_slots(tmp_path):
    shared = tmp_path / "shared"
    for name in ("running", "started", "arrived"):
        (shared / name).mkdir(parents=True)
    (tmp_path / "test_slotted.py").write_text(SLOTTED)
    found, output = outcomes(tmp_path, "-n", "2", "--dist", "each", "--basetemp", str(tmp_path / "base"),
                             env={"SHARED": str(shared)})
    # One test on each worker, both under one name.
    assert found == {"test_rows": ("passed", "")} and "2 passed" in output, output


# ---------------------------------------------------------------------------
# The wait for the machine's setting: the lock's holders, one or each in turn.

# A process that takes a shared lock on the file it is given, says so, holds it
# for the seconds it is given, then ends.
HOLDER = """
import fcntl, sys, time
fd = open(sys.argv[1])
fcntl.flock(fd, fcntl.LOCK_SH)
print("held", flush=True)
time.sleep(float(sys.argv[2]))
"""


def holding(path, seconds):
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(path), str(seconds)], stdout=subprocess.PIPE,
                              text=True)
    assert holder.stdout.readline() == "held\n"
    return holder


def test_a_wait_for_the_setting_fails_where_one_process_holds_its_lock_too_long(tmp_path):
    path = tmp_path / "setting"
    path.write_text("0")
    holder = holding(path, 30)
    fd = os.open(path, os.O_RDONLY)
    try:
        began = time.monotonic()
        with pytest.raises(pytest.fail.Exception) as failed:
            waiting.lock_waiting_at_most(fd, 1, path)
        assert time.monotonic() - began < 10, "the wait went on behind one process holding the lock"
        assert f"was still locked after 1 s, by process {holder.pid} (python" in str(failed.value)
    finally:
        os.close(fd)
        holder.kill()
        holder.wait()


# A process that says it is ready, takes a shared lock on the file it is given once told to and says
# so, then holds it until told to let go (or its input ends), and ends.
TAKER = """
import fcntl, sys
fd = open(sys.argv[1])
print("ready", flush=True)
if sys.stdin.readline() == "take\\n":
    fcntl.flock(fd, fcntl.LOCK_SH)
    print("held", flush=True)
    sys.stdin.readline()
"""


# The waits for a lock that go on while its holders change, each taking a second of no change to
# fail: the tests' own, which the tests that set the machine's setting take (test_sticky_folders.py),
# and the suite's own machinery's.
WAITS = {
    "the tests' wait": lambda fd, path: waiting.lock_waiting_at_most(fd, 1, path),
    "the machinery's wait": lambda fd, path: waiting.locked_in_turn(fd, path, "the lock"),
}


def test_the_machinerys_wait_for_a_lock_fails_naming_who_held_it_all_along_or_at_the_tests_end(tmp_path,
                                                                                             monkeypatch):
    path = tmp_path / "setting"
    path.write_text("0")
    monkeypatch.setattr(waiting, "SEEN_WITHIN", 1)
    holder = holding(path, 30)
    fd = os.open(path, os.O_RDONLY)
    try:
        with pytest.raises(AssertionError, match=rf"^the lock was not taken within 1 seconds, held all that time "
                                                 rf"by process {holder.pid} \(\S*python"):
            waiting.locked_in_turn(fd, path, "the lock")
        with pytest.raises(AssertionError, match=rf"^the lock was not taken by the test's end, \d+ s after its "
                                                 rf"holders last changed \(to process {holder.pid} "):
            waiting.locked_in_turn(fd, path, "the lock", by=time.monotonic())
    finally:
        os.close(fd)
        holder.kill()
        holder.wait()


@pytest.mark.parametrize("wait", WAITS)
def test_a_wait_for_the_setting_goes_on_behind_holders_that_each_hold_it_a_moment(tmp_path, monkeypatch, wait):
    """Holders that take turns, each taking the lock (shared, so the lock is never free while they
    change) as soon as the wait has looked at who holds it, and letting it go at its next look:
    none holds it through one of the wait's seconds, together they hold it for several. The turns
    are paced by the wait's own looks, never by a clock, so a slow machine makes them no longer."""
    path = tmp_path / "setting"
    path.write_text("0")
    holders = [subprocess.Popen([sys.executable, "-c", TAKER, str(path)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True) for _ in range(6)]
    looked, looks, done, failed = threading.Event(), [], threading.Event(), []
    lock_holders = waiting.lock_holders

    def looking(path, known=frozenset()):
        found = lock_holders(path, known)
        looks.append(found)
        looked.set()
        return found

    def take(holder):
        holder.stdin.write("take\n")
        holder.stdin.flush()
        assert holder.stdout.readline() == "held\n", "a holder could not take the lock"

    def let_go(holder):
        holder.stdin.close()
        holder.wait()

    def next_look():
        while not looked.wait(0.1):
            if done.is_set():
                return False
        looked.clear()
        return True

    def in_turn():
        try:
            for before, after in zip(holders, holders[1:]):
                if not next_look():
                    return
                take(after)
                let_go(before)
            if next_look():
                let_go(holders[-1])
        except BaseException as error:  # told by the test, which would else see only the lock held on
            failed.append(error)

    fd = os.open(path, os.O_RDONLY)
    turns = threading.Thread(target=in_turn)
    try:
        assert [holder.stdout.readline() for holder in holders] == ["ready\n"] * len(holders)
        take(holders[0])
        monkeypatch.setattr(waiting, "lock_holders", looking)
        monkeypatch.setattr(waiting, "SEEN_WITHIN", 1)
        turns.start()
        try:
            WAITS[wait](fd, path)
        finally:
            assert not failed, f"the holders could not take their turns: {failed[0]!r}"
        fcntl.flock(fd, fcntl.LOCK_UN)
        # The last holder lets the lock go as it ends, before it is seen ended.
        done.set()
        turns.join()
        assert not failed, f"the holders could not take their turns: {failed[0]!r}"
        assert [holder.poll() for holder in holders] == [0] * len(holders), (
            "the wait ended before the holders had taken their turns")
        # A look at the start of each of the wait's seconds and one at its end: the wait went on
        # through more than one.
        assert len(looks) >= 4, f"the holders' turns took {len(looks)} looks of the wait, not several seconds"
    finally:
        done.set()
        if turns.is_alive():
            turns.join()
        os.close(fd)
        for holder in holders:
            holder.kill()
            holder.wait()


class Clock:
    """The clock `waiting.until` reads and sleeps by, kept by the test: a sleep moves it on by
    what was asked, so the wait's seconds are the clock's alone, whatever the machine's load."""

    def __init__(self):
        self.now = 0.0

    def monotonic(self):
        return self.now

    def sleep(self, seconds):
        self.now += seconds


def test_a_wait_counts_its_time_from_the_last_change_of_who_is_ahead_of_it(monkeypatch):
    clock = Clock()
    monkeypatch.setattr(waiting, "time", clock)
    monkeypatch.setattr(waiting, "SEEN_WITHIN", 1)
    # Nothing ahead changes: not seen within a second of the wait's start, failed then.
    with pytest.raises(AssertionError, match="^it was not seen within 1 seconds of no change of who is ahead "
                                             "of it$"):
        waiting.until(lambda: clock.now > 1.5, "it", moving=lambda: "the same")
    assert 1 < clock.now < 1.01, f"the wait with nothing ahead changing failed after {clock.now:.3f} s, not 1 s"
    # However those ahead change, not seen by the test's end: failed then.
    clock.now = 0.0
    with pytest.raises(AssertionError, match=r"^it was not seen by the test's end, 0 s after who is ahead of it "
                                             r"last changed \(to (9|10)\.0\)$"):
        waiting.until(lambda: False, "it", moving=lambda: clock.now // 0.5, by=5)
    assert 5 < clock.now < 5.01, f"the wait with an end failed {clock.now:.3f} s in, not at its end (5 s)"
    # Those ahead change every 0.5 s of the clock until 1 s, then no more: what is waited for,
    # seen at 1.5 s, is seen; seen only at 3 s, it fails a second after the last change.
    for seen_at, fails in ((1.5, False), (3.0, True)):
        clock.now = 0.0

        def ahead():
            return min(clock.now, 1.0) // 0.5

        if fails:
            with pytest.raises(AssertionError, match="of no change of who is ahead of it"):
                waiting.until(lambda: clock.now > seen_at, "it", moving=ahead)
            # The change is seen at the wait's next look at who is ahead of it.
            assert 2 < clock.now < 2.01 + waiting.AHEAD_LOOKED_AT_EVERY, (
                f"the wait failed {clock.now:.3f} s in, not a second after the last change of who is ahead of it "
                "(1 s)")
        else:
            try:
                waiting.until(lambda: clock.now > seen_at, "it", moving=ahead)
            except AssertionError as error:
                raise AssertionError(f"a wait behind those ahead of it changing every 0.5 s failed {clock.now:.3f} "
                                     f"s in, counting its second from its start: {error}") from None
            assert seen_at < clock.now < seen_at + 0.01


# ---------------------------------------------------------------------------
# What a run changes of the machine, put back however it ends (left_as_found.py).

# A process that sets a setting as the tests do, killed (SIGKILL) before the step numbered by
# its third argument: each opening, renaming or removing of a file beside the setting, its record
# among them. It prints the step it was killed before.
KILLED_AT = r"""
import os, pathlib, signal, sys
import left_as_found

setting, records, at = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3])
left_as_found.SETTINGS, left_as_found.RECORDS = [setting], records
steps = 0


def step(event, arguments):
    global steps
    if event in ("open", "os.rename", "os.remove") and isinstance(arguments[0], (str, os.PathLike)) and \
            os.fspath(arguments[0]).startswith(str(setting.parent)):
        steps += 1
        if steps == at:
            print(event.removeprefix("os."), *map(os.fspath, arguments[:2] if event == "os.rename" else arguments[:1]),
                  flush=True)
            os.kill(os.getpid(), signal.SIGKILL)


sys.addaudithook(step)
with left_as_found.setting_changed(setting, "2") as earlier:
    assert earlier == "1" and setting.read_text() == "2"
"""


def test_a_setting_is_put_back_whichever_step_its_setter_is_killed_at(tmp_path, monkeypatch):
    """The value to put back is recorded before the setting changes and removed only after it is
    put back: killed at any step, its setter leaves the setting as it was, or a record the next to
    take the setting's lock (a test setting it, or the guardian) puts back from."""
    setting, records = tmp_path / "setting", tmp_path / "records"
    records.mkdir()
    monkeypatch.setattr(left_as_found, "SETTINGS", [setting])
    monkeypatch.setattr(left_as_found, "RECORDS", records)
    wrong, killed = [], []
    for at in itertools.count(1):
        setting.write_text("1")
        done = subprocess.run([sys.executable, "-c", KILLED_AT, str(setting), str(records), str(at)],
                              capture_output=True, text=True, timeout=LIMIT,
                              env={**os.environ, "PYTHONPATH": str(HERE)})
        if done.returncode == 0:
            break
        assert done.returncode == -signal.SIGKILL, f"the setter ended otherwise than killed: {done.stderr}"
        where = done.stdout.strip().replace(str(tmp_path), "")
        killed.append(where)
        # The next to set it finds what to put back first.
        with left_as_found.setting_changed(setting, "2") as earlier:
            pass
        if (earlier, setting.read_text(), sorted(os.listdir(records))) != ("1", "1", []):
            wrong.append(f"killed before {where} (step {at}), its setter left the setting at {earlier!r} where it "
                         f"was '1', and {sorted(os.listdir(records))} among the records")
        for left in records.iterdir():
            left.unlink()
    assert (setting.read_text(), sorted(os.listdir(records))) == ("1", []), "the setter that ran through left it changed"
    assert len(killed) >= 5, f"the setter was killed at only {killed}: its steps were not seen"
    assert wrong == [], "; ".join(wrong)


# A process that begins as each process of a run that runs tests does, then makes a folder in the
# place given by its first argument through `folder_in`, killed (SIGKILL) before the line numbered by
# its second argument among those of left_as_found.py it runs from its beginning on, or in the block
# `folder_in` runs, the line after them all. It prints where it was killed.
FOLDER_KILLED_AT = r"""
import os, signal, sys
import left_as_found

place, at = sys.argv[1], int(sys.argv[2])
steps = 0


def killed(where):
    global steps
    steps += 1
    if steps == at:
        print(where, flush=True)
        os.kill(os.getpid(), signal.SIGKILL)


# How often a wait for the guardian turns is the machine's, not the making's: each of its lines is
# a step once.
polled = set()


def line(frame, event, argument):
    if event == "line":
        where = (frame.f_code.co_name, frame.f_lineno)
        if where[0] == "_held_by_the_guardian":
            if where in polled:
                return line
            polled.add(where)
        killed(f"line {frame.f_lineno} of {frame.f_code.co_name}")
    return line


sys.settrace(lambda frame, event, argument: line if frame.f_code.co_filename == left_as_found.__file__ else None)
left_as_found.begin()
with left_as_found.folder_in(place):
    sys.settrace(None)
    # Step 0: killed in the block, whatever number of steps came before it.
    if at == 0:
        print("in the block", flush=True)
        os.kill(os.getpid(), signal.SIGKILL)
    killed("in the block")
"""


def guardians_of(pid):
    """The guardians left_as_found started for process `pid` still at work, by their command line
    (which an ended process no longer has): its interpreter, left_as_found.py and the number."""
    def guarding(other):
        line = pathlib.Path(f"/proc/{other}/cmdline").read_bytes().split(b"\0")[:-1]
        return line[1:] and os.path.basename(line[-2]) == b"left_as_found.py" and line[-1] == str(pid).encode()

    return left_as_found.processes(guarding)


def test_a_process_killed_at_any_line_of_making_its_folders_leaves_none(tmp_path):
    """Each folder a process of the run makes, its own temporary folder and one in another place
    (the tmpfs of shared memory, as the stopped writer's test makes one), is told to its guardian
    before it is made: killed at any line of that, or once the folder is made, the process leaves
    none once its guardian has ended."""
    place, temporary = tmp_path / "place", tmp_path / "tmp"
    place.mkdir()
    temporary.mkdir()
    env = {**os.environ, "PYTHONPATH": str(HERE), "TMPDIR": str(temporary)}
    wrong, killed = [], []

    def killed_at(at):
        """Whether the process killed itself at step `at` (0: in the block), and what it left."""
        child = subprocess.Popen([sys.executable, "-c", FOLDER_KILLED_AT, str(place), str(at)], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        said, errors = child.communicate(timeout=LIMIT)
        if child.returncode == 0:
            return False
        assert child.returncode == -signal.SIGKILL, f"the process ended otherwise than killed: {errors}"
        where = said.strip()
        killed.append(where)
        waiting.until(lambda: not guardians_of(child.pid), f"the guardian of the process killed {where} ending")
        left = sorted(os.listdir(place)) + sorted(os.listdir(temporary))
        if left:
            wrong.append(f"killed {where} (step {at}), the process left {left}")
            for name in left:
                shutil.rmtree(place / name if (place / name).exists() else temporary / name)
        return True

    # Each line in turn until the process ends unkilled, then in the block itself.
    at = 1
    while killed_at(at):
        at += 1
    killed_at(0)
    assert "in the block" in killed and len(killed) >= 5, f"the process was killed only {killed}"
    assert wrong == [], "; ".join(wrong)


# A process whose first name for its folder in a place another party has a folder of already, which
# it then leaves (killed) in the folder it made instead.
NAME_TAKEN = r"""
import itertools, os, pathlib, signal, sys
import left_as_found

place = pathlib.Path(sys.argv[1])
left_as_found.begin()
names = itertools.chain(["taken"], iter(lambda: os.urandom(8).hex(), None))
left_as_found.secrets.token_hex = lambda size: next(names)
taken = place / f"tavrolin-tests-{os.getpid()}-taken"
taken.mkdir()
(taken / "another's").touch()
with left_as_found.folder_in(place) as folder:
    assert pathlib.Path(folder) != taken
    os.kill(os.getpid(), signal.SIGKILL)
"""


def test_a_folder_of_the_name_a_process_first_picks_is_left_to_whoever_made_it(tmp_path):
    place = tmp_path / "place"
    place.mkdir()
    child = subprocess.Popen([sys.executable, "-c", NAME_TAKEN, str(place)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True,
                             env={**os.environ, "PYTHONPATH": str(HERE), "TMPDIR": str(tmp_path)})
    assert child.communicate(timeout=LIMIT) and child.returncode == -signal.SIGKILL, child.stderr
    waiting.until(lambda: not guardians_of(child.pid), "the guardian of the killed process ending")
    assert [(entry.name, sorted(os.listdir(entry))) for entry in place.iterdir()] == [
        (f"tavrolin-tests-{child.pid}-taken", ["another's"])], "the guardian removed another's folder, or left its own"


# A test of the run, which sees how many threads numpy's BLAS is asked for, in its own process and
# in a child it starts.
BLAS = """
import os
import subprocess
import sys


def test_blas_threads():
    child = subprocess.run([sys.executable, "-c", "import os; print(os.environ.get('OPENBLAS_NUM_THREADS'))"],
                           capture_output=True, text=True, check=True).stdout.strip()
    assert (os.environ.get("OPENBLAS_NUM_THREADS"), child) == (os.environ["EXPECTED"],) * 2
"""


@pytest.mark.parametrize("workers", [[], ["-n", "2"]], ids=["without workers", "on workers"])
@pytest.mark.parametrize("given, expected", [(None, "1"), ("4", "4")], ids=["run gives none", "run gives 4"])
def test_every_process_of_the_run_asks_blas_for_one_thread_but_where_the_run_gives_a_count(tmp_path, workers,
                                                                                           given, expected):
    (tmp_path / "test_blas.py").write_text(BLAS)
    found, output = outcomes(tmp_path, "-p", "conftest", *workers,
                             env={"OPENBLAS_NUM_THREADS": given, "EXPECTED": expected})
    assert found == {"test_blas_threads": ("passed", "")}, output


def test_the_folder_a_run_makes_its_temporary_files_in_is_sticky_as_tmp_is():
    """Every process that runs tests makes its temporary files in a folder of its own, where the
    users a test takes on make theirs too: anyone may make a file there, and only its owner (or
    the folder's, or the superuser) remove or replace it, as the kernel judges."""
    folder = pathlib.Path(tempfile.gettempdir())
    assert folder.name.startswith("tavrolin-tests-") and os.environ.get("TMPDIR") == str(folder), (
        f"this process makes its temporary files in {folder}, not in a folder of the run's own")
    mode = stat.S_IMODE(folder.stat().st_mode)
    assert mode == 0o1777, (f"the run's temporary folder {folder} has mode {mode:o}, not 1777 as /tmp: the users "
                            "a test takes on could not make their files there, or could remove each other's")
    if os.geteuid() != 0:
        return
    owner, other = 65531, 65532
    made = folder / f"made-by-{owner}"
    try:
        assert other_users.as_user(owner, [], made.touch) is None
        told = other_users.as_user(other, [], made.unlink)
        assert told is not None and told.startswith("PermissionError"), (
            f"user {other} could remove user {owner}'s file in the run's temporary folder ({told})")
        assert other_users.as_user(other, [], (folder / f"made-by-{other}").touch) is None
    finally:
        made.unlink(missing_ok=True)
        (folder / f"made-by-{other}").unlink(missing_ok=True)


# ---------------------------------------------------------------------------
# The users and groups a test takes on, in its children alone (remedies.Accounts).

LAB, ANA = 65590, 65591


def test_a_child_keeps_the_test_s_databases_while_an_administrator_changes_the_machine_s(tmp_path):
    # The machine's tools replace a database by renaming a new file over it, as another run's test
    # or an administrator may at any moment: a child of a test must go on seeing the test's users.
    if os.geteuid() != 0:
        pytest.skip("users and groups are taken on only by the superuser")
    databases = tmp_path / "databases"
    databases.mkdir()
    accounts = Accounts(databases, {ANA: "ana"}, {LAB: ("lab", [ANA])})
    inside_r, inside_w = os.pipe()
    go_r, go_w = os.pipe()

    def seen():
        return [grp.getgrnam("lab").gr_gid, pwd.getpwnam("ana").pw_uid]

    def work():
        before = seen()
        os.write(inside_w, b".")
        os.read(go_r, 1)
        return [before, seen()]

    def administrator():
        try:
            os.read(inside_r, 1)
            with other_users.group_added_meanwhile(True):
                pass
        finally:
            os.write(go_w, b".")

    meanwhile = threading.Thread(target=administrator)
    meanwhile.start()
    try:
        saw = other_users.returned_in_a_child(accounts.enter, work, "a child with the test's databases")
    finally:
        os.write(inside_w, b".")
        meanwhile.join()
    assert saw == [[LAB, ANA], [LAB, ANA]], f"the child's group lab and user ana, before and after: {saw}"
