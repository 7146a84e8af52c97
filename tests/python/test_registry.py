import gc
import inspect
import math
import pathlib
import re
import shutil

import pytest

import tavrolin

SOURCES = pathlib.Path(__file__).resolve().parents[2] / "src" / "registry" / "sources"

# ---------------------------------------------------------------------------
# A small registry folder whose entries take every parameter shape `bind`
# distinguishes and every optional field the record views show.

CONSTRUCTS = '''
[[construct]]
id = "onset_time"
title = "When it starts"
unit = "seconds"

[[construct]]
id = "rise"
title = "How far it rises"
unit = "meters"
frame = "takeoff"
notes = "Measured from takeoff."
'''

METHODS = '''
[[method]]
id = "demo.window"
construct = "onset_time"
group = "B"
title = "A window"
rule = """
  Look at the window.\t
"""
status = "accepted"
confidence = "medium"
debate = "genuine"

[[method.parameter]]
name = "duration"
unit = "seconds"
published_values = [0.5, 1.0, 0.3]
default = 1.0
default_source = "ana2020"
required = true
notes = "How long the window is."

[[method.parameter]]
name = "centre"
unit = "enumeration"
default_key = "mean"
default_source = "ana2020"

[[method.parameter.value]]
key = "mean"

[[method.parameter.value]]
key = "median"

[[method.parameter]]
name = "anchor"

[[method.parameter.value]]
key = "start"

[[method.parameter.value]]
key = "cue"

[[method.parameter]]
name = "k"
required = true

[[method.parameter]]
name = "span"
published_values = [0.00001, 2.5e16, 0.0001, 1e16, -0.5, 0.0, 1.5e-7, 123456.0]

[[method.citation]]
key = "ana2020"
role = "proposes"
reference = "Ana (2020)"
doi = "10.1/x"
obtained = true

[[method.citation]]
key = "bo2021"
role = "disputes"
reference = "Bo (2021)"
obtained = false

[[method.bias]]
magnitude = 0.015
unit = "seconds"
direction = "late"
criterion = "demo.visual"
criterion_kind = "human_visual"
source = "ana2020"
conditional_on_success = true

[[method.bias]]
magnitude = 2.0
unit = "percent"
criterion = "rise"
criterion_kind = "instrument"

[method.failure]
rate = 0.123
numerator = 123
denominator = 1000
corpus = "a corpus"
definition = "found the wrong event"
detectability = "guarded"

[[method.disagrees_with]]
id = "demo.visual"
kind = "vendor_convention"
note = "It disagrees."

[method.gui]
surfacing = "force_a_decision"
sensitivity = "High"
rationale = "Because."

[[method]]
id = "demo.visual"
construct = "onset_time"
title = "By eye"
rule = "Look."
status = "legacy"
confidence = "low"
debate = "vendor_or_legacy"

[[method.disagrees_with]]
id = "demo.window"
kind = "genuine"

[[method]]
id = "onset.threshold.noise_relative"
construct = "onset_time"
title = "Implemented, by its id"
rule = "Cross a band."
status = "accepted"
confidence = "high"
'''

PRESETS = '''
[[preset]]
id = "demo_pipeline"
title = "Demo"
description = "A demo pipeline."
states_nothing_about = ["rise"]

[[preset.binding]]
construct = "onset_time"
method_id = "demo.window"
options = { centre = "median" }

[[preset.citation]]
key = "ana2020"
role = "uses"
reference = "Ana (2020)"
obtained = true
'''


def write_registry(root, methods=METHODS, version=None):
    (root / "methods").mkdir(parents=True)
    (root / "presets").mkdir()
    (root / "constructs.toml").write_text(CONSTRUCTS)
    (root / "methods" / "demo.toml").write_text(methods)
    (root / "presets" / "demo.toml").write_text(PRESETS)
    if version is not None:
        (root / "VERSION").write_text(version)
    return root


@pytest.fixture
def folder(tmp_path):
    return write_registry(tmp_path / "registry", version="  demo-3\n")


@pytest.fixture
def demo(folder):
    return tavrolin.Registry.load(folder)


@pytest.fixture
def window(demo):
    return demo.method("demo.window")


