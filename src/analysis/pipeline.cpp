#include "analysis/pipeline.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/boundaries.hpp"
#include "analysis/derived.hpp"
#include "analysis/document.hpp"
#include "analysis/quality.hpp"
#include "analysis/slots/movement_onset.hpp"
#include "analysis/slots/spine_defaults.hpp"
#include "analysis/slots/system_weight.hpp"
#include "analysis/slots/takeoff.hpp"
#include "analysis/thread_room.hpp"
#include "core/assert.hpp"
#include "core/trial.hpp"
#include "core/wide_pass.hpp"

namespace tavrolin::analysis {
namespace {

// Weighing, a spine detector and its operators each, and the defaults.
constexpr std::size_t BOUND_METHODS_AFTER_CONDITIONING = 24;

// The outcome of the conditioning phase. From its end on, every step reads
// the conditioned signal, never the raw trial.
struct Conditioned {
    IdList method_ids;
    std::vector<BoundMethod> bound_methods;
    std::optional<core::Trial> signal;
};

// Whether two lists hold the same ids in the same order. Every id of a list
// is an interned text, so equal ids are one address.
bool same_ids(const IdList& a, const IdList& b) {
    if (a.shares(b)) return true;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].data() != b[i].data() || a[i].size() != b[i].size()) return false;
    }
    return true;
}

// The lists the run's values rest on, each distinct list held once and
// shared by every value resting on it (most rest on the same few sets of
// rules). A value's lists are worked out in room the run keeps for it; a
// copy is made only of a list not held yet. The lists held outlast the run:
// a list is immutable once shared, and the next run of the same rules rests
// on the same lists, so it shares them and copies none.
class RunLists {
public:
    RunLists() { kept_.reserve(64); }

    // The list held equal to `made`, made from it when none is.
    IdList kept(const IdList& made) { return kept_ref(made); }

    // The same, read where it is held: valid until the next list is kept.
    const IdList& kept_ref(const IdList& made) {
        static const IdList none;
        if (made.empty()) return none;
        for (const IdList& list : kept_) {
            if (same_ids(list, made)) return list;
        }
        IdList copy;
        copy.reserve(made.size());
        copy.assign(made);
        kept_.push_back(std::move(copy));
        return kept_.back();
    }

    // The list held of these ids in this order, when one is: compared
    // with the texts where they lie, without interning them into a list
    // first. Every id of a held list is an interned text, so an id's bytes
    // match it only where they are that text's.
    template <typename Texts, typename TextOf>
    const IdList* held_of(const Texts& texts, TextOf text_of) const {
        for (const IdList& list : kept_) {
            if (list.size() != texts.size()) continue;
            std::size_t i = 0;
            for (const auto& item : texts) {
                if (!equal_kept(list[i], text_of(item))) break;
                ++i;
            }
            if (i == texts.size()) return &list;
        }
        return nullptr;
    }

    // Room for one value's lists.
    IdList ids;
    IdList globals;
    // What all values of one method rest on: the lists behind the landmarks
    // it read, read where they are held (an entry of `behind`, else the room
    // below) rather than shared once more. Set before each method's values
    // are worked out; an entry of `behind` stays put until the run ends.
    const IdList* method_ids = nullptr;
    const IdList* method_globals = nullptr;
    IdList method_ids_made;
    IdList method_globals_made;

    // The lists behind a set of landmark names, worked out once while the
    // placed landmarks stay as they are: the spine's methods read the same few.
    struct Behind {
        std::array<std::string_view, 8> names{};
        std::size_t count = 0;
        std::size_t placed_version = 0;
        IdList ids;
        IdList globals;
    };
    std::array<Behind, 8> behind{};
    std::size_t behind_count = 0;

    // The lists behind one quantity of a method, worked out from the
    // method's lists and the entries and globals recorded behind its key in
    // the order they were recorded, and from nothing else: the same
    // quantity of the same rules rests on the same lists, in this run and
    // the next. The texts are interned, so they outlive the run.
    struct KeyChain {
        std::string_view key;
        IdList method_ids;
        IdList method_globals;
        std::array<std::string_view, 8> entries{};
        std::size_t entry_count = 0;
        std::array<std::string_view, 4> globals{};
        std::size_t global_count = 0;
        IdList ids;
        IdList globals_read;
    };
    std::array<KeyChain, 16> chains{};
    std::size_t chain_count = 0;

