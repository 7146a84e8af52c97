import inspect
import json
import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading

import pytest

import tavrolin
from children import Child
from other_users import as_user
from remedies import Accounts, kernel_word, shell_word

FULL = dict(filter_at_capture="none", tare_state="zeroed", plate_natural_frequency_hz=1000,
            floor_surface="concrete", firmware_version="2.1")
NAME_RULE = "ASCII letters, digits, - and _"


@pytest.fixture(autouse=True)
def home(tmp_path, monkeypatch):
    """Every test runs with a home folder of its own: the real one is never touched."""
    folder = tmp_path / "home"
    folder.mkdir()
    monkeypatch.setenv("HOME", str(folder))
    return folder


@pytest.fixture
def plates(tmp_path):
    return tmp_path / "plates"


def default_folder(home):
    return home / "Library" / "Application Support" / "tavrolin" / "plates"


# ---------------------------------------------------------------------------
# Where plates live.


def test_the_default_folder_is_under_home_and_is_not_created(home):
    assert tavrolin.plates_folder() == str(default_folder(home))
    assert not (home / "Library").exists()


def test_a_named_folder_is_returned_unchanged(tmp_path):
    for given in (str(tmp_path / "x" / "y"), tmp_path / "x" / "y", "relative/plates"):
        assert tavrolin.plates_folder(given) == str(given)
        assert tavrolin.plates_folder(plates_directory=given) == str(given)
    assert not (tmp_path / "x").exists()


@pytest.mark.parametrize("home_value", [None, ""])
def test_without_home_every_call_refuses_unless_a_folder_is_named(monkeypatch, plates, home_value):
    if home_value is None:
        monkeypatch.delenv("HOME")
    else:
        monkeypatch.setenv("HOME", home_value)
    message = ("the folder saved plates live in could not be read: this machine reports no "
               "configuration folder, so the folder saved plates live in has to be named")
    calls = [
        tavrolin.plates_folder,
        tavrolin.saved_plates,
        lambda: tavrolin.save_plate("p", tavrolin.Acquisition()),
        lambda: tavrolin.forget_plate("p"),
        lambda: tavrolin.Plate.saved("p"),
    ]
    for call in calls:
        with pytest.raises(tavrolin.TrialError) as caught:
            call()
        assert str(caught.value) == message
        assert caught.value.code == "file_not_read"
    # A named folder needs no home.
    tavrolin.save_plate("p", tavrolin.Acquisition(), plates)
    assert [p.name for p in tavrolin.saved_plates(plates)] == ["p"]


# ---------------------------------------------------------------------------
# Save, read back, list, forget.


def test_save_read_list_and_forget(plates):
    first = tavrolin.save_plate("lab-a", tavrolin.Acquisition(tare_state="zeroed", floor_surface="wood"),
                                plates)
    path = plates / "lab-a.toml"
    assert first.replaced is None and first.replaced_members == {}
    plate = first.plate
    assert (plate.name, plate.path) == ("lab-a", str(path))
    # FNV-1a over the stated members: the same revision as the plate stated in memory.
    assert plate.revision == tavrolin.Plate(
        "elsewhere", tavrolin.Acquisition(tare_state="zeroed", floor_surface="wood")).revision
    assert path.read_text() == '[acquisition]\ntare_state = "zeroed"\nfloor_surface = "wood"\n'
    assert repr(first) == (
        f"PlateSaved(plate=Plate(name='lab-a', revision='{plate.revision}', is_complete=False, "
        'missing=["filter_at_capture", "plate_natural_frequency_hz", "firmware_version"]), '
        "replaced=None)")

    read = tavrolin.Plate.saved("lab-a", plates)
    assert (read.name, read.revision, read.path) == ("lab-a", plate.revision, str(path))
    assert (read.acquisition.tare_state, read.acquisition.floor_surface) == ("zeroed", "wood")
    assert read.missing == ["filter_at_capture", "plate_natural_frequency_hz", "firmware_version"]

    # Saving over the name: the new plate holds exactly the block passed, and
    # only members both plates state with different text are listed.
    second = tavrolin.save_plate("lab-a", tavrolin.Acquisition(tare_state="not zeroed",
                                                               firmware_version="3"), plates)
    assert second.replaced_members == {"tare_state": ("zeroed", "not zeroed")}
    assert repr(second.replaced) == repr(plate)
    assert second.replaced.path == str(path)
    assert second.plate.revision != plate.revision
    assert tavrolin.Plate.saved("lab-a", plates).acquisition.floor_surface is None
    assert repr(second) == f"PlateSaved(plate={second.plate!r}, replaced={plate!r})"

    tavrolin.save_plate("B_2", tavrolin.Acquisition(**FULL), plates)
    tavrolin.save_plate("a", tavrolin.Acquisition(), plates)
    listed = tavrolin.saved_plates(plates)
    # Byte order: upper case before lower case.
    assert [p.name for p in listed] == ["B_2", "a", "lab-a"]
    assert listed[0].is_complete and listed[0].missing == []
    assert [p.path for p in listed] == [str(plates / f"{n}.toml") for n in ("B_2", "a", "lab-a")]

    assert tavrolin.forget_plate("lab-a", plates) == str(path)
    assert not path.exists()
    assert [p.name for p in tavrolin.saved_plates(plates)] == ["B_2", "a"]
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.forget_plate("lab-a", plates)
    assert caught.value.code == "file_not_read"
    assert str(caught.value) == (
        f"{path} could not be read: no plate is saved as lab-a: No such file or directory")
    # Nor in a folder that is not there.
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.forget_plate("lab-a", plates / "none")
    assert str(caught.value) == (f"{plates / 'none' / 'lab-a.toml'} could not be read: "
                                 "no plate is saved as lab-a: No such file or directory")


