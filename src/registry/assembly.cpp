#include "registry/assembly.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "registry/files.hpp"
#include "registry/preset.hpp"
#include "registry/schema.hpp"
#include "core/text.hpp"

namespace tavrolin::registry {
namespace assembly_cpp {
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

// What reading one source gave, before anything of it is filed: the
// population its path names (none: nothing was read), the records or the
// fault, or what was thrown while reading it.
struct Reading {
    std::optional<Population> population;
    std::variant<std::monostate, ConstructFile, MethodFile, ProtocolFile, PresetFile, ReadError> read;
    std::exception_ptr thrown;
};

template <class File>
void keep(Reading& reading, std::variant<File, ReadError> read) {
    std::visit([&reading](auto& value) { reading.read = std::move(value); }, read);
}

// Reads one source on its own: it depends on nothing but the source.
void read_one(const NamedText& source, Reading& reading) {
    try {
        reading.population = population_of(source.first);
        if (!reading.population) return;
        const std::string_view text = source.second;
        switch (*reading.population) {
            case Population::constructs: keep(reading, read_construct_file(text)); break;
            case Population::methods: keep(reading, read_method_file(text)); break;
            case Population::protocols: keep(reading, read_protocol_file(text)); break;
            case Population::presets: keep(reading, read_preset_file(text)); break;
        }
    } catch (...) {
        reading.thrown = std::current_exception();
    }
}

bool ends_assembly(const Reading& reading) {
    return reading.thrown || !reading.population || std::holds_alternative<ReadError>(reading.read);
}

// Reads every source in table order on the calling thread, and digests them
// all into `digest`. Once a source ends assembly (unowned, faulty or
// throwing), sources after it are left unread, since assembly never looks at
// them.
std::vector<Reading> read_all(std::span<const NamedText> sources, std::string& digest) {
    std::vector<Reading> readings(sources.size());
    digest = content_digest(sources);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        read_one(sources[i], readings[i]);
        if (ends_assembly(readings[i])) break;
    }
    return readings;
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
}  // namespace assembly_cpp

NamedText pair(const Source& source) { return {source.path, source.text}; }

std::variant<Assembled, AssemblyError> assemble(std::span<const NamedText> sources) {
    Registry registry;
    std::vector<assembly_cpp::Reading> readings = assembly_cpp::read_all(sources, registry.digest);
    std::vector<std::string> duplicates;

    for (std::size_t i = 0; i < sources.size(); ++i) {
        assembly_cpp::Reading& reading = readings[i];
        if (reading.thrown) std::rethrow_exception(reading.thrown);
        const std::string_view path = sources[i].first;
        if (!reading.population) return AssemblyError{AssemblyError::Unowned{std::string(path), i}};
        if (auto* error = std::get_if<ReadError>(&reading.read)) {
            return AssemblyError{AssemblyError::Parse{std::string(path), std::move(*error), i}};
        }
        struct File {
            Registry& registry;
            std::vector<std::string>& duplicates;
            void operator()(ConstructFile& f) const { assembly_cpp::file(registry.constructs, f.construct, duplicates); }
            void operator()(MethodFile& f) const { assembly_cpp::file(registry.methods, f.method, duplicates); }
            void operator()(ProtocolFile& f) const { assembly_cpp::file(registry.protocols, f.protocol, duplicates); }
            void operator()(PresetFile& f) const { assembly_cpp::file(registry.presets, f.preset, duplicates); }
            void operator()(ReadError&) const {}
            void operator()(std::monostate) const {}
        };
        std::visit(File{registry, duplicates}, reading.read);
        // What is filed is no longer needed here; freeing it as we go keeps
        // one copy of the records alive, not two.
        reading.read = std::monostate{};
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
    const auto resolved = assembly_cpp::canonical(root_text, error);
    if (!resolved) return RegistryError{RegistryError::Io{root, files::os_error(error)}};
    const std::string& canonical_root = *resolved;

    std::vector<Source> sources;
    const auto stop = files::walk_files(
        root_text, files::Revisit::stop,
        [&](const std::string& path, const std::string& below,
            std::string_view name) -> std::optional<files::WalkStop> {
            if (!assembly_cpp::has_toml_extension(name)) return std::nullopt;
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
            const auto real = assembly_cpp::canonical(path, link_error);
            const bool outside = !real || !assembly_cpp::within(*real, canonical_root);
            sources.push_back(Source{core::lossy_utf8(below), std::move(text), outside, below});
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
