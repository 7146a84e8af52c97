#pragma once

// The registry from Python: a loaded registry, its method entries and the
// methods bound from them, its presets, and the record views they hand out.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/request_building.hpp"
#include "core/provenance.hpp"
#include "python/classes.hpp"
#include "python/ref.hpp"
#include "registry/registry.hpp"

namespace tavrolin::python {

// The version the module stamps on the registry compiled into it.
inline constexpr std::string_view compiled_in_declared_version = "2026-07-25";

// Assembles the compiled-in sources afresh (nothing is cached) and stamps
// the declared version, or says why they do not make a registry.
std::variant<registry::Registry, registry::RegistryError> registry_this_build_carries();

using analysis::RegistryIdentity;

// The Python Registry: an assembled registry and the version the caller
// pinned when loading it.
struct RegistryObject {
    registry::Registry assembled;
    std::optional<std::string> version;
    // Built once when the registry is loaded; every view handed out shares it.
    RegistryIdentity shared_identity;

    static RegistryObject of(registry::Registry assembled, std::optional<std::string> version);
    const RegistryIdentity& identity() const { return shared_identity; }
};

// One method record with the identity of its registry.
struct MethodEntry {
    registry::Method record;
    RegistryIdentity identity;

    // Whether the binding table holds a spine row for this entry's id.
    bool implemented() const;
};

// A method entry with its parameter values fixed. Each list is in byte
// order of the parameter names; a parameter is in at most one of `numbers`
// and `names`.
struct BoundMethod {
    MethodEntry entry;
    std::vector<std::pair<std::string, double>> numbers;
    std::vector<std::pair<std::string, std::string>> names;  // (parameter, key of a named value)
    std::vector<std::string> defaulted;    // bound from the registry's default
    std::vector<std::string> unpublished;  // bound to a number the entry does not publish
};

// One preset record with the identity of its registry.
struct Preset {
    registry::Preset record;
    RegistryIdentity identity;
};

// The sizes of a registry's four populations.
struct Census {
    std::size_t constructs = 0;
    std::size_t computation_entries = 0;
    std::size_t protocol_entries = 0;
    std::size_t preset_entries = 0;
};

template <>
const ClassSpec& class_spec<RegistryObject>();
template <>
const ClassSpec& class_spec<MethodEntry>();
template <>
const ClassSpec& class_spec<BoundMethod>();
template <>
const ClassSpec& class_spec<Preset>();
template <>
const ClassSpec& class_spec<registry::Parameter>();
template <>
const ClassSpec& class_spec<registry::Citation>();
template <>
const ClassSpec& class_spec<registry::Bias>();
template <>
const ClassSpec& class_spec<registry::Failure>();
template <>
const ClassSpec& class_spec<registry::Disagreement>();
template <>
const ClassSpec& class_spec<registry::Gui>();
template <>
const ClassSpec& class_spec<registry::Construct>();
template <>
const ClassSpec& class_spec<Census>();

// Adds the classes of this family, in registration order.
int register_registry_classes(PyObject* module);

}  // namespace tavrolin::python
