#pragma once

// The writing of files reaches the system only through the calls below, each
// of which a test can make fail (or which say why none does), and opens a
// descriptor only through the calls that return it as a Descriptor, noted for
// a forked child in the same step: the last lines of this header make a raw
// call of one of these names a build error in every source that includes it.
// Everything those sources read from the system's headers is read here,
// before that: std::filesystem declares a `rename` of its own.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/files.hpp"

namespace tavrolin::core::files {

// ---------------------------------------------------------------------------
// The open-and-note section (fork_notes.cpp). A forked child closes every
// descriptor noted as one that may carry a lock or staged content; an open
// and its note are one section, which no fork splits. A section is entered
// and left only by the opening calls below and by the letting go of a
// Descriptor, each of which leaves it before it returns: no other code can
// reach it, so none can return with one left open.

// Whether a descriptor carries a lock or staged content, so that a forked
// child must close it (`noted`), or nothing a child could keep (`plain`: a
// listing, a folder flushed, a plain read).
enum class Noted : std::uint8_t { plain, noted };

class OpenSection {
    template <class Open>
    friend Descriptor opened_in_section(Open opening_call, Noted noted);
    friend void let_go(int fd, bool locked, bool noted);

    static void enter();
    static void leave();
    // Notes `fd` for a forked child and leaves the section its open entered.
    static void note_held(int fd);
    // Drops the note of `fd`.
    static void forget_held(int fd);
};

// Lets go of `fd`: unlocked first where it carries a lock (where `locked`),
// its note dropped (where `noted`) and closed in a section of its own.
void let_go(int fd, bool locked, bool noted);
// The debug check of every lock taken: `fd` is noted, or could not be for
// want of room.
void check_noted(int fd);

// What the write path alone may do to a Descriptor beyond what its callers
// may: mark it locked or not, and hand a plain one over to a holder that
// closes it itself.
class DescriptorAccess {
public:
    static void set_locked(Descriptor& held, bool locked) { held.locked_ = locked; }
    static bool locked(const Descriptor& held) { return held.locked_; }
    // A listing's DIR takes its descriptor over; only a plain one, which no
    // note names.
    static int handed_over(Descriptor& held) {
        held.locked_ = false;
        return std::exchange(held.fd_, -1);
    }

private:
    template <class Open>
    friend Descriptor opened_in_section(Open opening_call, Noted noted);
    static Descriptor made(int fd, bool noted) { return Descriptor(fd, noted); }
};

// ---------------------------------------------------------------------------
// Failures a test makes (fail_system_call, kill_at_system_call).

inline std::atomic<long> calls_made{0};
inline std::atomic<long> failing_call{0};
inline std::atomic<long> failing_calls{0};
inline std::atomic<int> failing_number{0};
inline std::atomic<long> killing_call{0};

// Whether this call is one a test chose to fail; errno says why when it is.
// The call a test chose to be killed at is never made: the process dies.
inline bool injected() {
    const long n = ++calls_made;
    if (n == killing_call.load(std::memory_order_relaxed)) ::kill(::getpid(), SIGKILL);
    const long first = failing_call.load(std::memory_order_relaxed);
    if (first == 0 || n < first || n >= first + failing_calls.load(std::memory_order_relaxed)) return false;
    errno = failing_number.load(std::memory_order_relaxed);
    return true;
}

// How many names the kernel was handed to look up, one for each part of
// every path a call below takes: a walk that names each folder of a way by
// its whole path again hands it the square of the way's depth.
inline std::atomic<long> names_handed{0};

inline void handed(const char* path) {
    long names = 0;
    for (bool in_name = false; *path != '\0'; ++path) {
        const bool slash = *path == '/';
        if (!slash && !in_name) ++names;
        in_name = !slash;
    }
    names_handed.fetch_add(names, std::memory_order_relaxed);
}

// injected(), the names of `path` counted as handed.
inline bool injected(const char* path) {
    handed(path);
    return injected();
}

// An open inside its section: a descriptor comes back only noted as asked,
// and a failed open leaves no section behind (errno says why).
template <class Open>
Descriptor opened_in_section(Open opening_call, Noted noted) {
    OpenSection::enter();
    const int fd = opening_call();
    const int number = errno;
    if (fd < 0) {
        OpenSection::leave();
        errno = number;
        return Descriptor();
    }
    if (noted == Noted::noted) {
        OpenSection::note_held(fd);
    } else {
        OpenSection::leave();
    }
    errno = number;
    return DescriptorAccess::made(fd, noted == Noted::noted);
}

// ---------------------------------------------------------------------------
// System calls, each of which a test may make fail.

inline Descriptor sys_open(const char* path, int flags, mode_t mode = 0, Noted noted = Noted::noted) {
    if (injected(path)) return Descriptor();
    return opened_in_section([&] { return ::open(path, flags, mode); }, noted);
}
inline Descriptor sys_openat(int folder, const char* name, int flags, mode_t mode = 0, Noted noted = Noted::noted) {
    if (injected(name)) return Descriptor();
    return opened_in_section([&] { return ::openat(folder, name, flags, mode); }, noted);
}
inline int sys_fstat(int fd, struct stat* info) { return injected() ? -1 : ::fstat(fd, info); }
inline int sys_stat(const char* path, struct stat* info) { return injected(path) ? -1 : ::stat(path, info); }
inline int sys_lstat(const char* path, struct stat* info) { return injected(path) ? -1 : ::lstat(path, info); }
inline int sys_fstatat(int folder, const char* name, struct stat* info) {
    return injected(name) ? -1 : ::fstatat(folder, name, info, AT_SYMLINK_NOFOLLOW);
}
// Whether `path` itself (not what a link leads to), or the file open as `fd`
// where `path` is empty, is the root of a mount (a file bound over another).
inline int sys_mount_root(int fd, const char* path, bool* root) {
    if (injected(path)) return -1;
    struct statx info {};
    const int flags = *path == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    if (::statx(fd, path, flags, STATX_BASIC_STATS, &info) != 0) return -1;
    *root = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
            (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return 0;
}
// When the file open as `fd` was made, as nanoseconds; 0 where the file
// system does not keep it.
inline int sys_born(int fd, std::int64_t* born) {
    if (injected()) return -1;
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &info) != 0) return -1;
    *born = (info.stx_mask & STATX_BTIME) == 0
                ? 0
                : static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    return 0;
}
// The attribute flags (append-only, immutable) of the file or folder open as `fd`.
inline int sys_file_flags(int fd, int* flags) { return injected() ? -1 : ::ioctl(fd, FS_IOC_GETFLAGS, flags); }
// The attributes statx tells of `name` reached from `folder` (a link itself,
// not what it leads to; the file open as `folder` where `name` is empty),
// which need no permission on the file itself: `set` those it has, `told`
// those its file system tells at all.
inline int sys_attributes(int folder, const char* name, std::uint64_t* set, std::uint64_t* told) {
    if (injected(name)) return -1;
    struct statx info {};
    const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name, flags, STATX_TYPE, &info) != 0) return -1;
    *set = info.stx_attributes;
    *told = info.stx_attributes_mask;
    return 0;
}
inline int sys_faccessat(const char* path, int mode) {
    return injected(path) ? -1 : ::faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}
