"""The build's check that a source's functions sit where no other source's code does."""

import subprocess
import sys
from pathlib import Path

import pytest

CHECK = Path(__file__).resolve().parents[2] / "cmake" / "private_helpers.py"

# Two sources of one namespace, each with a helper taking the numbers its own
# way. Combined into one unit, a.cpp's call with a vector goes to b.cpp's
# helper, which keeps the NaN: {1, NaN, 3} gives NaN instead of 2.
A_MIDDLE = """\
#include "core/middle.hpp"
namespace tavrolin::core {
namespace {
// The middle of the numbers, leaving out those without a number.
double middle(std::span<const double> xs) { return skip_nan_median(xs); }
}  // namespace
double median_of(const std::vector<double>& xs) { return middle(xs); }
}  // namespace tavrolin::core
"""
B_MIDDLE = """\
#include "core/middle.hpp"
namespace tavrolin::core {
namespace {
double middle(const std::vector<double>& xs) { return xs[xs.size() / 2]; }
}  // namespace
double centre_of(const std::vector<double>& xs) { return middle(xs); }
}  // namespace tavrolin::core
"""
MIDDLE_HEADER = """\
namespace tavrolin::core {
double median_of(const std::vector<double>& xs);
double centre_of(const std::vector<double>& xs);
}  // namespace tavrolin::core
"""
OWN_ADVICE = "a source's private helpers belong in a namespace of its own, such as "

CASES = {
    "anonymous_namespaces_of_a_shared_namespace": (
        {"core/a.cpp": A_MIDDLE, "core/b.cpp": B_MIDDLE, "core/middle.hpp": MIDDLE_HEADER},
        ["src/core/a.cpp:5: middle() is defined in tavrolin::core, which src/core/b.cpp opens too; "
         + OWN_ADVICE + "tavrolin::core::a_cpp",
         "src/core/b.cpp:4: middle() is defined in tavrolin::core, which src/core/a.cpp opens too; "
         + OWN_ADVICE + "tavrolin::core::b_cpp"]),
    "the_same_helpers_each_in_a_namespace_of_its_source": (
        {"core/a.cpp": A_MIDDLE.replace("namespace {\n", "namespace a_cpp {\nnamespace {\n", 1)
                               .replace("}  // namespace\n", "}  // namespace\n}\n", 1)
                               .replace("return middle(", "return a_cpp::middle("),
         "core/b.cpp": B_MIDDLE.replace("namespace {\n", "namespace b_cpp {\nnamespace {\n", 1)
                               .replace("}  // namespace\n", "}  // namespace\n}\n", 1)
                               .replace("return middle(", "return b_cpp::middle("),
         "core/middle.hpp": MIDDLE_HEADER},
        []),
    "a_static_helper_and_one_with_external_linkage_no_header_declares": (
        {"core/a.cpp": "namespace tavrolin::core {\nstatic int twice(int x) { return 2 * x; }\n"
                       "int thrice(int x) { return 3 * x; }\n}\n",
         "core/b.cpp": "namespace tavrolin::core {\nint declared(int x);\n}\n"},
        ["src/core/a.cpp:2: twice() is defined in tavrolin::core, which src/core/b.cpp opens too; "
         + OWN_ADVICE + "tavrolin::core::a_cpp",
         "src/core/a.cpp:3: thrice() is defined in tavrolin::core, which src/core/b.cpp opens too; "
         + OWN_ADVICE + "tavrolin::core::a_cpp"]),
    "public_functions_members_and_friends_a_header_declares": (
        {"core/a.cpp": "namespace tavrolin::core {\nint twice(int x) { return 2 * x; }\n"
                       "bool operator==(const Box&, const Box&) { return true; }\n"
                       "int Box::size() const { return 1; }\nBox::Box() : n_(0), m_{1} {}\n"
                       "template <typename T>\nT Box::get() const { return T{}; }\n}\n",
         "core/b.cpp": "namespace tavrolin::core {\nint declared(int x);\n}\n",
         "core/a.hpp": "namespace tavrolin::core {\nint twice(int x);\nstruct Box {\n"
                       "    friend bool operator==(const Box&, const Box&);\n    int size() const;\n};\n}\n"},
        []),
    "helpers_of_a_namespace_only_one_source_opens": (
        {"slots/takeoff/threshold.cpp": "namespace tavrolin::slots::takeoff::threshold {\nnamespace {\n"
                                        "int twice(int x) { return 2 * x; }\n}\nint run() { return twice(1); }\n}\n",
         "slots/takeoff/crossing.cpp": "namespace tavrolin::slots::takeoff::crossing {\nnamespace {\n"
                                       "int twice(int x) { return x + x; }\n}\nint run() { return twice(1); }\n}\n"},
        []),
    "a_helper_in_the_global_namespace_beside_the_modules_entry_point": (
        {"python/module.cpp": "PyMODINIT_FUNC PyInit_tavrolin(void) { return make(); }\n"
                              "static PyObject* make() { return nullptr; }\n",
         "python/other.cpp": "namespace tavrolin::python {\n}\n"},
        ["src/python/module.cpp:2: make() is defined in the global namespace, which src/python/other.cpp "
         "opens too; " + OWN_ADVICE + "module_cpp"]),
    # Nothing in a comment, a literal or a preprocessor line is taken for a
    # brace or a name, a lambda held by a variable is no function, and the
    # line counted is the helper's own.
    "braces_and_names_in_comments_literals_and_directives": (
        {"core/a.cpp": '#define OPEN {\\\n  }\nnamespace tavrolin::core {\n// }\n/* } */\n'
                       'const char* text = "} namespace x {";\nconst char* raw = R"x(})x";\n'
                       "const char brace = '}';\nconst long big = 1'000'000;\n"
                       "const auto twice = [](int x) { return 2 * x; };\n"
                       "namespace {\nint thrice(int x) { return 3 * x; }\n}\n}\n",
         "core/b.cpp": "namespace tavrolin::core {\n}\n"},
        ["src/core/a.cpp:12: thrice() is defined in tavrolin::core, which src/core/b.cpp opens too; "
         + OWN_ADVICE + "tavrolin::core::a_cpp"]),
    "one_source_beside_many": (
        {"core/a.cpp": "namespace tavrolin::core {\nnamespace {\nint twice(int x) { return 2 * x; }\n}\n}\n",
         **{f"core/o{i}.cpp": "namespace tavrolin::core {\n}\n" for i in range(3)}},
        ["src/core/a.cpp:3: twice() is defined in tavrolin::core, which src/core/o0.cpp and 2 other "
         "sources open too; " + OWN_ADVICE + "tavrolin::core::a_cpp"]),
}


