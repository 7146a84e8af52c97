#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/assert.hpp"
#include "core/files/judgement/judgement.hpp"
#include "core/files/model.hpp"

// What the kernel's permission check gives each party at each place of the
// way, read from the holdings and flags the facts hold.

namespace tavrolin::core::files {
namespace access_cpp {
namespace {

std::uint32_t little_endian(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < size; ++k) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    }
    return value;
}

void put_little_endian(std::string& bytes, std::uint32_t value, std::size_t size) {
    char out[4];
    for (std::size_t k = 0; k < size; ++k) out[k] = static_cast<char>((value >> (8 * k)) & 0xFF);
    bytes.append(out, size);
}

// Whether `place` shares `group` already: its group, or one its access or
// default ACL names.
bool shares(const Place& place, gid_t group) {
    return place.holding.group == group || (place.holding.acl && place.holding.acl->names_group(group)) ||
           (place.default_acl && place.default_acl->names_group(group));
}

}  // namespace
}  // namespace access_cpp

std::vector<AclEntry> acl_entries(const std::string& bytes) {
    using access_cpp::little_endian;
    std::vector<AclEntry> out;
    out.reserve(bytes.size() / 8);
    for (std::size_t at = 4; at + 8 <= bytes.size(); at += 8) {
        out.push_back({static_cast<std::uint16_t>(little_endian(bytes, at, 2)),
                       static_cast<std::uint16_t>(little_endian(bytes, at + 2, 2)), little_endian(bytes, at + 4, 4)});
    }
    return out;
}

Acl::Kept::Kept(std::string kept) : bytes(std::move(kept)), entries(acl_entries(bytes)), hash(std::hash<std::string>{}(bytes)) {
    for (const AclEntry& e : entries) {
        const unsigned bits = e.permissions & 7U;
        switch (e.tag) {
        case acl_tag::mask:
            index.mask = bits;
            break;
        case acl_tag::group:
            index.owning = bits;
            break;
        case acl_tag::other:
            index.other = bits;
            break;
        case acl_tag::user:
            index.users.emplace_back(e.id, bits);
            break;
        case acl_tag::named_group:
            index.groups.emplace_back(e.id, bits);
            break;
        default:
            break;
        }
    }
    // The kernel keeps them in order already: sorted only where they are not.
    if (!std::is_sorted(index.users.begin(), index.users.end())) std::sort(index.users.begin(), index.users.end());
    if (!std::is_sorted(index.groups.begin(), index.groups.end())) std::sort(index.groups.begin(), index.groups.end());
}

std::string acl_bytes(const std::vector<AclEntry>& entries) {
    using access_cpp::put_little_endian;
    std::string out;
    out.reserve(4 + 8 * entries.size());
    put_little_endian(out, 2, 4);  // the form's version
    for (const AclEntry& e : entries) {
        put_little_endian(out, e.tag, 2);
        put_little_endian(out, e.permissions, 2);
        put_little_endian(out, e.id, 4);
    }
    return out;
}

