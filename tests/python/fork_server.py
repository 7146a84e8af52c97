"""A small process that forks, on a test worker's request, a child that takes another account's ids
and asks the kernel a set of questions as that account. A fork copies the forking process's page
tables: forking the test worker (tens of megabytes, the module and numpy loaded) cost several times
what forking this process does, and most of the system time a follower of refusals spent. Started by
`other_users.server_returned`, with nothing but the standard library's few modules it imports here
(run with -I -S), one per worker; it ends when the worker's end of its pipe closes, whatever ended
the worker (and the worker's guardian ends whatever is left in its mount namespace).

Each request is one line of JSON: the ids to take (as `other_users.taking_ids` takes them: the
umask, then the test's databases shown where given (databases_shown), then the supplementary groups, the group, the user; the superuser keeps its ids), and which
of WORKS to run on what. The answer is one line: the child's exit status and what it wrote (the
work's JSON, or its traceback)."""

import ctypes
import json
import os
import pathlib
import stat
import subprocess
import sys
import traceback


def upper_layer(covered, upper):
    """`upper` made as the upper layer of an overlay on the folder `covered`: the overlay shows that
    layer's own owner and mode in place of the covered folder's, so the layer is given the covered
    folder's outright, never what the umask would leave (under 077 an overlaid /etc would be the
    superuser's alone, and every other user would meet the machine's users and groups by number)."""
    upper.mkdir()
    held = os.stat(covered)
    os.chown(upper, held.st_uid, held.st_gid)
    os.chmod(upper, held.st_mode & 0o7777)


def databases_shown(view, passwd, group, hidden, login_path):
    """In a child: the copies `passwd` and `group` shown over the system's databases, for this child
    alone, in a mount namespace of its own (`view` the folder its tmpfs is mounted on), and the
    programs `hidden` hidden from every folder of `login_path`. remedies.Accounts.enter says why
    they are the upper layer of an overlay on /etc."""
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, ms_rec, ms_slave = 0x20000, 16384, 1 << 19
    view = pathlib.Path(view)

    def mount(source, target, kind, options):
        if libc.mount(source, bytes(target), kind, 0, options) != 0:
            error = ctypes.get_errno()
            raise OSError(error, f"{kind.decode()} not mounted on {target}: {os.strerror(error)}")

    if libc.unshare(clone_newns) != 0 or libc.mount(b"none", b"/", None, ms_rec | ms_slave, None) != 0:
        raise OSError(ctypes.get_errno(), "no mount namespace of its own")
    mount(b"tavrolin-test", view, b"tmpfs", b"size=1m,mode=0700")
    upper, work = view / "upper", view / "work"
    upper_layer(pathlib.Path("/etc"), upper)
    work.mkdir()
    for copy in map(pathlib.Path, (passwd, group)):
        (upper / copy.name).write_bytes(copy.read_bytes())
        (upper / copy.name).chmod(0o644)
    mount(b"overlay", pathlib.Path("/etc"), b"overlay", f"lowerdir=/etc,upperdir={upper},workdir={work}".encode())
    # Each folder once, as the kernel resolves it (Debian's /bin is /usr/bin): an overlay whose
    # upper layer holds a whiteout for each program hidden, which the folder then lacks.
    folders = {os.path.realpath(f) for f in login_path.split(":") if os.path.isdir(f)}
    for number, there in enumerate(sorted(folders)):
        names = [name for name in hidden if os.path.lexists(os.path.join(there, name))]
        if not names:
            continue
        upper, work = view / f"bin-upper-{number}", view / f"bin-work-{number}"
        upper.mkdir()
        work.mkdir()
        for name in names:
            os.mknod(upper / name, stat.S_IFCHR | 0o600, os.makedev(0, 0))
        mount(b"overlay", pathlib.Path(there), b"overlay",
              f"lowerdir={there},upperdir={upper},workdir={work}".encode())


def renamed_aside(paths, refusals=OSError):
    """For each path, whether the kernel lets this process rename it aside (a refusal one of
    `refusals`; any other error is the caller's own): each put back at once (the same rename the
    other way, in the same folder), before the next is tried, so that every try meets the folders as
    they stand."""
    out = []
    for path in paths:
        try:
            os.rename(path, f"{path}.away")
        except refusals:
            out.append(False)
            continue
        os.rename(f"{path}.away", path)
        out.append(True)
    return out


def rights_tried(paths, appending):
    """For each path, what the kernel lets this process do: a folder listed (read and search) and
    written (write and search; never one of `appending`), a file opened for reading and for
    writing, as a save opens it (no O_APPEND). Each path a try of its own."""
    out = []
    for path in paths:
        if os.path.isdir(path):
            out.append([os.access(path, os.R_OK | os.X_OK),
                        os.access(path, os.W_OK | os.X_OK) and path not in appending])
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


def ran(argv, env):
    """None where `argv` ran to exit status 0, else what went wrong, in the words a test reports it
    by (its type, then its message)."""
    try:
        done = subprocess.run(argv, capture_output=True, text=True, env=env)
        if done.returncode:
            raise RuntimeError(f"exit status {done.returncode}: {done.stderr.strip()}")
    except BaseException as error:  # what the command met, told as a child of the test's tells it
        return f"{type(error).__name__}: {error}"
    return None


def ids():
    """The ids this process acts by, as the kernel keeps them: real, effective and saved user and
    group, the supplementary groups, and the umask."""
    with open("/proc/self/status") as status:
        mask = int(next(line for line in status if line.startswith("Umask:")).split()[1], 8)
    return [list(os.getresuid()), list(os.getresgid()), sorted(os.getgroups()), mask]


WORKS = {"rights_tried": rights_tried, "ids": ids, "renamed_aside": renamed_aside, "ran": ran}


def answered(request):
    """The child's exit status and its words, for one request."""
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        status = 1
        try:
            os.close(read_end)
            if request["mask"] is not None:
                os.umask(request["mask"])
            if request.get("databases") is not None:
                databases_shown(*request["databases"])
            if request["uid"] != 0:
                os.setgroups(request["groups"])
                os.setgid(request["gid"])
                os.setuid(request["uid"])
            text = json.dumps(WORKS[request["work"]](*request["arguments"]))
            status = 0
        except BaseException:  # the child reports everything and never returns
            text = traceback.format_exc()
        finally:
            try:
                with os.fdopen(write_end, "w") as out:
                    out.write(text)
            finally:
                os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end) as reported:
        text = reported.read()
    _, status = os.waitpid(child, 0)
    return {"status": os.waitstatus_to_exitcode(status), "text": text, "child": child}


def main():
    for line in sys.stdin:
        sys.stdout.write(json.dumps(answered(json.loads(line))) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
