/*
 * Sweeps one analysis over alternatives and reports how much a chosen quantity moves. Each Axis
 * names a slot of the AnalysisRequest and lists rules, numbers or names to try. run orders axes
 * and their alternatives by the binding table and refuses malformed or unsatisfiable axes before
 * any analysis runs. It then runs the baseline and each combination on its own copy of the
 * request, decoding the combination index digit by digit across the axes. Values feed summaries
 * over all successes and over those no quality signal disputes, while the runs also track whether
 * each setting axis was ever read, refusing the sweep when none was; to_json renders the finished
 * document.
 */
#include "analysis/spread.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "analysis/binding.hpp"
#include "analysis/capability.hpp"
#include "analysis/chain.hpp"
#include "analysis/pipeline.hpp"
#include "analysis/response.hpp"
#include "core/assert.hpp"
#include "core/json_value.hpp"
#include "core/number_text.hpp"
#include "core/numeric.hpp"

namespace tavrolin::analysis {

namespace spread_cpp {
namespace {

// Sentinel for a construct or rule absent from the binding table; as the largest size_t, it sorts
// such entries after every real row.
constexpr std::size_t NO_ROW = std::numeric_limits<std::size_t>::max();

// A slot that is empty or spelt "global" addresses request-wide settings rather than one rule's
// choice.
bool is_global(std::string_view slot) { return slot.empty() || slot == "global"; }

// Both row lookups scan the table linearly and return the first matching row.
std::size_t row_of_construct(std::string_view construct) {
    const auto table = bindings();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].construct == construct) return i;
    }
    return NO_ROW;
}

std::size_t row_of_rule(std::string_view method_id) {
    const auto table = bindings();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].method_id == method_id) return i;
    }
    return NO_ROW;
}

// Lexicographic order of number lists under core::total_order_less, used to break ties between
// axes with equal keys; a list that is a prefix of the other comes first.
bool numbers_before(const std::vector<double>& a, const std::vector<double>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        core::total_order_less);
}

// The choice an axis slot reaches in a request: a spine step, else the derived
// choice of that construct, else the conditioning one; nullptr when neither
// map holds it.
MethodChoice* choice_in(AnalysisRequest& request, std::string_view slot) {
    // The three spine steps are request fields and are matched first, so a derived or conditioning
    // entry keyed "weighing", "onset" or "takeoff" is never reached. Derived entries likewise win
    // over conditioning entries of the same name.
    if (slot == "weighing") return &request.weighing;
    if (slot == "onset") return &request.onset;
    if (slot == "takeoff") return &request.takeoff;
    if (auto found = request.derived.find(slot); found != request.derived.end()) {
        return &found->second;
    }
    if (auto found = request.conditioning.find(slot); found != request.conditioning.end()) {
        return &found->second;
    }
    return nullptr;
}

const MethodChoice* choice_in(const AnalysisRequest& request, std::string_view slot) {
    // The const overload reuses the mutable lookup and hands the result back as a const pointer,
    // so nothing is written through it.
    return choice_in(const_cast<AnalysisRequest&>(request), slot);
}

// A hand-placed landmark gives way to what the swept rule finds; the start of
// the weighing window stays, since the weighing rules read it as their input.
void release(MethodChoice& choice, std::string_view slot) {
    // Called after every write, so each swept slot other than weighing runs its rule's own
    // placement in every variant.
    if (slot != "weighing") choice.manual_index.reset();
}

// Only a numbers axis on the global slot with parameter GRAVITY_GLOBAL writes gravity. A names
// axis on that parameter falls through to the global refusal in write_alternative.
bool writes_gravity(const Axis& axis) {
    return !axis.numbers.empty() && is_global(axis.slot) && axis.parameter == GRAVITY_GLOBAL;
}

using Setting = std::pair<std::string, std::string>;

