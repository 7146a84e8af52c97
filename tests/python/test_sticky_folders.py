"""A lab's users meet a folder with the sticky bit, a file with a second name and a file
with attributes only the superuser gives, through the module's own calls, on tmpfs and
on loop-mounted ext4, XFS and btrfs.

In a sticky folder others may write, the kernel lets nobody (the superuser and the
folder's owner included) open to write an existing file that is neither the opener's
nor the folder owner's (fs.protected_regular=2), and lets only the file's owner, the
folder's owner or the superuser rename over it: a save replaces a file only where both
would be let through, and is refused in a sentence naming the file's owner otherwise.
Every remedy a refusal gives is then followed as written, by the user who got it, and
the save after it succeeds."""

import contextlib
import errno
import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys
import tempfile

import pytest

import left_as_found
import other_users
import tavrolin
import waiting
from remedies import LOGIN_PATH, Accounts, kernel_word, shell_word

pytestmark = pytest.mark.same_under_every_cpython

# Side by side with other tests: each file system is mounted on a folder of its own,
# on a loop device mount(8) takes for it alone (one the kernel gives as free, bound only
# if still unbound, another tried where a process beside took it first), so tests of other
# workers or of another run mount beside it without meeting its mounts. The setting of
# the whole machine the kernel comparison needs is changed under a lock (see
# protected_regular) and put back as it was; meanwhile it changes the kernel's answer
# only to an open that would create, of an existing file neither the opener's nor its
# folder owner's, in a sticky folder others may write. The module makes no such open
# under either value (it keeps to the stricter one), and every test of the suite passes
# under either, so one running beside while it is set is not moved by it.

REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"
SOURCES = REPO / "src" / "registry" / "sources"

LAB = 65540  # the lab's group, which every user below is in
LEAD, MEMBER, NEIGHBOUR = 65541, 65542, 65543
ROOT = 0
WHO = {ROOT: "root", LEAD: "the lab's lead", MEMBER: "a member", NEIGHBOUR: "a neighbour"}
# As the system's databases name them: a sentence asks only a user the system has an entry for
# (one it has none for never acts), so each of the lab's users is given one, in the lab's group
# as its sessions below are.
NAMES = {LEAD: "lead", MEMBER: "member", NEIGHBOUR: "neighbour"}
KINDS = ["tmpfs", "ext4", "xfs", "btrfs"]
PLATE = "lab"


def need_root():
    if os.geteuid() != 0:
        pytest.skip("other users, their files and mounts are taken on only by the superuser")


def ran(*command):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


