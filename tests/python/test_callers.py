"""The build's check that every function of external linkage has a caller
(cmake/callers.py), over objects compiled as the engine's are."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

pytestmark = pytest.mark.of_the_suite

CHECK = Path(__file__).resolve().parents[2] / "cmake" / "callers.py"

HEADER = """\
#pragma once
namespace tavrolin::core {
int twice(int x);
int thrice(int x);
int countdown(int x);
struct Plate {
    Plate();
    ~Plate();
    virtual int rows() const;
};
}  // namespace tavrolin::core
"""
# Two sources combined into one unit, as the engine's are: a call from one
# to the other is made inside one object.
TWICE = '#include "core.hpp"\nnamespace tavrolin::core {\nint twice(int x) { return 2 * x; }\n}\n'
THRICE_CALLING_TWICE = ('#include "core.hpp"\nnamespace tavrolin::core {\n'
                        "int thrice(int x) { return twice(x) + x; }\n}\n")
THRICE_ALONE = '#include "core.hpp"\nnamespace tavrolin::core {\nint thrice(int x) { return 3 * x; }\n}\n'
# Only its own body calls it.
COUNTDOWN = ('#include "core.hpp"\nnamespace tavrolin::core {\n'
             "int countdown(int x) { return x > 1 ? countdown(x - 1) + countdown(x - 2) : x; }\n}\n")
# The constructor's and destructor's names at one address each, and a
# virtual function only the class's table reaches.
PLATE = ('#include "core.hpp"\nnamespace tavrolin::core {\nPlate::Plate() {}\nPlate::~Plate() {}\n'
         "int Plate::rows() const { return 4; }\n}\n")
# What the loader calls by name, and a wrapper the linker puts in place of
# the C library's call.
ENTRY_POINTS = ('#include <cstdlib>\nextern "C" char* __real_getenv(const char*);\n'
                'extern "C" char* __wrap_getenv(const char* name) { return __real_getenv(name); }\n'
                'extern "C" void* PyInit_tavrolin() { return std::getenv("HOME"); }\n')
# Another program that calls the engine, as the C++ tests do.
CALLER = ('#include "core.hpp"\nint main() { tavrolin::core::Plate plate; '
          "return plate.rows() + tavrolin::core::thrice(1); }\n")

CASES = {
    "a_function_called_from_another_source_of_its_unit": (
        [TWICE + THRICE_CALLING_TWICE], [CALLER], []),
    "a_function_nothing_calls": (
        [TWICE + THRICE_ALONE], [CALLER], ["tavrolin::core::twice(int)"]),
    # Debugging information places each function by its section, naming none.
    "a_function_nothing_calls_with_debugging_information": (
        [TWICE + THRICE_ALONE], [CALLER], ["tavrolin::core::twice(int)"], ["-g"]),
    "a_function_called_from_a_source_compiled_apart": (
        [TWICE, THRICE_CALLING_TWICE], [CALLER], []),
    "a_function_only_its_own_body_calls": (
        [COUNTDOWN], [CALLER], ["tavrolin::core::countdown(int)"]),
    "the_only_call_in_a_program_the_check_is_not_given": (
        [TWICE + THRICE_CALLING_TWICE], [], ["tavrolin::core::thrice(int)"]),
    "constructors_destructors_and_a_virtual_function": (
        [PLATE], [CALLER], []),
    "entry_points_and_a_wrapper_of_a_call_made": (
        [ENTRY_POINTS], [], []),
}


def compile_object(source, folder, name, options):
    (folder / f"{name}.cpp").write_text(source)
    subprocess.run(["g++", "-std=c++20", "-O3", *options, "-c", f"{name}.cpp", "-o", f"{name}.o"],
                   cwd=folder, check=True)
    return str(folder / f"{name}.o")


@pytest.mark.parametrize("checked, callers, expected, options", [(*case, [])[:4] for case in CASES.values()],
                         ids=CASES.keys())
def test_functions_nothing_calls(tmp_path, checked, callers, expected, options):
    if shutil.which("g++") is None or shutil.which("readelf") is None:
        pytest.skip("no C compiler")
    (tmp_path / "core.hpp").write_text(HEADER)
    objects = [compile_object(source, tmp_path, f"unit_{i}", ["-fPIC", *options])
               for i, source in enumerate(checked)]
    others = [compile_object(source, tmp_path, f"caller_{i}", ["-fPIE", *options])
              for i, source in enumerate(callers)]
    done = subprocess.run([sys.executable, str(CHECK), *objects, "--also", *others],
                          capture_output=True, text=True)
    named = [line.split(", defined in ")[0] for line in done.stdout.splitlines()]
    assert (done.returncode, named, done.stderr) == (1 if expected else 0, expected, "")
    for line in done.stdout.splitlines():
        assert "is called from nowhere" in line and "remove it, or give it the caller" in line, line