# ---------------------------------------------------------------------------
# Registry.load over a folder.


def test_a_folder_loads_with_its_own_version_and_census(folder):
    registry = tavrolin.Registry.load(str(folder), version="pinned")
    assert registry.version == "pinned"
    assert registry.declared_version == "demo-3"
    assert re.fullmatch(r"content-[0-9a-f]{16}", registry.digest)
    assert repr(registry) == (
        f"Registry(version='pinned', digest='{registry.digest}', constructs=2, "
        "computation_entries=3, protocol_entries=0, preset_entries=1)")
    assert repr(registry.census) == (
        "Census(constructs=2, computation_entries=3, protocol_entries=0, preset_entries=1)")
    census = registry.census
    assert (census.constructs, census.computation_entries, census.protocol_entries,
            census.preset_entries) == (2, 3, 0, 1)
    assert registry.census is not census
    assert registry.method_ids() == ["demo.visual", "demo.window",
                                     "onset.threshold.noise_relative"]
    assert [m.id for m in registry.methods()] == registry.method_ids()
    assert [m.id for m in registry.genuine_debates()] == ["demo.window"]
    assert [m.id for m in registry.methods_that_can_fail()] == ["demo.window"]
    assert [m.id for m in registry.implemented_methods()] == ["onset.threshold.noise_relative"]
    assert [c.id for c in registry.constructs()] == ["onset_time", "rise"]


def test_the_digest_follows_the_files(tmp_path):
    first = tavrolin.Registry.load(write_registry(tmp_path / "a"))
    same = tavrolin.Registry.load(write_registry(tmp_path / "b"))
    edited = tavrolin.Registry.load(
        write_registry(tmp_path / "c", METHODS.replace('rule = "Look."', 'rule = "Peek."')))
    assert first.digest == same.digest
    assert first.digest != edited.digest
    assert first.declared_version is None


def test_a_folder_that_makes_no_registry_raises_without_falling_back(tmp_path):
    a_file = tmp_path / "constructs.toml"
    a_file.write_text(CONSTRUCTS)
    empty = tmp_path / "empty"
    empty.mkdir()
    (empty / "constructs.toml").write_text(CONSTRUCTS)
    invalid = write_registry(tmp_path / "invalid", METHODS.replace(
        'construct = "onset_time"\ntitle = "By eye"', 'construct = "nowhere"\ntitle = "By eye"'))
    # The whole message where this module decides it; where the operating
    # system or the validator words the reason, the part that is ours.
    cases = [
        (a_file, f"no registry at {a_file}: that path is a file, and a registry is a directory"),
        (empty, f"no registry at {empty}: the directory holds no methods"),
        (tmp_path / "absent", f"no registry at {tmp_path / 'absent'}: ..."),
        (invalid, "registry failed validation with 1 violation(s):\n  demo.visual: ..."),
    ]
    for path, message in cases:
        with pytest.raises(tavrolin.RegistryError) as caught:
            tavrolin.Registry.load(path)
        assert type(caught.value) is tavrolin.RegistryError
        text = str(caught.value)
        if message.endswith("..."):
            assert text.startswith(message[:-3]) and len(text) > len(message) - 3
        else:
            assert text == message
        assert caught.value.args == (text,)
        assert not hasattr(caught.value, "code")
    assert "nowhere" in text


def test_a_source_that_breaks_the_schema_stops_the_load(tmp_path):
    broken = write_registry(tmp_path / "broken", METHODS.replace(
        'title = "By eye"', 'title = "By eye"\ncolour = "blue"'))
    with pytest.raises(tavrolin.RegistryError) as caught:
        tavrolin.Registry.load(broken)
    text = str(caught.value)
    assert text.startswith(f"parsing {broken / 'methods' / 'demo.toml'}: TOML parse error at line ")
    assert 'colour = "blue"' in text


