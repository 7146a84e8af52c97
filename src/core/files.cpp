#include "core/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/btrfs.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sched.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/assert.hpp"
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
std::atomic<long> killing_call{0};

// Whether this call is one a test chose to fail; errno says why when it is.
// The call a test chose to be killed at is never made: the process dies.
bool injected() {
    const long n = ++calls_made;
    if (n == killing_call.load(std::memory_order_relaxed)) ::kill(::getpid(), SIGKILL);
    const long first = failing_call.load(std::memory_order_relaxed);
    if (first == 0 || n < first || n >= first + failing_calls.load(std::memory_order_relaxed)) return false;
    errno = failing_number.load(std::memory_order_relaxed);
    return true;
}

// Each open enters the section that ends with its note (below).
void enter_open_section();
template <class Open>
int opened_in_section(Open opening_call);

int sys_open(const char* path, int flags, mode_t mode = 0) {
    return injected() ? -1 : opened_in_section([&] { return ::open(path, flags, mode); });
}
int sys_openat(int folder, const char* name, int flags, mode_t mode = 0) {
    return injected() ? -1 : opened_in_section([&] { return ::openat(folder, name, flags, mode); });
}
int sys_fstat(int fd, struct stat* info) { return injected() ? -1 : ::fstat(fd, info); }
int sys_stat(const char* path, struct stat* info) { return injected() ? -1 : ::stat(path, info); }
int sys_lstat(const char* path, struct stat* info) { return injected() ? -1 : ::lstat(path, info); }
int sys_fstatat(int folder, const char* name, struct stat* info) {
    return injected() ? -1 : ::fstatat(folder, name, info, AT_SYMLINK_NOFOLLOW);
}
int sys_fstatfs(int fd, struct statfs* info) { return injected() ? -1 : ::fstatfs(fd, info); }
// Whether `path` itself (not what a link leads to), or the file open as `fd`
// where `path` is empty, is the root of a mount (a file bound over another).
int sys_mount_root(int fd, const char* path, bool* root) {
    if (injected()) return -1;
    struct statx info {};
    const int flags = *path == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    if (::statx(fd, path, flags, STATX_BASIC_STATS, &info) != 0) return -1;
    *root = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
            (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return 0;
}
// When the file open as `fd` was made, as nanoseconds; 0 where the file
// system does not keep it.
int sys_born(int fd, std::int64_t* born) {
    if (injected()) return -1;
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &info) != 0) return -1;
    *born = (info.stx_mask & STATX_BTIME) == 0
                ? 0
                : static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    return 0;
}
// The attribute flags (append-only, immutable) of the file or folder open as `fd`.
int sys_file_flags(int fd, int* flags) { return injected() ? -1 : ::ioctl(fd, FS_IOC_GETFLAGS, flags); }
// The whole content of `from` made the content of `to` by sharing its blocks.
int sys_clone(int to, int from) { return injected() ? -1 : ::ioctl(to, FICLONE, from); }
int sys_fiemap(int fd, struct fiemap* map) { return injected() ? -1 : ::ioctl(fd, FS_IOC_FIEMAP, map); }
// The extent size hints and other attributes of the file open as `fd`.
int sys_fsxattr(int fd, struct fsxattr* attributes) {
    return injected() ? -1 : ::ioctl(fd, FS_IOC_FSGETXATTR, attributes);
}
// The identity of the btrfs pool the file open as `fd` lies in, whichever
// of its subvolumes (each a device number of its own) holds it.
int sys_btrfs_pool(int fd, struct btrfs_ioctl_fs_info_args* pool) {
    return injected() ? -1 : ::ioctl(fd, BTRFS_IOC_FS_INFO, pool);
}
int sys_syncfs(int fd) { return injected() ? -1 : ::syncfs(fd); }
int sys_faccessat(const char* path, int mode) {
    return injected() ? -1 : ::faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}
int sys_access_mode(int fd) {
    if (injected()) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : flags & O_ACCMODE;
}
ssize_t sys_readlink(const char* path, char* text, std::size_t size) {
    return injected() ? -1 : ::readlink(path, text, size);
}
int sys_mkostemp(char* pattern) {
    return injected() ? -1 : opened_in_section([&] { return ::mkostemp(pattern, O_CLOEXEC); });
}
int sys_fsync(int fd) { return injected() ? -1 : ::fsync(fd); }
int sys_ftruncate(int fd, off_t size) { return injected() ? -1 : ::ftruncate(fd, size); }
int sys_renameat(int folder, const char* from, const char* to) {
    return injected() ? -1 : ::renameat(folder, from, folder, to);
}
int sys_unlink(const char* path) { return injected() ? -1 : ::unlink(path); }
int sys_unlinkat(int folder, const char* name) { return injected() ? -1 : ::unlinkat(folder, name, 0); }
int sys_mkdir(const char* path, mode_t mode) { return injected() ? -1 : ::mkdir(path, mode); }
DIR* sys_fdopendir(int fd) { return injected() ? nullptr : ::fdopendir(fd); }
// The next entry of `listing`; null at its end (errno untouched) or on a failure.
const dirent* sys_readdir(DIR* listing) { return injected() ? nullptr : ::readdir(listing); }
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
ssize_t sys_listxattr(const char* path, char* names, std::size_t size) {
    return injected() ? -1 : ::listxattr(path, names, size);
}
ssize_t sys_flistxattr(int fd, char* names, std::size_t size) {
    return injected() ? -1 : ::flistxattr(fd, names, size);
}
ssize_t sys_getxattr(const char* path, const char* name, char* value, std::size_t size) {
    return injected() ? -1 : ::getxattr(path, name, value, size);
}
ssize_t sys_fgetxattr(int fd, const char* name, char* value, std::size_t size) {
    return injected() ? -1 : ::fgetxattr(fd, name, value, size);
}
int sys_fsetxattr(int fd, const char* name, const std::string& value) {
    return injected() ? -1 : ::fsetxattr(fd, name, value.data(), value.size(), 0);
}
int sys_fremovexattr(int fd, const char* name) { return injected() ? -1 : ::fremovexattr(fd, name); }
// A complete unnamed file given a name; through /proc first, since linking
// by descriptor alone needs a privilege.
int sys_link_unnamed(int fd, int folder, const char* name) {
    if (injected()) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", folder, name, AT_EMPTY_PATH);
}

// Calls whose failure nothing handles, so no test makes them fail: letting
// go of a lock, removing a temporary file that is being dropped, and giving
// back room reserved past a file's end.
void unlock(int fd) { ::flock(fd, LOCK_UN); }
// The blocks past the last one holding the file's bytes, up to `reserved_end`,
// given back to the file system; its size and content stay as they are. Whole
// blocks only, of the larger of the file system's block and the file's unit
// of writing, so no block holding a byte of the file is written (a shared one
// would need room copied).
void give_back_room(int fd, off_t reserved_end) {
    struct stat info {};
    struct statfs disk {};
    if (::fstat(fd, &info) != 0 || ::fstatfs(fd, &disk) != 0) return;
    const off_t block = std::max<off_t>({info.st_blksize, static_cast<off_t>(disk.f_bsize), 1});
    const off_t from = (info.st_size + block - 1) / block * block;
    const off_t to = (reserved_end + block - 1) / block * block;
    if (to <= from) return;
    // tmpfs gives back what is punched out past the end; ext4 punches
    // nothing there, and it and XFS give that room back when the file is
    // cut to the size it has.
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
    ::ftruncate(fd, info.st_size);
}
void unlink_dropped(int folder, const char* name) { ::unlinkat(folder, name, 0); }
// The reading of a whole file, which is no part of the writing; opened in
// its section, since a locked read notes the descriptor before its lock.
int open_to_read(const char* path) {
    return opened_in_section([&] { return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
}
int status_to_read(int fd, struct stat* info) { return ::fstat(fd, info); }
// The mark a writer waiting for a folder leaves on it, so that a process
// handing the folder from one of its writers to the next lets the waiter
// have it first: a read lock of the open file description on the folder's
// first byte, apart from the lock writers take. Made only on the local file
// systems where such locks and `flock` are apart (a network one may make
// `flock` of them, and the mark would then stand in its own writer's way).
// Nothing handles their failure, so no test makes them fail: a mark not made
// or not seen only loses a writer that courtesy.
bool marks_kept(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0xEF53UL:       // ext2, ext3, ext4
        case 0x58465342UL:   // XFS
        case 0x9123683EUL:   // btrfs
        case 0x01021994UL:   // tmpfs
            return true;
        default:
            return false;
    }
}
struct flock first_byte(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}
void mark(int folder) {
    struct flock lock = first_byte(F_RDLCK);
    if (marks_kept(folder)) ::fcntl(folder, F_OFD_SETLK, &lock);
}
// Whether another open file description (another writer's) marks `folder`.
bool marked(int folder) {
    struct flock lock = first_byte(F_WRLCK);
    return marks_kept(folder) && ::fcntl(folder, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}
// The process's own status as the kernel shows it, read to the end (a file
// of /proc tells no size); empty where it cannot be read. Its descriptor
// carries no lock and is closed at once, so no fork needs to wait for it.
std::string own_status() {
    std::string status;
    if (const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
        char part[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, part, sizeof part)) > 0) status.append(part, static_cast<std::size_t>(n));
        ::close(fd);
    }
    return status;
}

}  // namespace
}  // namespace tavrolin::core::files

// From here on the system is reached only through the calls above, each of
// which a test can make fail (or which say why none does): a raw call of
// one of these names below is a build error. This source is compiled in a
// unit of its own, so the names stay free in every other.
#pragma GCC poison open openat fstat lstat fstatat fstatfs faccessat fcntl readlink mkostemp fsync ftruncate
#pragma GCC poison rename renameat unlink unlinkat mkdir fdopendir readdir fchown fchmod pwrite pread write flock
#pragma GCC poison fallocate listxattr flistxattr getxattr fgetxattr fsetxattr fremovexattr linkat statx ioctl
#pragma GCC poison syncfs

