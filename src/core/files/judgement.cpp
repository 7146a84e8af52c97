#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/files/write_path.hpp"

// A save judged from what was read of its folder and of the file it
// replaces, by the kernel's own rules and the write path's, so that a
// refusal and each remedy offered for it are judged by one function: a
// remedy's steps are applied to the facts and the save judged again, and
// the remedy is offered only where every step can be taken by whom it
// names, the save then goes through, and nobody's read or write changes
// beyond what the steps mean to change.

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
    for (std::size_t k = 0; k < size; ++k) bytes += static_cast<char>((value >> (8 * k)) & 0xFF);
}

bool in_list(const std::vector<gid_t>& groups, gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// `holding` with `bits` added as chmod adds them: with an ACL, the owner's
// bits are its owner entry, the group's its mask (or, without one, its
// owning group's entry) and the others' its other entry.
void add_bits_to(Holding& holding, mode_t bits) {
    holding.mode |= bits;
    if (!holding.acl) return;
    std::vector<AclEntry> entries = acl_entries(*holding.acl);
    const bool masked = std::any_of(entries.begin(), entries.end(), [](const AclEntry& e) { return e.tag == acl_tag::mask; });
    for (AclEntry& e : entries) {
        if (e.tag == acl_tag::owner) e.permissions |= (bits >> 6) & 7;
        if (e.tag == (masked ? acl_tag::mask : acl_tag::group)) e.permissions |= (bits >> 3) & 7;
        if (e.tag == acl_tag::other) e.permissions |= bits & 7;
    }
    holding.acl = acl_bytes(entries);
}

// The read, write and search bits `who` has, each asked alone.
unsigned each_bit(const Someone& who, const Holding& holding, bool folder) {
    unsigned out = 0;
    for (const unsigned bit : {may_read, may_write, may_search}) {
        if (allowed(who, holding, bit, folder)) out |= bit;
    }
    // A file's search bit is its execute bit, which no save here changes.
    return folder ? out : out & ~may_search;
}

// A user the facts name by none of its groups: the others.
uid_t unnamed_user(const Facts& facts, const std::vector<Someone>& named) {
    uid_t candidate = 0x7FFFFFF0u;
    const auto taken = [&](uid_t uid) {
        if (uid == facts.writer.uid || uid == facts.folder.holding.owner) return true;
        if (facts.file && uid == facts.file->holding.owner) return true;
        return std::any_of(named.begin(), named.end(), [&](const Someone& s) { return s.uid == uid; });
    };
    while (taken(candidate)) --candidate;
    return candidate;
}

// Each party the facts name, as the kernel would meet one of its processes:
// the writer, each user the facts give groups for (the owners, the users an
// ACL names, the members the group database lists), a member of each group
// an ACL names and of no other, and the others.
std::vector<Someone> parties(const Facts& facts) {
    std::vector<Someone> out{facts.writer};
    std::vector<gid_t> groups;
    std::vector<uid_t> users{facts.folder.holding.owner};
    if (facts.file) users.push_back(facts.file->holding.owner);
    for (const Place* place : {&facts.folder, facts.file ? &*facts.file : nullptr}) {
        if (place == nullptr || !place->holding.acl) continue;
        for (const AclEntry& e : acl_entries(*place->holding.acl)) {
            if (e.tag == acl_tag::user) users.push_back(static_cast<uid_t>(e.id));
            if (e.tag == acl_tag::named_group) groups.push_back(static_cast<gid_t>(e.id));
        }
    }
    for (const Someone& s : facts.people) {
        if (s.uid != facts.writer.uid) out.push_back(s);
    }
    for (const uid_t uid : users) {
        if (std::none_of(out.begin(), out.end(), [&](const Someone& s) { return s.uid == uid; })) {
            out.push_back(person_in(facts, uid));
        }
    }
    const uid_t stranger = unnamed_user(facts, out);
    out.push_back({stranger, {}});
    for (const gid_t group : groups) out.push_back({stranger, {group}});
    return out;
}

// What each party may do with the folder and the file, in order.
std::vector<unsigned> access_table(const Facts& facts, const std::vector<Someone>& who) {
    std::vector<unsigned> out;
    for (const Someone& s : who) {
        if (s.uid == 0) continue;
        out.push_back(each_bit(s, facts.folder.holding, true));
        if (facts.file) out.push_back(each_bit(s, facts.file->holding, false));
    }
    return out;
}

// The facts once the file is replaced by `saver`'s new file: the earlier
// owner kept where the saver may give it (its own file, or the superuser's
// save), else the saver's; group, mode and ACL kept.
Facts saved_by(Facts facts, uid_t saver) {
    if (facts.file && saver != 0) facts.file->holding.owner = saver;
    return facts;
}

// The facts as `uid` would save, with the groups it is given at login.
Facts as_saver(Facts facts, uid_t uid) {
    if (uid == facts.writer.uid) return facts;
    facts.writer = person_in(facts, uid);
    facts.at_login = facts.writer.groups;
    return facts;
}

Place& place_of(Facts& facts, const Step& step) { return step.on_folder || !facts.file ? facts.folder : *facts.file; }

// `step` applied to `facts`; false where its actor cannot take it as the
// kernel has it.
bool taken(Facts& facts, const Step& step) {
    Place& place = place_of(facts, step);
    const Someone actor = person_in(facts, step.actor);
    // A flagged file's or folder's mode, group and ACL are changed by nobody
    // (chmod and chgrp meet EPERM) until its flag is cleared.
    const bool owner_or_root = (step.actor == 0 || step.actor == place.holding.owner) && place.flags == 0;
    // A file is acted on through its folder, which its actor must search.
    if (&place != &facts.folder && !allowed(actor, facts.folder.holding, may_search, true)) return false;
    switch (step.kind) {
    case Step::Kind::join:
        if (step.actor != 0) return false;
        if (!in_list(facts.at_login, step.group)) facts.at_login.push_back(step.group);
        facts.writer.groups = facts.at_login;
        return true;
    case Step::Kind::log_in_again:
        if (step.actor != facts.writer.uid) return false;
        facts.writer.groups = facts.at_login;
        return true;
    case Step::Kind::add_bits:
        if (!owner_or_root) return false;
        add_bits_to(place.holding, step.bits);
        return true;
    case Step::Kind::set_group_id:
        // The kernel drops the bit of one who is neither the superuser nor in
        // the folder's group, without a word.
        if (!owner_or_root || (step.actor != 0 && !actor.in(place.holding.group))) return false;
        place.holding.mode |= S_ISGID;
        return true;
    case Step::Kind::change_group:
        if (!owner_or_root || (step.actor != 0 && !actor.in(step.group))) return false;
        place.holding.group = step.group;
        // A file's set-user-ID bit, and its set-group-ID bit where it marks
        // an executable, go with a change of group by any but the superuser.
        if (step.actor != 0 && !step.on_folder) {
            place.holding.mode &= ~static_cast<mode_t>(S_ISUID);
            if ((place.holding.mode & S_IXGRP) != 0) place.holding.mode &= ~static_cast<mode_t>(S_ISGID);
        }
        return true;
    case Step::Kind::clear_flags:
        if (step.actor != 0) return false;
        place.flags = 0;
        return true;
    case Step::Kind::save_instead:
    case Step::Kind::remove:
        return true;
    }
    return false;
}

}  // namespace
}  // namespace judgement_cpp

