/*
 * Tests assembling named TOML source texts into a registry. A list of sources yields either
 * Assembled, which is a registry plus its validation violations, or exactly one AssemblyError
 * kind. outcome_of turns either result into a string, so a single table of cases can fix which
 * refusal wins, the order in which sources are checked and how violations render. Further tests
 * show that a reversed list assembles to an equal registry, that a SourceText table assembles like
 * the pairs, and that each RegistryError variant renders its message template.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "registry/assembly.hpp"
#include "core/digest.hpp"
#include "registry/registry.hpp"

namespace tavrolin::registry {
namespace {

// Renders one [[method]] table in which every field except id and construct is fixed, so two calls
// with the same id give byte-identical tables; the duplicate cases rely on this. The default
// construct is the one id that `constructs` declares, so entries built without a second argument
// resolve.
std::string method(const std::string& id, const std::string& construct = "movement_onset") {
    return "[[method]]\nid = \"" + id + "\"\nconstruct = \"" + construct +
           "\"\ntitle = \"t\"\nrule = \"r\"\nstatus = \"accepted\"\nconfidence = \"high\"\n";
}

// One construct table whose id matches the default construct of method(); cases that expect a
// clean "ok" include it so that no method points at an unknown construct.
const std::string constructs =
    "[[construct]]\nid = \"movement_onset\"\ntitle = \"t\"\nunit = \"seconds\"\n";

// What the assembly of `sources` refused with, as text: "Unowned <path>",
// "Parse <path>\n<rendering>", "NoMethods", or the Duplicates violations;
// "ok" with the violations of a registry that assembled.
std::string outcome_of(const std::vector<NamedText>& sources) {
    auto outcome = assemble(sources);
    // An assembled registry reads "ok" followed directly by format_violations, which renders an
    // empty list as "" (checked in the last test). So a clean registry reads exactly "ok", and one
    // violation reads "ok" and then its two-space-indented line, with no newline between them.
    if (auto* ok = std::get_if<Assembled>(&outcome)) return "ok" + format_violations(ok->violations);
    // One overload per AssemblyError kind. std::visit needs every alternative of kind to be
    // callable, so adding a kind without an overload here stops this compiling.
    struct Show {
        std::string operator()(const AssemblyError::Parse& e) const { return "Parse " + e.path + "\n" + render(e.error); }
        std::string operator()(const AssemblyError::Unowned& e) const { return "Unowned " + e.path; }
        std::string operator()(const AssemblyError::NoMethods&) const { return "NoMethods"; }
        std::string operator()(const AssemblyError::Duplicates& e) const {
            return "Duplicates\n" + format_violations(e.violations);
        }
    };
    // Reached only when get_if found no Assembled, so the outcome holds the AssemblyError
    // alternative.
    return std::visit(Show{}, std::get<AssemblyError>(outcome).kind);
}

TEST(Assembly, OutcomesOfSourceLists) {
    const std::string m1 = method("onset.a");
    const std::string m2 = method("onset.b");
    const std::string faulty = "[[method]]\nid = 1\n";
    // The pairs borrow their texts: every text lives here.
    const std::string m1_twice = m1 + m1;
    const std::string m2_m1 = m2 + m1;
    // A method whose id equals the construct id. This is not reported as a duplicate, but
    // validation still flags the id as undotted.
    const std::string same_as_construct = method("movement_onset");
    // Duplicate construct ids and no method at all; the case using it shows NoMethods is reported
    // ahead of Duplicates.
    const std::string constructs_twice = constructs + constructs;
    // Two methods sharing an undotted id and naming an unknown construct. Only the duplicate is
    // reported, so the id and construct checks run only after duplicates are ruled out.
    const std::string x_twice = method("x", "nowhere") + method("x", "nowhere");
    struct Case {
        const char* what;
        std::vector<NamedText> sources;
        std::string outcome;
    };
    // Read together, the cases fix the order of checks. Sources are walked in list order, and the
    // first unowned path or parse fault ends assembly. Ownership goes by exact, case-sensitive
    // path prefix. NoMethods comes next, then duplicates, then validation.
    const Case cases[] = {
        {"no sources", {}, "NoMethods"},
        {"constructs only", {{"constructs.toml", constructs}}, "NoMethods"},
        {"an empty methods file beside another",
         {{"constructs.toml", constructs}, {"methods/empty.toml", ""}, {"methods/a.toml", m1}}, "ok"},
        {"a path inside a folder named constructs.toml is a construct source",
         {{"constructs.toml/more.toml", constructs}, {"methods/a.toml", m1}}, "ok"},
        {"methods at any depth", {{"constructs.toml", constructs}, {"methods/jumps/cmj/a.toml", m1}}, "ok"},
        {"capitalised folder", {{"methods/a.toml", m1}, {"Methods/onset.toml", m2}}, "Unowned Methods/onset.toml"},
        {"methods without the slash", {{"methods", m1}}, "Unowned methods"},
        {"another top-level file", {{"constructs.toml", constructs}, {"notes.toml", ""}}, "Unowned notes.toml"},
        {"construct table in a methods source", {{"methods/a.toml", "[[construct]]\nid = \"x\"\n"}},
         "Parse methods/a.toml\n"
         "TOML parse error at line 1, column 3\n"
         "  |\n"
         "1 | [[construct]]\n"
         "  |   ^^^^^^^^^\n"
         "unknown field `construct`, expected `method`\n"},
        {"only the first faulty source is reported",
         {{"methods/a.toml", faulty}, {"methods/b.toml", m1}, {"methods/c.toml", "x = \n"}},
         "Parse methods/a.toml\n"
         "TOML parse error at line 2, column 6\n"
         "  |\n"
         "2 | id = 1\n"
         "  |      ^\n"
         "invalid type: integer `1`, expected a string\n"},
        {"an unowned source ends it before a later parse fault",
         {{"notes.toml", faulty}, {"methods/a.toml", faulty}}, "Unowned notes.toml"},
        {"one id in two files",
         {{"constructs.toml", constructs}, {"methods/a.toml", m1}, {"methods/b.toml", m1}},
         "Duplicates\n  onset.a: more than one entry carries this id, so one definition replaced another"},
        {"one id three times, twice in one file",
         {{"constructs.toml", constructs}, {"methods/a.toml", m1_twice}, {"methods/b.toml", m2_m1}},
         "Duplicates\n"
         "  onset.a: more than one entry carries this id, so one definition replaced another\n"
         "  onset.a: more than one entry carries this id, so one definition replaced another"},
        {"a construct and a method may share an id",
         {{"constructs.toml", constructs}, {"methods/a.toml", same_as_construct}},
         "ok  movement_onset: id is not a dotted canonical name"},
        {"duplicates without methods are no methods",
         {{"constructs.toml", constructs_twice}}, "NoMethods"},
        {"validation runs only without duplicates",
         {{"methods/a.toml", x_twice}},
         "Duplicates\n  x: more than one entry carries this id, so one definition replaced another"},
    };
    // The `what` text is streamed into any failure so the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(outcome_of(c.sources), c.outcome) << c.what;
}

TEST(Assembly, RegistryValueIsFiledByIdWhateverTheSourceOrder) {
    const std::string protocol = "[[protocol]]\nid = \"protocol.x\"\narea = \"a\"\ntitle = \"t\"\n"
                                 "description = \"d\"\nprovenance = \"published\"\n";
    const std::string preset = "[[preset]]\nid = \"p\"\ntitle = \"t\"\ndescription = \"d\"\n"
                               "citation = [{key = \"k\", role = \"uses\", reference = \"r\"}]\n";
    // Two entries in one file, one of them starting with a capital, so the id order checked below
    // cannot come from file order.
    const std::string b = method("onset.b") + method("Onset.c");
    const std::string a = method("onset.a");
    const std::vector<NamedText> forward = {{"constructs.toml", constructs},
                                            {"methods/b.toml", b},
                                            {"methods/a.toml", a},
                                            {"presets/p.toml", preset},
                                            {"protocols/x.toml", protocol}};
    // The same pairs in reverse, so any dependence on source order would show up as unequal
    // registries.
    const std::vector<NamedText> backward(forward.rbegin(), forward.rend());
    auto one = assemble(forward);
    auto two = assemble(backward);
    ASSERT_TRUE(std::holds_alternative<Assembled>(one));
    ASSERT_TRUE(std::holds_alternative<Assembled>(two));
    const Registry& r = std::get<Assembled>(one).registry;
    // The registries compare equal although their sources came in opposite order, because entries
    // are filed in maps keyed by id.
    EXPECT_EQ(r, std::get<Assembled>(two).registry);
    // The stored digest is what content_digest gives for the pairs as passed, so a caller can
    // recompute it from the same list.
    EXPECT_EQ(r.digest, content_digest(forward));
    // declared_version stays empty when the registry is assembled from texts alone.
    EXPECT_FALSE(r.declared_version);
    std::vector<std::string> ids;
    // Iterating the methods map yields ids in key order.
    for (const auto& [id, m] : r.methods) ids.push_back(id);
    // Byte order: the capital letter first.
    EXPECT_EQ(ids, (std::vector<std::string>{"Onset.c", "onset.a", "onset.b"}));
    // One construct, one protocol and one preset show that constructs.toml, presets/ and
    // protocols/ are owned paths as well as methods/.
    EXPECT_EQ(r.constructs.size(), 1u);
    EXPECT_EQ(r.protocols.size(), 1u);
    EXPECT_EQ(r.presets.size(), 1u);

}

TEST(Assembly, CompiledInTableFormAssemblesLikePairs) {
    const std::string m = method("onset.a");
    // A local two-entry table in the SourceText form, passed through the span overload of
    // assemble.
    const SourceText table[] = {{"constructs.toml", constructs}, {"methods/onset.toml", m}};
    auto outcome = assemble(std::span<const SourceText>(table));
    ASSERT_TRUE(std::holds_alternative<Assembled>(outcome));
    const auto& assembled = std::get<Assembled>(outcome);
    // The table names one construct and one method on it, so nothing is flagged.
    EXPECT_TRUE(assembled.violations.empty());
    const std::vector<NamedText> pairs = {{"constructs.toml", constructs}, {"methods/onset.toml", m}};
    // The same texts given as NamedText pairs digest to the same value, so the two input forms
    // agree.
    EXPECT_EQ(assembled.registry.digest, content_digest(pairs));

    // The table this build carries assembles through the same entry point.
    const auto compiled = assemble(compiled_in_sources());
    // An outcome is pinned here only for an empty compiled-in table: NoMethods, as in the "no
    // sources" case. Otherwise the test only shows that the table goes through the same entry
    // point.
    if (compiled_in_sources().empty()) {
        ASSERT_TRUE(std::holds_alternative<AssemblyError>(compiled));
        EXPECT_TRUE(std::holds_alternative<AssemblyError::NoMethods>(std::get<AssemblyError>(compiled).kind));
    }
}

TEST(RegistryErrorMessage, EachVariantRendersItsTemplate) {
    // Each expectation builds one RegistryError variant and checks the message it renders.
    EXPECT_EQ((RegistryError{RegistryError::Io{"reg/methods/a.toml", "stream did not contain valid UTF-8"}}.message()),
              "reading reg/methods/a.toml: stream did not contain valid UTF-8");
    EXPECT_EQ((RegistryError{RegistryError::NoRegistry{"reg", "the directory holds no methods"}}.message()),
              "no registry at reg: the directory holds no methods");
    EXPECT_EQ((RegistryError{RegistryError::Unowned{"reg/notes.toml"}}.message()),
              "no population owns reg/notes.toml: entries live in constructs.toml, methods/, protocols/ or presets/");
    EXPECT_EQ((RegistryError{RegistryError::Cycle{"reg/methods/loop"}}.message()),
              "a link under the registry root leads back to reg/methods/loop");
    // Invalid states the violation count, then puts each violation on its own two-space-indented
    // line, in the form format_violations uses.
    EXPECT_EQ((RegistryError{RegistryError::Invalid{{Violation{"a.b", violation::DuplicateId{}}}}}.message()),
              "registry failed validation with 1 violation(s):\n"
              "  a.b: more than one entry carries this id, so one definition replaced another");
    // A path that is not UTF-8 is shown by each byte of a faulty sequence
    // as "\xHH", so that no two paths read alike.
    EXPECT_EQ((RegistryError{RegistryError::Cycle{std::string("reg/\xff\xfe" "a")}}.message()),
              "a link under the registry root leads back to reg/\\xFF\\xFEa");
    // An empty list renders as nothing, which is what lets outcome_of return exactly "ok" for a
    // clean registry.
    EXPECT_EQ(format_violations({}), "");
}

}  // namespace
}  // namespace tavrolin::registry
