"""Every object of the module's build that holds state shared across its
process, in the files that share it (the write path's and the module's
released calls and finalization), is named by a row of the table of what a
forked child starts with (src/core/files/process_wide.hpp), and every object a
row names is there: a state added without its row fails here, naming it.

Usage: process_wide_states.py <the module as built, with its symbols>

The objects are read from the module's symbol table (readelf): those of a
writable section (not one read-only once relocated), each thread's own (TLS)
left out, since a child has the
forking thread's alone and that thread's are its own. The table is read
through the module's own hook."""

import os
import re
import subprocess
import sys

# Where the module keeps what it shares across its process.
SCANNED = re.compile(r"^tavrolin::(core::files|python::(released_cpp|finalization_cpp|interpreters_cpp|"
                     r"process_reads_cpp))::")

# Objects there that hold no state a child could start otherwise with, and why.
NOT_STATES = {
    "fork_notes_cpp::resets": "the table's own registrations, the same in every process the module is made in",
    "fork_notes_cpp::seen": "the table's own registrations, the same in every process the module is made in",
    "fork_notes_cpp::registered": "the table's own registrations, the same in every process the module is made in",
    "fork_notes_cpp::befores": "the table's own registrations, the same in every process the module is made in",
    "fork_notes_cpp::afters_in_parent": "the table's own registrations, the same in every process the module is "
                                        "made in",
    "fork_notes_cpp::fork_handlers()::installed": "whether the after-fork handlers are installed, which the C "
                                                  "library keeps in a child as in its parent",
    "released_cpp::held_marker": "a byte whose address alone marks a test hook's object, never written",
    "released_cpp::hooks": "the test hooks' definitions, the interpreter's, made once",
    "released_cpp::note_the_exit_definition": "an exit callback's definition, the interpreter's, made once",
    "finalization_cpp::note_exit_thread_definition": "an exit callback's definition, the interpreter's, made once",
    "process_reads_cpp::hooks": "the test hooks' definitions, the interpreter's, made once",
}
# Those a release build does not make.
DEBUG_ONLY = {"process_reads_cpp::hooks"}


def writable_sections(path):
    listing = subprocess.run(["readelf", "-SW", path], capture_output=True, text=True, check=True).stdout
    found = set()
    for match in re.finditer(r"^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+([A-Z]*)", listing, re.M):
        # What is read-only once relocated (.data.rel.ro) holds no state.
        if "W" in match.group(3) and "T" not in match.group(3) and not match.group(2).startswith(".data.rel.ro"):
            found.add(match.group(1))
    return found


def objects(path):
    writable = writable_sections(path)
    listing = subprocess.run(["readelf", "-sW", "-C", path], capture_output=True, text=True, check=True).stdout
    found = set()
    for line in listing.splitlines():
        fields = line.split(None, 7)
        if len(fields) < 8 or fields[3] != "OBJECT" or fields[6] not in writable:
            continue
        name = fields[7]
        if "guard variable" in name or not SCANNED.match(name):
            continue
        name = SCANNED.sub(lambda m: m.group(2) + "::" if m.group(2) else "files::", name)
        name = name.replace("(anonymous namespace)::", "")
        # A file's own namespace under the write path's: named by it alone.
        name = re.sub(r"^files::(\w+_cpp::)", r"\1", name)
        found.add(name)
    return found


def main():
    path = sys.argv[1]
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    import tavrolin
    named = {holder: name for name, _, _, _, _, holders in tavrolin._process_wide_states()
             for holder in holders.split()}
    found = objects(path)
    if not found:
        sys.exit(f"{path} names no object where the module keeps what it shares across its process: "
                 "built without its symbols?")
    problems = [f"{name}: an object holding state shared across the process that no row of "
                "src/core/files/process_wide.hpp names, so what a forked child starts with is unsaid"
                for name in sorted(found - set(named) - set(NOT_STATES))]
    problems += [f"{holder}: named by the row '{named[holder]}', but the module holds no such object"
                 for holder in sorted(set(named) - found)]
    problems += [f"{name}: listed here as no state, but the module holds no such object"
                 for name in sorted(set(NOT_STATES) - found - DEBUG_ONLY)]
    if problems:
        sys.exit("\n".join(problems))
    print(f"{len(found)} objects: {len(named)} held by rows of the table, {len(NOT_STATES)} no state")


if __name__ == "__main__":
    main()
