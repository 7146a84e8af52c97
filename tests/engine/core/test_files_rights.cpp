#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "files_fixture.hpp"

// The test's own opens and writes, made before the write path's header
// poisons the plain calls it wraps.
namespace tavrolin::test_support::rights {

// What this process may do with `file` (4 read, 2 write), as the kernel
// answers its opens; none where an open fails for another reason.
inline std::optional<unsigned> opens_granted(const std::filesystem::path& file) {
    unsigned got = 0;
    for (const auto& [flags, bit] : {std::pair{O_RDONLY, 4u}, std::pair{O_WRONLY, 2u}}) {
        const int fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            got |= bit;
            ::close(fd);
        } else if (errno != EACCES) {
            return std::nullopt;
        }
    }
    return got;
}

// An account as the system lists it.
struct Listed {
    std::string name;
    uid_t uid;
    gid_t gid;
};
inline std::optional<Listed> listed_as(const passwd* entry) {
    if (entry == nullptr) return std::nullopt;
    return Listed{entry->pw_name, entry->pw_uid, entry->pw_gid};
}
inline std::optional<Listed> nobody() { return listed_as(::getpwnam("nobody")); }
inline std::vector<Listed> every_account() {
    std::vector<Listed> out;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) out.push_back(*listed_as(entry));
    ::endpwent();
    return out;
}
inline bool user_listed(uid_t uid) { return ::getpwuid(uid) != nullptr; }
inline bool group_listed(gid_t gid) { return ::getgrgid(gid) != nullptr; }

}  // namespace tavrolin::test_support::rights

#include "core/files/write_path.hpp"

// What the judgement of a replacement says would change, held against what
// the kernel itself grants: as the superuser, each earlier file (of an
// earlier owner) and each file a replacement would make (the writer's, of
// the same group, mode and ACL) is made for real, and every user opens each
// for reading and for writing in a child that takes that user's ids. In a
// child run as the writer, `rights_changed` must then name exactly the
// change the kernel shows for the earlier owner and for the writer, and
// nothing where it shows none. Unlike a save, which refuses first a writer
// the kernel keeps from writing, every writer meets every file here: an
// ACL whose mask grants nothing is judged for users outside the file's
// group too.
namespace tavrolin::core::files {
namespace {

namespace fs = std::filesystem;
using test_support::access_acl;
using test_support::not_dropped;
using test_support::Person;
using test_support::put;

constexpr gid_t lab = 64031, second = 64032;
constexpr unsigned may_read = 4, may_write = 2;
constexpr std::uint16_t user_obj = 0x01, named_user = 0x02, group_obj = 0x04, named_group = 0x08, mask = 0x10,
                        other = 0x20;
constexpr std::uint32_t none = 0xFFFFFFFF;

// A user as the judgement names it and as the kernel meets its processes
// (the superuser's own ids where `person` is none).
struct User {
    std::string name;
    std::optional<Person> person;
    uid_t uid() const { return person ? person->uid : 0; }
    bool in(gid_t group) const {
        return person && std::find(person->groups.begin(), person->groups.end(), group) != person->groups.end();
    }
};

const User root{"root", std::nullopt};
// The judgement takes an owner the system has no entry for to be in the
// file's group.
const User unnamed{"64021", Person{64021, lab, {lab}}};
const User member{"64022", Person{64022, 64022, {lab}}};
const User member_of_two{"64023", Person{64023, 64023, {lab, second}}};
const User stranger{"64024", Person{64024, 64024, {}}};

// A user the system names, with the groups it gives the user at login.
std::optional<User> from_the_system(const test_support::rights::Listed& entry) {
    int count = 256;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.name.c_str(), entry.gid, groups.data(), &count) < 0) return std::nullopt;
    groups.resize(static_cast<std::size_t>(count));
    return User{entry.name, Person{entry.uid, entry.gid, groups}};
}

// The system's `nobody`, and a user the group database gives a group beyond
// its own, where there is one.
std::vector<User> named_users() {
    std::vector<User> found;
    if (const auto nobody = test_support::rights::nobody()) {
        if (auto user = from_the_system(*nobody)) found.push_back(*user);
    }
    for (const auto& entry : test_support::rights::every_account()) {
        if (entry.uid == 0 || entry.uid == 65534) continue;
        auto user = from_the_system(entry);
        if (user && user->person->groups.size() > 1) {
            found.push_back(*user);
            break;
        }
    }
    return found;
}

// A mode, or an ACL: named entries, then the owning group's, the mask's and
// the others' permissions (the owner's are rw-).
struct Variant {
    mode_t mode = 0600;
    std::optional<std::tuple<std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>, std::uint16_t,
                             std::uint16_t, std::uint16_t>>
        acl;
};

