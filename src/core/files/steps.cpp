#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/assert.hpp"
#include "core/files/model.hpp"

// Each step a remedy can name, applied to the facts as the kernel applies
// it: who it lets take the step (an account the system has no entry for
// takes none), what it changes, and what it changes besides (the
// set-group-ID bit a chmod or an ACL's change drops, the bits a chgrp drops,
// the mask an ACL's change recomputes, the groups a login gives). The rules
// are step_rules' rows; a test takes each kind for real as its actor and
// compares.

namespace tavrolin::core::files {
namespace steps_cpp {
namespace {

constexpr unsigned may_read = 4, may_write = 2, may_search = 1;

bool listed_in(const std::vector<gid_t>& groups, gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// The entries an ACL holds, or those the mode alone stands for.
std::vector<AclEntry> entries_of(const Holding& holding) {
    if (holding.acl) return holding.acl->entries();
    return {{acl_tag::owner, static_cast<std::uint16_t>((holding.mode >> 6) & 7), 0},
            {acl_tag::group, static_cast<std::uint16_t>((holding.mode >> 3) & 7), 0},
            {acl_tag::other, static_cast<std::uint16_t>(holding.mode & 7), 0}};
}

// The order the kernel keeps an ACL's entries in: by tag, then by id.
bool kernel_before(const AclEntry& a, const AclEntry& b) { return a.tag != b.tag ? a.tag < b.tag : a.id < b.id; }

// Whether `entries` are in the kernel's order: asked once of an ACL a
// step changes, not at each entry added, as an ACL may hold hundreds.
bool in_kernel_order(const std::vector<AclEntry>& entries) {
    return std::is_sorted(entries.begin(), entries.end(), kernel_before);
}

void kernel_order(std::vector<AclEntry>& entries) {
    if (!in_kernel_order(entries)) std::stable_sort(entries.begin(), entries.end(), kernel_before);
}

// `entry` added to `entries` where kernel_order() would leave it: after
// those it does not come before, where `ordered` says they are in that
// order already (kept so, as an insert there keeps it), else last.
void add_in_order(std::vector<AclEntry>& entries, const AclEntry& entry, bool ordered) {
    if (ordered) {
        if constexpr (RECHECK_MEMO_HITS) {
            TAVROLIN_ASSERT(in_kernel_order(entries), "an ACL said to be in the kernel's order is not");
        }
        entries.insert(std::upper_bound(entries.begin(), entries.end(), entry, kernel_before), entry);
    } else {
        entries.push_back(entry);
    }
}

// `setfacl -m` of one entry: set (or replaced), the mask made the union of
// the group class's entries, the mode's classes from the owner's entry, the
// mask and the others' entry; an ACL no more than the mode says is none.
void entry_set(Holding& holding, const AclEntry& entry) {
    std::vector<AclEntry> entries = entries_of(holding);
    // An ACL read from the kernel is in its order already, and stays so as
    // entries are added where the sort would put them and the mask taken
    // out; only one not in it is asked again and sorted at the end.
    bool ordered = in_kernel_order(entries);
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const AclEntry& e) {
        return e.tag == entry.tag && e.id == entry.id;
    });
    if (same != entries.end()) {
        same->permissions = entry.permissions;
    } else {
        add_in_order(entries, entry, ordered);
    }
    std::uint16_t mask = 0;
    bool named = false;
    for (const AclEntry& e : entries) {
        if (e.tag == acl_tag::user || e.tag == acl_tag::named_group) named = true;
        if (e.tag == acl_tag::user || e.tag == acl_tag::group || e.tag == acl_tag::named_group) mask |= e.permissions;
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const AclEntry& e) { return e.tag == acl_tag::mask; }),
                  entries.end());
    ordered = ordered || in_kernel_order(entries);
    if (named) add_in_order(entries, {acl_tag::mask, mask, 0}, ordered);
    if (!ordered) kernel_order(entries);
    mode_t mode = holding.mode & ~static_cast<mode_t>(0777);
    for (const AclEntry& e : entries) {
        if (e.tag == acl_tag::owner) mode |= static_cast<mode_t>(e.permissions & 7) << 6;
        if (e.tag == acl_tag::other) mode |= e.permissions & 7;
        if (e.tag == (named ? acl_tag::mask : acl_tag::group)) mode |= static_cast<mode_t>(e.permissions & 7) << 3;
    }
    holding.mode = mode;
    if (named) {
        for (AclEntry& e : entries) {
            if (e.tag == acl_tag::owner || e.tag == acl_tag::group || e.tag == acl_tag::other || e.tag == acl_tag::mask) {
                e.id = 0xFFFFFFFFu;
            }
        }
        holding.acl = acl_bytes(entries);
    } else {
        holding.acl.reset();
    }
}

}  // namespace
}  // namespace steps_cpp

