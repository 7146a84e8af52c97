"""The build's check that every object of static storage the module holds is
named by a row of the table of what a forked child starts with, or by its list
of what a child keeps (cmake/process_wide_states.py), over shared objects
built as the module is."""

import importlib.util
import subprocess
from pathlib import Path

import pytest

pytestmark = pytest.mark.of_the_suite

CHECK = Path(__file__).resolve().parents[2] / "cmake" / "process_wide_states.py"
spec = importlib.util.spec_from_file_location("process_wide_states", CHECK)
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

# What a shared object built by g++ holds of its runtimes: its handle,
# whether its destructors have run, and where it throws, the address its
# exceptions are caught by.
RUNTIME = {"__dso_handle", "completed.0", "DW.ref.__gxx_personality_v0"}

# A count of the plate store's reads, in a namespace of its own, which calls
# made without the GIL would change.
COUNTER = """\
#include <atomic>
namespace tavrolin::core {
namespace plate_store_counter_cpp { std::atomic<int> reads{0}; }
int counted() { return plate_store_counter_cpp::reads.fetch_add(1); }
}
"""
COUNTED = "core::plate_store_counter_cpp::reads"
MADE_AT_FIRST_USE = """\
#include <cstdlib>
namespace tavrolin::core {
int& tally() { static int* made = new int(std::rand()); return *made; }
}
"""
IN_AN_ANONYMOUS_NAMESPACE = """\
namespace tavrolin::python {
namespace { void* hooks[4]; }
void** hooks_of() { return hooks; }
}
"""
A_TEMPLATES_STATIC = """\
namespace tavrolin::core {
template <class T> T& cache() { static T* made = new T(); return *made; }
int& ints() { return cache<int>(); }
double& doubles() { return cache<double>(); }
}
"""
NOTHING_THAT_CHANGES = """\
namespace tavrolin::core {
thread_local int here = 0;
constexpr int table[] = {1, 2, 3, 5, 8};
const char* const words[] = {"onset", "takeoff"};
int& own() { return here; }
int at(int i) { return table[i]; }
const char* word(int i) { return words[i]; }
}
"""
A_CONSTANT_MADE_AS_IT_LOADS = """\
#include <string>
namespace tavrolin::core {
const std::string greeting(40, 'x');
const std::string& greeted() { return greeting; }
}
"""
A_SECTION_OF_ITS_OWN = """\
namespace tavrolin::core {
__attribute__((section("tallies"))) int tally = 1;
int& tallied() { return tally; }
}
"""
# Large enough that alignment cannot explain its bytes once its name is gone.
TALLIES = """\
#include <atomic>
namespace tavrolin::core {
namespace tallies_cpp { std::atomic<long> tallies[64]; }
long counted(int i) { return tallies_cpp::tallies[i].fetch_add(1); }
}
"""
TALLIES_SYMBOL = "_ZN8tavrolin4core11tallies_cpp7talliesE"
# Three such tallies in a section of their own, in the order the source
# defines them: one whose name is gone leaves bytes at the section's start,
# between two objects, or at its end.
IN_A_ROW = """\
#include <atomic>
namespace tavrolin::core {
namespace tallies_cpp {
__attribute__((section("tallies"))) std::atomic<long> opening[64];
__attribute__((section("tallies"))) std::atomic<long> middle[64];
__attribute__((section("tallies"))) std::atomic<long> closing[64];
}
long counted(int i) {
    return tallies_cpp::opening[i].fetch_add(1) + tallies_cpp::middle[i].fetch_add(1) +
           tallies_cpp::closing[i].fetch_add(1);
}
}
"""
ROW = "core::tallies_cpp::"
# Objects of different alignment in a section of their own: a flag of one
# byte, the tallies, a line of counts aligned to 64 bytes (and the section with
# it), then four counts of 8 bytes each. The tallies gone leave the bytes
# alignment leaves after the flag and before the line, and more; a count gone
# leaves fewer bytes than the section's alignment, though more than the count
# after it asks.
APART = """\
#include <atomic>
namespace tavrolin::core {
namespace tallies_cpp {
__attribute__((section("tallies"))) std::atomic<char> flag;
__attribute__((section("tallies"))) std::atomic<long> tallies[64];
__attribute__((section("tallies"))) alignas(64) std::atomic<long> line[8];
__attribute__((section("tallies"))) std::atomic<long> reads;
__attribute__((section("tallies"))) std::atomic<long> writes;
__attribute__((section("tallies"))) std::atomic<long> pending;
__attribute__((section("tallies"))) std::atomic<long> failed;
}
long counted(int i) {
    return tallies_cpp::flag.fetch_add(1) + tallies_cpp::tallies[i].fetch_add(1) + tallies_cpp::line[i].fetch_add(1) +
           tallies_cpp::reads.fetch_add(1) + tallies_cpp::writes.fetch_add(1) + tallies_cpp::pending.fetch_add(1) +
           tallies_cpp::failed.fetch_add(1);
}
}
"""
APART_NAMES = [ROW + name for name in ("flag", "tallies", "line", "reads", "writes", "pending", "failed")]


