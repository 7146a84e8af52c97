"""The follower the remedies are held by (remedies.follow) keeps its own promises, met with doctored
sentences: each step is run as the user its sentence names, so a step that user may not take is
reported, not taken by the superuser in its place; and a step that would give every user more is
refused before anyone runs it, whoever is asked. A follower that broke either would let a remedy
pass that its users could not follow, or that opens a file to all."""

import ctypes
import dataclasses
import os
import pathlib
import signal
import subprocess

import pytest

import children
import fork_server
import other_users
import remedies
import waiting
from remedies import Accounts, World, as_shell, follow, shell_word
from test_rights_the_kernel_grants import User
from test_rights_the_kernel_grants import as_user as answered_as

LAB, ANA, BEN, SAM = 65610, 65611, 65612, 65613
NAMES = {ANA: "ana", BEN: "ben", SAM: "sam"}
# The writer every sentence is for: in no group of the file's, as a user told to ask others is.
WRITER = SAM
ACL = "system.posix_acl_access"
EVERYONE = r"^a step that gives every user more: "

pytestmark = [pytest.mark.of_the_suite,
              pytest.mark.skipif(os.geteuid() != 0, reason="users, their files and mounts are taken on only by "
                                                           "the superuser")]


@dataclasses.dataclass(frozen=True)
class Doctored:
    name: str
    step: str  # the remedy's one step, {file} standing for the file as its command names it
    reported: str = None  # a pattern of what the follower reports, where it takes no step
    mode: int = None  # the file's mode once followed, where it takes the step
    lab_folder: int = None  # the folder's mode, of the lab's group, where not the superuser's 0755
    anas_folder: int = None  # where given, the file is in a folder of ana's of the lab, of this mode, in that one
    # Where given, ana's folder is in a folder of the lab's of this mode inside the superuser's, and the
    # command names the file through a link to ana's folder beside that one: a link no one else may move.
    lab_inside: int = None


ROWS = [
    # Steps their named users may take, taken: the file's owner, and the superuser by its user's name.
    Doctored("its owner asked for the group's write", "ask ana for write permission (chmod g+w {file})", mode=0o664),
    Doctored("the superuser asked by name", "ask root for write permission (chmod g+w {file})",
             mode=0o664),
    # Steps their named users may not take: reported as that user's, the file as it was.
    Doctored("a user not its owner asked for the group's write", "ask ben for write permission (chmod g+w {file})",
             r"^ben ran chmod g\+w .*: RuntimeError: exit status 1"),
    Doctored("the writer's own removal, in a folder it may not write", "remove it (rm {file})",
             r"^sam ran rm .*: RuntimeError: exit status 1"),
    # A step whose program a stock machine lacks, with no install said before it: followed as told, it
    # finds no such program where a login shell looks.
    Doctored("setfacl, with no install of acl", "ask ana for read and write permission (setfacl -m u:sam:rw {file})",
             r"^ana ran setfacl .*sh: 1: setfacl: not found$"),
    # Steps its owner could take, that give every user more: refused, nothing run.
    Doctored("the others' write", "ask ana for write permission (chmod o+w {file})", EVERYONE),
    Doctored("everyone's write", "ask ana for write permission (chmod a+w {file})", EVERYONE),
    Doctored("the others' write beside the group's", "ask ana for write permission (chmod g+w,o+w {file})",
             EVERYONE),
    Doctored("a mode in digits", "ask ana for read, write and execute permission (chmod 777 {file})", EVERYONE),
    Doctored("the others' ACL entry", "ask ana for read and write permission (setfacl -m o::rw {file})",
             EVERYONE),
    # Commands that would act on whatever a link put at the file's place leads to: a chgrp without -h,
    # and, in a folder the lab may write, where ben may put one there first, chmod and setfacl.
    Doctored("a chgrp that follows a link", "ask ana to give it group lab (chgrp lab {file})",
             r"^a command that acts through a link at its place: "),
    Doctored("a chmod where another may put a link", "ask ana for write permission (chmod g+w {file})",
             r"acts through a link at .*, which ben may put there first", lab_folder=0o2775),
    Doctored("a setfacl where another may put a link", "ask ana for read and write permission (setfacl -m u:sam:rw "
             "{file})", r"acts through a link at .*, which ben may put there first", lab_folder=0o2775),
    Doctored("a chmod in a sticky folder the lab may write", "ask ana for write permission (chmod g+w {file})",
             mode=0o664, lab_folder=0o3775),
    # In a folder of ana's that ben may rename aside, in the lab's folder, and put a link to a folder of
    # his own in its stead: every command naming the file reaches what he chose, following a link at the
    # file's place or not. In a sticky lab folder, ana's folder is hers alone to rename.
    Doctored("a chmod in ana's folder in a folder the lab may write", "ask ana for write permission "
             "(chmod g+w {file})", r"names .* through .*/ana, which ben may put a link in the stead of first",
             lab_folder=0o2775, anas_folder=0o2755),
    Doctored("a chgrp -h in ana's folder in a folder the lab may write", "ask ana to give it group lab "
             "(chgrp -h lab {file})", r"names .* through .*/ana, which ben may put a link in the stead of first",
             lab_folder=0o2775, anas_folder=0o2755),
    Doctored("a chmod in ana's folder in a sticky folder the lab may write", "ask ana for write permission "
             "(chmod g+w {file})", mode=0o664, lab_folder=0o3775, anas_folder=0o2755),
    # Named through a link no one else may move, the path still goes through ana's folder in the lab's.
    Doctored("a chgrp -h through a link to ana's folder in a folder the lab may write", "ask ana to give it "
             "group lab (chgrp -h lab {file})", r"names .* through .*/lab/ana, which ben may put a link in the "
             "stead of first", anas_folder=0o2755, lab_inside=0o2775),
]


