/*
 * Loads a registry folder in a fixed order: it checks that the root names a directory, reads the
 * sources under it, hands their names and texts to assembly, and stops at the first refusal, which
 * it turns into a RegistryError. A local visitor maps each kind of assembly refusal back to the
 * source it names, by that source's index in the list that was read. Only after assembly and
 * validation both succeed is the registry stamped with the version from its VERSION file.
 * RegistryError::message uses a second visitor to render each error kind as the text callers show.
 */
#include "registry/registry.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>

#include "core/assert.hpp"
#include "core/text.hpp"
#include "registry/assembly.hpp"
#include "registry/files.hpp"

namespace tavrolin::registry {
namespace registry_cpp {
namespace {

// Every message that names a path passes the path's native bytes through core::visible_bytes
// first.
std::string shown(const std::filesystem::path& path) { return core::visible_bytes(path.native()); }

// There is one overload for each alternative of RegistryError::kind, and std::visit needs all of
// them, so a kind added to that variant will not compile until it gets an overload here.
struct Message {
    std::string operator()(const RegistryError::Io& e) const {
        return "reading " + shown(e.path) + ": " + e.error;
    }
    std::string operator()(const RegistryError::Parse& e) const {
        return "parsing " + shown(e.path) + ": " + render(e.error);
    }
    // The count comes before the list. For example, two violations give "registry failed
    // validation with 2 violation(s):" followed by a new line and the format_violations text.
    std::string operator()(const RegistryError::Invalid& e) const {
        return "registry failed validation with " + std::to_string(e.violations.size()) +
               " violation(s):\n" + format_violations(e.violations);
    }
    std::string operator()(const RegistryError::NoRegistry& e) const {
        return "no registry at " + shown(e.path) + ": " + e.reason;
    }
    std::string operator()(const RegistryError::Unowned& e) const {
        return "no population owns " + shown(e.path) +
               ": entries live in constructs.toml, methods/, protocols/ or presets/";
    }
    std::string operator()(const RegistryError::Cycle& e) const {
        return "a link under the registry root leads back to " + shown(e.path);
    }
};

// Wraps the root and the reason. It is used for every refusal that concerns the root itself,
// including the "no methods" refusal that the assembly visitor produces.
RegistryError no_registry(const std::filesystem::path& root, std::string reason) {
    return RegistryError{RegistryError::NoRegistry{root, std::move(reason)}};
}

}  // namespace
}  // namespace registry_cpp

std::string RegistryError::message() const { return std::visit(registry_cpp::Message{}, kind); }

// Shifting right by 20 turns bytes into whole MiB: 64 << 20 bytes gives "64 MiB". A bound that is
// not a whole number of MiB would show rounded down.
std::string source_over_limit() {
    return "the file is larger than " + std::to_string(max_source_bytes >> 20) +
           " MiB, the most a registry source may hold";
}

std::variant<Registry, RegistryError> Registry::load(const std::filesystem::path& root) {
    const std::string& root_text = root.native();
    // The path reaches stat as a C string, which would end at the first NUL and so name a
    // different path. A NUL is therefore refused before stat is called.
    if (root_text.find('\0') != std::string::npos) return registry_cpp::no_registry(root, std::string(files::nul_in_name));
    struct stat info {};
    // errno is read straight after the failing call, before anything else can overwrite it.
    if (::stat(root_text.c_str(), &info) != 0) return registry_cpp::no_registry(root, files::os_error(errno));
    if (!S_ISDIR(info.st_mode)) {
        return registry_cpp::no_registry(root, "that path is a file, and a registry is a directory");
    }

    auto read = read_sources(root);
    // A failure from reading the sources is returned as it is. load itself builds no Io or Cycle
    // error.
    if (auto* failure = std::get_if<RegistryError>(&read)) return std::move(*failure);
    const std::vector<Source>& sources = std::get<std::vector<Source>>(read);

    // The pairs keep the order of the sources, so an index that assembly reports also indexes
    // sources. Map::source relies on this.
    std::vector<NamedText> pairs;
    pairs.reserve(sources.size());
    for (const Source& source : sources) pairs.push_back(pair(source));

    auto assembled = assemble(std::span<const NamedText>(pairs));
    if (auto* refused = std::get_if<AssemblyError>(&assembled)) {
        // Declared inside load so it can hold references to root and sources; both outlive the
        // visit, which finishes inside this return. Each overload takes its alternative by
        // non-const reference and moves errors or violations out of it, since the refusal is not
        // used afterwards.
        struct Map {
            const std::filesystem::path& root;
            const std::vector<Source>& sources;
            // The source assembly refused, by its own bytes under the root.
            const Source& source(std::size_t index) const {
                TAVROLIN_ASSERT(index < sources.size(), "assembly refused a source it was not given");
                return sources[index];
            }
            // Joins the root's native text with the source's native name, so the message names the
            // file as it is reached from the root.
            std::filesystem::path under_root(const Source& source) const {
                return files::join(root.native(), source.native);
            }
            RegistryError operator()(AssemblyError::Parse& e) const {
                // The text of a file reached through a link out of the root is
                // not the registry's to show.
                const Source& refused = source(e.index);
                // The path is shown in both cases; only the text of the parse error is withheld.
                return RegistryError{RegistryError::Parse{
                    under_root(refused), refused.outside_root ? withhold_text(e.error) : std::move(e.error)}};
            }
            RegistryError operator()(AssemblyError::Unowned& e) const {
                return RegistryError{RegistryError::Unowned{under_root(source(e.index))}};
            }
            // A folder without methods is reported against the root, not against any single file.
            RegistryError operator()(AssemblyError::NoMethods&) const {
                return registry_cpp::no_registry(root, "the directory holds no methods");
            }
            // Duplicates are reported in the same Invalid form that violations found during
            // validation use below.
            RegistryError operator()(AssemblyError::Duplicates& e) const {
                return RegistryError{RegistryError::Invalid{std::move(e.violations)}};
            }
        };
        return std::visit(Map{root, sources}, refused->kind);
    }
    Assembled& result = std::get<Assembled>(assembled);
    if (!result.violations.empty()) {
        return RegistryError{RegistryError::Invalid{std::move(result.violations)}};
    }
    // The version is stamped only on a registry that has been accepted. A missing or unusable
    // VERSION leaves it empty and does not fail the load.
    result.registry.declared_version = registry::declared_version(root);
    return std::move(result.registry);
}

// Any outcome of the read other than its first alternative (the file's text) counts as no version,
// and the error itself is dropped. For example, a file holding "  1.2" plus a new line gives
// "1.2", and a file holding only white space gives none.
std::optional<std::string> declared_version(const std::filesystem::path& root) {
    auto read = files::read_regular_file(files::join(root.native(), "VERSION"), files::ErrorText::numbered,
                                         max_version_bytes);
    if (read.index() != 0) return std::nullopt;
    const std::string& text = std::get<0>(read);
    if (!core::is_utf8(text)) return std::nullopt;
    const std::string_view trimmed = core::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace tavrolin::registry
