#include "registry/assembly.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>


#include "registry/files.hpp"
#include "registry/preset.hpp"
#include "registry/schema.hpp"
#include "core/text.hpp"

namespace tavrolin::registry {
namespace {

enum class Population { constructs, methods, protocols, presets };

// Decided by the path alone, bytes compared exactly, rows tested in order.
std::optional<Population> population_of(std::string_view path) {
    if (path == "constructs.toml" || path.starts_with("constructs.toml/")) return Population::constructs;
    if (path.starts_with("methods/")) return Population::methods;
    if (path.starts_with("protocols/")) return Population::protocols;
    if (path.starts_with("presets/")) return Population::presets;
    return std::nullopt;
}

// Files entries under their ids; a later entry replaces an earlier one of the
// same id, and the id is noted once per replacement.
template <class Entry>
void file(std::map<std::string, Entry>& map, std::vector<Entry>& entries,
          std::vector<std::string>& duplicates) {
    for (Entry& entry : entries) {
        std::string id = entry.id;
        const auto [at, inserted] = map.insert_or_assign(std::move(id), std::move(entry));
        if (!inserted) duplicates.push_back(at->first);
    }
}

// Reads one source of a population and files what it holds, or says why not.
template <class File, class Entry>
std::optional<ReadError> read_into(std::variant<File, ReadError> read, std::vector<Entry> File::*list,
                                   std::map<std::string, Entry>& map,
                                   std::vector<std::string>& duplicates) {
    if (auto* error = std::get_if<ReadError>(&read)) return std::move(*error);
    file(map, std::get<File>(read).*list, duplicates);
    return std::nullopt;
}

// ---- the folder walk ----

std::optional<std::string> canonical(const std::string& path, int& error) {
    auto resolved = files::canonical(path);
    if (const int* number = std::get_if<int>(&resolved)) {
        error = *number;
        return std::nullopt;
    }
    return std::get<std::string>(std::move(resolved));
}

bool within(std::string_view path, std::string_view folder) {
    if (folder == "/") return path.starts_with('/');
    return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

// The extension rule: the text after the last "." of the name, when that "."
// exists and is not the name's first character, is exactly "toml".
bool has_toml_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "toml";
}

}  // namespace

NamedText pair(const Source& source) { return {source.path, source.text}; }

std::variant<Assembled, AssemblyError> assemble(std::span<const NamedText> sources) {
    Registry registry;
    registry.digest = content_digest(sources);
    std::vector<std::string> duplicates;

    for (const auto& [path, text] : sources) {
        const auto population = population_of(path);
        if (!population) return AssemblyError{AssemblyError::Unowned{std::string(path)}};
        std::optional<ReadError> error;
        switch (*population) {
            case Population::constructs:
                error = read_into(read_construct_file(text), &ConstructFile::construct,
                                  registry.constructs, duplicates);
                break;
            case Population::methods:
                error = read_into(read_method_file(text), &MethodFile::method, registry.methods,
                                  duplicates);
                break;
            case Population::protocols:
                error = read_into(read_protocol_file(text), &ProtocolFile::protocol,
                                  registry.protocols, duplicates);
                break;
            case Population::presets:
                error = read_into(read_preset_file(text), &PresetFile::preset, registry.presets,
                                  duplicates);
                break;
        }
        if (error) return AssemblyError{AssemblyError::Parse{std::string(path), std::move(*error)}};
    }

    if (registry.methods.empty()) return AssemblyError{AssemblyError::NoMethods{}};
    if (!duplicates.empty()) {
        std::vector<Violation> violations;
        for (std::string& id : duplicates) {
            violations.push_back(Violation{std::move(id), violation::DuplicateId{}});
        }
        return AssemblyError{AssemblyError::Duplicates{std::move(violations)}};
    }
    std::vector<Violation> violations = validate(registry);
    return Assembled{std::move(registry), std::move(violations)};
}

std::variant<Assembled, AssemblyError> assemble(std::span<const SourceText> sources) {
    std::vector<NamedText> pairs;
    pairs.reserve(sources.size());
    for (const SourceText& source : sources) pairs.emplace_back(source.path, source.text);
    return assemble(std::span<const NamedText>(pairs));
}

std::string format_violations(const std::vector<Violation>& violations) {
    std::string out;
    for (std::size_t i = 0; i < violations.size(); ++i) {
        if (i > 0) out += '\n';
        out += "  " + text(violations[i]);
    }
    return out;
}

std::variant<std::vector<Source>, RegistryError> read_sources(const std::filesystem::path& root) {
    const std::string& root_text = root.native();
    if (root_text.find('\0') != std::string::npos) {
        return RegistryError{RegistryError::Io{root, std::string(files::nul_in_name)}};
    }
    int error = 0;
    const auto resolved = canonical(root_text, error);
    if (!resolved) return RegistryError{RegistryError::Io{root, files::os_error(error)}};
    const std::string& canonical_root = *resolved;

    std::vector<Source> sources;
    const auto stop = files::walk_files(
        root_text, files::Revisit::stop,
        [&](const std::string& path, const std::string& below,
            std::string_view name) -> std::optional<files::WalkStop> {
            if (!has_toml_extension(name)) return std::nullopt;
            auto read = files::read_regular_file(path, files::ErrorText::numbered, max_source_bytes,
                                                    source_over_limit());
            if (read.index() == 1) {
                return files::WalkStop{files::WalkStop::Kind::visitor, path, std::get<1>(read)};
            }
            std::string& text = std::get<0>(read);
            if (!core::is_utf8(text)) {
                return files::WalkStop{files::WalkStop::Kind::visitor, path,
                                       std::string(files::not_utf8)};
            }
            int link_error = 0;
            const auto real = canonical(path, link_error);
            const bool outside = !real || !within(*real, canonical_root);
            sources.push_back(Source{core::lossy_utf8(below), std::move(text), outside});
            return std::nullopt;
        });
    if (stop) {
        if (stop->kind == files::WalkStop::Kind::cycle) return RegistryError{RegistryError::Cycle{stop->path}};
        return RegistryError{RegistryError::Io{stop->path, stop->text}};
    }
    std::stable_sort(sources.begin(), sources.end(),
                     [](const Source& a, const Source& b) { return a.path < b.path; });
    return sources;
}

}  // namespace tavrolin::registry
