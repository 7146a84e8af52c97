"""The suite's own rules, each run as a run of the suite meets it: pytest in a
child, over a small file of tests written for the case, with the settings
every test shares (conftest.py) or the exit table's slots.

- A test marked `apart` fails when run beside other workers, however it is
  marked, and runs when the tests marked apart run on their own.
- A skip is judged where the run names what it installed: one for want of
  what the run installed fails (whatever else its reason names), one for what
  it goes without passes, and so does one whose reason no light install
  removes, but one for want of the superuser in the superuser's run; a reason
  neither table knows fails. Every reason the suite's sources can give is
  judged, and for what it is.
- The exit table's rows, on every worker of a run, draw on one set of slots:
  never more at once than the table has alone.
- A wait for the machine's setting fails where one process has held its lock
  too long, naming it, and goes on behind others that each hold it a moment,
  however long they take together; a wait that has an end fails there.
- A setting is put back whichever step its setter is killed at, and the
  folder each process of a run makes its temporary files in is sticky, as
  /tmp is.
- A child of a test keeps the test's users and groups while an administrator
  changes the machine's."""

import ast
import fcntl
import grp
import itertools
import json
import operator
import os
import pathlib
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import textwrap
import threading
import time
import tempfile
import xml.etree.ElementTree as ElementTree

import pytest

import left_as_found
import other_users
import waiting
from conftest import INSTALLS, NOT_THE_SUPERUSER, REMAINING, SUPERUSER, skip_fault, skip_judged
from remedies import Accounts

# The suite's own machinery, calling nothing of the module (conftest.py).
pytestmark = pytest.mark.of_the_suite

HERE = pathlib.Path(__file__).resolve().parent
# A child run ends far within this: it bounds a hang, not its speed.
LIMIT = 240


def outcomes(folder, *arguments, env=None):
    """Each test of `folder`'s run (pytest `arguments`, this suite's folder on
    the path, `env` added to this process's environment, a variable it gives
    None left out): its name and outcome, and the run's output."""
    report = folder / "report.xml"
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("TAVROLIN_TESTS_HAVE", "PYTEST_XDIST_WORKER", "PYTEST_ADDOPTS")}
    # The child runs in `folder`: each folder of this run's path is given whole.
    environment["PYTHONPATH"] = os.pathsep.join(
        [str(HERE)] + [os.path.abspath(entry) for entry in environment.get("PYTHONPATH", "").split(os.pathsep)
                       if entry])
    environment.update(env or {})
    environment = {key: value for key, value in environment.items() if value is not None}
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-c", os.devnull,
                           "--rootdir", str(folder), f"--junit-xml={report}", *arguments],
                          cwd=folder, env=environment, capture_output=True, text=True, timeout=LIMIT)
    output = done.stdout + done.stderr
    assert report.is_file(), output
    found = {}
    for case in ElementTree.parse(report).iter("testcase"):
        kinds = [child.tag for child in case if child.tag in ("failure", "error", "skipped")]
        messages = [child.get("message") or child.text or "" for child in case]
        found[case.get("name")] = ({"failure": "failed", "error": "failed", "skipped": "skipped"}[kinds[0]]
                                   if kinds else "passed", " ".join(messages))
    return found, output


# ---------------------------------------------------------------------------
# The apart guard.

# Every way MAINTAINING names of marking a test apart, each beside a test that
# is not: a file's own mark, a class's, a test's, one case of a table's.
MARKED = {
    "test_file.py": """
        import pytest
        pytestmark = pytest.mark.apart

        def test_in_a_marked_file():
            pass
        """,
    "test_others.py": """
        import pytest

        @pytest.mark.apart
        class TestMarkedClass:
            def test_in_a_marked_class(self):
                pass

        @pytest.mark.apart
        def test_marked():
            pass

        @pytest.mark.parametrize("case", [1, pytest.param(2, marks=pytest.mark.apart)])
        def test_table(case):
            pass

        def test_unmarked():
            pass
        """,
}
APART = ["test_in_a_marked_file", "test_in_a_marked_class", "test_marked", "test_table[2]"]
SHARING = ["test_table[1]", "test_unmarked"]


@pytest.fixture
def marked(tmp_path):
    for name, text in MARKED.items():
        (tmp_path / name).write_text(textwrap.dedent(text))
    return tmp_path


@pytest.mark.parametrize("workers", ["2", "3"])
def test_a_test_marked_apart_fails_beside_other_workers_however_it_is_marked(marked, workers):
    found, output = outcomes(marked, "-p", "conftest", "-n", workers)
    assert {name: found[name][0] for name in APART + SHARING} == {
        **{name: "failed" for name in APART}, **{name: "passed" for name in SHARING}}, output
    for name in APART:
        assert f"is marked apart: it cannot share the machine with other tests, and runs here on one of " \
               f"{workers} workers; run the tests marked apart on their own after the rest, without -n: " \
               "pytest -m apart" in found[name][1], output


def test_the_tests_marked_apart_run_on_their_own_as_make_test_runs_them(marked):
    found, output = outcomes(marked, "-p", "conftest", "-m", "apart")
    assert {name: outcome for name, (outcome, _) in found.items()} == {name: "passed" for name in APART}, output
    found, output = outcomes(marked, "-p", "conftest", "-n", "2", "-m", "not apart")
    assert {name: outcome for name, (outcome, _) in found.items()} == {name: "passed" for name in SHARING}, output


# ---------------------------------------------------------------------------
# Skips judged by what the run installed.

# What `make test` installs for the tests, by the names the Makefile gives
# them; one pass of CI adds pandas and Polars; a run may install none of them.
MAKE_TEST_HAS = "g++ libgtest-dev btrfs-progs xfsprogs e2fsprogs acl python3-dev pytest xdist numpy pyarrow"
WITH_PANDAS = MAKE_TEST_HAS + " pandas polars"
NONE_OF_THEM = "pytest xdist"
# The reasons the suite's tests skip for, as they give them: for want of an
# install (and which), for a reason no light install removes, for a reason
# nobody classified.
FOR_AN_INSTALL = [
    ("pandas is not installed", "pandas"),
    ("could not import 'pandas': No module named 'pandas'", "pandas"),
    ("this interpreter has no pandas", "pandas"),
    ("Polars is not installed", "polars"),
    ("polars is not installed: its columns are not generated", "polars"),
    ("pyarrow is not installed", "pyarrow"),
    ("this interpreter has no pyarrow to write Parquet with (absent: No module named 'pyarrow')", "pyarrow"),
    ("the Parquet digests were taken with pyarrow 26.0.1, and this is 27.0.0", "pyarrow"),
    ("could not import 'numpy': No module named 'numpy'", "numpy"),
    ("setfacl (the acl package) is not installed", "acl"),
    ("mkfs.btrfs is not installed (btrfs-progs)", "btrfs-progs"),
    ("mkfs.xfs is not installed (xfsprogs)", "xfsprogs"),
    ("xfs: mkfs.xfs is not installed", "xfsprogs"),
    ("ext4: mkfs.ext4 is not installed", "e2fsprogs"),
    ("no C compiler to build a program that embeds the interpreter", "g++"),
    ("no Python.h in /usr/include/python3.11 to build a program that embeds the interpreter", "python3-dev"),
]
NO_INSTALL_REMOVES = [
    "PyTorch is not installed",
    "torch is not installed: its columns are not generated",
    "could not import 'torch': No module named 'torch'",
    "a class lends a buffer from Python from 3.12 on",
    "this Python makes no sub-interpreter with a GIL of its own",
    "from 3.14 on CPython holds such a thread for good instead of ending it",
    "files of other users are made only by the superuser",
    "users, their files and mounts are taken on only by the superuser",
    "the machine's settings are changed only by the superuser",
    "only root mounts a small disk",
    "a release build links the readers of the process unwrapped",
    "ext4 does not show trusted.tavrolin to the file's owner, who then neither sees nor keeps it",
    "btrfs: a loop device cannot be mounted here",
    "tmpfs keeps no ACL here: Operation not supported",
    "no default ACL can be set here: setfacl: results: Operation not supported",
    "btrfs: mkfs.btrfs could not make a file system",
    "xfs: the disk holding /tmp/x takes no 300 MiB image (No space left on device)",
    "tmpfs: mounting a tmpfs is not permitted here",
    "the shared recordings are not at /work/shared/data",
    "user 64011, which the test takes to have no entry, has one here",
    "this interpreter has no libpython to link a program that embeds it",
    "user or group 65590, which the test makes, has an entry here already",
    "no tmpfs could be mounted: mount: /tmp/x/disk: permission denied.",
    "no mount namespace can be made here",
    "this machine's long double is a 64-bit float: no wider floats",
    "riscv64's system call numbers cannot be read on this x86_64 machine",
]
# Those for want of the superuser, which pass a run that is not the superuser's and fail one that is.
FOR_THE_SUPERUSER = [reason for reason in NO_INSTALL_REMOVES if re.search(SUPERUSER, reason)]
UNCLASSIFIED = ["a reason nobody has classified"]
SKIPS = ([(reason, have, "failed" if install in have.split() else "skipped")
          for reason, install in FOR_AN_INSTALL for have in (WITH_PANDAS, MAKE_TEST_HAS, NONE_OF_THEM)] +
         [(reason, have, "failed" if reason in FOR_THE_SUPERUSER and os.geteuid() == 0 else "skipped")
          for reason in NO_INSTALL_REMOVES for have in (WITH_PANDAS, NONE_OF_THEM)] +
         [(reason, have, "failed") for reason in UNCLASSIFIED for have in (WITH_PANDAS, NONE_OF_THEM)])


