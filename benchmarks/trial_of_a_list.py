"""Instructions one `Trial` of a list of Python's own numbers costs.

Run by hand, after `make install` (valgrind installed):

    python3 benchmarks/trial_of_a_list.py [--kinds floats ints]

The list holds the example recording's 3,760 samples, as floats, and rounded
to ints. Each kind runs under `valgrind --tool=callgrind` twice, making the
trial 10 and then 110 times; the difference of the two counts over the
difference of the calls is the cost of one call, without the interpreter's
start and the module's import. `PYTHONPATH` naming a folder that holds another
build of the module compares two builds, each run printing its own count.
`--calls N --kind K` only makes the N trials, for a counter of your own.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

SAMPLE = pathlib.Path(__file__).resolve().parents[1] / "examples" / "sample-cmj-1000hz.txt"
FEW, MANY = 10, 110


def column(kind):
    samples = [float(line) for line in SAMPLE.read_text().split()]
    return samples if kind == "floats" else [round(x) for x in samples]


def make_trials(kind, calls):
    import tavrolin

    items = column(kind)
    for _ in range(calls):
        tavrolin.Trial(items, 1000.0)


def instructions(kind, calls):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                        sys.executable, __file__, "--calls", str(calls), "--kind", kind],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        summary = re.search(r"^summary: (\d+)", pathlib.Path(out).read_text(), re.MULTILINE)
        return int(summary.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kinds", nargs="+", default=["floats", "ints"], choices=["floats", "ints"])
    parser.add_argument("--calls", type=int)
    parser.add_argument("--kind", choices=["floats", "ints"])
    arguments = parser.parse_args()
    if arguments.calls is not None:
        make_trials(arguments.kind, arguments.calls)
        return
    import tavrolin

    print(f"module: {tavrolin.__file__}")
    for kind in arguments.kinds:
        per_call = (instructions(kind, MANY) - instructions(kind, FEW)) / (MANY - FEW)
        print(f"Trial of a list of {len(column(kind))} {kind}: {per_call:,.0f} instructions per call")


if __name__ == "__main__":
    main()
