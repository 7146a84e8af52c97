#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <linux/fs.h>

#include "files_fixture.hpp"
#include "core/files.hpp"

// What a rename cannot replace as it is, met on each local file system by
// the file's owner, by a member of its group and by another user: refused
// with one sentence that names the file, says why and what to do, before any
// member of the set is placed, every file as it was. Another user's file
// that user may write, in a folder that lets it be replaced, is replaced:
// the new file is the writer's, of the group, mode and ACL the old one had.
// A link, FIFO or device a neighbour planted in a sticky folder steers no
// write, and a name the set removes is judged as one it replaces.
namespace tavrolin::core::files {
namespace {

namespace fs = std::filesystem;
using test_support::access_acl;
using test_support::attribute;
using test_support::entries;
using test_support::not_dropped;
using test_support::Person;
using test_support::put;
using test_support::slurp;

constexpr gid_t owners_group = 64010;  // the owner's alone
constexpr gid_t lab = 64011;           // the owner's and the other's
const Person owner{64001, 64001, {owners_group, lab}};
const Person other{64002, 64002, {lab}};
const Person stranger{64003, 64003, {}};  // in neither group
// Plants links and FIFOs in folders anybody may write; never a writer.
constexpr uid_t neighbour = 64004;

std::string error_text(int number) { return std::to_string(number); }


using test_support::flag;
using test_support::unflag;

// What a file of the case shows: content, owner, group, mode, inode,
// names and ACL, of what its name leads to (`info`) and of the name itself
// (`entry`), with the names in its folder and in the one its links lead to.
// Only a regular file is read: a FIFO would wait for a writer.
struct Shown {
    std::string content;
    struct stat info {};
    struct stat entry {};
    std::optional<std::string> acl;
    std::optional<std::string> origin;
    std::optional<std::string> trusted;
    std::vector<std::string> folder;
    std::vector<std::string> around;
};
Shown shown(const fs::path& file) {
    Shown out;
    ::lstat(file.c_str(), &out.entry);
    ::stat(file.c_str(), &out.info);
    if (S_ISREG(out.info.st_mode)) out.content = slurp(file);
    out.acl = attribute(file, "system.posix_acl_access");
    out.origin = attribute(file, "user.origin");
    out.trusted = attribute(file, "trusted.origin");
    out.folder = entries(file.parent_path());
    out.around = entries(file.parent_path().parent_path() / "outside");
    return out;
}

// Who writes: the file's owner, a member of its folder's group (lab), and
// a user in none of the groups of the case.
enum class Who { owner, other, stranger };
// Whether the case refuses a writer (with the words it says), or replaces
// the file as the writer's.
struct Expected {
    bool refused;
    // After the file's or folder's path (or, where they begin with
    // "{outside}", after the path of the file a link leads to), "{folder}"
    // standing for the folder's; empty: the system's own for `number`.
    std::string words;
    int number;
    bool words_name_folder = false;
};

struct Case {
    const char* name;
    // The file `file` (made as the owner's 0666, of the owner's group, in a
    // folder of mode 0777) made into the case; false where this file system
    // or this system cannot.
    std::function<bool(const fs::path& file)> make;
    std::function<Expected(Who)> expected;
    std::function<void(const fs::path& file)> undo = [](const fs::path&) {};
    bool removed = false;  // the set removes the file, rather than writing it
    // The one file system the case is about, where there is one: elsewhere
    // it is not tried, and not reported as skipped.
    std::string only_on = {};
};

const std::string elsewhere = ", or write to another folder";

// The superuser's install of the attr package, said before its setfattr
// where this machine has none where a login shell looks (Debian 12 installs
// attr only on request).
std::string attr_installed_first() {
    for (const char* folder : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        if (::access((std::string(folder) + "/setfattr").c_str(), X_OK) == 0) return "";
    }
    return "ask the superuser to install the attr package (apt-get install attr), and ";
}

Expected refused_as(std::string words, int number, bool folder = false) {
    return {true, std::move(words), number, folder};
}

// Where a link of a case leads: a folder anybody may write, beside the
// cases' own.
fs::path outside(const fs::path& f) {
    return f.parent_path().parent_path() / "outside" / (f.parent_path().filename().string() + ".outside.csv");
}
// The file `f` moved out of its folder, to outside(f), and a link to it
// (or, where `dangling`, to a name there that nothing has) made in its
// place by `owner`; false where it cannot be.
bool linked_out(const fs::path& f, uid_t owner, bool dangling) {
    const fs::path out = outside(f);
    std::error_code failed;
    fs::rename(f, out, failed);
    if (failed || ::chown(out.c_str(), 64001, lab) != 0) return false;
    const fs::path to = dangling ? fs::path(out.string() + ".new") : out;
    return ::symlink(to.c_str(), f.c_str()) == 0 && ::lchown(f.c_str(), owner, owner) == 0;
}
void unlinked_out(const fs::path& f) {
    std::error_code ignored;
    fs::remove(outside(f), ignored);
    fs::remove(outside(f).string() + ".new", ignored);
}
// The folder of `f` given the sticky bit, and to `owner`.
bool sticky(const fs::path& f, uid_t owner = 0) {
    return ::chown(f.parent_path().c_str(), owner, lab) == 0 && ::chmod(f.parent_path().c_str(), 01777) == 0;
}
// As the system names a user: the test's people are named by their numbers.
std::string user(uid_t uid) { return std::to_string(uid); }

// The words for a file of the owner's whose group the writer is not in, in
// a folder of the superuser's group that no group shares: no group may be
// named there, to join or to give the file, so its owner's own save is what
// is left.
const std::string owners_save = " is 64001's, and nothing this user could be told to do lets its own save replace it "
                                "without changing what someone may do: ask 64001 to save it";
// The words for a writer who is not in the lab, the group of the case's file.
Expected not_in_lab() {
    return refused_as(owners_save + elsewhere, EPERM);
}
// A replacement that would change who may use the file, whatever write
// this user were given: the owner's own save.
Expected rights_words_of(const std::string& change, int number) {
    return refused_as(" is 64001's, and replacing it would make it this user's and " + change + ": ask 64001 to save "
                      "it" + elsewhere,
                      number);
}
// Kept out of a folder of the lab's, and of the file: joining the lab lets
// this user do both.
Expected join_the_lab() {
    return refused_as(" is " + user(owner.uid) + "'s, and this user may not write it, so it is not replaced; {file} is "
                      "not written, as this user may not create files in {folder}: ask the superuser to add this user "
                      "to group 64011 (usermod -aG 64011 64003), whose members may write it, then log in "
                      "again" + elsewhere,
                      EACCES);
}
// A link followed to the lab's file outside the case's folder: replaced
// by a writer of the lab, refused to anyone else.
Expected followed_out(Who who) {
    if (who != Who::stranger) return Expected{false, "", 0};
    Expected words = not_in_lab();
    words.words = "{outside}" + words.words;
    return words;
}
// A neighbour's `kind` where the file was, in a sticky folder not the
// neighbour's.
Expected planted(const std::string& kind, const std::string& use) {
    return refused_as(" is " + user(neighbour) + "'s " + kind + " in {folder}, a folder with the sticky bit, where "
                      "only this user's " + kind + "s and the folder owner's are " + use + ": ask " +
                          user(neighbour) + " to remove it (rm {file})" + elsewhere,
                      EPERM);
}
constexpr std::uint32_t none = 0xFFFFFFFF;
bool set_acl(const fs::path& f, const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>& acl) {
    const std::string value = access_acl(acl);
    return ::setxattr(f.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}
// The words after the file's path where a replacement would change who may
// use it.
// Where nobody's save would go through as things are, and no remedy would
// let this user's through: the facts, and who decides.
Expected decided(const std::string& owner_name, const std::string& held, int number,
                 const std::string& folder_mode = "0777", const std::string& decider = "") {
    return refused_as(" is not saved by this user, it is " + owner_name + "'s, of group " + held +
                          ", in {folder}, root's, of group root and mode " + folder_mode + ", and no steps anyone could take let "
                          "this user's save through at once without changing what someone else may do: that is "
                          "for " + (decider.empty() ? owner_name : decider) + " to decide" + elsewhere,
                      number);
}
// Its owner's chmod u+w would act on whatever another account put in its
// place first (its folder is 0777): no step, the facts.
Expected read_only_to_its_owner() { return decided("64001", "64010 and mode 0444", EACCES, "0777", "the superuser"); }
// Where a flag keeps the save out of a place every account may write (the
// case's 0666 file, its 0777 folder): clearing it would open that place to
// them all, so no plan clears it, and the facts name the flag and who
// decides: the file's owner, or, for the owner's own save, the superuser,
// who alone clears a flag.
Expected frozen(Who who, const std::string& file, const std::string& folder) {
    return refused_as(" is not saved by this user, it is 64001's, of group " + file + ", in {folder}, root's, of group "
                      "root and mode 0777" + folder + ", and no steps anyone could take let this user's save through "
                      "at once without changing what someone else may do: that is for " +
                          (who == Who::owner ? std::string("the superuser") : std::string("64001")) + " to decide" +
                          elsewhere,
                      EPERM);
}
std::string rights_words(const std::string& owner_name, const std::string& change) {
    return " is " + owner_name + "'s, and replacing it would make it this user's and " + change + ": ask " +
           owner_name + " to save it" + elsewhere;
}

std::vector<Case> cases(const fs::path& mounts) {
    // Only the superuser clears a flag, and these writers are not it.
    const std::string clear = ": ask the superuser to clear the flag (chattr ";
    const std::string append_words = " is append-only, so it is not replaced" + clear + "-a {file})" + elsewhere;
    const std::string immutable_words = " is immutable, so it is not replaced" + clear + "-i {file})" + elsewhere;
    // A flag keeps a file from being removed just as from being replaced, and
    // says which.
    const std::string immutable_removal_words = " is immutable, so it is not removed" + clear + "-i {file})" + elsewhere;
    return {
        {"two names",
         [](const fs::path& f) {
             fs::create_hard_link(f, f.parent_path() / "second-name.csv");
             return true;
         },
         [](Who who) {
             // Only its owner's copy keeps its owner; what else keeps this
             // user's save out once it is made is said with it.
             const std::string how =
                 "make it a file of its own (t=$(mktemp -- {folder}/.results.csv.XXXXXX) && cp -a -T "
                 "--remove-destination -- {file} \"$t\" && mv -f -T -- \"$t\" {file} || (rm -f -- \"$t\" && false))";
             const std::string words = " has 2 names, and replacing it would leave the other names holding the "
                                       "earlier content: " +
                                       (who == Who::owner ? how : "ask " + user(owner.uid) + " to " + how);
             if (who == Who::owner) return refused_as(words + elsewhere, EMLINK);
             return refused_as(words + "; {file}" + owners_save + elsewhere, EMLINK);
         }},
        {"mount point",
         [mounts](const fs::path& f) {
             const fs::path source = mounts / (f.parent_path().filename().string() + ".mounted");
             put(source, "what is mounted");
             ::chmod(source.c_str(), 0666);
             return test_support::ran("mount --bind " + source.string() + " " + f.string());
         },
         [](Who) {
             return refused_as(" is a mount point, which a new file cannot be renamed over: unmount what is "
                               "mounted there" + elsewhere,
                               EBUSY);
         },
         [](const fs::path& f) { test_support::ran("umount " + f.string()); }},
        {"append-only file", [](const fs::path& f) { return flag(f, FS_APPEND_FL); },
         [](Who who) { return frozen(who, "64010 and mode 0666, append-only", ""); }, [](const fs::path& f) { unflag(f); }},
        {"immutable file", [](const fs::path& f) { return flag(f, FS_IMMUTABLE_FL); },
         [](Who who) { return frozen(who, "64010 and mode 0666, immutable", ""); }, [](const fs::path& f) { unflag(f); }},
        {"append-only folder", [](const fs::path& f) { return flag(f.parent_path(), FS_APPEND_FL); },
         [](Who who) { return frozen(who, "64010 and mode 0666", ", append-only"); },
         [](const fs::path& f) { unflag(f.parent_path()); }},
        {"immutable folder", [](const fs::path& f) { return flag(f.parent_path(), FS_IMMUTABLE_FL); },
         [](Who who) { return frozen(who, "64010 and mode 0666", ", immutable"); },
         [](const fs::path& f) { unflag(f.parent_path()); }},
        // A flag on a file the others may not write is the superuser's to
        // clear, which opens the file to none but those its owner gave it.
        {"immutable file the others may not write",
         [](const fs::path& f) { return ::chmod(f.c_str(), 0664) == 0 && flag(f, FS_IMMUTABLE_FL); },
         [immutable_words](Who who) {
             // With the flag, what else keeps this user's save out once
             // it is cleared: the owner's group.
             if (who == Who::owner) return refused_as(immutable_words, EPERM);
             return refused_as(immutable_words.substr(0, immutable_words.size() - elsewhere.size()) + "; {file}" +
                                   owners_save + elsewhere,
                               EPERM);
         },
         [](const fs::path& f) { unflag(f); }},
        {"append-only file the others may not write",
         [](const fs::path& f) { return ::chmod(f.c_str(), 0664) == 0 && flag(f, FS_APPEND_FL); },
         [append_words](Who who) {
             // access(2) asks no append-only flag: the others' refusal is
             // their permissions'.
             if (who == Who::owner) return refused_as(append_words, EPERM);
             return refused_as(append_words.substr(0, append_words.size() - elsewhere.size()) + "; {file}" +
                                   owners_save + elsewhere,
                               EACCES);
         },
         [](const fs::path& f) { unflag(f); }},
        {"folder taking no new file",
         [](const fs::path& f) { return ::chmod(f.parent_path().c_str(), 0555) == 0; },
         [](Who who) {
             // The superuser's folder, of its own group: asked of its owner,
             // an entry naming the writer (never the others' bits). A writer
             // outside the file's group, which nobody may give it there, is
             // told the facts.
             const std::string asked = "read, search and write permission (setfacl -m u:64001:rwx {folder})";
             if (who == Who::owner) {
                 return refused_as(" is not written, as this user may not create files in {folder}: ask root for " +
                                       asked + elsewhere,
                                   EACCES);
             }
             return decided("64001", "64010 and mode 0666", EACCES, "0555");
         }},
        {"sticky folder, another's file",
         [](const fs::path& f) {
             return ::chown(f.parent_path().c_str(), 0, 0) == 0 && ::chmod(f.parent_path().c_str(), 01777) == 0;
         },
         [](Who who) {
             if (who == Who::owner) return Expected{false, "", 0};
             return refused_as(" is " + user(owner.uid) + "'s, in {folder}, a folder where only a file's owner may "
                               "replace it: ask " + user(owner.uid) + " to remove it (rm {file})" + elsewhere,
                               EPERM);
         }},
        {"group the writer is not in", [](const fs::path&) { return true; },
         [](Who who) {
             if (who == Who::owner) return Expected{false, "", 0};
             return refused_as(owners_save + elsewhere, EPERM);
         }},
        {"attributes the writer may not read",
         [](const fs::path& f) {
             // A drop box: others may write the file but not read it, nor
             // so its own attributes.
             return ::chown(f.c_str(), owner.uid, lab) == 0 &&
                    ::setxattr(f.c_str(), "user.origin", "lab", 3, 0) == 0 && ::chmod(f.c_str(), 0622) == 0;
         },
         [](Who who) {
             if (who == Who::owner) return Expected{false, "", 0};
             // Only write: its new file would give it read.
             if (who == Who::stranger) return rights_words_of("take 64001's read away and give this user read", EPERM);
             return refused_as(" has an ACL or extended attributes that a new file of this user's cannot be "
                               "given, so replacing it would change who may use it: ask its owner to replace "
                               "it" + elsewhere,
                               EPERM);
         }},
        {"read-only file", [](const fs::path& f) { return ::chmod(f.c_str(), 0444) == 0; },
         [](Who who) {
             if (who == Who::owner) return read_only_to_its_owner();
             // Its owner made it read-only: its owner's own save would be
             // refused as well, so no step is offered.
             return decided("64001", "64010 and mode 0444", EACCES);
         }},
        {"another's file shared through its ACL",
         [](const fs::path& f) {
             // Of the lab, which only the owner and the other may write,
             // and one named user may read.
             const std::string acl = access_acl(
                 {{0x01, 6, 0xFFFFFFFF}, {0x02, 4, 65534}, {0x04, 6, 0xFFFFFFFF}, {0x10, 6, 0xFFFFFFFF},
                  {0x20, 0, 0xFFFFFFFF}});
             return ::chown(f.c_str(), owner.uid, lab) == 0 &&
                    ::setxattr(f.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0 &&
                    ::chown(f.parent_path().c_str(), 0, lab) == 0 && ::chmod(f.parent_path().c_str(), 02775) == 0;
         },
         [](Who who) { return who == Who::stranger ? join_the_lab() : Expected{false, "", 0}; }},

        // A folder with the sticky bit that the writer owns, which others
        // may write too: another's file is not the folder owner's to write
        // either, as the kernel has it for any program's open of the file.
        {"sticky folder the writer owns, another's file",
         [](const fs::path& f) { return ::chown(f.c_str(), owner.uid, lab) == 0 && sticky(f, other.uid); },
         [](Who who) {
             if (who == Who::owner) return Expected{false, "", 0};
             return refused_as(" is " + user(owner.uid) + "'s, in {folder}, a folder where only a file's owner may "
                               "replace it: ask " + user(owner.uid) + " to remove it (rm {file})" + elsewhere,
                               EPERM);
         }},
        // Only the lab may write it, and the rule is the same.
        {"sticky folder of the lab the writer owns, another's file",
         [](const fs::path& f) {
             return ::chown(f.c_str(), owner.uid, lab) == 0 && ::chown(f.parent_path().c_str(), other.uid, lab) == 0 &&
                    ::chmod(f.parent_path().c_str(), 01770) == 0;
         },
         [](Who who) {
             if (who == Who::owner) return Expected{false, "", 0};
             // Kept out of the folder, which it may not search.
             if (who == Who::stranger) return Expected{true, "", EACCES, false};
             return refused_as(" is " + user(owner.uid) + "'s, in {folder}, a folder where only a file's owner may "
                               "replace it: ask " + user(owner.uid) + " to remove it (rm {file})" + elsewhere,
                               EPERM);
         }},
        // Of the lab, with an attribute nobody but the superuser can give a
        // file, its owner included.
        {"a security attribute",
         [](const fs::path& f) {
             return ::chown(f.c_str(), owner.uid, lab) == 0 &&
                    ::setxattr(f.c_str(), "security.origin", "lab", 3, 0) == 0;
         },
         [](Who who) {
             if (who == Who::stranger) return not_in_lab();
             return refused_as(" has the extended attribute security.origin, which only the superuser can give a "
                               "file, so a new file of this user's cannot have it: " + attr_installed_first() +
                                   "ask the superuser to remove the attribute (setfattr -h -x security.origin {file})" +
                                   elsewhere,
                               EPERM);
         }},
        // Links and FIFOs a neighbour planted where the file was.
        {"neighbour's link in a sticky folder",
         [](const fs::path& f) { return linked_out(f, neighbour, false) && sticky(f); },
         [=](Who) { return planted("link", "followed"); }, unlinked_out},
        {"neighbour's dangling link in a sticky folder",
         [](const fs::path& f) { return linked_out(f, neighbour, true) && sticky(f); },
         [=](Who) { return planted("link", "followed"); }, unlinked_out},
        {"neighbour's link in a sticky folder the writer owns",
         [](const fs::path& f) { return linked_out(f, neighbour, false) && sticky(f, other.uid); },
         [=](Who) { return planted("link", "followed"); }, unlinked_out},
        {"neighbour's FIFO in a sticky folder",
         [](const fs::path& f) {
             return ::unlink(f.c_str()) == 0 && ::mkfifo(f.c_str(), 0666) == 0 &&
                    ::chown(f.c_str(), neighbour, neighbour) == 0 && sticky(f);
         },
         [=](Who) { return planted("FIFO", "written to"); }},
        // A neighbour's link where no sticky bit is is followed, as the
        // kernel follows it.
        {"neighbour's link in a folder without the sticky bit",
         [](const fs::path& f) { return linked_out(f, neighbour, false); },
         followed_out, unlinked_out},
        // The folder owner's link is followed, as the kernel follows it.
        {"folder owner's link in a sticky folder",
         [](const fs::path& f) { return linked_out(f, 0, false) && sticky(f); },
         followed_out, unlinked_out},
        // Flags read whatever the writer may read.
        {"append-only file the writer may not read",
         [](const fs::path& f) {
             return ::chown(f.c_str(), owner.uid, lab) == 0 && ::chmod(f.c_str(), 0622) == 0 && flag(f, FS_APPEND_FL);
         },
         // The others may write it: the flag is not cleared for them all.
         [](Who who) { return frozen(who, "64011 and mode 0622, append-only", ""); },
         [](const fs::path& f) { unflag(f); }},
        // The trusted attributes, which btrfs lists to every user and only
        // the superuser may read.
        {"attribute the writer may not read",
         [](const fs::path& f) {
             return ::chown(f.c_str(), owner.uid, lab) == 0 &&
                    ::setxattr(f.c_str(), "trusted.origin", "lab", 3, 0) == 0;
         },
         [](Who who) {
             if (who == Who::stranger) return not_in_lab();
             return refused_as(" has the extended attribute trusted.origin, which only the superuser can give a "
                               "file, so a new file of this user's cannot have it: " + attr_installed_first() +
                                   "ask the superuser to remove the attribute (setfattr -h -x trusted.origin {file})" +
                                   elsewhere,
                               EPERM);
         },
         [](const fs::path&) {}, false, "btrfs"},

        // Names the set removes.
        {"removed, a neighbour's link in a sticky folder",
         [](const fs::path& f) { return linked_out(f, neighbour, false) && sticky(f); },
         [](Who) {
             return refused_as(" is " + user(neighbour) + "'s, in {folder}, a folder where only a file's owner may "
                               "remove it: ask " + user(neighbour) + " to remove it (rm {file})" + elsewhere,
                               EPERM);
         },
         unlinked_out, true},
        // Not looked through either: what it leads to (here a FIFO, which
        // no set removes) does not decide.
        {"removed, a neighbour's link to a FIFO in a sticky folder",
         [](const fs::path& f) {
             return linked_out(f, neighbour, false) && ::unlink(outside(f).c_str()) == 0 &&
                    ::mkfifo(outside(f).c_str(), 0666) == 0 && sticky(f);
         },
         [](Who) {
             return refused_as(" is " + user(neighbour) + "'s, in {folder}, a folder where only a file's owner may "
                               "remove it: ask " + user(neighbour) + " to remove it (rm {file})" + elsewhere,
                               EPERM);
         },
         unlinked_out, true},
        {"removed, in a sticky folder the writer owns",
         [](const fs::path& f) { return sticky(f, other.uid); },
         [](Who who) {
             if (who == Who::owner) return Expected{false, "", 0};
             return refused_as(" is " + user(owner.uid) + "'s, in {folder}, a folder where only a file's owner may "
                               "remove it: ask " + user(owner.uid) + " to remove it (rm {file})" + elsewhere,
                               EPERM);
         },
         [](const fs::path&) {}, true},
        {"removed, immutable and not to be read",
         [](const fs::path& f) { return ::chmod(f.c_str(), 0600) == 0 && flag(f, FS_IMMUTABLE_FL); },
         [immutable_removal_words](Who) { return refused_as(immutable_removal_words, EPERM); },
         [](const fs::path& f) { unflag(f); }, true},
        {"removed from a folder taking no removal",
         [](const fs::path& f) { return ::chmod(f.parent_path().c_str(), 0555) == 0; },
         [](Who who) {
             // The superuser's folder, of its own group: an entry naming the writer.
             const uid_t writer = who == Who::owner ? owner.uid : who == Who::other ? other.uid : stranger.uid;
             return refused_as(" is not removed, as this user may not remove files from {folder}: ask root for "
                               "read, search and write permission (setfacl -m u:" + user(writer) + ":rwx {folder})" + elsewhere,
                               EACCES);
         },
         [](const fs::path&) {}, true},
        {"a group's plate in the group's folder",
         [](const fs::path& f) {
             return ::chown(f.c_str(), owner.uid, lab) == 0 && ::chmod(f.c_str(), 0664) == 0 &&
                    ::chown(f.parent_path().c_str(), 0, lab) == 0 && ::chmod(f.parent_path().c_str(), 02775) == 0;
         },
         [](Who who) { return who == Who::stranger ? join_the_lab() : Expected{false, "", 0}; }},
        {"another's file the owner shared by an ACL entry",
         [](const fs::path& f) {
             // Of the lab, which the other is in: only the ACL's entry lets it write.
             return ::chown(f.c_str(), owner.uid, lab) == 0 && ::chmod(f.c_str(), 0644) == 0 &&
                    set_acl(f, {{0x01, 6, none}, {0x02, 6, other.uid}, {0x04, 4, none}, {0x10, 6, none},
                                {0x20, 4, none}});
         },
         [](Who who) {
             if (who == Who::owner) return Expected{false, "", 0};
             if (who == Who::stranger) return rights_words_of("take 64001's write away", EACCES);
             return refused_as(rights_words("64001", "take 64001's write away"), EPERM);
         }},
        {"another's private file the owner shared by an ACL entry",
         [](const fs::path& f) {
             // Of the lab, which the other is in: only the ACL's entry lets it write.
             return ::chown(f.c_str(), owner.uid, lab) == 0 && ::chmod(f.c_str(), 0600) == 0 &&
                    set_acl(f, {{0x01, 6, none}, {0x02, 6, other.uid}, {0x04, 0, none}, {0x10, 6, none},
                                {0x20, 0, none}});
         },
         [](Who who) {
             if (who == Who::owner) return Expected{false, "", 0};
             // Until this user may write it, what the replacement would give it is not said.
             if (who == Who::stranger) return rights_words_of("take 64001's read and write away", EACCES);
             return refused_as(rights_words("64001", "take 64001's read and write away"), EPERM);
         }},
        {"a drop box the group may write but not read",
         [](const fs::path& f) { return ::chown(f.c_str(), owner.uid, lab) == 0 && ::chmod(f.c_str(), 0620) == 0; },
         [](Who who) {
             if (who == Who::owner) return Expected{false, "", 0};
             if (who == Who::stranger) return rights_words_of("take 64001's read away", EACCES);
             return refused_as(rights_words("64001", "take 64001's read away and give this user read"), EPERM);
         }},
        {"a drop box the ACL's mask keeps the group from reading",
         [](const fs::path& f) {
             return ::chown(f.c_str(), owner.uid, lab) == 0 &&
                    set_acl(f, {{0x01, 6, none}, {0x04, 6, none}, {0x10, 2, none}, {0x20, 0, none}});
         },
         [](Who who) {
             if (who == Who::owner) return Expected{false, "", 0};
             if (who == Who::stranger) return rights_words_of("take 64001's read away", EACCES);
             return refused_as(rights_words("64001", "take 64001's read away and give this user read"), EPERM);
         }},
        {"an owner the system names, outside the file's group",
         [](const fs::path& f) {
             // nobody, whose one group the system gives is not the lab.
             return ::chown(f.c_str(), 65534, lab) == 0 && ::chmod(f.c_str(), 0664) == 0;
         },
         [](Who who) {
             // Joining the lab or not, this user's save would take nobody's
             // write away, and nobody's own save could not give its new file
             // the lab's group, which the folder, nobody's group's, is not
             // to give every file made there.
             if (who == Who::stranger) return decided("nobody", "64011 and mode 0664", EACCES);
             // Nor may nobody's own save give its new file the lab's group.
             return decided("nobody", "64011 and mode 0664", EPERM);
         }},
        // Of the lab, the group may read it, in its owner's folder nobody else
        // may write: both asked of the owner in one remedy, the group's
        // write, which the stranger has once it joins the lab.
        {"a file and its folder, both of its owner's to open to the lab",
         [](const fs::path& f) {
             return ::chown(f.c_str(), owner.uid, lab) == 0 && ::chmod(f.c_str(), 0644) == 0 &&
                    ::chown(f.parent_path().c_str(), owner.uid, lab) == 0 &&
                    ::chmod(f.parent_path().c_str(), 0755) == 0;
         },
         [](Who who) {
             if (who == Who::owner) return Expected{false, "", 0};
             const std::string both = "{file} is 64001's, and this user may not write it, so it is not replaced; "
                                      "{file} is not written, as this user may not create files in {folder}: ask "
                                      "64001 for write permission on both (chmod g+w {file} {folder})" + elsewhere;
             if (who == Who::stranger) {
                 return refused_as(" belongs to group 64011, which this user is not in, so a new file could not be "
                                   "given it: ask the superuser to add this user to group 64011 (usermod -aG 64011 "
                                   "64003), whose members may give a new file in {folder} that group, then log in "
                                   "again; " + both,
                                   EACCES);
             }
             return refused_as(both.substr(6), EACCES);
         }},
        {"set-user-ID and set-group-ID file of the group",
         [](const fs::path& f) { return ::chown(f.c_str(), owner.uid, lab) == 0 && ::chmod(f.c_str(), 06775) == 0; },
         [](Who who) {
             // The kernel keeps the set-group-ID bit only on a file of a group
             // its writer is in, whatever group the folder gives it; the lab,
             // which the folder does not share, is not to be joined for it.
             if (who != Who::stranger) return Expected{false, "", 0};
             return refused_as(" has mode 6775, which a new file of this user's cannot be given: ask 64001 to save it" +
                                   elsewhere,
                               EACCES);
         }},
    };
}

class Refusals : public test_support::OnEveryFileSystem {};

TEST_F(Refusals, WhatARenameCannotReplaceIsRefusedInWordsWithNothingChangedOnEveryFileSystem) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user, loop mounts and flags are taken on only by the superuser";
    const fs::path& root = root_;
    ASSERT_NO_FATAL_FAILURE(staged_in_a_shared_folder());
    const fs::path mounts = root / "mounted";
    fs::create_directories(mounts);
    // The people have entries, so that a sentence may ask them to act.
    const test_support::AccountsShown people({
        "64001:x:64001:64001::/nonexistent:/usr/sbin/nologin\n64002:x:64002:64002::/nonexistent:/usr/sbin/nologin\n"
        "64003:x:64003:64003::/nonexistent:/usr/sbin/nologin\n64004:x:64004:64004::/nonexistent:/usr/sbin/nologin\n",
        "64010:x:64010:64001\n64011:x:64011:64001,64002\n"});
    if (test_support::as_person(other, 022, [] { return 0; }) == not_dropped) {
        GTEST_SKIP() << "this system does not let a child change user";
    }
    int met = 0;
    on_each([&](const std::string& kind, const fs::path& at) {
        // The set's first member: a new file in a folder anybody may write.
        const fs::path open = at / "open";
        fs::create_directories(open);
        ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
        fs::create_directories(at / "outside");
        ASSERT_EQ(::chmod((at / "outside").c_str(), 0777), 0);
        int number = 0;
        for (const Case& c : cases(mounts)) {
            if (!c.only_on.empty() && c.only_on != kind) continue;
            for (const Who who : {Who::owner, Who::other, Who::stranger}) {
                const std::string label = kind + ", " + c.name + ", as " +
                                          (who == Who::owner   ? "the owner"
                                           : who == Who::other ? "another user of the lab"
                                                               : "another user in neither group");
                const fs::path folder = at / ("case-" + std::to_string(++number));
                fs::create_directories(folder);
                ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
                const fs::path file = folder / "results.csv";
                put(file, "the earlier results\n");
                ASSERT_EQ(::chown(file.c_str(), owner.uid, owners_group), 0);
                ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
                if (!c.make(file)) {
                    std::cout << "[  SKIPPED ] " << label << ": " << kind << " cannot be made so here\n";
                    c.undo(file);
                    continue;
                }
                const Shown before = shown(file);
                const fs::path first = open / ("run-" + std::to_string(number) + ".json");
                const Person& writer = who == Who::owner ? owner : who == Who::other ? other : stranger;
                const auto [answer, told] = test_support::told_as(writer, 022, [&](std::string& told) {
                    std::vector<StagedFile> set;
                    std::optional<SetFault> fault;
                    for (const fs::path& path : {first, file}) {
                        if (c.removed && path == file) {
                            set.push_back(staged_removal(path.string()));
                            continue;
                        }
                        auto staged = stage_member(path.string());
                        if (auto* failed = std::get_if<SetFault>(&staged)) {
                            fault = *failed;
                            fault->index = set.size();
                            break;
                        }
                        if (append(std::get<StagedFile>(staged), "new\n")) return 2;
                        set.push_back(std::get<StagedFile>(std::move(staged)));
                    }
                    if (!fault) fault = commit_all(set);
                    if (!fault) return 0;
                    told = std::to_string(fault->index) + ":" + std::to_string(fault->number) + ":" +
                           text(*fault, error_text);
                    return 1;
                });
                const Expected expected = c.expected(who);
                const Shown after = shown(file);
                c.undo(file);
                ++met;
                if (expected.refused) {
                    EXPECT_EQ(answer, 1) << label;
                    const fs::path named = expected.words_name_folder ? folder : file;
                    std::string words = expected.words.empty() ? std::to_string(expected.number)
                                                               : named.string() + expected.words;
                    if (expected.words.starts_with("{outside}")) {
                        words = outside(file).string() + expected.words.substr(9);
                    }
                    if (const std::size_t place = words.find("{folder}"); place != std::string::npos) {
                        words.replace(place, 8, folder.string());
                    }
                    if (const std::size_t place = words.find("{where}"); place != std::string::npos) {
                        const fs::path where =
                            expected.words.starts_with("{outside}") ? outside(file).parent_path() : folder;
                        words.replace(place, 7, where.string());
                    }
                    for (std::size_t place; (place = words.find("{file}")) != std::string::npos;) {
                        words.replace(place, 6, file.string());
                    }
                    for (std::size_t place; (place = words.find("{folder}")) != std::string::npos;) {
                        words.replace(place, 8, folder.string());
                    }
                    EXPECT_EQ(told, "1:" + std::to_string(expected.number) + ":" + words) << label;
                    EXPECT_FALSE(fs::exists(first)) << label << ": a member was placed";
                    EXPECT_EQ(after.content, before.content) << label;
                    EXPECT_EQ(after.info.st_ino, before.info.st_ino) << label;
                    EXPECT_EQ(after.info.st_uid, before.info.st_uid) << label;
                    EXPECT_EQ(after.info.st_gid, before.info.st_gid) << label;
                    EXPECT_EQ(after.info.st_mode, before.info.st_mode) << label;
                    EXPECT_EQ(after.info.st_nlink, before.info.st_nlink) << label;
                    EXPECT_EQ(after.entry.st_ino, before.entry.st_ino) << label;
                    EXPECT_EQ(after.entry.st_uid, before.entry.st_uid) << label;
                    EXPECT_EQ(after.acl, before.acl) << label;
                    EXPECT_EQ(after.origin, before.origin) << label;
                    EXPECT_EQ(after.trusted, before.trusted) << label;
                    EXPECT_EQ(after.folder, before.folder) << label;
                    EXPECT_EQ(after.around, before.around) << label;
                } else if (c.removed) {
                    EXPECT_EQ(answer, 0) << label << ": " << told;
                    EXPECT_EQ(slurp(first), "new\n") << label;
                    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << label;
                    EXPECT_EQ(after.around, before.around) << label;
                } else {
                    EXPECT_EQ(answer, 0) << label << ": " << told;
                    EXPECT_EQ(slurp(first), "new\n") << label;
                    EXPECT_EQ(after.content, "new\n") << label;
                    EXPECT_EQ(after.info.st_uid, writer.uid) << label;
                    EXPECT_EQ(after.info.st_gid, before.info.st_gid) << label;
                    EXPECT_EQ(after.info.st_mode, before.info.st_mode) << label;
                    EXPECT_EQ(after.acl, before.acl) << label;
                    EXPECT_EQ(after.origin, before.origin) << label;
                    EXPECT_EQ(after.folder, before.folder) << label;
                }
            }
        }
    });
    EXPECT_GT(met, 0);
}

// A writer the kernel lets write where the facts it reads say it may not (a
// capability they do not show): the set-up is one the judgement does not
// know, and the refusal says the facts and who decides, with no command,
// where a command judged on those facts would be one the writer needs not
// or one that does not work.
class UnknownSetUps : public test_support::InAFolderOfItsOwn {};

TEST_F(UnknownSetUps, ASetUpTheKernelJudgesOtherwiseThanItsFactsSayIsToldTheFactsAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user and its capabilities are taken on only by the superuser";
    const test_support::AccountsShown people(
        {"64001:x:64001:64001::/nonexistent:/usr/sbin/nologin\n64003:x:64003:64003::/nonexistent:/usr/sbin/nologin\n",
         "64011:x:64011:64001\n"});
    const fs::path& root = root_;
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const fs::path folder = root / "results";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const fs::path file = folder / "results.csv";
    put(file, "the earlier results\n");
    ASSERT_EQ(::chown(file.c_str(), 64001, lab), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    const auto [answer, told] = test_support::told_as(std::nullopt, 022, [&](std::string& told) {
        // The stranger, writing past permissions.
        if (const int failed = test_support::become_writing_past_permissions(64003, 64003, {})) return failed;
        const auto fault = write_whole(file.string(), "new\n");
        told = fault ? text(*fault, error_text) : "saved";
        return 0;
    });
    ASSERT_EQ(answer, 0) << told;
    EXPECT_EQ(told, file.string() + " is not saved by this user, it is 64001's, of group 64011 and mode 0666, in " +
                        folder.string() + ", root's, of group root and mode 0755, and what the system lets this user do "
                        "there is not what their owners, groups, modes and ACLs say: that is for 64001 to decide, or "
                        "write to another folder");
    EXPECT_EQ(slurp(file), "the earlier results\n");
}

// Ctrl-C while a refused save is judged stops the judgement and the save,
// as it stops any wait: EINTR, no words, nothing made.
std::atomic<int> judged_polls{0};
bool stop_at_once() {
    ++judged_polls;
    return true;
}

TEST_F(UnknownSetUps, CtrlCWhileARefusalIsJudgedStopsTheSaveWithNothingMade) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user is taken on only by the superuser";
    const test_support::AccountsShown people({"64003:x:64003:64003::/nonexistent:/usr/sbin/nologin\n", ""});
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const fs::path folder = root_ / "results";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const auto [answer, told] = test_support::told_as(stranger, 022, [&](std::string& told) {
        const InterruptHook hook(&stop_at_once);
        const auto fault = write_whole((folder / "results.csv").string(), "new\n");
        told = !fault ? "saved" : std::to_string(fault->number) + ":" + fault->words;
        return 0;
    });
    ASSERT_EQ(answer, 0) << told;
    EXPECT_EQ(told, std::to_string(EINTR) + ":");
    EXPECT_TRUE(fs::is_empty(folder));
}

// A way as deep as a path can name: every folder of it read and judged, the
// remedy naming the last by its whole path.
TEST_F(UnknownSetUps, AWayHundredsOfFoldersDeepIsJudgedWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user is taken on only by the superuser";
    const test_support::AccountsShown people({"64003:x:64003:64003::/nonexistent:/usr/sbin/nologin\n", ""});
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    fs::path folder = root_;
    for (int k = 0; k < 300; ++k) folder /= "f";
    fs::create_directories(folder);
    const auto [answer, told] = test_support::told_as(stranger, 022, [&](std::string& told) {
        const auto fault = write_whole((folder / "results.csv").string(), "new\n");
        told = fault ? text(*fault, error_text) : "saved";
        return 0;
    });
    ASSERT_EQ(answer, 0) << told;
    EXPECT_EQ(told, (folder / "results.csv").string() + " is not written, as this user may not create files in " +
                        folder.string() + ": ask root for read, search and write permission (setfacl -m u:64003:rwx " +
                        folder.string() + "), or write to another folder");
}

// A file named relative to where the writer stands, whose name starts as an
// option does: the writer's own step names it so that the command, run as
// the sentence gives it, takes it for the file, and the save then goes
// through.
TEST_F(UnknownSetUps, AWritersOwnStepOnANameThatStartsAsAnOptionIsFollowedAsWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user is taken on only by the superuser";
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const fs::path folder = root_ / "results";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), stranger.uid, stranger.gid), 0);
    const fs::path file = folder / "-odd.csv";
    put(file, "the earlier results\n");
    ASSERT_EQ(::chown(file.c_str(), stranger.uid, stranger.gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const auto [answer, told] = test_support::told_as(stranger, 022, [&](std::string& told) {
        if (::chdir(folder.c_str()) != 0) return 4;
        const auto refused = write_whole("-odd.csv", "new\n");
        if (!refused) return 5;
        told = text(*refused, error_text);
        const std::size_t open = told.find("(chmod "), close = told.find(')', open);
        if (open == std::string::npos || close == std::string::npos) return 6;
        if (std::system(told.substr(open + 1, close - open - 1).c_str()) != 0) return 7;
        const auto again = write_whole("-odd.csv", "new\n");
        told += again ? "\nrefused again: " + text(*again, error_text) : "\nsaved";
        return 0;
    });
    ASSERT_EQ(answer, 0) << told;
    EXPECT_NE(told.find("(chmod u+w ./-odd.csv)"), std::string::npos) << told;
    EXPECT_TRUE(told.ends_with("\nsaved")) << told;
    EXPECT_EQ(slurp(file), "new\n");
}

}  // namespace
}  // namespace tavrolin::core::files
