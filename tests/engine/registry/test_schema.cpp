/*
 * Tests that the registry readers turn TOML text for methods, constructs, protocols and presets
 * into typed records, and that malformed text fails with an exact message. Each reader returns a
 * variant holding either its file type or a ReadError, and each test inspects whichever
 * alternative came back. method_entry builds a valid method entry as text, and the tests splice
 * values into it at known columns; methods_of reads text that must succeed, and
 * expect_method_faults checks a table of failing texts by message and by the 1-based line and
 * column where the error span begins. Besides tables, the readers accept positional arrays whose
 * elements follow member declaration order.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "registry/preset.hpp"
#include "registry/schema.hpp"

namespace tavrolin::registry {
namespace {

// A method entry with its six required members, then `extra` lines.
std::string method_entry(const std::string& extra) {
    return "[[method]]\n"
           "id = \"onset.threshold.fixed\"\n"
           "construct = \"movement_onset\"\n"
           "title = \"Fixed threshold\"\n"
           "rule = \"first crossing\"\n"
           "status = \"accepted\"\n"
           "confidence = \"high\"\n" +
           extra;
}

// Works for any reader result, since every reader returns its file type or ReadError in the same
// variant shape.
template <class File>
const ReadError* error_of(const std::variant<File, ReadError>& read) {
    // Null when the read succeeded; the pointer points into `read`, so it is only valid while that
    // variant lives.
    return std::get_if<ReadError>(&read);
}

// Reads text that is meant to be valid, so callers can assert on members without unwrapping the
// variant themselves.
MethodFile methods_of(const std::string& text) {
    auto read = read_method_file(text);
    // ADD_FAILURE is non-fatal, so the rendered error is reported and the test carries on to its
    // own checks.
    if (const auto* error = error_of(read)) ADD_FAILURE() << render(*error);
    // On failure an empty MethodFile comes back, so the caller's size assertion fails cleanly
    // instead of indexing into nothing.
    return std::holds_alternative<MethodFile>(read) ? std::get<MethodFile>(read) : MethodFile{};
}

// With only the six required keys, every optional member must read as absent and every list member
// as empty.
TEST(MethodEntryReading, RequiredMembersAloneLeaveTheRestEmpty) {
    const MethodFile file = methods_of(method_entry(""));
    ASSERT_EQ(file.method.size(), 1u);
    const Method& m = file.method[0];
    EXPECT_EQ(m.id, "onset.threshold.fixed");
    EXPECT_EQ(m.status, Status::accepted);
    EXPECT_EQ(m.confidence, Confidence::high);
    // Each optional is tested in a boolean context, so a member that is present but empty would
    // fail this line.
    EXPECT_FALSE(m.group || m.debate || m.failure || m.gui || m.reach);
    EXPECT_TRUE(m.parameter.empty() && m.citation.empty() && m.bias.empty() && m.disagrees_with.empty());
}

// An enumeration can be written as a bare string, or as a one-key inline table whose value is an
// empty table or an empty array; all three must give the same variant.
TEST(MethodEntryReading, EveryWayOfWritingAnEnumerationReadsAlike) {
    for (const char* status : {"\"accepted\"", "{accepted = {}}", "{accepted = []}"}) {
        std::string text = method_entry("");
        // Ten characters is the length of `"accepted"` with both quotes, so only the value is
        // swapped and the key stays in place.
        text.replace(text.find("\"accepted\""), 10, status);
        const MethodFile file = methods_of(text);
        ASSERT_EQ(file.method.size(), 1u) << status;
        EXPECT_EQ(file.method[0].status, Status::accepted) << status;
    }
    // As a sub-table too.
    std::string text = method_entry("");
    // Twenty characters covers `status = "accepted"` plus its newline (9 + 10 + 1), which removes
    // the whole line so the status can be supplied another way.
    text.erase(text.find("status = \"accepted\"\n"), 20);
    // The header makes `status` a table holding one empty table named `contested`, the same shape
    // as `{contested = {}}`, so the variant is taken from the sub-table's name.
    const MethodFile file = methods_of(text + "[method.status.contested]\n");
    ASSERT_EQ(file.method.size(), 1u);
    EXPECT_EQ(file.method[0].status, Status::contested);
}

// One text exercises every member of a method, each in table form, and then a second entry that
// closes the first one.
TEST(MethodEntryReading, EveryMemberFormReads) {
    const MethodFile file = methods_of(method_entry(
        "group = \"\"\n"
        "debate = \"single_position\"\n"
        "[[method.parameter]]\n"
        "name = \"threshold_n\"\n"
        "unit = \"newtons\"\n"
        "published_values = [20, 50.5]\n"
        "default = 20\n"
        "default_source = \"a2010\"\n"
        "[[method.parameter.value]]\n"
        "key = \"population\"\n"
        "[[method.parameter.value.number]]\n"
        "name = \"intercept\"\n"
        "value = -2\n"
        "unit = \"watts\"\n"
        "[[method.parameter]]\n"
        "name = \"k\"\n"
        "required = true\n"
        "[[method.citation]]\n"
        "key = \"a2010\"\n"
        "role = \"proposes\"\n"
        "reference = \"A (2010)\"\n"
        "doi = \"\"\n"
        "[[method.bias]]\n"
        "magnitude = 44\n"
        "unit = \"newtons\"\n"
        "direction = \"\"\n"
        "criterion = \"motion_capture_marker\"\n"
        "criterion_kind = \"instrument\"\n"
        "[[method.disagrees_with]]\n"
        "id = \"onset.other\"\n"
        "kind = \"naming\"\n"
        "[method.failure]\n"
        "rate = 0.1352\n"
        "numerator = 33\n"
        "denominator = 4294967295\n"
        "corpus = \"c\"\n"
        "definition = \"d\"\n"
        "detectability = \"guarded\"\n"
        "[method.reach]\n"
        "boundary = \"undetermined\"\n"
        "query = \"whether\"\n"
        "[[method]]\n"
        "id = \"second\"\n"
        "construct = \"c\"\n"
        "title = \"t\"\n"
        "rule = \"r\"\n"
        "status = \"legacy\"\n"
        "confidence = \"low\"\n"
        "gui = {surfacing = \"refuse\"}\n"));
    // Two entries mean the second `[[method]]` header ended the first entry's nested parameter,
    // citation, bias and disagreement arrays.
    ASSERT_EQ(file.method.size(), 2u);
    const Method& m = file.method[0];
    // An empty string read for `group` must come back present and empty, not absent.
    EXPECT_EQ(m.group, "");
    EXPECT_EQ(m.debate, Debate::single_position);
    ASSERT_EQ(m.parameter.size(), 2u);
    const Parameter& p = m.parameter[0];
    EXPECT_EQ(p.published_values, (std::vector<double>{20.0, 50.5}));
    // The integer 20 written in the TOML reads as the double 20.0.
    EXPECT_EQ(p.default_, 20.0);
    EXPECT_EQ(p.default_source, "a2010");
    // `required` was not written for the first parameter, so it defaults to false rather than
    // being an optional.
    EXPECT_FALSE(p.required);
    ASSERT_EQ(p.value.size(), 1u);
    EXPECT_EQ(p.value[0].key, "population");
    // The named value gave only `key`, so `label` stays absent while its `number` array is filled
    // from the nested header.
    EXPECT_FALSE(p.value[0].label);
    ASSERT_EQ(p.value[0].number.size(), 1u);
    EXPECT_EQ(p.value[0].number[0], (NamedNumber{"intercept", -2.0, "watts"}));
    EXPECT_TRUE(m.parameter[1].required);
    // The second parameter wrote only `name` and `required`; all its other optional members must
    // stay absent.
    EXPECT_FALSE(m.parameter[1].unit || m.parameter[1].default_ || m.parameter[1].default_key ||
                 m.parameter[1].default_source || m.parameter[1].notes);
    ASSERT_EQ(m.citation.size(), 1u);
    // Citation members compare in the order key, role, reference, doi, obtained; doi was written
    // as an empty string and obtained defaults to false.
    EXPECT_EQ(m.citation[0], (Citation{"a2010", CitationRole::proposes, "A (2010)", "", false}));
    ASSERT_EQ(m.bias.size(), 1u);
    EXPECT_EQ(m.bias[0].magnitude, 44.0);
    EXPECT_EQ(m.bias[0].direction, "");  // present and empty, not none
    EXPECT_FALSE(m.bias[0].equals_parameter || m.bias[0].source || m.bias[0].conditional_on_success);
    ASSERT_EQ(m.disagrees_with.size(), 1u);
    EXPECT_FALSE(m.disagrees_with[0].note);
    ASSERT_TRUE(m.failure);
    // 4294967295 is 2^32 - 1, the largest u32, so it reads; one more is rejected in the
    // member-fault cases.
    EXPECT_EQ(m.failure->denominator, 4294967295u);
    EXPECT_EQ(m.failure->detectability, Detectability::guarded);
    // Reach holds its boundary and its optional query, both given here.
    EXPECT_EQ(m.reach, (Reach{Boundary::undetermined, "whether"}));
    // The `gui` inline table below sits after the second header, so the first entry has none.
    EXPECT_FALSE(m.gui);
    // A sub-table after the next [[method]] header belongs to that entry.
    EXPECT_EQ(file.method[1].gui, (Gui{Surfacing::refuse, std::nullopt, std::nullopt}));
    EXPECT_TRUE(file.method[1].parameter.empty());
}

// A method, or any of its member records, may be written as an array whose elements follow
// declaration order; trailing optional members may be left off.
TEST(MethodEntryReading, PositionalForms) {
    // Seven elements fill id, construct, group, title, rule, status and confidence, so the third
    // string lands in `group` and debate, the eighth member, stays absent.
    const MethodFile positional =
        methods_of("method = [[\"a.b\", \"c\", \"G\", \"t\", \"r\", \"accepted\", \"high\"]]\n");
    ASSERT_EQ(positional.method.size(), 1u);
    EXPECT_EQ(positional.method[0].group, "G");
    EXPECT_EQ(positional.method[0].confidence, Confidence::high);
    EXPECT_FALSE(positional.method[0].debate);

    // The bias array has nine elements against Bias's eight members; it still reads, and the
    // trailing string takes no part in the comparison.
    const MethodFile members = methods_of(method_entry(
        "citation = [[\"k\", \"proposes\", \"ref\"]]\n"
        "bias = [[1.5, \"seconds\", \"late\", \"p\", \"crit\", \"model\", \"s\", true, \"ignored\"]]\n"
        "gui = [\"force_a_decision\"]\n"
        "reach = [\"equipment\"]\n"));
    ASSERT_EQ(members.method.size(), 1u);
    const Method& m = members.method[0];
    // Three citation elements fill key, role and reference, leaving doi absent and obtained at its
    // false default.
    EXPECT_EQ(m.citation[0], (Citation{"k", CitationRole::proposes, "ref", std::nullopt, false}));
    // Bias members in order: magnitude, unit, direction, equals_parameter, criterion,
    // criterion_kind, source, conditional_on_success.
    EXPECT_EQ(m.bias[0], (Bias{1.5, "seconds", "late", "p", "crit", CriterionKind::model, "s", true}));
    EXPECT_EQ(m.gui, (Gui{Surfacing::force_a_decision, std::nullopt, std::nullopt}));
    EXPECT_EQ(m.reach, (Reach{Boundary::equipment, std::nullopt}));
}

// One failing case: `what` labels it in assertion output, `text` is read, and `message` with
// `line` and `column` give the expected error and where its span begins.
struct Fault {
    std::string what;
    std::string text;
    std::string message;
    std::size_t line, column;
};

// Each case is a methods source whose first fault is `message` at (line, column).
void expect_method_faults(const std::vector<Fault>& cases) {
    // ASSERT_NE returns from this helper, so a case that reads successfully also skips every case
    // after it.
    for (const auto& c : cases) {
        const auto read = read_method_file(c.text);
        const ReadError* error = std::get_if<ReadError>(&read);
        // A successful read leaves no error to inspect, so the case stops here and the label names
        // it.
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_EQ(error->message, c.message) << c.what;
        EXPECT_EQ(error->span.begin, (TextPosition{c.line, c.column})) << c.what;
    }
}

std::string with_status(const std::string& status) {
    std::string text = method_entry("");
    return text.replace(text.find("\"accepted\""), 10, status);
}

// The variants are listed in declaration order, the same order the readers print them in.
const std::string statuses =
    "expected one of `recommended`, `accepted`, `contested`, `legacy`, `deprecated`";
// Lists every method key in declaration order; unknown-key messages append it after the offending
// name.
const std::string method_keys =
    "expected one of `id`, `construct`, `group`, `title`, `rule`, `status`, `confidence`, `debate`, "
    "`parameter`, `citation`, `bias`, `failure`, `disagrees_with`, `gui`, `reach`";

// Faults in the method entry itself; positions show where each kind of fault is reported.
TEST(MethodEntryReading, FaultsOfTheEntryItself) {
    const std::string sans_status =
        "[[method]]\nid = \"a.b\"\nconstruct = \"c\"\nrule = \"r\"\nconfidence = \"low\"\n";
    expect_method_faults({
        {"title and status missing: title first", sans_status, "missing field `title`", 1, 1},
        {"an undeclared key is found before missing members", sans_status + "unit = \"s\"\n",
         "unknown field `unit`, " + method_keys, 6, 1},
        {"of two faulty keys the first in byte order", method_entry("zeta = 1\nalpha = 1\n"),
         "unknown field `alpha`, " + method_keys, 9, 1},
        {"a second id line", method_entry("id = \"again\"\n"), "duplicate key", 8, 6},
        {"status Accepted", with_status("\"Accepted\""), "unknown variant `Accepted`, " + statuses, 6, 10},
        {"status integer", with_status("2"), "wanted string or table", 6, 10},
        {"status empty table", with_status("{}"), "wanted exactly 1 element, found 0 elements", 6, 10},
        {"status two entries", with_status("{accepted = {}, legacy = {}}"),
         "wanted exactly 1 element, more than 1 element", 6, 10},
        {"status holding an integer", with_status("{accepted = 1}"), "expected table, found integer", 6, 22},
        {"status holding a date", with_status("{accepted = 1979-05-27}"), "expected table, found datetime", 6, 22},
        {"status holding a table", with_status("{accepted = {a = 1}}"), "expected empty table", 6, 22},
        {"status holding an array", with_status("{accepted = [1]}"), "expected empty array", 6, 22},
        {"status table naming no variant", with_status("{Accepted = {}}"),
         "unknown variant `Accepted`, " + statuses, 6, 11},
        {"confidence", method_entry("").replace(method_entry("").find("\"high\""), 6, "\"sure\""),
         "unknown variant `sure`, expected one of `high`, `medium`, `low`", 7, 14},
        {"debate none", method_entry("debate = \"none\"\n"),
         "unknown variant `none`, expected one of `genuine`, `vendor_or_legacy`, `single_position`", 8, 10},
        {"group integer", method_entry("group = 6\n"), "invalid type: integer `6`, expected a string", 8, 9},
        {"title integer in a second entry", method_entry("") + "[[method]]\ntitle = 5\n",
         "invalid type: integer `5`, expected a string", 9, 9},
        {"parameter string", method_entry("parameter = \"x\"\n"),
         "invalid type: string \"x\", expected a sequence", 8, 13},
        {"parameter opened as a single table", method_entry("[method.parameter]\nname = \"x\"\n"),
         "invalid type: map, expected a sequence", 8, 1},
        {"method boolean", "method = [true]\n", "invalid type: boolean `true`, expected struct Method", 1, 11},
        {"method date-time", "method = [1979-05-27T07:32:00Z]\n",
         "unknown field `$__toml_private_datetime`, " + method_keys, 1, 11},
        {"method of two elements", "method = [[\"a.b\", \"c\"]]\n",
         "invalid length 3, expected struct Method with 15 elements", 1, 11},
        {"method as a single table", "[method]\nid = \"a\"\n", "invalid type: map, expected a sequence", 1, 1},
        {"construct table in a methods file", "[[construct]]\nid = \"x\"\n",
         "unknown field `construct`, expected `method`", 1, 3},
    });
}

TEST(MethodEntryReading, FaultsOfItsMemberRecords) {
    // A missing member is reported only once the present values type-check, as `failure =
    // {numerator = 33.0}` shows: it fails on the float at column 24, not on the missing rate. For
    // positional arrays, the length in each message is the zero-based index of the first required
    // member the array lacks: a two-element Method misses title at index 3 (group is optional) and
    // so reports 3, and a two-element Bias misses criterion at index 4.
    expect_method_faults({
        {"parameter undeclared key", method_entry("[[method.parameter]]\nname = \"x\"\nDefault = 1\n"),
         "unknown field `Default`, expected one of `name`, `unit`, `published_values`, `value`, `default`, "
         "`default_key`, `default_source`, `required`, `notes`",
         10, 1},
        {"parameter required as a number", method_entry("[[method.parameter]]\nname = \"x\"\nrequired = 1\n"),
         "invalid type: integer `1`, expected a boolean", 10, 12},
        {"parameter as an integer", method_entry("parameter = [1]\n"),
         "invalid type: integer `1`, expected struct Parameter", 8, 14},
        {"named value without key", method_entry("[[method.parameter]]\nname = \"x\"\n[[method.parameter.value]]\nlabel = \"l\"\n"),
         "missing field `key`", 10, 1},
        {"named number without keys", method_entry("parameter = [{name = \"x\", value = [{key = \"k\", number = [{}]}]}]\n"),
         "missing field `name`", 8, 58},
        {"named number without unit", method_entry("parameter = [{name = \"x\", value = [{key = \"k\", number = [{name = \"n\", value = 1}]}]}]\n"),
         "missing field `unit`", 8, 58},
        {"citation empty", method_entry("[[method.citation]]\n"), "missing field `key`", 8, 1},
        {"citation without role", method_entry("[[method.citation]]\nkey = \"k\"\nreference = \"r\"\n"),
         "missing field `role`", 8, 1},
        {"citation role capitalised", method_entry("citation = [{key = \"k\", role = \"Uses\", reference = \"r\"}]\n"),
         "unknown variant `Uses`, expected one of `proposes`, `uses`, `evaluates`, `disputes`", 8, 32},
        {"citation role integer", method_entry("citation = [{key = \"k\", role = 1, reference = \"r\"}]\n"),
         "wanted string or table", 8, 32},
        {"citation obtained as text", method_entry("[[method.citation]]\nkey = \"k\"\nrole = \"uses\"\nreference = \"r\"\nobtained = \"true\"\n"),
         "invalid type: string \"true\", expected a boolean", 12, 12},
        {"citation title", method_entry("[[method.citation]]\ntitle = \"t\"\n"),
         "unknown field `title`, expected one of `key`, `role`, `reference`, `doi`, `obtained`", 9, 1},
        {"citation of two elements", method_entry("citation = [[\"k\", \"uses\"]]\n"),
         "invalid length 2, expected struct Citation with 5 elements", 8, 13},
        {"plural citations", method_entry("[[method.citations]]\n"),
         "unknown field `citations`, " + method_keys, 8, 10},
        {"disagreement without kind", method_entry("[[method.disagrees_with]]\nid = \"x.y\"\n"),
         "missing field `kind`", 8, 1},
        {"disagreement kind vendor", method_entry("disagrees_with = [{id = \"x\", kind = \"vendor\"}]\n"),
         "unknown variant `vendor`, expected one of `genuine`, `vendor_convention`, `units`, `naming`", 8, 37},
        {"bias empty", method_entry("[[method.bias]]\n"), "missing field `magnitude`", 8, 1},
        {"bias with magnitude and unit only", method_entry("[[method.bias]]\nmagnitude = 1\nunit = \"s\"\n"),
         "missing field `criterion`", 8, 1},
        {"bias criterion kind Model", method_entry("bias = [{magnitude = 1, unit = \"s\", criterion = \"c\", criterion_kind = \"Model\"}]\n"),
         "unknown variant `Model`, expected one of `human_visual`, `instrument`, `simultaneous_capture`, `model`", 8, 71},
        {"bias criterion kind integer", method_entry("bias = [{magnitude = 1, unit = \"s\", criterion = \"c\", criterion_kind = 3}]\n"),
         "wanted string or table", 8, 71},
        {"bias as an integer", method_entry("bias = [1]\n"), "invalid type: integer `1`, expected struct Bias", 8, 9},
        {"bias of two elements", method_entry("bias = [[1.0, \"s\"]]\n"),
         "invalid length 4, expected struct Bias with 8 elements", 8, 9},
        {"failure empty", method_entry("[method.failure]\n"), "missing field `rate`", 8, 1},
        {"failure without detectability", method_entry("failure = {rate = 0.5, numerator = 1, denominator = 2, corpus = \"c\", definition = \"d\"}\n"),
         "missing field `detectability`", 8, 11},
        {"failure as an integer", method_entry("failure = 1\n"), "invalid type: integer `1`, expected struct Failure", 8, 11},
        {"failure of five elements", method_entry("failure = [0.5, 1, 2, \"c\", \"d\"]\n"),
         "invalid length 5, expected struct Failure with 6 elements", 8, 11},
        {"numerator 33.0", method_entry("failure = {numerator = 33.0}\n"),
         "invalid type: floating point `33.0`, expected u32", 8, 24},
        {"numerator -1", method_entry("failure = {numerator = -1}\n"), "invalid value: integer `-1`, expected u32", 8, 24},
        {"denominator 2^32", method_entry("failure = {denominator = 4294967296}\n"),
         "invalid value: integer `4294967296`, expected u32", 8, 26},
        {"detectability", method_entry("failure = {detectability = \"hidden\"}\n"),
         "unknown variant `hidden`, expected one of `silent`, `loud`, `guarded`", 8, 28},
        {"gui without surfacing", method_entry("[method.gui]\nrationale = \"r\"\n"), "missing field `surfacing`", 8, 1},
        {"gui note", method_entry("[method.gui]\nnote = \"n\"\nsurfacing = \"refuse\"\n"),
         "unknown field `note`, expected one of `surfacing`, `sensitivity`, `rationale`", 9, 1},
        {"gui Refuse", method_entry("gui = {surfacing = \"Refuse\"}\n"),
         "unknown variant `Refuse`, expected one of `default_and_hide`, `default_and_show`, "
         "`surface_on_demand`, `force_a_decision`, `never_a_user_choice`, `refuse`",
         8, 20},
        {"gui surfacing integer", method_entry("gui = {surfacing = 3}\n"), "wanted string or table", 8, 20},
        {"gui empty array", method_entry("gui = []\n"), "invalid length 0, expected struct Gui with 3 elements", 8, 7},
        {"reach without boundary", method_entry("[method.reach]\nquery = \"q\"\n"), "missing field `boundary`", 8, 1},
        {"reach boundary", method_entry("reach = {boundary = \"tools\"}\n"),
         "unknown variant `tools`, expected one of `protocol`, `equipment`, `both`, `source`, `undetermined`", 8, 21},
        {"reach undeclared key", method_entry("reach = {boundary = \"both\", why = 1}\n"),
         "unknown field `why`, expected `boundary` or `query`", 8, 29},
    });
}

// Each offending value is shown in its own form: floats in full decimals with no exponent, so
// 1e300 prints as a 1 followed by 300 zeros and `.0`, and 1e-7 as 0.0000001; negative zero keeps
// its sign; NaN and -inf are named; strings are re-escaped; arrays appear as `sequence` and tables
// as `map`.
TEST(MethodEntryReading, OffendingValuesAreDescribedInTheirOwnForms) {
    const auto numerator = [](const std::string& value) {
        return method_entry("failure = {numerator = " + value + "}\n");
    };
    // A local time where text belongs reads as a map, and a quoted number where a float belongs
    // stays a string, so neither is converted into the expected type.
    expect_method_faults({
        {"integral float", numerator("1e300"),
         "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected u32", 8, 24},
        {"small float", numerator("1e-7"), "invalid type: floating point `0.0000001`, expected u32", 8, 24},
        {"negative zero", numerator("-0.0"), "invalid type: floating point `-0.0`, expected u32", 8, 24},
        {"not a number", numerator("nan"), "invalid type: floating point `NaN`, expected u32", 8, 24},
        {"minus infinity", numerator("-inf"), "invalid type: floating point `-inf`, expected u32", 8, 24},
        {"boolean", numerator("false"), "invalid type: boolean `false`, expected u32", 8, 24},
        {"string escapes", numerator("\"a\\\"b\\\\c\\td\\re\\nf\""),
         "invalid type: string \"a\\\"b\\\\c\\td\\re\\nf\", expected u32", 8, 24},
        {"array", numerator("[]"), "invalid type: sequence, expected u32", 8, 24},
        {"table", numerator("{}"), "invalid type: map, expected u32", 8, 24},
        {"date-time where text belongs", method_entry("group = 07:32:00\n"),
         "invalid type: map, expected a string", 8, 9},
        {"text where a float belongs", method_entry("failure = {rate = \"0.5\"}\n"),
         "invalid type: string \"0.5\", expected f64", 8, 19},
    });
}

// Construct files: the first entry gives only the required members, while the second fills all
// seven and shows that `unit` and `frame` accept any text.
TEST(ConstructReading, MembersAndFaults) {
    auto read = read_construct_file(
        "[[construct]]\nid = \"system_weight\"\ntitle = \"System weight\"\nunit = \"newtons\"\n"
        "[[construct]]\nid = \"jump_height.takeoff_frame\"\ntitle = \"t\"\nlabel = \"l\"\nunit = \"anything\"\n"
        "frame = \"takeoff\"\nrules_answer = \"one_question\"\nnotes = \"n\"\n");
    ASSERT_TRUE(std::holds_alternative<ConstructFile>(read));
    const auto& constructs = std::get<ConstructFile>(read).construct;
    ASSERT_EQ(constructs.size(), 2u);
    // Construct members in order: id, title, label, unit, frame, rules_answer, notes.
    EXPECT_EQ(constructs[0], (Construct{"system_weight", "System weight", std::nullopt, "newtons",
                                        std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(constructs[1].rules_answer, RulesAnswer::one_question);
    EXPECT_EQ(constructs[1].frame, "takeoff");

    struct Case {
        std::string text, message;
    };
    // Only messages are checked here; a `[[method]]` table is rejected because construct files
    // accept only the `construct` key.
    const Case cases[] = {
        {"[[construct]]\nid = \"a\"\ntitle = \"t\"\n", "missing field `unit`"},
        {"[[construct]]\nunit = \"s\"\n", "missing field `id`"},
        {"[[construct]]\nid = \"a\"\ntitle = \"t\"\nunits = \"s\"\n",
         "unknown field `units`, expected one of `id`, `title`, `label`, `unit`, `frame`, `rules_answer`, `notes`"},
        {"[[construct]]\nid = \"a\"\ntitle = \"t\"\nunit = \"s\"\nrules_answer = \"one question\"\n",
         "unknown variant `one question`, expected `one_question` or `their_own_questions`"},
        {"[[construct]]\nid = \"a\"\ntitle = \"t\"\nunit = \"s\"\nrules_answer = true\n", "wanted string or table"},
        {"construct = [[\"a\", \"t\"]]\n", "invalid length 3, expected struct Construct with 7 elements"},
        {"construct = [\"a\"]\n", "invalid type: string \"a\", expected struct Construct"},
        {"[[method]]\n", "unknown field `method`, expected `construct`"},
    };
    // Each text must produce an error, and the message must match exactly.
    for (const auto& c : cases) {
        auto r = read_construct_file(c.text);
        ASSERT_TRUE(std::holds_alternative<ReadError>(r)) << c.text;
        EXPECT_EQ(std::get<ReadError>(r).message, c.message) << c.text;
    }
}

// Protocol files, where the citation array is spelled `citations`, unlike in method files.
TEST(ProtocolReading, MembersAndFaults) {
    auto read = read_protocol_file(
        "[[protocol]]\nid = \"protocol.arm_swing\"\narea = \"anything\"\ntitle = \"t\"\n"
        "description = \"\"\"\nlong\n\"\"\"\nprovenance = \"published\"\n"
        "[[protocol.citations]]\nkey = \"k\"\nrole = \"evaluates\"\nreference = \"r\"\nobtained = true\n"
        "[[protocol]]\nid = \"protocol.posture\"\narea = \"a\"\ntitle = \"t\"\ndescription = \"d\"\n"
        "provenance = {observed_from_code = {}}\naffects = [\"x\", \"x\"]\n");
    ASSERT_TRUE(std::holds_alternative<ProtocolFile>(read));
    const auto& protocols = std::get<ProtocolFile>(read).protocol;
    ASSERT_EQ(protocols.size(), 2u);
    // In a multi-line basic string the newline right after the opening quotes is dropped, but the
    // one before the closing quotes is kept, so the text reads as "long\n".
    EXPECT_EQ(protocols[0].description, "long\n");
    EXPECT_TRUE(protocols[0].affects.empty());
    ASSERT_EQ(protocols[0].citations.size(), 1u);
    EXPECT_TRUE(protocols[0].citations[0].obtained);
    EXPECT_EQ(protocols[1].provenance, Provenance::observed_from_code);
    // `affects` keeps duplicates and their order; a protocol that leaves it out gets an empty
    // list.
    EXPECT_EQ(protocols[1].affects, (std::vector<std::string>{"x", "x"}));

    // Six positional elements cover every member up to provenance, so citations stays empty.
    auto positional = read_protocol_file("protocol = [[\"p.x\", \"a\", \"t\", \"d\", [], \"vendor_documented\"]]\n");
    ASSERT_TRUE(std::holds_alternative<ProtocolFile>(positional));
    EXPECT_EQ(std::get<ProtocolFile>(positional).protocol[0].provenance, Provenance::vendor_documented);

    struct Case {
        std::string text, message;
    };
    // Protocol keys in declaration order, shown after an unknown field name.
    const std::string keys =
        "expected one of `id`, `area`, `title`, `description`, `affects`, `provenance`, `citations`";
    // A singular `citation` header is an unknown field here, and a five-element array reports 5
    // because provenance, at index 5, is required.
    const Case cases[] = {
        {"[[protocol]]\narea = \"a\"\ntitle = \"t\"\ndescription = \"d\"\n", "missing field `id`"},
        {"[[protocol]]\nid = \"p.x\"\narea = \"a\"\ntitle = \"t\"\ndescription = \"d\"\nprovenance = \"Published\"\n",
         "unknown variant `Published`, expected one of `published`, `observed_from_code`, `vendor_documented`"},
        {"[[protocol]]\nid = \"p.x\"\n[[protocol.citation]]\n", "unknown field `citation`, " + keys},
        {"[protocol]\nid = \"p.x\"\n", "invalid type: map, expected a sequence"},
        {"protocol = [[\"p.x\", \"a\", \"t\", \"d\"]]\n", "invalid length 5, expected struct Protocol with 7 elements"},
        {"protocol = [1]\n", "invalid type: integer `1`, expected struct Protocol"},
    };
    for (const auto& c : cases) {
        auto r = read_protocol_file(c.text);
        ASSERT_TRUE(std::holds_alternative<ReadError>(r)) << c.text;
        EXPECT_EQ(std::get<ReadError>(r).message, c.message) << c.text;
    }
}

// Preset files: bindings map parameter names to doubles and option names to strings.
TEST(PresetReading, MembersAndFaults) {
    auto read = read_preset_file(
        "[[preset]]\nid = \"travesk2014\"\ntitle = \"t\"\ndescription = \"d\"\n"
        "states_nothing_about = [\"landing\"]\n"
        "[[preset.binding]]\nconstruct = \"movement_onset\"\nmethod_id = \"onset.threshold.last_within_band\"\n"
        "parameters = { k = 5.0, offset_ms = 30, duration = 1 }\noptions = { selection = \"first\" }\n"
        "composed_from = \"onset.threshold.noise_relative\"\n"
        "[[preset.binding]]\nconstruct = \"takeoff\"\nmethod_id = \"takeoff.x\"\nparameters = {}\n"
        "[[preset.citation]]\nkey = \"k\"\nrole = \"proposes\"\nreference = \"r\"\n"
        "[[preset]]\nid = \"bare\"\ntitle = \"t\"\ndescription = \"d\"\n");
    ASSERT_TRUE(std::holds_alternative<PresetFile>(read));
    const auto& presets = std::get<PresetFile>(read).preset;
    ASSERT_EQ(presets.size(), 2u);
    const Preset& p = presets[0];
    ASSERT_EQ(p.binding.size(), 2u);
    // Parameters land in a std::map, so they compare in sorted key order whatever order they were
    // written in, and the integers 30 and 1 read as doubles.
    EXPECT_EQ(p.binding[0].parameters,
              (std::map<std::string, double>{{"duration", 1.0}, {"k", 5.0}, {"offset_ms", 30.0}}));
    EXPECT_EQ(p.binding[0].options, (std::map<std::string, std::string>{{"selection", "first"}}));
    EXPECT_EQ(p.binding[0].composed_from, "onset.threshold.noise_relative");
    EXPECT_TRUE(p.binding[1].parameters.empty());
    EXPECT_TRUE(p.binding[1].options.empty());
    EXPECT_FALSE(p.binding[1].composed_from || p.binding[1].note);
    EXPECT_EQ(p.citation.size(), 1u);
    EXPECT_EQ(p.states_nothing_about, (std::vector<std::string>{"landing"}));
    // A preset with only its three required members has an empty binding list, citation list and
    // states_nothing_about list.
    EXPECT_EQ(presets[1], (Preset{"bare", "t", "d", {}, {}, {}}));

    struct Case {
        std::string text, message;
    };
    // A date inside a parameters table is reported as the string "1979-05-27", not as a date, when
    // a double is expected.
    const Case cases[] = {
        {"[[preset]]\nid = \"p\"\ndescription = \"d\"\n", "missing field `title`"},
        {"[[preset]]\ndescription = \"d\"\n", "missing field `id`"},
        {"[[preset]]\nid = \"p\"\ntitle = \"t\"\ndescription = \"d\"\n[[preset.binding]]\nconstruct = \"c\"\n",
         "missing field `method_id`"},
        {"[[preset]]\nid = \"p\"\n[[preset.citations]]\n",
         "unknown field `citations`, expected one of `id`, `title`, `description`, `binding`, `citation`, "
         "`states_nothing_about`"},
        {"[preset]\nid = \"p\"\n", "invalid type: map, expected a sequence"},
        {"preset = [[\"p\", \"t\"]]\n", "invalid length 2, expected struct Preset with 6 elements"},
        {"preset = [[\"p\", \"t\", \"d\", [[\"c\"]]]]\n",
         "invalid length 1, expected struct PresetBinding with 6 elements"},
        {"preset = [[\"p\", \"t\", \"d\", [1]]]\n", "invalid type: integer `1`, expected struct PresetBinding"},
        {"preset = [[\"p\", \"t\", \"d\", [{construct = \"c\", method_id = \"m\", parameters = {k = \"5\"}}]]]\n",
         "invalid type: string \"5\", expected f64"},
        {"preset = [[\"p\", \"t\", \"d\", [{construct = \"c\", method_id = \"m\", options = []}]]]\n",
         "invalid type: sequence, expected a map"},
        {"preset = [[\"p\", \"t\", \"d\", [{construct = \"c\", method_id = \"m\", parameters = 1979-05-27}]]]\n",
         "invalid type: string \"1979-05-27\", expected f64"},
    };
    for (const auto& c : cases) {
        auto r = read_preset_file(c.text);
        ASSERT_TRUE(std::holds_alternative<ReadError>(r)) << c.text;
        EXPECT_EQ(std::get<ReadError>(r).message, c.message) << c.text;
    }
}

// name() gives each variant exactly as spelled in TOML, underscores included, which is the same
// text the unknown-variant messages list.
TEST(EnumerationNames, EveryVariantIsShownByItsTomlName) {
    EXPECT_EQ(name(Status::deprecated), "deprecated");
    EXPECT_EQ(name(Debate::vendor_or_legacy), "vendor_or_legacy");
    EXPECT_EQ(name(DisagreementKind::vendor_convention), "vendor_convention");
    EXPECT_EQ(name(CriterionKind::simultaneous_capture), "simultaneous_capture");
    EXPECT_EQ(name(Surfacing::never_a_user_choice), "never_a_user_choice");
    EXPECT_EQ(name(Boundary::undetermined), "undetermined");
    EXPECT_EQ(name(RulesAnswer::their_own_questions), "their_own_questions");
    EXPECT_EQ(name(Provenance::observed_from_code), "observed_from_code");
}

}  // namespace
}  // namespace tavrolin::registry