// Writes the alternative at `digit` of `axis` into `request`. False when the
// axis addresses nothing the request binds.
bool write_alternative(AnalysisRequest& request, const Axis& axis, std::size_t digit,
                       std::vector<Setting>& settings) {
    // A rules axis replaces the chosen method and is labelled by slot; the choice's parameters and
    // options stay as the request stated them.
    if (!axis.rules.empty()) {
        MethodChoice* choice = choice_in(request, axis.slot);
        if (choice == nullptr) return false;
        choice->method_id = axis.rules[digit];
        release(*choice, axis.slot);
        settings.emplace_back(axis.slot, axis.rules[digit]);
        return true;
    }
    // A setting axis without a parameter only multiplies the combinations.
    if (!axis.parameter) return true;
    const std::string& parameter = *axis.parameter;
    if (!axis.numbers.empty()) {
        // Numbers and names are both indexed by digit, so callers must pass a digit below that
        // axis's count of alternatives.
        const double x = axis.numbers[digit];
        if (writes_gravity(axis)) {
            request.gravity_meters_per_second_squared = x;
            request.gravity_source = core::ParameterSource::stated;
            settings.emplace_back(parameter, core::format_number(x));
            return true;
        }
        MethodChoice* choice = choice_in(request, axis.slot);
        if (choice == nullptr) return false;
        // insert_or_assign overwrites a value the request already gave, so the swept number wins
        // over the request's own.
        choice->parameters.insert_or_assign(parameter, x);
        release(*choice, axis.slot);
        settings.emplace_back(parameter, core::format_number(x));
        return true;
    }
    // Names on a global slot have no choice to carry them as options, so such an axis addresses
    // nothing.
    if (is_global(axis.slot)) return false;
    MethodChoice* choice = choice_in(request, axis.slot);
    if (choice == nullptr) return false;
    choice->options.insert_or_assign(parameter, axis.names[digit]);
    release(*choice, axis.slot);
    settings.emplace_back(parameter, axis.names[digit]);
    return true;
}

// What one run shows of whether the rule behind an axis's choice read the
// setting the axis writes. A refused run, or a rule that declined and may have
// stopped before reaching the setting, shows nothing either way.
enum class Reading : unsigned char { read, unread, unknown };

Reading reading_of(const AnalysisRequest& copy, const AnalysisResponse& response,
                   const Axis& axis) {
    const MethodChoice* choice = choice_in(copy, axis.slot);
    if (choice == nullptr) return Reading::unknown;
    // A conditioning slot whose choice names no method is looked up under NO_CONDITIONING; any
    // other choice is looked up under the id records_under gives for its method.
    const std::string_view rule =
        choice->method_id.empty() && copy.conditioning.contains(axis.slot)
            ? NO_CONDITIONING
            : records_under(choice->method_id);
    // Any refusal filed under that id makes the run inconclusive, even if the rule had bound the
    // setting before declining.
    const bool declined =
        std::any_of(response.refusals.begin(), response.refusals.end(),
                    [&](const DeclinedRule& refused) { return refused.method_id == rule; });
    if (declined) return Reading::unknown;
    // The first bound entry for the rule decides: the setting appearing among its unread
    // parameters means unread, and otherwise read.
    for (const BoundMethod& method : response.bound_methods) {
        if (method.method_id != rule) continue;
        const auto& unread = method.unread_parameters;
        // Only reached for axes that pass names_a_setting, because never_read starts true only for
        // those, so the parameter is present here.
        const bool left = std::find(unread.begin(), unread.end(), *axis.parameter) != unread.end();
        return left ? Reading::unread : Reading::read;
    }
    // A rule absent from bound_methods leaves the question open.
    return Reading::unknown;
}

// A setting axis on a rule's choice whose setting no rule ran in the sweep
// read: every variant would be the baseline under another label.
bool names_a_setting(const Axis& axis) {
    return axis.parameter && axis.rules.empty() && !writes_gravity(axis) && !is_global(axis.slot);
}

// The rules the sweep can put in the axis's slot: those of every rules axis
// on that slot, each once, else the request's own choice there; none when the
// request binds nothing there.
std::vector<std::string_view> rules_in_slot(const AnalysisRequest& request,
                                            const std::vector<Axis>& axes, const Axis& axis) {
    std::vector<std::string_view> rules;
    // Rules from every rules axis on the same slot are merged in first-seen order without
    // duplicates. For example, axes listing [a, b] and [b, c] give a, b, c.
    for (const Axis& other : axes) {
        if (other.slot != axis.slot) continue;
        for (const std::string& rule : other.rules) {
            if (std::find(rules.begin(), rules.end(), rule) == rules.end()) rules.push_back(rule);
        }
    }
    // With no rules axis on the slot, only the request's own choice can run there, named the same
    // way reading_of names it.
    if (rules.empty()) {
        const MethodChoice* choice = choice_in(request, axis.slot);
        if (choice == nullptr) return rules;
        rules.push_back(choice->method_id.empty() && request.conditioning.contains(axis.slot)
                            ? NO_CONDITIONING
                            : std::string_view(choice->method_id));
    }
    return rules;
}

