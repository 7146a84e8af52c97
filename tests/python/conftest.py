"""Settings every test of the module shares."""

import contextlib
import faulthandler
import os
import pathlib
import shutil
import sys

import pytest

# A test that hangs (a wait that never ends, a thread never joined) fails the
# suite instead of holding it for ever: past this limit every thread's stack
# is printed and the run ends with a failing status. Far beyond what any test
# takes on a slow machine.
TEST_SECONDS = 300

# The process's own stderr, taken before a test's output is captured: the
# stacks must reach the person watching, not a capture lost on exit.
_stderr = None


def pytest_configure(config):
    global _stderr
    capture = config.pluginmanager.getplugin("capturemanager")
    with capture.global_and_fixture_disabled() if capture else contextlib.nullcontext():
        _stderr = os.fdopen(os.dup(sys.stderr.fileno()), "w")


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
