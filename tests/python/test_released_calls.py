"""The calls that run with the interpreter released (Plate.saved, save_plate,
saved_plates, forget_plate, write_csv and write_parquet's commit): a wait
stops on Ctrl-C with nothing changed while other threads run, nothing is read
from the process while Python code may change it, and the interpreter's exit
meanwhile ends the process cleanly."""

import contextlib
import fcntl
import json
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import pytest

import tavrolin
from children import Child
from waiting import SEEN_WITHIN, descriptors_on, moment, paused, stopped_promptly, until, waiting_on

# These share the machine with other tests: a signal, a Ctrl-C or an exit
# comes once the call it is meant for is seen waiting (waiting.py), not after
# a delay, and a loop that must see work done runs until it has. What a test
# changes of the process (signal handlers, the current folder, the
# environment) is this process's own, restored after it, and each worker of
# a parallel run is a process of its own running one test at a time.

CSV_NAMES = ["run.json", "results.csv", "provenance.csv", "descriptions.csv", "refusals.csv",
             "warnings.csv", "signals.csv", "exclusions.csv"]


@pytest.fixture(scope="module")
def result(one_trial_result):
    return one_trial_result


@pytest.fixture(scope="module")
def result_file(result, tmp_path_factory):
    """The result as a file a child interpreter rebuilds it from."""
    path = tmp_path_factory.mktemp("result") / "result.json"
    path.write_text(result.to_json())
    return path


HOLDER = """
import fcntl, os, select, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_EX if sys.argv[2] == "ex" else fcntl.LOCK_SH)
print("held", flush=True)
select.select([sys.stdin], [], [], 120)
"""


@contextlib.contextmanager
def held(path, kind="ex"):
    """`path` (a file or a folder) locked by another process until the block ends,
    or for 120 seconds at most: a call that wrongly waits on then ends, and its
    test fails rather than hangs. That is longer than any block holds it, even
    a row of the exit table on a busy machine, whose own limit is a minute and
    a half: it bounds a hang, never how soon a call ends."""
    # Its stdin closed at the end of the block lets it go.
    with Child(HOLDER, path, kind, limit=150, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
               text=True) as holder:
        assert holder.stdout.readline() == "held\n"
        yield


# How long after a Ctrl-C the block it was pressed for may still run before
# it is pressed again, so that a wait that missed the press ends rather than
# hangs: its test has failed by then, past waiting.CTRL_C_STOPS_WITHIN.
PRESSED_AGAIN_AFTER = 30


class CtrlCOnceSeen:
    """A block during which Ctrl-C is pressed for the main thread once
    `seen()` holds, as another thread finds looking every millisecond.
    Where the block then ends as it began, the test fails should `seen()`
    not have held within SEEN_WITHIN seconds (Ctrl-C is pressed then all the
    same), or the block have ended later than CTRL_C_STOPS_WITHIN after the
    press (waiting.stopped_promptly); one still running PRESSED_AGAIN_AFTER
    seconds past it is pressed again: the block ends either way, and its test
    fails rather than hangs."""

    def __init__(self, seen, what):
        self.seen, self.what = seen, what
        self.main = threading.main_thread().ident
        self.main_tid = threading.main_thread().native_id
        self.ended = threading.Event()
        self.pressing = threading.Lock()
        self.presses = 0
        self.pressed = None
        self.missed = None
        self.watcher = threading.Thread(target=self.watch)

    def press(self):
        # Never once the block has ended, where it would stop the test.
        with self.pressing:
            if not self.ended.is_set():
                self.presses += 1
                signal.pthread_kill(self.main, signal.SIGINT)
                # The signal is the thread's once pthread_kill returns. Taken
                # with the lock held, so the block's end, which takes it too,
                # finds the first press's moment there.
                if self.pressed is None:
                    self.pressed = moment(self.main_tid)

    def watch(self):
        deadline = time.monotonic() + SEEN_WITHIN
        try:
            while not self.seen():
                if self.ended.is_set():
                    return
                if time.monotonic() > deadline:
                    self.missed = f"{self.what} was not seen within {SEEN_WITHIN} seconds"
                    break
                time.sleep(0.001)
        except Exception as error:  # noqa: BLE001 -- the block still ends; the test fails with it
            self.missed = f"looking for {self.what} failed: {error!r}"
        self.press()
        if not self.ended.wait(PRESSED_AGAIN_AFTER):
            self.press()

    def __enter__(self):
        self.watcher.start()
        return self

    def __exit__(self, kind, value, traceback):
        # In the main thread, the one whose wait was pressed into.
        ended = moment()
        with self.pressing:
            self.ended.set()
        self.watcher.join()
        if kind is None:
            assert self.missed is None, self.missed
            assert self.presses > 0, f"the block ended before {self.what} was seen"
            assert self.presses == 1, (f"Ctrl-C pressed once {self.what} was seen left it going on "
                                       f"for {PRESSED_AGAIN_AFTER} seconds")
            stopped_promptly(self.pressed, ended, f"once {self.what} was seen")