std::vector<AclEntry> acl_entries(const std::string& bytes) {
    using judgement_cpp::little_endian;
    std::vector<AclEntry> out;
    for (std::size_t at = 4; at + 8 <= bytes.size(); at += 8) {
        out.push_back({static_cast<std::uint16_t>(little_endian(bytes, at, 2)),
                       static_cast<std::uint16_t>(little_endian(bytes, at + 2, 2)), little_endian(bytes, at + 4, 4)});
    }
    return out;
}

Holding bits_added(Holding holding, mode_t bits) {
    judgement_cpp::add_bits_to(holding, bits);
    return holding;
}

std::string acl_bytes(const std::vector<AclEntry>& entries) {
    using judgement_cpp::put_little_endian;
    std::string out;
    put_little_endian(out, 2, 4);  // the form's version
    for (const AclEntry& e : entries) {
        put_little_endian(out, e.tag, 2);
        put_little_endian(out, e.permissions, 2);
        put_little_endian(out, e.id, 4);
    }
    return out;
}

// The superuser reads and writes anything, and searches any folder and
// executes any file that some execute bit is set on. The owner has its
// class bits, whatever the ACL says. The ACL is looked at only where the
// mode's group bits (with an ACL, its mask) grant anything: under an empty
// mask the kernel skips it. Else a named user's entry under the mask, then
// the group entries that match: one granting all of `want` under the mask
// lets it, one matching denies; else the others' entry.
bool allowed(const Someone& who, const Holding& holding, unsigned want, bool folder) {
    if (who.uid == 0) {
        if ((want & judgement_cpp::may_search) == 0 || folder) return true;
        return (holding.mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    }
    const auto has = [&](unsigned bits) { return (bits & want) == want; };
    if (who.uid == holding.owner) return has((holding.mode >> 6) & 7);
    if (holding.acl && (holding.mode & S_IRWXG) != 0) {
        const std::vector<AclEntry> all = acl_entries(*holding.acl);
        unsigned masked = 7;
        for (const AclEntry& e : all) {
            if (e.tag == acl_tag::mask) masked = e.permissions;
        }
        for (const AclEntry& e : all) {
            if (e.tag == acl_tag::user && e.id == who.uid) return has(e.permissions & masked);
        }
        bool matched = false;
        for (const AclEntry& e : all) {
            const bool matches = (e.tag == acl_tag::group && who.in(holding.group)) ||
                                 (e.tag == acl_tag::named_group && who.in(static_cast<gid_t>(e.id)));
            if (!matches) continue;
            if (has(e.permissions & masked)) return true;
            matched = true;
        }
        if (matched) return false;
        for (const AclEntry& e : all) {
            if (e.tag == acl_tag::other) return has(e.permissions);
        }
    }
    return has((who.in(holding.group) ? holding.mode >> 3 : holding.mode) & 7);
}

Someone person_in(const Facts& facts, uid_t uid) {
    if (uid == facts.writer.uid) return facts.writer;
    for (const Someone& s : facts.people) {
        if (s.uid == uid) return s;
    }
    return {uid, {}};
}

std::vector<Obstacle> judged(const Facts& facts) {
    using namespace judgement_cpp;
    const Someone& writer = facts.writer;
    const Holding& folder = facts.folder.holding;
    std::vector<Obstacle> found;
    const auto note = [&](Obstacle obstacle, bool met) {
        if (met) found.push_back(obstacle);
    };
    const Holding* file = facts.file ? &facts.file->holding : nullptr;
    note(Obstacle::file_flagged, file != nullptr && facts.file->flags != 0);
    // A flagged folder is searched like any other: it keeps out only what
    // is renamed into it or removed from it.
    note(Obstacle::folder_flagged, facts.folder.flags != 0 && !facts.passed_through);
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
            const Holding after{writer.uid, file->group, file->mode, file->acl};
            const Someone owner = person_in(facts, file->owner);
            const auto both = [&](const Someone& s, const Holding& h) { return each_bit(s, h, false); };
            note(Obstacle::rights_changed,
                 both(owner, *file) != both(owner, after) || both(writer, *file) != both(writer, after));
        }
    }
    note(Obstacle::file_closed, file != nullptr && !allowed(writer, *file, may_write, false));
    note(Obstacle::folder_closed,
         !allowed(writer, folder, facts.passed_through ? may_search : may_write | may_search, true));
    return found;
}

