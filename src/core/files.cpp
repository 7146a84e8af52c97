#include "core/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "core/text.hpp"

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

namespace {

// ---------------------------------------------------------------------------
// System calls, each of which a test may make fail.

std::atomic<long> calls_made{0};
std::atomic<long> failing_call{0};
std::atomic<long> failing_calls{0};
std::atomic<int> failing_number{0};

// Whether this call is one a test chose to fail; errno says why when it is.
bool injected() {
    const long n = ++calls_made;
    const long first = failing_call.load(std::memory_order_relaxed);
    if (first == 0 || n < first || n >= first + failing_calls.load(std::memory_order_relaxed)) return false;
    errno = failing_number.load(std::memory_order_relaxed);
    return true;
}

int sys_open(const char* path, int flags, mode_t mode = 0) {
    return injected() ? -1 : ::open(path, flags, mode);
}
int sys_fstat(int fd, struct stat* info) { return injected() ? -1 : ::fstat(fd, info); }
int sys_fsync(int fd) { return injected() ? -1 : ::fsync(fd); }
int sys_close(int fd) {
    if (injected()) {
        const int number = errno;
        ::close(fd);
        errno = number;
        return -1;
    }
    return ::close(fd);
}
int sys_ftruncate(int fd, off_t size) { return injected() ? -1 : ::ftruncate(fd, size); }
int sys_rename(const char* from, const char* to) { return injected() ? -1 : ::rename(from, to); }
int sys_unlink(const char* path) { return injected() ? -1 : ::unlink(path); }
int sys_mkdir(const char* path) { return injected() ? -1 : ::mkdir(path, 0777); }
int sys_fchown(int fd, uid_t uid, gid_t gid) { return injected() ? -1 : ::fchown(fd, uid, gid); }
int sys_fchmod(int fd, mode_t mode) { return injected() ? -1 : ::fchmod(fd, mode); }
ssize_t sys_pwrite(int fd, const char* data, std::size_t size, off_t at) {
    return injected() ? -1 : ::pwrite(fd, data, size, at);
}
ssize_t sys_pread(int fd, char* data, std::size_t size, off_t at) {
    return injected() ? -1 : ::pread(fd, data, size, at);
}
ssize_t sys_write(int fd, const char* data, std::size_t size) {
    return injected() ? -1 : ::write(fd, data, size);
}
int sys_flock(int fd, int operation) { return injected() ? -1 : ::flock(fd, operation); }
int sys_fallocate(int fd, off_t size) {
    // Room beyond the end that leaves the size alone: a reader never meets
    // the zeros a longer file would show until its new bytes are written.
    return injected() ? -1 : ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
}
// A complete unnamed file given a name; through /proc first, since linking
// by descriptor alone needs a privilege.
int sys_link_unnamed(int fd, const char* name) {
    if (injected()) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH);
}

thread_local InterruptCheck interrupt_check = nullptr;
thread_local const Surroundings* installed_surroundings = nullptr;

bool interrupted() { return interrupt_check != nullptr && interrupt_check(); }

// A short pause between polls, growing to a twentieth of a second: short
// enough that Ctrl-C answers at once, long enough to cost nothing.
void pause_briefly(int& milliseconds) {
    ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
    milliseconds = std::min(milliseconds * 2, 50);
}

// `operation` (LOCK_SH or LOCK_EX) on `fd`, polled so that the wait stops
// when the thread's interrupt check says so (EINTR). A file system that
// keeps no such locks (some network ones) is written and read without them,
// as it was before locks were taken at all.
std::optional<int> take_lock(int fd, int operation) {
    for (int wait = 1;; pause_briefly(wait)) {
        if (sys_flock(fd, operation | LOCK_NB) == 0) return std::nullopt;
        if (errno == ENOLCK || errno == EOPNOTSUPP) return std::nullopt;
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        if (interrupted()) return EINTR;
    }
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

std::optional<ReadFault> read_open(int fd, std::string& content, std::size_t limit, bool locked) {
    const auto system = [](int number) { return ReadFault{ReadFault::Kind::system, number}; };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return system(errno);
    if (S_ISDIR(info.st_mode)) return system(EISDIR);
    if (!S_ISREG(info.st_mode)) return ReadFault{ReadFault::Kind::not_regular, 0};
    if (locked) {
        if (const auto error = take_lock(fd, LOCK_SH)) return system(*error);
        // The size the writer left, not the one before its write.
        if (::fstat(fd, &info) != 0) return system(errno);
    }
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

std::optional<ReadFault> read_path(const std::string& path, std::string& content, std::size_t limit,
                                   bool locked) {
    if (path.find('\0') != std::string::npos) return ReadFault{ReadFault::Kind::nul_in_name, 0};
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) return ReadFault{ReadFault::Kind::system, errno};
    return read_open(file.fd, content, limit, locked);
}

}  // namespace