@pytest.fixture
def folder():
    """The superuser's folder the file is in, which others may enter and not write (pytest's own
    temporary folders are closed to other users)."""
    with other_users.folder_others_enter() as made:
        yield made


def held(path):
    """What a step could change of the file: whether it is there, its mode and its ACL."""
    if not path.exists():
        return None
    try:
        acl = os.getxattr(path, ACL)
    except OSError:
        acl = None
    return os.stat(path).st_mode & 0o7777, acl


def lab_world(tmp_path):
    """Databases in `tmp_path` where ana and ben are of the lab and sam of none, each with those
    groups; skipped where no mount namespace can be made to show them in."""
    databases = tmp_path / "databases"
    databases.mkdir()
    accounts = Accounts(databases, NAMES, {LAB: ("lab", [ANA, BEN])})
    world = World(accounts, {ANA: [ANA, LAB], BEN: [BEN, LAB], SAM: [SAM]}, None)
    if world.run(0, lambda: None) is not None:
        pytest.skip("no mount namespace can be made here")
    return world


@pytest.mark.parametrize("row", ROWS, ids=[row.name for row in ROWS])
def test_the_follower_takes_each_step_as_the_user_it_names_and_none_that_opens_a_file_to_all(folder, tmp_path, row):
    world = lab_world(tmp_path)
    if row.lab_folder is not None:
        os.chown(folder, 0, LAB)
        folder.chmod(row.lab_folder)
    plate = named = folder / "p.toml"
    if row.anas_folder is not None:
        lab = folder
        if row.lab_inside is not None:
            lab = folder / "lab"
            lab.mkdir()
            os.chown(lab, 0, LAB)
            lab.chmod(row.lab_inside)
        (lab / "ana").mkdir()
        os.chown(lab / "ana", ANA, LAB)
        (lab / "ana").chmod(row.anas_folder)
        plate = named = lab / "ana" / "p.toml"
        if row.lab_inside is not None:
            (folder / "short").symlink_to("lab/ana")
            named = folder / "short" / "p.toml"
    plate.write_text('[acquisition]\ntare_state = "zeroed"\n')
    os.chown(plate, ANA, LAB)
    plate.chmod(0o644)
    before = held(plate)
    told = (f"TrialError: {plate} could not be read: p cannot be written: {plate} is ana's, and this user may not "
            f"write it, so it is not replaced: {row.step.format(file=shell_word(named))}, or write to another folder")
    if row.reported is None:
        follow(world, WRITER, told, folder)
        assert held(plate) == (row.mode, None), f"{row.name}: followed, and the file is {held(plate)}"
        return
    with pytest.raises(AssertionError, match=row.reported):
        follow(world, WRITER, told, folder)
    assert held(plate) == before, f"{row.name}: refused, yet the file is {held(plate)}, not {before}"


