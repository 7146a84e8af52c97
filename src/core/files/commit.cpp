#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/text.hpp"
#include "core/files/write_path.hpp"

// Where a set is committed: the members prepared (everything that could
// refuse one looked at again under the set's locks), then placed in order.

namespace tavrolin::core::files {
namespace commit_cpp {
namespace {

// The whole file system of the file open as `fd` flushed, as any program
// may flush it, where no folder of it can be.
std::optional<int> file_system_flushed(int fd) {
    if (sys_syncfs(fd) != 0) return errno;
    return std::nullopt;
}

// Member `i` refused with the error number `number` for what it met under
// the set's locks: judged on the facts read now, as its staging judges
// what it meets there (see stage_or_refuse), so that a flag come since
// is said with whatever else keeps the save out, and a step that clears it
// is offered only with what closes what clearing opens (a file or folder
// whose mode lets every account write it opens to every account). Its
// save into `folder` (open as `folder_fd`, or -1) replaces `file` (none
// where it makes a new one, or removes a name) of `names` names.
SetFault judged_now(std::size_t i, int number, const std::string& folder, int folder_fd,
                    const std::optional<Place>& file, nlink_t names, Aim aim, const std::string& member, Told told) {
    const ReadFacts read = facts_read(folder, folder_fd, file, names, writer_now(), aim);
    const std::optional<std::vector<Reason>> reasons = offered(read, member, told);
    if (!reasons) return fault(i, EINTR);
    return worded(i, number, said(*reasons));
}

// Whether this process may remove `path` from `folder`, as member `i`.
std::optional<SetFault> removal_allowed(std::size_t i, const std::string& path, const std::string& folder) {
    if (sys_faccessat(folder.c_str(), W_OK | X_OK) == 0) return std::nullopt;
    if (errno != EACCES && errno != EPERM) return fault(i, errno);
    return judged_now(i, EACCES, folder, -1, std::nullopt, 1, Aim::remove, path, Told::statements);
}

// A name the set removes from a sticky folder is judged as one it replaces.
std::optional<SetFault> sticky_refuses(std::size_t i, const std::string& path, const std::string& folder,
                                       const struct stat& entry) {
    struct stat info {};
    if (sys_stat(folder.c_str(), &info) != 0) return fault(i, errno);
    if (sticky_keeps(info, entry.st_uid, ::geteuid())) {
        const std::optional<Remover> remover =
            remover_of(folder, -1, {entry.st_uid, entry.st_gid, entry.st_mode & 07777, std::nullopt});
        if (!remover) return fault(i, EINTR);
        return worded(i, EPERM, sticky_and_not_mine(path, folder, entry.st_uid, *remover, "remove"));
    }
    return std::nullopt;
}

// Words for a target that is no regular file and is not written as one.
std::optional<std::string> not_written_over(const std::string& target, const struct stat& info) {
    if (S_ISBLK(info.st_mode)) return target + " is a block device, so nothing is written over it";
    if (S_ISSOCK(info.st_mode)) return target + " is a socket, so nothing is written to it";
    return std::nullopt;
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

// A temporary file of this module's own that a killed writer left: `name`
// in `folder`, opened and locked, with its status, where it is the very
// file its name (`own`) gives (a regular file of that inode and birth, of
// this user's) and no live writer holds it. Nothing but a regular file is
// opened: opening a device can act on it. An empty file where it is none of
// these. A file system that keeps no locks cannot say whether its writer
// lives, and such a file is left.
struct Left {
    Descriptor file;
    struct stat info {};
};
Left left_by_dead_writer(int folder, const std::string& name, const OwnName& own) {
    Left left;
    struct stat found {};
    if (sys_fstatat(folder, name.c_str(), &found) != 0 || !S_ISREG(found.st_mode) || found.st_ino != own.inode ||
        found.st_uid != ::geteuid()) {
        return Left{};
    }
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Only removed, which a write-only one allows.
    left.file = sys_openat(folder, name.c_str(), O_RDONLY | flags);
    if (left.file.fd() < 0 && errno == EACCES) left.file = sys_openat(folder, name.c_str(), O_WRONLY | flags);
    if (left.file.fd() < 0 || sys_fstat(left.file.fd(), &left.info) != 0 || left.info.st_dev != found.st_dev ||
        left.info.st_ino != found.st_ino) {
        return Left{};
    }
    std::int64_t born = 0;
    if (sys_born(left.file.fd(), &born) != 0 || born != own.born) return Left{};
    // Held by its writer, who is alive.
    const auto taken = try_lock(left.file, LOCK_EX);
    if (std::holds_alternative<int>(taken) || !std::get<bool>(taken) || !DescriptorAccess::locked(left.file)) {
        return Left{};
    }
    return left;
}

// A temporary file of this user's that an earlier version of this module
// left: named by its writer's process number and a count (`own` read those
// as an inode and a birth), where no process of that number lives here and
// nobody holds the file locked (every version locks its temporary file from
// its making). A process number from another PID namespace may look dead
// here; the lock still keeps a live writer's file. An empty file where it is
// none of these.
Left left_by_earlier_writer(int folder, const std::string& name, const OwnName& own) {
    const auto pid = static_cast<pid_t>(own.inode);
    if (static_cast<ino_t>(pid) != own.inode || pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) return {};
    Left left;
    struct stat found {};
    if (sys_fstatat(folder, name.c_str(), &found) != 0 || !S_ISREG(found.st_mode) || found.st_uid != ::geteuid()) {
        return {};
    }
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    left.file = sys_openat(folder, name.c_str(), O_RDONLY | flags);
    if (left.file.fd() < 0 && errno == EACCES) left.file = sys_openat(folder, name.c_str(), O_WRONLY | flags);
    if (left.file.fd() < 0 || sys_fstat(left.file.fd(), &left.info) != 0 || left.info.st_dev != found.st_dev ||
        left.info.st_ino != found.st_ino) {
        return {};
    }
    const auto taken = try_lock(left.file, LOCK_EX);
    if (std::holds_alternative<int>(taken) || !std::get<bool>(taken) || !DescriptorAccess::locked(left.file)) {
        return {};
    }
    return left;
}

// Temporary files that writers killed before their rename left in the
// folder of `lock`, as its listing shows them: only files whose names of this
// module's own give their own inode and birth (or, an earlier version's, a
// dead writer's process number), owned by this user, that no live writer
// holds locked. The clearing is tidying: a call of it that fails leaves a
// file for a later write.
void clear_left_temporaries(const FolderLock& lock) {
    for (const Entry& entry : lock.listing) {
        const auto own = own_name(entry.name);
        if (!own) continue;
        Left left = left_by_dead_writer(lock.folder.fd(), entry.name, *own);
        if (left.file.fd() < 0) left = left_by_earlier_writer(lock.folder.fd(), entry.name, *own);
        const Left* held = &left;
        if (held->file.fd() < 0) continue;
        // Still the file found under that name, now that it is held.
        struct stat named {};
        if (sys_fstatat(lock.folder.fd(), entry.name.c_str(), &named) == 0 && named.st_dev == held->info.st_dev &&
            named.st_ino == held->info.st_ino) {
            sys_unlinkat(lock.folder.fd(), entry.name.c_str());
        }
    }
}

// The folder of member `i`, flushed once the member is in place there
// (`on_its_disk` as sync_folder_at takes it); a failure says the member is
// in place all the same.
std::optional<SetFault> flushed_after_placing(std::size_t i, int at, const std::string& folder, int on_its_disk) {
    const auto error = sync_folder_at(at, folder.c_str(), on_its_disk);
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
            return flushed_after_placing(i, folder_at(file), folder_name_at(file), file.descriptor.fd());
        case StagedFile::Placing::removed:
            if (!commit.removals[i]) return std::nullopt;
            if (sys_unlink(file.path.c_str()) != 0 && errno != ENOENT) return fault(i, errno);
            return flushed_after_placing(i, AT_FDCWD, folder_of(file.path), -1);
        case StagedFile::Placing::through:
            if (const auto error = write_through(commit.throughs[i].fd(), file.descriptor.fd(), commit.buffer)) {
                return fault(i, *error);
            }
            return std::nullopt;
    }
    return std::nullopt;
}

// What a renamed member needs: its target looked at again under the lock
// (what became a mount point or took a flag since its staging refuses a
// rename), its new content on the disk and named.
std::optional<SetFault> prepare_renamed(std::size_t i, StagedFile& file) {
    const int at = folder_at(file);
    const std::string name = name_at(file, file.target);
    struct stat there {};
    bool exists = false;
    bool flagged = false;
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
        if (root) return worded(i, EBUSY, mount_point(file.target));
        auto flags = file_flagged(i, at, name, file.target);
        if (auto* failed = std::get_if<SetFault>(&flags)) return std::move(*failed);
        exists = true;
        flagged = std::get<int>(flags) != 0;
    } else if (errno != ENOENT) {
        // A look that failed says nothing of what is there to be refused.
        return fault(i, errno);
    }
    auto folder_flags = folder_flagged(i, at, folder_name_at(file), folder_of(file.target));
    if (auto* failed = std::get_if<SetFault>(&folder_flags)) return std::move(*failed);
    if (flagged || std::get<int>(folder_flags) != 0) {
        // Read by its path, as staging reads it; one gone meanwhile is
        // judged as a new file.
        const std::optional<Place> replaced = exists ? file_place_read(file.target) : std::nullopt;
        return judged_now(i, EPERM, folder_of(file.target), file.folder.fd(), replaced,
                          replaced ? there.st_nlink : 1, Aim::save, file.target, Told::facts);
    }
    if (auto refused = mode_kept(i, file)) return refused;
    if (sys_fsync(file.descriptor.fd()) != 0) return fault(i, errno);
    if (!file.named) {
        // Named by what it is (see temporary_name).
        struct stat made {};
        std::int64_t born = 0;
        if (sys_fstat(file.descriptor.fd(), &made) != 0 || sys_born(file.descriptor.fd(), &born) != 0) {
            return fault(i, errno);
        }
        file.temporary = temporary_name(file.target, made, born);
        const std::string name = name_at(file, file.temporary);
        if (sys_link_unnamed(file.descriptor.fd(), folder_at(file), name.c_str()) != 0) {
            return fault(i, errno);
        }
        file.named = true;
    }
    // The descriptor stays open until the rename, so the lock
    // that marks the named file as in use lasts as long.
    return std::nullopt;
}

// Whether a removal is allowed, and whether it has an entry to remove.
std::optional<SetFault> prepare_removed(std::size_t i, const StagedFile& file, Commit& commit) {
    const std::string folder = folder_of(file.path);
    struct stat entry {};
    if (sys_lstat(file.path.c_str(), &entry) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return fault(i, errno);
    }
    // A link is looked through only where staging would follow it: a
    // neighbour's link in a sticky folder leads nowhere this user goes.
    struct stat reached = entry;
    if (S_ISLNK(entry.st_mode)) {
        auto target = final_target(file.path);
        const bool followed = std::holds_alternative<std::string>(target);
        if (!followed || sys_stat(file.path.c_str(), &reached) != 0) reached = entry;
    }
    // A device, a FIFO or a link to one is no table of an earlier set.
    if (!S_ISREG(reached.st_mode) && !S_ISLNK(reached.st_mode)) return std::nullopt;
    if (auto refused = removal_allowed(i, file.path, folder)) return refused;
    if (auto refused = sticky_refuses(i, file.path, folder, entry)) return refused;
    auto folder_flags = folder_flagged(i, AT_FDCWD, folder, folder);
    if (auto* failed = std::get_if<SetFault>(&folder_flags)) return std::move(*failed);
    if (std::get<int>(folder_flags) != 0) {
        return judged_now(i, EPERM, folder, -1, std::nullopt, 1, Aim::remove, file.path, Told::statements);
    }
    if (S_ISREG(entry.st_mode)) {
        // The file goes once its flag is cleared: what clearing opens goes
        // with it, where this is its one name. Other names keep it, cleared,
        // and whatever its mode opens stays open through them: judged as
        // staging judges a flag.
        auto flags = file_flagged(i, AT_FDCWD, file.path, file.path);
        if (auto* failed = std::get_if<SetFault>(&flags)) return std::move(*failed);
        if (std::get<int>(flags) != 0) {
            return judged_now(i, EPERM, folder, -1, file_place_read(file.path), entry.st_nlink, Aim::remove, file.path,
                              Told::statements);
        }
    }
    commit.removals[i] = true;
    return std::nullopt;
}

// A device or FIFO opened, only where it is the one staging found.
std::optional<SetFault> prepare_through(std::size_t i, const StagedFile& file, Commit& commit) {
    struct stat info {};
    if (sys_stat(file.target.c_str(), &info) != 0) return fault(i, errno);
    if (const auto words = not_written_over(file.target, info)) return worded(i, EINVAL, *words);
    Descriptor fd = sys_open(file.target.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd.fd() < 0 && errno == ENXIO && S_ISFIFO(info.st_mode)) {
        return worded(i, ENXIO,
                      file.target + " is a FIFO that no process is reading, so nothing is " +
                          "written to it");
    }
    if (fd.fd() < 0) return fault(i, errno);
    commit.throughs[i] = std::move(fd);
    // Only what staging found is written to: a file put in its
    // place since it was looked at under the locks is not.
    struct stat held {};
    if (sys_fstat(commit.throughs[i].fd(), &held) != 0) return fault(i, errno);
    if (!as_staged(found_as(held), file.found, true)) return fault(i, EAGAIN);
    return std::nullopt;
}

// Everything a member needs before the first member is placed.
std::optional<SetFault> prepare(std::vector<StagedFile>& files, Commit& commit) {
    commit.throughs.clear();
    commit.throughs.resize(files.size());
    commit.removals.assign(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        StagedFile& file = files[i];
        std::optional<SetFault> failed;
        switch (file.placing) {
            case StagedFile::Placing::renamed: failed = prepare_renamed(i, file); break;
            case StagedFile::Placing::removed: failed = prepare_removed(i, file, commit); break;
            case StagedFile::Placing::through: failed = prepare_through(i, file, commit); break;
        }
        if (failed) return failed;
    }
    return std::nullopt;
}

std::string shown_folder(const std::string& text) { return text.empty() ? std::string(".") : text; }

// The refusal of the folder open as `fd` and named `shown` that the walk
// meets, as `aim` wants it: entered on the way, written in, or a folder
// (`member`) made in it. Judged on the facts read of its way as a refusal of
// the save's own is: a folder written in is asked search and write at once,
// so that followed once the save goes through, and a flag that keeps its
// permissions is said with them. What a folder this user may not enter
// holds is hidden from it: the sentence says it is judged once the user may
// enter.
SetFault walk_refused(int fd, const std::string& shown, Aim aim, const std::string& member, int number) {
    const std::string folder = shown_folder(shown);
    const ReadFacts read = facts_read(folder, fd, std::nullopt, 1, writer_now(), aim);
    const std::optional<std::vector<Reason>> reasons = offered(read, member, Told::statements);
    if (!reasons) return fault(0, EINTR);
    return worded(0, number, said(*reasons));
}

SetFault not_entered(int fd, const std::string& shown, bool written_in) {
    return walk_refused(fd, shown, written_in ? Aim::save : Aim::enter, shown_folder(shown), EACCES);
}

// The refusal of `made`, a folder this user may not create in the folder
// open as `fd` and named `shown`: a flag of that folder is said with any
// right it lacks.
SetFault not_made(int fd, const std::string& shown, const std::string& made) {
    const Flags flags = flags_at(fd, "");
    return walk_refused(fd, shown, Aim::make_folder, made, (flags.set & FS_IMMUTABLE_FL) != 0 ? EPERM : EACCES);
}

// Words for what stands on the way where a folder should: a file (or a
// FIFO, a device, a socket) of that name.
std::string in_the_way(const std::string& shown, const struct stat& info) {
    const std::string_view kind = S_ISREG(info.st_mode)    ? "a file"
                                  : S_ISFIFO(info.st_mode) ? "a FIFO"
                                  : S_ISSOCK(info.st_mode) ? "a socket"
                                                           : "a device";
    return shown + " is " + std::string(kind) +
           ", not a folder, so nothing is written in it: move it elsewhere, or write to another folder";
}

// Words for a link whose way leads to `missing`, which is not there.
std::string leads_nowhere(const std::string& link, const std::string& missing) {
    return link + " is a link to " + missing +
           ", which is not there, so nothing is written through it: make that folder, or write to another folder";
}

// The parts of `text` still to be walked, pushed so that the first comes
// out first. Split by hand: this runs for every folder of every save.
void push_parts(std::vector<std::string>& pending, std::string_view text) {
    const std::size_t before = pending.size();
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".") pending.emplace_back(part);
        start = end + 1;
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
}

// `reached` followed by the folder `part`, as a path names it.
std::string joined(const std::string& reached, const std::string& part) {
    if (reached.empty()) return part;
    return reached.back() == '/' ? reached + part : reached + '/' + part;
}

// The way to a folder a write makes, walked one folder at a time as the
// kernel resolves a path, each folder held open once it is judged: a link is
// followed only where a write would follow it (see final_target), and its
// text walked the same way, and a missing folder is made in the very folder
// held, so nothing is made through a link before that link is judged, nor
// through one put in a judged folder's place meanwhile.
struct Way {
    Descriptor at;  // the folder reached
    std::string reached;  // its name as the path gives it
    std::vector<std::string> pending;  // the parts still to walk, the next last
    std::size_t linked = 0;  // how many of them, the last ones, a link's text gave
    int links = 0;
    std::string link;  // the last link followed, as the path names it

