#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/files.hpp"
#include "core/text.hpp"

// What the tests of files written whole share: reading and writing a file
// outright, listing a folder, laying out and staging a set, and disks that
// fill up.
namespace tavrolin::test_support {

// The command a refusal prints to make the file at `path` a file of its
// own, `path` as the refusal names it: copied to a name mktemp makes in its
// folder, moved over it, the copy removed where either fails. The words are
// test_files_refusals.cpp's, where they are held byte for byte.
inline std::string own_copy(const std::string& path) {
    const std::string place = core::shell_word(path);
    return "t=$(mktemp -- " + core::shell_word(path.substr(0, path.rfind('/') + 1) + "." + path.substr(path.rfind('/') + 1) +
                                                ".XXXXXX") +
           ") && cp -a -T --remove-destination -- " + place + " \"$t\" && mv -f -T -- \"$t\" " + place +
           " || (rm -f -- \"$t\" && false)";
}

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The names in `folder`, sorted: a temporary file left behind shows here.
inline std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A process a test forks, ended and reaped on every way out of the test: a
// failed assertion returns early, and a child left waiting (in pause(), on a
// lock) would hold the test runner's output open for ever. The child dies
// with the test process too (a runner's timeout kills only its own child),
// and never runs past the scope that made it: a child whose work returns
// instead of exiting ends there.
class Forked {
public:
    Forked() {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) ::_exit(126);
    }
    ~Forked() {
        if (pid_ == 0) ::_exit(125);
        end();
    }
    Forked(const Forked&) = delete;
    Forked& operator=(const Forked&) = delete;

    bool in_child() const { return pid_ == 0; }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // waitpid() for the child; once it says the child ended, there is nothing
    // left to end.
    pid_t wait(int* status = nullptr, int options = 0) {
        if (pid_ <= 0) return -1;
        int own = 0;
        pid_t got = 0;
        do {
            got = ::waitpid(pid_, &own, options);
        } while (got < 0 && errno == EINTR);
        if (status != nullptr) *status = own;
        if (got == pid_) {
            const pid_t was = pid_;
            pid_ = -1;
            return was;
        }
        return got;
    }
    // Whether the child has ended, without waiting.
    bool ended(int* status = nullptr) { return wait(status, WNOHANG) > 0; }
    // Ends the child (if it is still there) and reaps it.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        wait();
    }

private:
    pid_t pid_ = -1;
};

// A test given a folder of its own under TMPDIR, removed with all it holds
// once the test is done.
class InAFolderOfItsOwn : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrolin-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::filesystem::path root_;
};