def own_copy(path):
    """The command a refusal prints to make `path` a file of its own, as the engine's tests hold it
    byte for byte (test_files_refusals.cpp)."""
    made = shell_word(path.parent / f".{path.name}.XXXXXX")
    return (f"t=$(mktemp -- {made}) && cp -a -T --remove-destination -- {shell_word(path)} \"$t\" && "
            f"mv -f -T -- \"$t\" {shell_word(path)} || (rm -f -- \"$t\" && false)")


def entries(folder):
    """Each entry of `folder` by name: its inode, owner, group, mode and content (a link's: what it
    names)."""
    out = {}
    for entry in os.scandir(folder):
        info = entry.stat(follow_symlinks=False)
        content = os.readlink(entry.path) if entry.is_symlink() else pathlib.Path(entry.path).read_bytes()
        out[entry.name] = (info.st_ino, info.st_uid, info.st_gid, info.st_mode, content)
    return out


COPIES = [("its owner", ANA, None), ("the superuser, by its name", 0, None),
          ("a fixed name, as once printed", ANA, r"^a command no step is taken by: ")]


def plate_of_two_names(folder, tmp_path):
    """Ana's plate in the lab's group-writable folder, which is not sticky, with a second name
    outside it; ana and ben of the lab, sam of none."""
    world = lab_world(tmp_path)
    lab = folder / "lab"
    lab.mkdir()
    os.chown(lab, 0, LAB)
    lab.chmod(0o2770)
    plate = lab / "p.toml"
    plate.write_text('[acquisition]\ntare_state = "zeroed"\n')
    os.chown(plate, ANA, LAB)
    plate.chmod(0o644)
    os.link(plate, folder / "second-name")
    return world.accounts, world, lab, plate


@pytest.mark.parametrize("asked,actor,reported", COPIES, ids=[c[0] for c in COPIES])
def test_a_copy_followed_as_printed_touches_nothing_beside_the_file(folder, tmp_path, asked, actor, reported):
    """A plate of two names in the lab's group-writable folder, its owner's earlier copy kept at
    p.toml.copy, and a member's link at p.toml.orig to a private file of the owner's: made a file of
    its own as the sentence prints it, in `sh`, nothing beside it is read, written or consumed."""
    accounts, world, lab, plate = plate_of_two_names(folder, tmp_path)
    kept = lab / "p.toml.copy"
    kept.write_text("an earlier copy, kept\n")
    os.chown(kept, ANA, LAB)
    private = folder / "private"
    private.write_text("ana's alone\n")
    os.chown(private, ANA, ANA)
    private.chmod(0o600)
    os.symlink(private, lab / "p.toml.orig")
    os.lchown(lab / "p.toml.orig", BEN, BEN)
    beside = {name: held for name, held in entries(lab).items() if name != "p.toml"}
    before = (held(plate), plate.read_bytes(), private.read_bytes())
    name = accounts.names[actor]
    command = (own_copy(plate) if reported is None else
               f"cp -a {shell_word(plate)} {shell_word(kept)} && mv {shell_word(kept)} {shell_word(plate)}")
    told = (f"TrialError: {plate} could not be read: p cannot be written: {plate} has 2 names, and replacing it "
            f"would leave the other names holding the earlier content: ask {name} to make it a file of its own "
            f"({command}), or write to another folder")
    if reported is not None:
        with pytest.raises(AssertionError, match=reported):
            follow(world, WRITER, told, folder)
        assert entries(lab)["p.toml"][0] == os.stat(folder / "second-name").st_ino
        return
    follow(world, WRITER, told, folder)
    assert os.stat(plate).st_nlink == 1 and (folder / "second-name").read_bytes() == before[1]
    assert (held(plate), plate.read_bytes(), private.read_bytes()) == before
    assert (os.stat(plate).st_uid, os.stat(plate).st_gid) == (ANA, LAB)
    assert {name: held for name, held in entries(lab).items() if name != "p.toml"} == beside