@pytest.fixture
def skipping(tmp_path):
    """A test per way of skipping (a call, a mark, a fixture, a module not
    found) and reason (REASONS, a list in JSON)."""
    (tmp_path / "test_skipping.py").write_text(textwrap.dedent("""
        import json
        import os
        import pytest

        REASONS = json.loads(os.environ["REASONS"])
        IDS = [f"r{i}" for i in range(len(REASONS))]

        @pytest.fixture
        def absent(request):
            pytest.skip(request.param)

        @pytest.mark.parametrize("reason", REASONS, ids=IDS)
        def test_by_a_call(reason):
            pytest.skip(reason)

        @pytest.mark.parametrize("reason", [pytest.param(reason, marks=pytest.mark.skipif(True, reason=reason))
                                            for reason in REASONS], ids=IDS)
        def test_by_a_mark(reason):
            pass

        @pytest.mark.parametrize("absent", REASONS, indirect=True, ids=IDS)
        def test_by_a_fixture(absent):
            pass

        @pytest.mark.parametrize("reason", REASONS, ids=IDS)
        def test_by_importorskip(reason):
            pytest.importorskip("a_module_nobody_has", reason=reason)
        """))
    return tmp_path


@pytest.mark.parametrize("have", [WITH_PANDAS, MAKE_TEST_HAS, NONE_OF_THEM],
                         ids=["with pandas and Polars", "what make test installs", "none of them"])
def test_a_skip_fails_the_run_that_installed_what_it_wanted(skipping, have):
    table = [(reason, expected) for reason, had, expected in SKIPS if had == have]
    reasons = [reason for reason, _ in table]
    found, output = outcomes(skipping, "-p", "conftest", "-n", "2",
                             env={"REASONS": json.dumps(reasons), "TAVROLIN_TESTS_HAVE": have})
    ways = ["test_by_a_call", "test_by_a_mark", "test_by_a_fixture", "test_by_importorskip"]
    taken = {reason: {way: found[f"{way}[r{i}]"][0] for way in ways} for i, (reason, _) in enumerate(table)}
    assert taken == {reason: {way: expected for way in ways} for reason, expected in table}, output
    for i, (reason, expected) in enumerate(table):
        if expected == "failed":
            assert all(reason in found[f"{way}[r{i}]"][1] for way in ways), output


def test_a_run_that_names_no_install_judges_no_skip(skipping):
    found, output = outcomes(skipping, "-p", "conftest",
                             env={"REASONS": json.dumps(["a reason nobody has classified"])})
    assert {outcome for outcome, _ in found.values()} == {"skipped"}, output


@pytest.mark.parametrize("euid", [0, 1000], ids=["the superuser", "another user"])
def test_a_skip_for_want_of_the_superuser_passes_the_run_of_another_user_alone(euid):
    assert len(FOR_THE_SUPERUSER) >= 4
    faults = {reason: skip_fault(reason, MAKE_TEST_HAS.split(), euid) for reason in FOR_THE_SUPERUSER}
    assert faults == {reason: "skipped for want of the superuser, in a run that is the superuser's" if euid == 0
                      else None for reason in FOR_THE_SUPERUSER}


# Reasons that name what an install gives and, beside it, what no light install
# removes: the install is looked for first, so each fails a run that installed it.
BOTH = [
    ("xfs: mkfs.xfs is not installed, and a loop device cannot be mounted here", "xfsprogs"),
    ("pandas is not installed, and this Python makes no sub-interpreter with a GIL of its own", "pandas"),
    ("setfacl (the acl package) is not installed: files of other users are made only by the superuser", "acl"),
]


@pytest.mark.parametrize("reason, install", BOTH, ids=[install for _, install in BOTH])
def test_a_skip_for_want_of_an_install_fails_whatever_else_its_reason_names(reason, install):
    assert any(re.search(pattern, reason) for pattern, _ in REMAINING), f"{reason!r} names nothing of REMAINING"
    assert any(re.search(pattern, reason) for pattern, _ in INSTALLS), f"{reason!r} names nothing of INSTALLS"
    assert skip_fault(reason, [install]) == f"skipped for want of {install}, which this run installs for the tests", (
        f"a skip for {reason!r} passed a run that installed {install}: the skip judge read what no light install "
        "removes (REMAINING) before what an install gives (INSTALLS)")
    assert skip_fault(reason, []) is None


# Every reason the suite's sources can give a skip, read from them: each call of pytest.skip and
# pytest.importorskip, and each mark pytest.mark.skip and pytest.mark.skipif. A reason an f-string
# or a sum makes is given for each value its parts take where the sources state them (a literal, a
# table of the module or of a suite module it imports, a test's parametrization or a fixture's
# params, a loop over a table, a call of the function whose parameter it is, what a generator it
# is taken from yields), and with UNSTATED in a part whose value the sources do not state (a
# system's message, a path); a part that is None gives no reason (the code around it says so).
UNSTATED = "…"


class Unstated:
    """A value the sources do not state."""


class Table:
    """The values a table (a dict, a list, a comprehension) holds, and its keys: one of them is
    what an item of it is, whichever is asked."""

    def __init__(self, values, keys=()):
        self.values, self.keys = values, keys


class Module:
    """A module of the suite, as a name imported."""

    def __init__(self, path):
        self.path = path


# How many values a part of a reason may be tried with, and how deep the reading goes.
MOST_VALUES, DEEPEST = 64, 12