@contextlib.contextmanager
def mounted(kind, under):
    """A fresh file system of `kind` mounted at a folder under `under`, or the reason why it
    cannot be."""
    at = under / kind
    at.mkdir()
    if kind == "tmpfs":
        if not ran("mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", str(at)):
            yield None, "mounting a tmpfs is not permitted here"
            return
    else:
        tool = shutil.which("mkfs." + kind, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        if tool is None:
            yield None, f"mkfs.{kind} is not installed"
            return
        image = under / (kind + ".img")
        # XFS takes no file system smaller than 300 MiB.
        size = {"xfs": 320, "btrfs": 128}.get(kind, 32) << 20
        with open(image, "wb") as made:
            try:
                os.posix_fallocate(made.fileno(), 0, size)
            except OSError as error:
                yield None, f"the disk holding {under} takes no {size >> 20} MiB image ({error.strerror})"
                return
        options = {"xfs": ["-q", "-K"], "btrfs": ["-q", "--nodiscard"]}.get(kind, ["-q", "-F", "-E", "nodiscard"])
        if not ran(tool, *options, str(image)):
            yield None, f"mkfs.{kind} could not make a file system"
            return
        if not ran("mount", "-o", "loop", str(image), str(at)):
            yield None, "a loop device cannot be mounted here"
            return
    try:
        at.chmod(0o755)
        yield at, None
    finally:
        ran("umount", str(at))


@pytest.fixture(scope="module", params=KINDS)
def disk(request):
    """A folder on each file system, anybody may enter."""
    need_root()
    under = pathlib.Path(tempfile.mkdtemp())
    try:
        under.chmod(0o755)
        with mounted(request.param, under) as (at, reason):
            if at is None:
                pytest.skip(f"{request.param}: {reason}")
            yield at
    finally:
        shutil.rmtree(under, ignore_errors=True)


_numbers = iter(range(1, 1 << 30))


@pytest.fixture
def place(disk):
    """A fresh folder on the disk, removed after the test."""
    folder = disk / f"case-{next(_numbers)}"
    folder.mkdir()
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


_people = []


@pytest.fixture(scope="module", autouse=True)
def people(tmp_path_factory):
    """The lab's users and group in the system's databases, as each child of the module sees them
    (an overlay on /etc of the child's own: the machine's databases stay as they are)."""
    _people.append(Accounts(tmp_path_factory.mktemp("databases"), NAMES, {LAB: ("lab", list(NAMES))}))
    yield _people[-1]
    _people.pop()


def as_user(uid, work, umask=0o022):
    """`work()` run in a child that takes `uid` (and the lab's group) or stays the superuser, with
    the lab's users in its databases: None where it returns, else the text of what it raised
    (OSError: its errno's name)."""
    return other_users.as_user(uid, [LAB], work, umask, enter=_people[-1].enter, told=lambda error: (
        errno.errorcode.get(error.errno, str(error)) if type(error) is PermissionError else str(error)))


@pytest.fixture(scope="module")
def result(tmp_path_factory):
    trials = tmp_path_factory.mktemp("trials")
    shutil.copyfile(SAMPLE, trials / "AT1_01.txt")
    registry = tmp_path_factory.mktemp("registry")
    shutil.copytree(SOURCES, registry, dirs_exist_ok=True)
    ran_once = tavrolin.batch(
        trials, registry=registry, pattern="AT{subject}_{trial}", weighing="bwepoch.fixed_window",
        onset="onset.threshold.noise_relative", takeoff="takeoff.threshold.absolute_force", sentinel=None,
        sample_rate_hz=1000.0, delimiter="\0", trial_file_suffixes=[".txt"],
        resolved=["movement_onset", "system_weight"], weighing_parameters={"duration": 1.0},
        onset_parameters={"k": 5.0})
    # What a write imports is imported here: a child that took another user's ids may not
    # read the interpreter's own library where it lies in the superuser's home.
    with contextlib.suppress(ImportError):
        ran_once.write_parquet(tmp_path_factory.mktemp("imports"))
    return ran_once


def calls(result):
    """Each call a lab's user saves with: what it does in a folder, and the names of its files
    (the one a neighbour plants, and the call's first)."""
    out = {"save_plate": (lambda folder: tavrolin.save_plate(PLATE, tavrolin.Acquisition(
        tare_state="zeroed"), folder), f"{PLATE}.toml", None)}
    out["write_csv"] = (lambda folder: result.write_csv(folder), "results.csv", "run.json")
    try:
        import pyarrow  # noqa: F401
        out["write_parquet"] = (lambda folder: result.write_parquet(folder), "results.parquet", None)
    except ImportError:
        pass
    return out


def lab_folder(path, owner, mode):
    """`path` made a folder of `owner` and the lab's group, of `mode`."""
    path.mkdir()
    os.chown(path, owner, LAB)
    path.chmod(mode)
    return path


def planted(folder, name, owner, mode=0o666, text="planted\n"):
    path = folder / name
    path.write_text(text)
    os.chown(path, owner, LAB)
    path.chmod(mode)
    return path


def seen(path):
    info = os.lstat(path)
    return info.st_ino, info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode), path.read_bytes()


def sticky_words(path, owner_name, act="replace"):
    return (f"{path} is {owner_name}'s, in {path.parent}, a folder where only a file's owner may {act} it: "
            f"ask {owner_name} to remove it (rm {kernel_word(path)}), or write to another folder")


def name_of(uid):
    return "root" if uid == ROOT else NAMES[uid]


SETTING = pathlib.Path("/proc/sys/fs/protected_regular")
# How long another process may hold the setting before a test fails: each holds it
# for one question to the kernel, a few forks.
SETTING_WAIT_SECONDS = 60


