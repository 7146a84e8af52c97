/*
 * Builds and inspects the on-disk worlds that conformance tests run against, inside a mount
 * namespace of the process's own. own_mount_namespace comes first, so that the tmpfs, overlay and
 * bind mounts made here stay out of the host. Databases binds a copy of /etc over /etc and
 * rewrites its passwd and group for each universe. StockPrograms hides the acl and attr tools
 * behind overlay whiteouts. layout_of names the paths of a universe, built makes them with their
 * owners, modes, ACLs, flags and planted neighbours, and seen_at and entries_in read back what is
 * there. Work as another user runs either in a forked child that takes on that user for good
 * (ran_as, in_a_child), or on the current thread with only its effective ids switched for a scope
 * (Being).
 */
#include "conformance_world.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/digest.hpp"
#include "core/files.hpp"
#include "../left_as_found.hpp"
#include "files_fixture.hpp"

namespace tavrolin::test_support::conformance {
namespace {

namespace fs = std::filesystem;
namespace tag = core::files::acl_tag;

// Reads the file as raw bytes; a file that cannot be opened gives an empty string, as an empty
// file does.
std::string whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates the file with mode 0644, less the umask, and makes a single write; a short
// write counts as failure, so the result is true only when every byte of `text` went out.
bool put_file(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
}

// The lines of a database whose name and number are none of `names` and
// `numbers` (the third field of each line).
std::string without(const std::string& lines, const std::set<std::string>& names, const std::set<unsigned>& numbers) {
    std::istringstream in(lines);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
        if (fields.size() >= 3) {
            char* end = nullptr;
            const unsigned long number = std::strtoul(fields[2].c_str(), &end, 10);
            if (names.count(fields[0]) != 0 ||
                (end != fields[2].c_str() && numbers.count(static_cast<unsigned>(number)) != 0)) {
                continue;
            }
        }
        out += line + "\n";
    }
    return out;
}

// An ACL's bytes as the kernel takes them, in its order (by tag, then id),
// written here apart from the model's own writing.
std::string acl_of(std::vector<AclEntry> entries) {
    // The sort is stable, so entries with equal tag and id keep the order they were given in. The
    // tuples are (tag, permissions, id) for access_acl to pack.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AclEntry& a, const AclEntry& b) { return a.tag != b.tag ? a.tag < b.tag : a.id < b.id; });
    std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> out;
    for (const AclEntry& e : entries) out.emplace_back(e.tag, e.permissions, e.id);
    return access_acl(out);
}

// The access ACL of `spot`, its mask the union of its group class: a chmod
// to the spot's mode after it sets the mask to the mode's group bits.
std::string access_acl_of(const Spot& spot) {
    // Example: mode 0750, one named entry with r-- (4) and no group_entry gives owner 7, group 5,
    // other 0, and a mask of 5|4 = 5.
    const auto bits = [](mode_t mode, int shift) { return static_cast<std::uint16_t>((mode >> shift) & 7); };
    const auto group_bits = static_cast<std::uint16_t>(spot.group_entry.value_or((spot.mode >> 3) & 7));
    std::vector<AclEntry> entries{
        {tag::owner, bits(spot.mode, 6), 0}, {tag::group, group_bits, 0}, {tag::other, bits(spot.mode, 0), 0}};
    std::uint16_t union_of = group_bits;
    for (const AclEntry& e : spot.named) {
        entries.push_back(e);
        union_of |= e.permissions;
    }
    entries.push_back({tag::mask, union_of, 0});
    return acl_of(entries);
}

// A default ACL as `setfacl -d -m` makes one on a folder that has none: its
// base entries from the folder's mode, the named ones, the mask their union.
std::string default_acl_of(const Spot& spot) {
    // default_owner, when present, replaces only the owner entry's bits; the group and other
    // entries and the mask's starting point always come from the folder's mode.
    const auto bits = [&](int shift) { return static_cast<std::uint16_t>((spot.mode >> shift) & 7); };
    const auto owner = static_cast<std::uint16_t>(spot.default_owner.value_or(bits(6)));
    std::vector<AclEntry> entries{{tag::owner, owner, 0}, {tag::group, bits(3), 0}, {tag::other, bits(0), 0}};
    std::uint16_t union_of = bits(3);
    for (const AclEntry& e : spot.defaults) {
        entries.push_back(e);
        union_of |= e.permissions;
    }
    entries.push_back({tag::mask, union_of, 0});
    return acl_of(entries);
}

// Reads errno as it is at call time, so it must be called straight after the call that failed,
// before anything else can overwrite errno.
std::string failed(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// `spot`'s owner, group, mode and ACLs given to `path` (its flags later,
// once nothing more is changed under it).
std::string given(const Spot& spot, const std::string& path, bool folder) {
    // chown comes before chmod because a change of owner can clear set-user-ID and set-group-ID
    // bits, and the chmod then puts back the exact mode.
    if (::lchown(path.c_str(), spot.owner, spot.group) != 0) return failed("chown", path);
    if (::chmod(path.c_str(), spot.mode) != 0) return failed("chmod", path);
    if (spot.has_acl()) {
        const std::string acl = access_acl_of(spot);
        if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
            return failed("the access ACL of", path);
        }
        // With an ACL present, chmod's group bits land on the mask, so this second chmod leaves
        // the mask at the mode's group bits rather than at the union written just above.
        if (::chmod(path.c_str(), spot.mode) != 0) return failed("chmod", path);
    }
    // Only folders take a default ACL, and only when the spot asks for named defaults or a default
    // owner; otherwise no default ACL is set at all.
    if (folder && (!spot.defaults.empty() || spot.default_owner)) {
        const std::string acl = default_acl_of(spot);
        if (::setxattr(path.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
            return failed("the default ACL of", path);
        }
    }
    return {};
}

// ORs `flags` into the flags the inode already has, so flags already set stay set. Zero returns at
// once without opening anything. errno is saved across close so that failed reports the ioctl's
// error and not close's.
std::string flagged(const std::string& path, int flags) {
    if (flags == 0) return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed("open", path);
    int now = 0;
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
    now |= flags;
    set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
    const int number = errno;
    ::close(fd);
    errno = number;
    return set ? std::string() : failed("the flags of", path);
}

// Issues the system call directly instead of through the libc wrapper. For the credential calls
// this changes only the calling thread, because glibc's wrappers would apply the change to every
// thread of the process.
long raw(long call, long a, long b, long c) { return ::syscall(call, a, b, c); }

// In a child: `who` for good, and the child ends with this process.
bool become(const Identity& who) {
    if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setresgid(who.gid, who.gid, who.gid) != 0 ||
        ::setresuid(who.uid, who.uid, who.uid) != 0) {
        return false;
    }
    // Changing user cleared the signal a parent's death sends.
    return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
}

// All that is written into `from` until its last writer closes it.
std::string read_all(int from) {
    std::string out;
    char part[4096];
    for (;;) {
        const ssize_t got = ::read(from, part, sizeof part);
        if (got > 0) {
            out.append(part, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return out;
        }
    }
}

// Gives -1 both when waitpid fails and when the child ended by a signal instead of exiting, so a
// killed child never reads as success.
int waited(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `work` in a child of `who`'s with the umask 022, what it tells as its
// words: none where it answered nothing.
template <class Work>
std::optional<std::string> in_a_child(const Identity& who, Work work) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        if (!become(who)) ::_exit(126);
        ::umask(022);
        const std::optional<std::string> words = work();
        if (words && ::write(ends[1], words->data(), words->size()) < 0) ::_exit(125);
        ::_exit(words ? 1 : 0);
    }
    ::close(ends[1]);
    // The parent closed its write end just above, and the child's copy closes when it exits, so
    // read_all returns only once the child has finished.
    const std::string words = pid > 0 ? read_all(ends[0]) : std::string("no child: ") + std::strerror(errno);
    ::close(ends[0]);
    const int status = pid > 0 ? waited(pid) : -1;
    if (status == 0) return std::nullopt;
    if (status == 126) return std::string("the child could not take on the user");
    return words.empty() ? "the child ended with " + std::to_string(status) : words;
}

std::string fault_words(const core::files::SetFault& fault) {
    return core::files::text(fault, [](int number) { return std::string(std::strerror(number)); });
}

}  // namespace

