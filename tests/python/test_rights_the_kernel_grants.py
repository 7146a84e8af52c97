"""What each user may read and write of a file a save replaces, asked of the kernel itself.

As the superuser, every case is made for real in a lab's folder (set-group-ID, of the lab's group) on
tmpfs and on loop-mounted ext4, XFS and btrfs, and every user of the case opens the file for reading
and for writing in a child that takes that user's ids, before and after the save. The cases: earlier
owners the superuser, a user the system names and one it has no entry for; writers the superuser and
two members of the lab; modes, named users (the earlier owner among them), named groups, and ACL
masks that grant all, some or nothing. Every user but the owner the system has no entry for has one in
the databases the module reads (seen by the test's children alone), with the groups its sessions
have; beside them, for each group named, a user of that group alone. A save the module accepts
changes nobody's read or write; a save it refuses as one that would names exactly what the kernel
shows would change, on a file made as the save would have made it (the writer's, of the same group,
mode and ACL); one the writer may not write asks for the first step, in the order of least change (a
group the folder shares to join whose members may write it, then the group's write, then an ACL entry
naming the writer, each with its command and the file it acts on), that the kernel shows, taken on a
copy, lets the save through with nobody's read or write taken and only the writer's and the opened
group's given, and else another's save, and else says the facts. The owner the system has no entry
for never acts: the superuser is asked in its place. Beside the table: the superuser's save into a
sticky folder follows no neighbour's link and writes into no neighbour's FIFO, and a member's save
over a set-ID file of the group keeps every set-ID bit it had.
"""

import contextlib
import dataclasses
import grp
import itertools
import os
import pathlib
import pwd
import shutil
import stat
import struct
import subprocess

import pytest

import fork_server
import other_users
import tavrolin

pytestmark = pytest.mark.same_under_every_cpython

# Side by side with other tests: each table mounts its file systems on a folder of its
# own, on a loop device mount(8) takes for it alone (one the kernel gives as free, bound
# only if still unbound, another tried where a process beside took it first), so tests of
# other workers or of another run mount beside it without meeting its mounts. It opens
# thousands of files as other users, which only takes longer on a busy machine: nothing
# here is timed, and the users and groups it takes on own nothing outside its folders.

LAB, SECOND = 64031, 64032
ACL = "system.posix_acl_access"
USER_OBJ, USER, GROUP_OBJ, GROUP, MASK, OTHER = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20
UNDEFINED = 0xFFFFFFFF
READ, WRITE = 4, 2
ELSEWHERE = ", or write to another folder"


@dataclasses.dataclass(frozen=True)
class User:
    name: str  # as the module's sentences name it
    uid: int
    gid: int
    groups: tuple


ROOT = User("root", 0, 0, (0,))
# The module takes an owner the system has no entry for to be in the file's group; such an owner never
# acts, so the superuser is asked in its place.
UNNAMED = User("64021", 64021, LAB, (LAB,))
# The others have entries in the test's databases, with the groups their sessions have.
MEMBER = User("member", 64022, 64022, (LAB,))
MEMBER_OF_TWO = User("member-of-two", 64023, 64023, (LAB, SECOND))
STRANGER = User("stranger", 64024, 64024, ())


def from_the_system(entry):
    """A user the system names, with the groups it gives the user at login."""
    return User(entry.pw_name, entry.pw_uid, entry.pw_gid, tuple(os.getgrouplist(entry.pw_name, entry.pw_gid)))


def named_users():
    """The system's `nobody`, and a user the group database gives a group beyond its own, where there
    is one: their groups come from the system's databases, as the module reads them."""
    found = []
    with contextlib.suppress(KeyError):
        found.append(from_the_system(pwd.getpwnam("nobody")))
    for entry in sorted(pwd.getpwall(), key=lambda e: e.pw_uid):
        if entry.pw_uid not in (0, 65534) and len(set(os.getgrouplist(entry.pw_name, entry.pw_gid))) > 1:
            found.append(from_the_system(entry))
            break
    return found