// Whether no rule the sweep can put in the axis's slot reads the setting it
// names, by the names each rule is known to read before it runs. Unknown
// (false) where some rule's names are declared nowhere; the runs decide then.
bool no_rule_reads(const std::vector<std::string>& method_ids, const AnalysisRequest& request,
                   const std::vector<Axis>& axes, const Axis& axis) {
    const std::vector<std::string_view> rules = rules_in_slot(request, axes, axis);
    // A slot the request does not bind gives false, leaving the decision to the runs.
    if (rules.empty()) return false;
    for (const std::string_view rule : rules) {
        // binary_search relies on the returned names being sorted. A rule with no declared names,
        // or one that lists the parameter, ends the check with false.
        const auto names = capability::names_a_rule_reads(method_ids, rule);
        if (!names || std::binary_search(names->begin(), names->end(), *axis.parameter)) {
            return false;
        }
    }
    return true;
}

// The axis exists, and its setting would give every variant the baseline's
// number under another label: the refusal names the rules that leave it
// unread rather than calling the axis one the request does not offer.
core::Refusal read_by_no_rule(const AnalysisRequest& request, const std::vector<Axis>& axes,
                              const Axis& axis) {
    const std::vector<std::string_view> rules = rules_in_slot(request, axes, axis);
    return core::Refusal::setting_read_by_no_rule(axis.label(), axis.slot,
                                                  {rules.begin(), rules.end()});
}

// Joins the settings as "name value" pairs separated by commas; for example, (onset, r1) and
// (threshold, 20) give "onset r1, threshold 20". A combination that wrote nothing, such as one
// built only from parameter-less axes, is labelled "baseline".
std::string label_of(const std::vector<Setting>& settings) {
    if (settings.empty()) return "baseline";
    std::string label;
    for (const auto& [name, value] : settings) {
        if (!label.empty()) label += ", ";
        label += name;
        label += ' ';
        label += value;
    }
    return label;
}

// Returns the first metric with the key; later entries with the same key are ignored.
const Metric* metric_of(const AnalysisResponse& response, std::string_view key) {
    for (const Metric& metric : response.metrics) {
        if (metric.key == key) return &metric;
    }
    return nullptr;
}

// Why a variant has no value for a quantity its analysis does not report at
// all (a key misspelt, or one no rule of the variant computes): the sentence
// a single analysis gives when asked for that key, naming what it reports.
core::Refusal not_reported(const AnalysisResponse& response, std::string_view key) {
    // Only keys that carry a value are offered, sorted and made unique, as the alternatives the
    // refusal names.
    std::vector<std::string> reported;
    for (const Metric& metric : response.metrics) {
        if (metric.value) reported.emplace_back(metric.key);
    }
    std::sort(reported.begin(), reported.end());
    reported.erase(std::unique(reported.begin(), reported.end()), reported.end());
    return core::Refusal::build(core::RefusalCode::unknown_parameter, "this analysis",
                                std::string(key), std::nullopt, {}, std::move(reported));
}

