/*
 * Assembles and queries the request side of an analysis. It gathers each registry entry's declared
 * defaults, merged with the defaults of its construct's operator entries, and shares one copy
 * across every choice of a request. It adopts a preset's bindings into the caller's choices while
 * recording which preset values the caller overrode. It also lists the run's globals, looks up
 * presets and checks gravity. Whether a method id is registry-backed is answered first from a
 * per-thread hint table keyed by the address of the id's text, and otherwise by a binary search
 * over the sorted registry ids followed by a scan of the ids adopted from presets.
 */
#include "analysis/request.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>

#include "analysis/address_hints.hpp"
#include "analysis/binding.hpp"
#include "analysis/response.hpp"
#include "registry/registry.hpp"

namespace tavrolin::analysis {
namespace request_cpp {
namespace {

// A movement_onset entry also takes the defaults of each of these operator entries that the
// registry holds.
constexpr std::string_view ONSET_OPERATORS[] = {
    "onset.op.backtrack_to_tolerance",
    "onset.op.backward_offset_fixed",
    "onset.op.crossing_selection",
    "onset.op.direction",
    "onset.op.persistence",
    "onset.op.search_floor",
    "onset.op.search_floor_at_weighing_epoch_end",
    "onset.op.search_upper_bound",
};

constexpr std::string_view TAKEOFF_OPERATORS[] = {
    "takeoff.op.crossing_selection",
    "takeoff.op.residual_comparison",
    "takeoff.op.short_run_handling",
    "takeoff.op.search_floor_at_trial_start",
    "takeoff.op.search_floor_at_weighing_epoch_end",
};

// Any construct other than the two landmarks, including the weighing slot, has no operators and
// gets an empty span.
std::span<const std::string_view> operators_of(std::string_view construct) {
    if (construct == "movement_onset") return ONSET_OPERATORS;
    if (construct == "takeoff") return TAKEOFF_OPERATORS;
    return {};
}

// `insert_or_assign` means a later call overwrites an earlier one, so operator defaults read after
// an entry's own defaults win. A parameter carrying both kinds of default lands in both maps.
void take_defaults(EntryDefaults& into, const registry::Method& entry) {
    for (const registry::Parameter& parameter : entry.parameter) {
        if (parameter.default_key) {
            into.options.insert_or_assign(parameter.name, *parameter.default_key);
        }
        if (parameter.default_) {
            into.parameters.insert_or_assign(parameter.name, *parameter.default_);
        }
    }
}

// The three spine constructs map to fixed slots. Any other construct goes to `derived`, where
// `operator[]` creates an empty choice on first use.
MethodChoice& target_for(AnalysisRequest& request, const std::string& construct) {
    if (construct == "system_weight") return request.weighing;
    if (construct == "movement_onset") return request.onset;
    if (construct == "takeoff") return request.takeoff;
    return request.derived[construct];
}

}  // namespace
}  // namespace request_cpp

const std::shared_ptr<const DeclaredDefaults>& DeclaredDefaults::none() {
    // Made once, on first call, and the same pointer is returned afterwards.
    static const std::shared_ptr<const DeclaredDefaults> empty =
        std::make_shared<const DeclaredDefaults>();
    return empty;
}

std::size_t EntryIdHash::operator()(std::string_view id) const noexcept {
    const std::size_t n = id.size();
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    // Ids of eight or more bytes are read as two words, which overlap when the id is shorter than
    // 16 bytes. Shorter ids are packed byte by byte into `head`, with `tail` left at zero.
    if (n >= 8) {
        head = text_words::word(id.data());
        tail = text_words::word(id.data() + n - 8);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            head = (head << 8) | static_cast<unsigned char>(id[i]);
        }
    }
    // Only `tail` is multiplied, so an id of exactly eight bytes, whose head and tail are the same
    // word, does not cancel to zero under the XOR. The final shift folds the high bits into the
    // low bits that bucket indices use.
    const std::uint64_t mixed = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ n) * 0xBF58476D1CE4E5B9ULL;
    return static_cast<std::size_t>(mixed ^ (mixed >> 31));
}

const EntryDefaults& EntryDefaults::nothing() {
    static const EntryDefaults empty;
    return empty;
}

DeclaredDefaults DeclaredDefaults::of(const registry::Registry& registry) {
    DeclaredDefaults defaults;
    // Every entry, operator entries included, gets a record. Operators missing from the registry
    // are skipped without error.
    for (const auto& [id, entry] : registry.methods) {
        EntryDefaults declared;
        request_cpp::take_defaults(declared, entry);
        for (std::string_view operator_id : request_cpp::operators_of(entry.construct)) {
            const auto found = registry.methods.find(std::string(operator_id));
            if (found != registry.methods.end()) request_cpp::take_defaults(declared, found->second);
        }
        defaults.entries.insert_or_assign(id, std::move(declared));
    }
    return defaults;
}

