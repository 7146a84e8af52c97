#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/assert.hpp"
#include "core/files/model.hpp"
#include "core/files/way_parts.hpp"

// The remedies weighed for a refusal: for every obstacle the judgement
// meets, each way its people could answer it, in order of least change (the
// writer's own step, its login, a group it joins, the owner's chmod, chgrp
// or ACL entry naming the writer, then another's save); each answer taken as
// the kernel takes it and the save judged again, until nothing is met. The
// plan of least cost that checked() passes is the remedy. Nothing here
// gives anyone but the writer or a group more than it has: no step is ever
// the others' class (o+), and checked() refuses any that would give it.

namespace tavrolin::core::files {
namespace candidates_cpp {
namespace {

constexpr unsigned may_write = 2, may_search = 1;
// Answers in one plan: far beyond what any lab's set-up needs, so that a
// refused save is judged in a bounded time (with the states weighed at most,
// SearchBounds).
constexpr std::size_t most_answers = 8;
// Plans weighed between two looks at whether to stop.
constexpr std::size_t nodes_between_checks = 64;
// Groups an ACL names weighed for the writer to join, for one place: each
// is one step of the same cost, and of many the first that serves is the one
// said, so an ACL naming hundreds need not have each weighed.
constexpr std::size_t most_groups_joined = 8;
// Another's save settles this save alone, and asks the same at every save
// after: weighed as more change than any few steps that settle it for good.
constexpr unsigned another_save = 4;
// A group joined gives the writer what the group may do anywhere, not only
// here: weighed as more change than a step on what the save meets.
constexpr unsigned joining = 2;
// An install of a package the machine lacks is one more step, the
// superuser's, that opens nothing to anyone: it counts one, as a step on
// what the save meets. Yet it changes the machine for every account, not
// this save alone, so of plans of one cost the one installing fewer
// packages is found (Search): a plan needs an install only where every
// plan without it costs more.
constexpr unsigned installing = 1;

struct Candidate {
    std::vector<Step> steps;
    unsigned cost = 1;
};

bool listed_in(const std::vector<gid_t>& groups, gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Whether a remedy may name `group` at `at` under `promise`: a promise
// that holds no group to be shared (one a test weighs, to see the kernel's
// judge catch what it lets by) names any but the superuser's.
bool nameable(const Facts& facts, const Promise& promise, gid_t group, At at) {
    return promise.holds(Clause::groups_shared) ? may_name(facts, group, at) : group != 0;
}

// Whether the writer may be asked to join `group` for the place `at`: one
// the system lists, and one a remedy may name there.
bool joinable(const Facts& facts, const Promise& promise, gid_t group, At at) {
    if (!facts.writer_listed || !listed_in(facts.listed_groups, group)) return false;
    return nameable(facts, promise, group, at);
}

// Whether the folder `place` shares what is made in it with `group` by its
// default ACL (a lab's): only such a folder above is asked, for the folders
// made there later, to give them the group.
bool shares_what_is_made(const Place& place, gid_t group) {
    return place.default_acl && place.default_acl->names_group(group);
}

Step step_of(Step::Kind kind, uid_t actor, At at) {
    Step step;
    step.kind = kind;
    step.actor = actor;
    step.at = at;
    return step;
}

Step with_bits(Step step, mode_t bits) {
    step.bits = bits;
    return step;
}

Step with_group(Step step, gid_t group) {
    step.group = group;
    return step;
}

// A step asked of the owner of the place it changes, where that owner
// exists and can reach it; else of the superuser, who stands in for an
// account the system no longer has, or one shut out of the way.
Step acting(const Facts& facts, Step step) {
    const Place& place = place_at(facts, step.at);
    step.actor = place.holding.owner;
    const Person owner = person_in(facts, step.actor);
    if (step.actor == 0 || !owner.exists || !reaches({owner.uid, owner.groups}, facts, step.at)) step.actor = 0;
    return step;
}

// `step`, asked of its owner; and, where the owner's would drop the place's
// set-group-ID bit (an owner outside its group, whose chmod or setfacl the
// kernel lets drop it), of the superuser too, whose does not.
void owners_or_superusers(const Facts& facts, Step step, std::vector<Candidate>& out) {
    step = acting(facts, step);
    out.push_back({{step}});
    const Place& place = place_at(facts, step.at);
    const Person owner = person_in(facts, step.actor);
    const bool drops = step.actor != 0 && (place.holding.mode & S_ISGID) != 0 &&
                       std::find(owner.groups.begin(), owner.groups.end(), place.holding.group) == owner.groups.end();
    if (drops) {
        step.actor = 0;
        out.push_back({{step}});
    }
}

// The ways the writer may be given `want` (4, 2, 1) on the place `at`: its
// own chmod where it owns it; logging in again where the system gives it a
// group that grants it; joining a group that grants it (or that the owner
// then opens); the group's bits, where it is in the group; an ACL entry
// naming it, with the rights its new file will give it as owner.
void access_answers(const Facts& facts, const Promise& promise, At at, unsigned want, std::vector<Candidate>& out) {
    const Place& place = place_at(facts, at);
    const Holding& held = place.holding;
    const bool folder = at != the_file;
    const Someone& writer = facts.writer;
    if (writer.uid == held.owner) {
        out.push_back({{with_bits(step_of(Step::Kind::add_bits, writer.uid, at), want << 6)}});
        return;
    }
    const Someone again{writer.uid, facts.at_login};
    if (facts.at_login != writer.groups && allowed(again, held, want, folder)) {
        out.push_back({{step_of(Step::Kind::log_in_again, writer.uid, at)}});
    }
    // The groups an entry grants `want` under the mask, then the place's
    // own group, which its owner may open.
    std::vector<gid_t> groups;
    if (held.acl) {
        const Acl::Index& acl = held.acl->index();
        for (const auto& [group, bits] : acl.groups) {
            if (groups.size() == most_groups_joined) break;
            if ((bits & acl.mask & want) == want && !writer.in(group)) groups.push_back(group);
        }
    }
    groups.push_back(held.group);
    for (const gid_t group : groups) {
        // A group the system gives the writer already is had by logging in
        // again; another, by joining it.
        const bool logs_in = listed_in(facts.at_login, group);
        if (writer.in(group) || (!logs_in && !joinable(facts, promise, group, at))) continue;
        const Step in = logs_in ? step_of(Step::Kind::log_in_again, writer.uid, at)
                                : with_group(step_of(Step::Kind::join, 0, at), group);
        Someone joined{writer.uid, facts.at_login};
        if (!joined.in(group)) joined.groups.push_back(group);
        // A group whose members may already is the way in the place was made
        // for: joining it is the least change; one the owner is then to open
        // is weighed as a group joined.
        if (allowed(joined, held, want, folder)) {
            out.push_back({{in}});
        } else if (group == held.group && allowed(joined, bits_added(held, want << 3), want, folder)) {
            out.push_back({{in}, logs_in ? 1U : joining});
        }
    }
    // The group's bits the writer lacks; on a file, with the owner's read
    // and write, which the writer will have as its new file's owner and the
    // earlier owner keeps through the group, once the file is the writer's.
    unsigned group_bits = want;
    if (!folder) group_bits |= (held.mode >> 6) & 6;
    group_bits &= ~((held.mode >> 3) & 7);
    if (group_bits != 0 && !allowed(writer, held, want, folder) && nameable(facts, promise, held.group, at) &&
        allowed(writer, bits_added(held, group_bits << 3), want, folder)) {
        owners_or_superusers(facts, with_bits(step_of(Step::Kind::add_bits, 0, at), group_bits << 3), out);
    }
    Step entry = step_of(Step::Kind::add_entry, 0, at);
    entry.user = writer.uid;
    // What the writer may do already stays with it (an entry naming it is
    // all it then has); on a file, with the rights it will have as its new
    // file's owner, so that the replacement changes none of its own.
    unsigned has = 0;
    for (const unsigned bit : {4U, 2U, 1U}) {
        if (allowed(writer, held, bit, folder)) has |= bit;
    }
    entry.bits = has | want | (folder ? 0U : (held.mode >> 6) & 6);
    owners_or_superusers(facts, entry, out);
}

// Another's save of the file: its owner's, or, where that owner no longer
// exists or cannot reach it, the superuser's (who keeps its owner).
void saves(const Facts& facts, std::vector<Candidate>& out) {
    const uid_t owner = facts.file->holding.owner;
    if (owner == facts.writer.uid) return;
    const Person person = person_in(facts, owner);
    const bool acts = person.exists && reaches({person.uid, person.groups}, facts, the_file);
    out.push_back({{step_of(Step::Kind::save_instead, acts ? owner : 0, the_file)}, another_save});
}

// A group the writer's new file can have, given the file (by its owner) and,
// where the folder does not give new files that group, the folder too (by
// its owner: its group and its set-group-ID bit), so that the files made
// there later take it; and where the folder above shares what is made in it
// (a default ACL, a lab's), the same of that one, so that the folders made
// there later take it too. Those for later are not counted as steps of this
// save, and each plan is weighed without them too. Only a group the folder
// shares already is named: the file's own, the folder's, one their ACLs
// name, or one of the writer's the folder shares.
void group_answers(const Facts& facts, const Promise& promise, std::vector<Candidate>& out) {
    const Someone& writer = facts.writer;
    const Holding& file = facts.file->holding;
    const At last = last_folder(facts);
    const Place& folder = facts.folder();
    if (!writer.in(file.group) && listed_in(facts.at_login, file.group)) {
        out.push_back({{step_of(Step::Kind::log_in_again, writer.uid, the_file)}});
    }
    // The file keeps its group, or its owner gives it one it is in.
    const Person owner = person_in(facts, file.owner);
    std::vector<gid_t> groups{file.group};
    if (owner.exists) {
        groups.push_back(folder.holding.group);
        for (const std::optional<Acl>* acl : {&folder.holding.acl, &folder.default_acl, &file.acl}) {
            if (!*acl) continue;
            for (const auto& [group, bits] : (*acl)->index().groups) groups.push_back(group);
        }
        for (const gid_t group : writer.groups) groups.push_back(group);
    }
    // Who takes a step at a place, asked once for each place: its owner's
    // reach is the same whatever group the step names, and a lab's ACLs
    // have each of hundreds of groups weighed here.
    std::vector<std::pair<At, uid_t>> actors;
    const auto acted = [&](Step step) {
        const auto known = std::find_if(actors.begin(), actors.end(), [&](const auto& a) { return a.first == step.at; });
        if (known == actors.end()) {
            step = acting(facts, step);
            actors.emplace_back(step.at, step.actor);
            return step;
        }
        if constexpr (RECHECK_MEMO_HITS) {
            TAVROLIN_ASSERT(acting(facts, step).actor == known->second,
                            "the actor kept for a place differs from the one found anew");
        }
        step.actor = known->second;
        return step;
    };
    std::vector<gid_t> weighed;
    for (const gid_t group : groups) {
        if (group == 0 || listed_in(weighed, group)) continue;
        weighed.push_back(group);
        // The file is given a group its folder shares, or one the folder is
        // given first, for the files made there later; by its owner, in it.
        const bool shared = nameable(facts, promise, group, the_file);
        const bool for_later = nameable(facts, promise, group, last);
        if (group != file.group && ((!shared && !for_later) || (file.owner != 0 && !listed_in(owner.groups, group)))) {
            continue;
        }
        const bool folder_gives = (folder.holding.mode & S_ISGID) != 0 && folder.holding.group == group;
        const bool now = writer.uid == 0 || writer.in(group) || folder_gives;
        if (!now && !for_later) continue;
        std::vector<Step> file_steps;
        if (group != file.group) {
            file_steps.push_back(acted(with_group(step_of(Step::Kind::change_group, 0, the_file), group)));
        }
        if (file_steps.empty() && now) continue;
        std::vector<Step> folder_steps;
        if (!folder_gives && for_later) {
            if (folder.holding.group != group) {
                folder_steps.push_back(acted(with_group(step_of(Step::Kind::change_group, 0, last), group)));
            }
            folder_steps.push_back(acted(with_bits(step_of(Step::Kind::add_bits, 0, last), S_ISGID)));
        }
        std::vector<Step> later;
        if (!folder_steps.empty() && last > 0) {
            const Place& above = facts.way[last - 1];
            const bool gives = (above.holding.mode & S_ISGID) != 0 && above.holding.group == group;
            const At up = last - 1;
            if (above.default_acl && !gives && shares_what_is_made(above, group) && nameable(facts, promise, group, up)) {
                if (above.holding.group != group) {
                    later.push_back(acted(with_group(step_of(Step::Kind::change_group, 0, up), group)));
                }
                later.push_back(acted(with_bits(step_of(Step::Kind::add_bits, 0, up), S_ISGID)));
            }
        }
        const auto cost = static_cast<unsigned>(file_steps.size() + (now ? 0 : folder_steps.size()));
        // The folder first: the file's group is then one its folder shares.
        std::vector<Step> whole = folder_steps;
        whole.insert(whole.end(), file_steps.begin(), file_steps.end());
        if (!later.empty()) {
            std::vector<Step> all = whole;
            all.insert(all.end(), later.begin(), later.end());
            out.push_back({all, cost});
        }
        if (!folder_steps.empty()) out.push_back({whole, cost});
        if (now && shared) out.push_back({file_steps, cost});
    }
    // The writer added to the file's group, where nobody's own change gives
    // it one.
    if (!writer.in(file.group) && !listed_in(facts.at_login, file.group) &&
        joinable(facts, promise, file.group, the_file)) {
        out.push_back({{with_group(step_of(Step::Kind::join, 0, the_file), file.group)}, joining});
    }
}

std::vector<Candidate> candidates(const Facts& facts, const Promise& promise, const Met& met) {
    std::vector<Candidate> out;
    const Someone& writer = facts.writer;
    switch (met.obstacle) {
    case Obstacle::file_flagged:
    case Obstacle::folder_flagged:
        out.push_back({{step_of(Step::Kind::clear_flags, 0, met.at)}});
        break;
    case Obstacle::sticky:
        for (const uid_t remover : {facts.file->holding.owner, facts.folder().holding.owner, uid_t{0}}) {
            out.push_back({{step_of(Step::Kind::remove, remover, the_file)}, 2});
        }
        if (facts.file->holding.owner != writer.uid && person_in(facts, facts.file->holding.owner).exists) {
            out.push_back({{step_of(Step::Kind::save_instead, facts.file->holding.owner, the_file)}, another_save});
        }
        break;
    case Obstacle::more_names:
        // The writer's own copy where it may make one (its own file, or the
        // superuser's copy), else the owner's.
        if (writer.uid == 0) out.push_back({{step_of(Step::Kind::copy_apart, 0, the_file)}});
        out.push_back({{step_of(Step::Kind::copy_apart, facts.file->holding.owner, the_file)}});
        out.push_back({{step_of(Step::Kind::copy_apart, 0, the_file)}});
        break;
    case Obstacle::mode_lost: {
        const gid_t group = facts.file->holding.group;
        if (listed_in(facts.at_login, group)) {
            out.push_back({{step_of(Step::Kind::log_in_again, writer.uid, the_file)}});
        } else if (joinable(facts, promise, group, the_file)) {
            out.push_back({{with_group(step_of(Step::Kind::join, 0, the_file), group)}, joining});
        }
        saves(facts, out);
        break;
    }
    case Obstacle::group_not_given:
        group_answers(facts, promise, out);
        saves(facts, out);
        break;
    case Obstacle::rights_changed:
        // What the owner keeps, or the writer is given, by the group's or an
        // entry's bits is the owner's to choose: its own save, unless another
        // answer (the writer's write given) ends it too.
        saves(facts, out);
        break;
    case Obstacle::file_closed:
        access_answers(facts, promise, the_file, may_write, out);
        saves(facts, out);
        break;
    case Obstacle::folder_closed:
        access_answers(facts, promise, met.at, facts.aim == Aim::enter ? may_search : may_write | may_search, out);
        break;
    case Obstacle::way_closed:
        access_answers(facts, promise, met.at, may_search, out);
        break;
    case Obstacle::made_closed:
        // What a folder's default ACL gives what is made there is its
        // owner's to decide, and a process's umask its own: no step here.
        break;
    }
    // A flag keeps what a step would change as it is (the superuser's
    // change too): it is cleared first.
    for (Candidate& c : out) {
        std::vector<Step> steps;
        std::vector<At> cleared;
        const auto clear = [&](At at) {
            const Place& place = place_at(facts, at);
            if (place.flags == 0 || std::find(cleared.begin(), cleared.end(), at) != cleared.end()) return;
            cleared.push_back(at);
            steps.push_back(step_of(Step::Kind::clear_flags, 0, at));
            ++c.cost;
        };
        for (const Step& step : c.steps) {
            if (step.kind == Step::Kind::clear_flags) cleared.push_back(step.at);
            if (rule_of(step.kind).refused_by_flags) {
                if (step.at == the_file && facts.file) clear(the_file);
                if (step.at != the_file && step.at < facts.way.size()) clear(step.at);
                if (step.kind == Step::Kind::remove || step.kind == Step::Kind::copy_apart) clear(last_folder(facts));
            }
            steps.push_back(step);
        }
        c.steps = std::move(steps);
    }
    // A program the machine lacks is installed first, its package once, by
    // the superuser (see installing).
    for (Candidate& c : out) {
        if (facts.programs_missing.empty()) break;
        std::vector<Step> steps;
        ProgramsMissing missing = facts.programs_missing;
        for (const Step& step : c.steps) {
            for (const Program program : programs_of(step.kind)) {
                if (!missing.lacks(program)) continue;
                Step install = step_of(Step::Kind::install, 0, the_file);
                install.program = package_of(program);
                missing.installed(program);
                steps.push_back(install);
                c.cost += installing;
            }
            steps.push_back(step);
        }
        c.steps = std::move(steps);
    }
    // A candidate said twice is weighed once.
    std::vector<Candidate> once;
    for (Candidate& c : out) {
        const bool seen = std::any_of(once.begin(), once.end(), [&](const Candidate& o) { return o.steps == c.steps; });
        if (!seen) once.push_back(std::move(c));
    }
    return once;
}

// `place` without its paths: copied with them, each folder of a way would
// cost what its path is long, and the way the square of its depth. Made
// field by field, so a debug build checks that nothing else is left out.
Place unnamed(const Place& place) {
    Place out;
    out.holding = place.holding;
    out.flags = place.flags;
    out.flags_known = place.flags_known;
    out.default_acl = place.default_acl;
    out.device = place.device;
    out.inode = place.inode;
    if constexpr (RECHECK_MEMO_HITS) {
        Place named = out;
        named.path = place.path;
        named.real = place.real;
        TAVROLIN_ASSERT(named == place, "a place made without its paths lost more than its paths");
    }
    return out;
}

// What a step can change of a place, as one number.
std::uint64_t place_key(const Place& p) {
    std::uint64_t out = 14695981039346656037ULL;
    const auto put = [&](std::uint64_t value) { out = (out ^ value) * 1099511628211ULL; };
    put(p.holding.owner);
    put(p.holding.group);
    put(p.holding.mode);
    put(static_cast<std::uint64_t>(p.flags));
    put(p.flags_known ? 1U : 0U);
    put(p.holding.acl ? p.holding.acl->hash() : 0U);
    return out;
}

// The part of a way's key its folder `k` gives: the way's key is the sum
// of its folders', so that a state whose steps changed two folders of a
// way thousands deep is keyed by those two (splitmix64's finalizer spreads
// each folder's number over the whole word).
std::uint64_t folder_term(std::size_t k, const Place& place) {
    std::uint64_t z = place_key(place) + 0x9E3779B97F4A7C15ULL * (k + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The sum of the folders' parts of the way every state of one search
// shares, found once: each state's way key is that sum with the parts of
// the folders it holds apart put in their stead. Kept with a copy of the
// way, which keeps what it shares alive and unchanged.
struct WayKeys {
    std::optional<Way> shared;
    std::uint64_t sum = 0;
};

std::uint64_t way_key(const Way& way, WayKeys& keys) {
    if (!keys.shared || &keys.shared->shared() != &way.shared()) {
        keys.shared = way;
        keys.sum = 0;
        for (std::size_t k = 0; k < way.shared().size(); ++k) keys.sum += folder_term(k, way.shared()[k]);
    }
    std::uint64_t out = keys.sum;
    for (const auto& [k, place] : way.changed()) out += folder_term(k, place) - folder_term(k, way.shared()[k]);
    return out;
}

// The facts a step can change, as one number: what two orders of the same
// steps lead to alike, weighed once.
std::uint64_t state_of(const Facts& facts, uid_t saver, WayKeys& keys) {
    std::uint64_t out = 14695981039346656037ULL;
    const auto put = [&](std::uint64_t value) { out = (out ^ value) * 1099511628211ULL; };
    put(facts.way.size());
    put(way_key(facts.way, keys));
    if (facts.file) put(place_key(*facts.file));
    put(facts.names);
    put(saver);
    for (const gid_t g : facts.writer.groups) put(g);
    put(~0ULL);
    for (const gid_t g : facts.at_login) put(g);
    put(~0ULL);
    put(facts.programs_missing.bits());
    return out;
}

std::uint64_t mixed(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

// What a command that follows a link at `step.at` meets as it is taken,
// of all checked() reads there (who may put a link in its place then,
// may_replace): the way down to the place's folder, the place's owner and
// flags, and the writer's groups, now and at a new login. The way's part
// is kept by its prefix (WayParts): asked at every step of every state.
std::uint64_t link_moment(const Facts& before, const Step& step, WayParts& parts) {
    std::uint64_t out = 14695981039346656037ULL;
    const auto put = [&](std::uint64_t value) { out = (out ^ value) * 1099511628211ULL; };
    const bool on_file = step.at == the_file;
    if (on_file ? !before.file : step.at >= before.way.size()) return out;
    const std::size_t holder = on_file ? before.way.size() - 1 : step.at == 0 ? 0 : step.at - 1;
    put(parts.moment(before.way, holder));
    const Place& entry = place_at(before, step.at);
    put(entry.holding.owner);
    put(static_cast<std::uint64_t>(entry.flags));
    for (const gid_t g : before.writer.groups) put(g);
    put(~0ULL);
    for (const gid_t g : before.at_login) put(g);
    return out;
}

std::uint64_t mark(std::uint64_t what, std::uint64_t a, std::uint64_t b) { return mixed(mixed(mixed(what) ^ a) ^ b); }

// The group `step` adds to a plan's parties (groups_named), as a mark.
std::uint64_t name_mark(const Step& step) {
    const bool names = step.kind == Step::Kind::join || step.kind == Step::Kind::change_group ||
                       (step.kind == Step::Kind::add_entry && step.for_group);
    return names ? mark(1, step.group, 0) : 0;
}

// What `step`, taken from `before`, leaves for checked() beyond the state it
// leads to: the group it names (a party of the plan's) and the place and
// group it opens. Two ways to one state are one only where what they leave
// is the same too (a command that follows a link adds what it meets:
// Search); summed over a way, in any order, since checked() reads each as a
// set. The places whose flags a way cleared are in the state: those flagged
// at the start and not now.
std::uint64_t mark_of(const Facts& before, const Step& step) {
    std::uint64_t out = name_mark(step);
    const bool opens = step.kind == Step::Kind::change_group || (step.kind == Step::Kind::add_entry && step.for_group) ||
                       (step.kind == Step::Kind::add_bits && (step.bits & S_IRWXG) != 0);
    if (opens) {
        if (const std::optional<gid_t> group = group_named_by(step, before)) out += mark(2, step.at, *group);
    }
    return out;
}

// How many folders, from the root down, hold an entry of the way to what
// `step` acts on (the next folder, or the file below the last): those above
// its place, and the place's own where the step follows a link there; none
// where it acts on nothing of the way.
std::size_t holders_on_the_way(const Facts& facts, const Step& step) {
    if (step.at == the_file ? !facts.file : step.at == 0 || step.at >= facts.way.size()) return 0;
    const std::size_t place = step.at == the_file ? facts.way.size() : step.at;
    return follows_a_link(step.kind) ? place : place - 1;
}

// Whether only accounts the facts name (an owner, a user an ACL names, the
// writer) may replace any folder on the way to what `step` acts on, or
// that itself where the step follows a link there: each folder holding one
// is sticky, or gives write and search together to no group and not to the
// others (lets_the_unnamed_replace). The parties a plan's groups add are
// none of those, so those a plan names later change nothing of what it meets.
bool only_named_on_the_way(const Facts& facts, const Step& step, WayParts& parts) {
    return parts.letting_the_unnamed(facts.way, holders_on_the_way(facts, step)) == 0;
}

// Whether `step`, taken from `before` to `after`, keeps the clauses of
// `promise` a step keeps alone: it did what its words say, and the group
// it names is one a remedy may name there. A way that breaks one is
// passed by checked() whatever follows it.
bool kept_alone(const Promise& promise, const Step& step, const Facts& before, const Facts& after) {
    if (promise.holds(Clause::each_step_does_what_it_says) && !did_what_it_says(step, before, after)) return false;
    if (!promise.holds(Clause::groups_shared)) return true;
    const std::optional<gid_t> named = group_named_by(step, before);
    return !named || may_name(before, *named, step.at);
}

// Debug builds: every fact a step changes and the judgement reads is in the
// key, so a state that differs in any one of them alone is another key (a
// key without the login groups would prune "step, then join, then log in"
// as the step alone).
void key_holds_every_fact(const Facts& state, uid_t saver, std::uint64_t key, WayKeys& keys) {
    if constexpr (RECHECK_MEMO_HITS) {
        const auto another = [&](const char* fact, const auto& change) {
            Facts other = state;
            uid_t other_saver = saver;
            change(other, other_saver);
            TAVROLIN_ASSERT(state_of(other, other_saver, keys) != key,
                            std::string("the search's key leaves out ") + fact);
        };
        static constexpr gid_t marker = 0xFFFFFFF0U;
        another("the login groups", [](Facts& f, uid_t&) { f.at_login.push_back(marker); });
        another("the writer's groups", [](Facts& f, uid_t&) { f.writer.groups.push_back(marker); });
        another("the saver", [](Facts&, uid_t& s) { ++s; });
        another("the file's names", [](Facts& f, uid_t&) { ++f.names; });
        another("whether the file is there", [](Facts& f, uid_t&) {
            if (f.file) {
                f.file.reset();
            } else {
                f.file.emplace();
            }
        });
        another("the programs missing", [](Facts& f, uid_t&) {
            if (f.programs_missing.lacks(Program::setfacl)) {
                f.programs_missing.installed(Program::setfacl);
            } else {
                f.programs_missing.add(Program::setfacl);
            }
        });
        for (std::size_t k = 0; k <= state.way.size(); ++k) {
            const auto place = [k](Facts& f) -> Place& { return k < f.way.size() ? f.way[k] : *f.file; };
            if (k == state.way.size() && !state.file) break;
            another("a place's owner", [&](Facts& f, uid_t&) { ++place(f).holding.owner; });
            another("a place's group", [&](Facts& f, uid_t&) { ++place(f).holding.group; });
            another("a place's mode", [&](Facts& f, uid_t&) { place(f).holding.mode ^= S_ISVTX; });
            another("a place's flags", [&](Facts& f, uid_t&) { place(f).flags ^= 1; });
            another("whether a place's flags were read", [&](Facts& f, uid_t&) {
                place(f).flags_known = !place(f).flags_known;
            });
            another("a place's ACL", [&](Facts& f, uid_t&) {
                Holding& held = place(f).holding;
                if (held.acl) {
                    held.acl.reset();
                } else {
                    held.acl = Acl::of({{acl_tag::owner, 7, 0}, {acl_tag::user, 7, marker}, {acl_tag::group, 5, 0},
                                        {acl_tag::mask, 7, 0}, {acl_tag::other, 0, 0}});
                }
            });
        }
    }
}

// The search for the plan of least change: every way of answering the
// obstacles met, in order, taken as the kernel takes it. Bounded by cost,
// one more each round, so the first plan the check passes is of the least
// cost there is; within a round the answers are weighed in the order
// candidates() gives them (the table's order of obstacles, then least
// change first), so of plans of one cost the first in that order is the
// one found, of those that install fewest packages. A state met again at
// no less cost in a round, by a way that leaves checked() the same to read
// beyond it (mark_of) and breaks no clause alone, leads nowhere new: any
// plan through it has one as cheap, found first, through the first.
struct Search {
    const Facts& start;
    PlansJudged* judge;  // of `start`; none: each plan judged the plain way
    Promise promise;
    const std::function<bool()>& stop;
    SearchBounds bounds;
    bool stopped = false;
    std::vector<Answer> path;
    std::vector<Step> steps;
    std::uint64_t left = 0;  // what `steps` leave beyond their state (mark_of), summed
    // By the groups steps name (parties_with): those the judge keeps, lent
    // (an owner of none); the plain way's, owned here.
    std::map<std::uint64_t, std::shared_ptr<const std::vector<Someone>>> parties_named;
    std::map<std::uint64_t, bool> links_met;  // link_met, by what it reads
    std::vector<Answer> best;
    std::optional<std::size_t> best_installs;  // of `best`, where one is found
    unsigned best_cost = 0;
    bool found = false;
    std::size_t nodes = 0;
    unsigned bound = 0;
    bool over_bound = false;  // a path was cut by the bound: a later round may go further
    std::map<std::uint64_t, unsigned> seen;
    // The state each key was first given for, kept in debug builds only: a
    // state pruned as met before must be that state in every fact the
    // judgement reads (the login groups too: a step, then a join, then a
    // login leads elsewhere than the step alone).
    std::map<std::uint64_t, std::pair<Facts, uid_t>> seen_as;
    bool key_asked = false;  // whether key_holds_every_fact was asked
    WayKeys way_keys;
    WayParts way_parts;

    void same_as_seen(std::uint64_t key, const Facts& state, uid_t saver) {
        if constexpr (RECHECK_MEMO_HITS) {
            const auto [at, fresh] = seen_as.try_emplace(key, state, saver);
            TAVROLIN_ASSERT(fresh || (at->second.first == state && at->second.second == saver),
                            "the search's key calls two states one that differ in what the judgement reads");
        }
    }

    // The parties of the way so far, with `more` steps: found once for each
    // set of groups the steps name, which is all they are found from.
    const std::vector<Someone>& parties_with(const std::vector<Step>& more, std::uint64_t& named) {
        named = 0;
        for (const Step& step : steps) named += name_mark(step);
        for (const Step& step : more) named += name_mark(step);
        const auto [at, fresh] = parties_named.try_emplace(named);
        if (fresh) {
            std::vector<Step> all = steps;
            all.insert(all.end(), more.begin(), more.end());
            // The judge's own outlive the search: held, not owned.
            at->second = judge != nullptr
                             ? std::shared_ptr<const std::vector<Someone>>(std::shared_ptr<void>{}, &judge->parties_kept(all))
                             : std::make_shared<const std::vector<Someone>>(parties(start, all));
        }
        return *at->second;
    }

    // Whether anyone of `parties` but the actor of `step` (the writer as it
    // is at `before`, and as it would log in again) may put a link in place
    // of a folder on the way to what `step` acts on, or of that itself where
    // the step follows a link there, as checked() asks it (the superuser
    // aside). Where no folder of those lets a group or the others replace
    // what it holds, only an account one of them names may: a party named
    // by none is not walked down the way (debug builds walk it, and compare).
    static bool link_met(const Facts& before, const Step& step, const std::vector<Someone>& parties, WayParts& parts) {
        const bool and_the_place = follows_a_link(step.kind);
        const std::size_t holders = holders_on_the_way(before, step);
        const bool only_named = parts.letting_the_unnamed(before.way, holders) == 0;
        const auto may_replace = [&](const Someone& who) {
            if (who.uid == step.actor || who.uid == 0) return false;
            if (only_named && !parts.may_be_named(before, who.uid, holders)) {
                if constexpr (RECHECK_MEMO_HITS) {
                    TAVROLIN_ASSERT(before.way.size() > longest_rewalked_way ||
                                        !may_replace_on_the_way(who, before, step.at, and_the_place),
                                    "one the way names nowhere may replace a folder on it");
                }
                return false;
            }
            return may_replace_on_the_way(who, before, step.at, and_the_place);
        };
        for (std::size_t p = 0; p < parties.size(); ++p) {
            if (may_replace(p == 0 ? before.writer : parties[p])) return true;
        }
        return may_replace(Someone{before.writer.uid, before.at_login});
    }

    void explore(const Facts& state, uid_t saver, unsigned cost) {
        if (found || stopped || ++nodes > bounds.most_nodes) return;
        // Asked at the first plan weighed, and then every so many.
        if ((nodes == 1 || nodes % nodes_between_checks == 0) && stop && stop()) {
            stopped = true;
            return;
        }
        const std::vector<Met> met = judged_as(state, saver);
        if (met.empty()) {
            const Unsound verdict = judge != nullptr ? judge->checked(steps, Wanted::through, promise)
                                                     : checked(start, steps, Wanted::through, promise);
            if (verdict == Unsound::none) {
                const auto installs = static_cast<std::size_t>(std::count_if(
                    steps.begin(), steps.end(), [](const Step& s) { return s.kind == Step::Kind::install; }));
                if (!best_installs || installs < *best_installs) {
                    best = path;
                    best_installs = installs;
                    best_cost = cost;
                }
                // A plan that installs nothing ends the round; one that
                // installs lets the round go on for one of the same cost
                // that installs less.
                found = installs == 0;
            }
            return;
        }
        // Another's save is made as it is asked, with nothing after it.
        if (saver != start.writer.uid || path.size() == most_answers) return;
        // No answer costs nothing: past the bound, the next round weighs them.
        if (cost >= bound) {
            over_bound = true;
            return;
        }
        // Every obstacle met is weighed, in the table's order: an answer to
        // a later one may end an earlier one too (the writer joining the
        // file's group ends the change of its own rights).
        std::vector<std::pair<Met, Candidate>> weighed;
        for (const Met& m : met) {
            for (Candidate& c : candidates(state, promise, m)) {
                const bool seen_here = std::any_of(weighed.begin(), weighed.end(), [&](const auto& w) { return w.second.steps == c.steps; });
                if (!seen_here) weighed.emplace_back(m, std::move(c));
            }
        }
        for (const auto& [answered, candidate] : weighed) {
            if (found) return;
            if (cost + candidate.cost > bound) {
                over_bound = true;
                continue;
            }
            Facts next = state;
            bool all = true, kept = true;
            uid_t next_saver = saver;
            std::uint64_t marks = 0;
            std::optional<Facts> before;
            const std::vector<Someone>* now = nullptr;  // the parties the way names so far
            std::uint64_t named = 0;                    // their groups' marks
            for (std::size_t k = 0; k < candidate.steps.size() && all && kept; ++k) {
                const Step& step = candidate.steps[k];
                marks += mark_of(next, step);
                if (names_its_place(step.kind) && promise.holds(Clause::commands_closed)) {
                    if (now == nullptr) now = &parties_with(candidate.steps, named);
                    // What a command meets where it follows a link is asked
                    // once for each moment of the way to its place and each
                    // set of parties.
                    // A step that follows a link at its place meets more
                    // there than one that does not: they are asked apart.
                    const std::uint64_t met_at =
                        mixed(mark(follows_a_link(step.kind) ? 5 : 4, step.at, step.actor) ^ link_moment(next, step, way_parts));
                    const auto [known, fresh] = links_met.try_emplace(mixed(met_at ^ named));
                    if (fresh) known->second = link_met(next, step, *now, way_parts);
                    // Others a plan names later only add to those who may
                    // put a link there: one who may now breaks the plan
                    // whatever follows, and where only those named may, what
                    // follows changes nothing of it.
                    if (known->second) {
                        kept = false;
                        break;
                    }
                    if (!only_named_on_the_way(next, step, way_parts)) {
                        marks += met_at;
                    }
                }
                if (k > 0) before = next;
                all = taken(next, step);
                kept = !all || kept_alone(promise, step, k > 0 ? *before : state, next);
                if (step.kind == Step::Kind::save_instead) next_saver = step.actor;
            }
            // A step the kernel refuses, or one that changes nothing, leads
            // nowhere; nor does one that breaks the promise alone.
            if (!all || !kept || (next == state && next_saver == saver)) continue;
            const unsigned spent = cost + candidate.cost;
            // The state's own key asks the debug check below what it holds;
            // the search keys it with what its way leaves checked.
            const std::uint64_t held = state_of(next, next_saver, way_keys);
            const std::uint64_t key = held ^ mixed(left + marks);
            // What the key holds is the same for every state: asked of the
            // first state keyed, which keeps a debug build's search as fast
            // as its copies of the states allow.
            if (!key_asked) key_holds_every_fact(next, next_saver, held, way_keys);
            key_asked = true;
            same_as_seen(key, next, next_saver);
            const auto [at, fresh] = seen.try_emplace(key, spent);
            if (!fresh && bounds.states_once) {
                if (at->second <= spent) continue;
                at->second = spent;
            }
            path.push_back({answered, candidate.steps});
            steps.insert(steps.end(), candidate.steps.begin(), candidate.steps.end());
            left += marks;
            explore(next, next_saver, spent);
            left -= marks;
            steps.resize(steps.size() - candidate.steps.size());
            path.pop_back();
        }
    }

    void run() {
        for (bound = 1; !found && !stopped && nodes <= bounds.most_nodes; ++bound) {
            over_bound = false;
            seen.clear();
            seen_as.clear();
            explore(start, start.writer.uid, 0);
            if (best_installs && !stopped) found = true;
            if (!over_bound) break;
        }
    }
};

}  // namespace
}  // namespace candidates_cpp

std::vector<std::vector<Step>> answers_for(const Facts& facts, const Met& met, Promise promise) {
    std::vector<std::vector<Step>> out;
    for (candidates_cpp::Candidate& c : candidates_cpp::candidates(facts, promise, met)) out.push_back(std::move(c.steps));
    return out;
}

std::vector<WeighedAnswer> answers_weighed(const Facts& facts, const Met& met, Promise promise) {
    std::vector<WeighedAnswer> out;
    for (candidates_cpp::Candidate& c : candidates_cpp::candidates(facts, promise, met)) {
        out.push_back({std::move(c.steps), c.cost});
    }
    return out;
}

Plan remedied(const Facts& facts, Promise promise, const std::function<bool()>& stop, bool plainly, SearchBounds bounds) {
    Plan plan;
    plan.met = judged(facts);
    if (plan.met.empty()) {
        plan.found = true;
        return plan;
    }
    // Weighed without the places' paths, which no step reads or changes:
    // a way's paths together grow as the square of its depth, and the
    // states weighed share its folders.
    Facts bare = facts;
    std::vector<Place> unnamed_way;
    unnamed_way.reserve(facts.way.size());
    for (const Place& place : facts.way) unnamed_way.push_back(candidates_cpp::unnamed(place));
    bare.way = std::move(unnamed_way);
    if (bare.file) bare.file = candidates_cpp::unnamed(*bare.file);
    PlansJudged judge(bare);
    candidates_cpp::Search search{plainly ? facts : judge.start(), plainly ? nullptr : &judge, promise, stop, bounds, false,
                                  {}, {}, 0, {}, {}, {}, std::nullopt, 0, false, 0, 0, false, {}, {}, false, {}, {}};
    search.run();
    plan.found = search.found;
    plan.stopped = search.stopped;
    plan.weighed = search.nodes;
    plan.cut = !search.found && !search.stopped && search.nodes > bounds.most_nodes;
    if (plan.found) plan.cost = search.best_cost;
    plan.answers = std::move(search.best);
    return plan;
}

}  // namespace tavrolin::core::files