    std::optional<SetFault> start(const std::string& folder);
    std::optional<SetFault> step();
    std::optional<SetFault> made(const std::string& part, const std::string& shown);
};

std::optional<SetFault> Way::start(const std::string& folder) {
    const bool rooted = folder.starts_with('/');
    at = sys_open(rooted ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
    if (at.fd() < 0) return fault(0, errno);
    reached = rooted ? "/" : "";
    push_parts(pending, folder);
    return std::nullopt;
}

std::optional<SetFault> Way::step() {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    // A folder a link leads to that is not there is not made, as
    // os.makedirs() makes none.
    const bool of_a_link = linked > 0;
    if (of_a_link) --linked;
    const std::string shown = joined(reached, part);
    for (int look = 0; look < names_tried; ++look) {
        struct stat info {};
        if (sys_fstatat(at.fd(), part.c_str(), &info) != 0) {
            if (errno == EACCES) return not_entered(at.fd(), reached, false);
            if (errno == ENOENT && of_a_link) return worded(0, ENOENT, leads_nowhere(link, shown));
            if (errno != ENOENT) return fault(0, errno);
            if (const auto refused = made(part, shown)) {
                if (refused->number == EEXIST && refused->words.empty()) continue;  // made meanwhile
                return refused;
            }
        } else if (S_ISLNK(info.st_mode)) {
            struct stat holder {};
            if (sys_fstat(at.fd(), &holder) != 0) return fault(0, errno);
            if (auto refused = link_not_followed(shown, info, holder)) return refused;
            if (++links > most_links_followed) return worded(0, ELOOP, looping(shown));
            link = shown;
            std::string text(PATH_MAX, '\0');
            const ssize_t size = sys_readlinkat(at.fd(), part.c_str(), text.data(), text.size());
            if (size < 0) {
                if (errno == ENOENT || errno == EINVAL) continue;  // changed meanwhile
                return fault(0, errno);
            }
            if (static_cast<std::size_t>(size) >= text.size()) return fault(0, ENAMETOOLONG);
            text.resize(static_cast<std::size_t>(size));
            // The link's text is walked from the folder holding it, or from
            // the root.
            const std::size_t before = pending.size();
            push_parts(pending, text);
            linked += pending.size() - before;
            if (text.starts_with('/')) {
                at = sys_open("/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
                if (at.fd() < 0) return fault(0, errno);
                reached = "/";
            }
            return std::nullopt;
        } else if (!S_ISDIR(info.st_mode)) {
            return worded(0, ENOTDIR, in_the_way(shown, info));
        }
        Descriptor next = sys_openat(at.fd(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0,
                                     Noted::plain);
        if (next.fd() < 0) {
            // Turned into a link or removed meanwhile: looked at again.
            if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) continue;
            return fault(0, errno);
        }
        at = std::move(next);
        reached = shown;
        return std::nullopt;
    }
    return fault(0, EAGAIN);
}

// `part` made in the folder held, as os.makedirs() makes one: from 0777, by
// that folder's default ACL where it has one, else less the umask; flushed
// into it, so that a file saved in it outlives a power cut.
std::optional<SetFault> Way::made(const std::string& part, const std::string& shown) {
    const auto decides = default_acl_decides(at.fd(), shown_folder(reached));
    if (const int* error = std::get_if<int>(&decides)) return fault(0, *error);
    const bool acl_decides = std::get<bool>(decides);
    // The folder is made to make or write something in it, and so is every
    // folder made in it, which inherits its owner's rights from the same
    // default ACL or umask: where those leave out the owner's write or
    // search, the save is refused before anything is made.
    if (this_writer().uid != 0) {
        std::optional<Acl> inherited;
        if (acl_decides) {
            const auto value = attribute_value([&](char* to, std::size_t size) {
                return sys_getxattr(("/proc/self/fd/" + std::to_string(at.fd())).c_str(), "system.posix_acl_default",
                                    to, size);
            });
            if (!value) return fault(0, errno);
            inherited = *value;
        }
        if ((made_owner_bits(inherited, umask_given()) & 3U) != 3U) return not_made(at.fd(), reached, shown);
    }
    const mode_t fresh = handed_mode(0777, acl_decides);
    if (sys_mkdirat(at.fd(), part.c_str(), fresh) != 0) {
        if (errno == EACCES || errno == EPERM) return not_made(at.fd(), reached, shown);
        return fault(0, errno);
    }
    const Descriptor made_fd =
        sys_openat(at.fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, Noted::plain);
    // A folder made without the right to read it (a umask of 0400)
    // keeps what the kernel gave it.
    if (made_fd.fd() < 0 && errno != EACCES) return fault(0, errno);
    if (!acl_decides && made_fd.fd() >= 0) {
        if (const auto error = given_mode(made_fd.fd(), fresh)) return fault(0, *error);
    }
    // The new folder's entry is in its parent only once the parent is
    // flushed: through the new folder, where the parent cannot be read.
    if (const auto error = sync_folder_at(at.fd(), ".", made_fd.fd())) return fault(0, *error);
    return std::nullopt;
}

}  // namespace
}  // namespace commit_cpp

std::optional<int> sync_folder_at(int at, const char* name, int on_its_disk) {
    const Descriptor folder = sys_openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
    if (folder.fd() >= 0) {
        if (sys_fsync(folder.fd()) == 0) return std::nullopt;
        // A file system that takes no flush of a folder says so with
        // EINVAL; it takes one of the whole file system.
        if (errno != EINVAL) return errno;
        return commit_cpp::file_system_flushed(folder.fd());
    }
    if (errno != EACCES) return errno;
    if (on_its_disk >= 0) return commit_cpp::file_system_flushed(on_its_disk);
    // Made where the folder's other names are made, and gone once closed.
    const Descriptor unnamed = sys_openat(at, name, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0, Noted::plain);
    if (unnamed.fd() < 0) return errno;
    return commit_cpp::file_system_flushed(unnamed.fd());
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

std::optional<int> copy_bytes(int from, int to, off_t size, std::string& buffer) {
    for (off_t at = 0; at < size;) {
        const auto part = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(buffer.size())));
        if (const auto error = read_at(from, buffer.data(), part, at)) return error;
        if (const auto error = write_at(to, buffer.data(), part, at)) return error;
        at += static_cast<off_t>(part);
    }
    return std::nullopt;
}