// NaN and infinities count as no value, so they never reach the summaries.
std::optional<double> finite(std::optional<double> value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

// Saturating product: when a * b would exceed the 64-bit maximum the maximum is returned instead,
// so the combination count cannot wrap. For example, 2^40 and 2^30 give the maximum, and a zero
// factor gives zero.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}

std::vector<HeldRule> held_fixed(const AnalysisRequest& request, const std::vector<Axis>& axes,
                                 const std::optional<std::string>& computed_by) {
    // Only rules axes mark a construct as varied, so a construct whose parameter is swept but
    // whose rule is not still counts as held.
    std::vector<std::string> varied;
    for (const Axis& axis : axes) {
        if (!axis.rules.empty()) varied.push_back(spread::construct_of_slot(axis.slot));
    }
    const auto is_varied = [&](std::string_view construct) {
        return std::find(varied.begin(), varied.end(), construct) != varied.end();
    };
    std::vector<HeldRule> held;
    // A choice without a method id is not reported as held.
    const auto offer = [&](std::string_view construct, const std::string& method_id) {
        if (method_id.empty() || is_varied(construct)) return;
        held.push_back({std::string(construct), method_id});
    };
    offer("system_weight", request.weighing.method_id);
    offer("movement_onset", request.onset.method_id);
    offer("takeoff", request.takeoff.method_id);
    for (const auto& [construct, choice] : request.derived) offer(construct, choice.method_id);
    for (const auto& [construct, choice] : request.conditioning) offer(construct, choice.method_id);
    // The rule that computed the baseline's quantity is added when its construct is neither
    // already listed nor varied.
    if (computed_by) {
        if (const Binding* row = binding_for(*computed_by)) {
            const std::string_view construct = row->construct;
            const bool listed = std::any_of(held.begin(), held.end(), [&](const HeldRule& rule) {
                return rule.construct == construct;
            });
            if (!listed && !is_varied(construct)) {
                held.push_back({std::string(construct), *computed_by});
            }
        }
    }
    return held;
}

// Lists the slots whose hand-placed index release() drops during the sweep, with one entry per
// axis, so a slot swept by two axes appears twice. Weighing is skipped because release keeps its
// index.
std::vector<std::string> released_landmarks(const AnalysisRequest& request,
                                            const std::vector<Axis>& axes) {
    std::vector<std::string> released;
    for (const Axis& axis : axes) {
        if (axis.slot == "weighing") continue;
        const MethodChoice* choice = choice_in(request, axis.slot);
        if (choice != nullptr && choice->manual_index) released.push_back(axis.slot);
    }
    return released;
}

}  // namespace
}  // namespace spread_cpp

// Names each kind that has at least one alternative; run refuses an axis naming more than one kind
// or none.
std::vector<std::string> Axis::kinds_stated() const {
    std::vector<std::string> kinds;
    if (!rules.empty()) kinds.emplace_back("rules");
    if (!numbers.empty()) kinds.emplace_back("numbers");
    if (!names.empty()) kinds.emplace_back("names");
    return kinds;
}

// For example, slot "onset" with parameter "threshold" gives "onset.threshold", and an empty slot
// shows as "global".
std::string Axis::label() const {
    const std::string shown = slot.empty() ? std::string("global") : slot;
    return parameter ? shown + "." + *parameter : shown;
}

namespace spread {

// Takes the construct of the first binding row registered for the slot. A slot with no rows serves
// as its own construct name, and an empty slot as "global".
std::string construct_of_slot(std::string_view slot) {
    if (slot.empty()) return "global";
    const auto rows = bindings_for(slot);
    if (!rows.empty()) return std::string(rows.front()->construct);
    return std::string(slot);
}

// Builds the key that orders axes: the construct's table row (NO_ROW when absent), then the
// construct name, then the parameter (empty when none), then the table rows of its rules.
AxisOrder axis_order(const Axis& axis) {
    std::string construct = construct_of_slot(axis.slot);
    const std::size_t row = spread_cpp::row_of_construct(construct);
    std::vector<std::size_t> rule_rows;
    rule_rows.reserve(axis.rules.size());
    for (const std::string& rule : axis.rules) rule_rows.push_back(spread_cpp::row_of_rule(rule));
    return {row, std::move(construct), axis.parameter.value_or(""), std::move(rule_rows)};
}

std::vector<Axis> ordered_by_the_binding_table(const std::vector<Axis>& axes) {
    // Alternatives are sorted inside each axis first, which fixes what digit 0 means: the first
    // combination writes the first alternative after sorting, not the first the request listed.
    std::vector<Axis> ordered = axes;
    for (Axis& axis : ordered) {
        // Rules sort by binding-table row, with unknown rules last, and by id within a row.
        std::stable_sort(axis.rules.begin(), axis.rules.end(),
                         [](const std::string& a, const std::string& b) {
                             const std::size_t ra = spread_cpp::row_of_rule(a);
                             const std::size_t rb = spread_cpp::row_of_rule(b);
                             if (ra != rb) return ra < rb;
                             return a < b;
                         });
        std::stable_sort(axis.numbers.begin(), axis.numbers.end(), core::total_order_less);
        std::stable_sort(axis.names.begin(), axis.names.end());
    }
    std::vector<std::pair<AxisOrder, std::size_t>> keys;
    keys.reserve(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) keys.emplace_back(axis_order(ordered[i]), i);
    std::vector<std::size_t> order(ordered.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Axes with equal keys fall back to their numbers and then their names; stable_sort keeps
    // request order for axes equal on all three.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (keys[a].first != keys[b].first) return keys[a].first < keys[b].first;
        const Axis& x = ordered[a];
        const Axis& y = ordered[b];
        if (spread_cpp::numbers_before(x.numbers, y.numbers)) return true;
        if (spread_cpp::numbers_before(y.numbers, x.numbers)) return false;
        return x.names < y.names;
    });
    std::vector<Axis> sorted;
    sorted.reserve(ordered.size());
    for (std::size_t i : order) sorted.push_back(std::move(ordered[i]));
    return sorted;
}