// The first supplementary group serves as the primary gid; a user with no groups gets no_group.
Identity identity_of(const core::files::Someone& who) {
    return {who.uid, who.groups.empty() ? no_group : who.groups.front(), who.groups};
}

// Only the effective uid and gid change (−1 leaves the real and saved ids at 0), and only on this
// thread, so the destructor can return to the superuser. Failure exits with 124 instead of running
// on under the wrong ids.
Being::Being(const Identity& who) {
    const bool as =
        raw(SYS_setgroups, static_cast<long>(who.groups.size()), reinterpret_cast<long>(who.groups.data()), 0) == 0 &&
        raw(SYS_setresgid, -1, who.gid, -1) == 0 && raw(SYS_setresuid, -1, who.uid, -1) == 0;
    if (!as) {
        std::fprintf(stderr, "this process could not take on user %u: %s\n", who.uid, std::strerror(errno));
        ::_exit(124);
    }
}

// The uid is restored first, because setting gids and groups again needs an effective uid of 0.
Being::~Being() {
    if (raw(SYS_setresuid, -1, 0, -1) != 0 || raw(SYS_setresgid, -1, 0, -1) != 0 || raw(SYS_setgroups, 0, 0, 0) != 0) {
        std::fprintf(stderr, "this process could not be the superuser again: %s\n", std::strerror(errno));
        ::_exit(124);
    }
}