@pytest.mark.parametrize("first,second", [
    ("methods/asymmetry.toml", "methods/onset.toml"),
    ("methods/onset.toml", "methods/phase.toml"),
    ("constructs.toml", "protocols/execution.toml"),
    ("methods/waveform.toml", "presets/torvik.toml"),
])
def test_of_two_faulty_sources_the_first_in_path_order_is_reported(tmp_path, first, second):
    def broken(name, *faulty):
        root = tmp_path / name
        shutil.copytree(SOURCES, root)
        for path in faulty:
            with open(root / path, "a", encoding="utf-8") as source:
                source.write("\n[[unclosed\n")
        return root

    def message(root):
        with pytest.raises(tavrolin.RegistryError) as caught:
            tavrolin.Registry.load(root)
        return str(caught.value)

    only_first = message(broken("first", first))
    both = message(broken("both", first, second))
    assert both.startswith(f"parsing {tmp_path / 'both' / first}: TOML parse error at line ")
    assert both == only_first.replace(str(tmp_path / "first"), str(tmp_path / "both"))


@pytest.mark.parametrize("arguments,name", [
    ({"path": 3}, "path"),
    ({"version": 3}, "version"),
    ({"path": None, "version": b"x"}, "version"),
])
def test_load_arguments_of_the_wrong_type(arguments, name):
    with pytest.raises(TypeError) as caught:
        tavrolin.Registry.load(**arguments)
    assert caught.value.__notes__ == [f"while processing '{name}'"]


def test_lookups_by_id(demo):
    with pytest.raises(tavrolin.MethodError) as caught:
        demo.method("demo.Window")
    assert type(caught.value) is tavrolin.MethodError
    assert str(caught.value) == "no entry with id 'demo.Window'. This registry holds 3 computation entries"
    assert not hasattr(caught.value, "method_id")
    with pytest.raises(tavrolin.MethodNotImplementedError) as caught:
        demo.preset("travesk2014")
    assert str(caught.value) == (
        "'travesk2014' is not a published pipeline this registry carries, and the 1 it carries "
        "is demo_pipeline")
    assert not hasattr(caught.value, "code")
    for lookup, name in ((demo.method, "method_id"), (demo.preset, "preset_id")):
        with pytest.raises(TypeError) as caught:
            lookup(3)
        assert caught.value.__notes__ == [f"while processing '{name}'"]


def test_nothing_handed_out_refers_back_to_the_registry(folder):
    registry = tavrolin.Registry.load(folder)
    entry = registry.method("demo.window")
    preset = registry.preset("demo_pipeline")
    del registry
    gc.collect()
    assert entry.bind(k=2).method_id == "demo.window"
    assert preset.bindings == {"onset_time": "demo.window"}


# ---------------------------------------------------------------------------
# Method entries and their record views.


def test_an_entry_and_its_records(window):
    assert repr(window) == (
        "MethodEntry('demo.window', status='accepted', implemented=False, "
        "FAILS on 123 of 1000 trials (12.3%, guarded))")
    assert (window.id, window.title, window.construct, window.group) == (
        "demo.window", "A window", "onset_time", "B")
    assert window.rule == "Look at the window."
    assert (window.status, window.confidence, window.debate) == ("accepted", "medium", "genuine")
    assert window.implemented is False
    assert window.parameters is not window.parameters

    duration, centre, anchor, k, span = window.parameters
    assert repr(duration) == (
        "Parameter('duration', unit='seconds', default=1, published_values=[0.5, 1.0, 0.3])")
    assert (duration.name, duration.unit, duration.published_values, duration.default,
            duration.default_source, duration.required, duration.notes) == (
        "duration", "seconds", [0.5, 1.0, 0.3], 1.0, "ana2020", True, "How long the window is.")
    assert repr(centre) == "Parameter('centre', unit='enumeration', default=None, published_values=[])"
    assert (anchor.unit, anchor.default, anchor.default_source, anchor.required, anchor.notes) == (
        None, None, None, False, None)
    assert repr(k) == "Parameter('k', unit=None, default=None, published_values=[])"
    # Exponent form below 1e-4 and from 1e16 up, a fractional part otherwise.
    assert repr(span) == (
        "Parameter('span', unit=None, default=None, published_values="
        "[1e-5, 2.5e16, 0.0001, 1e16, -0.5, 0.0, 1.5e-7, 123456.0])")

    proposes, disputes = window.citations
    assert repr(proposes) == "Citation('ana2020', role='proposes', obtained=True)"
    assert (proposes.key, proposes.role, proposes.reference, proposes.doi, proposes.obtained) == (
        "ana2020", "proposes", "Ana (2020)", "10.1/x", True)
    assert repr(disputes) == "Citation('bo2021', role='disputes', obtained=False)"
    assert disputes.doi is None

    conditional, plain = window.biases
    assert repr(conditional) == (
        "Bias(0.015 seconds against 'demo.visual', conditional on the rule not failing)")
    assert (conditional.magnitude, conditional.unit, conditional.direction, conditional.criterion,
            conditional.criterion_kind, conditional.source, conditional.conditional_on_success) == (
        0.015, "seconds", "late", "demo.visual", "human_visual", "ana2020", True)
    assert repr(plain) == "Bias(2 percent against 'rise')"
    assert (plain.direction, plain.source, plain.criterion_kind) == (None, None, "instrument")

    failure = window.failure
    assert repr(failure) == "Failure(123 of 1000 trials, 12.3%, guarded, on a corpus)"
    assert (failure.rate, failure.numerator, failure.denominator, failure.corpus,
            failure.definition, failure.detectability) == (
        0.123, 123, 1000, "a corpus", "found the wrong event", "guarded")
    assert type(failure.numerator) is int

    (disagreement,) = window.disagrees_with
    assert repr(disagreement) == "Disagreement('demo.visual', kind='vendor_convention')"
    assert disagreement.note == "It disagrees."

    gui = window.gui
    assert repr(gui) == "Gui(surfacing='force_a_decision', sensitivity='High')"
    assert (gui.surfacing, gui.sensitivity, gui.rationale) == ("force_a_decision", "High", "Because.")


