/*
 * Reads a file's extended attributes through a descriptor or by path, sorted by name, and renders
 * them as one comparable text. It also copies a replaced file's attributes onto a new file so the
 * new file ends up with exactly that set. It reads the append-only and immutable flags, first from
 * statx, which needs no permission on the file, then by an ioctl on an opened descriptor. Failures
 * come back as errno values, and the name of the attribute at fault is written to the caller's
 * string where one is asked for.
 */
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/files/write_path.hpp"

// The extended attributes and the append-only and immutable flags of files:
// read, compared, and carried to the new file that replaces one.

namespace tavrolin::core::files {
namespace attributes_cpp {
namespace {

// Only these two bits of the ioctl's flags are ever reported; flags_of masks off every other flag
// a file carries.
constexpr int unchangeable = FS_APPEND_FL | FS_IMMUTABLE_FL;

// Whether a failure to read the flags says that the file system keeps none.
bool keeps_no_flags(int number) {
    // These errno values mean the ioctl is unsupported there, so the file counts as having no
    // flags rather than as a failure.
    return number == ENOTTY || number == EOPNOTSUPP || number == EINVAL || number == ENOSYS;
}

// The names of the extended attributes of a file (its ACL among them), by
// `list` (a path's or a descriptor's); none where the file system keeps none.
template <class List>
std::optional<std::vector<std::string>> attribute_names(List list) {
    std::string names;
    for (;;) {
        // A first call with no buffer asks only for the size of the NUL-separated list; ENOTSUP
        // means the file system keeps no attributes, which gives an empty list, not a failure.
        const ssize_t size = list(nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) return std::vector<std::string>{};
            return std::nullopt;
        }
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = list(names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return std::nullopt;  // it grew meanwhile: asked again
    }
    std::vector<std::string> out;
    // Splits at each NUL: "a\0b\0" yields "a" and "b", and the step past the final NUL reaches the
    // end; a list without a final NUL keeps its last name whole.
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = names.find('\0', at);
        out.push_back(names.substr(at, end - at));
        at = end == std::string::npos ? names.size() : end + 1;
    }
    return out;
}

}  // namespace
}  // namespace attributes_cpp

std::optional<Attributes> attributes_read(int fd, const std::string& path, std::string* unread) {
    // A negative fd selects the path calls instead of the descriptor ones.
    const auto names = attributes_cpp::attribute_names([&](char* to, std::size_t size) {
        return fd >= 0 ? sys_flistxattr(fd, to, size) : sys_listxattr(path.c_str(), to, size);
    });
    if (!names) return std::nullopt;
    Attributes out;
    for (const std::string& name : *names) {
        auto value = attribute_value([&](char* to, std::size_t size) {
            return fd >= 0 ? sys_fgetxattr(fd, name.c_str(), to, size)
                           : sys_getxattr(path.c_str(), name.c_str(), to, size);
        });
        if (!value) {
            // The name whose value could not be read goes to the caller, which can then say which
            // attribute failed.
            if (unread != nullptr) *unread = name;
            return std::nullopt;
        }
        out.emplace_back(name, std::move(*value));
    }
    // Sorting makes the result, and so as_text, independent of the order the system lists names
    // in, so two reads of an unchanged file compare equal.
    std::sort(out.begin(), out.end());
    return out;
}

std::string as_text(const Attributes& attributes) {
    std::string out;
    for (const auto& [name, value] : attributes) {
        // Each value follows its length, so a value holding NUL bytes cannot run into the next
        // entry: ("user.a", "xy") becomes user.a, NUL, 2, NUL, xy.
        out += name + '\0' + std::to_string(value.size()) + '\0' + value;
    }
    return out;
}

std::optional<int> carry_the_attributes_of(int fd, int replaced_fd, const std::string& replaced, Attributes& carried,
                                           std::string& failed) {
    auto old = attributes_read(replaced_fd, replaced, &failed);
    if (!old) return errno;
    carried = std::move(*old);
    const auto new_names =
        attributes_cpp::attribute_names([&](char* to, std::size_t size) { return sys_flistxattr(fd, to, size); });
    if (!new_names) return errno;
    // Sets each replaced attribute on the new file, skipping one it already holds with the same
    // value; a name that fails to set is reported in `failed`.
    for (const auto& [name, value] : carried) {
        if (std::find(new_names->begin(), new_names->end(), name) != new_names->end()) {
            const auto now = attribute_value([&](char* to, std::size_t size) {
                return sys_fgetxattr(fd, name.c_str(), to, size);
            });
            if (now == value) continue;
        }
        if (sys_fsetxattr(fd, name.c_str(), value) != 0) {
            failed = name;
            return errno;
        }
    }
    // Then removes the new file's own attributes that the replaced file lacks, leaving exactly the
    // replaced set.
    for (const std::string& name : *new_names) {
        const auto kept = [&](const auto& pair) { return pair.first == name; };
        if (std::find_if(carried.begin(), carried.end(), kept) != carried.end()) continue;
        if (sys_fremovexattr(fd, name.c_str()) != 0) return errno;
    }
    return std::nullopt;
}

std::optional<std::string> attributes_of(int fd, const std::string& path) {
    const auto read = attributes_read(fd, path);
    if (!read) return std::nullopt;
    return as_text(*read);
}

Flags flags_of(int fd) {
    int flags = 0;
    // A failure meaning no flags are kept gives an empty result, while any other failure carries
    // errno with no flags.
    if (sys_file_flags(fd, &flags) == 0) return {flags & attributes_cpp::unchangeable, 0};
    if (attributes_cpp::keeps_no_flags(errno)) return {};
    return {0, errno};
}

Flags flags_at(int at, const std::string& name) {
    std::uint64_t set = 0;
    std::uint64_t told = 0;
    if (sys_attributes(at, name.c_str(), &set, &told) != 0) return {0, errno};
    constexpr std::uint64_t both = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    // statx answers without opening the file, but only where its mask reports both attributes;
    // they are then translated into the ioctl's bits.
    if ((told & both) == both) {
        return {((set & STATX_ATTR_APPEND) != 0 ? FS_APPEND_FL : 0) |
                    ((set & STATX_ATTR_IMMUTABLE) != 0 ? FS_IMMUTABLE_FL : 0),
                0};
    }
    if (name.empty()) return flags_of(at);
    // Otherwise the file is opened to ask the ioctl, without blocking so that a FIFO with no
    // writer cannot hang the open.
    const Descriptor file = sys_openat(at, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (file.fd() >= 0) return flags_of(file.fd());
    if (errno != EACCES) return {0, errno};
    // Not to be read: a file system whose folders keep no flags keeps none
    // on its files either, and a look denied is no answer.
    const Descriptor folder =
        sys_openat(at, folder_of(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
    int flags = 0;
    // Only a folder that opens and whose flags read fails as unsupported settles the question; in
    // every other case the denial is returned.
    if (folder.fd() >= 0 && sys_file_flags(folder.fd(), &flags) != 0 && attributes_cpp::keeps_no_flags(errno)) {
        return {};
    }
    return {0, EACCES};
}

}  // namespace tavrolin::core::files
