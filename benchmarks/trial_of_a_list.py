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

`--kinds text` counts, the same way over 1 and 3 calls, the refusal of a
column of 1,000,000 cells read from a CSV file by pandas, one of them a stray
text (numpy's object array of the same texts where pandas is absent).
`--refusals` times, best of five on this machine, the refusal of each kind of
1,000,000-sample column that is looked over for a number past the largest
float, its stray cell last, against the bound that kind of column can keep
(`bound_of`): a column of Python objects is refused in no more time than its
items take to read as the list of floats they are; any other, in no more than
the read of the same column once its stray cell is mended and it is converted
as the refusal advises (the read timed, not the conversion).
"""

import argparse
import io
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time

SAMPLE = pathlib.Path(__file__).resolve().parents[1] / "examples" / "sample-cmj-1000hz.txt"
FEW, MANY = 10, 110


KINDS = ["floats", "ints", "text"]
CALLS = {"floats": (FEW, MANY), "ints": (FEW, MANY), "text": (1, 3)}
ROWS = 1_000_000


def text_column(rows=ROWS):
    """A column of `rows` cells as a file gives it, the last a stray text."""
    texts = [f"{800 + i % 7}.5" for i in range(rows - 1)] + ["see notes"]
    try:
        import pandas as pd
    except ImportError:
        import numpy as np

        return np.array(texts, dtype=object)
    # Read whole, as a file of one column this size is, so its type is judged once.
    return pd.read_csv(io.StringIO("force\n" + "\n".join(texts) + "\n"), low_memory=False).force


def column(kind):
    if kind == "text":
        return text_column()
    samples = [float(line) for line in SAMPLE.read_text().split()]
    return samples if kind == "floats" else [round(x) for x in samples]


def make_trials(kind, calls):
    import tavrolin

    items = column(kind)
    for _ in range(calls):
        try:
            tavrolin.Trial(items, 1000.0)
        except tavrolin.TrialError:
            if kind != "text":
                raise


def refusal_columns():
    """Each kind of column looked over for a number past any float, with a stray cell
    at its end, and the same column mended and converted as its refusal advises."""
    import numpy as np

    numbers = [800.0 + i % 7 for i in range(ROWS - 1)]
    mended = np.array(numbers + [800.0])
    yield "numpy object, numbers and a stray text", np.array(numbers + ["see notes"], dtype=object), \
        lambda: mended.copy()
    texts = np.array([str(x) for x in numbers] + ["see notes"], dtype=object)
    yield "numpy object of texts", texts, lambda: np.array(texts[:-1].tolist() + ["800"]).astype("float64")
    wide = np.array(numbers + [np.longdouble("1e400")], dtype=np.longdouble)
    yield "numpy longdouble, one past any float", wide, lambda: mended.copy()
    try:
        import pandas as pd
    except ImportError:
        return
    from_file = text_column()
    yield f"pandas {from_file.dtype} read from a file", from_file, \
        lambda: pd.to_numeric(from_file.where(from_file != "see notes", "800")).astype("float64")
    for dtype in ["string", "category"]:
        said = pd.Series(texts, dtype=dtype)
        yield f"pandas {dtype}", said, lambda: pd.Series(mended)


def best_of_five(call):
    times = []
    for _ in range(5):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def bound_of(refused, mended):
    """What the refusal of `refused` is held to, named, and the call that times it.

    A column of Python objects (numpy's object dtype, pandas' object) is looked
    over item by item up to its first text, and its one text may come last: the
    look then reaches each of its million objects, which a read of the mended
    column, 64-bit floats copied as they lie, never does, so no look can keep to
    that read. What such a look can keep to is the read of its own items: the
    same objects as the list of floats they are, which the module reads at its
    quickest, asking each item its type and taking its value, where the look
    asks the type alone. A column of any other kind is read in place (long
    doubles by their bits) or refused at once (texts and categories), and keeps
    to the read of the column mended."""
    import tavrolin

    if refused.dtype == object:
        items = [float(x) if isinstance(x, float) else 800.0 for x in refused]
        return "its items read as a list of floats", lambda: tavrolin.Trial(items, 1000.0)
    return "the column read once mended", lambda: tavrolin.Trial(mended, 1000.0)


def refusals():
    import tavrolin

    for name, refused, mend in refusal_columns():
        def refuse():
            try:
                tavrolin.Trial(refused, 1000.0)
            except tavrolin.TrialError:
                return
            raise AssertionError(f"{name} was read")

        took = best_of_five(refuse)
        mended = mend()
        against, read = bound_of(refused, mended)
        bound = best_of_five(read)
        verdict = "met" if took <= bound else "NOT MET"
        print(f"{name}: refused in {took * 1e3:.2f} ms; its bound, {against}, in {bound * 1e3:.2f} ms "
              f"({verdict})")
        if refused.dtype == object:
            mended_read = best_of_five(lambda: tavrolin.Trial(mended, 1000.0))
            print(f"  beside: the column read once mended in {mended_read * 1e3:.2f} ms")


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
    parser.add_argument("--kinds", nargs="+", default=["floats", "ints"], choices=KINDS)
    parser.add_argument("--calls", type=int)
    parser.add_argument("--kind", choices=KINDS)
    parser.add_argument("--refusals", action="store_true")
    arguments = parser.parse_args()
    if arguments.calls is not None:
        make_trials(arguments.kind, arguments.calls)
        return
    import tavrolin

    print(f"module: {tavrolin.__file__}")
    if arguments.refusals:
        refusals()
        return
    for kind in arguments.kinds:
        few, many = CALLS[kind]
        per_call = (instructions(kind, many) - instructions(kind, few)) / (many - few)
        what = (f"refused column of {ROWS:,} cells read from a file" if kind == "text"
                else f"list of {len(column(kind))} {kind}")
        print(f"Trial of a {what}: {per_call:,.0f} instructions per call")


if __name__ == "__main__":
    main()