class Sources:
    """The suite's sources in `folder`, read for the values of an expression."""

    def __init__(self, folder):
        self.folder, self.trees, self.parents, self.owned, self.known = folder, {}, {}, {}, {}

    def tree(self, path):
        if path not in self.trees:
            tree = self.trees[path] = ast.parse(path.read_text())
            for node in ast.walk(tree):
                for child in ast.iter_child_nodes(node):
                    self.parents[child] = (node, path)
        return self.trees[path]

    def enclosing(self, node):
        while node in self.parents:
            node = self.parents[node][0]
            yield node

    def path_of(self, node):
        return self.parents[node][1]

    def values(self, node, depth=0):
        """The values expression `node` may take, as far as the sources state them."""
        if depth > DEEPEST or self.known.get(node, ()) is None:
            return [Unstated()]
        if node not in self.known:
            self.known[node] = None  # a value read in reading itself is not stated
            self.known[node] = self._values(node, depth + 1)[:MOST_VALUES] or [Unstated()]
        return self.known[node]

    def _values(self, node, depth):
        if isinstance(node, ast.Constant):
            return [node.value]
        if isinstance(node, ast.JoinedStr):
            texts = [""]
            for part in node.values:
                if isinstance(part, ast.Constant):
                    texts = [text + str(part.value) for text in texts]
                    continue
                pieces = []
                for value in self.values(part.value, depth):
                    if value is None:
                        continue
                    if isinstance(value, (Unstated, Table, Module)):
                        pieces.append(UNSTATED)
                    else:
                        converted = repr(value) if part.conversion == ord("r") else value
                        spec = part.format_spec
                        pieces.append(format(converted, spec.values[0].value) if spec and len(spec.values) == 1 and
                                      isinstance(spec.values[0], ast.Constant) else str(converted))
                texts = [text + piece for text in texts for piece in dict.fromkeys(pieces)][:MOST_VALUES]
            return texts
        if isinstance(node, ast.BinOp):
            found = []
            for left in self.values(node.left, depth):
                for right in self.values(node.right, depth):
                    if isinstance(node.op, ast.Add) and str in (type(left), type(right)):
                        found.append("".join(part if isinstance(part, str) else UNSTATED for part in (left, right)))
                        continue
                    try:
                        found.append({ast.Add: operator.add, ast.RShift: operator.rshift, ast.LShift: operator.lshift,
                                      ast.Mult: operator.mul}[type(node.op)](left, right))
                    except (KeyError, TypeError):
                        found.append(Unstated())
            return found
        if isinstance(node, ast.Tuple):
            return [tuple(combination) for combination in
                    itertools.islice(itertools.product(*(self.values(item, depth) for item in node.elts)), MOST_VALUES)]
        if isinstance(node, (ast.List, ast.Set, ast.ListComp, ast.SetComp, ast.GeneratorExp)):
            return [Table(self.members(node, depth))]
        if isinstance(node, ast.Dict):
            return [Table([value for item in node.values if item is not None for value in self.values(item, depth)],
                          [key for item in node.keys if item is not None for key in self.values(item, depth)])]
        if isinstance(node, ast.DictComp):
            return [Table(self.values(node.value, depth), self.values(node.key, depth))]
        if isinstance(node, ast.Subscript):
            found = []
            for whole in self.values(node.value, depth):
                if isinstance(whole, Table):
                    found += whole.values
                elif isinstance(whole, tuple):
                    indices = [index for index in self.values(node.slice, depth) if isinstance(index, int)]
                    found += [whole[index] for index in indices if -len(whole) <= index < len(whole)] or list(whole)
                else:
                    found.append(Unstated())
            return found
        if isinstance(node, ast.Call):
            called = node.func
            if isinstance(called, ast.Attribute) and called.attr == "param" and self.dotted(called) == "pytest.param":
                return self.values(ast.Tuple(elts=node.args, ctx=ast.Load()), depth)
            if isinstance(called, ast.Attribute) and called.attr == "get" and len(node.args) == 2:
                return [value for whole in self.values(called.value, depth) if isinstance(whole, Table)
                        for value in whole.values] + self.values(node.args[1], depth)
            return [Unstated()]
        if isinstance(node, ast.Attribute):
            if node.attr == "param" and isinstance(node.value, ast.Name) and node.value.id == "request":
                for scope in self.enclosing(node):
                    if isinstance(scope, ast.FunctionDef):
                        return self.fixture_params(scope, depth)
                return [Unstated()]
            found = []
            for whole in self.values(node.value, depth):
                if isinstance(whole, Module):
                    found += self.bound(node.attr, self.tree(whole.path), whole.path, depth)
                else:
                    found.append(Unstated())
            return found
        if isinstance(node, ast.Name):
            return self.named(node, depth)
        return [Unstated()]

    def members(self, node, depth):
        """The values an iteration of expression `node` gives."""
        if isinstance(node, (ast.List, ast.Tuple, ast.Set)):
            return [value for item in node.elts for value in
                    (self.members(item.value, depth) if isinstance(item, ast.Starred) else self.values(item, depth))]
        if isinstance(node, (ast.ListComp, ast.SetComp, ast.GeneratorExp)):
            return self.values(node.elt, depth)
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and \
                node.func.id in ("sorted", "list", "tuple", "set", "reversed") and node.args:
            return self.members(node.args[0], depth)
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
            return self.members(node.left, depth) + self.members(node.right, depth)
        found = []
        for whole in self.values(node, depth):
            if isinstance(whole, Table):
                found += whole.keys or whole.values
            elif isinstance(whole, tuple):
                found += list(whole)
            else:
                found.append(Unstated())
        return found

    def dotted(self, node):
        parts = []
        while isinstance(node, ast.Attribute):
            parts.insert(0, node.attr)
            node = node.value
        return ".".join([node.id, *parts]) if isinstance(node, ast.Name) else None

    def named(self, node, depth):
        """The values of the name `node` reads, from the innermost loop or scope that binds it, but
        those a condition around `node` on the name rules out."""
        name = node.id
        for scope in self.enclosing(node):
            if isinstance(scope, (ast.ListComp, ast.SetComp, ast.GeneratorExp, ast.DictComp)):
                for generator in scope.generators:
                    if self.binds(generator.target, name):
                        return self.narrowed(node, self.unpacked(generator.target, name,
                                                                 self.members(generator.iter, depth)))
            elif isinstance(scope, ast.For) and self.binds(scope.target, name):
                return self.narrowed(node, self.unpacked(scope.target, name, self.members(scope.iter, depth)))
            elif isinstance(scope, (ast.FunctionDef, ast.Module)):
                found = self.bound(name, scope, self.path_of(node), depth)
                if found:
                    return self.narrowed(node, found)
        return [Unstated()]

    # A condition on a name, and what it holds of a value: `name == X`, `name != X`, `name is None`.
    TESTS = {ast.Eq: operator.eq, ast.NotEq: operator.ne, ast.Is: operator.is_, ast.IsNot: operator.is_not}

    def narrowed(self, node, values):
        """`values` of the name `node` reads, but those the conditions of the `if`s around it rule out."""
        child = node
        for outer in self.enclosing(node):
            test = getattr(outer, "test", None)
            if isinstance(outer, ast.If) and isinstance(test, ast.Compare) and len(test.ops) == 1 and \
                    isinstance(test.left, ast.Name) and test.left.id == node.id and \
                    type(test.ops[0]) in self.TESTS and isinstance(test.comparators[0], ast.Constant):
                holds = child in outer.body
                if holds or child in outer.orelse:
                    compare, against = self.TESTS[type(test.ops[0])], test.comparators[0].value
                    values = [value for value in values if isinstance(value, Unstated) or
                              bool(compare(value, against)) == holds]
            child = outer
        return values

    @classmethod
    def binds(cls, target, name):
        """Whether assigning to `target` binds `name`."""
        if isinstance(target, ast.Name):
            return target.id == name
        return isinstance(target, (ast.Tuple, ast.List)) and any(cls.binds(part, name) for part in target.elts)

    def unpacked(self, target, name, values):
        """The values `name` takes where `target` is bound to each of `values`; None where it binds no `name`."""
        if isinstance(target, ast.Name):
            return values if target.id == name else None
        if isinstance(target, (ast.Tuple, ast.List)):
            for index, part in enumerate(target.elts):
                inner = [value[index] if isinstance(value, tuple) and index < len(value) else Unstated()
                         for value in values]
                if (found := self.unpacked(part, name, inner)) is not None:
                    return found
        return None

    def bound(self, name, scope, path, depth):
        """The values `name` is bound to in `scope` (a function, with its parameters, or a module),
        not counting the scopes within it; an empty list where it is not bound there."""
        found = []
        if isinstance(scope, ast.FunctionDef):
            arguments = [argument.arg for argument in (*scope.args.posonlyargs, *scope.args.args, *scope.args.kwonlyargs)]
            if name in arguments:
                found += self.parametrized(scope, name, depth) or self.passed(scope, arguments.index(name), name, path, depth)
        for child in self.own(scope):
            if isinstance(child, ast.Assign):
                for target in child.targets:
                    if self.binds(target, name):
                        found += self.unpacked(target, name, self.values(child.value, depth))
            elif isinstance(child, ast.For) and self.binds(child.target, name):
                found += self.unpacked(child.target, name, self.members(child.iter, depth))
            elif isinstance(child, ast.withitem) and child.optional_vars is not None and \
                    self.binds(child.optional_vars, name):
                found += self.unpacked(child.optional_vars, name, self.yielded(child.context_expr, path, depth))
            elif isinstance(child, (ast.Import, ast.ImportFrom)) and not getattr(child, "level", 0):
                for alias in child.names:
                    module = alias.name if isinstance(child, ast.Import) else child.module
                    if (alias.asname or alias.name.partition(".")[0]) == name and \
                            (self.folder / f"{module.partition('.')[0]}.py").is_file():
                        if isinstance(child, ast.Import):
                            found.append(Module(self.folder / f"{module}.py"))
                        else:
                            source = self.folder / f"{module}.py"
                            found += self.bound(alias.name, self.tree(source), source, depth)
        return found

    def own(self, scope):
        """The nodes of `scope` but those of the scopes within it (functions, classes, comprehensions)."""
        if scope not in self.owned:
            found, looked = [], list(ast.iter_child_nodes(scope))
            while looked:
                child = looked.pop()
                found.append(child)
                if not isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda, ast.ClassDef, ast.ListComp,
                                          ast.SetComp, ast.GeneratorExp, ast.DictComp)):
                    looked += ast.iter_child_nodes(child)
            self.owned[scope] = found
        return self.owned[scope]

    def parametrized(self, function, name, depth):
        """The values a test's parametrization gives its parameter `name`."""
        found = []
        for decorator in function.decorator_list:
            if isinstance(decorator, ast.Call) and self.dotted(decorator.func) == "pytest.mark.parametrize" and \
                    len(decorator.args) > 1:
                names = self.values(decorator.args[0], depth)[0]
                names = [part.strip() for part in names.split(",")] if isinstance(names, str) else \
                    list(names) if isinstance(names, tuple) else list(names.values) if isinstance(names, Table) else []
                if name in names:
                    index = names.index(name)
                    found += [value[index] if isinstance(value, tuple) and (len(names) > 1 or len(value) == 1)
                              else value for value in self.members(decorator.args[1], depth)]
        return found

    def fixture_params(self, function, depth):
        for decorator in function.decorator_list:
            if isinstance(decorator, ast.Call) and self.dotted(decorator.func) == "pytest.fixture":
                for keyword in decorator.keywords:
                    if keyword.arg == "params":
                        return self.members(keyword.value, depth)
        return [Unstated()]

    def passed(self, function, index, name, path, depth):
        """What the calls of `function` in its own file pass as its parameter `name` (at `index`)."""
        found = []
        for call in ast.walk(self.tree(path)):
            if isinstance(call, ast.Call) and isinstance(call.func, ast.Name) and call.func.id == function.name:
                given = [keyword.value for keyword in call.keywords if keyword.arg == name] or \
                    call.args[index:index + 1]
                found += [value for argument in given for value in self.values(argument, depth)]
        return found

    def yielded(self, call, path, depth):
        """What the generator of this file that `call` calls yields."""
        if not (isinstance(call, ast.Call) and isinstance(call.func, ast.Name)):
            return [Unstated()]
        for function in ast.walk(self.tree(path)):
            if isinstance(function, ast.FunctionDef) and function.name == call.func.id:
                return [value for node in ast.walk(function) if isinstance(node, ast.Yield) and node.value is not None
                        for value in self.values(node.value, depth)]
        return [Unstated()]


# What a skip wants where it skips only for a run that is not the superuser's: under a condition
# that asks the process's user.
THE_SUPERUSER = "the superuser"


