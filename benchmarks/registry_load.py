"""How loading a registry folder grows with the length of one line.

Run by hand on a quiet machine, after `make install`:

    python3 benchmarks/registry_load.py [--repeat 5]

Writes a registry folder whose one method entry lists its published values on
a single line of about 0.1 MB, then about 1 MB, and times `Registry.load` on
each. Every step of reading a source (the check before parsing, the parse, the
record reading) should take time linear in its size, so the second load takes
about ten times the first; a step that walked each line from its start for
every value on it would make it about a hundred. It prints the best time of
each size and their ratio, and asserts nothing about time.
"""

import argparse
import pathlib
import tempfile
import timeit

import tavrolin

CONSTRUCTS = '''[[construct]]
id = "onset_time"
title = "When it starts"
unit = "seconds"
'''

METHOD = '''[[method]]
id = "demo.window"
construct = "onset_time"
title = "A window"
rule = "Look at the window."
status = "accepted"
confidence = "medium"

[[method.parameter]]
name = "duration"
unit = "seconds"
published_values = [{values}]
'''


def registry_with_one_line(root, values):
    (root / "methods").mkdir(parents=True)
    (root / "constructs.toml").write_text(CONSTRUCTS)
    line = ", ".join("1.25e-3" for _ in range(values))
    (root / "methods" / "demo.toml").write_text(METHOD.format(values=line))
    return root


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        best = {}
        for values in (11_000, 110_000):
            root = registry_with_one_line(pathlib.Path(folder) / str(values), values)
            size = (root / "methods" / "demo.toml").stat().st_size
            loaded = tavrolin.Registry.load(root)
            assert len(loaded.method("demo.window").parameters[0].published_values) == values
            best[values] = min(timeit.repeat(lambda: tavrolin.Registry.load(root),
                                             number=1, repeat=arguments.repeat))
            print(f"{size / 1e6:5.2f} MB on one line: {best[values] * 1e3:8.1f} ms")
        print(f"ratio for ten times the line: {best[110_000] / best[11_000]:.1f}")


if __name__ == "__main__":
    main()
