#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <pwd.h>

namespace tavrolin::test_support {

// Every account and group of the machine, walked as pwd.getpwall and
// grp.getgrall walk them.
struct Walked {
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
};
inline Walked walked() {
    Walked out;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) out.users.push_back(entry->pw_uid);
    ::endpwent();
    ::setgrent();
    while (const group* entry = ::getgrent()) out.groups.push_back(entry->gr_gid);
    ::endgrent();
    return out;
}

}  // namespace tavrolin::test_support

// Included after the walk above: the write path's own code may not walk the
// databases so (its header forbids those calls from here on).
#include "core/files/write_path.hpp"

// The accounts a refusal names, read from the system's databases: by one
// pass of each where many are named, else one by one. The pass is a fast
// path, held to its plain twin here; and it runs while other code of the
// process (pwd.getpwall, any library) may walk the databases through the C
// library's one shared cursor, which it must leave alone.
namespace tavrolin::core::files {
namespace {

using test_support::walked;
using test_support::Walked;

std::string text(const std::optional<Directory::User>& user) {
    return user ? user->name + ":" + std::to_string(user->login) : "no entry";
}
std::string text(const std::optional<Directory::Group>& group) {
    if (!group) return "no entry";
    std::string out = group->name + ":";
    for (const std::string& member : group->members) out += member + ",";
    return out;
}

// Many named: one pass; each alone: a lookup. Both find every entry alike,
// numbers no entry has among them.
TEST(AccountsOfARefusal, OnePassFindsWhatEachLookupFinds) {
    Walked all = walked();
    ASSERT_FALSE(all.users.empty());
    all.users.push_back(64990);
    all.groups.push_back(64991);
    const auto passed = directory_of(all.users, all.groups);
    ASSERT_TRUE(passed);
    ASSERT_GT(all.users.size() + all.groups.size(), 16U) << "too few accounts here for a pass";
    for (const uid_t uid : all.users) {
        const auto alone = directory_of({uid}, {});
        ASSERT_TRUE(alone && alone->users.count(uid) && passed->users.count(uid)) << uid;
        EXPECT_EQ(text(passed->users.at(uid)), text(alone->users.at(uid))) << "user " << uid;
    }
    for (const gid_t gid : all.groups) {
        const auto alone = directory_of({}, {gid});
        ASSERT_TRUE(alone && alone->groups.count(gid) && passed->groups.count(gid)) << gid;
        EXPECT_EQ(text(passed->groups.at(gid)), text(alone->groups.at(gid))) << "group " << gid;
    }
    EXPECT_FALSE(passed->users.at(64990).has_value());
    EXPECT_FALSE(passed->groups.at(64991).has_value());
}

// Another thread walking the databases meanwhile meets every entry, each
// time, however often refusals are judged beside it.
TEST(AccountsOfARefusal, AnotherThreadsWalkOfTheDatabasesIsLeftWhole) {
    const Walked all = walked();
    std::vector<uid_t> many = all.users;
    while (many.size() < 40) many.push_back(static_cast<uid_t>(64900 + many.size()));
    std::atomic<bool> done{false};
    std::atomic<int> judged{0};
    std::thread refusals([&] {
        while (!done.load()) {
            if (directory_of(many, all.groups)) ++judged;
        }
    });
    int short_walks = 0, walks = 0;
    for (; walks < 2000 || judged.load() < 200; ++walks) {
        const Walked now = walked();
        if (now.users.size() != all.users.size() || now.groups.size() != all.groups.size()) ++short_walks;
        if (walks > 200000) break;
    }
    done = true;
    refusals.join();
    EXPECT_GE(judged.load(), 200);
    EXPECT_EQ(short_walks, 0) << "of " << walks << " walks beside " << judged.load() << " judgements";
}

}  // namespace
}  // namespace tavrolin::core::files
