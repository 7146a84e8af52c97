"""Derived numbers agree with the arithmetic they stand for.

Each method runs on one small made-up jump whose onset and takeoff are placed
by hand, so that only the derived method is under test; its value is compared
with a plain re-computation from the trace: heights in metres, power in watts,
work in joules, impulse in newton seconds, rates per second, at a sample rate
other than 1000 Hz so that a step of one sample is never taken for a
millisecond.
"""

import json
import math

import pytest

import tavrolin

RATE = 500.0
DT = 1.0 / RATE
G = 9.80665
ONSET, TAKEOFF = 300, 570
WEIGHING = 250  # samples of the weighing window, from the first sample


def jump():
    quiet = [700.0 + (1.0 if i % 2 else -1.0) for i in range(ONSET)]
    dip = [700.0 - 300.0 * math.sin(math.pi * i / 119) for i in range(120)]
    push = [700.0 + 900.0 * math.sin(math.pi * i / 149) for i in range(150)]
    flight = [0.0] * 200
    landing = [700.0 + 1500.0 * math.exp(-i / 20) * math.cos(i / 6) for i in range(100)]
    return quiet + dip + push + flight + landing + [700.0] * 400


FORCE = jump()
N = len(FORCE)
W = math.fsum(FORCE[:WEIGHING]) / WEIGHING
TOUCHDOWN = next(i for i in range(TAKEOFF, N) if FORCE[i] >= W)


def running(values, start, rule="trapezoid"):
    """Cumulative integral from `start`, zero before it."""
    out = [0.0] * len(values)
    for i in range(start + 1, len(values)):
        k = i - start
        if rule == "rectangle":
            out[i] = values[i - 1] * DT + out[i - 1]
        elif rule == "simpson" and k >= 2 and k % 2 == 0:
            out[i] = ((values[i - 1] * 4 + values[i - 2]) + values[i]) * DT / 3 + out[i - 2]
        else:
            out[i] = ((values[i - 1] + values[i]) * 0.5) * DT + out[i - 1]
    return out


def velocity(rule="trapezoid", g=G):
    return running([(f - W) / (W / g) for f in FORCE], ONSET, rule)


V = velocity()
X = running(V, ONSET)
V_TAKEOFF = V[TAKEOFF - 1]
FLIGHT = (TOUCHDOWN - TAKEOFF) * DT


def power(force_term, sign):
    offset = W if force_term == "net" else 0.0
    sigma = 1.0 if sign == "upward_positive" else -1.0
    return [(f - offset) * sigma * v for f, v in zip(FORCE, V)]


def trapezoid_sum(values, a, b):
    total = 0.0
    for i in range(a, b):
        total = ((values[i] + values[i + 1]) * 0.5) * DT + total
    return total


def last_largest(values, a, b):
    k = a
    for i in range(a + 1, b + 1):
        if not values[k] > values[i]:
            k = i
    return k


def phase_rate(force_term, sign):
    p = power(force_term, sign)
    k = last_largest(p, ONSET, TAKEOFF)
    return (p[k] - p[ONSET]) / (DT * (k - ONSET))


def impulse(start, end, offset):
    return sum((FORCE[i] + FORCE[i + 1]) * 0.5 - offset for i in range(start, end - 1)) * DT


def ankle_corrected(takeoff_degrees, landing_degrees, stature):
    a, f, m = 0.039, 0.152, 0.787
    lever = math.hypot(a * stature, stature * (f * m))
    phi = math.degrees(math.atan2(a, f * m))
    lift = (math.sin(math.radians(takeoff_degrees + phi)) * lever
            - math.sin(math.radians(landing_degrees + phi)) * lever)
    flight = FLIGHT * FLIGHT * G
    return (1 - lift * 2 / flight) ** 2 * (0.125 * flight)


def stable_after_landing(band_pct, dwell_seconds):
    half = band_pct * W / 100
    dwell = round(dwell_seconds * RATE)
    count = 0
    for i in range(TOUCHDOWN, N):
        count = count + 1 if W - half <= FORCE[i] <= W + half else 0
        if count == dwell:
            return (i - TOUCHDOWN) * DT
    raise AssertionError("the made-up jump settles within the recording")


