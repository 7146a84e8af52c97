import inspect
import json
import re
import types

import pytest

import tavrolin

# Each public name of the finished module with the operations it enables, in
# the order it enables them; every other public name enables nothing.
ENABLES = {
    "__version__": ["version"],
    "Registry": ["registry_census", "registry_show", "registry_validate"],
    "analyse_countermovement_jump": ["analyse"],
    "batch": ["batch", "parse_force_file", "aggregate"],
    "capability_json": ["capability"],
    "read_force_file": ["parse_force_file"],
    "spread": ["spread"],
}
OPERATION_ORDER = ["aggregate", "analyse", "batch", "capability", "compare", "parse_force_file",
                   "reach", "registry_census", "registry_show", "registry_validate", "spread",
                   "version"]

# Every refusal code with the exit code a command line ends with (BSD
# sysexits: 64 usage, 65 bad data, 66 missing input, 78 configuration).
REFUSAL_CODES = [
    ("ambiguous_force_channels", 65), ("collapsed_band", 65), ("column_not_found", 65),
    ("command_line_not_parsed", 64), ("conventions_not_comparable", 64),
    ("decision_not_made", 64), ("dependency_unresolved", 65), ("file_not_read", 66),
    ("method_not_implemented", 64), ("no_crossing", 65), ("not_enough_observations", 65),
    ("observations_not_paired", 65), ("parameter_not_finite", 64), ("plate_not_level", 64),
    ("registry_invalid", 78), ("required_parameter_unstated", 64), ("schema_unsupported", 65),
    ("sentinel_convention_unknown", 64), ("trace_too_short", 65),
    ("trial_identity_unparsed", 65), ("unknown_parameter", 64), ("value_not_accepted", 64),
]


def byte_order(names):
    return sorted(names, key=lambda name: name.encode())


def document(text):
    return json.loads(text)["ok"]


@pytest.fixture(scope="module")
def carried_text():
    return tavrolin.capability_json()


@pytest.fixture(scope="module")
def carried(carried_text):
    return document(carried_text)


def test_the_envelope_is_compact_with_every_objects_keys_in_byte_order(carried_text):
    def keys_in_byte_order(pairs):
        keys = [key for key, _ in pairs]
        assert keys == byte_order(keys)
        return dict(pairs)

    parsed = json.loads(carried_text, object_pairs_hook=keys_in_byte_order)
    assert list(parsed) == ["ok"]
    outside_strings = re.sub(r'"(?:[^"\\]|\\.)*"', '""', carried_text)
    assert not re.search(r"\s", outside_strings)


def test_the_document_of_this_surface(carried):
    assert carried["schema"] == "tavrolin.capability/1"
    assert carried["tavrolin_version"] == "0.1.2" == tavrolin.__version__
    assert carried["acquisition"] == {
        "stated_by_caller": True,
        "members": ["filter_at_capture", "tare_state", "plate_natural_frequency_hz",
                    "floor_surface", "firmware_version"]}
    assert carried["output_formats"] == ["csv", "json", "parquet"]
    assert [(r["code"], r["exit_code"]) for r in carried["refusal_codes"]] == REFUSAL_CODES
    ids = [m["id"] for m in carried["methods"]]
    assert len(ids) == 107
    assert ids == byte_order(ids)
    assert len(set(ids)) == 107


def public_names():
    return {"__version__"} | {
        name for name in dir(tavrolin)
        if not name.startswith("_") and not isinstance(getattr(tavrolin, name), types.ModuleType)}


def test_the_operations_are_those_the_public_names_enable(carried):
    enabled = {op for name in public_names() for op in ENABLES.get(name, [])}
    assert carried["operations"] == [op for op in OPERATION_ORDER if op in enabled]
    # The module always offers these, so the document always claims them.
    assert {"version", "registry_census", "registry_show", "registry_validate", "capability",
            "parse_force_file"} <= enabled
    assert "compare" not in carried["operations"]
    assert "reach" not in carried["operations"]


def test_the_finished_module_claims_ten_operations(monkeypatch):
    # Names not built yet stand in as placeholders: the ruling reads names.
    for name in set(ENABLES) - public_names():
        monkeypatch.setattr(tavrolin, name, len, raising=False)
    # parse_force_file once, although two names enable it.
    assert document(tavrolin.capability_json())["operations"] == [
        "aggregate", "analyse", "batch", "capability", "parse_force_file", "registry_census",
        "registry_show", "registry_validate", "spread", "version"]
    assert tavrolin._entry_points_with_no_operations_ruled() == []


def test_no_argument_and_the_carried_registry_describe_the_same_thing(carried_text):
    assert tavrolin.capability_json(tavrolin.Registry.load()) == carried_text
    assert tavrolin.capability_json(registry=None) == carried_text
    # The version a caller pins is not part of what the build can do.
    assert tavrolin.capability_json(tavrolin.Registry.load(None, "2020-01-01")) == carried_text


CONSTRUCTS = '''
[[construct]]
id = "movement_onset"
title = "When the movement starts"
unit = "seconds"
'''