// The current size of the file open as `fd`.
std::variant<off_t, int> size_of(int fd) {
    struct stat info {};
    if (sys_fstat(fd, &info) != 0) return errno;
    return info.st_size;
}

std::variant<int, SetFault> file_flagged(std::size_t i, int folder, const std::string& name, const std::string& shown) {
    const Flags flags = flags_at(folder, name);
    if (flags.error == ENOENT) return 0;
    if (flags.error == EACCES) return worded(i, EACCES, flags_unseen(shown));
    if (flags.error != 0) return fault(i, flags.error);
    return flags.set;
}

std::variant<int, SetFault> folder_flagged(std::size_t i, int folder, const std::string& name,
                                           const std::string& shown) {
    // The folder itself, where its name is a link to it.
    const Flags flags = flags_at(folder, name + "/.");
    if (flags.error == EACCES) return worded(i, EACCES, flags_unseen(shown));
    if (flags.error != 0) return fault(i, flags.error);
    return flags.set;
}

Listing listed(int folder, bool (*until)(const Entry&)) {
    Listing out;
    Descriptor at = sys_openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
    if (at.fd() < 0) {
        out.error = errno;
        return out;
    }
    DIR* listing = sys_fdopendir(at);
    if (listing == nullptr) {
        out.error = errno;
        return out;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = sys_readdir(listing);
        if (entry == nullptr) {
            out.error = errno;
            break;
        }
        out.entries.push_back({entry->d_name, entry->d_ino});
        if (until != nullptr && until(out.entries.back())) break;
    }
    ::closedir(listing);
    return out;
}

