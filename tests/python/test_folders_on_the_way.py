"""The folders a save needs are made only once every folder and link on the way has been judged
as the write would judge it: a refused write makes no folder anywhere, and a folder this user may
not enter or make in is named with what to do, by the user who meets it."""

import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

import other_users
import tavrolin
from other_users import parquet_writer
from remedies import Accounts, kernel_word

LAB, WRITER, NEIGHBOUR, OUTSIDER, OWNER = 65540, 65541, 65542, 65543, 65544
# As the system's databases name them: a sentence asks only a user the system has an entry for (one
# it has none for never acts), so each is given one.
NAMES = {WRITER: "writer", NEIGHBOUR: "neighbour", OUTSIDER: "outsider", OWNER: "owner"}
ACQUISITION = tavrolin.Acquisition(tare_state="zeroed")
# What a refusal says of a folder this user may not enter: the kernel hides what it holds.
HIDDEN = ", and what it holds, hidden from this user, is judged once this user may enter it"

pytestmark = [pytest.mark.same_under_every_cpython,
              pytest.mark.skipif(os.geteuid() != 0, reason="files of other users are made only by the superuser")]


@pytest.fixture
def people(tmp_path):
    """The test's users and the lab's group in the system's databases, as each child of the test
    sees them (an overlay on /etc of the child's own: the machine's databases stay as they are); a
    test adds each membership its users have."""
    folder = tmp_path / "databases"
    folder.mkdir()
    return Accounts(folder, NAMES, {LAB: ("lab", [])})


def as_user(people, user, work, mask=0o022):
    """What `work()` raised, in words, run as `user` with the groups the databases give it at login
    (so that its session and the databases agree); None where it returned."""
    return other_users.as_user(user, people.at_login(user), work, mask, enter=people.enter)


def ran_as(people, user, *command):
    """`command` run by `user`, as a sentence asks it of that user, in the test's databases."""
    def run():
        done = subprocess.run(list(command), capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(command)}: {done.stderr.strip()}")
    assert as_user(people, user, run) is None


@pytest.fixture
def root():
    # pytest's own temporary folders are closed to other users.
    folder = pathlib.Path(tempfile.mkdtemp())
    folder.chmod(0o755)
    try:
        yield folder
    finally:
        shutil.rmtree(folder)


def tree(folder):
    """Every entry under `folder`, with its kind and owner."""
    out = {}
    for at, folders, files in os.walk(folder):
        for name in folders + files:
            info = os.lstat(os.path.join(at, name))
            out[os.path.relpath(os.path.join(at, name), folder)] = (info.st_mode, info.st_uid)
    return out


def writes(result):
    """Each call that needs folders made, by name, taking the folder it writes into."""
    calls = {
        "save_plate": lambda folder: tavrolin.save_plate("lab", ACQUISITION, folder),
        "write_csv": lambda folder: result.write_csv(folder),
    }
    write_parquet = parquet_writer(result)
    if write_parquet is not None:
        calls["write_parquet"] = write_parquet
    return calls


def refusal_of(call, folder, words):
    """The whole text a call's refusal carries, `words` being the reason."""
    if call == "save_plate":
        return f"TrialError: {folder / 'lab.toml'} could not be read: lab cannot be written: {words}"
    return f"WriteError: writing {folder}: {words}"


# ---------------------------------------------------------------------------
# A neighbour's link in a sticky folder is judged before anything is made.

STICKY = {"group": (0o3770, LAB), "world": (0o1777, 0)}