namespace tavrolin::core::files {
namespace {

// ---------------------------------------------------------------------------
// Descriptors a forked child must not keep. A lock belongs to the open file
// that a fork shares with the child, so a child that kept the descriptor
// would hold the lock, and a staged file's room, until it exits. Every
// descriptor that can carry a lock or staged content is noted here while it
// is open, and a forked child closes them all at once. The child runs that
// before anything else, with only the forking thread alive, so the notes are
// atomics that take no lock: a mutex some other thread held at the fork
// would never be let go in the child. The one fork this does not serve is
// one made by a signal handler that a commit's wait runs: a child that
// returns from that handler into the commit finds its descriptors closed,
// so such a child must exit or exec, as a child forked among threads must.

//
// No open slips past the fork: an open and its note are one section, which
// a thread enters only while no fork is being prepared, and the fork's
// prepare handler waits until every section in flight has ended. A section
// begins as the open is made and ends when the descriptor is noted, or is
// kept unnoted (a plain read's), or the open failed; another spans a noted
// descriptor's note dropped and its close.

constexpr std::size_t held_slots = 4096;
std::atomic<int> held_descriptors[held_slots];  // a descriptor plus one; 0 for a free slot
std::atomic<bool> forking{false};
std::atomic<int> opening{0};    // sections in flight, in every thread
thread_local int opening_here = 0;  // this thread's

void leave_open_section() {
    if (opening_here == 0) return;
    --opening_here;
    opening.fetch_sub(1);
}

// Arrivals queued for a folder, in order (see Queued below); a fork's child
// keeps none of the parent's other threads, so none of their places.
std::mutex queue_mutex;
std::map<std::string, std::list<std::uint64_t>> queues;

void prepare_fork() {
    queue_mutex.lock();
    forking.store(true);
    while (opening.load() > 0) ::sched_yield();
}

void forked_parent() {
    forking.store(false);
    queue_mutex.unlock();
}

void close_held_in_child() {
    for (std::atomic<int>& slot : held_descriptors) {
        // Closing the child's copy leaves the parent's lock as it is; an
        // unlock here would let go of the parent's lock too.
        if (const int noted = slot.exchange(0); noted != 0) ::close(noted - 1);
    }
    queues.clear();
    opening.store(0);
    opening_here = 0;
    forking.store(false);
    queue_mutex.unlock();
}

bool fork_handlers() {
    static const bool installed =
        ::pthread_atfork(&prepare_fork, &forked_parent, &close_held_in_child) == 0;
    return installed;
}

void enter_open_section() {
    fork_handlers();
    for (;;) {
        while (forking.load()) ::sched_yield();
        opening.fetch_add(1);
        if (!forking.load()) break;
        opening.fetch_sub(1);
    }
    ++opening_here;
}

// An open inside its section: the section stays open for the note unless
// the open failed.
template <class Open>
int opened_in_section(Open opening_call) {
    enter_open_section();
    const int fd = opening_call();
    if (fd < 0) {
        const int number = errno;
        leave_open_section();
        errno = number;
    }
    return fd;
}

void note_held(int fd) {
    const bool handler = fork_handlers();
    if (fd >= 0 && handler) {
        for (std::atomic<int>& slot : held_descriptors) {
            int free = 0;
            if (slot.compare_exchange_strong(free, fd + 1)) break;
        }
    }
    // Thousands of descriptors open at once: the rest stay unnoted, and are
    // unlocked explicitly by the parent when it lets go of them.
    leave_open_section();
}

// Whether `fd` is noted, or could not be for want of room: the debug check
// of every lock taken.
[[maybe_unused]] bool noted_or_no_room(int fd) {
    bool free_slot = false;
    for (const std::atomic<int>& slot : held_descriptors) {
        const int noted = slot.load();
        if (noted == fd + 1) return true;
        free_slot = free_slot || noted == 0;
    }
    return !free_slot;
}

void check_noted([[maybe_unused]] int fd) {
#ifndef NDEBUG
    TAVROLIN_ASSERT(noted_or_no_room(fd), "a descriptor was locked without being noted for a forked child");
#endif
}

void forget_held(int fd) {
    for (std::atomic<int>& slot : held_descriptors) {
        int noted = fd + 1;
        if (slot.load(std::memory_order_relaxed) == noted && slot.compare_exchange_strong(noted, 0)) return;
    }
}

// Lets go of `fd`: unlocked first where it carries a lock (a child forked
// before the note was made shares the lock and would keep it), the note
// dropped before the close (the number may be reused at once), then closed.
void let_go(int fd, bool locked, bool noted) {
    if (fd < 0) return;
    if (locked) unlock(fd);
    if (!noted) {
        ::close(fd);
        return;
    }
    // No fork between the two either: its child would keep the descriptor.
    enter_open_section();
    forget_held(fd);
    ::close(fd);
    leave_open_section();
}

thread_local InterruptCheck interrupt_check = nullptr;
thread_local const Surroundings* installed_surroundings = nullptr;
thread_local bool process_unheld = false;

bool interrupted() { return interrupt_check != nullptr && interrupt_check(); }

// A short pause between polls, growing to a twentieth of a second (or to
// `longest`): short enough that Ctrl-C answers at once, long enough to cost
// nothing.
void pause_briefly(int& milliseconds, int longest = 50) {
    ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
    milliseconds = std::min(milliseconds * 2, longest);
}

// An open descriptor, unlocked before it is closed. One that may carry a lock
// or staged content is noted for a forked child to close; a plain read's is not.
struct Descriptor {
    int fd = -1;
    bool locked = false;
    bool noted = false;
    Descriptor() = default;
    explicit Descriptor(int opened, bool note = true) : fd(opened), noted(note && opened >= 0) {
        if (noted) {
            note_held(fd);
        } else {
            leave_open_section();
        }
    }
    Descriptor(Descriptor&& other) noexcept
        : fd(std::exchange(other.fd, -1)),
          locked(std::exchange(other.locked, false)),
          noted(std::exchange(other.noted, false)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            let_go(fd, locked, noted);
            fd = std::exchange(other.fd, -1);
            locked = std::exchange(other.locked, false);
            noted = std::exchange(other.noted, false);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { let_go(fd, locked, noted); }
    // The descriptor handed over, still noted: its new holder lets go of it.
    int release() {
        locked = false;
        noted = false;
        return std::exchange(fd, -1);
    }
    // Noted from now on, before it takes a lock.
    void note() {
        if (fd >= 0 && !noted) note_held(fd);
        noted = fd >= 0;
    }
};

// Whether `fd` is a file system's that keeps no locks (some network ones):
// such files are written and read without them, as before locks were taken.
bool no_locks_here(int number) { return number == ENOLCK || number == EOPNOTSUPP; }

// `operation` (LOCK_SH or LOCK_EX) on `file` if nobody holds a lock in its
// way: true when taken, false when busy; the error number on a failure.
std::variant<bool, int> try_lock(Descriptor& file, int operation) {
    check_noted(file.fd);
    if (sys_flock(file.fd, operation | LOCK_NB) == 0) {
        file.locked = true;
        return true;
    }
    if (no_locks_here(errno)) return true;
    if (errno == EWOULDBLOCK || errno == EINTR) return false;
    return errno;
}

// `operation` on `file`, polled so that the wait stops when the thread's
// interrupt check says so (EINTR). Its caller holds nothing else meanwhile:
// the check may run the interpreter's signal handlers, and a handler that
// writes into the same folder must not wait on its own thread.
// A wait that marked its folder polls every few milliseconds: the writers
// it marked it for let it have the folder for that long only.
std::optional<int> take_lock(Descriptor& file, int operation, int longest_pause = 50) {
    for (int wait = 1;; pause_briefly(wait, longest_pause)) {
        const auto taken = try_lock(file, operation);
        if (const int* error = std::get_if<int>(&taken)) return *error;
        if (std::get<bool>(taken)) return std::nullopt;
        if (interrupted()) return EINTR;
    }
}

std::optional<ReadFault> read_open(Descriptor& file, std::string& content, std::size_t limit, bool locked) {
    const auto system = [](int number) { return ReadFault{ReadFault::Kind::system, number}; };
    const int fd = file.fd;
    struct stat info {};
    if (status_to_read(fd, &info) != 0) return system(errno);
    if (S_ISDIR(info.st_mode)) return system(EISDIR);
    if (!S_ISREG(info.st_mode)) return ReadFault{ReadFault::Kind::not_regular, 0};
    if (locked) {
        file.note();
        if (const auto error = take_lock(file, LOCK_SH)) return system(*error);
        // The size the writer left, not the one before its write.
        if (status_to_read(fd, &info) != 0) return system(errno);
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

// Before a locked read of `path`: what a writer killed while it wrote a
// file in place left beside it in the folder is put back first, as the
// next writer of the folder would, under the folder's lock (waited for
// holding nothing else). A reader that cannot put it back reads what is
// there.
void put_back_left_beside(const std::string& path);

std::optional<ReadFault> read_path(const std::string& path, std::string& content, std::size_t limit,
                                   bool locked) {
    if (path.find('\0') != std::string::npos) return ReadFault{ReadFault::Kind::nul_in_name, 0};
    if (locked) put_back_left_beside(path);
    Descriptor file(open_to_read(path.c_str()), locked);
    if (file.fd < 0) return ReadFault{ReadFault::Kind::system, errno};
    return read_open(file, content, limit, locked);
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
    check_process_held("the environment and the umask");
    const char* folder = std::getenv("TMPDIR");
    Surroundings now{folder != nullptr && *folder != '\0' ? std::string(folder) : std::string("/tmp")};
    // The kernel shows the umask without changing it; setting it to read it
    // back would leave it changed for a moment under other threads' files.
    const std::string status = own_status();
    if (const std::size_t at = status.find("\nUmask:"); at != std::string::npos) {
        now.umask = static_cast<unsigned>(std::strtoul(status.c_str() + at + 8, nullptr, 8)) & 0777;
        return now;
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    now.umask = mask & 0777;
    return now;
}

UnheldRegion::UnheldRegion(bool unheld) : previous_(std::exchange(process_unheld, unheld)) {}
UnheldRegion::~UnheldRegion() { process_unheld = previous_; }

void check_process_held(std::string_view what) {
    TAVROLIN_ASSERT(!process_unheld, std::string(what) + " read where the process is not held still");
}

std::optional<std::string> current_folder() {
    check_process_held("the current folder");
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

void kill_at_system_call(long nth) {
    killing_call = nth;
    calls_made = 0;
}

long system_calls_made() { return calls_made.load(); }

namespace {

// What staging found, or a commit finds, at a target.
StagedFile::Found found_as(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint32_t>(info.st_mode), static_cast<std::uint32_t>(info.st_uid),
            static_cast<std::uint32_t>(info.st_gid), static_cast<std::uint64_t>(info.st_nlink)};
}

// Whether `now` is staged as what staging found (`then`) was. A device or a
// FIFO is written to only where it is the very one found. A regular file is
// decided on by its permissions, owner, group and links: one like it (the
// file that another writer of the same set put in its place meanwhile) is
// staged alike, so writers of one set never stage each other's files again
// and again.
bool as_staged(const std::optional<StagedFile::Found>& now, const std::optional<StagedFile::Found>& then,
               bool stream) {
    if (!now || !then) return !now && !then;
    const auto kind = [](const StagedFile::Found& f) { return f.mode & S_IFMT; };
    if (stream) return now->device == then->device && now->inode == then->inode && kind(*now) == kind(*then);
    return now->mode == then->mode && now->owner == then->owner && now->group == then->group &&
           now->links == then->links;
}

// Enough for any chain a system resolves itself (Linux stops at 40).
constexpr int most_links_followed = 40;

// The path a write through `path` lands on: links followed to their last
// target, which need not exist yet.
std::variant<std::string, int> final_target(const std::string& path) {
    std::string current = path;
    std::string link(PATH_MAX, '\0');
    for (int hop = 0; hop <= most_links_followed; ++hop) {
        struct stat info {};
        if (sys_lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;
            return errno;
        }
        if (!S_ISLNK(info.st_mode)) return current;
        const ssize_t size = sys_readlink(current.c_str(), link.data(), link.size());
        if (size < 0) return errno;
        if (static_cast<std::size_t>(size) >= link.size()) return ENAMETOOLONG;
        const fs::path text(link.substr(0, static_cast<std::size_t>(size)));
        current = text.is_absolute() ? text.string() : (fs::path(current).parent_path() / text).string();
    }
    return ELOOP;
}

std::string folder_of(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Names of temporary files start with this module's own mark and end with
// the file's own inode and birth, which no user's file bearing the mark has
// (only such a file is ever taken for one a killed writer left); they stay
// below the usual limit of 255 bytes whatever the target's name, and never
// end in the target's suffix, so a listing by suffix passes over one left
// behind by a crash.
constexpr std::size_t name_bytes_kept = 190;
constexpr std::string_view temporary_prefix = ".tavrolin-tmp.";
constexpr std::string_view temporary_suffix = ".tmp";

// `name` cut to at most `name_bytes_kept` bytes between two whole UTF-8
// characters, so a listing that decodes names never meets half of one. A
// name that is not UTF-8 is cut at most three bytes short of the bound.
std::string shortened(const std::string& name) {
    if (name.size() <= name_bytes_kept) return name;
    std::size_t end = name_bytes_kept;
    const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
    for (int back = 0; back < 3 && end > 0 && continues(end); ++back) --end;
    return name.substr(0, end);
}

// A temporary name for `target` ending in `own`.
std::string temporary_name_with(const std::string& target, const std::string& own) {
    const fs::path at(target);
    const std::string name = shortened(at.filename().string());
    const std::string file = std::string(temporary_prefix) + name + "." + own + std::string(temporary_suffix);
    return (at.parent_path() / file).string();
}

// The name a temporary file is made under before it has an inode of its
// own (where the file system makes no unnamed file): the writer's process
// number and a count stand in for it, so such a name is never taken for a
// file left over, and the file is renamed as soon as it is made.
std::string temporary_name(const std::string& target, unsigned number) {
    return temporary_name_with(target, std::to_string(::getpid()) + "-" + std::to_string(number));
}

// The name of the temporary file made as `made` (born at `born`).
std::string temporary_name(const std::string& target, const struct stat& made, std::int64_t born) {
    return temporary_name_with(target, std::to_string(made.st_ino) + "-" + std::to_string(born));
}

// The inode and birth a temporary file's name gives as its own; none for a
// name of another shape.
std::optional<std::pair<ino_t, std::int64_t>> temporary_own(std::string_view name) {
    if (name.size() <= temporary_prefix.size() + temporary_suffix.size() || !name.starts_with(temporary_prefix) ||
        !name.ends_with(temporary_suffix)) {
        return std::nullopt;
    }
    name.remove_suffix(temporary_suffix.size());
    const std::size_t dot = name.rfind('.');
    const std::string own(name.substr(dot + 1));
    if (own.empty() || own[0] < '0' || own[0] > '9') return std::nullopt;
    char* end = nullptr;
    const unsigned long long inode = std::strtoull(own.c_str(), &end, 10);
    if (*end != '-' || end[1] < '0' || end[1] > '9') return std::nullopt;
    const char* born_at = end + 1;
    const long long born = std::strtoll(born_at, &end, 10);
    if (*end != '\0') return std::nullopt;
    return std::pair(static_cast<ino_t>(inode), static_cast<std::int64_t>(born));
}

std::atomic<unsigned> next_number{0};

// Another process (or a temporary file a crash left) may hold a name; the
// exclusive create then moves on to the next.
constexpr int names_tried = 1000;

// A temporary file is locked by its writer from the moment it is made until
// it is renamed or removed, wherever that writer runs (another PID
// namespace, another host sharing the folder): only one nobody holds is left
// over. A file system that keeps no locks leaves it unlocked, and its
// temporaries are then never cleared.
std::optional<int> lock_as_live(int fd) {
    check_noted(fd);
    if (sys_flock(fd, LOCK_EX | LOCK_NB) == 0 || no_locks_here(errno)) return std::nullopt;
    return errno;
}

// The folder a staged file's names are reached from, and a name there: the
// target's folder held since the staging, so a path's length or the
// folder's own path does not matter, or the current folder's view of the
// whole path where none is held.
int folder_at(const StagedFile& file) { return file.folder >= 0 ? file.folder : AT_FDCWD; }
std::string name_at(const StagedFile& file, const std::string& path) {
    return file.folder >= 0 ? fs::path(path).filename().string() : path;
}

void discard(StagedFile& file) {
    // The name goes while the lock still says the file is in use.
    if (file.named) unlink_dropped(folder_at(file), name_at(file, file.temporary).c_str());
    file.named = false;
    let_go(file.descriptor, file.placing == StagedFile::Placing::renamed, true);
    file.descriptor = -1;
    let_go(file.folder, false, true);
    file.folder = -1;
}

// A named temporary file for `file` where the file system makes no unnamed
// one, locked as in use: a writer clearing the folder meanwhile may have
// taken it for one left over between its making and its lock, and the name
// is then given up for the next. -1 with errno on a failure.
int made_named(StagedFile& file, mode_t mode) {
    for (int attempt = 0; attempt < names_tried; ++attempt) {
        if (attempt > 0) file.temporary = temporary_name(file.target, next_number++);
        const std::string name = name_at(file, file.temporary);
        const int fd = sys_openat(folder_at(file), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        note_held(fd);
        const auto error = lock_as_live(fd);
        struct stat made {};
        struct stat named {};
        int number = error.value_or(0);
        if (number == 0 && (sys_fstat(fd, &made) != 0 || sys_fstatat(folder_at(file), name.c_str(), &named) != 0)) {
            number = errno;
        }
        if (number == 0 && made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
            // Named from now on by what it is, so a writer clearing the
            // folder after its writer is killed knows it for one of this
            // module's.
            std::int64_t born = 0;
            if (sys_born(fd, &born) == 0) {
                const std::string marked = temporary_name(file.target, made, born);
                if (sys_renameat(folder_at(file), name.c_str(), name_at(file, marked).c_str()) == 0) {
                    file.temporary = marked;
                    return fd;
                }
            }
            number = errno;
            unlink_dropped(folder_at(file), name.c_str());
            let_go(fd, true, true);
            errno = number;
            return -1;
        }
        let_go(fd, !error, true);
        // Taken by a clearing writer (held, gone, or another file by now):
        // that writer removes it, and the next name is tried.
        if (number != 0 && number != EWOULDBLOCK && number != ENOENT) {
            errno = number;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Whether an unnamed file cannot be made in `folder` by this file system,
// though a named one could.
bool unnamed_unsupported(int number) {
    return number == EOPNOTSUPP || number == EISDIR || number == EINVAL;
}

// What new files and folders leave out of their permissions.
mode_t umask_given() {
    if (installed_surroundings != nullptr) return installed_surroundings->umask;
    return surroundings_now().umask;
}

// A file or folder just made with `wanted` (the umask given already left
// out) carries exactly that, whatever umask another thread set meanwhile:
// the kernel applied that one too, which can only have left more out, so
// the mode is set again. Where a default ACL of the folder decided the
// permissions, the kernel took no umask, and they stay.
std::optional<int> given_mode(int fd, mode_t wanted) {
    struct stat made {};
    if (sys_fstat(fd, &made) != 0) return errno;
    if ((made.st_mode & 07777) == wanted) return std::nullopt;
    if (sys_fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0) return std::nullopt;
    if (errno != ENODATA && errno != EOPNOTSUPP) return errno;
    if (sys_fchmod(fd, wanted) != 0) return errno;
    return std::nullopt;
}

// A new file for `file` in its target's folder, unnamed where the file
// system allows and locked as in use, else named; -1 with errno on a
// failure. A file that is to take a replaced file's place is named
// owner-only, since it is given that file's permissions before it is
// written; any other has exactly 0666 less the umask its caller read.
int new_file_beside(StagedFile& file, bool replacing) {
    const mode_t fresh = 0666 & ~umask_given();
    file.temporary = temporary_name(file.target, next_number++);
    if (file.folder < 0) {
        // Noted like every descriptor a commit holds, so a forked child
        // keeps nothing of the set.
        file.folder = sys_open(folder_of(file.target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (file.folder < 0) return -1;
        note_held(file.folder);
    }
    // Readable by its writer, so that a member staged again takes its content.
    int fd = sys_openat(file.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, fresh);
    if (fd >= 0) {
        note_held(fd);
        if (const auto error = lock_as_live(fd)) {
            let_go(fd, false, true);
            errno = *error;
            return -1;
        }
    } else {
        if (!unnamed_unsupported(errno)) return -1;
        fd = made_named(file, replacing ? 0600 : fresh);
        if (fd < 0) return -1;
        file.named = true;
    }
    if (replacing) return fd;
    if (const auto error = given_mode(fd, fresh)) {
        file.descriptor = fd;
        discard(file);
        errno = *error;
        return -1;
    }
    return fd;
}

constexpr int unchangeable = FS_APPEND_FL | FS_IMMUTABLE_FL;

// The append-only and immutable flags of a file or folder, or the error
// number where they cannot be read; none on a file system that keeps none.
struct Flags {
    int set = 0;
    int error = 0;
};

Flags flags_of(int fd) {
    int flags = 0;
    if (sys_file_flags(fd, &flags) == 0) return {flags & unchangeable, 0};
    if (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) return {};
    return {0, errno};
}

std::string flagged(int flags) { return (flags & FS_IMMUTABLE_FL) != 0 ? " is immutable" : " is append-only"; }

std::string unchangeable_file(const std::string& target, int flags) {
    return target + flagged(flags) + ", so it is not replaced";
}

std::string unchangeable_folder(const std::string& folder, int flags) {
    return folder + flagged(flags) + ", so no file is renamed into it or removed from it";
}

// The names of the extended attributes of a file (its ACL among them), by
// `list` (a path's or a descriptor's); none where the file system keeps none.
template <class List>
std::optional<std::vector<std::string>> attribute_names(List list) {
    std::string names;
    for (;;) {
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
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = names.find('\0', at);
        out.push_back(names.substr(at, end - at));
        at = end == std::string::npos ? names.size() : end + 1;
    }
    return out;
}

template <class Get>
std::optional<std::string> attribute_value(Get get) {
    std::string value;
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = get(value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) return std::nullopt;
    }
}

// Whether the new file `fd` now carries exactly the extended attributes of
// the file it replaces (the ACL that shares it with named users or groups,
// and any other): each copied unless already equal, and any the folder gave
// the new file that the replaced one lacks (a default ACL's) removed. The
// replaced file is read through `replaced_fd` where staging holds it open,
// else by its name `replaced`. Where one cannot be read or set, the new file
// cannot be what the old one was.
bool carries_the_attributes_of(int fd, int replaced_fd, const std::string& replaced) {
    const char* path = replaced.c_str();
    const auto list_old = [&](char* to, std::size_t size) {
        return replaced_fd >= 0 ? sys_flistxattr(replaced_fd, to, size) : sys_listxattr(path, to, size);
    };
    const auto old_names = attribute_names(list_old);
    const auto new_names = attribute_names([&](char* to, std::size_t size) { return sys_flistxattr(fd, to, size); });
    if (!old_names || !new_names) return false;
    for (const std::string& name : *old_names) {
        const auto value = attribute_value([&](char* to, std::size_t size) {
            return replaced_fd >= 0 ? sys_fgetxattr(replaced_fd, name.c_str(), to, size)
                                    : sys_getxattr(path, name.c_str(), to, size);
        });
        if (!value) return false;
        if (std::find(new_names->begin(), new_names->end(), name) != new_names->end()) {
            const auto now = attribute_value([&](char* to, std::size_t size) {
                return sys_fgetxattr(fd, name.c_str(), to, size);
            });
            if (now == value) continue;
        }
        if (sys_fsetxattr(fd, name.c_str(), *value) != 0) return false;
    }
    for (const std::string& name : *new_names) {
        if (std::find(old_names->begin(), old_names->end(), name) != old_names->end()) continue;
        if (sys_fremovexattr(fd, name.c_str()) != 0) return false;
    }
    return true;
}

// Whether the new file `fd` now has the owner, group, permissions and
// extended attributes of `replaced` (open as `replaced_fd`, or -1, and named
// `path`): a change of owner needs privilege, and a change of group a group
// the process is in.
bool takes_the_place_of(int fd, const struct stat& replaced, int replaced_fd, const std::string& path) {
    struct stat made {};
    if (sys_fstat(fd, &made) != 0) return false;
    if ((made.st_uid != replaced.st_uid || made.st_gid != replaced.st_gid) &&
        sys_fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        return false;
    }
    // After the owner, since a change of owner clears the set-id bits. Until
    // its ACL is in place the file is its owner's alone: a temporary with a
    // name can be opened by anyone who guesses it, and with an ACL the mode's
    // group bits are the ACL's mask, which would let the whole group in until
    // the ACL's own entries keep it out. The whole mode comes last, its group
    // bits then setting the mask the replaced file has.
    return sys_fchmod(fd, replaced.st_mode & S_IRWXU) == 0 && carries_the_attributes_of(fd, replaced_fd, path) &&
           sys_fchmod(fd, replaced.st_mode & 07777) == 0;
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
    const int named = sys_mkostemp(name.data());
    if (named < 0) return errno;
    unlink_dropped(AT_FDCWD, name.c_str());
    return Descriptor(named);
}

// The folder `name` reached from `at` flushed.
std::optional<int> sync_folder_at(int at, const char* name) {
    const int fd = sys_openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder this process may search and write but not read cannot be
    // opened to be flushed; the change in it stands.
    if (fd < 0) return errno == EACCES ? std::nullopt : std::optional<int>(errno);
    const Descriptor folder_fd(fd, false);
    // Some file systems take no flush of a folder and say so with EINVAL.
    if (sys_fsync(fd) != 0 && errno != EINVAL) return errno;
    return std::nullopt;
}

std::optional<int> sync_folder(const std::string& folder) { return sync_folder_at(AT_FDCWD, folder.c_str()); }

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

// The earlier content of a file written in place, kept until the file is
// written or put back. Where it can be, it is kept beside the file, in its
// folder, under a name of this module that says which file it belongs to
// (see kept_name), flushed there with the folder before a byte of the file
// is written, and locked by its writer while it lives: a writer killed
// while it wrote the file leaves it for the next writer or reader of the
// folder, who finds nobody holding it and puts it back (see
// put_back_left_copies). Else it is unnamed, and dies with its writer.
struct Earlier {
    Descriptor copy;
    Descriptor folder;  // where it is named
    std::string name;   // empty while unnamed
    bool left = false;  // left named for its user: the file could not be put back
    Earlier() = default;
    explicit Earlier(Descriptor held) : copy(std::move(held)) {}
    Earlier(const Earlier&) = delete;
    Earlier& operator=(const Earlier&) = delete;
    // The name goes while the lock still says the copy is in use.
    ~Earlier() { dropped(); }
    void dropped() {
        if (!name.empty() && !left) unlink_dropped(folder.fd, name.c_str());
        name.clear();
    }
};

// A target written in place, open for the set's whole commit and so locked.
struct Overwrite {
    Descriptor target;
    dev_t device = 0;
    ino_t inode = 0;
    off_t new_size = 0;
    off_t old_size = 0;
    // The earlier content, kept before any member is placed; shared by
    // every member naming the file, which each put back the content the file
    // had before the set. Null where the file may be written but not read.
    std::shared_ptr<Earlier> earlier;
    bool last = true;  // no later member of the set names the file
    // Where the file system can clone, the earlier content is an unnamed
    // clone in the target's own folder, sharing the target's blocks: keeping
    // it and putting it back take no room for the content. Else a copy in
    // the staging folder.
    bool cloned = false;
    std::string earlier_folder;
    bool lock_holder = true;  // false for a second member naming the file
    StagedFile::Found found;  // what was opened
    uid_t owner = 0;           // whose quota its blocks are charged to
    gid_t group = 0;
    // Room asked for past the file's end, perhaps only partly granted: given
    // back however the commit ends.
    bool reserved = false;
};

// A folder of the set, locked for the whole commit; `cleared` where the set
// makes temporary files in it.
struct FolderLock {
    Descriptor folder;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t member = 0;  // the first member of the set in the folder
    bool cleared = false;
};

// Temporary files that writers killed before their rename left in `folder`:
// only files whose names of this module's own give their own inode and
// birth, owned by this user, that no live writer holds locked. The clearing
// is tidying: a call of it that fails leaves a file for a later write.
void clear_left_temporaries(const FolderLock& lock) {
    const int fd = sys_openat(lock.folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // A listing carries no lock.
    leave_open_section();
    DIR* listing = sys_fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return;
    }
    const uid_t me = ::geteuid();
    while (const dirent* entry = sys_readdir(listing)) {
        const auto own = temporary_own(entry->d_name);
        if (!own) continue;
        // Nothing but a regular file of this user's is opened: opening a
        // device can act on it.
        struct stat found {};
        if (sys_fstatat(lock.folder.fd, entry->d_name, &found) != 0 || !S_ISREG(found.st_mode) ||
            found.st_uid != me || found.st_ino != own->first) {
            continue;
        }
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int opened = sys_openat(lock.folder.fd, entry->d_name, O_RDONLY | flags);
        if (opened < 0 && errno == EACCES) opened = sys_openat(lock.folder.fd, entry->d_name, O_WRONLY | flags);
        Descriptor left(opened);
        if (left.fd < 0) continue;
        struct stat info {};
        std::int64_t born = 0;
        if (sys_fstat(left.fd, &info) != 0 || info.st_dev != found.st_dev || info.st_ino != found.st_ino ||
            sys_born(left.fd, &born) != 0 || born != own->second) {
            continue;
        }
        try_lock(left, LOCK_EX);
        if (!left.locked) continue;
        // Still the file found under that name, now that it is held.
        struct stat named {};
        if (sys_fstatat(lock.folder.fd, entry->d_name, &named) == 0 && named.st_dev == info.st_dev &&
            named.st_ino == info.st_ino) {
            sys_unlinkat(lock.folder.fd, entry->d_name);
        }
    }
    ::closedir(listing);
}

// Whether this process may remove entries from `folder`.
std::optional<int> removal_allowed(const std::string& folder) {
    if (sys_faccessat(folder.c_str(), W_OK | X_OK) != 0) return errno;
    return std::nullopt;
}

// A folder with the sticky bit lets only the owner of an entry, or of the
// folder, remove it.
std::optional<int> sticky_refuses(const std::string& folder, const struct stat& entry) {
    struct stat info {};
    if (sys_stat(folder.c_str(), &info) != 0) return errno;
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

// A regular file `name` reached from `folder`, shown as `shown`, whose
// flags refuse its replacement or removal, as member `i`'s fault; a file
// this process may not read is left to the commit's own calls. Noted, as
// every file a write holds open: a forked child keeps none of them.
std::optional<SetFault> file_refuses(std::size_t i, int folder, const std::string& name, const std::string& shown) {
    const Descriptor at(sys_openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (at.fd < 0 && (errno == EACCES || errno == ENOENT)) return std::nullopt;
    if (at.fd < 0) return fault(i, errno);
    const Flags flags = flags_of(at.fd);
    if (flags.error != 0) return fault(i, flags.error);
    if (flags.set != 0) return worded(i, EPERM, unchangeable_file(shown, flags.set));
    return std::nullopt;
}

// The same for a folder that takes no rename into it and no removal from it.
std::optional<SetFault> folder_refuses(std::size_t i, int folder, const std::string& name, const std::string& shown) {
    const Descriptor at(sys_openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), false);
    if (at.fd < 0 && errno == EACCES) return std::nullopt;
    if (at.fd < 0) return fault(i, errno);
    const Flags flags = flags_of(at.fd);
    if (flags.error != 0) return fault(i, flags.error);
    if (flags.set != 0) return worded(i, EPERM, unchangeable_folder(shown, flags.set));
    return std::nullopt;
}

// The target's folder of a staged file, as a name reached from folder_at().
std::string folder_name_at(const StagedFile& file) { return file.folder >= 0 ? "." : folder_of(file.target); }

std::variant<StagedFile, SetFault> stage_in(const std::string& path);

// Member `i`, whose target is no longer what its staging found there (gone,
// replaced, or made where there was none), staged again for what is there
// now, with the same content.
std::optional<SetFault> staged_again(std::size_t i, StagedFile& file, std::string& buffer) {
    const auto size = size_of(file.descriptor);
    if (const int* error = std::get_if<int>(&size)) return fault(i, *error);
    auto again = stage_in(file.path);
    if (auto* failed = std::get_if<SetFault>(&again)) {
        failed->index = i;
        return std::move(*failed);
    }
    StagedFile& made = std::get<StagedFile>(again);
    if (const auto error = copy_bytes(file.descriptor, made.descriptor, std::get<off_t>(size), buffer)) {
        return fault(i, *error);
    }
    file = std::move(made);
    return std::nullopt;
}

// The identity of what is at member `i`'s target now, under the set's
// locks, against what its staging found: the first member for which they
// differ, or none. A file written in place has been opened already, and
// where its name went meanwhile, it was opened again.
std::variant<std::optional<std::size_t>, SetFault> changed_since_staging(const std::vector<StagedFile>& files,
                                                                        const Commit& commit) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        const StagedFile& file = files[i];
        std::optional<StagedFile::Found> now;
        if (const auto& over = commit.overwrites[i]) {
            now = over->found;
        } else if (file.placing == StagedFile::Placing::renamed || file.placing == StagedFile::Placing::through) {
            struct stat there {};
            if (sys_fstatat(folder_at(file), name_at(file, file.target).c_str(), &there) == 0) {
                now = found_as(there);
            } else if (errno != ENOENT) {
                return fault(i, errno);
            }
        } else {
            continue;
        }
        if (!as_staged(now, file.found, file.placing == StagedFile::Placing::through)) return std::optional(i);
    }
    return std::optional<std::size_t>();
}

// Opens every folder of the set and every file written in place, and locks
// them all without waiting, in one order of (device, inode). When one is
// busy, every lock taken is let go, the busy one alone is waited for, and
// all are taken again from the start: the wait is the only one, and nothing
// is held during it, so no two sets wait on each other, and a signal handler
// that the interrupt check runs may write into the same folder. The folders
// are the ones the caller named the members in, so that sets written there
// take turns, and the ones a renamed member's temporary file is made in;
// never a link target's folder that nothing is made in (/dev for a link to
// /dev/null). A target renamed meanwhile by a writer that does not take its
// folder's lock is opened again.
std::variant<std::monostate, Descriptor, SetFault> put_back_left_copies(int folder, std::size_t member,
                                                                         const Commit& commit, std::string& buffer);

// A writer of another process waiting for one of these folders (it marks
// it) takes it first: this one lets it try for a while, about the longest
// pause between its polls, then tries as it would have. Without this, a
// process whose writers hand a folder on one to the next the moment one is
// done would keep it from a writer of another that polls. The pause stops
// when the interrupt check says so.
std::optional<int> after_marked(const Commit& commit) {
    const auto waited_for = [&] {
        return std::any_of(commit.folders.begin(), commit.folders.end(),
                           [](const FolderLock& lock) { return marked(lock.folder.fd); });
    };
    for (int wait = 1, waited = 0; waited < 200 && waited_for(); waited += wait, pause_briefly(wait)) {
        if (interrupted()) return EINTR;
    }
    return std::nullopt;
}

std::optional<SetFault> lock_everything(std::vector<StagedFile>& files, Commit& commit) {
    // The folder this commit waited for, kept open and marked until its locks
    // are taken, so that it is let in first where it was waited for.
    Descriptor waiting;
    for (int moved = 0; moved < names_tried;) {
        commit.folders.clear();
        commit.overwrites.clear();
        commit.overwrites.resize(files.size());
        struct Wanted {
            std::string path;
            std::size_t member;
            bool cleared;
            int held;  // the folder held since the staging, or -1
        };
        std::vector<Wanted> wanted;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const StagedFile& file = files[i];
            const bool renamed = file.placing == StagedFile::Placing::renamed;
            const std::string named = folder_of(file.path.empty() ? file.target : file.path);
            const int held = renamed ? file.folder : -1;
            wanted.push_back({named, i, false, named == folder_of(file.target) ? held : -1});
            if (renamed) wanted.push_back({folder_of(file.target), i, true, held});
            // A file written in place has its earlier content kept beside it.
            if (file.placing == StagedFile::Placing::overwritten) {
                wanted.push_back({folder_of(file.target), i, false, -1});
            }
        }
        for (const Wanted& folder : wanted) {
            // A folder held since the staging is the one locked, even where
            // it has been renamed meanwhile: its set is placed there.
            const int fd = folder.held >= 0 ? sys_openat(folder.held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                            : sys_open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // A folder this process may write but not list cannot be locked;
            // its set is still written, only not in turn with other sets.
            if (fd < 0 && errno == EACCES) continue;
            if (fd < 0) return fault(folder.member, errno);
            FolderLock lock{Descriptor(fd), folder.path, 0, 0, folder.member, folder.cleared};
            struct stat info {};
            if (sys_fstat(fd, &info) != 0) return fault(folder.member, errno);
            lock.device = info.st_dev;
            lock.inode = info.st_ino;
            const auto same = std::find_if(commit.folders.begin(), commit.folders.end(), [&](const FolderLock& f) {
                return f.device == lock.device && f.inode == lock.inode;
            });
            if (same == commit.folders.end()) {
                commit.folders.push_back(std::move(lock));
            } else {
                same->cleared = same->cleared || folder.cleared;
            }
        }
        std::optional<std::size_t> gone;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const StagedFile& file = files[i];
            if (file.placing != StagedFile::Placing::overwritten) continue;
            Overwrite over;
            // Without blocking, in case a FIFO has taken the target's name.
            int fd = sys_open(file.target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == EACCES) {
                fd = sys_open(file.target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            }
            if (fd < 0 && errno == EPERM) {
                // Flagged append-only or immutable since it was staged.
                if (auto refused = file_refuses(i, AT_FDCWD, file.target, file.target)) return refused;
                return fault(i, EPERM);
            }
            if (fd < 0 && errno == ENOENT) {
                // Removed since it was staged (a user's rm, a forget): made
                // anew as any new file, and everything is taken again.
                gone = i;
                break;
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
            over.found = found_as(info);
            over.owner = info.st_uid;
            over.group = info.st_gid;
            for (std::size_t j = 0; j < i; ++j) {
                if (commit.overwrites[j] && commit.overwrites[j]->device == over.device &&
                    commit.overwrites[j]->inode == over.inode) {
                    over.lock_holder = false;
                }
            }
            commit.overwrites[i] = std::move(over);
        }
        if (gone) {
            commit.folders.clear();
            commit.overwrites.clear();
            if (auto failed = staged_again(*gone, files[*gone], commit.buffer)) return failed;
            continue;
        }
        // A writer that waited holds its own mark, which is no other's.
        if (waiting.fd < 0) {
            if (const auto error = after_marked(commit)) return fault(0, *error);
        }
        struct Lock {
            dev_t device;
            ino_t inode;
            Descriptor* held;
            std::size_t index;
            bool folder;
        };
        std::vector<Lock> order;
        for (FolderLock& lock : commit.folders) {
            order.push_back({lock.device, lock.inode, &lock.folder, lock.member, true});
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            auto& over = commit.overwrites[i];
            if (over && over->lock_holder) order.push_back({over->device, over->inode, &over->target, i, false});
        }
        std::sort(order.begin(), order.end(), [](const Lock& a, const Lock& b) {
            return std::pair(a.device, a.inode) < std::pair(b.device, b.inode);
        });
        const Lock* busy = nullptr;
        for (const Lock& lock : order) {
            const auto taken = try_lock(*lock.held, LOCK_EX);
            if (const int* error = std::get_if<int>(&taken)) return fault(lock.index, *error);
            if (!std::get<bool>(taken)) {
                busy = &lock;
                break;
            }
        }
        // What killed writers left half-written goes back first; a file
        // of theirs that a reader holds is waited for as a busy lock is.
        std::optional<Descriptor> held_by_reader;
        for (std::size_t f = 0; f < commit.folders.size() && busy == nullptr && !held_by_reader; ++f) {
            auto left = put_back_left_copies(commit.folders[f].folder.fd, commit.folders[f].member, commit,
                                             commit.buffer);
            if (auto* failed = std::get_if<SetFault>(&left)) return std::move(*failed);
            if (auto* target = std::get_if<Descriptor>(&left)) held_by_reader = std::move(*target);
        }
        if (busy != nullptr || held_by_reader) {
            Descriptor awaited = held_by_reader ? std::move(*held_by_reader) : std::move(*busy->held);
            const std::size_t member = held_by_reader ? 0 : busy->index;
            // A reader's hold on a half-written file is no folder anyone marks.
            const bool folder = !held_by_reader && busy->folder;
            commit.folders.clear();
            commit.overwrites.clear();
            if (folder) {
                waiting = Descriptor();
                mark(awaited.fd);
            }
            // Taken only to learn that it is free: let go again at once, as
            // the start over opens everything anew.
            if (const auto error = take_lock(awaited, LOCK_EX, folder ? 5 : 50)) return fault(member, *error);
            if (folder) {
                unlock(awaited.fd);
                awaited.locked = false;
                waiting = std::move(awaited);
            }
            continue;
        }
        bool renamed_meanwhile = false;
        for (std::size_t i = 0; i < files.size() && !renamed_meanwhile; ++i) {
            const auto& over = commit.overwrites[i];
            if (!over) continue;
            struct stat named {};
            if (sys_stat(files[i].target.c_str(), &named) != 0) {
                if (errno != ENOENT) return fault(i, errno);
                renamed_meanwhile = true;
            } else {
                renamed_meanwhile = named.st_dev != over->device || named.st_ino != over->inode;
            }
        }
        if (!renamed_meanwhile) {
            const auto changed = changed_since_staging(files, commit);
            if (const auto* failed = std::get_if<SetFault>(&changed)) return *failed;
            const auto member = std::get<std::optional<std::size_t>>(changed);
            if (!member) return std::nullopt;
            // Staged again with nothing held, as it was first, and every
            // lock taken again after.
            commit.folders.clear();
            commit.overwrites.clear();
            if (auto failed = staged_again(*member, files[*member], commit.buffer)) return failed;
        }
        ++moved;
    }
    return fault(0, EAGAIN);
}

// The name of earlier content kept beside a file: this module's mark, the
// file's inode and the moment it was made (which a number given again to a
// new file does not share), then the copy's own: a file of a user's that
// merely bears the mark is never its own inode and moment, so it is never
// taken for a copy to put back or remove. No target's name is in it, so it
// fits whatever the target's length.
constexpr std::string_view kept_prefix = ".tavrolin-kept.";

struct KeptFor {
    ino_t inode;        // the file it belongs to
    std::int64_t born;  // and when that was made
    ino_t own_inode;    // the copy itself
    std::int64_t own_born;
};

std::string kept_name(const KeptFor& kept) {
    return std::string(kept_prefix) + std::to_string(kept.inode) + "-" + std::to_string(kept.born) + "." +
           std::to_string(kept.own_inode) + "-" + std::to_string(kept.own_born) + std::string(temporary_suffix);
}

// What a kept copy's name holds; none for a name of another shape.
std::optional<KeptFor> kept_for(std::string_view name) {
    if (!name.starts_with(kept_prefix) || !name.ends_with(temporary_suffix)) return std::nullopt;
    name.remove_prefix(kept_prefix.size());
    name.remove_suffix(temporary_suffix.size());
    const std::string rest(name);
    unsigned long long numbers[4] = {};
    const char* at = rest.c_str();
    for (int k = 0; k < 4; ++k) {
        if (*at < '0' || *at > '9') return std::nullopt;
        char* end = nullptr;
        numbers[k] = std::strtoull(at, &end, 10);
        if (*end != (k == 1 ? '.' : k == 3 ? '\0' : '-')) return std::nullopt;
        at = end + 1;
    }
    return KeptFor{static_cast<ino_t>(numbers[0]), static_cast<std::int64_t>(numbers[1]),
                   static_cast<ino_t>(numbers[2]), static_cast<std::int64_t>(numbers[3])};
}

// The earlier content of the file open as `fd` (`size` bytes, its status
// `target`), kept beside it in its folder `folder`: a clone that shares its
// blocks where the file system can clone (`cloned` says so), else a copy,
// on the disk and named (see kept_name) before it is returned, with the
// folder flushed. None where the folder takes no unnamed file of this
// process, is append-only or immutable, or has no room for a copy: the
// caller keeps the content elsewhere. A copy that could not be named is
// kept unnamed.
std::variant<std::shared_ptr<Earlier>, int> kept_beside(int fd, const struct stat& target, off_t size,
                                                         const std::string& folder, bool& cloned,
                                                         std::string& buffer) {
    {
        // An append-only folder would keep the copy for ever.
        const Descriptor at(sys_open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), false);
        if (at.fd < 0 && errno != EACCES) return errno;
        const Flags flags = at.fd >= 0 ? flags_of(at.fd) : Flags{};
        if (flags.error != 0) return flags.error;
        if (flags.set != 0) return std::shared_ptr<Earlier>();
    }
    auto kept = std::make_shared<Earlier>(Descriptor(sys_open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)));
    if (kept->copy.fd < 0) return std::shared_ptr<Earlier>();
    if (const auto error = lock_as_live(kept->copy.fd)) return *error;
    kept->copy.locked = true;
    cloned = sys_clone(kept->copy.fd, fd) == 0;
    if (!cloned) {
        if (const auto error = copy_bytes(fd, kept->copy.fd, size, buffer)) {
            if (*error == ENOSPC || *error == EDQUOT) return std::shared_ptr<Earlier>();
            return *error;
        }
    }
    KeptFor names{target.st_ino, 0, 0, 0};
    struct stat own {};
    if (sys_fsync(kept->copy.fd) != 0 || sys_born(fd, &names.born) != 0 || sys_fstat(kept->copy.fd, &own) != 0 ||
        sys_born(kept->copy.fd, &names.own_born) != 0) {
        return errno;
    }
    names.own_inode = own.st_ino;
    kept->folder = Descriptor(sys_open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (kept->folder.fd < 0) return errno;
    for (int attempt = 0; attempt < names_tried; ++attempt) {
        const std::string name = kept_name(names);
        if (sys_link_unnamed(kept->copy.fd, kept->folder.fd, name.c_str()) == 0) {
            kept->name = name;
            break;
        }
        if (errno != EEXIST) return kept;
    }
    if (kept->name.empty()) return kept;
    if (const auto error = sync_folder_at(kept->folder.fd, ".")) return *error;
    return kept;
}

// Whether a block of the file open as `fd` is shared with another file (a
// reflinked copy, a snapshot), as its file system reports: overwriting it
// then takes new room. A file system that does not say shares nothing.
bool shares_blocks(int fd) {
    constexpr std::uint32_t asked = 64;
    alignas(struct fiemap) char buffer[sizeof(struct fiemap) + asked * sizeof(struct fiemap_extent)];
    auto* map = reinterpret_cast<struct fiemap*>(buffer);
    for (std::uint64_t start = 0;;) {
        std::fill(std::begin(buffer), std::end(buffer), '\0');
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = asked;
        if (sys_fiemap(fd, map) != 0 || map->fm_mapped_extents == 0) return false;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& extent = map->fm_extents[i];
            if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0) return true;
            if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0) return false;
        }
        const struct fiemap_extent& last = map->fm_extents[map->fm_mapped_extents - 1];
        start = last.fe_logical + last.fe_length;
    }
}

// Room for `needed` bytes on the device of `folder`, taken for a moment in
// an unnamed file there and given back: a limit the free room does not
// show (a btrfs subvolume's quota, a user's quota) refuses the set here,
// before any member is placed, rather than midway. The file is given to
// `owner` and `group` first where this process may do so, since a file
// written in place charges its owner's quota, not its writer's. The room
// given back is flushed so that it counts as free again. A folder that
// takes no new file of this process cannot be asked, and the free room the
// file system shows stands.
std::optional<int> room_taken_and_given_back(const std::string& folder, int on_device, std::uintmax_t needed,
                                             uid_t owner, gid_t group) {
    {
        const Descriptor scratch(sys_open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (scratch.fd < 0) return std::nullopt;
        struct stat made {};
        if (sys_fstat(scratch.fd, &made) != 0) return errno;
        if ((made.st_uid != owner || made.st_gid != group) && sys_fchown(scratch.fd, owner, group) != 0 &&
            errno != EPERM) {
            return errno;
        }
        if (sys_fallocate(scratch.fd, static_cast<off_t>(needed)) != 0) {
            if (errno == ENOSPC || errno == EDQUOT) return errno;
            return std::nullopt;  // a file system that reserves no room
        }
    }
    if (sys_syncfs(on_device) != 0) return errno;
    return std::nullopt;
}

// On a file system that copies what it overwrites (btrfs, ZFS, bcachefs,
// XFS with shared blocks), writing a file in place takes new room as large
// as what is written, and putting its earlier content back as large again
// unless that content is a clone. Which disks copy is taken from what each
// reports (a clone it made, blocks it shares), not from its kind alone. The
// room for every member written in place on one device is counted
// together, then taken for a moment, so a set that does not fit, the free
// room or a quota, is refused whole before any member is placed rather
// than midway. Where the count is still wrong, the earlier content is put
// back, or kept.
std::optional<SetFault> room_to_overwrite(const Commit& commit, const std::vector<StagedFile>& files) {
    constexpr unsigned long btrfs = 0x9123683E;
    constexpr unsigned long zfs = 0x2FC12FC1;
    constexpr unsigned long bcachefs = 0xCA451A4E;
    constexpr unsigned long xfs = 0x58465342;
    // The free room is the file system's: the subvolumes of one btrfs pool,
    // each a device number of its own, share it. A quota a subvolume (or
    // the user owning the file) has is asked of each device apart.
    struct FileSystem {
        std::string identity;
        bool copies;  // by its kind
        std::uintmax_t block;
        std::uintmax_t free;
        std::uintmax_t needed;
    };
    struct Device {
        dev_t device;
        uid_t owner;
        gid_t group;
        std::size_t file_system;
        std::uintmax_t needed;
        std::size_t member;  // the first member that needs room there
    };
    std::vector<FileSystem> file_systems;
    std::vector<Device> devices;
    for (std::size_t i = 0; i < commit.overwrites.size(); ++i) {
        const auto& over = commit.overwrites[i];
        if (!over) continue;
        auto device = std::find_if(devices.begin(), devices.end(), [&](const Device& d) {
            return d.device == over->device && d.owner == over->owner && d.group == over->group;
        });
        struct statfs info {};
        if (sys_fstatfs(over->target.fd, &info) != 0) return fault(i, errno);
        const auto type = static_cast<unsigned long>(info.f_type);
        if (device == devices.end()) {
            std::string identity = "device " + std::to_string(over->device);
            struct btrfs_ioctl_fs_info_args pool {};
            if (type == btrfs && sys_btrfs_pool(over->target.fd, &pool) == 0) {
                identity = "btrfs " + std::string(reinterpret_cast<const char*>(pool.fsid), sizeof pool.fsid);
            }
            auto file_system = std::find_if(file_systems.begin(), file_systems.end(),
                                            [&](const FileSystem& f) { return f.identity == identity; });
            if (file_system == file_systems.end()) {
                const auto block = std::max<std::uintmax_t>(static_cast<std::uintmax_t>(info.f_bsize), 1);
                file_system = file_systems.insert(
                    file_systems.end(),
                    FileSystem{identity, type == btrfs || type == zfs || type == bcachefs, block,
                               static_cast<std::uintmax_t>(info.f_bavail) * block, 0});
            }
            device = devices.insert(devices.end(),
                                    Device{over->device, over->owner, over->group,
                                           static_cast<std::size_t>(file_system - file_systems.begin()), 0, i});
        }
        FileSystem& file_system = file_systems[device->file_system];
        // A file that could be cloned, or whose blocks are shared already,
        // is on a disk where its overwrite needs new room, whatever its kind.
        if (!file_system.copies && !over->cloned && !shares_blocks(over->target.fd)) continue;
        // Room is spent in whole blocks, and XFS copies what is shared in
        // units of its copy-on-write extent size hint (32 blocks unless the
        // file says otherwise), whatever the size of the write.
        std::uintmax_t unit = file_system.block;
        struct fsxattr hints {};
        if (sys_fsxattr(over->target.fd, &hints) == 0) {
            if ((hints.fsx_xflags & FS_XFLAG_COWEXTSIZE) != 0 && hints.fsx_cowextsize > 0) {
                unit = std::max<std::uintmax_t>(unit, hints.fsx_cowextsize);
            } else if (type == xfs) {
                unit = std::max<std::uintmax_t>(unit, 32 * file_system.block);
            }
            if ((hints.fsx_xflags & FS_XFLAG_EXTSIZE) != 0) unit = std::max<std::uintmax_t>(unit, hints.fsx_extsize);
        }
        const auto whole = [](off_t size, std::uintmax_t in) {
            return (static_cast<std::uintmax_t>(size) + in - 1) / in * in;
        };
        std::uintmax_t needed = whole(over->new_size, unit);
        if (over->earlier && !over->cloned) needed += whole(over->old_size, file_system.block);
        if (device->needed == 0) device->member = i;
        device->needed += needed;
        file_system.needed += needed;
        if (file_system.needed > file_system.free) return fault(i, ENOSPC);
    }
    for (const Device& device : devices) {
        if (device.needed == 0) continue;
        const auto& over = commit.overwrites[device.member];
        const auto error = room_taken_and_given_back(folder_of(files[device.member].target), over->target.fd,
                                                     device.needed, device.owner, device.group);
        if (error) return fault(device.member, *error);
    }
    return std::nullopt;
}

// A file written in place that grows takes the blocks past its end, on
// any file system: counted in whole blocks for all such files on one file
// system together, against the room it shows free to this process, before
// any is asked for. A set that plainly does not fit is refused without a
// block taken, since ext4 keeps part of what a refused request took in the
// file's own tree of blocks.
std::optional<SetFault> room_to_grow(const Commit& commit) {
    struct Disk {
        dev_t device;
        std::uintmax_t block;
        std::uintmax_t free;
        std::uintmax_t needed;
    };
    std::vector<Disk> disks;
    for (std::size_t i = 0; i < commit.overwrites.size(); ++i) {
        const auto& over = commit.overwrites[i];
        if (!over || !over->lock_holder) continue;
        off_t largest = over->new_size;
        for (const auto& other : commit.overwrites) {
            if (other && other->device == over->device && other->inode == over->inode) {
                largest = std::max(largest, other->new_size);
            }
        }
        auto disk = std::find_if(disks.begin(), disks.end(), [&](const Disk& d) { return d.device == over->device; });
        if (disk == disks.end()) {
            struct statfs info {};
            if (sys_fstatfs(over->target.fd, &info) != 0) return fault(i, errno);
            const auto block = std::max<std::uintmax_t>(static_cast<std::uintmax_t>(info.f_bsize), 1);
            // The superuser may take the blocks a file system keeps back.
            const auto blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
            disk = disks.insert(disks.end(), Disk{over->device, block, static_cast<std::uintmax_t>(blocks) * block, 0});
        }
        const auto whole = [&](off_t size) {
            return (static_cast<std::uintmax_t>(size) + disk->block - 1) / disk->block * disk->block;
        };
        if (whole(largest) > whole(over->old_size)) disk->needed += whole(largest) - whole(over->old_size);
        if (disk->needed > disk->free) return fault(i, ENOSPC);
    }
    return std::nullopt;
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
                const int at = folder_at(file);
                const std::string name = name_at(file, file.target);
                struct stat there {};
                if (sys_fstatat(at, name.c_str(), &there) == 0) {
                    if (S_ISDIR(there.st_mode)) return fault(i, EISDIR);
                    if (!S_ISREG(there.st_mode)) {
                        return worded(i, EINVAL,
                                      file.target + " is no longer a regular file, so it is not replaced");
                    }
                    // Looked at again under the lock: what became a mount
                    // point or took a flag since its staging refuses a rename.
                    bool root = false;
                    if (sys_mount_root(at, name.c_str(), &root) != 0) return fault(i, errno);
                    if (root) return worded(i, EBUSY, file.target + " is a mount point, so it is not replaced");
                    if (auto refused = file_refuses(i, at, name, file.target)) return refused;
                }
                if (auto refused = folder_refuses(i, at, folder_name_at(file), folder_of(file.target))) {
                    return refused;
                }
                if (sys_fsync(file.descriptor) != 0) return fault(i, errno);
                if (!file.named) {
                    // Named by what it is (see temporary_name).
                    struct stat made {};
                    std::int64_t born = 0;
                    if (sys_fstat(file.descriptor, &made) != 0 || sys_born(file.descriptor, &born) != 0) {
                        return fault(i, errno);
                    }
                    file.temporary = temporary_name(file.target, made, born);
                    const std::string name = name_at(file, file.temporary);
                    if (sys_link_unnamed(file.descriptor, folder_at(file), name.c_str()) != 0) return fault(i, errno);
                    file.named = true;
                }
                // The descriptor stays open until the rename, so the lock
                // that marks the named file as in use lasts as long.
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
                        auto& first = commit.overwrites[j];
                        if (first && first->device == over.device && first->inode == over.inode) first->last = false;
                        if (first && first->lock_holder && first->device == over.device &&
                            first->inode == over.inode) {
                            over.old_size = first->old_size;
                            over.earlier = first->earlier;
                            over.cloned = first->cloned;
                            over.earlier_folder = first->earlier_folder;
                        }
                    }
                    break;
                }
                const Flags flags = flags_of(over.target.fd);
                if (flags.error != 0) return fault(i, flags.error);
                if (flags.set != 0) return worded(i, EPERM, unchangeable_file(file.target, flags.set));
                const auto size = size_of(over.target.fd);
                if (const int* error = std::get_if<int>(&size)) return fault(i, *error);
                over.old_size = std::get<off_t>(size);
                const int access = sys_access_mode(over.target.fd);
                if (access < 0) return fault(i, errno);
                if (access == O_RDWR) {
                    struct stat target {};
                    if (sys_fstat(over.target.fd, &target) != 0) return fault(i, errno);
                    auto beside = kept_beside(over.target.fd, target, over.old_size, folder_of(file.target),
                                              over.cloned, commit.buffer);
                    if (const int* error = std::get_if<int>(&beside)) return fault(i, *error);
                    if (auto& kept = std::get<std::shared_ptr<Earlier>>(beside)) {
                        over.earlier = std::move(kept);
                        over.earlier_folder = folder_of(file.target);
                        break;
                    }
                    over.cloned = false;
                    over.earlier_folder = staging_folder();
                    // A staging folder that is full or read-only is named, so
                    // the failure is not taken for one of the target's disk.
                    const auto staging_fault = [&](int number) {
                        SetFault failed = fault(i, number);
                        failed.staging = staging_folder();
                        return failed;
                    };
                    auto copy = staging_file();
                    if (const int* error = std::get_if<int>(&copy)) return staging_fault(*error);
                    over.earlier = std::make_shared<Earlier>(std::get<Descriptor>(std::move(copy)));
                    const int from = over.target.fd;
                    const auto error = copy_bytes(from, over.earlier->copy.fd, over.old_size, commit.buffer);
                    if (error) return staging_fault(*error);
                }
                break;
            }
            case StagedFile::Placing::removed: {
                struct stat entry {};
                if (sys_lstat(file.path.c_str(), &entry) != 0) {
                    if (errno == ENOENT) break;
                    return fault(i, errno);
                }
                struct stat reached = entry;
                if (S_ISLNK(entry.st_mode) && sys_stat(file.path.c_str(), &reached) != 0) reached = entry;
                // A device, a FIFO or a link to one is no table of an earlier set.
                if (!S_ISREG(reached.st_mode) && !S_ISLNK(reached.st_mode)) break;
                const std::string folder = folder_of(file.path);
                if (const auto error = removal_allowed(folder)) return fault(i, *error);
                if (const auto error = sticky_refuses(folder, entry)) return fault(i, *error);
                if (auto refused = folder_refuses(i, AT_FDCWD, folder, folder)) return refused;
                if (S_ISREG(entry.st_mode)) {
                    if (auto refused = file_refuses(i, AT_FDCWD, file.path, file.path)) return refused;
                }
                commit.removals[i] = true;
                break;
            }
            case StagedFile::Placing::through: {
                struct stat info {};
                if (sys_stat(file.target.c_str(), &info) != 0) return fault(i, errno);
                if (const auto words = not_written_over(file.target, info)) return worded(i, EINVAL, *words);
                const int fd = sys_open(file.target.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0 && errno == ENXIO && S_ISFIFO(info.st_mode)) {
                    return worded(i, ENXIO,
                                  file.target + " is a FIFO that no process is reading, so nothing is " +
                                      "written to it");
                }
                if (fd < 0) return fault(i, errno);
                commit.throughs[i] = Descriptor(fd);
                // Only what staging found is written to: a file put in its
                // place since it was looked at under the locks is not.
                struct stat held {};
                if (sys_fstat(fd, &held) != 0) return fault(i, errno);
                if (!as_staged(found_as(held), file.found, true)) return fault(i, EAGAIN);
                break;
            }
        }
    }
    if (auto failed = room_to_overwrite(commit, files)) return failed;
    if (auto failed = room_to_grow(commit)) return failed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto& over = commit.overwrites[i];
        if (!over || over->new_size == 0) continue;
        // Marked before it is asked for: a file system that runs out midway
        // keeps what it granted until it is given back.
        over->reserved = true;
        if (sys_fallocate(over->target.fd, over->new_size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS &&
            errno != EINVAL) {
            return fault(i, errno);
        }
    }
    return std::nullopt;
}

// The room reserved past the ends of files written in place given back: a
// file written whole ends where its room did, and one refused, not reached
// or put back keeps none of it.
void give_back_reserved(Commit& commit) {
    for (auto& over : commit.overwrites) {
        if (over && over->reserved) give_back_room(over->target.fd, over->new_size);
    }
}

// The staged content written to a device or FIFO, waiting while its reader
// is slow, and stopping when the thread's interrupt check says so. Unlike a
// lock wait this one holds the set's locks, as the member is placed in its
// turn: a handler that the check runs and that writes into the same folder
// waits until the reader has taken the content or the user stops it.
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

// The `size` bytes of `from` made the whole content of `into`, and on the
// disk; the error number when that fails. A clone goes back as a clone
// (where `clone` says it is one), taking no room, into the file emptied
// first: a last block holding only part of one goes only to a file's end,
// not over the middle of a file that grew. Should that fail, it is copied.
// The content is back once the bytes are there at that size: nothing is cut
// from a file that has the size already (on XFS, cutting the shared last
// block of a clone takes room).
std::optional<int> content_put_back(int into, int from, off_t size, bool clone, std::string& buffer) {
    const bool cloned = clone && sys_ftruncate(into, 0) == 0 && sys_clone(into, from) == 0;
    if (!cloned) {
        if (const auto error = copy_bytes(from, into, size, buffer)) return error;
    }
    const auto now = size_of(into);
    if (const int* error = std::get_if<int>(&now)) return *error;
    if (std::get<off_t>(now) != size && sys_ftruncate(into, size) != 0) return errno;
    if (sys_fsync(into) != 0) return errno;
    return std::nullopt;
}

// Earlier content that writers killed while they wrote a file in place
// left beside it in `folder`, each put back into its file and then removed,
// before anything else is done there: only copies under this module's name
// that no live writer holds. A copy whose file is gone (its inode not in
// the folder, or given since to a file made later) belongs to no file and
// goes. A file `commit` holds is put back through its own descriptor;
// another is locked as a set's files are, without waiting: a busy one (a
// reader's) is handed back, for the caller to wait for with nothing held.
std::variant<std::monostate, Descriptor, SetFault> put_back_left_copies(int folder, std::size_t member,
                                                                         const Commit& commit,
                                                                         std::string& buffer) {
    struct Entry {
        std::string name;
        ino_t inode;
    };
    std::vector<Entry> listed;
    {
        // What cannot be looked at cannot be put back, and nothing is done
        // in the folder then; only a folder this process may not list is
        // passed over.
        const int fd = sys_openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno == EACCES ? std::variant<std::monostate, Descriptor, SetFault>()
                                           : fault(member, errno);
        leave_open_section();  // a listing carries no lock
        DIR* listing = sys_fdopendir(fd);
        if (listing == nullptr) {
            const int number = errno;
            ::close(fd);
            return fault(member, number);
        }
        bool any = false;
        int number = 0;
        for (;;) {
            errno = 0;
            const dirent* entry = sys_readdir(listing);
            if (entry == nullptr) {
                number = errno;
                break;
            }
            listed.push_back({entry->d_name, entry->d_ino});
            any = any || kept_for(entry->d_name).has_value();
        }
        ::closedir(listing);
        if (number != 0) return fault(member, number);
        if (!any) return std::monostate{};
    }
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (const Entry& entry : listed) {
        const auto kept = kept_for(entry.name);
        if (!kept) continue;
        Descriptor copy(sys_openat(folder, entry.name.c_str(), O_RDONLY | flags));
        struct stat info {};
        if (copy.fd < 0 || sys_fstat(copy.fd, &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // A user's file bearing the mark is not this module's copy.
        std::int64_t own_born = 0;
        if (sys_born(copy.fd, &own_born) != 0) return fault(member, errno);
        if (info.st_ino != kept->own_inode || own_born != kept->own_born) continue;
        // Held by its writer, who is alive; a file system that keeps no
        // locks cannot say, and its copies are left.
        if (std::holds_alternative<int>(try_lock(copy, LOCK_EX)) || !copy.locked) continue;
        // The file it belongs to: by the number the listing shows, else (a
        // file system whose listing shows other numbers) by every name.
        const bool numbered = std::any_of(listed.begin(), listed.end(), [&](const Entry& e) {
            return e.inode == kept->inode && !kept_for(e.name);
        });
        Descriptor target;
        for (const Entry& candidate : listed) {
            if ((numbered && candidate.inode != kept->inode) || kept_for(candidate.name) ||
                candidate.name == "." || candidate.name == "..") {
                continue;
            }
            struct stat there {};
            if (sys_fstatat(folder, candidate.name.c_str(), &there) != 0 || !S_ISREG(there.st_mode) ||
                there.st_ino != kept->inode || there.st_dev != info.st_dev) {
                continue;
            }
            Descriptor opened(sys_openat(folder, candidate.name.c_str(), O_RDWR | flags));
            if (opened.fd < 0) return fault(member, errno);
            std::int64_t born = 0;
            if (sys_fstat(opened.fd, &there) != 0 || sys_born(opened.fd, &born) != 0) return fault(member, errno);
            if (there.st_ino == kept->inode && born == kept->born) target = std::move(opened);
            break;
        }
        if (target.fd >= 0) {
            struct stat held {};
            if (sys_fstat(target.fd, &held) != 0) return fault(member, errno);
            int into = -1;
            for (const auto& over : commit.overwrites) {
                if (over && over->device == held.st_dev && over->inode == held.st_ino) into = over->target.fd;
            }
            if (into < 0) {
                const auto taken = try_lock(target, LOCK_EX);
                if (const int* error = std::get_if<int>(&taken)) return fault(member, *error);
                if (!std::get<bool>(taken)) return target;
                into = target.fd;
            }
            if (buffer.empty()) buffer.resize(chunk_bytes);
            if (const auto error = content_put_back(into, copy.fd, info.st_size, true, buffer)) {
                return fault(member, *error);
            }
        }
        if (sys_unlinkat(folder, entry.name.c_str()) != 0) return fault(member, errno);
        if (const auto error = sync_folder_at(folder, ".")) return fault(member, *error);
    }
    return std::monostate{};
}

// Whether `folder` lists a copy of earlier content under this module's name.
bool lists_kept_copies(int folder) {
    const int fd = sys_openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    leave_open_section();
    DIR* listing = sys_fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return false;
    }
    bool any = false;
    while (const dirent* entry = sys_readdir(listing)) any = any || kept_for(entry->d_name).has_value();
    ::closedir(listing);
    return any;
}

void put_back_left_beside(const std::string& path) {
    // The folder of the file a link leads to, where its writer kept it.
    const auto target = final_target(path);
    const auto* reached = std::get_if<std::string>(&target);
    const std::string folder = folder_of(reached != nullptr ? *reached : path);
    const Commit none;
    std::string buffer;
    for (int attempt = 0; attempt < names_tried; ++attempt) {
        Descriptor at(sys_open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (at.fd < 0 || !lists_kept_copies(at.fd) || take_lock(at, LOCK_EX)) return;
        auto left = put_back_left_copies(at.fd, 0, none, buffer);
        auto* busy = std::get_if<Descriptor>(&left);
        if (busy == nullptr) return;
        Descriptor awaited = std::move(*busy);
        at = Descriptor();
        if (take_lock(awaited, LOCK_EX)) return;
    }
}

// The earlier content back where it was, and on the disk; the error number
// when that fails.
std::optional<int> put_back(const Overwrite& over, std::string& buffer) {
    if (!over.earlier) return EACCES;  // it could not be read, so it was not kept
    return content_put_back(over.target.fd, over.earlier->copy.fd, over.old_size, over.cloned, buffer);
}

// A name beside the earlier content of a file that could not be put back
// (in the target's folder for a clone, else in the staging folder).
std::string keep_earlier(const Overwrite& over, const std::string& target) {
    if (!over.earlier) return {};
    // Named beside it already: left there, for the next writer of the
    // folder to put back should nobody move it first.
    if (!over.earlier->name.empty()) {
        over.earlier->left = true;
        return (fs::path(over.earlier_folder) / over.earlier->name).string();
    }
    const std::string file = "tavrolin-earlier-" + shortened(fs::path(target).filename().string());
    const std::string base = (fs::path(over.earlier_folder) / file).string();
    for (int attempt = 0; attempt < names_tried; ++attempt) {
        const std::string name =
            base + "." + std::to_string(::getpid()) + "-" + std::to_string(next_number++);
        if (sys_link_unnamed(over.earlier->copy.fd, AT_FDCWD, name.c_str()) == 0) return name;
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
    if (!written) {
        // The file is whole and new on the disk: nothing is left to put
        // back, unless a later member of the set writes it again.
        if (over.last && over.earlier) over.earlier->dropped();
        return std::nullopt;
    }
    SetFault failed = fault(index, *written);
    if (const auto error = put_back(over, buffer)) {
        failed.unrestored = file.target;
        failed.restore_number = *error;
        failed.kept = keep_earlier(over, file.target);
    }
    return failed;
}

// The folder of member `i`, flushed once the member is in place there; a
// failure says the member is in place all the same.
std::optional<SetFault> flushed_after_placing(std::size_t i, int at, const std::string& folder) {
    const auto error = sync_folder_at(at, folder.c_str());
    if (!error) return std::nullopt;
    SetFault failed = fault(i, *error);
    failed.placed = true;
    return failed;
}

std::optional<SetFault> place(std::size_t i, StagedFile& file, Commit& commit) {
    switch (file.placing) {
        case StagedFile::Placing::renamed:
            if (sys_renameat(folder_at(file), name_at(file, file.temporary).c_str(),
                             name_at(file, file.target).c_str()) != 0) {
                return fault(i, errno);
            }
            file.named = false;
            // Until its folder is on the disk, the rename is not.
            return flushed_after_placing(i, folder_at(file), folder_name_at(file));
        case StagedFile::Placing::overwritten:
            return overwrite(i, *commit.overwrites[i], file, commit.buffer);
        case StagedFile::Placing::removed:
            if (!commit.removals[i]) return std::nullopt;
            if (sys_unlink(file.path.c_str()) != 0 && errno != ENOENT) return fault(i, errno);
            return flushed_after_placing(i, AT_FDCWD, folder_of(file.path));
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
    if (fault.placed) out += " (flushing its folder, after it was put in place)";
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
      folder(std::exchange(other.folder, -1)),
      placing(other.placing),
      found(other.found) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard(*this);
        path = std::move(other.path);
        target = std::move(other.target);
        temporary = std::move(other.temporary);
        named = std::exchange(other.named, false);
        descriptor = std::exchange(other.descriptor, -1);
        folder = std::exchange(other.folder, -1);
        placing = other.placing;
        found = other.found;
    }
    return *this;
}

StagedFile::~StagedFile() { discard(*this); }

namespace {

// The final target of `file.path`, looked at through a descriptor held
// while it is looked at (O_PATH, which acts on no device it opens), into
// `existing`; `exists` false where nothing is there. A link found where the
// links were followed to their end (one made meanwhile, or a look cut
// short) is followed again.
std::optional<SetFault> looked_at(StagedFile& file, struct stat& existing, bool& exists) {
    for (int hop = 0; hop <= most_links_followed; ++hop) {
        auto target = final_target(file.path);
        if (const int* error = std::get_if<int>(&target)) return fault(0, *error);
        file.target = std::get<std::string>(std::move(target));
        // Noted too: a forked child holding it would keep a replaced file's
        // blocks until it exits.
        const Descriptor looked(sys_open(file.target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        exists = looked.fd >= 0;
        if (!exists) return errno == ENOENT ? std::nullopt : std::optional(fault(0, errno));
        if (sys_fstat(looked.fd, &existing) != 0) return fault(0, errno);
        if (!S_ISLNK(existing.st_mode)) return std::nullopt;
    }
    return fault(0, ELOOP);
}

std::variant<StagedFile, SetFault> stage_in(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fault(0, EINVAL);
    StagedFile file;
    file.path = path;
    // A failure to make the new content's file in the staging folder names it.
    const auto in_staging = [](int number) {
        SetFault failed = fault(0, number);
        failed.staging = staging_folder();
        failed.staging_new = true;
        return failed;
    };

    // What is decided below is decided about one file, the one looked at: a
    // regular file is held open to be read, and where the name has meanwhile
    // been removed, or given to another file or a link, it is looked at
    // again, so no decision is taken on half of what was there. A file this
    // process may write but not read is looked at by its name. Noted, as
    // every file a write holds open: a forked child keeps none.
    struct stat existing {};
    bool exists = false;
    Descriptor earlier;
    for (int look = 0;; ++look) {
        if (look == names_tried) return fault(0, EAGAIN);
        if (auto failed = looked_at(file, existing, exists)) return std::move(*failed);
        if (!exists || !S_ISREG(existing.st_mode)) break;
        earlier = Descriptor(sys_open(file.target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (earlier.fd < 0 && errno == EACCES) break;
        if (earlier.fd < 0 && errno != ENOENT && errno != ELOOP) return fault(0, errno);
        if (earlier.fd < 0) continue;
        struct stat held {};
        if (sys_fstat(earlier.fd, &held) != 0) return fault(0, errno);
        if (held.st_dev == existing.st_dev && held.st_ino == existing.st_ino && held.st_nlink > 0) {
            existing = held;
            break;
        }
    }
    if (exists && S_ISDIR(existing.st_mode)) return fault(0, EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or a FIFO is written to, never replaced.
        auto held = staging_file();
        if (const int* error = std::get_if<int>(&held)) return in_staging(*error);
        file.descriptor = std::get<Descriptor>(held).release();
        file.placing = StagedFile::Placing::through;
        file.found = found_as(existing);
        return file;
    }
    // What a commit would be refused is found now, before anything is
    // placed: a file flagged append-only or immutable is written neither way
    // (and said so, before an immutable file's refused write access).
    if (exists && earlier.fd >= 0) {
        const Flags flags = flags_of(earlier.fd);
        if (flags.error != 0) return fault(0, flags.error);
        if (flags.set != 0) return worded(0, EPERM, unchangeable_file(file.target, flags.set));
    }
    // Renaming over a file needs only the folder's permission, so a file its
    // owner has made read-only would be replaced behind the owner's back; it
    // is refused as writing it in place would be.
    if (exists && sys_faccessat(file.target.c_str(), W_OK) != 0) {
        if (errno != ENOENT) return fault(0, errno);
        exists = false;
    }
    // A flagged folder takes no rename: a file there is written in place,
    // and a new one is refused. A file bound over the target (a mount point)
    // cannot be renamed over either, and is written in place.
    bool in_place = false;
    const std::string folder = folder_of(file.target);
    {
        // A folder this process may not read is not looked at, and a missing
        // one is told by the making of the new file.
        const Descriptor at(sys_open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), false);
        if (at.fd < 0 && errno != EACCES && errno != ENOENT) return fault(0, errno);
        const Flags flags = at.fd >= 0 ? flags_of(at.fd) : Flags{};
        if (flags.error != 0) return fault(0, flags.error);
        if (flags.set != 0 && !exists) return worded(0, EPERM, unchangeable_folder(folder, flags.set));
        in_place = flags.set != 0;
    }
    if (exists && !in_place) {
        const bool by_name = earlier.fd < 0;
        if (sys_mount_root(by_name ? AT_FDCWD : earlier.fd, by_name ? file.target.c_str() : "", &in_place) != 0) {
            return fault(0, errno);
        }
    }

    if (exists) file.found = found_as(existing);
    // A second link would keep the old content under its name.
    if (!exists || (existing.st_nlink == 1 && !in_place)) {
        // Unnamed until complete, and given the replaced file's owner, mode
        // and extended attributes before a byte is written, so nobody the
        // target's mode or ACL keeps out can open it or read what it will
        // hold. A new file is created as any would be (0666 less the umask
        // its caller read).
        const int fd = new_file_beside(file, exists);
        if (fd >= 0) {
            file.descriptor = fd;
            if (!exists || takes_the_place_of(fd, existing, earlier.fd, file.target)) return file;
            discard(file);
        } else if (!exists) {
            return fault(0, errno);
        }
    }
    auto unnamed = staging_file();
    if (const int* error = std::get_if<int>(&unnamed)) return in_staging(*error);
    file.descriptor = std::get<Descriptor>(unnamed).release();
    file.placing = StagedFile::Placing::overwritten;
    return file;
}

}  // namespace

std::variant<StagedFile, int> stage(const std::string& path) {
    auto staged = stage_in(path);
    if (const auto* failed = std::get_if<SetFault>(&staged)) return failed->number;
    return std::get<StagedFile>(std::move(staged));
}

std::variant<StagedFile, SetFault> stage_member(const std::string& path) { return stage_in(path); }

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

namespace {

// Commits of this process that write into one folder take their turns in
// the order they arrived, before any takes the folder's lock: the lock alone
// lets the first to try after a release win, and a writer could lose that
// race for ever to busier ones. A set takes its place in the queue of each
// of its folders at once, so the queues agree on the order and no two sets
// wait on each other; its wait polls the interrupt check, holding nothing
// else. A signal handler's commit made during that wait goes ahead of the
// queue, as it does of the locks.
thread_local int queued_here = 0;
std::condition_variable queue_moved;
std::atomic<std::uint64_t> arrivals{0};

class Queued {
public:
    explicit Queued(const std::vector<StagedFile>& files) {
        if (queued_here++ > 0) return;
        for (const StagedFile& file : files) {
            folders_.push_back(folder_of(file.path.empty() ? file.target : file.path));
            if (file.placing == StagedFile::Placing::renamed || file.placing == StagedFile::Placing::overwritten) {
                folders_.push_back(folder_of(file.target));
            }
        }
        std::sort(folders_.begin(), folders_.end());
        folders_.erase(std::unique(folders_.begin(), folders_.end()), folders_.end());
        const std::lock_guard<std::mutex> held(queue_mutex);
        number_ = ++arrivals;
        for (const std::string& folder : folders_) queues[folder].push_back(number_);
    }
    ~Queued() {
        --queued_here;
        if (number_ == 0) return;
        {
            const std::lock_guard<std::mutex> held(queue_mutex);
            for (const std::string& folder : folders_) {
                auto& queue = queues[folder];
                queue.remove(number_);
                if (queue.empty()) queues.erase(folder);
            }
        }
        queue_moved.notify_all();
    }
    Queued(const Queued&) = delete;
    Queued& operator=(const Queued&) = delete;

    // Waits for the set's turn in every queue; EINTR when the interrupt
    // check stops the wait.
    std::optional<int> turn() {
        if (number_ == 0) return std::nullopt;
        for (;;) {
            {
                std::unique_lock<std::mutex> held(queue_mutex);
                const auto first = [&] {
                    return std::all_of(folders_.begin(), folders_.end(), [&](const std::string& folder) {
                        // Empty only in a child forked meanwhile, whose
                        // one thread goes ahead.
                        const auto& queue = queues[folder];
                        return queue.empty() || queue.front() == number_;
                    });
                };
                if (queue_moved.wait_for(held, std::chrono::milliseconds(20), first)) return std::nullopt;
            }
            if (interrupted()) return EINTR;
        }
    }

private:
    std::vector<std::string> folders_;
    std::uint64_t number_ = 0;
};

}  // namespace

std::optional<SetFault> commit_all(std::vector<StagedFile>& files) {
    // Every way out, an exception included, drops what is staged (named
    // temporary files are removed) and closes the locked files and folders.
    struct Dropped {
        std::vector<StagedFile>& files;
        ~Dropped() {
            for (StagedFile& file : files) discard(file);
        }
    } dropped{files};
    Queued queued(files);
    if (const auto error = queued.turn()) return fault(0, *error);
    Commit commit;
    // Every way out, too, gives back the room reserved for files written in
    // place; made after the commit, so done while its files are still open.
    struct Reserved {
        Commit& commit;
        ~Reserved() { give_back_reserved(commit); }
    } reserved{commit};
    commit.buffer.resize(chunk_bytes);
    if (auto failed = lock_everything(files, commit)) return failed;
    for (const FolderLock& lock : commit.folders) {
        if (lock.cleared) clear_left_temporaries(lock);
    }
    if (auto failed = prepare(files, commit)) return failed;
    // A stream's bytes cannot be taken back and its reader may be slow, so
    // every device or FIFO member is written first, while a stop or a
    // failure still leaves every file of the set as it was. Placing the
    // files waits on nothing, and once it has begun the set is finished: an
    // interrupt meanwhile is answered by the caller after it.
    const auto streams = [](const StagedFile& file) { return file.placing == StagedFile::Placing::through; };
    for (const bool stream : {true, false}) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (streams(files[i]) != stream) continue;
            if (auto failed = place(i, files[i], commit)) return failed;
            discard(files[i]);
        }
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
        if (sys_stat(made.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return ENOTDIR;
            continue;
        }
        if (errno != ENOENT) return errno;
        const mode_t fresh = 0777 & ~umask_given();
        if (sys_mkdir(made.c_str(), fresh) != 0) {
            if (errno != EEXIST) return errno;
        } else {
            const int fd = sys_open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A folder made without the right to read it (a umask of 0400)
            // keeps what the kernel gave it.
            if (fd < 0 && errno != EACCES) return errno;
            const Descriptor made_fd(fd, false);
            if (fd >= 0) {
                if (const auto error = given_mode(fd, fresh)) return error;
            }
        }
        // The new folder's entry is in its parent only once the parent is flushed.
        if (const auto error = sync_folder(folder_of(made.string()))) return error;
    }
    return std::nullopt;
}

}  // namespace tavrolin::core::files
