"""Every refusal's remedy works the first time it is followed, by whoever got it.

As the superuser, on tmpfs and on loop-mounted ext4, XFS and btrfs, each set-up of the table is
made for real: users and groups in the system's databases (seen through a mount namespace of the
test's children only, so nothing of the machine's changes), folders and files made by their owners
under their own umasks. Then the writer saves (a plate, a CSV set, a Parquet set) in a child that
takes the writer's ids as at its login. Where the save is refused, the remedies its one sentence
names are read from it and carried out as written, each by the user it names (`chgrp`, `chmod`,
`chattr`, a save by another; "added to group" edits the group database; "log in again" starts the
writer anew with the groups the database gives it), and the save must then succeed, in that one
round. What each user may read and write of every file and folder there, as the kernel answers
that user's own tries, changes only where the remedy meant it to, and not at all by the save.
"""

import contextlib
import ctypes
import dataclasses
import errno
import os
import pathlib
import re
import shlex
import shutil
import subprocess

import pytest

import other_users
import tavrolin
from test_lab_folders import set_ups
from test_rights_the_kernel_grants import User
from test_rights_the_kernel_grants import as_user as answered_as
from test_sticky_folders import disk  # noqa: F401  (each file system, mounted once for this module)

LAB = 65590
ANA, BEN, GUS, SAM, NEWB = 65591, 65592, 65593, 65594, 65595
NAMES = {0: "root", ANA: "ana", BEN: "ben", GUS: "gus", SAM: "sam", NEWB: "newb", LAB: "lab"}
IDS = {name: number for number, name in NAMES.items()}
PEOPLE = (ANA, BEN, GUS, SAM, NEWB)
# The groups each user's session has at the start: newb was added to the lab after logging in.
SESSION = {ANA: [ANA, LAB], BEN: [BEN, LAB], GUS: [GUS], SAM: [SAM], NEWB: [NEWB]}
DATABASE = {ANA: [LAB], BEN: [LAB], GUS: [], SAM: [], NEWB: [LAB]}
ELSEWHERE = ", or write to another folder"

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="users, their files and mounts are taken on only by "
                                                          "the superuser")


class Accounts:
    """The password and group databases with this test's users in them, as copies under `folder`
    that each child of the test binds over the system's own in a mount namespace of its own."""

    def __init__(self, folder):
        self.passwd = folder / "passwd"
        self.group = folder / "group"
        self.members = {LAB: [user for user, groups in DATABASE.items() if LAB in groups]}
        taken = {line.split(":")[2] for line in open("/etc/passwd") if line.count(":") >= 2}
        for number in (*PEOPLE, LAB):
            if str(number) in taken:
                pytest.skip(f"user {number}, which the test makes, has an entry here already")
        with open("/etc/passwd") as system, open(self.passwd, "w") as copy:
            copy.write(system.read())
            for user in PEOPLE:
                copy.write(f"{NAMES[user]}:x:{user}:{user}::/nonexistent:/usr/sbin/nologin\n")
        self.write_groups()
        folder.chmod(0o755)

    def write_groups(self):
        with open("/etc/group") as system:
            lines = system.read()
        lines += "".join(f"{NAMES[user]}:x:{user}:\n" for user in PEOPLE)
        lines += f"lab:x:{LAB}:{','.join(NAMES[u] for u in self.members[LAB])}\n"
        self.group.write_text(lines)
        self.group.chmod(0o644)
        self.passwd.chmod(0o644)

    def add(self, user, group):
        """`user` added to `group` in the database, as `usermod -aG` does."""
        if user not in self.members[group]:
            self.members[group].append(user)
        self.write_groups()

    def at_login(self, user):
        """The groups the database gives `user` now, as a new login takes them."""
        return sorted({user, *(g for g, members in self.members.items() if user in members)})

    def enter(self):
        """In a child: the copies bound over the system's databases, for this child alone."""
        libc = ctypes.CDLL(None, use_errno=True)
        clone_newns, ms_bind, ms_rec, ms_slave = 0x20000, 4096, 16384, 1 << 19
        if libc.unshare(clone_newns) != 0 or libc.mount(b"none", b"/", None, ms_rec | ms_slave, None) != 0:
            raise OSError(ctypes.get_errno(), "no mount namespace of its own")
        for copy, system in ((self.passwd, b"/etc/passwd"), (self.group, b"/etc/group")):
            if libc.mount(bytes(copy), system, None, ms_bind, None) != 0:
                raise OSError(ctypes.get_errno(), f"{copy} not bound over {system.decode()}")


