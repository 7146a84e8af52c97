"""Calls made as another user, in a child that takes that user's ids."""

import contextlib
import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import traceback
import warnings

import fork_server
import waiting


def _named(error):
    return f"{type(error).__name__}: {error}"


def fork_quietly():
    """os.fork(), past the warning a fork beside another thread gives from 3.12."""
    with warnings.catch_warnings():
        # The one other thread here is the suite's hang watchdog, which holds
        # nothing the child could need.
        warnings.filterwarnings("ignore", r"This process \(pid=\d+\) is multi-threaded", DeprecationWarning)
        return os.fork()


def returned_in_a_child(first, work, who):
    """What `work()` returns (JSON), run in a child once `first()` has made it what it must be;
    AssertionError naming `who`, with what the child raised, where it raised."""
    read_end, write_end = os.pipe()
    child = fork_quietly()
    if child == 0:
        status = 1
        try:
            os.close(read_end)
            first()
            answer = json.dumps(work()).encode()
            status = 0
        except BaseException:  # the child reports everything and never returns
            answer = traceback.format_exc().encode()
        finally:
            with contextlib.suppress(BaseException):
                with os.fdopen(write_end, "wb") as out:
                    out.write(answer)
            os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as reported:
        text = reported.read().decode()
    _, status = os.waitpid(child, 0)
    code = os.waitstatus_to_exitcode(status)
    assert code == 0, f"{who}: {text}" + (f" (ended by signal {-code})" if code < 0 else f" (exit status {code})")
    return json.loads(text)


class _Server:
    """The fork server (fork_server.py) of this process: started at its first request, again in a
    forked child of this process (which must not share its parent's pipe) and where this process has
    entered another mount namespace since (the server's children must see what the test sees)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.process = None
        self.owner = None
        self.namespace = None
        # The children the server forked for this process: what the suite's counts of children read.
        self.children = 0

    def started(self):
        here = (os.getpid(), os.readlink("/proc/self/ns/mnt"))
        if self.process is not None and (self.owner, self.namespace) == here:
            return self.process
        if self.process is not None and self.owner == here[0]:
            self.process.stdin.close()
            self.process.wait()
        # In a session of its own, so a signal to the run's process group stops the worker, whose
        # end closes the server's input and so ends it.
        self.process = subprocess.Popen(
            [sys.executable, "-I", "-S", str(pathlib.Path(__file__).resolve().with_name("fork_server.py"))],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.owner, self.namespace = here
        return self.process

    def asked(self, request):
        with self.lock:
            server = self.started()
            server.stdin.write(json.dumps(request) + "\n")
            server.stdin.flush()
            line = server.stdout.readline()
            assert line, f"the fork server ended (exit status {server.poll()})"
            self.children += 1
        return json.loads(line)


SERVER = _Server()


def own_umask():
    """This process's umask, read without changing it."""
    with open("/proc/self/status") as status:
        return int(next(line for line in status if line.startswith("Umask:")).split()[1], 8)


def server_returned(user, groups, work, arguments, *, group=None, mask=None, who=None, databases=None):
    """What `work` (a name of fork_server.WORKS) returns of `arguments` (JSON), run by the fork
    server's child as `user` (of `group`, by default the one numbered as the user, with `groups`
    beside it) under `mask` (None: this process's own umask), taking the ids as `taking_ids` does;
    the superuser (0) keeps its ids. `databases` (remedies.Accounts.shown), where given, shows a
    test's databases in the child before it takes them. AssertionError naming `who`, with what the child raised, where
    it raised. A child of a small process, not of the test's: a fork of the test worker costs
    several times as much."""
    answer = SERVER.asked({"uid": user, "gid": user if group is None else group, "groups": list(groups),
                           "mask": own_umask() if mask is None else mask, "work": work,
                           "arguments": arguments, "databases": databases})
    code, text = answer["status"], answer["text"]
    who = who or f"as {user}"
    assert code == 0, f"{who}: {text}" + (f" (ended by signal {-code})" if code < 0 else f" (exit status {code})")
    return json.loads(text)


@contextlib.contextmanager
def folder_others_enter():
    """A folder of the superuser's in the run's temporary folder that other users may enter and not
    write (pytest's own temporary folders are closed to them), removed with all it holds once the
    block ends."""
    made = pathlib.Path(tempfile.mkdtemp())
    made.chmod(0o755)
    try:
        yield made
    finally:
        shutil.rmtree(made, ignore_errors=True)


