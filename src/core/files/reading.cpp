#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/files/write_path.hpp"

namespace tavrolin::core::files {
namespace reading_cpp {
namespace {

std::optional<ReadFault> read_open(Descriptor& file, std::string& content, std::size_t limit, bool locked) {
    const auto system = [](int number) { return ReadFault{ReadFault::Kind::system, number, {}}; };
    const int fd = file.fd();
    struct stat info {};
    if (status_to_read(fd, &info) != 0) return system(errno);
    if (S_ISDIR(info.st_mode)) return system(EISDIR);
    if (!S_ISREG(info.st_mode)) return ReadFault{ReadFault::Kind::not_regular, 0, {}};
    if (locked) {
        if (const auto error = take_lock(file, LOCK_SH)) return system(*error);
        // The size the writer left, not the one before its write.
        if (status_to_read(fd, &info) != 0) return system(errno);
    }
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return ReadFault{ReadFault::Kind::too_large, 0, {}};

    // One read takes the whole file at the size it had when it was opened,
    // which the limit has bounded; a file that grows meanwhile is read only
    // up to that size, so a writer cannot keep a read going.
    const auto size = static_cast<std::size_t>(info.st_size);
    content.resize(size);
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::read(fd, content.data() + filled, size - filled);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return system(errno);
        }
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    return std::nullopt;
}

// A locked read's descriptor is noted as it is opened, since it takes a
// lock; a plain read's carries none.
std::optional<ReadFault> read_path(const std::string& path, std::string& content, std::size_t limit,
                                   bool locked) {
    const SectionsClosedAtEnd closed;
    if (path.find('\0') != std::string::npos) return ReadFault{ReadFault::Kind::nul_in_name, 0, {}};
    Descriptor file = open_to_read(path.c_str(), locked ? Noted::noted : Noted::plain);
    if (file.fd() < 0) return ReadFault{ReadFault::Kind::system, errno, {}};
    return read_open(file, content, limit, locked);
}

}  // namespace
}  // namespace reading_cpp

std::string text(const ReadFault& fault, std::string (*system_text)(int)) {
    switch (fault.kind) {
        case ReadFault::Kind::nul_in_name: return std::string(nul_in_name);
        case ReadFault::Kind::not_regular: return std::string(not_regular);
        case ReadFault::Kind::too_large: return "the file is larger than its reader takes";
        case ReadFault::Kind::system: break;
    }
    return system_text(fault.number);
}

std::optional<ReadFault> read_regular_into(const std::string& path, std::string& content, std::size_t limit) {
    return reading_cpp::read_path(path, content, limit, false);
}

std::variant<std::string, ReadFault> read_regular(const std::string& path, std::size_t limit) {
    std::string content;
    if (auto fault = read_regular_into(path, content, limit)) return *fault;
    return std::variant<std::string, ReadFault>(std::in_place_index<0>, std::move(content));
}

std::variant<std::string, ReadFault> read_regular_locked(const std::string& path, std::size_t limit) {
    std::string content;
    if (auto fault = reading_cpp::read_path(path, content, limit, true)) return *fault;
    return std::variant<std::string, ReadFault>(std::in_place_index<0>, std::move(content));
}

}  // namespace tavrolin::core::files