def as_user(user, work, enter=None):
    """What `work()` returns (JSON), run in a child that takes `user`'s ids (the superuser's are kept);
    `enter`, where given, runs in the child before it takes them (to show the test's databases)."""

    def take_ids():
        if enter is not None:
            enter()
        if user.uid != 0:
            os.setgroups(list(user.groups))
            os.setgid(user.gid)
            os.setuid(user.uid)

    return other_users.returned_in_a_child(take_ids, work, f"as {user.name}")


def kernel_rights(user, paths):
    """What `user` may do with each of `paths`, as the kernel answers that user's opens."""

    def opened():
        rights = []
        for path in paths:
            bits = 0
            for flags, bit in ((os.O_RDONLY, READ), (os.O_WRONLY, WRITE)):
                try:
                    os.close(os.open(path, flags | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC))
                    bits |= bit
                except PermissionError:
                    pass
            rights.append(bits)
        return rights

    return as_user(user, opened)


def taken_away(user, paths):
    """Whether `user` may take each of `paths` away (and so put a link of its own in its place), as the
    kernel answers that user's rename of it, each put back at once."""

    return as_user(user, lambda: fork_server.renamed_aside(paths, refusals=PermissionError))


def acl_bytes(entries):
    """An access ACL as the kernel keeps it: version 2, then (tag, permissions, id), in tag and id order."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in sorted(entries, key=lambda e: (e[0], e[2])))


@dataclasses.dataclass(frozen=True)
class Case:
    owner: User
    writer: User
    mode: int  # without an ACL; with one, what the kernel makes of it
    acl: tuple = None  # (named entries, group_obj, mask, other); the owner's entry is rw-

    def label(self):
        what = f"mode {self.mode:04o}" if self.acl is None else (
            "ACL {} group::{} mask::{} other::{}".format(
                ",".join(("u:" if tag == USER else "g:") + f"{who}:{perm}" for tag, perm, who in self.acl[0])
                or "-", *self.acl[1:]))
        return f"{self.owner.name}'s file, {what}, saved by {self.writer.name}"

    def acl_entries(self):
        named, group_obj, mask, other = self.acl
        entries = [(USER_OBJ, 6, UNDEFINED), (GROUP_OBJ, group_obj, UNDEFINED), (OTHER, other, UNDEFINED)]
        entries += [(tag, perm, who) for tag, perm, who in named]
        if mask is not None:
            entries.append((MASK, mask, UNDEFINED))
        return acl_bytes(entries)


def cases():
    owners = [ROOT, UNNAMED, *named_users()]
    writers = [ROOT, MEMBER, MEMBER_OF_TWO]
    modes = [u << 6 | g << 3 | o for u in (6, 4) for g in (6, 4, 2, 0) for o in (6, 4, 2, 0)]
    out = []
    for owner, writer in itertools.product(owners, writers):
        # A group the system gives the owner (one beyond its own where it has one).
        beyond = [g for g in owner.groups if g not in (LAB, owner.gid)]
        owners_group = beyond[0] if beyond else owner.gid if owner.gid != LAB else SECOND
        named_sets = [
            (),
            ((USER, 6, MEMBER.uid),),
            ((USER, 4, MEMBER.uid),),
            ((USER, 6, owner.uid),),
            ((USER, 4, owner.uid), (USER, 6, MEMBER_OF_TWO.uid)),
            ((GROUP, 6, SECOND),),
            ((GROUP, 6, owners_group),),
            ((USER, 2, MEMBER.uid), (GROUP, 4, SECOND), (GROUP, 6, LAB)),
        ]
        out += [Case(owner, writer, mode) for mode in modes]
        for named, group_obj, mask, other in itertools.product(named_sets, (6, 0), (6, 4, 2, 1, 0), (0, 4, 6)):
            # A named entry twice (the owner's own among the named groups) is no ACL.
            if len({(tag, who) for tag, _, who in named}) == len(named):
                out.append(Case(owner, writer, 0o600, (named, group_obj, mask, other)))
    return out


def what_changes(whose, whom, before, after):
    """The words of a change of rights, as the module's sentence puts them."""
    def called(bits):
        return {READ | WRITE: "read and write", READ: "read", WRITE: "write"}[bits]

    words = []
    if before & ~after & (READ | WRITE):
        words.append(f"take {whose} {called(before & ~after & (READ | WRITE))} away")
    if after & ~before & (READ | WRITE):
        words.append(f"give {whom} {called(after & ~before & (READ | WRITE))}")
    return " and ".join(words)


