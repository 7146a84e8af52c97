"""How long one analysis takes, against the same default pipeline written in numpy.

Run by hand on a quiet machine with `make bench` (it installs the module, builds
the engine's benchmark program into build/bench and runs this script), or, once
both are built:

    python3 benchmarks/analyse_speed.py [--repeat 7] [--engine build/bench/analyse_engine]

Trials: every one-column recording in ../shared/data (next to the repository)
and the sample in examples/. For each it times

  (a) `analyse_countermovement_jump` with the example's rules, `travesk2014`
      (mean weight over the first second, onset where force falls 5 SD below
      it, backed off 30 ms) and takeoff at 20 N from the registry's
      absolute-force rule, timed with reading the two jump heights the numpy
      pipeline returns: a result's values are made on first read, so the bare
      call (printed beside it) leaves part of what a user waits for untimed;
      and `_analyse_json` with the same rules, whose text is whole when it
      returns;
  (b) the same pipeline as a user would write it in numpy: weight over the first
      second, onset at 5 SD with the 30 ms back-off, takeoff at 20 N, centre-of-
      mass velocity by the trapezoid rule from onset, jump height from the
      takeoff velocity and from the flight time.

It prints the best per-call time of several rounds and the ratio of (a) to (b),
with both routes' jump heights so that a reader sees they measure the same jump.

Then, on the real single-plate jump (the sample when ../shared/data is absent),
it prints each speed and memory target with a one-line verdict, every ratio
measured side by side in this one run:

  - `analyse_countermovement_jump` with the example's rules and with the
    `torvik` preset, each called and its two jump heights read, and
    `_analyse_json` with the example's rules, each against the numpy pipeline
    (the bare calls printed beside);
  - the engine's `analysis::run` alone (time and allocations), and on
    recordings of 10^4 to 10^7 samples the series it allocates and whether its
    cost per sample stays flat, read as the absence of a page-fault knee; the
    cost of each added sample is printed beside it, with what one plain pass
    over the same samples costs (the engine's benchmark program, see
    analyse_engine.cpp);
  - the memory a kept `CountermovementJump` holds (glibc's count of allocated
    bytes, over many kept objects).

It asserts nothing about time: a verdict is a reading, not a test.
"""

import argparse
import ctypes
import gc
import pathlib
import subprocess
import timeit

import numpy as np

import tavrolin

REPO = pathlib.Path(__file__).resolve().parents[1]
DATA = REPO.parent / "shared" / "data"
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"
RECORDING = DATA / "cmj-single-plate-1000hz.txt"
ENGINE = REPO / "build" / "bench" / "analyse_engine"
RATE = 1000.0
GRAVITY = 9.80665

# The targets, each with the figure it is read against.
ANALYSE_RATIO = 1.0
JSON_RATIO = 1.5
TORVIK_RATIO = 2.0
ENGINE_SECONDS = 10e-6
ENGINE_ALLOCATIONS = 50
KEPT_JUMP_BYTES = 20_000
LONG_SIZES = (10_000, 100_000, 1_000_000, 10_000_000)
# Pages a run may touch afresh beyond what the shortest recording's run does.
PAGE_FAULT_ALLOWANCE = 16


def one_column_files():
    """The recordings whose every line is one number, then the sample."""
    files = []
    if DATA.is_dir():
        for path in sorted(DATA.iterdir()):
            if path.suffix != ".txt":
                continue
            first = path.read_text(encoding="utf-8").split("\n", 1)[0].split()
            try:
                if len(first) == 1:
                    float(first[0])
                    files.append(path)
            except ValueError:
                pass
    files.append(SAMPLE)
    return files


def numpy_pipeline(force, rate=RATE, g=GRAVITY):
    """The default pipeline as a few lines of numpy; returns the two heights."""
    n_weigh = int(round(rate))
    weight = force[:n_weigh].mean()
    sd = force[:n_weigh].std(ddof=1)
    after = force[n_weigh:]
    takeoff = n_weigh + int(np.argmax(after < 20.0))
    touchdown = takeoff + int(np.argmax(force[takeoff:] >= 20.0))
    onset = n_weigh + int(np.argmax(after < weight - 5.0 * sd)) - int(round(0.030 * rate))
    acceleration = (force[onset:takeoff] - weight) / (weight / g)
    dt = 1.0 / rate
    velocity = np.concatenate(([0.0], np.cumsum((acceleration[1:] + acceleration[:-1]) * 0.5 * dt)))
    takeoff_velocity = velocity[-1]
    flight = (touchdown - takeoff) * dt
    return takeoff_velocity ** 2 / (2.0 * g), g * flight ** 2 / 8.0


def heights_read(jump):
    """The two jump heights the numpy pipeline returns, read from a result."""
    return tuple(None if measured is None else measured.value
                 for measured in (jump.jump_height_takeoff_frame_meters,
                                  jump.jump_height_flight_time_meters))


def analysed_and_read(trial, arguments):
    """A call to analyse with what the user then reads: values are made on
    first read, so the call alone leaves part of their cost untimed."""
    return lambda: heights_read(tavrolin.analyse_countermovement_jump(trial, **arguments))