@pytest.fixture
def ctrl_c_once_seen():
    """`with ctrl_c_once_seen(seen, what):` runs its block with Ctrl-C pressed
    for the main thread once `seen()` holds (CtrlCOnceSeen), so that a test
    proves what the call was doing when Ctrl-C came by what it saw, not by a
    delay. Python's own handler is installed for the test, since the suite may
    have been started with SIGINT ignored, as a script's background job is."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield CtrlCOnceSeen
    finally:
        signal.signal(signal.SIGINT, previous)


@contextlib.contextmanager
def ticking():
    """A thread counting while the block runs: it shows the interpreter was free."""
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        yield ticks
    finally:
        stop.set()
        ticker.join()


def snapshot(folder):
    """Every entry under `folder` (hidden temporaries included) with its bytes."""
    found = {}
    for at, folders, files in os.walk(folder):
        for name in folders:
            found[os.path.relpath(os.path.join(at, name), folder)] = None
        for name in files:
            path = os.path.join(at, name)
            found[os.path.relpath(path, folder)] = pathlib.Path(path).read_bytes()
    return found


def acquisition(tare_state):
    return tavrolin.Acquisition(tare_state=tare_state)


def saved_plate(tmp_path, links=1):
    plates = tmp_path / "plates"
    tavrolin.save_plate("p", acquisition("zeroed"), plates)
    if links == 2:
        os.link(plates / "p.toml", tmp_path / "second")
    return plates


def written_folder(tmp_path):
    folder = tmp_path / "out"
    folder.mkdir()
    for name in ("run.json", "results.csv"):
        (folder / name).write_bytes(b"earlier " + name.encode())
    return folder


# Each released call with what another process holds while it waits: (the
# call, the path held, shared or exclusive).
def plate_read(tmp_path, result):
    plates = saved_plate(tmp_path)
    return lambda: tavrolin.Plate.saved("p", plates), plates / "p.toml", "ex"


def plate_save_reading(tmp_path, result, links=1):
    # The read of the earlier plate waits: a stop there is no missing plate.
    plates = saved_plate(tmp_path, links)
    return lambda: tavrolin.save_plate("p", acquisition("changed"), plates), plates / "p.toml", "ex"


def plate_save_folder(tmp_path, result):
    plates = saved_plate(tmp_path)
    return lambda: tavrolin.save_plate("p", acquisition("changed"), plates), plates, "ex"


def plates_listed(tmp_path, result):
    plates = saved_plate(tmp_path)
    return lambda: tavrolin.saved_plates(plates), plates / "p.toml", "ex"


def plate_forget_reading(tmp_path, result):
    plates = saved_plate(tmp_path)
    return lambda: tavrolin.forget_plate("p", plates), plates / "p.toml", "ex"


def plate_forget_folder(tmp_path, result):
    plates = saved_plate(tmp_path)
    return lambda: tavrolin.forget_plate("p", plates), plates, "ex"


def csv_written(tmp_path, result):
    folder = written_folder(tmp_path)
    return lambda: result.write_csv(folder), folder, "ex"


def parquet_written(tmp_path, result):
    pytest.importorskip("pyarrow.parquet")
    folder = written_folder(tmp_path)
    return lambda: result.write_parquet(folder), folder, "ex"


RELEASED_CALLS = {
    "Plate.saved waiting for the plate": plate_read,
    "save_plate waiting to read the earlier plate": plate_save_reading,
    "save_plate waiting for the folder": plate_save_folder,
    "saved_plates waiting for a plate": plates_listed,
    "forget_plate waiting to read the plate": plate_forget_reading,
    "forget_plate waiting for the folder": plate_forget_folder,
    "write_csv waiting for the folder": csv_written,
    "write_parquet's commit waiting for the folder": parquet_written,
}


def waited_while_ticking(path, ticks):
    """Whether the main thread has been seen waiting in a call for `path`
    (holding a descriptor on it, asleep between its tries) while the ticker
    counted more than ten since, as the call still waits."""
    main = threading.main_thread().native_id
    since = []

    def seen():
        if not waiting_on(path, main):
            return False
        if not since:
            since.append(len(ticks))
        return len(ticks) - since[0] > 10
    return seen


@pytest.mark.parametrize("case", RELEASED_CALLS)
def test_a_released_call_waiting_stops_on_ctrl_c_with_nothing_changed(result, tmp_path,
                                                                       ctrl_c_once_seen, case):
    call, path, kind = RELEASED_CALLS[case](tmp_path, result)
    earlier = snapshot(tmp_path)
    with held(path, kind), ticking() as ticks:
        # Pressed once the call has waited while another thread ticked, and
        # the first press must stop it.
        with ctrl_c_once_seen(waited_while_ticking(path, ticks), "the call waiting"):
            with pytest.raises(KeyboardInterrupt):
                call()
    # Another thread ran while the call waited, and nothing changed.
    assert len(ticks) > 10
    assert snapshot(tmp_path) == earlier


def test_a_released_call_reaches_what_its_paths_named_when_it_started(result, tmp_path,
                                                                      monkeypatch):
    first, second, staging = tmp_path / "first", tmp_path / "second", tmp_path / "staging"
    for folder in (first, second, staging):
        folder.mkdir()
    out = written_folder(first)
    plates = first / "plates"
    tavrolin.save_plate("p", acquisition("zeroed"), plates)
    home_plates = first / "home" / "Library" / "Application Support" / "tavrolin" / "plates"
    home_plates.mkdir(parents=True)
    monkeypatch.chdir(first)
    monkeypatch.setenv("HOME", str(first / "home"))
    monkeypatch.setenv("TMPDIR", str(staging))
    calls = {
        "write_csv": lambda: result.write_csv("out"),
        "save_plate": lambda: tavrolin.save_plate("p", acquisition("changed"), "plates").plate.path,
        "save_plate at HOME": lambda: tavrolin.save_plate("h", acquisition("x")).plate.path,
    }
    answers = {}

    def run(name):
        try:
            answers[name] = calls[name]()
        except BaseException as error:  # noqa: BLE001 - reported by the assertion below
            answers[name] = error

    with held(out), held(plates), held(home_plates):
        threads = [threading.Thread(target=run, args=(name,)) for name in calls]
        for thread in threads:
            thread.start()
        until(lambda: (all(descriptors_on(folder) for folder in (out, plates, home_plates)) and
                       all(paused(thread.native_id) for thread in threads)),
              "every call waiting for its folder")
        # While every call waits for its folder, the process moves elsewhere.
        monkeypatch.chdir(second)
        monkeypatch.setenv("HOME", str(second / "home"))
        monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    for thread in threads:
        thread.join(timeout=30)
    assert answers == {
        "write_csv": [f"out/{name}" for name in CSV_NAMES],
        "save_plate": "plates/p.toml",
        "save_plate at HOME": str(home_plates / "h.toml"),
    }
    assert os.listdir(second) == []
    assert sorted(os.listdir(out)) == sorted(CSV_NAMES)
    json.loads((out / "run.json").read_text())
    assert b"changed" in (plates / "p.toml").read_bytes()
    assert os.listdir(home_plates) == ["h.toml"]


MEDDLER = r"""
import json, os, sys, threading, time, tavrolin
root, result_file, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
result = tavrolin._batch_result_from_json(open(result_file).read())
bases = [os.path.join(root, "first"), os.path.join(root, "second")]
stop = threading.Event()
failures = []
rounds = [0, 0, 0]

