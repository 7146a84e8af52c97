/*
 * Assembles the capability document that describes what this build runs, then writes it as JSON.
 * It lists the methods of the binding table and the operators of the takeoff and onset tables. It
 * adds the operations and output formats the caller passes in, and every refusal code with its
 * process exit code. Method and operator records take their parameters from the registry entry
 * each one records under, through `parameters_of`, so a record whose entry is absent lists none.
 * Every list is sorted before it is written. The `names_a_rule_reads` overloads answer, for one
 * rule, which names its row reads, provided its registry entry is held.
 */
#include "analysis/capability.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>
#include <utility>

#include "analysis/binding.hpp"
#include "analysis/names_read.hpp"
#include "analysis/slots/movement_onset.hpp"
#include "core/assert.hpp"
#include "core/json_value.hpp"
#include "core/version.hpp"
#include "registry/registry.hpp"

namespace tavrolin::analysis::capability {
namespace {

// `name(Operation)` indexes this with the enumerator's value, so the entries must follow the
// enumerator order, not alphabetical order.
constexpr std::string_view OPERATION_NAMES[] = {
    "aggregate",     "analyse",       "batch",         "capability",
    "compare",       "parse_force_file", "reach",      "registry_census",
    "registry_show", "registry_validate", "spread",    "version",
};

// Indexed by the `OutputFormat` value in the same way, so the order must match that enumerator.
constexpr std::string_view OUTPUT_FORMAT_NAMES[] = {"csv", "json", "markdown", "parquet", "text"};

// Copied into the document's acquisition members in this order.
constexpr std::string_view ACQUISITION_MEMBERS[] = {"filter_at_capture", "tare_state",
                                                    "plate_natural_frequency_hz", "floor_surface",
                                                    "firmware_version"};

// Usage errors 64, bad input data 65, a missing input 66, configuration 78.
constexpr std::int32_t EXIT_CODES[] = {
    65,  // no_crossing
    65,  // collapsed_band
    64,  // method_not_implemented
    64,  // unknown_parameter
    64,  // parameter_not_finite
    64,  // value_not_accepted
    65,  // trace_too_short
    65,  // column_not_found
    64,  // sentinel_convention_unknown
    78,  // registry_invalid
    64,  // decision_not_made
    64,  // required_parameter_unstated
    65,  // trial_identity_unparsed
    65,  // ambiguous_force_channels
    64,  // plate_not_level
    65,  // schema_unsupported
    65,  // observations_not_paired
    64,  // conventions_not_comparable
    65,  // not_enough_observations
    65,  // dependency_unresolved
    66,  // file_not_read
    64,  // command_line_not_parsed
};
// Adding a refusal code without its exit code fails to compile. The entries must still follow the
// codes' underlying values, which is checked by hand only.
static_assert(std::size(EXIT_CODES) == core::refusal_code_count);

// The operator table's first rows compose onto takeoff, the rest onto onset.
constexpr std::size_t TAKEOFF_OPERATOR_ROWS = 5;

// Sorting first lets `unique` drop every repeat, so {b, a, b} becomes {a, b}. `T` needs `<` and
// `==`.
template <typename T>
std::vector<T> sorted_once(std::span<const T> values) {
    std::vector<T> out(values.begin(), values.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The registry entry a rule records under: its own id unless it names another.
std::string_view entry_of(const Binding& row) {
    return row.records_under ? *row.records_under : row.method_id.view();
}

// A rule's record: its names, the options and numbers it requires (sorted,
// each once), and the parameters its registry entry declares.
MethodRecord record_of(const Binding& row, const registry::Registry& registry) {
    // Options and numbers share one list. A name required as both appears once, in sorted order.
    std::vector<std::string> requires_;
    for (std::string_view name : required_options(row.method_id)) requires_.emplace_back(name);
    for (std::string_view name : required_numbers(row.method_id)) requires_.emplace_back(name);
    std::sort(requires_.begin(), requires_.end());
    requires_.erase(std::unique(requires_.begin(), requires_.end()), requires_.end());
    // The record's `composed_from` comes from the row's `composes_onto`, and its parameters come
    // from the entry the row records under.
    return MethodRecord{
        std::string(row.method_id), std::string(row.slot), std::string(row.construct),
        row.composes_onto ? std::optional<std::string>(*row.composes_onto) : std::nullopt,
        std::move(requires_), parameters_of(registry, entry_of(row), row.slot)};
}

std::vector<MethodRecord> method_records(const registry::Registry& registry) {
    std::vector<MethodRecord> records;
    for (const Binding& row : bindings()) records.push_back(record_of(row, registry));
    // The stable sort by id keeps table order among rows that share an id, so the row
    // `binding_for` returns stays first.
    std::stable_sort(records.begin(), records.end(),
                     [](const MethodRecord& a, const MethodRecord& b) { return a.id < b.id; });
    return records;
}

std::vector<OperatorRecord> operator_records(const registry::Registry& registry) {
    // The table holds takeoff operators first and onset operators after, split at
    // `TAKEOFF_OPERATOR_ROWS`.
    const auto table = slots::movement_onset::operator_table();
    // (construct, operator id) -> parameter names in table order; the map
    // visits the groups in byte order of construct, then of operator id.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
    for (std::string_view construct : executable_constructs()) {
        std::span<const slots::movement_onset::OperatorRow> rows;
        // Only "takeoff" and "movement_onset" take rows. Any other executable construct adds
        // nothing, and a construct absent from `executable_constructs` lists no operators.
        if (construct == "takeoff") {
            // `first` requires the table to hold at least `TAKEOFF_OPERATOR_ROWS` rows.
            rows = table.first(TAKEOFF_OPERATOR_ROWS);
        } else if (construct == "movement_onset") {
            rows = table.subspan(TAKEOFF_OPERATOR_ROWS);
        }
        for (const auto& row : rows) {
            // Groups form one per construct and operator id. Parameter names are appended as met,
            // repeats included.
            groups[{std::string(construct), std::string(row.operator_id)}].emplace_back(
                row.parameter);
        }
    }
    std::vector<OperatorRecord> records;
    for (auto& [key, names] : groups) {
        const auto& [construct, entry] = key;
        const std::vector<const Binding*> rows = bindings_for_construct(construct);
        // The first row's slot prefixes each parameter's `states` path, and the construct name
        // stands in when the construct has no rows.
        const std::string_view slot = rows.empty() ? std::string_view(construct) : rows[0]->slot;
        std::sort(names.begin(), names.end());
        records.push_back(
            OperatorRecord{construct, entry, names, parameters_of(registry, entry, slot)});
    }
    return records;
}

// Records are ordered by the spelled code, then by exit code, so the listing does not follow the
// enumerator order.
std::vector<RefusalRecord> refusal_records() {
    std::vector<RefusalRecord> records;
    for (core::RefusalCode code : core::refusal_codes()) {
        records.push_back(RefusalRecord{spelling(code), exit_code(code)});
    }
    std::sort(records.begin(), records.end(), [](const RefusalRecord& a, const RefusalRecord& b) {
        return std::tie(a.code, a.exit_code) < std::tie(b.code, b.exit_code);
    });
    return records;
}

// An absent text is written as JSON null, not as an empty string.
core::Json optional_json(const std::optional<std::string>& text) {
    return text ? core::Json(*text) : core::Json(nullptr);
}

}  // namespace

std::string_view name(Operation operation) {
    return OPERATION_NAMES[static_cast<std::size_t>(operation)];
}

std::string_view name(OutputFormat format) {
    return OUTPUT_FORMAT_NAMES[static_cast<std::size_t>(format)];
}

Capability capability(std::span<const Operation> operations,
                      std::span<const OutputFormat> output_formats,
                      bool acquisition_filled_for_the_caller, const registry::Registry& registry) {
    Capability document;
    document.tavrolin_version = core::module_version;
    // The caller passes whether acquisition was filled in for it, so the document states the
    // opposite.
    document.acquisition.stated_by_caller = !acquisition_filled_for_the_caller;
    document.acquisition.members.assign(std::begin(ACQUISITION_MEMBERS),
                                        std::end(ACQUISITION_MEMBERS));
    document.methods = method_records(registry);
    document.operators = operator_records(registry);
    document.operations = sorted_once(operations);
    document.output_formats = sorted_once(output_formats);
    document.refusal_codes = refusal_records();
    return document;
}

std::vector<ParameterRecord> parameters_of(const registry::Registry& registry,
                                           std::string_view method_id,
                                           std::string_view slot_label) {
    const auto method = registry.methods.find(std::string(method_id));
    // An id with no registry entry gives an empty list, not a refusal.
    if (method == registry.methods.end()) return {};
    std::vector<ParameterRecord> records;
    for (const registry::Parameter& parameter : method->second.parameter) {
        std::vector<std::string> named;
        // The keys of the named values are listed sorted, whatever their order in the registry.
        for (const registry::NamedValue& value : parameter.value) named.push_back(value.key);
        std::sort(named.begin(), named.end());
        // `states` joins the slot label and the parameter name with a dot, so slot "onset" and
        // parameter "window" give "onset.window".
        records.push_back(ParameterRecord{std::string(slot_label) + "." + parameter.name,
                                          parameter.name, parameter.unit,
                                          parameter.published_values, std::move(named),
                                          parameter.default_, parameter.default_key,
                                          parameter.required});
    }
    // The stable sort by name keeps registry order among parameters that share a name.
    std::stable_sort(records.begin(), records.end(),
                     [](const ParameterRecord& a, const ParameterRecord& b) {
                         return a.name < b.name;
                     });
    return records;
}

namespace {

// The names a rule's row reads, where `holds` finds the entry it is recorded
// under in the registry at hand.
template <class Holds>
std::optional<std::vector<std::string>> names_where(std::string_view method_id, Holds holds) {
    const Binding* row = binding_for(method_id);
    // No row, or a row whose entry `holds` rejects, gives no list. A row that is held must have a
    // list of the names it reads, or the assertion fires.
    if (row == nullptr || !holds(entry_of(*row))) return std::nullopt;
    const auto names = names_read(row->method_id);
    TAVROLIN_ASSERT(names.has_value(), std::string(row->method_id) +
                                           " has a row and no list of the names it reads");
    return std::vector<std::string>(names->begin(), names->end());
}

}  // namespace

std::optional<std::vector<std::string>> names_a_rule_reads(std::span<const std::string> method_ids,
                                                           std::string_view method_id) {
    return names_where(method_id, [&](std::string_view entry) {
        // `binary_search` requires `method_ids` to be sorted ascending, or a held entry can be
        // missed.
        return std::binary_search(method_ids.begin(), method_ids.end(), entry);
    });
}

std::optional<std::vector<std::string>> names_a_rule_reads(const registry::Registry& registry,
                                                           std::string_view method_id) {
    return names_where(method_id, [&](std::string_view entry) {
        // The registry is searched by key, which needs a `std::string` built from the entry.
        return registry.methods.contains(std::string(entry));
    });
}

// Each capital after the first character gets an underscore before it and is lowered, so a variant
// named MethodNotImplemented is spelled method_not_implemented.
std::string spelling(core::RefusalCode code) {
    // The variant names are ASCII, so lowering byte by byte is the Unicode
    // lowering for them.
    const std::string_view variant = core::variant_name(code);
    std::string out;
    for (std::size_t i = 0; i < variant.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(variant[i]);
        if (std::isupper(c)) {
            if (i > 0) out += '_';
            out += static_cast<char>(std::tolower(c));
        } else {
            out += variant[i];
        }
    }
    return out;
}

std::int32_t exit_code(core::RefusalCode code) {
    // Indexed by the code's underlying value, so `EXIT_CODES` must follow the enumerator order.
    return EXIT_CODES[static_cast<std::size_t>(code)];
}

void to_json(core::Json& json, const ParameterRecord& record) {
    json = core::Json::object();
    json["states"] = record.states;
    json["name"] = record.name;
    json["unit"] = optional_json(record.unit);
    json["published_values"] = record.published_values;
    json["named_values"] = record.named_values;
    // An absent default is written as null, like the optional texts.
    json["default"] = record.default_value ? core::Json(*record.default_value) : core::Json(nullptr);
    json["default_key"] = optional_json(record.default_key);
    json["required"] = record.required;
}

void to_json(core::Json& json, const MethodRecord& record) {
    json = core::Json::object();
    json["id"] = record.id;
    json["slot"] = record.slot;
    json["construct"] = record.construct;
    json["composed_from"] = optional_json(record.composed_from);
    // The field `requires_` is written under the key "requires", and `composed_from` as null when
    // the rule composes onto nothing.
    json["requires"] = record.requires_;
    json["parameters"] = record.parameters;
}

void to_json(core::Json& json, const OperatorRecord& record) {
    json = core::Json::object();
    json["construct"] = record.construct;
    json["entry"] = record.entry;
    json["states"] = record.states;
    json["parameters"] = record.parameters;
}

void to_json(core::Json& json, const RefusalRecord& record) {
    json = core::Json::object();
    json["code"] = record.code;
    json["exit_code"] = record.exit_code;
}

void to_json(core::Json& json, const Capability& capability) {
    json = core::Json::object();
    json["schema"] = capability.schema;
    json["tavrolin_version"] = capability.tavrolin_version;
    json["acquisition"] = {{"stated_by_caller", capability.acquisition.stated_by_caller},
                           {"members", capability.acquisition.members}};
    json["methods"] = capability.methods;
    json["operators"] = capability.operators;
    core::Json operations = core::Json::array();
    // Operations and formats are written by name, in the sorted order `capability` gave them.
    for (Operation operation : capability.operations) operations.push_back(name(operation));
    json["operations"] = std::move(operations);
    core::Json formats = core::Json::array();
    for (OutputFormat format : capability.output_formats) formats.push_back(name(format));
    json["output_formats"] = std::move(formats);
    json["refusal_codes"] = capability.refusal_codes;
}

}  // namespace tavrolin::analysis::capability