MOVEMENT = dict(phase="movement")
NET_UP = dict(force_term="net", sign_convention="upward_positive")
CASES = [
    ("jump_height.takeoff_frame", "jumpheight.takeoff.peak_velocity.mirtel2018", {}, {},
     "jump_height_from_takeoff_meters", max(V) ** 2 / (2 * G)),
    ("jump_height.takeoff_frame", "jumpheight.takeoff.work_energy", {}, {},
     "jump_height_from_takeoff_meters",
     trapezoid_sum([(f - W) * v for f, v in zip(FORCE, V)], ONSET, TAKEOFF - 1) / W),
    ("jump_height.takeoff_frame", "jumpheight.flight_time.ankle_angle_corrected",
     dict(ankle_angle_at_takeoff_degrees=30.0, ankle_angle_at_landing_degrees=10.0,
          stature_m=1.8), {},
     "jump_height_from_takeoff_meters", ankle_corrected(30.0, 10.0, 1.8)),
    ("jump_height.takeoff_frame", "jumpheight.dj.box_height_as_drop_height",
     dict(box_height_m=0.05), {}, "jump_height_from_takeoff_meters",
     (V_TAKEOFF - math.sqrt(0.05 * 2 * G)) ** 2 / (2 * G)),
    ("jump_height.standing_frame", "jumpheight.standing.double_integration", {}, {},
     "jump_height_from_standing_meters", max(X[ONSET:TOUCHDOWN + 1])),
    ("jump_height.standing_frame", "jumpheight.standing.tov_plus_displacement", {}, {},
     "jump_height_from_standing_meters", X[TAKEOFF - 1] + V_TAKEOFF ** 2 / (2 * G)),
    ("jump_height.standing_frame",
     "jumpheight.standing.flight_time_anthropometric_correction.pelsk2020",
     dict(foot_length_m=0.26, sole_thickness_m=0.01, ankle_height_m=0.07), {},
     "jump_height_from_standing_meters",
     G * FLIGHT ** 2 / 8 + (0.88 * 0.787 * 0.26 + 0.01 - 0.07)),
    ("jump_height.undeclared", "jumpheight.flight_phase_displacement.vald_impdis", {}, {},
     "jump_height_undeclared_frame_meters", max(X[TAKEOFF:TOUCHDOWN + 1])),
    ("jump_height.undeclared", "jumpheight.min_of_ft_and_tov.labanalysis", {}, {},
     "jump_height_undeclared_frame_meters", min(G * FLIGHT ** 2 / 8, V_TAKEOFF ** 2 / (2 * G))),
    ("reactive_strength_index", "rsimod.jh_ft_over_ttt", {}, {},
     "reactive_strength_index_modified", G * FLIGHT ** 2 / 8 / ((TAKEOFF - ONSET) * DT)),
    ("reactive_strength_ratio", "ratio.ft_over_ttt.cmj", dict(vendor_name=1.0),
     dict(vendor_name="any"), "reactive_strength_ratio", FLIGHT / ((TAKEOFF - ONSET) * DT)),
    ("time_to_takeoff", "time_to_takeoff.onset_to_takeoff", {}, {},
     "time_to_takeoff_seconds", (TAKEOFF - ONSET) * DT),
    ("time_to_stabilisation", "tts.band_and_dwell.morvath",
     dict(band_pct=5.0, dwell_seconds=0.2), {},
     "time_to_stabilisation_seconds", stable_after_landing(5.0, 0.2)),
    ("net_impulse", "integration.rule.rectangle", {}, {}, "net_impulse_newton_seconds",
     W / G * velocity("rectangle")[TAKEOFF - 1]),
    ("net_impulse", "integration.rule.simpson", {}, {}, "takeoff_velocity_meters_per_second",
     velocity("simpson")[TAKEOFF - 1]),
    ("epoch_impulse", "impulse.epoch_from_onset", dict(epoch_ms=100.0),
     dict(convention="net"), "epoch_impulse_newton_seconds",
     impulse(ONSET, ONSET + 50 + 1, W)),
    ("epoch_impulse", "impulse.epoch_from_onset", dict(epoch_ms=100.0),
     dict(convention="gross"), "epoch_impulse_newton_seconds",
     impulse(ONSET, ONSET + 50 + 1, 0.0)),
    ("mechanical_power.peak", "power.peak.instantaneous", MOVEMENT, NET_UP, "peak_power_watts",
     max(power("net", "upward_positive")[ONSET:TAKEOFF + 1])),
    ("mechanical_power.peak", "power.peak.instantaneous",
     MOVEMENT, dict(force_term="total", sign_convention="downward_positive"),
     "peak_power_watts", max(power("total", "downward_positive")[ONSET:TAKEOFF + 1])),
    ("mechanical_power.mean", "power.mean.phase", MOVEMENT, NET_UP, "mean_power_watts",
     trapezoid_sum(power("net", "upward_positive"), ONSET, TAKEOFF)
     / (DT * (TAKEOFF - ONSET))),
    ("mechanical_power.peak", "power.peak_from_height.durnap", {}, {}, "peak_power_watts",
     math.sqrt(G * FLIGHT ** 2 / 8) * (W / G * math.sqrt(4.9)) * 9.81),
    ("mechanical_power.peak", "power.peak_from_height.regression",
     dict(population="ruvanto2002"), {}, "peak_power_watts",
     -666.3 + (W / G * 14.74 + 1925.72 * (G * FLIGHT ** 2 / 8))),
    ("mechanical_power.peak", "power.peak_from_height.regression",
     dict(population="velquar1991"), {}, "peak_power_watts",
     -1822.0 + (W / G * 36.0 + 61.9 * 100 * (G * FLIGHT ** 2 / 8))),
    ("mechanical_work", "work.integral_power_dt", MOVEMENT, NET_UP, "mechanical_work_joules",
     trapezoid_sum(power("net", "upward_positive"), ONSET, TAKEOFF)),
    ("mechanical_work", "work.single_force_displacement_product", dict(phase="movement"), {},
     "mechanical_work_joules", max(FORCE[ONSET:TAKEOFF + 1]) * (X[TAKEOFF] - X[ONSET])),
    ("rate_of_power_development", "rpd.phase_anchored", MOVEMENT, NET_UP,
     "rate_of_power_development_watts_per_second", phase_rate("net", "upward_positive")),
]


