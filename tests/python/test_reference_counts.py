"""Every public entry point, called over and over on every column kind and every
result type the suite builds, leaves flat the reference counts of what it was
given (and of what that holds: its type, the attributes a read reaches the same
way each time, and theirs in turn) and the number of live objects. A reference
a call takes and never gives back, or an object it makes and never frees, grows
one of them by at least one a call, each time they are counted; what warms a
cache up grows it over the first calls only.

The counts are those CPython keeps: from 3.12 on an interned text is immortal
and its count tells nothing, so a leak of one shows under 3.11 alone."""

import gc
import pathlib
import shutil
import sys
import warnings

import pytest

import tavrolin
from test_column_advice import COLUMNS

REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"
SOURCES = REPO / "src" / "registry" / "sources"
DATA = REPO.parent / "shared" / "data"
RECORDING = DATA / "cmj-single-plate-1000hz.txt"

CALLS = 60
# A leak grows a count by one a call at least; what moves by less is the
# interpreter's own bookkeeping.
ROOM = CALLS // 2


def reached_the_same_way(owner, name):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            first = getattr(owner, name)
            again = getattr(owner, name)
    # An attribute a read cannot reach is not held; a column's own may raise
    # an interrupt.
    except (Exception, KeyboardInterrupt):  # noqa: BLE001
        return None
    return first if first is again else None


def held(inputs, depth=2):
    """The inputs, their items, and what each holds: its type and every attribute
    a read reaches as the same object each time, to `depth` steps."""
    found = {}

    def add(o, steps):
        if id(o) in found:
            return
        found[id(o)] = o
        if isinstance(o, (list, tuple)):
            for item in o:
                add(item, steps)
        elif isinstance(o, dict):
            for key, value in o.items():
                add(key, steps)
                add(value, steps)
        if steps == 0 or isinstance(o, (str, bytes, int, float, type(None))):
            return
        add(type(o), steps - 1)
        for name in dir(o):
            value = reached_the_same_way(o, name)
            if value is not None and not callable(value) or isinstance(value, type):
                add(value, steps - 1)
            elif value is not None:
                found.setdefault(id(value), value)

    for o in inputs:
        add(o, depth)
    # The interpreter's own singletons, which every object and frame shares
    # and whose counts move with everything the process does; and from 3.12
    # on the immortal objects, whose counts start above 2**31 and mean nothing
    # (3.13 lets them drift).
    return [o for o in found.values()
            if not (o is None or isinstance(o, bool) or (type(o) is int and -5 <= o <= 256)
                    or (type(o) in (tuple, str) and len(o) == 0)
                    or sys.getrefcount(o) >= 2**31)]


def live():
    gc.collect()
    return len(gc.get_objects()), sys.getallocatedblocks()


def grown(call, inputs):
    """What `call`, made CALLS times, left grown: the reference counts of the
    inputs and of what they hold, and the live objects; empty where nothing.
    A count that grew is counted again over as many calls, nine times more at
    most: a leak grows it every time, a cache still filling up (the
    interpreter's, a library's: pyarrow's settles over hundreds of writes,
    numpy's masked arrays over the first few hundred reads of a process)
    soon no more. A test run first in its process, as one beside others may
    be, meets those caches empty."""
    watched = held(inputs)
    for _ in range(CALLS):
        call()
    # What lives before the counting is set aside from the collector, which
    # then walks only what the calls made: a full collection of a process
    # with pandas, Polars and pyarrow loaded was three quarters of the test's
    # time. A leaked object is made by a call, so it is still counted, and
    # a reference kept to an older one shows in its count. (Garbage set aside
    # with the rest stays as it is until the end of the count: it neither
    # grows nor frees what is counted.)
    gc.freeze()
    try:
        return counted(call, watched)
    finally:
        gc.unfreeze()