@dataclasses.dataclass
class World:
    """One case under way: the databases, each user's session groups, and the call saved."""
    accounts: Accounts
    session: dict
    call: object

    def run(self, user, work, mask=0o022):
        """`work()` as `user` with its session's groups: None, or what it raised."""
        groups = self.session.get(user, [])
        return other_users.as_user(user, groups, work, mask, enter=self.accounts.enter,
                                   told=lambda error: f"{type(error).__name__}: {error}")

    def save(self, user, folder, mask=0o022):
        return self.run(user, lambda: self.call(folder), mask)


def rights(world, top):
    """What each user may do with each file and folder under `top`, as the kernel answers that
    user's own tries: read and write a file (opening it), list a folder, and make and remove
    entries in it (search and write)."""
    paths = [top] + sorted(p for p in top.rglob("*") if not p.is_symlink())

    def tried():
        out = []
        for path in map(str, paths):
            if os.path.isdir(path):
                out.append([os.access(path, os.R_OK | os.X_OK), os.access(path, os.W_OK | os.X_OK)])
                continue
            bits = []
            for flags in (os.O_RDONLY, os.O_WRONLY):
                try:
                    os.close(os.open(path, flags | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC))
                    bits.append(True)
                except (PermissionError, FileNotFoundError, NotADirectoryError):
                    bits.append(False)
            out.append(bits)
        return out

    table = {}
    for user in PEOPLE:
        groups = world.session[user]
        answers = answered_as(User(NAMES[user], user, user, tuple(groups)), tried)
        for path, (may_read, may_write) in zip(paths, answers):
            table[(user, str(path))] = (may_read, may_write)
    return table


# ---------------------------------------------------------------------------
# Reading a refusal: its statements, and the remedies each block of them names.

def path_list(text):
    """'A, B and C' as ['A', 'B', 'C']."""
    head, _, last = text.rpartition(" and ")
    return [*(head.split(", ") if head else []), last]


def blocks(told):
    """The refusal's words as (statements, remedy) blocks: the part before the words (the file and
    the call's own text) and the closing ', or write to another folder' left out."""
    words = told.split(" cannot be written: ", 1)[1] if " cannot be written: " in told else told
    if words.startswith("WriteError: writing "):
        words = words.split(": ", 2)[2]
    assert words.endswith(ELSEWHERE), f"a refusal that does not end with the way out: {told}"
    # Statements that share a remedy stand before it, each ended by "; ".
    out, waiting = [], []
    for piece in words[:-len(ELSEWHERE)].split("; "):
        statement, _, remedy = piece.rpartition(": ")
        if not remedy or not statement:
            waiting.append(piece)
            continue
        out.append(([*waiting, statement], remedy))
        waiting = []
    assert not waiting, f"statements with no remedy after them: {waiting}, in: {told}"
    return out


def subjects(statement):
    """What a statement is about, as its remedy acts on it."""
    for pattern in (r"may not create (?:files|folders) in (\S+)$", r"^(\S+) is [^,]+, and this user may not enter it",
                    r"^\S+ is not made, as (\S+) is (?:immutable|append-only)",
                    r"^(\S+) is (?:immutable|append-only), so no file"):
        found = re.search(pattern, statement)
        if found:
            return [found[1]]
    found = re.match(r"^(.+?) (?:is|are|belongs?) (?:\w+'s, and|read-only|to group|immutable|append-only)", statement)
    assert found, f"a statement whose subject is not named: {statement}"
    return path_list(found[1])


@dataclasses.dataclass
class Followed:
    """What following a refusal did: who acted on what, and whether the writer logs in anew."""
    targets: set = dataclasses.field(default_factory=set)
    writer_regrouped: bool = False
    saved_by: int = None


def class_bit(world, writer, path):
    """The permission class through which `writer` meets `path`: its group's or the others'."""
    return "g+w" if os.stat(path).st_gid in world.session[writer] else "o+w"


def as_command(world, user, *command):
    done = world.run(user, lambda: subprocess.run(list(command), check=True, capture_output=True))
    assert done is None, f"{NAMES[user]} ran {shlex.join(command)}: {done}"


