// The cost of one save of a plate-sized file: renamed into place, named
// directly or through a symbolic link; and of one save of a plate through the
// plate store, which reads the plate it replaces too. Not a test: `make bench`
// builds it (target file_writes, in build/bench) and runs it; count its
// instructions per write with
//
//   perf stat -e instructions:u build/bench/file_writes [writes] [folder] [kind]
//
// twice with different writes (default 2000 of each kind), the difference
// divided by the difference in writes; `kind` (renamed, linked or plate)
// runs one kind alone. The folder (default: a new one under /tmp) is removed
// after.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>

#include <unistd.h>

#include "core/acquisition.hpp"
#include "core/files.hpp"
#include "core/plate_store.hpp"

namespace fs = std::filesystem;
namespace files = tavrolin::core::files;

int main(int argc, char** argv) {
    const int writes = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::string pattern = (fs::path(argc > 2 ? argv[2] : "/tmp") / "tavrolin-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path folder = pattern;
    // A plate's TOML is a few hundred bytes to a few kilobytes.
    std::string text;
    for (int line = 0; text.size() < 3000; ++line) text += "key_" + std::to_string(line) + " = 0.123456789\n";
    const fs::path renamed = folder / "renamed.toml";
    const fs::path linked = folder / "linked.toml";
    if (files::replace_whole(renamed.string(), text) || files::replace_whole((folder / "target.toml").string(), text)) {
        return 1;
    }
    fs::create_symlink("target.toml", linked);
    const std::string kind = argc > 3 ? argv[3] : "";
    for (const fs::path& file : {renamed, linked}) {
        if (!kind.empty() && file.stem() != kind) continue;
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < writes; ++k) {
            text[k % 64] = static_cast<char>('a' + k % 26);
            if (files::replace_whole(file.string(), text)) return 1;
        }
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        std::printf("%-14s %6d writes, %8.1f us each\n", file.filename().c_str(), writes, took.count() / writes);
    }
    if (kind.empty() || kind == "plate") {
        const tavrolin::core::plate_store::Folder plates = folder / "plates";
        tavrolin::core::Acquisition block;
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < writes; ++k) {
            tavrolin::core::set_member(block, "firmware_version", std::to_string(k));
            const auto saved = tavrolin::core::plate_store::write("plate", block, plates);
            if (!std::holds_alternative<tavrolin::core::plate_store::Written>(saved)) return 1;
        }
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        std::printf("%-14s %6d writes, %8.1f us each\n", "plate.toml", writes, took.count() / writes);
    }
    fs::remove_all(folder);
    return 0;
}
