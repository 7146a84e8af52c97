import inspect
import math
import pathlib

import pytest

import tavrolin

DATA = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "data"
needs_data = pytest.mark.skipif(not DATA.is_dir(), reason=f"the shared recordings are not at {DATA}")

NAN = float("nan")
INF = float("inf")

# ---------------------------------------------------------------------------
# Jump height from a flight time.


def test_jump_height_reads_numbers_through_float():
    # 2 * 2 * 10 * 0.125 = 5
    measured = tavrolin.jump_height_from_flight_time(2, 10)
    assert measured.value == 5.0
    assert measured.provenance.bound_parameters == {
        "flight_time_seconds": 2.0, "gravity_meters_per_second_squared": 10.0}


@pytest.mark.parametrize("arguments,parameter,message", [
    ((0.0,), "flight_time_seconds",
     "flight_time_seconds does not accept 0: it takes a finite flight time above zero"),
    ((-0.5,), "flight_time_seconds",
     "flight_time_seconds does not accept -0.5: it takes a finite flight time above zero"),
    ((INF,), "flight_time_seconds",
     "flight_time_seconds does not accept inf: it takes a finite flight time above zero"),
    ((NAN,), "flight_time_seconds",
     "flight_time_seconds does not accept NaN: it takes a finite flight time above zero"),
    ((0.5, 0), "gravity_meters_per_second_squared",
     "gravity_meters_per_second_squared does not accept 0: it takes a finite gravity above zero"),
    ((0.5, -9.81), "gravity_meters_per_second_squared",
     "gravity_meters_per_second_squared does not accept -9.81: it takes a finite gravity above zero"),
    ((0.5, -INF), "gravity_meters_per_second_squared",
     "gravity_meters_per_second_squared does not accept -inf: it takes a finite gravity above zero"),
    ((0.5, NAN), "gravity_meters_per_second_squared",
     "gravity_meters_per_second_squared does not accept NaN: it takes a finite gravity above zero"),
    # The flight time is checked first.
    ((-1.0, -1.0), "flight_time_seconds",
     "flight_time_seconds does not accept -1: it takes a finite flight time above zero"),
    # Finite flight times whose g t^2 / 8 passes the largest number.
    ((1e300,), "flight_time_seconds",
     f"flight_time_seconds does not accept 1{'0' * 300}: it takes a flight time whose height "
     "g t^2 / 8 under a gravity of 9.80665 m/s^2 is a finite number"),
    ((1e154, 1e10), "flight_time_seconds",
     f"flight_time_seconds does not accept 1{'0' * 154}: it takes a flight time whose height "
     "g t^2 / 8 under a gravity of 10000000000 m/s^2 is a finite number"),
])
def test_a_flight_time_or_gravity_without_a_height_is_refused(arguments, parameter, message):
    with pytest.raises(tavrolin.ParameterError) as caught:
        tavrolin.jump_height_from_flight_time(*arguments)
    error = caught.value
    assert str(error) == message
    assert (error.code, error.method_id, error.parameter) == (
        "value_not_accepted", "jumpheight.takeoff.flight_time", parameter)
    assert len(error.available) == 1 and error.available[0] in message


@pytest.mark.parametrize("keywords,name", [
    (dict(flight_time_seconds="0.5"), "flight_time_seconds"),
    (dict(flight_time_seconds=0.5, gravity_meters_per_second_squared="g"),
     "gravity_meters_per_second_squared"),
    (dict(flight_time_seconds=0.5, registry_version=2026), "registry_version"),
    (dict(flight_time_seconds=0.5, acquisition_complete=1), "acquisition_complete"),
    (dict(flight_time_seconds=0.5, acquisition_complete=None), "acquisition_complete"),
])
def test_jump_height_argument_types(keywords, name):
    with pytest.raises(TypeError) as caught:
        tavrolin.jump_height_from_flight_time(**keywords)
    assert caught.value.__notes__ == [f"while processing '{name}'"]


# ---------------------------------------------------------------------------
# The landing-shape functions on made-up traces. W = 1000 N at 1000 Hz with the
# rule's fixed settings: runs below 20 N; rise window 600 samples, slope span
# 10 samples, minimum run 8 samples, bridged gap 20 samples.

W = 1000.0
RATE = 1000.0


def standing(n):
    return [W] * n


