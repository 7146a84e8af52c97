"""Every conversion of a caller's value keeps one rule: only the conversion's own
TypeError, ValueError or OverflowError becomes the module's sentence, which
names the item that failed; anything else the caller's objects raise while
they convert (Ctrl-C, a failure of memory, an exit, an error of the caller's
own class, even one derived from those three) reaches the caller as it was
raised. Each converter is handed an object that raises each kind from every
hook a conversion may call (__float__, __index__, __fspath__, __iter__,
__len__, __getitem__, keys, __buffer__); a column's item, from each hook its
reading calls, alone."""

import pathlib

import pytest

import tavrolin

REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = REPO / "examples" / "sample-cmj-1000hz.txt"
SOURCES = REPO / "src" / "registry" / "sources"


class CallersOwnError(Exception):
    pass


class CallersOwnTypeError(TypeError):
    pass


class CallersOwnValueError(ValueError):
    pass


class CallersOwnOverflowError(OverflowError):
    pass


class Raises:
    """Raises `error` from every hook a conversion may call."""

    def __init__(self, error):
        self.error = error

    def _raise(self, *arguments):
        raise self.error

    # (__buffer__ is heard from 3.12 on.)
    __float__ = __index__ = __fspath__ = __iter__ = __len__ = __getitem__ = keys = _raise
    __buffer__ = _raise


