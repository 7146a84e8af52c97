#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/files/write_path.hpp"

// Who may read and write a file, as the kernel decides it from an owner, a
// group, a mode and an access ACL: what a replacement, whose new file is the
// writer's, must leave as it was for the earlier owner and for the writer.

namespace tavrolin::core::files {
namespace rights_cpp {
namespace {

constexpr unsigned may_read = 4;
constexpr unsigned may_write = 2;

// The user `uid` with the groups the system gives it at login, from the one
// read that names it too. An owner the system has no entry for has no
// groups it could be given; it is taken to be in the file's own group,
// which it made the file in.
Someone known_as(uid_t uid, gid_t file_group, const Account& account) {
    if (!account.known) return {uid, {file_group}};
    return {uid, account.groups};
}

std::string named_rights(unsigned bits) {
    if (bits == (may_read | may_write)) return "read and write";
    return bits == may_read ? "read" : "write";
}

// "take A's write away", "give this user read", or both joined.
std::string what_changes(const std::string& whose, const std::string& whom, unsigned before, unsigned after) {
    std::string out;
    if (const unsigned lost = before & ~after) out = "take " + whose + " " + named_rights(lost) + " away";
    if (const unsigned gained = after & ~before) {
        out += (out.empty() ? "" : " and ") + std::string("give ") + whom + " " + named_rights(gained);
    }
    return out;
}

}  // namespace
}  // namespace rights_cpp

unsigned rights_of(const Someone& who, const Holding& holding) {
    using namespace rights_cpp;
    return (allowed(who, holding, may_read, false) ? may_read : 0U) |
           (allowed(who, holding, may_write, false) ? may_write : 0U);
}

Someone this_writer() {
    Someone me{::geteuid(), {::getegid()}};
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, more.data());
        if (got > 0) me.groups.insert(me.groups.end(), more.begin(), more.begin() + got);
    }
    return me;
}

std::string rights_changed(const Holding& before, const Holding& after, const Someone& writer, const Account& owner,
                           bool writers_too) {
    using namespace rights_cpp;
    if (before.owner == after.owner) return {};
    const Someone earlier = known_as(before.owner, before.group, owner);
    const std::string& name = owner.name;
    std::string changes =
        what_changes(name + "'s", name, rights_of(earlier, before), rights_of(earlier, after));
    const std::string writers =
        what_changes("this user's", "this user", rights_of(writer, before), rights_of(writer, after));
    if (writers_too && !writers.empty()) changes += (changes.empty() ? "" : " and ") + writers;
    return changes;
}

}  // namespace tavrolin::core::files