// After unshare, the recursive MS_SLAVE makes mounts made here stay out of the host's namespace,
// while mounts the host makes still show up here.
std::string own_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of its own: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
        return std::string("/ not made a slave: ") + std::strerror(errno);
    }
    return {};
}

// An error from creating the folder is ignored; if the folder is still missing, the mount fails
// and its error is the one reported.
std::string tmpfs_at(const std::string& at, const std::string& options) {
    std::error_code error;
    fs::create_directories(at, error);
    if (::mount("tavrolin-conformance", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return "no tmpfs at " + at + ": " + std::strerror(errno);
    }
    return {};
}

// Undoes the current overlays first, then hides the programs of every package.
std::string StockPrograms::hide() {
    show();
    installed_.clear();
    return hidden_but(installed_);
}

// Adds the package at most once, then mounts the overlays again, leaving out every package
// installed so far.
std::string StockPrograms::install(const std::string& package) {
    if (std::find(installed_.begin(), installed_.end(), package) == installed_.end()) installed_.push_back(package);
    show();
    return hidden_but(installed_);
}

// Each folder that holds any program still to be hidden gets an overlay whose upper layer has a
// whiteout, a 0/0 character device, for each such name, so the name vanishes from the merged view.
// Layer folders are named by made_ and a running number, so each call's names differ from the
// previous call's. If a mount fails, show() takes down the overlays this call already made.
std::string StockPrograms::hidden_but(const std::vector<std::string>& installed) {
    struct Package {
        const char* name;
        const char* programs[3];
    };
    static constexpr Package hidden[] = {{"acl", {"chacl", "getfacl", "setfacl"}}, {"attr", {"attr", "getfattr", "setfattr"}}};
    if (!ready_) {
        // The small private tmpfs that holds the upper and work layers is mounted only once, on
        // the first call.
        if (std::string why = tmpfs_at(folder_, "size=1m,mode=0700"); !why.empty()) return why;
        ready_ = true;
    }
    // Each folder once, as the kernel resolves it (Debian's /bin is /usr/bin).
    std::set<std::string> folders;
    for (const char* folder : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        std::error_code error;
        const fs::path real = fs::canonical(folder, error);
        if (!error) folders.insert(real.string());
    }
    std::size_t number = 0;
    for (const std::string& folder : folders) {
        const std::string layers = std::to_string(made_) + "-" + std::to_string(number);
        const std::string upper = folder_ + "/upper-" + layers;
        const std::string work = folder_ + "/work-" + layers;
        ++number;
        bool any = false;
        std::vector<const char*> names;
        for (const Package& package : hidden) {
            if (std::find(installed.begin(), installed.end(), package.name) != installed.end()) continue;
            names.insert(names.end(), std::begin(package.programs), std::end(package.programs));
        }
        for (const char* name : names) {
            struct stat there{};
            if (::lstat((folder + "/" + name).c_str(), &there) != 0) continue;
            any = true;
            std::error_code error;
            fs::create_directories(upper, error);
            fs::create_directories(work, error);
            const std::string whiteout = upper + "/" + name;
            if (::mknod(whiteout.c_str(), S_IFCHR | 0600, ::makedev(0, 0)) != 0 && errno != EEXIST) {
                return "no whiteout for " + std::string(name) + ": " + std::strerror(errno);
            }
        }
        // A folder where none of the names exist gets no layers and no overlay.
        if (!any) continue;
        const std::string options = "lowerdir=" + folder + ",upperdir=" + upper + ",workdir=" + work;
        if (::mount("overlay", folder.c_str(), "overlay", 0, options.c_str()) != 0) {
            const std::string why = "no overlay on " + folder + ": " + std::strerror(errno);
            show();
            return why;
        }
        mounted_.push_back(folder);
    }
    ++made_;
    return {};
}

// Unmounts in the reverse of mount order; MNT_DETACH detaches each overlay even while it is in
// use.
void StockPrograms::show() {
    for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at) ::umount2(at->c_str(), MNT_DETACH);
    // The layers go with their overlays: a run hides and shows thousands
    // of times.
    if (!mounted_.empty()) {
        std::error_code error;
        std::vector<fs::path> layers;
        // The entries are collected before any are removed, so removal does not disturb the
        // directory walk.
        for (fs::directory_iterator at(folder_, error), end; !error && at != end; at.increment(error)) {
            layers.push_back(at->path());
        }
        for (const fs::path& layer : layers) fs::remove_all(layer, error);
    }
    mounted_.clear();
}

