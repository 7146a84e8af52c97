/*
 * Records what a derived computation reads and answers the questions about it that a rule's
 * outputs need. Each accessor of DerivedContext first notes the landmark, entry or global it
 * serves in ReadRecords, then returns the value, so the records name only what was actually read.
 * After the computation, names_read, rules_read, entries_behind and globals_behind read those
 * records back. nodes_behind walks the placed landmarks through their own reads, and
 * append_rules_behind orders the rules that placed them by placement ordinal. The file also
 * decides when a touchdown is usable and keeps one takeoff velocity in a cache shared between
 * takeoff_velocity and net_impulse.
 */
#include "analysis/derived.hpp"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "analysis/slots/span_refusals.hpp"
#include "analysis/vocabulary.hpp"
#include "core/runs.hpp"

namespace tavrolin::analysis {
namespace derived_cpp {
namespace {

// Each name is one static text, so every read of it passes the same address and insert_sorted's
// address check finds it without comparing bytes.
constexpr std::string_view ONSET = "movement_onset";
constexpr std::string_view TAKEOFF = "takeoff";
constexpr std::string_view TOUCHDOWN = "touchdown";
constexpr std::string_view WEIGHING_EPOCH = "weighing_epoch";

// Keeps a list in byte order with each text once.
template <typename Text>
void insert_sorted(std::vector<Text>& list, std::string_view text) {
    if constexpr (std::is_same_v<Text, std::string_view>) {
        // A method reads a few landmarks: room for them in one allocation.
        if (list.empty()) list.reserve(8);
        // Most reads are of a name read already, through a view of the same
        // static text: found by its address, no bytes compared.
        for (const std::string_view held : list) {
            if (same_view(held, text)) return;
        }
    }
    // Sorted by byte order, so has_read can binary-search the list; the equality check keeps a
    // name that is already held from being inserted twice.
    const auto at = std::lower_bound(list.begin(), list.end(), text, ByteOrderLess{});
    if (at == list.end() || !equal_names(*at, text)) list.insert(at, Text(text));
}

// Every landmark these names read, transitively, each once (cycles
// included), in byte order of name; names the map does not hold are left out.
template <std::size_t N>
void walk_behind(const PlacedMap& placed, std::span<const std::string_view> names,
                 SmallVector<const PlacedSample*, N>& nodes) {
    // Views of the names given and of the reads of the map's own landmarks,
    // which outlive the walk; each name visited is looked up once.
    struct Visited {
        // A view of a name given or of a placed landmark's own read, so it outlives the walk
        // without a copy.
        std::string_view name;
        // Null when the map has no landmark of this name; the name is still marked visited so it
        // is looked up only once.
        const PlacedSample* node;
        bool operator<(std::string_view other) const { return ByteOrderLess{}(name, other); }
    };
    // A depth-first walk with an explicit stack, so a long chain of reads does not deepen the call
    // stack.
    SmallVector<std::string_view, 32> stack;
    for (const std::string_view name : names) stack.push_back(name);
    SmallVector<Visited, 32> visited;
    while (!stack.empty()) {
        const std::string_view name = stack.back();
        stack.pop_back();
        Visited* const at = std::lower_bound(visited.begin(), visited.end(), name);
        // Sizes are compared first, then addresses, and bytes only when the views differ; a name
        // seen before is skipped, which ends cycles.
        if (at != visited.end() && at->name.size() == name.size() &&
            (at->name.data() == name.data() || at->name == name)) {
            continue;
        }
        const auto found = placed.find(name);
        const PlacedSample* node = found != placed.end() ? &found->second : nullptr;
        // Inserting at the lower bound keeps `visited` in byte order of name, so the output comes
        // out in that order without a sort.
        visited.insert(at, Visited{name, node});
        if (node == nullptr) continue;
        for (const std::string& read : node->reads) stack.push_back(read);
    }
    // Names the map does not hold were visited but give no node here.
    for (const Visited& seen : visited) {
        if (seen.node != nullptr) nodes.push_back(seen.node);
    }
}

}  // namespace
}  // namespace derived_cpp

void ReadRecords::read(KeptText name) { derived_cpp::insert_sorted(names_, name); }

void ReadRecords::rest(KeptText key, KeptText entry) {
    // One linear scan per call; 16 slots cover the few entries a rule usually rests on without
    // regrowing.
    if (entries_.empty()) entries_.reserve(16);
    const bool held = std::any_of(entries_.begin(), entries_.end(), [&](const Keyed& record) {
        // Entries match by address alone, so the same text only dedupes when it arrives through
        // the same view; rests_on interns each entry for this reason.
        return record.second.data() == entry.data() && equal_kept(record.first, key);
    });
    if (!held) entries_.emplace_back(key, entry);
}

void ReadRecords::record_global(KeptText key, KeptText global) {
    // A key's global is most often recorded again through the same views.
    for (const auto& [held_key, held_global] : globals_) {
        if (same_view(held_key, key) && same_view(held_global, global)) return;
    }
    const Keyed record{key, global};
    // Kept in order of key, then global, so the globals behind one key come out sorted.
    const auto at = std::lower_bound(
        globals_.begin(), globals_.end(), record, [](const Keyed& a, const Keyed& b) {
            const std::strong_ordering by_key = byte_order(a.first, b.first);
            return by_key != 0 ? by_key < 0 : byte_order(a.second, b.second) < 0;
        });
    if (at == globals_.end() || !equal_names(at->first, key) ||
        !equal_names(at->second, global)) {
        globals_.insert(at, record);
    }
}

std::optional<std::size_t> DerivedContext::onset_index() const {
    records.read(derived_cpp::ONSET);
    return onset;
}

std::optional<std::size_t> DerivedContext::takeoff_index() const {
    records.read(derived_cpp::TAKEOFF);
    return takeoff;
}

std::optional<std::size_t> DerivedContext::touchdown_index() const {
    records.read(derived_cpp::TOUCHDOWN);
    return touchdown;
}

const core::WeighingEpoch& DerivedContext::epoch() const {
    records.read(derived_cpp::WEIGHING_EPOCH);
    return weighing;
}

// Gives the weight of the weighing epoch's level; if the level has no number, it gives a refusal
// naming what moved_by reports as having taken it away.
std::variant<double, core::Refusal> DerivedContext::weight(std::string_view method_id) const {
    const core::Level& level = epoch().level;
    if (const auto weight = level.number()) return *weight;
    return slots::carrying_no_number(method_id, *level.moved_by());
}

// The read is recorded even when the landmark was never placed, so the records also show landmarks
// that were asked for but missing.
std::optional<std::size_t> DerivedContext::sample(KeptText landmark) const {
    records.read(landmark);
    const auto found = placed.find(landmark);
    if (found == placed.end()) return std::nullopt;
    return found->second.sample;
}

std::optional<Landmarks> DerivedContext::landmarks() const {
    records.read(derived_cpp::ONSET);
    records.read(derived_cpp::TAKEOFF);
    // Onset must come strictly before takeoff. With onset 100, takeoff 400, no touchdown and 1000
    // samples, the end is 999, the last sample.
    if (!onset || !takeoff || *onset >= *takeoff) return std::nullopt;
    const std::size_t end = touchdown ? *touchdown : signal.samples.size() - 1;
    return Landmarks{*onset, *takeoff, end};
}

bool touchdown_after_takeoff(std::size_t touchdown, std::optional<std::size_t> takeoff,
                             std::size_t sample_count) {
    // With 1000 samples and takeoff at 400, touchdown 400 fails, 401 passes and 1000 fails as
    // outside the recording; with no takeoff, only the range is checked.
    return touchdown < sample_count && !(takeoff && touchdown <= *takeoff);
}

ReturnToThePlate settled_return_to_the_plate(std::span<const double> samples,
                                             std::size_t takeoff, const core::Level& on_plate,
                                             const core::Level& weight, core::NumberGaps gaps) {
    ReturnToThePlate found;
    const auto threshold = on_plate.number();
    const auto confirm = weight.number();
    // When one level has no number, what took that level's number away is reported: on_plate's
    // when the threshold is missing, otherwise weight's.
    if (!threshold || !confirm) {
        found.unsettled = threshold ? weight.moved_by() : on_plate.moved_by();
        return found;
    }
    found.touchdown = core::return_to_the_plate(samples, takeoff, *threshold, *confirm);
    if (gaps == core::NumberGaps::none) return found;
    // Checks from takeoff through the touchdown found, or to the end when none was found; min
    // keeps the start from passing the stop when takeoff lies beyond it.
    const std::size_t stop = found.touchdown ? *found.touchdown + 1 : samples.size();
    if (auto bad = core::samples_carrying_no_number(samples, std::min(takeoff, stop), stop)) {
        // A sample without a number anywhere in that stretch voids the touchdown, because the
        // search could have passed over it.
        found.unsettled = bad;
        found.touchdown.reset();
    }
    return found;
}

core::Refusal DerivedContext::no_touchdown(std::string_view method_id, std::size_t at) const {
    if (touchdown_without_a_number) {
        return slots::carrying_no_number(method_id, *touchdown_without_a_number);
    }
    const std::size_t n = signal.samples.size();
    // Reports how many samples follow `at`: with 1000 samples and `at` 400, that is 599; when `at`
    // is the last sample or beyond it, the count is 0.
    return core::Refusal::landing_not_in_recording(method_id, "landing",
                                                   at + 1 > n ? 0 : n - at - 1);
}

std::optional<core::Refusal> DerivedContext::touchdown_refused(std::string_view method_id,
                                                              std::size_t index) const {
    const std::size_t n = signal.samples.size();
    if (index >= n) {
        return core::Refusal::value_not_accepted(
            method_id, "touchdown_index", static_cast<double>(index),
            {"a sample of this recording, from 0 to " + std::to_string(n - 1)});
    }
    // A touchdown on the takeoff sample itself is refused as well, since it must come strictly
    // after takeoff.
    if (takeoff && index <= *takeoff) {
        return core::Refusal::value_not_accepted(
            method_id, "touchdown_index", static_cast<double>(index),
            {"a sample after the takeoff at sample " + std::to_string(*takeoff)});
    }
    return std::nullopt;
}

double DerivedContext::takeoff_velocity(std::size_t onset_at, std::size_t takeoff_at,
                                        double g) const {
    SpineVelocity* kept = spine_velocity;
    // The cached velocity is used only when it was stored for exactly this onset, takeoff and
    // gravity; the comparison of gravity is exact.
    if (kept != nullptr && kept->held && kept->onset == onset_at && kept->takeoff == takeoff_at &&
        kept->gravity == g) {
        return kept->velocity;
    }
    const double v = core::takeoff_velocity_meters_per_second(signal, weighing, onset_at, takeoff_at, g);
    // Without a cache the velocity is computed on every call.
    if (kept != nullptr) *kept = SpineVelocity{onset_at, takeoff_at, g, v, true};
    return v;
}

double DerivedContext::net_impulse(std::size_t onset_at, std::size_t takeoff_at,
                                   double offset_newtons) const {
    SpineVelocity* kept = spine_velocity;
    // With no cache, or when the cache already holds this span, only the impulse is integrated.
    // Otherwise one pass gives both, and the velocity is stored for a later takeoff_velocity at
    // the same onset, takeoff and member gravity.
    if (kept == nullptr || (kept->held && kept->onset == onset_at &&
                            kept->takeoff == takeoff_at && kept->gravity == gravity)) {
        return core::integrate_offset_newton_seconds(signal, onset_at, takeoff_at, offset_newtons)
            .value;
    }
    const core::ImpulseAndVelocity both = core::impulse_and_takeoff_velocity(
        signal, weighing, onset_at, takeoff_at, gravity, offset_newtons);
    *kept = SpineVelocity{onset_at, takeoff_at, gravity, both.velocity, true};
    return both.impulse.value;
}

double DerivedContext::gravity_behind(KeptText key) const {
    // Notes that the key rests on the gravity global, so a value read here carries it in
    // globals_behind.
    records.record_global(key, GRAVITY_GLOBAL);
    return gravity;
}

ChosenValue DerivedContext::chosen_gravity_behind(KeptText key) const {
    records.record_global(key, GRAVITY_GLOBAL);
    return ChosenValue{gravity, gravity_source};
}

void DerivedContext::rests_on(KeptText key, std::span<const std::string_view> entries) const {
    // Interning gives equal texts one address, which ReadRecords::rest needs for its check by
    // address.
    for (const std::string_view entry : entries) records.rest(key, interned(entry));
}

void DerivedContext::rests_on(KeptText key,
                              std::initializer_list<std::string_view> entries) const {
    rests_on(key, std::span<const std::string_view>(entries.begin(), entries.size()));
}

RuleRefusal DerivedContext::unavailable(std::string_view method_id,
                                        std::span<const std::string_view> needed) const {
    std::vector<std::string> names(needed.begin(), needed.end());
    for (std::string_view name : needed) {
        // The spine places these whatever the request chose; a missing one
        // is a failed step, not an open decision.
        if (name == derived_cpp::TAKEOFF || name == derived_cpp::ONSET || name == "system_weight") continue;
        if (!derived_choices.contains(name)) {
            return RuleRefusal{core::Refusal::decision_not_made(method_id, std::move(names))};
        }
    }
    return RuleRefusal{core::Refusal::build(core::RefusalCode::dependency_unresolved, method_id,
                                            std::nullopt, std::nullopt, {}, std::move(names))};
}

RuleRefusal DerivedContext::unavailable(std::string_view method_id,
                                        std::initializer_list<std::string_view> needed) const {
    return unavailable(method_id, std::span<const std::string_view>(needed.begin(), needed.size()));
}

std::vector<std::string> DerivedContext::names_read() const {
    return std::vector<std::string>(records.names().begin(), records.names().end());
}

std::vector<std::string> DerivedContext::rules_read() const {
    IdList rules;
    // Rules are listed by placement ordinal of every landmark behind the names read, reads of
    // reads included.
    append_rules_behind(nodes_behind(placed, records.names()), rules);
    return rules.owned();
}

std::vector<std::string> DerivedContext::entries_behind(std::string_view key) const {
    std::vector<std::string> entries;
    for (const auto& [entry_key, entry] : records.entries()) {
        // The entries of the key come in the order they were first recorded.
        if (entry_key == key) entries.emplace_back(entry);
    }
    return entries;
}

std::vector<std::string> DerivedContext::globals_behind(std::string_view key) const {
    std::vector<std::string> globals;
    for (const auto& [global_key, global] : records.globals()) {
        if (global_key == key) globals.emplace_back(global);
    }
    return globals;
}

std::vector<std::string> DerivedContext::globals_recorded() const {
    std::vector<std::string> all;
    // Each global appears once in byte order, whichever keys recorded it.
    for (const auto& [key, global] : records.globals()) derived_cpp::insert_sorted(all, global);
    return all;
}

bool DerivedContext::has_read(std::string_view landmark) const {
    // Relies on insert_sorted having kept the names in sorted order.
    return std::binary_search(records.names().begin(), records.names().end(), landmark);
}

double DerivedContext::seconds(std::size_t index) const {
    // At 1000 Hz, index 250 is 0.25 s.
    return (1.0 / signal.sample_rate_hz) * static_cast<double>(index);
}

double DerivedContext::seconds_between(std::size_t from, std::size_t to) const {
    // Both indices become doubles before the subtraction, so a `to` before `from` gives a negative
    // time: from 300 to 200 at 1000 Hz is -0.1 s.
    return (static_cast<double>(to) - static_cast<double>(from)) * (1.0 / signal.sample_rate_hz);
}

std::vector<const PlacedSample*> nodes_behind(const PlacedMap& placed,
                                              std::span<const std::string_view> names) {
    SmallVector<const PlacedSample*, 32> nodes;
    derived_cpp::walk_behind(placed, names, nodes);
    return std::vector<const PlacedSample*>(nodes.begin(), nodes.end());
}

void record_behind(const PlacedMap& placed, std::span<const std::string_view> names,
                   IdList& ids, IdList& globals) {
    SmallVector<const PlacedSample*, 32> nodes;
    // One walk feeds both the rules and the globals.
    derived_cpp::walk_behind(placed, names, nodes);
    append_rules_behind(nodes.span(), ids);
    merge_globals_behind(nodes.span(), globals);
}

std::vector<const PlacedSample*> nodes_behind(const PlacedMap& placed,
                                              std::span<const std::string> names) {
    // The views stay valid only while `names` lives, which covers this call.
    const std::vector<std::string_view> views(names.begin(), names.end());
    return nodes_behind(placed, std::span<const std::string_view>(views));
}

void append_rules_behind(std::span<const PlacedSample* const> samples, IdList& ids) {
    // Every landmark in order of placement: each ordinal's in turn, without
    // sorting a copy of the list (a run places a few dozen at most).
    std::size_t next = 0;
    // A selection by ordinal rather than a sort. With ordinals 3, 1, 3, the first round appends
    // the rule at 1; the second appends both rules at 3 and counts the extra sample into `done`,
    // which ends the loop.
    for (std::size_t done = 0; done < samples.size(); ++done) {
        const PlacedSample* first = nullptr;
        for (const PlacedSample* sample : samples) {
            if (sample->ordinal < next) continue;
            if (first == nullptr || sample->ordinal < first->ordinal) first = sample;
        }
        if (first == nullptr) break;
        for (const PlacedSample* sample : samples) {
            if (sample->ordinal != first->ordinal) continue;
            // append_once keeps a rule that placed several landmarks at its first place.
            ids.append_once(sample->placed_by);
            if (sample != first) ++done;
        }
        next = first->ordinal + 1;
    }
}

std::vector<std::string> rules_behind(const PlacedMap& placed, std::span<const std::string> names) {
    IdList rules;
    append_rules_behind(nodes_behind(placed, names), rules);
    return rules.owned();
}

void merge_globals_behind(std::span<const PlacedSample* const> samples, IdList& globals) {
    for (const PlacedSample* sample : samples) {
        // Each global is inserted once, in sorted order, across all the samples.
        for (std::string_view global : sample->globals) globals.insert_sorted(global);
    }
}

std::vector<std::string> globals_behind(std::span<const PlacedSample* const> samples) {
    IdList all;
    merge_globals_behind(samples, all);
    return all.owned();
}

void record_stated_touchdown(const DerivedContext& context, BoundValues& bound,
                             std::optional<std::size_t> touchdown_index) {
    // A stated touchdown is recorded only when a touchdown was given and the rule actually read
    // it.
    if (!touchdown_index || !context.has_read(derived_cpp::TOUCHDOWN)) return;
    constexpr std::string_view name = "touchdown_index";
    bound.bound_parameters.emplace_back(std::string(name), std::to_string(*touchdown_index));
    // insert_or_assign replaces an earlier value of this name in these maps, whereas emplace_back
    // always adds another bound parameter.
    bound.numeric_values.insert_or_assign(name, static_cast<double>(*touchdown_index));
    bound.parameter_sources.insert_or_assign(name, core::ParameterSource::stated);
}

}  // namespace tavrolin::analysis
