#include "core/files.hpp"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrolin::core::files {

namespace fs = std::filesystem;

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
    const auto system = [](int number) { return ReadFault{ReadFault::Kind::system, number}; };
    if (path.find('\0') != std::string::npos) return ReadFault{ReadFault::Kind::nul_in_name, 0};

    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return system(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) return system(errno);
    if (S_ISDIR(info.st_mode)) return system(EISDIR);
    if (!S_ISREG(info.st_mode)) return ReadFault{ReadFault::Kind::not_regular, 0};
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return ReadFault{ReadFault::Kind::too_large, 0};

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

std::variant<std::string, ReadFault> read_regular(const std::string& path, std::size_t limit) {
    std::string content;
    if (auto fault = read_regular_into(path, content, limit)) return *fault;
    return std::variant<std::string, ReadFault>(std::in_place_index<0>, std::move(content));
}

namespace {

// Enough for any chain a system resolves itself (Linux stops at 40).
constexpr int most_links_followed = 40;

// The path a write through `path` lands on: links followed to their last
// target, which need not exist yet.
std::variant<std::string, int> final_target(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop <= most_links_followed; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;
            return errno;
        }
        if (!S_ISLNK(info.st_mode)) return current;
        std::error_code error;
        const fs::path link = fs::read_symlink(current, error);
        if (error) return error.value();
        current = link.is_absolute() ? link.string() : (fs::path(current).parent_path() / link).string();
    }
    return ELOOP;
}

// Names of temporary files stay below the usual limit of 255 bytes whatever
// the target's name, and never end in the target's suffix, so a listing by
// suffix passes over one left behind by a crash.
constexpr std::size_t name_bytes_kept = 200;

std::string temporary_name(const std::string& target, unsigned number) {
    const fs::path at(target);
    const std::string name = at.filename().string().substr(0, name_bytes_kept);
    const std::string file = "." + name + "." + std::to_string(::getpid()) + "-" +
                             std::to_string(number) + ".tmp";
    return (at.parent_path() / file).string();
}

std::atomic<unsigned> next_number{0};

// Another process (or a temporary file a crash left) may hold a name; the
// exclusive create then moves on to the next.
constexpr int names_tried = 1000;

void discard(StagedFile& file) {
    if (file.descriptor >= 0) ::close(file.descriptor);
    file.descriptor = -1;
    if (!file.temporary.empty()) ::unlink(file.temporary.c_str());
    file.temporary.clear();
}

}  // namespace

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target(std::move(other.target)),
      temporary(std::exchange(other.temporary, {})),
      descriptor(std::exchange(other.descriptor, -1)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard(*this);
        target = std::move(other.target);
        temporary = std::exchange(other.temporary, {});
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

StagedFile::~StagedFile() { discard(*this); }

std::variant<StagedFile, int> stage(const std::string& path) {
    if (path.find('\0') != std::string::npos) return EINVAL;
    auto target = final_target(path);
    if (const int* error = std::get_if<int>(&target)) return *error;
    StagedFile file;
    file.target = std::get<std::string>(std::move(target));
    // Renaming over a file needs only the folder's permission, so a file its
    // owner has made read-only would be replaced behind the owner's back; it
    // is refused as writing it in place would be.
    if (::faccessat(AT_FDCWD, file.target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        return errno;
    }
    for (int attempt = 0; attempt < names_tried; ++attempt) {
        std::string name = temporary_name(file.target, next_number++);
        // Created as any new file is (0666 less the umask); a file it replaces
        // lends its own permissions below.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        file.descriptor = fd;
        file.temporary = std::move(name);
        struct stat replaced {};
        if (::stat(file.target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
            ::fchmod(fd, replaced.st_mode & 07777);
        }
        return file;
    }
    return EEXIST;
}

std::optional<int> append(const StagedFile& file, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(file.descriptor, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

std::optional<int> commit(StagedFile& file) {
    int error = 0;
    if (::fsync(file.descriptor) != 0) error = errno;
    // A close that fails can lose written bytes: that is a failed write too.
    if (::close(file.descriptor) != 0 && error == 0) error = errno;
    file.descriptor = -1;
    if (error == 0 && ::rename(file.temporary.c_str(), file.target.c_str()) != 0) error = errno;
    if (error != 0) {
        discard(file);
        return error;
    }
    file.temporary.clear();
    return std::nullopt;
}

std::optional<int> replace_whole(const std::string& path, std::string_view text) {
    auto staged = stage(path);
    if (const int* error = std::get_if<int>(&staged)) return *error;
    StagedFile& file = std::get<StagedFile>(staged);
    if (auto error = append(file, text)) return error;
    return commit(file);
}

}  // namespace tavrolin::core::files