// The same of `name` in the folder open as `folder` (never through a link
// there).
inline int sys_faccessat_in(int folder, const char* name, int mode) {
    return injected(name) ? -1 : ::faccessat(folder, name, mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW);
}
inline ssize_t sys_readlink(const char* path, char* text, std::size_t size) {
    return injected(path) ? -1 : ::readlink(path, text, size);
}
inline ssize_t sys_readlinkat(int folder, const char* name, char* text, std::size_t size) {
    return injected(name) ? -1 : ::readlinkat(folder, name, text, size);
}
inline Descriptor sys_mkostemp(char* pattern) {
    if (injected(pattern)) return Descriptor();
    return opened_in_section([&] { return ::mkostemp(pattern, O_CLOEXEC); }, Noted::noted);
}
inline int sys_fsync(int fd) { return injected() ? -1 : ::fsync(fd); }
// The whole file system holding the file open as `fd` flushed, as any
// program may flush it.
inline int sys_syncfs(int fd) { return injected() ? -1 : ::syncfs(fd); }
inline int sys_renameat(int folder, const char* from, const char* to) {
    handed(to);
    return injected(from) ? -1 : ::renameat(folder, from, folder, to);
}
inline int sys_unlink(const char* path) { return injected(path) ? -1 : ::unlink(path); }
inline int sys_unlinkat(int folder, const char* name) { return injected(name) ? -1 : ::unlinkat(folder, name, 0); }
inline int sys_mkdirat(int folder, const char* name, mode_t mode) {
    return injected(name) ? -1 : ::mkdirat(folder, name, mode);
}
// A listing of the folder open (plain) as `folder`, which takes the
// descriptor over where it is made; null with errno on a failure.
inline DIR* sys_fdopendir(Descriptor& folder) {
    if (injected()) return nullptr;
    DIR* listing = ::fdopendir(folder.fd());
    if (listing != nullptr) DescriptorAccess::handed_over(folder);
    return listing;
}
// The next entry of `listing`; null at its end (errno untouched) or on a failure.
inline const dirent* sys_readdir(DIR* listing) { return injected() ? nullptr : ::readdir(listing); }
inline int sys_fchown(int fd, uid_t uid, gid_t gid) { return injected() ? -1 : ::fchown(fd, uid, gid); }
inline int sys_fchmod(int fd, mode_t mode) { return injected() ? -1 : ::fchmod(fd, mode); }
inline ssize_t sys_pwrite(int fd, const char* data, std::size_t size, off_t at) {
    return injected() ? -1 : ::pwrite(fd, data, size, at);
}
inline ssize_t sys_pread(int fd, char* data, std::size_t size, off_t at) {
    return injected() ? -1 : ::pread(fd, data, size, at);
}
inline ssize_t sys_write(int fd, const char* data, std::size_t size) {
    return injected() ? -1 : ::write(fd, data, size);
}
inline int sys_flock(int fd, int operation) { return injected() ? -1 : ::flock(fd, operation); }
inline ssize_t sys_listxattr(const char* path, char* names, std::size_t size) {
    return injected(path) ? -1 : ::listxattr(path, names, size);
}
inline ssize_t sys_flistxattr(int fd, char* names, std::size_t size) {
    return injected() ? -1 : ::flistxattr(fd, names, size);
}
inline ssize_t sys_getxattr(const char* path, const char* name, char* value, std::size_t size) {
    return injected(path) ? -1 : ::getxattr(path, name, value, size);
}
inline ssize_t sys_fgetxattr(int fd, const char* name, char* value, std::size_t size) {
    return injected() ? -1 : ::fgetxattr(fd, name, value, size);
}
inline int sys_fsetxattr(int fd, const char* name, const std::string& value) {
    return injected() ? -1 : ::fsetxattr(fd, name, value.data(), value.size(), 0);
}
inline int sys_fremovexattr(int fd, const char* name) { return injected() ? -1 : ::fremovexattr(fd, name); }
// A complete unnamed file given a name; through /proc first, since linking
// by descriptor alone needs a privilege.
inline int sys_link_unnamed(int fd, int folder, const char* name) {
    if (injected(name)) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", folder, name, AT_EMPTY_PATH);
}

