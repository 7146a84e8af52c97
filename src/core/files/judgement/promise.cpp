#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/files/judgement/judgement.hpp"
#include "core/files/model.hpp"

// A remedy's steps judged by the same function as the save once they are
// applied, and what they may and may not change for each party.

namespace tavrolin::core::files {
namespace promise_cpp {
namespace {

using namespace judgement;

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
}  // namespace promise_cpp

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

std::vector<Someone> parties(const Facts& facts, const std::vector<Step>& steps) {
    using namespace judgement;
    using namespace promise_cpp;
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
        trace.moments.push_back(saves ? judgement::saved_by(state, step.actor) : state);
        trace.access.push_back(access_of(trace.parties, trace.moments.back()));
    }
    if (wanted == Wanted::through) {
        trace.saved = judged(as_saver(state, trace.saver)).empty();
        if (*trace.saved) trace.after_save = access_of(trace.parties, judgement::saved_by(state, trace.saver));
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
    using namespace judgement;
    using namespace promise_cpp;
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
    // A command names its place by a path, walked as it runs: one that
    // nobody else may change between the sentence and the step. Whoever
    // may put a link (or a folder of its own) in the stead of a folder on
    // that way, or, where the command acts through a link at its place, at
    // the place itself, makes the actor (the superuser too) act on a place
    // of its choosing. The superuser is no such party: what a command it
    // redirected would do, it may do itself.
    if (promise.holds(Clause::commands_closed)) {
        for (std::size_t k = 0; k < trace.steps.size(); ++k) {
            const Step& step = trace.steps[k];
            if (!names_its_place(step.kind)) continue;
            const bool and_the_place = follows_a_link(step.kind);
            const Facts& before = trace.moments[k];
            for (std::size_t p = 0; p < trace.parties.size(); ++p) {
                const Someone& who = p == 0 ? before.writer : trace.parties[p];
                if (who.uid != step.actor && who.uid != 0 && may_replace_on_the_way(who, before, step.at, and_the_place)) {
                    return Unsound::link_followed;
                }
            }
            // The writer may log in again before the step whenever it
            // likes, with the groups the system gives it then.
            const Someone logged_in{before.writer.uid, before.at_login};
            if (logged_in.uid != step.actor && logged_in.uid != 0 &&
                may_replace_on_the_way(logged_in, before, step.at, and_the_place)) {
                return Unsound::link_followed;
            }
        }
    }
    // Nobody's read, write or search of any folder of the way or of the
    // file is taken, as a process reaches it by its path or as the place's
    // own bits grant it; only the writer, and the members of a group a step
    // opens the place (or a folder above it) to, are given any; the save
    // itself changes nobody's. The file a step removes is the writer's new
    // file after, and not compared.
    const std::vector<Opened> opened = openings(trace);
    // A removal the save makes takes the file away with whatever it opens,
    // where this is its one name.
    const bool goes = removed || (first.aim == Aim::remove && first.names <= 1);
    const std::size_t places = first.way.size() + (first.file && !goes ? 1 : 0);
    // A file of other names is left to them as it was when a step took this
    // one away: what clearing its flag opened stays open through them.
    const Facts* left = nullptr;
    if (removed && first.names > 1) {
        for (const Facts& moment : trace.moments) {
            if (!moment.file) break;
            left = &moment;
        }
    }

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
        if (left != nullptr) {
            const std::size_t k = first.way.size();
            const Someone& who = p == 0 ? left->writer : trace.parties[p];
            const unsigned gained = own_access(who, *left->file, false) & ~own(p, false, k);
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

}  // namespace tavrolin::core::files
