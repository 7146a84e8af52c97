#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/refusal.hpp"
#include "registry/declarations.hpp"

// What this build can be asked to do, in a form another front end of the
// same engine can compare with a plain text difference.
namespace tavrolin::analysis::capability {

// In enumeration order, which is alphabetical.
enum class Operation : std::uint8_t {
    aggregate,
    analyse,
    batch,
    capability,
    compare,
    parse_force_file,
    reach,
    registry_census,
    registry_show,
    registry_validate,
    spread,
    version,
};
std::string_view name(Operation operation);

enum class OutputFormat : std::uint8_t { csv, json, markdown, parquet, text };
std::string_view name(OutputFormat format);

// One registry parameter as a caller states it; a namesake of the provenance
// record, and a different one.
struct ParameterRecord {
    std::string states;  // "{slot label}.{name}", as "onset.k"
    std::string name;
    std::optional<std::string> unit;
    std::vector<double> published_values;
    std::vector<std::string> named_values;  // keys of the named values, byte order
    std::optional<double> default_value;    // written as "default"
    std::optional<std::string> default_key;
    bool required = false;
};

struct MethodRecord {
    std::string id;
    std::string slot;
    std::string construct;
    std::optional<std::string> composed_from;
    std::vector<std::string> requires_;  // written as "requires"
    std::vector<ParameterRecord> parameters;
};

struct OperatorRecord {
    std::string construct;
    std::string entry;
    std::vector<std::string> states;
    std::vector<ParameterRecord> parameters;
};

struct RefusalRecord {
    std::string code;
    std::int32_t exit_code = 0;
};

struct Acquisition {
    bool stated_by_caller = true;
    std::vector<std::string> members;
};

struct Capability {
    std::string_view schema = "tavrolin.capability/1";
    std::string_view tavrolin_version;
    Acquisition acquisition;
    std::vector<MethodRecord> methods;
    std::vector<OperatorRecord> operators;
    std::vector<Operation> operations;
    std::vector<OutputFormat> output_formats;
    std::vector<RefusalRecord> refusal_codes;
};

// The document for these operations and output formats, stating the
// parameters of `registry`. The acquisition block is stated by the caller
// exactly when `acquisition_filled_for_the_caller` is false.
Capability capability(std::span<const Operation> operations,
                      std::span<const OutputFormat> output_formats,
                      bool acquisition_filled_for_the_caller, const registry::Registry& registry);

// The parameters of one registry method, labelled with the slot; none for a
// method the registry does not hold.
std::vector<ParameterRecord> parameters_of(const registry::Registry& registry,
                                           std::string_view method_id,
                                           std::string_view slot_label);

// A code's snake_case name, spelt from its variant name: "NoCrossing" gives
// "no_crossing".
std::string spelling(core::RefusalCode code);

// The exit code a command line ends with for this refusal (BSD sysexits).
std::int32_t exit_code(core::RefusalCode code);

// The names a rule reads among its parameters and options on any path it
// can take, in byte order (the rule's list in analysis/names_read.hpp): the
// names a batch run accepts, a stated name off it being one a single analysis
// lists as unread. Nothing for a method id without a row, or whose entry the
// registry does not hold.
// The same, where the registry is known by its method ids alone (in byte order).
std::optional<std::vector<std::string>> names_a_rule_reads(std::span<const std::string> method_ids,
                                                           std::string_view method_id);
std::optional<std::vector<std::string>> names_a_rule_reads(const registry::Registry& registry,
                                                           std::string_view method_id);

void to_json(core::Json& json, const ParameterRecord& record);
void to_json(core::Json& json, const MethodRecord& record);
void to_json(core::Json& json, const OperatorRecord& record);
void to_json(core::Json& json, const RefusalRecord& record);
void to_json(core::Json& json, const Capability& capability);

}  // namespace tavrolin::analysis::capability