def stripped(*names):
    """The command that takes these objects' names (core::tallies_cpp::...) out of the symbol table."""
    return ["objcopy", *(f"--strip-symbol=_ZN8tavrolin4core11tallies_cpp{len(name)}{name}E" for name in names)]


def kept_but(names, *gone):
    """What a child keeps: `names`, but those whose symbols are `gone`."""
    return [(" ".join(name for name in names if name.rpartition("::")[2] not in gone), "counted on")]

# Each case: the source, the table's rows (row, names) and what a child keeps
# (names, reason), the runtimes' own added, how the object is made after it is
# linked, and a text each problem holds, in the order the check gives them.
CASES = {
    "a_counter_in_a_namespace_of_its_own": (COUNTER, [], [], None, [COUNTED + ": an object of static storage"]),
    "that_counter_given_its_row": (COUNTER, [("the plate store's reads counted", COUNTED)], [], None, []),
    "that_counter_kept_with_the_reason": (COUNTER, [], [(COUNTED, "counted on from the parent's count")], None,
                                          []),
    "that_counter_named_by_a_row_and_kept": (
        COUNTER, [("the plate store's reads counted", COUNTED)], [(COUNTED, "counted on")], None,
        [COUNTED + ": named by the row 'the plate store's reads counted' and by the list of what a child keeps"]),
    "a_row_naming_what_the_module_does_not_hold": (
        COUNTER, [("the plate store's reads counted", COUNTED + " core::plate_store_cpp::reads")], [], None,
        ["core::plate_store_cpp::reads: named by the row 'the plate store's reads counted', but the module "
         "holds no such object"]),
    "a_listing_naming_what_the_module_does_not_hold": (
        COUNTER, [], [(COUNTED, "counted on"), ("core::plate_store_cpp::reads", "counted on")], None,
        ["core::plate_store_cpp::reads: named by the list of what a child keeps ('counted on'), but the module "
         "holds no such object"]),
    "kept_with_no_reason": (COUNTER, [], [(COUNTED, " ")], None,
                            [COUNTED + ": kept in a forked child with no reason given"]),
    "a_function_local_static_and_its_guard": (MADE_AT_FIRST_USE, [], [], None,
                                              ["core::tally()::made: an object of static storage"]),
    "that_static_kept": (MADE_AT_FIRST_USE, [], [("core::tally()::made", "made once")], None, []),
    "an_anonymous_namespace_of_the_bindings": (IN_AN_ANONYMOUS_NAMESPACE, [], [], None,
                                               ["python::hooks: an object of static storage"]),
    "a_templates_static_for_each_argument": (
        A_TEMPLATES_STATIC, [], [], None,
        ["core::cache<double>()::made: an object", "core::cache<int>()::made: an object"]),
    "those_statics_kept_by_one_name": (A_TEMPLATES_STATIC, [], [("core::cache<*>()::made", "made once")], None,
                                       []),
    "a_name_standing_for_more_than_arguments": (
        COUNTER, [], [("core::*", "anything")], None,
        ["core::*: named by the list of what a child keeps ('anything') with a '*' that stands for more",
         COUNTED + ": an object of static storage",
         "core::*: named by the list of what a child keeps ('anything'), but the module holds no such object"]),
    "thread_storage_and_constants": (NOTHING_THAT_CHANGES, [], [], None, []),
    "a_constant_made_as_the_module_loads": (A_CONSTANT_MADE_AS_IT_LOADS, [], [], None,
                                            ["core::greeting: an object of static storage"]),
    "a_section_of_its_own": (A_SECTION_OF_ITS_OWN, [], [], None,
                             ["core::tally: an object of static storage (tallies)"]),
    "bytes_no_symbol_names": (TALLIES, [], [], ["objcopy", f"--strip-symbol={TALLIES_SYMBOL}"],
                              ["bytes, which no symbol names"]),
    "bytes_no_symbol_names_at_a_sections_start": (
        IN_A_ROW, [], kept_but([ROW + "middle", ROW + "closing"]), stripped("opening"),
        ["tallies+0x0: 512 bytes that no symbol names"]),
    "bytes_no_symbol_names_between_two_objects": (
        IN_A_ROW, [], kept_but([ROW + "opening", ROW + "closing"]), stripped("middle"),
        ["tallies+0x200: 512 bytes that no symbol names"]),
    "bytes_no_symbol_names_at_a_sections_end": (
        IN_A_ROW, [], kept_but([ROW + "opening", ROW + "middle"]), stripped("closing"),
        ["tallies+0x400: its last 512 bytes, which no symbol names"]),
    "bytes_no_symbol_names_between_objects_of_different_alignment": (
        APART, [], kept_but(APART_NAMES, "tallies"), stripped("tallies"),
        ["tallies+0x1: 575 bytes that no symbol names"]),
    "bytes_no_symbol_names_fewer_than_the_sections_alignment": (
        APART, [], kept_but(APART_NAMES, "pending"), stripped("pending"),
        ["tallies+0x290: 8 bytes that no symbol names"]),
    "what_alignment_leaves_before_an_object_aligned_further": (APART, [], kept_but(APART_NAMES), None, []),
    "a_module_built_stripped": (TALLIES, [], [], ["strip"], ["has no symbol table: built stripped?"]),
}