def counted(call, watched):
    for _ in range(10):
        counts = [sys.getrefcount(o) for o in watched]
        objects, blocks = live()
        for _ in range(CALLS):
            call()
        after_objects, after_blocks = live()
        growth = [f"{type(o).__name__} {o!r:.60}: {before} -> {sys.getrefcount(o)}"
                  for o, before in zip(watched, counts) if abs(sys.getrefcount(o) - before) >= ROOM]
        if after_objects - objects >= ROOM:
            growth.append(f"live objects: {objects} -> {after_objects}")
        # A leaked object is one block at least, every call.
        if after_blocks - blocks >= CALLS:
            growth.append(f"allocated blocks: {blocks} -> {after_blocks}")
        if not growth:
            return []
    return growth


def quietly(function, *arguments, **keywords):
    """A call whose refusal or failure is part of what is counted."""
    def call():
        try:
            function(*arguments, **keywords)
        # A refusal frees what it made too, and so does an interrupt a column
        # raises from its own attributes.
        except (Exception, KeyboardInterrupt):  # noqa: BLE001
            pass
    return call


# ---------------------------------------------------------------------------
# The trial: every column kind the suite builds.


@pytest.mark.parametrize("name,make,expected", COLUMNS, ids=[c[0] for c in COLUMNS])
def test_a_trial_of_every_column_kind_leaves_counts_flat(name, make, expected):
    column = make()
    assert grown(quietly(tavrolin.Trial, column, 1000), [column]) == []


# ---------------------------------------------------------------------------
# The functions and the results they make.


@pytest.fixture(scope="module")
def registry():
    return tavrolin.Registry.load()


@pytest.fixture(scope="module")
def trial():
    return tavrolin.read_force_file(SAMPLE, sample_rate_hz=1000, delimiter="\0", force_column=0)


def spine(registry):
    return dict(weighing_epoch=registry.method("bwepoch.fixed_window").bind(),
                onset=registry.method("onset.threshold.noise_relative").bind(),
                takeoff=registry.method("takeoff.threshold.absolute_force").bind())


@pytest.fixture(scope="module")
def folders(tmp_path_factory):
    root = tmp_path_factory.mktemp("counted")
    trials = root / "trials"
    trials.mkdir()
    shutil.copyfile(SAMPLE, trials / "AT1_01.txt")
    registry_folder = root / "registry"
    shutil.copytree(SOURCES, registry_folder)
    return root, trials, registry_folder


def batch_arguments(folders):
    root, trials, registry_folder = folders
    return dict(registry=registry_folder, pattern="AT{subject}_{trial}",
                weighing="bwepoch.fixed_window", onset="onset.threshold.noise_relative",
                takeoff="takeoff.threshold.absolute_force", sentinel=None, sample_rate_hz=1000.0,
                delimiter="\0", trial_file_suffixes=[".txt"],
                resolved=["movement_onset", "system_weight"], weighing_parameters={"duration": 1.0},
                onset_parameters={"k": 5.0})


class NotANumber:
    """A value no converter takes."""


class NamesNul:
    """A path-like object whose path holds a NUL character."""

    def __fspath__(self):
        return "a\0b"


FORCE = [700.0] * 200 + [0.0] * 100 + [2500.0] * 20 + [700.0] * 200


class Given:
    """What the functions are called with, made once per worker: the folders,
    a batch result and its JSON, the bound spine, and an object no converter
    takes."""

    def __init__(self, registry, trial, folders):
        self.registry, self.trial, self.folders = registry, trial, folders
        self.root = folders[0]
        self.plates = self.root / "plates"
        self.acquisition = tavrolin.Acquisition(tare_state="zeroed")
        self.bound = spine(registry)
        self.arguments = batch_arguments(folders)
        self.result = tavrolin.batch(folders[1], **self.arguments)
        self.text = self.result.to_json()
        self.refused = NotANumber()