def test_an_entry_without_the_optional_records(demo):
    visual = demo.method("demo.visual")
    assert repr(visual) == "MethodEntry('demo.visual', status='legacy', implemented=False)"
    assert (visual.group, visual.failure, visual.gui) == (None, None, None)
    assert visual.parameters == [] and visual.citations == [] and visual.biases == []
    assert demo.method("demo.visual").disagrees_with[0].note is None
    assert demo.method("onset.threshold.noise_relative").debate is None
    assert demo.method("onset.threshold.noise_relative").implemented is True


def test_constructs(demo):
    onset, rise = demo.constructs()
    assert repr(onset) == "Construct('onset_time', unit='seconds', frame=None)"
    assert (onset.id, onset.title, onset.unit, onset.frame, onset.notes) == (
        "onset_time", "When it starts", "seconds", None, None)
    assert repr(rise) == "Construct('rise', unit='meters', frame='takeoff')"
    assert rise.notes == "Measured from takeoff."


# ---------------------------------------------------------------------------
# Binding.


def test_binding_fills_defaults_and_lists_unpublished_values(window):
    bound = window.bind(k=2)
    assert repr(bound) == "BoundMethod('demo.window', duration=1, k=2, centre=mean)"
    assert bound.method_id == "demo.window"
    assert bound.parameters == {"duration": 1.0, "k": 2.0, "centre": "mean"}
    assert list(bound.parameters) == ["duration", "k", "centre"]
    assert bound.defaulted_parameters == ["centre", "duration"]
    assert bound.unpublished_parameters == []
    assert repr(bound.entry) == repr(window)

    # k publishes no values, so it is never unpublished; 0.1 + 0.2 is not 0.3.
    bound = window.bind(anchor="cue", duration=0.1 + 0.2, k=1e9, centre="median", span=3)
    assert bound.parameters == {"duration": 0.30000000000000004, "k": 1e9, "span": 3.0,
                                "anchor": "cue", "centre": "median"}
    assert bound.defaulted_parameters == []
    assert bound.unpublished_parameters == ["duration", "span"]
    assert repr(bound) == (
        "BoundMethod('demo.window', duration=0.30000000000000004, k=1000000000, span=3, "
        "anchor=cue, centre=median)")


@pytest.mark.parametrize("value,number", [(True, 1.0), (1, 1.0), (0.5, 0.5)])
def test_numbers_convert_the_way_python_does(window, value, number):
    bound = window.bind(k=value, duration=value)
    assert bound.parameters["k"] == number and type(bound.parameters["k"]) is float
    assert ("duration" in bound.unpublished_parameters) == (number not in (0.5, 1.0, 0.3))