// Builds the refusal for an axis that addresses nothing. It offers the three spine slots, every
// derived and conditioning slot of the request, and the global gravity setting as what could be
// swept.
core::Refusal unsweepable(const AnalysisRequest& request, std::string_view slot,
                          const std::optional<std::string>& parameter) {
    Axis axis;
    axis.slot = std::string(slot);
    axis.parameter = parameter;
    std::vector<std::string> offered = {"weighing", "onset", "takeoff"};
    for (const auto& entry : request.derived) offered.push_back(entry.first);
    for (const auto& entry : request.conditioning) offered.push_back(entry.first);
    offered.emplace_back("global.gravity_meters_per_second_squared");
    return core::Refusal::axis_not_in_this_request(axis.label(), std::move(offered));
}

// Sorts the values and takes the extremes and the element at n / 2, which for an even count is the
// upper middle: [1, 2, 3, 4] has median 3. With one value, only minimum, maximum and median are
// set. The percent is skipped when |median| is within epsilon of zero; 90, 100 and 110 give a
// spread of 20 and 20 percent.
Summary summarise(std::vector<double> values) {
    std::stable_sort(values.begin(), values.end());
    Summary summary;
    const std::size_t n = values.size();
    if (n == 0) return summary;
    summary.minimum = values.front();
    summary.maximum = values.back();
    summary.median = values[n / 2];
    if (n == 1) return summary;
    const double spread = *summary.maximum - *summary.minimum;
    summary.spread_absolute = spread;
    const double median = std::fabs(*summary.median);
    if (median > std::numeric_limits<double>::epsilon()) {
        summary.spread_percent_of_median = (spread * 100.0) / median;
    }
    return summary;
}