def test_the_default_folder_is_made_with_its_parents(home):
    saved = tavrolin.save_plate("p", tavrolin.Acquisition(**FULL))
    assert saved.plate.path == str(default_folder(home) / "p.toml")
    assert [p.name for p in tavrolin.saved_plates()] == ["p"]
    assert tavrolin.Plate.saved("p").is_complete
    assert tavrolin.forget_plate(name="p") == saved.plate.path


def test_a_saved_plate_fills_a_trial(plates):
    tavrolin.save_plate("lab", tavrolin.Acquisition(**FULL), plates)
    plate = tavrolin.Plate.saved("lab", plates_directory=plates)
    trial = tavrolin.Trial([1.0, 2.0], 1000, plate=plate)
    assert trial.acquisition_complete
    assert (trial.plate.name, trial.plate.revision) == ("lab", plate.revision)


def test_values_that_need_escaping_read_back_unchanged(plates):
    odd = tavrolin.Acquisition(firmware_version='v"1"\\2', floor_surface="wood\nand\tglue")
    saved = tavrolin.save_plate("odd", odd, plates)
    read = tavrolin.Plate.saved("odd", plates)
    assert (read.acquisition.firmware_version, read.acquisition.floor_surface) == (
        'v"1"\\2', "wood\nand\tglue")
    assert read.revision == saved.plate.revision


def test_each_read_builds_a_new_object(plates):
    saved = tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="zeroed"), plates)
    assert saved.plate is not saved.plate
    members = saved.replaced_members
    members["x"] = ("a", "b")
    assert saved.replaced_members == {}
    with pytest.raises(AttributeError):
        saved.plate = None


# ---------------------------------------------------------------------------
# Refusals.


# The name as the sentence shows it: an empty one in quotes, so it is seen.
@pytest.mark.parametrize("name,shown", [("my plate", "my plate"), ("", '""'), ("plätte", "plätte"),
                                        ("café", "café"), ("../up", "../up"), ("a.b", "a.b"),
                                        ("p/q", "p/q"), (" p", '" p"')])
def test_a_name_outside_the_rule_is_refused_by_every_call(plates, name, shown):
    calls = [
        lambda: tavrolin.Plate(name, tavrolin.Acquisition()),
        lambda: tavrolin.Plate.saved(name, plates),
        lambda: tavrolin.save_plate(name, tavrolin.Acquisition(), plates),
        lambda: tavrolin.forget_plate(name, plates),
    ]
    for call in calls:
        with pytest.raises(tavrolin.ParameterError) as caught:
            call()
        error = caught.value
        assert str(error) == f"name does not accept {shown}: it takes {NAME_RULE}"
        assert (error.code, error.method_id, error.parameter, error.named_value, error.available) == (
            "value_not_accepted", "plate", "name", name, [NAME_RULE])
    assert not plates.exists()


