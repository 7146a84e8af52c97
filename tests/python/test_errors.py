import pytest

import tavrolin

HIERARCHY = [
    ("TavrolinError", Exception, "Base of every error raised by this package."),
    ("TrialError", "TavrolinError", "A trace could not be read, or a rule found nothing in it."),
    ("NoCrossingError", "TrialError",
     "A detection rule found no crossing. Carries method_id, parameter, value and search_bound_seconds."),
    ("CollapsedBandError", "TrialError",
     "A noise-relative band collapsed to nothing, so the rule had nothing to search. Carries "
     "method_id, parameter, value, dispersion_newtons and threshold_newtons."),
    ("RegistryError", "TavrolinError",
     "The registry could not be loaded, or failed one of the rules in docs/schema.md."),
    ("MethodError", "TavrolinError", "A method could not be selected."),
    ("ParameterError", "MethodError",
     "A parameter was unknown, missing, or not a finite number. Carries method_id and parameter."),
    ("MethodNotImplementedError", "MethodError",
     "The registry describes this method and no rule is available to run it."),
]


@pytest.mark.parametrize("name,base,doc", HIERARCHY)
def test_exception_classes(name, base, doc):
    cls = getattr(tavrolin, name)
    expected_base = getattr(tavrolin, base) if isinstance(base, str) else base
    assert cls.__bases__ == (expected_base,)
    assert cls.__module__ == "tavrolin"
    assert cls.__qualname__ == name
    assert cls.__doc__ == doc


def test_exception_classes_come_last_in_their_order():
    assert tavrolin.__all__[-8:] == [name for name, _, _ in HIERARCHY]


def read(path, **overrides):
    arguments = dict(sample_rate_hz=1000, delimiter=",", force_column=0)
    arguments.update(overrides)
    return tavrolin.read_force_file(path, **arguments)


def test_a_refusal_carries_its_fields_as_attributes(tmp_path):
    with pytest.raises(tavrolin.ParameterError) as caught:
        read(tmp_path / "unread.csv", delimiter="ab")
    error = caught.value
    assert isinstance(error, tavrolin.MethodError) and isinstance(error, tavrolin.TavrolinError)
    assert error.args == ("delimiter does not accept ab: it takes one character, the word whitespace",)
    assert error.code == "value_not_accepted"
    assert error.method_id == "read_force_file"
    assert error.slot is None
    assert error.parameter == "delimiter"
    assert error.value is None
    assert error.named_value == "ab"
    assert error.detail == {}
    assert error.available == ["one character", "the word whitespace"]


def test_each_detail_entry_is_an_attribute_too(tmp_path):
    path = tmp_path / "header.csv"
    path.write_text("force\n1.5\n")
    with pytest.raises(tavrolin.ParameterError) as caught:
        read(path)
    error = caught.value
    assert str(error) == 'column index 0 reads "force" on line 1, which is not a number'
    assert error.code == "parameter_not_finite"
    assert error.line_number == 1.0 and type(error.line_number) is float
    assert error.detail == {"line_number": 1.0}
    assert error.parameter == "column index 0"
    assert error.named_value == "force"


@pytest.mark.parametrize("code,cls,content,overrides", [
    ("file_not_read", "TrialError", None, {}),
    ("column_not_found", "TrialError", "1.0,2.0\n", {"force_column": 2}),
    ("parameter_not_finite", "ParameterError", "1.0\nx\n", {}),
])
def test_the_code_selects_the_class(tmp_path, code, cls, content, overrides):
    path = tmp_path / "trace.csv"
    if content is not None:
        path.write_text(content)
    with pytest.raises(tavrolin.TavrolinError) as caught:
        read(path, **overrides)
    assert type(caught.value) is getattr(tavrolin, cls)
    assert caught.value.code == code


def test_a_trace_error_is_a_plain_trial_error_without_refusal_attributes():
    with pytest.raises(tavrolin.TrialError) as caught:
        tavrolin.Trial([], 1000)
    error = caught.value
    assert type(error) is tavrolin.TrialError
    assert error.args == ("trace is empty",)
    assert not hasattr(error, "method_id")
    assert not hasattr(error, "code")


# A failing debug check raises this; it is reachable on the module so a
# handler can tell a fault of this program from bad input, and it derives
# from BaseException so that `except Exception` does not swallow one.
def test_the_internal_assertion_class_is_reachable_and_apart_from_input_errors():
    cls = tavrolin.InternalAssertionFailure
    assert cls.__bases__ == (BaseException,)
    assert cls.__module__ == "tavrolin" and cls.__qualname__ == "InternalAssertionFailure"
    assert cls.__doc__ == ("An internal assertion of tavrolin failed: a fault of this program, "
                           "not of its input.")
    assert "InternalAssertionFailure" not in tavrolin.__all__
