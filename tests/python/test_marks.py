"""The marks that leave tests out of some passes (`of_the_suite`, `same_under_every_cpython`),
judged from the suite as pytest collects it and as its sources read, where a rule that read a few
words of them missed what they do: however a test is marked, it is judged with the whole file it is
in, the fixtures it uses and the modules of the suite it loads or runs in a child. A file with a
test of the suite's own machinery imports nothing of the module, and a test of what the engine
computes does nothing whose outcome the CPython decides. (The reasons a skip can give are judged in
test_skip_reasons.py.)"""

import ast
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

# The suite's own machinery, calling nothing of the module (conftest.py).
pytestmark = pytest.mark.of_the_suite

HERE = pathlib.Path(__file__).resolve().parent
# A child run ends far within this: it bounds a hang, not its speed.
LIMIT = 240


# ---------------------------------------------------------------------------
# The marks that leave tests out of some passes, judged from what pytest collects: a test carries
# one however it is marked (its file's `pytestmark`, its class's or its own decorator, one case's
# `pytest.param(..., marks=...)`), and is judged with the whole file it is in, the fixtures it uses
# and the modules of the suite it runs in a child.

# A plugin for a collection: each test it collects, with its file, the names of its marks and the
# fixtures it uses as pytest resolves them for it (those it asks for, those a mark names, the autouse
# ones and those each asks for in turn; where one asks for the name it overrides, that one too), each
# by the file, name and first line of its function.
COLLECTED = """
import inspect
import json
import os


def fixtures(item):
    found = []
    info = getattr(item, "_fixtureinfo", None)
    for name in getattr(item, "fixturenames", ()):
        for definition in reversed(info.name2fixturedefs.get(name, ()) if info else ()):
            function = inspect.unwrap(definition.func)
            code = getattr(function, "__code__", None)
            if code is not None:
                found.append([code.co_filename, function.__name__, code.co_firstlineno])
            if name not in definition.argnames:
                break
    return found


def pytest_collection_finish(session):
    with open(os.environ["COLLECTED_MARKS"], "w") as out:
        json.dump([[item.nodeid, str(item.path), sorted({mark.name for mark in item.iter_markers()}), fixtures(item)]
                   for item in session.items], out)
"""


def collected(folder, scratch, *arguments, cwd=None):
    """Each file of tests pytest collects in `folder` (with `arguments`, this suite's folder on the
    path, run in `cwd`, else `folder`): its tests, each a node id, the names of its marks and the
    fixtures it uses, each (path, name, first line) of its function."""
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
    for node, path, marks, fixtures in json.loads((scratch / "marks.json").read_text()):
        files.setdefault(pathlib.Path(path).resolve(), []).append(
            (node, set(marks), {(pathlib.Path(file).resolve(), name, line) for file, name, line in fixtures}))
    return files


@pytest.fixture(scope="module")
def suite(tmp_path_factory):
    """The suite's own tests as pytest collects them."""
    return collected(HERE, tmp_path_factory.mktemp("collected"), cwd=HERE.parents[1])


def marked_in(files, mark):
    """Each file of `files` (as `collected` gives them) with tests marked `mark`, and those tests."""
    found = {path: [node for node, marks, _ in tests if mark in marks] for path, tests in files.items()}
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


def names_of(tree):
    """The dotted name of a name or an attribute in the code of `tree`, each module as it is imported,
    whatever the file names it, and each builtin as `builtins.` its name; None for other nodes."""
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

    return dotted


def nodes_of(tree, within):
    """The nodes of `tree`, or of the functions `within` it alone."""
    return [node for unit in (within or [tree]) for node in ast.walk(unit)]


def child_code(text):
    """The syntax tree of `text` where it is code to run in a child: a module that imports something."""
    if "import" not in text:
        return None
    try:
        child = ast.parse(text)
    except SyntaxError:
        return None
    return child if any(isinstance(inner, (ast.Import, ast.ImportFrom)) for inner in ast.walk(child)) else None