const EntryDefaults& DeclaredDefaults::of_entry(const DeclaredDefaults& defaults,
                                                std::string_view method_id) {
    // A choice the run makes for itself, or one never read against a
    // registry, declares nothing: no need to find the entry it records under.
    if (defaults.entries.empty()) return EntryDefaults::nothing();
    const auto found = defaults.entries.find(records_under(method_id));
    return found == defaults.entries.end() ? EntryDefaults::nothing() : found->second;
}

void AnalysisRequest::declared_from(const std::shared_ptr<const DeclaredDefaults>& defaults) {
    // Only choices that exist at this call get the shared pointer; a derived or conditioning
    // choice added later keeps its own empty defaults, so this must follow the filling of choices.
    weighing.declared_defaults = defaults;
    onset.declared_defaults = defaults;
    takeoff.declared_defaults = defaults;
    for (auto& [construct, choice] : derived) choice.declared_defaults = defaults;
    for (auto& [construct, choice] : conditioning) choice.declared_defaults = defaults;
}

void AnalysisRequest::reading(const registry::Registry& registry) {
    // Each call builds a fresh table and replaces whatever the choices shared before.
    declared_from(std::make_shared<const DeclaredDefaults>(DeclaredDefaults::of(registry)));
}

std::optional<core::Refusal> AnalysisRequest::adopt(const registry::Preset& preset) {
    for (const registry::PresetBinding& binding : preset.binding) {
        std::vector<std::string> implemented;
        // The refusal lists every method id that is implemented for the binding's construct.
        for (const Binding* row : bindings_for_construct(binding.construct)) {
            implemented.emplace_back(row->method_id);
        }
        if (std::find(implemented.begin(), implemented.end(), binding.method_id) ==
            implemented.end()) {
            return core::Refusal::method_not_implemented(binding.method_id, binding.construct,
                                                         std::move(implemented));
        }

        MethodChoice& target = request_cpp::target_for(*this, binding.construct);
        // A caller who already named another rule for this construct makes the whole preset
        // refused at this binding.
        if (!target.method_id.empty() && target.method_id != binding.method_id) {
            return core::Refusal::name_not_accepted(preset.id, binding.construct, target.method_id,
                                                    {binding.method_id});
        }
        target.method_id = binding.method_id;

        // The caller's own value runs; the preset's is kept as superseded, even
        // when the two agree, so the record shows the preset was overruled.
        core::PresetAttribution attribution;
        attribution.id = preset.id;
        // A preset read from a folder may state nan: refused as a number
        // stated for the rule is.
        if (auto refusal = not_finite(binding.method_id, binding.parameters)) return refusal;
        for (const auto& [name, value] : binding.parameters) {
            // The caller's value stays in force; for example, a caller threshold of 20 against a
            // preset threshold of 25 runs with 20 and records 25 as superseded.
            if (target.parameters.contains(name)) {
                attribution.superseded_parameters.insert_or_assign(name, value);
            } else {
                target.parameters.emplace(name, value);
                target.cited.insert(name);
            }
        }
        for (const auto& [name, text] : binding.options) {
            if (target.options.contains(name)) {
                attribution.superseded_options.insert_or_assign(name, text);
            } else {
                target.options.emplace(name, text);
                target.cited.insert(name);
            }
        }
        target.preset = std::move(attribution);

        // Checking first keeps an id from being added twice when presets repeat a method.
        if (!is_backed(binding.method_id)) registry_backed_ids.push_back(binding.method_id);
    }
    return std::nullopt;
}

std::vector<BoundGlobal> AnalysisRequest::bound_globals() const {
    std::vector<BoundGlobal> globals;
    // Gravity is always listed first, with its recorded source. Body mass and touchdown appear
    // only when stated.
    globals.push_back({"gravity_meters_per_second_squared", gravity_meters_per_second_squared,
                       "meters_per_second_squared", "m/s2", gravity_source});
    if (body_mass_kilograms) {
        globals.push_back({"body_mass_kilograms", *body_mass_kilograms, "kilograms", "kg",
                           core::ParameterSource::stated});
    }
    if (touchdown_index) {
        globals.push_back({"touchdown_index", static_cast<double>(*touchdown_index), "samples",
                           "samples", core::ParameterSource::stated});
    }
    return globals;
}