std::span<const Program> programs_of(Step::Kind kind) {
    // Asked at every step a search takes: tables, nothing made per call.
    static constexpr Program usermod[] = {Program::usermod}, chmod[] = {Program::chmod}, setfacl[] = {Program::setfacl},
                             chgrp[] = {Program::chgrp}, chattr[] = {Program::chattr}, rm[] = {Program::rm},
                             copy[] = {Program::mktemp, Program::cp, Program::mv, Program::rm};
    switch (kind) {
    case Step::Kind::join:
        return usermod;
    case Step::Kind::log_in_again:
    case Step::Kind::save_instead:
    case Step::Kind::install:
        return {};
    case Step::Kind::add_bits:
        return chmod;
    case Step::Kind::add_entry:
        return setfacl;
    case Step::Kind::change_group:
        return chgrp;
    case Step::Kind::clear_flags:
        return chattr;
    case Step::Kind::remove:
        return rm;
    case Step::Kind::copy_apart:
        return copy;
    }
    return {};
}

const StepRule& rule_of(Step::Kind kind) {
    for (const StepRule& rule : step_rules) {
        if (rule.kind == kind) return rule;
    }
    return step_rules[0];
}

bool taken(Facts& facts, const Step& step) {
    using namespace steps_cpp;
    const StepRule& rule = rule_of(step.kind);
    const Person actor = person_in(facts, step.actor);
    if (!actor.exists) return false;
    const Someone as{actor.uid, actor.groups};
    const bool superuser = step.actor == 0;
    // A command whose program the machine lacks does nothing ("not found").
    for (const Program program : programs_of(step.kind)) {
        if (facts.programs_missing.lacks(program)) return false;
    }
    // A join and a login act on the writer's groups, an install on the
    // machine's programs, not on a place.
    switch (step.kind) {
    case Step::Kind::install:
        // One package, one step: a plan and a sentence read back compare
        // installs by the program that stands for the package.
        TAVROLIN_ASSERT(step.program == package_of(step.program), "an install names its package by another program");
        if (!superuser) return false;
        facts.programs_missing.installed(step.program);
        return true;
    case Step::Kind::join:
        if (!superuser || !facts.writer_listed || step.group == 0 || !listed_in(facts.listed_groups, step.group)) {
            return false;
        }
        if (!listed_in(facts.at_login, step.group)) facts.at_login.push_back(step.group);
        facts.writer.groups = facts.at_login;
        return true;
    case Step::Kind::log_in_again:
        if (step.actor != facts.writer.uid) return false;
        facts.writer.groups = facts.at_login;
        return true;
    default:
        break;
    }
    const bool on_file = step.at == the_file;
    if (on_file ? !facts.file : step.at >= facts.way.size()) return false;
    // A process reaches what it acts on by its path: every folder above
    // searched (the superuser searches any).
    if (rule.through_the_way && !reaches(as, facts, step.at)) return false;
    Place& place = place_at(facts, step.at);
    Holding& held = place.holding;
    // A flag on what is changed keeps its mode, group, ACL and flags as they
    // are (EPERM), the superuser's change too; flags not read are taken for
    // set.
    const bool flagged = place.flags != 0 || !place.flags_known;
    const auto drop_set_group_id = [&](gid_t group) {
        if ((rule.besides & drops_set_group_id) != 0 && !superuser && !as.in(group)) held.mode &= ~static_cast<mode_t>(S_ISGID);
    };
    switch (step.kind) {
    case Step::Kind::join:
    case Step::Kind::log_in_again:
    case Step::Kind::install:
        return false;
    case Step::Kind::add_bits: {
        if ((!superuser && step.actor != held.owner) || flagged) return false;
        const gid_t group = held.group;
        held = bits_added(held, step.bits);
        drop_set_group_id(group);
        return true;
    }
    case Step::Kind::add_entry: {
        const gid_t group = held.group;
        const AclEntry entry{step.for_group ? acl_tag::named_group : acl_tag::user,
                             static_cast<std::uint16_t>(step.bits & 7), step.for_group ? step.group : step.user};
        Holding after = held;
        entry_set(after, entry);
        // setfacl writes nothing where the ACL it makes is the one there
        // already: whoever runs it, nothing changes and nothing is dropped.
        if (after == held) return true;
        if ((!superuser && step.actor != held.owner) || flagged) return false;
        held = std::move(after);
        drop_set_group_id(group);
        return true;
    }
    case Step::Kind::change_group: {
        // The owner gives a group it is in, or the one its subject has
        // already (which changes nothing but what a change of group drops).
        const bool may_give = as.in(step.group) || step.group == held.group;
        if ((!superuser && (step.actor != held.owner || !may_give)) || flagged) return false;
        const gid_t was = held.group;
        held.group = step.group;
        if (on_file && (rule.besides & drops_set_ids_of_a_file) != 0) {
            // The kernel drops a file's set-user-ID bit on any change of its
            // owner or group, the superuser's too, and its set-group-ID bit
            // where its group may execute it, or where the actor is neither
            // in its group nor the superuser.
            held.mode &= ~static_cast<mode_t>(S_ISUID);
            if ((held.mode & S_ISGID) != 0 && ((held.mode & S_IXGRP) != 0 || (!superuser && !as.in(was)))) {
                held.mode &= ~static_cast<mode_t>(S_ISGID);
            }
        }
        return true;
    }
    case Step::Kind::clear_flags:
        if (!superuser) return false;
        place.flags = 0;
        place.flags_known = true;
        return true;
    case Step::Kind::remove:
    case Step::Kind::copy_apart: {
        // An entry is removed, or renamed over, by one who may write and
        // search its folder, in a folder with the sticky bit only by the
        // file's owner, the folder's or the superuser, and never from a
        // flagged folder or of a flagged file.
        if (!on_file) return false;
        const Place& folder = facts.folder();
        if (!allowed(as, folder.holding, may_write | may_search, true)) return false;
        if ((folder.holding.mode & S_ISVTX) != 0 && !superuser && step.actor != held.owner &&
            step.actor != folder.holding.owner) {
            return false;
        }
        if (folder.flags != 0 || !folder.flags_known || flagged) return false;
        if (step.kind == Step::Kind::remove) {
            facts.file.reset();
            facts.names = 1;
            return true;
        }
        // `cp -a` keeps the file's group, mode and ACL only for its owner
        // (or the superuser), where the copy can have that group: the owner
        // is in it, or the folder gives it to what is made there
        // (set-group-ID). Its set-group-ID bit, set again by a chmod of the
        // copy, stays only where the owner is in the group. The copy must
        // be read; moved over the file, it leaves the other names with the
        // earlier content.
        if (!superuser) {
            const bool in_group = as.in(held.group);
            const bool folder_gives = (folder.holding.mode & S_ISGID) != 0 && folder.holding.group == held.group;
            if (step.actor != held.owner || !(in_group || folder_gives) || ((held.mode & S_ISGID) != 0 && !in_group)) {
                return false;
            }
        }
        if (!allowed(as, held, may_read, false)) return false;
        facts.names = 1;
        return true;
    }
    case Step::Kind::save_instead:
        return true;
    }
    return false;
}