std::variant<SpreadResponse, core::Refusal> run(const core::Trial& given,
                                                const SpreadRequest& request,
                                                std::optional<double> missing_marker) {
    std::optional<core::Trial> marked;
    // With a marker, every run sees the trial returned by with_markers_missing; otherwise the
    // given trial is used.
    if (missing_marker) marked = with_markers_missing(given, *missing_marker);
    const core::Trial& trial = marked ? *marked : given;
    // Everything after this works on the sorted axes, so combinations, labels and refusals follow
    // table order.
    const std::vector<Axis> axes = ordered_by_the_binding_table(request.axes);
    for (const Axis& axis : axes) {
        const auto kinds = axis.kinds_stated();
        // Checks run in a fixed order: mixed kinds, empty axes, gravity values, addressability,
        // then settings no rule reads. The first failure's refusal is returned before any analysis
        // runs.
        if (kinds.size() > 1) {
            return core::Refusal::sweep_axis_compares_more_than_one_kind(axis.label(), kinds);
        }
    }
    for (const Axis& axis : axes) {
        if (axis.kinds_stated().empty()) {
            return core::Refusal::sweep_axis_states_no_alternative(axis.label());
        }
    }
    for (const Axis& axis : axes) {
        if (!spread_cpp::writes_gravity(axis)) continue;
        for (const double x : axis.numbers) {
            // Every gravity alternative is checked, not just the first, since the combinations
            // write them all.
            if (auto refusal = gravity_not_accepted("", GRAVITY_GLOBAL, x)) return *refusal;
        }
    }
    // Every combination writes every axis, so an axis that addresses nothing
    // fails in the first one; finding it now spares the runs.
    {
        AnalysisRequest copy = request.request;
        std::vector<spread_cpp::Setting> settings;
        for (const Axis& axis : axes) {
            if (!spread_cpp::write_alternative(copy, axis, 0, settings)) {
                return unsweepable(request.request, axis.slot, axis.parameter);
            }
        }
    }
    // A setting that no rule of its slot reads, by what each rule declares,
    // is refused whatever the rules do when they run: a rule that declines
    // has not thereby read it.
    for (const Axis& axis : axes) {
        // This check is skipped when the request carries no registry method ids, and the runs then
        // decide through never_read.
        if (request.registry_method_ids != nullptr && spread_cpp::names_a_setting(axis) &&
            spread_cpp::no_rule_reads(*request.registry_method_ids, request.request, axes, axis)) {
            return spread_cpp::read_by_no_rule(request.request, axes, axis);
        }
    }

    SpreadResponse response;
    response.quantity_key = request.quantity_key;
    std::uint64_t product = 1;
    for (const Axis& axis : axes) product = spread_cpp::times(product, axis.length());
    // A cap of zero is raised to one, so at least one combination runs whenever the product is
    // nonzero.
    const std::uint64_t cap = std::max<std::uint64_t>(request.maximum_combinations, 1);
    response.combinations_requested = product;
    response.combinations_run = std::min(product, cap);
    // combinations_run is the product cut to the cap, and capped records that some combinations
    // were left out.
    response.capped = product > cap;

    std::optional<std::string> computed_by;
    // The baseline runs the request unchanged. If it is refused or lacks the quantity, the
    // baseline value, unit and computed_by stay empty.
    const auto baseline = analysis::run(trial, request.request);
    if (const auto* ran = std::get_if<AnalysisResponse>(&baseline)) {
        if (const Metric* metric = spread_cpp::metric_of(*ran, request.quantity_key)) {
            response.baseline_value = spread_cpp::finite(metric->value);
            response.unit = metric->unit;
            response.unit_symbol = metric->unit_symbol;
            computed_by = metric->computed_by;
        }
    }

    // Per axis: no run has shown its setting read, or left it in doubt.
    std::vector<bool> never_read(axes.size());
    // Starts true only for axes that name a setting. Any run that shows the setting read, leaves
    // it in doubt or is refused clears the flag for good.
    for (std::size_t i = 0; i < axes.size(); ++i) never_read[i] = spread_cpp::names_a_setting(axes[i]);
    // The runs behind `never_read`: the first combination with the given
    // alternative written for one axis.
    const auto with_alternative = [&](std::size_t axis_index, std::size_t digit) {
        AnalysisRequest copy = request.request;
        std::vector<spread_cpp::Setting> settings;
        // Every other axis is written at digit 0, so the copy matches combination 0 except on the
        // one axis.
        for (std::size_t j = 0; j < axes.size(); ++j) {
            const bool written =
                spread_cpp::write_alternative(copy, axes[j], j == axis_index ? digit : 0, settings);
            TAVROLIN_ASSERT(written, "an axis accepted for the first combination is refused later");
        }
        return copy;
    };
    // Only a response showing the setting unread keeps the flag; a refusal counts as doubt.
    const auto settles_read = [&](std::size_t i, const AnalysisRequest& copy,
                                  const std::variant<AnalysisResponse, core::Refusal>& outcome) {
        const auto* ran = std::get_if<AnalysisResponse>(&outcome);
        if (ran == nullptr || spread_cpp::reading_of(copy, *ran, axes[i]) != spread_cpp::Reading::unread) {
            never_read[i] = false;
        }
    };
    for (std::uint64_t k = 0; k < response.combinations_run; ++k) {
        AnalysisRequest copy = request.request;
        std::vector<spread_cpp::Setting> settings;
        // Mixed-radix decoding with the first axis varying fastest. With lengths 2 and 3, k = 4
        // gives digit 0 on the first axis (4 % 2) and digit 2 on the second (4 / 2 = 2).
        std::uint64_t r = k;
        for (const Axis& axis : axes) {
            const std::uint64_t length = axis.length();
            const bool written = spread_cpp::write_alternative(copy, axis, r % length, settings);
            TAVROLIN_ASSERT(written, "an axis accepted for the first combination is refused later");
            r /= length;
        }
        Variant variant;
        variant.label = spread_cpp::label_of(settings);
        variant.settings = std::move(settings);
        // Only the three spine method ids are recorded; rules swept in derived or conditioning
        // slots show up in the variant's settings instead.
        variant.method_ids = {copy.weighing.method_id, copy.onset.method_id,
                              copy.takeoff.method_id};
        auto outcome = analysis::run(trial, copy);
        const auto* ran = std::get_if<AnalysisResponse>(&outcome);
        for (std::size_t i = 0; i < axes.size(); ++i) {
            // Read tracking sees every run, including refused ones.
            if (never_read[i]) settles_read(i, copy, outcome);
        }
        // A refused run keeps its refusal and gets no signals. A run that gave a non-finite value
        // gets the chain's account of why, and one that never reports the key gets not_reported.
        if (auto* refused = std::get_if<core::Refusal>(&outcome)) {
            variant.failure_reason = std::move(*refused);
        } else {
            const Metric* metric = spread_cpp::metric_of(*ran, request.quantity_key);
            if (metric != nullptr) {
                variant.value = spread_cpp::finite(metric->value);
                if (!variant.value) {
                    variant.failure_reason = chain::refusal_accounting_for(*ran, *metric);
                }
            } else {
                variant.failure_reason = spread_cpp::not_reported(*ran, request.quantity_key);
            }
            variant.signals = quality::signals(*ran);
        }
        response.variants.push_back(std::move(variant));
    }
    // A cap may have cut every combination in which the setting's slot runs a
    // rule that reads it: each rule another axis puts in that slot is tried
    // once, beyond the cap, before the setting is called unread. The runs
    // made here only decide that; they are no variants of the sweep.
    for (std::size_t i = 0; response.capped && i < axes.size(); ++i) {
        for (std::size_t j = 0; never_read[i] && j < axes.size(); ++j) {
            if (axes[j].rules.empty() || axes[j].slot != axes[i].slot) continue;
            // Digit 0 is skipped because combination 0 already wrote each axis's first rule.
            for (std::size_t digit = 1; never_read[i] && digit < axes[j].rules.size(); ++digit) {
                const AnalysisRequest copy = with_alternative(j, digit);
                settles_read(i, copy, analysis::run(trial, copy));
            }
        }
    }
    for (std::size_t i = 0; i < axes.size(); ++i) {
        // combinations_run is zero only when the product of axis lengths is zero; then nothing
        // ran, and no refusal follows.
        if (never_read[i] && response.combinations_run > 0) {
            return spread_cpp::read_by_no_rule(request.request, axes, axes[i]);
        }
    }

    // values holds every finite result, and unmarked holds only those with no signal saying
    // disagrees, for the headline figures.
    std::vector<double> values;
    std::vector<double> unmarked;
    for (const Variant& variant : response.variants) {
        if (!variant.value) continue;
        values.push_back(*variant.value);
        const bool disagrees = std::any_of(
            variant.signals.begin(), variant.signals.end(),
            [](const QualitySignal& s) { return s.status == QualityStatus::disagrees; });
        if (!disagrees) unmarked.push_back(*variant.value);
    }
    response.succeeded = values.size();
    // failed counts refused runs, missing keys and non-finite values alike.
    response.failed = response.variants.size() - values.size();
    response.figures = summarise(values);
    response.over_rules_without_signals.counted = unmarked.size();
    response.over_rules_without_signals.figures = summarise(unmarked);
    // The difference is the number of successful variants dropped by a disagreeing signal.
    response.excluded_by_a_signal =
        response.succeeded - response.over_rules_without_signals.counted;

    for (const Axis& axis : axes) {
        // values_varied adds numbers and names; validation leaves at most one of rules, numbers
        // and names nonempty per axis.
        response.axes_varied.push_back({axis.slot, construct_of_slot(axis.slot), axis.rules.size(),
                                        axis.numbers.size() + axis.names.size(), axis.parameter});
    }
    // computed_by comes from the baseline metric and stays empty when the baseline gave no such
    // metric.
    response.held_fixed = spread_cpp::held_fixed(request.request, axes, computed_by);
    response.released_landmarks = spread_cpp::released_landmarks(request.request, axes);
    return response;
}

}  // namespace spread

