"""Refusals read and their remedies followed, as the users a refusal names: the users and groups
of a test in the system's databases (seen by the test's children alone), the blocks of a refusal's
one sentence (its statements and the remedy after them), and each remedy carried out as written."""

import dataclasses
import fcntl
import os
import pathlib
import re
import shlex
import struct
import subprocess

import pytest

import fork_server
import other_users

ELSEWHERE = ", or write to another folder"
# What a login shell looks in (its PATH), and the programs of the packages a stock Debian 12 does not
# install (Priority optional), as those packages ship them (acl 2.3.1, attr 2.5.1): a sentence is
# followed on a machine without them, as a user's may be, though the tests' own set-ups use them.
LOGIN_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
NOT_STOCK = {"acl": ("chacl", "getfacl", "setfacl"), "attr": ("attr", "getfattr", "setfattr")}


class Accounts:
    """The password and group databases with a test's users and groups in them, as copies under
    `folder` that each child of the test shows in place of the system's own, in a mount namespace of
    its own, so that the machine's databases stay as they are. `users` maps each user's number to its
    name (its own group has the same number and name); `groups` maps each other group's number to
    its name and its members. `logins` maps a user to a login group other than its own (a member by
    login group, as `useradd -g` makes one, whom the group's entry does not list)."""

    def __init__(self, folder, users, groups, logins=None):
        self.passwd = folder / "passwd"
        self.group = folder / "group"
        self.users = dict(users)
        self.logins = dict(logins or {})
        self.groups = {number: (name, list(members)) for number, (name, members) in groups.items()}
        self.names = {0: "root", **self.users, **{number: name for number, (name, _) in self.groups.items()}}
        self.ids = {name: number for number, name in self.names.items()}
        taken = {line.split(":")[2] for line in open("/etc/passwd") if line.count(":") >= 2}
        taken |= {line.split(":")[2] for line in open("/etc/group") if line.count(":") >= 2}
        for number in (*self.users, *self.groups):
            if str(number) in taken:
                pytest.skip(f"user or group {number}, which the test makes, has an entry here already")
        with open("/etc/passwd") as system, open(self.passwd, "w") as copy:
            copy.write(system.read())
            for user, name in self.users.items():
                copy.write(f"{name}:x:{user}:{self.logins.get(user, user)}::/nonexistent:/usr/sbin/nologin\n")
        self.passwd.chmod(0o644)
        self.write_groups()
        # Where each child mounts a tmpfs of its own, to hold the upper layer of its /etc.
        self.view = folder / "view"
        self.view.mkdir(mode=0o700)
        folder.chmod(0o755)
        # The packages of NOT_STOCK a followed sentence had the superuser install.
        self.installed = set()

    def write_groups(self):
        with open("/etc/group") as system:
            lines = system.read()
        lines += "".join(f"{name}:x:{user}:\n" for user, name in self.users.items() if user not in self.groups)
        lines += "".join(f"{name}:x:{number}:{','.join(self.users[u] for u in members)}\n"
                         for number, (name, members) in self.groups.items())
        self.group.write_text(lines)
        self.group.chmod(0o644)

    def add(self, user, group):
        """`user` added to `group` in the database, as `usermod -aG` does (a user's own group too)."""
        if group not in self.groups:
            self.groups[group] = (self.names.get(group, str(group)), [])
            self.users = dict(self.users)
        if user not in self.groups[group][1]:
            self.groups[group][1].append(user)
        self.write_groups()

    def at_login(self, user):
        """The groups the database gives `user` now, as a new login takes them."""
        return sorted({self.logins.get(user, user),
                       *(number for number, (_, members) in self.groups.items() if user in members)})

    def enter(self, stock=False):
        """In a child: the copies shown over the system's databases, for this child alone, and
        (`stock`) the programs of NOT_STOCK not installed yet hidden from every folder of LOGIN_PATH.
        They are the upper layer of an overlay on /etc, not files bound over the system's: the
        machine's tools replace a database by renaming a new file over it, and the kernel then
        detaches whatever another namespace has mounted on the old one, so a child would meet the
        machine's databases in the middle of its work whenever an administrator (or another run's
        test) adds a group. A rename in /etc leaves a mount on /etc itself in place."""
        fork_server.databases_shown(*self.shown(stock))

    def shown(self, stock=False):
        """What fork_server.databases_shown is given to show this test's databases, and (`stock`)
        hide the programs of NOT_STOCK not installed yet."""
        hidden = [] if not stock else sorted(
            name for package, names in NOT_STOCK.items() if package not in self.installed for name in names)
        return [str(self.view), str(self.passwd), str(self.group), hidden, LOGIN_PATH]


