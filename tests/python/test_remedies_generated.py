"""Lab set-ups drawn at random (seeded, and bounded), each refusal's remedy followed as written.

Where test_remedies_followed holds the set-ups the README and the lab's own users picture, this
table draws them from the space a lab meets: a folder on the way of another owner, the folder
saved into (the superuser's, a member's, a guest's; of the lab's group, another, its owner's own or
a group with no name; with and without the set-group-ID and sticky bits; with access and default
ACLs naming users and groups, and chmod after setfacl narrowing the mask), a file there or none
(of any owner and group, with or without an ACL entry or the set-group-ID bit), flags, and a
writer who may be the superuser, a member, a member added since login, one who has left the lab,
a guest or a stranger. The kernel is the judge: each refused save's remedies are carried out as
written by the users they name; the save must then go through in that one round, and what every
user may read and write of every file and folder there, as the kernel answers that user's own
tries, changes only where the remedy meant it to, and never by a loss. A refusal that gives only
the facts names who decides and no command. The steps are taken in the order the sentence says them,
each by the user it names, on the place its command names, so an order that cannot be followed
fails; a second round is taken only where the first refusal said a folder hid what it holds, and
only for what that folder holds.
"""

import collections
import dataclasses
import os
import random
import re
import subprocess
import sys

import pytest

from remedies import Accounts, World, as_command, blocks, follow, rights, subjects
from test_remedies_followed import NAMES as FOLLOWED_NAMES, calls, changed, root  # noqa: F401
from test_sticky_folders import KINDS, disk  # noqa: F401

LAB, CREW, NAMELESS = 65590, 65597, 65599
ANA, BEN, GUS, SAM, NEWB, OLD, LEA = 65591, 65592, 65593, 65594, 65595, 65596, 65598
# An account the system no longer has: its files stay, and it takes no step.
GONE = 65589
NAMES = {**FOLLOWED_NAMES, OLD: "old", LEA: "lea"}
PEOPLE = (ANA, BEN, GUS, SAM, NEWB, OLD, LEA)
# newb was added to the lab after logging in; old was taken out of it after logging in; lea is in
# the lab by her login group alone (`useradd -g lab`), which the lab's entry does not list.
SESSION = {ANA: [ANA, LAB, CREW], BEN: [BEN, LAB], GUS: [GUS, CREW], SAM: [SAM], NEWB: [NEWB], OLD: [OLD, LAB],
           LEA: [LAB]}
MEMBERS = {LAB: ("lab", [ANA, BEN, NEWB]), CREW: ("crew", [ANA, GUS])}
LOGINS = {LEA: LAB}
# Drawn at fixed seeds, and at one drawn afresh each run, which a failure names: set
# TAVROLIN_LAB_SEED to draw that one again.
FIXED_SEEDS = (20261215, 7)
FRESH_SEED = int(os.environ.get("TAVROLIN_LAB_SEED") or random.SystemRandom().randrange(1, 1 << 31))
PER_TEST, TESTS_PER_DISK = 12, 3
pytestmark = [pytest.mark.same_under_every_cpython,
              pytest.mark.skipif(os.geteuid() != 0, reason="users, their files and mounts are taken on only by "
                                                           "the superuser")]


@dataclasses.dataclass(frozen=True)
class Lab:
    """One set-up: the folder on the way, the folder saved into, the file there (none where
    `file_owner` is None) and the writer."""
    writer: int
    folder_owner: int
    folder_group: int
    folder_mode: int
    way_owner: int = 0
    way_group: int = None  # the owner's own where None
    way_mode: int = 0o755
    way_acl: tuple = ()  # setfacl arguments, once the folder in it is made
    way_flag: str = None
    # Folders further up, outermost first: (owner, group, mode) each, the group the owner's own
    # where None.
    outer: tuple = ()
    folder_acl: tuple = ()        # setfacl arguments, in order
    folder_chmod: int = None      # a chmod after setfacl
    folder_flag: str = None
    file_owner: int = None
    file_group: int = None
    file_mode: int = 0o644
    file_acl: tuple = ()
    file_flag: str = None
    call: str = "save_plate"
    # The first members of a set held otherwise, in the order of their names: (owner, group, mode,
    # setfacl arguments) each; the rest held as `file_owner` and the rest say.
    members: tuple = ()
    # The names of the folder on the way and of the folder saved into.
    way_name: str = "way"
    folder_name: str = "lab"


