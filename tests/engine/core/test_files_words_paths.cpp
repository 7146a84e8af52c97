#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "files_fixture.hpp"
#include "core/files.hpp"

// The paths a refusal names where the writer reached its folder through a
// link: the writer's own steps and statements by the path it used, anyone
// else's by the path the kernel gives. And who a refusal told without a
// command leaves the decision to: an owner only where it exists and can
// reach the place, and bob where his folder's default ACL is why a folder
// is not made, not the writer; the writer where the folder is its own.
namespace tavrolin::core::files {
namespace {

namespace fs = std::filesystem;
using test_support::put;

constexpr uid_t writer = 64003;
constexpr uid_t bob = 64002;     // listed, in no group of the cases
constexpr uid_t nobody_listed = 64009;  // no entry in the system's databases
constexpr gid_t crew = 64011;    // the writer's, where a case puts it in
constexpr gid_t lab = 64012;     // nobody's: a new file of the writer's cannot have it

const std::string elsewhere = ", or write to another folder";

std::string error_text(int number) { return "error " + std::to_string(number); }

using test_support::flag;
using test_support::unflag;

bool owned(const fs::path& path, uid_t owner, gid_t group, mode_t mode) {
    return ::chown(path.c_str(), owner, group) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// How the writer of a case runs: as 64003 in `groups`, as itself (the
// superuser), or as 64003 keeping the one capability of writing past
// permissions, which the facts read do not show.
enum class As { writer, superuser, writer_past_permissions };
enum class Does { save, remove, make_folder };

struct Case {
    const char* name;
    As as;
    std::vector<gid_t> groups;
    // Lays the case out in `at`; false where this system cannot.
    std::function<bool(const fs::path& at)> make;
    // What the writer saves, removes or makes a folder of, under `at`.
    std::string saved;
    Does does;
    // The words of the refusal, given `at`.
    std::function<std::string(const fs::path& at)> words;
    std::function<void(const fs::path& at)> undo = [](const fs::path&) {};
    // What this system may lack to lay the case out, for which it is
    // skipped; none: a case that cannot be laid out fails.
    const char* unless = nullptr;
};

// The refusal's words for `c` laid out in `at`; "saved" where it went
// through.
std::string told_for(const Case& c, const fs::path& at) {
    const std::string target = (at / c.saved).string();
    const std::optional<test_support::Person> who =
        c.as == As::writer ? std::optional<test_support::Person>({writer, writer, c.groups}) : std::nullopt;
    const auto [answer, told] = test_support::told_as(who, 022, [&](std::string& told) {
        if (c.as == As::writer_past_permissions) {
            if (const int failed = test_support::become_writing_past_permissions(writer, writer, c.groups)) {
                return failed;
            }
        }
        const auto fault = c.does == Does::save     ? write_whole(target, "new\n")
                           : c.does == Does::remove ? remove_file(target)
                                                    : make_folders(target);
        told = fault ? text(*fault, error_text) : "saved";
        return 0;
    });
    if (answer != 0) return "the writer could not be taken on (" + std::to_string(answer) + ")";
    return told;
}

void each_case(const fs::path& root, const std::vector<Case>& cases) {
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    for (const Case& c : cases) {
        const fs::path at = root / c.name;
        fs::create_directories(at);
        ASSERT_EQ(::chmod(at.c_str(), 0755), 0);
        if (!c.make(at)) {
            c.undo(at);
            if (c.unless == nullptr) {
                ADD_FAILURE() << c.name << " could not be laid out";
            } else {
                std::cout << "[  SKIPPED ] " << c.name << ": " << c.unless << "\n";
            }
            continue;
        }
        const std::string told = told_for(c, at);
        c.undo(at);
        EXPECT_EQ(told, c.words(at)) << c.name;
    }
}

// The writer names its folder by a link (link leads to real): what it says
// and does itself keeps that name, what anyone else does names the folder
// as the kernel does, the one path that reaches it for them.
class PathsThroughALink : public test_support::InAFolderOfItsOwn {};

// `at`/link leads to `at`/real, of `owner` (and its group) with `mode`; the
// file f in it, where there is one, of the owner, group and mode `file`
// gives.
bool linked(const fs::path& at, uid_t owner, mode_t mode, std::optional<std::tuple<uid_t, gid_t, mode_t>> file) {
    fs::create_directory(at / "real");
    if (::symlink((at / "real").c_str(), (at / "link").c_str()) != 0) return false;
    if (file) {
        put(at / "real" / "f", "the earlier results\n");
        const auto [uid, gid, fmode] = *file;
        if (!owned(at / "real" / "f", uid, gid, fmode)) return false;
    }
    return owned(at / "real", owner, owner, mode);
}

// The superuser's removal of link/f, whose file in real is `flagged`
// (" is `flagged`, so it is not removed").
Case flagged_removal(const char* flagged, int flags, const char* cleared, const char* unless) {
    return {flagged, As::superuser, {},
            [flags](const fs::path& at) { return linked(at, 0, 0755, {{0, 0, 0644}}) && flag(at / "real" / "f", flags); },
            "link/f", Does::remove,
            [flagged, cleared](const fs::path& at) {
                return (at / "link" / "f").string() + " is " + flagged + ", so it is not removed: clear the flag "
                       "(chattr " + cleared + " " + (at / "link" / "f").string() + ")" + elsewhere;
            },
            [](const fs::path& at) { unflag(at / "real" / "f"); }, unless};
}

TEST_F(PathsThroughALink, EachStepNamesThePathItsTakerReachesThePlaceBy) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user is taken on only by the superuser";
    const test_support::AccountsShown people({"64002:x:64002:64002::/nonexistent:/usr/sbin/nologin\n"
                                              "64003:x:64003:64003::/nonexistent:/usr/sbin/nologin\n",
                                              ""});
    each_case(root_, {
        // The writer's own steps: by the path it named.
        {"own_two_names", As::writer, {},
         [](const fs::path& at) {
             if (!linked(at, writer, 0755, {{writer, writer, 0444}})) return false;
             fs::create_hard_link(at / "real" / "f", at / "real" / "g");
             return true;
         },
         "link/f", Does::save,
         [](const fs::path& at) {
             const std::string f = (at / "link" / "f").string();
             return f + " has 2 names, and replacing it would leave the other names holding the earlier content: "
                        "make it a file of its own (" + test_support::own_copy(f) + "); " +
                    f + " is read-only, so it is not replaced: give its owner, this user, write permission "
                        "(chmod u+w " + f + ")" + elsewhere;
         }},
        // Another's save: in the folder as the kernel names it.
        {"bobs_file", As::writer, {}, [](const fs::path& at) { return linked(at, bob, 0755, {{bob, bob, 0644}}); },
         "link/f", Does::save,
         [](const fs::path& at) {
             return (at / "link" / "f").string() + " is 64002's, and replacing it would make it this user's and take "
                    "64002's write away: ask 64002 to save it (in " + (at / "real").string() + ")" + elsewhere;
         }},
        // The statement by the writer's path, another's step by the kernel's.
        {"bobs_closed_folder", As::writer, {}, [](const fs::path& at) { return linked(at, bob, 0555, std::nullopt); },
         "link/f", Does::save,
         [](const fs::path& at) {
             return (at / "link" / "f").string() + " is not written, as this user may not create files in " +
                    (at / "link").string() + ": ask 64002 for read, search and write permission (setfacl -m "
                    "u:64003:rwx " + (at / "real").string() + ")" + elsewhere;
         }},
        // A flag met as the removal is prepared: said as what it keeps from
        // happening, a removal; cleared by the superuser, who is the writer
        // here, so its step names the path it named, as its other steps do.
        flagged_removal("immutable", FS_IMMUTABLE_FL, "-i", "the file system holding TMPDIR keeps no immutable flag"),
        flagged_removal("append-only", FS_APPEND_FL, "-a", "the file system holding TMPDIR keeps no append-only flag"),
    });
}

// A refusal that names no command says who decides: the owner of the file,
// else of the folder, only where that owner has an account, is not the
// writer and can reach the place; else the superuser.
class WhoDecides : public test_support::InAFolderOfItsOwn {};

TEST_F(WhoDecides, OnlyAnOwnerWhoExistsAndReachesThePlaceDecidesElseTheSuperuser) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user and its capabilities are taken on only by the superuser";
    const test_support::AccountsShown people({"64002:x:64002:64002::/nonexistent:/usr/sbin/nologin\n"
                                              "64003:x:64003:64003::/nonexistent:/usr/sbin/nologin\n",
                                              "64011:x:64011:64003\n"});
    each_case(root_, {
        // The writer writes past permissions, so the kernel's answers are
        // not the facts' and the facts are told alone. The file's owner has
        // no account: nobody to ask.
        {"unlisted_owner", As::writer_past_permissions, {},
         [](const fs::path& at) {
             fs::create_directory(at / "p");
             put(at / "p" / "f", "the earlier results\n");
             return owned(at / "p", 0, 0, 0755) && owned(at / "p" / "f", nobody_listed, lab, 0666);
         },
         "p/f", Does::save, [](const fs::path& at) {
             return (at / "p" / "f").string() + " is not saved by this user, it is 64009's, of group 64012 and mode "
                    "0666, in " + (at / "p").string() + ", root's, of group root and mode 0755, and what the system "
                    "lets this user do there is not what their owners, groups, modes and ACLs say: that is for the "
                    "superuser to decide" + elsewhere;
         }},
        // bob is kept out of the folder by its group, which the writer is
        // in: he could not reach his file to decide anything for it.
        {"owner_kept_out", As::writer_past_permissions, {crew},
         [](const fs::path& at) {
             fs::create_directory(at / "p");
             put(at / "p" / "f", "the earlier results\n");
             return owned(at / "p", 0, crew, 0750) && owned(at / "p" / "f", bob, lab, 0666);
         },
         "p/f", Does::save, [](const fs::path& at) {
             return (at / "p" / "f").string() + " is not saved by this user, it is 64002's, of group 64012 and mode "
                    "0666, in " + (at / "p").string() + ", root's, of group 64011 and mode 0750, and what the system "
                    "lets this user do there is not what their owners, groups, modes and ACLs say: that is for the "
                    "superuser to decide" + elsewhere;
         }},
        // No step gives a folder made in bob's what his default ACL keeps
        // from it; that ACL is his to change, not the writer's umask.
        {"default_acl_closes", As::writer, {},
         [](const fs::path& at) {
             fs::create_directory(at / "d");
             // user::---, group::rwx, other::rwx for what is made in it.
             constexpr std::uint32_t no_id = 0xFFFFFFFFU;
             const std::string acl = test_support::access_acl({{0x01, 0, no_id}, {0x04, 7, no_id}, {0x20, 7, no_id}});
             return owned(at / "d", bob, bob, 0777) &&
                    ::setxattr((at / "d").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
         },
         "d/new", Does::make_folder, [](const fs::path& at) {
             const std::string d = (at / "d").string();
             return d + "/new is not made, as a folder made in " + d + " is given no permission for its owner by the "
                    "default ACL of " + d + ", so nothing could be made in it: that is for 64002 to decide" + elsewhere;
         },
         [](const fs::path&) {}, "the file system holding TMPDIR keeps no ACLs"},
        // The same default ACL on a folder of the writer's own: the writer
        // may change it, and is the one who decides.
        {"own_default_acl_closes", As::writer, {},
         [](const fs::path& at) {
             fs::create_directory(at / "d");
             constexpr std::uint32_t no_id = 0xFFFFFFFFU;
             const std::string acl = test_support::access_acl({{0x01, 0, no_id}, {0x04, 7, no_id}, {0x20, 7, no_id}});
             return owned(at / "d", writer, writer, 0777) &&
                    ::setxattr((at / "d").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
         },
         "d/new", Does::make_folder, [](const fs::path& at) {
             const std::string d = (at / "d").string();
             return d + "/new is not made, as a folder made in " + d + " is given no permission for its owner by the "
                    "default ACL of " + d + ", so nothing could be made in it: that is for this user to decide" +
                    elsewhere;
         },
         [](const fs::path&) {}, "the file system holding TMPDIR keeps no ACLs"},
    });
}

}  // namespace
}  // namespace tavrolin::core::files