@pytest.mark.parametrize("source, rows, kept, made, expected", CASES.values(), ids=CASES.keys())
def test_every_object_of_static_storage_is_named_once(tmp_path, source, rows, kept, made, expected):
    (tmp_path / "module.cpp").write_text(source)
    # Objects laid out in the order the source defines them, so that a case
    # places what it strips where it says.
    subprocess.run(["g++", "-std=c++20", "-O2", "-fno-toplevel-reorder", "-fPIC", "-shared", "module.cpp", "-o",
                    "module.so"], cwd=tmp_path, check=True)
    if made is not None:
        subprocess.run([*made, "module.so"], cwd=tmp_path, check=True)
    found, hidden = check.objects(str(tmp_path / "module.so"))
    runtime = [(" ".join(sorted(RUNTIME & set(found))), "the runtimes' own")] if found else []
    problems = check.problems(found, hidden, rows, runtime + kept)
    assert len(problems) == len(expected) and all(text in problem for text, problem in zip(expected, problems)), (
        "\n".join(problems))


# Each thread's objects of thread storage, made from the module's image of
# them (.tdata, .tbss), which lies among what the loader makes read-only once
# relocated only where the module is linked so.
THREAD_STORAGE = """\
namespace tavrolin::core {
thread_local int counted = 7;
thread_local int here = 0;
int& own(bool first) { return first ? counted : here; }
}
"""


@pytest.mark.parametrize("linked", [[], ["-Wl,-z,norelro"]], ids=["read_only_once_relocated", "writable"])
def test_thread_storage_is_never_read(tmp_path, linked):
    (tmp_path / "module.cpp").write_text(THREAD_STORAGE)
    subprocess.run(["g++", "-std=c++20", "-O2", "-fPIC", "-shared", *linked, "module.cpp", "-o", "module.so"],
                   cwd=tmp_path, check=True)
    tls = {section.name for section in check.sections(str(tmp_path / "module.so")) if "T" in section.flags}
    assert tls == {".tdata", ".tbss"}
    assert not tls & {section.name for section in check.sections_read(str(tmp_path / "module.so"))}
