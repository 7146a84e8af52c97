"""Write the sample countermovement jump, `sample-cmj-1000hz.txt`, beside this script.

The trace comes from a simple physical model of one jump by a 75 kg athlete,
sampled at 1000 Hz: quiet standing, unweighting, braking and propulsion, a
flight whose length follows from the takeoff velocity, a landing impact that
settles back to standing, and Gaussian plate noise. The propulsive push is
scaled so that the net impulse gives the chosen takeoff velocity, so the
figures below are what an analysis of the file should come close to:

    takeoff velocity 2.6 m/s  ->  jump height v^2 / 2g = 0.3447 m
    flight time 2v / g = 0.5303 s  ->  jump height g t^2 / 8 = 0.3447 m
"""

import math
import pathlib
import random

RATE_HZ = 1000.0
MASS_KG = 75.0
GRAVITY = 9.80665
TAKEOFF_VELOCITY = 2.6
NOISE_NEWTONS = 2.5
SEED = 20261212


def bell(u: float) -> float:
    """A smooth bump over 0 <= u <= 1 that starts and ends at zero."""
    return math.sin(math.pi * u) ** 2


def samples(duration_s: float) -> range:
    return range(int(round(duration_s * RATE_HZ)))


def model() -> list[float]:
    weight = MASS_KG * GRAVITY
    dt = 1.0 / RATE_HZ
    force: list[float] = []

    force += [weight for _ in samples(1.5)]  # quiet standing

    unweighting_s, push_s, release_s = 0.30, 0.42, 0.06
    unweighting = [weight - 0.55 * weight * bell(i / (len(samples(unweighting_s)) - 1))
                   for i in samples(unweighting_s)]
    release = [weight * (1.0 - (i + 1) / len(samples(release_s))) for i in samples(release_s)]

    # Net impulse = m * v at takeoff: solve for the height of the push.
    n_push = len(samples(push_s))
    shape = [bell(i / (n_push - 1)) for i in range(n_push)]
    other = sum(f - weight for f in unweighting + release) * dt
    amplitude = (MASS_KG * TAKEOFF_VELOCITY - other) / (sum(shape) * dt)
    push = [weight + amplitude * s for s in shape]
    force += unweighting + push + release

    flight_s = 2.0 * TAKEOFF_VELOCITY / GRAVITY
    force += [0.0 for _ in samples(flight_s)]

    impact_s = 0.35
    n_impact = len(samples(impact_s))
    for i in range(n_impact):
        u = i / (n_impact - 1)
        # A sharp rise to about 3.5 body weights, settling back to standing.
        force.append(weight + 2.5 * weight * math.exp(-u * 9.0) * min(1.0, u * 25.0))
    # Shorter than a one-second weighing window, so a search for the quietest
    # second finds the standing before the jump, as on a real recording.
    force += [weight for _ in samples(0.6)]

    noise = random.Random(SEED)
    return [f + noise.gauss(0.0, NOISE_NEWTONS) for f in force]


def main() -> None:
    path = pathlib.Path(__file__).with_name("sample-cmj-1000hz.txt")
    path.write_text("".join(f"{f:.2f}\n" for f in model()), encoding="utf-8")
    print(f"wrote {path}")


if __name__ == "__main__":
    main()