@dataclasses.dataclass
class World:
    """One case under way: the databases, each user's session groups, and the call saved."""
    accounts: Accounts
    session: dict
    call: object

    def run(self, user, work, mask=0o022, stock=False):
        """`work()` as `user` with its session's groups, its own group that of its login: None, or
        what it raised. `stock`: on the machine as a stock install has it (see Accounts.enter)."""
        groups = self.session.get(user, [])
        return other_users.as_user(user, groups, work, mask, group=self.accounts.logins.get(user),
                                   enter=lambda: self.accounts.enter(stock),
                                   told=lambda error: f"{type(error).__name__}: {error}")

    def save(self, user, folder, mask=0o022, fresh=False):
        """The call made by `user` into `folder`, on the machine as a stock install has it, as a
        refusal is then followed."""
        return (self.anew if fresh else self.run)(user, lambda: self.call(folder), mask, stock=True)

    def renamed_aside(self, user, paths, fresh):
        """Whether the kernel lets `user` (logged in anew where `fresh`, else in its session) rename
        each of `paths` aside, as itself in one child of its own: each put back by it at once (the
        same rename the other way, in the same folder), before the next is tried."""
        groups = self.accounts.at_login(user) if fresh and user != 0 else self.session.get(user, [])
        try:
            # A child of the fork server's, not of the test's: one per account and way.
            return other_users.server_returned(
                user, groups, "renamed_aside", [list(map(str, paths))], group=self.accounts.logins.get(user),
                mask=0o022, databases=self.accounts.shown(),
                who=f"{self.accounts.names.get(user, user)} renaming each of {paths} aside")
        except AssertionError:
            # A child that could not put an entry back leaves it for the superuser to.
            for path in paths:
                if os.path.lexists(f"{path}.away") and not os.path.lexists(path):
                    os.rename(f"{path}.away", path)
            raise

    def ran(self, user, argv, fresh=False, stock=False):
        """`argv` run by `user` as `run` (or, `fresh`, `anew`) would run it, found where a login
        shell looks: None where it exits 0, else what it said. In a child of the fork server's,
        which runs the command as a child of the test's would."""
        groups = self.accounts.at_login(user) if fresh and user != 0 else self.session.get(user, [])
        return other_users.server_returned(
            user, groups, "ran", [argv, {**os.environ, "PATH": LOGIN_PATH}], group=self.accounts.logins.get(user),
            mask=0o022, databases=self.accounts.shown(stock), who=f"{self.accounts.names.get(user, user)} running {argv}")

    def anew(self, user, work, mask=0o022, stock=False):
        """`work()` as `user` logged in anew, with the groups the databases give it now: how one a
        refusal asks to act is judged, whatever groups a session of its own still holds."""
        if user == 0:
            return self.run(user, work, mask, stock)
        groups = self.accounts.at_login(user)
        return other_users.as_user(user, groups, work, mask, group=self.accounts.logins.get(user),
                                   enter=lambda: self.accounts.enter(stock),
                                   told=lambda error: f"{type(error).__name__}: {error}")


# The append-only flag of a file or folder, as the kernel reports it (linux/fs.h).
FS_IOC_GETFLAGS, FS_APPEND_FL = 0x80086601, 0x20