    // The globals behind the system weight with the gravity added, and the
    // list they were made from: the same for every run of the same weighing.
    IdList weighed_globals;
    IdList weighed_under_gravity;
    bool weighed_held = false;

    void drop_chains() {
        for (std::size_t i = 0; i < chain_count; ++i) chains[i] = KeyChain{};
        chain_count = 0;
    }

    // Keeps the lists known behind the spine's landmarks when this run's
    // spine is placed as the last one was (the same rules placing the same
    // landmarks reading the same names, after the same conditioning): the
    // lists behind a set of names depend on nothing else, so a run of the
    // same rules finds them worked out. Otherwise they are let go and the
    // spine is noted for the next run.
    void settle_spine(const IdList& conditioning_ids, const PlacedMap& placed) {
        if (spine_.same(conditioning_ids, placed)) return;
        drop_from(0);
        spine_.take(conditioning_ids, placed);
    }

    // Lets go of the lists known for this run's derived landmarks and of the
    // run's method lists, keeping the room. The lists kept stay for the next
    // run, unless so many have piled up (runs of many different rules) that
    // looking through them costs more than copying; the spine's stay with them.
    void forget() {
        if (kept_.size() > KEPT_AT_MOST) {
            kept_.clear();
            drop_from(0);
            spine_.clear();
            drop_chains();
            weighed_globals = IdList{};
            weighed_under_gravity = IdList{};
            weighed_held = false;
        }
        // The spine's entries come first: the placed landmarks only grow.
        std::size_t spine_entries = 0;
        while (spine_entries < behind_count && behind[spine_entries].placed_version == 0) {
            ++spine_entries;
        }
        drop_from(spine_entries);
        method_ids = nullptr;
        method_globals = nullptr;
        method_ids_made.clear();
        method_globals_made.clear();
    }

private:
    // What decides the lists behind the spine's landmarks: everything of a
    // placed landmark but its sample, and the conditioning rules.
    class SpineShape {
    public:
        bool same(const IdList& conditioning_ids, const PlacedMap& placed) const {
            if (!held_ || !same_ids(conditioning_, conditioning_ids) ||
                placed.size() != landmarks_.size()) {
                return false;
            }
            auto at = landmarks_.begin();
            for (const auto& [name, sample] : placed) {
                if (!equal_kept(at->name, name) || at->ordinal != sample.ordinal ||
                    !same_ids(at->placed_by, sample.placed_by) ||
                    !same_ids(at->globals, sample.globals) ||
                    !std::equal(at->reads.begin(), at->reads.end(), sample.reads.begin(),
                                sample.reads.end(), equal_kept)) {
                    return false;
                }
                ++at;
            }
            return true;
        }

        void take(const IdList& conditioning_ids, const PlacedMap& placed) {
            conditioning_ = conditioning_ids;
            landmarks_.clear();
            for (const auto& [name, sample] : placed) {
                landmarks_.push_back(
                    Landmark{name, sample.placed_by, sample.reads, sample.globals, sample.ordinal});
            }
            held_ = true;
        }

        void clear() {
            held_ = false;
            conditioning_ = IdList{};
            landmarks_.clear();
        }

    private:
        struct Landmark {
            std::string name;
            IdList placed_by;
            std::vector<std::string> reads;
            IdList globals;
            std::size_t ordinal = 0;
        };
        bool held_ = false;
        IdList conditioning_;
        std::vector<Landmark> landmarks_;
    };

    // Only the lists are let go: the rest of an entry is set when it is made.
    void drop_from(std::size_t first) {
        for (std::size_t i = first; i < behind_count; ++i) {
            behind[i].ids = IdList{};
            behind[i].globals = IdList{};
        }
        behind_count = std::min(behind_count, first);
    }