# The run is samples 100 to 149 and ends at 150 (20 N); the force then steps
# to 3000 N. The force smoothed over 10 samples stops rising ten steps in, so
# the peak is 10 samples after the run's end (sample 160, 0.01 s); the rise is
# 3000 - 20 = 2980 N, and every sample after the first is full, so the
# fullness is 10 / 11; the steepest slope over 10 samples is (3000 - 20) N /
# 0.01 s = 298000 N/s = 298 body weights per second; the peak is 3 W.
STEP_LANDING = standing(100) + [0.0] * 50 + [20.0] + [3000.0] * 700
STEP_SHAPE = {"rise_fullness": 10 / 11, "peak_rise_rate_bodyweights_per_second": 298.0,
              "peak_bodyweights": 3.0, "rise_seconds": 0.01, "peak_sample": 160}

# A slow push from 20 N to 2000 N over 0.3 s rises 66 N per 10 ms at most: 6.6
# body weights per second, far below the floor of 20.
SLOW_PUSH = standing(100) + [0.0] * 50 + [20.0 + 1980.0 * k / 300 for k in range(300)] + [2000.0] * 400


def test_rise_after_run_reads_the_step_of_a_landing():
    shape = tavrolin.rise_after_run(STEP_LANDING, 150, W, RATE)
    assert list(shape) == list(STEP_SHAPE)
    assert shape["peak_rise_rate_bodyweights_per_second"] == pytest.approx(298.0, rel=1e-12)
    assert {k: v for k, v in shape.items() if k != "peak_rise_rate_bodyweights_per_second"} == {
        k: v for k, v in STEP_SHAPE.items() if k != "peak_rise_rate_bodyweights_per_second"}
    assert type(shape["peak_sample"]) is int
    assert tavrolin.rise_looks_like_a_landing(shape["peak_rise_rate_bodyweights_per_second"],
                                              shape["peak_bodyweights"])


@pytest.mark.parametrize("samples,end,weight,why", [
    ([], 0, W, "an empty trace"),
    (STEP_LANDING, 150, 0.0, "a weight of zero"),
    (STEP_LANDING, 150, -W, "a weight below zero"),
    (STEP_LANDING, 150, NAN, "a weight without a number"),
    (STEP_LANDING, len(STEP_LANDING) - 2, W, "two samples from the run's end to the trace's"),
    (STEP_LANDING, len(STEP_LANDING), W, "a run end at the end of the trace"),
    (STEP_LANDING, 2**64 - 1, W, "the largest run end there is"),
    (standing(100) + [0.0] * 50 + [20.0] + [209.0] * 700, 150, W, "a rise of 189 N is below 0.2 W"),
])
def test_no_rise_to_read(samples, end, weight, why):
    assert tavrolin.rise_after_run(samples, end, weight, RATE) is None, why


# Not positive; or so large that every window counted in samples saturates at
# the largest count, so no run is long enough to keep.
@pytest.mark.parametrize("rate", [0.0, -RATE, NAN, INF, 1e300])
def test_a_rate_without_usable_windows_finds_nothing(rate):
    assert tavrolin.classify_low_force_runs(STEP_LANDING, W, 20.0, rate) == []
    assert tavrolin.takeoff_by_landing_shape(STEP_LANDING, W, 20.0, rate) == (None, 0)
    assert tavrolin.rise_after_run(STEP_LANDING, 150, W, rate) is None


def test_an_empty_trace():
    assert tavrolin.classify_low_force_runs([], W, 20.0, RATE) == []
    assert tavrolin.takeoff_by_landing_shape([], W, 20.0, RATE) == (None, 0)


def test_classify_low_force_runs_gives_each_run_its_verdict():
    landing = tavrolin.classify_low_force_runs(STEP_LANDING, W, 20.0, RATE)
    assert len(landing) == 1
    run = landing[0]
    assert list(run) == ["start_sample", "end_sample", "duration_seconds", "ends_the_recording",
                         "is_flight", "shape"]
    assert (run["start_sample"], run["end_sample"], run["duration_seconds"]) == (100, 150, 0.05)
    assert run["ends_the_recording"] is False and run["is_flight"] is True
    assert run["shape"] == tavrolin.rise_after_run(STEP_LANDING, 150, W, RATE)

    push = tavrolin.classify_low_force_runs(SLOW_PUSH, W, 20.0, RATE)[0]
    assert push["is_flight"] is False and push["shape"] is not None
    assert push["shape"]["peak_rise_rate_bodyweights_per_second"] < 20.0
    assert tavrolin.takeoff_by_landing_shape(SLOW_PUSH, W, 20.0, RATE) == (None, 0)


