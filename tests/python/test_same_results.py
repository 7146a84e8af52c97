"""Speed work leaves every result as it was.

Three analyses of the real single-plate countermovement jump (1000 Hz) are
compared with what the code of commit 3bf4a8b produced for them, before the
analysis was made faster: the `_analyse_json` document byte for byte (its
SHA-256), and every `Measured` of the `CountermovementJump` with its value
(bit for bit), unit and whole provenance, together with the rest of the
object's record (refusals, warnings, signals, globals, names), rendered into
one canonical text whose SHA-256 is kept. The headline values are kept in
plain view as well, so that a change shows which number moved.

The reference was produced by running `canonical_jump` and `_analyse_json`
below against a build of commit 3bf4a8b. After a change meant to alter what
these analyses give, `python tests/python/test_same_results.py` prints
`REFERENCE` anew from the build that is imported, ready to paste over the one
below (`test_the_printed_reference_is_the_kept_one` keeps that helper working).
"""

import ast
import hashlib
import json
import pathlib
import pprint
import subprocess
import sys

import pytest

import tavrolin

REPO = pathlib.Path(__file__).resolve().parents[2]
DATA = REPO.parent / "shared" / "data"
RECORDING = DATA / "cmj-single-plate-1000hz.txt"
needs_data = pytest.mark.skipif(not RECORDING.is_file(),
                                reason=f"the shared recordings are not at {DATA}")

FULL = dict(filter_at_capture="none", tare_state="zeroed", plate_natural_frequency_hz=1000,
            floor_surface="concrete", firmware_version="2.1")

HEADLINES = ["system_weight_newtons", "system_mass_kilograms", "onset_time_seconds",
             "takeoff_time_seconds", "time_to_takeoff_seconds", "flight_time_seconds",
             "net_impulse_newton_seconds", "takeoff_velocity_meters_per_second",
             "jump_height_takeoff_frame_meters", "jump_height_flight_time_meters",
             "reactive_strength_index_modified"]

# One method for every derived construct, each picked so that it runs on this
# recording; the sticking region finds no velocity minimum in this ascent
# whatever the propulsion phase, so it declines and its refusal is compared.
EVERY_DERIVED = {
    "mechanical_object": ("declaration.computed_on_object", dict(object="body")),
    "flight_time": ("flight_time.takeoff_to_touchdown", {}),
    "force_at_epoch": ("force.at_epoch_from_onset", {}),
    "peak_force": ("force.peak.estimator", {}),
    "net_peak_force": ("force.peak.net", {}),
    "epoch_impulse": ("impulse.epoch_from_onset", {}),
    "net_impulse": ("impulse.net_vertical.as_performance_determinant", {}),
    "reactive_strength_index.rpem": ("index.rpem.umbresta",
                                     dict(velocity_term="mean_from_takeoff_velocity")),
    "jump_height.takeoff_frame": ("jumpheight.takeoff.flight_time", dict(gravity=9.8)),
    "jump_height.undeclared": ("jumpheight.flight_phase_displacement.vald_impdis", {}),
    "jump_height.standing_frame": ("jumpheight.standing.double_integration", {}),
    "landing": ("landing.threshold.absolute_force", {}),
    "normalisation_basis": ("norm.absolute", {}),
    "phase_model": ("phase.anchor.time_epochs.vantrebel", {}),
    "braking_phase_start": ("phase.braking_start.min_force", {}),
    "landing_phase_end": ("phase.landing_end.zero_com_velocity", {}),
    "landing_subdivision": ("phase.landing_subdivision.impact_stabilising", {}),
    "lifting_phase_end": ("phase.lift.end.absolute_force_zero.yandel2008", {}),
    "lifting_phase_start": ("phase.lift.start.velocity_zero_crossing", {}),
    "propulsion_phase_end": ("phase.propulsion_end.peak_com_velocity",
                             dict(search_signal="force_bw_crossing")),
    "propulsion_phase_start": ("phase.propulsion_start.peak_grf", {}),
    "propulsion_subdivision": ("phase.propulsion_subdivision.by_time", {}),
    "analysis_window": ("phase.window.positive_impulse.net_force_positive", {}),
    "mechanical_power": ("power.instantaneous.force_x_velocity",
                         dict(force_term="net", sign_convention="downward_positive")),
    "mechanical_power.mean": ("power.mean.phase", dict(phase="propulsion")),
    "mechanical_power.peak": ("power.peak_from_height.durnap", {}),
    "trial_validity": ("qc.countermovement_contamination.mirtel2020", {}),
    "jump_type": ("qc.jump_type_autodetection.torvik", {}),
    "reactive_strength_ratio": ("ratio.ft_over_ttt.cmj", dict(vendor_name=1.0)),
    "rate_of_force_development": ("rfd.at_fraction_of_peak_force", {}),
    "rate_of_power_development": ("rpd.phase_anchored", dict(phase="propulsion")),
    "reactive_strength_index": ("rsimod.jh_ft_over_ttt", {}),
    "sticking_region": ("sticking.region.velocity_minimum", {}),
    "time_to_takeoff": ("time_to_takeoff.onset_to_takeoff", {}),
    "time_to_stabilisation": ("tts.band_and_dwell.morvath", {}),
    "mechanical_work": ("work.single_force_displacement_product", dict(phase="analysis_window")),
}
EVERY_DERIVED_OPTIONS = {
    "epoch_impulse": {"convention": "net"},
    "mechanical_power.mean": {"force_term": "total", "sign_convention": "upward_positive"},
    "rate_of_power_development": {"force_term": "total", "sign_convention": "upward_positive"},
}


