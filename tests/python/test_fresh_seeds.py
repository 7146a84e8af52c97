"""The seed test_remedies_generated.py draws afresh each run, beside its fixed ones: two runs draw
two seeds, and the seed a failure names, set in TAVROLIN_LAB_SEED, draws that run's set-ups again. A
seed that stayed the same from run to run would follow the same set-ups for ever, and one the variable
did not set would replay nothing. (The conformance test of the engine's model holds its own fresh
seed so, under ctest: tests/engine/fresh_seed.py.)"""

import hashlib
import os
import pathlib
import subprocess
import sys

import pytest

# The suite's own machinery, calling nothing of the module (conftest.py).
pytestmark = pytest.mark.of_the_suite

HERE = pathlib.Path(__file__).resolve().parent
# A child's drawing ends far within this: it bounds a hang, not its speed.
LIMIT = 120

# A run's drawing, as pytest imports the file: the fresh seed, and the set-ups drawn from it.
DRAWN = """
import test_remedies_generated as lab

print(lab.FRESH_SEED, repr(lab.generated(lab.FRESH_SEED)))
"""


def drawn(**variables):
    """The fresh seed a new process draws, with `variables` set and no other seed, and a digest of
    the set-ups it draws from it."""
    environment = {key: value for key, value in os.environ.items() if key != "TAVROLIN_LAB_SEED"}
    environment.update(variables)
    environment["PYTHONPATH"] = os.pathsep.join([str(HERE), *filter(None, [os.environ.get("PYTHONPATH")])])
    done = subprocess.run([sys.executable, "-c", DRAWN], cwd=HERE, env=environment, capture_output=True, text=True,
                          timeout=LIMIT)
    assert done.returncode == 0, done.stdout + done.stderr
    seed, set_ups = done.stdout.split(" ", 1)
    return int(seed), hashlib.sha256(set_ups.encode()).hexdigest()


def test_the_lab_set_ups_fresh_seed_differs_from_run_to_run_and_its_variable_draws_a_runs_set_ups_again():
    first, second = drawn(), drawn()
    assert first[0] != second[0], f"two runs drew the same fresh seed, {first[0]}"
    assert first[1] != second[1], f"seeds {first[0]} and {second[0]} drew the same set-ups"
    for seed, set_ups in (first, second):
        assert drawn(TAVROLIN_LAB_SEED=str(seed)) == (seed, set_ups), \
            f"TAVROLIN_LAB_SEED={seed} did not draw again the set-ups its run drew"