SWAPS = [("a link to a private file", "ln -s {private} \"$t\"", True),
         ("a link to a folder", "ln -s {away} \"$t\"", True),
         ("a folder", "mkdir \"$t\"", False)]


@pytest.mark.parametrize("actor", [ANA, 0], ids=["its owner", "the superuser"])
@pytest.mark.parametrize("swap,plant,done", SWAPS, ids=[s[0] for s in SWAPS])
def test_a_copy_whose_fresh_name_is_swapped_between_its_commands_writes_through_nothing(folder, tmp_path, actor,
                                                                                        swap, plant, done):
    """A member of the lab's group-writable folder, which is not sticky, may replace the name mktemp
    made before cp copies to it (here a stand-in mktemp does it at once): cp removes what is there
    and makes the name anew with O_EXCL, never writing through a link nor into a folder; where it
    cannot, the command fails and the file is as it was."""
    accounts, world, lab, plate = plate_of_two_names(folder, tmp_path)
    private = folder / "private"
    private.write_text("private\n")
    os.chown(private, actor, actor)
    private.chmod(0o600)
    # Modes set apart from mkdir's, which the umask narrows: a stand-in the actor may not run would be
    # passed over for the real mktemp, and the swap never made.
    away = folder / "away"
    away.mkdir()
    away.chmod(0o777)
    stand_in = folder / "bin"
    stand_in.mkdir()
    stand_in.chmod(0o755)
    planted = folder / "planted"
    planted.write_text("")
    planted.chmod(0o666)
    (stand_in / "mktemp").write_text(
        "#!/bin/sh\nt=$(/bin/mktemp \"$@\") && rm -f -- \"$t\" && "
        + plant.format(private=shell_word(private), away=shell_word(away))
        + f" && printf '%s\\n' \"$t\" >> {shell_word(planted)} && printf '%s\\n' \"$t\"\n")
    (stand_in / "mktemp").chmod(0o755)
    before = plate.read_bytes()
    line = f"PATH={stand_in}:/usr/bin:/bin\n{own_copy(plate)}"
    if done:
        as_shell(world, actor, line, fresh=True)
        assert os.stat(plate).st_nlink == 1
        assert (os.stat(plate).st_uid, os.stat(plate).st_gid, os.stat(plate).st_mode & 0o7777) == (ANA, LAB, 0o644)
    else:
        with pytest.raises(AssertionError, match=r"RuntimeError: exit status 1"):
            as_shell(world, actor, line, fresh=True)
        assert os.stat(plate).st_nlink == 2
    assert len(planted.read_text().splitlines()) == 1, "the stand-in mktemp was not the one run"
    assert plate.read_bytes() == before and plate.is_file() and not plate.is_symlink()
    assert private.read_bytes() == b"private\n" and os.stat(private).st_mode & 0o7777 == 0o600
    assert os.listdir(away) == []
    # Nothing of the copy's is left; a folder planted at its name is not the copy's to remove.
    left = [name for name in os.listdir(lab) if name != "p.toml"]
    assert left == [] if done else [(lab / name).is_dir() for name in left] == [True]


# Where a flag set since the sentence was said refuses the copy its way: the file made immutable
# (mv is refused, and the copy removed), or its folder made append-only (cp may not replace the name
# mktemp made, and nothing may be removed from the folder: the name stays).
FLAGGED = [("the file immutable", "+i", False, "mv: cannot move"),
           ("its folder append-only", "+a", True, "cp: cannot remove")]