@contextlib.contextmanager
def protected_regular(value):
    """The kernel's own rule for files in sticky folders set to `value` while the block runs,
    and put back exactly as it was."""
    # The setting is the whole machine's, and a test of another worker, or of another run of
    # the suite (CI runs two CPythons' at once), may be setting it too: each holds a lock on
    # the setting's own file while it sets it, asks the kernel and puts back what it found,
    # so none takes another's value for the one to put back, nor puts its own back while
    # another asks. That file is the same for every process of the machine whatever its
    # TMPDIR, and nobody can plant or replace it. An flock, as a lock of fcntl would not be:
    # it stays held where this process opens and closes the same file again to write the
    # setting, and where a child forked to ask the kernel ends.
    try:
        lock = os.open(SETTING, os.O_RDONLY | os.O_CLOEXEC)
    except OSError as error:
        pytest.skip(f"fs.protected_regular cannot be set here ({error.strerror})")
    # A process killed while it holds the setting leaves a record of the value to put back, which
    # the next to take the lock, or the guardian of the process that died, puts back
    # (left_as_found.py).
    try:
        waiting.lock_waiting_at_most(lock, SETTING_WAIT_SECONDS, SETTING)
        with contextlib.ExitStack() as changed:
            try:
                earlier = changed.enter_context(left_as_found.setting_changed(SETTING, value))
            except OSError as error:
                pytest.skip(f"fs.protected_regular cannot be set here ({error.strerror})")
            yield
        assert SETTING.read_text() == earlier, f"{SETTING} was not put back to {earlier.strip()}"
    finally:
        os.close(lock)


FOLDERS = [(0o1777, ROOT), (0o1777, LEAD), (0o1775, ROOT), (0o1770, LEAD), (0o1755, LEAD), (0o3770, ROOT)]
OWNERS = [ROOT, LEAD, MEMBER, NEIGHBOUR]
WRITERS = [ROOT, LEAD, MEMBER]


