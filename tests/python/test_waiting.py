"""What the tests tell a waiting call by (waiting.py), held against the
platform: each number of a system call a wait sleeps in is that machine's
own, on every machine listed, and a thread is seen paused where it sleeps as
a wait does, and only there; a process is seen holding a path only where it
holds it open to read or write, as a waiting call does; the bound a test
holds Ctrl-C to is the one MAINTAINING promises, and a stop is measured
against it less only the time its thread waited for a processor; a process
that holds a lock all along is seen holding it at every look of a wait,
however busy the machine's other locks."""

import contextlib
import ctypes
import os
import pathlib
import platform
import re
import shutil
import signal
import subprocess
import sys
import threading

import pytest

import waiting
from children import Child
from waiting import CTRL_C_STOPS_WITHIN, PAUSES, Moment, descriptors_on, moment, paused, stopped_promptly, until

# The suite's own machinery, calling nothing of the module (conftest.py).
pytestmark = pytest.mark.of_the_suite

HERE = platform.machine()

# The system calls a wait's pause sleeps in, those a machine has: the C
# library's usleep makes nanosleep or clock_nanosleep, its poll poll or ppoll.
CALLS = ["nanosleep", "clock_nanosleep", "poll", "ppoll"]

# Where a machine's numbers are read on this one: its own from its C library
# (<sys/syscall.h>, SYS_*, as its compiler sees them); aarch64's from the
# kernel's generic table (<asm-generic/unistd.h> of linux-libc-dev, __NR_*),
# which aarch64 takes whole.
GENERIC_TABLE = {"aarch64"}

PROBE = """\
#include <stdio.h>
#include <%s>
int main(void) {
%s
    return 0;
}
"""


def numbers_of(machine, folder):
    """The number of each of CALLS that `machine` has, as read here."""
    if machine == HERE:
        header, prefix = "sys/syscall.h", "SYS_"
    elif machine in GENERIC_TABLE:
        header, prefix = "asm-generic/unistd.h", "__NR_"
    else:
        pytest.skip(f"{machine}'s system call numbers cannot be read on this {HERE} machine")
    compiler = shutil.which(os.environ.get("CC", "cc")) or shutil.which("gcc") or shutil.which("clang")
    assert compiler is not None, "no C compiler to read the system call numbers with"
    lines = "\n".join(f'#ifdef {prefix}{call}\n    printf("{call} %ld\\n", (long){prefix}{call});\n#endif'
                      for call in CALLS)
    (folder / "probe.c").write_text(PROBE % (header, lines))
    built = subprocess.run([compiler, "-o", str(folder / "probe"), str(folder / "probe.c")],
                           capture_output=True, text=True, timeout=120)
    assert built.returncode == 0, built.stderr
    printed = subprocess.run([str(folder / "probe")], capture_output=True, text=True, timeout=60,
                             check=True).stdout
    return {call: int(number) for call, number in (line.split() for line in printed.splitlines())}


# This machine and every machine listed, x86_64 and aarch64 among them: on a
# machine missing from the table, `paused` takes any system call for a pause.
MACHINES = sorted(set(PAUSES) | {HERE, "x86_64", "aarch64"})


@pytest.mark.parametrize("machine", MACHINES)
def test_each_pause_a_machine_has_is_listed_by_its_own_number(machine, tmp_path):
    own = numbers_of(machine, tmp_path)
    assert own, f"none of {CALLS} read for {machine}"
    assert machine in PAUSES, f"waiting.py lists no pauses for {machine}, whose are {own}"
    assert PAUSES[machine] == own, f"waiting.py's pauses for {machine} are not its own {own}"


class Sleeping:
    """A thread that, until the block ends, sleeps in `call` of the C library
    over and over, as a wait pauses between its tries (usleep, poll), or
    blocks in a read of a pipe written to only at the end; its id."""

    def __init__(self, call):
        self.call = call
        self.stop = threading.Event()
        self.reading, self.writing = os.pipe()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        libc = ctypes.CDLL(None, use_errno=True)
        while not self.stop.is_set():
            if self.call == "usleep":
                libc.usleep(20000)
            elif self.call == "poll":
                libc.poll(None, 0, 20)
            else:
                os.read(self.reading, 1)

    def __enter__(self):
        self.thread.start()
        return self.thread.native_id

    def __exit__(self, *exception):
        self.stop.set()
        os.write(self.writing, b"x")
        self.thread.join()
        os.close(self.reading)
        os.close(self.writing)