std::string text(const SetFault& fault, std::string (*system_text)(int)) {
    std::string out = fault.words.empty() ? system_text(fault.number) : fault.words;
    if (!fault.staging.empty()) out += " (holding its new content in " + fault.staging + ")";
    if (fault.placed) out += " (flushing its folder, after it was put in place)";
    return visible_bytes(out);
}

std::optional<SetFault> commit_all(std::vector<StagedFile>& files, const InTurn& in_turn) {
    const SectionsClosedAtEnd closed;
    // Every way out, an exception included, drops what is staged (named
    // temporary files are removed) and closes the locked files and folders.
    struct Dropped {
        std::vector<StagedFile>& files;
        ~Dropped() {
            for (StagedFile& file : files) discard(file);
        }
    } dropped{files};
    // The folder of a name the set removes is reached, and locked, only
    // through links a write would follow (see final_target); a member
    // written was judged so as it was staged.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].placing != StagedFile::Placing::removed) continue;
        auto way = final_target(folder_of(files[i].path));
        if (auto* refused = std::get_if<SetFault>(&way)) {
            refused->index = i;
            return std::move(*refused);
        }
    }
    Queued queued(files);
    if (const auto error = queued.turn()) return fault(0, *error);
    Commit commit;
    commit.buffer.resize(chunk_bytes);
    if (auto failed = lock_everything(files, commit)) return failed;
    for (const FolderLock& lock : commit.folders) {
        if (lock.cleared) commit_cpp::clear_left_temporaries(lock);
    }
    if (in_turn) {
        if (auto refused = in_turn()) return refused;
    }
    if (auto failed = commit_cpp::prepare(files, commit)) return failed;
    // A stream's bytes cannot be taken back and its reader may be slow, so
    // every device or FIFO member is written first, while a stop or a
    // failure still leaves every file of the set as it was. Placing the
    // files waits on nothing, and once it has begun the set is finished: an
    // interrupt meanwhile is answered by the caller after it.
    const auto streams = [](const StagedFile& file) { return file.placing == StagedFile::Placing::through; };
    for (const bool stream : {true, false}) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (streams(files[i]) != stream) continue;
            if (auto failed = commit_cpp::place(i, files[i], commit)) return failed;
            discard(files[i]);
        }
    }
    return std::nullopt;
}