def kernel_lets(writer, target):
    """Whether the kernel lets `writer` open the existing `target` to write (O_CREAT, as
    open(path, "w") asks) and rename a new file over it, asked of the kernel itself on a twin
    of the file beside it, so the file stays as it is: True, False, or "folder" where the
    writer may not make a file in its folder at all."""
    twin = target.with_name("twin-" + target.name)
    shutil.copy2(target, twin)
    info = os.stat(target)
    os.chown(twin, info.st_uid, info.st_gid)
    twin.chmod(stat.S_IMODE(info.st_mode))

    def opened():
        os.close(os.open(twin, os.O_WRONLY | os.O_CREAT))

    def renamed():
        new = twin.with_name("new-" + target.name)
        try:
            os.close(os.open(new, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
        except PermissionError:
            raise LookupError("folder") from None
        try:
            os.rename(new, twin)
        finally:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(new)

    answers = as_user(writer, opened), as_user(writer, renamed)
    with contextlib.suppress(FileNotFoundError):
        os.unlink(twin)
    assert all(a in (None, "EACCES", "EPERM", "folder") for a in answers), answers
    return "folder" if answers[1] == "folder" else answers == (None, None)


def a_save_in_a_sticky_folder(place, result, call, folder_mode, folder_owner, file_owner, writer):
    """One row: the kernel's answer, then the module's, for `writer` saving over a file of
    `file_owner` in a folder of `folder_owner` and `folder_mode`."""
    save, name, _ = calls(result)[call]
    folder = lab_folder(place / f"{call}-{folder_mode:o}-{folder_owner}-{file_owner}-{writer}",
                        folder_owner, folder_mode)
    target = planted(folder, name, file_owner)
    with protected_regular(2):
        lets = kernel_lets(writer, target)
    before, listed = seen(target), sorted(os.listdir(folder))
    told = as_user(writer, lambda: save(folder))
    label = (f"{WHO[writer]} saving over {WHO[file_owner]}'s {name} in {WHO[folder_owner]}'s "
             f"{folder_mode:o} folder")
    if lets == "folder":
        # The folder's owner gives the lab's group, which the writer is in, write on the folder: the
        # exact command, never the others' class.
        assert told is not None and f"as this user may not create files in {folder}: ask " \
            f"{name_of(folder_owner)} for write permission (chmod g+w {kernel_word(folder)}), or write to another " \
            "folder" in told, f"{label}: {told}"
    elif lets:
        assert told is None, f"{label}: the kernel lets it, the module refused: {told}"
        after = os.stat(target)
        assert after.st_uid == (file_owner if writer == ROOT else writer), label
        assert target.read_bytes() != b"planted\n", label
    else:
        assert told is not None and told.endswith(sticky_words(target, name_of(file_owner))), f"{label}: {told}"
        assert seen(target) == before, label
        assert sorted(os.listdir(folder)) == listed, f"{label}: a file was placed"


def folder_id(folder):
    mode, owner = folder
    return f"{mode:o} {WHO[owner]}'s"


@pytest.mark.parametrize("folder_mode,folder_owner", FOLDERS, ids=list(map(folder_id, FOLDERS)))
def test_a_plate_in_a_sticky_folder_is_replaced_only_where_the_kernel_lets_its_saver_write_it(
        place, result, folder_mode, folder_owner):
    for file_owner in OWNERS:
        for writer in WRITERS:
            a_save_in_a_sticky_folder(place, result, "save_plate", folder_mode, folder_owner, file_owner, writer)


@pytest.mark.parametrize("call", ["write_csv", "write_parquet"])
@pytest.mark.parametrize("folder_mode,folder_owner", FOLDERS[::3], ids=list(map(folder_id, FOLDERS[::3])))
def test_a_run_in_a_sticky_folder_replaces_a_file_only_where_the_kernel_lets_its_writer_write_it(
        place, result, call, folder_mode, folder_owner):
    if call not in calls(result):
        pytest.skip("pyarrow is not installed")
    for file_owner in (ROOT, LEAD, NEIGHBOUR):
        for writer in WRITERS:
            a_save_in_a_sticky_folder(place, result, call, folder_mode, folder_owner, file_owner, writer)


@pytest.mark.parametrize("writer", WRITERS, ids=WHO.get)
def test_a_stale_table_a_neighbour_planted_in_a_sticky_folder_is_not_removed_by_any_writer(
        place, result, writer):
    # A run without aggregate rows removes the aggregates.csv an earlier run left; in a
    # drop folder of the lead's, one the neighbour put there stays the neighbour's.
    folder = lab_folder(place / "drop", LEAD, 0o1777)
    probe = place / "probe"
    names = [pathlib.Path(p).name for p in result.write_csv(probe)]
    if "aggregates.csv" in names:
        pytest.skip("this run has aggregate rows, and so removes no aggregates.csv")
    stale = planted(folder, "aggregates.csv", NEIGHBOUR)
    before = seen(stale)
    told = as_user(writer, lambda: result.write_csv(folder))
    assert told is not None and told.endswith(sticky_words(stale, name_of(NEIGHBOUR), "remove")), told
    assert seen(stale) == before
    assert os.listdir(folder) == ["aggregates.csv"]
    # Followed: the neighbour removes it, and the run is written.
    assert as_user(NEIGHBOUR, lambda: os.remove(stale)) is None
    assert as_user(writer, lambda: result.write_csv(folder)) is None
    assert sorted(os.listdir(folder)) == sorted(names)


@pytest.mark.parametrize("mode", [0o666, 0o600], ids=["0666", "0600"])
@pytest.mark.parametrize("writer,folder_owner", [(ROOT, ROOT), (LEAD, LEAD), (MEMBER, ROOT)],
                         ids=["root in the system's drop folder", "the lead in the lead's drop folder",
                              "a member in the system's drop folder"])
def test_a_plate_planted_in_a_drop_folder_is_refused_and_saved_once_its_owner_removed_it(
        place, writer, folder_owner, mode):
    # Planted open to all, or for the neighbour alone: either way only its removal helps.
    folder = lab_folder(place / "drop", folder_owner, 0o1777)
    plate = planted(folder, f"{PLATE}.toml", NEIGHBOUR, mode, '[acquisition]\ntare_state = "planted"\n')
    before = seen(plate)
    save = lambda: tavrolin.save_plate(PLATE, tavrolin.Acquisition(tare_state="zeroed"), folder)  # noqa: E731
    told = as_user(writer, save)
    assert told is not None and told.endswith(sticky_words(plate, name_of(NEIGHBOUR))), told
    assert seen(plate) == before
    assert as_user(NEIGHBOUR, lambda: os.remove(plate)) is None
    assert as_user(writer, save) is None
    info = os.stat(plate)
    # The new plate is the saver's, as open() under the umask makes it: the neighbour may
    # not write it.
    assert (info.st_uid, stat.S_IMODE(info.st_mode)) == (writer, 0o644)
    assert as_user(NEIGHBOUR, lambda: open(plate, "a").close()) == "EACCES"
    assert tavrolin.Plate.saved(PLATE, folder).acquisition.tare_state == "zeroed"


def test_a_colleague_told_to_ask_the_owner_of_a_plate_in_a_drop_folder_is_told_what_makes_the_save_work(
        place):
    # Saved by its owner under umask 022, so the colleague may not write it either: the
    # remedy given is the one that, followed, lets the colleague's save succeed.
    folder = place / "drop"
    folder.mkdir()
    folder.chmod(0o1777)
    save = lambda: tavrolin.save_plate(PLATE, tavrolin.Acquisition(tare_state="by a member"), folder)  # noqa: E731
    assert as_user(LEAD, lambda: tavrolin.save_plate(PLATE, tavrolin.Acquisition(), folder)) is None
    plate = folder / f"{PLATE}.toml"
    assert stat.S_IMODE(os.stat(plate).st_mode) == 0o644
    told = as_user(MEMBER, save)
    assert told is not None and told.endswith(sticky_words(plate, name_of(LEAD))), told
    assert as_user(LEAD, lambda: os.remove(plate)) is None
    assert as_user(MEMBER, save) is None
    assert os.stat(plate).st_uid == MEMBER


def rights(path):
    """What each user of the lab may do with `path`, as the kernel answers each of them."""
    def may(mode):
        return lambda: os.close(os.open(path, mode))
    return {uid: (as_user(uid, may(os.O_RDONLY)) is None, as_user(uid, may(os.O_WRONLY)) is None)
            for uid in (LEAD, MEMBER, NEIGHBOUR)}


@pytest.mark.parametrize("writer", [LEAD, MEMBER, ROOT], ids=WHO.get)
def test_a_plate_with_a_second_name_is_made_a_file_of_its_own_by_whom_the_sentence_names(place, writer):
    # The lead's plate in the lab's folder, which the group may write, with a second name
    # outside it; the lead (or the superuser, whose copy keeps its owner too) copies it, the
    # member is told to ask the lead.
    folder = lab_folder(place / "plates", ROOT, 0o2775)
    plate = planted(folder, f"{PLATE}.toml", LEAD, 0o664, '[acquisition]\ntare_state = "zeroed"\n')
    os.chown(plate, LEAD, LAB)
    other = place / "kept.toml"
    os.link(plate, other)
    had = rights(plate)
    save = lambda: tavrolin.save_plate(PLATE, tavrolin.Acquisition(tare_state="by a member"), folder)  # noqa: E731
    told = as_user(writer, save)
    # Named by the writer's own path where the writer copies it, by the kernel's where another does.
    named = kernel_word if writer == MEMBER else shell_word
    place, made = named(plate), named(plate.with_name(f".{plate.name}.XXXXXX"))
    command = (f't=$(mktemp -- {made}) && cp -a -T --remove-destination -- {place} "$t" && '
               f'mv -f -T -- "$t" {place} || (rm -f -- "$t" && false)')
    how = f"make it a file of its own ({command})"
    asked = f"ask {name_of(LEAD)} to {how}" if writer == MEMBER else how
    assert told is not None and told.endswith(
        f"{plate} has 2 names, and replacing it would leave the other names holding the earlier content: "
        f"{asked}, or write to another folder"), told
    # Followed as written, pasted into sh by whom it names, under that user's umask: it leaves
    # nothing beside the plate.
    follower = LEAD if writer == MEMBER else writer
    assert as_user(follower, lambda: subprocess.run(["sh", "-c", command], check=True)) is None
    assert sorted(os.listdir(folder)) == [f"{PLATE}.toml"]
    assert rights(plate) == had
    assert os.stat(plate).st_nlink == 1
    assert as_user(writer, save) is None
    assert rights(plate) == had
    assert other.read_text() == '[acquisition]\ntare_state = "zeroed"\n'
    assert tavrolin.Plate.saved(PLATE, folder).acquisition.tare_state == "by a member"


def attr_installed_first():
    """The superuser's install of the attr package, said before its setfattr where this machine has
    none where a login shell looks (Debian 12 installs attr only on request)."""
    if shutil.which("setfattr", path=LOGIN_PATH):
        return ""
    return "ask the superuser to install the attr package (apt-get install attr), and "


@pytest.mark.parametrize("attribute", ["security.tavrolin", "trusted.tavrolin"])
@pytest.mark.parametrize("writer", [LEAD, MEMBER], ids=WHO.get)
def test_a_plate_with_an_attribute_only_the_superuser_gives_sends_its_saver_to_the_superuser(
        disk, place, attribute, writer):
    folder = lab_folder(place / "plates", ROOT, 0o2775)
    plate = planted(folder, f"{PLATE}.toml", LEAD, 0o664, '[acquisition]\ntare_state = "zeroed"\n')
    try:
        os.setxattr(plate, attribute, b"kept")
    except OSError as error:
        pytest.skip(f"{disk.name} keeps no {attribute} ({error.strerror})")
    def shown_to_its_owner():
        if attribute not in os.listxattr(plate):
            raise LookupError("unlisted")

    if as_user(LEAD, shown_to_its_owner) is not None:
        pytest.skip(f"{disk.name} does not show {attribute} to the file's owner, who then neither sees nor keeps it")
    save = lambda: tavrolin.save_plate(PLATE, tavrolin.Acquisition(tare_state="saved"), folder)  # noqa: E731
    told = as_user(writer, save)
    assert told is not None and told.endswith(
        f"{plate} has the extended attribute {attribute}, which only the superuser can give a file, so a new "
        f"file of this user's cannot have it: {attr_installed_first()}ask the superuser to remove the attribute "
        f"(setfattr -h -x {attribute} {kernel_word(plate)}), or write to another folder"), told
    assert os.getxattr(plate, attribute) == b"kept"
    # Followed: the superuser removes it, and the save succeeds.
    os.removexattr(plate, attribute)
    assert as_user(writer, save) is None
    assert tavrolin.Plate.saved(PLATE, folder).acquisition.tare_state == "saved"


# A save into a lab's drop folder (1733: anyone may put a file in, nobody but its owner
# list it), by a member who may write and search it but not read it, so cannot open it to
# flush it: traced (strace), every name the save places, removes or makes in a folder is
# followed by a flush that reaches the disk (of that folder, or of its whole file system
# through a file there) before the save returns.
STRACED = "rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,fsync,fdatasync,syncfs,sync,write"
RETURNED = "tavrolin: the save returned"
TRACED_SAVE = """
import os, sys, tavrolin
uid, group, act, folder = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
os.setgroups([group]); os.setgid(uid); os.setuid(uid); os.umask(0o022)
if act == "forget":
    tavrolin.forget_plate(sys.argv[5], folder)
else:
    tavrolin.save_plate(sys.argv[5], tavrolin.Acquisition(tare_state="dropped"), folder)
os.write(1, sys.argv[6].encode())
"""
# What the trace shows a call acting on: a folder's descriptor with its path (strace -y),
# or a path from the current folder.
_AT = r'(?:\d+<(?P<{0}>[^>]*)>|AT_FDCWD)'
_CHANGES = [  # a call that changes a folder's names, and where its folder is read from
    (re.compile(r'\brename(?:at2?)?\((?:' + _AT.format("held") + r', )?"(?P<name>[^"]*)"'), "rename"),
    (re.compile(r'\bunlink(?:at)?\((?:' + _AT.format("held") + r', )?"(?P<name>[^"]*)"'), "removal"),
    (re.compile(r'\bmkdir(?:at)?\((?:' + _AT.format("held") + r', )?"(?P<name>[^"]*)"'), "folder made"),
]
# A flush that returned 0, of the file or folder open as a descriptor strace shows with its
# path ("(deleted)" after it where the file has no name, or not that one).
_FSYNC = re.compile(r'\bfsync\(\d+<(?P<path>[^>]*)>(?:\(deleted\))?\) = 0\b')
_SYNCFS = re.compile(r'\bsyncfs\(\d+<(?P<path>[^>]*)>(?:\(deleted\))?\) = 0\b')


def changes_unflushed(trace, disk):
    """Each change of names in a folder on `disk` that the trace shows no flush of reaching the
    disk after, up to the save's return, in words; and how many changes it shows."""
    pending, count, returned = [], 0, False
    for line in trace.splitlines():
        if RETURNED in line:
            returned = True
            break
        for pattern, kind in _CHANGES:
            found = pattern.search(line)
            if found and line.rstrip().endswith("= 0"):
                name = found["name"]
                folder = found["held"] if found["held"] and not name.startswith("/") else os.path.dirname(name)
                if folder == disk or folder.startswith(disk + "/"):
                    pending.append((folder, f"{kind} of {name} in {folder}"))
                    count += 1
        if found := _FSYNC.search(line):
            pending = [(f, words) for f, words in pending if f != found["path"]]
        if (found := _SYNCFS.search(line)) and found["path"].startswith(disk + "/"):
            pending = []
    if not returned:
        return ["the save never returned"], count
    return [words for _, words in pending], count


SAVES_INTO_A_DROP_FOLDER = {  # what is laid out first (by the member), what the member does traced
    "a plate saved": (None, ("save", "")),
    "a plate replaced": (("save", ""), ("save", "")),
    "a plate forgotten": (("save", ""), ("forget", "")),
    "a plate saved in folders made for it": (None, ("save", "lab/plates")),
}


@pytest.mark.parametrize("case", SAVES_INTO_A_DROP_FOLDER)
def test_a_save_into_a_folder_its_writer_may_not_read_is_on_the_disk_before_it_returns(disk, place, case):
    strace = shutil.which("strace", path=os.environ.get("PATH", "") + ":/usr/bin:/bin")
    if strace is None:
        pytest.skip("strace is not installed")
    drop = lab_folder(place / "drop", LEAD, 0o1733)
    # The kernel itself keeps the member from reading it, and lets it write and search.
    assert as_user(MEMBER, lambda: os.listdir(drop)) == "EACCES"
    assert as_user(MEMBER, lambda: os.close(os.open(drop / "probe", os.O_WRONLY | os.O_CREAT))) is None
    os.remove(drop / "probe")
    first, (act, below) = SAVES_INTO_A_DROP_FOLDER[case]
    folder = drop / below if below else drop
    save = lambda: tavrolin.save_plate(PLATE, tavrolin.Acquisition(tare_state="laid out"), folder)  # noqa: E731
    if first is not None:
        assert as_user(MEMBER, save) is None
    log = place / "trace"
    ran_traced = subprocess.run(
        [strace, "-f", "-y", "-q", "-e", "signal=none", "-e", f"trace={STRACED}", "-o", str(log),
         sys.executable, "-c", TRACED_SAVE, str(MEMBER), str(LAB), act, str(folder), PLATE, RETURNED],
        capture_output=True, text=True)
    if ran_traced.returncode != 0 and "ptrace" in ran_traced.stderr and not log.exists():
        pytest.skip(f"tracing is not permitted here ({ran_traced.stderr.strip()})")
    assert ran_traced.returncode == 0, ran_traced.stderr
    unflushed, changes = changes_unflushed(log.read_text(), str(disk))
    assert changes > 0, f"{case}: the trace shows no change of names on {disk}"
    assert not unflushed, (f"{case}, on {disk.name}: reported done before these reached the disk: "
                           + "; ".join(unflushed))
    plate = folder / f"{PLATE}.toml"
    if act == "forget":
        assert not plate.exists()
    else:
        assert tavrolin.Plate.saved(PLATE, folder).acquisition.tare_state == "dropped"