SHARED_B = "namespace tavrolin::core {\n}\n"


def flagged(where, line, name, namespace="tavrolin::core", others="src/core/b.cpp opens"):
    own = "::".join(n for n in (namespace, f"{Path(where).stem}_cpp") if n)
    shown = namespace or "the global namespace"
    return (f"src/{where}:{line}: {name}() is defined in {shown}, which {others} too; "
            + OWN_ADVICE + own)


# Ways a helper reaches a namespace another source opens without being
# written in it, each of which an earlier check passed.
# An inline namespace's functions are found by lookups in the one around it,
# however the inline namespace is named.
CASES["helpers_in_inline_namespaces_named_for_their_files"] = (
    {"core/a.cpp": A_MIDDLE.replace("namespace {\n", "inline namespace a_cpp {\nnamespace {\n", 1)
                           .replace("}  // namespace\n", "}  // namespace\n}\n", 1),
     "core/b.cpp": B_MIDDLE.replace("namespace tavrolin::core {\nnamespace {\n",
                                    "namespace tavrolin::core::inline b_cpp {\nnamespace {\n", 1)
                           .replace("}  // namespace\n", "}  // namespace\n}\nnamespace tavrolin::core {\n", 1),
     "core/middle.hpp": MIDDLE_HEADER},
    [flagged("core/a.cpp", 6, "middle"), flagged("core/b.cpp", 4, "middle", others="src/core/a.cpp opens")])
