#include "core/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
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

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A new file under a unique name beside `target`, created exclusively.
std::variant<Descriptor, int> create_beside(const std::string& target, std::string& name) {
    for (int attempt = 0; attempt < names_tried; ++attempt) {
        name = temporary_name(target, next_number++);
        // Created as any new file is (0666 less the umask); a file it replaces
        // lends its own owner and permissions.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return Descriptor(fd);
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Whether the new file `fd` now has the owner, group and permissions of
// `replaced`: a change of owner needs privilege, and a change of group a
// group the process is in.
bool takes_the_place_of(int fd, const struct stat& replaced) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) return false;
    if ((made.st_uid != replaced.st_uid || made.st_gid != replaced.st_gid) &&
        ::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        return false;
    }
    // After the owner, since a change of owner clears the set-id bits.
    return ::fchmod(fd, replaced.st_mode & 07777) == 0;
}

// An unnamed file for content written over its target in place: the target's
// folder may be one this process cannot create names in, and nothing named
// is left by a crash.
std::variant<Descriptor, int> unnamed_file() {
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) return errno;
    const int fd = ::fcntl(::fileno(stream), F_DUPFD_CLOEXEC, 0);
    const int error = errno;
    std::fclose(stream);
    if (fd < 0) return error;
    return Descriptor(fd);
}

std::optional<int> sync_folder_of(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder this process may search and write but not read cannot be
    // opened to be flushed; the rename in it stands.
    if (fd < 0) return errno == EACCES ? std::nullopt : std::optional<int>(errno);
    std::optional<int> error;
    // Some file systems take no flush of a folder and say so with EINVAL.
    if (::fsync(fd) != 0 && errno != EINVAL) error = errno;
    ::close(fd);
    return error;
}

std::optional<int> write_at(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return std::nullopt;
}

std::optional<int> read_at(int fd, char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, offset);
        if (n == 0) return EIO;  // shorter than its size said
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return std::nullopt;
}

// A target to be written in place, open and exclusively locked, with its
// size and earlier content (where it could be read) from before the set, to
// be put back if the write fails.
struct Overwrite {
    Descriptor target;
    off_t new_size = 0;
    off_t old_size = 0;
    std::optional<std::string> earlier;
    bool under_earlier_lock = false;  // an earlier member of the set holds the file's lock
};

// The member of `held` that has the file `info` open and locked: two members
// of a set may name one file, and a second lock on it would wait for the
// first for ever.
const Overwrite* lock_holder(const struct stat& info,
                             const std::vector<std::optional<Overwrite>>& held) {
    for (const std::optional<Overwrite>& over : held) {
        struct stat other {};
        if (over && !over->under_earlier_lock && ::fstat(over->target.fd, &other) == 0 &&
            other.st_dev == info.st_dev && other.st_ino == info.st_ino) {
            return &*over;
        }
    }
    return nullptr;
}

std::variant<Overwrite, int> lock_for_overwrite(const StagedFile& file,
                                                const std::vector<std::optional<Overwrite>>& held) {
    Overwrite over;
    struct stat staged {};
    if (::fstat(file.descriptor, &staged) != 0) return errno;
    over.new_size = staged.st_size;
    for (int attempt = 0; attempt < names_tried; ++attempt) {
        bool readable = true;
        // Without blocking, in case something other than a file has taken
        // the target's name since it was staged.
        int fd = ::open(file.target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) {
            readable = false;
            fd = ::open(file.target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd < 0) return errno;
        over.target = Descriptor(fd);
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) return errno;
        const Overwrite* holder = lock_holder(opened, held);
        while (holder == nullptr && ::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) return errno;
        }
        // A writer who renamed a new file over the target meanwhile has
        // left this one nameless: the lock is taken again on the file the
        // name now holds.
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) != 0) return errno;
        if (::stat(file.target.c_str(), &named) != 0) {
            if (errno == ENOENT) continue;
            return errno;
        }
        if (locked.st_dev != named.st_dev || locked.st_ino != named.st_ino) continue;
        if (!S_ISREG(locked.st_mode)) return EINVAL;
        over.old_size = locked.st_size;
        if (holder != nullptr) {
            // The room the holder took may already lengthen the file.
            over.old_size = holder->old_size;
            over.earlier = holder->earlier;
            over.under_earlier_lock = true;
        } else if (readable) {
            std::string earlier(static_cast<std::size_t>(locked.st_size), '\0');
            if (const auto error = read_at(fd, earlier.data(), earlier.size(), 0)) return *error;
            over.earlier = std::move(earlier);
        }
        if (over.new_size > over.old_size) {
            // Room for the new content is taken before a byte of the old is
            // overwritten, so a full disk refuses the write here.
            const int error = ::posix_fallocate(fd, over.old_size, over.new_size - over.old_size);
            if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
                if (::ftruncate(fd, over.old_size) != 0) return errno;
                return error;
            }
        }
        return over;
    }
    return EAGAIN;
}