@pytest.mark.parametrize("writer", ["member", "root"])
@pytest.mark.parametrize("target", ["the writer's home", "elsewhere"])
@pytest.mark.parametrize("sticky", list(STICKY))
@pytest.mark.parametrize("way", ["the link", "a link of the writer's to the link"])
@pytest.mark.parametrize("below", ["plates", "run1/out"])
@pytest.mark.parametrize("call", ["save_plate", "write_csv", "write_parquet"])
def test_no_folder_is_made_through_a_neighbours_link_in_a_sticky_folder(
        one_trial_result, root, people, writer, target, sticky, way, below, call):
    calls = writes(one_trial_result)
    if call not in calls:
        pytest.skip("pyarrow is not installed")
    user = WRITER if writer == "member" else 0
    # The writer and the neighbour are the lab's, whose shared folder it is.
    people.add(WRITER, LAB)
    people.add(NEIGHBOUR, LAB)
    mode, group = STICKY[sticky]
    shared = root / "shared"
    shared.mkdir()
    os.chown(shared, 0, group)
    shared.chmod(mode)
    home = root / "home"
    home.mkdir()
    os.chown(home, user, user)
    home.chmod(0o700)
    # A folder anybody may make folders in, where the writer has no business.
    elsewhere = root / "elsewhere"
    elsewhere.mkdir()
    elsewhere.chmod(0o777)
    (home / "notes.txt").write_text("the writer's notes\n")
    link = shared / "proj"
    link.symlink_to(home if target == "the writer's home" else elsewhere)
    os.lchown(link, NEIGHBOUR, NEIGHBOUR)
    named = link
    if way == "a link of the writer's to the link":
        # The writer's own link is followed; the neighbour's it leads to is not.
        named = shared / "mine"
        named.symlink_to("proj")
        os.lchown(named, user, user)
    before = tree(root)
    folder = named / below
    told = as_user(people, user, lambda: calls[call](folder))
    words = (f"{link} is {NAMES[NEIGHBOUR]}'s link in {shared}, a folder with the sticky bit, where only this "
             f"user's links and the folder owner's are followed: ask {NAMES[NEIGHBOUR]} to remove it (rm "
             f"{kernel_word(link)}), or write to another folder")
    assert told == refusal_of(call, folder, words)
    assert tree(root) == before


@pytest.mark.parametrize("there", [True, False], ids=["to a folder", "to nothing"])
@pytest.mark.parametrize("call", ["save_plate", "write_csv", "write_parquet"])
def test_the_writers_own_link_in_a_sticky_folder_is_followed_and_only_what_is_missing_below_it_made(
        one_trial_result, root, people, there, call):
    calls = writes(one_trial_result)
    if call not in calls:
        pytest.skip("pyarrow is not installed")
    shared = root / "shared"
    shared.mkdir()
    os.chown(shared, 0, LAB)
    shared.chmod(0o3770)
    home = root / "home"
    home.mkdir()
    os.chown(home, WRITER, WRITER)
    link = shared / "proj"
    # A link to a folder that is not there is not made into one, as os.makedirs() makes none.
    link.symlink_to(home if there else home / "gone" / "deeper")
    os.lchown(link, WRITER, WRITER)
    before = tree(root)
    people.add(WRITER, LAB)
    told = as_user(people, WRITER, lambda: calls[call](link / "run1" / "out"))
    made = home / "run1" / "out"
    if there:
        assert told is None
        assert made.is_dir() and os.stat(made).st_uid == WRITER and os.listdir(made)
    else:
        words = (f"{link} is a link to {home / 'gone'}, which is not there, so nothing is written through it: "
                 "make that folder, or write to another folder")
        if call == "save_plate":
            assert told == (f"TrialError: {link / 'run1' / 'out'} could not be read: the folder saved plates live "
                            f"in cannot be made: {words}")
        else:
            assert told == f"WriteError: writing {link / 'run1' / 'out'}: {words}"
        assert tree(root) == before


# ---------------------------------------------------------------------------
# A folder this user may not enter or make in: named, with a remedy that works
# when its user follows it.

def group_folder(root):
    """The lab's folder, 2770 root:lab, its plates folder made by a member."""
    lab = root / "lab"
    lab.mkdir()
    os.chown(lab, 0, LAB)
    lab.chmod(0o2770)
    return lab


@pytest.mark.parametrize("made", [True, False], ids=["plates made", "plates not made"])
@pytest.mark.parametrize("call", ["save_plate", "write_csv", "write_parquet"])
def test_a_user_not_yet_in_the_lab_is_told_to_join_it_and_then_saves(one_trial_result, root, people, made, call):
    calls = writes(one_trial_result)
    if call not in calls:
        pytest.skip("pyarrow is not installed")
    lab = group_folder(root)
    folder = lab / "plates"
    people.add(OWNER, LAB)
    if made:
        # By a member whose umask lets the group write what it makes.
        assert as_user(people, OWNER, lambda: folder.mkdir(), mask=0o002) is None
    before = tree(root)
    told = as_user(people, WRITER, lambda: calls[call](folder))
    words = (f"{lab} is root's, and this user may not enter it, so nothing is written in it{HIDDEN}: ask the "
             f"superuser to add this user to group lab (usermod -aG lab {NAMES[WRITER]}), whose members may enter "
             f"{lab}, then log in again, or write to another folder")
    assert told == refusal_of(call, folder, words)
    assert tree(root) == before
    # Followed: the user, added to the group and logged in again, saves.
    people.add(WRITER, LAB)
    assert as_user(people, WRITER, lambda: calls[call](folder)) is None


