#include "analysis/pipeline.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/boundaries.hpp"
#include "analysis/chain.hpp"
#include "analysis/derived.hpp"
#include "analysis/document.hpp"
#include "analysis/names_read.hpp"
#include "analysis/quality.hpp"
#include "analysis/run_memory.hpp"
#include "analysis/run_steps.hpp"
#include "analysis/slots/movement_onset.hpp"
#include "analysis/slots/span_refusals.hpp"
#include "analysis/slots/spine_defaults.hpp"
#include "analysis/slots/takeoff.hpp"
#include "analysis/slots/withheld_steps.hpp"
#include "core/assert.hpp"
#include "core/number_text.hpp"
#include "core/signal.hpp"
#include "core/trial.hpp"

namespace tavrolin::analysis {
namespace pipeline_cpp {
namespace {

// What the run has established by the end of the spine, and the lists that
// become the response.
struct RunState {
    // Each member set by its own initializer, none cleared first.
    RunState(const AnalysisRequest& request_, const core::Trial& signal_, RunRoom& room_,
             const core::WeighingEpoch& epoch_, core::NumberGaps gaps_)
        : request(request_), signal(signal_), room(room_), epoch(epoch_), gaps(gaps_) {}

    const AnalysisRequest& request;
    const core::Trial& signal;
    RunRoom& room;
    core::WeighingEpoch epoch;
    std::optional<std::size_t> onset{};
    std::optional<std::size_t> takeoff{};
    std::optional<std::size_t> touchdown{};
    bool movement_found = false;
    IdList conditioning_ids{};
    PlacedMap& placed = room.placed;
    std::vector<BoundMethod> bound_methods{};
    std::vector<Metric> metrics{};
    std::vector<std::string> warnings{};
    std::vector<DeclinedRule> declined{};
    mutable SpineVelocity spine_velocity{};
    std::optional<double> takeoff_threshold_newtons{};
    std::optional<core::SpanCarriesNoNumber> touchdown_without_a_number{};
    std::optional<core::SpanCarriesNoNumber> onset_without_a_number{};
    core::NumberGaps gaps;
    // The steps whose rule withheld its landmark for samples without a
    // number, with those samples.
    slots::WithheldSteps withheld{};
    RunLists& lists = room.lists;
    // Counts the changes to `placed` after the spine placed its landmarks.
    std::size_t placed_version = 0;

    // The view one method reads the run through, its records in the run's
    // room; `give_back` takes the room back once the method's records are read.
    DerivedContext context(const MeasuredMap& measured) {
        DerivedContext made{onset,
                            takeoff,
                            touchdown,
                            request.body_mass_kilograms,
                            signal,
                            epoch,
                            placed,
                            request.derived,
                            measured,
                            request.gravity_meters_per_second_squared,
                            request.gravity_source,
                            &spine_velocity,
                            takeoff_threshold_newtons,
                            touchdown_without_a_number,
                            onset_without_a_number,
                            gaps};
        made.records = std::move(room.records);
        made.records.clear();
        return made;
    }

    // An outcome whose quantities are written into the run's room; `give_back`
    // takes that room back once they are read.
    SlotOutcome outcome() {
        SlotOutcome made;
        made.lend_room(std::move(room.quantities));
        return made;
    }

    void give_back(SlotOutcome& used) { room.quantities = used.take_room(); }

