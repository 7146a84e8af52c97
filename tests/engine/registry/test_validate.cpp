/*
 * Checks the registry validator at two levels: the sentence each violation kind renders to, and
 * the whole list of findings that assemble reports for a fixture registry. assemble takes named
 * source texts for constructs, methods, protocols and presets and returns a variant, and each test
 * requires its Assembled alternative. The first registry breaks rules entry by entry, and its
 * findings are compared, in order, as RegistryError renders them. The second registry breaks none,
 * so it must give an empty list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "registry/assembly.hpp"
#include "registry/registry.hpp"
#include "registry/validate.hpp"

namespace tavrolin::registry {
namespace {

using namespace violation;

// text() renders a violation as the entry id, a colon and a sentence for its kind. The cases pin
// details of that sentence: a magnitude of 1.0 prints as 1 and NaN as NaN, a failure rate prints
// to four decimals, an empty unit leaves nothing after "in ", and quoted names such as ' Motion '
// keep their spaces.
TEST(ViolationText, EveryKindFillsItsTemplate) {
    struct Case {
        Violation violation;
        const char* text;
    };
    const Case cases[] = {
        {{"a.b", IdNotDotted{}}, "a.b: id is not a dotted canonical name"},
        {{"a.b", ConstructNotFound{"jump"}}, "a.b: names construct 'jump', which is not in constructs.toml"},
        {{"a.b", DisagreementTargetNotFound{"x.y"}}, "a.b: disagrees_with 'x.y', which does not exist"},
        {{"a.b", OneSidedDisagreement{"x.y"}}, "a.b: disagrees_with 'x.y' but 'x.y' does not disagree back"},
        {{"a.b", BiasWithoutCriterion{}},
         "a.b: a bias is stated with no criterion, so a reader cannot tell what it is a bias against"},
        {{"a.b", BiasCriterionNotFound{" Motion "}},
         "a.b: a bias is measured against ' Motion ', which is no entry, no construct and none of the "
         "external criteria the vocabulary declares"},
        {{"a.b", SelfModelBiasWithoutParameter{}},
         "a.b: a bias names this entry as its own criterion under a model comparison, which compares two "
         "settings of a parameter this entry does not declare"},
        {{"a.b", SelfVisualBiasWithDirection{"high"}},
         "a.b: a bias names this entry as its own criterion under a visual comparison, which is the "
         "definition of record, and reports it as 'high' rather than as the reference's own spread"},
        {{"a.b", BiasParameterMissing{"dwell"}}, "a.b: a bias equals parameter 'dwell', which this entry does not carry"},
        {{"a.b", BiasParameterWithoutDefault{"dwell"}},
         "a.b: a bias equals parameter 'dwell', which declares no default, so the magnitude is anchored to nothing"},
        {{"a.b", BiasMagnitudeOffDefault{"dwell", 1.0, 0.05}},
         "a.b: a bias of 1 equals parameter 'dwell', whose default is 0.05"},
        {{"a.b", BiasMagnitudeOffDefault{"dwell", std::nan(""), -2.5}},
         "a.b: a bias of NaN equals parameter 'dwell', whose default is -2.5"},
        {{"a.b", BiasUnitMismatch{"dwell", "seconds", ""}},
         "a.b: a bias in seconds equals parameter 'dwell', which is in "},
        {{"a.b", DefaultWithoutSource{"k"}}, "a.b: parameter 'k' has a default with no default_source naming who chose it"},
        {{"a.b", DefaultSourceNotCited{"k", "x2010"}},
         "a.b: parameter 'k' names 'x2010' as having chosen its default, and no citation on this entry "
         "carries that key, so the reader holding the value cannot reach the source"},
        {{"a.b", RecommendedOnUnobtained{"x2010"}},
         "a.b: status is recommended but rests on 'x2010', which was never obtained"},
        {{"a.b", RefuseWithoutRationale{}},
         "a.b: surfacing is refuse with no gui.rationale, so an interface reads the refusal and cannot say "
         "what it is for"},
        {{"a.b", FailureWithoutCounts{}}, "a.b: a failure rate is stated without both numerator and denominator"},
        // 2 / 3 = 0.66666... rounds to 0.6667.
        {{"a.b", FailureRateMismatch{0.5, 2.0 / 3.0}},
         "a.b: failure rate 0.5000 does not match numerator over denominator, 0.6667"},
        {{"a.b", DuplicateId{}}, "a.b: more than one entry carries this id, so one definition replaced another"},
        {{"a.b", DefaultAndDefaultKey{"k"}},
         "a.b: parameter 'k' declares both default and default_key, so two values claim to be the one the "
         "software binds"},
        {{"a.b", DefaultKeyNotListed{"k", "two_pass"}},
         "a.b: parameter 'k' defaults to 'two_pass', which is not among the values it lists"},
        {{"a.b", RepeatedValueKey{"k", "a"}}, "a.b: parameter 'k' lists 'a' more than once, so one option replaced another"},
        {{"a.b", SettledReachWithQuery{Boundary::equipment}},
         "a.b: reach is 'equipment' and carries a query, which reads as doubt about a boundary that was settled"},
        {{"a.b", UndeterminedReachWithoutQuery{}},
         "a.b: reach is 'undetermined' and carries no query, so it says something stands in the way and not "
         "what would settle it"},
        {{"p", BoundEntryNotFound{"p", "x.y"}}, "p: binds 'x.y', which the registry does not carry"},
        {{"p", BindingConstructMismatch{"p", "x.y", "movement_onset", "takeoff"}},
         "p: binds 'x.y' under construct 'movement_onset', and that entry's construct is 'takeoff'"},
        {{"p", PresetWithoutCitation{"p"}}, "p: states a pipeline and cites no source for it"},
        {{"p", RepeatedBindingConstruct{"p", "system_weight"}},
         "p: binds construct 'system_weight' more than once, so one binding replaced another"},
        {{"p", SilentConstructNotFound{"p", "landing"}},
         "p: states its source says nothing about 'landing', which is not in constructs.toml"},
    };
    // The comparison is byte for byte, so any change to a template's wording fails here.
    for (const auto& c : cases) EXPECT_EQ(text(c.violation), c.text);
}

// Three constructs, so names that appear elsewhere in these fixtures, such as jump, landing and
// ghost1, are not constructs. system_weight alone is in newtons.
const char* constructs_toml = R"(
[[construct]]
id = "movement_onset"
title = "t"
unit = "seconds"
[[construct]]
id = "takeoff"
title = "t"
unit = "seconds"
[[construct]]
id = "system_weight"
title = "t"
unit = "newtons"
)";

// Entry by entry, each rule is broken where the comment says; the rest pass.
const char* methods_toml = R"(
[[method]]
id = "a.one"
construct = "movement_onset"
title = "t"
rule = "r"
status = "recommended"
confidence = "high"
disagrees_with = [
  {id = "b.two", kind = "genuine"},           # one-sided
  {id = "missing.x", kind = "genuine"},       # no such method
  {id = "movement_onset", kind = "naming"},   # a construct is no method
  {id = "a.one", kind = "naming"},            # itself: passes
]
bias = [
  {magnitude = 1, unit = "s", criterion = "  ", criterion_kind = "instrument"},
  {magnitude = 1, unit = "s", criterion = "Motion_capture_marker", criterion_kind = "instrument"},
  {magnitude = 1, unit = "s", criterion = " motion_capture_marker ", criterion_kind = "instrument"},
  {magnitude = 1, unit = "s", criterion = "takeoff", criterion_kind = "model"},
  {magnitude = 2, unit = "ms", criterion = "b.two", criterion_kind = "model", equals_parameter = "dwell"},
  {magnitude = 1, unit = "s", criterion = "b.two", criterion_kind = "model", equals_parameter = "nodefault"},
  {magnitude = 1, unit = "s", criterion = "b.two", criterion_kind = "model", equals_parameter = "ghost"},
  {magnitude = 1.0, unit = "seconds", criterion = "b.two", criterion_kind = "model", equals_parameter = "dwell"},
]
parameter = [
  {name = "dwell", unit = "seconds", default = 1, default_source = "k1"},
  {name = "nodefault"},
  {name = "p3", default_key = "x"},
  {name = "p4", default = 2, default_key = "a", default_source = "k1", value = [{key = "a"}, {key = "b"}, {key = "a"}, {key = "a"}]},
  {name = "p5", default_source = " k1"},
]
citation = [
  {key = "k1", role = "proposes", reference = "r", obtained = true},
  {key = "k2", role = "evaluates", reference = "r"},
  {key = "k3", role = "uses", reference = "r"},
  {key = "k4", role = "proposes", reference = "r"},
]
reach = {boundary = "undetermined", query = "   "}
gui = {surfacing = "refuse", rationale = " \n "}
failure = {rate = 0.5, numerator = 2, denominator = 3, corpus = "c", definition = "d", detectability = "loud"}

[[method]]
id = "b.two"
construct = "jump"
title = "t"
rule = "r"
status = "accepted"
confidence = "low"
bias = [
  {magnitude = 1, unit = "s", criterion = "b.two", criterion_kind = "model"},
  {magnitude = 1, unit = "s", criterion = "b.two", criterion_kind = "human_visual", direction = " high "},
  {magnitude = 1, unit = "s", criterion = " b.two", criterion_kind = "human_visual", direction = "either"},
  {magnitude = 1, unit = "s", criterion = "b.two", criterion_kind = "human_visual"},
  {magnitude = 1, unit = "s", criterion = "b.two", criterion_kind = "instrument", direction = "late"},
]
citation = [{key = "k", role = "proposes", reference = "r"}]
reach = {boundary = "protocol", query = "whether it holds"}
gui = {surfacing = "default_and_hide"}
failure = {rate = 0.9, numerator = 5, denominator = 0, corpus = "c", definition = "d", detectability = "silent"}

[[method]]
id = "nodot"
construct = "takeoff"
title = "t"
rule = "r"
status = "legacy"
confidence = "low"
# 33 / 244 = 0.13525, within 0.001 of the stated rate
failure = {rate = 0.1352, numerator = 33, denominator = 244, corpus = "c", definition = "d", detectability = "silent"}

[[method]]
id = "."
construct = "takeoff"
title = "t"
rule = "r"
status = "legacy"
confidence = "low"
reach = {boundary = "both", query = "   "}

[[method]]
id = "shared.id"
construct = "takeoff"
title = "t"
rule = "r"
status = "legacy"
confidence = "low"
)";

// plain has no dot in its id, so it is reported. Its affects list mixes the method id a.one and
// the construct movement_onset, which both pass, with ghost1 and ghost2, which are each reported
// as a missing construct. shared.id repeats a method's id, and this gives a single DuplicateId
// finding even though two entries carry that id.
const char* protocols_toml = R"(
[[protocol]]
id = "plain"
area = "a"
title = "t"
description = "d"
affects = ["a.one", "movement_onset", "ghost1", "ghost2"]
provenance = "published"

[[protocol]]
id = "shared.id"
area = "a"
title = "t"
description = "d"
provenance = "published"
)";

// zeta cites nothing and names landing, which is no construct, while takeoff passes. When a
// binding has composed_from, that id is the one looked up: x is never checked, and b.two is, so
// its construct jump mismatches. The second and third system_weight bindings each give a
// repetition finding. alpha passes because a.one matches movement_onset, so not.an.entry is never
// looked up. Neither preset is faulted for an undotted id.
const char* presets_toml = R"(
[[preset]]
id = "zeta"
title = "t"
description = "d"
states_nothing_about = ["landing", "takeoff"]
binding = [
  {construct = "system_weight", method_id = "ghost.m"},
  {construct = "system_weight", method_id = "x", composed_from = "b.two"},
  {construct = "system_weight", method_id = "a.one"},
]

[[preset]]
id = "alpha"
title = "t"
description = "d"
citation = [{key = "k", role = "proposes", reference = "r"}]
binding = [{construct = "movement_onset", method_id = "not.an.entry", composed_from = "a.one"}]
)";

// The expected list groups findings by entry: a.one, b.two, nodot, plain, shared.id, zeta. Within
// a.one they run from disagreements through biases, parameters, reach, citations and gui to
// failure, whatever order the sources arrive in.
TEST(Validation, FindingsComeInTheFixedReportOrder) {
    // Source order is the reverse of report order: it must not matter.
    const std::vector<NamedText> sources = {{"presets/p.toml", presets_toml},
                                            {"protocols/p.toml", protocols_toml},
                                            {"methods/m.toml", methods_toml},
                                            {"constructs.toml", constructs_toml}};
    // Rule breaks do not make assemble fail. They come back as data in the Assembled alternative,
    // so the assertion that follows holds even with 38 findings.
    auto outcome = assemble(sources);
    ASSERT_TRUE(std::holds_alternative<Assembled>(outcome));
    // For a.one, a criterion of only spaces counts as none. The padded lower-case criterion passes
    // while Motion_capture_marker fails, so the value is trimmed but its case is kept.
    // Self-disagreement passes, and a construct named in disagrees_with is reported as not
    // existing.
    const auto& violations = std::get<Assembled>(outcome).violations;
    // message() opens with the count, indents each finding by two spaces, and adds no newline
    // after the last one.
    const RegistryError error{RegistryError::Invalid{violations}};
    // Worked cases from a.one: a 2 ms bias against dwell, whose default is 1 in seconds, gives two
    // findings, while 1.0 seconds gives none. nodefault gives two findings, the second against its
    // empty unit, and ghost gives one. p4 lists 'a' three times, which gives two repeats. p5's '
    // k1' is compared untrimmed. Unobtained k2 and k4 count against recommended status, but k3,
    // which only uses, does not. A blank query or rationale counts as absent. b.two's " high " is
    // reported trimmed, and its zero denominator counts as no counts. nodot's 33/244 = 0.13525
    // lies within tolerance of 0.1352.
    EXPECT_EQ(error.message(),
              "registry failed validation with 38 violation(s):\n"
              "  a.one: disagrees_with 'b.two' but 'b.two' does not disagree back\n"
              "  a.one: disagrees_with 'missing.x', which does not exist\n"
              "  a.one: disagrees_with 'movement_onset', which does not exist\n"
              "  a.one: a bias is stated with no criterion, so a reader cannot tell what it is a bias against\n"
              "  a.one: a bias is measured against 'Motion_capture_marker', which is no entry, no construct "
              "and none of the external criteria the vocabulary declares\n"
              "  a.one: a bias of 2 equals parameter 'dwell', whose default is 1\n"
              "  a.one: a bias in ms equals parameter 'dwell', which is in seconds\n"
              "  a.one: a bias equals parameter 'nodefault', which declares no default, so the magnitude is "
              "anchored to nothing\n"
              "  a.one: a bias in s equals parameter 'nodefault', which is in \n"
              "  a.one: a bias equals parameter 'ghost', which this entry does not carry\n"
              "  a.one: parameter 'p3' has a default with no default_source naming who chose it\n"
              "  a.one: parameter 'p3' defaults to 'x', which is not among the values it lists\n"
              "  a.one: parameter 'p4' declares both default and default_key, so two values claim to be the "
              "one the software binds\n"
              "  a.one: parameter 'p4' lists 'a' more than once, so one option replaced another\n"
              "  a.one: parameter 'p4' lists 'a' more than once, so one option replaced another\n"
              "  a.one: parameter 'p5' names ' k1' as having chosen its default, and no citation on this "
              "entry carries that key, so the reader holding the value cannot reach the source\n"
              "  a.one: reach is 'undetermined' and carries no query, so it says something stands in the way "
              "and not what would settle it\n"
              "  a.one: status is recommended but rests on 'k2', which was never obtained\n"
              "  a.one: status is recommended but rests on 'k4', which was never obtained\n"
              "  a.one: surfacing is refuse with no gui.rationale, so an interface reads the refusal and "
              "cannot say what it is for\n"
              "  a.one: failure rate 0.5000 does not match numerator over denominator, 0.6667\n"
              "  b.two: names construct 'jump', which is not in constructs.toml\n"
              "  b.two: a bias names this entry as its own criterion under a model comparison, which "
              "compares two settings of a parameter this entry does not declare\n"
              "  b.two: a bias names this entry as its own criterion under a visual comparison, which is the "
              "definition of record, and reports it as 'high' rather than as the reference's own spread\n"
              "  b.two: reach is 'protocol' and carries a query, which reads as doubt about a boundary that "
              "was settled\n"
              "  b.two: a failure rate is stated without both numerator and denominator\n"
              "  nodot: id is not a dotted canonical name\n"
              "  plain: id is not a dotted canonical name\n"
              "  plain: names construct 'ghost1', which is not in constructs.toml\n"
              "  plain: names construct 'ghost2', which is not in constructs.toml\n"
              "  shared.id: more than one entry carries this id, so one definition replaced another\n"
              "  zeta: states a pipeline and cites no source for it\n"
              "  zeta: states its source says nothing about 'landing', which is not in constructs.toml\n"
              "  zeta: binds 'ghost.m', which the registry does not carry\n"
              "  zeta: binds construct 'system_weight' more than once, so one binding replaced another\n"
              "  zeta: binds 'b.two' under construct 'system_weight', and that entry's construct is 'jump'\n"
              "  zeta: binds construct 'system_weight' more than once, so one binding replaced another\n"
              "  zeta: binds 'a.one' under construct 'system_weight', and that entry's construct is "
              "'movement_onset'");
}

// The passing combinations here mirror rules broken above, so a rule that grows too strict shows
// up as a finding in this test.
TEST(Validation, ARegistryWithoutFaultsHasNoFindings) {
    // A self-criterion under a model comparison passes because the entry declares parameters. A
    // self human_visual bias with direction "none" passes. The citation u, with role uses, is
    // unobtained yet does not fault the recommended status. selection's default_key first is among
    // its listed values.
    const char* methods = R"(
[[method]]
id = "onset.fixed"
construct = "movement_onset"
title = "t"
rule = "r"
status = "recommended"
confidence = "high"
citation = [{key = "k", role = "proposes", reference = "r", obtained = true},
            {key = "u", role = "uses", reference = "r"}]
parameter = [{name = "threshold_n", default = 20, default_source = "k"},
             {name = "selection", default_key = "first", default_source = "k", value = [{key = "first"}, {key = "last"}]}]
bias = [{magnitude = 20, unit = "s", criterion = "onset.fixed", criterion_kind = "model"},
        {magnitude = 1, unit = "s", criterion = "onset.fixed", criterion_kind = "human_visual", direction = "none"}]
gui = {surfacing = "refuse", rationale = "because"}
)";
    // A preset id without a dot is accepted, and a citation whose role is uses is enough for a
    // preset to count as citing a source.
    const char* presets = R"(
[[preset]]
id = "nodot_is_fine"
title = "t"
description = "d"
citation = [{key = "k", role = "uses", reference = "r"}]
binding = [{construct = "movement_onset", method_id = "onset.fixed"}]
)";
    // No protocols source is given, and assemble still returns Assembled without one.
    const std::vector<NamedText> sources = {
        {"constructs.toml", constructs_toml}, {"methods/onset.toml", methods}, {"presets/x.toml", presets}};
    auto outcome = assemble(sources);
    ASSERT_TRUE(std::holds_alternative<Assembled>(outcome));
    // On failure, format_violations prints whatever findings appeared, so the message shows which
    // rule fired.
    EXPECT_TRUE(std::get<Assembled>(outcome).violations.empty())
        << format_violations(std::get<Assembled>(outcome).violations);
}

}  // namespace
}  // namespace tavrolin::registry