def meddle():
    # Grows and shrinks the environment's table, so setenv moves it, and
    # moves the current folder, HOME and TMPDIR back and forth.
    i = 0
    while not stop.is_set():
        i += 1
        key = "TAVROLIN_FILLER_%d" % (i % 300)
        if (i // 300) % 2 == 0:
            os.environ[key] = "x" * (i % 97)
        else:
            os.environ.pop(key, None)
        base = bases[i % 2]
        os.environ["HOME"] = os.path.join(base, "home")
        os.environ["TMPDIR"] = os.path.join(base, "staging")
        os.chdir(base)

def write(k):
    acquisition = tavrolin.Acquisition(tare_state="t%d" % k)
    while not stop.is_set():
        try:
            paths = result.write_csv("out%d" % k)
            assert paths[0] == "out%d/run.json" % k, paths
            assert tavrolin.save_plate("p%d" % k, acquisition, "plates").plate.path == "plates/p%d.toml" % k
            tavrolin.save_plate("h%d" % k, acquisition)
            tavrolin.saved_plates("plates")
            rounds[k] += 1
        except BaseException as error:
            failures.append(repr(error))
            stop.set()

os.chdir(bases[0])
threads = [threading.Thread(target=meddle)] + [threading.Thread(target=write, args=(k,)) for k in range(3)]
for thread in threads:
    thread.start()
time.sleep(seconds)
# On a busy machine a writer may not have ended a round by then: each goes
# on until it has.
while not all(rounds) and not stop.is_set():
    time.sleep(0.01)
stop.set()
for thread in threads:
    thread.join()
print(json.dumps(failures))
"""


def test_writes_stay_whole_while_another_thread_changes_the_environment_and_folder(result_file,
                                                                                  tmp_path):
    for base in ("first", "second"):
        for folder in ("home", "staging"):
            (tmp_path / base / folder).mkdir(parents=True)
    done = subprocess.run([sys.executable, "-c", MEDDLER, str(tmp_path), str(result_file), "4"],
                          capture_output=True, text=True, timeout=120)
    # A read of the environment while it moves crashed the process.
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == []
    # Each set is whole in the folder its call started in, with no temporary left.
    sets = 0
    for base in ("first", "second"):
        for k in range(3):
            out = tmp_path / base / f"out{k}"
            if out.exists():
                sets += 1
                assert sorted(os.listdir(out)) == sorted(CSV_NAMES)
                json.loads((out / "run.json").read_text())
        for plates in (tmp_path / base / "plates",
                       tmp_path / base / "home" / "Library" / "Application Support" / "tavrolin" /
                       "plates"):
            if plates.exists():
                assert all(name.endswith(".toml") and not name.startswith(".")
                           for name in os.listdir(plates))
                assert len(tavrolin.saved_plates(plates)) == len(os.listdir(plates))
    assert sets > 0


def test_saved_plates_lists_the_plates_there_while_another_thread_forgets_one(tmp_path):
    plates = tmp_path / "plates"
    tavrolin.save_plate("a", acquisition("kept"), plates)
    stop = threading.Event()

    def churn():
        while not stop.is_set():
            tavrolin.save_plate("b", acquisition("comes and goes"), plates)
            tavrolin.forget_plate("b", plates)

    churner = threading.Thread(target=churn)
    churner.start()
    listings = []
    try:
        # Two seconds, and on a busy machine as long as it takes to list more
        # than 50 times.
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline or len(listings) <= 50:
            listings.append([plate.name for plate in tavrolin.saved_plates(plates)])
    finally:
        stop.set()
        churner.join()
    assert {tuple(names) for names in listings} <= {("a",), ("a", "b")}
    assert len(listings) > 50


def test_new_content_the_staging_folder_cannot_hold_names_that_folder(result, tmp_path,
                                                                      monkeypatch):
    # The content for a FIFO is held in the staging folder until it is written.
    missing = tmp_path / "no-staging"
    monkeypatch.setenv("TMPDIR", str(missing))
    out = written_folder(tmp_path)
    os.remove(out / "results.csv")
    os.mkfifo(out / "results.csv")
    with pytest.raises(ValueError) as caught:
        result.write_csv(out)
    assert str(caught.value) == (f"writing {out}/results.csv: No such file or directory (os error 2) "
                                 f"(holding its new content in {missing})")
    assert sorted(os.listdir(out)) == ["results.csv", "run.json"]
    assert (out / "run.json").read_bytes() == b"earlier run.json"


def plate_removed(tmp_path, result):
    plates = saved_plate(tmp_path)
    return (lambda: tavrolin.save_plate("p", acquisition("changed"), plates), plates, "p.toml",
            lambda: tavrolin.Plate.saved("p", plates).acquisition.tare_state == "changed")


def csv_removed(tmp_path, result):
    folder = written_folder(tmp_path)
    return (lambda: result.write_csv(folder), folder, "results.csv",
            lambda: (folder / "results.csv").read_bytes() != b"earlier results.csv")


REMOVED_MEANWHILE = {
    "save_plate": plate_removed,
    "write_csv": csv_removed,
}


@pytest.mark.parametrize("case", REMOVED_MEANWHILE)
def test_a_target_removed_between_staging_and_commit_is_made_anew(result, tmp_path, case):
    # The folder is held while the call stages, so its commit waits for the
    # lock; the target is removed then, as a user's rm or a forget would.
    call, folder, name, new = REMOVED_MEANWHILE[case](tmp_path, result)
    second = tmp_path / "second"
    earlier = second.read_bytes() if second.exists() else None
    failures = []

    def run():
        try:
            call()
        except Exception as error:  # noqa: BLE001 -- shown by the assertion below
            failures.append(error)

    with held(folder):
        writer = threading.Thread(target=run)
        writer.start()
        deadline = time.monotonic() + SEEN_WITHIN
        while not descriptors_on(folder) and time.monotonic() < deadline:
            time.sleep(0.002)
        assert descriptors_on(folder), "the commit never waited for the folder"
        os.remove(folder / name)
    writer.join(timeout=30)
    assert not writer.is_alive()
    assert failures == []
    assert new()
    if earlier is not None:
        assert second.read_bytes() == earlier
    assert not [entry for entry in os.listdir(folder) if entry.startswith(".tavrolin-tmp.")]


FILLER = """
import fcntl, os, select, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NONBLOCK)
fcntl.fcntl(fd, 1031, 4096)  # F_SETPIPE_SZ: the smallest buffer
try:
    while True:
        os.write(fd, b"x" * 4096)
