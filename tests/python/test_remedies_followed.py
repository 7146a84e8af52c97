"""Every refusal's remedy works the first time it is followed, by whoever got it.

As the superuser, on tmpfs and on loop-mounted ext4, XFS and btrfs, each set-up of the table is
made for real: users and groups in the system's databases (seen through a mount namespace of the
test's children only, so nothing of the machine's changes), folders and files made by their owners
under their own umasks. Then the writer saves (a plate, a CSV set, a Parquet set) in a child that
takes the writer's ids as at its login. Where the save is refused, the remedies its one sentence
names are read from it and carried out as written, each by the user it names (`chgrp`, `chmod`,
`chattr`, a save by another; "added to group" edits the group database; "log in again" starts the
writer anew with the groups the database gives it; an install makes the package's programs seen),
on the machine as a stock install has it (no acl, no attr), and the save must then succeed, in that one
round. What each user may read and write of every file and folder there, as the kernel answers
that user's own tries, changes only where the remedy meant it to, and not at all by the save.
"""

import dataclasses
import os
import shlex
import shutil
import subprocess

import pytest

import other_users
import tavrolin
from remedies import Accounts, World, as_command, follow, rights
from test_lab_folders import set_ups
from test_sticky_folders import disk  # noqa: F401  (each file system, mounted once for this module)

LAB = 65590
ANA, BEN, GUS, SAM, NEWB = 65591, 65592, 65593, 65594, 65595
NAMES = {0: "root", ANA: "ana", BEN: "ben", GUS: "gus", SAM: "sam", NEWB: "newb"}
PEOPLE = (ANA, BEN, GUS, SAM, NEWB)
# The groups each user's session has at the start: newb was added to the lab after logging in.
SESSION = {ANA: [ANA, LAB], BEN: [BEN, LAB], GUS: [GUS], SAM: [SAM], NEWB: [NEWB]}
pytestmark = [pytest.mark.same_under_every_cpython,
              pytest.mark.skipif(os.geteuid() != 0, reason="users, their files and mounts are taken on only by "
                                                           "the superuser")]


# ---------------------------------------------------------------------------
# The set-ups. Each makes the row's folder as the superuser and its users, and returns the folder
# the writer saves into.

def made(path, owner, group, mode):
    path.mkdir()
    os.chown(path, owner, group)
    path.chmod(mode)
    return path


def first_save(world, user, into, mask):
    assert world.save(user, into, mask) is None, f"{NAMES[user]}'s first save in {into}"


def readme_lab(world, root):
    """The README's lab set-up: its owner's commands, read from the README."""
    folder = made(root / "results", ANA, ANA, 0o770)
    for command in set_ups()["set-group-ID and default ACL"]:
        words = [str(folder) if w == "results" else w for w in shlex.split(command)]
        as_command(world, ANA, *words)
    first_save(world, ANA, folder, 0o022)
    return folder


def guest_by_acl(world, root):
    folder = made(root / "results", ANA, LAB, 0o770)
    as_command(world, ANA, "setfacl", "-m", f"u:gus:rwx", "-d", "-m", "u:gus:rwx", "-d", "-m", "g:lab:rwx",
               str(folder))
    first_save(world, ANA, folder, 0o022)
    return folder


def roots_folder(mode, mask):
    def make(world, root):
        folder = made(root / "drop", 0, LAB, mode)
        first_save(world, ANA, folder, mask)
        return folder
    return make


def lab_files_in_roots_0777(world, root):
    # The owner gives what she saved the lab's group, as a lab would.
    folder = made(root / "drop", 0, LAB, 0o777)
    first_save(world, ANA, folder, 0o000)
    for path in folder.iterdir():
        as_command(world, ANA, "chgrp", "lab", str(path))
    return folder


def flagged_on_the_way(flag):
    def make(world, root):
        lab = made(root / "lab", 0, LAB, 0o2775)
        subprocess.run(["chattr", flag, str(lab)], check=True)
        return lab / "out"
    return make


def acl_shared(world, root):
    # The README's own example: its owner gives one colleague write by an ACL entry.
    folder = made(root / "mine", ANA, ANA, 0o755)
    as_command(world, ANA, "setfacl", "-m", "u:ben:rwx", str(folder))
    first_save(world, ANA, folder, 0o022)
    for path in folder.iterdir():
        as_command(world, ANA, "setfacl", "-m", "u:ben:rw", str(path))
    return folder


def own_read_only(world, root):
    folder = made(root / "mine", BEN, BEN, 0o755)
    first_save(world, BEN, folder, 0o022)
    as_command(world, BEN, "chmod", "a-w", str(folder))
    return folder


def lab_2775(world, root):
    folder = made(root / "lab", 0, LAB, 0o2775)
    first_save(world, ANA, folder, 0o002)
    return folder


def setgid_umask_022(world, root):
    lab = made(root / "lab", 0, LAB, 0o2775)
    first_save(world, ANA, lab / "out", 0o022)
    return lab / "out"


def default_acl_alone(world, root):
    folder = made(root / "results", ANA, ANA, 0o770)
    words = [str(folder) if w == "results" else w for w in shlex.split(set_ups()["default ACL alone"][0])]
    as_command(world, ANA, *words)
    first_save(world, ANA, folder, 0o022)
    return folder