def follow(world, writer, told, folder):
    """Every remedy `told` names, carried out as written by the user it names."""
    did = Followed()
    for statements, remedy in blocks(told):
        about = [path for statement in statements for path in subjects(statement)]
        rest = remedy
        # Each pattern takes the part of the remedy it reads; what is left must be nothing.
        found = re.fullmatch(r"ask for this user to be added to group (\w+), whose members may [^,]+, "
                             r"then log in again", rest)
        if found:
            world.accounts.add(writer, IDS[found[1]])
            world.session[writer] = world.accounts.at_login(writer)
            did.writer_regrouped = True
            continue
        found = re.fullmatch(r"log in again \(this user was added to group (\w+) after logging in\)", rest)
        if found:
            world.session[writer] = world.accounts.at_login(writer)
            did.writer_regrouped = True
            continue
        found = re.fullmatch(r"give its owner, this user, (?:write|search) permission \(chmod (u\+[wx])\)", rest)
        if found:
            for path in about:
                as_command(world, writer, "chmod", found[1], path)
                did.targets.add(path)
            continue
        found = re.fullmatch(r"ask (\w+) for (?:write|search) permission(?: on (?:both|each))?", rest)
        if found:
            for path in about:
                as_command(world, IDS[found[1]], "chmod", class_bit(world, writer, path), path)
                did.targets.add(path)
            continue
        found = re.fullmatch(r"(?:ask the superuser to )?clear the flag \(chattr (-[ia])\)", rest)
        if found:
            for path in about:
                as_command(world, 0, "chattr", found[1], path)
                did.targets.add(path)
            continue
        found = re.fullmatch(r"ask (\w+) to save (?:it|them)", rest)
        if found:
            did.saved_by = IDS[found[1]]
            assert world.save(did.saved_by, folder) is None, f"{found[1]} was asked to save, and could not"
            did.targets.update(about)
            continue
        found = re.fullmatch(r"ask (\w+) to (?:give (?:it|them) group (\w+) \(chgrp \2\)(?:, and (?:to|(\w+) to) "
                             r"(.+))?|(.+))", rest)
        if found and (found[2] or found[5]):
            files_owner = IDS[found[1]]
            if found[2]:
                for path in about:
                    as_command(world, files_owner, "chgrp", found[2], path)
                    did.targets.add(path)
            folder_part = found[4] or found[5]
            if folder_part:
                holder = IDS[found[3]] if found[3] else files_owner
                part = re.fullmatch(r"(?:give (\S+) group (\w+) and make it|make (\S+)) set-group-ID "
                                    r"\((?:chgrp \w+, )?chmod g\+s\), so that new files there take it", folder_part)
                assert part, f"a folder's remedy not read: {folder_part}"
                at = part[1] or part[3]
                if part[2]:
                    as_command(world, holder, "chgrp", part[2], at)
                as_command(world, holder, "chmod", "g+s", at)
                did.targets.add(at)
            continue
        pytest.fail(f"a remedy that names no step a user can take: {remedy!r}, in: {told}")
    return did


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


@dataclasses.dataclass(frozen=True)
class Row:
    name: str
    make: object
    writer: int
    refused: bool  # whether the writer's first save is refused; None: as the kernel has it
    mask: int = 0o022


ROWS = [
    Row("the README's lab, a member", readme_lab, BEN, False),
    Row("the README's lab, a user not in it", readme_lab, SAM, True),
    Row("a guest let in by a named-user ACL entry", guest_by_acl, GUS, True),
    Row("a 0777 folder of root's, a user in no shared group", roots_folder(0o777, 0o000), SAM, True),
    Row("a 2777 folder of root's, a user in no shared group", roots_folder(0o2777, 0o000), SAM, False),
    Row("a 2777 folder of root's, its files saved under umask 022", roots_folder(0o2777, 0o022), SAM, True),
    Row("a 2775 folder of the lab's, a member added since login", lab_2775, NEWB, True),
    Row("the lab's files in a 0777 folder, a member added since login", lab_files_in_roots_0777, NEWB, True),
    Row("an immutable folder on the way", flagged_on_the_way("+i"), BEN, True),
    Row("an append-only folder on the way", flagged_on_the_way("+a"), BEN, None),
    Row("a plate shared by an ACL entry in its owner's own folder", acl_shared, BEN, True),
    Row("one's own read-only folder", own_read_only, BEN, True),
    Row("a 2775 folder of root's, a user outside its group", lab_2775, SAM, True),
    Row("a set-group-ID folder under umask 022", setgid_umask_022, BEN, True),
    Row("a default ACL without the set-group-ID bit", default_acl_alone, BEN, True),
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
    world = World(Accounts(databases), {user: list(groups) for user, groups in SESSION.items()}, todo[call])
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
