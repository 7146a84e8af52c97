"""Child interpreters a test starts and talks to while they run. Each is killed
when its time runs out (or when its test fails), so one that hangs fails its
test and never outlives it. Each is started as a terminal starts a program, and
so is every other child a test stops by a signal (`as_from_a_terminal`)."""

import signal
import subprocess
import sys
import threading


def as_from_a_terminal():
    """Run in a child before it starts its program (`preexec_fn`): every signal at its default, as
    a terminal's shell starts a program, whatever this process was started with. A run under nohup
    (SIGHUP ignored) or as a script's background job (SIGINT and SIGQUIT ignored) hands that on to
    each program it starts, through exec too: a child a test stops by one of them would never stop,
    and a shell cannot even trap a signal ignored at its start. The run's own processes keep them
    ignored, as their starter meant (none is blocked: conftest.no_signal_blocked). Nor is the alarm
    left set that guards a forked child of a test (conftest.guarded_in_a_child), which would
    outlast the exec."""
    for number in signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP}:
        signal.signal(number, signal.SIG_DFL)
    signal.setitimer(signal.ITIMER_REAL, 0)


class Child(subprocess.Popen):
    """`script` run by this interpreter with `arguments`, as from a terminal,
    killed `limit` seconds after it started if it is still running then. Used as
    a context manager, it is waited for at the end of the block, or killed at
    once where the block raised."""

    def __init__(self, script, *arguments, limit, **options):
        super().__init__([sys.executable, "-c", script, *map(str, arguments)], preexec_fn=as_from_a_terminal,
                         **options)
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