# Names that are not UTF-8 (each byte that is not, a lone surrogate of os.fsdecode's), beside one that
# holds the text an escape shows ("\\xE9") and one that holds a backslash before such a byte: a
# sentence shows each apart, and its commands, pasted as printed, reach it.
ODD_NAMES = ("lab\udce9", "\udcc3lab", "lab\\xE9", "l\\\udcffb")


def drawn(rng):
    users = (0, ANA, BEN, GUS, OLD, LEA)
    owner = rng.choice(users)
    lab = Lab(
        writer=rng.choice((0, *PEOPLE)),
        way_owner=rng.choice(users),
        way_group=rng.choice((None, None, LAB, CREW)),
        way_mode=rng.choice((0o755,) * 4 + (0o701, 0o711, 0o750, 0o2770, 0o1777, 0o2755, 0o770)),
        outer=tuple((rng.choice(users), rng.choice((None, LAB, CREW)),
                     rng.choice((0o755, 0o755, 0o701, 0o711, 0o750, 0o2770)))
                    for _ in range(rng.choice((0, 0, 1, 2)))),
        folder_owner=owner,
        folder_group=rng.choice((LAB, CREW, NAMELESS, owner)),
        folder_mode=rng.choice((0o755, 0o775, 0o2775, 0o770, 0o2770, 0o777, 0o2777, 0o1777, 0o1770, 0o3777,
                                0o700, 0o750, 0o1750, 0o2750)),
        folder_acl=rng.choice(((), (), ("-m", f"u:{GUS}:rwx"), ("-m", f"u:{GUS}:r-x"), ("-m", f"g:{CREW}:rwx"),
                               ("-m", f"u:{BEN}:rwx,g:{LAB}:rwx", "-d", "-m", f"g:{LAB}:rwx"))),
        folder_flag=rng.choice((None,) * 12 + ("+a", "+i")),
        call=rng.choice(("save_plate",) * 3 + ("write_csv",)),
    )
    if lab.folder_acl:
        lab = dataclasses.replace(lab, folder_chmod=rng.choice((None, 0o755, 0o775, 0o2770)))
    if rng.random() < 0.7:
        file_owner = rng.choice((ANA, BEN, GUS, SAM, OLD, LEA, GONE))
        lab = dataclasses.replace(
            lab, file_owner=file_owner, file_group=rng.choice((LAB, CREW, NAMELESS, file_owner)),
            file_mode=rng.choice((0o644, 0o664, 0o660, 0o600, 0o666, 0o2664)),
            file_acl=rng.choice(((),) * 4 + (("-m", f"u:{BEN}:rw"), ("-m", f"g:{LAB}:rw"), ("-m", f"u:{GUS}:r"))),
            file_flag=rng.choice((None,) * 12 + ("+i",)))
    return lab


def generated(seed):
    # The names drawn apart, so that a seed draws the set-ups it drew before they were.
    rng, names = random.Random(seed), random.Random(f"names {seed}")
    return [dataclasses.replace(drawn(rng), way_name=names.choice(("way",) * 3 + ODD_NAMES),
                                folder_name=names.choice(("lab",) * 2 + ODD_NAMES))
            for _ in range(len(KINDS) * TESTS_PER_DISK * PER_TEST)]


# What a row's refusal must not ask: a step its save does not want.
NOT_ASKED = {"a run folder in a default-ACL folder of an owner outside the lab": "so that folders made there",
             "an immutable lab folder on the way a member added since login may not enter yet": "chattr"}


# What a row's refusal must ask.
ASKED = {"a run folder in a lab's folder with a default ACL": "so that folders made there later take it too"}


