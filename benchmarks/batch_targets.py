"""The targets of batch runs and force-file reading, each with a one-line verdict.

Run by hand on a quiet machine: `make bench` builds the module and the native
half (benchmarks/reader_and_registry.cpp) and runs

    python3 benchmarks/batch_targets.py --native build/bench/reader_and_registry

Every figure is a ratio or a rate measured side by side in this one run, on one
core, from copies of ../shared/data/cmj-single-plate-1000hz.txt (hard links, so
that 30,000 trials cost no disk). The targets:

  batch      1,000 one-column trials, results in memory: at most 0.15 s, and at
             most half a numpy.loadtxt + numpy loop over the same files; the
             cost per trial flat from 1,000 to 30,000 trials (within 10 %,
             only with --flatness: the longer run);
  reader     at least 70 % of a raw memchr + std::from_chars loop on the same
             text, one column and eight (eight at 500 MB/s or more); at least
             twice numpy.loadtxt; a peak of at most twice a 76 MB file;
  retained   a BatchResult of the 1,000 trials holds at most 10 KB a trial;
  registry   Registry.load() of the compiled-in sources in at most 10 ms, with
             the time the TOML library alone takes to parse them beside it.

It prints the figures behind each verdict and asserts nothing about time.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np

import tavrolin
from analyse_speed import numpy_pipeline

REPO = pathlib.Path(__file__).resolve().parents[1]
RECORDING = REPO.parent / "shared" / "data" / "cmj-single-plate-1000hz.txt"
SOURCES = REPO / "src" / "registry" / "sources"
RATE = 1000.0
BIG_FILE_BYTES = 76_000_000

BATCH = dict(registry=SOURCES, weighing="bwepoch.fixed_window",
             onset="onset.threshold.noise_relative", takeoff="takeoff.threshold.absolute_force",
             sentinel=None, sample_rate_hz=RATE, delimiter="whitespace",
             trial_file_suffixes=[".txt"], resolved=["movement_onset", "system_weight"],
             weighing_parameters={"duration": 1.0}, onset_parameters={"k": 5.0})


def verdict(target, met, figure):
    print(f"{target:<62} {'met' if met else 'NOT MET'}: {figure}")


def best(work, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def trial_folder(root, count):
    """`count` hard links to one copy of the recording."""
    folder = root / f"trials-{count}"
    folder.mkdir()
    source = root / "recording.txt"
    if not source.exists():
        source.write_bytes(RECORDING.read_bytes())
    for i in range(count):
        os.link(source, folder / f"t{i:05d}.txt")
    return folder


def batch_targets(root, rounds, flatness):
    folder = trial_folder(root, 1000)
    files = sorted(folder.iterdir())
    tavrolin.batch(folder, **BATCH)  # tables built on first use stay out of the timing
    batch_s = best(lambda: tavrolin.batch(folder, **BATCH), rounds)

    def numpy_loop():
        for path in files:
            numpy_pipeline(np.loadtxt(path))

    registry = tavrolin.Registry.load()
    arguments = dict(weighing_epoch=registry.method("bwepoch.fixed_window").bind(duration=1.0),
                     onset=registry.method("onset.threshold.noise_relative").bind(k=5),
                     takeoff=registry.method("takeoff.threshold.absolute_force").bind())

    def python_loop():
        for path in files:
            trial = tavrolin.read_force_file(path, sample_rate_hz=RATE, delimiter="whitespace",
                                             force_column=0)
            tavrolin.analyse_countermovement_jump(trial, **arguments)

    numpy_s = best(numpy_loop, rounds)
    python_s = best(python_loop, rounds)
    print(f"  batch of 1,000 trials {batch_s:.3f} s; numpy.loadtxt + numpy loop {numpy_s:.3f} s; "
          f"read_force_file + analyse loop {python_s:.3f} s")
    verdict("batch: 1,000 trials in at most 0.15 s", batch_s <= 0.15, f"{batch_s:.3f} s")
    verdict("batch: at most 0.5x the numpy.loadtxt + numpy loop", batch_s <= 0.5 * numpy_s,
            f"{batch_s / numpy_s:.2f}x")

    if flatness:
        many = trial_folder(root, 30_000)
        many_s = best(lambda: tavrolin.batch(many, **BATCH), 1)
        growth = (many_s / 30_000) / (batch_s / 1000)
        print(f"  per trial: {batch_s / 1000 * 1e3:.3f} ms at 1,000, {many_s / 30_000 * 1e3:.3f} ms "
              f"at 30,000")
        verdict("batch: cost per trial flat from 1,000 to 30,000 (within 10 %)", growth <= 1.10,
                f"{growth:.2f}x the cost per trial at 1,000")
    else:
        print(f"{'batch: cost per trial flat from 1,000 to 30,000':<62} not measured: "
              "run with --flatness")
    return folder


def write_big_files(root):
    """A one-column file of about 76 MB, and the same rows in eight columns."""
    lines = RECORDING.read_text().replace("\r\n", "\n").split("\n")
    lines = [line for line in lines if line.strip()]
    one = root / "one-column.txt"
    eight = root / "eight-columns.csv"
    block = "\r\n".join(lines) + "\r\n"
    copies = BIG_FILE_BYTES // len(block) + 1
    one.write_text(block * copies, newline="")
    rows = [",".join(lines[(i + 613 * k) % len(lines)] for k in range(8)) for i in range(len(lines))]
    wide = "\r\n".join(rows) + "\r\n"
    eight.write_text(wide * (BIG_FILE_BYTES // len(wide) + 1), newline="")
    return one, eight


# The high-water mark of this process's own memory (ru_maxrss would carry the
# parent's over the exec).
PEAK = textwrap.dedent("""
    import sys
    import numpy as np
    import tavrolin

    def high_water():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024

    path, how = sys.argv[1], sys.argv[2]
    before = high_water()
    if how == "tavrolin":
        tavrolin.read_force_file(path, sample_rate_hz=1000.0, delimiter="whitespace",
                                 force_column=0)
    else:
        np.loadtxt(path)
    print(high_water() - before)