def test_a_run_that_reaches_the_end_of_the_recording_never_places_takeoff():
    in_the_air = standing(100) + [0.0] * 50
    assert tavrolin.classify_low_force_runs(in_the_air, W, 20.0, RATE) == [{
        "start_sample": 100, "end_sample": 150, "duration_seconds": 0.05,
        "ends_the_recording": True, "is_flight": False, "shape": None}]
    assert tavrolin.takeoff_by_landing_shape(in_the_air, W, 20.0, RATE) == (None, 0)


def test_two_landings_place_takeoff_on_the_first_and_count_both():
    twice = (standing(100) + [0.0] * 50 + [20.0] + [3000.0] * 100
             + standing(100) + [0.0] * 50 + [20.0] + [3000.0] * 700)
    assert tavrolin.takeoff_by_landing_shape(twice, W, 20.0, RATE) == (100, 2)
    runs = tavrolin.classify_low_force_runs(twice, W, 20.0, RATE)
    assert [(r["start_sample"], r["end_sample"], r["is_flight"]) for r in runs] == [
        (100, 150, True), (351, 401, True)]


def test_short_gaps_are_bridged_and_short_runs_dropped():
    # A 20-sample gap at 50 N (under 0.1 W = 100 N) joins two runs; a 7-sample
    # run is too short to keep.
    bridged = standing(100) + [0.0] * 30 + [50.0] * 20 + [0.0] * 30 + standing(10)
    short = standing(100) + [0.0] * 7 + standing(100)
    assert [(r["start_sample"], r["end_sample"]) for r in
            tavrolin.classify_low_force_runs(bridged, W, 20.0, RATE)] == [(100, 180)]
    assert tavrolin.classify_low_force_runs(short, W, 20.0, RATE) == []


@pytest.mark.parametrize("rate,peak,answer", [
    (20.0, 0.5, True),
    (20, 1, True),
    (19.999, 0.5, False),
    (20.0, 0.4999, False),
    (INF, INF, True),
    (NAN, 1.0, False),
    (100.0, NAN, False),
])
def test_rise_looks_like_a_landing(rate, peak, answer):
    assert tavrolin.rise_looks_like_a_landing(rate, peak) is answer


def test_a_numpy_array_reads_like_a_list():
    numpy = pytest.importorskip("numpy")
    array = numpy.array(STEP_LANDING)
    assert tavrolin.classify_low_force_runs(array, W, 20.0, RATE) == \
        tavrolin.classify_low_force_runs(STEP_LANDING, W, 20.0, RATE)
    assert tavrolin.takeoff_by_landing_shape(array.astype("int64"), W, 20, 1000) == (100, 1)


@pytest.mark.parametrize("call,name,kind", [
    (lambda: tavrolin.classify_low_force_runs("1 2 3", W, 20.0, RATE), "vertical_force_newtons", TypeError),
    (lambda: tavrolin.classify_low_force_runs(5.0, W, 20.0, RATE), "vertical_force_newtons", TypeError),
    (lambda: tavrolin.takeoff_by_landing_shape([1.0, "2"], W, 20.0, RATE), "vertical_force_newtons",
     TypeError),
    (lambda: tavrolin.takeoff_by_landing_shape([1.0], None, 20.0, RATE), "system_weight_newtons", TypeError),
    (lambda: tavrolin.classify_low_force_runs([1.0], W, "20", RATE), "threshold_newtons", TypeError),
    (lambda: tavrolin.rise_after_run([1.0], 1.5, W, RATE), "run_end_sample", TypeError),
    (lambda: tavrolin.rise_after_run([1.0], -1, W, RATE), "run_end_sample", OverflowError),
    (lambda: tavrolin.rise_after_run([1.0], 2**64, W, RATE), "run_end_sample", OverflowError),
    (lambda: tavrolin.rise_after_run([1.0], 0, W, "fast"), "sample_rate_hz", TypeError),
    (lambda: tavrolin.rise_looks_like_a_landing(20.0, None), "peak_bodyweights", TypeError),
])
def test_argument_errors_name_the_argument(call, name, kind):
    with pytest.raises(kind) as caught:
        call()
    assert caught.value.__notes__ == [f"while processing '{name}'"]