@pytest.mark.parametrize("flagged,flag,on_folder,said", FLAGGED, ids=[f[0] for f in FLAGGED])
def test_a_copy_that_cannot_be_moved_over_the_file_is_removed_where_it_can_be_and_the_command_fails(
        folder, tmp_path, flagged, flag, on_folder, said):
    """The copy made for the move is removed where the folder lets it be, and the command fails
    either way: its status is never the removal's."""
    databases = tmp_path / "databases"
    databases.mkdir()
    world = World(Accounts(databases, NAMES, {LAB: ("lab", [ANA, BEN])}), {ANA: [ANA, LAB]}, None)
    if world.run(0, lambda: None) is not None:
        pytest.skip("no mount namespace can be made here")
    lab = folder / "lab"
    lab.mkdir()
    plate = lab / "p.toml"
    plate.write_text('[acquisition]\ntare_state = "zeroed"\n')
    os.link(plate, folder / "second-name")
    target = lab if on_folder else plate
    if subprocess.run(["chattr", flag, str(target)], capture_output=True).returncode != 0:
        pytest.skip("this file system keeps no such flag")
    try:
        with pytest.raises(AssertionError, match=rf"RuntimeError: exit status 1: {said}"):
            as_shell(world, 0, own_copy(plate), fresh=True)
        left = sorted(os.listdir(lab))
        assert left[-1] == "p.toml" and len(left) == (2 if on_folder else 1), f"{flagged}: {left}"
        assert os.stat(plate).st_nlink == 2
    finally:
        subprocess.run(["chattr", flag.replace("+", "-"), str(target)], check=True)


# Folders of every kind a rename aside is judged by: whose they are, their group's write, the sticky
# bit, and what sits in them (another's file, ana's, a link of ben's to ana's folder), nested, so
# that the tries of one child meet folders just put back.
FOLDERS = [("lab", 0, LAB, 0o2775), ("lab/ana", ANA, LAB, 0o2755), ("lab/ana/deep", ANA, ANA, 0o755),
           ("sticky", 0, LAB, 0o3775), ("sticky/ana", ANA, LAB, 0o2755), ("sticky/ben", BEN, BEN, 0o700),
           ("closed", 0, 0, 0o755), ("closed/sams", SAM, SAM, 0o755)]
FILES = [("lab/ana/p.toml", ANA), ("lab/b.toml", BEN), ("sticky/p.toml", ANA), ("sticky/b.toml", BEN),
         ("sticky/ana/p.toml", ANA), ("closed/sams/s.toml", SAM)]


def kinds_of_folder(folder):
    """FOLDERS and FILES made in `folder`, with a link of ben's to ana's folder in each open folder:
    every entry a follower may ask about."""
    for name, owner, group, mode in FOLDERS:
        (folder / name).mkdir()
        os.chown(folder / name, owner, group)
        (folder / name).chmod(mode)
    for name, owner in FILES:
        (folder / name).write_text("kept\n")
        os.chown(folder / name, owner, owner)
    for there in ("lab", "sticky"):
        (folder / there / "short").symlink_to("ana")
        os.chown(folder / there / "short", BEN, BEN, follow_symlinks=False)
    return [folder, *sorted(p for p in folder.rglob("*"))]


def everything_under(folder):
    """Each entry under `folder` (and itself) by path: its inode, owner, group and mode."""
    return {str(p): (lambda i: (i.st_ino, i.st_uid, i.st_gid, i.st_mode))(os.lstat(p))
            for p in [folder, *folder.rglob("*")]}


