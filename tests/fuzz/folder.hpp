#pragma once

// A folder laid out from the input: a small archive of entries, each a kind
// byte, a name and a content. Kinds: a file, a folder, a link, a FIFO, or a
// file under one of the names the caller finds typical. Names stay inside the
// folder; links lead inside it, back to it, to a device, or nowhere.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "input.hpp"

namespace tavrolin::fuzz {

inline std::string entry_name(Input& in) {
    std::string raw = in.text(24);
    std::string name;
    std::string component;
    const auto close = [&] {
        // assign() rather than = "_": GCC 12 warns falsely (-Wrestrict) on the latter here.
        if (component.empty() || component == "." || component == "..") component.assign(1, '_');
        if (!name.empty()) name += '/';
        name += component;
        component.clear();
    };
    for (const char c : raw) {
        if (c == '/') {
            close();
        } else {
            component += c == '\0' ? '_' : c;
        }
    }
    close();
    return name;
}

inline void unpack(Input& in, const std::filesystem::path& root,
                   std::span<const std::string_view> typical_names, int most = 24) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (int entry = 0; entry < most && !in.empty(); ++entry) {
        const std::uint8_t kind = in.byte() % 8;
        std::string name = kind >= 4 && !typical_names.empty()
                               ? std::string(typical_names[in.below(typical_names.size())])
                               : entry_name(in);
        const fs::path path = root / name;
        // A name taken already stays as it is: writing into a pipe made
        // before would block the harness itself.
        if (fs::symlink_status(path, ignored).type() != fs::file_type::not_found) continue;
        fs::create_directories(path.parent_path(), ignored);
        switch (kind) {
            case 1: fs::create_directories(path, ignored); break;
            case 2: {
                std::string target;
                switch (in.byte() % 5) {
                    case 0: target = "."; break;
                    case 1: target = ".."; break;
                    case 2: target = "/dev/zero"; break;
                    case 3: target = "absent"; break;
                    default: target = entry_name(in); break;
                }
                fs::create_symlink(target, path, ignored);
                break;
            }
            case 3: ::mkfifo(path.c_str(), 0600); break;
            default: {
                const std::string content = in.text(1024);
                std::ofstream(path, std::ios::binary)
                    .write(content.data(), static_cast<std::streamsize>(content.size()));
                break;
            }
        }
    }
}

}  // namespace tavrolin::fuzz