except BlockingIOError:
    pass
print("full", flush=True)
select.select([sys.stdin], [], [], 20)
"""


def test_ctrl_c_while_a_fifo_member_waits_for_its_reader_leaves_every_file_as_it_was(
        result, tmp_path, ctrl_c_once_seen):
    # A FIFO among the members whose reader takes nothing: the stream is
    # written before any file is placed, so Ctrl-C while it waits leaves the
    # files before it and after it as they were.
    folder = tmp_path / "out"
    result.write_csv(folder)
    names = sorted(os.listdir(folder))
    # Written after results.csv and provenance.csv, and before run.json.
    fifo = "descriptions.csv"
    assert fifo in names
    for name in names:
        (folder / name).write_bytes(b"earlier " + name.encode())
    os.remove(folder / fifo)
    os.mkfifo(folder / fifo)
    with Child(FILLER, folder / fifo, limit=30, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
               text=True) as filler:
        assert filler.stdout.readline() == "full\n"
        main = threading.main_thread().native_id
        with ctrl_c_once_seen(lambda: waiting_on(folder / fifo, main), "the write waiting for the reader"):
            with pytest.raises(KeyboardInterrupt):
                result.write_csv(folder)
    assert sorted(os.listdir(folder)) == names
    for name in names:
        if name != fifo:
            assert (folder / name).read_bytes() == b"earlier " + name.encode(), name


EXITING = r"""
import atexit, os, sys, threading, tavrolin
kind, folder, result_file, tests = sys.argv[1:5]
sys.path.insert(0, tests)
from waiting import until, waiting_on
result = tavrolin._batch_result_from_json(open(result_file).read())
written = threading.Event()

