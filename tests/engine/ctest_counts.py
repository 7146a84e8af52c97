"""ctest counts a failed test of the engine's program failed, whatever the test printed, and a
skipped one skipped, as the build registers those tests (cmake/engine_tests.cmake).

GoogleTest's own discovery for CMake counted a test skipped wherever its output held a line in
GoogleTest's skip form, and some tests print such lines for cases they could not make: one of them
failing was counted skipped. Here ctest runs the probe (CtestProbe.EndsAsItIsTold) failing after
such a line, skipping, and passing, each registered by the build's own file with the build's
arguments and properties; then again with each part of that registration undone in turn, where the
count must go wrong, so that the probe is seen to show what each part mends.

A test that runs nothing must not pass either: every test the program lists is registered once,
under its own name (a parameterised suite's rows under their instantiation's: Rows/CtestProbeRows,
three rows, each run alone by ctest), as the program's own listing, read here apart from the
build's reader, has it; the program given a filter that selects no test fails; and a program whose
listing fails fails ctest's registration, whatever ctest is asked about tests it does not find.

Usage: ctest_counts.py <ctest> <cmake/engine_tests.cmake> <the engine's test program>
<its arguments> -- <its properties>"""

import json
import os
import re
import subprocess
import sys
import tempfile

PROBE = "CtestProbe.EndsAsItIsTold"
RIGHT = {"fails": "***Failed", "skips": "***Skipped", "passes": "Passed"}
# GoogleTest's discovery's own pattern of a skip, which ctest adds to any other.
ITS_PATTERN = ["SKIP_REGULAR_EXPRESSION", r"\[  SKIPPED \]"]
# A ctest run that lists the program's tests and runs one ends far within this: it bounds a hang.
LIMIT = 120


def bracketed(words):
    return " ".join(f"[==[{word}]==]" for word in words)


def counted(ctest, lister, program, arguments, properties):
    """How ctest counts the probe told to fail, to skip and to pass: its word after the dots."""
    words = {}
    with tempfile.TemporaryDirectory(prefix="tavrolin-ctest-counts-") as folder:
        registration(folder, program, lister, arguments, properties)
        for probe in RIGHT:
            environment = {key: value for key, value in os.environ.items() if not key.startswith("GTEST_")}
            environment["TAVROLIN_CTEST_PROBE"] = probe
            done = subprocess.run([ctest, "--test-dir", folder, "-R", f"^{re.escape(PROBE)}$"], env=environment,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LIMIT)
            found = re.findall(rf"Test +#\d+: {re.escape(PROBE)} \.+ *(\S+)", done.stdout)
            if len(found) != 1:
                sys.exit(f"ctest did not run the probe told to {probe} once (status {done.returncode}):\n"
                         f"{done.stdout}{done.stderr}")
            words[probe] = found[0]
    return words


def registration(folder, program, lister, arguments, properties):
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as file:
        file.write(f"set(engine_tests_program {bracketed([program])})\n"
                   f"set(engine_tests_arguments {bracketed(arguments)})\n"
                   f"set(engine_tests_properties {bracketed(properties)})\n"
                   f"include({bracketed([lister])})\n")


