#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/read.hpp"
#include "core/signal.hpp"

namespace tavrolin::core {

// The number of a code is its identity inside the engine; outside it a code is
// always written as its JSON name.
enum class RefusalCode : std::uint8_t {
    no_crossing,
    collapsed_band,
    method_not_implemented,
    unknown_parameter,
    parameter_not_finite,
    value_not_accepted,
    trace_too_short,
    column_not_found,
    sentinel_convention_unknown,
    registry_invalid,
    decision_not_made,
    required_parameter_unstated,
    trial_identity_unparsed,
    ambiguous_force_channels,
    plate_not_level,
    schema_unsupported,
    observations_not_paired,
    conventions_not_comparable,
    not_enough_observations,
    dependency_unresolved,
    file_not_read,
    command_line_not_parsed,
};

inline constexpr std::size_t refusal_code_count = 22;

// Every code, in code order.
std::span<const RefusalCode> refusal_codes();
// The snake_case name ("no_crossing"): JSON, relations, Python attributes.
std::string_view code_name(RefusalCode code);
// The CamelCase variant name ("NoCrossing"): the debug rendering.
std::string_view variant_name(RefusalCode code);
std::ostream& operator<<(std::ostream& out, RefusalCode code);

using Detail = std::map<std::string, double>;

// Where a span holding samples that carry no number starts and ends (last
// sample inclusive), the first such sample, how many there are, and how many
// samples the span holds.
struct SpanReport {
    std::size_t span_start_sample = 0;
    std::size_t span_last_sample = 0;
    std::size_t first_sample_carrying_no_number = 0;
    std::size_t samples_carrying_no_number = 0;
    std::size_t samples_read = 0;
};

// Why there is no number. Made only by the constructors below; `message` is
// always what `regenerate` renders from the other fields, so code that sets a
// field directly calls `regenerate` afterwards.
struct Refusal {
    RefusalCode code = RefusalCode::no_crossing;
    std::string method_id;
    std::optional<std::string> slot;
    std::optional<std::string> parameter;
    std::optional<double> value;
    std::optional<std::string> named_value;
    Detail detail;
    std::vector<std::string> available;
    std::string message;

    static Refusal build(RefusalCode code, std::string_view method_id,
                         std::optional<std::string> parameter, std::optional<double> value,
                         Detail detail, std::vector<std::string> available);
    static Refusal no_crossing(std::string_view method_id, std::string_view parameter, double value,
                               double search_bound_seconds);
    static Refusal nothing_qualified(std::string_view method_id, std::size_t candidates_read,
                                     Detail criteria);
    static Refusal model_placed_nothing(std::string_view method_id, std::string_view landmark);
    static Refusal subdivision_outside_its_interval(std::string_view method_id, double split_seconds,
                                                    double interval_start_seconds,
                                                    double interval_end_seconds);
    static Refusal method_not_implemented(std::string_view method_id, std::string_view slot,
                                          std::vector<std::string> offered);
    static Refusal preset_not_shipped(std::string_view preset_id, std::vector<std::string> carried);
    static Refusal unknown_parameter(std::string_view method_id, std::string_view parameter,
                                     std::vector<std::string> names_read);
    static Refusal axis_not_in_this_request(std::string_view axis,
                                            std::vector<std::string> axes_offered);
    // An axis the request offers whose setting none of the rules the sweep
    // runs in its slot reads.
    static Refusal setting_read_by_no_rule(std::string_view axis, std::string_view slot,
                                           std::vector<std::string> rules);
    static Refusal value_not_accepted(std::string_view method_id, std::string_view parameter,
                                      double value, std::vector<std::string> accepted);
    static Refusal name_not_accepted(std::string_view method_id, std::string_view parameter,
                                     std::string_view name, std::vector<std::string> accepted);
    static Refusal sweep_axis_compares_more_than_one_kind(std::string_view axis,
                                                          std::vector<std::string> kinds);
    static Refusal epoch_does_not_fit(std::string_view method_id, double requested_seconds,
                                      double start_seconds, double available_seconds);
    // A search whose every window fits and is rejected: none is compared. No
    // floor where samples without a number could have moved it.
    static Refusal every_window_rejected(std::string_view method_id, double window_seconds,
                                         std::size_t rejected_window_count,
                                         std::optional<double> floor_newtons);
    static Refusal samples_carry_no_number(std::string_view method_id, const SpanReport& span);
    static Refusal span_selects_no_samples(std::string_view method_id, std::size_t span_start,
                                           std::size_t span_end);
    static Refusal decision_not_made(std::string_view undecided, std::vector<std::string> open);
    static Refusal sweep_axis_states_no_alternative(std::string_view axis);
    static Refusal landing_not_in_recording(std::string_view method_id,
                                            std::string_view needed_step,
                                            std::size_t samples_after_takeoff);
    // No sustained contact at or above the threshold that ends at takeoff and
    // opens on an unloaded plate.
    static Refusal arrival_not_in_recording(std::string_view method_id,
                                            std::string_view needed_step,
                                            std::size_t samples_before_takeoff,
                                            double threshold_newtons);
    static Refusal file_not_read(std::string_view path, std::string_view reason);
};

// Renders `message` from the other fields, replacing the old one. Never fails.
void regenerate(Refusal& refusal);

// Attributes a rule's refusal to the method id the request named.
Refusal under(Refusal refusal, std::string_view method_id);
// Sets the slot, replacing an earlier one.
Refusal in_slot(Refusal refusal, std::string_view slot);

// A converted trial error reads as the error's own message, except a rate that
// is not positive, whose refusal names the argument and what it takes.
Refusal refusal_from(TrialError error);
Refusal refusal_from(ReadError error);

// The nine fields under their names; absent optionals and non-finite numbers
// are null. Written through `write_json`, the keys come out in byte order.
Json to_json(const Refusal& refusal);

}  // namespace tavrolin::core