# What a refusal may ask of the file's owner (or of the superuser, in place of an owner the system has
# no entry for) where the writer may not write the file, in the order of least change its remedies are
# weighed in, after a group to join whose members may write it already: the group's write (with its
# read, where the group must keep what the owner had), then an ACL entry naming the writer, with the
# rights its new file will give it as owner. Each: its words (the command naming the file as the kernel
# reaches it, the one who takes it being another than the writer), and the step taken on a copy as root.
def chmod_step(bits):
    return lambda path, writer: os.chmod(path, stat.S_IMODE(os.stat(path).st_mode) | bits)


def acl_entry_step(path, writer):
    subprocess.run(["setfacl", "-m", f"u:{writer.uid}:rw", str(path)], check=True)


STEPS = [
    ("write permission (chmod g+w {place})", chmod_step(0o020), LAB),
    ("read and write permission (chmod g+rw {place})", chmod_step(0o060), LAB),
    ("read and write permission (setfacl -m u:{writer}:rw {place})", acl_entry_step, None),
]


def group_name(group):
    return {LAB: "lab", SECOND: "second"}.get(group) or grp.getgrgid(group).gr_name


def own_group(group):
    """Whether `group` is one user's own, as its name tells: the login group of the account named as it
    is, with no other member, by login or by the group's entry. A group whose number is a user's but
    whose name is another (nogroup, nobody's, which system accounts log in with too) may have members
    beside, whose write a step opening the group would give."""
    if group in (MEMBER.uid, MEMBER_OF_TWO.uid, STRANGER.uid):
        return True
    try:
        entry = grp.getgrgid(group)
        user = pwd.getpwnam(entry.gr_name)
    except KeyError:
        return False
    others = [e.pw_name for e in pwd.getpwall() if e.pw_gid == group and e.pw_name != user.pw_name]
    return user.pw_gid == group and not others and set(entry.gr_mem) <= {user.pw_name}


def first_ordinary_group():
    """The first group number the system gives a group of people rather than of the system itself
    (GID_MIN of login.defs; 1000 where it says none)."""
    with contextlib.suppress(OSError):
        for line in pathlib.Path("/etc/login.defs").read_text().splitlines():
            words = line.split()
            if len(words) == 2 and words[0] == "GID_MIN" and words[1].isdigit():
                return int(words[1])
    return 1000


# The groups the lab's folder shares what is in it with: its own, and the one its ACL names.
FOLDER_SHARES = (LAB, SECOND)


def joinable(group):
    """Whether a writer may be asked to be added to `group`: one the databases the module reads name,
    a group of people, neither the superuser's nor a user's own, that the file's folder already
    shares. A group of the system's (below its first ordinary group: ssl-cert, which reads every
    private key, adm, disk) gives what it may do everywhere on the machine, far more than write on one
    file; and a group the folder does not share is one its owner has not chosen to let in, whatever
    the file's own ACL names."""
    if group == 0 or group not in FOLDER_SHARES or own_group(group):
        return False
    if group not in (LAB, SECOND) and group < first_ordinary_group():
        return False
    if group in (LAB, SECOND):
        return True
    try:
        grp.getgrgid(group)
        return True
    except KeyError:
        return False


def named_groups(case):
    """The groups a case's ACL names, in the order the kernel keeps its entries."""
    return sorted(who for tag, _, who in (case.acl[0] if case.acl else ()) if tag == GROUP)


def standing_alone(table):
    """For each group the table names but a user's own and the superuser's, one user of it alone, its
    login group and no other: a party whose read and write a step may change unseen by the others."""
    groups = sorted({LAB, *(g for case in table for g in named_groups(case))} - {0})
    return [User(f"one of group {group} alone", 64040 + k, group, ()) for k, group in
            enumerate(g for g in groups if not own_group(g))]


def made(path, owner, case, text):
    """`path` made as `owner`'s file of the case, of the lab's group; its mode and ACL as the kernel keeps them."""
    path.write_text(text)
    os.chown(path, owner.uid, LAB)
    os.chmod(path, case.mode)
    if case.acl is not None:
        os.setxattr(path, ACL, case.acl_entries())
    return held(path)