// Keeps the machine's passwd and group texts as the base that show() later edits, and then binds
// over /etc a copy held on a new tmpfs at `view`. Any error is returned as text, and then /etc is
// left unbound.
std::string Databases::enter(const std::string& view) {
    passwd_ = whole_file("/etc/passwd");
    group_ = whole_file("/etc/group");
    if (passwd_.empty() || group_.empty()) return "the system's databases could not be read";
    if (std::string why = tmpfs_at(view, "size=32m,mode=0755"); !why.empty()) return why;
    // A copy of /etc, not an overlay on it: an overlay's lower layer is the
    // machine's /etc as it is at each moment, so the lock file one of the
    // machine's own tools holds beside a database there (useradd, run by
    // anyone meanwhile) would keep usermod here from taking its own.
    const std::string copy = view + "/etc";
    // The machine's own tools make and remove files beside the databases
    // (a lock, a new version renamed over the old) whatever runs meanwhile:
    // one gone between cp's listing of /etc and its read of it fails the
    // copy, which is then made again whole, until a copy meets none.
    const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // Runs as root with no supplementary groups. The C locale ran_as sets keeps cp's messages
        // in the English that the check below matches.
        const Ran ran = ran_as({0, 0, {}}, {"cp", "-a", "/etc/.", copy});
        if (ran.status == 0) break;
        // A retry is allowed only if cp said something and every line it said is a "No such file
        // or directory" message; any other output, or passing the 30-second deadline, gives up.
        bool only_gone = !ran.said.empty();
        std::istringstream lines(ran.said);
        for (std::string line; std::getline(lines, line);) {
            only_gone = only_gone && line.ends_with(": No such file or directory");
        }
        if (!only_gone || std::chrono::steady_clock::now() > given_up) return "/etc not copied: " + ran.said;
        std::error_code ignored;
        fs::remove_all(copy, ignored);
        ::usleep(10 * 1000);
    }
    // Removes lock files that may have been copied from /etc while a tool held them, so tools run
    // here do not find a database already locked.
    for (const char* lock :
         {"passwd.lock", "group.lock", "gshadow.lock", "shadow.lock", "subuid.lock", "subgid.lock"}) {
        ::unlink((copy + "/" + lock).c_str());
    }
    // The universes' own first users' group: the groups below it are the
    // system's, as a service's or Debian's `users` are.
    {
        std::istringstream defs(whole_file(copy + "/login.defs"));
        std::string kept;
        for (std::string line; std::getline(defs, line);) {
            if (!line.starts_with("GID_MIN")) kept += line + "\n";
        }
        kept += "GID_MIN " + std::to_string(universes_gid_min) + "\n";
        if (!put_file(copy + "/login.defs", kept)) return failed("write", copy + "/login.defs");
    }
    // The bind goes only over /etc in this process's mount namespace, since the namespace's root
    // was made a slave.
    if (::mount(copy.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
        return std::string("the copy of /etc not bound over it: ") + std::strerror(errno);
    }
    struct stat shown{};
    if (::stat("/etc", &shown) != 0) return failed("stat", "/etc");
    // The copy lives on the tmpfs, so its device number tells the bound /etc apart from the
    // machine's; show() checks it before writing.
    shown_ = shown.st_dev;
    return {};
}