def taking_ids(user, groups, mask=0o022, *, group=None, enter=None):
    """What a child runs first to be `user` as `as_user` makes it."""

    def take_ids():
        if mask is not None:
            os.umask(mask)
        if enter is not None:
            enter()
        if user != 0:
            os.setgroups(groups)
            os.setgid(user if group is None else group)
            os.setuid(user)

    return take_ids


def as_user(user, groups, call, mask=0o022, *, group=None, told=_named, enter=None):
    """The text `told` gives of what `call` raised when run by `user` (of `group`, by default the
    one numbered as the user, with `groups` beside it) under `mask` (None: the umask inherited), in a
    child that takes those ids; None when it returned. The superuser (0) keeps its ids. `enter`,
    where given, runs in the child before it takes them (to enter namespaces of its own)."""

    def called():
        try:
            call()
        except BaseException as error:  # the child reports everything
            return told(error) or "?"
        return None

    return returned_in_a_child(taking_ids(user, groups, mask, group=group, enter=enter), called, f"as {user}")


def parquet_writer(result):
    """`result.write_parquet`, once every module it imports is imported here: a child that has
    taken another user's ids may not read the interpreter's own files (a home folder closed to
    others), and imports nothing after. None where pyarrow is not installed."""
    with contextlib.suppress(ImportError):
        import pyarrow  # noqa: F401
        folder = tempfile.mkdtemp()
        try:
            result.write_parquet(folder)
        finally:
            shutil.rmtree(folder)
        return result.write_parquet
    return None


# The one way the suite overlays a folder; its children's databases are shown by the fork server's.
upper_layer = fork_server.upper_layer


# A lab of a thousand accounts, each with a group of its own, in eight lab groups that each list an
# eighth of them: what a refused save meets where its ACLs name hundreds (the refused saves' lookups
# test, and the module's benchmark, benchmarks/refused_saves_module.py, which imports it from here).
LAB_ACCOUNTS = 1000
LAB_FIRST_USER = 3_100_000
LAB_FIRST_GROUP = 3_200_000
LAB_GROUPS = 8
ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_GROUP, ACL_MASK, ACL_OTHER = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20


def acl(owner, users, group, groups, mask, other):
    """The bytes of an access ACL as the kernel keeps it (system.posix_acl_access), entries in the
    order it requires: tags ascending, ids ascending within a tag."""
    entries = [(ACL_USER_OBJ, owner, 0xFFFFFFFF)]
    entries += [(ACL_USER, bits, uid) for uid, bits in sorted(users.items())]
    entries += [(ACL_GROUP_OBJ, group, 0xFFFFFFFF)]
    entries += [(ACL_GROUP, bits, gid) for gid, bits in sorted(groups.items())]
    entries += [(ACL_MASK, mask, 0xFFFFFFFF), (ACL_OTHER, other, 0xFFFFFFFF)]
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in entries)


def lab_written(at, files_alone):
    """The lab's accounts (named tavrolin-lab-NNNN, their homes `at`/homes) and groups
    (tavrolin-labs-N) added to an overlay on /etc whose changes are kept in `at`, a tmpfs of a mount
    namespace of the caller's own; nscd's sockets hidden, so that every look is this process's.
    `files_alone`: the files the only source of users and groups, as on a machine without
    systemd's; else the machine's own list of sources is kept."""
    if pathlib.Path("/run/nscd").is_dir():
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tavrolin-lab", "/run/nscd"], check=True)
    upper_layer(pathlib.Path("/etc"), at / "upper")
    for name in ("work", "homes"):
        (at / name).mkdir()
    for name in ("passwd", "group"):
        shutil.copy2(f"/etc/{name}", at / "upper" / name)
    if files_alone:
        (at / "upper" / "nsswitch.conf").write_text("passwd: files\ngroup: files\nshadow: files\n")
        # Read by every account, whatever the umask left it.
        (at / "upper" / "nsswitch.conf").chmod(0o644)
    with open(at / "upper" / "passwd", "a") as users, open(at / "upper" / "group", "a") as groups:
        for k in range(LAB_ACCOUNTS):
            uid = LAB_FIRST_USER + k
            users.write(f"tavrolin-lab-{k:04}:x:{uid}:{uid}::{at / 'homes'}:/bin/false\n")
            groups.write(f"tavrolin-lab-{k:04}:x:{uid}:\n")
        for g in range(LAB_GROUPS):
            members = ",".join(f"tavrolin-lab-{k:04}" for k in range(g, LAB_ACCOUNTS, LAB_GROUPS))
            groups.write(f"tavrolin-labs-{g}:x:{LAB_FIRST_GROUP + g}:{members}\n")
    subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                    f"lowerdir=/etc,upperdir={at / 'upper'},workdir={at / 'work'}", "/etc"], check=True)