FOUR = ["vertical_force_newtons", "system_weight_newtons", "threshold_newtons", "sample_rate_hz"]


@pytest.mark.parametrize("function,names,doc", [
    (tavrolin.jump_height_from_flight_time,
     ["flight_time_seconds", "gravity_meters_per_second_squared", "registry_version",
      "acquisition_complete"],
     "Jump height from a flight time, in metres.\n"),
    (tavrolin.takeoff_by_landing_shape, FOUR,
     "Takeoff by the shape of the rise out of each low-force run, and how many landings the\n"),
    (tavrolin.classify_low_force_runs, FOUR,
     "Every low-force run in a trace, with the shape of the rise out of it and the verdict that\n"),
    (tavrolin.rise_after_run,
     ["vertical_force_newtons", "run_end_sample", "system_weight_newtons", "sample_rate_hz"],
     "The shape numbers for the rise out of one run, or nothing when there is no rise to read."),
    (tavrolin.rise_looks_like_a_landing, ["peak_rise_rate_bodyweights_per_second", "peak_bodyweights"],
     "Whether a rise read by `rise_after_run` is a collision rather than a muscular push."),
])
def test_signatures_and_docstrings(function, names, doc):
    parameters = inspect.signature(function).parameters.values()
    assert [p.name for p in parameters] == names
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in parameters)
    assert function.__doc__.startswith(doc)
    if function is tavrolin.jump_height_from_flight_time:
        assert [p.default for p in parameters][1:] == [None, None, False]
    else:
        assert all(p.default is inspect.Parameter.empty for p in parameters)


def test_keywords_reach_the_landing_shape_functions():
    assert tavrolin.takeoff_by_landing_shape(
        sample_rate_hz=RATE, threshold_newtons=20.0, system_weight_newtons=W,
        vertical_force_newtons=STEP_LANDING) == (100, 1)


# ---------------------------------------------------------------------------
# Real recordings (see the data folder's README), 1000 Hz, single plate. The
# runs below 20 N are read off the file with a plain threshold, independently
# of the rule: the countermovement jump leaves the plate at sample 2355 and is
# back at or above 20 N at 2866; the drop jump starts on the box, below 20 N
# from sample 0 until the drop lands at 1894 (a two-sample dip at 1895 is too
# short to count), and the jump itself is in the air from 2146 to 2633. W is
# the mean of the last, quiet, second of standing.


def recording(name):
    return [float(line) for line in (DATA / name).read_text().split()]


def raw_runs(samples, threshold):
    runs, start = [], None
    for i, x in enumerate(samples + [threshold]):
        if x < threshold and start is None:
            start = i
        elif x >= threshold and start is not None:
            runs.append((start, i))
            start = None
    return runs


@needs_data
@pytest.mark.parametrize("name,flights,takeoff", [
    ("cmj-single-plate-1000hz.txt", [(2355, 2866)], 2355),
    # The fall from the box ends in a landing too, so the first landing-ended
    # run is the hang before the drop and the count of two says so.
    ("drop-jump-single-plate-1000hz.txt", [(0, 1894), (2146, 2633)], 0),
])
def test_real_recordings(name, flights, takeoff):
    samples = recording(name)
    assert len(samples) == 5000
    weight = math.fsum(samples[4000:]) / 1000
    assert 660 < weight < 670
    kept = [run for run in raw_runs(samples, 20.0) if run[1] - run[0] >= 8]
    assert kept == flights

    runs = tavrolin.classify_low_force_runs(samples, weight, 20.0, 1000)
    assert [(r["start_sample"], r["end_sample"]) for r in runs] == flights
    for run in runs:
        assert run["is_flight"] and not run["ends_the_recording"]
        shape = run["shape"]
        end, peak = run["end_sample"], shape["peak_sample"]
        # The peak lies inside the rise window, and is reported in body weights.
        assert end < peak < end + 600
        assert shape["rise_seconds"] == (peak - end) / 1000
        assert shape["peak_bodyweights"] == max(samples[end:peak + 1]) / weight
        assert shape["peak_bodyweights"] > 3 and shape["peak_rise_rate_bodyweights_per_second"] > 20
        assert 0 < shape["rise_fullness"] < 1
        assert tavrolin.rise_after_run(samples, end, weight, 1000) == shape
    assert tavrolin.takeoff_by_landing_shape(samples, weight, 20.0, 1000) == (takeoff, len(flights))