# Each public function with the arguments the suite gives it, refused ones too:
# name -> (function, positional arguments, keywords), made from what is Given.
# Each is a test of its own, so the workers share them.
FUNCTION_CALLS = {
    "Trial of a list": lambda g: (tavrolin.Trial, [FORCE, 1000]),
    "Trial refused": lambda g: (tavrolin.Trial, [[], 1000]),
    "Acquisition": lambda g: (tavrolin.Acquisition, [], {"tare_state": "zeroed", "floor_surface": "x"}),
    "Plate": lambda g: (tavrolin.Plate, ["p", g.acquisition]),
    "analyse_countermovement_jump": lambda g: (tavrolin.analyse_countermovement_jump, [g.trial], g.bound),
    "analyse_countermovement_jump refused": lambda g: (
        tavrolin.analyse_countermovement_jump, [g.trial], {**g.bound, "body_mass_kilograms": -1.0}),
    "_analyse_json": lambda g: (tavrolin._analyse_json, [g.trial], g.bound),
    "jump_height_from_flight_time": lambda g: (tavrolin.jump_height_from_flight_time, [0.5]),
    "takeoff_by_landing_shape": lambda g: (tavrolin.takeoff_by_landing_shape, [FORCE, 700.0, 20.0, 1000.0]),
    "classify_low_force_runs": lambda g: (tavrolin.classify_low_force_runs, [FORCE, 700.0, 20.0, 1000.0]),
    "rise_after_run": lambda g: (tavrolin.rise_after_run, [FORCE, 300, 700.0, 1000.0]),
    "rise_looks_like_a_landing": lambda g: (tavrolin.rise_looks_like_a_landing, [40.0, 3.0]),
    "partition_sentinel_values": lambda g: (tavrolin.partition_sentinel_values,
                                            [[1.0, 0.0, 2.0], tavrolin.Sentinel.zero()]),
    "read_force_file": lambda g: (tavrolin.read_force_file, [SAMPLE],
                                  {"sample_rate_hz": 1000, "delimiter": "\0", "force_column": 0}),
    "read_force_file refused": lambda g: (tavrolin.read_force_file, [g.root / "absent"],
                                          {"sample_rate_hz": 1000, "delimiter": "\0", "force_column": 0}),
    "save_plate": lambda g: (tavrolin.save_plate, ["p", g.acquisition, g.plates]),
    "saved_plates": lambda g: (tavrolin.saved_plates, [g.plates]),
    "Plate.saved": lambda g: (tavrolin.Plate.saved, ["p", g.plates]),
    "forget_plate": lambda g: (tavrolin.forget_plate, ["absent", g.plates]),
    "plates_folder": lambda g: (tavrolin.plates_folder, [g.plates]),
    "spread": lambda g: (tavrolin.spread, [g.trial, "jump_height_from_takeoff_meters"],
                         {"slot": "onset", **g.bound}),
    "_spread_json": lambda g: (tavrolin._spread_json, [g.trial, "jump_height_from_takeoff_meters"],
                               {"slot": "onset", **g.bound}),
    "capability_json": lambda g: (tavrolin.capability_json, []),
    "_entry_points_with_no_operations_ruled": lambda g: (
        tavrolin._entry_points_with_no_operations_ruled, []),
    "Registry.load": lambda g: (tavrolin.Registry.load, []),
    "Registry.load of a folder": lambda g: (tavrolin.Registry.load, [g.folders[2]]),
    "batch": lambda g: (tavrolin.batch, [g.folders[1]], g.arguments),
    "_batch_result_from_json": lambda g: (tavrolin._batch_result_from_json, [g.text]),
    "write_csv": lambda g: (g.result.write_csv, [g.root / "csv"]),
    "write_parquet": lambda g: (g.result.write_parquet, [g.root / "parquet"]),
    "to_arrow": lambda g: (g.result.to_arrow, []),
    "to_pandas": lambda g: (g.result.to_pandas, []),
    # One call each converter refuses, its value an object of its own (counted
    # under every version, where a str may be immortal) placed where the
    # converter fails: the sentence that names it must let go of it.
    "a number refused": lambda g: (tavrolin.jump_height_from_flight_time, [g.refused]),
    "a whole number refused": lambda g: (g.trial.time_at, [g.refused]),
    "a list's item refused": lambda g: (tavrolin.classify_low_force_runs,
                                        [[1.0, g.refused], 700.0, 20.0, 1000.0]),
    "a dict's entry refused": lambda g: (tavrolin.batch, [g.folders[1]],
                                         {**g.arguments, "weighing_parameters": {"duration": g.refused}}),
    "a dict's key refused": lambda g: (tavrolin.batch, [g.folders[1]],
                                       {**g.arguments, "weighing_parameters": {g.refused: 1.0}}),
    "a path refused": lambda g: (tavrolin.read_force_file, [NamesNul()],
                                 {"sample_rate_hz": 1000, "delimiter": "\0", "force_column": 0}),
    "bind refused": lambda g: (g.registry.method("onset.threshold.noise_relative").bind, [],
                               {"k": g.refused}),
    "vary refused": lambda g: (tavrolin.spread, [g.trial, "jump_height_from_takeoff_meters"],
                               {"vary": {"onset.k": [2.0, g.refused]}, **g.bound}),
    "slot refused": lambda g: (tavrolin.spread, [g.trial, "jump_height_from_takeoff_meters"],
                               {"slot": ["onset", g.refused], **g.bound}),
    "method_ids refused": lambda g: (tavrolin.spread, [g.trial, "jump_height_from_takeoff_meters"],
                                     {"slot": "onset", "method_ids": {"onset": [g.refused]}, **g.bound}),
    "a column refused": lambda g: (tavrolin.Trial, [g.refused, 1000]),
    "an item refused": lambda g: (tavrolin.Trial, [[700.0, g.refused], 1000]),
}