@pytest.fixture(scope="module")
def registry():
    return tavrolin.Registry.load()


def analyse(registry, construct, method_id, values, options):
    stated = {"derived_options": {construct: options}} if options else {}
    document = tavrolin._analyse_json(
        tavrolin.Trial(FORCE, RATE),
        weighing_epoch=registry.method("bwepoch.fixed_window").bind(),
        weighing_parameters={"duration": WEIGHING / RATE},
        onset=registry.method("onset.threshold.noise_relative").bind(),
        takeoff=registry.method("takeoff.threshold.absolute_force").bind(),
        onset_index=ONSET, takeoff_index=TAKEOFF,
        derived={construct: registry.method(method_id).bind(**values),
                 # The settling after landing is timed from the placed landing.
                 "landing": registry.method("landing.threshold.tied_to_takeoff").bind()},
        **stated)
    return json.loads(document)["ok"]


def test_the_made_up_jump_is_placed_where_it_was_made(registry):
    document = analyse(registry, "time_to_takeoff", "time_to_takeoff.onset_to_takeoff", {}, {})
    assert (document["onset_index"], document["takeoff_index"],
            document["touchdown_index"]) == (ONSET, TAKEOFF, TOUCHDOWN)
    assert document["levels"]["system_weight_newtons"] == pytest.approx(W, rel=1e-12)


@pytest.mark.parametrize("construct, method_id, values, options, key, expected", CASES,
                         ids=[f"{case[1]}-{case[4]}" for case in CASES])
def test_a_derived_number_is_the_arithmetic_it_stands_for(registry, construct, method_id, values,
                                                          options, key, expected):
    document = analyse(registry, construct, method_id, values, options)
    reported = [metric for metric in document["metrics"] if metric["key"] == key]
    assert reported, document["warnings"]
    assert reported[-1]["value"] == pytest.approx(expected, rel=1e-9, abs=1e-12)