# The rows of what an earlier chain of cases got wrong, each a set-up of its own.
ROWS = {
    # A lab folder of the superuser's holding a file of another user's own group: no remedy may
    # take the members' right to make files there.
    "a superuser's 2775 lab folder holding a file of another's own group":
        Lab(SAM, 0, LAB, 0o2775, file_owner=GUS, file_group=GUS, file_mode=0o666),
    # chmod g+s asked of a folder's owner who is not in the folder's group is dropped by the kernel.
    "a folder's owner outside the folder's group":
        Lab(SAM, BEN, CREW, 0o777, file_owner=ANA, file_group=ANA, file_mode=0o666),
    # A member who has left cannot reach the file to save or change it.
    "a file of a member who has left, in the lab's folder":
        Lab(BEN, 0, LAB, 0o2770, file_owner=OLD, file_group=LAB, file_mode=0o644),
    # A colleague's private plate in the saver's own folder: its owner may not write there.
    "a colleague's private plate in the saver's own folder":
        Lab(BEN, BEN, BEN, 0o755, file_owner=ANA, file_group=ANA, file_mode=0o600),
    # A file's owner who can no longer enter a sticky lab folder: the folder's owner removes it.
    "a sticky lab folder its file's owner can no longer enter":
        Lab(BEN, ANA, LAB, 0o1770, file_owner=OLD, file_group=LAB, file_mode=0o644),
    # A guest let in read-only by a named-user entry: joining the folder's group changes nothing.
    "a guest let in read-only by a named-user ACL entry":
        Lab(GUS, ANA, LAB, 0o770, folder_acl=("-m", f"u:{GUS}:r-x")),
    # A colleague's 0700 folder, neither to be entered nor written.
    "a colleague's 0700 folder":
        Lab(BEN, ANA, ANA, 0o700),
    # An immutable folder on the way that the writer may not enter: nobody's chmod changes it before
    # its flag is cleared.
    "a colleague's immutable 0700 folder on the way":
        Lab(BEN, BEN, BEN, 0o755, way_owner=ANA, way_mode=0o700, way_flag="+i"),
    # An immutable lab folder on the way, passed through once the member logs in again: its flag
    # keeps nobody from passing through, so it is not asked cleared.
    "an immutable lab folder on the way a member added since login may not enter yet":
        Lab(NEWB, BEN, LAB, 0o2775, way_owner=0, way_group=LAB, way_mode=0o2750, way_flag="+i"),
    # A file the writer may read and write as one of the others, of a group a member's new file
    # cannot have: the lab's group, which the writer's class would then be, gives it neither, yet
    # the replacement gives it nothing it has not.
    "a file the others may read and write, of the owner's own group":
        Lab(BEN, 0, LAB, 0o777, file_owner=ANA, file_group=ANA, file_mode=0o606),
    # A run folder in a lab's folder with a default ACL: the lab's folder is asked its bit once, so
    # later runs' folders take the group; not of an owner outside the lab, who could not set it.
    "a run folder in a lab's folder with a default ACL":
        Lab(BEN, ANA, ANA, 0o777, way_owner=ANA, way_acl=("-d", "-m", f"g:{LAB}:rwx"), file_owner=ANA,
            file_group=ANA, file_mode=0o664),
    "a run folder in a default-ACL folder of an owner outside the lab":
        Lab(BEN, ANA, ANA, 0o777, way_owner=GUS, way_acl=("-d", "-m", f"g:{LAB}:rwx"), file_owner=ANA,
            file_group=ANA, file_mode=0o664),
    # The mask hides the writer's own entry: chmod o+w would give everybody write and still refuse.
    "a named user's entry under the mask chmod 755 leaves":
        Lab(BEN, ANA, ANA, 0o755, folder_acl=("-m", f"u:{BEN}:rwx"), folder_chmod=0o755),
    # Write and group asked of one owner, done together.
    "write and a group asked of one owner":
        Lab(SAM, 0, LAB, 0o777, file_owner=ANA, file_group=LAB, file_mode=0o644),
    # Write and another group, asked of one owner together, would take the lab's read away.
    "write and a group asked of one owner, taking the lab's read":
        Lab(GUS, 0, 0, 0o777, file_owner=ANA, file_group=LAB, file_mode=0o660),
    # A member whose group's rwx entry sits under mask::r-x is not told to join the group it is in.
    "a group's entry under mask r-x, a member":
        Lab(GUS, ANA, ANA, 0o755, folder_acl=("-m", f"g:{CREW}:rwx"), folder_chmod=0o755),
    # A CSV set in an immutable folder, and in a sticky folder of another's files: one clause.
    "a CSV set in an immutable folder":
        Lab(BEN, 0, LAB, 0o2775, folder_flag="+i", call="write_csv"),
    "a CSV set of immutable files":
        Lab(BEN, 0, LAB, 0o2775, file_owner=BEN, file_group=LAB, file_mode=0o664, file_flag="+i", call="write_csv"),
    "a CSV set of another's files in a sticky folder":
        Lab(BEN, 0, LAB, 0o1777, file_owner=ANA, file_group=ANA, file_mode=0o666, call="write_csv"),
    # Both: each file's flag is cleared before it is removed, as the sentence says them.
    "a CSV set of another's immutable files in a sticky folder":
        Lab(BEN, 0, LAB, 0o1777, file_owner=ANA, file_group=ANA, file_mode=0o666, file_flag="+i", call="write_csv"),
    # A set is judged as one: each member's remedy is followed beside every other member's, so the
    # steps of one must neither undo another's (the folder given one member's group, then
    # another's) nor take from a member what lets its save through (a login that puts the writer
    # in a group its file's ACL shuts out).
    "a CSV set whose members' groups each want the folder's":
        Lab(SAM, 0, LAB, 0o777, file_owner=ANA, file_group=ANA, file_mode=0o666, call="write_csv",
            members=((GUS, GUS, 0o666, ()),)),
    "a CSV set one of whose members the lab's group is shut out of, a member added since login":
        Lab(NEWB, 0, LAB, 0o2777, file_owner=ANA, file_group=LAB, file_mode=0o664, call="write_csv",
            members=((ANA, LAB, 0o666, ("-m", f"u:{ANA}:rw,g::-")),)),
    # A set is saved by one user: each file's owner asked to save would be refused the other's.
    "a CSV set of two owners' files, each its owner's to save":
        Lab(SAM, 0, LAB, 0o777, file_owner=ANA, file_group=ANA, file_mode=0o644, call="write_csv",
            members=((GUS, GUS, 0o644, ()),)),
    # A member who has left cannot pass the lab's 3770 folder to remove or save a plate in the drop
    # folder inside it: the drop folder's owner, who can, removes it.
    "a member who has left, of a plate in a drop folder inside the lab's 3770 folder":
        Lab(BEN, 0, 0, 0o1777, way_owner=0, way_group=LAB, way_mode=0o3770, file_owner=OLD, file_group=OLD,
            file_mode=0o644),
    # A colleague's folder in the lab's 2770 folder: any member may rename it aside and put a link in
    # its stead before its owner's chgrp -h, which would then change what that member chose.
    "a colleague's plate of her own group in her folder in the lab's 2770 folder":
        Lab(BEN, ANA, LAB, 0o2775, way_owner=0, way_group=LAB, way_mode=0o2770, file_owner=ANA, file_group=ANA,
            file_mode=0o664),
    # Not sticky, the lab's folder lets any member rename the drop folder aside and put a link in its
    # stead before the superuser's rm, which would then remove what that member chose: the facts alone.
    "a member who has left, of a plate in a drop folder inside the lab's 2770 folder":
        Lab(BEN, 0, 0, 0o1777, way_owner=0, way_group=LAB, way_mode=0o2770, file_owner=OLD, file_group=OLD,
            file_mode=0o644),
    # Joining the folder's group alone would shut the writer out of a folder above, whose group may
    # not search it: followed on a machine without acl, the join with that folder opened to the
    # group's search, two steps, as acl's install and an entry naming the writer are, installing
    # nothing.
    "a group joined that would shut the writer out of a folder above":
        Lab(SAM, ANA, CREW, 0o770, outer=((ANA, CREW, 0o701),)),
    # The lab lists no member: lea has it as her login group. A chgrp that would take the plate's
    # write from the lab is not offered.
    "a plate of the lab's, of a member by login group, a guest of the crew":
        Lab(GUS, 0, 0, 0o777, file_owner=LEA, file_group=LAB, file_mode=0o664),
    # A plate of an account that was removed: it is asked nothing; the superuser acts.
    "a plate of an account that was removed":
        Lab(BEN, 0, LAB, 0o2770, file_owner=GONE, file_group=LAB, file_mode=0o644),
    # A set-group-ID lab folder of an owner outside its group: the owner's chmod would drop the
    # bit, so write is asked otherwise.
    "a set-group-ID lab folder whose owner is outside its group":
        Lab(SAM, GUS, LAB, 0o2750),
    # A newcomer and a colleague's 0644 plate in the README's lab folder: joined, then given the
    # group's write; never the others'.
    "a newcomer and a colleague's 0644 plate in the README's lab folder":
        Lab(SAM, ANA, LAB, 0o2770, folder_acl=("-d", "-m", f"g:{LAB}:rwx"), file_owner=BEN, file_group=LAB,
            file_mode=0o644),
    # A stranger on a 2750 lab folder: no o+wx.
    "a stranger on a 2750 lab folder":
        Lab(SAM, ANA, LAB, 0o2750),
    # The README's lab block over a member's plate of her own group, one saved under umask 077 and one
    # copied in with a mask of ---: her own chmod of the plate would act through a link any member may
    # put in its place first, so she is asked to save it, which the folder's default ACL and
    # set-group-ID bit settle for good.
    "the README's lab block over a member's 0644 plate of her own group":
        Lab(BEN, ANA, LAB, 0o2770, folder_acl=("-d", "-m", f"g:{LAB}:rwx"), file_owner=ANA, file_group=ANA,
            file_mode=0o644),
    "the README's lab block over a member's plate saved under umask 077":
        Lab(BEN, ANA, LAB, 0o2770, folder_acl=("-d", "-m", f"g:{LAB}:rwx"), file_owner=ANA, file_group=ANA,
            file_mode=0o600),
    "the README's lab block over a plate copied in with a mask of ---":
        Lab(BEN, ANA, LAB, 0o2770, folder_acl=("-d", "-m", f"g:{LAB}:rwx"), file_owner=ANA, file_group=ANA,
            file_mode=0o644, file_acl=("-m", f"g:{LAB}:rw,m::---")),
    # A 1750 lab folder: the sticky rule is said with the write it lacks.
    "a 1750 lab folder holding a colleague's plate":
        Lab(BEN, ANA, LAB, 0o1750, file_owner=ANA, file_group=LAB, file_mode=0o664),
    # A run's folder to be made inside an immutable folder: the flag and the write, in one round.
    "a run's folder to be made in an immutable folder the writer may not write":
        Lab(BEN, ANA, LAB, 0o755, folder_flag="+i", call="write_csv_below"),
    # A flag on a folder or a plate every account may write: clearing it would open it to them all,
    # so the refusal gives the facts and who decides, and no chattr.
    "an immutable 2777 lab folder":
        Lab(BEN, ANA, LAB, 0o2777, folder_flag="+i"),
    "an append-only 1777 drop folder":
        Lab(BEN, 0, 0, 0o1777, folder_flag="+a"),
    "a 0666 immutable plate of the writer's own":
        Lab(ANA, ANA, ANA, 0o755, file_owner=ANA, file_group=ANA, file_mode=0o666, file_flag="+i"),
    # Names that are not UTF-8: shown by their bytes, and reached by the commands as printed.
    "an immutable 2777 lab folder whose name is not UTF-8":
        Lab(BEN, ANA, LAB, 0o2777, folder_flag="+i", folder_name=ODD_NAMES[0]),
    "a run's folder to be made in an immutable folder of a backslash before a byte that is not UTF-8":
        Lab(BEN, ANA, LAB, 0o755, folder_flag="+i", call="write_csv_below", folder_name=ODD_NAMES[3]),
    "a newcomer and a colleague's plate in a lab folder of a lone lead byte":
        Lab(SAM, ANA, LAB, 0o2770, folder_acl=("-d", "-m", f"g:{LAB}:rwx"), file_owner=BEN, file_group=LAB,
            file_mode=0o644, folder_name=ODD_NAMES[1]),
    "a group joined that would shut the writer out of a folder above, on a way named as an escape shows":
        Lab(SAM, ANA, CREW, 0o770, outer=((ANA, CREW, 0o701),), way_name=ODD_NAMES[2]),
    "the README's lab block over a member's plate, on a way whose name is not UTF-8":
        Lab(BEN, ANA, LAB, 0o2770, folder_acl=("-d", "-m", f"g:{LAB}:rwx"), file_owner=ANA, file_group=ANA,
            file_mode=0o644, way_name=ODD_NAMES[0]),
}

