import math
import pathlib
import shutil

import pytest

import tavrolin

REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"
SOURCES = REPO / "src" / "registry" / "sources"
NOISE_ONSET = "onset.threshold.noise_relative"


@pytest.fixture(scope="module")
def registry():
    return tavrolin.Registry.load()


@pytest.fixture(scope="module")
def trial():
    return tavrolin.read_force_file(SAMPLE, sample_rate_hz=1000, delimiter="\0", force_column=0)


def spine(registry, onset=None):
    return dict(weighing_epoch=registry.method("bwepoch.fixed_window").bind(),
                onset=onset or registry.method(NOISE_ONSET).bind(),
                takeoff=registry.method("takeoff.threshold.absolute_force").bind())


def refused(call):
    with pytest.raises(tavrolin.ParameterError) as caught:
        call()
    e = caught.value
    return str(e), getattr(e, "code", None), e.method_id, e.parameter


def folder_saying(tmp_path, path, old, new):
    """A copy of the compiled-in registry sources with one line of one file changed."""
    folder = tmp_path / "registry"
    shutil.copytree(SOURCES, folder)
    text = (folder / path).read_text()
    assert text.count(old) == 1
    (folder / path).write_text(text.replace(old, new))
    return tavrolin.Registry.load(folder)


# A number without a value, stated or defaulted wherever a rule can be given
# one, is refused with the one sentence and code the parameter maps give.
@pytest.mark.parametrize("value,shown", [(math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")])
def test_a_number_without_a_value_is_refused_alike_wherever_it_is_given(registry, trial, tmp_path,
                                                                        value, shown):
    expected = (f"k must be a finite number, got {shown}", "parameter_not_finite", NOISE_ONSET, "k")
    by_the_maps = refused(lambda: tavrolin.analyse_countermovement_jump(
        trial, **spine(registry), onset_parameters={"k": value}))
    assert by_the_maps == expected
    assert refused(lambda: registry.method(NOISE_ONSET).bind(k=value)) == expected
    text = repr(value)  # nan, inf and -inf, as TOML spells them
    defaulted = folder_saying(tmp_path, "methods/onset.toml", "default = 5.0\ndefault_source = "
                              '"travesk2014"', f"default = {text}\ndefault_source = \"travesk2014\"")
    assert refused(lambda: defaulted.method(NOISE_ONSET).bind()) == expected
    # The folder's other entries still bind.
    defaulted.method("bwepoch.fixed_window").bind()


@pytest.mark.parametrize("value,shown", [(math.nan, "NaN"), (math.inf, "inf")])
def test_a_preset_stating_a_number_without_a_value_is_refused(trial, tmp_path, value, shown):
    registry = folder_saying(tmp_path, "presets/travesk2014.toml", "k = 5.0,", f"k = {value!r},")
    spine_ = spine(registry)
    del spine_["onset"], spine_["weighing_epoch"]
    assert refused(lambda: tavrolin.analyse_countermovement_jump(
        trial, **spine_, preset=registry.preset("travesk2014"))) == (
        f"k must be a finite number, got {shown}", "parameter_not_finite", NOISE_ONSET, "k")


def test_an_int_past_the_range_of_a_float_is_told_it_is_too_large(registry):
    assert refused(lambda: registry.method(NOISE_ONSET).bind(k=10 ** 400)) == (
        f"{NOISE_ONSET}(k) must be a number, got an int too large for a float", None, NOISE_ONSET,
        "k")


# The stand-alone pieces of the landing-shape rule refuse a threshold without
# a number, which no sample would cross.
@pytest.mark.parametrize("helper", [tavrolin.classify_low_force_runs,
                                    tavrolin.takeoff_by_landing_shape])
@pytest.mark.parametrize("value,shown", [(math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")])
def test_the_landing_shape_helpers_refuse_a_threshold_without_a_number(helper, value, shown):
    forces = [float(x) for x in SAMPLE.read_text().split()]
    helper(forces, 700.0, 20.0, 1000.0)
    assert refused(lambda: helper(forces, 700.0, value, 1000.0)) == (
        f"threshold_newtons must be a finite number, got {shown}", "parameter_not_finite", "",
        "threshold_newtons")
