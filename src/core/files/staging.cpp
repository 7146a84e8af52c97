#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/assert.hpp"
#include "core/files/write_path.hpp"

// Where a member of a set is staged: the target looked at once, through a
// descriptor held while it is looked at, and its new content given a file
// of its own (beside the target, or in the staging folder), with the names
// this module gives its own files.

namespace tavrolin::core::files {
namespace staging_cpp {
namespace {

// Names of this module's own files start with its mark and end with the
// file's own inode and birth, which no user's file bearing the mark has
// (only such a file is ever taken for one a killed writer left); they stay
// below the usual limit of 255 bytes whatever the target's name, and never
// end in the target's suffix, so a listing by suffix passes over one left
// behind by a crash.
constexpr std::size_t name_bytes_kept = 190;
constexpr std::string_view temporary_prefix = ".tavrolin-tmp.";
constexpr std::string_view own_suffix = ".tmp";

std::atomic<unsigned> next_number{0};

// A temporary name for `target` ending in `own`.
std::string temporary_name_with(const std::string& target, const std::string& own) {
    const fs::path at(target);
    const std::string name = shortened(at.filename().string());
    const std::string file = std::string(temporary_prefix) + name + "." + own + std::string(own_suffix);
    return (at.parent_path() / file).string();
}

// The name a temporary file is made under before it has an inode of its
// own (where the file system makes no unnamed file): the writer's process
// number and a count stand in for it, so such a name is never taken for a
// file left over, and the file is renamed as soon as it is made.
std::string temporary_name(const std::string& target, unsigned number) {
    return temporary_name_with(target, std::to_string(::getpid()) + "-" + std::to_string(number));
}

// An inode and a birth as a name writes them, `<inode>-<birth>`, from `at`
// up to `end`, which must follow; `at` is then past `end`.
std::optional<std::pair<ino_t, std::int64_t>> own_pair(const char*& at, char end) {
    unsigned long long numbers[2] = {};
    for (int k = 0; k < 2; ++k) {
        if (*at < '0' || *at > '9') return std::nullopt;
        char* after = nullptr;
        numbers[k] = std::strtoull(at, &after, 10);
        if (*after != (k == 0 ? '-' : end)) return std::nullopt;
        at = after + 1;
    }
    return std::pair(static_cast<ino_t>(numbers[0]), static_cast<std::int64_t>(numbers[1]));
}

// Whether an unnamed file cannot be made in `folder` by this file system,
// though a named one could.
bool unnamed_unsupported(int number) {
    return number == EOPNOTSUPP || number == EISDIR || number == EINVAL;
}

// A named temporary file for `file` where the file system makes no unnamed
// one, locked as in use: a writer clearing the folder meanwhile may have
// taken it for one left over between its making and its lock, and the name
// is then given up for the next. The error number on a failure.
std::variant<Descriptor, int> made_named(StagedFile& file, mode_t mode) {
    for (int attempt = 0; attempt < names_tried; ++attempt) {
        if (attempt > 0) file.temporary = temporary_name(file.target, next_name_number());
        const std::string name = name_at(file, file.temporary);
        Descriptor made_fd = sys_openat(folder_at(file), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (made_fd.fd() < 0 && errno == EEXIST) continue;
        if (made_fd.fd() < 0) return errno;
        const auto error = lock_as_live(made_fd);
        struct stat made {};
        struct stat named {};
        int number = error.value_or(0);
        if (number == 0 &&
            (sys_fstat(made_fd.fd(), &made) != 0 || sys_fstatat(folder_at(file), name.c_str(), &named) != 0)) {
            number = errno;
        }
        if (number == 0 && made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
            // Named from now on by what it is, so a writer clearing the
            // folder after its writer is killed knows it for one of this
            // module's.
            std::int64_t born = 0;
            if (sys_born(made_fd.fd(), &born) == 0) {
                const std::string marked = files::temporary_name(file.target, made, born);
                if (sys_renameat(folder_at(file), name.c_str(), name_at(file, marked).c_str()) == 0) {
                    file.temporary = marked;
                    return made_fd;
                }
            }
            number = errno;
            // The name goes while the lock still says the file is in use.
            unlink_dropped(folder_at(file), name.c_str());
            return number;
        }
        made_fd = Descriptor();
        // Taken by a clearing writer (held, gone, or another file by now):
        // that writer removes it, and the next name is tried.
        if (number != 0 && number != EWOULDBLOCK && number != ENOENT) return number;
    }
    return EEXIST;
}

// A new file for `file` in its target's folder, unnamed where the file
// system allows and locked as in use, else named; the error number on a
// failure. A file that is to take a replaced file's place is made
// owner-only, since it is given that file's permissions before it is
// written; any other is made as any program's open() makes one there: from
// 0666, by the folder's default ACL where it has one, else less the umask
// its caller read.
std::variant<Descriptor, int> new_file_beside(StagedFile& file, bool replacing) {
    file.temporary = temporary_name(file.target, next_name_number());
    if (file.folder.fd() < 0) {
        // Noted like every descriptor a commit holds, so a forked child
        // keeps nothing of the set.
        file.folder = sys_open(folder_of(file.target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (file.folder.fd() < 0) return errno;
    }
    bool acl_decides = false;
    if (!replacing) {
        const auto decides = default_acl_decides(file.folder.fd(), folder_of(file.target));
        if (const int* error = std::get_if<int>(&decides)) return *error;
        acl_decides = std::get<bool>(decides);
    }
    const mode_t fresh = replacing ? 0600 : handed_mode(0666, acl_decides);
    // Readable by its writer, so that a member staged again takes its content.
    Descriptor fd = sys_openat(file.folder.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, fresh);
    if (fd.fd() >= 0) {
        if (const auto error = lock_as_live(fd)) return *error;
    } else {
        if (!unnamed_unsupported(errno)) return errno;
        auto named = made_named(file, fresh);
        if (const int* error = std::get_if<int>(&named)) return *error;
        fd = std::get<Descriptor>(std::move(named));
        file.named = true;
    }
    if (replacing || acl_decides) return fd;
    if (const auto error = given_mode(fd.fd(), fresh)) {
        file.descriptor = std::move(fd);
        discard(file);
        return *error;
    }
    return fd;
}

// What of the replaced file a new one could not be given, and why.
struct Given {
    enum class Missing : std::uint8_t { none, group, mode, attributes };
    Missing missing = Missing::none;
    int number = 0;  // a failure of the system's own, where not 0
    Attributes carried;  // the replaced file's attributes, which the new one now has
    std::string attribute;  // the one that could not be given, where the attributes are missing
};

Given failed_with(int number) {
    Given given;
    given.number = number;
    return given;
}

Given lacking(Given::Missing missing) {
    Given given;
    given.missing = missing;
    return given;
}

// Whether a failure to give a file something says that this user may not
// give it (rather than that the system failed). An attribute listed that
// this user may not read is one: btrfs lists `trusted.*` ones to every
// user, and reading one is then "no data".
bool not_allowed(int number) {
    return number == EPERM || number == EACCES || number == EOPNOTSUPP || number == E2BIG || number == ERANGE ||
           number == ENODATA;
}

// The new file `fd` given the group, permissions and extended attributes of
// `replaced` (open as `replaced_fd`, or -1, and named `path`), and its owner
// where this process may give files away; else it stays the writer's, as a
// file replaced whole by any tool does. A group the writer is not in cannot
// be given.
Given takes_the_place_of(int fd, const struct stat& replaced, int replaced_fd, const std::string& path) {
    Given given;
    struct stat made {};
    if (sys_fstat(fd, &made) != 0) return failed_with(errno);
    if (made.st_uid != replaced.st_uid || made.st_gid != replaced.st_gid) {
        if (sys_fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
            if (errno != EPERM) return failed_with(errno);
            if (made.st_gid != replaced.st_gid && sys_fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
                if (errno == EPERM) return lacking(Given::Missing::group);
                return failed_with(errno);
            }
        }
    }
    // After the owner, since a change of owner clears the set-id bits. Until
    // its ACL is in place the file is its owner's alone: a temporary with a
    // name can be opened by anyone who guesses it, and with an ACL the mode's
    // group bits are the ACL's mask, which would let the whole group in until
    // the ACL's own entries keep it out. The whole mode comes last, its group
    // bits then setting the mask the replaced file has.
    if (sys_fchmod(fd, replaced.st_mode & S_IRWXU) != 0) return failed_with(errno);
    std::string failed;
    if (const auto error = carry_the_attributes_of(fd, replaced_fd, path, given.carried, failed)) {
        if (not_allowed(*error)) {
            Given lacks = lacking(Given::Missing::attributes);
            lacks.attribute = std::move(failed);
            return lacks;
        }
        return failed_with(*error);
    }
    // Given whole here, so a mode the writer may not give is refused now;
    // the set-ID bits, which the kernel clears as the content is written,
    // are given again after it (see mode_kept).
    if (sys_fchmod(fd, replaced.st_mode & 07777) != 0) return failed_with(errno);
    // The kernel drops a set-group-ID bit of a group the writer is not in.
    if (sys_fstat(fd, &made) != 0) return failed_with(errno);
    if ((made.st_mode & 07777) != (replaced.st_mode & 07777)) return lacking(Given::Missing::mode);
    return given;
}

constexpr std::string_view elsewhere = "write to another folder";

// Whether `entry` (of status `info`) is a link, FIFO or device that a
// sticky folder keeps this user (`me`) from using, as the kernel's own rule
// for such folders has it: in a folder with the sticky bit only the
// entries of the user and of the folder's owner are followed or written
// to, so that a neighbour's cannot steer what this user writes. Judged in
// every sticky folder, whatever its mode and whatever the system's own
// setting, and for the superuser too. The words say why it is refused.
// Here the folder holding `entry` is known by its status `holder`;
// sticky_forbids below looks it up.
std::optional<SetFault> sticky_forbids_in(const std::string& entry, const struct stat& info,
                                          const struct stat& holder, uid_t me, std::string_view kind,
                                          std::string_view use) {
    if (info.st_uid == me || (holder.st_mode & S_ISVTX) == 0 || holder.st_uid == info.st_uid) return std::nullopt;
    const std::string folder = folder_of(entry);
    const std::string owner = user_name(info.st_uid);
    const std::optional<Remover> remover =
        remover_of(folder, -1, {info.st_uid, info.st_gid, info.st_mode & 07777, std::nullopt});
    if (!remover) return fault(0, EINTR);
    const std::string removal = removal_by(*remover, entry);
    return worded(0, EPERM,
                  entry + " is " + owner + "'s " + std::string(kind) + " in " + folder +
                      ", a folder with the sticky bit, where only this user's " + std::string(kind) +
                      "s and the folder owner's are " + std::string(use) + ": " + removal + ", or " +
                      std::string(elsewhere));
}

std::optional<SetFault> sticky_forbids(const std::string& entry, const struct stat& info, uid_t me,
                                       std::string_view kind, std::string_view use) {
    if (info.st_uid == me) return std::nullopt;
    struct stat holder {};
    if (sys_stat(folder_of(entry).c_str(), &holder) != 0) return fault(0, errno);
    return sticky_forbids_in(entry, info, holder, me, kind, use);
}

std::optional<SetFault> not_followed(const std::string& link, const struct stat& info, uid_t me) {
    return sticky_forbids(link, info, me, "link", "followed");
}

// A folder on the way of a path, held open, and how many links the
// kernel's one resolution of that path follows to reach it (a later look
// by the path's text counts them all again, and stops past its limit).
struct Reached {
    Descriptor held;
    int links = 0;
};

// The root, or the current folder, held as the start of a path's walk.
std::optional<SetFault> started(Reached& at, bool rooted) {
    at.held = sys_open(rooted ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
    if (at.held.fd() < 0) return fault(0, errno);
    return std::nullopt;
}

// A link's text `text`, read in the folder of `link` (as the path names
// it), named as the path through that folder would name it; and where the
// text starts in that name.
std::pair<std::string, std::size_t> through(const std::string& link, const std::string& text) {
    const fs::path given(text);
    std::string named = given.is_absolute() ? given.string() : (fs::path(link).parent_path() / given).string();
    TAVROLIN_ASSERT(named.ends_with(text), "a link's text is the end of the name that goes through it");
    const std::size_t from = named.size() - text.size();
    return {std::move(named), from};
}

// Whether a failure to look at a folder of the way leaves it to the making
// of the file to tell: a folder missing or out of reach.
bool left_to_the_making(int number) { return number == ENOENT || number == EACCES || number == ENOTDIR; }

// The folders of `text` from `from` on walked from `at` one at a time, as
// the kernel resolves them, each looked at once (held open, not named again
// from the root): all of them where `whole` (the text of a link on the way),
// else all but the last. A link among them is followed only where a sticky
// folder does not keep this user (`me`) from it (see sticky_forbids), named
// as `text` up to it. Where a folder of the way is missing or out of reach,
// `broken` says why and the walk ends. Where the text is the path's own
// (`own`), a part that ends past the length a path may have fails as a
// look by that text would.
std::optional<SetFault> walked(Reached& at, const std::string& text, std::size_t from, bool whole, bool own, uid_t me,
                               int& broken) {
    for (std::size_t start = from; start < text.size() || (whole && start == text.size());) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) {
            if (!whole) break;
            end = text.size();
        }
        const std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            Descriptor up = sys_openat(at.held.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
            if (up.fd() < 0) {
                if (!left_to_the_making(errno)) return fault(0, errno);
                broken = errno;
                return std::nullopt;
            }
            at.held = std::move(up);
            continue;
        }
        // As a look by the text would fail before it resolved anything.
        if (own && end >= PATH_MAX) return fault(0, ENAMETOOLONG);
        for (int look = 0;; ++look) {
            if (look == names_tried) return fault(0, EAGAIN);
            Descriptor next =
                sys_openat(at.held.fd(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, Noted::plain);
            if (next.fd() >= 0) {
                at.held = std::move(next);
                break;
            }
            if (errno != ENOTDIR && errno != ELOOP) {
                if (!left_to_the_making(errno)) return fault(0, errno);
                broken = errno;
                return std::nullopt;
            }
            struct stat info {};
            if (sys_fstatat(at.held.fd(), part.c_str(), &info) != 0) {
                if (!left_to_the_making(errno)) return fault(0, errno);
                broken = errno;
                return std::nullopt;
            }
            if (S_ISDIR(info.st_mode)) continue;  // made a folder meanwhile
            if (!S_ISLNK(info.st_mode)) {
                broken = ENOTDIR;
                return std::nullopt;
            }
            const std::string link = text.substr(0, end);
            if (info.st_uid != me) {
                struct stat holder {};
                if (sys_fstat(at.held.fd(), &holder) != 0) return fault(0, errno);
                if (auto refused = sticky_forbids_in(link, info, holder, me, "link", "followed")) return refused;
            }
            if (++at.links > most_links_followed) return fault(0, ELOOP);
            std::string read(PATH_MAX, '\0');
            const ssize_t size = sys_readlinkat(at.held.fd(), part.c_str(), read.data(), read.size());
            if (size < 0) {
                if (errno == ENOENT || errno == EINVAL) {  // changed meanwhile
                    --at.links;
                    continue;
                }
                return fault(0, errno);
            }
            if (static_cast<std::size_t>(size) >= read.size()) return fault(0, ENAMETOOLONG);
            read.resize(static_cast<std::size_t>(size));
            const auto [named, in] = through(link, read);
            if (read.starts_with('/')) {
                if (auto failed = started(at, true)) return failed;
            }
            if (auto refused = walked(at, named, in, true, false, me, broken)) return refused;
            if (broken != 0) return std::nullopt;
            break;
        }
    }
    return std::nullopt;
}

std::optional<std::string> acl_in(const Attributes& all) {
    for (const auto& [name, value] : all) {
        if (name == "system.posix_acl_access") return value;
    }
    return std::nullopt;
}

// Whether the new file staged for `file`, where it is not of the owner of
// `replaced` (whose attributes it carries), would change what that owner or
// the writer may read or write; the error number where that cannot be told.
std::variant<bool, int> rights_would_change(const StagedFile& file, const struct stat& replaced,
                                            const Attributes& carried) {
    struct stat made {};
    if (sys_fstat(file.descriptor.fd(), &made) != 0) return errno;
    if (made.st_uid == replaced.st_uid) return false;
    const auto now = attributes_read(file.descriptor.fd(), "");
    if (!now) return errno;
    const Holding before{replaced.st_uid, replaced.st_gid, replaced.st_mode & 07777, acl_in(carried)};
    const Holding after{made.st_uid, made.st_gid, made.st_mode & 07777, acl_in(*now)};
    return !rights_changed(before, after, this_writer(), account_of(before.owner, true)).empty();
}

// The file found at `target` (open as `fd`, or -1) as what decides who
// may use it; its ACL none where it cannot be read.
Holding holding_of(const struct stat& info, int fd, const std::string& target) {
    Holding holding{info.st_uid, info.st_gid, info.st_mode & 07777, std::nullopt};
    holding.acl = attribute_value([&](char* to, std::size_t size) {
        return fd >= 0 ? sys_fgetxattr(fd, "system.posix_acl_access", to, size)
                       : sys_getxattr(target.c_str(), "system.posix_acl_access", to, size);
    });
    return holding;
}

// The file found at `target` (of status `info`, open as `fd` or -1) as the
// facts hold it, with its flags.
Place file_place(const std::string& target, const struct stat& info, int fd, int flags) {
    Place place;
    place.path = target;
    place.holding = holding_of(info, fd, target);
    place.flags = flags;
    place.device = info.st_dev;
    place.inode = info.st_ino;
    return place;
}

// The facts of a member staged beside refused ones, read again: its folder
// and the file it replaces; none for a file written through, or where they
// cannot be read whole.
std::optional<Facts> facts_staged(const StagedFile& file, const Writer& writer) {
    if (file.placing != StagedFile::Placing::renamed) return std::nullopt;
    const std::string folder = folder_of(file.target);
    std::optional<Place> replaced;
    nlink_t names = 1;
    if (file.found) {
        struct stat existing {};
        if (sys_lstat(file.target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return std::nullopt;
        replaced = file_place_read(file.target);
        if (!replaced) return std::nullopt;
        names = existing.st_nlink;
    }
    ReadFacts read = facts_read(folder, -1, replaced, names, writer);
    if (!read.whole || read.stopped) return std::nullopt;
    return std::move(read.facts);
}

// The final target of `file.path`, looked at through a descriptor held
// while it is looked at (O_PATH, which acts on no device it opens), into
// `existing`; `exists` false where nothing is there. A link found where the
// links were followed to their end (one made meanwhile, or a look cut
// short) is followed again.
std::optional<SetFault> looked_at(StagedFile& file, struct stat& existing, bool& exists) {
    for (int hop = 0; hop <= most_links_followed; ++hop) {
        auto target = final_target(file.path);
        if (auto* refused = std::get_if<SetFault>(&target)) return std::move(*refused);
        file.target = std::get<std::string>(std::move(target));
        // Noted too: a forked child holding it would keep a replaced file's
        // blocks until it exits.
        const Descriptor looked = sys_open(file.target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        exists = looked.fd() >= 0;
        if (!exists) return errno == ENOENT ? std::nullopt : std::optional(fault(0, errno));
        if (sys_fstat(looked.fd(), &existing) != 0) return fault(0, errno);
        if (!S_ISLNK(existing.st_mode)) return std::nullopt;
    }
    return worded(0, ELOOP, looping(file.path));
}

}  // namespace
}  // namespace staging_cpp

std::string folder_of(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string path_in(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

std::variant<std::string, SetFault> final_target(const std::string& path) {
    using staging_cpp::Reached;
    std::string current = path;
    std::string link(PATH_MAX, '\0');
    const uid_t me = ::geteuid();
    // The way is walked from folder to folder once: the text a link at the
    // end of the path gives is walked on from the folder holding that link,
    // or from the root, as a look by the new path would resolve it.
    Reached at;
    std::size_t from = 0;
    if (auto failed = staging_cpp::started(at, path.starts_with('/'))) return std::move(*failed);
    for (int hop = 0; hop <= most_links_followed; ++hop) {
        int broken = 0;
        if (auto refused = staging_cpp::walked(at, current, from, false, true, me, broken)) return std::move(*refused);
        const std::size_t slash = current.rfind('/');
        const std::string last = slash == std::string::npos ? current : current.substr(slash + 1);
        if (current.size() >= PATH_MAX) return fault(0, ENAMETOOLONG);
        // Where the way is broken, a look by the path fails where the walk
        // did, and as the walk did.
        if (broken == ENOENT) return current;
        if (broken != 0) return fault(0, broken);
        // A last part that is no name is looked at as the path gives it.
        struct stat info {};
        const bool by_name = last.empty() || last == "." || last == "..";
        if (by_name ? sys_lstat(current.c_str(), &info) != 0 : sys_fstatat(at.held.fd(), last.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;
            return fault(0, errno);
        }
        if (!S_ISLNK(info.st_mode)) return current;
        if (by_name) {
            // Such a look follows a link (a trailing slash) or names a
            // folder: a link here is one put in place meanwhile.
            if (auto refused = staging_cpp::not_followed(current, info, me)) return std::move(*refused);
        } else if (info.st_uid != me) {
            struct stat holder {};
            if (sys_fstat(at.held.fd(), &holder) != 0) return fault(0, errno);
            if (auto refused = staging_cpp::sticky_forbids_in(current, info, holder, me, "link", "followed")) {
                return std::move(*refused);
            }
        }
        const ssize_t size = by_name ? sys_readlink(current.c_str(), link.data(), link.size())
                                     : sys_readlinkat(at.held.fd(), last.c_str(), link.data(), link.size());
        if (size < 0) return fault(0, errno);
        if (static_cast<std::size_t>(size) >= link.size()) return fault(0, ENAMETOOLONG);
        const std::string text = link.substr(0, static_cast<std::size_t>(size));
        std::tie(current, from) = staging_cpp::through(current, text);
        if (by_name || text.starts_with('/')) {
            // A new path: resolved from its start, its links counted anew.
            at = Reached();
            from = 0;
            if (auto failed = staging_cpp::started(at, current.starts_with('/'))) return std::move(*failed);
        }
    }
    return worded(0, ELOOP, looping(path));
}

// At most `name_bytes_kept` bytes, cut between two whole UTF-8 characters,
// so a listing that decodes names never meets half of one. A name that is
// not UTF-8 is cut at most three bytes short of the bound.
std::string shortened(const std::string& name) {
    using staging_cpp::name_bytes_kept;
    if (name.size() <= name_bytes_kept) return name;
    std::size_t end = name_bytes_kept;
    const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
    for (int back = 0; back < 3 && end > 0 && continues(end); ++back) --end;
    return name.substr(0, end);
}

std::optional<SetFault> link_not_followed(const std::string& link, const struct stat& info, const struct stat& holder) {
    return staging_cpp::sticky_forbids_in(link, info, holder, ::geteuid(), "link", "followed");
}

unsigned next_name_number() { return staging_cpp::next_number++; }

std::string temporary_name(const std::string& target, const struct stat& made, std::int64_t born) {
    return staging_cpp::temporary_name_with(target, std::to_string(made.st_ino) + "-" + std::to_string(born));
}

// A temporary file's own pair follows the last dot of its name (the
// target's name may hold dots of its own). Nothing else bears a name of this
// module's own: what an earlier version kept beside a file under its own
// mark is a user's file like any other.
std::optional<OwnName> own_name(std::string_view name) {
    using namespace staging_cpp;
    if (!name.ends_with(own_suffix) || !name.starts_with(temporary_prefix) ||
        name.size() <= temporary_prefix.size() + own_suffix.size()) {
        return std::nullopt;
    }
    name.remove_suffix(own_suffix.size());
    const std::string pair(name.substr(name.rfind('.') + 1));
    const char* at = pair.c_str();
    const auto made = own_pair(at, '\0');
    if (!made) return std::nullopt;
    OwnName own;
    std::tie(own.inode, own.born) = *made;
    return own;
}

StagedFile::Found found_as(const struct stat& info) {
    StagedFile::Found found;
    found.device = static_cast<std::uint64_t>(info.st_dev);
    found.inode = static_cast<std::uint64_t>(info.st_ino);
    found.mode = static_cast<std::uint32_t>(info.st_mode);
    found.owner = static_cast<std::uint32_t>(info.st_uid);
    found.group = static_cast<std::uint32_t>(info.st_gid);
    found.links = static_cast<std::uint64_t>(info.st_nlink);
    return found;
}

// A device or a FIFO is written to only where it is the very one found. A
// regular file is decided on by its permissions, owner, group, links and
// extended attributes (the ACL among them): one like it (the file that
// another writer of the same set put in its place meanwhile) is staged
// alike, so writers of one set never stage each other's files again and
// again.
bool as_staged(const std::optional<StagedFile::Found>& now, const std::optional<StagedFile::Found>& then,
               bool stream) {
    if (!now || !then) return !now && !then;
    const auto kind = [](const StagedFile::Found& f) { return f.mode & S_IFMT; };
    if (stream) return now->device == then->device && now->inode == then->inode && kind(*now) == kind(*then);
    return now->mode == then->mode && now->owner == then->owner && now->group == then->group &&
           now->links == then->links && now->attributes == then->attributes;
}

std::variant<bool, int> default_acl_decides(int folder, const std::string& path) {
    constexpr const char* name = "system.posix_acl_default";
    ssize_t size = -1;
    // Through /proc first, as the folder is held by a descriptor only a path
    // reaches (O_PATH).
    if (folder >= 0) size = sys_getxattr(("/proc/self/fd/" + std::to_string(folder)).c_str(), name, nullptr, 0);
    if (folder < 0 || (size < 0 && errno == ENOENT)) size = sys_getxattr(path.c_str(), name, nullptr, 0);
    if (size >= 0) return true;
    if (errno == ENODATA || errno == EOPNOTSUPP) return false;
    return errno;
}

// Handed 0666 less the umask where no default ACL decides: the kernel takes
// the umask out of whatever it is handed, and a thread that changed the umask
// meanwhile can then only have left more out (given_mode puts it back), never
// made a named file more readable than its caller's umask allows.
mode_t handed_mode(mode_t whole, bool acl_decides) { return acl_decides ? whole : whole & ~umask_given(); }

std::optional<SetFault> mode_kept(std::size_t i, const StagedFile& file) {
    constexpr mode_t set_ids = S_ISUID | S_ISGID;
    if (!file.found || (file.found->mode & set_ids) == 0) return std::nullopt;
    const mode_t wanted = file.found->mode & 07777;
    struct stat now {};
    if (sys_fstat(file.descriptor.fd(), &now) != 0) return fault(i, errno);
    if ((now.st_mode & 07777) == wanted) return std::nullopt;
    if (sys_fchmod(file.descriptor.fd(), wanted) != 0) return fault(i, errno);
    if (sys_fstat(file.descriptor.fd(), &now) != 0) return fault(i, errno);
    if ((now.st_mode & 07777) != wanted) return worded(i, EPERM, unkept_mode(file.target, wanted));
    return std::nullopt;
}


int folder_at(const StagedFile& file) { return file.folder.fd() >= 0 ? file.folder.fd() : AT_FDCWD; }
std::string name_at(const StagedFile& file, const std::string& path) {
    return file.folder.fd() >= 0 ? fs::path(path).filename().string() : path;
}
std::string folder_name_at(const StagedFile& file) { return file.folder.fd() >= 0 ? "." : folder_of(file.target); }

void discard(StagedFile& file) {
    // The name goes while the lock still says the file is in use.
    if (file.named) unlink_dropped(folder_at(file), name_at(file, file.temporary).c_str());
    file.named = false;
    file.descriptor = Descriptor();
    file.folder = Descriptor();
}

// The umask given already left out of `wanted`, whatever umask another
// thread set meanwhile: the kernel applied that one too, which can only have
// left more out, so the permissions are set again, with the set-group-ID bit
// a folder takes from a setgid folder it is made in. Where an ACL decided
// the permissions (the folder's default ACL came meanwhile), the kernel took
// no umask, and they stay.
std::optional<int> given_mode(int fd, mode_t wanted) {
    struct stat made {};
    if (sys_fstat(fd, &made) != 0) return errno;
    if ((made.st_mode & 0777) == wanted) return std::nullopt;
    if (sys_fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0) return std::nullopt;
    if (errno != ENODATA && errno != EOPNOTSUPP) return errno;
    if (sys_fchmod(fd, (made.st_mode & 07000) | wanted) != 0) return errno;
    return std::nullopt;
}

std::variant<Descriptor, int> staging_file() {
    const std::string folder = staging_folder();
    Descriptor fd = sys_open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd.fd() >= 0) return fd;
    if (!staging_cpp::unnamed_unsupported(errno)) return errno;
    std::string name = (fs::path(folder) / ".tavrolin-XXXXXX").string();
    Descriptor named = sys_mkostemp(name.data());
    if (named.fd() < 0) return errno;
    unlink_dropped(AT_FDCWD, name.c_str());
    return named;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path(std::move(other.path)),
      target(std::move(other.target)),
      temporary(std::move(other.temporary)),
      named(std::exchange(other.named, false)),
      descriptor(std::move(other.descriptor)),
      folder(std::move(other.folder)),
      placing(other.placing),
      found(other.found) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard(*this);
        path = std::move(other.path);
        target = std::move(other.target);
        temporary = std::move(other.temporary);
        named = std::exchange(other.named, false);
        descriptor = std::move(other.descriptor);
        folder = std::move(other.folder);
        placing = other.placing;
        found = other.found;
    }
    return *this;
}

StagedFile::~StagedFile() { discard(*this); }

std::variant<StagedFile, Refused> stage_or_refuse(const std::string& path) {
    const SectionsClosedAtEnd closed;
    if (path.find('\0') != std::string::npos) return fault(0, EINVAL);
    StagedFile file;
    file.path = path;
    // A failure to make the new content's file in the staging folder names it.
    const auto in_staging = [](int number) {
        SetFault failed = fault(0, number);
        failed.staging = staging_folder();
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
        if (auto failed = staging_cpp::looked_at(file, existing, exists)) return std::move(*failed);
        if (!exists || !S_ISREG(existing.st_mode)) break;
        earlier = sys_open(file.target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (earlier.fd() < 0 && errno == EACCES) break;
        if (earlier.fd() < 0 && errno != ENOENT && errno != ELOOP) return fault(0, errno);
        if (earlier.fd() < 0) continue;
        struct stat held {};
        if (sys_fstat(earlier.fd(), &held) != 0) return fault(0, errno);
        if (held.st_dev == existing.st_dev && held.st_ino == existing.st_ino && held.st_nlink > 0) {
            existing = held;
            break;
        }
    }
    if (exists && S_ISDIR(existing.st_mode)) return fault(0, EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or a FIFO is written to, never replaced, and in a sticky
        // folder only where it is this user's or the folder owner's.
        const std::string_view kind = S_ISFIFO(existing.st_mode) ? "FIFO" : S_ISSOCK(existing.st_mode) ? "socket" : "device";
        if (auto refused = staging_cpp::sticky_forbids(file.target, existing, ::geteuid(), kind, "written to")) {
            return std::move(*refused);
        }
        auto held = staging_file();
        if (const int* error = std::get_if<int>(&held)) return in_staging(*error);
        file.descriptor = std::get<Descriptor>(std::move(held));
        file.placing = StagedFile::Placing::through;
        file.found = found_as(existing);
        return file;
    }
    // What a rename cannot replace as it is, is refused now, before
    // anything of the set is placed. The kernel's own answers decide whether
    // it is refused, asked as a save that goes through asks them and no
    // more; the reasons and what to do are then the judgement's, on the
    // facts read once for the refused member alone (see refusals.cpp).
    // Flags are read without opening the file where its file system
    // allows, so a file this user may write but not read is judged too.
    int file_flags = 0;
    if (exists) {
        const bool by_name = earlier.fd() < 0;
        const Flags flags = flags_at(by_name ? AT_FDCWD : earlier.fd(), by_name ? file.target : std::string());
        if (flags.error == EACCES) return worded(0, EACCES, flags_unseen(file.target));
        if (flags.error != 0 && flags.error != ENOENT) return fault(0, flags.error);
        file_flags = flags.set;
    }
    const std::string folder = folder_of(file.target);
    struct stat folder_info {};
    int folder_flags = 0;
    {
        // A folder this process may not search is refused below in words
        // of its own, and a missing one is told by the making of the new
        // file. The folder itself, where its name is a link to it.
        const Flags flags = flags_at(AT_FDCWD, folder + "/.");
        if (flags.error != 0 && flags.error != ENOENT && flags.error != EACCES) return fault(0, flags.error);
        folder_flags = flags.set;
        if (sys_stat(folder.c_str(), &folder_info) != 0) {
            if (errno != ENOENT) return fault(0, errno);
            return fault(0, ENOENT);
        }
    }
    // The member refused with the error number `number`: its reasons and
    // their remedies judged on its facts, kept with them so that a set's
    // are judged again together.
    const auto judged_refusal = [&](int number) -> Refused {
        std::optional<Place> replaced;
        if (exists) replaced = staging_cpp::file_place(file.target, existing, earlier.fd(), file_flags);
        ReadFacts read = facts_read(folder, -1, replaced, exists ? existing.st_nlink : 1, writer_now());
        std::optional<std::vector<Reason>> reasons = offered(read, file.target);
        // Stopped by Ctrl-C while judged: a failure with no words, which
        // ends the set at once.
        if (!reasons) return Refused(fault(0, EINTR));
        Refused out(fault(0, number), std::move(*reasons));
        if (read.whole) out.facts = std::move(read.facts);
        return out;
    };
    // Whether the kernel lets this user write `path` (`mode`): EACCES is
    // no, and EPERM of a flagged file or folder is the flag's, said by it.
    const auto denied = [&](const std::string& path, int mode, int flags) -> std::variant<bool, SetFault> {
        if (sys_faccessat(path.c_str(), mode) == 0) return false;
        if (errno == EPERM && flags != 0) return false;
        if (errno != EACCES) return fault(0, errno);
        return true;
    };
    bool file_denied = false;
    if (exists) {
        // Renaming over a file needs only the folder's permission, so a
        // file its owner has made read-only would be replaced behind the
        // owner's back.
        auto answer = denied(file.target, W_OK, file_flags);
        if (auto* failed = std::get_if<SetFault>(&answer)) {
            if (failed->number != ENOENT) return std::move(*failed);
            exists = false;
        } else {
            file_denied = std::get<bool>(answer);
        }
    }
    auto folder_answer = denied(folder, W_OK | X_OK, folder_flags);
    if (auto* failed = std::get_if<SetFault>(&folder_answer)) return std::move(*failed);
    const bool folder_denied = std::get<bool>(folder_answer);
    const bool sticky = exists && sticky_keeps(folder_info, existing.st_uid, ::geteuid());
    if (file_denied || folder_denied) return judged_refusal(EACCES);
    if (sticky || file_flags != 0 || folder_flags != 0) return judged_refusal(EPERM);
    if (exists) {
        if (existing.st_nlink > 1) return judged_refusal(EMLINK);
        bool mounted = false;
        const bool by_name = earlier.fd() < 0;
        if (sys_mount_root(by_name ? AT_FDCWD : earlier.fd(), by_name ? file.target.c_str() : "", &mounted) != 0) {
            return fault(0, errno);
        }
        if (mounted) return worded(0, EBUSY, mount_point(file.target));
        file.found = found_as(existing);
    }
    // Unnamed until complete, and given the replaced file's group, mode and
    // extended attributes before a byte is written, so nobody the target's
    // mode or ACL keeps out can open it or read what it will hold. A new
    // file is created as any would be (0666 less the umask its caller read).
    auto beside = staging_cpp::new_file_beside(file, exists);
    if (const int* error = std::get_if<int>(&beside)) return fault(0, *error);
    file.descriptor = std::get<Descriptor>(std::move(beside));
    if (!exists) return file;
    using staging_cpp::Given;
    const Given given = staging_cpp::takes_the_place_of(file.descriptor.fd(), existing, earlier.fd(), file.target);
    if (given.missing != Given::Missing::none || given.number != 0) {
        discard(file);
        if (given.number != 0) return fault(0, given.number);
        if (given.missing == Given::Missing::attributes) return worded(0, EPERM, not_given(file.target, given.attribute));
        return judged_refusal(EPERM);
    }
    file.found->attributes = as_text(given.carried);
    // The new file is the writer's where the earlier owner's could not be
    // kept: its owner class then means the writer, and the earlier owner
    // falls to what the group, the ACL or the others may do.
    const auto changes = staging_cpp::rights_would_change(file, existing, given.carried);
    if (const int* error = std::get_if<int>(&changes)) {
        discard(file);
        return fault(0, *error);
    }
    if (std::get<bool>(changes)) {
        discard(file);
        return judged_refusal(EPERM);
    }
    return file;
}

SetFault told(Refused refused) {
    if (refused.reasons.empty()) return std::move(refused.fault);
    refused.fault.words = said(refused.reasons);
    return std::move(refused.fault);
}

std::variant<StagedFile, SetFault> stage_in(const std::string& path) {
    auto staged = stage_or_refuse(path);
    if (auto* refused = std::get_if<Refused>(&staged)) return told(std::move(*refused));
    return std::get<StagedFile>(std::move(staged));
}

std::variant<std::vector<StagedFile>, SetFault> stage_members(const std::vector<std::string>& paths) {
    const SectionsClosedAtEnd closed;
    // Every member's refusal, and the set's judged together, name the same people.
    const NamesKept names;
    std::vector<StagedFile> staged;
    std::vector<Refused> refused;
    // Each member's place in the set, refused or staged.
    std::vector<std::pair<bool, std::size_t>> order;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto member = stage_or_refuse(paths[i]);
        if (auto* file = std::get_if<StagedFile>(&member)) {
            order.emplace_back(false, staged.size());
            staged.push_back(std::move(*file));
            continue;
        }
        Refused& why = std::get<Refused>(member);
        why.fault.index = i;
        // A failure of the system ends the set at once; reasons are gathered
        // from every member, so one refusal tells them all.
        if (why.reasons.empty()) return std::move(why.fault);
        order.emplace_back(true, refused.size());
        refused.push_back(std::move(why));
    }
    if (refused.empty()) return staged;
    // The remedies are followed for the whole set at once: judged again
    // together, over every member, the staged ones too.
    std::vector<Member> members;
    const Writer writer = refused.size() < paths.size() ? writer_now() : Writer{};
    for (std::size_t i = 0; i < order.size(); ++i) {
        Member member;
        member.path = paths[i];
        if (order[i].first) {
            Refused& why = refused[order[i].second];
            member.refused = true;
            member.facts = std::move(why.facts);
            member.judged_from = why.judged_from;
            member.reasons = std::move(why.reasons);
        } else {
            member.facts = staging_cpp::facts_staged(staged[order[i].second], writer);
        }
        members.push_back(std::move(member));
    }
    offered_together(members);
    std::vector<std::vector<Reason>> by_member;
    for (Member& member : members) by_member.push_back(std::move(member.reasons));
    SetFault told_all = std::move(refused.front().fault);
    told_all.words = said(by_member);
    return told_all;
}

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
    const SectionsClosedAtEnd closed;
    while (!text.empty()) {
        const ssize_t n = sys_write(file.descriptor.fd(), text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}
}  // namespace tavrolin::core::files