@pytest.mark.parametrize("actor", [ANA, SAM], ids=["ana acting", "sam acting"])
def test_each_account_is_asked_of_every_path_as_a_try_of_its_own_would_ask_it(folder, tmp_path, actor):
    """The accounts the follower finds may take each entry away, in one child per account and way,
    are those a try of each alone finds, in a child of its own for each (logged in anew, and the
    writer in its session too, whose groups the databases have since changed), and every entry is
    as it was after."""
    world = lab_world(tmp_path)
    # sam left the lab since his session began: that session may still take what the lab may.
    world.session[SAM] = [SAM, LAB]
    paths = [str(p) for p in kinds_of_folder(folder)]
    kept = everything_under(folder)

    def alone(user, path, way):
        if way(user, lambda: os.rename(path, f"{path}.away")) is not None:
            return False
        os.rename(f"{path}.away", path)
        return True

    expected = {path: [NAMES[user] for user in NAMES if user != actor and
                       any(alone(user, path, way) for way in [world.anew] + ([world.run] if user == WRITER else []))]
                for path in paths}
    assert everything_under(folder) == kept
    # Each account finds some path it may take away and some it may not, and the writer some in its
    # session alone: the table asks what it means to ask.
    for user in (ANA, BEN, SAM):
        found = {path for path in paths if NAMES[user] in expected[path]}
        assert user == actor or 0 < len(found) < len(paths), f"{NAMES[user]} may take away {found}"
    if actor != SAM:
        anew = {path for path in paths if alone(SAM, path, world.anew)}
        assert anew and {path for path in paths if "sam" in expected[path]} > anew
    assert remedies.who_may_replace(world, paths, actor, WRITER) == expected
    assert everything_under(folder) == kept


def test_a_command_is_checked_by_one_child_per_account_and_way(folder, tmp_path, monkeypatch):
    """Following a command whose places lie deep asks each other account once logged in anew, and
    the writer once more in its session, whatever the number of places and of folders on their way:
    a child per try of each folder was most of what following a sentence cost."""
    world = lab_world(tmp_path)
    deep = folder
    for name in "abcdefgh":
        deep = deep / name
        deep.mkdir(mode=0o755)
        deep.chmod(0o755)  # whatever the umask left
    plates = [deep / "p.toml", deep / "q.toml"]
    for plate in plates:
        plate.write_text('[acquisition]\ntare_state = "zeroed"\n')
        os.chown(plate, ANA, LAB)
        plate.chmod(0o644)
    forks = []
    forked = other_users.fork_quietly
    monkeypatch.setattr(other_users, "fork_quietly", lambda: forks.append(1) or forked())
    served = other_users.SERVER.children
    told = (f"TrialError: {plates[0]} could not be read: p cannot be written: {plates[0]} and {plates[1]} are ana's, "
            "and this user may not write them, so they are not replaced: ask ana for write permission (chmod g+w "
            f"{shell_word(plates[0])} {shell_word(plates[1])}), or write to another folder")
    follow(world, WRITER, told, folder)
    assert [held(plate) for plate in plates] == [(0o664, None)] * 2
    # ben and sam logged in anew, sam in his session, and ana's chmod: each a child of the fork
    # server's, none of the test's own.
    assert (len(forks), other_users.SERVER.children - served) == (0, 4), f"{len(forks)} children, and the server's"


# Ids a child is asked to take, each as a test takes another account's: the superuser keeping its
# own, a user of its own group alone, with a login group other than its own, with groups its session
# holds beside, and with none; under umasks a test sets, and under the test's own (None).
TAKEN = [("the superuser", 0, [], None, None), ("ana with the lab", ANA, [ANA, LAB], None, 0o022),
         ("sam by the lab's login", SAM, [SAM], LAB, 0o077), ("ben in no group", BEN, [], None, 0o002),
         ("ana under the test's umask", ANA, [LAB], ANA, None), ("sam of many", SAM, [SAM, LAB, 0, 4], BEN, 0o750)]


@pytest.mark.parametrize("user,groups,group,mask", [t[1:] for t in TAKEN], ids=[t[0] for t in TAKEN])
def test_the_fork_servers_child_takes_the_ids_a_child_of_the_test_takes(user, groups, group, mask):
    """A child of the fork server acts by the very ids, groups and umask a child the test forks
    itself takes: the server's children ask the kernel as the same account would. The test's own
    umask is one the server was not started under."""
    other_users.server_returned(0, [], "ids", [])  # the server started, under the umask the test had
    held_mask = os.umask(0o027)
    try:
        own, served = asked_both_ways(user, groups, group, mask)
    finally:
        os.umask(held_mask)
    assert served == own
    if user != 0:
        assert own[:3] == [[user] * 3, [group or user] * 3, sorted(groups)]
    assert own[3] == (0o027 if mask is None else mask)


