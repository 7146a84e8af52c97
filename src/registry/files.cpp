#include "registry/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrolin::registry::files {

std::string os_error(int number) {
    return std::system_category().message(number) + " (os error " + std::to_string(number) + ")";
}

std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::variant<std::string, std::string> read_regular_file(const std::string& path) {
    auto read = core::files::read_regular(path);
    if (auto* fault = std::get_if<core::files::ReadFault>(&read)) {
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                      core::files::text(*fault, &os_error));
    }
    return std::variant<std::string, std::string>(std::in_place_index<0>,
                                                  std::get<std::string>(std::move(read)));
}

bool is_folder(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::variant<std::string, int> canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return errno;
    return std::string(resolved.get());
}

namespace {

std::optional<WalkStop> walk_folder(const std::string& folder, const std::string& relative,
                                    std::vector<std::string>& on_path, const WalkVisitor& visit) {
    const auto resolved = canonical(folder);
    if (const int* error = std::get_if<int>(&resolved)) {
        return WalkStop{WalkStop::Kind::io, folder, os_error(*error)};
    }
    const std::string& real = std::get<std::string>(resolved);
    if (std::find(on_path.begin(), on_path.end(), real) != on_path.end()) {
        return WalkStop{WalkStop::Kind::cycle, folder, os_error(ELOOP)};
    }

    struct CloseDir {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, CloseDir> listing(::opendir(folder.c_str()));
    if (!listing) return WalkStop{WalkStop::Kind::io, folder, os_error(errno)};

    on_path.push_back(real);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) return WalkStop{WalkStop::Kind::io, folder, os_error(errno)};
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = join(folder, name);
        const std::string below = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
        if (is_folder(path)) {
            if (auto stop = walk_folder(path, below, on_path, visit)) return stop;
            continue;
        }
        if (auto stop = visit(path, below, name)) return stop;
    }
    on_path.pop_back();
    return std::nullopt;
}

}  // namespace

std::optional<WalkStop> walk_files(const std::string& root, const WalkVisitor& visit) {
    if (root.find('\0') != std::string::npos) {
        return WalkStop{WalkStop::Kind::io, root, std::string(nul_in_name)};
    }
    std::vector<std::string> on_path;
    return walk_folder(root, "", on_path, visit);
}

}  // namespace tavrolin::registry::files
