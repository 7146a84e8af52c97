"""The reason each test ctest skipped gave, read from ctest's JUnit report of
the run: ctest lists a skipped test by its name alone, even with
--output-on-failure, and keeps what the test printed for that report. A user
who is not the superuser meets dozens (every test that mounts a disk or takes
on another user), each of which says why, and is told it here.

Usage: skip_reasons.py <the report, ctest --output-junit>

A GoogleTest test gives its reason after the line of the skip (file:line:
Skipped) and before the line that names it skipped; any other test (one that
exits with its SKIP_RETURN_CODE) in all it printed. No report (ctest did not
run), or no test skipped, prints nothing."""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# GoogleTest's own lines around what a test printed: a line of its progress ("[ RUN      ] ..."),
# the main it runs from and the filter it was given.
FRAMING = re.compile(r"^\[[ =A-Z-]+\]|^Running main\(\) from |^Note: Google Test filter = ")


def reason(printed):
    lines = printed.splitlines()
    skip = next((i for i, line in enumerate(lines) if re.search(r":\d+: Skipped$", line)), None)
    if skip is not None:
        said = []
        for line in lines[skip + 1:]:
            if line.startswith("[  SKIPPED ]"):
                break
            said.append(line)
    else:
        said = [line for line in lines if not FRAMING.search(line)]
    return " ".join(line.strip() for line in said if line.strip()) or "(it gave no reason)"


def skipped(report):
    """Each test the report holds as skipped, with the reason it gave, in the report's order."""
    return [(case.get("name"), reason(case.findtext("system-out") or ""))
            for case in ElementTree.parse(report).iter("testcase") if case.find("skipped") is not None]


def main():
    report = sys.argv[1]
    if not os.path.isfile(report):
        return 0
    try:
        found = skipped(report)
    except ElementTree.ParseError as error:
        print(f"ctest's report {report} could not be read ({error}): the reasons its skipped tests gave are "
              "not told")
        return 0
    if found:
        print("The reasons the tests that did not run gave:")
        for name, why in found:
            print(f"\t  {name}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