def write_in_a_loop():
    while True:
        result.write_csv(folder)
        written.set()

def save_once():
    tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="new"), folder)

def start():
    target = {"csv": lambda: result.write_csv(folder), "plate": save_once}.get(kind, write_in_a_loop)
    thread = threading.Thread(target=target, daemon=True)
    try:
        thread.start()
    except RuntimeError:  # an interpreter that starts no thread while it exits
        print("no thread started", flush=True)
        return
    # The exit goes on once the thread is where it is to meet it: writing
    # on after a first whole set, or waiting.
    if kind.startswith("loop"):
        until(written.is_set, "a first set written")
    else:
        waited = os.path.join(folder, "p.toml") if kind == "plate" else folder
        until(lambda: waiting_on(waited, thread.native_id), "the thread waiting")

print("exiting", flush=True)
if kind == "loop at exit":
    # Its first released call comes while the exit callbacks run, before the
    # module's own, which was registered earlier.
    atexit.register(start)
else:
    start()
"""


@pytest.mark.parametrize("kind", ["loop", "csv", "plate", "loop at exit"])
def test_the_interpreter_exits_cleanly_while_a_daemon_thread_writes_or_waits(result_file, tmp_path,
                                                                             kind):
    """loop: a daemon thread writing as fast as it can; csv: one waiting for its
    folder; plate: one waiting to read the earlier plate; loop at exit: one
    writing as fast as it can, started by an exit callback."""
    if kind == "plate":
        folder = saved_plate(tmp_path)
        hold = held(folder / "p.toml")
    else:
        folder = written_folder(tmp_path)
        hold = held(folder) if kind == "csv" else contextlib.nullcontext()
    earlier = snapshot(tmp_path)
    with hold:
        done = subprocess.run([sys.executable, "-c", EXITING, kind, str(folder), str(result_file),
                               os.path.dirname(os.path.abspath(__file__))],
                              capture_output=True, text=True, timeout=120)
        if not kind.startswith("loop"):
            # The waiting call gave up with nothing placed.
            assert snapshot(tmp_path) == earlier
    if done.stdout == "exiting\nno thread started\n":
        # 3.12 and later start no thread once the interpreter exits: nothing
        # was written, and the exit is as clean.
        assert (kind, sys.version_info >= (3, 12)) == ("loop at exit", True)
        assert (done.returncode, done.stderr) == (0, "")
        assert snapshot(tmp_path) == earlier
        return
    assert (done.returncode, done.stdout, done.stderr) == (0, "exiting\n", "")
    if kind.startswith("loop"):
        # The last write finished: the folder holds one whole set.
        assert sorted(os.listdir(folder)) == sorted(CSV_NAMES)
        json.loads((folder / "run.json").read_text())


HANDLER_WRITES = r"""
import signal, sys, tavrolin
folder, result_file = sys.argv[1:3]
result = tavrolin._batch_result_from_json(open(result_file).read())
saved = []
signal.signal(signal.SIGTERM, lambda signum, frame: saved.append(result.write_csv(folder)))
print("writing", flush=True)
written = result.write_csv(folder)
print(len(saved), len(written), flush=True)
"""


def test_a_sigterm_handler_that_writes_into_the_folder_a_commit_waits_on_goes_ahead(result_file,
                                                                                   tmp_path):
    folder = written_folder(tmp_path)
    with held(folder):
        child = Child(HANDLER_WRITES, folder, result_file, limit=150, stdout=subprocess.PIPE,
                      stderr=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "writing\n"
        # SIGTERM once the commit waits for the folder, and the folder let go
        # once the handler's own commit waits beside it.
        until(lambda: waiting_on(folder, child.pid, child.pid), "the commit waiting")
        child.send_signal(signal.SIGTERM)
        until(lambda: waiting_on(folder, child.pid, child.pid, others=1),
              "the handler's commit waiting beside it")
    with child:
        out, errors = child.communicate()
    # A handler's write that waited for ever on its own thread's commit is killed.
    assert (child.killed, child.returncode, out, errors) == (False, 0, "1 8\n", "")


HANDLER_FORKS = r"""
import os, signal, sys, tavrolin
folder, result_file = sys.argv[1:3]
result = tavrolin._batch_result_from_json(open(result_file).read())
forked = []