SpreadDocument SpreadDocument::of(std::string_view version, const core::RegistryStamp& stamp,
                                  SpreadResponse response) {
    return {std::string(version), stamp, std::move(response)};
}

namespace spread_cpp {
namespace {

// Absent optionals become JSON null rather than being omitted, so these keys are written for every
// document.
core::Json number_or_null(const std::optional<double>& x) {
    if (x) return core::Json(*x);
    return core::Json(nullptr);
}

core::Json text_or_null(const std::optional<std::string>& text) {
    if (text) return core::Json(*text);
    return core::Json(nullptr);
}

// Writes the five summary fields into `out`; used both at the top level and inside
// over_rules_without_signals.
void write_figures(core::Json& out, const Summary& figures) {
    out["minimum"] = number_or_null(figures.minimum);
    out["maximum"] = number_or_null(figures.maximum);
    out["median"] = number_or_null(figures.median);
    out["spread_absolute"] = number_or_null(figures.spread_absolute);
    out["spread_percent_of_median"] = number_or_null(figures.spread_percent_of_median);
}

}  // namespace
}  // namespace spread_cpp

core::Json to_json(const SpreadDocument& document) {
    const SpreadResponse& response = document.response;
    core::Json out = core::Json::object();
    out["tavrolin_version"] = document.tavrolin_version;
    // Each registry stamp field is null when the stamp lacks it.
    out["registry_version"] = spread_cpp::text_or_null(document.stamp.version);
    out["registry_declared_version"] = spread_cpp::text_or_null(document.stamp.declared_version);
    out["registry_digest"] = spread_cpp::text_or_null(document.stamp.digest);
    out["quantity_key"] = response.quantity_key;
    core::Json axes = core::Json::array();
    for (const AxisRecord& axis : response.axes_varied) {
        core::Json record = core::Json::object();
        record["slot"] = axis.slot;
        record["construct"] = axis.construct;
        record["rules_varied"] = axis.rules_varied;
        record["values_varied"] = axis.values_varied;
        record["parameter"] = spread_cpp::text_or_null(axis.parameter);
        axes.push_back(std::move(record));
    }
    out["axes_varied"] = std::move(axes);
    core::Json held = core::Json::array();
    for (const HeldRule& rule : response.held_fixed) {
        held.push_back({{"construct", rule.construct}, {"method_id", rule.method_id}});
    }
    out["held_fixed"] = std::move(held);
    core::Json released = core::Json::array();
    for (const std::string& slot : response.released_landmarks) released.push_back(slot);
    out["released_landmarks"] = std::move(released);
    out["unit"] = response.unit;
    out["unit_symbol"] = response.unit_symbol;
    out["combinations_requested"] = response.combinations_requested;
    out["combinations_run"] = response.combinations_run;
    out["capped"] = response.capped;
    out["succeeded"] = response.succeeded;
    out["failed"] = response.failed;
    spread_cpp::write_figures(out, response.figures);
    core::Json headline = core::Json::object();
    headline["counted"] = response.over_rules_without_signals.counted;
    spread_cpp::write_figures(headline, response.over_rules_without_signals.figures);
    out["over_rules_without_signals"] = std::move(headline);
    out["excluded_by_a_signal"] = response.excluded_by_a_signal;
    out["baseline_value"] = spread_cpp::number_or_null(response.baseline_value);
    core::Json variants = core::Json::array();
    for (const Variant& variant : response.variants) {
        core::Json record = core::Json::object();
        record["label"] = variant.label;
        core::Json settings = core::Json::array();
        for (const auto& [name, value] : variant.settings) {
            // Each setting becomes a two-element [name, value] array, in the order the axes were
            // written.
            settings.push_back(core::Json::array({name, value}));
        }
        record["settings"] = std::move(settings);
        record["value"] = spread_cpp::number_or_null(variant.value);
        core::Json ids = core::Json::array();
        for (const std::string& id : variant.method_ids) ids.push_back(id);
        record["method_ids"] = std::move(ids);
        // failure_reason is null for any variant that has a value, since a reason is only set when
        // the value is missing.
        record["failure_reason"] =
            variant.failure_reason ? core::to_json(*variant.failure_reason) : core::Json(nullptr);
        core::Json signals = core::Json::array();
        for (const QualitySignal& signal : variant.signals) {
            core::Json one;
            // Signals go through the to_json overload that fills a given Json, not through
            // core::to_json.
            to_json(one, signal);
            signals.push_back(std::move(one));
        }
        record["signals"] = std::move(signals);
        variants.push_back(std::move(record));
    }
    out["variants"] = std::move(variants);
    return out;
}

}  // namespace tavrolin::analysis
