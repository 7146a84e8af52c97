// A registry folder laid out from the input and loaded the way `batch` and
// Registry.load(path) load one.

#include "folder.hpp"
#include "registry/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrolin;
    // These are the names the input may lay out. They mix files of each population with a nested
    // methods path, a VERSION file and a plain text file.
    static constexpr std::string_view typical[] = {
        "constructs.toml", "VERSION",         "methods/a.toml",   "methods/b.toml",
        "presets/p.toml",  "protocols/q.toml", "methods/x/c.toml", "notes.txt",
    };
    fuzz::Input in(data, size);
    const auto root = fuzz::scratch_folder("registry_folder");
    fuzz::unpack(in, root, typical);

    // Loading yields either a RegistryError, whose message must be a sentence, or a Registry.
    auto loaded = registry::Registry::load(root);
    if (auto* error = std::get_if<registry::RegistryError>(&loaded)) {
        fuzz::expect_sentence(error->message(), "a registry error");
    } else {
        const auto& registry = std::get<registry::Registry>(loaded);
        // A registry that loads must hold at least one method.
        FUZZ_EXPECT(!registry.methods.empty(), "a registry without methods loaded");
        // The declared version is optional. When present, it must be non-empty and a sentence.
        if (registry.declared_version) {
            FUZZ_EXPECT(!registry.declared_version->empty(), "an empty declared version");
            fuzz::expect_sentence(*registry.declared_version, "a declared version");
        }
    }
    return 0;
}