@pytest.mark.parametrize("length", [251, 300])
def test_a_name_longer_than_a_file_name_holds_is_refused_with_its_length(plates, length):
    name = "p" * length
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.save_plate(name, tavrolin.Acquisition(), plates)
    rule = f"at most 250 ASCII letters, digits, - and _, and this name has {length}"
    assert str(caught.value) == f"name does not accept {name}: it takes {rule}"
    assert caught.value.available == [rule]
    assert not plates.exists()


def test_the_longest_name_a_file_name_holds_is_saved(plates):
    name = "p" * 250
    tavrolin.save_plate(name, tavrolin.Acquisition(tare_state="zeroed"), plates)
    assert [p.name for p in tavrolin.saved_plates(plates)] == [name]


def test_saving_over_a_file_that_is_not_a_plate_replaces_it(plates):
    plates.mkdir()
    (plates / "p.toml").write_text("this is not toml [")
    saved = tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="zeroed"), plates)
    assert saved.replaced is None and saved.replaced_members == {}
    assert tavrolin.Plate.saved("p", plates).acquisition.tare_state == "zeroed"


def test_saved_plates_of_a_missing_folder_is_empty(plates):
    assert tavrolin.saved_plates(plates) == []
    assert tavrolin.saved_plates(plates / "p.toml") == []


@pytest.mark.parametrize("file_name,text,kind,code,message", [
    ("bad.toml", "[acquisition\n", tavrolin.TrialError, "file_not_read",
     "{path} could not be read: this does not read as a saved plate: TOML parse error at line 1, "
     "column 13: Error while parsing table header: expected ']', saw '\\n'"),
    ("bad.toml", '[acquisition]\ntare = "zeroed"\n', tavrolin.ParameterError, "unknown_parameter",
     "plate does not read tare, and the names it reads are filter_at_capture, tare_state, "
     "plate_natural_frequency_hz, floor_surface, firmware_version"),
    ("bad.toml", '[acquisition]\nplate_natural_frequency_hz = "fast"\n', tavrolin.ParameterError,
     "value_not_accepted", "plate_natural_frequency_hz does not accept fast: it takes a number"),
    ("my plate.toml", '[acquisition]\n', tavrolin.ParameterError, "value_not_accepted",
     f"name does not accept my plate: it takes {NAME_RULE}"),
])
def test_one_unreadable_plate_fails_the_listing(plates, file_name, text, kind, code, message):
    tavrolin.save_plate("good", tavrolin.Acquisition(**FULL), plates)
    (plates / file_name).write_text(text)
    # Entries that do not end in ".toml" are not plates and are passed over.
    (plates / "notes.txt").write_text("not a plate")
    with pytest.raises(kind) as caught:
        tavrolin.saved_plates(plates)
    assert caught.value.code == code
    assert str(caught.value) == message.format(path=plates / file_name)
    os.remove(plates / file_name)
    assert [p.name for p in tavrolin.saved_plates(plates)] == ["good"]


def test_a_folder_that_cannot_be_made(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.save_plate("p", tavrolin.Acquisition(), blocker / "plates")
    assert caught.value.code == "file_not_read"
    assert str(caught.value).startswith(
        f"{blocker / 'plates'} could not be read: the folder saved plates live in cannot be made: ")


def test_a_plate_file_that_cannot_be_written_leaves_nothing_behind(plates):
    (plates / "p.toml").mkdir(parents=True)
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="zeroed"), plates)
    assert caught.value.code == "file_not_read"
    assert str(caught.value).startswith(f"{plates / 'p.toml'} could not be read: p cannot be written: ")
    assert sorted(os.listdir(plates)) == ["p.toml"]


# ---------------------------------------------------------------------------
# Files shared with other processes and other folders.

# Saves plate p again and again; each text is long, so a torn write or a
# reader meeting a half-written file would show.
SAVER = """
import sys, tavrolin
folder, tag, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
for k in range(count):
    saved = tavrolin.save_plate("p", tavrolin.Acquisition(firmware_version=f"{tag}-{k}-" + "x" * 4000),
                                folder)
    assert saved.plate.acquisition.firmware_version.startswith(f"{tag}-{k}-")
"""
WHOLE = re.compile(r"(start|w\d)-(\d+)-x{4000}")