def runs():
    """(name, trial, arguments) of the three compared analyses."""
    registry = tavrolin.Registry.load()
    trial = tavrolin.read_force_file(RECORDING, sample_rate_hz=1000.0, delimiter="whitespace",
                                     force_column=0)
    # The example's rules (examples/analyse_sample.py, benchmarks/analyse_speed.py).
    example = dict(preset=registry.preset("travesk2014"),
                   takeoff=registry.method("takeoff.threshold.absolute_force").bind())
    # The torvik pipeline on a trial whose acquisition block is complete.
    described = tavrolin.Trial(trial.force_newtons, 1000.0,
                               acquisition=tavrolin.Acquisition(**FULL))
    torvik = dict(preset=registry.preset("torvik"))
    every = dict(example, body_mass_kilograms=60.0,
                 derived={construct: registry.method(method_id).bind(**values)
                          for construct, (method_id, values) in EVERY_DERIVED.items()},
                 derived_options=EVERY_DERIVED_OPTIONS)
    return [("example", trial, example), ("torvik", described, torvik),
            ("every_derived", trial, every)]


def exact(value):
    return value.hex() if isinstance(value, float) else value


def exact_dict(mapping):
    return [[name, exact(value)] for name, value in mapping.items()]


def canonical_provenance(step):
    return {
        "repr": repr(step),
        "method_id": step.method_id,
        "bound_parameters": exact_dict(step.bound_parameters),
        "preset": step.preset,
        "superseded_by_caller": exact_dict(step.superseded_by_caller),
        "method_source": step.method_source,
        "registry_version": step.registry_version,
        "registry_declared_version": step.registry_declared_version,
        "registry_digest": step.registry_digest,
        "acquisition_complete": step.acquisition_complete,
        "manual_override": step.manual_override,
        "placed_by_hand_at_sample": step.placed_by_hand_at_sample,
        "enumerated_choices": list(step.enumerated_choices.items()),
        "flattened": [flat.method_id for flat in step.flattened()],
        "parameters_of": [exact_dict(step.parameters_of(flat.method_id))
                          for flat in step.flattened()],
        "depends_on": [canonical_provenance(below) for below in step.depends_on],
    }


def canonical_measured(measured):
    return {
        "value": measured.value.hex(),
        "unit": measured.unit,
        "str": str(measured),
        "repr": repr(measured),
        "describe": measured.describe(),
        "provenance": canonical_provenance(measured.provenance),
    }


