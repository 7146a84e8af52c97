"""The marks that leave tests out of some passes (`of_the_suite`, `same_under_every_cpython`),
judged from the suite as pytest collects it and as its sources read, where a rule that read a few
words of them missed what they do: however a test is marked, it is judged with the whole file it is
in. A file with a test of the suite's own machinery imports nothing of the module, and one with a
test of what the engine computes does nothing whose outcome the CPython decides. (The reasons a skip
can give are judged in test_skip_reasons.py.)"""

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
