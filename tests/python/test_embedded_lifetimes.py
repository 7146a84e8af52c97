"""A program that embeds the interpreter may finalize it and start it again in
one process, the module staying loaded: each lifetime's writes wait their
turn as the first's did, and each lifetime's end waits for its daemon
threads' writes, leaving every set whole.

The program, compiled here against this interpreter's headers and library, runs
three lifetimes, each ending with daemon threads writing; after the first, each
makes the module first in the main interpreter or in a sub-interpreter. The
last also writes, from several threads, into a folder another process holds
(one waits for the lock, the others queue behind it), and the folder is let go
only once the first writer has marked it; every one of them must succeed. No
step waits on a clock: each is synchronised by what the writers report (the
mark a waiting writer leaves, a line on a pipe)."""

import os
import select
import shutil
import subprocess
import sys
import sysconfig

import pytest

import tavrolin
from exit_states import WRITERS
from test_exit_and_interpreters import SUB_INTERPRETERS, needs_sub_interpreters
from test_exit_table import broken_promise, folder_contents, sets  # noqa: F401 (fixture)
from test_released_calls import held, result  # noqa: F401 (fixture)

# The program shares the machine with other tests: what each lifetime's end
# is checked for is that its daemon threads' writes leave every set whole,
# which load cannot change, and LIMIT only bounds a hang: the whole program
# runs in a second or two, in six at most beside other tests on a machine
# loaded past 70, and the held folder is let go within two minutes.
LIMIT = 60
LIFETIMES = 3
QUEUED = 4

PROGRAM = r"""
#include <Python.h>

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        Py_Initialize();
        int failed = PyRun_SimpleString(argv[i]) != 0;
        if (Py_FinalizeEx() < 0) failed = 1;
        if (failed) return i;
    }
    return 0;
}
"""

LIFETIME = r"""
import os, sys, threading, time
sys.path.insert(0, %(here)r)
root, lifetime, last = %(root)r, %(lifetime)d, %(last)r
first = os.path.join(root, "first%%d" %% lifetime)
if %(sub_first)r:
    exec(%(sub_interpreters)r)
    run("import exit_states; exit_states.results_of(%%r)[%%d].write_csv(%%r)" %% (root, lifetime %% 2, first))
import tavrolin, exit_states
results = exit_states.results_of(root)
if not %(sub_first)r:
    results[lifetime %% 2].write_csv(first)
if last:
    held = os.path.join(root, "held")
    failures = []

    def write():
        try:
            results[1].write_csv(held)
        except BaseException as error:
            failures.append(repr(error))
    writers = [threading.Thread(target=write) for _ in range(%(queued)d)]
    for writer in writers:
        writer.start()
    # A writer that gives up at once never marks the folder: seen by the
    # writers ending instead.
    while not exit_states.marked(held) and all(writer.is_alive() for writer in writers):
        time.sleep(0.005)
    print("marked" if exit_states.marked(held) else "not marked: %%r" %% failures, flush=True)
    sys.stdin.readline()
    for writer in writers:
        writer.join()
    print("written: %%r" %% failures, flush=True)
exit_states.start_writers(
    results, [os.path.join(root, "out%%d-%%d" %% (lifetime, j)) for j in range(exit_states.WRITERS)], True)
"""


def link_flags():
    """The flags that link a program embedding this interpreter, or None where
    it has no library to link."""
    variables = sysconfig.get_config_vars()
    library = f"python{variables.get('LDVERSION') or variables['VERSION']}"
    folders = [variables.get("LIBDIR"), variables.get("LIBPL")]
    folders = [folder for folder in folders if folder and os.path.isdir(folder)]
    if not any(os.path.exists(os.path.join(folder, f"lib{library}{suffix}"))
               for folder in folders for suffix in (".so", ".a")):
        return None
    flags = [f"-L{folder}" for folder in folders] + [f"-Wl,-rpath,{folder}" for folder in folders]
    flags += [f"-l{library}"] + (variables.get("LIBS") or "").split() + (variables.get("SYSLIBS") or "").split()
    # A static library's interpreter must export its functions to the module.
    return flags + ["-Wl,--export-dynamic"]


@pytest.fixture(scope="module")
def embedding(tmp_path_factory):
    compiler = shutil.which(os.environ.get("CC", "cc")) or shutil.which("gcc") or shutil.which("clang")
    if compiler is None:
        pytest.skip("no C compiler to build a program that embeds the interpreter")
    include = sysconfig.get_path("include")
    if not os.path.isfile(os.path.join(include, "Python.h")):
        pytest.skip(f"no Python.h in {include} to build a program that embeds the interpreter")
    flags = link_flags()
    if flags is None:
        pytest.skip("this interpreter has no libpython to link a program that embeds it")
    folder = tmp_path_factory.mktemp("embedding")
    (folder / "embed.c").write_text(PROGRAM)
    built = subprocess.run([compiler, "-o", str(folder / "embed"), str(folder / "embed.c"), f"-I{include}",
                            *flags], capture_output=True, text=True, timeout=LIMIT)
    if built.returncode != 0:
        pytest.skip(f"a program that embeds the interpreter does not link here: {built.stderr.strip()}")
    return folder / "embed"


def read_line(stream, child):
    """A line of the child's, or "" where it ends or hangs first."""
    ready, _, _ = select.select([stream], [], [], LIMIT)
    if not ready:
        child.kill()
        return ""
    return stream.readline()


# Where each lifetime after the first makes the module first: a sub-interpreter's
# making begins the new lifetime as the main interpreter's does.
@pytest.mark.parametrize("sub_first", [False, True], ids=["main interpreter", "sub-interpreter"])
def test_every_lifetime_of_an_embedding_program_waits_its_turn_and_keeps_its_sets_whole(
        embedding, sets, tmp_path, sub_first):  # noqa: F811
    if sub_first:
        needs_sub_interpreters()
    sets_root, written = sets
    root = tmp_path
    for name in ("result0.json", "result1.json"):
        shutil.copy(sets_root / name, root)
    outs = [f"out{i}-{j}" for i in range(LIFETIMES) for j in range(WRITERS)]
    for folder in ["held"] + outs:
        shutil.copytree(sets_root / "set0", root / folder)
    here = os.path.dirname(os.path.abspath(__file__))
    lifetimes = [LIFETIME % {"here": here, "root": str(root), "lifetime": i, "last": i == LIFETIMES - 1,
                             "queued": QUEUED, "sub_first": sub_first and i > 0,
                             "sub_interpreters": SUB_INTERPRETERS} for i in range(LIFETIMES)]
    env = dict(os.environ, PYTHONHOME=sys.base_prefix,
               PYTHONPATH=os.pathsep.join([os.path.dirname(tavrolin.__file__), here]))
    with held(root / "held"):
        child = subprocess.Popen([str(embedding), *lifetimes], env=env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        marked = read_line(child.stdout, child)
    try:
        child.stdin.write("\n")
        child.stdin.flush()
    except BrokenPipeError:
        pass
    finished = read_line(child.stdout, child)
    try:
        out, errors = child.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        child.kill()
        out, errors = child.communicate()
    seen = (marked, finished, child.returncode, errors)
    assert seen == ("marked\n", "written: []\n", 0, "")
    for i in range(LIFETIMES):
        assert folder_contents(root / f"first{i}") == written[i % 2]
    broken = [problem for problem in (broken_promise(root / folder, written, False)
                                      for folder in outs + ["held"]) if problem]
    assert broken == []
    assert folder_contents(root / "held") == written[1]