""")


def peak_bytes(path, how):
    """The rise of the peak resident size over reading `path`, in a fresh interpreter."""
    done = subprocess.run([sys.executable, "-c", PEAK, str(path), how], check=True,
                          capture_output=True, text=True, env=os.environ)
    return int(done.stdout)


def reader_targets(root, native, rounds):
    one, eight = write_big_files(root)
    size = one.stat().st_size
    read_one = lambda: tavrolin.read_force_file(one, sample_rate_hz=RATE, delimiter="whitespace",
                                                force_column=0)
    read_eight = lambda: tavrolin.read_force_file(eight, sample_rate_hz=RATE, delimiter=",",
                                                  force_column=3)
    ours_one = best(read_one, rounds)
    numpy_one = best(lambda: np.loadtxt(one), 1)
    ours_eight = best(read_eight, rounds)
    numpy_eight = best(lambda: np.loadtxt(eight, delimiter=",", usecols=3), 1)
    print(f"  read_force_file {size / 1e6 / ours_one:.0f} MB/s one column, "
          f"{eight.stat().st_size / 1e6 / ours_eight:.0f} MB/s eight; numpy.loadtxt "
          f"{size / 1e6 / numpy_one:.0f} and {eight.stat().st_size / 1e6 / numpy_eight:.0f} MB/s")
    verdict("reader: at least 2x numpy.loadtxt, one column", numpy_one >= 2 * ours_one,
            f"{numpy_one / ours_one:.1f}x")
    verdict("reader: at least 2x numpy.loadtxt, eight columns", numpy_eight >= 2 * ours_eight,
            f"{numpy_eight / ours_eight:.1f}x")

    ours_peak = peak_bytes(one, "tavrolin")
    numpy_peak = peak_bytes(one, "numpy")
    print(f"  peak over reading the {size / 1e6:.0f} MB file: read_force_file "
          f"+{ours_peak / 1e6:.0f} MB, numpy.loadtxt +{numpy_peak / 1e6:.0f} MB")
    verdict("reader: peak at most 2x the file", ours_peak <= 2 * size,
            f"{ours_peak / size:.2f}x the file")

    if native is None:
        print(f"{'reader: against a raw memchr + from_chars loop':<62} not measured: "
              "pass --native (make bench builds it)")
        return {}
    done = subprocess.run([native, str(RECORDING), str(BIG_FILE_BYTES)], check=True,
                          capture_output=True, text=True)
    figures = {}
    for line in done.stdout.splitlines():
        name, value = line.split()
        figures[name] = float(value)
    for name, label in (("one_column", "one column"), ("eight_columns", "eight columns")):
        raw = figures[f"{name}_raw_megabytes_per_second"]
        reader = figures[f"{name}_reader_megabytes_per_second"]
        print(f"  {label}: reader {reader:.0f} MB/s, raw loop {raw:.0f} MB/s")
        verdict(f"reader: at least 70 % of the raw loop, {label}", reader >= 0.7 * raw,
                f"{reader / raw:.0%}")
    eight_rate = figures["eight_columns_reader_megabytes_per_second"]
    verdict("reader: eight columns at 500 MB/s or more", eight_rate >= 500, f"{eight_rate:.0f} MB/s")
    return figures


MEMORY = textwrap.dedent("""
    import ctypes, gc, json, sys
    import tavrolin

    class Mallinfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
            "fordblks", "keepcost")]

    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = Mallinfo2

    def in_use():
        info = libc.mallinfo2()
        return info.uordblks + info.hblkhd

    folder, arguments = sys.argv[1], json.loads(sys.argv[2])
    tavrolin.batch(folder, **arguments)  # tables built on first use are not the result's
    gc.collect()
    before = in_use()
    result = tavrolin.batch(folder, **arguments)
    gc.collect()
    print((in_use() - before) / len(result.results))
