#include <algorithm>
#include <cstdint>
#include <cstring>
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

// One entry of an access ACL as the kernel keeps it in
// system.posix_acl_access: after a 4-byte version, (tag, permissions, id)
// in little-endian order.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};
constexpr std::uint16_t named_user = 0x02, group_obj = 0x04, named_group = 0x08, mask = 0x10,
                        other = 0x20;

std::uint32_t little_endian(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < size; ++k) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    }
    return value;
}

std::vector<AclEntry> entries_of(const std::string& acl) {
    std::vector<AclEntry> out;
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
        out.push_back({static_cast<std::uint16_t>(little_endian(acl, at, 2)),
                       static_cast<std::uint16_t>(little_endian(acl, at + 2, 2)), little_endian(acl, at + 4, 4)});
    }
    return out;
}

// The read and write bits `who` has on a file of `owner`, `group` and
// `mode`, with `acl` (none: the mode alone), as the kernel grants them. The
// superuser reads and writes every regular file (CAP_DAC_OVERRIDE). The
// owner has its class bits, whatever the ACL says. The ACL is looked at only
// where the mode's group bits (with an ACL, its mask) grant anything: under
// an empty mask the kernel skips it, and a named user or a named group's
// member has what the mode gives it as the owning group's member or as one
// of the others. Else a named user's entry under the mask, any group entry
// that matches under the mask (one matching and granting nothing denies),
// else the others' entry.
unsigned rights(const Someone& who, uid_t owner, gid_t group, mode_t mode, const std::optional<std::string>& acl) {
    constexpr unsigned asked = may_read | may_write;
    if (who.uid == 0) return asked;
    if (who.uid == owner) return (mode >> 6) & asked;
    if (acl && (mode & S_IRWXG) != 0) {
        const std::vector<AclEntry> all = entries_of(*acl);
        unsigned masked = 7;
        for (const AclEntry& e : all) {
            if (e.tag == mask) masked = e.permissions;
        }
        for (const AclEntry& e : all) {
            if (e.tag == named_user && e.id == who.uid) return e.permissions & masked & asked;
        }
        bool matched = false;
        unsigned granted = 0;
        for (const AclEntry& e : all) {
            const bool matches =
                (e.tag == group_obj && who.in(group)) || (e.tag == named_group && who.in(e.id));
            if (!matches) continue;
            matched = true;
            granted |= e.permissions & masked;
        }
        if (matched) return granted & asked;
        for (const AclEntry& e : all) {
            if (e.tag == other) return e.permissions & asked;
        }
    }
    return (who.in(group) ? (mode >> 3) : mode) & asked;
}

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
    return rights_cpp::rights(who, holding.owner, holding.group, holding.mode, holding.acl);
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

std::string rights_changed(const Holding& before, const Holding& after, const Someone& writer, const Account& owner) {
    using namespace rights_cpp;
    if (before.owner == after.owner) return {};
    const Someone earlier = known_as(before.owner, before.group, owner);
    const std::string& name = owner.name;
    std::string changes =
        what_changes(name + "'s", name, rights_of(earlier, before), rights_of(earlier, after));
    const std::string writers =
        what_changes("this user's", "this user", rights_of(writer, before), rights_of(writer, after));
    if (!writers.empty()) changes += (changes.empty() ? "" : " and ") + writers;
    return changes;
}

}  // namespace tavrolin::core::files
