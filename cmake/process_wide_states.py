"""Every object of static storage the built module holds, whatever its
namespace, is named by a row of the table of what a forked child starts with
(src/core/files/process_wide.hpp), or by that file's list of what a child
keeps, with the reason; and every name there is an object the module holds.
An object added without either fails here, naming it.

Usage: process_wide_states.py <the module as built, with its symbols>

What is read, from the module's section headers, program headers and symbol
table (readelf):
- every allocated, writable section, but those of thread storage (each
  thread's own: a child has the forking thread's alone, which are its own),
  those the loader makes read-only once it has relocated them (GNU_RELRO:
  the arrays of constructors and destructors, .data.rel.ro, the dynamic
  section, the GOT) and .got.plt, which only the loader's lazy binding
  writes. What is not writable (constants, string literals, vtables and
  typeinfo, .rodata) never changes;
- every symbol of those sections that names bytes: each object by its
  demangled name, without `tavrolin::` and anonymous namespaces; a guard
  variable is its object's (whether it is made yet); a symbol of no size (a
  runtime's marker) names the bytes up to the next symbol;
- every byte of those sections is some symbol's, or padding before an object
  whose address is aligned to more than the gap: other bytes are an object
  the symbol table hides (or a module built stripped), which fails.

A name of the table may write `<*>` or `(*)` for any template arguments or
parameters, so that one entry names every instance of a template's static,
or a static of each overload of a function. The table is read through the
module's own hooks; `objects` and `problems` are what the suite's test of this
check calls (tests/python/test_process_wide_states.py)."""

import os
import re
import subprocess
import sys
from dataclasses import dataclass

# Written only by the loader's lazy binding.
LOADER_ONLY = {".got.plt"}


@dataclass(frozen=True)
class Section:
    index: str
    name: str
    address: int
    size: int
    flags: str
    alignment: int


def sections(path):
    listing = subprocess.run(["readelf", "-SW", path], capture_output=True, text=True, check=True).stdout
    found = []
    for match in re.finditer(r"^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+"
                             r"\s+([A-Za-z]*)\s+\d+\s+\d+\s+(\d+)$", listing, re.M):
        found.append(Section(match.group(1), match.group(2), int(match.group(3), 16), int(match.group(4), 16),
                             match.group(5), int(match.group(6))))
    return found


def read_only_once_relocated(path):
    listing = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True, check=True).stdout
    return [(int(m.group(1), 16), int(m.group(1), 16) + int(m.group(2), 16))
            for m in re.finditer(r"^\s*GNU_RELRO\s+\S+\s+(0x[0-9a-f]+)\s+\S+\s+\S+\s+(0x[0-9a-f]+)", listing, re.M)]


def sections_read(path):
    relro = read_only_once_relocated(path)
    read = []
    for section in sections(path):
        if "A" not in section.flags or "W" not in section.flags or "T" in section.flags:
            continue
        end = section.address + section.size
        if section.name in LOADER_ONLY or any(low <= section.address and end <= high for low, high in relro):
            continue
        read.append(section)
    return read


def symbols(path):
    """(address, size, section index, demangled name) of every symbol of the table the linker
    keeps (.symtab), not those it exports alone."""
    listing = subprocess.run(["readelf", "-sW", "-C", path], capture_output=True, text=True, check=True).stdout
    start = listing.find("'.symtab'")
    if start < 0:
        return None
    found = []
    for line in listing[start:].splitlines():
        fields = line.split(None, 7)
        if len(fields) < 8 or not fields[0].rstrip(":").isdigit() or fields[3] in ("SECTION", "FILE"):
            continue
        found.append((int(fields[1], 16), int(fields[2], 0), fields[6], fields[7]))
    return found


def shown(name):
    name = name.replace("(anonymous namespace)::", "").replace("tavrolin::", "")
    return name.removeprefix("guard variable for ")


