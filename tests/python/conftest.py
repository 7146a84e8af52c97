"""Settings every test of the module shares."""

import contextlib
import faulthandler
import os
import pathlib
import shutil
import sys

import pytest

import left_as_found

# A test that hangs (a wait that never ends, a thread never joined) fails the
# suite instead of holding it for ever: past this limit every thread's stack
# is printed and the run ends with a failing status. Far beyond what any test
# takes on a slow machine. The sweeps asked for by hand repeat a test's work
# many times over (TAVROLIN_WIDE_SWEEP=1 runs each exit-table Parquet row 150
# times, not 5; TAVROLIN_EXIT_REPEATS=n, n times), and their limit grows with
# them, so a sweep ends by its own end, not by this guard.
_SWEEP_REPEATS = int(os.environ.get("TAVROLIN_EXIT_REPEATS") or
                     (150 if os.environ.get("TAVROLIN_WIDE_SWEEP") == "1" else 5))
TEST_SECONDS = 300 * max(1, -(-_SWEEP_REPEATS // 5))

# The process's own stderr, taken before a test's output is captured: the
# stacks must reach the person watching, not a capture lost on exit.
_stderr = None


def pytest_configure(config):
    global _stderr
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
    capture = config.pluginmanager.getplugin("capturemanager")
    with capture.global_and_fixture_disabled() if capture else contextlib.nullcontext():
        _stderr = os.fdopen(os.dup(sys.stderr.fileno()), "w")


def pytest_runtest_setup(item):
    # Run side by side, a test marked apart could fail only now and then, or
    # make another fail: it fails at once instead, telling how to run it.
    workers = getattr(item.config, "workerinput", {}).get("workercount", 1)
    if workers > 1 and item.get_closest_marker("apart") is not None:
        pytest.fail(f"{item.nodeid} is marked apart: it cannot share the machine with other tests, and "
                    f"runs here on one of {workers} workers; run the tests marked apart on their own after "
                    "the rest, without -n: pytest -m apart", pytrace=False)


def pytest_sessionstart(session):
    # A process that runs tests keeps what it changes of the machine where its end, however it
    # comes, takes it away or a guardian finds it (left_as_found.py); xdist's controller runs none.
    if not session.config.pluginmanager.has_plugin("dsession"):
        left_as_found.begin()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    faulthandler.dump_traceback_later(TEST_SECONDS, exit=True, file=_stderr)
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()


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
