"""The conformance test's fresh seed is drawn afresh each run, and the seed a run names, set in
TAVROLIN_CONFORMANCE_SEED, draws that run's universes again.

The test program's fresh shards are run for one universe (TAVROLIN_CONFORMANCE_UNIVERSE=0, which
one shard compares and the others pass by), as the replay its failures name is run, twice over: the
seeds they print must differ; then again with each seed set, which must print that seed and the same
comparison, counted step for step, as the run that drew it. A seed that stayed the same from run to
run would try the same universes for ever, and one the variable did not set would replay nothing.
Run by ctest as Engine.TheConformanceFreshSeedIsDrawnEachRun; exits 77 (skipped) where this user is
not the superuser, as the conformance test skips."""

import os
import re
import subprocess
import sys

# A run of one universe ends far within this: it bounds a hang, not its speed.
LIMIT = 300
VARIABLES = ("TAVROLIN_CONFORMANCE_SEED", "TAVROLIN_CONFORMANCE_UNIVERSE")


def compared(program, **variables):
    """The seed a run of the fresh shards printed, and what it says it compared."""
    # GoogleTest's own variables (a filter, a repeat, a shuffle) would run other shards or more runs.
    environment = {key: value for key, value in os.environ.items()
                   if key not in VARIABLES and not key.startswith("GTEST_")}
    environment.update(variables, TAVROLIN_CONFORMANCE_UNIVERSE="0")
    done = subprocess.run([program, "--gtest_filter=*KernelConformance*Fresh*"], env=environment,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LIMIT)
    said = re.findall(r"^\[ COMPARED \] seed (\d+), chunk \d+: (.*)$", done.stdout, re.M)
    if done.returncode != 0 or len(said) != 1:
        sys.exit(f"the fresh shards of one universe, with {variables or 'no seed set'}, ended with status "
                 f"{done.returncode} and printed {len(said)} comparisons:\n{done.stdout}{done.stderr}")
    return int(said[0][0]), said[0][1]


def main():
    if os.geteuid() != 0:
        print("the conformance test takes on users and groups only as the superuser")
        sys.exit(77)
    program = sys.argv[1]
    first, second = compared(program), compared(program)
    if first[0] == second[0]:
        sys.exit(f"two runs drew the same fresh seed, {first[0]}: each run is to draw its own")
    for drawn in (first, second):
        again = compared(program, TAVROLIN_CONFORMANCE_SEED=str(drawn[0]))
        if again != drawn:
            sys.exit(f"TAVROLIN_CONFORMANCE_SEED={drawn[0]} replayed {again}, where the run that drew it "
                     f"compared {drawn}")
    print(f"fresh seeds {first[0]} and {second[0]}, each replayed by its variable")


if __name__ == "__main__":
    main()