Acl Acl::class_bits_added(mode_t bits) const {
    using access_cpp::little_endian;
    const bool masked = std::any_of(entries().begin(), entries().end(), [](const AclEntry& e) { return e.tag == acl_tag::mask; });
    const auto added = [&](const AclEntry& e) {
        std::uint16_t out = 0;
        if (e.tag == acl_tag::owner) out |= (bits >> 6) & 7;
        if (e.tag == (masked ? acl_tag::mask : acl_tag::group)) out |= (bits >> 3) & 7;
        if (e.tag == acl_tag::other) out |= bits & 7;
        return out;
    };
    // Bytes in the form acl_bytes() writes are patched where an entry's
    // bits change, and the index with them, so a step weighed on an ACL of
    // hundreds of entries neither decodes nor sorts them again; any other
    // form is written anew in that one.
    const bool written_so = bytes().size() == 4 + 8 * entries().size() && little_endian(bytes(), 0, 4) == 2;
    if (!written_so) {
        std::vector<AclEntry> changed = entries();
        for (AclEntry& e : changed) e.permissions |= added(e);
        return Acl(acl_bytes(changed));
    }
    std::shared_ptr<Kept> out;
    for (std::size_t k = 0; k < entries().size(); ++k) {
        const AclEntry& e = entries()[k];
        const auto permissions = static_cast<std::uint16_t>(e.permissions | added(e));
        if (permissions == e.permissions) continue;
        if (!out) out = std::make_shared<Kept>(*kept_);
        out->entries[k].permissions = permissions;
        // Bits of a class (7 at most) never reach the field's second byte.
        out->bytes[4 + 8 * k + 2] = static_cast<char>(permissions & 0xFF);
    }
    if (!out) return *this;
    // The index as Kept's constructor makes it: of each class, the last entry.
    for (const AclEntry& e : out->entries) {
        if (e.tag == acl_tag::mask) out->index.mask = e.permissions & 7U;
        if (e.tag == acl_tag::group) out->index.owning = e.permissions & 7U;
        if (e.tag == acl_tag::other) out->index.other = e.permissions & 7U;
    }
    out->hash = std::hash<std::string>{}(out->bytes);
#ifndef NDEBUG
    const Acl decoded(out->bytes);
    TAVROLIN_ASSERT(decoded.index().mask == out->index.mask && decoded.index().owning == out->index.owning &&
                        decoded.index().other == out->index.other && decoded.index().users == out->index.users &&
                        decoded.index().groups == out->index.groups && decoded.hash() == out->hash,
                    "an ACL patched by chmod differs from its bytes decoded");
#endif
    return Acl(std::shared_ptr<const Kept>(std::move(out)));
}

Holding bits_added(Holding holding, mode_t bits) {
    holding.mode |= bits;
    // With an ACL, chmod sets the owner's entry, the mask (or, without one,
    // the owning group's entry) and the others' entry from the mode.
    if (holding.acl) holding.acl = holding.acl->class_bits_added(bits);
    return holding;
}

// The superuser reads and writes anything, and searches any folder and
// executes any file that some execute bit is set on. The owner has its
// class bits, whatever the ACL says. The ACL is looked at only where the
// mode's group bits (with an ACL, its mask) grant anything: under an empty
// mask the kernel skips it. Else a named user's entry under the mask, then
// the group entries that match: one granting all of `want` under the mask
// lets it, one matching denies; else the others' entry.
bool allowed(const Someone& who, const Holding& holding, unsigned want, bool folder) {
    if (who.uid == 0) return (judgement::superusers(holding, folder) & want) == want;
    bool granted = false;
    judgement::granted_sets(who, holding, [&](unsigned bits) { granted = granted || (bits & want) == want; });
    return granted;
}

Place& place_at(Facts& facts, At at) { return at == the_file ? *facts.file : facts.way[at]; }
const Place& place_at(const Facts& facts, At at) { return at == the_file ? *facts.file : facts.way[at]; }

Person person_in(const Facts& facts, uid_t uid) {
    if (uid == facts.writer.uid) return {uid, true, facts.writer.groups};
    if (uid == 0) return {0, true, {}};
    for (const Person& p : facts.people) {
        if (p.uid == uid) return p;
    }
    return {uid, false, {}};
}

bool reaches(const Someone& who, const Facts& facts, At at) {
    const std::size_t above = at == the_file ? facts.way.size() : at;
    std::size_t k = 0;
    for (const Place& folder : facts.way) {
        if (k++ >= above) break;
        if (!allowed(who, folder.holding, judgement::may_search, true)) return false;
    }
    return true;
}

bool may_replace(const Someone& who, const Facts& facts, At at) {
    if (at == the_file ? !facts.file : at == 0 || at >= facts.way.size()) return false;
    const At holder = at == the_file ? last_folder(facts) : at - 1;
    const Place& folder = facts.way[holder];
    const Place& entry = place_at(facts, at);
    // The kernel takes away no append-only or immutable entry, and renames
    // or removes none of a folder so flagged, whoever asks.
    if (judgement::save_refused(entry.flags) || judgement::save_refused(folder.flags)) return false;
    // Write and search asked at once, as one check of the folder: with an
    // ACL, one entry that matches must grant both, not one each.
    if (!reaches(who, facts, holder) ||
        !allowed(who, folder.holding, judgement::may_write | judgement::may_search, true)) {
        return false;
    }
    // A sticky folder's entry is renamed over or removed only by its
    // owner, the folder's owner or the superuser.
    return (folder.holding.mode & S_ISVTX) == 0 || who.uid == 0 || who.uid == entry.holding.owner ||
           who.uid == folder.holding.owner;
}

