#pragma once

// What the sources of the judgement share: the kernel's permission check
// over one holding, the flags as it applies them, and the groups and users
// the facts name. Where each part lives:
// access.cpp        the one decoder of the kernel's ACL bytes, and what each
//                   party may do at each place of the way;
// obstacles.cpp     what refuses a save, in order, and whether the kernel's
//                   answers agree with the model's;
// promise.cpp       the parties of a plan, its trace, and what a remedy may
//                   and may not do over it;
// plans_judged.cpp  the promise judged over the many plans of one search.

#include <algorithm>
#include <cstddef>
#include <vector>

#include <linux/fs.h>
#include <sys/stat.h>

#include "core/files/model.hpp"

namespace tavrolin::core::files::judgement {

inline constexpr unsigned may_read = 4, may_write = 2, may_search = 1;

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
inline unsigned superusers(const Holding& holding, bool folder) {
    return may_read | may_write | (folder || (holding.mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 ? may_search : 0U);
}

// The read, write and search bits `who` has, each asked alone as allowed()
// grants it, found in one look at the holding.
inline unsigned each_bit(const Someone& who, const Holding& holding, bool folder) {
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
inline bool write_check_refused(int flags) { return (flags & FS_IMMUTABLE_FL) != 0; }
inline bool save_refused(int flags) { return write_check_refused(flags) || (flags & FS_APPEND_FL) != 0; }

// What `who` may do with `place` (its search as its own bits give it,
// whatever the folders above say), its write a save's.
inline unsigned place_bits(const Someone& who, const Place& place, bool folder) {
    const unsigned bits = each_bit(who, place.holding, folder);
    return save_refused(place.flags) ? bits & ~may_write : bits;
}

inline bool listed_in(const std::vector<gid_t>& groups, gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

inline void add_group(std::vector<gid_t>& groups, gid_t group) {
    if (!listed_in(groups, group)) groups.push_back(group);
}

// Every group the facts and `steps` name: the groups of the way's folders
// and of the file, those their ACLs name, and those the steps give or join.
inline std::vector<gid_t> groups_named(const Facts& facts, const std::vector<Step>& steps) {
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
inline std::vector<uid_t> users_named(const Facts& facts) {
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

// The facts once the file is replaced by `saver`'s new file: the earlier
// owner kept where the saver may give it (its own file, or the superuser's
// save), else the saver's; group, mode and ACL kept.
inline Facts saved_by(Facts facts, uid_t saver) {
    // A removal leaves the file as it is to its other names, and gives
    // nobody a file.
    if (facts.aim == Aim::remove) return facts;
    if (facts.file && saver != 0) facts.file->holding.owner = saver;
    return facts;
}

// The groups a process of `uid` has, as the facts hold them.
inline Someone as_someone(const Person& person) { return {person.uid, person.groups}; }

}  // namespace tavrolin::core::files::judgement