def asked_both_ways(user, groups, group, mask):
    own = other_users.returned_in_a_child(other_users.taking_ids(user, groups, mask, group=group),
                                          fork_server.ids, f"as {user}")
    return own, other_users.server_returned(user, groups, "ids", [], group=group, mask=mask)


RIGHTS_FILES = [("lab/ana/p.toml", ANA, LAB, 0o640), ("lab/b.toml", BEN, BEN, 0o604), ("closed/none", 0, 0, 0o000),
                ("closed/sams/s.toml", SAM, LAB, 0o460), ("sticky/ana/w", ANA, LAB, 0o620)]


@pytest.mark.parametrize("sam_in_the_lab", [False, True], ids=["sam's session as the databases say", "sam's "
                                                               "session still in the lab"])
def test_the_rights_asked_per_account_are_those_a_child_per_question_finds(folder, tmp_path, sam_in_the_lab):
    """What `rights` finds each account may do with each path, in one child per account that the
    fork server forks, is what a child of the test's own finds, one for each account and path, asked
    as before (test_rights_the_kernel_grants.as_user): files of every owner and mode, folders open, closed and sticky, and links left out."""
    world = lab_world(tmp_path)
    if sam_in_the_lab:
        world.session[SAM] = [SAM, LAB]
    kinds_of_folder(folder)
    for name, owner, group, mode in RIGHTS_FILES:
        (folder / name).write_text("kept\n")
        os.chown(folder / name, owner, group)
        (folder / name).chmod(mode)
    paths = [folder] + sorted(p for p in folder.rglob("*") if not p.is_symlink())

    def alone(user, path):
        def asked():
            if os.path.isdir(path):
                return [os.access(path, os.R_OK | os.X_OK), os.access(path, os.W_OK | os.X_OK)]
            out = []
            for flags in (os.O_RDONLY, os.O_WRONLY):
                try:
                    os.close(os.open(path, flags | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC))
                    out.append(True)
                except OSError:
                    out.append(False)
            return out
        return tuple(answered_as(User(NAMES[user], user, user, tuple(world.session[user])), asked))

    expected = {(user, str(path)): alone(user, path) for user in NAMES for path in paths}
    # Each account may do some and not all, and sam more in a session still in the lab.
    for user in NAMES:
        found = {key for key, may in expected.items() if key[0] == user and any(may)}
        assert 0 < len(found) < len(paths), f"{NAMES[user]} may do something with {found}"
    assert remedies.rights(world, folder) == expected


def test_the_rights_of_every_account_are_asked_by_one_child_of_the_fork_server_each(folder, tmp_path, monkeypatch):
    """`rights` forks no child of the test's own (a fork of the whole worker), and one child of the
    fork server per account, whatever the number of paths."""
    world = lab_world(tmp_path)
    kinds_of_folder(folder)
    forks = []
    forked = os.fork
    monkeypatch.setattr(os, "fork", lambda: forks.append(1) or forked())
    served = other_users.SERVER.children
    remedies.rights(world, folder)
    assert (len(forks), other_users.SERVER.children - served) == (0, len(NAMES))


def test_a_child_and_a_mount_namespace_of_its_own_are_answered_by_a_server_of_their_own(folder):
    """A child the test forked asks through a server of its own, never down its parent's pipe; and
    once it has unshared a mount namespace of its own, through one started in it, which sees its
    mounts."""
    other_users.server_returned(0, [], "ids", [])  # the test's own server, started in the test's namespace
    parents = other_users.SERVER.process.pid
    (folder / "view").mkdir()

    def asked():
        other_users.server_returned(0, [], "ids", [])
        own = other_users.SERVER.process.pid
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.unshare(0x20000) != 0 or libc.mount(b"none", b"/", None, 16384 | (1 << 19), None) != 0:
            raise OSError(ctypes.get_errno(), "no mount namespace of its own")
        if libc.mount(b"tavrolin-test", bytes(folder / "view"), b"tmpfs", 0, b"size=1m") != 0:
            raise OSError(ctypes.get_errno(), "no tmpfs")
        (folder / "view" / "seen").write_text("")
        return [own, other_users.server_returned(0, [], "rights_tried", [[str(folder / "view" / "seen")], []])]

    own, answer = other_users.returned_in_a_child(lambda: None, asked, "a child of its own namespace")
    assert own != parents and answer == [[True, True]]
    assert not (folder / "view" / "seen").exists()