InterruptHook::InterruptHook(InterruptCheck check) : previous_(std::exchange(interrupt_check, check)) {}
InterruptHook::~InterruptHook() { interrupt_check = previous_; }

std::optional<ReadFault> read_regular_into(const std::string& path, std::string& content, std::size_t limit) {
    return read_path(path, content, limit, false);
}

std::variant<std::string, ReadFault> read_regular(const std::string& path, std::size_t limit) {
    std::string content;
    if (auto fault = read_regular_into(path, content, limit)) return *fault;
    return std::variant<std::string, ReadFault>(std::in_place_index<0>, std::move(content));
}

std::variant<std::string, ReadFault> read_regular_locked(const std::string& path, std::size_t limit) {
    std::string content;
    if (auto fault = read_path(path, content, limit, true)) return *fault;
    return std::variant<std::string, ReadFault>(std::in_place_index<0>, std::move(content));
}

Surroundings surroundings_now() {
    const char* folder = std::getenv("TMPDIR");
    return {folder != nullptr && *folder != '\0' ? std::string(folder) : std::string("/tmp")};
}

std::optional<std::string> current_folder() {
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (error) return std::nullopt;
    struct stat named {};
    if (::stat(current.c_str(), &named) != 0 || !S_ISDIR(named.st_mode)) return std::nullopt;
    return current.string();
}

SurroundingsHook::SurroundingsHook(Surroundings surroundings)
    : own_(std::move(surroundings)), previous_(std::exchange(installed_surroundings, &own_)) {}

SurroundingsHook::~SurroundingsHook() { installed_surroundings = previous_; }

void fail_system_call(long nth, int number, long count) {
    failing_number = number;
    failing_calls = count;
    failing_call = nth;
    calls_made = 0;
}

long system_calls_made() { return calls_made.load(); }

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

