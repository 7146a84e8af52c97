"""How long one analysis takes, against the same default pipeline written in numpy.

Run by hand on a quiet machine, after `make install`:

    python3 benchmarks/analyse_speed.py [--repeat 7]

Trials: every one-column recording in ../shared/data (next to the repository)
and the sample in examples/. For each it times

  (a) `analyse_countermovement_jump` and `_analyse_json` with the default
      pipeline: `travesk2014` (mean weight over the first second, onset where
      force falls 5 SD below it, backed off 30 ms) and takeoff at 20 N from the
      registry's absolute-force rule;
  (b) the same pipeline as a user would write it in numpy: weight over the first
      second, onset at 5 SD with the 30 ms back-off, takeoff at 20 N, centre-of-
      mass velocity by the trapezoid rule from onset, jump height from the
      takeoff velocity and from the flight time.

It prints the best per-call time of several rounds and the ratio of (a) to (b),
with both routes' jump heights so that a reader sees they measure the same jump.
It asserts nothing about time.
"""

import argparse
import pathlib
import timeit

import numpy as np

import tavrolin

REPO = pathlib.Path(__file__).resolve().parents[1]
DATA = REPO.parent / "shared" / "data"
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"
RATE = 1000.0
GRAVITY = 9.80665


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


def best_seconds(call, repeat):
    timer = timeit.Timer(call)
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=repeat, number=number)) / number


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7, help="rounds per timing (best is kept)")
    args = parser.parse_args()

    registry = tavrolin.Registry.load()
    arguments = dict(preset=registry.preset("travesk2014"),
                     takeoff=registry.method("takeoff.threshold.absolute_force").bind())
    if not DATA.is_dir():
        print(f"(no shared recordings at {DATA}: timing the sample only)")

    header = (f"{'trial':<40} {'analyse':>10} {'_json':>10} {'numpy':>10} "
              f"{'ratio':>7} {'ratio json':>10}   heights engine | numpy (m)")
    print(header)
    print("-" * len(header))
    for path in one_column_files():
        trial = tavrolin.read_force_file(path, sample_rate_hz=RATE, delimiter="whitespace",
                                         force_column=0)
        force = np.loadtxt(path)
        jump = tavrolin.analyse_countermovement_jump(trial, **arguments)
        by_numpy = numpy_pipeline(force)

        engine_s = best_seconds(lambda: tavrolin.analyse_countermovement_jump(trial, **arguments),
                                args.repeat)
        json_s = best_seconds(lambda: tavrolin._analyse_json(trial, **arguments), args.repeat)
        numpy_s = best_seconds(lambda: numpy_pipeline(force), args.repeat)

        def height(measured):
            return "   none" if measured is None else f"{measured.value:.4f}"

        print(f"{path.name:<40} {engine_s * 1e3:>8.3f}ms {json_s * 1e3:>8.3f}ms "
              f"{numpy_s * 1e3:>8.3f}ms {engine_s / numpy_s:>7.1f} {json_s / numpy_s:>10.1f}   "
              f"{height(jump.jump_height_takeoff_frame_meters)} "
              f"{height(jump.jump_height_flight_time_meters)} | "
              f"{by_numpy[0]:.4f} {by_numpy[1]:.4f}")


if __name__ == "__main__":
    main()