@pytest.fixture(scope="module")
def given(registry, trial, folders):
    return Given(registry, trial, folders)


@pytest.mark.parametrize("name", list(FUNCTION_CALLS))
def test_every_function_leaves_counts_flat(given, name):
    function, positional, *keywords = FUNCTION_CALLS[name](given)
    keywords = keywords[0] if keywords else {}
    assert grown(quietly(function, *positional, **keywords), [*positional, keywords]) == []


# Calls of a result's methods that take arguments, as the suite makes them.
METHOD_ARGUMENTS = {
    ("Registry", "method"): ["bwepoch.fixed_window"],
    ("Registry", "preset"): None,  # given the first preset's id below
    ("Trial", "time_at"): [10],
    ("Provenance", "parameters_of"): None,
}


def results_reached(roots):
    """One object of each of the module's types, reached from `roots` through
    their attributes, lists and dictionaries."""
    kinds = {}
    pending = list(roots)
    seen = {}  # kept alive, so that no id is taken again meanwhile
    while pending:
        o = pending.pop()
        if id(o) in seen:
            continue
        seen[id(o)] = o
        if isinstance(o, (list, tuple)):
            pending.extend(o)
            continue
        if isinstance(o, dict):
            pending.extend(o.values())
            continue
        if type(o).__module__ != "tavrolin" or isinstance(o, type):
            continue
        # Only the first of each type has its methods called: a method may
        # make a new object of a type already reached each time (an entry's
        # bind, a bound method's entry).
        first = kinds.setdefault(type(o).__name__, o) is o
        for name in dir(o):
            if name.startswith("_") or name in ("write_csv", "write_parquet", "load"):
                continue
            try:
                value = getattr(o, name)
                # What a method gives without arguments, as a result reaches it.
                if callable(value) and not isinstance(value, type):
                    if not first:
                        continue
                    value = value()
            except Exception:  # noqa: BLE001 (a method that takes arguments)
                continue
            pending.append(value)
    return kinds


def reads_of(o, registry):
    """Every public attribute of `o` read, and each of its methods called as the
    suite calls it, with its repr, its text and its equality with itself."""
    kind = type(o).__name__
    steps = []
    for name in dir(o):
        if name.startswith("_"):
            continue
        try:
            value = getattr(o, name)
        except Exception:  # noqa: BLE001 (read again, and failing, in the count)
            steps.append(lambda name=name: getattr(o, name))
            continue
        if not callable(value) or isinstance(value, type):
            steps.append(lambda name=name: getattr(o, name))
            continue
        arguments = METHOD_ARGUMENTS.get((kind, name), [])
        if (kind, name) == ("Registry", "preset"):
            presets = registry.presets()
            arguments = [presets[0].id] if presets else None
        if (kind, name) == ("Provenance", "parameters_of"):
            arguments = [o.method_id]
        if arguments is None or name in ("write_csv", "write_parquet", "load"):
            continue  # called with a folder among the functions
        steps.append(lambda value=value, arguments=arguments: value(*arguments))
    steps += [lambda: repr(o), lambda: str(o), lambda: o == o]
    if hasattr(o, "__reduce__") and kind == "BatchResult":
        steps.append(lambda: o.__reduce__())

    def call():
        for step in steps:
            try:
                step()
            except Exception:  # noqa: BLE001 (a refusal frees what it made too)
                pass
    return call