# What a row's refusal must ask, where there is one thing it must.
ASKED.update({
    "a member who has left, of a plate in a drop folder inside the lab's 3770 folder": "ask root to remove it",
    "a member who has left, of a plate in a drop folder inside the lab's 2770 folder":
        "that is for the superuser to decide",
    "a group joined that would shut the writer out of a folder above": "ask ana for search permission on ",
    "a plate of an account that was removed": "root",
    "a newcomer and a colleague's 0644 plate in the README's lab folder": "(usermod -aG lab sam)",
    "the README's lab block over a member's 0644 plate of her own group": "ask ana to save it",
    "the README's lab block over a member's plate saved under umask 077": "ask ana to save it",
    "a run's folder to be made in an immutable folder the writer may not write": "chattr -i",
    "a CSV set of another's immutable files in a sticky folder": "chattr -i",
    "a run's folder to be made in an immutable folder of a backslash before a byte that is not UTF-8":
        "(chattr -i ",
    "a newcomer and a colleague's plate in a lab folder of a lone lead byte": "(usermod -aG lab sam)",
    "a group joined that would shut the writer out of a folder above, on a way named as an escape shows":
        "ask ana for search permission on ",
    "the README's lab block over a member's plate, on a way whose name is not UTF-8":
        "ask ana to save it",
})
NOT_ASKED.update({
    "a colleague's plate of her own group in her folder in the lab's 2770 folder": "chgrp",
    "an immutable 2777 lab folder": "chattr",
    "an append-only 1777 drop folder": "chattr",
    "a 0666 immutable plate of the writer's own": "chattr",
    "a member who has left, of a plate in a drop folder inside the lab's 3770 folder": "ask old",
    "a member who has left, of a plate in a drop folder inside the lab's 2770 folder": "ask old",
    "a plate of an account that was removed": "ask 65589",
    "a group joined that would shut the writer out of a folder above": "added to group crew",
    "a plate of the lab's, of a member by login group, a guest of the crew": "chgrp -h crew",
    "the README's lab block over a member's 0644 plate of her own group": "chmod",
    "the README's lab block over a member's plate saved under umask 077": "chmod",
    "an immutable 2777 lab folder whose name is not UTF-8": "chattr",
})


