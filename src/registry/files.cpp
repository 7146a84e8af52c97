#include "registry/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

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

std::variant<std::string, std::string> read_regular_file(const std::string& path, std::size_t limit,
                                                         std::string_view over_limit) {
    using Result = std::variant<std::string, std::string>;
    const auto failure = [](std::string text) { return Result(std::in_place_index<1>, std::move(text)); };
    if (path.find('\0') != std::string::npos) return failure(std::string(nul_in_name));

    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failure(os_error(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) return failure(os_error(errno));
    if (S_ISDIR(info.st_mode)) return failure(os_error(EISDIR));
    if (!S_ISREG(info.st_mode)) return failure("not a regular file, so it is not read");
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return failure(std::string(over_limit));

    // The text grows as it is read: the size the file states is only a claim.
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(os_error(errno));
        }
        if (static_cast<std::size_t>(n) > limit - content.size()) return failure(std::string(over_limit));
        content.append(buffer, static_cast<std::size_t>(n));
    }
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

std::optional<WalkStop> walk_files(const std::string& root, Revisit revisit, const WalkVisitor& visit) {
    if (root.find('\0') != std::string::npos) {
        return WalkStop{WalkStop::Kind::io, root, std::string(nul_in_name)};
    }
    struct Folder {
        std::string path;
        std::string below;  // empty for the root
    };
    // Folders are known by device and inode, so a second link to one is seen
    // as the same folder whatever path reaches it.
    std::set<std::pair<dev_t, ino_t>> entered;
    std::vector<Folder> pending{{root, ""}};
    while (!pending.empty()) {
        const Folder folder = std::move(pending.back());
        pending.pop_back();
        struct stat info {};
        if (::stat(folder.path.c_str(), &info) != 0) {
            return WalkStop{WalkStop::Kind::io, folder.path, os_error(errno)};
        }
        if (!entered.emplace(info.st_dev, info.st_ino).second) {
            if (revisit == Revisit::stop) return WalkStop{WalkStop::Kind::cycle, folder.path, os_error(ELOOP)};
            continue;
        }

        // The listing is read whole and closed before anything under it is
        // looked at, so a deep tree holds one folder open at a time.
        std::vector<std::string> names;
        {
            struct CloseDir {
                void operator()(DIR* dir) const { ::closedir(dir); }
            };
            std::unique_ptr<DIR, CloseDir> listing(::opendir(folder.path.c_str()));
            if (!listing) return WalkStop{WalkStop::Kind::io, folder.path, os_error(errno)};
            for (;;) {
                errno = 0;
                const dirent* entry = ::readdir(listing.get());
                if (entry == nullptr) {
                    if (errno != 0) return WalkStop{WalkStop::Kind::io, folder.path, os_error(errno)};
                    break;
                }
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..") names.emplace_back(name);
            }
        }
        std::vector<Folder> below;
        for (const std::string& name : names) {
            std::string path = join(folder.path, name);
            std::string relative = folder.below.empty() ? name : folder.below + "/" + name;
            if (is_folder(path)) {
                below.push_back({std::move(path), std::move(relative)});
            } else if (auto stop = visit(path, relative, name)) {
                return stop;
            }
        }
        // Taken from the back: the first folder listed is walked next.
        pending.insert(pending.end(), std::make_move_iterator(below.rbegin()),
                       std::make_move_iterator(below.rend()));
    }
    return std::nullopt;
}

}  // namespace tavrolin::registry::files
