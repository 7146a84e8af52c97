#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "conformance.hpp"
#include "core/files/model.hpp"

// The world a universe is made in, for conformance_kernel.cpp: the
// universe's databases shown over /etc, its folders and file made as root,
// the kernel's state of each, and processes of its users (a command, a save,
// a party's tries). Only in a child that has entered a mount namespace of its
// own: nothing here touches the machine's /etc or its mounts.
namespace tavrolin::test_support::conformance {

// Who a process runs as: its user, its group and its groups.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};
// The group a process of no group runs with: no universe names it.
inline constexpr gid_t no_group = 0x7FFFFFFE;
// A party of the model as a process of its own runs: its first group as its
// group.
Identity identity_of(const core::files::Someone& who);

// While it lives, this process's effective user, group and groups are
// `who`'s, as a process of that user would meet the kernel's checks. The
// child that compares has one thread, and the raw calls change that
// thread's alone; the saved set-user-ID of the superuser takes them back.
class Being {
public:
    explicit Being(const Identity& who);
    ~Being();
    Being(const Being&) = delete;
    Being& operator=(const Being&) = delete;
};

// A mount namespace of this process's own, slave to the one it was in, so
// that whatever it mounts goes when it ends; the reason where it cannot.
std::string own_mount_namespace();
// A tmpfs mounted at `at` with `options`; the reason where it is not.
std::string tmpfs_at(const std::string& at, const std::string& options);

// The programs of the packages a stock Debian 12 does not install (acl's
// and attr's, as those packages ship them), hidden from every folder a
// login shell looks in, in this process's mount namespace, by an overlay
// whose upper layer (on a tmpfs at `folder`) holds a whiteout for each;
// shown again, as a superuser's install would make them, by taking the
// overlays away. A sentence is followed on the stock machine, an install
// it says showing its package's programs again from there on; the
// universes are made with them.
class StockPrograms {
public:
    explicit StockPrograms(std::string folder) : folder_(std::move(folder)) {}
    StockPrograms(const StockPrograms&) = delete;
    StockPrograms& operator=(const StockPrograms&) = delete;
    ~StockPrograms() { show(); }
    // Every package's programs hidden: empty, or why they could not be.
    std::string hide();
    // `package`'s programs shown again, the others' kept hidden, as the
    // superuser's install of it would leave the machine: empty, or why not.
    std::string install(const std::string& package);
    void show();

private:
    std::string hidden_but(const std::vector<std::string>& installed);
    std::string folder_;
    bool ready_ = false;
    std::vector<std::string> mounted_;
    std::vector<std::string> installed_;
    // Overlays made so far: each made anew has layers of its own.
    unsigned made_ = 0;
};

// The system's databases (read once, before they are covered) with a
// universe's users and groups in place of any of the same number or name,
// shown in a copy of /etc on a tmpfs at `view`, bound over /etc.
class Databases {
public:
    std::string enter(const std::string& view);
    void show(const Universe& universe);

private:
    std::string passwd_, group_;
    dev_t shown_ = 0;
};

// The groups the databases shown give `name` (of login group `login`) at
// login, as getgrouplist gives them.
std::vector<gid_t> login_groups(const std::string& name, gid_t login);

// Where a universe is made below `base` (the superuser's test folder).
struct Layout {
    std::string base;
    std::vector<std::string> folders;
    std::string file;    // in the last folder, whether or not the universe has one
    std::string second;  // the file's second name, in `base`
    // The writer's home holding a link to the first folder, where the
    // universe has one, and the last folder and the file as the writer
    // names them (through that link, or as they are).
    std::string home;
    std::string shown_folder;
    std::string shown_file;
    // The folder a save that makes folders makes, as the writer names it.
    std::string made;
};
Layout layout_of(const Universe& universe, const std::string& base);
// Everything `base` holds removed, flags cleared first.
void cleared(const std::string& base);
// The universe made at `layout`; the reason where it could not be.
std::string built(const Universe& universe, const Layout& layout);

// A place as the kernel holds it now.
struct Seen {
    bool present = false;
    core::files::Holding holding;
    int flags = 0;
    nlink_t links = 0;
    std::uint64_t inode = 0;
};
Seen seen_at(const std::string& path);
// Every entry of each of `folders` as the kernel holds it now (read by the
// superuser), by path.
std::vector<core::files::Beside> entries_in(const std::vector<std::string>& folders);

// A file of `owner`'s alone (mode 0600, of group `group`) at `path`, with
// `text` in it: what a command acting through a link to it would change.
// The reason where it could not be made.
std::string private_file(const std::string& path, uid_t owner, gid_t group, const std::string& text);
// Whether `who` may take the entry at `path` away (renamed to `path` with
// ".away" after it), as the kernel answers its try: 0 where it may, else
// the kernel's errno. Where it may, the entry is put back by the
// superuser, or (`link_to` given) a link of `who`'s to that path is left in
// its place. The whole file's text of `path` as the kernel holds it, for
// comparing a private file's before and after.
int replaced_as(const Identity& who, const std::string& path, const std::optional<std::string>& link_to);
std::string text_of(const std::string& path);
// What a link put in the stead of a folder of the way leads to: a folder at
// `path` of `maker`'s (mode 0755), holding the folders named `below` one
// inside the other, of `maker`'s too, and in the last of them, at `leaf`, a
// place of `owner`'s alone (of group `group`, mode `mode`, with `flags`): a
// file holding `text`, or, `folder`, a folder. A command that
// names its place through that folder of the way reaches this one instead.
// The reason where it could not be made.
struct Decoy {
    std::string path;
    std::vector<std::string> below;
    std::string leaf;
    bool folder = false;
    Identity maker;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0600;
    int flags = 0;
    std::string text;
    std::string end() const;
};
std::string made_decoy(const Decoy& decoy);

// `who`'s read (4), write (2) and search or execute (1) of `path` (a folder
// or the file) as the kernel answers its own tries, each refusal (a flag's
// EPERM as much as the permissions' EACCES) a bit not granted: a file's
// write is its opening for writing as a save's copy opens it, a folder's
// the making and removing of its entries.
unsigned tried_as(const Identity& who, const std::string& path, bool folder);

// A command (found where Debian puts it) run as `who`: its exit status (-1
// where it did not end) and what it said on its standard error.
struct Ran {
    int status = -1;
    std::string said;
};
Ran ran_as(const Identity& who, const std::vector<std::string>& command);
// The tool `name` where Debian puts it; empty where it is not installed.
std::string tool(const std::string& name);
// A save of `path` (write_whole), or the folders of `folder` made
// (make_folders), by a process of `who`'s with the umask 022: none where
// it went through, else the fault in words.
std::optional<std::string> saved_as(const Identity& who, const std::string& path);
std::optional<std::string> made_as(const Identity& who, const std::string& folder);

}  // namespace tavrolin::test_support::conformance
