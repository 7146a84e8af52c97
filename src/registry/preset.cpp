/*
 * Reads the preset sources into PresetFile records and checks the assembled registry's presets.
 * Each read_value overload hands its record and member table to read_record, and read_preset_file
 * reads a whole text as one PresetFile. preset::validate walks registry.presets against
 * registry.constructs and registry.methods, collecting every finding rather than stopping at the
 * first.
 */
#include "registry/preset.hpp"

#include <set>

#include "registry/record_reader.hpp"
#include "registry/registry.hpp"

namespace tavrolin::registry {

// Declared ahead of the member tables, whose members hold records of these types.
Outcome read_value(toml::node& value, PresetBinding& into);
Outcome read_value(toml::node& value, Preset& into);
Outcome read_value(toml::node& value, PresetFile& into);

namespace preset_cpp {
namespace {

constexpr Member<PresetBinding> binding_members[] = {
    required<&PresetBinding::construct>("construct"),
    required<&PresetBinding::method_id>("method_id"),
    member<&PresetBinding::parameters>("parameters"),
    member<&PresetBinding::options>("options"),
    member<&PresetBinding::composed_from>("composed_from"),
    member<&PresetBinding::note>("note"),
};

constexpr Member<Preset> preset_members[] = {
    required<&Preset::id>("id"),
    required<&Preset::title>("title"),
    required<&Preset::description>("description"),
    member<&Preset::binding>("binding"),
    member<&Preset::citation>("citation"),
    member<&Preset::states_nothing_about>("states_nothing_about"),
};

constexpr Member<PresetFile> preset_file_members[] = {
    member<&PresetFile::preset>("preset"),
};

}  // namespace
}  // namespace preset_cpp

Outcome read_value(toml::node& value, PresetBinding& into) {
    return read_record(value, into, "PresetBinding", std::span<const Member<PresetBinding>>(preset_cpp::binding_members));
}
Outcome read_value(toml::node& value, Preset& into) {
    return read_record(value, into, "Preset", std::span<const Member<Preset>>(preset_cpp::preset_members));
}
Outcome read_value(toml::node& value, PresetFile& into) {
    return read_record(value, into, "PresetFile", std::span<const Member<PresetFile>>(preset_cpp::preset_file_members));
}

std::variant<PresetFile, ReadError> read_preset_file(std::string_view text) {
    return read_document<PresetFile>(text);
}

namespace preset {

// Findings go into one list, preset after preset in the map's id order, each tagged with the
// preset's id; nothing stops early, so one preset can add several.
std::vector<Violation> validate(const Registry& registry) {
    std::vector<Violation> found;
    for (const auto& [id, preset] : registry.presets) {
        const auto report = [&](ViolationKind kind) { found.push_back({id, std::move(kind)}); };

        if (preset.citation.empty()) report(violation::PresetWithoutCitation{id});

        for (const std::string& construct : preset.states_nothing_about) {
            if (!registry.constructs.contains(construct)) {
                report(violation::SilentConstructNotFound{id, construct});
            }
        }

        // Constructs seen so far in this preset: each binding after the first for a construct adds
        // one RepeatedBindingConstruct, so three bindings of construct "a" report two, and a
        // repeated binding is still checked against its entry below.
        std::set<std::string> bound;
        for (const PresetBinding& binding : preset.binding) {
            if (!bound.insert(binding.construct).second) {
                report(violation::RepeatedBindingConstruct{id, binding.construct});
            }
            // A method the engine composes onto an entry is checked as that entry.
            const std::string& entry = binding.composed_from ? *binding.composed_from : binding.method_id;
            // Example: a binding {construct "a", method_id "m2", composed_from "m1"} looks up
            // "m1"; with no method "m1" it reports BoundEntryNotFound for "m1", and if "m1"
            // measures "b" it reports BindingConstructMismatch naming "m1", "a" and "b".
            const auto method = registry.methods.find(entry);
            if (method == registry.methods.end()) {
                report(violation::BoundEntryNotFound{id, entry});
            } else if (method->second.construct != binding.construct) {
                report(violation::BindingConstructMismatch{id, entry, binding.construct,
                                                           method->second.construct});
            }
        }
    }
    return found;
}

}  // namespace preset

}  // namespace tavrolin::registry