""")


def retained_target(folder):
    arguments = dict(BATCH, registry=str(SOURCES))
    done = subprocess.run([sys.executable, "-c", MEMORY, str(folder), json.dumps(arguments)],
                          check=True, capture_output=True, text=True)
    per_trial = float(done.stdout)
    verdict("retained BatchResult: at most 10 KB a trial (1,000 trials)", per_trial <= 10_000,
            f"{per_trial / 1000:.1f} KB a trial")


def registry_target(figures, rounds):
    tavrolin.Registry.load()
    load_s = best(tavrolin.Registry.load, max(rounds, 20))
    if figures:
        library = figures["registry_toml_library_milliseconds"]
        print(f"  on one core the TOML library alone parses the {int(figures['registry_sources'])} "
              f"sources ({figures['registry_bytes'] / 1e3:.0f} KB) in {library:.1f} ms; assembly "
              f"{figures['registry_assembly_milliseconds']:.1f} ms natively")
    verdict("registry: Registry.load() in at most 10 ms", load_s <= 0.010, f"{load_s * 1e3:.1f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--native", help="the built benchmarks/reader_and_registry.cpp")
    parser.add_argument("--rounds", type=int, default=5, help="rounds per timing (best is kept)")
    parser.add_argument("--flatness", action="store_true",
                        help="also run 30,000 trials for the cost per trial")
    args = parser.parse_args()
    if not RECORDING.is_file():
        sys.exit(f"the shared recording is not at {RECORDING}")
    # One core, as the targets state.
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        folder = batch_targets(root, args.rounds, args.flatness)
        figures = reader_targets(root, args.native, args.rounds)
        retained_target(folder)
        registry_target(figures, args.rounds)


if __name__ == "__main__":
    main()