W = "demo.window"


@pytest.mark.parametrize("keywords,parameter,message", [
    ({"kk": 1}, "kk",
     W + ': no parameter named \'kk\'. This entry takes ["anchor", "centre", "duration", "k", "span"]'),
    # A keyword is read in full, a NUL inside it included.
    ({"duration\0": 1}, "duration\0",
     W + ': no parameter named \'duration\0\'. This entry takes ["anchor", "centre", "duration", "k", "span"]'),
    ({"centre": 3}, "centre", W + '(centre) takes one of ["mean", "median"], got \'3\''),
    ({"centre": 2.5}, "centre", W + '(centre) takes one of ["mean", "median"], got \'2.5\''),
    ({"centre": None}, "centre", W + '(centre) takes one of ["mean", "median"], got \'None\''),
    ({"duration": "5"}, "duration", W + "(duration) must be a number, got str"),
    # An int past the range of a float is a number, only too large.
    ({"duration": 10 ** 400}, "duration",
     W + "(duration) must be a number, got an int too large for a float"),
    ({"duration": None}, "duration", W + "(duration) must be a number, got NoneType"),
    # A number without a value is refused as the parameter maps refuse it.
    ({"duration": math.inf}, "duration", "duration must be a finite number, got inf"),
    ({"duration": -math.inf}, "duration", "duration must be a finite number, got -inf"),
    ({"duration": math.nan}, "duration", "duration must be a finite number, got NaN"),
    ({}, "k", W + ": parameter 'k' is required and the registry gives it no default"),
    ({"k": 1, "centre": "mode"}, "centre", W + '(centre) takes one of ["mean", "median"], got \'mode\''),
    # Pass 1 runs over every keyword before any name is checked ...
    ({"centre": "mode", "kk": 1}, "kk",
     W + ': no parameter named \'kk\'. This entry takes ["anchor", "centre", "duration", "k", "span"]'),
    # ... and reports the first faulty keyword in the caller's order ...
    ({"duration": "x", "centre": 3}, "duration", W + "(duration) must be a number, got str"),
    ({"centre": 3, "duration": "x"}, "centre", W + '(centre) takes one of ["mean", "median"], got \'3\''),
    # ... while pass 2 reports the fault first in byte order of the names.
    ({"k": 1, "centre": "mode", "anchor": "end"}, "anchor",
     W + '(anchor) takes one of ["start", "cue"], got \'end\''),
    ({"centre": "mode"}, "centre", W + '(centre) takes one of ["mean", "median"], got \'mode\''),
])
def test_bind_refuses(window, keywords, parameter, message):
    with pytest.raises(tavrolin.ParameterError) as caught:
        window.bind(**keywords)
    assert str(caught.value) == message
    assert caught.value.args == (message,)
    assert (caught.value.method_id, caught.value.parameter) == (W, parameter)
    if "must be a finite number" in message:
        assert caught.value.code == "parameter_not_finite"
    else:
        assert not hasattr(caught.value, "code")


# A required parameter of named values is refused with the names it takes, so a
# user told of it knows what to write; following it binds.
def test_a_required_parameter_of_named_values_names_them_in_its_refusal():
    entry = tavrolin.Registry.load().method("power.peak.instantaneous")
    with pytest.raises(tavrolin.ParameterError) as caught:
        entry.bind()
    assert str(caught.value) == (
        "power.peak.instantaneous: parameter 'phase' is required and the registry gives it no "
        'default. It takes one of ["braking", "propulsion", "movement", "analysis_window"]')
    assert (caught.value.method_id, caught.value.parameter) == ("power.peak.instantaneous", "phase")
    assert repr(entry.bind(phase="propulsion")) == "BoundMethod('power.peak.instantaneous', phase=propulsion)"


def test_bind_takes_keywords_only(window):
    with pytest.raises(TypeError, match=r"bind\(\) takes 0 positional arguments but 1 was given"):
        window.bind(2)


# ---------------------------------------------------------------------------
# Presets.