def on_alarm(number, frame):
    child = os.fork()
    if child == 0:
        # Out of the write at once, as a child forked among threads should.
        sys.exit(0)
    forked.append(child)

signal.signal(signal.SIGALRM, on_alarm)
print("writing", flush=True)
written = len(result.write_csv(folder))
_, status = os.waitpid(forked[0], 0)
print(written, os.waitstatus_to_exitcode(status), flush=True)
"""


def test_a_child_forked_by_a_handler_inside_a_waiting_write_leaves_it_and_exits(result_file,
                                                                               tmp_path):
    """The child holds the thread that forked, inside its released call, and
    counts that call as running: it ends the call with nothing placed and
    exits cleanly, while the parent writes its set."""
    folder = written_folder(tmp_path)
    with held(folder):
        child = Child(HANDLER_FORKS, folder, result_file, limit=150, stdout=subprocess.PIPE,
                      stderr=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "writing\n"
        # SIGALRM once the write waits for the folder, and the folder let go
        # once the handler has forked (its child, ended or not, is the
        # process's until the write is done and waits for it).
        until(lambda: waiting_on(folder, child.pid, child.pid), "the write waiting")
        child.send_signal(signal.SIGALRM)
        until(lambda: pathlib.Path(f"/proc/{child.pid}/task/{child.pid}/children").read_text().strip(),
              "the handler's child")
    with child:
        out, errors = child.communicate()
    assert (child.killed, child.returncode, out, errors) == (False, 0, "8 0\n", "")
    assert sorted(os.listdir(folder)) == sorted(CSV_NAMES)


UMASK_MOVED = r"""
import os, sys, threading, time, tavrolin
root, result_file = sys.argv[1:3]
result = tavrolin._batch_result_from_json(open(result_file).read())
# The main thread keeps the interpreter between its own calls, so the umask
# it sets is the one each call starts under; the other thread runs only
# while a call has released the interpreter, and changes the umask then.
sys.setswitchinterval(5)
stop = threading.Event()

