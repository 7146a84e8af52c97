"""Child interpreters a test starts and talks to while they run. Each is killed
when its time runs out (or when its test fails), so one that hangs fails its
test and never outlives it."""

import subprocess
import sys
import threading

# First in the script of a child a test sends SIGINT: a suite started with
# SIGINT ignored (under nohup, or as a shell's background job) hands that on,
# and Python then keeps no handler of its own, where the test is about it.
PYTHON_SIGINT = """\
import signal
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)
"""


class Child(subprocess.Popen):
    """`script` run by this interpreter with `arguments`, killed `limit` seconds
    after it started if it is still running then. Used as a context manager, it
    is waited for at the end of the block, or killed at once where the block
    raised. `python_sigint`: the child keeps Python's own SIGINT handler
    whatever this process was started with (PYTHON_SIGINT)."""

    def __init__(self, script, *arguments, limit, python_sigint=False, **options):
        if python_sigint:
            script = PYTHON_SIGINT + script
        super().__init__([sys.executable, "-c", script, *map(str, arguments)], **options)
        self.killed = False
        self._deadline = threading.Timer(limit, self._kill)
        self._deadline.daemon = True
        self._deadline.start()

    def _kill(self):
        if self.poll() is None:
            self.killed = True
            self.kill()

    def __exit__(self, kind, value, traceback):
        if kind is not None:
            self._kill()
        try:
            return super().__exit__(kind, value, traceback)
        finally:
            self._deadline.cancel()
