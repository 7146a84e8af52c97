#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <linux/fs.h>
#include <sys/stat.h>

#include "core/assert.hpp"
#include "core/files/model.hpp"

// A save judged from the facts read of every folder of its way and of the
// file it replaces, by the kernel's own rules and the write path's, and a
// remedy's steps judged by the same function once they are applied: the
// refusal, the remedy weighed and its check cannot drift apart.

namespace tavrolin::core::files {
namespace judgement_cpp {
namespace {

constexpr unsigned may_read = 4, may_write = 2, may_search = 1;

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

// The sets of bits the kernel's permission check may grant `who` (not the
// superuser) on `holding`, each passed to `grant`; a want is granted where
// one set holds all of it (acl_permission_check, posix_acl_permission):
// the owner's class; with an ACL that the mode's group bits leave in
// force, a named user's entry, else each matching group entry under the
// mask (any matching keeps the others' out), else the others' entry;
// without one, the group's or the others' class.
template <class Grant>
void granted_sets(const Someone& who, const Holding& holding, Grant grant) {
    const mode_t mode = holding.mode;
    if (who.uid == holding.owner) return grant((mode >> 6) & 7U);
    if (holding.acl && (mode & S_IRWXG) != 0) {
        const Acl::Index& acl = holding.acl->index();
        const auto user = std::lower_bound(acl.users.begin(), acl.users.end(), std::make_pair(who.uid, 0U));
        if (user != acl.users.end() && user->first == who.uid) return grant(user->second & acl.mask);
        bool matched = false;
        if (acl.owning && who.in(holding.group)) {
            matched = true;
            grant(*acl.owning & acl.mask);
        }
        for (const gid_t g : who.groups) {
            const auto entry = std::lower_bound(acl.groups.begin(), acl.groups.end(), std::make_pair(g, 0U));
            if (entry == acl.groups.end() || entry->first != g) continue;
            matched = true;
            grant(entry->second & acl.mask);
        }
        if (matched) return;
        if (acl.other) return grant(*acl.other);
    }
    grant((who.in(holding.group) ? mode >> 3 : mode) & 7U);
}

// The superuser's: everything but a file's execute, which needs one of its
// execute bits.
unsigned superusers(const Holding& holding, bool folder) {
    return may_read | may_write | (folder || (holding.mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 ? may_search : 0U);
}

// The read, write and search bits `who` has, each asked alone as allowed()
// grants it, found in one look at the holding.
unsigned each_bit(const Someone& who, const Holding& holding, bool folder) {
    unsigned out = 0;
    if (who.uid == 0) {
        out = superusers(holding, folder);
    } else {
        granted_sets(who, holding, [&](unsigned bits) { out |= bits; });
    }
    // A file's search bit is its execute bit, which no save here changes.
    return folder ? out : out & ~may_search;
}

// The flags as the kernel applies them, to everyone, the superuser too,
// before it asks the permissions (EPERM). An immutable place refuses its
// write check itself: no file opened for writing, no entry made in a
// folder. An append-only one refuses what a save does there besides: a
// file opened for writing without O_APPEND, a folder's entry renamed or
// removed (an entry may still be made in it).
bool write_check_refused(int flags) { return (flags & FS_IMMUTABLE_FL) != 0; }
bool save_refused(int flags) { return write_check_refused(flags) || (flags & FS_APPEND_FL) != 0; }

// What `who` may do with `place` (its search as its own bits give it,
// whatever the folders above say), its write a save's.
unsigned place_bits(const Someone& who, const Place& place, bool folder) {
    const unsigned bits = each_bit(who, place.holding, folder);
    return save_refused(place.flags) ? bits & ~may_write : bits;
}

// Whether `who`'s write of a place so held is one its owner gave by name:
// as its owner, by a named user's entry, or as a member of a group a
// remedy could name (its group's bits, or a group's entry). Not the
// others' class, nor a group of the system's that holds every account: a
// flag cleared there opens the place to all.
bool write_given_by_name(const Someone& who, const Holding& holding, const Facts& facts) {
    const auto nameable = [&](gid_t group) {
        return group != 0 && group >= facts.first_users_group && !private_group(facts, group);
    };
    const mode_t mode = holding.mode;
    if (who.uid == holding.owner) return (mode & S_IWUSR) != 0;
    if (holding.acl && (mode & S_IRWXG) != 0) {
        const Acl::Index& acl = holding.acl->index();
        const auto user = std::lower_bound(acl.users.begin(), acl.users.end(), std::make_pair(who.uid, 0U));
        if (user != acl.users.end() && user->first == who.uid) return (user->second & acl.mask & may_write) != 0;
        bool given = false;
        if (acl.owning && who.in(holding.group)) given = (*acl.owning & acl.mask & may_write) != 0 && nameable(holding.group);
        for (const gid_t g : who.groups) {
            const auto entry = std::lower_bound(acl.groups.begin(), acl.groups.end(), std::make_pair(g, 0U));
            if (entry == acl.groups.end() || entry->first != g) continue;
            given = given || ((entry->second & acl.mask & may_write) != 0 && nameable(g));
        }
        return given;
    }
    return who.in(holding.group) && (mode & S_IWGRP) != 0 && nameable(holding.group);
}

bool listed_in(const std::vector<gid_t>& groups, gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

void add_group(std::vector<gid_t>& groups, gid_t group) {
    if (!listed_in(groups, group)) groups.push_back(group);
}

// Every group the facts and `steps` name: the groups of the way's folders
// and of the file, those their ACLs name, and those the steps give or join.
std::vector<gid_t> groups_named(const Facts& facts, const std::vector<Step>& steps) {
    std::vector<gid_t> out;
    const auto of = [&](const Place& place) {
        add_group(out, place.holding.group);
        if (!place.holding.acl) return;
        for (const AclEntry& e : place.holding.acl->entries()) {
            if (e.tag == acl_tag::named_group) add_group(out, static_cast<gid_t>(e.id));
        }
    };
    for (const Place& place : facts.way) of(place);
    if (facts.file) of(*facts.file);
    for (const Step& step : steps) {
        const bool names = step.kind == Step::Kind::join || step.kind == Step::Kind::change_group ||
                           (step.kind == Step::Kind::add_entry && step.for_group);
        if (names) add_group(out, step.group);
    }
    return out;
}

// Every user the facts name by number: the owners, and the users ACLs name.
std::vector<uid_t> users_named(const Facts& facts) {
    std::vector<uid_t> out;
    const auto of = [&](const Place& place) {
        out.push_back(place.holding.owner);
        if (!place.holding.acl) return;
        for (const AclEntry& e : place.holding.acl->entries()) {
            if (e.tag == acl_tag::user) out.push_back(static_cast<uid_t>(e.id));
        }
    };
    for (const Place& place : facts.way) of(place);
    if (facts.file) of(*facts.file);
    return out;
}

// A user the facts name by none of its numbers: one of the others.
uid_t unnamed_user(const Facts& facts, const std::vector<Someone>& named) {
    uid_t candidate = 0x7FFFFFF0u;
    const std::vector<uid_t> users = users_named(facts);
    const auto taken = [&](uid_t uid) {
        if (uid == facts.writer.uid || std::find(users.begin(), users.end(), uid) != users.end()) return true;
        return std::any_of(named.begin(), named.end(), [&](const Someone& s) { return s.uid == uid; });
    };
    while (taken(candidate)) --candidate;
    return candidate;
}

// The facts once the file is replaced by `saver`'s new file: the earlier
// owner kept where the saver may give it (its own file, or the superuser's
// save), else the saver's; group, mode and ACL kept.
Facts saved_by(Facts facts, uid_t saver) {
    if (facts.file && saver != 0) facts.file->holding.owner = saver;
    return facts;
}

// The groups a process of `uid` has, as the facts hold them.
Someone as_someone(const Person& person) { return {person.uid, person.groups}; }

// Whether `place` shares `group` already: its group, or one its access or
// default ACL names.
bool shares(const Place& place, gid_t group) {
    return place.holding.group == group || (place.holding.acl && place.holding.acl->names_group(group)) ||
           (place.default_acl && place.default_acl->names_group(group));
}

// The group a step names, as `before` finds it: the group joined or given,
// the group an entry names, and, for bits of the group class or the
// set-group-ID bit, the place's own group it opens the place (or what is
// made there later) to.
std::optional<gid_t> group_named_by(const Step& step, const Facts& before) {
    switch (step.kind) {
    case Step::Kind::join:
    case Step::Kind::change_group:
        return step.group;
    case Step::Kind::add_entry:
        if (step.for_group) return step.group;
        return std::nullopt;
    case Step::Kind::add_bits:
        if ((step.bits & (S_IRWXG | S_ISGID)) == 0) return std::nullopt;
        if (step.at != the_file ? step.at >= before.way.size() : !before.file) return std::nullopt;
        return place_at(before, step.at).holding.group;
    default:
        return std::nullopt;
    }
}

// A place a step opens to a group's members, and that group.
struct Opened {
    At at = the_file;
    gid_t group = 0;
};

// Every place the steps of `trace` open to a group: by the group's bits,
// to the group the place has as they are added; by a group's entry or a
// change of group, to that group.
std::vector<Opened> openings(const Trace& trace) {
    std::vector<Opened> out;
    for (std::size_t k = 0; k < trace.steps.size() && k < trace.moments.size(); ++k) {
        const Step& step = trace.steps[k];
        const bool opens = step.kind == Step::Kind::change_group || (step.kind == Step::Kind::add_entry && step.for_group) ||
                           (step.kind == Step::Kind::add_bits && (step.bits & S_IRWXG) != 0);
        if (!opens) continue;
        if (const std::optional<gid_t> group = group_named_by(step, trace.moments[k])) out.push_back({step.at, *group});
    }
    return out;
}

// Whether every entry of `trace` beside the places its steps act on is
// as it was, and none is new. A place a step acts on is known by the file
// its entry held before, so another name of it (a hard link) is that place
// too: what a step does to the file, it does to it. No step makes a place
// that was not there.
bool beside_unchanged(const Trace& trace) {
    const Facts& first = trace.moments.front();
    const auto named = [&](const std::string& path) {
        return std::any_of(trace.steps.begin(), trace.steps.end(), [&](const Step& step) {
            const Place* place = step.at == the_file ? (first.file ? &*first.file : nullptr)
                                 : step.at < first.way.size() ? &first.way[step.at]
                                                              : nullptr;
            return place != nullptr && (place->path == path || place->real == path);
        });
    };
    const auto same_file_as_named = [&](const Beside& e) {
        return std::any_of(trace.beside_before.begin(), trace.beside_before.end(),
                           [&](const Beside& o) { return o.inode == e.inode && named(o.path); });
    };
    const auto kept = [&](const std::vector<Beside>& from, const std::vector<Beside>& in, bool before) {
        return std::all_of(from.begin(), from.end(), [&](const Beside& e) {
            if (before && same_file_as_named(e)) return true;
            const auto found = std::find_if(in.begin(), in.end(), [&](const Beside& o) { return o.path == e.path; });
            return found != in.end() && (!before || *found == e);
        });
    };
    return kept(trace.beside_before, trace.beside_after, true) && kept(trace.beside_after, trace.beside_before, false);
}

}  // namespace
}  // namespace judgement_cpp

std::vector<AclEntry> acl_entries(const std::string& bytes) {
    using judgement_cpp::little_endian;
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
    std::sort(index.users.begin(), index.users.end());
    std::sort(index.groups.begin(), index.groups.end());
}

std::string acl_bytes(const std::vector<AclEntry>& entries) {
    using judgement_cpp::put_little_endian;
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

Holding bits_added(Holding holding, mode_t bits) {
    holding.mode |= bits;
    if (!holding.acl) return holding;
    // With an ACL, chmod sets the owner's entry, the mask (or, without one,
    // the owning group's entry) and the others' entry from the mode.
    std::vector<AclEntry> entries = holding.acl->entries();
    const bool masked = std::any_of(entries.begin(), entries.end(), [](const AclEntry& e) { return e.tag == acl_tag::mask; });
    for (AclEntry& e : entries) {
        if (e.tag == acl_tag::owner) e.permissions |= (bits >> 6) & 7;
        if (e.tag == (masked ? acl_tag::mask : acl_tag::group)) e.permissions |= (bits >> 3) & 7;
        if (e.tag == acl_tag::other) e.permissions |= bits & 7;
    }
    holding.acl = acl_bytes(entries);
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
    if (who.uid == 0) return (judgement_cpp::superusers(holding, folder) & want) == want;
    bool granted = false;
    judgement_cpp::granted_sets(who, holding, [&](unsigned bits) { granted = granted || (bits & want) == want; });
    return granted;
}

Facts as_saver(const Facts& facts, uid_t uid) {
    if (uid == facts.writer.uid) return facts;
    Facts out = facts;
    const Person saver = person_in(facts, uid);
    // The writer is one of the others now, judged as every account is, by
    // the groups the system gives it at login.
    if (facts.writer.uid != 0) out.people.push_back({facts.writer.uid, true, facts.at_login});
    out.writer = {uid, saver.groups};
    out.at_login = saver.groups;
    return out;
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
    for (std::size_t k = 0; k < above && k < facts.way.size(); ++k) {
        if (!allowed(who, facts.way[k].holding, judgement_cpp::may_search, true)) return false;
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
    if (judgement_cpp::save_refused(entry.flags) || judgement_cpp::save_refused(folder.flags)) return false;
    // Write and search asked at once, as one check of the folder: with an
    // ACL, one entry that matches must grant both, not one each.
    if (!reaches(who, facts, holder) ||
        !allowed(who, folder.holding, judgement_cpp::may_write | judgement_cpp::may_search, true)) {
        return false;
    }
    // A sticky folder's entry is renamed over or removed only by its
    // owner, the folder's owner or the superuser.
    return (folder.holding.mode & S_ISVTX) == 0 || who.uid == 0 || who.uid == entry.holding.owner ||
           who.uid == folder.holding.owner;
}

std::vector<Met> judged(const Facts& facts) {
    using namespace judgement_cpp;
    const Someone& writer = facts.writer;
    const Holding& folder = facts.folder().holding;
    const At last = last_folder(facts);
    std::vector<Met> found;
    const auto note = [&](Obstacle obstacle, bool met, At at = the_file) {
        if (met) found.push_back({obstacle, at});
    };
    const Holding* file = facts.file && facts.aim == Aim::save ? &facts.file->holding : nullptr;
    note(Obstacle::file_flagged, file != nullptr && save_refused(facts.file->flags));
    // A flagged folder is entered like any other: it keeps out only what is
    // renamed into it or removed from it, and an append-only one takes a
    // new folder too.
    const int flags = facts.folder().flags;
    const bool refusing = facts.aim == Aim::make_folder ? write_check_refused(flags)
                          : facts.aim == Aim::enter     ? false
                                                        : save_refused(flags);
    note(Obstacle::folder_flagged, refusing, last);
    if (file != nullptr && (folder.mode & S_ISVTX) != 0 && file->owner != writer.uid) {
        // As sticky_keeps: a rename over another's entry, and a write to
        // another's file in a folder others may write too.
        const bool replacing = writer.uid != 0 && folder.owner != writer.uid;
        const bool opened = (folder.mode & (S_IWGRP | S_IWOTH)) != 0 && file->owner != folder.owner;
        note(Obstacle::sticky, replacing || opened);
    }
    note(Obstacle::more_names, file != nullptr && facts.names > 1);
    if (file != nullptr && writer.uid != 0) {
        note(Obstacle::mode_lost, (file->mode & S_ISGID) != 0 && !writer.in(file->group));
        // A new file takes the folder's group where it is set-group-ID, else
        // the writer's own; another only where the writer is in it.
        const gid_t made = (folder.mode & S_ISGID) != 0 ? folder.group
                           : writer.groups.empty()      ? gid_t{0}
                                                        : writer.groups.front();
        note(Obstacle::group_not_given, made != file->group && !writer.in(file->group));
        if (file->owner != writer.uid) {
            // What the writer is given by the replacement is judged once it
            // may write the file: until then its write is what keeps it out.
            const Holding after{writer.uid, file->group, file->mode, file->acl};
            const Someone owner = as_someone(person_in(facts, file->owner));
            const auto both = [&](const Someone& s, const Holding& h) { return each_bit(s, h, false); };
            const bool writes = allowed(writer, *file, may_write, false);
            note(Obstacle::rights_changed,
                 both(owner, *file) != both(owner, after) || (writes && both(writer, *file) != both(writer, after)));
        }
    }
    note(Obstacle::file_closed, file != nullptr && !allowed(writer, *file, may_write, false));
    const unsigned wanted = facts.aim == Aim::enter ? may_search : may_write | may_search;
    note(Obstacle::folder_closed, !allowed(writer, folder, wanted, true), last);
    if (facts.aim == Aim::make_folder && writer.uid != 0) {
        // Every folder the save makes is its writer's, given its owner's
        // rights by this folder's default ACL (which the folders made in it
        // inherit), else by the umask; without write and search, nothing
        // could be made or written in it, so none is made.
        note(Obstacle::made_closed, (made_owner_bits(facts) & (may_write | may_search)) != (may_write | may_search),
             last);
    }
    for (At k = 0; k < last; ++k) {
        note(Obstacle::way_closed, !allowed(writer, facts.way[k].holding, may_search, true), k);
    }
    return found;
}

unsigned made_owner_bits(const std::optional<Acl>& inherited, mode_t umask) {
    if (inherited) {
        for (const AclEntry& e : inherited->entries()) {
            if (e.tag == acl_tag::owner) return e.permissions & 7U;
        }
    }
    return ((0777U & ~static_cast<unsigned>(umask)) >> 6) & 7U;
}

std::vector<Someone> parties(const Facts& facts, const std::vector<Step>& steps) {
    using namespace judgement_cpp;
    std::vector<Someone> out{facts.writer};
    const auto known = [&](uid_t uid) {
        return uid == 0 || std::any_of(out.begin(), out.end(), [&](const Someone& s) { return s.uid == uid; });
    };
    for (const uid_t uid : users_named(facts)) {
        if (!known(uid)) out.push_back(as_someone(person_in(facts, uid)));
    }
    // An account no place names by its number is met by the kernel through
    // the groups named alone: one stands for every account in the same of
    // them, however many a lab's groups list.
    const std::vector<gid_t> groups = groups_named(facts, steps);
    std::vector<std::vector<gid_t>> met_as;
    for (const Person& p : facts.people) {
        if (known(p.uid)) continue;
        std::vector<gid_t> in;
        for (const gid_t g : groups) {
            if (listed_in(p.groups, g)) in.push_back(g);
        }
        if (std::find(met_as.begin(), met_as.end(), in) != met_as.end()) continue;
        met_as.push_back(std::move(in));
        out.push_back(as_someone(p));
    }
    // A member by login group alone is listed in no group's entry: one
    // stands for each group named, but one user's own, which is that
    // user's alone.
    const uid_t stranger = unnamed_user(facts, out);
    for (const gid_t group : groups) {
        if (group != 0 && !private_group(facts, group)) out.push_back({stranger, {group}});
    }
    out.push_back({stranger, {}});
    return out;
}

unsigned place_access(const Someone& who, const Place& place, bool folder) {
    return judgement_cpp::place_bits(who, place, folder);
}

// A place's flags too: what the kernel answers of a flagged place is the
// flag's as much as its permissions'.
bool same_access(const Place& a, const Place& b) {
    return a.holding == b.holding && a.flags == b.flags && a.flags_known == b.flags_known;
}

unsigned own_access(const Someone& who, const Place& place, bool folder) {
    return judgement_cpp::place_bits(who, place, folder);
}

std::vector<unsigned> reached_row(std::vector<unsigned> row, std::size_t folders) {
    bool reached = true;
    for (std::size_t k = 0; k < row.size(); ++k) {
        const unsigned bits = row[k];
        if (!reached) row[k] = 0U;
        if (k < folders) reached = reached && (bits & judgement_cpp::may_search) != 0;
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

bool private_group(const Facts& facts, gid_t group) { return judgement_cpp::listed_in(facts.private_groups, group); }

bool may_name(const Facts& facts, gid_t group, At at) {
    using judgement_cpp::shares;
    if (group == 0 || group < facts.first_users_group) return false;
    // Whether the place shares it first: a lab lists a user's own group
    // for each of its thousand accounts.
    const bool shared = at == the_file       ? shares(facts.folder(), group)
                        : at >= facts.way.size() ? false
                                                 : shares(facts.way[at], group) || (at > 0 && shares(facts.way[at - 1], group));
    return shared && !private_group(facts, group);
}

Trace predicted(const Facts& facts, const std::vector<Step>& steps, Wanted wanted) {
    Trace trace;
    trace.parties = parties(facts, steps);
    trace.steps = steps;
    trace.saver = facts.writer.uid;
    Facts state = facts;
    trace.moments.push_back(state);
    trace.access.push_back(access_of(trace.parties, state));
    for (const Step& step : steps) {
        if (!taken(state, step)) return trace;
        // What another's save leaves is its new file, judged as it was found.
        const bool saves = step.kind == Step::Kind::save_instead;
        if (saves) trace.saver = step.actor;
        trace.moments.push_back(saves ? judgement_cpp::saved_by(state, step.actor) : state);
        trace.access.push_back(access_of(trace.parties, trace.moments.back()));
    }
    if (wanted == Wanted::through) {
        trace.saved = judged(as_saver(state, trace.saver)).empty();
        if (*trace.saved) trace.after_save = access_of(trace.parties, judgement_cpp::saved_by(state, trace.saver));
    }
    return trace;
}

Unsound broken(const Trace& trace, Wanted wanted, Promise promise) {
    return broken(trace, wanted, promise, [&](std::size_t p, bool last, std::size_t k) {
        const Facts& moment = last ? trace.moments.back() : trace.moments.front();
        const bool folder = k < moment.way.size();
        return own_access(p == 0 ? moment.writer : trace.parties[p], folder ? moment.way[k] : *moment.file, folder);
    });
}

Unsound broken(const Trace& trace, Wanted wanted, Promise promise, const OwnAccess& own) {
    if (trace.access.size() != trace.moments.size() || trace.access.empty()) return Unsound::actor_cannot;
    const Access& was = trace.access.front();
    const Access& is = trace.access.back();
    return broken(trace, wanted, promise, own, [&](std::size_t p) {
        PartyRows rows;
        if (p >= was.size() || p >= is.size()) return rows;
        rows.was = &was[p];
        rows.is = &is[p];
        if (trace.after_save && p < trace.after_save->size()) rows.saved = &(*trace.after_save)[p];
        return rows;
    });
}

Unsound broken(const Trace& trace, Wanted wanted, Promise promise, const OwnAccess& own, const RowsOf& rows_of) {
    using namespace judgement_cpp;
    if (trace.moments.empty() || trace.moments.size() != trace.steps.size() + 1) return Unsound::actor_cannot;
    const Facts& first = trace.moments.front();
    const Facts& last = trace.moments.back();
    // Each step as its words say it, naming a group the place shares.
    for (std::size_t k = 0; k < trace.steps.size(); ++k) {
        const Step& step = trace.steps[k];
        if (promise.holds(Clause::each_step_does_what_it_says) &&
            !did_what_it_says(step, trace.moments[k], trace.moments[k + 1])) {
            return Unsound::step_missed;
        }
        const std::optional<gid_t> named = group_named_by(step, trace.moments[k]);
        if (promise.holds(Clause::groups_shared) && named && !may_name(trace.moments[k], *named, step.at)) {
            return Unsound::group_not_shared;
        }
    }
    // Asked to save, the saver must be one the save lets through.
    if (wanted == Wanted::through && promise.holds(Clause::let_through) && !trace.saved.value_or(false)) {
        return trace.saver == first.writer.uid ? Unsound::still_refused : Unsound::actor_cannot;
    }
    // A set-ID bit a step drops besides its aim (a chmod by one outside the
    // group, a chgrp of a file) is taken from everyone: a folder's
    // set-group-ID bit is what gives every file made there later its group.
    const bool removed = first.file && !last.file;
    if (promise.holds(Clause::set_ids_kept)) {
        constexpr mode_t set_ids = S_ISUID | S_ISGID;
        for (std::size_t k = 0; k < first.way.size() && k < last.way.size(); ++k) {
            if ((first.way[k].holding.mode & ~last.way[k].holding.mode & set_ids) != 0) return Unsound::set_id_dropped;
        }
        if (first.file && last.file && (first.file->holding.mode & ~last.file->holding.mode & set_ids) != 0) {
            return Unsound::set_id_dropped;
        }
    }
    // Beside the places the steps act on, no entry of a folder a command
    // names is written, replaced, made or removed: a name a command makes
    // on its way (a copy) is gone again, and one that was there (a copy
    // someone keeps, a link planted to a private file) is as it was.
    if (promise.holds(Clause::nothing_else_changes) && !beside_unchanged(trace)) return Unsound::beside_changed;
    // A command that acts through a link at its place is taken only where
    // nobody else may put one there between the sentence and the step:
    // else whoever may makes the actor (the superuser too) change a file
    // of the link's choosing.
    if (promise.holds(Clause::commands_closed)) {
        for (std::size_t k = 0; k < trace.steps.size(); ++k) {
            const Step& step = trace.steps[k];
            if (!follows_a_link(step.kind)) continue;
            const Facts& before = trace.moments[k];
            for (std::size_t p = 0; p < trace.parties.size(); ++p) {
                const Someone& who = p == 0 ? before.writer : trace.parties[p];
                if (who.uid != step.actor && may_replace(who, before, step.at)) return Unsound::link_followed;
            }
            // The writer may log in again before the step whenever it
            // likes, with the groups the system gives it then.
            const Someone logged_in{before.writer.uid, before.at_login};
            if (logged_in.uid != step.actor && may_replace(logged_in, before, step.at)) return Unsound::link_followed;
        }
    }
    // Nobody's read, write or search of any folder of the way or of the
    // file is taken, as a process reaches it by its path or as the place's
    // own bits grant it; only the writer, and the members of a group a step
    // opens the place (or a folder above it) to, are given any; the save
    // itself changes nobody's. The file a step removes is the writer's new
    // file after, and not compared.
    const std::vector<Opened> opened = openings(trace);
    const std::size_t places = first.way.size() + (first.file && !removed ? 1 : 0);

    // A flag cleared gives back the write the place's holding gave: to
    // those its owner named, not to every account.
    const auto cleared = [&](At at) {
        for (std::size_t k = 0; k < trace.steps.size(); ++k) {
            if (trace.steps[k].kind == Step::Kind::clear_flags && trace.steps[k].at == at) return true;
        }
        return false;
    };
    for (std::size_t p = 0; p < trace.parties.size(); ++p) {
        const PartyRows rows = rows_of(p);
        if (rows.was == nullptr || rows.is == nullptr) break;
        const std::vector<unsigned>& was = *rows.was;
        const std::vector<unsigned>& is = *rows.is;
        const Someone& before = p == 0 ? first.writer : trace.parties[p];
        const Someone& after = p == 0 ? last.writer : trace.parties[p];
        const auto may_gain = [&](std::size_t k, unsigned gained) {
            const At at = k < first.way.size() ? static_cast<At>(k) : the_file;
            const bool unflagged = (gained & ~may_write) == 0 && cleared(at) &&
                                   write_given_by_name(before, place_at(first, at).holding, first);
            return p == 0 || unflagged || std::any_of(opened.begin(), opened.end(), [&](const Opened& o) {
                       const bool here_or_above = o.at == at || (o.at != the_file && (at == the_file || o.at < at));
                       return here_or_above && o.group != 0 && after.in(o.group);
                   });
        };
        for (std::size_t k = 0; k < places && k < was.size() && k < is.size() && !rows.alike; ++k) {
            const unsigned own_was = own(p, false, k), own_is = own(p, true, k);
            const unsigned lost = (was[k] & ~is[k]) | (own_was & ~own_is);
            const unsigned gained = (is[k] & ~was[k]) | (own_is & ~own_was);
            if (lost != 0 && promise.holds(Clause::nobody_loses)) return Unsound::access_changed;
            if (gained != 0 && !may_gain(k, gained) && promise.holds(Clause::gains_only_opened)) {
                return Unsound::access_changed;
            }
        }
        if (rows.saved != nullptr && !removed && promise.holds(Clause::the_save_changes_nothing)) {
            const std::vector<unsigned>& saved = *rows.saved;
            for (std::size_t k = 0; k < saved.size() && k < is.size(); ++k) {
                if (saved[k] != is[k]) return Unsound::access_changed;
            }
        }
    }
    return Unsound::none;
}

Unsound checked(const Facts& facts, const std::vector<Step>& steps, Wanted wanted, Promise promise) {
    return broken(predicted(facts, steps, wanted), wanted, promise);
}

bool model_agrees(const Facts& facts, const KernelSays& kernel) {
    using namespace judgement_cpp;
    const Someone& writer = facts.writer;
    for (std::size_t k = 0; k < kernel.search.size() && k < facts.way.size(); ++k) {
        const auto at = static_cast<At>(k);
        const bool model = reaches(writer, facts, at) && allowed(writer, facts.way[k].holding, may_search, true);
        if (kernel.search[k] && model != *kernel.search[k]) return false;
    }
    // access(2) asks the write check alone, which an immutable place
    // refuses; flags not read may be why it refuses.
    const auto agrees = [&](const Place& place, unsigned wanted, bool folder, bool kernel_lets) {
        const bool may = reaches(writer, facts, folder ? last_folder(facts) : the_file) &&
                         allowed(writer, place.holding, wanted, folder);
        const bool refused = (wanted & may_write) != 0 && write_check_refused(place.flags);
        if (!place.flags_known && !kernel_lets && (wanted & may_write) != 0) return true;
        return (may && !refused) == kernel_lets;
    };
    const unsigned wanted = facts.aim == Aim::enter ? may_search : may_write | may_search;
    if (kernel.folder && !agrees(facts.folder(), wanted, true, *kernel.folder)) return false;
    if (kernel.file && facts.file && !agrees(*facts.file, may_write, false, *kernel.file)) return false;
    return true;
}

struct PlansJudged::Kept {
    struct SomeoneHash {
        std::size_t operator()(const Someone& who) const {
            std::size_t out = std::hash<std::uint64_t>{}(who.uid);
            for (const gid_t g : who.groups) out = (out ^ g) * 1099511628211ULL;
            return out;
        }
    };
    // What a party may do at each place of the start by the place alone:
    // the way's folders, then the file.
    struct StartRow {
        std::vector<unsigned> access;   // place_access()
        std::vector<unsigned> own;      // own_access()
        std::vector<unsigned> reached;  // access_of()'s row: `access`, nothing past a folder it may not search
    };

    Facts start;
    // The parties every plan names, whatever its steps: the writer, then
    // each account the places name; with the superuser, their numbers.
    std::vector<Someone> named;
    std::unordered_set<uid_t> named_uids;
    std::unordered_set<uid_t> users_named;
    // Every group the start names, in the order parties() weighs them, and
    // each account's among them by their place in that order.
    std::vector<gid_t> groups;
    std::unordered_map<gid_t, std::uint32_t> group_index;
    std::vector<std::vector<std::uint32_t>> in_groups;
    std::unordered_set<gid_t> private_groups;
    // The parties of a plan whose steps name no group the start does not.
    std::optional<std::vector<Someone>> plain_parties;
    // Each plan judged, by its steps, what it was wanted for and the promise:
    // each round of the search, one bound deeper, weighs again the plans of
    // the rounds before.
    std::unordered_map<std::string, Unsound> verdicts;
    // Node-based: a row found stays where it is as others are added.
    std::unordered_map<Someone, StartRow, SomeoneHash> rows;

    std::vector<char> kept_at(const Facts& moment) const;
    std::vector<unsigned> row_at(const Facts& moment, const std::vector<char>& kept, const Someone& who,
                                 const StartRow& row) const;
    Trace traced(const std::vector<Step>& steps, Wanted wanted, bool with_access, Facts& last,
                 const std::function<std::vector<Someone>()>& parties_of);

    const StartRow& row_of(const Someone& who) {
        const auto [at, fresh] = rows.try_emplace(who);
        if (fresh) {
            StartRow& row = at->second;
            for (const Place& place : start.way) {
                row.access.push_back(place_access(who, place, true));
                row.own.push_back(own_access(who, place, true));
            }
            if (start.file) {
                row.access.push_back(place_access(who, *start.file, false));
                row.own.push_back(own_access(who, *start.file, false));
            }
            row.reached = reached_row(row.access, start.way.size());
        }
        return at->second;
    }
};

PlansJudged::PlansJudged(const Facts& start) : kept_(std::make_unique<Kept>()) {
    using namespace judgement_cpp;
    Kept& k = *kept_;
    k.start = start;
    k.named.push_back(start.writer);
    k.named_uids = {0, start.writer.uid};
    const std::vector<uid_t> users = users_named(start);
    k.users_named.insert(users.begin(), users.end());
    for (const uid_t uid : users) {
        if (k.named_uids.insert(uid).second) k.named.push_back(as_someone(person_in(start, uid)));
    }
    k.groups = groups_named(start, {});
    for (std::uint32_t g = 0; g < k.groups.size(); ++g) k.group_index.emplace(k.groups[g], g);
    for (const Person& person : start.people) {
        std::vector<std::uint32_t> in;
        for (const gid_t g : person.groups) {
            if (const auto at = k.group_index.find(g); at != k.group_index.end()) in.push_back(at->second);
        }
        std::sort(in.begin(), in.end());
        in.erase(std::unique(in.begin(), in.end()), in.end());
        k.in_groups.push_back(std::move(in));
    }
    k.private_groups.insert(start.private_groups.begin(), start.private_groups.end());
}

PlansJudged::~PlansJudged() = default;

const Facts& PlansJudged::start() const { return kept_->start; }

std::vector<Someone> PlansJudged::parties(const std::vector<Step>& steps) {
    using namespace judgement_cpp;
    Kept& k = *kept_;
    // The groups the steps name beyond the start's, in the order they name them.
    std::vector<gid_t> more;
    for (const Step& step : steps) {
        const bool names = step.kind == Step::Kind::join || step.kind == Step::Kind::change_group ||
                           (step.kind == Step::Kind::add_entry && step.for_group);
        if (names && k.group_index.count(step.group) == 0 && !listed_in(more, step.group)) more.push_back(step.group);
    }
    if (more.empty() && k.plain_parties) return *k.plain_parties;
    std::vector<Someone> out = k.named;
    std::unordered_set<uid_t> classed;
    const auto known = [&](uid_t uid) { return k.named_uids.count(uid) != 0 || classed.count(uid) != 0; };
    std::set<std::vector<std::uint32_t>> met_as;
    std::size_t i = 0;
    for (const Person& person : k.start.people) {
        const std::vector<std::uint32_t>& in_start = k.in_groups[i++];
        if (known(person.uid)) continue;
        std::vector<std::uint32_t> in = in_start;
        for (std::size_t m = 0; m < more.size(); ++m) {
            if (listed_in(person.groups, more[m])) in.push_back(static_cast<std::uint32_t>(k.groups.size() + m));
        }
        if (!met_as.insert(std::move(in)).second) continue;
        classed.insert(person.uid);
        out.push_back(as_someone(person));
    }
    uid_t stranger = 0x7FFFFFF0u;
    while (stranger == k.start.writer.uid || k.users_named.count(stranger) != 0 || known(stranger)) --stranger;
    for (const std::vector<gid_t>* groups : {&k.groups, &more}) {
        for (const gid_t group : *groups) {
            if (group != 0 && k.private_groups.count(group) == 0) out.push_back({stranger, {group}});
        }
    }
    out.push_back({stranger, {}});
    if (more.empty()) k.plain_parties = out;
    return out;
}

// Which places of `moment` every party is given as the start gave them:
// the way's folders, then the file.
std::vector<char> PlansJudged::Kept::kept_at(const Facts& moment) const {
    const std::size_t folders = start.way.size();
    std::vector<char> out(folders + 1, 0);
    for (std::size_t f = 0; f < folders && f < moment.way.size(); ++f) out[f] = same_access(moment.way[f], start.way[f]);
    out[folders] = moment.file && start.file && same_access(*moment.file, *start.file);
    return out;
}

// The row of access_of() at `moment` for `who` (the party `row` was found
// for at the start), the places `kept` as the start holds them taken from it.
std::vector<unsigned> PlansJudged::Kept::row_at(const Facts& moment, const std::vector<char>& kept, const Someone& who,
                                                const StartRow& row) const {
    const std::size_t folders = start.way.size();
    std::vector<unsigned> entries;
    entries.reserve(moment.way.size() + 1);
    for (std::size_t f = 0; f < moment.way.size(); ++f) {
        entries.push_back(f < folders && kept[f] != 0 ? row.access[f] : place_access(who, moment.way[f], true));
    }
    if (moment.file) entries.push_back(kept[folders] != 0 ? row.access[folders] : place_access(who, *moment.file, false));
    return reached_row(std::move(entries), moment.way.size());
}

// The trace of `steps`, as predicted() makes it; each moment's access only
// where `with_access` asks it. `last` is left the facts once every step is
// taken (before another's save makes its new file).
Trace PlansJudged::Kept::traced(const std::vector<Step>& steps, Wanted wanted, bool with_access, Facts& last,
                                const std::function<std::vector<Someone>()>& parties_of) {
    using namespace judgement_cpp;
    Trace trace;
    trace.parties = parties_of();
    trace.steps = steps;
    trace.saver = start.writer.uid;
    std::vector<const StartRow*> rows(trace.parties.size(), nullptr);
    if (with_access) {
        for (std::size_t p = 1; p < rows.size(); ++p) rows[p] = &row_of(trace.parties[p]);
    }
    const auto access_at = [&](const Facts& moment) {
        const std::vector<char> kept = kept_at(moment);
        Access out;
        out.reserve(trace.parties.size());
        for (std::size_t p = 0; p < trace.parties.size(); ++p) {
            const Someone& who = p == 0 ? moment.writer : trace.parties[p];
            out.push_back(row_at(moment, kept, who, p == 0 ? row_of(moment.writer) : *rows[p]));
        }
        return out;
    };
    last = start;
    trace.moments.push_back(last);
    if (with_access) trace.access.push_back(access_at(last));
    for (const Step& step : steps) {
        if (!taken(last, step)) return trace;
        const bool saves = step.kind == Step::Kind::save_instead;
        if (saves) trace.saver = step.actor;
        trace.moments.push_back(saves ? saved_by(last, step.actor) : last);
        if (with_access) trace.access.push_back(access_at(trace.moments.back()));
    }
    if (wanted == Wanted::through) {
        trace.saved = judged(as_saver(last, trace.saver)).empty();
        if (*trace.saved && with_access) trace.after_save = access_at(saved_by(last, trace.saver));
    }
    return trace;
}

Trace PlansJudged::predicted(const std::vector<Step>& steps, Wanted wanted) {
    Facts last;
    return kept_->traced(steps, wanted, true, last, [&] { return parties(steps); });
}

Unsound PlansJudged::checked(const std::vector<Step>& steps, Wanted wanted, Promise promise) {
    using namespace judgement_cpp;
    Kept& k = *kept_;
    std::string key;
    const auto put = [&](std::uint32_t value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
    put(static_cast<std::uint32_t>(wanted));
    put(promise.clauses);
    for (const Step& step : steps) {
        put(static_cast<std::uint32_t>(step.kind));
        put(step.actor);
        put(step.at);
        put(step.bits);
        put(step.group);
        put(step.user);
        put(step.for_group ? 1U : 0U);
    }
    if (const auto known = k.verdicts.find(key); known != k.verdicts.end()) {
#ifndef NDEBUG
        TAVROLIN_ASSERT(files::checked(k.start, steps, wanted, promise) == known->second,
                        "a plan judged again is judged otherwise the plain way");
#endif
        return known->second;
    }
    // Each party's rows made only as the promise comes to it: a plan the
    // promise refuses is most often refused at one of the first.
    Facts state;
    const Trace trace = k.traced(steps, wanted, false, state, [&] { return parties(steps); });
    const Facts& first = trace.moments.front();
    const Facts& last = trace.moments.back();
    const bool saved = trace.saved.value_or(false) && trace.moments.size() == steps.size() + 1;
    const Facts after_save = saved ? saved_by(state, trace.saver) : Facts{};
    std::vector<char> kept_last, kept_saved;
    if (trace.moments.size() == steps.size() + 1) {
        kept_last = k.kept_at(last);
        if (saved) kept_saved = k.kept_at(after_save);
    }
    std::vector<const Kept::StartRow*> rows(trace.parties.size(), nullptr);
    const Kept::StartRow* writer_first = nullptr;
    const Kept::StartRow* writer_last = nullptr;
    const Kept::StartRow* writer_saved = nullptr;
    const auto row_for = [&](std::size_t p, const Facts& moment, const Kept::StartRow*& writer) -> const Kept::StartRow& {
        const Kept::StartRow*& row = p != 0 ? rows[p] : writer;
        if (row == nullptr) row = &k.row_of(p == 0 ? moment.writer : trace.parties[p]);
        return *row;
    };
    // A party given, at each place a moment changed, what the start gave
    // it there has the start's row at that moment.
    const auto changed_in = [&](const std::vector<char>& kept, const Facts& moment) {
        std::vector<std::size_t> out;
        const std::size_t folders = k.start.way.size();
        for (std::size_t at = 0; at < folders; ++at) {
            if (kept[at] == 0) out.push_back(at);
        }
        if (moment.file && kept[folders] == 0) out.push_back(folders);
        return out;
    };
    const bool last_alike = trace.moments.size() == steps.size() + 1 &&
                            last.way.size() == k.start.way.size() && last.file.has_value() == k.start.file.has_value();
    const bool saved_alike = saved && after_save.way.size() == k.start.way.size() &&
                             after_save.file.has_value() == k.start.file.has_value();
    const std::vector<std::size_t> changed_last = last_alike ? changed_in(kept_last, last) : std::vector<std::size_t>{};
    const std::vector<std::size_t> changed_saved = saved_alike ? changed_in(kept_saved, after_save) : std::vector<std::size_t>{};
    const auto as_at_start = [&](const Facts& moment, const std::vector<std::size_t>& changed, const Someone& who,
                                 const Kept::StartRow& row, bool own_too) {
        return std::all_of(changed.begin(), changed.end(), [&](std::size_t at) {
            const bool folder = at < moment.way.size();
            const Place& place = folder ? moment.way[at] : *moment.file;
            return place_access(who, place, folder) == row.access[at] &&
                   (!own_too || own_access(who, place, folder) == row.own[at]);
        });
    };
    std::vector<unsigned> is, saved_row;
    const Unsound out = broken(
        trace, wanted, promise,
        [&](std::size_t p, bool at_last, std::size_t at) {
            const Facts& moment = at_last ? last : first;
            const Kept::StartRow& row = row_for(p, moment, at_last ? writer_last : writer_first);
            const Someone& who = p == 0 ? moment.writer : trace.parties[p];
            const bool folder = at < moment.way.size();
            const Place& now = folder ? moment.way[at] : *moment.file;
            const Place* then = folder ? &k.start.way[at] : k.start.file ? &*k.start.file : nullptr;
            return then != nullptr && same_access(*then, now) ? row.own[at] : own_access(who, now, folder);
        },
        [&](std::size_t p) {
            PartyRows party;
            if (p >= trace.parties.size()) return party;
            // The first moment is the start itself.
            party.was = &row_for(p, first, writer_first).reached;
            const auto made = [&](const Facts& moment, const std::vector<char>& kept, bool alike,
                                  const std::vector<std::size_t>& changed, const Kept::StartRow*& writer,
                                  std::vector<unsigned>& into, bool* own_alike) {
                const Someone& who = p == 0 ? moment.writer : trace.parties[p];
                const Kept::StartRow& row = row_for(p, moment, writer);
                if (alike && as_at_start(moment, changed, who, row, own_alike != nullptr)) {
                    if (own_alike != nullptr) *own_alike = true;
                    return &row.reached;
                }
                into = k.row_at(moment, kept, who, row);
                return static_cast<const std::vector<unsigned>*>(&into);
            };
            // The writer's own row is compared place by place: its groups
            // may differ between the two moments.
            bool own_alike = false;
            party.is = made(last, kept_last, last_alike, changed_last, writer_last, is, p != 0 ? &own_alike : nullptr);
            party.alike = own_alike;
            if (saved) {
                party.saved = made(after_save, kept_saved, saved_alike, changed_saved, writer_saved, saved_row, nullptr);
            }
            return party;
        });
#ifndef NDEBUG
    const Trace plain = files::predicted(k.start, steps, wanted);
    const Trace whole = predicted(steps, wanted);
    TAVROLIN_ASSERT(plain.parties == whole.parties && plain.access == whole.access && plain.saved == whole.saved &&
                        plain.after_save == whole.after_save && plain.moments == whole.moments,
                    "a plan's trace built from what was kept differs from the one built the plain way");
    TAVROLIN_ASSERT(files::checked(k.start, steps, wanted, promise) == out,
                    "a plan judged from what was kept is judged otherwise the plain way");
#endif
    k.verdicts.emplace(std::move(key), out);
    return out;
}

}  // namespace tavrolin::core::files
