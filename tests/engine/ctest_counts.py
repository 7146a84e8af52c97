"""ctest counts a failed test of the engine's program failed, whatever the test printed, and a
skipped one skipped, as the build registers those tests (cmake/engine_tests.cmake).

GoogleTest's own discovery for CMake counted a test skipped wherever its output held a line in
GoogleTest's skip form, and some tests print such lines for cases they could not make: one of them
failing was counted skipped. Here ctest runs the probe (CtestProbe.EndsAsItIsTold) failing after
such a line, skipping, and passing, each registered by the build's own file with the build's
arguments and properties; then again with each part of that registration undone in turn, where the
count must go wrong, so that the probe is seen to show what each part mends.

Usage: ctest_counts.py <ctest> <cmake/engine_tests.cmake> <the engine's test program>
<its arguments> -- <its properties>"""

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
        with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as file:
            file.write(f"set(engine_tests_program {bracketed([program])})\n"
                       f"set(engine_tests_arguments {bracketed(arguments)})\n"
                       f"set(engine_tests_properties {bracketed(properties)})\n"
                       f"include({bracketed([lister])})\n")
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
    print("ctest counted the probe that fails failed, the one that skips skipped and the one that passes passed, "
          "and miscounted one with each part of the registration undone")


if __name__ == "__main__":
    main()