def listed(program):
    """Every test the program lists, by its full name: a suite's line at the margin, its name ending in
    a dot, then its tests' lines indented by two spaces; a comment of GoogleTest's after either
    (`# GetParam() = 1`) names a value."""
    done = subprocess.run([program, "--gtest_list_tests"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=LIMIT)
    if done.returncode != 0:
        sys.exit(f"{program} --gtest_list_tests ended with {done.returncode}:\n{done.stdout}{done.stderr}")
    names, suite = [], None
    for line in done.stdout.splitlines():
        if line.startswith("  ") and suite is not None:
            names.append(suite + line.split()[0])
        elif line and not line.startswith(" "):
            suite = line.split()[0]
    return names


def registered(ctest, folder):
    """The name and command of each test ctest registers in `folder`."""
    done = subprocess.run([ctest, "--test-dir", folder, "--show-only=json-v1"], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=LIMIT)
    if done.returncode != 0:
        sys.exit(f"ctest did not list the tests registered (status {done.returncode}):\n{done.stdout}{done.stderr}")
    return [(test["name"], test.get("command", [])) for test in json.loads(done.stdout)["tests"]]


def suite_of(name):
    return name.rsplit(".", 1)[0] if "." in name else name


def none_run_nothing(ctest, lister, program, arguments, properties):
    """What goes wrong where a test would run nothing: every name the program lists registered once,
    so many to a suite as it lists, each run by a filter of its own name; the probe's rows run, each
    passed; a filter that selects nothing fails; a failed listing fails the registration."""
    faults = []
    with tempfile.TemporaryDirectory(prefix="tavrolin-ctest-registered-") as folder:
        registration(folder, program, lister, arguments, properties)
        tests = registered(ctest, folder)
        names = [name for name, _ in tests]
        each = listed(program)
        counts = {}
        for name in each:
            counts.setdefault(suite_of(name), [0, 0])[0] += 1
        for name in names:
            counts.setdefault(suite_of(name), [0, 0])[1] += 1
        faults += [f"suite {suite}: {there} tests listed, {here} registered"
                   for suite, (there, here) in sorted(counts.items()) if there != here]
        if len(set(names)) != len(names):
            faults.append("a test registered twice")
        faults += [f"{name} registered to run {command[1:2]}" for name, command in tests
                   if name in each and command[1:2] != [f"--gtest_filter={name}"]]
        rows = [f"Rows/CtestProbeRows.EachRowRunsAlone/{row}" for row in range(3)]
        done = subprocess.run([ctest, "--test-dir", folder, "-R", "^Rows/CtestProbeRows\\."], capture_output=True,
                              stdin=subprocess.DEVNULL, text=True, timeout=LIMIT)
        ran = re.findall(r"Test +#\d+: (\S+) \.+ *(\S+)", done.stdout)
        if sorted(ran) != [(row, "Passed") for row in rows]:
            faults.append(f"the probe's three rows ran as {ran}:\n{done.stdout}{done.stderr}")
    nothing = subprocess.run([program, "--gtest_filter=CtestProbe.NoSuchTest", *arguments], capture_output=True,
                             stdin=subprocess.DEVNULL, text=True, timeout=LIMIT)
    if nothing.returncode == 0:
        faults.append("the program given a filter that selects no test ended 0")
    with tempfile.TemporaryDirectory(prefix="tavrolin-ctest-unlisted-") as folder:
        refusing = os.path.join(folder, "refuses-to-list")
        with open(refusing, "w") as file:
            file.write("#!/bin/sh\necho 'no listing here' >&2\nexit 3\n")
        os.chmod(refusing, 0o755)
        registration(folder, refusing, lister, arguments, properties)
        done = subprocess.run([ctest, "--test-dir", folder], capture_output=True, stdin=subprocess.DEVNULL, text=True,
                              timeout=LIMIT)
        if done.returncode == 0 or "no listing here" not in done.stdout + done.stderr:
            faults.append(f"a program whose listing failed: ctest ended {done.returncode}, saying:\n"
                          f"{done.stdout}{done.stderr}")
    return faults


def wrong(words):
    return [f"the probe told to {probe} counted {words[probe]}" for probe in RIGHT if words[probe] != RIGHT[probe]]


def without(properties, name):
    """`properties` (a name, then its value, and so on) without the one named."""
    pairs = zip(properties[::2], properties[1::2])
    return [word for pair in pairs if pair[0] != name for word in pair]


def main():
    ctest, lister, program = sys.argv[1:4]
    rest = sys.argv[4:]
    arguments, properties = rest[:rest.index("--")], rest[rest.index("--") + 1:]
    as_built = wrong(counted(ctest, lister, program, arguments, properties))
    if as_built:
        sys.exit("as the build registers the tests: " + "; ".join(as_built))
    undone = {
        "GoogleTest discovery's pattern added": (arguments, properties + ITS_PATTERN),
        "the program's status of a skip not asked for": ([], properties),
        "that status not counted a skip": (arguments, without(properties, "SKIP_RETURN_CODE")),
    }
    for undoing, (its_arguments, its_properties) in undone.items():
        if not wrong(counted(ctest, lister, program, its_arguments, its_properties)):
            sys.exit(f"with {undoing}, ctest still counted every probe rightly: the probe shows nothing of it")
    faults = none_run_nothing(ctest, lister, program, arguments, properties)
    if faults:
        sys.exit("a test may run nothing and pass: " + "; ".join(faults))
    print("ctest counted the probe that fails failed, the one that skips skipped and the one that passes passed, "
          "and miscounted one with each part of the registration undone; it registered every test listed, "
          "each to run itself, the probe's rows among them, a filter selecting none failed, and so did a failed listing")


if __name__ == "__main__":
    main()