def test_concurrent_saves_lose_none_and_a_reader_sees_only_whole_plates(plates):
    tavrolin.save_plate("p", tavrolin.Acquisition(firmware_version="start-0-" + "x" * 4000), plates)
    savers = [Child(SAVER, plates, f"w{i}", 150, limit=120, stderr=subprocess.PIPE, text=True)
              for i in range(4)]
    reads = 0
    try:
        while any(saver.poll() is None for saver in savers):
            listed = tavrolin.saved_plates(plates)
            assert [p.name for p in listed] == ["p"]
            assert WHOLE.fullmatch(listed[0].acquisition.firmware_version)
            reads += 1
    except BaseException:
        for saver in savers:
            saver.kill()
        raise
    finally:
        errors = [saver.communicate()[1] for saver in savers]
    assert [saver.returncode for saver in savers] == [0] * 4, errors
    assert reads > 0
    last = WHOLE.fullmatch(tavrolin.Plate.saved("p", plates).acquisition.firmware_version)
    assert last.group(1) != "start" and last.group(2) == "149"
    # No temporary file is left beside the plate.
    assert os.listdir(plates) == ["p.toml"]


def members_in_step(tag, k):
    """The members party `tag` saves in its round `k`: a firmware text of its
    own, and answers that move from round to round, so each save replaces
    members the plate before it stated otherwise."""
    return dict(firmware_version=f"{tag}-{k}", tare_state=f"t{k % 3}", floor_surface=tag)


def step(operation, folder, tag, k):
    """One party's call on plate p, its answer as JSON takes it."""
    if operation == "save":
        saved = tavrolin.save_plate("p", tavrolin.Acquisition(**members_in_step(tag, k)), folder)
        return [saved.plate.acquisition.firmware_version,
                saved.replaced.acquisition.firmware_version if saved.replaced else None,
                {member: list(moved) for member, moved in saved.replaced_members.items()}]
    try:
        return ["forgot", tavrolin.forget_plate("p", folder)]
    except tavrolin.TrialError as error:
        return ["refused", str(error)]


# A party of its own process: each line on standard input is the call to make
# at once; each answer goes back as a line of JSON.
IN_STEP = """
import json, sys
folder, tag, here = sys.argv[1:4]
sys.path.insert(0, here)
from test_plates import step
for k, line in enumerate(sys.stdin):
    print(json.dumps(step(line.strip(), folder, tag, k)), flush=True)
"""
PARTIES = ("a", "b")


def calls_in_step(kind, folder, rounds, before_each=lambda: None):
    """Both parties make their call `rounds` times, each round started for both
    at once (a line to each process, or a barrier both threads wait at) and
    ended once both have answered: every answer, in the order of the rounds."""
    answers = []
    if kind == "processes":
        here = os.path.dirname(os.path.abspath(__file__))
        parties = [Child(IN_STEP, folder, tag, here, limit=600, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True) for tag in PARTIES]
        try:
            for k in range(rounds):
                operation = before_each()
                for party in parties:
                    party.stdin.write(operation + "\n")
                    party.stdin.flush()
                answers += [(tag, k, json.loads(party.stdout.readline()))
                            for tag, party in zip(PARTIES, parties)]
        finally:
            for party in parties:
                party.stdin.close()
                party.wait()
        assert [party.returncode for party in parties] == [0, 0]
        return answers
    start, done = threading.Barrier(3), threading.Barrier(3)
    operation = [None]
    failures = []

    def party(tag):
        try:
            for k in range(rounds):
                start.wait()
                answers.append((tag, k, step(operation[0], folder, tag, k)))
                done.wait()
        except BaseException as error:  # noqa: BLE001 (reported below)
            failures.append(error)
            start.abort()
            done.abort()

    threads = [threading.Thread(target=party, args=(tag,)) for tag in PARTIES]
    for thread in threads:
        thread.start()
    try:
        for _ in range(rounds):
            operation[0] = before_each()
            start.wait()
            done.wait()
    except BaseException:
        # A party that failed broke both barriers; else the others are let go.
        start.abort()
        done.abort()
        if not failures:
            raise
    finally:
        for thread in threads:
            thread.join()
    assert failures == []
    return answers