def made(world, root, lab):
    """The set-up made as the superuser; the folder the writer saves into."""
    above = root
    for k, (owner, group, mode) in enumerate(lab.outer):
        above = above / f"outer-{k}"
        above.mkdir()
        os.chown(above, owner, owner if group is None else group)
        above.chmod(mode)
    way = above / lab.way_name
    way.mkdir()
    os.chown(way, lab.way_owner, lab.way_owner if lab.way_group is None else lab.way_group)
    way.chmod(lab.way_mode)
    folder = way / lab.folder_name
    folder.mkdir()
    os.chown(folder, lab.folder_owner, lab.folder_group)
    folder.chmod(lab.folder_mode)
    if lab.folder_acl:
        as_command(world, 0, "setfacl", *lab.folder_acl, str(folder))
    if lab.folder_chmod is not None:
        folder.chmod(lab.folder_chmod)
    if lab.file_owner is not None:
        assert world.save(0, folder) is None, "the superuser's first save"
        for k, path in enumerate(sorted(folder.iterdir())):
            owner, group, mode, acl = lab.members[k] if k < len(lab.members) else \
                (lab.file_owner, lab.file_group, lab.file_mode, lab.file_acl)
            os.chown(path, owner, group)
            path.chmod(mode)
            if acl:
                as_command(world, 0, "setfacl", *acl, str(path))
            if lab.file_flag:
                as_command(world, 0, "chattr", lab.file_flag, str(path))
    if lab.folder_flag:
        as_command(world, 0, "chattr", lab.folder_flag, str(folder))
    if lab.way_acl:
        as_command(world, 0, "setfacl", *lab.way_acl, str(way))
    if lab.way_flag:
        as_command(world, 0, "chattr", lab.way_flag, str(way))
    return folder