def append_only(path):
    """Whether `path` (a folder the superuser may open) is append-only: entries may be made in it,
    but none renamed or removed, which access(2) does not ask."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        flags = struct.unpack("i", fcntl.ioctl(fd, FS_IOC_GETFLAGS, struct.pack("i", 0)))[0]
    except OSError:
        return False  # a file system that keeps no flags
    finally:
        os.close(fd)
    return (flags & FS_APPEND_FL) != 0


def rights(world, top):
    """What each user of the databases may do with each file and folder under `top`, as the kernel
    answers that user's own tries: read and write a file (opening it for writing as a save does,
    without O_APPEND: an append-only file refuses it), list a folder, and make and remove entries
    in it (search and write; an append-only folder, which refuses every removal and rename, is
    written by no one), asked by fork_server.rights_tried."""
    paths = [top] + sorted(p for p in top.rglob("*") if not p.is_symlink())
    appending = {str(p) for p in paths if p.is_dir() and append_only(p)}

    table = {}
    # One child per account asks of every path, each a try of its own, forked by the fork server:
    # a fork of the test's own process per account was most of what a generated case cost.
    for user, name in world.accounts.users.items():
        answers = other_users.server_returned(user, world.session[user], "rights_tried",
                                              [list(map(str, paths)), sorted(appending)],
                                              group=world.accounts.logins.get(user), who=f"as {name}")
        for path, (may_read, may_write) in zip(paths, answers):
            table[(user, str(path))] = (may_read, may_write)
    return table


# ---------------------------------------------------------------------------
# Reading a refusal: its statements, and the remedies each block of them names.

def shell_word(path):
    """`path` as a sentence's command names it: plain where every character is one a shell takes as
    it stands, else each run of text in single quotes (a quote in it closed, escaped and opened
    again; a backslash before an "x" closed apart, so the sentence's words never show it as an
    escape) and each run of bytes that are not UTF-8 made by printf in octal. Not shlex.quote,
    which leaves the letters of every alphabet plain, where the engine quotes all but ASCII's. A
    name that starts as an option does is named from "./", so no command takes it for one."""
    name = os.fsencode(path)
    name = b"./" + name if name.startswith(b"-") else name
    out = "" if name else "''"
    # Each byte that is not UTF-8 decodes to a lone surrogate of its own.
    for text, odd in re.findall(r"([^\udc80-\udcff]+)|([\udc80-\udcff]+)",
                                name.decode("utf-8", "surrogateescape")):
        if odd:
            out += "\"$(printf '" + "".join(f"\\{ord(c) - 0xdc00:03o}" for c in odd) + "')\""
        elif re.fullmatch(r"[A-Za-z0-9/._+,:@%=-]+", text):
            out += text
        else:
            out += "'" + text.replace("'", "'\\''").replace("\\x", "\\''x") + "'"
    return out


def named(shown):
    """A path as a sentence shows it, as the str the file system's bytes make (os.fsdecode): each
    "\\xHH" a byte that is not UTF-8, and a run of backslashes the sentence doubled before an "x"
    or such a byte halved; any other backslash, and all else, as it stands."""
    out = bytearray()
    at = 0
    while at < len(shown):
        run = len(shown[at:]) - len(shown[at:].lstrip("\\"))
        if run == 0:
            out += shown[at].encode("utf-8", "surrogateescape")
            at += 1
            continue
        after = shown[at + run:at + run + 1]
        if after != "x":
            out += b"\\" * run
            at += run
            continue
        out += b"\\" * (run // 2)
        at += run
        if run % 2:
            out.append(int(shown[at + 1:at + 3], 16))
            at += 3
    return os.fsdecode(bytes(out))


def sh_words(line):
    """The words a POSIX shell makes of `line` (no command, redirection or operator in it): what a
    command pasted as printed is given, "$(printf '\\ooo')" made into its bytes, as str
    (os.fsdecode). A line with an operator outside quotes is no list of words, and is not run."""
    tokens = shlex.shlex(line, posix=True, punctuation_chars=True)
    tokens.whitespace_split = True
    operators = [token for token in tokens if token and set(token) <= set(tokens.punctuation_chars)]
    assert not operators, f"a command no step is taken by: {line!r}, which is no one command's words ({operators})"
    # The shell runs what a word makes itself of: here, only printf making bytes of its quoted octal.
    bare = re.sub(r"'[^']*'", "''", line)
    assert "`" not in bare and bare.count("$(") == bare.count("$(printf '')"), \
        f"a command no step is taken by: {line!r}, whose words run another command"
    made = subprocess.run(["sh", "-c", "set -- " + line + " && printf '%s\\0' \"$@\""], capture_output=True,
                          env={**os.environ, "PATH": LOGIN_PATH})
    assert made.returncode == 0, f"sh makes no words of {line!r}: {made.stderr!r}"
    return [os.fsdecode(word) for word in made.stdout.split(b"\0")[:-1]]


def kernel_word(path):
    """`path` as a step another than the writer takes names it: the kernel's path, the links on the
    way to it resolved (not the one it names last, which the step acts on as it is)."""
    path = pathlib.Path(path)
    return shell_word(pathlib.Path(os.path.realpath(path.parent)) / path.name)


def path_list(text):
    """'A, B and C' as ['A', 'B', 'C']."""
    head, _, last = text.rpartition(" and ")
    return [*(head.split(", ") if head else []), last]


# A statement about files, as it names them first.
FILES_NAMED = (r"^(.+?) (?:(?:is|are|belongs?) (?:[\w.-]+'s, (?:and|in)|read-only|to group|immutable|"
               r"append-only|not saved by this user)|(?:has|have) (?:mode \d+|\d+ names))")
SAME = "the same files "


def blocks(told):
    """The refusal's words as (statements, remedy) blocks: the part before the words (the file and
    the call's own text) and the closing ', or write to another folder' left out."""
    words = told.split(" cannot be written: ", 1)[1] if " cannot be written: " in told else told
    if words.startswith("WriteError: writing "):
        words = words.split(": ", 2)[2]
    assert words.endswith(ELSEWHERE), f"a refusal that does not end with the way out: {told}"
    # Statements that share a remedy stand before it, each ended by "; ". One about the files the
    # statement just before names says "the same files": read as naming them.
    out, waiting, before = [], [], None
    for piece in words[:-len(ELSEWHERE)].split("; "):
        if piece.startswith(SAME):
            assert before, f"'the same files' after no statement naming files: {told}"
            piece = before + piece[len(SAME) - 1:]
        found = re.match(FILES_NAMED, piece)
        before = found[1] if found else None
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
    for pattern in (r"may not create (?:files|folders) in (\S+)$", r"may not remove files from (\S+)$",
                    r"^(\S+) is [^,]+, and this user may not enter it",
                    r"^\S+ is not made, as (\S+) is (?:immutable|append-only)",
                    r"^(\S+) is (?:immutable|append-only), so no file"):
        found = re.search(pattern, statement)
        if found:
            return [named(found[1])]
    found = re.match(FILES_NAMED, statement)
    assert found, f"a statement whose subject is not named: {statement}"
    return [named(path) for path in path_list(found[1])]


