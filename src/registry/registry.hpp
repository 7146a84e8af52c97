#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "registry/preset.hpp"
#include "registry/read_error.hpp"
#include "registry/schema.hpp"
#include "registry/validate.hpp"

namespace tavrolin::registry {

// The most bytes one registry source may hold; a larger file is refused as it
// is read, before any of it is kept. The compiled-in sources hold about half a
// megabyte together.
inline constexpr std::size_t max_source_bytes = std::size_t{64} << 20;
// Why a source over that bound is not read, as the "reading" error shows it.
std::string source_over_limit();

// A VERSION file holding more bytes than this declares no version: a version
// is a short label, and the file is read only this far.
inline constexpr std::size_t max_version_bytes = 4096;

// Why a registry cannot be loaded. Its message is the text every caller shows.
struct RegistryError {
    struct Io {
        std::filesystem::path path;
        std::string error;  // the file-system error's text
    };
    struct Parse {
        std::filesystem::path path;
        ReadError error;
    };
    struct Invalid {
        std::vector<Violation> violations;
    };
    struct NoRegistry {
        std::filesystem::path path;
        std::string reason;
    };
    struct Unowned {
        std::filesystem::path path;
    };
    struct Cycle {
        std::filesystem::path path;
    };

    std::variant<Io, Parse, Invalid, NoRegistry, Unowned, Cycle> kind;

    std::string message() const;
};

// The assembled registry: the digest of its sources, the version it declares
// of itself (set by whoever loaded it), and its four populations, each keyed
// by id in byte order. Nothing changes it once it is handed on.
struct Registry {
    std::string digest;
    std::optional<std::string> declared_version;
    std::map<std::string, Construct> constructs;
    std::map<std::string, Method> methods;
    std::map<std::string, Protocol> protocols;
    std::map<std::string, Preset> presets;

    bool operator==(const Registry&) const = default;

    // Reads, assembles and validates the registry folder at `root`, and
    // stamps it with the version its VERSION file declares.
    static std::variant<Registry, RegistryError> load(const std::filesystem::path& root);
};

// The trimmed text of the VERSION file directly under `root`; none when it is
// missing, unreadable, not UTF-8, not a regular file, longer than
// max_version_bytes, or blank.
std::optional<std::string> declared_version(const std::filesystem::path& root);

}  // namespace tavrolin::registry