std::optional<int> commit(StagedFile& file) {
    const SectionsClosedAtEnd closed;
    std::vector<StagedFile> one;
    one.push_back(std::move(file));
    if (const auto fault = commit_all(one)) return fault->number;
    return std::nullopt;
}

std::optional<SetFault> write_whole(const std::string& path, std::string_view text, const InTurn& in_turn) {
    const SectionsClosedAtEnd closed;
    auto staged = stage_member(path);
    if (auto* failed = std::get_if<SetFault>(&staged)) return std::move(*failed);
    std::vector<StagedFile> one;
    one.push_back(std::get<StagedFile>(std::move(staged)));
    if (auto error = append(one.front(), text)) return fault(0, *error);
    return commit_all(one, in_turn);
}

std::optional<int> replace_whole(const std::string& path, std::string_view text) {
    const SectionsClosedAtEnd closed;
    if (const auto fault = write_whole(path, text)) return fault->number;
    return std::nullopt;
}

std::optional<SetFault> remove_file(const std::string& path, const InTurn& in_turn) {
    const SectionsClosedAtEnd closed;
    std::vector<StagedFile> one;
    one.push_back(staged_removal(path));
    return commit_all(one, in_turn);
}

std::optional<SetFault> make_folders(const std::string& folder) {
    const SectionsClosedAtEnd closed;
    using commit_cpp::Way;
    Way way;
    if (const auto refused = way.start(folder)) return refused;
    while (!way.pending.empty()) {
        if (const auto refused = way.step()) return refused;
    }
    // The folder itself is entered by every file written in it.
    struct stat info {};
    if (sys_fstatat(way.at.fd(), ".", &info) != 0) {
        if (errno == EACCES) return commit_cpp::not_entered(way.at.fd(), way.reached, true);
        return fault(0, errno);
    }
    return std::nullopt;
}

}  // namespace tavrolin::core::files