# A lookup that finds nothing of the name in its own namespace goes on to
# the ones around it.
CASES["a_helper_of_the_namespace_around_one_another_source_opens"] = (
    {"core/a.cpp": "namespace tavrolin {\nnamespace {\nint twice(int x) { return 2 * x; }\n}\n}\n",
     "core/b.cpp": SHARED_B},
    [flagged("core/a.cpp", 3, "twice", namespace="tavrolin")])
# A comparison in a return type's template arguments is no initializer.
for operator, name in [("==", "equal"), ("!=", "unequal"), (">=", "at_least"), ("<=", "at_most")]:
    CASES[f"a_return_type_comparing_with_{name}"] = (
        {"core/a.cpp": "namespace tavrolin::core {\nnamespace {\n"
                       f"std::enable_if_t<sizeof(double) {operator} 8, double>\n"
                       "middle(double x) { return x; }\n}\n}\n",
         "core/b.cpp": SHARED_B},
        [flagged("core/a.cpp", 4, "middle")])
# A macro of the folders checked is read where it is used, its pasted names
# made; one defined elsewhere cannot be read at all.
CASES["helpers_made_by_macros_of_the_source_and_of_a_header"] = (
    {"core/a.cpp": '#include "core/make.hpp"\n'
                   "#define TAVROLIN_HELPER(name, op) \\\n  double name(double x) { return x op x; }\n"
                   "namespace tavrolin::core {\nnamespace {\nTAVROLIN_HELPER(twice, +)\n"
                   "TAVROLIN_TYPED(double)\n}\n}\n",
     "core/make.hpp": "#define TAVROLIN_TYPED(type) type twice_##type(type x) { return x + x; }\n",
     "core/b.cpp": SHARED_B},
    [flagged("core/a.cpp", 6, "twice"), flagged("core/a.cpp", 7, "twice_double")])
CASES["a_macro_defined_outside_the_folders_checked"] = (
    {"core/a.cpp": "namespace tavrolin::core {\nOUTSIDE_HELPERS(middle);\nOUTSIDE_HELPERS(centre)\n"
                   "namespace a_cpp {\nOUTSIDE_HELPERS(own)\n}\n}\n",
     "core/b.cpp": SHARED_B},
    [f"src/core/a.cpp:{line}: OUTSIDE_HELPERS() is a macro defined outside the folders checked, used in "
     "tavrolin::core, which src/core/b.cpp opens too; what it makes cannot be checked, so write it out "
     "or define the macro in a folder checked" for line in (2, 3)])
# A using brings a file's own helpers into the namespace it stands in.
A_OWN = ("namespace tavrolin::core {\nnamespace a_cpp {\nnamespace {\n"
         "double middle(double x) { return x; }\n}\n}\n")
for using, into, shown in [("using namespace a_cpp;", "namespace tavrolin::core {\n", "tavrolin::core"),
                           ("using a_cpp::middle;", "namespace tavrolin::core {\n", "tavrolin::core"),
                           ("using namespace ::tavrolin::core::a_cpp;", "", "the global namespace"),
                           ("using namespace core::a_cpp;", "namespace tavrolin {\n", "tavrolin")]:
    CASES[f"helpers_brought_out_by_{using.replace(' ', '_').rstrip(';')}"] = (
        {"core/a.cpp": A_OWN + "}\n" + into + using + "\n" + ("}\n" if into else ""),
         "core/b.cpp": "namespace tavrolin::core {\n}\n"},
        [f"src/core/a.cpp:{9 if into else 8}: middle() of tavrolin::core::a_cpp is brought by a using into "
         f"{shown}, which src/core/b.cpp opens too; a source's private helpers are called by the name of "
         "their own namespace"])


@pytest.mark.parametrize("files, expected", CASES.values(), ids=CASES.keys())
def test_functions_where_another_sources_code_shares_the_scope(tmp_path, files, expected):
    for name, text in files.items():
        path = tmp_path / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    done = subprocess.run([sys.executable, str(CHECK), str(tmp_path / "src")],
                          capture_output=True, text=True)
    assert done.stdout.splitlines() == expected
    assert done.stderr == ""
    assert done.returncode == (1 if expected else 0)
