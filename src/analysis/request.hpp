#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "analysis/vocabulary.hpp"
#include "core/provenance.hpp"
#include "core/refusal.hpp"
#include "registry/declarations.hpp"

namespace tavrolin::analysis {

struct BoundGlobal;

// Keyed by text in byte order; looked up by views without copying.
using NumberMap = std::map<std::string, double, std::less<>>;
using TextMap = std::map<std::string, std::string, std::less<>>;
using NameSet = std::set<std::string, std::less<>>;

// The defaults a registry declares for one entry.
struct EntryDefaults {
    NumberMap parameters;  // every parameter with a numeric default
    TextMap options;       // every parameter with a default key

    // The shared empty defaults of an entry the registry declares nothing for.
    static const EntryDefaults& nothing();
};

// Entry ids hashed from their length and their first and last eight bytes:
// ids of one family share their head, and seldom their tail as well.
struct EntryIdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept;
};
struct EntryIdEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return equal_ids(a, b);
    }
};

// The declared defaults of every method entry of one registry, by entry id.
// Built once per request and shared read-only by all of its choices; each
// choice looks its entry up on every run.
struct DeclaredDefaults {
    std::unordered_map<std::string, EntryDefaults, EntryIdHash, EntryIdEqual> entries;

    // The spine detectors are compositions of operator entries, so their
    // entries also take the operators' defaults, which win over their own.
    static DeclaredDefaults of(const registry::Registry& registry);
    // The defaults of the entry a method records under; never fails.
    static const EntryDefaults& of_entry(const DeclaredDefaults& defaults,
                                         std::string_view method_id);
    // No entry's defaults, made once: for a choice the run makes for itself,
    // which reads no registry's defaults and is never handed out.
    static const std::shared_ptr<const DeclaredDefaults>& none();
};

// A caller's choice for one slot or construct. Default-constructed, it names
// no rule and holds declared defaults of its own, empty.
struct MethodChoice {
    // Placed by hand; for the weighing slot, the first sample of the window.
    std::optional<std::size_t> manual_index;
    std::string method_id;  // empty: no rule named
    NumberMap parameters;
    TextMap options;
    // Where stated values came from, by name; a name in none was typed.
    NameSet recommended;
    NameSet from_registry_default;
    NameSet cited;
    bool method_from_recommendation = false;
    bool method_from_registry_default = false;
    // The preset the choice was adopted from, with the preset values that the
    // caller's own values superseded.
    std::optional<core::PresetAttribution> preset;
    std::shared_ptr<const DeclaredDefaults> declared_defaults =
        std::make_shared<const DeclaredDefaults>();
};

// The weighing slot's choice has the same fields; its hand-placed index is
// the start of the weighing window.
using WeighingChoice = MethodChoice;

inline constexpr double STANDARD_GRAVITY = 9.80665;
// The global a value reads when it rests on the run's gravity.
inline constexpr std::string_view GRAVITY_GLOBAL = "gravity_meters_per_second_squared";

// Every gravity a caller states, for the whole analysis, for one rule or along
// a sweep, passes this one check: a gravity of zero, below zero or without a
// number gives heights of the wrong sign or none at all, so it is refused
// before any work. `parameter` is the name the caller gave it under.
std::optional<core::Refusal> gravity_not_accepted(std::string_view method_id,
                                                  std::string_view parameter, double gravity);

// The first of the numbers stated for a rule, in their order, that is not
// finite (NaN or an infinity): no setting can be one, and one that is would
// reach a rule's sentences as a number it does not have. Refused as the
// stated body mass is, wherever the numbers were stated (by the caller, or in
// a preset read from a folder).
template <class Numbers>
std::optional<core::Refusal> not_finite(std::string_view method_id, const Numbers& numbers) {
    for (const auto& [name, value] : numbers) {
        if (!std::isfinite(value)) {
            return core::Refusal::build(core::RefusalCode::parameter_not_finite, method_id, name,
                                        value, {}, {});
        }
    }
    return std::nullopt;
}

// What one analysis is asked. Assembled once (choices filled, a named preset
// adopted, declared defaults shared), then only read.
struct AnalysisRequest {
    WeighingChoice weighing;
    MethodChoice onset;
    MethodChoice takeoff;
    std::optional<std::size_t> touchdown_index;
    std::optional<double> body_mass_kilograms;
    // Method ids a registry entry backs; `adopt` adds each once.
    std::vector<std::string> registry_backed_ids;
    // Every method id of the registry the request was bound against, in byte
    // order, shared with the registry's views: one copy serves every
    // request; each backs a method as an id of `registry_backed_ids` does.
    std::shared_ptr<const std::vector<std::string>> registry_method_ids;
    double gravity_meters_per_second_squared = STANDARD_GRAVITY;
    std::map<std::string, MethodChoice, std::less<>> derived;
    std::map<std::string, MethodChoice, std::less<>> conditioning;
    core::ParameterSource gravity_source = core::ParameterSource::assumed;

    // Every choice shares these defaults afterwards.
    void declared_from(const std::shared_ptr<const DeclaredDefaults>& defaults);
    void reading(const registry::Registry& registry);
    // Bindings adopted before a refused one stay adopted.
    std::optional<core::Refusal> adopt(const registry::Preset& preset);
    std::vector<BoundGlobal> bound_globals() const;
    bool is_backed(std::string_view method_id) const;
};

// The preset with exactly this id, or the refusal that lists those carried.
std::variant<const registry::Preset*, core::Refusal> preset_named(
    const registry::Registry& registry, std::string_view preset_id);

}  // namespace tavrolin::analysis
