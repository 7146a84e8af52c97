#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "registry/compiled_in.hpp"
#include "core/digest.hpp"
#include "registry/read_error.hpp"
#include "registry/registry.hpp"
#include "registry/validate.hpp"

namespace tavrolin::registry {

// One registry source read from a folder: its path relative to the root, with
// "/" between components, and its whole text.
struct Source {
    // As text, each byte sequence that is not UTF-8 replaced by U+FFFD: what
    // the population is told from and the digest covers.
    std::string path;
    std::string text;
    // Reached through a link that leads out of the registry root: messages
    // must not quote its text.
    bool outside_root = false;
    // The same path's own bytes: what a message names, as two names that
    // share their text are two files.
    std::string native{};
};

// The source as the (path, text) pair assembly works on, borrowing both.
NamedText pair(const Source& source);

// Why assembly refused its sources: the source at `index`, in the order
// given, where one is named.
struct AssemblyError {
    struct Parse {
        std::string path;
        ReadError error;
        std::size_t index = 0;
    };
    struct Unowned {
        std::string path;
        std::size_t index = 0;
    };
    struct NoMethods {};
    struct Duplicates {
        std::vector<Violation> violations;
    };

    std::variant<Parse, Unowned, NoMethods, Duplicates> kind;
};

// A registry that assembled, with what validation found in it. Callers never
// use a registry that came with violations.
struct Assembled {
    Registry registry;
    std::vector<Violation> violations;
};

// Digests every source, reads each into the population its path names (the
// first faulty source ends it), files entries by id, and either refuses
// (no methods, ids filed twice) or validates. The declared version is left
// empty.
std::variant<Assembled, AssemblyError> assemble(std::span<const NamedText> sources);
// The same over the compiled-in table (compiled_in_sources()).
std::variant<Assembled, AssemblyError> assemble(std::span<const SourceText> sources);

// Each violation's text behind two blanks, one to a line, no line feed at
// either end.
std::string format_violations(const std::vector<Violation>& violations);

// Every source beneath `root` whose name ends in the extension "toml", sorted
// by relative path in byte order.
std::variant<std::vector<Source>, RegistryError> read_sources(const std::filesystem::path& root);

}  // namespace tavrolin::registry