def member_of(call, folder):
    """The first file a call writes in `folder`."""
    return folder / {"save_plate": "lab.toml", "write_csv": "run.json", "write_parquet": "results.parquet"}[call]


@pytest.mark.parametrize("named", ["a folder in it", "the folder itself"])
@pytest.mark.parametrize("mode", [0o700, 0o750])
@pytest.mark.parametrize("call", ["save_plate", "write_csv", "write_parquet"])
def test_a_folder_of_anothers_is_named_with_each_step_its_owner_can_take(one_trial_result, root, people, named,
                                                                          mode, call):
    calls = writes(one_trial_result)
    if call not in calls:
        pytest.skip("pyarrow is not installed")
    theirs = root / "theirs"
    theirs.mkdir()
    os.chown(theirs, OWNER, OWNER)
    theirs.chmod(mode)
    folder = theirs / "run" if named == "a folder in it" else theirs
    # The writer is in the owner's group, so 0750 lets it in but not make a folder or file; each
    # step is the group's, the writer's class of the folder, never the others'.
    people.add(WRITER, OWNER)
    run = lambda: as_user(people, WRITER, lambda: calls[call](folder))  # noqa: E731
    owner = NAMES[OWNER]
    before = tree(root)
    told = run()
    if mode == 0o700 and named == "the folder itself":
        # Written in, it wants write as well as search: both asked at once, so one round does.
        words = (f"{theirs} is {owner}'s, and this user may not enter it, so nothing is written in it{HIDDEN}: ask "
                 f"{owner} for search and write permission (chmod g+wx {kernel_word(theirs)}), or write to another "
                 "folder")
        assert told == refusal_of(call, folder, words)
        assert tree(root) == before
        ran_as(people, OWNER, "chmod", "g+wx", str(theirs))
        assert run() is None
        assert os.stat(member_of(call, folder)).st_uid == WRITER
        return
    if mode == 0o700:
        # A folder on the way, whose names the writer may not read: whether a folder is to be made
        # in it is not known, so search alone is asked, and the next sentence says what is left.
        words = (f"{theirs} is {owner}'s, and this user may not enter it, so nothing is written in it{HIDDEN}: ask "
                 f"{owner} for search permission (chmod g+x {kernel_word(theirs)}), or write to another folder")
        assert told == refusal_of(call, folder, words)
        assert tree(root) == before
        ran_as(people, OWNER, "chmod", "g+x", str(theirs))
        before = tree(root)
        told = run()
    if named == "a folder in it":
        words = (f"{folder} is not made, as this user may not create folders in {theirs}: ask {owner} for write "
                 f"permission (chmod g+w {kernel_word(theirs)}), or write to another folder")
        assert told == refusal_of(call, folder, words)
    else:
        member = member_of(call, folder)
        words = (f"{member} is not written, as this user may not create files in {theirs}: ask {owner} for write "
                 f"permission (chmod g+w {kernel_word(theirs)}), or write to another folder")
        shown = folder if call == "save_plate" else member
        assert told == refusal_of(call, shown, words)
    assert tree(root) == before
    # Followed as written: the owner gives its group, the writer's, write permission, and the save is made.
    ran_as(people, OWNER, "chmod", "g+w", str(theirs))
    assert run() is None
    assert os.stat(member_of(call, folder)).st_uid == WRITER