def test_a_preset_binding_only_options(demo):
    (preset,) = demo.presets()
    assert repr(preset) == 'Preset(\'demo_pipeline\', binds=["onset_time"])'
    assert (preset.id, preset.title, preset.description) == ("demo_pipeline", "Demo", "A demo pipeline.")
    assert preset.bindings == {"onset_time": "demo.window"}
    assert preset.parameters == {"onset_time": {}}
    assert preset.states_nothing_about == ["rise"]
    assert [repr(c) for c in preset.citations] == ["Citation('ana2020', role='uses', obtained=True)"]
    assert preset.every_source_obtained is True


# ---------------------------------------------------------------------------
# The registry this build carries.


@pytest.fixture(scope="module")
def carried():
    return tavrolin.Registry.load()


def test_the_carried_registry(carried):
    assert carried.declared_version == "2026-07-25"
    assert carried.version is None
    assert repr(carried.census) == (
        "Census(constructs=65, computation_entries=265, protocol_entries=8, preset_entries=2)")
    assert re.fullmatch(
        r"Registry\(version=None, digest='content-[0-9a-f]{16}', constructs=65, "
        r"computation_entries=265, protocol_entries=8, preset_entries=2\)", repr(carried))
    pinned = tavrolin.Registry.load(None, "2026-01-01")
    assert pinned.version == "2026-01-01"
    assert pinned.declared_version == "2026-07-25"
    assert pinned.digest == carried.digest
    assert repr(pinned).startswith("Registry(version='2026-01-01', ")
    assert tavrolin.Registry.load(path=None).digest == carried.digest
    assert len(carried.method_ids()) == 265
    assert carried.method_ids() == sorted(carried.method_ids(), key=lambda s: s.encode())


def test_the_carried_registrys_listings(carried):
    assert [m.id for m in carried.implemented_methods()] == [
        "bwepoch.adaptive_lowest_variance", "bwepoch.fixed_window", "bwepoch.manual_placement",
        "onset.threshold.absolute_force", "onset.threshold.adaptive_trailing_window",
        "onset.threshold.noise_relative", "onset.threshold.relative_to_system_weight",
        "takeoff.threshold.absolute_force", "takeoff.threshold.descending_crossing",
        "takeoff.threshold.flight_noise_k_sd", "takeoff.threshold.landing_shape"]
    assert [m.id for m in carried.methods_that_can_fail()] == [
        "onset.op.backward_offset_fixed", "onset.op.persistence", "onset.threshold.noise_relative",
        "takeoff.op.search_floor_at_trial_start", "takeoff.op.search_floor_at_weighing_epoch_end"]
    assert len(carried.genuine_debates()) == 128
    assert {c.id: c.frame for c in carried.constructs() if c.frame} == {
        "jump_height.landing_frame": "landing", "jump_height.standing_frame": "standing",
        "jump_height.takeoff_frame": "takeoff"}
    assert carried.method("onset.threshold.noise_relative").implemented is True
    assert carried.method("jumpheight.takeoff.impulse_momentum").implemented is False
    with pytest.raises(tavrolin.MethodError,
                       match=r"^no entry with id 'nope'\. This registry holds 265 computation entries$"):
        carried.method("nope")


# A rule the build runs as a composition of another entry is named by presets
# and refusals; asking for it by that id says where it is recorded and how it
# is chosen instead of denying it exists.
@pytest.mark.parametrize("method_id,slot,entry", [
    ("onset.threshold.last_within_band", "onset", "onset.threshold.noise_relative"),
    ("takeoff.threshold.longest_run", "takeoff", "takeoff.threshold.absolute_force"),
])
def test_a_rule_recorded_under_another_entry_is_named_with_that_entry(carried, method_id, slot,
                                                                      entry):
    with pytest.raises(tavrolin.MethodError) as caught:
        carried.method(method_id)
    assert str(caught.value) == (
        f"no entry with id '{method_id}'. This registry holds 265 computation entries; "
        f"{method_id} is a rule this build runs, recorded under the entry {entry} "
        f"(registry.method('{entry}') describes its parameters), and it is chosen by its id: "
        f"{slot}=\"{method_id}\" in batch, an alternative of the {slot} slot in spread, or a "
        "preset that binds it")
    assert carried.method(entry).id == entry