# What a refusal says of a folder the writer may not enter: the kernel hides what it holds.
HIDDEN = ", and what it holds, hidden from this user, is judged once this user may enter it"


RIGHTS = {"read": (True, False), "write": (False, True), "read and write": (True, True)}


def said_rights(told, before, lab, label):
    """What a refusal says a replacement would give the writer is nothing the kernel gives it now."""
    for statements, _ in blocks(told):
        for statement in statements:
            found = re.search(r"would make (?:it|them) this user's and .*give this user (read and write|read|write)$",
                              statement)
            if not found:
                continue
            for path in subjects(statement):
                now = before.get((lab.writer, path), (False, False))  # none for the superuser
                given = RIGHTS[found[1]]
                assert not any(g and n for g, n in zip(given, now)), \
                    f"{label}: {path!a} would give this user what it has: {told}"


def judged_by_the_kernel(result, root, tmp, lab, label):
    """The save tried, its remedy followed and checked: "through" where the first save went
    through, "command" where a remedy was followed, "facts" where the refusal named only who
    decides, "hidden" where a folder the writer might not enter held files refused once it could.
    Also the refusal's words."""
    databases = tmp / "databases"
    databases.mkdir()
    accounts = Accounts(databases, {user: NAMES[user] for user in PEOPLE}, MEMBERS, LOGINS)
    todo = calls(result)
    # A run's folder the save is to make, in the folder of the set-up.
    todo["write_csv_below"] = lambda folder: todo["write_csv"](folder / "run")
    world = World(accounts, {user: list(groups) for user, groups in SESSION.items()}, todo[lab.call])
    world.session[0] = []
    into = made(world, root, lab)
    before = rights(world, root)
    told = world.save(lab.writer, into)
    # A name is shown by its bytes, never by the character that stands for any it cannot decode.
    assert told is None or "\ufffd" not in told, f"{label}: a name shown with U+FFFD: {told}"
    if told is None:
        assert not changed(before, rights(world, root)), f"{label}: the save changed who may do what"
        return "through", told
    said_rights(told, before, lab, label)
    # The folders the refusal says hide what they hold, to be judged once the writer may enter.
    hiding = [path for statements, _ in blocks(told) for statement in statements if HIDDEN in statement
              for path in subjects(statement)]
    did = follow(world, lab.writer, told, into)
    remedied = rights(world, root)
    for (user, path), (was, now) in changed(before, remedied).items():
        # A folder made searchable opens what is in it, as meant.
        meant = any(path == t or path.startswith(t + "/") for t in did.targets) or \
            (did.writer_regrouped and user == lab.writer) or did.saved_by is not None
        assert meant, f"{label}: following {told!r} changed what {NAMES[user]} may do with {path!a}: {was} -> {now}"
        assert all(n or not w for w, n in zip(was, now)), \
            f"{label}: following {told!r} took from {NAMES[user]} on {path!a}: {was} -> {now}"
        # sam is in no group, and no remedy for another names him: a write he gains is one every
        # account gains (a flag cleared on a place the others' class may write), never meant.
        assert user != SAM or lab.writer == SAM or did.saved_by is not None or not (now[1] and not was[1]), \
            f"{label}: following {told!r} gave every account, sam among them, write on {path!a}"
    if did.decided_by is not None:
        # No command for what decides; what else the refusal names (a flag) may have been done.
        return "facts", told
    if did.saved_by is None:
        again = world.save(lab.writer, into)
        if again is not None and hiding:
            # The kernel hides a folder's files from one who may not enter it: what the walk's remedy
            # settles is all the writer could see, the folder's own rights and flags, and a file's
            # reasons are the next round's, as the refusal said; only for what that folder holds.
            hidden = [path for statements, _ in blocks(again) for statement in statements
                      for path in subjects(statement)]
            assert all(any(path.startswith(f"{folder}/") for folder in hiding) for path in hidden), \
                f"{label}: refused {told!r}, followed, then refused for what no hidden folder holds: {again!r}"
            return "hidden", told
        assert again is None, f"{label}: refused {told!r}, followed, then refused again: {again!r}"
    assert not changed(remedied, rights(world, root)), f"{label}: the save after the remedy changed who may do what"
    return "command", told



