#include "registry/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <iterator>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.hpp"

namespace tavrolin::registry::files {

std::string os_error(int number, ErrorText form) {
    std::string text = core::error_description(number);
    if (form == ErrorText::numbered) text += " (os error " + std::to_string(number) + ")";
    return text;
}

std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

namespace {
std::string numbered_error(int number) { return os_error(number, ErrorText::numbered); }
std::string plain_error(int number) { return os_error(number, ErrorText::plain); }
}  // namespace

std::optional<std::string> read_regular_file_into(const std::string& path, std::string& content,
                                                  ErrorText form, std::size_t limit,
                                                  std::string_view over_limit) {
    const auto fault = core::files::read_regular_into(path, content, limit);
    if (!fault) return std::nullopt;
    if (fault->kind == core::files::ReadFault::Kind::too_large) return std::string(over_limit);
    return core::files::text(*fault, form == ErrorText::plain ? &plain_error : &numbered_error);
}

std::variant<std::string, std::string> read_regular_file(const std::string& path, ErrorText form,
                                                         std::size_t limit,
                                                         std::string_view over_limit) {
    using Result = std::variant<std::string, std::string>;
    std::string content;
    if (auto error = read_regular_file_into(path, content, form, limit, over_limit)) {
        return Result(std::in_place_index<1>, std::move(*error));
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
        // Each name with whether it may be a folder: the listing's own type
        // settles that for a file, a pipe, a device or a socket; a folder, a
        // link or an entry of unknown type is looked at.
        std::vector<std::pair<std::string, bool>> names;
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
                if (name == "." || name == "..") continue;
                const unsigned char type = entry->d_type;
                const bool not_a_folder = type == DT_REG || type == DT_FIFO || type == DT_CHR ||
                                          type == DT_BLK || type == DT_SOCK;
                names.emplace_back(name, !not_a_folder);
            }
        }
        std::vector<Folder> below;
        for (const auto& [name, maybe_folder] : names) {
            std::string path = join(folder.path, name);
            std::string relative = folder.below.empty() ? name : folder.below + "/" + name;
            if (maybe_folder && is_folder(path)) {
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