    static constexpr std::size_t KEPT_AT_MOST = 48;
    std::vector<IdList> kept_;
    SpineShape spine_;
};

// Everything a run works in and empties again: its lists, and the records of
// each method's context (every method reads a few landmarks, and the lists
// it leaves are emptied for the next one). Kept by the thread between runs,
// so a run after the first allocates none of it.
struct RunRoom {
    RunLists lists;
    // The run's landmarks. The spine's four stay from one run to the next,
    // each set again in place, so their nodes and texts are made once.
    PlacedMap placed;
    std::vector<SpineQuantity> defaults;
    std::vector<std::string_view> read_names;
    std::vector<std::pair<std::string_view, std::string_view>> entries;
    std::vector<std::pair<std::string_view, std::string_view>> globals;
    // The quantities one method reports, read before the next method runs.
    std::vector<std::pair<std::string_view, std::optional<double>>> quantities;
};

// The thread's room for one run, or a room of its own for a run started
// while the thread's is in use.
class BorrowedRoom {
public:
    BorrowedRoom() = default;
    BorrowedRoom(const BorrowedRoom&) = delete;
    BorrowedRoom& operator=(const BorrowedRoom&) = delete;
    ~BorrowedRoom() {
        // What the run's values rest on is theirs alone from here on.
        room().lists.forget();
        room().defaults.clear();
    }

    RunRoom& room() { return lent_.room(); }

private:
    LentRoom<RunRoom> lent_;
};

// Empties `list` and sets it to `from`, keeping its room: the spine's
// detectors and their operators, and a few more.
void start_from(IdList& list, const IdList& from) {
    list.clear();
    list.reserve(from.size() + 16);
    list.assign(from);
}

// What the run has established by the end of the spine, and the lists that
// become the response.
struct RunState {
    // Each member set by its own initializer, none cleared first.
    RunState(const AnalysisRequest& request_, const core::Trial& signal_, RunRoom& room_,
             const core::WeighingEpoch& epoch_)
        : request(request_), signal(signal_), room(room_), epoch(epoch_) {}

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
                            takeoff_threshold_newtons};
        made.read_names = std::move(room.read_names);
        made.read_names.clear();
        made.entries_by_key = std::move(room.entries);
        made.entries_by_key.clear();
        made.globals_by_key = std::move(room.globals);
        made.globals_by_key.clear();
        return made;
    }

    // An outcome whose quantities are written into the run's room; `give_back`
    // takes that room back once they are read.
    SlotOutcome outcome() {
        SlotOutcome made;
        made.quantities = std::move(room.quantities);
        made.quantities.clear();
        return made;
    }

    void give_back(SlotOutcome& used) { room.quantities = std::move(used.quantities); }

    void give_back(const DerivedContext& used) {
        room.read_names = std::move(used.read_names);
        room.entries = std::move(used.entries_by_key);
        room.globals = std::move(used.globals_by_key);
    }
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

