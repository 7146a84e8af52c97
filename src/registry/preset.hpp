#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "registry/read_error.hpp"
#include "registry/schema.hpp"
#include "registry/validate.hpp"

namespace tavrolin::registry {

struct Registry;

// One construct that a published pipeline fills.
struct PresetBinding {
    std::string construct;
    std::string method_id;
    std::map<std::string, double> parameters;
    std::map<std::string, std::string> options;
    std::optional<std::string> composed_from;
    std::optional<std::string> note;
    bool operator==(const PresetBinding&) const = default;
};

// One published analysis pipeline.
struct Preset {
    std::string id;
    std::string title;
    std::string description;
    std::vector<PresetBinding> binding;
    std::vector<Citation> citation;
    std::vector<std::string> states_nothing_about;
    bool operator==(const Preset&) const = default;
};

// The root table of a source under presets/.
struct PresetFile {
    std::vector<Preset> preset;
};

std::variant<PresetFile, ReadError> read_preset_file(std::string_view text);

namespace preset {

// The findings against the registry's presets, presets in id order: a preset
// without citation, silence about constructs that do not exist, constructs
// bound twice, and bindings whose entry is missing or measures another
// construct.
std::vector<Violation> validate(const Registry& registry);

}  // namespace preset

}  // namespace tavrolin::registry
