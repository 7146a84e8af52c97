"""Settings every test of the module shares."""

import contextlib
import faulthandler
import os
import pathlib
import re
import shutil
import signal
import sys
import time

import pytest

import left_as_found

# A test that hangs (a wait that never ends, a thread never joined) fails the
# suite instead of holding it for ever: past this limit every thread's stack
# is printed (a child the test forked prints its own: `guarded_in_a_child`)
# and the run ends with a failing status. Far beyond what any test takes on a
# slow machine. The sweeps asked for by hand repeat a test's work
# many times over (TAVROLIN_WIDE_SWEEP=1 runs each exit-table Parquet row 150
# times, not 5; TAVROLIN_EXIT_REPEATS=n, n times), and their limit grows with
# them, so a sweep ends by its own end, not by this guard.
_SWEEP_REPEATS = int(os.environ.get("TAVROLIN_EXIT_REPEATS") or
                     (150 if os.environ.get("TAVROLIN_WIDE_SWEEP") == "1" else 5))
TEST_SECONDS = 300 * max(1, -(-_SWEEP_REPEATS // 5))

# Where Debian puts the system's own tools (newusers, useradd, mkfs.ext4,
# losetup), which the PATH of a superuser made by a plain `su`, or of a
# shell started with `env -i PATH=/usr/bin:/bin`, leaves out.
SYSTEM_TOOLS = ["/usr/local/sbin", "/usr/sbin", "/sbin"]


# numpy's BLAS starts a thread for each core at import, and each spins for a
# tenth of a second or so waiting for work: three quarters of a core-second
# for every process of the suite that imports numpy (most of its children
# do), which the module never calls and which made a fifth of the CPU a pass
# takes. Every process of the suite asks for one; a run that sets its own
# count keeps it.
def one_blas_thread():
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")


def no_signal_blocked():
    """This process, and every program it starts after, with no signal blocked, as a terminal
    starts a program, whatever started the run: a signal blocked is handed on to every program
    started after, through exec too, so a test that signals its own process (Ctrl-C pressed into a
    wait of the module), or a child, would wait for ever. (A signal ignored is each child's to put
    back, as it starts: children.as_from_a_terminal; here it keeps the run as its starter meant.)"""
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def with_system_tools():
    """PATH, for this process and every program it runs, with the folders of the system's tools after
    its own: every tool a test runs by name is found wherever Debian puts it."""
    path = os.environ.get("PATH", os.defpath).split(os.pathsep)
    os.environ["PATH"] = os.pathsep.join(path + [folder for folder in SYSTEM_TOOLS if folder not in path])


# The process's own stderr, taken before a test's output is captured: the
# stacks must reach the person watching, not a capture lost on exit.
_stderr = None
# When the running test's guard ends the run (time.monotonic), None between tests.
_deadline = None
# How long before its test's guard a forked child's is due.
CHILD_AHEAD_SECONDS = 1


def guarded_in_a_child():
    """A child forked by a test (os.fork, multiprocessing) guarded as its test is: the guard's
    watchdog is a thread, which a fork does not copy, and faulthandler's cannot be started again
    in the child (it would wait for the parent's thread to end). So by the test's end of time the
    child prints its own stack, on an alarm faulthandler answers, and ends by it: a hang inside the
    child is told from a slow disk, and the child does not outlive the run. A second ahead of the
    test's own guard, so that its stack is printed whole before any of the test's, and a test that
    waits on it sees it end and fails with a sentence of its own."""
    if _deadline is None:
        return
    faulthandler.register(signal.SIGALRM, file=_stderr, all_threads=True, chain=True)
    signal.setitimer(signal.ITIMER_REAL, max(_deadline - CHILD_AHEAD_SECONDS - time.monotonic(), 0.001))


def pytest_configure(config):
    global _stderr
    with_system_tools()
    one_blas_thread()
    no_signal_blocked()
    # `make test`, `make recheck` and CI run the suite in two parts: every test
    # but these side by side on as many workers as JOBS says (pytest-xdist),
    # then these one at a time, with the machine to themselves. A test that
    # cannot share the machine is marked so, with why in a comment beside the
    # mark: one that waits on a clock for what it cannot see happen, changes
    # what other processes share (a machine-wide setting, a mount or a file
    # others use) without taking turns at it, or needs the machine's whole
    # attention. What is the process's own (signal handlers, the umask,
    # resource limits) is each worker's, a process of its own running one
    # test at a time: a test that changes it and puts it back shares the
    # machine. A file is marked by `pytestmark = pytest.mark.apart` at its
    # top, a class by `@pytest.mark.apart` above it, one case of a table by
    # `pytest.param(..., marks=pytest.mark.apart)`. None is marked now: each
    # test that once was waits for what it can see instead, or takes turns.
    config.addinivalue_line("markers", "apart: cannot share the machine with other tests; run after "
                                       "them, one at a time (see tests/python/conftest.py)")
    # A test of the suite's own machinery (CI, the Makefile, the suite's
    # rules, its waits, a run stopped any way) calls nothing of the module,
    # and runs once in CI, under `make test`: `make recheck`, which runs the
    # suite again under the same CPython only to try the module with the
    # debug rechecks, and CI's passes under the later CPythons leave it out.
    # A file of them is marked by `pytestmark = pytest.mark.of_the_suite` at
    # its top, and may not import the module (test_marks.py holds that).
    config.addinivalue_line("markers", "of_the_suite: a test of the suite's own machinery, calling nothing "
                                       "of the module; make recheck and CI's later CPythons leave it out")
    # A test whose subject is what the engine computes or judges (the numbers
    # of an analysis, a save's refusal as the kernel's answers bear it out) is
    # the same under every CPython: the one abi3 module computes it, and the
    # calls it makes into the module are made under each CPython by the rest
    # of the suite. It runs under the first CPython, against both modules
    # (`make test` and `make recheck`), and CI's later CPythons leave it out.
    # A file of them is marked by `pytestmark = pytest.mark.same_under_every_cpython`;
    # a file with a test so marked, however, and the modules of the suite it
    # runs in a child fork, start threads, signal, end the interpreter and ask
    # which CPython runs them nowhere, nor do the fixtures such a test uses,
    # but those the tests the later CPythons run use too, which may do all of
    # it but ask the version (test_marks.py holds that).
    config.addinivalue_line("markers", "same_under_every_cpython: a test of what the engine computes or "
                                       "judges; CI's later CPythons leave it out")
    # pytest-xdist hands each worker its first tests as one run of the order collected, a quarter of
    # its share: the longest files, collected first (longest_first), would all fall to the first
    # worker. One test at a time instead, but where a run says otherwise: the longest then start on
    # every worker at once, and a worker that ends a test takes the next one left.
    if getattr(config.option, "maxschedchunk", 0) is None:
        config.option.maxschedchunk = 1
    capture = config.pluginmanager.getplugin("capturemanager")
    with capture.global_and_fixture_disabled() if capture else contextlib.nullcontext():
        _stderr = os.fdopen(os.dup(sys.stderr.fileno()), "w")
    os.register_at_fork(after_in_child=guarded_in_a_child)


def pytest_runtest_setup(item):
    # Run side by side, a test marked apart could fail only now and then, or
    # make another fail: it fails at once instead, telling how to run it.
    workers = getattr(item.config, "workerinput", {}).get("workercount", 1)
    if workers > 1 and item.get_closest_marker("apart") is not None:
        pytest.fail(f"{item.nodeid} is marked apart: it cannot share the machine with other tests, and "
                    f"runs here on one of {workers} workers; run the tests marked apart on their own after "
                    "the rest, without -n: pytest -m apart", pytrace=False)


# A skip is judged where the run names what it installed for the tests
# (TAVROLIN_TESTS_HAVE, as `make test` and CI set it: the Debian packages and
# the Python modules by the names they install under). A skip for want of one
# of them fails, naming it: nothing skips that an install made for the run
# could make run. One for want of something an install gives that this run
# goes without passes (pandas and Polars, which one pass of CI installs and
# the others leave out, as a user may), and so does one whose reason no light
# install removes, but one for want of the superuser in a run that is the
# superuser's. A reason neither table knows fails: classify it here.
# test_skip_reasons.py holds every reason the suite's sources can give
# against these tables.
INSTALLS = [  # what a skip's reason says is missing, and the install that gives it
    (r"\bpandas\b", "pandas"),
    (r"\b[Pp]olars\b", "polars"),
    (r"\bpyarrow\b", "pyarrow"),
    (r"\bnumpy\b", "numpy"),
    (r"\b[sg]etfacl\b.*\bis not installed\b", "acl"),
    (r"\bmkfs\.btrfs is not installed\b", "btrfs-progs"),
    (r"\bmkfs\.xfs is not installed\b", "xfsprogs"),
    (r"\bmkfs\.ext4 is not installed\b", "e2fsprogs"),
    (r"\bstrace is not installed\b", "strace"),
    (r"\bno C compiler\b", "g++"),
    (r"\bno Python\.h\b", "python3-dev"),
]
# The words a skip's reason wants the superuser by ("only by the superuser", "only root").
SUPERUSER = r"\bonly (by )?(the superuser|root)\b"
NOT_THE_SUPERUSER = "the run is not the superuser's"
REMAINING = [  # a skip's reason, and why no light install removes it
    (r"\bPyTorch\b|\btorch\b", "PyTorch's wheel is gigabytes"),
    (SUPERUSER, NOT_THE_SUPERUSER),
    (r"from 3\.\d+ on|\bthis Python makes no\b", "a CPython without the feature; a later one's pass runs it"),
    (r"\ba release build\b", "the pass against the module with the debug checks runs it"),
    (r"\bdoes not show \S+ to the file's owner\b", "the kernel lists trusted.* attributes to the superuser alone"),
    (r"keeps no (ACL|security\.|trusted\.|such flag)|no default ACL can be set here|cannot be mounted here|"
     r"is not permitted here|takes no \d+ MiB image|could not make a file system|cannot be set here|"
     r"\bno statx\b|statx fails here|cannot fork|no \S+ could be mounted|no mount namespace can be made here",
     "what this kernel, file system or disk allows"),
    (r"\blong double is a 64-bit float\b", "the machine's long double is no wider"),
    (r"system call numbers cannot be read on this", "a processor whose system calls the suite does not list"),
    (r"the shared recordings are not at", "the recordings beside the checkout are not there"),
    (r"not a git checkout", "the source tree is not a git checkout"),
    (r"already run by a parent that ignores SIGINT", "the rerun is the test itself"),
    (r"takes to have no entry, has one here|which the test makes, has an entry here already",
     "this machine's users and groups"),
    (r"no libpython|does not link here", "the interpreter was built without a library to link"),
    (r"this run has aggregate rows", "what the test's own run holds"),
    (r"takes a setting this table does not state", "what the test's own table states"),
]


def skip_judged(reason):
    """The row a skip for `reason` is judged by: (pattern, what installs it) of INSTALLS, looked at
    first, else (pattern, why no light install removes it) of REMAINING; None where neither has one."""
    for pattern, install in INSTALLS:
        if re.search(pattern, reason):
            return pattern, install
    return next(((pattern, why) for pattern, why in REMAINING if re.search(pattern, reason)), None)


def skip_fault(reason, have, euid=None):
    """Why a skip for `reason` fails a run that installed `have`, as user `euid` (this process's by
    default), or None."""
    judged = skip_judged(reason)
    if judged is None:
        return ("skipped for a reason tests/python/conftest.py does not classify: name what installs "
                "it in INSTALLS, or why no light install removes it in REMAINING")
    _, what = judged
    if judged in INSTALLS:
        return f"skipped for want of {what}, which this run installs for the tests" if what in have else None
    if what == NOT_THE_SUPERUSER and (os.geteuid() if euid is None else euid) == 0:
        return "skipped for want of the superuser, in a run that is the superuser's"
    return None


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    have = os.environ.get("TAVROLIN_TESTS_HAVE")
    if have is None or not report.skipped or hasattr(report, "wasxfail"):
        return
    reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
    reason = reason.removeprefix("Skipped: ")
    fault = skip_fault(reason, have.split())
    if fault is not None:
        report.outcome = "failed"
        report.longrepr = f"{item.nodeid} {fault} ({reason})"


# The files whose single tests run longest, each with its longest test's seconds of wall time, as a
# run of the suite on three workers beside a loaded machine timed them (the rest take a few seconds
# at most). A run starts these files first, the longest first, each file's tests in their
# own order and together (a fixture of a file's scope is made once a worker): pytest-xdist hands
# the tests out in the order collected, so a test of a minute collected near the end would run on
# alone at the end of its pass while the other workers had nothing left, and the suite's files
# come in the order of their names. A name here that names no file of the suite fails a test of
# the suite's own (test_suite_rules.py), lest its tests start last again, unseen.
LONGEST_FIRST = {
    "test_rights_the_kernel_grants.py": 63,
    "test_names_of_any_bytes.py": 23,
    "test_marks.py": 23,
    "test_suite_rules.py": 23,
    "test_exit_and_interpreters.py": 19,
    "test_stopped_runs.py": 18,
    "test_exit_table.py": 15,
    "test_batch.py": 15,
    "test_ci_run.py": 14,
    "test_remedies_generated.py": 12,
    "test_missing_samples_by_substitution.py": 11,
    "test_missing_samples_unsettled.py": 11,
    "test_reference_counts.py": 10,
}


def longest_first(items):
    """`items`, the tests collected, with those of the files LONGEST_FIRST names first, by their seconds
    there, the longest first; the order of the tests within each file, and of the other files, kept."""
    return sorted(items, key=lambda item: -LONGEST_FIRST.get(pathlib.Path(item.path).name, 0))


def pytest_collection_modifyitems(config, items):
    items[:] = longest_first(items)


def pytest_sessionstart(session):
    # A process that runs tests keeps what it changes of the machine where its end, however it
    # comes, takes it away or a guardian finds it (left_as_found.py); xdist's controller runs none.
    if not session.config.pluginmanager.has_plugin("dsession"):
        left_as_found.begin()


def guard_set_again():
    """The running test's guard set again from now, for a test whose rows take their turns at
    slots that other tests' rows hold (the exit table): the time a row waits for its turn is
    spent by other tests, and is no sign of a hang; a row started is the test going on, and each
    row has a bound of its own. A forked child started later is guarded by the new end."""
    global _deadline
    if _deadline is None:
        return
    _deadline = time.monotonic() + TEST_SECONDS
    faulthandler.dump_traceback_later(TEST_SECONDS, exit=True, file=_stderr)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    global _deadline
    _deadline = time.monotonic() + TEST_SECONDS
    faulthandler.dump_traceback_later(TEST_SECONDS, exit=True, file=_stderr)
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()
        _deadline = None


@pytest.fixture(scope="module")
def one_trial_result(tmp_path_factory):
    """A batch run of the example recording as one trial, with a copy of the compiled-in sources."""
    import tavrolin  # here, so that loading the settings imports nothing of the module's

    repo = pathlib.Path(__file__).resolve().parents[2]
    trials = tmp_path_factory.mktemp("trials")
    shutil.copyfile(repo / "examples" / "sample-cmj-1000hz.txt", trials / "AT1_01.txt")
    registry = tmp_path_factory.mktemp("registry")
    shutil.copytree(repo / "src" / "registry" / "sources", registry, dirs_exist_ok=True)
    return tavrolin.batch(
        trials, registry=registry, pattern="AT{subject}_{trial}", weighing="bwepoch.fixed_window",
        onset="onset.threshold.noise_relative", takeoff="takeoff.threshold.absolute_force",
        sentinel=None, sample_rate_hz=1000.0, delimiter="\0", trial_file_suffixes=[".txt"],
        resolved=["movement_onset", "system_weight"], weighing_parameters={"duration": 1.0},
        onset_parameters={"k": 5.0})