def another_members_own(world, root):
    # Her own group is hers alone, so no remedy names it: an ACL entry naming the writer, whose
    # setfacl a stock machine lacks.
    return made(root / "anas", ANA, ANA, 0o755)


@dataclasses.dataclass(frozen=True)
class Row:
    name: str
    make: object
    writer: int
    refused: bool  # whether the writer's first save is refused; None: as the kernel has it
    # Whether the save is its owner's to make: a replacement by the writer would change what the
    # owner may do, whatever else is done, or the owner's chmod that would let it through would act on
    # whatever another account put in the file's place first (in a folder others may write); elsewhere
    # the remedy lets the writer's own save through.
    theirs: bool = False
    mask: int = 0o022


ROWS = [
    Row("the README's lab, a member", readme_lab, BEN, False),
    Row("the README's lab, a user not in it", readme_lab, SAM, True),
    Row("a guest let in by a named-user ACL entry", guest_by_acl, GUS, True),
    Row("a 0777 folder of root's, a user in no shared group", roots_folder(0o777, 0o000), SAM, True),
    Row("a 2777 folder of root's, a user in no shared group", roots_folder(0o2777, 0o000), SAM, False),
    Row("a 2777 folder of root's, its files saved under umask 022", roots_folder(0o2777, 0o022), SAM, True, True),
    Row("a 2775 folder of the lab's, a member added since login", lab_2775, NEWB, True),
    Row("the lab's files in a 0777 folder, a member added since login", lab_files_in_roots_0777, NEWB, True),
    Row("an immutable folder on the way", flagged_on_the_way("+i"), BEN, True),
    Row("an append-only folder on the way", flagged_on_the_way("+a"), BEN, None),
    Row("a plate shared by an ACL entry in its owner's own folder", acl_shared, BEN, True, True),
    Row("one's own read-only folder", own_read_only, BEN, True),
    Row("a 2775 folder of root's, a user outside its group", lab_2775, SAM, True),
    Row("a set-group-ID folder under umask 022", setgid_umask_022, BEN, True, True),
    Row("a default ACL without the set-group-ID bit", default_acl_alone, BEN, True),
    Row("another member's own folder, on a machine without acl", another_members_own, BEN, True),
]


def calls(result):
    out = {
        "save_plate": lambda folder: tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="zeroed"), folder),
        "write_csv": lambda folder: result.write_csv(folder),
    }
    write_parquet = other_users.parquet_writer(result)
    if write_parquet is not None:
        out["write_parquet"] = write_parquet
    return out


_cases = iter(range(1, 1 << 30))


@pytest.fixture
def root(disk, tmp_path):  # noqa: F811
    """A folder on the file system for one case, and the databases its children see."""
    if shutil.which("setfacl") is None:
        pytest.skip("setfacl (the acl package) is not installed")
    case = disk / f"case-{next(_cases)}"
    case.mkdir()
    case.chmod(0o755)
    try:
        yield case
    finally:
        subprocess.run(["chattr", "-R", "-i", "-a", str(case)], capture_output=True)
        shutil.rmtree(case, ignore_errors=True)


def changed(before, after):
    return {key: (before[key], after[key]) for key in before if key in after and before[key] != after[key]}


@pytest.mark.parametrize("row", ROWS, ids=[row.name for row in ROWS])
@pytest.mark.parametrize("call", ["save_plate", "write_csv", "write_parquet"])
def test_each_refusal_s_remedy_followed_once_by_whom_it_names_lets_the_save_through(
        one_trial_result, disk, root, tmp_path, row, call):  # noqa: F811
    todo = calls(one_trial_result)
    if call not in todo:
        pytest.skip("pyarrow is not installed")
    databases = tmp_path / "databases"
    databases.mkdir()
    accounts = Accounts(databases, {user: NAMES[user] for user in PEOPLE}, {LAB: ("lab", [ANA, BEN, NEWB])})
    world = World(accounts, {user: list(groups) for user, groups in SESSION.items()}, todo[call])
    into = row.make(world, root)
    if world.run(0, lambda: None) is not None:
        pytest.skip("no mount namespace can be made here")
    label = f"{disk.name}, {row.name}, {call}"
    before = rights(world, root)
    told = world.save(row.writer, into, row.mask)
    if row.refused is not None:
        assert (told is not None) == row.refused, f"{label}: {told}"
    if told is None:
        assert not changed(before, rights(world, root)), f"{label}: the save changed who may do what"
        return
    did = follow(world, row.writer, told, into)
    assert (did.saved_by is not None) == row.theirs, f"{label}: {told}"
    remedied = rights(world, root)
    for (user, path), (was, now) in changed(before, remedied).items():
        meant = path in did.targets or (did.writer_regrouped and user == row.writer) or did.saved_by is not None
        assert meant, f"{label}: following {told!r} changed what {NAMES[user]} may do with {path}: {was} -> {now}"
        assert all(n or not w for w, n in zip(was, now)), \
            f"{label}: following {told!r} took from {NAMES[user]} on {path}: {was} -> {now}"
    if did.saved_by is None:
        again = world.save(row.writer, into, row.mask)
        assert again is None, f"{label}: refused {told!r}, followed, then refused again: {again!r}"
    assert not changed(remedied, rights(world, root)), f"{label}: the save after the remedy changed who may do what"