@dataclasses.dataclass
class Followed:
    """What following a refusal did: who acted on what, and whether the writer logs in anew."""
    targets: set = dataclasses.field(default_factory=set)
    writer_regrouped: bool = False
    saved_by: int = None
    saved_in: str = None
    decided_by: int = None  # a refusal of facts alone: who decides, with no step to take


def as_command(world, user, *command, fresh=False, stock=False):
    """`command` run by `user` in its session, or (`fresh`) logged in anew; found where a login
    shell looks, on the machine as the tests have it, or (`stock`, as a sentence is followed) as a
    stock install has it."""
    ran_as(world, user, list(command), shlex.join(command), fresh, stock)


def as_shell(world, user, line, fresh=False, stock=False):
    """The command line `line`, as printed, pasted into `sh` by `user` in its session, or
    (`fresh`) logged in anew: the shell's words are what is taken, its programs found as
    `as_command` finds them."""
    ran_as(world, user, ["sh", "-c", line], line, fresh, stock)


def ran_as(world, user, argv, shown, fresh, stock):
    done = world.ran(user, argv, fresh, stock)
    assert done is None, f"{world.accounts.names.get(user, user)} ran {shown}: {done}"


def split_phrases(remedy):
    """A remedy's words as the steps it names: "A, and B" split where no bracket is open."""
    out, depth, start = [], 0, 0
    for at, char in enumerate(remedy):
        depth += {"(": 1, ")": -1}.get(char, 0)
        if depth == 0 and remedy.startswith(", and ", at):
            out.append(remedy[start:at])
            start = at + len(", and ")
    out.append(remedy[start:])
    return out