def canonical_jump(jump, document):
    """Everything the object answers, as JSON-ready values; the quantity keys
    come from the document's metrics, in metric order."""
    keys = []
    for metric in document["ok"]["metrics"]:
        if metric["key"] not in keys:
            keys.append(metric["key"])
    values = {}
    for key in keys:
        try:
            values[key] = canonical_measured(jump.value(key))
        except tavrolin.ParameterError as refused:
            values[key] = ["refused", str(refused)]
    headlines = {}
    for name in HEADLINES:
        measured = getattr(jump, name)
        headlines[name] = None if measured is None else canonical_measured(measured)
    return {
        "repr": repr(jump),
        "indices": [jump.onset_index, jump.takeoff_index, jump.touchdown_index,
                    jump.weighing_epoch_tied_window_count],
        "headlines": headlines,
        "values": values,
        "unregistered_methods": jump.unregistered_methods,
        "unread_parameters": jump.unread_parameters,
        "assumed_parameters": jump.assumed_parameters,
        "bound_globals": [repr(g) for g in jump.bound_globals],
        "warnings": jump.warnings,
        "refusals": [[type(r).__name__, str(r), r.code, r.method_id, r.slot]
                     for r in jump.refusals],
        "signals": [[repr(s), s.qualifies, s.remedy] for s in jump.signals],
        "trial_exclusions": repr(jump.trial_exclusions),
    }


def digests(trial, arguments):
    text = tavrolin._analyse_json(trial, **arguments)
    jump = tavrolin.analyse_countermovement_jump(trial, **arguments)
    rendered = json.dumps(canonical_jump(jump, json.loads(text)), sort_keys=True)
    return {
        "document": hashlib.sha256(text.encode("utf-8")).hexdigest(),
        "jump": hashlib.sha256(rendered.encode("utf-8")).hexdigest(),
        "headlines": {name: None if getattr(jump, name) is None
                      else getattr(jump, name).value.hex() for name in HEADLINES},
    }


# Produced by commit 3bf4a8b (see the module docstring).
REFERENCE = {
    "example": {
        "document": "5b6929cf1c8cdd5283212c94a80e9b8b72383a37204f625143c5391baabf69b7",
        "jump": "7e189d55f034385fa111f046a3d73171208b7bfe871dd8fa5ee2bb48fc7e4e19",
        "headlines": {
            "system_weight_newtons": "0x1.4b76dad31fcd2p+9",
            "system_mass_kilograms": "0x1.0e664c0429744p+6",
            "onset_time_seconds": "0x1.93f7ced916873p+0",
            "takeoff_time_seconds": "0x1.2d70a3d70a3d7p+1",
            "time_to_takeoff_seconds": "0x1.8dd2f1a9fbe77p-1",
            "flight_time_seconds": "0x1.05a1cac083127p-1",
            "net_impulse_newton_seconds": "0x1.54367ccbe9b43p+7",
            "takeoff_velocity_meters_per_second": "0x1.421871392e3d2p+1",
            "jump_height_takeoff_frame_meters": "0x1.4a98c5a37d5d4p-2",
            "jump_height_flight_time_meters": "0x1.47c5bf30ee39ap-2",
            "reactive_strength_index_modified": "0x1.a97a7c8c90362p-2",
        },
    },
    "torvik": {
        "document": "30a4c5537d28423d0abb9b62e68ae8af7bf8801f61adb09da51a2fedde305908",
        "jump": "05fb4be464eb0fe7baca5c64b8090cdd25e8d3958217251e291863dfe5288846",
        "headlines": {
            "system_weight_newtons": "0x1.4b86d3f1843c4p+9",
            "system_mass_kilograms": "0x1.0e7353cf0c566p+6",
            "onset_time_seconds": "0x1.93b645a1cac08p+0",
            "takeoff_time_seconds": "0x1.2db22d0e56042p+1",
            "time_to_takeoff_seconds": "0x1.8f5c28f5c28f6p-1",
            "flight_time_seconds": "0x1.049ba5e353f7dp-1",
            "net_impulse_newton_seconds": "0x1.516da17041754p+7",
            "takeoff_velocity_meters_per_second": "0x1.3f6627cea0ef8p+1",
            "jump_height_takeoff_frame_meters": "0x1.4515b0f9da4a8p-2",
            "jump_height_flight_time_meters": "0x1.45363457139aep-2",
            "reactive_strength_index_modified": "0x1.a0c679dddcc88p-2",
        },
    },
    "every_derived": {
        # The jump-type rule measures its dip from onset where onset comes
        # after the weighing window, so it reads movement_onset: its record
        # lists that name among those read (its values are unchanged).
        "document": "7037bbebb620843636f0476bd24be262a3b03c40c95053b55a5cff8d44168b18",
        # value() of the three quantities reported without a number names the
        # refusal behind each (sticking region start and end, reactive strength
        # ratio); every other answer is as the commit above gave it, but for
        # the jump-type rule's names read, as in the document.
        "jump": "c59e4779440ea16be4eaf2c640d31e4f26ba5568433f90fa2269bd945e3b9fcb",
        "headlines": {
            "system_weight_newtons": "0x1.4b76dad31fcd2p+9",
            "system_mass_kilograms": "0x1.0e664c0429744p+6",
            "onset_time_seconds": "0x1.93f7ced916873p+0",
            "takeoff_time_seconds": "0x1.2d70a3d70a3d7p+1",
            "time_to_takeoff_seconds": "0x1.8dd2f1a9fbe77p-1",
            "flight_time_seconds": "0x1.05a1cac083127p-1",
            "net_impulse_newton_seconds": "0x1.54367ccbe9b43p+7",
            "takeoff_velocity_meters_per_second": "0x1.421871392e3d2p+1",
            "jump_height_takeoff_frame_meters": "0x1.4a98c5a37d5d4p-2",
            "jump_height_flight_time_meters": "0x1.478cd8c0f6d5cp-2",
            "reactive_strength_index_modified": "0x1.a5d7f3c1c6331p-2",
        },
    },
}