std::string folder_of(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Names of temporary files stay below the usual limit of 255 bytes whatever
// the target's name, and never end in the target's suffix, so a listing by
// suffix passes over one left behind by a crash. The process number in the
// name tells a later writer whether its maker is gone.
constexpr std::size_t name_bytes_kept = 200;
constexpr std::string_view temporary_suffix = ".tmp";

std::string temporary_name(const std::string& target, unsigned number) {
    const fs::path at(target);
    const std::string name = at.filename().string().substr(0, name_bytes_kept);
    const std::string file = "." + name + "." + std::to_string(::getpid()) + "-" +
                             std::to_string(number) + std::string(temporary_suffix);
    return (at.parent_path() / file).string();
}

// The process that made a temporary file named as above; 0 for another name.
pid_t maker_of(std::string_view name) {
    if (name.size() < 2 || name.front() != '.' || !name.ends_with(temporary_suffix)) return 0;
    name.remove_suffix(temporary_suffix.size());
    const std::size_t dash = name.rfind('-');
    const std::size_t dot = name.rfind('.', dash);
    if (dash == std::string_view::npos || dot == std::string_view::npos || dot == 0) return 0;
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.size() < 10 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid = name.substr(dot + 1, dash - dot - 1);
    if (!digits(pid) || !digits(name.substr(dash + 1))) return 0;
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

std::atomic<unsigned> next_number{0};

// Another process (or a temporary file a crash left) may hold a name; the
// exclusive create then moves on to the next.
constexpr int names_tried = 1000;

void discard(StagedFile& file) {
    if (file.descriptor >= 0) ::close(file.descriptor);
    file.descriptor = -1;
    if (file.named) ::unlink(file.temporary.c_str());
    file.named = false;
}

// Whether the new file `fd` now has the owner, group and permissions of
// `replaced`: a change of owner needs privilege, and a change of group a
// group the process is in.
bool takes_the_place_of(int fd, const struct stat& replaced) {
    struct stat made {};
    if (sys_fstat(fd, &made) != 0) return false;
    if ((made.st_uid != replaced.st_uid || made.st_gid != replaced.st_gid) &&
        sys_fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        return false;
    }
    // After the owner, since a change of owner clears the set-id bits.
    return sys_fchmod(fd, replaced.st_mode & 07777) == 0;
}

// Whether an unnamed file cannot be made in `folder` by this file system,
// though a named one could.
bool unnamed_unsupported(int number) {
    return number == EOPNOTSUPP || number == EISDIR || number == EINVAL;
}

// The staging folder for content written in place and for earlier content
// kept until a write in place is done.
std::string staging_folder() {
    if (installed_surroundings != nullptr) return installed_surroundings->staging;
    return surroundings_now().staging;
}

// A new file in the staging folder only this process can reach: unnamed
// where the file system allows, else named and removed at once.
std::variant<Descriptor, int> staging_file() {
    const std::string folder = staging_folder();
    const int fd = sys_open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return Descriptor(fd);
    if (!unnamed_unsupported(errno)) return errno;
    std::string name = (fs::path(folder) / ".tavrolin-XXXXXX").string();
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0) return errno;
    ::unlink(name.c_str());
    return Descriptor(named);
}

std::optional<int> sync_folder(const std::string& folder) {
    const int fd = sys_open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder this process may search and write but not read cannot be
    // opened to be flushed; the change in it stands.
    if (fd < 0) return errno == EACCES ? std::nullopt : std::optional<int>(errno);
    const Descriptor folder_fd(fd);
    // Some file systems take no flush of a folder and say so with EINVAL.
    if (sys_fsync(fd) != 0 && errno != EINVAL) return errno;
    return std::nullopt;
}

std::optional<int> write_at(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = sys_pwrite(fd, data, size, offset);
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
        const ssize_t n = sys_pread(fd, data, size, offset);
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

constexpr std::size_t chunk_bytes = std::size_t{1} << 20;

// The first `size` bytes of `from` over the start of `to`, through `buffer`.
std::optional<int> copy_bytes(int from, int to, off_t size, std::string& buffer) {
    for (off_t at = 0; at < size;) {
        const auto part =
            static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(buffer.size())));
        if (const auto error = read_at(from, buffer.data(), part, at)) return error;
        if (const auto error = write_at(to, buffer.data(), part, at)) return error;
        at += static_cast<off_t>(part);
    }
    return std::nullopt;
}

// Words for a target that is no regular file and is not written as one.
std::optional<std::string> not_written_over(const std::string& target, const struct stat& info) {
    if (S_ISBLK(info.st_mode)) return target + " is a block device, so nothing is written over it";
    if (S_ISSOCK(info.st_mode)) return target + " is a socket, so nothing is written to it";
    return std::nullopt;
}

// On a file system that copies what it overwrites (btrfs, ZFS, bcachefs),
// writing a file in place takes new room as large as what is written, so a
// disk without that room refuses the set before any member is placed rather
// than midway. Its free room is an estimate: where it is wrong, the earlier
// content staged beside the write is still put back, or kept.
std::optional<int> room_to_overwrite(int fd, off_t size) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return std::nullopt;
    constexpr unsigned long btrfs = 0x9123683E;
    constexpr unsigned long zfs = 0x2FC12FC1;
    constexpr unsigned long bcachefs = 0xCA451A4E;
    const auto type = static_cast<unsigned long>(info.f_type);
    if (type != btrfs && type != zfs && type != bcachefs) return std::nullopt;
    const auto free = static_cast<std::uintmax_t>(info.f_bavail) * static_cast<std::uintmax_t>(info.f_bsize);
    if (free < static_cast<std::uintmax_t>(size)) return ENOSPC;
    return std::nullopt;
}

// A target written in place, open for the set's whole commit and so locked.
struct Overwrite {
    Descriptor target;
    dev_t device = 0;
    ino_t inode = 0;
    off_t new_size = 0;
    off_t old_size = 0;
    // The earlier content, copied before any member is placed; shared by
    // every member naming the file, which each put back the content the file
    // had before the set. Null where the file may be written but not read.
    std::shared_ptr<Descriptor> earlier;
    bool lock_holder = true;  // false for a second member naming the file
};

// A folder of the set, locked for the whole commit.
struct FolderLock {
    Descriptor folder;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t member = 0;  // the first member of the set in the folder
};