@pytest.mark.parametrize("kind", ["processes", "threads"])
def test_each_plate_saved_in_step_is_reported_replaced_once_by_the_save_after_it(plates, kind):
    rounds = 150
    answers = calls_in_step(kind, plates, rounds, lambda: "save")
    assert len(answers) == 2 * rounds
    # Each answer names the plate it replaced; read from the plate that
    # replaced nothing, they must run through every save once, each party's
    # own in its order, to the plate on disk.
    after = {}
    for tag, k, (saved, replaced, _) in answers:
        assert replaced not in after, f"{replaced} is reported replaced by {after[replaced]} and {saved}"
        after[replaced] = saved
    order = [None]
    while order[-1] in after:
        order.append(after[order[-1]])
    assert len(order) == len(answers) + 1, "a plate saved is reported replaced by no save"
    assert order[-1] == tavrolin.Plate.saved("p", plates).acquisition.firmware_version
    for tag in PARTIES:
        assert [saved for saved in order[1:] if saved.startswith(f"{tag}-")] == [
            f"{tag}-{k}" for k in range(rounds)]
    # And the members each reports moved are those of that plate.
    members = {f"{tag}-{k}": members_in_step(tag, k) for tag in PARTIES for k in range(rounds)}
    for tag, k, (saved, replaced, moved) in answers:
        was, now = members.get(replaced, {}), members[saved]
        assert moved == {m: [was[m], now[m]] for m in now if m in was and was[m] != now[m]}, saved


@pytest.mark.parametrize("kind", ["processes", "threads"])
def test_a_plate_forgotten_in_step_is_forgotten_once(plates, kind):
    rounds = 50

    def saved_again():
        tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="zeroed"), plates)
        return "forget"

    answers = calls_in_step(kind, plates, rounds, saved_again)
    path = str(plates / "p.toml")
    refused = f"{path} could not be read: no plate is saved as p: No such file or directory"
    for k in range(rounds):
        outcomes = sorted(answer for _, j, answer in answers if j == k)
        assert outcomes == [["forgot", path], ["refused", refused]], k
    assert os.listdir(plates) == []


# A FIFO is opened by a blocking open only when a writer comes, so each call
# runs in a child that is given up on after a while rather than hanging here.
FIFO_CALLS = """
import json, os, stat, sys, tavrolin
folder = sys.argv[1]
path = os.path.join(folder, "x.toml")
refused = []
for call in (lambda: tavrolin.saved_plates(folder), lambda: tavrolin.Plate.saved("x", folder),
             lambda: tavrolin.forget_plate("x", folder)):
    try:
        call()
        refused.append(None)
    except tavrolin.TrialError as error:
        refused.append([error.code, str(error)])
try:
    tavrolin.save_plate("x", tavrolin.Acquisition(tare_state="zeroed"), folder)
    refused.append(None)
except tavrolin.TrialError as error:
    refused.append([error.code, str(error)])
still_a_fifo = stat.S_ISFIFO(os.stat(path).st_mode)
print(json.dumps([refused, still_a_fifo]))
"""