def user_id(world, name):
    return 0 if name in ("root", "the superuser") else world.accounts.ids.get(name, None) or int(name)


# A step another takes: "ask WHO " and its words, then its exact command, naming its places (a
# command may hold brackets of its own, $(...) or (...), one deep).
STEP = re.compile(r"(?:ask (?P<who>the superuser|\S+) )?(?P<words>.*?) \((?P<command>(?:[^()]|\$?\([^()]*\))*)\)"
                  r"(?:, so that .*)?")
# A file made one of its own: copied to a name mktemp makes afresh (with O_EXCL) in its own folder,
# then moved over it, the copy removed where either fails (failing still, whether or not the removal
# could be done). Nothing else beside it is named.
WORD = r"((?:[^\s'\"\\]|'[^']*'|\\.)+)"
OWN_COPY = re.compile(rf't=\$\(mktemp -- {WORD}\) && cp -a -T --remove-destination -- {WORD} "\$t" && '
                      rf'mv -f -T -- "\$t" {WORD} \|\| \(rm -f -- "\$t" && false\)')
# The commands a step may be taken by, and where in them its places stand: after the words before.
PLACES_AFTER = {"chmod": 2, "setfacl": 3, "chgrp": 3, "chattr": None, "rm": 1}
# The commands that act through a link at the place they name (GNU chmod has no way not to; setfacl
# -P looks at the entry only before it writes through its path again), and the option without which
# chgrp would too.
FOLLOWS_LINKS = ("chmod", "setfacl")
NOT_FOLLOWING = {"chgrp": "-h"}


def gives_everyone_more(words):
    """Whether a command would give what it acts on to every user: the others' class, or a mode in
    digits that sets it."""
    if words[0] == "chmod":
        return bool(re.search(r"(?:^|,)[ugo]*[ao][ugo]*[+=]", words[1])) or words[1].isdigit()
    if words[0] == "setfacl":
        return any(re.match(r"(?:o|other)(?::|$)", entry) for entry in words[2].split(","))
    return False


def command_places(words):
    """The files and folders a command acts on, as its words name them."""
    if words[0] == "chattr":
        return [w for w in words[1:] if not w.startswith("-")]
    return words[PLACES_AFTER[words[0]]:]


def who_may_replace(world, places, actor, writer):
    """For each path of `places`, the accounts of `world` but `actor` whom the kernel lets take the
    entry it names away (a link itself, not what it leads to), so that a link of theirs could be
    put there: each account asked by its own tries, logged in anew, and the writer in its session
    too (another's session, with groups the databases have since taken away, is no fact a refusal
    can read). One child per account and way tries every path, each entry put back before the
    next is tried, so each try meets the folders as they stand: a fork of the whole test per try
    was most of what following a sentence cost."""
    places = list(dict.fromkeys(places))
    out = {place: [] for place in places}
    for user in world.accounts.users:
        if user == actor:
            continue
        left = places
        for fresh in [True] + ([False] if user == writer and user in world.session else []):
            if not left:
                break
            taken = world.renamed_aside(user, left, fresh)
            for place in (place for place, yes in zip(left, taken) if yes):
                out[place].append(world.accounts.names[user])
            left = [place for place, yes in zip(left, taken) if not yes]
    return out


def folders_on_the_way(place):
    """Every folder a command naming `place` goes through, below the root: each folder of the path
    as it names it (a link on it the entry itself) and each of the path the kernel resolves it to.
    Whoever may rename one aside and put a link or a folder of its own in its stead makes the
    command act on what that leads to, whether or not it follows a link at `place` itself."""
    out = []
    for path in (os.path.abspath(place), os.path.realpath(place)):
        above = os.path.dirname(path)
        while above != "/":
            if above not in out:
                out.append(above)
            above = os.path.dirname(above)
    return out