Unsound checked(const Facts& facts, const std::vector<Step>& steps, Wanted wanted) {
    using namespace judgement_cpp;
    Facts after = facts;
    uid_t saver = facts.writer.uid;
    bool removed = false;
    for (const Step& step : steps) {
        if (!taken(after, step)) return Unsound::actor_cannot;
        if (step.kind == Step::Kind::save_instead) saver = step.actor;
        if (step.kind == Step::Kind::remove) {
            // Removing an entry needs write and search on its folder, and in
            // a sticky folder to be the entry's owner, the folder's or the
            // superuser.
            const Someone actor = person_in(after, step.actor);
            const bool sticky_allows = (after.folder.holding.mode & S_ISVTX) == 0 || step.actor == 0 ||
                                       (after.file && step.actor == after.file->holding.owner) ||
                                       step.actor == after.folder.holding.owner;
            if (!allowed(actor, after.folder.holding, may_write | may_search, true) || !sticky_allows) {
                return Unsound::actor_cannot;
            }
            removed = true;
        }
    }
    // Asked to save, the saver must be one the save lets through.
    Facts judged_as = as_saver(after, saver);
    if (removed) judged_as.file.reset();
    const bool through = wanted == Wanted::through;
    if (through && !judged(judged_as).empty()) {
        return saver == facts.writer.uid ? Unsound::still_refused : Unsound::actor_cannot;
    }
    // Nobody's access to the folder or the file changes but where a step
    // acts: a step may give, never take; the writer's own joining gives it
    // what its groups bring; the save itself changes nobody's.
    std::vector<Someone> who = parties(facts);
    const std::vector<unsigned> before = access_table(facts, who);
    std::vector<Someone> who_after = who;
    who_after.front() = after.writer;
    const std::vector<unsigned> remedied = access_table(after, who_after);
    bool folder_acted = false, file_acted = removed;
    for (const Step& step : steps) {
        const bool acts = step.kind == Step::Kind::add_bits || step.kind == Step::Kind::set_group_id ||
                          step.kind == Step::Kind::change_group;
        if (acts && (step.on_folder || !facts.file)) folder_acted = true;
        if (acts && !step.on_folder && facts.file) file_acted = true;
    }
    const std::size_t per = facts.file ? 2 : 1;
    std::size_t row = 0;
    for (std::size_t k = 0; k < who.size(); ++k) {
        if (who[k].uid == 0) continue;
        for (std::size_t at = 0; at < per; ++at, ++row) {
            const unsigned was = before[row], now = remedied[row];
            if ((was & ~now) != 0) return Unsound::access_changed;
            const bool meant = k == 0 || (at == 0 ? folder_acted : file_acted);
            if (now != was && !meant) return Unsound::access_changed;
        }
    }
    if (through && !removed && access_table(saved_by(judged_as, saver), who_after) != remedied) {
        return Unsound::access_changed;
    }
    return Unsound::none;
}

}  // namespace tavrolin::core::files