def test_a_fifo_in_place_of_a_plate_is_refused_at_once(plates):
    plates.mkdir()
    os.mkfifo(plates / "x.toml")
    done = subprocess.run([sys.executable, "-c", FIFO_CALLS, str(plates)], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    refused, still_a_fifo = json.loads(done.stdout)
    fifo = plates / "x.toml"
    message = f"{fifo} could not be read: no plate is saved as x: not a regular file, so it is not read"
    # Saving is refused too, naming the FIFO: what is no regular file is never
    # replaced, and a FIFO nobody reads takes nothing.
    saving = (f"{fifo} could not be read: x cannot be written: {fifo} is a FIFO that no process is "
              "reading, so nothing is written to it")
    assert refused == [["file_not_read", message]] * 3 + [["file_not_read", saving]]
    assert still_a_fifo  # neither forget_plate nor save_plate replaced it
    assert os.listdir(plates) == ["x.toml"]


@pytest.mark.parametrize("relative", [True, False])
def test_saving_through_a_linked_plate_changes_the_shared_file_and_keeps_the_link(
        tmp_path, plates, relative):
    lab = tmp_path / "lab"
    tavrolin.save_plate("x", tavrolin.Acquisition(tare_state="zeroed"), lab)
    shared = lab / "x.toml"
    plates.mkdir()
    link_text = os.path.relpath(shared, plates) if relative else str(shared)
    os.symlink(link_text, plates / "x.toml")

    saved = tavrolin.save_plate("x", tavrolin.Acquisition(tare_state="changed"), plates)
    assert saved.replaced_members == {"tare_state": ("zeroed", "changed")}
    assert saved.plate.path == str(plates / "x.toml")
    assert os.readlink(plates / "x.toml") == link_text
    assert tavrolin.Plate.saved("x", lab).acquisition.tare_state == "changed"
    assert os.listdir(lab) == ["x.toml"] and os.listdir(plates) == ["x.toml"]


def test_a_saved_plate_keeps_the_permissions_of_the_file_it_replaces(plates):
    # The umask is this process's alone, and put back before the test ends: beside other
    # tests each runs in a worker process of its own, one test at a time, and no other
    # thread of this one makes a file meanwhile.
    previous = os.umask(0o022)
    try:
        tavrolin.save_plate("new", tavrolin.Acquisition(), plates)
        # As a file created in place: not the owner-only mode of a temporary file.
        assert stat.S_IMODE(os.stat(plates / "new.toml").st_mode) == 0o644
        os.chmod(plates / "new.toml", 0o664)
        tavrolin.save_plate("new", tavrolin.Acquisition(tare_state="zeroed"), plates)
        assert stat.S_IMODE(os.stat(plates / "new.toml").st_mode) == 0o664
    finally:
        os.umask(previous)


def test_saving_a_plate_with_a_second_name_is_refused_and_changes_nothing(tmp_path, plates):
    tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="zeroed"), plates)
    os.link(plates / "p.toml", tmp_path / "copy.toml")
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="changed"), plates)
    plate, made = shell_word(plates / "p.toml"), shell_word(plates / ".p.toml.XXXXXX")
    assert str(caught.value).endswith(
        f"{plates / 'p.toml'} has 2 names, and replacing it would leave the other names holding the "
        f"earlier content: make it a file of its own (t=$(mktemp -- {made}) && cp -a -T --remove-destination "
        f"-- {plate} \"$t\" && mv -f -T -- \"$t\" {plate} || (rm -f -- \"$t\" && false)), or write to another folder")
    assert (tmp_path / "copy.toml").read_text() == '[acquisition]\ntare_state = "zeroed"\n'
    assert os.stat(plates / "p.toml").st_nlink == 2
    assert os.listdir(plates) == ["p.toml"]


def saved_as(people, user, folder):
    """The error text of saving plate p as another user, in a child that drops to that user with
    the groups the test's databases give it at login; None when the save succeeds."""
    return as_user(user, people.at_login(user), lambda: tavrolin.save_plate(
        "p", tavrolin.Acquisition(tare_state="by a member"), folder), None, told=repr, enter=people.enter)


LAB = (65530, 65531, 65532)  # a group, the plate's owner, and another member
NEIGHBOUR = 65533
# As the system's databases name them: a sentence asks only a user the system has an entry for
# (one it has none for never acts), so each is given one.
NAMES = {65531: "owner", 65532: "member", NEIGHBOUR: "neighbour"}


@pytest.fixture
def people(tmp_path):
    """The lab's users and group in the system's databases, as each child of the test sees them (an
    overlay on /etc of the child's own: the machine's databases stay as they are)."""
    group, owner, member = LAB
    folder = tmp_path / "databases"
    folder.mkdir()
    return Accounts(folder, NAMES, {group: ("lab", [owner, member])})


@pytest.fixture
def lab_plates():
    """A folder of the lab's group holding plate p, its owner's, which the group may write."""
    if os.geteuid() != 0:
        pytest.skip("files of other users are made only by the superuser")
    group, owner, _ = LAB
    # pytest's own temporary folders are closed to other users.
    shared = pathlib.Path(tempfile.mkdtemp())
    try:
        shared.chmod(0o755)
        folder = shared / "plates"
        tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="zeroed"), folder)
        os.chown(folder, 0, group)
        folder.chmod(0o775)
        os.chown(folder / "p.toml", owner, group)
        (folder / "p.toml").chmod(0o664)
        yield folder
    finally:
        shutil.rmtree(shared)