def test_binding_carried_entries(carried):
    fixed = carried.method("bwepoch.fixed_window")
    assert repr(fixed.parameters[0]) == (
        "Parameter('duration', unit='seconds', default=1, published_values=[0.1, 0.25, 0.4, 0.5, 1.0, 2.0])")
    bound = fixed.bind()
    assert repr(bound) == "BoundMethod('bwepoch.fixed_window', duration=1, centre=mean, dispersion=sample)"
    assert bound.defaulted_parameters == ["centre", "dispersion", "duration"]
    assert list(bound.parameters) == ["duration", "centre", "dispersion"]
    assert "window_anchor" not in bound.parameters
    assert fixed.bind(duration=3).unpublished_parameters == ["duration"]
    assert fixed.bind(duration=3).defaulted_parameters == ["centre", "dispersion"]
    assert fixed.bind(duration=0.5).unpublished_parameters == []
    assert repr(carried.method("filter.none").bind()) == "BoundMethod('filter.none', )"
    with pytest.raises(tavrolin.ParameterError) as caught:
        carried.method("onset.threshold.noise_relative").bind(kk=1)
    assert str(caught.value) == (
        "onset.threshold.noise_relative: no parameter named 'kk'. This entry takes "
        '["degenerate_band", "degenerate_fraction", "k", "reference_distribution", "sd_convention"]')


def test_the_carried_presets(carried):
    assert [p.id for p in carried.presets()] == ["torvik", "travesk2014"]
    travesk = carried.preset("travesk2014")
    assert repr(travesk) == 'Preset(\'travesk2014\', binds=["movement_onset", "system_weight"])'
    assert travesk.bindings == {"movement_onset": "onset.threshold.noise_relative",
                                "system_weight": "bwepoch.fixed_window"}
    assert travesk.parameters == {"movement_onset": {"k": 5.0, "offset_ms": 30.0},
                                  "system_weight": {"duration": 1.0}}
    assert travesk.states_nothing_about == ["takeoff"]
    assert [c.obtained for c in travesk.citations] == [False]
    assert travesk.every_source_obtained is False
    torvik = carried.preset("torvik")
    assert repr(torvik) == 'Preset(\'torvik\', binds=["movement_onset", "system_weight", "takeoff"])'
    assert torvik.bindings == {"movement_onset": "onset.threshold.last_within_band",
                               "system_weight": "bwepoch.adaptive_lowest_variance",
                               "takeoff": "takeoff.threshold.flight_noise_k_sd"}
    assert torvik.parameters["takeoff"] == {"bounding_threshold_n": 10.0, "k": 5.0,
                                            "trim_fraction": 0.25}
    assert torvik.states_nothing_about == []
    assert torvik.every_source_obtained is True
    with pytest.raises(tavrolin.MethodNotImplementedError) as caught:
        carried.preset("nope")
    assert str(caught.value) == (
        "'nope' is not a published pipeline this registry carries, and the 2 it carries are "
        "torvik, travesk2014")


# ---------------------------------------------------------------------------
# Class documentation.


@pytest.mark.parametrize("cls,doc", [
    (tavrolin.Registry, "A loaded registry."),
    (tavrolin.MethodEntry, "One registry entry: the rule, who proposed it,\n"),
    (tavrolin.BoundMethod, "A method with its parameter values fixed."),
    (tavrolin.Preset, "A published pipeline: which rule fills each construct its source states,\n"),
    (tavrolin.Failure, "A rule that can find the wrong event rather than merely find it late."),
    (tavrolin.Census, "Counts, each reported against the population it counts over."),
])
def test_class_docstrings(cls, doc):
    assert cls.__doc__.startswith(doc)


@pytest.mark.parametrize("cls", [tavrolin.Parameter, tavrolin.Citation, tavrolin.Bias,
                                 tavrolin.Disagreement, tavrolin.Gui, tavrolin.Construct])
def test_record_views_have_no_docstring(cls):
    assert cls.__doc__ is None


def test_signatures():
    assert str(inspect.signature(tavrolin.Registry.load)) == "(path=None, version=None)"
    assert str(inspect.signature(tavrolin.MethodEntry.bind)) == "(self, /, **parameters)"
    assert str(inspect.signature(tavrolin.Registry.method)) == "(self, /, method_id)"
