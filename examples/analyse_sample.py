"""Analyse the sample jump shipped beside this script (or a one-column file of your own).

The spine follows a published pipeline, `travesk2014`, for the system weight and
movement onset; that source states nothing about takeoff, so the script binds the
registry's absolute-force rule at its default of 20 N. Every headline value is
printed with its unit and the rule behind it, followed by the rules that declined,
the warnings and the quality signals.
"""

import argparse
import pathlib
import sys

import tavrolin

SAMPLE = pathlib.Path(__file__).with_name("sample-cmj-1000hz.txt")

HEADLINES = [
    ("system weight", "system_weight_newtons"),
    ("system mass", "system_mass_kilograms"),
    ("movement onset", "onset_time_seconds"),
    ("takeoff", "takeoff_time_seconds"),
    ("time to takeoff", "time_to_takeoff_seconds"),
    ("flight time", "flight_time_seconds"),
    ("net impulse", "net_impulse_newton_seconds"),
    ("takeoff velocity", "takeoff_velocity_meters_per_second"),
    ("jump height (takeoff velocity)", "jump_height_takeoff_frame_meters"),
    ("jump height (flight time)", "jump_height_flight_time_meters"),
    ("reactive strength index mod.", "reactive_strength_index_modified"),
]


def rule_behind(measured: tavrolin.Measured) -> str:
    step = measured.provenance
    parameters = ", ".join(f"{name}={value:g}" for name, value in step.bound_parameters.items())
    text = f"{step.method_id}({parameters})"
    if step.preset is not None:
        text += f" from {step.preset}"
    return text


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--file", type=pathlib.Path, default=SAMPLE,
                        help="a one-column force file in newtons (default: the sample)")
    parser.add_argument("--rate", type=float, default=1000.0, help="sample rate in hertz")
    args = parser.parse_args()

    registry = tavrolin.Registry.load()
    print(f"tavrolin {tavrolin.__version__}, registry {registry.declared_version} "
          f"({registry.digest})")
    try:
        trial = tavrolin.read_force_file(args.file, sample_rate_hz=args.rate,
                                         delimiter="whitespace", force_column=0)
        print(f"{args.file}: {trial.sample_count} samples at {args.rate:g} Hz "
              f"({trial.duration_seconds:.3f} s)")
        jump = tavrolin.analyse_countermovement_jump(
            trial,
            preset=registry.preset("travesk2014"),
            takeoff=registry.method("takeoff.threshold.absolute_force").bind(),
        )
    except tavrolin.TavrolinError as refused:
        print(f"no analysis: {refused}", file=sys.stderr)
        return 1

    print()
    width = max(len(label) for label, _ in HEADLINES)
    for label, attribute in HEADLINES:
        measured = getattr(jump, attribute)
        if measured is None:
            print(f"  {label:<{width}}  none")
            continue
        value = f"{measured.value:.4f} {measured.unit}"
        print(f"  {label:<{width}}  {value:<28}  {rule_behind(measured)}")

    print()
    print("declined:" if jump.refusals else "declined: none")
    for refusal in jump.refusals:
        print(f"  {type(refusal).__name__} ({refusal.code}): {refusal}")
    print("warnings:" if jump.warnings else "warnings: none")
    for warning in jump.warnings:
        print(f"  {warning}")
    print("signals:" if jump.signals else "signals: none")
    for signal in jump.signals:
        print(f"  {signal.label}: {signal.remedy}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