// ---------------------------------------------------------------------------
// Calls whose failure nothing handles, so no test makes them fail: letting
// go of a lock, removing a temporary file that is being dropped, and the
// reading of a whole file, which is no part of the writing.

inline void unlock(int fd) { ::flock(fd, LOCK_UN); }
inline int status_to_read(int fd, struct stat* info) { return ::fstat(fd, info); }
inline void unlink_dropped(int folder, const char* name) { ::unlinkat(folder, name, 0); }
// Opened in its section, since a locked read notes the descriptor before
// its lock.
inline Descriptor open_to_read(const char* path, Noted noted) {
    return opened_in_section([&] { return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); }, noted);
}
// The mark a writer waiting for a folder leaves on it, so that a process
// handing the folder from one of its writers to the next lets the waiter
// have it first: a read lock of the open file description on the folder's
// first byte, apart from the lock writers take. Made only on the local file
// systems where such locks and `flock` are apart (a network one may make
// `flock` of them, and the mark would then stand in its own writer's way),
// which a set's folder learns once (`marks_kept`). Nothing handles their
// failure, so no test makes them fail: a mark not made or not seen only
// loses a writer that courtesy.
inline bool marks_kept(int folder) {
    struct statfs info {};
    if (::fstatfs(folder, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        default:
            return false;
    }
}
inline struct flock first_byte(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}
// `kept` as marks_kept said of `folder`.
inline void mark(int folder, bool kept) {
    struct flock lock = first_byte(F_RDLCK);
    if (kept) ::fcntl(folder, F_OFD_SETLK, &lock);
}
// Whether another open file description (another writer's) marks `folder`;
// `kept` as marks_kept said of it.
inline bool marked(int folder, bool kept) {
    struct flock lock = first_byte(F_WRLCK);
    return kept && ::fcntl(folder, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

}  // namespace tavrolin::core::files

// From here on the system is reached only through the calls above.
#pragma GCC poison open openat fstat lstat fstatat fstatfs faccessat fcntl readlink readlinkat mkostemp fsync ftruncate
#pragma GCC poison rename renameat unlink unlinkat mkdir mkdirat fdopendir readdir fchown fchmod pwrite pread write flock
#pragma GCC poison fallocate listxattr flistxattr getxattr fgetxattr fsetxattr fremovexattr linkat statx ioctl
#pragma GCC poison syncfs
// Nor through what the C library keeps for the whole process: its one walk of
// each account database, and the entries its plain lookups return, which
// another thread's walk or lookup moves or overwrites meanwhile.
#pragma GCC poison setpwent getpwent getpwent_r endpwent setgrent getgrent getgrent_r endgrent
#pragma GCC poison getpwnam getpwuid getgrnam getgrgid
