// One registry source: the first byte names its population, the rest is its
// text. A source that reads is also assembled on its own.

#include "input.hpp"
#include "registry/assembly.hpp"
#include "registry/preset.hpp"
#include "registry/schema.hpp"

namespace {

using namespace tavrolin;

// Returns whether the read succeeded. On failure, the error's message, its rendering and the
// rendering with its text withheld must each be a sentence.
template <class File>
bool expect_read(const std::variant<File, registry::ReadError>& read) {
    if (const auto* error = std::get_if<registry::ReadError>(&read)) {
        fuzz::expect_sentence(error->message, "a source's read error");
        fuzz::expect_sentence(registry::render(*error), "a rendered read error");
        fuzz::expect_sentence(registry::render(registry::withhold_text(*error)),
                              "a rendered read error without its text");
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    static constexpr const char* paths[] = {"constructs.toml", "methods/m.toml", "protocols/p.toml",
                                            "presets/p.toml"};
    // The index 0 to 3 picks both the reader in the switch below and the path in paths. The two
    // orders must stay in step: constructs, methods, protocols, presets.
    const std::size_t population = in.below(4);
    const std::string text(in.rest());
    // A folder's source that is not UTF-8 is refused before it is read.
    if (!core::is_utf8(text)) return 0;
    bool read = false;
    switch (population) {
        case 0: read = expect_read(registry::read_construct_file(text)); break;
        case 1: read = expect_read(registry::read_method_file(text)); break;
        case 2: read = expect_read(registry::read_protocol_file(text)); break;
        // Index 3 falls through to default and reads a preset file.
        default: read = expect_read(registry::read_preset_file(text)); break;
    }
    if (!read) return 0;

    // Only a source that reads is assembled, alone and under its population's path, as a span of
    // one.
    const registry::NamedText source{paths[population], text};
    auto assembled = registry::assemble(std::span<const registry::NamedText>(&source, 1));
    if (auto* done = std::get_if<registry::Assembled>(&assembled)) {
        // "content-" is 8 characters, so a valid digest carries 16 more after it.
        FUZZ_EXPECT(done->registry.digest.starts_with("content-") && done->registry.digest.size() == 24,
                    "a digest of another form");
        for (const auto& violation : done->violations) {
            fuzz::expect_sentence(registry::text(violation), "a violation");
        }
    } else {
        const auto& refused = std::get<registry::AssemblyError>(assembled);
        // Only the Duplicates kind of refusal has its violations formatted and checked. Other
        // kinds pass unchecked.
        if (const auto* duplicates = std::get_if<registry::AssemblyError::Duplicates>(&refused.kind)) {
            fuzz::expect_sentence(registry::format_violations(duplicates->violations), "violations");
        }
    }
    return 0;
}