# Command lines a follower runs, each telling who ran it and with what: the ids and the names the
# test's databases give them (sam in his session still of the lab, logged in anew of none), a
# failure's status and words, and a program a stock machine lacks.
COMMANDS = [(ANA, "(id -u; id -G; id -gn; id -Gn; umask) >&2; exit 5", False, False),
            (SAM, "id -G; id -Gn >&2; exit 3", False, False), (SAM, "id -G; id -Gn >&2; exit 3", True, False),
            (0, "id -Gn >&2; false", True, True), (BEN, "setfacl --version", True, True),
            (BEN, "command -v setfacl || echo none >&2; exit 1", False, True),
            (ANA, "getfacl --version >/dev/null && echo here >&2 && exit 4", False, False)]


@pytest.mark.parametrize("user,line,fresh,stock", COMMANDS, ids=[f"{NAMES.get(c[0], 'root')}: {c[1]}, "
                                                                 f"{'anew' if c[2] else 'in session'}, "
                                                                 f"{'stock' if c[3] else 'as the tests have it'}"
                                                                 for c in COMMANDS])
def test_a_command_run_by_the_fork_servers_child_is_run_as_a_child_of_the_tests_runs_it(tmp_path, user, line,
                                                                                          fresh, stock):
    """What a command a follower runs says (its failure, its words) is what it said run in a child
    of the test's own, as the follower ran it before: the same account, groups, databases and
    programs."""
    world = lab_world(tmp_path)
    world.session[SAM] = [SAM, LAB]
    if not stock and subprocess.run(["sh", "-c", "command -v getfacl"], capture_output=True).returncode:
        pytest.skip("getfacl is not installed here")

    def run():
        ran = subprocess.run(["sh", "-c", line], capture_output=True, text=True,
                             env={**os.environ, "PATH": remedies.LOGIN_PATH})
        if ran.returncode:
            raise RuntimeError(f"exit status {ran.returncode}: {ran.stderr.strip()}")

    own = (world.anew if fresh else world.run)(user, run, stock=stock)
    assert own is not None
    assert world.ran(user, ["sh", "-c", line], fresh, stock) == own


# A process that asks the fork server something, says its server's number, and waits to be ended.
ASKER = """
import sys
sys.path.insert(0, sys.argv[1])
import other_users
other_users.server_returned(0, [], "ids", [])
print(other_users.SERVER.process.pid, flush=True)
sys.stdin.read()
"""


@pytest.mark.parametrize("ended", [signal.SIGKILL, signal.SIGTERM, None], ids=["killed", "terminated", "at its end"])
def test_the_fork_server_ends_with_the_process_it_serves_however_that_ends(ended):
    """The fork server outlives no process it serves: killed (no `finally` runs), terminated, or
    ended as it meant to, its server is gone."""
    with children.Child(ASKER, pathlib.Path(__file__).parent, limit=waiting.SEEN_WITHIN, stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, text=True) as asker:
        server = int(asker.stdout.readline())
        os.kill(server, 0)  # running
        if ended is None:
            asker.stdin.close()
        else:
            asker.send_signal(ended)
    assert asker.wait() == (0 if ended is None else -ended)

    def gone():
        try:
            with open(f"/proc/{server}/stat") as stat:
                return stat.read().rsplit(")", 1)[1].split()[0] == "Z"  # its parent (init) not yet come by
        except FileNotFoundError:
            return True

    waiting.until(gone, f"the end of the fork server {server}")
