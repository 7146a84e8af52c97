"""Child interpreters a test starts and talks to while they run. Each is killed
when its time runs out (or when its test fails), so one that hangs fails its
test and never outlives it."""

import subprocess
import sys
import threading


class Child(subprocess.Popen):
    """`script` run by this interpreter with `arguments`, killed `limit` seconds
    after it started if it is still running then. Used as a context manager, it
    is waited for at the end of the block, or killed at once where the block
    raised."""

    def __init__(self, script, *arguments, limit, **options):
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