def test_a_user_of_the_folders_group_kept_out_by_its_acl_is_told_to_ask_the_owner(one_trial_result, root, people):
    if shutil.which("setfacl") is None:
        pytest.skip("setfacl (the acl package) is not installed")
    theirs = root / "theirs"
    theirs.mkdir()
    os.chown(theirs, OWNER, OWNER)
    theirs.chmod(0o770)
    if subprocess.run(["setfacl", "-m", f"u:{WRITER}:---", str(theirs)]).returncode != 0:
        pytest.skip("this file system keeps no ACL")
    folder = theirs / "plates"
    # In the folder's group, so joining it is no remedy; nor is any chmod, its own entry deciding: the
    # owner changes that entry. A folder on the way, whose names the writer may not read: search
    # alone is asked, and once the writer may enter, the next sentence asks the write it still needs.
    people.add(WRITER, OWNER)
    run = lambda: as_user(people, WRITER, lambda: tavrolin.save_plate("lab", ACQUISITION, folder))  # noqa: E731
    owner, writer = NAMES[OWNER], NAMES[WRITER]
    words = (f"{theirs} is {owner}'s, and this user may not enter it, so nothing is written in it{HIDDEN}: ask "
             f"{owner} for search permission (setfacl -m u:{writer}:x {kernel_word(theirs)}), or write to another "
             "folder")
    assert run() == refusal_of("save_plate", folder, words)
    # Followed as written: the owner gives this user its way in, then what it needs there.
    ran_as(people, OWNER, "setfacl", "-m", f"u:{writer}:x", str(theirs))
    # The entry naming the writer is what it has there, so it keeps the search it now gives.
    words = (f"{folder} is not made, as this user may not create folders in {theirs}: ask {owner} for search and "
             f"write permission (setfacl -m u:{writer}:wx {kernel_word(theirs)}), or write to another folder")
    assert run() == refusal_of("save_plate", folder, words)
    ran_as(people, OWNER, "setfacl", "-m", f"u:{writer}:wx", str(theirs))
    assert run() is None


def test_a_group_an_acl_larger_than_a_first_read_lets_in_is_the_one_to_join(one_trial_result, root, people):
    if shutil.which("setfacl") is None:
        pytest.skip("setfacl (the acl package) is not installed")
    theirs = root / "lab"
    theirs.mkdir()
    theirs.chmod(0o770)
    # A lab whose folder names each of its many guests: an ACL of some 1.2 KiB, larger than one
    # read of a kilobyte takes; root's own group, which the mode lets in, is no group to join.
    entries = ",".join([f"g:{LAB}:rwx"] + [f"u:{70000 + k}:r-x" for k in range(150)])
    if subprocess.run(["setfacl", "-m", entries, str(theirs)]).returncode != 0:
        pytest.skip("this file system keeps no ACL")
    folder = theirs / "plates"
    run = lambda: as_user(people, WRITER, lambda: tavrolin.save_plate("lab", ACQUISITION, folder))  # noqa: E731
    words = (f"{theirs} is root's, and this user may not enter it, so nothing is written in it{HIDDEN}: ask the "
             f"superuser to add this user to group lab (usermod -aG lab {NAMES[WRITER]}), whose members may enter "
             f"{theirs}, then log in again, or write to another folder")
    assert run() == refusal_of("save_plate", folder, words)
    # Followed: the user, added to the group and logged in again, saves.
    people.add(WRITER, LAB)
    assert run() is None


# ---------------------------------------------------------------------------
# What stands where a folder should: said as what it is, with what to do.

@pytest.mark.parametrize("standing", ["a file", "a link round in a loop"])
@pytest.mark.parametrize("call", ["save_plate", "write_csv", "write_parquet"])
def test_what_stands_where_a_folder_should_is_named_with_what_to_do(one_trial_result, root, people, standing, call):
    calls = writes(one_trial_result)
    if call not in calls:
        pytest.skip("pyarrow is not installed")
    way = root / "way"
    if standing == "a file":
        way.write_text("notes\n")
        words = f"{way} is a file, not a folder, so nothing is written in it: move it elsewhere"
    else:
        way.symlink_to("loop")
        (root / "loop").symlink_to("way")
        words = (f"{way} is a link that leads round in a loop of links, so nothing is written through it: point it "
                 "at a folder or a file")
    words += ", or write to another folder"
    folder = way / "plates"
    before = tree(root)
    told = as_user(people, WRITER, lambda: calls[call](folder))
    if call == "save_plate":
        assert told == f"TrialError: {folder} could not be read: the folder saved plates live in cannot be made: {words}"
    else:
        assert told == f"WriteError: writing {folder}: {words}"
    assert tree(root) == before
