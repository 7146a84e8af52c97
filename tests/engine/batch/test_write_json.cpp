/*
 * Tests the JSON form of a `BatchResult`. `to_json` writes a compact `{"ok":{...}}` envelope with
 * sorted keys and no coverage. `from_json` returns either a `BatchResult` or an error string, and
 * `syntax_error` gives only the parse error. Error texts follow fixed wordings that end in line
 * and column. The cases cover syntax, wrong types and lengths, keys given twice at any depth,
 * ordinal ranges, and lenient input forms. Lenient forms include rows as positional arrays,
 * missing optional fields, unknown keys and coverage rebuilt on read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/write_json.hpp"
#include "core/json_value.hpp"

namespace tavrolin::batch::write_json {
namespace {

// Fills every relation so each key appears in the output. Results holds one computed row and one
// refused row, whose null value must survive the round trip.
BatchResult sample_result() {
    BatchResult result;
    RunRow& run = result.run;
    run.tavrolin_version = "0.1.2";
    run.registry_digest = "content-00000000000000aa";
    run.request_digest = "content-00000000000000bb";
    run.bound_globals = {{"gravity_meters_per_second_squared", 9.80665, "meters_per_second_squared",
                          "m/s2", core::ParameterSource::assumed},
                         {"body_mass_kilograms", 75.0, "kilograms", "kg",
                          core::ParameterSource::stated}};
    run.files_found = 2;
    run.trial_count = 2;
    run.computed_count = 1;
    run.refusal_count = 1;
    run.trial_identity = "file_stem";
    run.delimiter = ",";
    run.sample_rate_hz = 1000.0;
    result.quantities = {"jump_height_m"};
    result.units = {{"jump_height_m", "meters"}};
    ResultRow computed;
    computed.trial_id = "t1";
    computed.provenance_id = "content-1";
    computed.values = {{"jump_height_m", 0.3}};
    ResultRow refused;
    refused.trial_id = "t2";
    refused.refusal_code = "file_not_read";
    refused.values = {{"jump_height_m", std::nullopt}};
    result.results = {computed, refused};
    result.provenance = {{"content-1", "jump_height_m", 0, "height.flight_time", "", "", ""}};
    result.descriptions = {{"t1", "", "jump_height_m", 0.3, "height.flight_time", "content-1",
                            "From flight time."}};
    result.refusals = {{"t2", 0, "file_not_read", "", "", "", "", "", "", "", "reading t2: gone"}};
    result.warnings = {{"t1", 0, "A warning."}};
    result.signals = {{"t1", 0, "disagrees", "label", std::nullopt, "m", 0.05, "jump_height_m",
                       "takeoff", "Check it."}};
    result.aggregates = {{"run", "run", "jump_height_m", 0.3, 0.0, 1, "", "content-2"}};
    result.exclusions = {{"t1", "gate", std::nullopt, 1.5, "criterion", false}};
    result.coverage = {2, 0, 0, 2, 2, 1, 1, 0, 1};
    return result;
}

// Turns an outcome into a string for comparison: "(read)" on success, otherwise the error message.
std::string read_failure(const std::string& text) {
    auto outcome = from_json(text);
    if (std::holds_alternative<BatchResult>(outcome)) return "(read)";
    return std::get<std::string>(outcome);
}

// Keys are sorted at each level, so aggregates leads the ok object and dispersion comes before
// group_key inside a row. 0.0 keeps its decimal point, and coverage is not written.
TEST(JsonDocument, WritesSortedKeysAndReadsBackByteForByte) {
    const BatchResult result = sample_result();
    const std::string text = to_json(result);
    EXPECT_TRUE(
        text.starts_with("{\"ok\":{\"aggregates\":[{\"dispersion\":0.0,\"group_key\":\"run\""))
        << text;
    EXPECT_NE(text.find("\"quantities\":[\"jump_height_m\"],\"refusals\":"), std::string::npos);
    EXPECT_EQ(text.find("coverage"), std::string::npos);

    auto back = from_json(text);
    ASSERT_TRUE(std::holds_alternative<BatchResult>(back)) << std::get<std::string>(back);
    const BatchResult& read = std::get<BatchResult>(back);
    // Writing the read result again gives the same bytes, and coverage rebuilt on read equals the
    // original.
    EXPECT_EQ(to_json(read), text);
    EXPECT_EQ(read.coverage.line(), result.coverage.line());
    EXPECT_EQ(read.signals.front().value, std::nullopt);
    EXPECT_EQ(read.results[1].values.at("jump_height_m"), std::nullopt);
}

// The column is the position of the last character consumed: the stray x in the second case is
// column 11, and empty input is column 0. A nesting depth of 127 parses, while 128 is refused.
TEST(JsonDocument, ParserDescriptions) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"ok\":{}} x", "trailing characters at line 1 column 11"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{\n\"a\":", "EOF while parsing a value at line 2 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nux", "expected ident at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                     "column 3"},
        {"?", "expected value at line 1 column 1"},
        {std::string(127, '[') + std::string(127, ']'), "(syntax ok)"},
        {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(syntax_error(text).value_or("(syntax ok)"), message) << text;
    }
    // `from_json` reports a syntax failure with the same wording as `syntax_error`.
    EXPECT_EQ(read_failure(""), "EOF while parsing a value at line 1 column 0");
}

TEST(JsonDocument, ValueFailures) {
    // The run record serialized alone. `with` appends members after it, and `run_with` replaces
    // one key of it.
    const std::string valid_run = core::write_json(core::Json(sample_result().run));
    const auto with = [&](const std::string& members) {
        return "{\"ok\":{\"run\":" + valid_run + members + "}}";
    };
    const auto run_with = [&](const std::string& key, const std::string& value) {
        core::Json r = core::Json::parse(valid_run);
        r[key] = core::Json::parse(value);
        return "{\"ok\":{\"run\":" + core::write_json(r) + "}}";
    };
    // Input that is not an object, or has no ok, is reported as a refusal envelope. An ok that is
    // null, empty or an array is reported as a run record of length 0.
    const std::pair<std::string, std::string> cases[] = {
        {"[]", "the envelope carries a refusal rather than a result"},
        {"3", "the envelope carries a refusal rather than a result"},
        {"{\"error\":{}}", "the envelope carries a refusal rather than a result"},
        {"{\"ok\":null}", "invalid length 0, expected struct RunRow with 29 elements"},
        {"{\"ok\":[]}", "invalid length 0, expected struct RunRow with 29 elements"},
        {"{\"ok\":{}}", "invalid length 0, expected struct RunRow with 29 elements"},
        {"{\"ok\":{\"run\":[\"0.1.2\",null,null,\"d\",\"r\"]}}",
         "invalid length 7, expected struct RunRow with 29 elements"},
        {with(",\"results\":{}"), "invalid type: map, expected a sequence"},
        {with(",\"units\":[]"), "invalid type: sequence, expected a map"},
        {run_with("files_found", "3.0"), "invalid type: floating point `3.0`, expected usize"},
        {run_with("files_found", "-1"), "invalid value: integer `-1`, expected usize"},
        {run_with("sample_rate_hz", "null"), "invalid type: null, expected f64"},
        {with(",\"results\":[{\"trial_id\":\"t\",\"source_path\":\"\",\"provenance_id\":\"\","
              "\"refusal_code\":\"\",\"subject\":null,\"values\":{}}]"),
         "invalid type: null, expected a string"},
        // A wrongly typed value is reported before a missing key; of two
        // wrongly typed values, the first in the order the object gives.
        {with(",\"warnings\":[{\"trial_id\":1,\"ordinal\":\"x\"}]"),
         "invalid type: integer `1`, expected a string"},
        {with(",\"warnings\":[{\"trial_id\":\"t\"}]"), "missing field `ordinal`"},
        {with(",\"warnings\":[[\"t\",0,\"m\",1]]"),
         "invalid length 4, expected fewer elements in array"},
        {with(",\"signals\":[[\"t\",0,\"s\",\"l\"]]"),
         "invalid length 4, expected struct SignalRow with 10 elements"},
        {with(",\"results\":[],\"quantities\":[1],\"provenance\":{}"),
         "invalid type: integer `1`, expected a string"},
        {with(",\"aggregates\":[{\"group_key\":\"g\",\"group_kind\":\"run\",\"quantity\":\"q\","
              "\"n\":1,\"method_id\":\"\",\"provenance_id\":\"p\"}],\"exclusions\":[{}]"),
         "missing field `trial_id`"},
        {with(",\"aggregates\":3"), "invalid type: integer `3`, expected a sequence"},
        {with(",\"exclusions\":[7]"),
         "invalid type: integer `7`, expected struct PopulationExclusion"},
        {with(",\"warnings\":[{\"ordinal\":\"x\",\"trial_id\":1}]"),
         "invalid type: string \"x\", expected usize"},
    };
    // Each case expects one exact message, and the input is printed on failure.
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(read_failure(text), message) << text;
    }
}

// A duplicate key is refused in the envelope, in result members, in objects nested in the run
// record, in result rows, and in the values and units maps.
TEST(JsonDocument, AKeyGivenTwiceIsRefusedWherever) {
    const std::string valid_run = core::write_json(core::Json(sample_result().run));
    // The run record with `key` given before its own member (or before
    // "registry_digest" when the record has none).
    const auto run_with = [&](const std::string& key, const std::string& value) {
        // Inserting the copy before the original puts the duplicate first in the text.
        std::string run = valid_run;
        auto at = run.find("\"" + key + "\":");
        if (at == std::string::npos) at = run.find("\"registry_digest\":");
        run.insert(at, "\"" + key + "\":" + value + ",");
        return "{\"ok\":{\"run\":" + run + "}}";
    };
    const std::string row =
        "{\"trial_id\":\"t\",\"source_path\":\"\",\"provenance_id\":\"\",\"refusal_code\":\"\","
        "\"values\":{}}";
    const std::pair<std::string, std::string> cases[] = {
        {"{\"ok\":{},\"ok\":{}}", "duplicate field `ok`"},
        {"{\"ok\":{\"run\":" + valid_run + ",\"quantities\":[\"a\"],\"quantities\":[\"b\"]}}",
         "duplicate field `quantities`"},
        {run_with("acquisition", "{\"tare_state\":\"a\",\"tare_state\":\"b\"}"),
         "duplicate field `tare_state`"},
        {run_with("plate_profile", "{\"name\":\"p\",\"name\":\"q\",\"revision\":\"r\"}"),
         "duplicate field `name`"},
        {run_with("plate_profile", "null"), "(read)"},
        {run_with("sample_rate_hz", "500.0"), "duplicate field `sample_rate_hz`"},
        {"{\"ok\":{\"run\":" + valid_run + ",\"results\":[{\"trial_id\":\"a\"," + row.substr(1) + "]}}",
         "duplicate field `trial_id`"},
        {"{\"ok\":{\"run\":" + valid_run + ",\"results\":[" + row.substr(0, row.size() - 3) +
             "{\"q\":1,\"q\":null}}]}}",
         "duplicate field `q`"},
        {"{\"ok\":{\"run\":" + valid_run + ",\"units\":{\"q\":\"m\",\"q\":\"s\"}}}",
         "duplicate field `q`"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(read_failure(text), message) << text;
    }
    // A key the record does not declare is skipped however often it comes.
    EXPECT_EQ(read_failure("{\"ok\":{\"run\":" + valid_run + ",\"x\":1,\"x\":2}}"), "(read)");
}

// Refusal, signal and provenance ordinals must lie within 0 to 4294967295: that upper value reads,
// and one more is refused. Warnings accept any count, and -0 reads as an ordinal.
TEST(JsonDocument, OrdinalsAndDepthsAreWhatEveryWriterHolds) {
    const std::string valid_run = core::write_json(core::Json(sample_result().run));
    const auto with = [&](const std::string& members) {
        return "{\"ok\":{\"run\":" + valid_run + members + "}}";
    };
    const std::string beyond = "invalid value: integer `4294967296`, expected a count from 0 to 4294967295";
    const std::pair<std::string, std::string> cases[] = {
        {with(",\"refusals\":[[\"t\",4294967296,\"c\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"m\"]]"), beyond},
        {with(",\"refusals\":[[\"t\",4294967295,\"c\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"m\"]]"), "(read)"},
        {with(",\"signals\":[[\"t\",4294967296,\"s\",\"l\",null,\"u\",1.0,\"\",\"\",\"\"]]"), beyond},
        {with(",\"provenance\":[[\"p\",\"q\",4294967296,\"m\",\"\",\"\",\"\"]]"), beyond},
        // Warnings have no Parquet file: any count is written.
        {with(",\"warnings\":[[\"t\",4294967296,\"m\"]]"), "(read)"},
        {with(",\"warnings\":[[\"t\",-0,\"m\"]]"), "(read)"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(read_failure(text), message) << text;
    }
}

TEST(JsonDocument, LenientForms) {
    const std::string valid_run = core::write_json(core::Json(sample_result().run));
    // Only a run record: no rows, quantities or units; coverage from the record.
    auto only_run = from_json("{\"ok\":{\"run\":" + valid_run + ",\"extra\":1}}");
    ASSERT_TRUE(std::holds_alternative<BatchResult>(only_run)) << std::get<std::string>(only_run);
    const BatchResult& r = std::get<BatchResult>(only_run);
    EXPECT_TRUE(r.results.empty() && r.quantities.empty() && r.units.empty());
    EXPECT_EQ(r.coverage.line(), (Coverage{2, 0, 0, 2, 0, 1, 1, 0, 0}).line());

    // Rows as arrays in field order; a missing subject; a number given as 75.
    auto arrays = from_json(
        "{\"ok\":{\"run\":" + valid_run +
        ",\"results\":[{\"trial_id\":\"t\",\"source_path\":\"\",\"provenance_id\":\"\","
        "\"refusal_code\":\"x\",\"values\":{\"q\":75},\"unknown\":[]}],"
        "\"descriptions\":[[\"t\",\"s\",\"q\",null,\"m\",\"p\",\"a\"]],"
        "\"signals\":[{\"trial_id\":\"t\",\"ordinal\":0,\"status\":\"s\",\"label\":\"l\","
        "\"unit\":\"u\",\"threshold\":1,\"qualifies\":\"\",\"remedy_construct\":\"\","
        "\"remedy\":\"\"}]}}");
    ASSERT_TRUE(std::holds_alternative<BatchResult>(arrays)) << std::get<std::string>(arrays);
    const BatchResult& a = std::get<BatchResult>(arrays);
    EXPECT_EQ(a.results.at(0).subject, "");
    EXPECT_EQ(a.results.at(0).values.at("q"), 75.0);
    EXPECT_EQ(a.descriptions.at(0).account, "a");
    EXPECT_EQ(a.signals.at(0).value, std::nullopt);
    // The refusal code "x" on the one result row makes the rebuilt refusal count 1.
    EXPECT_EQ(a.coverage.refusal_coded_count, 1u);
    EXPECT_NE(to_json(a).find("\"q\":75.0"), std::string::npos);
    EXPECT_EQ(to_json(a).find("unknown"), std::string::npos);

    // The run record as an array of its 29 fields reads like its object form.
    const core::Json object = core::Json(sample_result().run);
    core::Json as_array = core::Json::array();
    // Field names in the record's declared order, so the array matches the positional layout.
    for (const char* name :
         {"tavrolin_version", "registry_version", "registry_declared_version", "registry_digest",
          "request_digest", "bound_globals", "body_mass_kilograms_by_subject", "files_found",
          "files_without_declared_suffix", "files_unidentified", "trial_count", "computed_count",
          "refusal_count", "acquisition_complete_count", "acquisition", "acquisition_complete",
          "plate_profile", "trials_excluded", "gates_reporting", "gates_applied",
          "distinct_provenance_count", "trial_identity", "delimiter", "force_column_index",
          "sample_rate_hz", "sentinel", "samples_matching_the_convention",
          "samples_carrying_no_number", "run_fingerprint"}) {
        as_array.push_back(object.value(name, core::Json()));
    }
    // Position 6 is set to an empty object, in place of the value `object.value()` gave for
    // body_mass_kilograms_by_subject.
    as_array[6] = core::Json::object();
    ASSERT_EQ(as_array.size(), 29u);
    auto by_position = from_json("{\"ok\":{\"run\":" + core::write_json(as_array) + "}}");
    ASSERT_TRUE(std::holds_alternative<BatchResult>(by_position))
        << std::get<std::string>(by_position);
    // Read by position, the record writes back byte for byte as the object form.
    EXPECT_EQ(core::write_json(core::Json(std::get<BatchResult>(by_position).run)), valid_run);
    // Dropping the last field leaves 28 elements, reported as an invalid length.
    as_array.erase(28);
    EXPECT_EQ(read_failure("{\"ok\":{\"run\":" + core::write_json(as_array) + "}}"),
              "invalid length 28, expected struct RunRow with 29 elements");
}

}  // namespace
}  // namespace tavrolin::batch::write_json