def tighten():
    while not stop.is_set():
        os.umask(0o077)
        time.sleep(0.0002)

threading.Thread(target=tighten).start()
for k in range(40):
    os.umask(0o022)
    result.write_csv(os.path.join(root, "out%d" % k, "inner"))
    os.umask(0o022)
    tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="t"), os.path.join(root, "plates%d" % k))
stop.set()
"""


def test_files_and_folders_a_call_makes_follow_the_umask_it_started_under(result_file, tmp_path):
    """Another thread sets 077 while each call runs, and a call begun under 022
    still makes 0644 files and 0755 folders."""
    done = subprocess.run([sys.executable, "-c", UMASK_MOVED, str(tmp_path), str(result_file)],
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    modes = {}
    for at, folders, files in os.walk(tmp_path):
        for name in folders + files:
            path = os.path.join(at, name)
            modes[os.path.relpath(path, tmp_path)] = os.stat(path).st_mode & 0o777
    expected = {}
    for k in range(40):
        expected[f"out{k}"] = expected[f"out{k}/inner"] = expected[f"plates{k}"] = 0o755
        expected[f"plates{k}/p.toml"] = 0o644
        for name in CSV_NAMES:
            expected[f"out{k}/inner/{name}"] = 0o644
    assert modes == expected


class PyarrowWriterThatMeetsAnAlarm:
    """pyarrow's ParquetWriter, during whose write_table a signal arrives."""

    def __init__(self, parquet):
        self.base = parquet.ParquetWriter

    def __call__(self, *arguments, **keywords):
        writer = self.base(*arguments, **keywords)
        write_table = writer.write_table

        def write_table_meeting_an_alarm(*a, **k):
            signal.raise_signal(signal.SIGALRM)
            return write_table(*a, **k)

        writer.write_table = write_table_meeting_an_alarm
        return writer