METHODS = '''
[[method]]
id = "onset.threshold.noise_relative"
construct = "movement_onset"
title = "A band of the quiet noise"
rule = "Leave the band."
status = "accepted"
confidence = "high"

[[method.parameter]]
name = "k"
unit = "standard_deviations"
published_values = [5.0, 3.0]
default = 3.0
default_source = "ana2020"
required = true

[[method.parameter]]
name = "centre"
unit = "enumeration"
default_key = "median"
default_source = "ana2020"

[[method.parameter.value]]
key = "median"

[[method.parameter.value]]
key = "mean"

[[method.citation]]
key = "ana2020"
role = "proposes"
reference = "Ana (2020)"
obtained = true
'''


def test_a_registry_folder_states_its_own_parameters(tmp_path, carried):
    root = tmp_path / "registry"
    (root / "methods").mkdir(parents=True)
    (root / "constructs.toml").write_text(CONSTRUCTS)
    (root / "methods" / "onset.toml").write_text(METHODS)
    folder = document(tavrolin.capability_json(tavrolin.Registry.load(root)))

    # What the build runs does not depend on the registry described.
    assert [m["id"] for m in folder["methods"]] == [m["id"] for m in carried["methods"]]
    assert [o["entry"] for o in folder["operators"]] == [o["entry"] for o in carried["operators"]]
    for key in ("operations", "output_formats", "refusal_codes", "acquisition"):
        assert folder[key] == carried[key]

    by_id = {m["id"]: m for m in folder["methods"]}
    # Sorted by name; named values by key. The last-within-band rule states
    # the parameters of the entry it records under.
    for method_id in ("onset.threshold.noise_relative", "onset.threshold.last_within_band"):
        assert by_id.pop(method_id)["parameters"] == [
            {"states": "onset.centre", "name": "centre", "unit": "enumeration",
             "published_values": [], "named_values": ["mean", "median"], "default": None,
             "default_key": "median", "required": False},
            {"states": "onset.k", "name": "k", "unit": "standard_deviations",
             "published_values": [5.0, 3.0], "named_values": [], "default": 3.0,
             "default_key": None, "required": True},
        ]
    # Everything the folder does not hold is listed with no parameters.
    assert all(m["parameters"] == [] for m in by_id.values())
    assert all(o["parameters"] == [] for o in folder["operators"])


@pytest.mark.parametrize("argument", ["registry", 3, tavrolin.Registry])
def test_a_registry_of_another_type_is_refused(argument):
    with pytest.raises(TypeError) as caught:
        tavrolin.capability_json(argument)
    assert caught.value.__notes__ == ["while processing 'registry'"]


def test_every_public_name_is_ruled():
    assert tavrolin._entry_points_with_no_operations_ruled() == []


@pytest.mark.parametrize("added,reported", [
    ({"Unruled": 1}, ["Unruled"]),
    ({"zeta": len, "Alpha": object, "beta": 2.5}, ["Alpha", "beta", "zeta"]),
    # The empty name does not begin with an underscore.
    ({"": 0}, [""]),
    ({"_hidden": 1, "os": __import__("os"), "json": json}, []),
])
def test_a_name_added_without_a_ruling_is_reported(monkeypatch, carried_text, added, reported):
    for name, value in added.items():
        monkeypatch.setattr(tavrolin, name, value, raising=False)
    assert tavrolin._entry_points_with_no_operations_ruled() == reported
    # It enables nothing, and the document is still built.
    assert tavrolin.capability_json() == carried_text


@pytest.mark.parametrize("listing,error", [
    (["ghost"], AttributeError),
    ([3], TypeError),
])
def test_a_listing_that_cannot_be_read_raises_unchanged(monkeypatch, listing, error):
    monkeypatch.setattr(tavrolin, "__dir__", lambda: listing, raising=False)
    for call in (tavrolin._entry_points_with_no_operations_ruled, tavrolin.capability_json):
        with pytest.raises(error):
            call()


def test_signatures_and_docstrings():
    assert str(inspect.signature(tavrolin.capability_json)) == "(registry=None)"
    assert str(inspect.signature(tavrolin._entry_points_with_no_operations_ruled)) == "()"
    assert tavrolin.capability_json.__doc__ == (
        "What this surface can be asked to do, in the envelope every surface answers in.\n"
        "\n"
        "The bytes are sorted keys and no spacing, so that a difference against another surface is\n"
        "a plain diff.\n"
        "\n"
        "`registry` names the registry the manifest describes. None describes the registry\n"
        "compiled into the module, the one every call that names no directory analyses against.\n"
        "The argument is optional because the compiled-in copy is a registry with a digest and a\n"
        "declared version, not an absence.")
    assert tavrolin._entry_points_with_no_operations_ruled.__doc__ == (
        "The names this wheel offers that no ruling covers, for the test that refuses them.")
    for arguments, keywords in [((None,), {}), ((), {"registry": None})]:
        with pytest.raises(TypeError):
            tavrolin._entry_points_with_no_operations_ruled(*arguments, **keywords)
    with pytest.raises(TypeError):
        tavrolin.capability_json(None, None)