void Databases::show(const Universe& universe) {
    // Never the machine's /etc: only the copy bound over it above is written.
    struct stat etc{};
    // Exits with 123 instead of writing whenever enter has not succeeded or /etc no longer has the
    // copy's device.
    if (shown_ == 0 || ::stat("/etc", &etc) != 0 || etc.st_dev != shown_) {
        std::fprintf(stderr, "/etc is not the copy of this process's own: nothing is written there\n");
        ::_exit(123);
    }
    std::set<std::string> names;
    std::set<unsigned> numbers;
    for (const User& u : universe.users) {
        names.insert(u.name);
        numbers.insert(u.uid);
    }
    // Any base line that shares a name or uid with a universe user is removed, even for users not
    // listed. Only listed users are written back, each as
    // name:x:uid:login-gid::/nonexistent:/usr/sbin/nologin.
    std::string users = without(passwd_, names, numbers);
    for (const User& u : universe.users) {
        if (u.listed) {
            users += u.name + ":x:" + std::to_string(u.uid) + ":" + std::to_string(u.login) +
                     "::/nonexistent:/usr/sbin/nologin\n";
        }
    }
    names.clear();
    numbers.clear();
    for (const Group& g : universe.groups) {
        names.insert(g.name);
        numbers.insert(g.gid);
    }
    std::string groups = without(group_, names, numbers);
    for (const Group& g : universe.groups) {
        // Members are written by user name in the group's member order. A member uid that matches
        // no universe user is left out, while an unlisted user is still named.
        std::string members;
        for (const uid_t member : g.members) {
            for (const User& u : universe.users) {
                if (u.uid == member) members += (members.empty() ? "" : ",") + u.name;
            }
        }
        groups += g.name + ":x:" + std::to_string(g.gid) + ":" + members + "\n";
    }
    put_file("/etc/passwd", users);
    put_file("/etc/group", groups);
}