def too_slow(signum, frame):
    raise TimeoutError("the write took too long")


class Watchdog:
    def expired(self, signum, frame):
        raise TimeoutError("the write took too long")


@pytest.mark.parametrize("handler", [too_slow, Watchdog().expired], ids=["function", "bound method"])
def test_a_signal_handlers_exception_during_a_parquet_write_keeps_its_type(result, tmp_path,
                                                                          monkeypatch, handler):
    parquet = pytest.importorskip("pyarrow.parquet")
    monkeypatch.setattr(parquet, "ParquetWriter", PyarrowWriterThatMeetsAnAlarm(parquet))
    folder = written_folder(tmp_path)
    earlier = snapshot(tmp_path)
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        with pytest.raises(TimeoutError) as caught:
            result.write_parquet(folder)
    finally:
        signal.signal(signal.SIGALRM, previous)
    assert str(caught.value) == "the write took too long"
    assert snapshot(tmp_path) == earlier


READERS = ["getenv", "secure_getenv", "getcwd", "realpath", "umask", "localtime", "localtime_r",
           "tzset", "engine getenv", "engine realpath"]
WHAT_EACH_READS = {"getenv": "the environment", "secure_getenv": "the environment",
                   "getcwd": "the current folder", "realpath": "the current folder",
                   "umask": "the umask", "localtime": "the time zone",
                   "localtime_r": "the time zone", "tzset": "the time zone",
                   "engine getenv": "the environment", "engine realpath": "the current folder"}


@pytest.mark.parametrize("reader", READERS)
def test_a_released_body_reading_the_process_fails_a_debug_assertion_whoever_reads(reader):
    """The C library's readers of what Python code may change meanwhile, called
    straight from a released call's body (the engine's own callers among them,
    which no door of the region sees), each fail an internal assertion naming
    what was read; the same read with the interpreter held passes."""
    read = getattr(tavrolin, "_read_the_process", None)
    if read is None:
        pytest.skip("a release build links the readers of the process unwrapped")
    read(reader, False)
    what = WHAT_EACH_READS[reader]
    with pytest.raises(tavrolin.InternalAssertionFailure,
                       match=f"^{what} \\(.*\\) read where the process is not held still"):
        read(reader, True)
    # Noted once, raised once: the next call starts clean.
    read(reader, False)
