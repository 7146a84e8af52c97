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

std::string os_error(int number, ErrorText form) {
    std::string text = std::system_category().message(number);
    if (form == ErrorText::numbered) text += " (os error " + std::to_string(number) + ")";
    return text;
}

std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::variant<std::string, std::string> read_regular_file(const std::string& path, ErrorText form) {
    using Result = std::variant<std::string, std::string>;
    const auto failure = [](std::string text) { return Result(std::in_place_index<1>, std::move(text)); };
    if (path.find('\0') != std::string::npos) return failure(std::string(nul_in_name));

    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failure(os_error(errno, form));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) return failure(os_error(errno, form));
    if (S_ISDIR(info.st_mode)) return failure(os_error(EISDIR, form));
    if (!S_ISREG(info.st_mode)) return failure(std::string(not_regular));

    // A file that grows while it is read is read up to the size it had.
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(os_error(errno, form));
        }
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    return Result(std::in_place_index<0>, std::move(content));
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