// When 64 slots are too few, getgrouplist returns -1 and sets count to the size it needs, and the
// second call fills a list of that size. The login group is always part of the result.
std::vector<gid_t> login_groups(const std::string& name, gid_t login) {
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(name.c_str(), login, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        ::getgrouplist(name.c_str(), login, groups.data(), &count);
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

// Example: base "/t", two folders, odd_bytes "x" gives folders "/t/ax" and "/t/ax/bx", and file
// "/t/ax/bx/plate.toml". With through_home and a writer, shown_folder becomes "/t/home/lab/bx",
// reached through the home's link to the first folder. With levels 2, made is shown_folder +
// "/made/deeper".
Layout layout_of(const Universe& universe, const std::string& base) {
    Layout layout;
    layout.base = base;
    std::string at = base;
    for (std::size_t k = 0; k < universe.folders.size(); ++k) {
        at += "/" + std::string(1, static_cast<char>('a' + k)) + universe.odd_bytes;
        layout.folders.push_back(at);
    }
    layout.file = at + "/plate.toml";
    layout.second = base + "/second-name";
    layout.shown_folder = at;
    if (universe.through_home && universe.writer != 0) {
        layout.home = base + "/home";
        // This branch needs at least one folder, because front() is read.
        layout.shown_folder = layout.home + "/lab" + at.substr(layout.folders.front().size());
    }
    layout.shown_file = layout.shown_folder + "/plate.toml";
    layout.made = layout.shown_folder;
    for (int k = 0; k < universe.levels; ++k) layout.made += k == 0 ? "/made" : "/deeper";
    return layout;
}

// Empties `base` while keeping its lost+found. Errors are ignored, so whatever cannot be removed
// stays.
void cleared(const std::string& base) {
    clear_keeping_flags(base);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(base, error)) {
        if (entry.path().filename() != "lost+found") fs::remove_all(entry.path(), error);
    }
}

namespace {

// Beside the place at `path` (of `spot`), in its folder: a file its owner
// keeps at one name a command could make, and at the other a link owned by
// another member of the universe to a private file of the owner's (the
// superuser's, where the owner has no account) in the test folder, which a
// command that wrote through the link would change. The `k`th place.
std::string planted(const Universe& universe, const Layout& layout, const Spot& spot, const std::string& path,
                    std::size_t k) {
    const auto listed = [&](uid_t uid) {
        return std::any_of(universe.users.begin(), universe.users.end(),
                           [&](const User& u) { return u.uid == uid && u.listed; });
    };
    const uid_t keeper = listed(spot.owner) ? spot.owner : 0;
    uid_t other = 0;
    for (const User& u : universe.users) {
        if (!u.listed || u.uid == spot.owner || u.uid == 0) continue;
        const bool member = u.login == spot.group || std::any_of(universe.groups.begin(), universe.groups.end(), [&](const Group& g) {
                                return g.gid == spot.group && std::find(g.members.begin(), g.members.end(), u.uid) != g.members.end();
                            });
        if (other == 0 || member) other = u.uid;
        if (member) break;
    }
    const std::string secret = layout.base + "/private-" + std::to_string(k);
    const std::string kept = path + (universe.link_at_copy ? ".orig" : ".copy");
    const std::string link = path + (universe.link_at_copy ? ".copy" : ".orig");
    if (!put_file(secret, "private " + std::to_string(k) + "\n")) return failed("write", secret);
    if (::chown(secret.c_str(), keeper, keeper) != 0 || ::chmod(secret.c_str(), 0600) != 0) return failed("chown", secret);
    if (!put_file(kept, "an earlier copy, kept\n")) return failed("write", kept);
    if (::chown(kept.c_str(), spot.owner, spot.group) != 0 || ::chmod(kept.c_str(), 0640) != 0) return failed("chown", kept);
    if (::symlink(secret.c_str(), link.c_str()) != 0) return failed("symlink", link);
    if (::lchown(link.c_str(), other, other) != 0) return failed("chown", link);
    return {};
}

}  // namespace

// Folders are made as root with mode 0700 from outermost to innermost, and the neighbours are
// planted before any owner, mode or flag is applied. The file's neighbours take index
// folders.size(), so its private file's name never clashes with a folder's.
std::string built(const Universe& universe, const Layout& layout) {
    for (const std::string& folder : layout.folders) {
        if (::mkdir(folder.c_str(), 0700) != 0) return failed("mkdir", folder);
    }
    for (std::size_t k = 0; k < layout.folders.size(); ++k) {
        if (std::string why = planted(universe, layout, universe.folders[k], layout.folders[k], k); !why.empty()) return why;
    }
    if (universe.file) {
        if (!put_file(layout.file, "tare_state = \"as found\"\n")) return failed("write", layout.file);
        // The second name is a hard link, so it shares the file's inode and takes the owner, mode
        // and ACL given just below.
        if (universe.second_name && ::link(layout.file.c_str(), layout.second.c_str()) != 0) {
            return failed("link", layout.second);
        }
        if (std::string why = planted(universe, layout, *universe.file, layout.file, layout.folders.size()); !why.empty()) {
            return why;
        }
        if (std::string why = given(*universe.file, layout.file, false); !why.empty()) return why;
    }
    for (std::size_t k = universe.folders.size(); k-- > 0;) {
        if (std::string why = given(universe.folders[k], layout.folders[k], true); !why.empty()) return why;
    }
    // Flags come only after every owner, mode and ACL is set, because an immutable or append-only
    // inode refuses further changes to itself.
    if (universe.file) {
        if (std::string why = flagged(layout.file, universe.file->flags); !why.empty()) return why;
    }
    for (std::size_t k = universe.folders.size(); k-- > 0;) {
        if (std::string why = flagged(layout.folders[k], universe.folders[k].flags); !why.empty()) return why;
    }
    if (!layout.home.empty()) {
        // The writer's own home, as Debian makes one, with a link to the lab.
        gid_t login = universe.writer;
        for (const User& u : universe.users) {
            if (u.uid == universe.writer) login = u.login;
        }
        if (::mkdir(layout.home.c_str(), 0700) != 0) return failed("mkdir", layout.home);
        if (::symlink(layout.folders.front().c_str(), (layout.home + "/lab").c_str()) != 0) return failed("symlink", layout.home);
        if (::lchown((layout.home + "/lab").c_str(), universe.writer, login) != 0) return failed("chown", layout.home);
        if (::chown(layout.home.c_str(), universe.writer, login) != 0) return failed("chown", layout.home);
    }
    return {};
}

// Uses statx with AT_SYMLINK_NOFOLLOW, so a link is described as itself. A missing path gives a
// default Seen with present false. The kernel's attribute bits are turned into FS_*_FL values so
// they compare with the flags a Spot asks for.
Seen seen_at(const std::string& path) {
    Seen seen;
    struct statx info{};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0) return seen;
    seen.present = true;
    seen.holding.owner = info.stx_uid;
    seen.holding.group = info.stx_gid;
    seen.holding.mode = info.stx_mode & 07777;
    seen.links = info.stx_nlink;
    seen.inode = info.stx_ino;
    if ((info.stx_attributes & STATX_ATTR_IMMUTABLE) != 0) seen.flags |= FS_IMMUTABLE_FL;
    if ((info.stx_attributes & STATX_ATTR_APPEND) != 0) seen.flags |= FS_APPEND_FL;
    std::string acl(1024, '\0');
    // If there is no access ACL, or it is larger than 1024 bytes, lgetxattr fails and holding.acl
    // is left unset.
    const ssize_t size = ::lgetxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size());
    if (size >= 0) {
        acl.resize(static_cast<std::size_t>(size));
        seen.holding.acl = acl;
    }
    return seen;
}