@pytest.mark.parametrize("case", ["another's read-only plate", "a neighbour's link in a sticky folder"])
def test_a_plate_a_member_may_not_replace_is_refused_in_one_sentence_naming_who_can_help(people, case):
    if os.geteuid() != 0:
        pytest.skip("files of other users are made only by the superuser")
    group, owner, member = LAB
    neighbour = NEIGHBOUR
    shared = pathlib.Path(tempfile.mkdtemp())
    try:
        shared.chmod(0o755)
        folder = shared / "plates"
        folder.mkdir()
        plate = folder / "p.toml"
        home = shared / "home"
        home.mkdir()
        os.chown(home, member, member)
        notes = home / "notes.txt"
        notes.write_text("the member's notes\n")
        os.chown(notes, member, member)
        if case == "another's read-only plate":
            tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="zeroed"), folder)
            os.chown(plate, owner, group)
            plate.chmod(0o444)
            os.chown(folder, 0, group)
            folder.chmod(0o775)
            # Given write, the member's new file (its owner may only read) would take it away
            # again, and give the owner the group's write; and the owner's own save of a file it
            # made read-only is refused too: the facts, and who decides.
            words = (f"{plate} is not saved by this user, it is {NAMES[owner]}'s, of group lab and mode 0444, in "
                     f"{folder}, root's, of group lab and mode 0775, and no steps anyone could take let this "
                     f"user's save through at once without changing what someone else may do: that is for "
                     f"{NAMES[owner]} to decide, or write to another folder")
        else:
            folder.chmod(0o1777)
            plate.symlink_to(notes)
            os.lchown(plate, neighbour, neighbour)
            words = (f"{plate} is {NAMES[neighbour]}'s link in {folder}, a folder with the sticky bit, where only "
                     f"this user's links and the folder owner's are followed: ask {NAMES[neighbour]} to remove "
                     f"it (rm {kernel_word(plate)}), or write to another folder")
        before = os.lstat(plate)
        told = saved_as(people, member, folder)
        assert told is not None and f"p cannot be written: {words}" in told, told
        after = os.lstat(plate)
        assert (after.st_ino, after.st_uid, after.st_mode) == (before.st_ino, before.st_uid, before.st_mode)
        assert notes.read_text() == "the member's notes\n"
        assert sorted(os.listdir(home)) == ["notes.txt"]
        assert os.listdir(folder) == ["p.toml"]
    finally:
        shutil.rmtree(shared)


def test_a_plate_saved_by_another_member_of_its_group_is_the_writers_of_the_same_group_and_mode(
        lab_plates, people):
    group, _, member = LAB
    folder = lab_plates
    assert saved_as(people, member, folder) is None
    info = os.stat(folder / "p.toml")
    assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (member, group, 0o664)
    assert tavrolin.Plate.saved("p", folder).acquisition.tare_state == "by a member"
    assert os.listdir(folder) == ["p.toml"]


def test_a_plate_its_owner_shared_with_one_colleague_is_not_taken_from_the_owner_by_a_save(
        lab_plates, people):
    if shutil.which("setfacl") is None:
        pytest.skip("setfacl (the acl package) is not installed")
    group, owner, member = LAB
    folder = lab_plates
    plate = folder / "p.toml"
    # The owner's own, the group may read, and one colleague may write.
    plate.chmod(0o644)
    if subprocess.run(["setfacl", "-m", f"u:{member}:rw", str(plate)]).returncode != 0:
        pytest.skip("this file system keeps no ACL")
    before = (plate.read_bytes(), os.stat(plate), os.getxattr(plate, "system.posix_acl_access"))
    told = saved_as(people, member, folder)
    # The child reports the error's repr, quoted with " since the sentence holds a '.
    assert told is not None and told.endswith(
        f"{plate} is {NAMES[owner]}'s, and replacing it would make it this user's and take {NAMES[owner]}'s write "
        f"away: ask {NAMES[owner]} to save it, or write to another folder\")")
    after = (plate.read_bytes(), os.stat(plate), os.getxattr(plate, "system.posix_acl_access"))
    assert after == before
    assert os.listdir(folder) == ["p.toml"]