def databases_changed(*command, input=None):
    """`command`, a tool of the system's that changes the user and group databases (in an overlay on
    /etc of the test's own), run to its end. The overlay shows the machine's lock files too: where
    another process holds the databases (an administrator adding a group, another test's tools), the
    tool refuses ("try again later"), and is run again once nothing refuses it; a test that cannot
    have them within waiting.SEEN_WITHIN seconds fails naming the tool's words."""
    deadline = time.monotonic() + waiting.SEEN_WITHIN
    while True:
        done = subprocess.run(command, input=input, text=True, capture_output=True)
        if done.returncode == 0:
            return
        if "try again later" not in done.stderr or time.monotonic() > deadline:
            raise subprocess.CalledProcessError(done.returncode, command, done.stdout, done.stderr)
        time.sleep(0.01)


# The administrator's part: a group added to the machine's databases, removed once its input ends
# (the test that started it is done, or was killed), whatever became of that test.
# The system's tools keep the databases as they were before each change in a backup beside them
# (/etc/group-): once the group is removed, those would keep it. Its lines are taken out of them,
# each renamed over whole with its mode and owner, under the lock the tools take (lckpwdf), so the
# machine is left with no trace of the test's administrator, whichever other runs add and remove
# groups meanwhile.
ADMINISTRATOR = textwrap.dedent('''
    import ctypes
    import os
    import pathlib
    import sys
    import time

    from other_users import databases_changed

    name = sys.argv[1]
    databases_changed("groupadd", name)
    try:
        print("added", flush=True)
        sys.stdin.read()
    finally:
        databases_changed("groupdel", name)
        libc = ctypes.CDLL(None, use_errno=True)
        while libc.lckpwdf() != 0:
            time.sleep(0.05)
        try:
            for path in map(pathlib.Path, ("/etc/group-", "/etc/gshadow-")):
                if not path.exists():
                    continue
                lines = path.read_bytes().splitlines(keepends=True)
                kept = [line for line in lines if line.split(b":")[0] != name.encode()]
                if kept == lines:
                    continue
                held = os.stat(path)
                fresh = path.with_name(path.name + ".tavrolin")
                fd = os.open(fresh, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                try:
                    os.write(fd, b"".join(kept))
                    os.fchown(fd, held.st_uid, held.st_gid)
                    os.fchmod(fd, held.st_mode & 0o7777)
                    os.fsync(fd)
                finally:
                    os.close(fd)
                os.rename(fresh, path)
        finally:
            libc.ulckpwdf()
''')


@contextlib.contextmanager
def group_added_meanwhile(added):
    """Where `added`, a group of the machine's made by another process in a session of its own while
    the block runs, and removed after it."""
    if not added:
        yield None
        return
    name = f"tavrolin-meanwhile-{os.getpid()}"
    administrator = subprocess.Popen([sys.executable, "-c", ADMINISTRATOR, name], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, start_new_session=True,
                                     env={**os.environ, "PYTHONPATH": str(pathlib.Path(__file__).resolve().parent)})
    try:
        assert administrator.stdout.readline() == "added\n", f"group {name} could not be added"
        yield name
    finally:
        administrator.stdin.close()
        assert administrator.wait() == 0, f"group {name} could not be removed"
    kept = [str(path) for path in (pathlib.Path("/etc/group-"), pathlib.Path("/etc/gshadow-"))
            if path.exists() and any(line.split(":")[0] == name for line in path.read_text().splitlines())]
    assert not kept, f"the test's administrator left its group {name} in the machine's {', '.join(kept)}"