def done_by(tree, within=None):
    """What the code of `tree` (of the functions `within` it, where given) does of NOT_THE_SAME: each
    what, the name it does it by, and its line; code it holds as text to run in a child (a text that
    is a module importing something) too."""
    dotted = names_of(tree)
    found = []
    for node in nodes_of(tree, within):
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
            if child := child_code(node.value):
                found += [(what, f"{name} in code run in a child", node.lineno) for what, name, _ in done_by(child)]
        found += [(what, name, node.lineno) for name in names if name for what, pattern in NOT_THE_SAME.items()
                  if re.fullmatch(pattern, name)]
    return sorted(set(found), key=lambda done: (done[2], done[0], done[1]))


# How code runs a module of the suite in a child, besides code it holds as text that imports it: a
# path or a command it names (`forker.py`, `python -m forker`), `-m` and the module's name as
# arguments, the module's `__file__`, runpy; and how it imports one besides `import`.
RUN_BY_PATH, RUN_BY_NAME = r"\b([A-Za-z_]\w*)\.py\b", r"(?:^|\s)-m\s*([A-Za-z_]\w*)"
RUN_CALLS, IMPORT_CALLS = {"runpy.run_module", "runpy.run_path"}, {"importlib.import_module", "builtins.__import__"}


def reached(tree, folder, within=None):
    """The modules of the suite in `folder` (each its path) that the code of `tree` (of the functions
    `within` it, where given) imports or calls, and those it runs in a child (RUN_BY_PATH and the
    rest); its docstrings name what they may without running it."""
    dotted = names_of(tree)
    docstrings = {id(node.body[0].value) for node in ast.walk(tree)
                  if isinstance(node, (ast.Module, ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)) and
                  node.body and isinstance(node.body[0], ast.Expr) and isinstance(node.body[0].value, ast.Constant)}

    def module(name):
        path = folder / f"{name}.py"
        return {path} if name and path.is_file() else set()

    imported, run = set(), set()
    for node in nodes_of(tree, within):
        if isinstance(node, ast.Import):
            imported |= {path for alias in node.names for path in module(alias.name.partition(".")[0])}
        elif isinstance(node, ast.ImportFrom) and node.module and not node.level:
            imported |= module(node.module.partition(".")[0])
        elif isinstance(node, ast.Constant) and isinstance(node.value, str) and id(node) not in docstrings:
            run |= {path for name in re.findall(RUN_BY_PATH, node.value) + re.findall(RUN_BY_NAME, node.value)
                    for path in module(name)}
            if child := child_code(node.value):
                run |= set().union(*reached(child, folder))
        elif isinstance(node, (ast.List, ast.Tuple, ast.Call)):
            given = node.elts if isinstance(node, (ast.List, ast.Tuple)) else node.args
            run |= {path for flag, name in zip(given, given[1:]) if isinstance(flag, ast.Constant) and
                    flag.value == "-m" and isinstance(name, ast.Constant) and isinstance(name.value, str)
                    for path in module(name.value)}
            if isinstance(node, ast.Call) and node.args and isinstance(node.args[0], ast.Constant) and \
                    isinstance(node.args[0].value, str):
                called = dotted(node.func)
                if called in RUN_CALLS:
                    run |= module(node.args[0].value)
                elif called in IMPORT_CALLS:
                    imported |= module(node.args[0].value.partition(".")[0])
        elif isinstance(node, ast.Attribute) and node.attr == "__file__" and isinstance(node.ctx, ast.Load):
            run |= module(dotted(node.value))
        elif isinstance(node, ast.Name):
            imported |= module(dotted(node).partition(".")[0])
    return imported, run


def loaded(paths, folder):
    """`paths`, modules of the suite in `folder`, with those they import or run in a child, in turn."""
    found, looked = set(paths), list(paths)
    while looked:
        for path in set().union(*reached(ast.parse(looked.pop().read_text()), folder)) - found:
            found.add(path)
            looked.append(path)
    return found