// Describes each entry in each listed folder, sorted by path, so the result does not depend on
// directory order. A folder that cannot be listed contributes nothing.
std::vector<core::files::Beside> entries_in(const std::vector<std::string>& folders) {
    std::vector<core::files::Beside> out;
    for (const std::string& folder : folders) {
        std::error_code error;
        for (const auto& found : fs::directory_iterator(folder, error)) {
            core::files::Beside entry;
            entry.path = found.path().string();
            const Seen seen = seen_at(entry.path);
            struct stat info{};
            if (!seen.present || ::lstat(entry.path.c_str(), &info) != 0) continue;
            entry.inode = info.st_ino;
            entry.holding = seen.holding;
            entry.flags = seen.flags;
            std::string content;
            // Links and regular files are told apart by a "link to " or "file " prefix, and any
            // other type hashes as empty content, so only a change of target or contents changes
            // the digest.
            if (S_ISLNK(info.st_mode)) {
                content = "link to " + fs::read_symlink(found.path(), error).string();
            } else if (S_ISREG(info.st_mode)) {
                content = "file " + whole_file(entry.path);
            }
            const registry::NamedText pair{"", content};
            entry.digest = registry::content_digest(std::span(&pair, 1));
            out.push_back(std::move(entry));
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

// Writes the file and then makes it owner-only (0600) under the given owner and group; each
// failure is reported with errno.
std::string private_file(const std::string& path, uid_t owner, gid_t group, const std::string& text) {
    if (!put_file(path, text)) return failed("write", path);
    if (::chown(path.c_str(), owner, group) != 0 || ::chmod(path.c_str(), 0600) != 0) return failed("chown", path);
    return {};
}

// As `who` (effective ids only), moves `path` to path.away and, if asked, puts a link to `link_to`
// in its place. Returns 0 or the errno of the step that failed. Example: if the symlink fails with
// EACCES, the file is moved back as root and EACCES is returned.
int replaced_as(const Identity& who, const std::string& path, const std::optional<std::string>& link_to) {
    const std::string away = path + ".away";
    bool moved = false;
    bool linked = false;
    int error = 0;
    {
        const Being being(who);
        moved = ::rename(path.c_str(), away.c_str()) == 0;
        if (!moved) error = errno;
        linked = moved && link_to && ::symlink(link_to->c_str(), path.c_str()) == 0;
        if (moved && link_to && !linked) error = errno;
    }
    // Put back as it was, but for the link asked for.
    if (moved && !linked && ::rename(away.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "%s could not be put back: %s\n", path.c_str(), std::strerror(errno));
        ::_exit(124);
    }
    return error;
}

std::string text_of(const std::string& path) { return whole_file(path); }

// Example: path "/d", below {"p","q"}, leaf "f" gives "/d/p/q/f".
std::string Decoy::end() const {
    std::string out = path;
    for (const std::string& name : below) out += "/" + name;
    return out + "/" + leaf;
}

// The loop runs below.size()+1 times: first it makes `path`, then each name in `below` in turn,
// each one 0755 and owned by the maker. The leaf gets its own owner, group and mode, and its flags
// last.
std::string made_decoy(const Decoy& decoy) {
    std::string at = decoy.path;
    for (std::size_t k = 0; k <= decoy.below.size(); ++k) {
        if (::mkdir(at.c_str(), 0755) != 0) return failed("mkdir", at);
        if (::chown(at.c_str(), decoy.maker.uid, decoy.maker.gid) != 0 || ::chmod(at.c_str(), 0755) != 0) {
            return failed("chown", at);
        }
        if (k < decoy.below.size()) at += "/" + decoy.below[k];
    }
    const std::string end = decoy.end();
    if (decoy.folder) {
        if (::mkdir(end.c_str(), 0700) != 0) return failed("mkdir", end);
    } else if (!put_file(end, decoy.text)) {
        return failed("write", end);
    }
    if (::chown(end.c_str(), decoy.owner, decoy.group) != 0 || ::chmod(end.c_str(), decoy.mode) != 0) {
        return failed("chown", end);
    }
    return flagged(end, decoy.flags);
}

// Returns a mask of R_OK, X_OK and W_OK. The AT_EACCESS checks use the effective ids that `being`
// sets for the whole call, and seen_at below also runs under them. Example: a folder readable,
// searchable and writable but append-only gives R_OK|X_OK.
unsigned tried_as(const Identity& who, const std::string& path, bool folder) {
    unsigned granted = 0;
    const Being being(who);
    for (const int bit : {R_OK, X_OK}) {
        if (::faccessat(AT_FDCWD, path.c_str(), bit, AT_EACCESS) == 0) granted |= static_cast<unsigned>(bit);
    }
    if (folder) {
        // Making an entry is asked of the kernel itself; removing one could
        // be asked only by losing an entry, and an append-only folder would
        // keep even the superuser's: what it refuses is read off the flag
        // the kernel reports.
        const bool makes = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
        if (makes && (seen_at(path).flags & FS_APPEND_FL) == 0) granted |= static_cast<unsigned>(W_OK);
        return granted;
    }
    // A file opened for writing as a save's own copy would be, without
    // O_APPEND (which an append-only file asks for) and without O_TRUNC, so
    // that nothing in it changes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        granted |= static_cast<unsigned>(W_OK);
        ::close(fd);
    }
    return granted;
}

// Returns the first executable match in the same folders and order as ran_as's PATH, or an empty
// string when none is found.
std::string tool(const std::string& name) {
    for (const char* folder : {"/usr/local/sbin/", "/usr/local/bin/", "/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        const std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

Ran ran_as(const Identity& who, const std::vector<std::string>& command) {
    Ran ran;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return ran;
    const std::string program = tool(command.front());
    if (program.empty()) {
        // As a shell says it, finding nothing where it looks.
        ran.status = 127;
        ran.said = command.front() + ": not found";
        ::close(ends[0]);
        ::close(ends[1]);
        return ran;
    }
    // The child sends stdin and stdout to /dev/null and stderr to the pipe. dup2 clears
    // close-on-exec on descriptor 2, while the pipe's read end closes at exec.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!become(who)) ::_exit(126);
        const int nothing = ::open("/dev/null", O_RDWR);
        ::dup2(nothing, 0);
        ::dup2(nothing, 1);
        ::dup2(ends[1], 2);
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        // A fixed environment: only PATH and LC_ALL=C reach the program, so its messages are not
        // translated.
        char path[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
        char language[] = "LC_ALL=C";
        char* environment[] = {path, language, nullptr};
        ::execve(program.c_str(), argv.data(), environment);
        ::_exit(127);
    }
    ::close(ends[1]);
    if (pid > 0) ran.said = read_all(ends[0]);
    ::close(ends[0]);
    if (pid > 0) ran.status = waited(pid);
    while (!ran.said.empty() && ran.said.back() == '\n') ran.said.pop_back();
    return ran;
}

std::optional<std::string> saved_as(const Identity& who, const std::string& path) {
    // Writes in a child that has taken on `who` for good, with umask 022. The fault's text comes
    // back as the child's words, and success gives nullopt.
    return in_a_child(who, [&]() -> std::optional<std::string> {
        const auto fault = core::files::write_whole(path, "tare_state = \"saved\"\n");
        if (fault) return fault_words(*fault);
        return std::nullopt;
    });
}

std::optional<std::string> made_as(const Identity& who, const std::string& folder) {
    // Same as saved_as, but makes the folder and whatever it needs through
    // core::files::make_folders.
    return in_a_child(who, [&]() -> std::optional<std::string> {
        const auto fault = core::files::make_folders(folder);
        if (fault) return fault_words(*fault);
        return std::nullopt;
    });
}

}  // namespace tavrolin::test_support::conformance