def skip_sites(folder):
    """Each place a source of the suite in `folder` skips a test: its file and line, the reasons it
    can give, and what it wants as its code says: the superuser, the modules pytest.importorskip
    imports, or nothing said."""
    sources = Sources(folder)
    for path in sorted(folder.glob("*.py")):
        for node in ast.walk(sources.tree(path)):
            if not isinstance(node, ast.Call):
                continue
            called = sources.dotted(node.func)
            keywords = {keyword.arg: keyword.value for keyword in node.keywords}
            condition = None
            if called == "pytest.skip":
                given = keywords.get("reason", keywords.get("msg", node.args[0] if node.args else None))
            elif called == "pytest.mark.skip":
                given = keywords.get("reason", node.args[0] if node.args else None)
            elif called == "pytest.mark.skipif":
                given, condition = keywords.get("reason"), node.args[0] if node.args else None
            elif called == "pytest.importorskip":
                modules = [module for module in sources.values(node.args[0]) if isinstance(module, str)]
                given = keywords.get("reason")
                if given is None:
                    reasons = [f"could not import {module!r}: No module named {module.partition('.')[0]!r}"
                               for module in modules] or [f"could not import {UNSTATED}"]
                    yield path.name, node.lineno, reasons, modules
                    continue
            else:
                continue
            reasons = [reason for reason in sources.values(given) if reason is not None] if given else [""]
            reasons = [UNSTATED if isinstance(reason, (Unstated, Table, Module)) else str(reason) for reason in reasons]
            asks = [test for test in ([condition] if condition else []) +
                    [outer.test for outer in sources.enclosing(node) if isinstance(outer, (ast.If, ast.IfExp, ast.While))]]
            if any(isinstance(inner, ast.Attribute) and inner.attr in ("geteuid", "getuid")
                   for test in asks for inner in ast.walk(test)):
                wants = THE_SUPERUSER
            else:
                wants = modules if called == "pytest.importorskip" else None
            yield path.name, node.lineno, reasons, wants



# A small suite that skips in each way the sources are read for, and each reason it can give, with
# what it wants by its code where it says (the superuser, or the modules pytest.importorskip imports).
SKIPPING_SOURCES = {
    "test_skips.py": """
        import contextlib
        import os
        import pytest
        from table import LIBRARIES

        KINDS = ["tmpfs", "ext4"]
        SIZES = {"ext4": 64, "xfs": 320}
        pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="users are made only by the superuser")
        ABSENT = [pytest.param(None, marks=pytest.mark.skip(reason=f"{name} is absent")) for name in ("pandas",)]


        def test_a_call():
            pytest.skip("a text")


        @pytest.mark.skipif(True, reason="a mark's text")
        def test_a_mark():
            pass


        @pytest.mark.parametrize("kind, library", [("a", "pandas"), pytest.param("b", "polars", id="b")])
        def test_a_case(kind, library):
            pytest.skip(f"{library} is not installed")


        def test_a_loop():
            for name, module in [("numpy", None), ("pyarrow", None)]:
                pytest.skip(f"{name} in a loop")


        def test_a_table(job):
            library = LIBRARIES[job][0]
            pytest.skip(f"this interpreter has no {library}")


        def disk_of(kind):
            if kind == "tmpfs":
                pytest.skip("a tmpfs alone")
            else:
                size = SIZES[kind]
                pytest.skip(f"mkfs.{kind} takes {size << 20 >> 20} MiB ({os.strerror(1)})")


        def test_disks():
            disk_of("ext4")
            disk_of("tmpfs")


        @contextlib.contextmanager
        def mounted(kind):
            yield None, "a loop device cannot be mounted here"
            yield None, f"mkfs.{kind} could not make one"


        @pytest.fixture(params=KINDS)
        def disk(request):
            with mounted(request.param) as (at, reason):
                pytest.skip(f"{request.param}: {reason}")


        def test_imports():
            pytest.importorskip("pyarrow.parquet")
            pytest.importorskip("pandas", reason="pandas for its frames")
            pytest.skip("statx fails here: " + os.strerror(2))
        """,
    "table.py": """
        LIBRARIES = {"a job": ("pandas", 1), "another": (None, 2)}
        """,
}
SKIPPING_REASONS = {
    ("users are made only by the superuser", THE_SUPERUSER), ("pandas is absent", None), ("a text", None),
    ("a mark's text", None), ("pandas is not installed", None), ("polars is not installed", None),
    ("numpy in a loop", None), ("pyarrow in a loop", None), ("this interpreter has no pandas", None),
    ("a tmpfs alone", None), (f"mkfs.ext4 takes 64 MiB ({UNSTATED})", None),
    (f"mkfs.ext4 takes 320 MiB ({UNSTATED})", None),
    *((f"{kind}: {said}", None) for kind in ("tmpfs", "ext4") for said in (
        "a loop device cannot be mounted here", "mkfs.tmpfs could not make one", "mkfs.ext4 could not make one")),
    ("could not import 'pyarrow.parquet': No module named 'pyarrow'", ("pyarrow.parquet",)),
    ("pandas for its frames", ("pandas",)), (f"statx fails here: {UNSTATED}", None),
}


def test_each_way_the_suite_skips_is_read_for_every_reason_it_can_give(tmp_path):
    for name, text in SKIPPING_SOURCES.items():
        (tmp_path / name).write_text(textwrap.dedent(text))
    read = {(reason, tuple(wants) if isinstance(wants, list) else wants)
            for _, _, reasons, wants in skip_sites(tmp_path) for reason in reasons}
    assert read == SKIPPING_REASONS, (f"read and not given: {sorted(read - SKIPPING_REASONS, key=str)}; "
                                      f"given and not read: {sorted(SKIPPING_REASONS - read, key=str)}")


# What a reason for want of an install says: that it is missing (as the suite's reasons say it, and
# pytest's own for a module that does not import), or the version the test was made with.
WANTING = r"\bnot installed\b|\bcould not import\b|\bhas no\b|\bno (C compiler|Python\.h)\b|\bwere taken with\b"


def test_every_reason_the_suites_sources_skip_for_is_judged_for_what_it_is():
    """Every reason a skip of the suite can give (read from its sources by `skip_sites`) is
    classified by conftest.py's tables, and for what it is: one given only where the run is not
    the superuser's as wanting the superuser, which passes such a run; one of
    pytest.importorskip as wanting that module; any other neither as wanting the superuser nor as
    wanting an install it does not say is missing."""
    wrong, sites = [], list(skip_sites(HERE))
    for name, line, reasons, wants in sites:
        for reason in reasons:
            where, judged = f"{name}:{line} skips for {reason!r}", skip_judged(reason)
            if judged is None:
                wrong.append(f"{where}, which no row of INSTALLS or REMAINING classifies")
                continue
            pattern, what = judged
            if wants == THE_SUPERUSER:
                if what != NOT_THE_SUPERUSER or skip_fault(reason, [], euid=1000) is not None:
                    wrong.append(f"{where} where the run is not the superuser's, judged by the row of {what!r}")
            elif what == NOT_THE_SUPERUSER:
                wrong.append(f"{where} whoever runs it, judged as wanting the superuser")
            elif wants is not None:
                if not any(re.search(pattern, module) for module in wants):
                    wrong.append(f"{where} for want of {' or '.join(wants)}, judged by the row of {what!r}")
            elif judged in INSTALLS and not re.search(WANTING, reason):
                wrong.append(f"{where}, judged as wanting {what}, which it does not say is missing")
    assert len(sites) > 100 and wrong == [], "\n".join(wrong)


# ---------------------------------------------------------------------------
# The exit table's slots.

# Two workers each run a full table's worth of rows through the exit table's
# own `slot` at once, once both are under way. A row holds its slot until
# every row of the run has started, or for HOLD seconds: with the slots shared
# by the run, only SLOTS rows start before the first ones end; with slots of
# each worker's own, every row starts within moments of the others.
SLOTTED = """
import json
import os
import pathlib
import time
import concurrent.futures

from test_exit_table import SLOTS, slot

SHARED = pathlib.Path(os.environ["SHARED"])
WORKERS = 2
HOLD = 2
LIMIT = 120


def row(i):
    mine = SHARED / "running" / f"{os.getpid()}-{i}"
    mine.touch()
    running = len(os.listdir(SHARED / "running"))
    (SHARED / "started" / mine.name).touch()
    ends = time.monotonic() + HOLD
    while len(os.listdir(SHARED / "started")) < WORKERS * SLOTS and time.monotonic() < ends:
        time.sleep(0.01)
    mine.unlink()
    return running


def test_rows(slot):
    (SHARED / "arrived" / str(os.getpid())).touch()
    ends = time.monotonic() + LIMIT
    while len(os.listdir(SHARED / "arrived")) < WORKERS:
        assert time.monotonic() < ends, f"the other worker's rows did not begin within {LIMIT} s"
        time.sleep(0.01)
    with concurrent.futures.ThreadPoolExecutor(max_workers=SLOTS) as pool:
        running = list(pool.map(lambda i: slot(row, i), range(SLOTS)))
    assert max(running) <= SLOTS, f"{max(running)} rows ran at once, over the table's {SLOTS} slots"
"""


def test_the_exit_tables_rows_on_every_worker_share_one_set_of_slots(tmp_path):
    shared = tmp_path / "shared"
    for name in ("running", "started", "arrived"):
        (shared / name).mkdir(parents=True)
    (tmp_path / "test_slotted.py").write_text(SLOTTED)
    found, output = outcomes(tmp_path, "-n", "2", "--dist", "each", "--basetemp", str(tmp_path / "base"),
                             env={"SHARED": str(shared)})
    # One test on each worker, both under one name.
    assert found == {"test_rows": ("passed", "")} and "2 passed" in output, output