def follow(world, writer, told, folder):
    """Every remedy `told` names, carried out as written by the user it names: each command run as
    its words give it, as that user (logged in anew, where not the writer), on the places it names;
    nothing taken from the statements or from this test's own knowledge of the set-up."""
    did = Followed()
    for statements, remedy in blocks(told):
        for phrase in split_phrases(remedy):
            found = re.fullmatch(r"ask the superuser to add this user to group (\S+) \((usermod -aG \S+ \S+)\), "
                                 r"whose members may [^,]+, then log in again", phrase)
            if found:
                words = shlex.split(found[2])
                group = world.accounts.ids.get(found[1]) or int(found[1])
                assert words[2] == found[1] and user_id(world, words[3]) == writer, f"not this user's join: {told}"
                assert writer not in world.accounts.groups.get(group, ("", []))[1], \
                    f"asked to add {world.accounts.names[writer]} to {found[1]}, which has it already: {told}"
                assert group != 0, f"asked to add the writer to the superuser's group: {told}"
                world.accounts.add(writer, group)
                world.session[writer] = world.accounts.at_login(writer)
                did.writer_regrouped = True
                continue
            if re.fullmatch(r"log in again \(.*\)", phrase):
                world.session[writer] = world.accounts.at_login(writer)
                did.writer_regrouped = True
                continue
            found = re.fullmatch(r"(?:ask the superuser to )?install the (\S+) package \((apt-get install \S+)\)", phrase)
            if found:
                # The superuser's install: what the package gives is there from now on.
                assert shlex.split(found[2])[2] == found[1] and found[1] in NOT_STOCK, \
                    f"an install of a package a stock machine has, or of another than it names: {phrase!r}, in: {told}"
                assert found[1] not in world.accounts.installed, f"{found[1]} installed twice: {told}"
                world.accounts.installed.add(found[1])
                continue
            found = re.fullmatch(r"that is for (.+) to decide", phrase)
            if found:
                did.decided_by = user_id(world, found[1])
                continue
            found = re.fullmatch(r"ask (\S+) to save (?:it|them)(?: \(in (/.+)\))?", phrase)
            if found:
                did.saved_by = user_id(world, found[1])
                did.saved_in = found[2]
                did.targets.update(path for statement in statements for path in subjects(statement))
                continue
            found = STEP.fullmatch(phrase)
            assert found, f"a remedy that names no step a user can take: {phrase!r}, in: {told}"
            actor = writer if found["who"] is None else user_id(world, found["who"])
            line = found["command"]
            copied = OWN_COPY.fullmatch(line)
            if copied:
                made, place, over = (sh_words(copied[k])[0] for k in (1, 2, 3))
                assert place == over and os.path.dirname(made) == os.path.dirname(place) and \
                    made.endswith(".XXXXXX"), f"a copy not made afresh beside the file it replaces: {line!r}, in: {told}"
                places = [place]
            else:
                words = sh_words(line)
                assert words and words[0] in PLACES_AFTER, \
                    f"a command no step is taken by: {line!r}, in: {told}"
                assert not gives_everyone_more(words), f"a step that gives every user more: {line!r}, in: {told}"
                assert words[0] not in NOT_FOLLOWING or words[1] == NOT_FOLLOWING[words[0]], \
                    f"a command that acts through a link at its place: {line!r}, in: {told}"
                places = command_places(words)
            # What a link put at a place would make the command act on (where it follows one) and
            # what a folder put in the stead of one on its way would, asked of every account in
            # one go: the command changes nothing until it runs.
            follows = not copied and words[0] in FOLLOWS_LINKS
            at_places = [os.path.realpath(place) for place in places] if follows else []
            ways = {place: folders_on_the_way(place) for place in places}
            others = who_may_replace(world, [*at_places, *(above for way in ways.values() for above in way)],
                                     actor, writer)
            for place, resolved in zip(places, at_places):
                assert not others[resolved], (f"{line!r} acts through a link at {place}, which "
                                              f"{', '.join(others[resolved])} may put there first, in: {told}")
            for place in places:
                for above in ways[place]:
                    assert not others[above], (f"{line!r} names {place} through {above}, which "
                                               f"{', '.join(others[above])} may put a link in the stead of first, "
                                               f"in: {told}")
            as_shell(world, actor, line, fresh=actor != writer, stock=True)
            did.targets.update(places)
    if did.saved_by is not None:
        into = pathlib.Path(did.saved_in) if did.saved_in else folder
        saved = world.save(did.saved_by, into, fresh=True)
        assert saved is None, f"{world.accounts.names[did.saved_by]} was asked to save, and could not: {saved}"
    return did
