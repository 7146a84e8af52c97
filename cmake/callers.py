"""Finds the functions of external linkage that nothing calls.

A function a header declares is there to be called from other sources; one
that nothing calls is code nobody runs, which no test reaches and every
reader still has to trust. The compiler cannot see it (a header's declaration
keeps it from the warning an unused helper gets) and neither can the linker,
so it is looked for in the compiled objects themselves: every function an
object defines with external linkage, and every reference the objects make
(their relocations: a call, an address taken, a virtual table's entry).

Read from the objects, not the sources, so that a call only a macro, an
overload or a template makes counts as the compiler resolved it. The
combined build compiles eight sources to an object; a call between two of
them still leaves a relocation, as a function of default visibility in
position-independent code may be replaced at load time and so is neither
inlined nor bound in place (a call from its own body is, and counts for
nothing). A function's other names at its address (the constructors' and
destructors' variants) are one function with it. A function the linker's
--wrap puts in place of another (`__wrap_getenv`) is called wherever that
other is.

Usage: callers.py [--sources ROOT] CHECKED... [--also OTHER...]. Checks the
functions the CHECKED objects define, counting the references of every
object named; prints a sentence for each function nothing calls and exits 1
if there is one. ROOT is the source tree, to name the file that defines it.
"""

import re
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

# Functions something outside the objects calls by name: each with why.
ENTRY_POINTS = {
    "PyInit_tavrolin": "the interpreter calls it by name when it imports the module",
}

SYMBOL = re.compile(r"^\s*\d+:\s+([0-9a-f]+)\s+(\d+|0x[0-9a-f]+)\s+(\w+)\s+(\w+)\s+(\w+)\s+(\w+)\s+(.*)$")
RELOCATION = re.compile(r"^[0-9a-f]+\s+[0-9a-f]+\s+\S+\s+[0-9a-f]+\s+(\S+?)\s*[+-]\s*[0-9a-f]+$")


def readelf(*arguments):
    return subprocess.run(["readelf", "-W", *arguments], check=True, capture_output=True,
                          text=True).stdout


class Object:
    def __init__(self, path):
        self.path = path
        # Functions defined with external linkage, by (section, address):
        # the names at one address are one function. An undefined name is
        # a reference.
        self.functions = defaultdict(list)
        self.references = set()
        for line in readelf("-s", path).splitlines():
            match = SYMBOL.match(line)
            if not match:
                continue
            value, _, kind, bind, _, index, name = match.groups()
            if index == "UND":
                if name:
                    self.references.add(name)
            elif kind == "FUNC" and bind == "GLOBAL":
                self.functions[(index, int(value, 16))].append(name)
        for line in readelf("-r", path).splitlines():
            match = RELOCATION.match(line.strip())
            if match:
                self.references.add(match.group(1))


def demangled(names):
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", check=True, capture_output=True,
                         text=True).stdout.splitlines()
    return dict(zip(names, out))


def sources_of(object_path, root):
    """The project's sources compiled into an object: those a combined unit
    includes, or the one it was compiled from."""
    path = Path(object_path)
    unit = path.with_suffix("")  # unity_3_cxx.cxx.o -> unity_3_cxx.cxx
    if unit.suffix == ".cxx" and unit.is_file():
        return [Path(m) for m in re.findall(r'#include\s+"([^"]+)"', unit.read_text())]
    if root is not None:
        parts = path.parts
        if "src" in parts:
            candidate = Path(root).parent.joinpath(*parts[parts.index("src"):]).with_suffix("")
            if candidate.is_file():
                return [candidate]
    return []


def defining_source(pretty, object_path, root):
    """The source that defines a function, read from its demangled name: of
    the object's sources, the one with a line naming it that names the most
    of its parameters' types (to_json is defined for many)."""
    head, _, parameters = pretty.partition("(")
    name = re.sub(r"\[abi:\w+\]", "", head).split("::")[-1]
    types = set(re.findall(r"(?:::)?(\w+)(?=\s*(?:const)?\s*[&*]?\s*[,)>])", parameters))
    definition = re.compile(r"(?<![\w.>])" + re.escape(name) + r"\s*\((.*)")
    best, best_score = None, -1
    for source in sources_of(object_path, root):
        try:
            text = source.read_text()
        except OSError:
            continue
        for match in definition.finditer(text):
            score = sum(1 for t in types if re.search(r"\b" + re.escape(t) + r"\b", match.group(1)))
            if score > best_score:
                best, best_score = source, score
    if best is None:
        return None
    try:
        return str(best.relative_to(Path(root).parent)) if root else str(best)
    except ValueError:
        return str(best)


def uncalled(checked, others, root=None):
    objects = [Object(path) for path in checked]
    references = set()
    for item in objects + [Object(path) for path in others]:
        references |= item.references
    found = []
    for item in objects:
        for names in item.functions.values():
            called = any(name in references or name in ENTRY_POINTS
                         or (name.startswith("__wrap_") and name[len("__wrap_"):] in references)
                         for name in names)
            if not called:
                found.append((item.path, min(names)))
    pretty = demangled([name for _, name in found])
    sentences = []
    for path, name in sorted(found, key=lambda f: pretty[f[1]]):
        source = defining_source(pretty[name], path, root)
        where = f"in {source}" if source else f"in {path}"
        sentences.append(f"{pretty[name]}, defined {where} with external linkage, is called from nowhere "
                         "(nothing the build compiles calls it or takes its address): remove it, or give "
                         "it the caller it was meant for")
    return sentences


def main(argv):
    root = None
    if argv[:1] == ["--sources"]:
        root, argv = argv[1], argv[2:]
    checked, others = argv, []
    if "--also" in argv:
        at = argv.index("--also")
        checked, others = argv[:at], argv[at + 1:]
    # A target's objects include its precompiled headers, which define nothing.
    checked = [path for path in checked if path.endswith(".o")]
    others = [path for path in others if path.endswith(".o")]
    if not checked:
        print("callers.py: no objects to check", file=sys.stderr)
        return 2
    sentences = uncalled(checked, others, root)
    for sentence in sentences:
        print(sentence)
    return 1 if sentences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
