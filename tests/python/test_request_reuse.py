"""Calls naming the same registry objects again answer as the first call did.

A call that names only registry objects (bound methods and a preset) has its
request kept for the next call naming the same objects. These tests run
sequences of such calls, interleaved with calls naming other objects, other
values or nothing, and compare every answer with the one a call on objects
made afresh gives: the document byte for byte, the headline values bit for
bit, and refusals by class and text.
"""

import gc
import pathlib

import pytest

import tavrolin

REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"

HEADLINES = ["system_weight_newtons", "onset_time_seconds", "takeoff_time_seconds",
             "jump_height_takeoff_frame_meters", "jump_height_flight_time_meters"]

REGISTRY = tavrolin.Registry.load()

# Each makes a call's keyword arguments from new objects.
CALLS = {
    "example": lambda: dict(preset=REGISTRY.preset("travesk2014"),
                            takeoff=REGISTRY.method("takeoff.threshold.absolute_force").bind()),
    "preset_alone": lambda: dict(preset=REGISTRY.preset("torvik")),
    # The preset binds another takeoff rule: the request is refused.
    "preset_against_takeoff": lambda: dict(
        preset=REGISTRY.preset("torvik"),
        takeoff=REGISTRY.method("takeoff.threshold.absolute_force").bind()),
    # No weighing rule: the run is refused.
    "takeoff_alone": lambda: dict(takeoff=REGISTRY.method("takeoff.threshold.absolute_force").bind()),
    "nothing_named": lambda: dict(),
    # Values beside the objects: never kept.
    "example_with_values": lambda: dict(preset=REGISTRY.preset("travesk2014"),
                                        takeoff=REGISTRY.method("takeoff.threshold.absolute_force").bind(),
                                        body_mass_kilograms=70.0, gravity_meters_per_second_squared=9.81),
    "example_with_none": lambda: dict(preset=REGISTRY.preset("travesk2014"),
                                      takeoff=REGISTRY.method("takeoff.threshold.absolute_force").bind(),
                                      onset=None, body_mass_kilograms=None),
}


@pytest.fixture(scope="module")
def trial():
    return tavrolin.read_force_file(SAMPLE, sample_rate_hz=1000.0, delimiter="whitespace",
                                    force_column=0)


def answer(trial, arguments):
    """The document and headline values of one call, or its refusal."""
    try:
        document = tavrolin._analyse_json(trial, **arguments)
        jump = tavrolin.analyse_countermovement_jump(trial, **arguments)
    except Exception as error:  # the refusal is the answer
        return ("refused", type(error).__name__, str(error))
    values = []
    for name in HEADLINES:
        value = getattr(jump, name)
        values.append(None if value is None else value.value.hex())
    return ("answered", document, tuple(values), repr(jump), tuple(jump.assumed_parameters))


@pytest.fixture(scope="module")
def fresh(trial):
    """Every call's answer on objects made for it alone."""
    answers = {}
    for name, make in CALLS.items():
        answers[name] = answer(trial, make())
        # A different call in between, so that no answer comes from a kept request.
        answer(trial, dict(preset=REGISTRY.preset("travesk2014"), body_mass_kilograms=80.0))
    return answers


SEQUENCES = [
    ["example", "example", "preset_alone", "example", "example"],
    ["preset_alone", "preset_against_takeoff", "preset_alone", "preset_against_takeoff"],
    ["takeoff_alone", "example", "takeoff_alone", "nothing_named", "example"],
    ["example_with_values", "example", "example_with_values", "example_with_none", "example"],
]


@pytest.mark.parametrize("sequence", SEQUENCES, ids=lambda s: "-".join(s))
@pytest.mark.parametrize("objects", ["held", "made_each_call"])
def test_a_call_answers_as_on_fresh_objects(trial, fresh, sequence, objects):
    held = {name: CALLS[name]() for name in set(sequence)}
    for name in sequence:
        arguments = held[name] if objects == "held" else CALLS[name]()
        assert answer(trial, arguments) == fresh[name], name
        # Objects dropped between calls free their places for new ones.
        if objects == "made_each_call":
            del arguments
            gc.collect()