# ---------------------------------------------------------------------------
# The wait for the machine's setting: the lock's holders, one or each in turn.

# A process that takes a shared lock on the file it is given, says so, holds it
# for the seconds it is given, then ends.
HOLDER = """
import fcntl, sys, time
fd = open(sys.argv[1])
fcntl.flock(fd, fcntl.LOCK_SH)
print("held", flush=True)
time.sleep(float(sys.argv[2]))
"""


def holding(path, seconds):
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(path), str(seconds)], stdout=subprocess.PIPE,
                              text=True)
    assert holder.stdout.readline() == "held\n"
    return holder


def test_a_wait_for_the_setting_fails_where_one_process_holds_its_lock_too_long(tmp_path):
    path = tmp_path / "setting"
    path.write_text("0")
    holder = holding(path, 30)
    fd = os.open(path, os.O_RDONLY)
    try:
        began = time.monotonic()
        with pytest.raises(pytest.fail.Exception) as failed:
            waiting.lock_waiting_at_most(fd, 1, path)
        assert time.monotonic() - began < 10, "the wait went on behind one process holding the lock"
        assert f"was still locked after 1 s, by process {holder.pid} (python" in str(failed.value)
    finally:
        os.close(fd)
        holder.kill()
        holder.wait()


# A process that says it is ready, takes a shared lock on the file it is given once told to and says
# so, then holds it until told to let go (or its input ends), and ends.
TAKER = """
import fcntl, sys
fd = open(sys.argv[1])
print("ready", flush=True)
if sys.stdin.readline() == "take\\n":
    fcntl.flock(fd, fcntl.LOCK_SH)
    print("held", flush=True)
    sys.stdin.readline()
"""


# The waits for a lock that go on while its holders change, each taking a second of no change to
# fail: the tests' own, which the tests that set the machine's setting take (test_sticky_folders.py),
# and the suite's own machinery's.
WAITS = {
    "the tests' wait": lambda fd, path: waiting.lock_waiting_at_most(fd, 1, path),
    "the machinery's wait": lambda fd, path: waiting.locked_in_turn(fd, path, "the lock"),
}


def test_the_machinerys_wait_for_a_lock_fails_naming_who_held_it_all_along_or_at_the_tests_end(tmp_path,
                                                                                             monkeypatch):
    path = tmp_path / "setting"
    path.write_text("0")
    monkeypatch.setattr(waiting, "SEEN_WITHIN", 1)
    holder = holding(path, 30)
    fd = os.open(path, os.O_RDONLY)
    try:
        with pytest.raises(AssertionError, match=rf"^the lock was not taken within 1 seconds, held all that time "
                                                 rf"by process {holder.pid} \(\S*python"):
            waiting.locked_in_turn(fd, path, "the lock")
        with pytest.raises(AssertionError, match=rf"^the lock was not taken by the test's end, \d+ s after its "
                                                 rf"holders last changed \(to process {holder.pid} "):
            waiting.locked_in_turn(fd, path, "the lock", by=time.monotonic())
    finally:
        os.close(fd)
        holder.kill()
        holder.wait()


