#include <cstddef>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "core/assert.hpp"
#include "core/files/judgement/judgement.hpp"
#include "core/files/model.hpp"

// A save judged from the facts read of every folder of its way and of the
// file it replaces, by the kernel's own rules and the write path's, and a
// remedy's steps judged by the same function once they are applied: the
// refusal, the remedy weighed and its check cannot drift apart.

namespace tavrolin::core::files {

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

namespace obstacles_cpp {
namespace {

// What refuses `writer`'s save over `facts`, each account the facts name
// as `person_of` gives it.
template <class PersonOf>
std::vector<Met> met_by(const Facts& facts, const Someone& writer, PersonOf person_of) {
    using namespace judgement;
    const Holding& folder = facts.folder().holding;
    const At last = last_folder(facts);
    std::vector<Met> found;
    const auto note = [&](Obstacle obstacle, bool met, At at = the_file) {
        if (met) found.push_back({obstacle, at});
    };
    const Holding* file = facts.file && facts.aim == Aim::save ? &facts.file->holding : nullptr;
    // A flagged file keeps its name as it keeps its content: a removal of
    // it is refused as its replacement is.
    const bool kept_or_removed = facts.file && (facts.aim == Aim::save || facts.aim == Aim::remove);
    note(Obstacle::file_flagged, kept_or_removed && save_refused(facts.file->flags));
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
            const Someone owner = as_someone(person_of(file->owner));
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
    At k = 0;
    for (const Place& above : facts.way) {
        if (k == last) break;
        note(Obstacle::way_closed, !allowed(writer, above.holding, may_search, true), k);
        ++k;
    }
    return found;
}

}  // namespace
}  // namespace obstacles_cpp

std::vector<Met> judged(const Facts& facts) {
    return obstacles_cpp::met_by(facts, facts.writer, [&](uid_t uid) { return person_in(facts, uid); });
}

std::vector<Met> judged_as(const Facts& facts, uid_t saver) {
    if (saver == facts.writer.uid) return judged(facts);
    // As as_saver() makes the facts, without their copy: the saver is the
    // writer, and the writer one of the accounts after every other.
    const Someone as{saver, person_in(facts, saver).groups};
    const std::vector<Met> out = obstacles_cpp::met_by(facts, as, [&](uid_t uid) -> Person {
        if (uid == saver) return {uid, true, as.groups};
        if (uid == 0) return {0, true, {}};
        for (const Person& p : facts.people) {
            if (p.uid == uid) return p;
        }
        if (uid == facts.writer.uid && facts.writer.uid != 0) return {uid, true, facts.at_login};
        return {uid, false, {}};
    });
#ifndef NDEBUG
    TAVROLIN_ASSERT(out == judged(as_saver(facts, saver)), "a save judged as another's differs from its facts made so");
#endif
    return out;
}

unsigned made_owner_bits(const std::optional<Acl>& inherited, mode_t umask) {
    if (inherited) {
        for (const AclEntry& e : inherited->entries()) {
            if (e.tag == acl_tag::owner) return e.permissions & 7U;
        }
    }
    return ((0777U & ~static_cast<unsigned>(umask)) >> 6) & 7U;
}

bool model_agrees(const Facts& facts, const KernelSays& kernel) {
    using namespace judgement;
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

}  // namespace tavrolin::core::files