class FloatOnly:
    """An item that converts itself only by __float__, which raises `error`."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


class Items(list):
    """A list whose items, once asked for one by one, raise `error`."""

    def __init__(self, items, error):
        super().__init__(items)
        self.error = error

    def __getitem__(self, index):
        raise self.error


@pytest.fixture(scope="module")
def registry():
    return tavrolin.Registry.load()


@pytest.fixture(scope="module")
def trial():
    return tavrolin.read_force_file(SAMPLE, sample_rate_hz=1000, delimiter="\0", force_column=0)


def rules(registry):
    return dict(weighing_epoch=registry.method("bwepoch.fixed_window").bind(),
                onset=registry.method("onset.threshold.noise_relative").bind(),
                takeoff=registry.method("takeoff.threshold.absolute_force").bind())


def batch_with(tmp_path, **keywords):
    arguments = dict(registry=SOURCES, pattern="AT{subject}_{trial}",
                     weighing="bwepoch.fixed_window", onset="onset.threshold.noise_relative",
                     takeoff="takeoff.threshold.absolute_force", sentinel=None,
                     sample_rate_hz=1000.0, delimiter="\0", trial_file_suffixes=[".txt"])
    arguments.update(keywords)
    return tavrolin.batch(tmp_path / "absent", **arguments)


# Each converter: how a call hands it `bad` (made from an error by `wrap`),
# the class its sentence is raised as (None: the class the conversion raised),
# and the words that name the item that failed.
CONVERTERS = {
    "number": (lambda r, t, p, bad: tavrolin.jump_height_from_flight_time(bad),
               None, "not Raises"),
    "whole number": (lambda r, t, p, bad: t.time_at(bad), None, "not Raises"),
    "list": (lambda r, t, p, bad: tavrolin.classify_low_force_runs([1.0, bad], 700.0, 20.0, 1000.0),
             None, "a list whose item 1 is Raises"),
    "dict": (lambda r, t, p, bad: batch_with(p, weighing_parameters={"duration": 1.0, "k": bad}),
             None, "a dict whose entry 'k' is Raises"),
    "path": (lambda r, t, p, bad: tavrolin.read_force_file(bad, sample_rate_hz=1000,
                                                           delimiter="\0", force_column=0),
             None, "not Raises"),
    "bind": (lambda r, t, p, bad: r.method("onset.threshold.noise_relative").bind(k=bad),
             tavrolin.ParameterError, "must be a number, got Raises"),
    "vary": (lambda r, t, p, bad: tavrolin.spread(t, "jump_height_from_takeoff_meters",
                                                  vary={"onset.k": [2.0, bad]}, **rules(r)),
             tavrolin.MethodError, "onset.k was given numbers and names"),
    "slot": (lambda r, t, p, bad: tavrolin.spread(t, "jump_height_from_takeoff_meters",
                                                  slot=Items(["onset"], bad.error), **rules(r)),
             tavrolin.MethodError, "slot is the name of a step, or several names"),
    "method_ids": (lambda r, t, p, bad: tavrolin.spread(
        t, "jump_height_from_takeoff_meters", slot="onset",
        method_ids={"onset": Items(["onset.threshold.noise_relative"], bad.error)}, **rules(r)),
        tavrolin.MethodError, "method_ids is a list of registry ids"),
    "column": (lambda r, t, p, bad: tavrolin.Trial(bad, 1000), tavrolin.TrialError, "force"),
    "item": (lambda r, t, p, bad: tavrolin.Trial([700.0, bad], 1000), tavrolin.TrialError,
             "at index 1"),
    # An item whose only hook is __float__: Raises, with its __index__, is read as a
    # whole number and never reaches it.
    "item without __index__": (lambda r, t, p, bad: tavrolin.Trial([700.0, FloatOnly(bad.error)], 1000),
                               tavrolin.TrialError, "at index 1"),
}

PASSING = [KeyboardInterrupt, MemoryError, SystemExit, CallersOwnError, CallersOwnTypeError,
           CallersOwnValueError, CallersOwnOverflowError]
REFUSED = [TypeError, ValueError, OverflowError]


@pytest.mark.parametrize("kind", PASSING, ids=lambda k: k.__name__)
@pytest.mark.parametrize("converter", sorted(CONVERTERS))
def test_what_a_conversion_does_not_raise_itself_passes_as_raised(registry, trial, tmp_path,
                                                                  converter, kind):
    call, _, _ = CONVERTERS[converter]
    error = kind("the caller's own")
    with pytest.raises(BaseException) as caught:
        call(registry, trial, tmp_path, Raises(error))
    assert caught.value is error


@pytest.mark.parametrize("kind", REFUSED, ids=lambda k: k.__name__)
@pytest.mark.parametrize("converter", sorted(CONVERTERS))
def test_a_conversions_own_refusal_becomes_the_sentence(registry, trial, tmp_path, converter,
                                                       kind):
    call, sentence_class, names = CONVERTERS[converter]
    error = kind("the conversion's own")
    with pytest.raises(BaseException) as caught:
        call(registry, trial, tmp_path, Raises(error))
    assert caught.value is not error
    assert type(caught.value) is (sentence_class or kind)
    assert names in str(caught.value)


class Converts:
    """A number the first time it is converted; Ctrl-C every time after."""

    def __init__(self):
        self.conversions = 0

    def __float__(self):
        self.conversions += 1
        if self.conversions > 1:
            raise KeyboardInterrupt
        return 1.0


@pytest.mark.parametrize("shape", ["list", "dict"])
def test_the_sentence_names_the_item_that_failed_converting_nothing_again(tmp_path, shape):
    """A second conversion would run the caller's code again: here it would raise
    Ctrl-C, and name the item that converted instead of the one that failed."""
    first = Converts()
    with pytest.raises(TypeError) as caught:
        if shape == "dict":
            batch_with(tmp_path, weighing_parameters={"a": first, "b": "x"})
        else:
            tavrolin.classify_low_force_runs([first, "x"], 700.0, 20.0, 1000.0)
    assert ("a dict whose entry 'b' is str" if shape == "dict"
            else "a list whose item 1 is str") in str(caught.value)
    assert first.conversions == 1


class Truthless:
    """An answer whose truth raises `error`."""

    def __init__(self, error):
        self.error = error

    def __bool__(self):
        raise self.error


def item_raising(hook, error, calls):
    """An item at which the reading of a column meets `error` from `hook` alone, each
    other hook answering as a number's would; `calls` counts the times it is met."""

    def raising(*arguments):
        calls.append(hook)
        raise error

    def answering(answer):
        def asked(*arguments):
            calls.append(hook)
            return answer
        return asked

    body = {"__float__": lambda self: 800.5}
    if hook in ("dtype", "imag", "real"):
        body[hook] = property(raising)
        if hook == "real":
            body["imag"] = 0
    elif hook == "dtype.kind":
        body["dtype"] = type("Dtype", (), {"kind": property(raising), "__str__": lambda d: "float64"})()
    elif hook == "truth of imag":
        body["imag"] = property(answering(Truthless(error)))
    elif hook == "truth of __eq__":
        body["__eq__"] = answering(Truthless(error))
    elif hook == "__float__ of real":
        body["imag"] = 0
        body["real"] = property(answering(FloatOnly(error)))
    elif hook.startswith("__float__ beside is_snan"):
        # What is_snan says or raises is no part of the rule: the error of the
        # conversion decides alone.
        body["__float__"] = raising
        said = hook.rsplit(" ", 1)[1]
        body["is_snan"] = (lambda self: True) if said == "true" else (
            lambda self: False) if said == "false" else lambda self: (_ for _ in ()).throw(
                KeyboardInterrupt("raised by is_snan"))
    else:
        body[hook] = raising
    return type(hook.replace(" ", "_").replace(".", "_").strip("_") + "_raises", (), body)()