@pytest.mark.parametrize("wait", WAITS)
def test_a_wait_for_the_setting_goes_on_behind_holders_that_each_hold_it_a_moment(tmp_path, monkeypatch, wait):
    """Holders that take turns, each taking the lock (shared, so the lock is never free while they
    change) as soon as the wait has looked at who holds it, and letting it go at its next look:
    none holds it through one of the wait's seconds, together they hold it for several. The turns
    are paced by the wait's own looks, never by a clock, so a slow machine makes them no longer."""
    path = tmp_path / "setting"
    path.write_text("0")
    holders = [subprocess.Popen([sys.executable, "-c", TAKER, str(path)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True) for _ in range(6)]
    looked, looks, done, failed = threading.Event(), [], threading.Event(), []
    lock_holders = waiting.lock_holders

    def looking(path):
        found = lock_holders(path)
        looks.append(found)
        looked.set()
        return found

    def take(holder):
        holder.stdin.write("take\n")
        holder.stdin.flush()
        assert holder.stdout.readline() == "held\n", "a holder could not take the lock"

    def let_go(holder):
        holder.stdin.close()
        holder.wait()

    def next_look():
        while not looked.wait(0.1):
            if done.is_set():
                return False
        looked.clear()
        return True

    def in_turn():
        try:
            for before, after in zip(holders, holders[1:]):
                if not next_look():
                    return
                take(after)
                let_go(before)
            if next_look():
                let_go(holders[-1])
        except BaseException as error:  # told by the test, which would else see only the lock held on
            failed.append(error)

    fd = os.open(path, os.O_RDONLY)
    turns = threading.Thread(target=in_turn)
    try:
        assert [holder.stdout.readline() for holder in holders] == ["ready\n"] * len(holders)
        take(holders[0])
        monkeypatch.setattr(waiting, "lock_holders", looking)
        monkeypatch.setattr(waiting, "SEEN_WITHIN", 1)
        turns.start()
        try:
            WAITS[wait](fd, path)
        finally:
            assert not failed, f"the holders could not take their turns: {failed[0]!r}"
        fcntl.flock(fd, fcntl.LOCK_UN)
        # The last holder lets the lock go as it ends, before it is seen ended.
        done.set()
        turns.join()
        assert not failed, f"the holders could not take their turns: {failed[0]!r}"
        assert [holder.poll() for holder in holders] == [0] * len(holders), (
            "the wait ended before the holders had taken their turns")
        # A look at the start of each of the wait's seconds and one at its end: the wait went on
        # through more than one.
        assert len(looks) >= 4, f"the holders' turns took {len(looks)} looks of the wait, not several seconds"
    finally:
        done.set()
        if turns.is_alive():
            turns.join()
        os.close(fd)
        for holder in holders:
            holder.kill()
            holder.wait()


class Clock:
    """The clock `waiting.until` reads and sleeps by, kept by the test: a sleep moves it on by
    what was asked, so the wait's seconds are the clock's alone, whatever the machine's load."""

    def __init__(self):
        self.now = 0.0

    def monotonic(self):
        return self.now

    def sleep(self, seconds):
        self.now += seconds


def test_a_wait_counts_its_time_from_the_last_change_of_who_is_ahead_of_it(monkeypatch):
    clock = Clock()
    monkeypatch.setattr(waiting, "time", clock)
    monkeypatch.setattr(waiting, "SEEN_WITHIN", 1)
    # Nothing ahead changes: not seen within a second of the wait's start, failed then.
    with pytest.raises(AssertionError, match="^it was not seen within 1 seconds of no change of who is ahead "
                                             "of it$"):
        waiting.until(lambda: clock.now > 1.5, "it", moving=lambda: "the same")
    assert 1 < clock.now < 1.01, f"the wait with nothing ahead changing failed after {clock.now:.3f} s, not 1 s"
    # However those ahead change, not seen by the test's end: failed then.
    clock.now = 0.0
    with pytest.raises(AssertionError, match=r"^it was not seen by the test's end, 0 s after who is ahead of it "
                                             r"last changed \(to (9|10)\.0\)$"):
        waiting.until(lambda: False, "it", moving=lambda: clock.now // 0.5, by=5)
    assert 5 < clock.now < 5.01, f"the wait with an end failed {clock.now:.3f} s in, not at its end (5 s)"
    # Those ahead change every 0.5 s of the clock until 1 s, then no more: what is waited for,
    # seen at 1.5 s, is seen; seen only at 3 s, it fails a second after the last change.
    for seen_at, fails in ((1.5, False), (3.0, True)):
        clock.now = 0.0

        def ahead():
            return min(clock.now, 1.0) // 0.5

        if fails:
            with pytest.raises(AssertionError, match="of no change of who is ahead of it"):
                waiting.until(lambda: clock.now > seen_at, "it", moving=ahead)
            # The change is seen at the wait's next look at who is ahead of it.
            assert 2 < clock.now < 2.01 + waiting.AHEAD_LOOKED_AT_EVERY, (
                f"the wait failed {clock.now:.3f} s in, not a second after the last change of who is ahead of it "
                "(1 s)")
        else:
            try:
                waiting.until(lambda: clock.now > seen_at, "it", moving=ahead)
            except AssertionError as error:
                raise AssertionError(f"a wait behind those ahead of it changing every 0.5 s failed {clock.now:.3f} "
                                     f"s in, counting its second from its start: {error}") from None
            assert seen_at < clock.now < seen_at + 0.01


# ---------------------------------------------------------------------------
# The marks that leave tests out of some passes, judged from what pytest collects: a test carries
# one however it is marked (its file's `pytestmark`, its class's or its own decorator, one case's
# `pytest.param(..., marks=...)`), and is judged with the whole file it is in.

# A plugin for a collection: each test it collects, with its file and the names of its marks.
COLLECTED = """
import json
import os


def pytest_collection_finish(session):
    with open(os.environ["COLLECTED_MARKS"], "w") as out:
        json.dump([[item.nodeid, str(item.path), sorted({mark.name for mark in item.iter_markers()})]
                   for item in session.items], out)
"""


def collected(folder, scratch, *arguments, cwd=None):
    """Each file of tests pytest collects in `folder` (with `arguments`, this suite's folder on the
    path, run in `cwd`, else `folder`): its tests, each a node id and the names of its marks."""
    (scratch / "collected_marks.py").write_text(COLLECTED)
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("TAVROLIN_TESTS_HAVE", "PYTEST_XDIST_WORKER", "PYTEST_ADDOPTS")}
    environment["PYTHONPATH"] = os.pathsep.join(
        [str(scratch), str(HERE)] + [os.path.abspath(entry) for entry in
                                     environment.get("PYTHONPATH", "").split(os.pathsep) if entry])
    environment["COLLECTED_MARKS"] = str(scratch / "marks.json")
    done = subprocess.run([sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:cacheprovider",
                           "-p", "collected_marks", *arguments, str(folder)], cwd=cwd or folder, env=environment,
                          capture_output=True, text=True, timeout=LIMIT)
    assert done.returncode == 0, done.stdout + done.stderr
    files = {}
    for node, path, marks in json.loads((scratch / "marks.json").read_text()):
        files.setdefault(pathlib.Path(path), []).append((node, set(marks)))
    return files


@pytest.fixture(scope="module")
def suite(tmp_path_factory):
    """The suite's own tests as pytest collects them."""
    return collected(HERE, tmp_path_factory.mktemp("collected"), cwd=HERE.parents[1])


def marked_in(files, mark):
    """Each file of `files` (as `collected` gives them) with tests marked `mark`, and those tests."""
    found = {path: [node for node, marks in tests if mark in marks] for path, tests in files.items()}
    return {path: nodes for path, nodes in found.items() if nodes}


def test_a_file_of_the_suites_own_machinery_imports_nothing_of_the_module(suite):
    """`make recheck` and CI's later CPythons leave out what is marked of_the_suite: a file with a
    test so marked that used the module would leave that use untried against the module with the
    debug rechecks and under those CPythons."""
    wrong = []
    for path in marked_in(suite, "of_the_suite"):
        for node in ast.walk(ast.parse(path.read_text())):
            names = ([alias.name for alias in node.names] if isinstance(node, ast.Import) else
                     [node.module or ""] if isinstance(node, ast.ImportFrom) else [])
            wrong += [f"{path.name}:{node.lineno} imports {name}" for name in names
                      if name.partition(".")[0] == "tavrolin"]
    assert marked_in(suite, "of_the_suite") and wrong == []


def test_a_file_of_what_the_engine_computes_needs_nothing_only_a_later_cpython_has(suite):
    """CI's later CPythons leave out what is marked same_under_every_cpython, so it runs under the
    first alone, whose environment has no pandas, Polars or PyTorch (the first later CPython's
    has): a file with a test so marked that used one, or asked which CPython runs it, would leave
    that part untried everywhere or judge it under one version only."""
    wrong = []
    for path in marked_in(suite, "same_under_every_cpython"):
        text = path.read_text()
        wrong += [f"{path.name} names {word}" for word in ("pandas", "polars", "torch", "version_info")
                  if re.search(rf"\b{word}\b", text, re.I)]
    assert marked_in(suite, "same_under_every_cpython") and wrong == []


# What a test does whose outcome the CPython that runs it decides, each by the dotted names it
# calls or reads (a module as it is imported, whatever the file names it), so that a test marked
# same_under_every_cpython, which the later CPythons leave out, does none of it: their forks, threads,
# signals and ends are their own, and a test that asks which CPython runs it is not the same under
# each. Besides these, a file raises SystemExit (it ends the interpreter), runs Python code in a child
# it forks (`preexec_fn`), and names the version in text, or runs in a child code that does any of it.
NOT_THE_SAME = {
    "forks": r"os\.(fork|forkpty|register_at_fork)|pty\.fork|multiprocessing(\.\w+)*|"
             r"concurrent\.futures\.ProcessPoolExecutor",
    "starts threads": r"threading\.(Thread|Timer)|_thread\.start_new(_thread)?|"
                      r"concurrent\.futures\.ThreadPoolExecutor|asyncio\.to_thread",
    "signals": r"signal\.[a-z_]\w*|os\.(kill|killpg)|_thread\.interrupt_main",
    "ends the interpreter": r"sys\.exit|os\.(_exit|abort)|builtins\.(exit|quit)|atexit(\.\w+)*|"
                            r"_?interpreters(\.\w+)*|_xx\w*interpreters(\.\w+)*",
    "asks the CPython's version": r"sys\.(version|version_info|hexversion|api_version|implementation)(\.\w+)*|"
                                  r"platform\.python_\w+|sysconfig\.get_(python_version|config_vars?)",
}
VERSION = "asks the CPython's version"
VERSION_WORDS = r"\b(version_info|hexversion|python_version(_tuple)?|get_python_version|PY_VERSION\w*|Py_GetVersion)\b"


def done_by(tree):
    """What the code of `tree` does of NOT_THE_SAME: each what, the name it does it by, and its line;
    code it holds as text to run in a child (a text that is a module importing something) too."""
    aliases = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            aliases.update({alias.asname or alias.name.partition(".")[0]:
                            alias.name if alias.asname else alias.name.partition(".")[0] for alias in node.names})
        elif isinstance(node, ast.ImportFrom) and node.module and not node.level:
            aliases.update({alias.asname or alias.name: f"{node.module}.{alias.name}" for alias in node.names})

    def dotted(node):
        attributes = []
        while isinstance(node, ast.Attribute):
            attributes.insert(0, node.attr)
            node = node.value
        if isinstance(node, ast.Name):
            return ".".join([aliases.get(node.id, f"builtins.{node.id}"), *attributes])
        return None

    found = []
    for node in ast.walk(tree):
        names = []
        if isinstance(node, (ast.Name, ast.Attribute)) and not isinstance(node.ctx, ast.Store):
            names.append(dotted(node))
        elif isinstance(node, ast.ImportFrom) and node.module and not node.level:
            names += [f"{node.module}.{alias.name}" for alias in node.names]
        elif isinstance(node, ast.Call) and dotted(node.func) == "builtins.getattr" and len(node.args) > 1 and \
                isinstance(node.args[1], ast.Constant) and isinstance(node.args[1].value, str):
            names.append(f"{dotted(node.args[0])}.{node.args[1].value}")
        elif isinstance(node, ast.Raise) and node.exc is not None and \
                dotted(node.exc.func if isinstance(node.exc, ast.Call) else node.exc) == "builtins.SystemExit":
            found.append(("ends the interpreter", "raise SystemExit", node.lineno))
        elif isinstance(node, ast.keyword) and node.arg == "preexec_fn":
            found.append(("forks", "preexec_fn", node.value.lineno))
        elif isinstance(node, ast.Constant) and isinstance(node.value, str):
            if word := re.search(VERSION_WORDS, node.value):
                found.append((VERSION, word.group(), node.lineno))
            if "import" in node.value:
                try:
                    child = ast.parse(node.value)
                except SyntaxError:
                    child = None
                if child and any(isinstance(inner, (ast.Import, ast.ImportFrom)) for inner in ast.walk(child)):
                    found += [(what, f"{name} in code run in a child", node.lineno) for what, name, _ in done_by(child)]
        found += [(what, name, node.lineno) for name in names if name for what, pattern in NOT_THE_SAME.items()
                  if re.fullmatch(pattern, name)]
    return sorted(set(found), key=lambda done: (done[2], done[0], done[1]))


def suite_modules(path, folder):
    """The modules of `folder` (the suite's own) that `path` imports, and those they import, in turn."""
    found, looked = set(), [path]
    while looked:
        tree = ast.parse(looked.pop().read_text())
        for node in ast.walk(tree):
            names = ([alias.name for alias in node.names] if isinstance(node, ast.Import) else
                     [node.module] if isinstance(node, ast.ImportFrom) and node.module and not node.level else [])
            for name in names:
                module = folder / f"{name.partition('.')[0]}.py"
                if module.is_file() and module != path and module not in found:
                    found.add(module)
                    looked.append(module)
    return found


def not_the_same_under_every_cpython(files, folder):
    """Why tests of `files` (as `collected` gives them, of the suite in `folder`) marked
    same_under_every_cpython are not: their file does what the CPython decides (NOT_THE_SAME), or a
    module of the suite it imports asks the version; a module of the suite it imports that does
    the rest of it is one the tests the later CPythons run import too, which try it there."""
    later = [path for path, tests in files.items()
             if any(not {"same_under_every_cpython", "of_the_suite"} & marks for _, marks in tests)]
    tried = {path for path in later} | {module for path in later for module in suite_modules(path, folder)}
    def said(done):
        return "; ".join(f"{what} at line {line} ({name})" for what, name, line in done)

    wrong = []
    for path, nodes in marked_in(files, "same_under_every_cpython").items():
        tests = f"{path.name}, with {len(nodes)} tests marked same_under_every_cpython ({nodes[0]}, ...),"
        if done := done_by(ast.parse(path.read_text())):
            wrong.append(f"{tests} {said(done)}")
        for module in sorted(suite_modules(path, folder)):
            done = done_by(ast.parse(module.read_text()))
            if asked := [(what, name, line) for what, name, line in done if what == VERSION]:
                wrong.append(f"{tests} imports {module.name}, which {said(asked)}")
            if module not in tried and (rest := [(what, name, line) for what, name, line in done if what != VERSION]):
                wrong.append(f"{tests} imports {module.name}, which no test the later CPythons run imports, and which "
                             f"{said(rest)}")
    return wrong


# Each way a file may do what NOT_THE_SAME names, and what it does: none for what it does not.
WAYS = [
    ("import sys\nNEWER = sys.version_info >= (3, 12)", VERSION),
    ("import sys\nNEWER = sys.version_info.minor > 11", VERSION),
    ("import sys\nNEWER = sys.hexversion >= 0x30C0000", VERSION),
    ("import sys as interpreter\nNEWER = interpreter.hexversion >= 0x30C0000", VERSION),
    ("from sys import version_info as running\nNEWER = running >= (3, 12)", VERSION),
    ("import sys\nNEWER = getattr(sys, 'hexversion') >= 0x30C0000", VERSION),
    ("import sys\nTEXT = sys.version", VERSION),
    ("import sys\nTAG = sys.implementation.cache_tag", VERSION),
    ("import platform\nNEWER = platform.python_version_tuple() >= ('3', '12')", VERSION),
    ("import platform\nTEXT = platform.python_version()", VERSION),
    ("import sysconfig\nTEXT = sysconfig.get_python_version()", VERSION),
    ("CHILD = 'import sys; print(sys.version_info)'", VERSION),
    ("CHILD = 'print({0}.hexversion)'.format('sys')", VERSION),
    ("import os\nos.fork()", "forks"),
    ("from os import fork\nfork()", "forks"),
    ("import os\nos.register_at_fork(after_in_child=print)", "forks"),
    ("import pty\npty.fork()", "forks"),
    ("import multiprocessing\nmultiprocessing.Process(target=print).start()", "forks"),
    ("import concurrent.futures\nconcurrent.futures.ProcessPoolExecutor()", "forks"),
    ("import subprocess\nsubprocess.run(['true'], preexec_fn=print)", "forks"),
    ("CHILD = 'import os\\nos.fork()'", "forks"),
    ("import threading\nthreading.Thread(target=print).start()", "starts threads"),
    ("import threading\nthreading.Timer(1, print).start()", "starts threads"),
    ("from threading import Thread\nThread(target=print).start()", "starts threads"),
    ("import _thread\n_thread.start_new_thread(print, ())", "starts threads"),
    ("from concurrent.futures import ThreadPoolExecutor\nThreadPoolExecutor()", "starts threads"),
    ("import signal\nsignal.signal(signal.SIGALRM, signal.SIG_IGN)", "signals"),
    ("import signal\nsignal.setitimer(signal.ITIMER_REAL, 1)", "signals"),
    ("import signal\nsignal.raise_signal(signal.SIGINT)", "signals"),
    ("import os, signal\nos.kill(os.getpid(), signal.SIGINT)", "signals"),
    ("import _thread\n_thread.interrupt_main()", "signals"),
    ("import sys\nsys.exit(0)", "ends the interpreter"),
    ("import os\nos._exit(0)", "ends the interpreter"),
    ("raise SystemExit(1)", "ends the interpreter"),
    ("exit()", "ends the interpreter"),
    ("import atexit\natexit.register(print)", "ends the interpreter"),
    ("import _interpreters\n_interpreters.create()", "ends the interpreter"),
    ("import os, signal\nCODE = signal.SIGKILL\nos.getpid()", None),
    ("for signal in []:\n    signal.remedy", None),
    ("import subprocess, sys\nsubprocess.run([sys.executable, '-c', 'print(1)'])", None),
    ("try:\n    pass\nexcept SystemExit:\n    pass", None),
]


@pytest.mark.parametrize("code, does", WAYS, ids=[code.replace("\n", "; ") for code, _ in WAYS])
def test_each_way_of_doing_what_the_cpython_decides_is_found(code, does):
    assert {what for what, _, _ in done_by(ast.parse(code))} == ({does} if does else set())


# A small suite: a test marked same_under_every_cpython in each way a test is marked, its file doing
# what the CPython decides; a marked file that does it through a module of the suite only tests it
# leaves to the later CPythons import, and one through a module they import too; and files that do
# nothing of it or are not marked. Each file named, and whether it is judged.
MARKED_WAYS = {
    "test_file_marked.py": ("""
        import os
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_forks():
            os.fork
        """, True),
    "test_one_test_marked.py": ("""
        import threading
        import pytest

        @pytest.mark.same_under_every_cpython
        def test_marked():
            pass

        def test_with_a_thread():
            threading.Thread(target=print).start()
        """, True),
    "test_class_marked.py": ("""
        import signal
        import pytest

        @pytest.mark.same_under_every_cpython
        class TestMarked:
            def test_waits(self):
                signal.alarm(0)
        """, True),
    "test_case_marked.py": ("""
        import sys
        import pytest

        @pytest.mark.parametrize("case", [1, pytest.param(2, marks=pytest.mark.same_under_every_cpython)])
        def test_cases(case):
            assert sys.hexversion
        """, True),
    "test_through_a_helper.py": ("""
        import pytest
        from asking import newer
        pytestmark = pytest.mark.same_under_every_cpython

        def test_asks():
            newer()
        """, True),
    "asking.py": ("""
        import platform

        def newer():
            return platform.python_version_tuple() >= ("3", "12")
        """, False),
    "test_through_a_helper_tried_nowhere.py": ("""
        import pytest
        import forking_alone
        pytestmark = pytest.mark.same_under_every_cpython

        def test_in_a_child():
            forking_alone.child()
        """, True),
    "forking_alone.py": ("""
        import os

        def child():
            return os.fork()
        """, False),
    "test_through_a_helper_tried_later.py": ("""
        import pytest
        import forking
        pytestmark = pytest.mark.same_under_every_cpython

        def test_in_a_child():
            forking.child()
        """, False),
    "test_later.py": ("""
        import forking

        def test_in_a_child():
            forking.child()
        """, False),
    "forking.py": ("""
        import os

        def child():
            return os.fork()
        """, False),
    "test_marked_and_doing_nothing_of_it.py": ("""
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_computes():
            assert 1 + 1 == 2
        """, False),
    "test_not_marked.py": ("""
        import os

        def test_forks():
            os.fork
        """, False),
}


def test_a_test_marked_same_under_every_cpython_however_it_is_marked_is_judged_with_its_file(tmp_path):
    folder = tmp_path / "suite"
    folder.mkdir()
    for name, (text, _) in MARKED_WAYS.items():
        (folder / name).write_text(textwrap.dedent(text))
    files = collected(folder, tmp_path, "-c", os.devnull, "--rootdir", str(folder), "-p", "conftest")
    judged = {name for name in MARKED_WAYS if any(said.startswith(f"{name}, ")
                                                  for said in not_the_same_under_every_cpython(files, folder))}
    assert judged == {name for name, (_, wrong) in MARKED_WAYS.items() if wrong}


def test_a_test_of_what_the_engine_computes_does_nothing_the_cpython_decides(suite):
    """CI's later CPythons leave out what is marked same_under_every_cpython: a test so marked,
    however, whose file forks, starts threads, signals, ends the interpreter or asks which
    CPython runs it (itself, in a child it runs, or through a module of the suite) would leave
    untried under them what they decide."""
    assert marked_in(suite, "same_under_every_cpython")
    wrong = not_the_same_under_every_cpython(suite, HERE)
    assert wrong == [], "\n".join(wrong)


# ---------------------------------------------------------------------------
# What a run changes of the machine, put back however it ends (left_as_found.py).

# A process that sets a setting as the tests do, killed (SIGKILL) before the step numbered by
# its third argument: each opening, renaming or removing of a file beside the setting, its record
# among them. It prints the step it was killed before.
KILLED_AT = r"""
import os, pathlib, signal, sys
import left_as_found

setting, records, at = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3])
left_as_found.SETTINGS, left_as_found.RECORDS = [setting], records
steps = 0


def step(event, arguments):
    global steps
    if event in ("open", "os.rename", "os.remove") and isinstance(arguments[0], (str, os.PathLike)) and \
            os.fspath(arguments[0]).startswith(str(setting.parent)):
        steps += 1
        if steps == at:
            print(event.removeprefix("os."), *map(os.fspath, arguments[:2] if event == "os.rename" else arguments[:1]),
                  flush=True)
            os.kill(os.getpid(), signal.SIGKILL)


sys.addaudithook(step)
with left_as_found.setting_changed(setting, "2") as earlier:
    assert earlier == "1" and setting.read_text() == "2"
"""


def test_a_setting_is_put_back_whichever_step_its_setter_is_killed_at(tmp_path, monkeypatch):
    """The value to put back is recorded before the setting changes and removed only after it is
    put back: killed at any step, its setter leaves the setting as it was, or a record the next to
    take the setting's lock (a test setting it, or the guardian) puts back from."""
    setting, records = tmp_path / "setting", tmp_path / "records"
    records.mkdir()
    monkeypatch.setattr(left_as_found, "SETTINGS", [setting])
    monkeypatch.setattr(left_as_found, "RECORDS", records)
    wrong, killed = [], []
    for at in itertools.count(1):
        setting.write_text("1")
        done = subprocess.run([sys.executable, "-c", KILLED_AT, str(setting), str(records), str(at)],
                              capture_output=True, text=True, timeout=LIMIT,
                              env={**os.environ, "PYTHONPATH": str(HERE)})
        if done.returncode == 0:
            break
        assert done.returncode == -signal.SIGKILL, f"the setter ended otherwise than killed: {done.stderr}"
        where = done.stdout.strip().replace(str(tmp_path), "")
        killed.append(where)
        # The next to set it finds what to put back first.
        with left_as_found.setting_changed(setting, "2") as earlier:
            pass
        if (earlier, setting.read_text(), sorted(os.listdir(records))) != ("1", "1", []):
            wrong.append(f"killed before {where} (step {at}), its setter left the setting at {earlier!r} where it "
                         f"was '1', and {sorted(os.listdir(records))} among the records")
        for left in records.iterdir():
            left.unlink()
    assert (setting.read_text(), sorted(os.listdir(records))) == ("1", []), "the setter that ran through left it changed"
    assert len(killed) >= 5, f"the setter was killed at only {killed}: its steps were not seen"
    assert wrong == [], "; ".join(wrong)


# A process that begins as each process of a run that runs tests does, then makes a folder in the
# place given by its first argument through `folder_in`, killed (SIGKILL) before the line numbered by
# its second argument among those of left_as_found.py it runs from its beginning on, or in the block
# `folder_in` runs, the line after them all. It prints where it was killed.
FOLDER_KILLED_AT = r"""
import os, signal, sys
import left_as_found

place, at = sys.argv[1], int(sys.argv[2])
steps = 0


def killed(where):
    global steps
    steps += 1
    if steps == at:
        print(where, flush=True)
        os.kill(os.getpid(), signal.SIGKILL)


def line(frame, event, argument):
    if event == "line":
        killed(f"line {frame.f_lineno} of {frame.f_code.co_name}")
    return line


sys.settrace(lambda frame, event, argument: line if frame.f_code.co_filename == left_as_found.__file__ else None)
left_as_found.begin()
with left_as_found.folder_in(place):
    sys.settrace(None)
    killed("in the block")
"""


def guardians_of(pid):
    """The guardians left_as_found started for process `pid` still at work, by their command line
    (which an ended process no longer has): its interpreter, left_as_found.py and the number."""
    def guarding(other):
        line = pathlib.Path(f"/proc/{other}/cmdline").read_bytes().split(b"\0")[:-1]
        return line[1:] and os.path.basename(line[-2]) == b"left_as_found.py" and line[-1] == str(pid).encode()

    return left_as_found.processes(guarding)


def test_a_process_killed_at_any_line_of_making_its_folders_leaves_none(tmp_path):
    """Each folder a process of the run makes, its own temporary folder and one in another place
    (the tmpfs of shared memory, as the stopped writer's test makes one), is told to its guardian
    before it is made: killed at any line of that, or once the folder is made, the process leaves
    none once its guardian has ended."""
    place, temporary = tmp_path / "place", tmp_path / "tmp"
    place.mkdir()
    temporary.mkdir()
    env = {**os.environ, "PYTHONPATH": str(HERE), "TMPDIR": str(temporary)}
    wrong, killed = [], []
    for at in itertools.count(1):
        child = subprocess.Popen([sys.executable, "-c", FOLDER_KILLED_AT, str(place), str(at)], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        said, errors = child.communicate(timeout=LIMIT)
        if child.returncode == 0:
            break
        assert child.returncode == -signal.SIGKILL, f"the process ended otherwise than killed: {errors}"
        where = said.strip()
        killed.append(where)
        waiting.until(lambda: not guardians_of(child.pid), f"the guardian of the process killed {where} ending")
        left = sorted(os.listdir(place)) + sorted(os.listdir(temporary))
        if left:
            wrong.append(f"killed {where} (step {at}), the process left {left}")
            for name in left:
                shutil.rmtree(place / name if (place / name).exists() else temporary / name)
    assert "in the block" in killed and len(killed) >= 5, f"the process was killed only {killed}"
    assert wrong == [], "; ".join(wrong)


# A process whose first name for its folder in a place another party has a folder of already, which
# it then leaves (killed) in the folder it made instead.
NAME_TAKEN = r"""
import itertools, os, pathlib, signal, sys
import left_as_found

place = pathlib.Path(sys.argv[1])
left_as_found.begin()
names = itertools.chain(["taken"], iter(lambda: os.urandom(8).hex(), None))
left_as_found.secrets.token_hex = lambda size: next(names)
taken = place / f"tavrolin-tests-{os.getpid()}-taken"
taken.mkdir()
(taken / "another's").touch()
with left_as_found.folder_in(place) as folder:
    assert pathlib.Path(folder) != taken
    os.kill(os.getpid(), signal.SIGKILL)
"""


def test_a_folder_of_the_name_a_process_first_picks_is_left_to_whoever_made_it(tmp_path):
    place = tmp_path / "place"
    place.mkdir()
    child = subprocess.Popen([sys.executable, "-c", NAME_TAKEN, str(place)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True,
                             env={**os.environ, "PYTHONPATH": str(HERE), "TMPDIR": str(tmp_path)})
    assert child.communicate(timeout=LIMIT) and child.returncode == -signal.SIGKILL, child.stderr
    waiting.until(lambda: not guardians_of(child.pid), "the guardian of the killed process ending")
    assert [(entry.name, sorted(os.listdir(entry))) for entry in place.iterdir()] == [
        (f"tavrolin-tests-{child.pid}-taken", ["another's"])], "the guardian removed another's folder, or left its own"


# A test of the run, which sees how many threads numpy's BLAS is asked for, in its own process and
# in a child it starts.
BLAS = """
import os
import subprocess
import sys


def test_blas_threads():
    child = subprocess.run([sys.executable, "-c", "import os; print(os.environ.get('OPENBLAS_NUM_THREADS'))"],
                           capture_output=True, text=True, check=True).stdout.strip()
    assert (os.environ.get("OPENBLAS_NUM_THREADS"), child) == (os.environ["EXPECTED"],) * 2
"""


@pytest.mark.parametrize("workers", [[], ["-n", "2"]], ids=["without workers", "on workers"])
@pytest.mark.parametrize("given, expected", [(None, "1"), ("4", "4")], ids=["run gives none", "run gives 4"])
def test_every_process_of_the_run_asks_blas_for_one_thread_but_where_the_run_gives_a_count(tmp_path, workers,
                                                                                           given, expected):
    (tmp_path / "test_blas.py").write_text(BLAS)
    found, output = outcomes(tmp_path, "-p", "conftest", *workers,
                             env={"OPENBLAS_NUM_THREADS": given, "EXPECTED": expected})
    assert found == {"test_blas_threads": ("passed", "")}, output


def test_the_folder_a_run_makes_its_temporary_files_in_is_sticky_as_tmp_is():
    """Every process that runs tests makes its temporary files in a folder of its own, where the
    users a test takes on make theirs too: anyone may make a file there, and only its owner (or
    the folder's, or the superuser) remove or replace it, as the kernel judges."""
    folder = pathlib.Path(tempfile.gettempdir())
    assert folder.name.startswith("tavrolin-tests-") and os.environ.get("TMPDIR") == str(folder), (
        f"this process makes its temporary files in {folder}, not in a folder of the run's own")
    mode = stat.S_IMODE(folder.stat().st_mode)
    assert mode == 0o1777, (f"the run's temporary folder {folder} has mode {mode:o}, not 1777 as /tmp: the users "
                            "a test takes on could not make their files there, or could remove each other's")
    if os.geteuid() != 0:
        return
    owner, other = 65531, 65532
    made = folder / f"made-by-{owner}"
    try:
        assert other_users.as_user(owner, [], made.touch) is None
        told = other_users.as_user(other, [], made.unlink)
        assert told is not None and told.startswith("PermissionError"), (
            f"user {other} could remove user {owner}'s file in the run's temporary folder ({told})")
        assert other_users.as_user(other, [], (folder / f"made-by-{other}").touch) is None
    finally:
        made.unlink(missing_ok=True)
        (folder / f"made-by-{other}").unlink(missing_ok=True)


# ---------------------------------------------------------------------------
# The users and groups a test takes on, in its children alone (remedies.Accounts).

LAB, ANA = 65590, 65591


def test_a_child_keeps_the_test_s_databases_while_an_administrator_changes_the_machine_s(tmp_path):
    # The machine's tools replace a database by renaming a new file over it, as another run's test
    # or an administrator may at any moment: a child of a test must go on seeing the test's users.
    if os.geteuid() != 0:
        pytest.skip("users and groups are taken on only by the superuser")
    databases = tmp_path / "databases"
    databases.mkdir()
    accounts = Accounts(databases, {ANA: "ana"}, {LAB: ("lab", [ANA])})
    inside_r, inside_w = os.pipe()
    go_r, go_w = os.pipe()

    def seen():
        return [grp.getgrnam("lab").gr_gid, pwd.getpwnam("ana").pw_uid]

    def work():
        before = seen()
        os.write(inside_w, b".")
        os.read(go_r, 1)
        return [before, seen()]

    def administrator():
        try:
            os.read(inside_r, 1)
            with other_users.group_added_meanwhile(True):
                pass
        finally:
            os.write(go_w, b".")

    meanwhile = threading.Thread(target=administrator)
    meanwhile.start()
    try:
        saw = other_users.returned_in_a_child(accounts.enter, work, "a child with the test's databases")
    finally:
        os.write(inside_w, b".")
        meanwhile.join()
    assert saw == [[LAB, ANA], [LAB, ANA]], f"the child's group lab and user ana, before and after: {saw}"
