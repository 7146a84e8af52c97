"""Every reason a skip of the suite can give, read from its sources where a rule that read a few
words of them missed what they say, is classified by the judge of skips (conftest.py), and for what
it is. (The marks that leave tests out of some passes are judged in test_marks.py.)"""

import ast
import itertools
import operator
import pathlib
import re
import textwrap

import pytest

from conftest import INSTALLS, NOT_THE_SUPERUSER, skip_fault, skip_judged

# The suite's own machinery, calling nothing of the module (conftest.py).
pytestmark = pytest.mark.of_the_suite

HERE = pathlib.Path(__file__).resolve().parent


# ---------------------------------------------------------------------------
# The reasons a skip can give.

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
            given = scope.args
            arguments = [argument.arg for argument in (*given.posonlyargs, *given.args, *given.kwonlyargs)]
            if name in arguments:
                found += self.parametrized(scope, name, depth) or \
                    self.passed(scope, arguments.index(name), name, path, depth)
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
            asks = ([condition] if condition else []) + [
                outer.test for outer in sources.enclosing(node) if isinstance(outer, (ast.If, ast.IfExp, ast.While))]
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