def padding(gap, before, section):
    """Whether `gap` bytes ending at address `before` can be what alignment leaves: before an object,
    as far as the section's alignment asks, and at a section's end, as far as the linker rounds it
    (to 8 bytes, .bss's end)."""
    aligned = before & -before if before else section.alignment
    return gap < min(aligned, max(section.alignment, 8))


def objects(path):
    """The module's objects of static storage by name, and the bytes no name holds."""
    read = sections_read(path)
    listed = symbols(path)
    if listed is None:
        return {}, [f"{path} has no symbol table: built stripped?"]
    found = {}
    hidden = []
    for section in read:
        end = section.address + section.size
        mine = [(address, size, name) for address, size, index, name in listed if index == section.index]
        sized = [(address, size, name) for address, size, name in mine if size > 0]
        starts = {address for address, _, _ in mine} | {end}
        spans = list(sized)
        for marker, size, name in mine:
            if size == 0 and marker < end and not any(a <= marker < a + s for a, s, _ in sized):
                spans.append((marker, min(s for s in starts if s > marker) - marker, name))
        covered = section.address
        for address, size, name in sorted(spans):
            if address > covered and not padding(address - covered, address, section):
                hidden.append(f"{section.name}+{covered - section.address:#x}: {address - covered} bytes that no "
                              "symbol names, more than the alignment of what follows leaves")
            covered = max(covered, address + size)
            found.setdefault(shown(name), set()).add(section.name)
        if end > covered and not padding(end - covered, end, section):
            hidden.append(f"{section.name}+{covered - section.address:#x}: its last {end - covered} bytes, "
                          "which no symbol names")
    return found, hidden


def matcher(name):
    """A name of the table as a pattern: `<*>` and `(*)` stand for any arguments or parameters."""
    pattern = re.escape(name).replace(r"<\*>", "<.*>").replace(r"\(\*\)", r"\(.*\)")
    return re.compile(pattern + "$")


def problems(found, hidden, rows, kept):
    """What is wrong: `found` the module's objects (as `objects` gives them), `rows` (row, names)
    and `kept` (names, reason) the table's, each `names` split by spaces."""
    named = []  # (name, what names it)
    out = list(hidden)
    for row, names in rows:
        named += [(name, f"the row '{row}'") for name in names.split()]
    for names, reason in kept:
        if not reason.strip():
            out.append(f"{names}: kept in a forked child with no reason given")
        named += [(name, f"the list of what a child keeps ('{reason}')") for name in names.split()]
    for name, by in named:
        if "*" in name.replace("<*>", "").replace("(*)", ""):
            out.append(f"{name}: named by {by} with a '*' that stands for more than a template's arguments "
                       "or a function's parameters")
    patterns = [(name, by, matcher(name)) for name, by in named]
    for name in sorted(found):
        by = [what for _, what, pattern in patterns if pattern.match(name)]
        if not by:
            out.append(f"{name}: an object of static storage ({', '.join(sorted(found[name]))}) that no row of "
                       "src/core/files/process_wide.hpp names, nor its list of what a forked child keeps, so "
                       "what a child starts with is unsaid")
        elif len(by) > 1:
            out.append(f"{name}: named by {' and by '.join(by)}: one place says what a child starts with")
    for name, by, pattern in patterns:
        if not any(pattern.match(object_name) for object_name in found):
            out.append(f"{name}: named by {by}, but the module holds no such object")
    return out


def main():
    path = sys.argv[1]
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    import tavrolin
    rows = [(name, holders) for name, _, _, _, _, holders in tavrolin._process_wide_states()]
    kept = tavrolin._kept_in_a_forked_child()
    found, hidden = objects(path)
    if not found and not hidden:
        sys.exit(f"{path} holds no object of static storage that the check could read: built without its symbols?")
    wrong = problems(found, hidden, rows, kept)
    if wrong:
        sys.exit("\n".join(wrong))
    print(f"{len(found)} objects of static storage: {sum(len(h.split()) for _, h in rows)} names of "
          f"{len(rows)} rows, {sum(len(n.split()) for n, _ in kept)} names of {len(kept)} reasons a child keeps")


if __name__ == "__main__":
    main()