std::vector<Variant> variants(const std::vector<User>& users) {
    std::vector<Variant> out;
    for (mode_t u : {6, 4}) {
        for (mode_t g : {6, 4, 2, 0}) {
            for (mode_t o : {6, 4, 2, 0}) out.push_back({(u << 6) | (g << 3) | o, std::nullopt});
        }
    }
    // Named entries for the users of the table: a member, an owner, a
    // group the system gives a named user.
    std::vector<std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>> named = {
        {},
        {{named_user, 6, member.uid()}},
        {{named_user, 4, member.uid()}},
        {{named_user, 6, stranger.uid()}},
        {{named_user, 6, unnamed.uid()}, {named_user, 4, 0}},
        {{named_group, 6, second}},
        {{named_user, 2, member.uid()}, {named_group, 4, second}, {named_group, 6, lab}},
    };
    for (const User& user : users) {
        if (user.person && user.uid() != 0 && user.name != std::to_string(user.uid())) {
            named.push_back({{named_user, 6, user.uid()}});
            named.push_back({{named_group, 6, user.person->groups.back()}});
        }
    }
    for (const auto& entries : named) {
        for (std::uint16_t group : {6, 0}) {
            for (std::uint16_t masked : {6, 4, 2, 1, 0}) {
                for (std::uint16_t others : {0, 4}) {
                    out.push_back({0600, std::make_tuple(entries, group, masked, others)});
                }
            }
        }
    }
    return out;
}