@pytest.mark.parametrize("call", ["usleep", "poll", "read"])
def test_a_thread_is_seen_paused_where_it_sleeps_as_a_wait_does(call):
    """A thread sleeping in the C library's usleep or poll, as a wait does
    between its tries, is seen paused; one blocked in another system call (a
    read) is not, as it would be on a machine the table does not list."""
    with Sleeping(call) as thread:
        def in_a_system_call():
            with open(f"/proc/self/task/{thread}/syscall") as status:
                return status.read().split()[0] not in ("running", "-1")
        until(in_a_system_call, f"the thread calling {call} in a system call")
        if call == "read":
            assert not paused(thread), f"a thread blocked in read is seen paused on {HERE}"
        else:
            until(lambda: paused(thread), f"the thread sleeping in {call} seen paused")


# How a descriptor is opened, and whether a waiting call holds one so: one open to read or to write
# (a commit's on its folder, a read's on its plate, a write's on its FIFO) does; one open only as a
# path (O_PATH, as staging holds its folder, taking no lock) does not.
OPENED = [
    ("O_RDONLY", os.O_RDONLY, 1),
    ("O_WRONLY", os.O_WRONLY, 1),
    ("O_RDWR", os.O_RDWR, 1),
    ("O_PATH", os.O_PATH, 0),
    ("O_PATH | O_NOFOLLOW", os.O_PATH | os.O_NOFOLLOW, 0),
]
HOLDING = """
import os, sys
fd = os.open(sys.argv[1], int(sys.argv[2]))
print("open", flush=True)
sys.stdin.read()
"""


@pytest.mark.parametrize("name, flags, counted", OPENED, ids=[name for name, _, _ in OPENED])
def test_a_process_is_seen_holding_a_path_only_where_it_is_open_to_read_or_write(tmp_path, name, flags, counted):
    path = tmp_path / "held"
    path.write_text("")
    fd = os.open(path, flags)
    try:
        here = descriptors_on(path)
    finally:
        os.close(fd)
    with subprocess.Popen([sys.executable, "-c", HOLDING, str(path), str(flags)], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True) as child:
        try:
            assert child.stdout.readline() == "open\n"
            there = descriptors_on(path, child.pid)
        finally:
            child.stdin.close()
    assert (here, there) == (counted, counted), (
        f"a descriptor opened {name} on a file is counted {here} times in this process and {there} times in "
        f"another, not {counted}: " + ("a wait would be seen while the call only stages, holding the path "
                                       "without a lock" if flags & os.O_PATH else "a waiting call would not be seen"))


# A process that holds a shared lock on the file it is given until its input ends.
LOCKING = """
import fcntl, sys
fd = open(sys.argv[1])
fcntl.flock(fd, fcntl.LOCK_SH)
print("held", flush=True)
sys.stdin.read()
"""

# A process that takes and lets go of locks on files of its own in `folder` until its input ends,
# forty at a time: a few beside each other make the kernel's list of locks pages long, and move
# the place of every lock after theirs up and down all the time, as a run of the suite beside
# others does (the locks of the exit table's slots, of the folders every save writes into).
CHURNING = """
import fcntl, os, select, sys
files = [open(os.path.join(sys.argv[1], f"{os.getpid()}-{i}"), "w") for i in range(40)]
print("churning", flush=True)
while not select.select([sys.stdin], [], [], 0)[0]:
    for file in files:
        fcntl.flock(file, fcntl.LOCK_EX)
    for file in files:
        fcntl.flock(file, fcntl.LOCK_UN)
"""

# How many looks a wait makes at the lock's holders while they churn: each takes a fraction of a
# millisecond.
LOOKS = 2000


def test_a_holder_is_seen_at_every_look_of_a_wait_however_busy_the_machine_s_locks(tmp_path):
    """A wait tells who is ahead of it, and whether that changed, from its looks at the lock's
    holders: one that took a holder passed over in the kernel's list of locks for one that let go
    would name nobody, or see a change where none was."""
    path = tmp_path / "setting"
    path.write_text("0")
    churns = tmp_path / "churns"
    churns.mkdir()
    with contextlib.ExitStack() as stack:
        holder = stack.enter_context(Child(LOCKING, path, limit=120, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           text=True))
        assert holder.stdout.readline() == "held\n"
        churners = [stack.enter_context(Child(CHURNING, churns, limit=120, stdin=subprocess.PIPE,
                                              stdout=subprocess.PIPE, text=True)) for _ in range(4)]
        for churner in churners:
            stack.callback(churner.stdin.close)
            assert churner.stdout.readline() == "churning\n"
        stack.callback(holder.stdin.close)
        # Its first look, as a wait's, finds the holder at one look or another.
        until(lambda: holder.pid in waiting.lock_holders(path), "the holder seen holding the lock")
        last, missed = waiting.lock_holders(path), 0
        for _ in range(LOOKS):
            last = waiting.lock_holders(path, last)
            missed += holder.pid not in last
        assert missed == 0, (f"{missed} of {LOOKS} looks at the holders of a lock held all along, beside processes "
                             "taking and letting go of locks of their own, did not see its holder")