// Temporary files that writers killed before their rename left in `folder`:
// their makers are gone, and every live writer into the folder holds its lock
// while its own temporary files have names.
void clear_left_temporaries(const FolderLock& lock) {
    const int fd = ::openat(lock.folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t maker = maker_of(entry->d_name);
        if (maker <= 0 || maker == ::getpid()) continue;
        if (::kill(maker, 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        if (::fstatat(lock.folder.fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            ::unlinkat(lock.folder.fd, entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

// Whether this process may remove entries from `folder`.
std::optional<int> removal_allowed(const std::string& folder) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
    return std::nullopt;
}

// A folder with the sticky bit lets only the owner of an entry, or of the
// folder, remove it.
std::optional<int> sticky_refuses(const std::string& folder, const struct stat& entry) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return errno;
    const uid_t me = ::geteuid();
    if ((info.st_mode & S_ISVTX) != 0 && me != 0 && entry.st_uid != me && info.st_uid != me) {
        return EPERM;
    }
    return std::nullopt;
}

// What one commit holds until it ends: its locks, the files it writes in
// place, the devices and FIFOs it writes to, and the buffer it copies with.
struct Commit {
    std::vector<FolderLock> folders;
    std::vector<std::optional<Overwrite>> overwrites;
    std::vector<Descriptor> throughs;
    std::vector<bool> removals;  // whether a removal has an entry to remove
    std::string buffer;
};

// The current size of the file open as `fd`.
std::variant<off_t, int> size_of(int fd) {
    struct stat info {};
    if (sys_fstat(fd, &info) != 0) return errno;
    return info.st_size;
}

SetFault fault(std::size_t index, int number) { return SetFault{index, number, {}, {}, 0, {}, {}}; }
SetFault worded(std::size_t index, int number, std::string words) {
    return SetFault{index, number, std::move(words), {}, 0, {}, {}};
}

// Opens and locks every folder and every file written in place, in one order
// of (device, inode). A target renamed meanwhile by a writer that does not
// take its folder's lock is opened again.
std::optional<SetFault> lock_everything(std::vector<StagedFile>& files, Commit& commit) {
    for (int attempt = 0; attempt < names_tried; ++attempt) {
        commit.folders.clear();
        commit.overwrites.clear();
        commit.overwrites.resize(files.size());
        std::vector<std::pair<std::string, std::size_t>> wanted;  // a folder and its member
        for (std::size_t i = 0; i < files.size(); ++i) {
            const StagedFile& file = files[i];
            wanted.emplace_back(folder_of(file.path.empty() ? file.target : file.path), i);
            if (file.placing != StagedFile::Placing::removed) wanted.emplace_back(folder_of(file.target), i);
        }
        for (const auto& [path, member] : wanted) {
            const int fd = sys_open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // A folder this process may write but not list cannot be locked;
            // its set is still written, only not in turn with other sets.
            if (fd < 0 && errno == EACCES) continue;
            if (fd < 0) return fault(member, errno);
            FolderLock lock{Descriptor(fd), path, 0, 0, member};
            struct stat info {};
            if (sys_fstat(fd, &info) != 0) return fault(member, errno);
            lock.device = info.st_dev;
            lock.inode = info.st_ino;
            const auto same = [&](const FolderLock& f) {
                return f.device == lock.device && f.inode == lock.inode;
            };
            const bool seen = std::any_of(commit.folders.begin(), commit.folders.end(), same);
            if (!seen) commit.folders.push_back(std::move(lock));
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            const StagedFile& file = files[i];
            if (file.placing != StagedFile::Placing::overwritten) continue;
            Overwrite over;
            // Without blocking, in case a FIFO has taken the target's name.
            int fd = sys_open(file.target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == EACCES) {
                fd = sys_open(file.target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            }
            if (fd < 0) return fault(i, errno);
            over.target = Descriptor(fd);
            struct stat info {};
            if (sys_fstat(fd, &info) != 0) return fault(i, errno);
            if (!S_ISREG(info.st_mode)) {
                return worded(i, EINVAL,
                              file.target + " is no longer a regular file, so it is not written over");
            }
            over.device = info.st_dev;
            over.inode = info.st_ino;
            for (std::size_t j = 0; j < i; ++j) {
                if (commit.overwrites[j] && commit.overwrites[j]->device == over.device &&
                    commit.overwrites[j]->inode == over.inode) {
                    over.lock_holder = false;
                }
            }
            commit.overwrites[i] = std::move(over);
        }
        struct Lock {
            dev_t device;
            ino_t inode;
            int fd;
            std::size_t index;
        };
        std::vector<Lock> order;
        for (const FolderLock& lock : commit.folders) {
            order.push_back({lock.device, lock.inode, lock.folder.fd, lock.member});
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& over = commit.overwrites[i];
            if (over && over->lock_holder) order.push_back({over->device, over->inode, over->target.fd, i});
        }
        std::sort(order.begin(), order.end(), [](const Lock& a, const Lock& b) {
            return std::pair(a.device, a.inode) < std::pair(b.device, b.inode);
        });
        for (const Lock& lock : order) {
            if (const auto error = take_lock(lock.fd, LOCK_EX)) return fault(lock.index, *error);
        }
        bool moved = false;
        for (std::size_t i = 0; i < files.size() && !moved; ++i) {
            const auto& over = commit.overwrites[i];
            if (!over) continue;
            struct stat named {};
            if (::stat(files[i].target.c_str(), &named) != 0) {
                if (errno != ENOENT) return fault(i, errno);
                moved = true;
            } else {
                moved = named.st_dev != over->device || named.st_ino != over->inode;
            }
        }
        if (!moved) return std::nullopt;
    }
    return fault(0, EAGAIN);
}

// Everything a member needs before the first member is placed.
std::optional<SetFault> prepare(std::vector<StagedFile>& files, Commit& commit) {
    commit.throughs.clear();
    commit.throughs.resize(files.size());
    commit.removals.assign(files.size(), false);
    struct rlimit file_size {};
    ::getrlimit(RLIMIT_FSIZE, &file_size);
    for (std::size_t i = 0; i < files.size(); ++i) {
        StagedFile& file = files[i];
        switch (file.placing) {
            case StagedFile::Placing::renamed: {
                struct stat there {};
                if (::lstat(file.target.c_str(), &there) == 0) {
                    if (S_ISDIR(there.st_mode)) return fault(i, EISDIR);
                    if (!S_ISREG(there.st_mode)) {
                        return worded(i, EINVAL,
                                      file.target + " is no longer a regular file, so it is not replaced");
                    }
                }
                if (sys_fsync(file.descriptor) != 0) return fault(i, errno);
                for (int attempt = 0; !file.named; ++attempt) {
                    if (sys_link_unnamed(file.descriptor, file.temporary.c_str()) == 0) {
                        file.named = true;
                    } else if (errno == EEXIST && attempt < names_tried) {
                        file.temporary = temporary_name(file.target, next_number++);
                    } else {
                        return fault(i, errno);
                    }
                }
                // A close that fails can lose written bytes: that is a failed write too.
                if (sys_close(std::exchange(file.descriptor, -1)) != 0) return fault(i, errno);
                break;
            }
            case StagedFile::Placing::overwritten: {
                Overwrite& over = *commit.overwrites[i];
                const auto staged = size_of(file.descriptor);
                if (const int* error = std::get_if<int>(&staged)) return fault(i, *error);
                over.new_size = std::get<off_t>(staged);
                if (file_size.rlim_cur != RLIM_INFINITY &&
                    static_cast<rlim_t>(over.new_size) > file_size.rlim_cur) {
                    return fault(i, EFBIG);
                }
                if (!over.lock_holder) {
                    for (std::size_t j = 0; j < i; ++j) {
                        const auto& first = commit.overwrites[j];
                        if (first && first->lock_holder && first->device == over.device &&
                            first->inode == over.inode) {
                            over.old_size = first->old_size;
                            over.earlier = first->earlier;
                        }
                    }
                    break;
                }
                const auto size = size_of(over.target.fd);
                if (const int* error = std::get_if<int>(&size)) return fault(i, *error);
                over.old_size = std::get<off_t>(size);
                if ((::fcntl(over.target.fd, F_GETFL) & O_ACCMODE) == O_RDWR) {
                    // A staging folder that is full or read-only is named, so
                    // the failure is not taken for one of the target's disk.
                    const auto staging_fault = [&](int number) {
                        SetFault failed = fault(i, number);
                        failed.staging = staging_folder();
                        return failed;
                    };
                    auto copy = staging_file();
                    if (const int* error = std::get_if<int>(&copy)) return staging_fault(*error);
                    over.earlier = std::make_shared<Descriptor>(std::get<Descriptor>(std::move(copy)));
                    const int from = over.target.fd;
                    const auto error = copy_bytes(from, over.earlier->fd, over.old_size, commit.buffer);
                    if (error) return staging_fault(*error);
                }
                if (over.new_size > 0 && sys_fallocate(over.target.fd, over.new_size) != 0 &&
                    errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
                    return fault(i, errno);
                }
                if (const auto error = room_to_overwrite(over.target.fd, over.new_size)) {
                    return fault(i, *error);
                }
                break;
            }
            case StagedFile::Placing::removed: {
                struct stat entry {};
                if (::lstat(file.path.c_str(), &entry) != 0) {
                    if (errno == ENOENT) break;
                    return fault(i, errno);
                }
                struct stat reached = entry;
                if (S_ISLNK(entry.st_mode) && ::stat(file.path.c_str(), &reached) != 0) reached = entry;
                // A device, a FIFO or a link to one is no table of an earlier set.
                if (!S_ISREG(reached.st_mode) && !S_ISLNK(reached.st_mode)) break;
                const std::string folder = folder_of(file.path);
                if (const auto error = removal_allowed(folder)) return fault(i, *error);
                if (const auto error = sticky_refuses(folder, entry)) return fault(i, *error);
                commit.removals[i] = true;
                break;
            }
            case StagedFile::Placing::through: {
                struct stat info {};
                if (::stat(file.target.c_str(), &info) != 0) return fault(i, errno);
                if (const auto words = not_written_over(file.target, info)) return worded(i, EINVAL, *words);
                const int fd = sys_open(file.target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0 && errno == ENXIO && S_ISFIFO(info.st_mode)) {
                    return worded(i, ENXIO,
                                  file.target + " is a FIFO that no process is reading, so nothing is " +
                                      "written to it");
                }
                if (fd < 0) return fault(i, errno);
                commit.throughs[i] = Descriptor(fd);
                break;
            }
        }
    }
    return std::nullopt;
}

// The staged content written to a device or FIFO, waiting while its reader
// is slow, and stopping when the thread's interrupt check says so.
std::optional<int> write_through(int to, int from, std::string& buffer) {
    for (off_t at = 0;;) {
        const ssize_t got = sys_pread(from, buffer.data(), buffer.size(), at);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return std::nullopt;
        at += got;
        std::string_view rest(buffer.data(), static_cast<std::size_t>(got));
        for (int wait = 1; !rest.empty();) {
            const ssize_t n = sys_write(to, rest.data(), rest.size());
            if (n >= 0) {
                rest.remove_prefix(static_cast<std::size_t>(n));
                wait = 1;
                continue;
            }
            if (errno != EAGAIN && errno != EINTR) return errno;
            if (interrupted()) return EINTR;
            pollfd ready{to, POLLOUT, 0};
            ::poll(&ready, 1, wait);
            wait = std::min(wait * 2, 50);
        }
    }
}

// The earlier content back where it was; the error number when that fails.
std::optional<int> put_back(const Overwrite& over, std::string& buffer) {
    if (!over.earlier) return EACCES;  // it could not be read, so it was not kept
    if (const auto error = copy_bytes(over.earlier->fd, over.target.fd, over.old_size, buffer)) return error;
    if (sys_ftruncate(over.target.fd, over.old_size) != 0 || sys_fsync(over.target.fd) != 0) return errno;
    return std::nullopt;
}

// A name in the staging folder for earlier content that could not be put back.
std::string keep_earlier(const Overwrite& over, const std::string& target) {
    if (!over.earlier) return {};
    const std::string file = "tavrolin-earlier-" + fs::path(target).filename().string();
    const std::string base = (fs::path(staging_folder()) / file).string();
    for (int attempt = 0; attempt < names_tried; ++attempt) {
        const std::string name =
            base + "." + std::to_string(::getpid()) + "-" + std::to_string(next_number++);
        if (sys_link_unnamed(over.earlier->fd, name.c_str()) == 0) return name;
        if (errno != EEXIST) break;
    }
    // A copy named when it was staged (no unnamed files there) is gone already.
    return {};
}

std::optional<SetFault> overwrite(std::size_t index, Overwrite& over, const StagedFile& file,
                                  std::string& buffer) {
    const auto written = [&]() -> std::optional<int> {
        const auto error = copy_bytes(file.descriptor, over.target.fd, over.new_size, buffer);
        if (error) return error;
        if (sys_ftruncate(over.target.fd, over.new_size) != 0 || sys_fsync(over.target.fd) != 0) return errno;
        return std::nullopt;
    }();
    if (!written) return std::nullopt;
    SetFault failed = fault(index, *written);
    if (const auto error = put_back(over, buffer)) {
        failed.unrestored = file.target;
        failed.restore_number = *error;
        failed.kept = keep_earlier(over, file.target);
    }
    return failed;
}

std::optional<SetFault> place(std::size_t i, StagedFile& file, Commit& commit) {
    switch (file.placing) {
        case StagedFile::Placing::renamed:
            if (sys_rename(file.temporary.c_str(), file.target.c_str()) != 0) return fault(i, errno);
            file.named = false;
            // Until its folder is on the disk, the rename is not.
            if (const auto error = sync_folder(folder_of(file.target))) return fault(i, *error);
            return std::nullopt;
        case StagedFile::Placing::overwritten:
            return overwrite(i, *commit.overwrites[i], file, commit.buffer);
        case StagedFile::Placing::removed:
            if (!commit.removals[i]) return std::nullopt;
            if (sys_unlink(file.path.c_str()) != 0 && errno != ENOENT) return fault(i, errno);
            if (const auto error = sync_folder(folder_of(file.path))) return fault(i, *error);
            return std::nullopt;
        case StagedFile::Placing::through:
            if (const auto error = write_through(commit.throughs[i].fd, file.descriptor, commit.buffer)) {
                return fault(i, *error);
            }
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string text(const SetFault& fault, std::string (*system_text)(int)) {
    std::string out = fault.words.empty() ? system_text(fault.number) : fault.words;
    if (!fault.staging.empty()) {
        out += (fault.staging_new ? " (holding its new content in " : " (keeping its earlier content in ") +
               fault.staging + ")";
    }
    if (!fault.unrestored.empty()) {
        out += "; putting back the earlier content of " + fault.unrestored + " failed as well (" +
               system_text(fault.restore_number) + "), ";
        out += fault.kept.empty() ? "and that content could not be kept"
                                  : "and that content is kept in " + fault.kept;
    }
    return lossy_utf8(out);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path(std::move(other.path)),
      target(std::move(other.target)),
      temporary(std::move(other.temporary)),
      named(std::exchange(other.named, false)),
      descriptor(std::exchange(other.descriptor, -1)),
      placing(other.placing) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard(*this);
        path = std::move(other.path);
        target = std::move(other.target);
        temporary = std::move(other.temporary);
        named = std::exchange(other.named, false);
        descriptor = std::exchange(other.descriptor, -1);
        placing = other.placing;
    }
    return *this;
}

StagedFile::~StagedFile() { discard(*this); }

namespace {

// `in_staging` tells a failure to make the new content's file in the
// staging folder.
std::variant<StagedFile, int> stage_in(const std::string& path, bool& in_staging) {
    if (path.find('\0') != std::string::npos) return EINVAL;
    auto target = final_target(path);
    if (const int* error = std::get_if<int>(&target)) return *error;
    StagedFile file;
    file.path = path;
    file.target = std::get<std::string>(std::move(target));

    struct stat existing {};
    const bool exists = ::lstat(file.target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return errno;
    if (exists && S_ISDIR(existing.st_mode)) return EISDIR;
    const bool regular = exists && S_ISREG(existing.st_mode);
    if (exists && !regular) {
        // A device or a FIFO is written to, never replaced.
        auto held = staging_file();
        in_staging = std::holds_alternative<int>(held);
        if (const int* error = std::get_if<int>(&held)) return *error;
        file.descriptor = std::exchange(std::get<Descriptor>(held).fd, -1);
        file.placing = StagedFile::Placing::through;
        return file;
    }
    // Renaming over a file needs only the folder's permission, so a file its
    // owner has made read-only would be replaced behind the owner's back; it
    // is refused as writing it in place would be.
    if (regular && ::faccessat(AT_FDCWD, file.target.c_str(), W_OK, AT_EACCESS) != 0) return errno;

    // A second link would keep the old content under its name.
    if (!regular || existing.st_nlink == 1) {
        file.temporary = temporary_name(file.target, next_number++);
        // Unnamed until complete, and given the replaced file's owner and
        // mode before a byte is written, so nobody the target's mode keeps
        // out can open it or read what it will hold. A new file is created
        // as any would be (0666 less the umask).
        const std::string folder = folder_of(file.target);
        int fd = sys_open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && unnamed_unsupported(errno)) {
            for (int attempt = 0; attempt < names_tried; ++attempt) {
                fd = sys_open(file.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              regular ? 0600 : 0666);
                if (fd >= 0 || errno != EEXIST) break;
                file.temporary = temporary_name(file.target, next_number++);
            }
            file.named = fd >= 0;
        }
        if (fd >= 0) {
            file.descriptor = fd;
            if (!regular || takes_the_place_of(fd, existing)) return file;
            discard(file);
        } else if (!regular) {
            return errno;
        }
    }
    auto unnamed = staging_file();
    in_staging = std::holds_alternative<int>(unnamed);
    if (const int* error = std::get_if<int>(&unnamed)) return *error;
    file.descriptor = std::exchange(std::get<Descriptor>(unnamed).fd, -1);
    file.placing = StagedFile::Placing::overwritten;
    return file;
}

}  // namespace

std::variant<StagedFile, int> stage(const std::string& path) {
    bool in_staging = false;
    return stage_in(path, in_staging);
}

std::variant<StagedFile, SetFault> stage_member(const std::string& path) {
    bool in_staging = false;
    auto staged = stage_in(path, in_staging);
    if (const int* error = std::get_if<int>(&staged)) {
        SetFault failed = fault(0, *error);
        if (in_staging) {
            failed.staging = staging_folder();
            failed.staging_new = true;
        }
        return failed;
    }
    return std::get<StagedFile>(std::move(staged));
}

StagedFile staged_removal(const std::string& path) {
    StagedFile file;
    file.path = path;
    file.target = path;
    file.placing = StagedFile::Placing::removed;
    return file;
}

std::optional<int> append(const StagedFile& file, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = sys_write(file.descriptor, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

std::optional<SetFault> commit_all(std::vector<StagedFile>& files) {
    // Every way out, an exception included, drops what is staged (named
    // temporary files are removed) and closes the locked files and folders.
    struct Dropped {
        std::vector<StagedFile>& files;
        ~Dropped() {
            for (StagedFile& file : files) discard(file);
        }
    } dropped{files};
    Commit commit;
    commit.buffer.resize(chunk_bytes);
    if (auto failed = lock_everything(files, commit)) return failed;
    for (const FolderLock& lock : commit.folders) clear_left_temporaries(lock);
    if (auto failed = prepare(files, commit)) return failed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto failed = place(i, files[i], commit)) return failed;
        discard(files[i]);
    }
    return std::nullopt;
}

std::optional<int> commit(StagedFile& file) {
    std::vector<StagedFile> one;
    one.push_back(std::move(file));
    if (const auto fault = commit_all(one)) return fault->number;
    return std::nullopt;
}

std::optional<SetFault> write_whole(const std::string& path, std::string_view text) {
    auto staged = stage_member(path);
    if (auto* failed = std::get_if<SetFault>(&staged)) return std::move(*failed);
    std::vector<StagedFile> one;
    one.push_back(std::get<StagedFile>(std::move(staged)));
    if (auto error = append(one.front(), text)) return fault(0, *error);
    return commit_all(one);
}

std::optional<int> replace_whole(const std::string& path, std::string_view text) {
    if (const auto fault = write_whole(path, text)) return fault->number;
    return std::nullopt;
}

std::optional<SetFault> remove_file(const std::string& path) {
    std::vector<StagedFile> one;
    one.push_back(staged_removal(path));
    return commit_all(one);
}

std::optional<int> make_folders(const std::string& folder) {
    fs::path made;
    for (const fs::path& part : fs::path(folder)) {
        made /= part;
        if (part.empty()) continue;
        struct stat info {};
        if (::stat(made.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return ENOTDIR;
            continue;
        }
        if (errno != ENOENT) return errno;
        if (sys_mkdir(made.c_str()) != 0 && errno != EEXIST) return errno;
        // The new folder's entry is in its parent only once the parent is flushed.
        if (const auto error = sync_folder(folder_of(made.string()))) return error;
    }
    return std::nullopt;
}

}  // namespace tavrolin::core::files
