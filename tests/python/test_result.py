import inspect

import pytest

import tavrolin

# ---------------------------------------------------------------------------
# Measured and Provenance, reached through jump_height_from_flight_time, whose
# one step is the whole chain.


@pytest.mark.parametrize("gravity,value,source", [
    # 0.5 * 0.5 * 9.80665 * 0.125 = 0.3064578125
    (None, 0.3064578125, "assumed"),
    # 0.5 * 0.5 * 9.81 * 0.125 = 0.3065625
    (9.81, 0.3065625, "stated"),
])
def test_a_measured_value_and_its_text_forms(gravity, value, source):
    measured = tavrolin.jump_height_from_flight_time(0.5, gravity)
    assert measured.value == value
    assert measured.unit == "meters"
    assert str(measured) == f"{value} meters by jumpheight.takeoff.flight_time"
    assert repr(measured) == (
        f"Measured(value={value}, unit='meters', method_id='jumpheight.takeoff.flight_time')")
    g = 9.80665 if gravity is None else gravity
    assert measured.describe() == (
        f"{value} meters\n"
        f"  jumpheight.takeoff.flight_time {{'flight_time_seconds': 0.5, "
        f"'gravity_meters_per_second_squared': {g}}}\n"
        "  acquisition block incomplete, so this result cannot be declared to match another lab's")
    provenance = measured.provenance
    assert provenance.bound_parameters == {"flight_time_seconds": 0.5,
                                           "gravity_meters_per_second_squared": g}
    assert list(provenance.bound_parameters) == ["flight_time_seconds",
                                                 "gravity_meters_per_second_squared"]
    assert provenance.method_source == "stated"


def test_a_step_without_registry_preset_or_hand_placement():
    p = tavrolin.jump_height_from_flight_time(1.0, registry_version="2026-07-25",
                                              acquisition_complete=True).provenance
    assert p.method_id == "jumpheight.takeoff.flight_time"
    assert (p.registry_version, p.registry_declared_version, p.registry_digest) == ("2026-07-25", None, None)
    assert p.acquisition_complete is True
    assert p.preset is None and p.superseded_by_caller == {}
    assert p.manual_override is False and p.placed_by_hand_at_sample is None
    assert p.enumerated_choices == {} and p.depends_on == []
    assert repr(p) == (
        "Provenance(method_id='jumpheight.takeoff.flight_time', bound_parameters="
        "{'flight_time_seconds': 1, 'gravity_meters_per_second_squared': 9.80665}, "
        "registry_version='2026-07-25', registry_declared_version=None, registry_digest=None, "
        "acquisition_complete=True)")
    flat = p.flattened()
    assert [step.method_id for step in flat] == ["jumpheight.takeoff.flight_time"]
    assert flat[0] is not p
    assert p.parameters_of("jumpheight.takeoff.flight_time") == p.bound_parameters
    assert p.parameters_of("JUMPHEIGHT.takeoff.flight_time") is None
    with pytest.raises(TypeError) as caught:
        p.parameters_of(3)
    assert caught.value.__notes__ == ["while processing 'method_id'"]
    # A complete block leaves out the closing warning.
    assert tavrolin.jump_height_from_flight_time(1.0, acquisition_complete=True).describe().count("\n") == 1


def test_each_read_builds_a_new_object():
    measured = tavrolin.jump_height_from_flight_time(0.5)
    assert measured.provenance is not measured.provenance
    parameters = measured.provenance.bound_parameters
    parameters["flight_time_seconds"] = 9.0
    assert measured.provenance.bound_parameters["flight_time_seconds"] == 0.5


def test_jump_height_accepts_only_a_bool_for_acquisition_complete():
    with pytest.raises(TypeError) as caught:
        tavrolin.jump_height_from_flight_time(0.5, acquisition_complete=1)
    assert caught.value.__notes__ == ["while processing 'acquisition_complete'"]


def test_result_docstrings_and_signatures():
    assert tavrolin.Measured.__doc__ == "A value, its unit, and the choices that produced it."
    assert tavrolin.Provenance.__doc__ is None
    assert tavrolin.Measured.describe.__doc__ == (
        "Multi-line account of the value and every choice behind it, upstream steps included.")
    assert tavrolin.Provenance.flattened.__doc__ == (
        "This provenance and every one upstream of it, in one list.\n\n"
        "The parameter that moved a downstream number usually sits on an upstream step: the\n"
        "k that placed onset is on the onset entry, not on the time to takeoff derived from it.")
    assert tavrolin.Measured.unit.__doc__ is None
    assert str(inspect.signature(tavrolin.Provenance.parameters_of)) == "(self, /, method_id)"
    assert str(inspect.signature(tavrolin.Measured.describe)) == "(self, /)"
    assert tavrolin.QualitySignal.__doc__.startswith(
        "One thing the software noticed about a value it is reporting.\n\nA signal is not a refusal.")
    assert tavrolin.Exclusions.__doc__ == "What a step dropped, and under which rule."


# ---------------------------------------------------------------------------
# Exclusions.

def test_exclusions_text_forms():
    zero = tavrolin.Trial([0.0, 1.0], 10, sentinel=tavrolin.Sentinel.zero()).exclusions
    assert repr(zero) == (
        "Exclusions(dropped_samples=1, samples_matching_the_convention=1, "
        "samples_carrying_no_number=0, sentinel_convention='zero', reason='1 sample(s) read the "
        "declared convention and 0 carried no number, all kept in place: removing them would "
        "shift the time base')")
    none = tavrolin.Trial([0.0, 1.0], 10, sentinel=tavrolin.Sentinel.value(7)).exclusions
    assert repr(none) == (
        "Exclusions(dropped_samples=0, samples_matching_the_convention=0, "
        "samples_carrying_no_number=0, sentinel_convention='value(7)', reason=None)")