def held(path):
    info = os.stat(path)
    try:
        acl = os.getxattr(path, ACL)
    except OSError:
        acl = None
    return info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode), acl


@contextlib.contextmanager
def file_system(kind, root):
    """A file system of `kind` mounted in `root`; the test skips with the reason where it cannot be."""
    at = root / kind
    at.mkdir()
    if kind == "tmpfs":
        mount = ["mount", "-t", "tmpfs", "-o", "size=64m", "tavrolin-test", str(at)]
    else:
        package = {"ext4": "e2fsprogs", "xfs": "xfsprogs", "btrfs": "btrfs-progs"}[kind]
        tool = shutil.which(f"mkfs.{kind}", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        if tool is None:
            pytest.skip(f"mkfs.{kind} is not installed ({package})")
        # XFS takes no file system smaller than 300 MiB.
        mib = {"ext4": 64, "btrfs": 128, "xfs": 320}[kind]
        options = {"ext4": ["-q", "-F", "-E", "nodiscard"], "btrfs": ["-q", "--nodiscard"],
                   "xfs": ["-q", "-K", "-m", "reflink=1"]}[kind]
        image = root / f"{kind}.img"
        with open(image, "wb") as out:
            try:
                os.posix_fallocate(out.fileno(), 0, mib << 20)
            except OSError as error:
                pytest.skip(f"the disk holding {root} takes no {mib} MiB image: {error.strerror}")
        done = subprocess.run([tool, *options, str(image)], capture_output=True, text=True)
        if done.returncode != 0:
            pytest.skip(f"mkfs.{kind} could not make a file system: {done.stderr.strip()}")
        mount = ["mount", "-o", "loop,nodiscard", str(image), str(at)]
    done = subprocess.run(mount, capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"{kind} cannot be mounted here: {done.stderr.strip()}")
    try:
        yield at
    finally:
        subprocess.run(["umount", str(at)], capture_output=True)


NEIGHBOUR = 64025


@pytest.fixture
def accounts(tmp_path):
    """The test's users and groups in the system's databases, as the module sees them in each child
    that saves (an overlay on /etc of the child's own: the machine's databases stay as they are); the
    earlier owner that has none stays without."""
    # Read here, not above: remedies reads this module's own User and as_user.
    from remedies import Accounts

    folder = tmp_path / "databases"
    folder.mkdir()
    users = {MEMBER.uid: MEMBER.name, MEMBER_OF_TWO.uid: MEMBER_OF_TWO.name, STRANGER.uid: STRANGER.name,
             NEIGHBOUR: "neighbour"}
    return Accounts(folder, users, {LAB: ("lab", [MEMBER.uid, MEMBER_OF_TWO.uid]),
                                    SECOND: ("second", [MEMBER_OF_TWO.uid])})


@pytest.fixture
def superuser_folder():
    """A folder others may enter, under /tmp (pytest's own are closed to other users)."""
    if os.geteuid() != 0:
        pytest.skip("files of other users are made, and other users taken on, only by the superuser")
    with contextlib.suppress(KeyError):
        pwd.getpwuid(UNNAMED.uid)
        pytest.skip(f"user {UNNAMED.uid}, which the test takes to have no entry, has one here")
    with other_users.folder_others_enter() as root:
        yield root


def save_each(writer, folder, names, accounts):
    """The outcome of saving each plate of `names` in `folder` as `writer`, with the test's
    databases: "" or the error's words."""

    def saved():
        told = []
        for name in names:
            try:
                tavrolin.save_plate(name, tavrolin.Acquisition(tare_state="saved again"), folder)
                told.append("")
            except tavrolin.TrialError as error:
                told.append(str(error))
        return told

    return as_user(writer, saved, accounts.enter)


@pytest.mark.parametrize("kind", ["tmpfs", "ext4", "xfs", "btrfs"])
def test_a_save_changes_nobody_s_rights_as_the_kernel_grants_them(superuser_folder, accounts, kind):
    # Read here, not above, as the accounts are.
    from remedies import kernel_word, shell_word

    with file_system(kind, superuser_folder) as disk:
        disk.chmod(0o755)
        folder = disk / "lab"
        would = disk / "as-the-save-would-make-it"
        for made_folder, mode in ((folder, 0o2775), (would, 0o755)):
            made_folder.mkdir()
            os.chown(made_folder, 0, LAB)
            made_folder.chmod(mode)
        # The lab's folder lets the second group in by name as well: a group it shares, which a writer
        # may be asked to join where the file's ACL lets that group write it.
        try:
            os.setxattr(folder, ACL, acl_bytes([(USER_OBJ, 7, UNDEFINED), (GROUP_OBJ, 7, UNDEFINED),
                                                (GROUP, 5, SECOND), (MASK, 7, UNDEFINED), (OTHER, 5, UNDEFINED)]))
        except OSError as error:
            pytest.skip(f"{kind} keeps no ACL here: {error.strerror}")
        table = cases()
        text = '[acquisition]\ntare_state = "zeroed"\n'
        plates, models = [], []
        for number, case in enumerate(table):
            plate = folder / f"p{number}.toml"
            try:
                kept = made(plate, case.owner, case, text)
            except OSError as error:
                pytest.skip(f"{kind} keeps no ACL here: {error.strerror}")
            # The file the save would make: the writer's where it cannot keep the earlier owner.
            model = would / plate.name
            assert made(model, case.owner if case.writer is ROOT else case.writer, case, text)[1:] == kept[1:], \
                case.label()
            plates.append(plate)
            models.append(model)
        people = [ROOT, UNNAMED, MEMBER, MEMBER_OF_TWO, STRANGER, *named_users(), *standing_alone(table)]
        before = {p: kernel_rights(p, plates) for p in people}
        as_saved = {p: kernel_rights(p, models) for p in people}
        # Where the writer may not write the file: each step a refusal may ask, taken on a copy of the
        # file as its owner holds it and on one as the save would then make it, to judge whether that
        # step lets the save through with nobody's read or write changed.
        unwritable = [n for n, case in enumerate(table) if not before[case.writer][n] & WRITE]
        if unwritable and shutil.which("setfacl") is None:
            pytest.skip("setfacl (the acl package) is not installed")
        granted, granted_saved = [], []
        for k, (_, take, _) in enumerate(STEPS):
            copies, saved_copies = [], []
            for n in unwritable:
                case = table[n]
                for into, owner, folder_of in ((copies, case.owner, folder), (saved_copies, case.writer, would)):
                    copy = folder_of / f"step-{k}-{n}.toml"
                    made(copy, owner, case, text)
                    take(copy, case.writer)
                    into.append(copy)
            granted.append({p: dict(zip(unwritable, kernel_rights(p, copies))) for p in people})
            granted_saved.append({p: dict(zip(unwritable, kernel_rights(p, saved_copies))) for p in people})
        # And each group the writer could be added to (one the databases name, neither the superuser's
        # nor a user's own, that the folder shares): the writer with that group too, before and as the
        # save would make it.
        joined = {}
        for writer in (MEMBER, MEMBER_OF_TWO):
            for group in sorted({g for n in unwritable for g in named_groups(table[n])}):
                if joinable(group) and group not in writer.groups:
                    him = dataclasses.replace(writer, groups=writer.groups + (group,))
                    joined[(writer, group)] = him
                    before[him], as_saved[him] = kernel_rights(him, plates), kernel_rights(him, models)
        kept_before = [held(plate) for plate in plates]
        told = [None] * len(table)
        for writer in (ROOT, MEMBER, MEMBER_OF_TWO):
            numbers = [n for n, case in enumerate(table) if case.writer is writer]
            for n, words in zip(numbers, save_each(writer, folder, [f"p{n}" for n in numbers], accounts)):
                told[n] = words
        after = {p: kernel_rights(p, plates) for p in people}

        def settled(n, writer, was, now, saved, opened):
            """Whether a step that leaves file n as `now` (rights by person) from `was`, and the save
            then leaves it as `saved`, lets `writer` (the row's, or it with a group joined) write it,
            takes nobody's read or write, gives some only to the writer and the members of the group
            `opened` (None: of none), and the save changes nobody's."""
            if not now[writer][n] & WRITE:
                return False
            for p in people:
                him = writer if p is table[n].writer else p
                gained = now[him][n] & ~was[p][n]
                if was[p][n] & ~now[him][n] or (gained and him is not writer and opened not in (p.gid, *p.groups)):
                    return False
                if saved[him][n] != now[him][n]:
                    return False
            return True

        # Who may put a link in each plate's place, which a chmod or setfacl by anyone else would act
        # through: such a step is no remedy there.
        replacers = {p: taken_away(p, plates) for p in people if p is not ROOT and p is not UNNAMED}
        wrong = []
        for n, case in enumerate(table):
            plate, owner, writer = plates[n], case.owner, case.writer
            label = f"{kind}, {case.label()}"
            if told[n] == "":
                if owner is not writer and writer is not ROOT:
                    expected = (writer.uid, *kept_before[n][1:])
                else:
                    expected = kept_before[n]
                if held(plate) != expected:
                    wrong.append(f"{label}: held {held(plate)}, not {expected}")
                changed = [f"{p.name} {before[p][n]} -> {after[p][n]}" for p in people if before[p][n] != after[p][n]]
                if changed:
                    wrong.append(f"{label}: accepted, and the kernel now grants " + ", ".join(changed))
                continue
            if held(plate) != kept_before[n] or plate.read_text() != text:
                wrong.append(f"{label}: refused, yet the file changed")
            # An owner the system has no entry for never acts: the superuser acts and saves in its place.
            actor = ROOT if owner is UNNAMED else owner
            # Another's save lets the save through with nobody's rights changed where that other may
            # save: the superuser, who keeps the owner, or the owner, who may write the file and make
            # files in the lab's folder.
            saves = actor is ROOT or (before[owner][n] & WRITE and LAB in owner.groups)
            words = None
            if not before[writer][n] & WRITE:
                closed = f"{plate} is {owner.name}'s, and this user may not write it, so it is not replaced: "
                # The steps, in the order a remedy weighs them: a group whose members may write it, then
                # the owner's steps; the first the kernel shows settles it is the one asked.
                for group in named_groups(case):
                    him = joined.get((writer, group))
                    if him is not None and settled(n, him, before, before, as_saved, None):
                        words = (closed + f"ask the superuser to add this user to group {group_name(group)} (usermod "
                                 f"-aG {shell_word(group_name(group))} {shell_word(writer.name)}), whose members may "
                                 "write it, then log in again")
                        break
                another = any(may[n] for p, may in replacers.items() if p is not actor)
                for k, (asked, _, opened) in enumerate(STEPS):
                    if words is None and not another and settled(n, writer, before, granted[k], granted_saved[k],
                                                                 opened):
                        words = closed + f"ask {actor.name} for " + asked.format(writer=writer.name,
                                                                                   place=kernel_word(plate))
                if words is None and saves:
                    # What the save alone would change is said where it changes the owner's; what it
                    # would give the writer is judged once the writer may write it.
                    change = what_changes(f"{owner.name}'s", owner.name, before[owner][n], as_saved[owner][n])
                    words = (f"{plate} is {owner.name}'s, and replacing it would make it this user's and {change}"
                             if change else f"{plate} is {owner.name}'s, and nothing this user could be told to do "
                             "lets its own save replace it without changing what someone may do")
                    words += f": ask {actor.name} to save it"
            else:
                changes = [c for c in (
                    what_changes(f"{owner.name}'s", owner.name, before[owner][n], as_saved[owner][n]),
                    what_changes("this user's", "this user", before[writer][n], as_saved[writer][n])) if c]
                if not changes:
                    wrong.append(f"{label}: refused, though the kernel shows nobody's rights change: {told[n]}")
                    continue
                if saves:
                    words = (f"{plate} is {owner.name}'s, and replacing it would make it this user's and "
                             f"{' and '.join(changes)}: ask {actor.name} to save it")
            if words is None:
                # No step lets the save through, and its owner may not write it, or make files in the lab's
                # folder, either, so its owner's save would be refused too: the facts, and who decides.
                words = f"{plate} is not saved by this user, it is {owner.name}'s, "
                if not (told[n] or "").startswith(f"{plate} could not be read: p{n} cannot be written: {words}") \
                        or not told[n].endswith(f": that is for {owner.name} to decide" + ELSEWHERE):
                    wrong.append(f"{label}: told {told[n]!r}, where the kernel shows nobody may save it as it is")
                continue
            if told[n] != f"{plate} could not be read: p{n} cannot be written: {words}" + ELSEWHERE:
                wrong.append(f"{label}: told {told[n]!r}, where the kernel shows {words + ELSEWHERE!r}")
        print(f"{kind}: {len(table)} saves, {told.count('')} accepted, {len(wrong)} judged unlike the kernel")
        assert not wrong, f"{len(wrong)} of {len(table)} saves judged unlike the kernel:\n" + "\n".join(wrong[:40])


@pytest.mark.parametrize("planted", ["link", "dangling link", "FIFO"])
def test_the_superuser_s_save_in_a_sticky_folder_follows_no_neighbour_s_link_nor_writes_to_its_fifo(
        superuser_folder, accounts, planted):
    """The superuser is bound by the sticky folder's rule for links and FIFOs, as the kernel binds it."""
    from remedies import kernel_word

    drop = superuser_folder / "drop"
    drop.mkdir()
    drop.chmod(0o1777)
    private = superuser_folder / "private"
    private.mkdir()
    private.chmod(0o700)
    own = private / "settings.toml"
    own.write_text('[acquisition]\ntare_state = "root\'s own"\n')
    plate = drop / "p.toml"
    reader = None
    if planted == "FIFO":
        os.mkfifo(plate, 0o666)
        os.chown(plate, NEIGHBOUR, NEIGHBOUR)
        # A reader waits there, so a write would go through.
        reader = os.open(plate, os.O_RDONLY | os.O_NONBLOCK)
    else:
        plate.symlink_to(own if planted == "link" else private / "new.toml")
        os.lchown(plate, NEIGHBOUR, NEIGHBOUR)
    kind = "FIFO" if planted == "FIFO" else "link"
    use = "written to" if planted == "FIFO" else "followed"
    words = (f"{plate} is neighbour's {kind} in {drop}, a folder with the sticky bit, where only this user's "
             f"{kind}s and the folder owner's are {use}: ask neighbour to remove it (rm {kernel_word(plate)})"
             + ELSEWHERE)

    def saved():
        try:
            tavrolin.save_plate("p", tavrolin.Acquisition(tare_state="saved by root"), drop)
        except tavrolin.TrialError as error:
            return str(error)
        return None

    try:
        # As the superuser, in a child that sees the neighbour in the test's databases.
        told = as_user(ROOT, saved, accounts.enter)
        if reader is not None:
            try:
                arrived = os.read(reader, 4096)
            except BlockingIOError:
                arrived = b""
            assert arrived == b""
    finally:
        if reader is not None:
            os.close(reader)
    assert told == f"{plate} could not be read: p cannot be written: {words}"
    assert own.read_text() == '[acquisition]\ntare_state = "root\'s own"\n'
    assert sorted(os.listdir(private)) == ["settings.toml"]
    assert os.listdir(drop) == ["p.toml"] and os.lstat(plate).st_uid == NEIGHBOUR


@pytest.mark.parametrize("mode", [0o2775, 0o2664, 0o4775, 0o6775])
def test_a_member_s_save_over_a_set_id_file_of_the_group_keeps_each_set_id_bit(superuser_folder, accounts, mode):
    """The kernel clears a set-ID bit as an ordinary user writes the new file; each is given back."""
    folder = superuser_folder / "lab"
    folder.mkdir()
    os.chown(folder, 0, LAB)
    folder.chmod(0o2775)
    plate = folder / "p.toml"
    plate.write_text('[acquisition]\ntare_state = "zeroed"\n')
    os.chown(plate, UNNAMED.uid, LAB)
    plate.chmod(mode)
    assert save_each(MEMBER, folder, ["p"], accounts) == [""]
    assert held(plate) == (MEMBER.uid, LAB, mode, None)
    assert tavrolin.Plate.saved("p", folder).acquisition.tare_state == "saved again"
