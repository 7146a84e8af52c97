"""Settings every test of the module shares."""

import contextlib
import faulthandler
import os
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