std::optional<int> overwrite(Overwrite& over, const StagedFile& file) {
    const int fd = over.target.fd;
    const auto written = [&]() -> std::optional<int> {
        constexpr off_t chunk_bytes = off_t{1} << 20;
        std::string chunk(static_cast<std::size_t>(std::min(over.new_size, chunk_bytes)), '\0');
        for (off_t at = 0; at < over.new_size;) {
            const auto size = static_cast<std::size_t>(std::min(over.new_size - at, chunk_bytes));
            if (const auto error = read_at(file.descriptor, chunk.data(), size, at)) return error;
            if (const auto error = write_at(fd, chunk.data(), size, at)) return error;
            at += static_cast<off_t>(size);
        }
        if (::ftruncate(fd, over.new_size) != 0 || ::fsync(fd) != 0) return errno;
        return std::nullopt;
    }();
    if (written && over.earlier) {
        // Put back what was there, which fits where it was.
        if (!write_at(fd, over.earlier->data(), over.earlier->size(), 0) &&
            ::ftruncate(fd, over.old_size) == 0) {
            ::fsync(fd);
        }
    }
    return written;
}

}  // namespace

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target(std::move(other.target)),
      temporary(std::exchange(other.temporary, {})),
      descriptor(std::exchange(other.descriptor, -1)),
      placing(other.placing) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard(*this);
        target = std::move(other.target);
        temporary = std::exchange(other.temporary, {});
        descriptor = std::exchange(other.descriptor, -1);
        placing = other.placing;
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

    struct stat existing {};
    const bool exists = ::lstat(file.target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return errno;
    if (exists && S_ISDIR(existing.st_mode)) return EISDIR;
    const bool regular = exists && S_ISREG(existing.st_mode);
    // Renaming over a file needs only the folder's permission, so a file its
    // owner has made read-only would be replaced behind the owner's back; it
    // is refused as writing it in place would be.
    if (regular && ::faccessat(AT_FDCWD, file.target.c_str(), W_OK, AT_EACCESS) != 0) return errno;

    // A second link would keep the old content under its name.
    if (!regular || existing.st_nlink == 1) {
        std::string name;
        auto made = create_beside(file.target, name);
        if (auto* fd = std::get_if<Descriptor>(&made)) {
            if (!regular || takes_the_place_of(fd->fd, existing)) {
                file.descriptor = std::exchange(fd->fd, -1);
                file.temporary = std::move(name);
                return file;
            }
            ::unlink(name.c_str());
        } else if (!regular) {
            return std::get<int>(made);
        }
    }
    auto unnamed = unnamed_file();
    if (const int* error = std::get_if<int>(&unnamed)) return *error;
    file.descriptor = std::exchange(std::get<Descriptor>(unnamed).fd, -1);
    file.placing = StagedFile::Placing::overwritten;
    return file;
}

StagedFile staged_removal(const std::string& path) {
    StagedFile file;
    file.target = path;
    file.placing = StagedFile::Placing::removed;
    return file;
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

std::optional<SetFault> commit_all(std::vector<StagedFile>& files) {
    std::vector<std::optional<Overwrite>> overwrites(files.size());
    std::size_t placed = 0;  // the members before this one are in place
    const auto fail = [&](std::size_t index, int number) {
        // A file to be written in place and not yet written goes back to its
        // earlier size, so the room taken for its new content leaves no zeros
        // after the earlier content. A file two members name is cut back by
        // the one holding its lock, and only when that one is not written.
        for (std::size_t i = placed; i < files.size(); ++i) {
            const std::optional<Overwrite>& over = overwrites[i];
            struct stat now {};
            if (over && !over->under_earlier_lock && ::fstat(over->target.fd, &now) == 0 &&
                now.st_size > over->old_size && ::ftruncate(over->target.fd, over->old_size) == 0) {
                ::fsync(over->target.fd);
            }
        }
        for (StagedFile& file : files) discard(file);
        return SetFault{index, number};
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        StagedFile& file = files[i];
        if (file.placing == StagedFile::Placing::renamed) {
            if (::fsync(file.descriptor) != 0) return fail(i, errno);
            // A close that fails can lose written bytes: that is a failed write too.
            if (::close(std::exchange(file.descriptor, -1)) != 0) return fail(i, errno);
        } else if (file.placing == StagedFile::Placing::overwritten) {
            auto locked = lock_for_overwrite(file, overwrites);
            if (const int* error = std::get_if<int>(&locked)) return fail(i, *error);
            overwrites[i] = std::get<Overwrite>(std::move(locked));
        }
    }
    // A file written in place stays open, and so locked, until the whole set
    // is in place: a later member naming the same file writes under its lock.
    for (std::size_t i = 0; i < files.size(); ++i) {
        StagedFile& file = files[i];
        switch (file.placing) {
            case StagedFile::Placing::renamed:
                if (::rename(file.temporary.c_str(), file.target.c_str()) != 0) return fail(i, errno);
                file.temporary.clear();
                // Until its folder is on the disk, the rename is not.
                if (const auto error = sync_folder_of(file.target)) return fail(i, *error);
                break;
            case StagedFile::Placing::overwritten:
                if (const auto error = overwrite(*overwrites[i], file)) return fail(i, *error);
                break;
            case StagedFile::Placing::removed:
                if (::unlink(file.target.c_str()) != 0 && errno != ENOENT) return fail(i, errno);
                if (const auto error = sync_folder_of(file.target)) return fail(i, *error);
                break;
        }
        discard(file);
        placed = i + 1;
    }
    return std::nullopt;
}

std::optional<int> commit(StagedFile& file) {
    std::vector<StagedFile> one;
    one.push_back(std::move(file));
    if (const auto fault = commit_all(one)) return fault->number;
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