@pytest.mark.parametrize("chunk", range(TESTS_PER_DISK))
@pytest.mark.parametrize("seed", [*FIXED_SEEDS, None], ids=[*map(str, FIXED_SEEDS), "fresh"])
def test_each_drawn_set_up_s_remedy_followed_lets_the_save_through_and_takes_nobody_s_access(
        one_trial_result, disk, root, tmp_path, seed, chunk):  # noqa: F811
    seed = FRESH_SEED if seed is None else seed
    labs = generated(seed)
    first = (KINDS.index(disk.name) * TESTS_PER_DISK + chunk) * PER_TEST
    tally = collections.Counter()
    for k, lab in enumerate(labs[first:first + PER_TEST]):
        case = root / f"drawn-{k}"
        case.mkdir()
        case.chmod(0o755)
        tmp = tmp_path / f"drawn-{k}"
        tmp.mkdir()
        label = f"{disk.name}, seed {seed} (TAVROLIN_LAB_SEED={seed} draws it again), set-up {first + k}: {lab}"
        try:
            outcome, _ = judged_by_the_kernel(one_trial_result, case, tmp, lab, label)
        except AssertionError as failed:
            # Whatever failed, the set-up it failed on is named, so that a fresh seed's can be drawn again;
            # a name's bytes that are not UTF-8 shown by their escapes, as a report must be text.
            raise AssertionError(printable(f"{label}: {failed}")) from None
        tally[outcome] += 1
    print(f"drawn set-ups on {disk.name}, seed {seed}, chunk {chunk}: {dict(tally)}")