bool may_replace_on_the_way(const Someone& who, const Facts& facts, At at, bool and_the_place) {
    if (at == the_file ? !facts.file : at == 0 || at >= facts.way.size()) return false;
    const std::size_t place = at == the_file ? facts.way.size() : at;
    const std::size_t last = and_the_place ? place : place - 1;
    bool found = false;
    // Entry k stands in folder k - 1, which `who` reached through every
    // folder above it, each searched as the walk went past it.
    for (std::size_t k = 1; k <= last; ++k) {
        const Place& folder = facts.way[k - 1];
        const Place& entry = k == facts.way.size() ? *facts.file : facts.way[k];
        if (!judgement::save_refused(entry.flags) && !judgement::save_refused(folder.flags) &&
            allowed(who, folder.holding, judgement::may_write | judgement::may_search, true) &&
            ((folder.holding.mode & S_ISVTX) == 0 || who.uid == 0 || who.uid == entry.holding.owner ||
             who.uid == folder.holding.owner)) {
            found = true;
            break;
        }
        if (!allowed(who, folder.holding, judgement::may_search, true)) break;
    }
    // Debug builds: the walk is may_replace() at each folder, asked of ways
    // short enough that asking each folder again (the square of the depth)
    // leaves the deep ways' tests their time.
    if (RECHECK_MEMO_HITS && facts.way.size() <= 128) {
        bool plainly = false;
        for (std::size_t k = 1; k <= last; ++k) {
            plainly = plainly || may_replace(who, facts, k == facts.way.size() ? the_file : static_cast<At>(k));
        }
        TAVROLIN_ASSERT(found == plainly, "one walk down the way and may_replace() at each of its folders differ");
    }
    return found;
}

unsigned place_access(const Someone& who, const Place& place, bool folder) {
    return judgement::place_bits(who, place, folder);
}

// A place's flags too: what the kernel answers of a flagged place is the
// flag's as much as its permissions'.
bool same_access(const Place& a, const Place& b) {
    return a.holding == b.holding && a.flags == b.flags && a.flags_known == b.flags_known;
}

unsigned own_access(const Someone& who, const Place& place, bool folder) {
    return judgement::place_bits(who, place, folder);
}

std::vector<unsigned> reached_row(std::vector<unsigned> row, std::size_t folders) {
    bool reached = true;
    for (std::size_t k = 0; k < row.size(); ++k) {
        const unsigned bits = row[k];
        if (!reached) row[k] = 0U;
        if (k < folders) reached = reached && (bits & judgement::may_search) != 0;
    }
    return row;
}

Access access_of(const std::vector<Someone>& parties, const Facts& facts) {
    Access out;
    out.reserve(parties.size());
    for (std::size_t p = 0; p < parties.size(); ++p) {
        const Someone& who = p == 0 ? facts.writer : parties[p];
        std::vector<unsigned> row;
        row.reserve(facts.way.size() + 1);
        for (const Place& place : facts.way) row.push_back(place_access(who, place, true));
        if (facts.file) row.push_back(place_access(who, *facts.file, false));
        out.push_back(reached_row(std::move(row), facts.way.size()));
    }
    return out;
}

bool private_group(const Facts& facts, gid_t group) { return facts.private_groups.has(group); }

bool may_name(const Facts& facts, gid_t group, At at) {
    using access_cpp::shares;
    if (group == 0 || group < facts.first_users_group) return false;
    // Whether the place shares it first: a lab lists a user's own group
    // for each of its thousand accounts.
    const bool shared = at == the_file       ? shares(facts.folder(), group)
                        : at >= facts.way.size() ? false
                                                 : shares(facts.way[at], group) || (at > 0 && shares(facts.way[at - 1], group));
    return shared && !private_group(facts, group);
}

}  // namespace tavrolin::core::files