@pytest.fixture(scope="module")
def reached(registry, trial, folders):
    """One object of each of the module's types, reached from what the suite
    builds; each row below reads one of them whole."""
    bound = spine(registry)
    roots = [registry, trial, registry.census,
             tavrolin.analyse_countermovement_jump(trial, **bound),
             tavrolin.spread(trial, "jump_height_from_takeoff_meters", slot="onset", **bound),
             tavrolin.batch(folders[1], **batch_arguments(folders)),
             tavrolin.Plate("p", tavrolin.Acquisition(tare_state="zeroed")),
             tavrolin.save_plate("q", tavrolin.Acquisition(tare_state="zeroed"), folders[0] / "p"),
             tavrolin.partition_sentinel_values([1.0, 0.0, 2.0], tavrolin.Sentinel.zero()),
             tavrolin.jump_height_from_flight_time(0.5),
             bound,
             # A hand-placed onset after takeoff is noticed, as a signal.
             tavrolin.analyse_countermovement_jump(trial, **bound, onset_index=2500),
             tavrolin.Trial([1.0], 1000, plate=tavrolin.Plate(
                 "lab", tavrolin.Acquisition(tare_state="zeroed"))),
             tavrolin.TrialIdentity.declared_pattern(template="AT{subject}_{trial}"),
             tavrolin.Sentinel.zero(),
             tavrolin.saved_plates(folders[0] / "p"),
             [entry for entry in registry.methods() if entry.biases][:1]]
    return results_reached(roots)


# Every class of the module, each read whole in a row of its own so that the
# rows share the workers; then the types reached that the module does not name.
CLASSES = sorted(name for name in tavrolin.__all__ if isinstance(getattr(tavrolin, name), type)
                 and not issubclass(getattr(tavrolin, name), BaseException))
UNNAMED = "types reached that the module does not name"


@pytest.mark.parametrize("kind", CLASSES + [UNNAMED])
def test_every_result_type_read_whole_leaves_counts_flat(registry, reached, kind):
    if kind == UNNAMED:
        read = {name: o for name, o in reached.items() if name not in CLASSES}
    else:
        # Every class of the module is among those read.
        assert kind in reached, f"{kind} is not among the types the suite's results reach"
        read = {kind: reached[kind]}
    growth = {name: grown(reads_of(o, registry), [o]) for name, o in sorted(read.items())}
    assert {name: g for name, g in growth.items() if g} == {}


@pytest.mark.skipif(not RECORDING.is_file(), reason=f"the shared recordings are not at {DATA}")
def test_a_real_recording_analysed_over_and_over_leaves_counts_flat(registry):
    def call():
        recorded = tavrolin.read_force_file(RECORDING, sample_rate_hz=1000, delimiter="\0",
                                            force_column=0)
        tavrolin.analyse_countermovement_jump(recorded, **spine(registry))
    assert grown(quietly(call), [RECORDING, registry]) == []


class Column(list):
    label = ["force"]


def keeps_an_attribute(column, kept):
    kept.append(column.label)


def keeps_an_object_two_calls_in_three(column, kept):
    kept.append(None)
    if len(kept) % 3:
        kept.append([])


def keeps_a_value(column, kept):
    kept.append(float(len(kept)))


# Leaks made on purpose, one of each kind the counting looks for: a call
# keeps what it is handed, an object it makes (on two calls in three: every
# object is an allocated block too, and the blocks' count looks for one a
# call), or a value only the allocator sees.
PLANTED = [keeps_an_attribute, keeps_an_object_two_calls_in_three, keeps_a_value]


@pytest.mark.parametrize("leak", PLANTED, ids=lambda leak: leak.__name__)
def test_the_count_sees_a_planted_leak(leak):
    """The counting itself, against each kind of leak."""
    column = Column([1.0, 2.0])
    kept = []
    assert grown(lambda: leak(column, kept), [column]) != []
