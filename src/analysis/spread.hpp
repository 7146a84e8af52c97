#pragma once
// The method-choice spread: one quantity of a countermovement-jump analysis
// run over every combination of alternative rules, parameter values, option
// names and gravity, with the figures that say how far the number moved.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/quality.hpp"
#include "analysis/request.hpp"
#include "core/json.hpp"
#include "core/provenance.hpp"
#include "core/refusal.hpp"
#include "core/signal.hpp"

namespace tavrolin::analysis {

// One swept dimension. Exactly one of the three lists is meant to be stated;
// the sweep refuses an axis that states none or several.
struct Axis {
    std::string slot;  // "weighing", "onset", "takeoff", a construct, or "global" (empty too)
    std::optional<std::string> parameter;
    std::vector<std::string> rules;
    std::vector<double> numbers;
    std::vector<std::string> names;

    // "rules", "numbers", "names": those whose list is not empty, in that order.
    std::vector<std::string> kinds_stated() const;
    // The slot, or "{slot}.{parameter}".
    std::string label() const;
    std::size_t length() const { return rules.size() + numbers.size() + names.size(); }
};

struct SpreadRequest {
    AnalysisRequest request;  // unswept; every combination runs on a fresh copy
    std::vector<Axis> axes;   // in the caller's order
    std::string quantity_key;
    std::uint64_t maximum_combinations = 512;  // 0 runs one combination
    // Every method id of the registry the request's rules come from, in byte
    // order, borrowed for the run: with them, a setting that no rule of its
    // slot reads is refused before any run.
    const std::vector<std::string>* registry_method_ids = nullptr;
};

struct AxisRecord {
    std::string slot;
    std::string construct;
    std::uint64_t rules_varied = 0;
    std::uint64_t values_varied = 0;
    std::optional<std::string> parameter;
};

struct HeldRule {
    std::string construct;
    std::string method_id;
};

struct Variant {
    std::string label;
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<double> value;
    std::vector<std::string> method_ids;  // weighing, onset, takeoff
    std::optional<core::Refusal> failure_reason;
    std::vector<QualitySignal> signals;
};

// The figures of one list of values.
struct Summary {
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::optional<double> median;
    std::optional<double> spread_absolute;
    std::optional<double> spread_percent_of_median;
};

struct Headline {
    std::uint64_t counted = 0;
    Summary figures;
};

struct SpreadResponse {
    std::string quantity_key;
    std::vector<AxisRecord> axes_varied;
    std::vector<HeldRule> held_fixed;
    std::vector<std::string> released_landmarks;
    std::string unit;
    std::string unit_symbol;
    std::uint64_t combinations_requested = 1;
    std::uint64_t combinations_run = 1;
    bool capped = false;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
    Summary figures;
    Headline over_rules_without_signals;
    std::uint64_t excluded_by_a_signal = 0;
    std::optional<double> baseline_value;
    std::vector<Variant> variants;
};

namespace spread {

// The construct of an axis slot: that of the first row of the slot, else the
// slot text.
std::string construct_of_slot(std::string_view slot);

// (row of the construct, construct, parameter or "", rows of the rules).
using AxisOrder = std::tuple<std::size_t, std::string, std::string, std::vector<std::size_t>>;
AxisOrder axis_order(const Axis& axis);

// A new list in sweep order, each axis with its alternatives sorted.
std::vector<Axis> ordered_by_the_binding_table(const std::vector<Axis>& axes);

// The refusal of an axis that addresses nothing the request binds, offering
// the axes this request can vary.
core::Refusal unsweepable(const AnalysisRequest& request, std::string_view slot,
                          const std::optional<std::string>& parameter);


// min, max, the upper median, and the spread with its percent of the median.
Summary summarise(std::vector<double> values);

// The sweep. A refusal comes only from the axes; a combination the pipeline
// refuses stays as a variant without a value. Both arguments are borrowed.
// A sample equal to `missing_marker`, the missing value the trial declares,
// is a sample without a number in every analysis of the sweep.
std::variant<SpreadResponse, core::Refusal> run(const core::Trial& trial,
                                                const SpreadRequest& request,
                                                std::optional<double> missing_marker = std::nullopt);

}  // namespace spread

// The engine's record of one sweep, stamped with the module version and the
// registry the request came from.
struct SpreadDocument {
    std::string tavrolin_version;
    core::RegistryStamp stamp;
    SpreadResponse response;

    static SpreadDocument of(std::string_view version, const core::RegistryStamp& stamp,
                             SpreadResponse response);
};

core::Json to_json(const SpreadDocument& document);

}  // namespace tavrolin::analysis