// `file` made as `owner`'s of the lab's group with the variant's mode or
// ACL; false where this file system keeps no ACL.
bool made(const fs::path& file, uid_t owner, const Variant& v) {
    put(file, "the earlier content\n");
    if (::chown(file.c_str(), owner, lab) != 0 || ::chmod(file.c_str(), v.mode) != 0) return false;
    if (!v.acl) return true;
    const auto& [entries, group, masked, others] = *v.acl;
    auto all = entries;
    all.emplace_back(user_obj, 6, none);
    all.emplace_back(group_obj, group, none);
    all.emplace_back(mask, masked, none);
    all.emplace_back(other, others, none);
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<2>(a)) < std::tie(std::get<0>(b), std::get<2>(b));
    });
    const std::string value = access_acl(all);
    return ::setxattr(file.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

Holding holding(const fs::path& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    Holding h{info.st_uid, info.st_gid, info.st_mode & 07777, test_support::attribute(file, "system.posix_acl_access")};
    return h;
}

// What `user` may do with each of `files`, as the kernel answers that
// user's opens; none where the child could not take the user's ids.
std::optional<std::vector<unsigned>> granted(const User& user, const std::vector<fs::path>& files) {
    const auto [answer, bits] = test_support::told_as(user.person, 022, [&](std::string& bits) {
        for (const fs::path& file : files) {
            const auto got = test_support::rights::opens_granted(file);
            if (!got) return 2;
            bits.push_back(static_cast<char>(*got));
        }
        return 0;
    });
    if (answer != 0 || bits.size() != files.size()) return std::nullopt;
    return std::vector<unsigned>(bits.begin(), bits.end());
}

std::string named_rights(unsigned bits) {
    return bits == (may_read | may_write) ? "read and write" : bits == may_read ? "read" : "write";
}
std::string what_changes(const std::string& whose, const std::string& whom, unsigned before, unsigned after) {
    std::string out;
    if (const unsigned lost = before & ~after) out = "take " + whose + " " + named_rights(lost) + " away";
    if (const unsigned gained = after & ~before) {
        out += (out.empty() ? "" : " and ") + ("give " + whom + " " + named_rights(gained));
    }
    return out;
}

class Rights : public test_support::OnEveryFileSystem {};

TEST_F(Rights, WhatAReplacementWouldChangeIsWhatTheKernelGrantsEachUserBeforeAndAfter) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of other users are made, and other users taken on, only by the superuser";
    }
    for (const User& user : {unnamed, member, member_of_two, stranger}) {
        if (test_support::rights::user_listed(user.uid())) GTEST_SKIP() << "user " << user.uid() << " has an entry here";
    }
    if (test_support::rights::group_listed(lab) || test_support::rights::group_listed(second)) {
        GTEST_SKIP() << "the test's groups have entries here";
    }
    if (test_support::as_person(member.person, 022, [] { return 0; }) == not_dropped) {
        GTEST_SKIP() << "this system does not let a child change user";
    }
    std::vector<User> owners = {root, unnamed};
    for (const User& user : named_users()) owners.push_back(user);
    std::vector<User> writers = {root, member, member_of_two, stranger};
    if (owners.size() > 2) writers.push_back(owners[2]);
    std::vector<User> everyone = owners;
    for (const User& user : writers) {
        if (std::none_of(everyone.begin(), everyone.end(), [&](const User& u) { return u.name == user.name; })) {
            everyone.push_back(user);
        }
    }
    const std::vector<Variant> table = variants(everyone);

    int met = 0;
    on_each([&](const std::string& kind, const fs::path& at) {
        // The earlier files, one per owner and variant; the files a
        // replacement would make, one per writer and variant.
        std::vector<fs::path> files;
        std::vector<std::vector<std::size_t>> earlier(owners.size()), replacing(writers.size());
        bool keeps_acls = true;
        for (const auto& [who, places, label] :
             {std::tuple{&owners, &earlier, "earlier"}, std::tuple{&writers, &replacing, "replacing"}}) {
            for (std::size_t u = 0; u < who->size(); ++u) {
                const fs::path folder = at / (std::string(label) + "-" + std::to_string(u));
                fs::create_directories(folder);
                ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
                for (std::size_t v = 0; v < table.size(); ++v) {
                    const fs::path file = folder / (std::to_string(v) + ".toml");
                    keeps_acls = made(file, (*who)[u].uid(), table[v]) && keeps_acls;
                    (*places)[u].push_back(files.size());
                    files.push_back(file);
                }
            }
        }
        if (!keeps_acls) {
            std::cout << "[  SKIPPED ] " << kind << ": keeps no ACL here\n";
            return;
        }
        std::vector<std::vector<unsigned>> grants;
        for (const User& user : everyone) {
            auto got = granted(user, files);
            ASSERT_TRUE(got) << kind << ": the kernel could not be asked as " << user.name;
            grants.push_back(std::move(*got));
        }
        const auto grant = [&](const User& user, std::size_t file) {
            for (std::size_t k = 0; k < everyone.size(); ++k) {
                if (everyone[k].name == user.name) return grants[k][file];
            }
            return 0u;
        };
        for (std::size_t w = 0; w < writers.size(); ++w) {
            const User& writer = writers[w];
            // The sentences the kernel's grants call for, worked out here
            // and compared in the writer's child, whose judgement reads the
            // writer's ids from the process.
            std::vector<std::tuple<std::string, Holding, Holding, std::optional<std::string>>> rows;
            for (std::size_t o = 0; o < owners.size(); ++o) {
                const User& owner = owners[o];
                for (std::size_t v = 0; v < table.size(); ++v) {
                    const std::size_t before = earlier[o][v], after = replacing[w][v];
                    std::string changes =
                        what_changes(owner.name + "'s", owner.name, grant(owner, before), grant(owner, after));
                    const std::string writers_own =
                        what_changes("this user's", "this user", grant(writer, before), grant(writer, after));
                    if (!writers_own.empty()) changes += (changes.empty() ? "" : " and ") + writers_own;
                    const std::string target = files[before].string();
                    std::optional<std::string> words;
                    if (!changes.empty() && owner.uid() != writer.uid()) words = changes;
                    rows.emplace_back(target, holding(files[before]), holding(files[after]), words);
                }
            }
            const auto [answer, told] = test_support::told_as(writer.person, 022, [&](std::string& report) {
                int wrong = 0;
                for (const auto& [target, before, after, words] : rows) {
                    const std::string said =
                        rights_changed(before, after, this_writer(), account_of(before.owner, true));
                    const auto judged = said.empty() ? std::nullopt : std::optional<std::string>(said);
                    if (judged == words) continue;
                    if (++wrong <= 12) {
                        report += "\n  " + target + ": judged \"" + judged.value_or("no change") +
                                  "\", the kernel's: \"" + words.value_or("no change") + "\"";
                    }
                }
                report = std::to_string(wrong) + " of " + std::to_string(rows.size()) + " judged unlike the kernel" +
                         report;
                report.resize(std::min<std::size_t>(report.size(), 60000));
                return 0;
            });
            ++met;
            EXPECT_EQ(answer, 0) << kind << ", written by " << writer.name;
            EXPECT_TRUE(told.starts_with("0 of ")) << kind << ", written by " << writer.name << ": " << told;
            std::cout << "[          ] " << kind << ", written by " << writer.name << ": "
                      << told.substr(0, told.find('\n')) << "\n";
        }
    });
    EXPECT_GT(met, 0);
}

}  // namespace
}  // namespace tavrolin::core::files