namespace request_cpp {
namespace {

// The registry id this thread found last for an id text at a given address,
// with the list it was found in: a run asks about the same static ids each
// time, and checking a hint costs less than halving over every id of the
// registry.
constexpr std::size_t BACKED_HINT_BITS = 8;
// 256 slots, indexed by the top eight bits of the hash in `backed_slot`.
constexpr std::size_t BACKED_HINTS = std::size_t{1} << BACKED_HINT_BITS;
// The hints are plain values, read without a check that they were made; the
// list they point into is held apart, and its address tells whether they
// belong to the list asked about.
struct BackedHints {
    const std::vector<std::string>* ids = nullptr;
    AddressHints<const std::string*, BACKED_HINTS> hints;
};
thread_local BackedHints backed_hints{};
// Owning the hinted list keeps it alive while hints point into it, so a new list cannot take its
// address and be mistaken for it.
thread_local std::shared_ptr<const std::vector<std::string>> hinted_ids;

// The first of the two slots an id's hint may be in.
std::size_t backed_slot(std::string_view method_id) {
    // Spread by a multiplication: ids lie a few bytes apart.
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(method_id.data()));
    // The address is XORed with the length and multiplied, and the top eight bits give a slot in 0
    // to 255. The same text stored at another address lands elsewhere and misses the hint.
    return static_cast<std::size_t>(((address ^ method_id.size()) * 0x9E3779B97F4A7C15ULL) >>
                                    (64 - BACKED_HINT_BITS));
}

[[gnu::noinline]] bool in_registry_ids_slowly(
    const std::shared_ptr<const std::vector<std::string>>& ids, std::string_view method_id) {
    // A different list invalidates every hint, so all hints are cleared and the new list is owned.
    if (backed_hints.ids != ids.get()) {
        hinted_ids = ids;
        backed_hints.ids = ids.get();
        backed_hints.hints = {};
    }
    // The binary search needs the ids sorted by ByteOrderLess, the byte order in which
    // `registry_method_ids` is kept.
    const auto found = std::lower_bound(ids->begin(), ids->end(), method_id, ByteOrderLess());
    if (found == ids->end() || !equal_ids(*found, method_id)) return false;
    keep_hint(backed_hints.hints, backed_slot(method_id), method_id, &*found, false);
    return true;
}

// Whether this thread found the id among these registry ids last time.
bool hinted_in_registry_ids(const std::vector<std::string>* ids, std::string_view method_id) {
    if (backed_hints.ids != ids) return false;
    const AddressHint<const std::string*>* hint =
        hint_given(backed_hints.hints, backed_slot(method_id), method_id);
    // A hint counts only if it belongs to this list and its found string still equals the id.
    return hint != nullptr && hint->found != nullptr &&
           hint_holds(*hint, method_id, [&] { return equal_ids(*hint->found, method_id); });
}

[[gnu::noinline]] bool backed_slowly(const AnalysisRequest& request, std::string_view method_id) {
    if (request.registry_method_ids &&
        in_registry_ids_slowly(request.registry_method_ids, method_id)) {
        return true;
    }
    // Ids adopted from presets are scanned linearly, after the registry list.
    return std::any_of(request.registry_backed_ids.begin(), request.registry_backed_ids.end(),
                       [method_id](const std::string& id) { return equal_ids(id, method_id); });
}

}  // namespace
}  // namespace request_cpp

bool AnalysisRequest::is_backed(std::string_view method_id) const {
    // The hint path applies only to the registry list; a miss there still takes the full search.
    if (registry_method_ids && request_cpp::hinted_in_registry_ids(registry_method_ids.get(), method_id)) {
        return true;
    }
    return request_cpp::backed_slowly(*this, method_id);
}

std::variant<const registry::Preset*, core::Refusal> preset_named(
    const registry::Registry& registry, std::string_view preset_id) {
    const auto found = registry.presets.find(std::string(preset_id));
    if (found != registry.presets.end()) return &found->second;
    std::vector<std::string> carried;
    carried.reserve(registry.presets.size());
    // On a miss, every carried preset id is listed, in the registry map's order.
    for (const auto& [id, preset] : registry.presets) carried.push_back(id);
    return core::Refusal::preset_not_shipped(preset_id, std::move(carried));
}

std::optional<core::Refusal> gravity_not_accepted(std::string_view method_id,
                                                  std::string_view parameter, double gravity) {
    // `isfinite` rejects NaN and both infinities, so 0, -9.81, infinity and NaN are all refused,
    // while 9.81 passes.
    if (std::isfinite(gravity) && gravity > 0.0) return std::nullopt;
    return core::Refusal::value_not_accepted(method_id, parameter, gravity,
                                             {"a finite gravity above zero"});
}

}  // namespace tavrolin::analysis