    void give_back(const DerivedContext& used) { room.records = std::move(used.records); }
};

template <typename List, typename Value>
bool holds(const List& list, const Value& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A bound method or a metric made straight into the room of the list it
// joins: the list constructs its item from this, which gives it as made.
template <typename Make>
struct MadeInPlace {
    using Made = std::invoke_result_t<Make&>;
    Make make;
    operator Made() && { return make(); }  // NOLINT: converts by design
};
template <typename Make>
MadeInPlace(Make) -> MadeInPlace<Make>;

// Adds the method `make` gives to `methods`, made in place.
template <typename Make>
void add_bound(std::vector<BoundMethod>& methods, Make make) {
    methods.emplace_back(MadeInPlace{std::move(make)});
}

std::span<const std::string_view> names_of(
    std::optional<std::span<const std::string_view>> landmarks, std::string_view rule_id) {
    TAVROLIN_ASSERT(landmarks.has_value(),
                    std::string(rule_id) + ", ran without saying which landmarks it reads");
    return *landmarks;
}

constexpr std::string_view SPINE_LANDMARKS[] = {"weighing_epoch", "movement_onset", "takeoff",
                                                "touchdown"};

using SpineNodes = std::array<PlacedSample*, std::size(SPINE_LANDMARKS)>;

// The nodes the map holds for the spine's landmarks, by ordinal, every other
// landmark let go. A node the spine set carries its landmark's ordinal (a
// later placement takes a number past the spine's), so only a node set by
// another rule is told by its name.
SpineNodes spine_nodes(PlacedMap& placed) {
    SpineNodes nodes{};
    for (auto at = placed.begin(); at != placed.end();) {
        std::size_t ordinal = at->second.ordinal;
        if (ordinal >= nodes.size()) {
            ordinal = 0;
            while (ordinal < nodes.size() && !equal_names(SPINE_LANDMARKS[ordinal], at->first)) {
                ++ordinal;
            }
        }
        if (ordinal < nodes.size()) {
            nodes[ordinal] = &at->second;
            ++at;
        } else {
            at = placed.erase(at);
        }
    }
    return nodes;
}

// Sets a spine landmark, in the node the map holds for it when it holds one:
// the node, its name and the room of its reads are made once.
void place_spine(PlacedMap& placed, PlacedSample* held, std::size_t ordinal,
                 std::optional<std::size_t> sample, const IdList& placed_by,
                 std::span<const std::string_view> reads) {
    if (held == nullptr) {
        placed.emplace(std::string(SPINE_LANDMARKS[ordinal]),
                       PlacedSample{sample, placed_by,
                                    std::vector<std::string>(reads.begin(), reads.end()), {},
                                    ordinal});
        return;
    }
    PlacedSample& node = *held;
    node.sample = sample;
    if (!node.placed_by.shares(placed_by)) node.placed_by = placed_by;
    // Most runs read the names the last one did: left as they are.
    if (!std::equal(node.reads.begin(), node.reads.end(), reads.begin(), reads.end(),
                    equal_kept)) {
        node.reads.assign(reads.begin(), reads.end());
    }
    if (!node.globals.empty()) node.globals = IdList{};
    node.ordinal = ordinal;
}

// The choice each spine default runs under: the run's own, the rule the
// registry's default. The same for every run, so made once.
const MethodChoice& spine_default_choice(std::size_t position) {
    static const std::array<MethodChoice, slots::SPINE_DEFAULTS.size()> choices = [] {
        std::array<MethodChoice, slots::SPINE_DEFAULTS.size()> made{};
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i] = run_steps::choice_of_the_run(slots::spine_default_row(slots::SPINE_DEFAULTS[i]).method_id);
            made[i].method_from_registry_default = true;
        }
        return made;
    }();
    return choices[position];
}

// The binding row of each spine default, looked up once: the table is static.
const Binding& spine_default_binding(std::size_t position) {
    static const std::array<const Binding*, slots::SPINE_DEFAULTS.size()> rows = [] {
        std::array<const Binding*, slots::SPINE_DEFAULTS.size()> found{};
        for (std::size_t i = 0; i < found.size(); ++i) {
            found[i] = &slots::spine_default_row(slots::SPINE_DEFAULTS[i]);
        }
        return found;
    }();
    return *rows[position];
}

// A declined rule's text, as the response will show its refusal.
std::string shown(const RuleRefusal& refusal, std::string_view method_id) {
    if (const auto* boxed = std::get_if<core::Refusal>(&refusal.reason);
        boxed != nullptr && boxed->method_id.empty()) {
        return core::under(*boxed, method_id).message;
    }
    return refusal.text();
}

// ---- spine defaults and the derived phase ----

std::vector<std::string_view> keys_the_request_bound(const AnalysisRequest& request) {
    std::vector<std::string_view> keys;
    for (const auto& [construct, choice] : request.derived) {
        for (const Binding* row : bindings_for_construct(construct)) {
            if (row->method_id != choice.method_id) continue;
            for (const Quantity& output : row->outputs) keys.push_back(output.key);
        }
    }
    return keys;
}

// What all quantities of a method rest on: what the landmarks it read rest
// on. Worked out once the method has run.
void behind_the_method(RunState& run, const DerivedContext& context) {
    behind_the_names(run.lists, run.conditioning_ids, run.placed, run.placed_version,
                     context.records.names());
}

// Every output the row declares, in its order, handed to `use` with the value
// the method reported for it (none when it reported none). A reported key the
// row does not declare is an internal fault.
template <typename Use>
void against_the_declaration(
    const Binding& row,
    const std::vector<SlotOutcome::Reported>& reported, Use use) {
    for (const auto& [key, value] : reported) {
        const bool declared =
            std::any_of(row.outputs.begin(), row.outputs.end(),
                        [&](const Quantity& output) { return equal_kept(output.key, key); });
        TAVROLIN_ASSERT(declared, std::string(row.method_id) + " reported " + std::string(key) +
                                      ", which its binding row does not declare");
    }
    for (const Quantity& output : row.outputs) {
        std::optional<double> value;
        for (const auto& [key, reported_value] : reported) {
            if (equal_kept(key, output.key)) {
                value = reported_value;
                break;
            }
        }
        use(output, value);
    }
}

// Each default's quantity is written once, so its record is moved out.
std::pair<std::optional<double>, RestsOn> number_and_chain(
    std::vector<SpineQuantity>& quantities, std::string_view key,
    const IdList& conditioning_ids) {
    for (SpineQuantity& quantity : quantities) {
        if (equal_kept(quantity.key, key)) return {quantity.value, std::move(quantity.rests_on)};
    }
    return {std::nullopt, RestsOn{conditioning_ids, {}}};
}

RestsOn chain_of_landmark(RunState& run, std::string_view landmark) {
    const std::string_view names[] = {landmark};
    behind_the_names(run.lists, run.conditioning_ids, run.placed, run.placed_version, names);
    return RestsOn{*run.lists.method_ids, *run.lists.method_globals};
}

#ifndef NDEBUG
// A warning a rule writes is the program's own sentence, so it never shows a
// number the recording does not have. A decline's text may quote what the
// caller wrote; the refusal's own check covers its figures.
void expect_warnings_with_numbers(std::span<const std::string> warnings,
                                  std::span<const DeclinedRule> declined) {
    for (const std::string& warning : warnings) {
        if (!core::shows_no_number(warning)) continue;
        const bool a_decline = std::any_of(declined.begin(), declined.end(), [&](const auto& d) {
            return shown(d.refusal, d.method_id) == warning ||
                   d.refusal.warning_for(d.method_id) == warning;
        });
        TAVROLIN_ASSERT(a_decline, "a rule wrote a warning on a number it does not have: " +
                                       warning);
    }
}
#endif

// A landmark samples without a number could have moved is not one the
// recording lacks, so no rule may answer from its absence (take another
// bound, another start, "no landing") any more than from a number: a method
// that read one a rule withheld for them and answered anyway declines for
// those samples, and one that declined because the step placed nothing
// gives the samples as its reason.
void decline_on_withheld(const RunState& run, const DerivedContext& context,
                         std::string_view method_id, SlotOutcome& outcome) {
    if (run.withheld.empty()) return;
    if (outcome.refusal) {
        run.withheld.tell_the_samples(*outcome.refusal);
        return;
    }
    if (const auto samples = run.withheld.behind(context.records.names())) {
        outcome.clear_reports();
        outcome.refusal = RuleRefusal{slots::carrying_no_number(method_id, *samples)};
    }
}

void record_declined(RunState& run, const Binding& row, RuleRefusal refusal) {
    if (const auto* own = std::get_if<core::Refusal>(&refusal.reason)) {
        run.withheld.add(row.construct, *own);
    }
    run.warnings.push_back(shown(refusal, row.method_id));
    run.declined.push_back(
        DeclinedRule{std::string(row.method_id), std::move(refusal), std::string(row.construct)});
}

bool for_samples(const RuleRefusal& refusal) {
    const auto* own = std::get_if<core::Refusal>(&refusal.reason);
    return own != nullptr && slots::for_samples_without_a_number(*own);
}

// The default's quantities are appended to `defaults`.
void run_spine_default(RunState& run, std::size_t position,
                       const std::vector<std::string_view>& bound_keys,
                       std::vector<SpineQuantity>& defaults) {
    const Binding* row = &spine_default_binding(position);
    const bool bound_by_request = std::any_of(
        row->outputs.begin(), row->outputs.end(),
        [&](const Quantity& output) { return holds(bound_keys, output.key); });
    if (bound_by_request || !row->is_derived()) return;

    // Each default reads only the spine, never another default's result.
    const MeasuredMap nothing_measured;
    const DerivedContext context = run.context(nothing_measured);
    const MethodChoice& choice = spine_default_choice(position);

    SlotOutcome outcome = run.outcome();
    std::get<DerivedRow>(row->kind).function(outcome, context, choice, run.warnings);
    decline_on_withheld(run, context, row->method_id, outcome);
    record_stated_touchdown(context, outcome.bound, run.request.touchdown_index);
    add_bound(run.bound_methods, [&] {
        return bound_method(row->method_id, std::move(outcome.bound),
                            run.request.is_backed(row->method_id), std::nullopt);
    });
    // A default that cannot run without a movement says nothing when there is
    // none; samples without a number are no lack of a movement, so a default
    // they left without a number says so whatever else the run lacks.
    if (outcome.refusal && (run.movement_found || for_samples(*outcome.refusal))) {
        record_declined(run, *row, std::move(*outcome.refusal));
    }

    behind_the_method(run, context);
    against_the_declaration(*row, outcome.quantities(),
                            [&](const Quantity& quantity, std::optional<double> value) {
                                defaults.push_back(SpineQuantity{
                                    value, chain_behind(run.lists, context, quantity.key),
                                    quantity.key});
                            });
    run.give_back(outcome);
    run.give_back(context);
}

// The spine quantities in table order, each with the note it is reported
// with, and those notes as kept texts, found once.
struct SpineNote {
    std::string_view key;
    std::optional<std::string_view> note;
};
constexpr SpineNote SPINE_NOTES[] = {
    {"system_weight_newtons", "Includes any external load. System weight is not bodyweight."},
    {"system_mass_kilograms", "System weight over the gravity this analysis was bound to."},
    {"onset_time_seconds", std::nullopt},
    {"takeoff_time_seconds", std::nullopt},
    {"time_to_takeoff_seconds",
     "Bounded by two threshold crossings, which is why it is the least reproducible number "
     "here."},
    {"flight_time_seconds", std::nullopt},
    {"takeoff_velocity_meters_per_second",
     "Net impulse over system mass. An identity, not an estimate."},
    {"net_impulse_newton_seconds", std::nullopt},
    {"jump_height_from_takeoff_meters",
     "Rise from the instant of takeoff. Not comparable with the standing frame without a "
     "declared correction."},
    {"jump_height_from_flight_time_meters",
     "The projectile equation's estimate of the same takeoff-frame rise as the figure above. "
     "Higher by about 2.1 cm across nine unloaded studies, and lower under load."},
    {"reactive_strength_index_modified",
     "Impulse-momentum jump height over time to takeoff, so it inherits both choices. The "
     "registry carries a second numerator, rsimod.jh_ft_over_ttt, which uses flight-time "
     "height and is a different number."},
};
// The first four come from the spine itself, the rest from its defaults.
constexpr std::size_t SPINE_FACTS = 4;

std::optional<std::string_view> spine_note(std::size_t position) {
    static const auto kept = [] {
        std::array<std::optional<std::string_view>, std::size(SPINE_NOTES)> made{};
        for (std::size_t i = 0; i < made.size(); ++i) {
            if (SPINE_NOTES[i].note) made[i] = interned(*SPINE_NOTES[i].note);
        }
        return made;
    }();
    return kept[position];
}

void write_spine_metrics(RunState& run, std::vector<SpineQuantity>& defaults,
                         const std::vector<std::string_view>& bound_keys) {
    const double interval = 1.0 / run.signal.sample_rate_hz;
    const auto seconds = [&](std::optional<std::size_t> index) -> std::optional<double> {
        if (!index) return std::nullopt;
        return interval * static_cast<double>(*index);
    };
    RestsOn weighed = chain_of_landmark(run, "weighing_epoch");
    RestsOn weighed_under_gravity{weighed.contributing_method_ids,
                                  under_gravity(run.lists, weighed.globals_read)};

    // The request's own method for a bound quantity reports it in the derived
    // phase, so a bound key is left out here.
    run.metrics.reserve(run.metrics.size() + spine_quantities().size());
    // The spine quantities in table order, so each is its table entry; each
    // metric is made where the list keeps it.
    std::size_t position = 0;
    const auto keep = [&](std::optional<double> value, RestsOn&& rests_on) {
        const Quantity& entry = spine_quantities()[position];
        TAVROLIN_ASSERT(equal_kept(entry.key, SPINE_NOTES[position].key),
                        std::string(SPINE_NOTES[position].key) + " is out of the spine's order");
        if (!holds(bound_keys, entry.key)) {
            const std::optional<std::string_view> note = spine_note(position);
            run.metrics.emplace_back(MadeInPlace{
                [&] { return Metric::of_entry(entry, value, std::move(rests_on), note); }});
        }
        ++position;
    };
    // A weight without a number is kept as one that carried none, so its
    // account names the recording's samples.
    const double weight =
        run.epoch.level.number().value_or(std::numeric_limits<double>::quiet_NaN());
    keep(weight, std::move(weighed));
    keep(weight / run.request.gravity_meters_per_second_squared, std::move(weighed_under_gravity));
    keep(seconds(run.onset), chain_of_landmark(run, "movement_onset"));
    keep(seconds(run.takeoff), chain_of_landmark(run, "takeoff"));
    for (std::size_t i = SPINE_FACTS; i < std::size(SPINE_NOTES); ++i) {
        auto [value, rests] = number_and_chain(defaults, SPINE_NOTES[i].key, run.conditioning_ids);
        keep(value, std::move(rests));
    }
}

std::optional<core::Refusal> check_derived_choices(const AnalysisRequest& request) {
    const std::vector<std::string_view>& constructs = derived_constructs();
    for (const auto& [construct, choice] : request.derived) {
        if (!holds(constructs, std::string_view(construct))) {
            return core::Refusal::build(
                core::RefusalCode::method_not_implemented, construct, std::nullopt, std::nullopt,
                {}, std::vector<std::string>(constructs.begin(), constructs.end()));
        }
        const std::vector<const Binding*>& rows = bindings_for_construct(construct);
        const bool implemented = std::any_of(rows.begin(), rows.end(), [&](const Binding* row) {
            return row->method_id == choice.method_id;
        });
        if (!implemented) {
            std::vector<std::string> offered;
            for (const Binding* row : rows) offered.emplace_back(row->method_id);
            return core::Refusal::method_not_implemented(choice.method_id, construct,
                                                         std::move(offered));
        }
    }
    return std::nullopt;
}

// Brings `measured` up to every metric with a value, in metric order (a later
// value of a key replaces an earlier one); `folded` counts the metrics
// already in it.
void measure_so_far(MeasuredMap& measured, std::size_t& folded,
                    const std::vector<Metric>& metrics) {
    for (; folded < metrics.size(); ++folded) {
        const Metric& metric = metrics[folded];
        if (!metric.value) continue;
        measured.insert_or_assign(
            std::string(metric.key),
            Measured{*metric.value, metric.computed_by, metric.rests_on.contributing_method_ids});
    }
}

void run_derived_phase(RunState& run) {
    // Only the rows the request chose run: with none chosen, no row is looked at.
    if (run.request.derived.empty()) return;
    std::size_t ordinal = run.placed.size();
    MeasuredMap measured;
    std::size_t folded = 0;
    for (const Binding& row : bindings()) {
        if (!row.is_derived()) continue;
        const auto chosen = run.request.derived.find(row.construct);
        if (chosen == run.request.derived.end() || chosen->second.method_id != row.method_id) {
            continue;
        }
        const MethodChoice& choice = chosen->second;
        measure_so_far(measured, folded, run.metrics);
        const DerivedContext context = run.context(measured);

        SlotOutcome outcome = run.outcome();
        std::get<DerivedRow>(row.kind).function(outcome, context, choice, run.warnings);
        decline_on_withheld(run, context, row.method_id, outcome);
        record_stated_touchdown(context, outcome.bound, run.request.touchdown_index);

        behind_the_method(run, context);
        against_the_declaration(
            row, outcome.quantities(), [&](const Quantity& quantity, std::optional<double> value) {
                run.metrics.push_back(Metric::from_declaration(
                    quantity, value, chain_behind(run.lists, context, quantity.key), std::nullopt));
            });
        const std::vector<std::string> reads = context.names_read();
        const std::vector<std::string> globals = context.globals_recorded();
        for (const auto& [name, sample] : outcome.placed()) {
            run.placed.insert_or_assign(
                std::string(name),
                PlacedSample{sample, {row.method_id}, reads, globals, ordinal++});
            ++run.placed_version;
        }
        run.give_back(outcome);
        run.give_back(context);
        run.bound_methods.push_back(bound_method(row.method_id,
                                                 std::move(outcome.bound),
                                                 run.request.is_backed(row.method_id),
                                                 choice.manual_index));
        if (outcome.refusal) record_declined(run, row, std::move(*outcome.refusal));
    }
}

std::optional<double> finite(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// What became of the trial's samples that carry no number or match the
// declared missing value, told once among the warnings where some quantity is
// reported without a number that no refusal accounts for: then the samples
// may be why. The first metric of a key decides, as it does for the values.
void tell_samples_kept(AnalysisResponse& response, const SampleCounts& counts) {
    if (counts.matching_the_convention + counts.carrying_no_number == 0) return;
    const std::vector<Metric>& metrics = response.metrics;
    const auto has_no_number = [](const Metric& metric) { return !metric.value; };
    if (std::none_of(metrics.begin(), metrics.end(), has_no_number)) return;
    const std::vector<core::Refusal> refusals = refusals_of(response);
    for (auto metric = metrics.begin(); metric != metrics.end(); ++metric) {
        if (!has_no_number(*metric)) continue;
        const auto same_key = [&](const Metric& earlier) { return earlier.key == metric->key; };
        if (std::any_of(metrics.begin(), metric, same_key)) continue;
        if (chain::refusal_behind(refusals, *metric) != nullptr) continue;
        response.warnings.push_back(core::samples_kept(
            counts.samples, counts.matching_the_convention, counts.carrying_no_number));
        return;
    }
}

// ---- the run's steps from the spine told to the response ----
//
// Each takes the fact of the step before it and gives its own, the run's
// state moving from one to the next, so none can run before the one it
// follows. Only the step named beside a fact makes it.

// The run's lists as the spine's steps told them, in the order the response
// shows them, and its state from here on.
class SpineTold {
public:
    RunState run;
    // Where the onset's and the takeoff's bound methods lie in the run's list.
    std::size_t onset_methods_at;
    std::size_t takeoff_methods_at;
    std::size_t takeoff_methods_end;
    bool onset_by_hand;
    bool takeoff_by_hand;

private:
    SpineTold(RunState&& state, std::size_t onset_at, std::size_t takeoff_at,
              std::size_t takeoff_end, bool onset_placed_by_hand, bool takeoff_placed_by_hand)
        : run(std::move(state)),
          onset_methods_at(onset_at),
          takeoff_methods_at(takeoff_at),
          takeoff_methods_end(takeoff_end),
          onset_by_hand(onset_placed_by_hand),
          takeoff_by_hand(takeoff_placed_by_hand) {}
    friend SpineTold tell_the_spine(const AnalysisRequest&, RunRoom&, run_steps::Conditioned&,
                                    const run_steps::Gaps&, run_steps::Weighed&, run_steps::WeighingDeclined&&,
                                    run_steps::OnsetFound&, run_steps::TakeoffFound&,
                                    run_steps::TouchdownFound&&, run_steps::LandmarksWithheld&&,
                                    const run_steps::Band&);
};

class LandmarksPlaced {
public:
    RunState run;

private:
    explicit LandmarksPlaced(RunState&& state) : run(std::move(state)) {}
    friend LandmarksPlaced place_the_landmarks(SpineTold&&);
};

class SpineMetrics {
public:
    RunState run;

private:
    explicit SpineMetrics(RunState&& state) : run(std::move(state)) {}
    friend SpineMetrics measure_the_spine(LandmarksPlaced&&);
};

class DerivedRun {
public:
    RunState run;

private:
    explicit DerivedRun(RunState&& state) : run(std::move(state)) {}
    friend run_steps::Stepped<DerivedRun> derive(SpineMetrics&&);
};

// The spine's declines follow the weighing's: the onset's, then the
// takeoff's, whose search ran first; each rule's bound methods likewise.
SpineTold tell_the_spine(const AnalysisRequest& request, RunRoom& room,
                         run_steps::Conditioned& conditioned, const run_steps::Gaps& gaps,
                         run_steps::Weighed& weighed,
                         run_steps::WeighingDeclined&& weightless, run_steps::OnsetFound& onset,
                         run_steps::TakeoffFound& takeoff, run_steps::TouchdownFound&& touchdown,
                         run_steps::LandmarksWithheld&& withheld, const run_steps::Band& band) {
    RunState run{request, conditioned.signal(), room, weighed.resolved.epoch, gaps.gaps};
    run.conditioning_ids = std::move(conditioned.method_ids);
    run.warnings = std::move(conditioned.warnings);
    for (std::string& warning : weighed.warnings) run.warnings.push_back(std::move(warning));
    run.bound_methods = std::move(conditioned.bound_methods);
    add_bound(run.bound_methods, [&] {
        return bound_method(request.weighing.method_id, std::move(weighed.resolved.bound),
                            request.is_backed(request.weighing.method_id),
                            request.weighing.manual_index);
    });
    if (weightless.declined) {
        run.warnings.push_back(std::move(*weightless.warning));
        run.declined.push_back(std::move(*weightless.declined));
    }
    for (std::string& warning : onset.warnings) run.warnings.push_back(std::move(warning));

    if (onset.resolved.declined) {
        run.declined.push_back(DeclinedRule{std::string(records_under(request.onset.method_id)),
                                            std::move(*onset.resolved.declined), "movement_onset"});
    }
    std::vector<BoundMethod> onset_methods =
        bound_with_operators(request.onset.method_id, std::move(onset.resolved.bound),
                             slots::movement_onset::operator_for, request, onset.by_hand);
    const std::size_t onset_methods_at = run.bound_methods.size();
    std::move(onset_methods.begin(), onset_methods.end(), std::back_inserter(run.bound_methods));
    const std::size_t takeoff_methods_at = run.bound_methods.size();
    for (std::string& warning : takeoff.warnings) run.warnings.push_back(std::move(warning));
    if (takeoff.resolved.declined) {
        run.declined.push_back(DeclinedRule{std::string(records_under(request.takeoff.method_id)),
                                            std::move(*takeoff.resolved.declined), "takeoff"});
    }
    std::vector<BoundMethod> takeoff_methods =
        bound_with_operators(request.takeoff.method_id, std::move(takeoff.resolved.bound),
                             slots::takeoff::operator_for, request, takeoff.by_hand);
    std::move(takeoff_methods.begin(), takeoff_methods.end(),
              std::back_inserter(run.bound_methods));
    const std::size_t takeoff_methods_end = run.bound_methods.size();

    run.onset = onset.onset;
    run.takeoff = takeoff.takeoff;
    run.takeoff_threshold_newtons = takeoff.resolved.threshold_newtons.number();
    run.onset_without_a_number = onset.without_a_number;
    run.touchdown = touchdown.touchdown;
    run.touchdown_without_a_number = std::move(touchdown.without_a_number);
    run.withheld = std::move(withheld.withheld);
    if (band.warning) run.warnings.emplace_back(*band.warning);
    run.movement_found = band.movement_found;
    return SpineTold{std::move(run),      onset_methods_at,         takeoff_methods_at,
                     takeoff_methods_end, onset.by_hand.has_value(), takeoff.by_hand.has_value()};
}

// Each list is read where it is held, before the next is kept.
LandmarksPlaced place_the_landmarks(SpineTold&& told) {
    RunState& run = told.run;
    const AnalysisRequest& request = run.request;
    const SpineNodes held = spine_nodes(run.placed);
    const std::span<const BoundMethod> bound(run.bound_methods);
    // A rule's landmark rests on the methods it bound and reads what the rule
    // says it reads, unless it was placed by hand.
    const auto place_rule = [&](std::size_t ordinal, std::optional<std::size_t> sample,
                                std::size_t begin, std::size_t end, bool by_hand,
                                std::optional<std::span<const std::string_view>> reads,
                                std::string_view method_id) {
        place_spine(run.placed, held[ordinal], ordinal, sample,
                    ids_of(bound.subspan(begin, end - begin), run.lists),
                    by_hand ? std::span<const std::string_view>{} : names_of(reads, method_id));
    };
    place_rule(1, run.onset, told.onset_methods_at, told.takeoff_methods_at, told.onset_by_hand,
               slots::movement_onset::landmarks_read(request.onset.method_id),
               request.onset.method_id);
    place_rule(2, run.takeoff, told.takeoff_methods_at, told.takeoff_methods_end,
               told.takeoff_by_hand, slots::takeoff::landmarks_read(request.takeoff.method_id),
               request.takeoff.method_id);
    run.lists.ids.clear();
    run.lists.ids.push_back(request.weighing.method_id);
    place_spine(run.placed, held[0], 0, run.epoch.end, run.lists.kept_ref(run.lists.ids), {});
    const std::string_view touchdown_reads[] = {"takeoff"};
    place_spine(run.placed, held[3], 3, run.touchdown, {},
                request.touchdown_index ? std::span<const std::string_view>{}
                                        : std::span<const std::string_view>(touchdown_reads));
    return LandmarksPlaced{std::move(run)};
}

SpineMetrics measure_the_spine(LandmarksPlaced&& placed) {
    RunState& run = placed.run;
    run.lists.settle_spine(run.placed);
    const std::vector<std::string_view> bound_keys = keys_the_request_bound(run.request);
    std::vector<SpineQuantity>& defaults = run.room.defaults;
    defaults.clear();
    defaults.reserve(spine_quantities().size());
    for (std::size_t position = 0; position < slots::SPINE_DEFAULTS.size(); ++position) {
        run_spine_default(run, position, bound_keys, defaults);
    }
    write_spine_metrics(run, defaults, bound_keys);
    return SpineMetrics{std::move(run)};
}

// Derived choices, then the derived phase in table order.
run_steps::Stepped<DerivedRun> derive(SpineMetrics&& measured) {
    if (auto refusal = check_derived_choices(measured.run.request)) return std::move(*refusal);
    run_derived_phase(measured.run);
    return DerivedRun{std::move(measured.run)};
}

// Regions, globals, levels, signals: the response of a run that went
// through, made where the run's result is returned rather than made apart
// and moved there.
std::variant<AnalysisResponse, core::Refusal> respond(DerivedRun&& derived,
                                                      const run_steps::SamplesCounted& counted,
                                                      const run_steps::Band& band) {
    RunState& run = derived.run;
    const SampleCounts& counts = counted.counts;
    const double k = band.k;
    std::variant<AnalysisResponse, core::Refusal> result(std::in_place_type<AnalysisResponse>);
    AnalysisResponse& response = std::get<AnalysisResponse>(result);
    response.samples_carrying_no_number = counts.carrying_no_number;
    response.samples_matching_the_convention = counts.matching_the_convention;
    response.weighing_start_index = run.epoch.start;
    response.weighing_end_index = run.epoch.end;
    response.onset_index = run.onset;
    response.takeoff_index = run.takeoff;
    // A stated touchdown the recording does not hold after takeoff is refused
    // by every rule that reads it, so it is no landmark of the jump either.
    if (run.touchdown &&
        touchdown_after_takeoff(*run.touchdown, run.takeoff, run.signal.samples.size())) {
        response.touchdown_index = run.touchdown;
    }
    // A weight without a number leaves the band around it none either.
    const double level = run.epoch.level.number().value_or(std::numeric_limits<double>::quiet_NaN());
    const double spread = run.epoch.level.number() ? run.epoch.spread : level;
    response.levels = Levels{finite(level), finite(spread), finite(level - (k * spread)),
                             finite((k * spread) + level),
                             run.takeoff_threshold_newtons ? finite(*run.takeoff_threshold_newtons)
                                                           : std::nullopt};
    response.bound_methods = std::move(run.bound_methods);
    response.bound_globals = run.request.bound_globals();
    response.metrics = std::move(run.metrics);
    response.regions = boundaries::placed_regions(run.signal, run.placed);
#ifndef NDEBUG
    pipeline_cpp::expect_warnings_with_numbers(run.warnings, run.declined);
#endif
    response.warnings = std::move(run.warnings);
    response.refusals = std::move(run.declined);
    tell_samples_kept(response, counts);
    response.weighing_epoch_tied_window_count = run.epoch.tied_window_count;
    response.signals = quality::signals(response);
    return result;
}

// The run's steps in the order their facts allow.
std::variant<AnalysisResponse, core::Refusal> steps_of_the_run(
    const core::Trial& given, const AnalysisRequest& request,
    std::size_t samples_matching_the_convention, std::optional<double> missing_marker) {
    namespace steps = run_steps;
    // A recording with no marker in it is read where it lies.
    std::optional<core::Trial> marked;
    if (missing_marker && samples_matching_the_convention > 0) {
        marked = with_markers_missing(given, *missing_marker);
    }
    const core::Trial& trial = marked ? *marked : given;

    auto rules = steps::name_the_rules(request);
    if (auto* refusal = std::get_if<core::Refusal>(&rules)) return std::move(*refusal);
    const steps::RulesNamed& named = std::get<steps::RulesNamed>(rules);
    const steps::SamplesCounted counted =
        steps::count_the_samples(given, samples_matching_the_convention);

    BorrowedRoom borrowed;
    auto conditioning = steps::condition(named, trial, request, borrowed.room().lists);
    if (auto* refusal = std::get_if<core::Refusal>(&conditioning)) return std::move(*refusal);
    steps::Conditioned& conditioned = std::get<steps::Conditioned>(conditioning);
    const steps::Gaps gaps = steps::find_the_gaps(counted, conditioned);

    auto weighing = steps::weigh(named, conditioned, gaps, request);
    if (auto* refusal = std::get_if<core::Refusal>(&weighing)) return std::move(*refusal);
    steps::Weighed& weighed = std::get<steps::Weighed>(weighing);
    steps::WeighingDeclined weightless = steps::decline_a_weight_without_a_number(weighed, request);

    steps::TakeoffFound takeoff = steps::find_the_takeoff(conditioned, gaps, weighed, request);
    steps::TakeoffWithheld takeoff_withheld = steps::withhold_the_takeoff(takeoff);
    steps::OnsetFound onset =
        steps::find_the_onset(conditioned, gaps, weighed, takeoff, takeoff_withheld, request);
    steps::TouchdownFound touchdown =
        steps::find_the_touchdown(conditioned, gaps, weighed, takeoff, request);
    steps::LandmarksWithheld withheld =
        steps::withhold_the_landmarks(std::move(takeoff_withheld), onset, touchdown);
    const steps::Band band = steps::compare_onset_and_takeoff(onset, takeoff, request);

    SpineTold told = tell_the_spine(request, borrowed.room(), conditioned, gaps, weighed,
                                    std::move(weightless), onset, takeoff, std::move(touchdown),
                                    std::move(withheld), band);
    LandmarksPlaced placed = place_the_landmarks(std::move(told));
    SpineMetrics measured = measure_the_spine(std::move(placed));
    auto deriving = derive(std::move(measured));
    if (auto* refusal = std::get_if<core::Refusal>(&deriving)) return std::move(*refusal);
    return respond(std::get<DerivedRun>(std::move(deriving)), counted, band);
}

}  // namespace
}  // namespace pipeline_cpp

std::variant<AnalysisResponse, core::Refusal> run(const core::Trial& given,
                                                  const AnalysisRequest& request,
                                                  std::size_t samples_matching_the_convention,
                                                  std::optional<double> missing_marker) {
    auto result = pipeline_cpp::steps_of_the_run(given, request, samples_matching_the_convention,
                                                 missing_marker);
    // An analysis refused as a whole names first what a batch of it would: a
    // stated option text off its rule's list, which a batch refuses before
    // any trial is read. A rule that does not exist is named before it.
    if (auto* refusal = std::get_if<core::Refusal>(&result)) {
        const bool before_texts = refusal->code == core::RefusalCode::method_not_implemented ||
                                  refusal->code == core::RefusalCode::unknown_parameter;
        if (!before_texts) {
            if (auto text = option_text_not_taken(request)) return std::move(*text);
        }
    }
    return result;
}

core::Trial with_markers_missing(const core::Trial& trial, double marker) {
    core::Trial marked{trial.samples, trial.sample_rate_hz};
    if (!std::isfinite(marker)) return marked;
    for (double& x : marked.samples) {
        if (x == marker) x = std::numeric_limits<double>::quiet_NaN();
    }
    return marked;
}

}  // namespace tavrolin::analysis