def test_the_bound_ctrl_c_is_held_to_is_the_one_maintaining_promises():
    """A test that presses Ctrl-C into a wait holds it to CTRL_C_STOPS_WITHIN: widened, every such
    test would pass a wait that a user no longer calls prompt."""
    text = (pathlib.Path(__file__).resolve().parents[2] / "MAINTAINING.md").read_text()
    promised = re.findall(r"stopped within ([^(]+?) of the press \(`CTRL_C_STOPS_WITHIN`\)", text)
    assert len(promised) == 1, f"MAINTAINING names the bound CTRL_C_STOPS_WITHIN holds {len(promised)} times, not once"
    words = {"half a second": 0.5, "a second": 1.0, "a quarter of a second": 0.25}
    seconds = words.get(promised[0]) or float(re.fullmatch(r"(\d+(?:\.\d+)?) s", promised[0]).group(1))
    assert CTRL_C_STOPS_WITHIN == seconds, (
        f"waiting.CTRL_C_STOPS_WITHIN is {CTRL_C_STOPS_WITHIN} s, where MAINTAINING promises a wait is stopped "
        f"within {promised[0]} ({seconds} s) of the press")


# A process that takes all of processor `cpu` it is given, for two minutes at
# most: ended by its test far sooner, and by itself where its test was killed.
SPINNING = """
import os, sys, time
os.sched_setaffinity(0, {int(sys.argv[1])})
print("spinning", flush=True)
end = time.monotonic() + 120
while time.monotonic() < end:
    pass
"""

# A process that, pressed (SIGINT) within two minutes, first sleeps or works
# for some seconds (its own processor time, as the kernel counts it), then
# tells the moment it stopped; on processor `cpu` alone at the lowest priority
# where it is kept from a processor, so that a process spinning there takes
# nearly all of it.
STOPPING = """
import os, signal, sys, time
sys.path.insert(0, sys.argv[1])
import waiting
does, seconds, cpu = sys.argv[2], float(sys.argv[3]), sys.argv[4]

def pressed(signum, frame):
    if does == "sleeps":
        time.sleep(seconds)
    else:
        end = time.thread_time() + seconds
        while time.thread_time() < end:
            pass
    print("stopped", waiting.moment(), flush=True)
    sys.exit(0)

signal.signal(signal.SIGINT, pressed)
if cpu != "any":
    os.sched_setaffinity(0, {int(cpu)})
    os.nice(19)
print("ready", flush=True)
time.sleep(120)
"""


@contextlib.contextmanager
def processor_taken(cpu):
    """Processor `cpu` taken by a process spinning there until the block ends."""
    with Child(SPINNING, cpu, limit=120, stdout=subprocess.PIPE, text=True) as spinner:
        try:
            assert spinner.stdout.readline() == "spinning\n"
            yield
        finally:
            spinner.kill()


# How a process stops once pressed: what it does first and for how long, whether it is kept from
# a processor meanwhile, and whether that stop is prompt. Only the time its thread waited for a
# processor is the machine's; the time it slept or worked is the stop's own, however busy the
# machine (what a wait that misses the press, or looks for it too seldom, spends).
STOPS = {
    "at once": ("works", 0.02, False, True),
    "at once, kept from a processor": ("works", 0.02, True, True),
    "after sleeping 1.2 s": ("sleeps", 1.2, False, False),
    "after sleeping 1.2 s, kept from a processor": ("sleeps", 1.2, True, False),
    "after working 1.2 s": ("works", 1.2, False, False),
}


@pytest.mark.parametrize("case", STOPS)
def test_a_stop_is_measured_from_the_press_less_its_threads_wait_for_a_processor(case):
    does, seconds, kept, prompt = STOPS[case]
    cpu = max(os.sched_getaffinity(0))
    here = os.path.dirname(os.path.abspath(__file__))
    with contextlib.ExitStack() as stack:
        if kept:
            stack.enter_context(processor_taken(cpu))
        child = stack.enter_context(Child(STOPPING, here, does, seconds, cpu if kept else "any", limit=120,
                                          stdout=subprocess.PIPE, text=True))
        assert child.stdout.readline() == "ready\n"
        until(lambda: paused(child.pid, child.pid), "the process waiting to be pressed")
        pressed = moment(child.pid, child.pid)
        child.send_signal(signal.SIGINT)
        told = child.stdout.readline().split(maxsplit=1)
        assert told[:1] == ["stopped"], f"the process pressed told {told}"
        stopped = Moment.read(told[1])
    if kept:
        assert stopped.at - pressed.at > CTRL_C_STOPS_WITHIN, (
            f"the process kept from a processor stopped {stopped.at - pressed.at:.3f} s after the press: it "
            f"was not kept from one past the bound, so this case shows nothing")
    if prompt:
        stopped_promptly(pressed, stopped, case)
    else:
        with pytest.raises(AssertionError, match=r"not within"):
            stopped_promptly(pressed, stopped, case)