// The ids of these methods as a held list, valid until the next list is kept.
const IdList& ids_of(std::span<const BoundMethod> methods, RunLists& lists) {
    // The same rules bind the same methods run after run.
    if (const IdList* held = lists.held_of(
            methods, [](const BoundMethod& method) -> std::string_view { return method.method_id; })) {
        return *held;
    }
    lists.ids.clear();
    lists.ids.reserve(methods.size());
    for (const BoundMethod& method : methods) lists.ids.push_back(method.method_id);
    return lists.kept_ref(lists.ids);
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

// A choice the run makes for itself: named, holding nothing else, and reading
// no registry's defaults.
MethodChoice choice_of_the_run(std::string_view method_id) {
    return MethodChoice{std::nullopt, std::string(method_id), {},    {},          {}, {}, {},
                        false,        false,                  std::nullopt, DeclaredDefaults::none()};
}

// The choice conditioning runs under when the request states none.
const MethodChoice& no_conditioning_chosen() {
    static const MethodChoice made = [] {
        MethodChoice choice = choice_of_the_run(NO_CONDITIONING);
        choice.method_from_registry_default = true;
        return choice;
    }();
    return made;
}

// The choice each spine default runs under: the run's own, the rule the
// registry's default. The same for every run, so made once.
const MethodChoice& spine_default_choice(std::size_t position) {
    static const std::array<MethodChoice, slots::SPINE_DEFAULTS.size()> choices = [] {
        std::array<MethodChoice, slots::SPINE_DEFAULTS.size()> made{};
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i] = choice_of_the_run(slots::spine_default_row(slots::SPINE_DEFAULTS[i]).method_id);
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

std::variant<Conditioned, core::Refusal> condition(const core::Trial& trial,
                                                   const AnalysisRequest& request,
                                                   std::vector<std::string>& warnings,
                                                   RunLists& lists) {
    std::variant<Conditioned, core::Refusal> result(std::in_place_type<Conditioned>);
    Conditioned& conditioned = std::get<Conditioned>(result);
    lists.ids.clear();
    // The run's bound methods start here: room for all of them at once.
    conditioned.bound_methods.reserve(conditioning_constructs().size() +
                                      BOUND_METHODS_AFTER_CONDITIONING);
    // One construct conditioned under `choice`; false when it refused, the
    // refusal then standing for the run.
    const auto condition_under = [&](const MethodChoice& choice) {
        const Binding* row = nullptr;
        for (const Binding* candidate : conditioning_bindings()) {
            if (equal_kept(candidate->method_id, choice.method_id)) {
                row = candidate;
                break;
            }
        }
        if (row == nullptr) return true;

        const core::Trial& current = conditioned.signal ? *conditioned.signal : trial;
        ConditioningOutcome outcome =
            std::get<ConditioningRow>(row->kind).apply(current, choice, warnings);
        if (outcome.refusal) {
            result = outcome.refusal->to_refusal();
            return false;
        }
        if (outcome.samples) {
            if (auto error = core::check_trial(*outcome.samples, trial.sample_rate_hz)) {
                result = core::refusal_from(std::move(*error));
                return false;
            }
            conditioned.signal = core::Trial{std::move(*outcome.samples), trial.sample_rate_hz};
        }
        lists.ids.push_back(choice.method_id);
        add_bound(conditioned.bound_methods, [&] {
            return bound_method(choice.method_id, std::move(outcome.bound),
                                request.is_backed(choice.method_id), std::nullopt);
        });
        return true;
    };
    for (const std::string_view construct : conditioning_constructs()) {
        const auto chosen = request.conditioning.find(construct);
        if (chosen == request.conditioning.end()) {
            // Most requests choose no conditioning, and that choice is the
            // same every run: made once, it is not copied again.
            if (!condition_under(no_conditioning_chosen())) return result;
            continue;
        }
        const bool usable = !chosen->second.method_id.empty();
        MethodChoice stated = chosen->second;
        stated.method_id = usable ? chosen->second.method_id : std::string(NO_CONDITIONING);
        // The analysis conditioned nothing because the caller chose
        // nothing: a default, not the caller's choice.
        if (!usable) stated.method_from_registry_default = true;
        if (!condition_under(stated)) return result;
    }
    conditioned.method_ids = lists.kept(lists.ids);
    return result;
}

std::size_t samples_carrying_no_number(const core::Trial& trial) {
    return core::count_of_no_number(trial.samples.data(), trial.samples.size());
}

// A hand-placed onset or takeoff lies on the signal.
std::size_t clamped(std::size_t index, const core::Trial& signal) {
    return std::min(index, signal.samples.size() - 1);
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

// What every value resting on these landmarks rests on, set as the run's
// method lists: the conditioning rules, then the rules and globals behind
// the landmarks.
void behind_the_names(RunState& run, std::span<const std::string_view> names) {
    RunLists& lists = run.lists;
    for (std::size_t i = 0; i < lists.behind_count; ++i) {
        const RunLists::Behind& known = lists.behind[i];
        if (known.placed_version == run.placed_version &&
            std::equal(names.begin(), names.end(), known.names.begin(),
                       known.names.begin() + static_cast<std::ptrdiff_t>(known.count),
                       [](std::string_view a, std::string_view b) { return equal_kept(a, b); })) {
            lists.method_ids = &known.ids;
            lists.method_globals = &known.globals;
            return;
        }
    }
    start_from(lists.ids, run.conditioning_ids);
    lists.globals.clear();
    record_behind(run.placed, names, lists.ids, lists.globals);
    if (names.size() > RunLists::Behind{}.names.size() ||
        lists.behind_count == lists.behind.size()) {
        lists.method_ids_made = lists.kept(lists.ids);
        lists.method_globals_made = lists.kept(lists.globals);
        lists.method_ids = &lists.method_ids_made;
        lists.method_globals = &lists.method_globals_made;
    } else {
        RunLists::Behind& made = lists.behind[lists.behind_count++];
        if (run.placed_version == 0) {
            // Kept for the next run of the same spine: its own views of the
            // names, as the method's may not outlive this run.
            std::transform(names.begin(), names.end(), made.names.begin(),
                           [](std::string_view name) { return interned(name); });
        } else {
            std::copy(names.begin(), names.end(), made.names.begin());
        }
        made.count = names.size();
        made.placed_version = run.placed_version;
        made.ids = lists.kept(lists.ids);
        made.globals = lists.kept(lists.globals);
        lists.method_ids = &made.ids;
        lists.method_globals = &made.globals;
    }
}

// What all quantities of a method rest on: what the landmarks it read rest
// on. Worked out once the method has run.
void behind_the_method(RunState& run, const DerivedContext& context) {
    behind_the_names(run, context.read_names);
}

// What one quantity of that method rests on: the method's lists, then the
// entries behind the key, each id once, and the globals behind the key, in
// byte order, each once.
RestsOn chain_behind(RunState& run, const DerivedContext& context, std::string_view key) {
    RunLists& lists = run.lists;
    const auto of_key = [key](const auto& record) { return equal_kept(record.first, key); };
    const auto& entries = context.entries_by_key;
    const auto& globals = context.globals_by_key;
    if (std::none_of(entries.begin(), entries.end(), of_key) &&
        std::none_of(globals.begin(), globals.end(), of_key)) {
        return RestsOn{*lists.method_ids, *lists.method_globals};
    }
    // The entries behind a key are kept texts (the context interns them), so
    // an equal entry is the same address.
    const auto same_records = [&](const RunLists::KeyChain& known) {
        std::size_t at = 0;
        for (const auto& [entry_key, entry] : entries) {
            if (!equal_kept(entry_key, key)) continue;
            if (at == known.entry_count || known.entries[at].data() != entry.data() ||
                known.entries[at].size() != entry.size()) {
                return false;
            }
            ++at;
        }
        if (at != known.entry_count) return false;
        at = 0;
        for (const auto& [global_key, global] : globals) {
            if (!equal_kept(global_key, key)) continue;
            if (at == known.global_count || !equal_kept(known.globals[at], global)) return false;
            ++at;
        }
        return at == known.global_count;
    };
    for (std::size_t i = 0; i < lists.chain_count; ++i) {
        const RunLists::KeyChain& known = lists.chains[i];
        if (equal_kept(known.key, key) && known.method_ids.shares(*lists.method_ids) &&
            known.method_globals.shares(*lists.method_globals) && same_records(known)) {
            return RestsOn{known.ids, known.globals_read};
        }
    }
    start_from(lists.ids, *lists.method_ids);
    start_from(lists.globals, *lists.method_globals);
    RunLists::KeyChain made;
    bool room = true;
    for (const auto& [entry_key, entry] : entries) {
        if (!equal_kept(entry_key, key)) continue;
        lists.ids.append_kept_once(entry);
        if (made.entry_count < made.entries.size()) {
            made.entries[made.entry_count++] = entry;
        } else {
            room = false;
        }
    }
    for (const auto& [global_key, global] : globals) {
        if (!equal_kept(global_key, key)) continue;
        lists.globals.insert_sorted(global);
        if (made.global_count < made.globals.size()) {
            made.globals[made.global_count++] = interned(global);
        } else {
            room = false;
        }
    }
    RestsOn chain{lists.kept(lists.ids), lists.kept(lists.globals)};
    if (room) {
        if (lists.chain_count == lists.chains.size()) lists.drop_chains();
        made.key = interned(key);
        made.method_ids = *lists.method_ids;
        made.method_globals = *lists.method_globals;
        made.ids = chain.contributing_method_ids;
        made.globals_read = chain.globals_read;
        lists.chains[lists.chain_count++] = std::move(made);
    }
    return chain;
}

// Every output the row declares, in its order, handed to `use` with the value
// the method reported for it (none when it reported none). A reported key the
// row does not declare is an internal fault.
template <typename Use>
void against_the_declaration(
    const Binding& row,
    const std::vector<std::pair<std::string_view, std::optional<double>>>& reported, Use use) {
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
    behind_the_names(run, names);
    return RestsOn{*run.lists.method_ids, *run.lists.method_globals};
}

void record_declined(RunState& run, const Binding& row, RuleRefusal refusal) {
    run.warnings.push_back(shown(refusal, row.method_id));
    run.declined.push_back(
        DeclinedRule{std::string(row.method_id), std::move(refusal), std::string(row.construct)});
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
    record_stated_touchdown(context, outcome.bound, run.request.touchdown_index);
    add_bound(run.bound_methods, [&] {
        return bound_method(row->method_id, std::move(outcome.bound),
                            run.request.is_backed(row->method_id), std::nullopt);
    });
    // A default that cannot run without a movement says nothing when there is none.
    if (outcome.refusal && run.movement_found) {
        record_declined(run, *row, std::move(*outcome.refusal));
    }

    behind_the_method(run, context);
    against_the_declaration(*row, outcome.quantities,
                            [&](const Quantity& quantity, std::optional<double> value) {
                                defaults.push_back(SpineQuantity{
                                    value, chain_behind(run, context, quantity.key),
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
    RunLists& lists = run.lists;
    if (!lists.weighed_held || !lists.weighed_globals.shares(weighed.globals_read)) {
        start_from(lists.globals, weighed.globals_read);
        lists.globals.push_back(GRAVITY_GLOBAL);
        lists.weighed_globals = weighed.globals_read;
        lists.weighed_under_gravity = lists.kept(lists.globals);
        lists.weighed_held = true;
    }
    RestsOn weighed_under_gravity{weighed.contributing_method_ids, lists.weighed_under_gravity};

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
    keep(run.epoch.level, std::move(weighed));
    keep(run.epoch.level / run.request.gravity_meters_per_second_squared,
         std::move(weighed_under_gravity));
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
        record_stated_touchdown(context, outcome.bound, run.request.touchdown_index);

        behind_the_method(run, context);
        against_the_declaration(
            row, outcome.quantities, [&](const Quantity& quantity, std::optional<double> value) {
                run.metrics.push_back(Metric::from_declaration(
                    quantity, value, chain_behind(run, context, quantity.key), std::nullopt));
            });
        const std::vector<std::string> reads = context.names_read();
        const std::vector<std::string> globals = context.globals_recorded();
        for (const auto& [name, sample] : outcome.placed) {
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

// The response of a run that went through, made where the run's result is
// returned rather than made apart and moved there.
std::variant<AnalysisResponse, core::Refusal> respond(RunState& run, std::size_t no_number,
                                                      double k, double takeoff_threshold) {
    std::variant<AnalysisResponse, core::Refusal> result(std::in_place_type<AnalysisResponse>);
    AnalysisResponse& response = std::get<AnalysisResponse>(result);
    response.samples_carrying_no_number = no_number;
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
    const double level = run.epoch.level;
    const double spread = run.epoch.spread;
    response.levels = Levels{finite(level), finite(spread), finite(level - (k * spread)),
                             finite((k * spread) + level), finite(takeoff_threshold)};
    response.bound_methods = std::move(run.bound_methods);
    response.bound_globals = run.request.bound_globals();
    response.metrics = std::move(run.metrics);
    response.regions = boundaries::placed_regions(run.signal, run.placed);
    response.warnings = std::move(run.warnings);
    response.refusals = std::move(run.declined);
    response.weighing_epoch_tied_window_count = run.epoch.tied_window_count;
    response.signals = quality::signals(response);
    return result;
}

}  // namespace

std::variant<AnalysisResponse, core::Refusal> run(const core::Trial& trial,
                                                  const AnalysisRequest& request) {
    // 1. Every spine choice names a rule of its slot.
    if (auto refusal = expect_bound(request.weighing.method_id, "weighing")) return *refusal;
    if (auto refusal = expect_bound(request.onset.method_id, "onset")) return *refusal;
    if (auto refusal = expect_bound(request.takeoff.method_id, "takeoff")) return *refusal;

    // 2. Counted on the raw trial; the samples stay in place.
    const std::size_t no_number = samples_carrying_no_number(trial);

    // 3, 4. Conditioning.
    for (const auto& [construct, choice] : request.conditioning) {
        if (auto refusal = accepts_conditioning(construct, choice.method_id)) return *refusal;
    }
    BorrowedRoom borrowed;
    std::vector<std::string> warnings;
    auto conditioning = condition(trial, request, warnings, borrowed.room().lists);
    if (auto* refusal = std::get_if<core::Refusal>(&conditioning)) return std::move(*refusal);
    Conditioned conditioned = std::move(std::get<Conditioned>(conditioning));
    const core::Trial& signal = conditioned.signal ? *conditioned.signal : trial;

    // 5. System weight.
    auto weighing = slots::system_weight::resolve(signal, request.weighing, warnings);
    if (auto* refusal = std::get_if<core::Refusal>(&weighing)) return std::move(*refusal);
    slots::system_weight::ResolvedWeighing& weighed =
        std::get<slots::system_weight::ResolvedWeighing>(weighing);

    RunState run{request, signal, borrowed.room(), weighed.epoch};
    run.conditioning_ids = std::move(conditioned.method_ids);
    run.warnings = std::move(warnings);
    run.bound_methods = std::move(conditioned.bound_methods);
    run.bound_methods.reserve(run.bound_methods.size() + BOUND_METHODS_AFTER_CONDITIONING);
    add_bound(run.bound_methods, [&] {
        return bound_method(request.weighing.method_id, std::move(weighed.bound),
                            request.is_backed(request.weighing.method_id),
                            request.weighing.manual_index);
    });

    // 6. Takeoff always runs: its threshold sets the touchdown search and the
    // takeoff level even when the takeoff is placed by hand.
    std::vector<std::string> takeoff_warnings;
    slots::takeoff::ResolvedTakeoff takeoff =
        slots::takeoff::resolve(signal, run.epoch, request.takeoff, takeoff_warnings);
    std::optional<std::size_t> takeoff_by_hand;
    if (request.takeoff.manual_index) {
        takeoff_by_hand = clamped(*request.takeoff.manual_index, signal);
    }
    run.takeoff = takeoff_by_hand ? takeoff_by_hand : takeoff.takeoff;
    run.takeoff_threshold_newtons = takeoff.threshold_newtons;

    // 7. Movement onset; a hand-placed onset means its rule does not run.
    slots::movement_onset::ResolvedOnset onset;
    std::optional<std::size_t> onset_by_hand;
    if (request.onset.manual_index) {
        onset_by_hand = clamped(*request.onset.manual_index, signal);
        onset.onset = onset_by_hand;
    } else {
        onset = slots::movement_onset::resolve(
            signal, run.epoch, run.takeoff, request.onset,
            {weighed.sd_convention, weighed.sd_convention_stated}, run.warnings);
    }
    run.onset = onset.onset;

    // 8. Spine declines and bound methods.
    if (onset.declined) {
        run.declined.push_back(DeclinedRule{std::string(records_under(request.onset.method_id)),
                                            std::move(*onset.declined), "movement_onset"});
    }
    std::vector<BoundMethod> onset_methods =
        bound_with_operators(request.onset.method_id, std::move(onset.bound),
                             slots::movement_onset::operator_for, request, onset_by_hand);
    // Their ids are listed when the landmarks are placed, from where they lie then.
    const std::size_t onset_methods_at = run.bound_methods.size();
    std::move(onset_methods.begin(), onset_methods.end(), std::back_inserter(run.bound_methods));
    const std::size_t takeoff_methods_at = run.bound_methods.size();
    for (std::string& warning : takeoff_warnings) run.warnings.push_back(std::move(warning));
    if (takeoff.declined) {
        run.declined.push_back(DeclinedRule{std::string(records_under(request.takeoff.method_id)),
                                            std::move(*takeoff.declined), "takeoff"});
    }
    std::vector<BoundMethod> takeoff_methods =
        bound_with_operators(request.takeoff.method_id, std::move(takeoff.bound),
                             slots::takeoff::operator_for, request, takeoff_by_hand);
    std::move(takeoff_methods.begin(), takeoff_methods.end(),
              std::back_inserter(run.bound_methods));
    const std::size_t takeoff_methods_end = run.bound_methods.size();

    // 9. Touchdown: as stated, else the return to the plate after takeoff. A
    // stated one outside the recording, or not after takeoff, is refused by
    // each rule that reads it, so the rest of the analysis still stands.
    if (request.touchdown_index) {
        run.touchdown = request.touchdown_index;
    } else if (run.takeoff) {
        run.touchdown = core::return_to_the_plate(signal.samples, *run.takeoff,
                                                  takeoff.threshold_newtons, run.epoch.level);
    }

    // 10, 11. Order of onset and takeoff; the band's width.
    if (run.onset && run.takeoff && *run.onset >= *run.takeoff) {
        run.warnings.emplace_back(
            "onset is at or after takeoff, so every number bounded by onset is meaningless");
    }
    const auto stated_k = request.onset.parameters.find("k");
    const double k = stated_k != request.onset.parameters.end() ? stated_k->second : 5.0;
    run.movement_found = run.onset && run.takeoff && *run.onset < *run.takeoff;

    // 12. Spine landmarks. Each list is read where it is held, before the next is kept.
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
    place_rule(1, run.onset, onset_methods_at, takeoff_methods_at, onset_by_hand.has_value(),
               slots::movement_onset::landmarks_read(request.onset.method_id),
               request.onset.method_id);
    place_rule(2, run.takeoff, takeoff_methods_at, takeoff_methods_end,
               takeoff_by_hand.has_value(),
               slots::takeoff::landmarks_read(request.takeoff.method_id),
               request.takeoff.method_id);
    run.lists.ids.clear();
    run.lists.ids.push_back(request.weighing.method_id);
    place_spine(run.placed, held[0], 0, run.epoch.end, run.lists.kept_ref(run.lists.ids), {});
    const std::string_view touchdown_reads[] = {"takeoff"};
    place_spine(run.placed, held[3], 3, run.touchdown, {},
                request.touchdown_index ? std::span<const std::string_view>{}
                                        : std::span<const std::string_view>(touchdown_reads));

    // 13. Spine defaults and spine metrics.
    run.lists.settle_spine(run.conditioning_ids, run.placed);
    const std::vector<std::string_view> bound_keys = keys_the_request_bound(request);
    std::vector<SpineQuantity>& defaults = run.room.defaults;
    defaults.clear();
    defaults.reserve(spine_quantities().size());
    for (std::size_t position = 0; position < slots::SPINE_DEFAULTS.size(); ++position) {
        run_spine_default(run, position, bound_keys, defaults);
    }
    write_spine_metrics(run, defaults, bound_keys);

    // 14, 15. Derived choices, then the derived phase in table order.
    if (auto refusal = check_derived_choices(request)) return std::move(*refusal);
    run_derived_phase(run);

    // 16 to 19. Regions, globals, levels, signals.
    return respond(run, no_number, k, takeoff.threshold_newtons);
}

}  // namespace tavrolin::analysis