def best_seconds(call, repeat):
    timer = timeit.Timer(call)
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=repeat, number=number)) / number


def example_arguments(registry):
    return dict(preset=registry.preset("travesk2014"),
                takeoff=registry.method("takeoff.threshold.absolute_force").bind())


def read_trial(path):
    return tavrolin.read_force_file(path, sample_rate_hz=RATE, delimiter="whitespace",
                                    force_column=0)


def per_trial_table(registry, repeat):
    arguments = example_arguments(registry)
    header = (f"{'trial':<40} {'analyse':>10} {'bare call':>10} {'_json':>10} {'numpy':>10} "
              f"{'ratio':>7} {'ratio json':>10}   heights engine | numpy (m)")
    print(header)
    print("-" * len(header))
    for path in one_column_files():
        trial = read_trial(path)
        force = np.loadtxt(path)
        jump = tavrolin.analyse_countermovement_jump(trial, **arguments)
        by_numpy = numpy_pipeline(force)

        engine_s = best_seconds(analysed_and_read(trial, arguments), repeat)
        bare_s = best_seconds(lambda: tavrolin.analyse_countermovement_jump(trial, **arguments),
                              repeat)
        json_s = best_seconds(lambda: tavrolin._analyse_json(trial, **arguments), repeat)
        numpy_s = best_seconds(lambda: numpy_pipeline(force), repeat)

        def height(measured):
            return "   none" if measured is None else f"{measured.value:.4f}"

        print(f"{path.name:<40} {engine_s * 1e3:>8.3f}ms {bare_s * 1e3:>8.3f}ms "
              f"{json_s * 1e3:>8.3f}ms "
              f"{numpy_s * 1e3:>8.3f}ms {engine_s / numpy_s:>7.1f} {json_s / numpy_s:>10.1f}   "
              f"{height(jump.jump_height_takeoff_frame_meters)} "
              f"{height(jump.jump_height_flight_time_meters)} | "
              f"{by_numpy[0]:.4f} {by_numpy[1]:.4f}")


class Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
                 "uordblks", "fordblks", "keepcost")]


def heap_bytes():
    """Bytes glibc's malloc has handed out and not taken back, or None off glibc."""
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (OSError, AttributeError):
        return None
    mallinfo2.restype = Mallinfo2
    info = mallinfo2()
    return info.uordblks + info.hblkhd


def kept_jump_bytes(trial, arguments, count=500):
    """What one kept CountermovementJump holds, over `count` of them."""
    tavrolin.analyse_countermovement_jump(trial, **arguments)
    gc.collect()
    before = heap_bytes()
    if before is None:
        return None
    kept = [tavrolin.analyse_countermovement_jump(trial, **arguments) for _ in range(count)]
    gc.collect()
    after = heap_bytes()
    del kept
    return (after - before) / count


def engine_figures(engine, path):
    """The lines the engine's benchmark program prints, by name; None when it is not built."""
    if not engine.is_file():
        return None
    out = subprocess.run([str(engine), str(path)], check=True, capture_output=True, text=True)
    figures = {}
    for line in out.stdout.splitlines():
        name, value = line.split()
        figures[name] = float(value)
    return figures


def verdict(met, text):
    print(f"  {'met    ' if met else 'NOT MET'}  {text}")