def fixture_code(path, name, line):
    """The syntax tree of `path` and the functions of the fixture defined there as `name` at `line`
    (its function's first line, a decorator's or its own): its own, and those of its file it names
    (not by a parameter's name, which is the fixture it asks for), in turn; the whole file where no
    function of that name starts there."""
    tree = ast.parse(path.read_text())
    functions = [node for node in ast.walk(tree) if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))]
    found = [node for node in functions if node.name == name and
             line in (node.lineno, *(decorator.lineno for decorator in node.decorator_list))][:1]
    defined = {node.name: node for node in tree.body if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))}
    looked = list(found)
    while looked:
        function = looked.pop()
        given = {argument.arg for argument in ast.walk(function.args) if isinstance(argument, ast.arg)}
        for node in ast.walk(function):
            if isinstance(node, ast.Name) and node.id in defined.keys() - given and defined[node.id] not in found:
                found.append(defined[node.id])
                looked.append(defined[node.id])
    return tree, found or [tree]


# Left out by the later CPythons' passes.
LEFT_OUT_LATER = {"same_under_every_cpython", "of_the_suite"}


def not_the_same_under_every_cpython(files, folder):
    """Why tests of `files` (as `collected` gives them, of the suite in `folder`) marked
    same_under_every_cpython are not. Their file does what the CPython decides (NOT_THE_SAME), or a
    module of the suite it runs in a child does; a fixture of the suite they use, defined in another
    file (conftest.py, a module they import), asks the version, or does the rest where no test the
    later CPythons run uses it, or runs a module in a child that does; a module of the suite they
    load (what their file imports or runs, what the files of their fixtures import or run, and what
    those import or run, in turn) asks the version. A module they load that does the rest of it is
    one the tests the later CPythons run load too, which try it there."""
    folder = folder.resolve()
    conftest = {path for path in [folder / "conftest.py"] if path.is_file()}
    ours = {(path, name, line) for tests in files.values() for _, _, fixtures in tests
            for path, name, line in fixtures if path.parent == folder}
    later = [(path, node_fixtures) for path, tests in files.items() for _, marks, node_fixtures in tests
             if not LEFT_OUT_LATER & marks]
    used_later = {fixture for _, fixtures in later for fixture in fixtures}
    tried = loaded({path for path, _ in later} | {path for path, _, _ in used_later & ours} | conftest, folder)

    def said(done):
        return "; ".join(f"{what} at line {line} ({name})" for what, name, line in done)

    wrong = []
    for path, nodes in marked_in(files, "same_under_every_cpython").items():
        tests = f"{path.name}, with {len(nodes)} tests marked same_under_every_cpython ({nodes[0]}, ...),"
        tree = ast.parse(path.read_text())
        if done := done_by(tree):
            wrong.append(f"{tests} {said(done)}")
        run = reached(tree, folder)[1] - {path}
        fixtures = {fixture for _, marks, fixtures in files[path] if "same_under_every_cpython" in marks
                    for fixture in fixtures} & ours
        # What a fixture imports, calls or runs is loaded with it; the rest of its file is the test's
        # only as far as the fixture reaches (conftest.py's hooks run in every pass).
        through_fixtures = set()
        for fixture in sorted(fixtures - {fixture for fixture in fixtures if fixture[0] == path}):
            module, within = fixture_code(*fixture)
            done = done_by(module, within)
            imported, runs = reached(module, folder, within)
            through_fixtures |= imported
            if fixture in used_later:
                done = [(what, name, line) for what, name, line in done if what == VERSION]
                through_fixtures |= runs
            else:
                run |= runs - {path}
            if done:
                wrong.append(f"{tests} uses the fixture {fixture[1]} of {fixture[0].name}, which "
                             + ("" if fixture in used_later else "no test the later CPythons run uses, and which ")
                             + said(done))
        for script in sorted(run):
            if done := done_by(ast.parse(script.read_text())):
                wrong.append(f"{tests} runs {script.name} in a child, which {said(done)}")
        for module in sorted(loaded({path, *run, *through_fixtures}, folder) - {path, *run}):
            done = done_by(ast.parse(module.read_text()))
            if asked := [(what, name, line) for what, name, line in done if what == VERSION]:
                wrong.append(f"{tests} loads {module.name}, which {said(asked)}")
            if module not in tried and (rest := [(what, name, line) for what, name, line in done if what != VERSION]):
                wrong.append(f"{tests} loads {module.name}, which no test the later CPythons run loads, and which "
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
# leaves to the later CPythons import, and one through a module they import too; a marked test that
# does it through a fixture of conftest.py or of a module it imports (one it asks for, one that
# fixture asks for, one a mark names, one its own file overrides; one no later test uses, one that
# asks the version though a later test uses it too, one that forks where a later test uses it too),
# and through a module of the suite it runs in a child in each way (a script by its path or in a
# command, a module by its name after -m or in a command, by its __file__, by runpy, from code run in
# a child, from a fixture); and files that do nothing of it or are not marked. Each file named, and
# whether it is judged.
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
    "test_through_a_helper_imported_by_importlib.py": ("""
        import importlib
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_asks():
            importlib.import_module("asking").newer()
        """, True),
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
        import forker
        import forking
        import threading_fixtures

        def test_in_a_child(newer, forked_too):
            forking.child()
            forker.main()
        """, False),
    "forking.py": ("""
        import os

        def child():
            return os.fork()
        """, False),
    "conftest.py": ("""
        import os
        import pathlib
        import signal
        import subprocess
        import sys
        import threading
        import pytest
        import asking

        HERE = pathlib.Path(__file__).parent

        @pytest.fixture
        def forked():
            return os.fork()

        @pytest.fixture
        def newer():
            return sys.version_info >= (3, 12)

        @pytest.fixture
        def forked_too():
            return os.fork()

        @pytest.fixture
        def signalled():
            signal.alarm(0)

        @pytest.fixture
        def guarded(signalled):
            return signalled

        def started_a_thread():
            threading.Thread(target=print).start()

        @pytest.fixture
        def started():
            started_a_thread()

        @pytest.fixture
        def forked_in_a_child():
            subprocess.run([sys.executable, str(HERE / "forker.py")], check=True)

        @pytest.fixture
        def after_one_tried_later(forked_too):
            return forked_too

        @pytest.fixture
        def newer_by_a_helper():
            return asking.newer()
        """, False),
    "test_fixture_of_conftest_forking.py": ("""
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_forked(forked):
            pass
        """, True),
    "test_fixture_of_conftest_asking.py": ("""
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_newer(newer):
            pass
        """, True),
    "test_fixture_of_conftest_forking_used_later_too.py": ("""
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_forked(forked_too):
            pass
        """, False),
    "test_fixture_that_a_fixture_asks_for.py": ("""
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_guarded(guarded):
            pass
        """, True),
    "test_fixture_asking_for_one_used_later_too.py": ("""
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_after(after_one_tried_later):
            pass
        """, False),
    "test_fixture_calling_a_module_that_asks.py": ("""
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_newer(newer_by_a_helper):
            pass
        """, True),
    "test_fixture_calling_a_function_of_its_file.py": ("""
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_started(started):
            pass
        """, True),
    "test_fixture_a_mark_names.py": ("""
        import pytest
        pytestmark = [pytest.mark.same_under_every_cpython, pytest.mark.usefixtures("signalled")]

        def test_signalled():
            pass
        """, True),
    "test_fixture_overridden.py": ("""
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        @pytest.fixture
        def forked(forked):
            return forked

        def test_forked(forked):
            pass
        """, True),
    "test_fixture_of_a_module_imported.py": ("""
        import pytest
        from threading_fixtures import threaded  # noqa: F401
        pytestmark = pytest.mark.same_under_every_cpython

        def test_threaded(threaded):
            pass
        """, True),
    "threading_fixtures.py": ("""
        import threading
        import pytest

        @pytest.fixture
        def threaded():
            threading.Thread(target=print).start()
        """, False),
    "test_fixture_running_a_script_in_a_child.py": ("""
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_forked(forked_in_a_child):
            pass
        """, True),
    "forker.py": ("""
        import os

        def main():
            os.fork()

        if __name__ == "__main__":
            main()
        """, False),
    "quiet.py": ("""
        print(1 + 1)
        """, False),
    "test_script_by_its_path.py": ("""
        import pathlib
        import subprocess
        import sys
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_runs():
            subprocess.run([sys.executable, pathlib.Path(__file__).with_name("forker.py")], check=True)
        """, True),
    "test_script_in_a_command.py": ("""
        import subprocess
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_runs():
            subprocess.run("cd $(dirname $0) && python3 ./forker.py", shell=True, check=True)
        """, True),
    "test_module_by_its_name.py": ("""
        import subprocess
        import sys
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_runs():
            subprocess.run([sys.executable, "-m", "forker"], check=True)
        """, True),
    "test_module_by_its_name_in_a_command.py": ("""
        import subprocess
        import sys
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_runs():
            subprocess.run(f"{sys.executable} -m forker", shell=True, check=True)
        """, True),
    "test_module_by_its_file.py": ("""
        import subprocess
        import sys
        import pytest
        import forker
        pytestmark = pytest.mark.same_under_every_cpython

        def test_runs():
            subprocess.run([sys.executable, forker.__file__], check=True)
        """, True),
    "test_module_by_runpy.py": ("""
        import runpy
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_runs():
            runpy.run_module("forker", run_name="__main__")
        """, True),
    "test_module_imported_by_code_run_in_a_child.py": ("""
        import subprocess
        import sys
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_runs():
            subprocess.run([sys.executable, "-c", "import forker; forker.main()"], check=True)
        """, True),
    "test_script_named_in_a_docstring.py": ('''
        """Runs nothing in a child: forker.py is another test's."""
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_computes():
            assert 1 + 1 == 2
        ''', False),
    "test_script_doing_nothing_of_it.py": ("""
        import pathlib
        import subprocess
        import sys
        import pytest
        pytestmark = pytest.mark.same_under_every_cpython

        def test_runs():
            subprocess.run([sys.executable, pathlib.Path(__file__).with_name("quiet.py")], check=True)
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


def test_a_test_marked_same_under_every_cpython_is_judged_with_its_file_fixtures_and_children(tmp_path):
    """However it is marked, with the whole file it is in, the fixtures it uses (but those a test
    the later CPythons run uses too, which may do all but ask the version) and the modules of the
    suite it runs in a child, in each way a test can reach them."""
    folder = tmp_path / "suite"
    folder.mkdir()
    for name, (text, _) in MARKED_WAYS.items():
        (folder / name).write_text(textwrap.dedent(text))
    files = collected(folder, tmp_path, "-c", os.devnull, "--rootdir", str(folder))
    said = not_the_same_under_every_cpython(files, folder)
    judged = {name for name in MARKED_WAYS if any(why.startswith(f"{name}, ") for why in said)}
    wrong = {name for name, (_, wrong) in MARKED_WAYS.items() if wrong}
    assert judged == wrong, (f"passed, though it does what the CPython decides: {sorted(wrong - judged)}; "
                             f"judged, though it does none of it: {sorted(judged - wrong)}\n" + "\n".join(said))


def test_a_test_of_what_the_engine_computes_does_nothing_the_cpython_decides(suite):
    """CI's later CPythons leave out what is marked same_under_every_cpython: a test so marked,
    however, whose file forks, starts threads, signals, ends the interpreter or asks which
    CPython runs it (itself, in a child it runs, through a fixture it uses or through a module of
    the suite) would leave untried under them what they decide."""
    assert marked_in(suite, "same_under_every_cpython")
    wrong = not_the_same_under_every_cpython(suite, HERE)
    assert wrong == [], "\n".join(wrong)