bool did_what_it_says(const Step& step, const Facts& before, const Facts& after) {
    using namespace steps_cpp;
    const bool on_file = step.at == the_file;
    const auto there = [&](const Facts& facts) -> const Place* {
        if (on_file) return facts.file ? &*facts.file : nullptr;
        return step.at < facts.way.size() ? &facts.way[step.at] : nullptr;
    };
    const Place* was = there(before);
    const Place* is = there(after);
    switch (step.kind) {
    case Step::Kind::join:
        return !before.writer.in(step.group) && after.writer.in(step.group);
    case Step::Kind::log_in_again: {
        const auto as_set = [](std::vector<gid_t> groups) {
            std::sort(groups.begin(), groups.end());
            groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
            return groups;
        };
        return as_set(after.writer.groups) == as_set(after.at_login) &&
               as_set(before.writer.groups) != as_set(after.writer.groups);
    }
    case Step::Kind::add_bits:
        return was != nullptr && is != nullptr && (was->holding.mode & step.bits) != step.bits &&
               (is->holding.mode & step.bits) == step.bits;
    case Step::Kind::add_entry: {
        if (was == nullptr || is == nullptr || !is->holding.acl || was->holding == is->holding) return false;
        // The entry holds the bits asked, and the mask lets all of them.
        const Acl::Index& acl = is->holding.acl->index();
        const auto& entries = step.for_group ? acl.groups : acl.users;
        const std::uint32_t id = step.for_group ? step.group : step.user;
        const auto entry = std::lower_bound(entries.begin(), entries.end(), std::make_pair(id, 0U));
        return entry != entries.end() && entry->first == id && entry->second == (step.bits & 7U) &&
               (entry->second & ~acl.mask) == 0;
    }
    case Step::Kind::change_group:
        return was != nullptr && is != nullptr && was->holding.group != step.group && is->holding.group == step.group;
    case Step::Kind::clear_flags:
        return was != nullptr && is != nullptr && was->flags != 0 && is->flags == 0;
    case Step::Kind::remove:
        return before.file.has_value() && !after.file.has_value();
    case Step::Kind::copy_apart:
        return before.file && after.file && before.names > 1 && after.names == 1 &&
               before.file->holding == after.file->holding;
    case Step::Kind::save_instead:
        return true;
    case Step::Kind::install:
        return before.programs_missing.lacks_package(step.program) && !after.programs_missing.lacks_package(step.program);
    }
    return false;
}

}  // namespace tavrolin::core::files