@needs_data
@pytest.mark.parametrize("name", ["example", "torvik", "every_derived"])
def test_analysis_gives_what_it_gave_before_it_was_made_faster(name):
    trial, arguments = {run[0]: run[1:] for run in runs()}[name]
    got = digests(trial, arguments)
    expected = REFERENCE[name]
    assert got["headlines"] == expected["headlines"]
    assert got["document"] == expected["document"]
    assert got["jump"] == expected["jump"]


# What a kept result is first asked, before anything else is read.
FIRST_READS = {
    "repr": repr,
    "headline": lambda jump: jump.time_to_takeoff_seconds,
    "value": lambda jump: jump.value("system_weight_newtons").provenance,
    "unreported quantity": lambda jump: pytest.raises(tavrolin.ParameterError, jump.value, "x"),
    "record only": lambda jump: (jump.refusals, jump.signals, jump.bound_globals),
}


@needs_data
@pytest.mark.parametrize("first", FIRST_READS)
@pytest.mark.parametrize("name", ["example", "torvik", "every_derived"])
def test_a_kept_result_read_late_answers_as_one_read_at_once(name, first):
    # Results are kept and read long after the call that made them, when the
    # trial and the arguments are gone and other analyses have run.
    trial, arguments = {run[0]: run[1:] for run in runs()}[name]
    document = json.loads(tavrolin._analyse_json(trial, **arguments))
    at_once = tavrolin.analyse_countermovement_jump(trial, **arguments)
    expected = canonical_jump(at_once, document)
    kept = [tavrolin.analyse_countermovement_jump(trial, **arguments) for _ in range(3)]
    del trial, arguments, at_once
    for other_name, other_trial, other_arguments in runs():
        tavrolin.analyse_countermovement_jump(other_trial, **other_arguments)
    for jump in kept:
        FIRST_READS[first](jump)
        assert canonical_jump(jump, document) == expected


def reference_text():
    """`REFERENCE` as this build gives it, as Python to paste into this file."""
    reference = {name: digests(trial, arguments) for name, trial, arguments in runs()}
    return "REFERENCE = " + pprint.pformat(reference, sort_dicts=False, width=100) + "\n"


@needs_data
def test_the_printed_reference_is_the_kept_one():
    printed = subprocess.run([sys.executable, __file__], check=True, capture_output=True,
                             text=True).stdout
    found = {statement.targets[0].id: ast.literal_eval(statement.value)
             for statement in ast.parse(printed).body}
    assert found == {"REFERENCE": REFERENCE}


if __name__ == "__main__":
    print(reference_text(), end="")