def printable(text):
    """`text` with each byte a name held that is not UTF-8 (a surrogate escape) shown by its escape:
    a report that cannot be written as UTF-8 would end the run's worker, not fail the test."""
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


@pytest.mark.parametrize("name", ROWS)
def test_each_row_s_remedy_followed_lets_the_save_through_and_takes_nobody_s_access(
        one_trial_result, disk, root, tmp_path, name):  # noqa: F811
    try:
        outcome, told = judged_by_the_kernel(one_trial_result, root, tmp_path, ROWS[name], name)
    except AssertionError as failed:
        raise AssertionError(printable(str(failed))) from None
    assert outcome != "through", f"{name}: not refused"
    assert NOT_ASKED.get(name, "\0") not in told, f"{name}: asked what the save does not want: {told}"
    assert ASKED.get(name, "") in told, f"{name}: not asked {ASKED.get(name)!r}: {told}"
    words = told.split(": ", 1)[-1]
    # Each clause once, however many files it concerns.
    pieces = [p for p in re.split(r"; |: ", words) if p]
    assert len(pieces) == len(set(pieces)), f"{name}: a clause said twice: {told}"


# Each row of the drawn set-ups, run in a child pytest with the drawing replaced by one that notes the
# seed it is asked for and draws nothing: the row's name and that seed, a line each.
SEEDS_NOTED = """
import os

import test_remedies_generated as lab


def pytest_collection_finish(session):
    def noted(seed):
        with open(os.environ["TAVROLIN_SEEDS_NOTED"], "a") as out:
            out.write(os.environ["PYTEST_CURRENT_TEST"].split("[")[1].split("]")[0] + f" {seed}\\n")
        return []
    lab.generated = noted
"""


def test_each_row_of_drawn_set_ups_draws_its_seed_and_the_fresh_row_the_seed_the_run_names(tmp_path):
    (tmp_path / "seeds_noted.py").write_text(SEEDS_NOTED)
    noted = tmp_path / "noted"
    # A seed the run names that is none of the fixed ones, so that the fresh row's drawing is told apart.
    fresh = next(seed for seed in iter(lambda: random.SystemRandom().randrange(1, 1 << 31), None)
                 if seed not in FIXED_SEEDS)
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("TAVROLIN_TESTS_HAVE", "PYTEST_XDIST_WORKER", "PYTEST_ADDOPTS")}
    environment.update(TAVROLIN_LAB_SEED=str(fresh), TAVROLIN_SEEDS_NOTED=str(noted),
                       PYTHONPATH=os.pathsep.join([str(tmp_path), os.path.dirname(__file__),
                                                   *filter(None, [os.environ.get("PYTHONPATH")])]))
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "seeds_noted",
                           "-k", "each_drawn_set_up and tmpfs", __file__], cwd=os.path.dirname(__file__),
                          env=environment, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    seeds = {**{str(seed): seed for seed in FIXED_SEEDS}, "fresh": fresh}
    drawn = [line.split(" ") for line in noted.read_text().splitlines()]
    # Each row once, named by its seed's name (its disk and chunk beside it), drawing that seed.
    assert sorted((name, int(seed)) for name, seed in drawn) == sorted(
        (name, seeds[next(part for part in name.split("-") if part in seeds)]) for name, _ in drawn), drawn
    assert collections.Counter(next(part for part in name.split("-") if part in seeds) for name, _ in drawn) == \
        {name: TESTS_PER_DISK for name in seeds}, drawn