ITEM_HOOKS = ["__float__", "__index__", "__eq__", "truth of __eq__", "dtype", "dtype.kind",
              "imag", "truth of imag", "real", "__float__ of real", "__float__ beside is_snan true",
              "__float__ beside is_snan false", "__float__ beside is_snan raising"]


# What an item's own code raises while the column is read keeps the rule every
# argument keeps, from whichever hook: exactly the conversion's TypeError,
# ValueError or OverflowError becomes the sentence, naming the item's index and
# type; anything else, a subclass of those three included, passes as raised.
# No hook is asked twice.
@pytest.mark.parametrize("kind", PASSING + REFUSED, ids=lambda k: k.__name__)
@pytest.mark.parametrize("hook", ITEM_HOOKS)
def test_an_item_keeps_the_one_rule_from_every_hook(hook, kind):
    error = kind("the item's own")
    calls = []
    item = item_raising(hook, error, calls)
    with pytest.raises(BaseException) as caught:
        tavrolin.Trial([700.0, item], 1000)
    assert calls.count(hook.split(" beside")[0]) <= 1 and len(calls) == len(set(calls))
    if kind in PASSING:
        assert caught.value is error
        return
    assert type(caught.value) is tavrolin.TrialError
    name = f"{type(item).__module__}.{type(item).__qualname__}"
    # A number past every float is one no 64-bit float holds, named as its
    # column's element type is (by its dtype where it has one).
    past = "force_newtons has an item of {} at index 1, which is too large for a 64-bit float"
    assert str(caught.value) in (
        "force_newtons must be a float64 buffer such as a numpy array, or a sequence of floats: "
        f"the item at index 1 is of type {name}, which is not a number",
        past.format(f"type {name}"), past.format("dtype float64"))


class Unnamed(type):
    """A class whose module cannot be told: asking raises `error`, and is counted."""

    error = None
    asked = 0

    @property
    def __module__(cls):
        Unnamed.asked += 1
        raise Unnamed.error


# What naming an item's type raises is no refusal of its conversion: it passes
# as raised, whatever its kind, and the name is asked once.
@pytest.mark.parametrize("kind", PASSING + REFUSED, ids=lambda k: k.__name__)
@pytest.mark.parametrize("refusal", [TypeError, OverflowError, None],
                         ids=["no number", "past any float", "imaginary part"])
def test_what_naming_an_item_raises_passes_as_raised(kind, refusal):
    Unnamed.error, Unnamed.asked = kind("raised naming the item"), 0
    if refusal is None:
        item = Unnamed("Refused", (), {"imag": 1.0, "__float__": lambda self: 800.0})()
    else:
        item = Unnamed("Refused", (FloatOnly,), {})(refusal("the conversion's own"))
    with pytest.raises(BaseException) as caught:
        tavrolin.Trial([700.0, item], 1000)
    assert caught.value is Unnamed.error and Unnamed.asked == 1