def targets(registry, repeat, engine):
    path = RECORDING if RECORDING.is_file() else SAMPLE
    trial = read_trial(path)
    force = np.loadtxt(path)
    example = example_arguments(registry)
    torvik = dict(preset=registry.preset("torvik"))

    numpy_s = best_seconds(lambda: numpy_pipeline(force), repeat)
    analyse_s = best_seconds(analysed_and_read(trial, example), repeat)
    analyse_bare_s = best_seconds(lambda: tavrolin.analyse_countermovement_jump(trial, **example),
                                  repeat)
    json_s = best_seconds(lambda: tavrolin._analyse_json(trial, **example), repeat)
    torvik_s = best_seconds(analysed_and_read(trial, torvik), repeat)
    torvik_bare_s = best_seconds(lambda: tavrolin.analyse_countermovement_jump(trial, **torvik),
                                 repeat)
    kept = kept_jump_bytes(trial, example)
    text_bytes = len(tavrolin._analyse_json(trial, **example).encode("utf-8"))
    figures = engine_figures(engine, path)

    print()
    print(f"targets on {path.name} ({trial.sample_count} samples); numpy pipeline "
          f"{numpy_s * 1e6:.1f} us")
    verdict(analyse_s / numpy_s <= ANALYSE_RATIO,
            f"analyse_countermovement_jump and its two heights read, example's rules: "
            f"{analyse_s * 1e6:.1f} us, {analyse_s / numpy_s:.2f}x numpy (target <= "
            f"{ANALYSE_RATIO}x; the bare call {analyse_bare_s * 1e6:.1f} us, "
            f"{analyse_bare_s / numpy_s:.2f}x)")
    verdict(json_s / numpy_s <= JSON_RATIO,
            f"_analyse_json, example's rules: {json_s * 1e6:.1f} us, "
            f"{json_s / numpy_s:.2f}x numpy (target <= {JSON_RATIO}x)")
    verdict(torvik_s / numpy_s <= TORVIK_RATIO,
            f"analyse_countermovement_jump and its two heights read, torvik preset: "
            f"{torvik_s * 1e6:.1f} us, {torvik_s / numpy_s:.2f}x numpy (target <= "
            f"{TORVIK_RATIO}x; the bare call {torvik_bare_s * 1e6:.1f} us, "
            f"{torvik_bare_s / numpy_s:.2f}x)")
    if kept is None:
        print("  (not glibc: the memory a kept CountermovementJump holds is not measured)")
    else:
        verdict(kept <= KEPT_JUMP_BYTES,
                f"a kept CountermovementJump holds {kept / 1000:.1f} KB "
                f"(target <= {KEPT_JUMP_BYTES / 1000:.0f} KB; its JSON text is "
                f"{text_bytes / 1000:.1f} KB)")
    if figures is None:
        print(f"  (the engine's benchmark program is not built at {engine}: `make bench` "
              "builds it; engine-only targets not measured)")
        return
    run_s = figures["engine_run_seconds"]
    verdict(run_s <= ENGINE_SECONDS,
            f"engine run alone on {figures['engine_samples']:.0f} samples: {run_s * 1e6:.1f} us "
            f"(target <= {ENGINE_SECONDS * 1e6:.0f} us; {run_s / numpy_s:.2f}x numpy)")
    allocations = figures["engine_run_allocations"]
    verdict(allocations <= ENGINE_ALLOCATIONS,
            f"engine run alone: {allocations:.0f} allocations (target <= {ENGINE_ALLOCATIONS})")
    largest = LONG_SIZES[-1]
    series = figures[f"series_allocations_{largest}"]
    verdict(series == 0,
            f"a {largest:.0e}-sample analysis allocates {series:.0f} blocks of a sample's "
            f"length or more beyond the trial (largest "
            f"{figures[f'largest_allocation_bytes_{largest}'] / 1e6:.1f} MB; target 0)")
    per_sample = [figures[f"per_sample_ns_{n}"] for n in LONG_SIZES]
    listed = ", ".join(f"{n:.0e}: {ns:.2f}" for n, ns in zip(LONG_SIZES, per_sample))
    print(f"  engine time per sample in ns, the run's fixed cost included ({listed})")
    # What each added sample costs shows where the cost per sample steps; the
    # average over a short recording is mostly the run's fixed cost, which has
    # its own target above.
    print(f"  engine cost per added sample in ns ({added_costs(per_sample)})")
    # The same for one plain pass reading each sample once: the step this
    # machine itself takes where a recording outgrows its caches, which every
    # program reading the samples takes and no engine removes.
    if all(f"read_pass_ns_{n}" in figures for n in LONG_SIZES):
        reads = [figures[f"read_pass_ns_{n}"] for n in LONG_SIZES]
        print(f"  one plain pass reading each sample once, per added sample in ns "
              f"({added_costs(reads)})")
    # The knee a run used to have came from touching freshly allocated pages:
    # a run that allocates no series touches none, whatever its length.
    if any(f"page_faults_{n}" not in figures for n in LONG_SIZES):
        print("  (this engine program does not count page faults)")
        return
    faults = [figures[f"page_faults_{n}"] for n in LONG_SIZES]
    listed = ", ".join(f"{n:.0e}: {count:.0f}" for n, count in zip(LONG_SIZES, faults))
    verdict(max(faults) <= faults[0] + PAGE_FAULT_ALLOWANCE,
            f"flatness, read as no page-fault knee from {LONG_SIZES[0]:.0e} to "
            f"{LONG_SIZES[-1]:.0e} samples: page faults in one run ({listed}; target: none "
            f"more than the shortest +{PAGE_FAULT_ALLOWANCE})")


def added_costs(per_sample):
    """Each stretch between consecutive sizes with what an added sample costs
    there, and how far the dearest stretch is from the cheapest."""
    totals = [ns * n for ns, n in zip(per_sample, LONG_SIZES)]
    added = [(totals[i + 1] - totals[i]) / (LONG_SIZES[i + 1] - LONG_SIZES[i])
             for i in range(len(LONG_SIZES) - 1)]
    listed = ", ".join(f"{LONG_SIZES[i]:.0e}-{LONG_SIZES[i + 1]:.0e}: {ns:.2f}"
                       for i, ns in enumerate(added))
    return f"{listed}; the dearest is {max(added) / min(added):.2f}x the cheapest"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7, help="rounds per timing (best is kept)")
    parser.add_argument("--engine", type=pathlib.Path, default=ENGINE,
                        help="the engine's benchmark program (default: build/bench/analyse_engine)")
    args = parser.parse_args()

    registry = tavrolin.Registry.load()
    if not DATA.is_dir():
        print(f"(no shared recordings at {DATA}: timing the sample only)")
    per_trial_table(registry, args.repeat)
    targets(registry, args.repeat, args.engine)


if __name__ == "__main__":
    main()