// While it lives, writes beyond `bytes` fail with EFBIG, as on a full disk;
// unlike a permission, root is not exempt.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// The staging folder for a test: TMPDIR points at a folder of its own, so
// what a commit leaves there shows.
class Staging {
public:
    explicit Staging(const std::filesystem::path& folder) : folder_(folder) {
        std::filesystem::create_directories(folder);
        if (const char* before = std::getenv("TMPDIR")) previous_ = before;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~Staging() {
        if (previous_) {
            ::setenv("TMPDIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

private:
    std::filesystem::path folder_;
    std::optional<std::string> previous_;
};


// One member of a set as a test lays it out: its earlier content (none: the
// file is new) and its new content (none: the set removes it).
struct Member {
    std::string name;
    std::optional<std::string> old_text;
    std::optional<std::string> new_text;
    bool second_link = false;  // so it is written in place
};

// Each member's earlier content in `folder`, with its second name where it has one.
inline void lay_out(const std::filesystem::path& folder, const std::vector<Member>& members) {
    std::filesystem::create_directories(folder);
    for (const Member& m : members) {
        if (!m.old_text) continue;
        put(folder / m.name, *m.old_text);
        if (m.second_link) std::filesystem::create_hard_link(folder / m.name, folder / (m.name + ".link"));
    }
}

// Each member's new content staged (or its removal), as a set to commit.
inline std::variant<std::vector<core::files::StagedFile>, int> staged_set(const std::filesystem::path& folder,
                                                                          const std::vector<Member>& members) {
    std::vector<core::files::StagedFile> set;
    for (const Member& m : members) {
        const std::string path = (folder / m.name).string();
        if (!m.new_text) {
            set.push_back(core::files::staged_removal(path));
            continue;
        }
        auto staged = core::files::stage(path);
        if (const int* error = std::get_if<int>(&staged)) return *error;
        if (const auto error = core::files::append(std::get<core::files::StagedFile>(staged), *m.new_text)) {
            return *error;
        }
        set.push_back(std::get<core::files::StagedFile>(std::move(staged)));
    }
    return set;
}

// Whether the member reads as its earlier state (true), its new one (false),
// or neither (nullopt).
inline std::optional<bool> reads_old(const std::filesystem::path& folder, const Member& m) {
    const std::filesystem::path file = folder / m.name;
    const bool there = std::filesystem::exists(file);
    const std::optional<std::string> now = there ? std::optional(slurp(file)) : std::nullopt;
    if (now == m.old_text) return true;
    if (now == m.new_text) return false;
    return std::nullopt;
}


// A small file system that fills up, or nothing where mounting is not allowed.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& at, const std::string& size) : at_(at) {
        std::filesystem::create_directories(at);
        const std::string command =
            "mount -t tmpfs -o size=" + size + " tavrolin-test " + at.string() + " 2>/dev/null";
        mounted_ = std::system(command.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) std::system(("umount " + at_.string()).c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};


// The room free to this user on the disk holding `path`, in words.
inline std::string free_room(const std::filesystem::path& path) {
    struct statvfs room {};
    if (::statvfs(path.c_str(), &room) != 0) return "its free room cannot be read";
    return std::to_string(static_cast<unsigned long long>(room.f_bavail) * room.f_frsize / 1024) + " KiB free";
}

// Where a call that was to succeed failed for want of room (ENOSPC, EDQUOT),
// the words that say the disk the test runs on is full, not the code under
// test at fault; else nothing. That disk is shared with whatever else runs
// on the machine.
inline std::string when_out_of_room(int number, const std::filesystem::path& on) {
    if (number != ENOSPC && number != EDQUOT) return {};
    return "; the disk holding " + on.string() + " is full (" + free_room(on) +
           "): the test needs room there, and the failure above is that disk's, not the code's";
}

// A file system of `kind` (ext4, btrfs, or XFS with reflinks) on a loop
// device, filled up by the test that makes it: btrfs and XFS copy what a
// file shares when it is overwritten, so a write in place needs new room;
// nothing where the tools or loop mounts are not at hand.
class LoopDisk {
public:
    // `mount_options` are the mount's own (uquota for XFS's user quotas).
    LoopDisk(const std::filesystem::path& image, const std::filesystem::path& at, const std::string& kind = "btrfs",
             const std::string& mount_options = "")
        : at_(at) {
        std::filesystem::create_directories(at);
        const bool xfs = kind == "xfs";
        const std::string tool = "mkfs." + kind;
        const std::string package = xfs ? "xfsprogs" : kind == "btrfs" ? "btrfs-progs" : "e2fsprogs";
        // Also where the distribution puts it, which a user's PATH may leave out.
        const std::string path = "PATH=\"$PATH:/usr/sbin:/sbin\"; export PATH; ";
        if (std::system((path + "command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) {
            reason_ = tool + " is not installed (" + package + ")";
            return;
        }
        // XFS takes no file system smaller than 300 MiB. The image's room is
        // taken on the disk holding it before the file system is made: a
        // test that fills this disk then takes nothing more from that one,
        // which other tests running at once share.
        const off_t mib = xfs ? 320 : kind == "btrfs" ? 128 : 32;
        // Neither making nor using the file system gives the image's room
        // back (a discard punches holes in it).
        const std::string options =
            xfs ? " -q -K -m reflink=1 " : kind == "btrfs" ? " -q --nodiscard " : " -q -F -E nodiscard ";
        const int made = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int room = made < 0 ? errno : ::posix_fallocate(made, 0, mib << 20);
        if (made >= 0) ::close(made);
        if (room != 0) {
            reason_ = "the disk holding " + image.parent_path().string() + " takes no " + std::to_string(mib) +
                      " MiB image (" + std::strerror(room) + "; " + free_room(image.parent_path()) + ")";
            return;
        }
        if (std::system((path + tool + options + image.string() + " >/dev/null 2>&1").c_str()) != 0) {
            reason_ = tool + " could not make a file system";
            return;
        }
        const std::string mount = "mount -o loop,nodiscard" + (mount_options.empty() ? "" : "," + mount_options) +
                                  " " + image.string() + " " + at.string() + " 2>/dev/null";
        mounted_ = std::system(mount.c_str()) == 0;
        if (!mounted_) {
            reason_ = "a loop device cannot be mounted here" +
                      (mount_options.empty() ? std::string() : " with " + mount_options + " (see dmesg)");
        }
    }
    ~LoopDisk() {
        if (mounted_) std::system(("umount " + at_.string()).c_str());
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;
    const std::string& unavailable() const { return reason_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string reason_;
};

// Every local kind of file system the tests mount, in the order they mount them.
inline const std::vector<std::string> local_kinds{"tmpfs", "ext4", "btrfs", "xfs"};

// Runs `each(kind, at)` with a file system of each local kind of `kinds`
// mounted at `root`/kind in turn: tmpfs, then ext4, btrfs and XFS on loop
// devices. A kind this machine cannot mount is told skipped, with why.
inline void on_each_file_system(
    const std::filesystem::path& root,
    const std::function<void(const std::string& kind, const std::filesystem::path& at)>& each,
    const std::vector<std::string>& kinds = local_kinds) {
    for (const std::string& kind : kinds) {
        const std::filesystem::path at = root / kind;
        std::optional<SmallDisk> small;
        std::optional<LoopDisk> loop;
        std::string unavailable;
        if (kind == "tmpfs") {
            small.emplace(at, "16m");
            if (!small->mounted()) unavailable = "mounting a tmpfs is not permitted here";
        } else {
            loop.emplace(root / (kind + ".img"), at, kind);
            unavailable = loop->unavailable();
        }
        if (!unavailable.empty()) {
            std::cout << "[  SKIPPED ] " << kind << ": " << unavailable << "\n";
            continue;
        }
        each(kind, at);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// A test of saves as other users on every local file system: a folder of
// its own that every user may pass through, a set's members staged (where
// asked) in a folder of it that every writer may use, sticky as /tmp is,
// and each kind of file system mounted in it in turn, open to every user.
class OnEveryFileSystem : public InAFolderOfItsOwn {
protected:
    void SetUp() override {
        InAFolderOfItsOwn::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        }
    }
    void TearDown() override {
        staging_.reset();
        InAFolderOfItsOwn::TearDown();
    }
    void staged_in_a_shared_folder() {
        staging_.emplace(root_ / "staging");
        ASSERT_EQ(::chmod((root_ / "staging").c_str(), 01777), 0);
    }
    // `each(kind, at)` as on_each_file_system() runs it, in the test's folder.
    void on_each(const std::function<void(const std::string& kind, const std::filesystem::path& at)>& each,
                 const std::vector<std::string>& kinds = local_kinds) {
        on_each_file_system(
            root_,
            [&](const std::string& kind, const std::filesystem::path& at) {
                ASSERT_EQ(::chmod(at.c_str(), 0755), 0);
                each(kind, at);
            },
            kinds);
    }

private:
    std::optional<Staging> staging_;
};

// Fills the file system holding `file` until a write is refused.
inline void fill(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 20, 'f');
    for (std::size_t size = block.size(); size >= 4096; size /= 4) {
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {}
    }
    ::fsync(fd);
    ::close(fd);
}


// Run `command` quietly; whether it succeeded.
inline bool ran(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Who a child runs as (see as_person()).
struct Person {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};
inline constexpr int not_dropped = 254;
inline constexpr int killed = -1;

// The users and groups a test's children find in the system's databases
// beside the machine's own: lines of the password and group databases. A
// sentence asks only an account the system has an entry for to act, so a
// test whose people act gives them entries (named by their numbers, as the
// sentences then show them).
struct ShownAccounts {
    std::string passwd;
    std::string group;
};
inline ShownAccounts& shown_accounts() {
    static ShownAccounts accounts;
    return accounts;
}
// shown_accounts() set for as long as the object lives.
struct AccountsShown {
    explicit AccountsShown(ShownAccounts accounts) { shown_accounts() = std::move(accounts); }
    ~AccountsShown() { shown_accounts() = {}; }
    AccountsShown(const AccountsShown&) = delete;
    AccountsShown& operator=(const AccountsShown&) = delete;
};

// An overlay on /etc of the layers `options` names by paths within
// `folder`: so that no byte of TMPDIR's name (a comma, a colon) is read as
// the options' own.
inline bool overlaid_on_etc(const std::filesystem::path& folder, const std::string& options) {
    const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (back < 0) return false;
    const bool mounted =
        ::chdir(folder.c_str()) == 0 && ::mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0;
    const bool returned = ::fchdir(back) == 0;
    ::close(back);
    return mounted && returned;
}

// In a child, before it takes another user's ids: the system's databases
// with shown_accounts() added, in an overlay on /etc of a mount namespace of
// the child's own, so the machine's /etc is never written and what the
// child mounts goes with it; whether that could be made.
inline bool accounts_entered() {
    const ShownAccounts& shown = shown_accounts();
    if (shown.passwd.empty() && shown.group.empty()) return true;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return false;
    const std::filesystem::path view =
        std::filesystem::temp_directory_path() / ("accounts-" + std::to_string(::getpid()));
    std::error_code ignored;
    std::filesystem::create_directory(view, ignored);
    if (::mount("tavrolin-test", view.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) return false;
    const std::filesystem::path upper = view / "upper", work = view / "work";
    std::filesystem::create_directory(upper, ignored);
    std::filesystem::create_directory(work, ignored);
    for (const auto& [name, added] : {std::pair<std::string, std::string>{"passwd", shown.passwd}, {"group", shown.group}}) {
        std::ifstream system("/etc/" + name);
        std::string lines((std::istreambuf_iterator<char>(system)), std::istreambuf_iterator<char>());
        if (!lines.empty() && lines.back() != '\n') lines += '\n';
        std::ofstream(upper / name) << lines << added;
        ::chmod((upper / name).c_str(), 0644);
    }
    return overlaid_on_etc(view, "lowerdir=/etc,upperdir=upper,workdir=work");
}

// What `work` answers in a child run as `who` (this process's user where none
// is given) with the umask `mask`: `not_dropped` where it could not become
// `who`, `killed` where it did not finish. The accounts shown are entered
// where the child may mount them, as the superuser; a child of another user
// that stays itself sees the machine's own, as any program of that user does.
inline int as_person(const std::optional<Person>& who, mode_t mask, const std::function<int()>& work) {
    Forked child;
    if (child.in_child()) {
        if ((who || ::geteuid() == 0) && !accounts_entered()) ::_exit(not_dropped);
        if (who && (::setgroups(who->groups.size(), who->groups.data()) != 0 || ::setgid(who->gid) != 0 ||
                    ::setuid(who->uid) != 0)) {
            ::_exit(not_dropped);
        }
        ::umask(mask);
        ::_exit(work());
    }
    int status = 0;
    if (!child.started() || child.wait(&status) < 0 || !WIFEXITED(status)) return killed;
    return WEXITSTATUS(status);
}

// What a child run as `who` with the umask `mask` answers and tells: `work`
// fills the text it is given and answers as for as_person(). The text is
// read once the child has ended, so the pipe's buffer holds it all; a longer
// one is answered `too_long` rather than left blocking the child's write.
inline constexpr int too_long = 253;
struct Told {
    int answer;
    std::string text;
};
inline Told told_as(const std::optional<Person>& who, mode_t mask, const std::function<int(std::string&)>& work) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {killed, std::string("no pipe: ") + std::strerror(errno)};
    const int room = ::fcntl(ends[1], F_GETPIPE_SZ);
    const int answer = as_person(who, mask, [&] {
        ::close(ends[0]);
        std::string text;
        const int answered = work(text);
        if (room < 0 || text.size() > static_cast<std::size_t>(room)) return too_long;
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(ends[1], text.data() + at, text.size() - at);
            if (n <= 0) return 3;
            at += static_cast<std::size_t>(n);
        }
        return answered;
    });
    ::close(ends[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    ::close(ends[0]);
    return {answer, std::move(text)};
}

// `<inode>-<birth>` of `path`, as this module's names write them; public
// to anyone who may look in the folder.
inline std::string identity(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &info) != 0) return "0-0";
    const long long born = (info.stx_mask & STATX_BTIME) == 0
                               ? 0
                               : static_cast<long long>(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    return std::to_string(info.stx_ino) + "-" + std::to_string(born);
}

// The extended attribute `name` of `path`; none where it has none.
inline std::optional<std::string> attribute(const std::filesystem::path& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    return value;
}

// A POSIX access ACL as the kernel keeps it in system.posix_acl_access:
// version 2, then (tag, permissions, id) entries in tag order.
inline std::string access_acl(const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>& entries) {
    std::string out;
    const auto add = [&](auto value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); };
    add(std::uint32_t{2});
    for (const auto& [tag, permissions, id] : entries) {
        add(tag);
        add(permissions);
        add(id);
    }
    return out;
}

// Makes this process (a child the superuser forked) `uid` of `gid` and
// `groups`, keeping the one capability of writing past permissions, not that
// of giving a file a group: a writer the kernel lets write where the facts it
// reads say it may not. 0, or 4 where the change of user failed and 5 where
// the capability was not kept, a child's status for each.
inline int become_writing_past_permissions(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
        ::setuid(uid) != 0) {
        return 4;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    data[0].effective = data[0].permitted = 1U << CAP_DAC_OVERRIDE;
    return ::syscall(SYS_capset, &header, data) == 0 ? 0 : 5;
}

// Sets `flags` (FS_IMMUTABLE_FL, FS_APPEND_FL) on `path`; whether the file
// system keeps them.
inline bool flag(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int now = 0;
    const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0 &&
                     (now |= flags, ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0);
    if (fd >= 0) ::close(fd);
    return set;
}

// Clears every flag of `path`, so that it can be changed and removed again.
inline void unflag(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int none = 0;
    if (fd >= 0) ::ioctl(fd, FS_IOC_SETFLAGS, &none);
    if (fd >= 0) ::close(fd);
}

}  // namespace tavrolin::test_support

namespace tavrolin::core::files {

// A fault as a failed assertion shows it: the member and the system's words,
// not the bytes of the record.
inline void PrintTo(const SetFault& fault, std::ostream* out) {
    *out << "member " << fault.index << ": " << text(fault, [](int number) {
        return std::string(std::strerror(number));
    });
}

}  // namespace tavrolin::core::files