@pytest.mark.parametrize("call,name", [
    (lambda: tavrolin.save_plate(3, tavrolin.Acquisition()), "name"),
    (lambda: tavrolin.save_plate("p", {"tare_state": "zeroed"}), "acquisition"),
    (lambda: tavrolin.save_plate("p", tavrolin.Acquisition(), 3), "plates_directory"),
    (lambda: tavrolin.saved_plates(3.5), "plates_directory"),
    (lambda: tavrolin.forget_plate(None), "name"),
    (lambda: tavrolin.plates_folder([]), "plates_directory"),
    (lambda: tavrolin.Plate.saved(b"p"), "name"),
])
def test_argument_types(call, name):
    with pytest.raises(TypeError) as caught:
        call()
    assert caught.value.__notes__ == [f"while processing '{name}'"]


# ---------------------------------------------------------------------------
# Signatures and docstrings.


@pytest.mark.parametrize("function,parameters", [
    (tavrolin.save_plate, [("name", inspect.Parameter.empty), ("acquisition", inspect.Parameter.empty),
                           ("plates_directory", None)]),
    (tavrolin.saved_plates, [("plates_directory", None)]),
    (tavrolin.forget_plate, [("name", inspect.Parameter.empty), ("plates_directory", None)]),
    (tavrolin.plates_folder, [("plates_directory", None)]),
    (tavrolin.Plate.saved, [("name", inspect.Parameter.empty), ("plates_directory", None)]),
])
def test_signatures(function, parameters):
    found = inspect.signature(function).parameters.values()
    assert [(p.name, p.default) for p in found] == parameters
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in found)


def test_docstrings():
    assert tavrolin.save_plate.__doc__ == (
        "Record a plate's settings, so a later run in any surface on this machine is told about it\n"
        "by name.")
    assert tavrolin.forget_plate.__doc__ == (
        "Remove a saved plate. Results already recorded against it carry its members and are\n"
        "unchanged.")
    assert tavrolin.saved_plates.__doc__ == "Every plate this machine holds, in name order."
    assert tavrolin.plates_folder.__doc__ == "Where saved plates live on this machine."
    assert tavrolin.Plate.saved.__doc__ == "The plate this machine has saved under that name."
    assert tavrolin.PlateSaved.__doc__ == (
        "One plate written to this machine, and the plate that was there before it.\n\n"
        "The previous one travels beside the new one rather than being passed over, because saving\n"
        "over a name is the edit that leaves an already-recorded result resting on answers this\n"
        "machine no longer holds, and a caller reads it where they are already looking.")
    assert tavrolin.PlateSaved.replaced_members.__doc__ == (
        "Each member whose answer moved, as `member: (was, now)`.")
    assert tavrolin.PlateSaved.plate.__doc__ is None and tavrolin.PlateSaved.replaced.__doc__ is None
    assert tavrolin.Plate.path.__doc__ == (
        "Where this plate is filed, and None for one stated from its members.")
    with pytest.raises(TypeError):
        tavrolin.PlateSaved()


def test_a_reader_never_meets_half_of_a_plate_saved_through_a_link(tmp_path, plates):
    # The plate has a second name in another folder, a link to it, so saves
    # through that folder replace the plate where the link points.
    tavrolin.save_plate("p", tavrolin.Acquisition(firmware_version="start-0-" + "x" * 4000), plates)
    other = tmp_path / "other"
    other.mkdir()
    os.symlink(plates / "p.toml", other / "p.toml")
    savers = [Child(SAVER, other, f"w{i}", 150, limit=120, stderr=subprocess.PIPE, text=True)
              for i in range(2)]
    reads = 0
    try:
        while any(saver.poll() is None for saver in savers):
            listed = tavrolin.saved_plates(plates)
            assert WHOLE.fullmatch(listed[0].acquisition.firmware_version)
            reads += 1
    except BaseException:
        for saver in savers:
            saver.kill()
        raise
    finally:
        errors = [saver.communicate()[1] for saver in savers]
    assert [saver.returncode for saver in savers] == [0] * 2, errors
    assert reads > 0
    assert os.path.islink(other / "p.toml")
    assert os.listdir(plates) == ["p.toml"] and os.listdir(other) == ["p.toml"]
