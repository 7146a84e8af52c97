#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/files/write_path.hpp"

// The words of a refused set: every reason any member is refused for, each
// with the remedy the judgement found for it (remedied()), said as the steps
// its people take, each with its exact command, in the order they are
// followed; and the one sentence all of them make.

namespace tavrolin::core::files {
namespace remedies_cpp {
namespace {

constexpr std::string_view elsewhere = "write to another folder";
constexpr unsigned may_read = 4, may_write = 2, may_search = 1;

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) out += k + 1 == items.size() ? " and " : ", ";
        out += items[k];
    }
    return out;
}

// `text` with "{a|b}" choosing a where `count` is one, else b, and each
// other "{name}" given by `value`; what is put in is not read again, so a
// path holding braces stays as it is.
template <class Value>
std::string filled(std::string_view text, std::size_t count, Value value) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t brace = text.find('{', at);
        const std::size_t close = brace == std::string_view::npos ? brace : text.find('}', brace);
        if (close == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, brace - at));
        const std::string_view inner = text.substr(brace + 1, close - brace - 1);
        if (const std::size_t bar = inner.find('|'); bar != std::string_view::npos) {
            out.append(count == 1 ? inner.substr(0, bar) : inner.substr(bar + 1));
        } else {
            out += value(inner);
        }
        at = close + 1;
    }
    return out;
}

std::string mode_text(mode_t mode) {
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode & 07777));
    return shown;
}

// "r", "w", "x" of `bits` (4, 2, 1), in that order.
std::string letters(unsigned bits) {
    std::string out;
    if ((bits & may_read) != 0) out += 'r';
    if ((bits & may_write) != 0) out += 'w';
    if ((bits & may_search) != 0) out += 'x';
    return out;
}

// What `bits` (4, 2, 1) let one do, as a sentence asks for it.
std::string rights_named(unsigned bits, bool folder) {
    if (folder) {
        if ((bits & may_write) != 0) return (bits & may_search) != 0 ? "search and write permission" : "write permission";
        return (bits & may_read) != 0 ? "read permission" : "search permission";
    }
    if ((bits & (may_read | may_write)) == (may_read | may_write)) return "read and write permission";
    return (bits & may_write) != 0 ? "write permission" : "read permission";
}

std::string flags_command(int flags) {
    std::string out = "chattr";
    if ((flags & FS_IMMUTABLE_FL) != 0) out += " -i";
    if ((flags & FS_APPEND_FL) != 0) out += " -a";
    return out;
}

// One step as a sentence says it: asked of its actor by name ("ask A " and
// then `text`), or said whole; a step on a place its statements are not
// about names that place.
struct Phrase {
    std::optional<uid_t> asked;
    std::string text;
    bool targeted = false;  // a right asked on what its statements are about
    std::string command;    // said after "on both" where targeted
};

// The words a remedy's steps make, taken from `before` (the facts as the
// steps find them) one step after another; `about` the places its
// statements are about, `answered` the obstacle it answers first.
std::vector<Phrase> phrases(const Facts& before, const std::vector<Step>& steps, const std::vector<std::uint8_t>& about,
                            const Met& answered, const std::vector<Met>& ended) {
    std::vector<Phrase> out;
    Facts facts = before;
    // A step is said of what the statements are about, without naming it,
    // only where every such step of the remedy acts on one place the
    // statements name: else each names its own.
    const auto names_own = [](const Step& s) {
        return s.kind == Step::Kind::join || s.kind == Step::Kind::log_in_again ||
               (s.kind == Step::Kind::add_bits && (s.bits & S_ISGID) != 0) ||
               (s.kind == Step::Kind::change_group && s.at != the_file);
    };
    std::optional<std::uint8_t> one;
    bool several = false;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step& s = steps[k];
        // A folder's group given with its set-group-ID bit is said as one.
        const bool with_bit = s.kind == Step::Kind::change_group && k + 1 < steps.size() &&
                              steps[k + 1].kind == Step::Kind::add_bits && (steps[k + 1].bits & S_ISGID) != 0;
        if (names_own(s) || with_bit) continue;
        if (one && *one != s.at) several = true;
        one = s.at;
    }
    const auto implicit = [&](std::uint8_t at) {
        return !several && std::find(about.begin(), about.end(), at) != about.end();
    };
    const auto on = [&](std::uint8_t at) { return implicit(at) ? std::string() : " on " + place_at(facts, at).path; };
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step& step = steps[k];
        const bool folder = step.at != the_file;
        Phrase phrase;
        switch (step.kind) {
        case Step::Kind::join: {
            const uid_t writer = facts.writer.uid;
            const std::string group = group_name(step.group);
            const auto ends = [&](Obstacle o) {
                return answered.obstacle == o || std::any_of(ended.begin(), ended.end(), [&](const Met& m) { return m.obstacle == o; });
            };
            std::string act = "give a new file that group";
            if (ends(Obstacle::file_closed)) act = "write it";
            if (ends(Obstacle::way_closed)) act = "enter it";
            if (ends(Obstacle::folder_closed)) {
                act = facts.aim == Aim::enter         ? "enter it"
                      : facts.aim == Aim::make_folder ? "create folders in it"
                                                      : "create files in it";
            }
            phrase.text = "ask for this user to be added to group " + group + " (usermod -aG " + group + " " +
                          user_name(writer) + "), whose members may " + act + ", then log in again";
            break;
        }
        case Step::Kind::log_in_again: {
            std::optional<gid_t> added;
            for (const gid_t group : facts.at_login) {
                if (!facts.writer.in(group)) {
                    added = group;
                    break;
                }
            }
            phrase.text = added ? "log in again (this user was added to group " + group_name(*added) + " after logging in)"
                                : "log in again (this user's groups have changed since it logged in)";
            break;
        }
        case Step::Kind::add_bits: {
            if ((step.bits & S_ISGID) != 0) {
                // The folder's set-group-ID bit, with its group where a step
                // just before gives it one: said as one request.
                const bool regrouped = !out.empty() && k > 0 && steps[k - 1].kind == Step::Kind::change_group &&
                                       steps[k - 1].at == step.at && steps[k - 1].actor == step.actor;
                const Place& place = place_at(facts, step.at);
                const std::string why = step.at == last_folder(facts) ? ", so that new files there take it"
                                                                      : ", so that folders made there later take it too";
                if (regrouped) {
                    const std::string group = group_name(place.holding.group);
                    out.pop_back();
                    phrase.text = "to give " + place.path + " group " + group + " and make it set-group-ID (chgrp " +
                                  group + ", chmod g+s)" + why;
                } else {
                    phrase.text = "to make " + place.path + " set-group-ID (chmod g+s)" + why;
                }
                phrase.asked = step.actor;
                break;
            }
            if (step.actor == facts.writer.uid) {
                const unsigned bits = (step.bits >> 6) & 7;
                phrase.text = "give its owner, this user, " + rights_named(bits, folder) + on(step.at);
                phrase.command = "chmod u+" + letters(bits);
                phrase.targeted = implicit(step.at);
                break;
            }
            const unsigned bits = (step.bits >> 3) & 7;
            phrase.asked = step.actor;
            phrase.text = "for " + rights_named(bits, folder) + on(step.at);
            phrase.command = "chmod g+" + letters(bits);
            phrase.targeted = implicit(step.at);
            break;
        }
        case Step::Kind::add_entry:
            phrase.asked = step.actor;
            phrase.text = "for " + rights_named(step.bits, folder) + on(step.at);
            phrase.command = "setfacl -m " +
                             (step.for_group ? "g:" + group_name(step.group) : "u:" + user_name(step.user)) + ":" +
                             letters(step.bits);
            phrase.targeted = implicit(step.at);
            break;
        case Step::Kind::change_group: {
            const std::string group = group_name(step.group);
            phrase.asked = step.actor;
            phrase.text = "to give " + (implicit(step.at) ? std::string("{it|them}") : place_at(facts, step.at).path) +
                          " group " + group + " (chgrp " + group + ")";
            break;
        }
        case Step::Kind::clear_flags: {
            const int flags = place_at(facts, step.at).flags;
            const std::string which = implicit(step.at) ? std::string() : " of " + place_at(facts, step.at).path;
            // Only the superuser (CAP_LINUX_IMMUTABLE) clears either flag.
            phrase.text = std::string(facts.writer.uid == 0 ? "clear the flag" : "ask the superuser to clear the flag") +
                          which + " (" + flags_command(flags) + ")";
            break;
        }
        case Step::Kind::remove:
            phrase.asked = step.actor;
            phrase.text = "to remove {it|them}";
            break;
        case Step::Kind::copy_apart: {
            constexpr std::string_view how = "make it a file of its own (copy it with cp -a, then move the copy over it)";
            if (step.actor == facts.writer.uid) {
                phrase.text = how;
            } else {
                phrase.asked = step.actor;
                phrase.text = "to " + std::string(how);
            }
            break;
        }
        case Step::Kind::save_instead:
            phrase.asked = step.actor;
            phrase.text = "to save {it|them}";
            break;
        }
        out.push_back(std::move(phrase));
        taken(facts, step);
    }
    return out;
}

// The phrases of one remedy as one text: "ask A to X, and to Y, and B to Z".
Remedy remedy_from(const std::vector<Phrase>& said, std::vector<Step> steps) {
    Remedy remedy;
    remedy.steps = std::move(steps);
    if (said.size() == 1 && said.front().targeted) {
        const Phrase& one = said.front();
        remedy.said = (one.asked ? "ask " + user_name(*one.asked) + " " : std::string()) + one.text;
        remedy.command = one.command;
        remedy.targeted = true;
        return remedy;
    }
    std::optional<uid_t> before;
    for (const Phrase& phrase : said) {
        std::string text = phrase.text;
        if (!phrase.command.empty()) text += " (" + phrase.command + ")";
        if (phrase.asked) {
            if (remedy.said.empty()) {
                text = "ask " + user_name(*phrase.asked) + " " + text;
            } else if (before != phrase.asked) {
                text = user_name(*phrase.asked) + " " + text;
            }
        }
        remedy.said += (remedy.said.empty() ? "" : ", and ") + text;
        before = phrase.asked;
    }
    return remedy;
}

// The statement of an obstacle met at first.
Reason statement_of(const Facts& facts, const Met& met, const std::string& member) {
    Reason reason;
    reason.path = facts.file ? facts.file->path : member;
    reason.kind = Reason::Kind::file;
    const uid_t me = facts.writer.uid;
    const std::string owner = facts.file ? user_name(facts.file->holding.owner) : std::string();
    const Place& place = place_at(facts, met.at);
    const auto whose = [&](const Place& p) { return p.holding.owner == me ? std::string("this user's") : user_name(p.holding.owner) + "'s"; };
    const std::string closed = whose(place) +
                               ", and this user may not enter it, so nothing is written in it, and what it holds, "
                               "hidden from this user, is judged once this user may enter it";
    switch (met.obstacle) {
    case Obstacle::file_flagged:
        reason.kind = Reason::Kind::decisive;
        reason.statement = std::string("{paths} {is|are} ") +
                           ((place.flags & FS_IMMUTABLE_FL) != 0 ? "immutable" : "append-only") +
                           ", so {it is|they are} not replaced";
        break;
    case Obstacle::folder_flagged:
        // Said first, whatever else is said: the flag keeps everything else
        // as it is until it is cleared.
        reason.kind = Reason::Kind::decisive;
        reason.path = place.path;
        reason.statement = facts.aim == Aim::make_folder
                               ? member + " is not made, as " + place.path + flagged(place.flags) +
                                     ", so no folder is made in it"
                               : place.path + flagged(place.flags) + ", so no file is renamed into it or removed from it";
        break;
    case Obstacle::sticky:
        reason.kind = Reason::Kind::decisive;
        reason.statement = "{paths} {is|are} " + owner + "'s, in " + facts.folder().path +
                           ", a folder where only a file's owner may replace {it|them}";
        break;
    case Obstacle::more_names:
        reason.statement = "{paths} {has|have} " + std::to_string(facts.names) +
                           " names, and replacing {it|them} would leave the other names holding the earlier content";
        break;
    case Obstacle::mode_lost:
        reason.statement = "{paths} {has|have} mode " + mode_text(facts.file->holding.mode) +
                           ", which a new file of this user's cannot be given";
        break;
    case Obstacle::group_not_given:
        reason.kind = Reason::Kind::group;
        reason.statement = "{paths} {belongs|belong} to group " + group_name(facts.file->holding.group) +
                           ", which this user is not in, so {a new file|new files} could not be given it";
        break;
    case Obstacle::rights_changed: {
        const Holding& before = facts.file->holding;
        Holding after = before;
        after.owner = me;
        const Person earlier = person_in(facts, before.owner);
        const Account account{owner, earlier.exists, earlier.groups};
        // What the writer is given is said once it may write the file (see
        // judged).
        const bool writes = allowed(facts.writer, before, may_write, false);
        reason.statement = "{paths} {is|are} " + owner + "'s, and replacing {it|them} would make {it|them} this user's and " +
                           rights_changed(before, after, facts.writer, account, writes);
        break;
    }
    case Obstacle::file_closed:
        reason.statement = facts.file->holding.owner == me
                               ? "{paths} {is|are} read-only, so {it is|they are} not replaced"
                               : "{paths} {is|are} " + owner + "'s, and this user may not write {it|them}, so {it is|they "
                                 "are} not replaced";
        break;
    case Obstacle::folder_closed: {
        reason.kind = Reason::Kind::folder;
        reason.path = place.path;
        reason.member = member;
        // One who may not enter the folder is shown nothing of it: what it
        // holds is the next round's, whatever is asked of it.
        const bool entered = allowed(facts.writer, place.holding, may_search, true);
        if (!entered || facts.aim == Aim::enter) {
            reason.statement = place.path + " is " + closed;
        } else if (facts.aim == Aim::make_folder) {
            reason.statement = "{member} is not made, as this user may not create folders in " + place.path;
        } else if (facts.aim == Aim::remove) {
            reason.statement = "{member} is not removed, as this user may not remove files from " + place.path;
        } else {
            reason.statement = "{member} is not written, as this user may not create files in " + place.path;
        }
        break;
    }
    case Obstacle::way_closed:
        reason.kind = Reason::Kind::folder;
        reason.path = place.path;
        reason.statement = place.path + " is " + closed;
        break;
    }
    return reason;
}

// A flag's own reason, for a flag a remedy clears on a place no statement
// is about.
Reason flag_reason(const Facts& facts, std::uint8_t at, const std::string& member) {
    Met met{at == the_file ? Obstacle::file_flagged : Obstacle::folder_flagged, at};
    Facts as_written = facts;
    if (at != the_file && at != last_folder(facts)) {
        // A folder on the way keeps its permissions while flagged.
        as_written.way.resize(static_cast<std::size_t>(at) + 1);
        as_written.aim = Aim::save;
    }
    return statement_of(as_written, met, member);
}

// The place an obstacle is about, as its statement names it.
std::uint8_t subject_of(const Facts& facts, const Met& met) {
    switch (met.obstacle) {
    case Obstacle::folder_flagged:
    case Obstacle::folder_closed:
    case Obstacle::way_closed:
        return met.at;
    default:
        return facts.file ? the_file : last_folder(facts);
    }
}

}  // namespace
}  // namespace remedies_cpp

Reason literal_reason(const std::string& sentence) {
    Reason reason;
    reason.statement = sentence;
    const std::string tail = ", or " + std::string(remedies_cpp::elsewhere);
    if (reason.statement.ends_with(tail)) reason.statement.resize(reason.statement.size() - tail.size());
    return reason;
}

std::vector<Reason> statements_of(const Facts& facts, const std::vector<Met>& met, const std::string& member) {
    std::vector<Reason> out;
    for (const Met& m : met) out.push_back(remedies_cpp::statement_of(facts, m, member));
    return out;
}

std::vector<Reason> reasons_of(const Facts& facts, const Plan& plan, const std::string& member) {
    using namespace remedies_cpp;
    // The answers as remedies: the answers to one obstacle met at first are
    // one remedy (a group joined, then opened to the writer); an answer to an
    // obstacle met only once earlier steps were taken is part of the remedy
    // before it.
    struct Group {
        std::vector<Step> steps;
        Met answered;
        Facts before;
    };
    const auto met_at_first = [&](const Met& m) { return std::find(plan.met.begin(), plan.met.end(), m) != plan.met.end(); };
    std::vector<Group> groups;
    bool saved_by_another = false;
    for (const Answer& answer : plan.answers) {
        const bool starts = groups.empty() || (met_at_first(answer.met) && !(groups.back().answered == answer.met));
        if (starts) groups.push_back({{}, answer.met, facts});
        groups.back().steps.insert(groups.back().steps.end(), answer.steps.begin(), answer.steps.end());
        for (const Step& step : answer.steps) saved_by_another = saved_by_another || step.kind == Step::Kind::save_instead;
    }
    // The states each remedy finds, taking them in `order`; false where a
    // step is then refused, or the save is not let through at the end.
    Facts cleared = facts;  // with the flags the reasons said first clear
    const auto replayed = [&](std::vector<Group>& order) {
        Facts replay = cleared;
        bool follows = true;
        for (Group& group : order) {
            group.before = replay;
            for (const Step& step : group.steps) follows = follows && taken(replay, step);
        }
        return follows;
    };
    std::vector<Reason> reasons;
    // A flag is cleared first, and said first: its own reason, with its
    // clearing, wherever the remedy that needs it is said.
    replayed(groups);
    std::vector<std::uint8_t> flags_said;
    for (const Met& met : plan.met) {
        if (met.obstacle == Obstacle::file_flagged || met.obstacle == Obstacle::folder_flagged) flags_said.push_back(met.at);
    }
    for (Group& group : groups) {
        std::vector<Step> kept;
        for (const Step& step : group.steps) {
            if (step.kind != Step::Kind::clear_flags) {
                kept.push_back(step);
                continue;
            }
            const Met flag{step.at == the_file ? Obstacle::file_flagged : Obstacle::folder_flagged, step.at};
            Reason reason = std::find(flags_said.begin(), flags_said.end(), step.at) != flags_said.end()
                                ? statement_of(facts, flag, member)
                                : flag_reason(facts, step.at, member);
            reason.remedy = remedy_from(phrases(group.before, {step}, {step.at}, flag, {}), {step});
            reasons.push_back(std::move(reason));
            taken(cleared, step);
        }
        group.steps = std::move(kept);
    }
    replayed(groups);
    std::erase_if(groups, [](const Group& g) { return g.steps.empty(); });
    if (saved_by_another) {
        // Another's save decides whatever else is done: one reason, the
        // replacement's change where that is why, with every step before it.
        std::vector<Step> steps;
        for (const Group& group : groups) steps.insert(steps.end(), group.steps.begin(), group.steps.end());
        const auto met = [&](Obstacle o) {
            return std::any_of(plan.met.begin(), plan.met.end(), [&](const Met& m) { return m.obstacle == o; });
        };
        Reason reason;
        if (met(Obstacle::rights_changed)) {
            reason = statement_of(facts, {Obstacle::rights_changed, the_file}, member);
        } else if (met(Obstacle::mode_lost)) {
            reason = statement_of(facts, {Obstacle::mode_lost, the_file}, member);
        } else {
            reason.path = facts.file ? facts.file->path : member;
            reason.statement = "{paths} {is|are} " + user_name(facts.file->holding.owner) +
                               "'s, and nothing this user could be told to do lets its own save replace {it|them} "
                               "without changing what someone may do";
        }
        reason.kind = Reason::Kind::decisive;
        reason.remedy = remedy_from(phrases(groups.empty() ? facts : groups.front().before, steps, {the_file},
                                            plan.met.front(), {}),
                                    steps);
        reasons.push_back(std::move(reason));
        return reasons;
    }
    if (groups.empty()) return reasons;
    // Said, and so followed, in the order of the judgement's table of
    // obstacles, the remedies by the obstacle each answers, where taking them
    // in that order still takes every step and lets the save through (else in
    // the order they were weighed in). Each obstacle met at first is said
    // with the remedy that answers it, else with the one said just before its
    // place in the table, which followed with the others ends it; a remedy
    // that answers no obstacle said is said with the one before it.
    const auto place = [](const Met& m) {
        const auto at = std::find(std::begin(obstacle_order), std::end(obstacle_order), m.obstacle);
        return static_cast<int>(at - std::begin(obstacle_order)) * 256 + (m.at == the_file ? 255 : m.at);
    };
    std::vector<Group> ordered = groups;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const Group& a, const Group& b) { return place(a.answered) < place(b.answered); });
    replayed(ordered);
    {
        Facts end = cleared;
        bool follows = true;
        for (const Group& group : ordered) {
            for (const Step& step : group.steps) follows = follows && taken(end, step);
        }
        if (!follows || !judged(end).empty()) {
            ordered = groups;
            replayed(ordered);
        }
    }
    std::vector<Group> merged;
    for (Group& group : ordered) {
        if (!merged.empty() && merged.back().answered == group.answered) {
            merged.back().steps.insert(merged.back().steps.end(), group.steps.begin(), group.steps.end());
        } else {
            merged.push_back(std::move(group));
        }
    }
    std::vector<std::vector<Met>> said_with(merged.size());
    for (const Met& met : plan.met) {
        if (met.obstacle == Obstacle::file_flagged || met.obstacle == Obstacle::folder_flagged) continue;
        std::size_t chosen = 0;
        bool direct = false;
        for (std::size_t k = 0; k < merged.size(); ++k) {
            if (merged[k].answered == met) {
                chosen = k;
                direct = true;
                break;
            }
            if (place(merged[k].answered) <= place(met)) chosen = k;
        }
        // What another answer ends besides its aim is said with it, but for
        // what a removal makes moot, and a change of the owner's rights that
        // the write given ends too: no longer so once the remedy is followed.
        const Group& group = merged[chosen];
        const bool removes = std::any_of(group.steps.begin(), group.steps.end(), [](const Step& s) { return s.kind == Step::Kind::remove; });
        if (!direct && (removes || met.obstacle == Obstacle::rights_changed)) continue;
        said_with[chosen].push_back(met);
    }
    for (std::size_t k = 0; k < merged.size(); ++k) {
        if (!said_with[k].empty() || merged.size() == 1) continue;
        // Said with the remedy before it (or, the first, after it).
        const std::size_t into = k > 0 ? k - 1 : k + 1;
        if (k > 0) {
            merged[into].steps.insert(merged[into].steps.end(), merged[k].steps.begin(), merged[k].steps.end());
        } else {
            merged[into].steps.insert(merged[into].steps.begin(), merged[k].steps.begin(), merged[k].steps.end());
            merged[into].before = merged[k].before;
        }
        merged[k].steps.clear();
    }
    for (std::size_t k = 0; k < merged.size(); ++k) {
        const Group& group = merged[k];
        if (group.steps.empty() || said_with[k].empty()) continue;
        std::vector<std::uint8_t> about;
        for (const Met& met : said_with[k]) about.push_back(subject_of(facts, met));
        const Remedy remedy = remedy_from(phrases(group.before, group.steps, about, group.answered, said_with[k]), group.steps);
        for (const Met& met : said_with[k]) {
            Reason reason = statement_of(facts, met, member);
            reason.remedy = remedy;
            reasons.push_back(std::move(reason));
        }
    }
    return reasons;
}

std::string not_given(const std::string& target, const std::string& attribute) {
    const std::string elsewhere(remedies_cpp::elsewhere);
    // Neither its owner nor anyone but the superuser can give a file these,
    // so nobody else's save could keep them.
    if (attribute.starts_with("security.") || attribute.starts_with("trusted.")) {
        return target + " has the extended attribute " + attribute +
               ", which only the superuser can give a file, so a new file of this user's cannot have "
               "it: ask the superuser to remove the attribute (setfattr -x " + attribute + "), or " + elsewhere;
    }
    return target + " has an ACL or extended attributes that a new file of this user's cannot be given, so "
                    "replacing it would change who may use it: ask its owner to replace it, or " + elsewhere;
}

std::string sticky_and_not_mine(const std::string& entry, const std::string& folder, uid_t owner, uid_t remover,
                                std::string_view act) {
    const std::string asked = remover == ::geteuid() ? std::string("remove it") : "ask " + user_name(remover) + " to remove it";
    return entry + " is " + user_name(owner) + "'s, in " + folder + ", a folder where only a file's owner may " +
           std::string(act) + " it: " + asked + ", or " + std::string(remedies_cpp::elsewhere);
}

std::string unchangeable_file(const std::string& target, int flags) {
    return target + flagged(flags) + ", so it is not replaced: " + clear_the_flag(flags) + ", or " +
           std::string(remedies_cpp::elsewhere);
}

std::string unchangeable_folder(const std::string& folder, int flags) {
    return folder + flagged(flags) + ", so no file is renamed into it or removed from it: " +
           clear_the_flag(flags) + ", or " + std::string(remedies_cpp::elsewhere);
}

std::string flagged(int flags) { return (flags & FS_IMMUTABLE_FL) != 0 ? " is immutable" : " is append-only"; }

std::string flags_unseen(const std::string& target) {
    return target + " is left as it is, since this user may not read it and so cannot tell whether it is "
                    "append-only or immutable: ask its owner for read permission, or " +
           std::string(remedies_cpp::elsewhere);
}

std::string mount_point(const std::string& target) {
    return target + " is a mount point, which a new file cannot be renamed over: unmount what is mounted there, "
                    "or " + std::string(remedies_cpp::elsewhere);
}

std::string looping(const std::string& link) {
    return link + " is a link that leads round in a loop of links, so nothing is written through it: point it "
                  "at a folder or a file, or " + std::string(remedies_cpp::elsewhere);
}

std::string unkept_mode(const std::string& target, mode_t mode) {
    return target + " has mode " + remedies_cpp::mode_text(mode) +
           ", which a new file of this user's cannot be given: ask its owner to replace it, or " +
           std::string(remedies_cpp::elsewhere);
}

std::string clear_the_flag(int flags) {
    // Only the superuser (CAP_LINUX_IMMUTABLE) clears either flag.
    return std::string(::geteuid() == 0 ? "clear the flag (" : "ask the superuser to clear the flag (") +
           remedies_cpp::flags_command(flags) + ")";
}

std::string said(const std::vector<Reason>& reasons) {
    using namespace remedies_cpp;
    // Reasons said alike as one: the same statement and remedy, over files.
    // A folder's reason is said once, whichever member met it first.
    struct Said {
        const Reason* first;
        std::vector<std::string> paths;
    };
    std::vector<Said> merged;
    for (const Reason& reason : reasons) {
        const auto alike = [&](const Said& s) {
            const Reason& other = *s.first;
            if (other.kind != reason.kind || other.statement != reason.statement) return false;
            if (reason.kind == Reason::Kind::folder) return other.path == reason.path;
            // A whole sentence met by several members (a flagged folder's)
            // is said once.
            return reason.kind == Reason::Kind::literal || other.remedy.key() == reason.remedy.key();
        };
        const auto found = std::find_if(merged.begin(), merged.end(), alike);
        if (found == merged.end()) {
            merged.push_back({&reason, {reason.path}});
        } else if (reason.kind != Reason::Kind::folder &&
                   std::find(found->paths.begin(), found->paths.end(), reason.path) == found->paths.end()) {
            found->paths.push_back(reason.path);
        }
    }
    const auto statement = [](const Said& said) {
        const Reason& reason = *said.first;
        if (reason.kind == Reason::Kind::literal) return reason.statement;
        return filled(reason.statement, said.paths.size(), [&](std::string_view name) {
            if (name == "paths") return listed(said.paths);
            if (name == "member") return reason.member;
            return std::string("{") + std::string(name) + "}";
        });
    };
    // Then by remedy: each remedy said once, after every statement it
    // answers, naming what it acts on where that is more than one
    // statement's. What decides, whatever else is done, is said first.
    struct Block {
        std::vector<const Said*> statements;
        std::vector<std::string> targets;
    };
    std::vector<Block> blocks;
    for (const bool deciding : {true, false}) {
        for (const Said& s : merged) {
            const Reason::Kind kind = s.first->kind;
            if ((kind == Reason::Kind::literal || kind == Reason::Kind::decisive) != deciding) continue;
            const auto same = [&](const Block& b) {
                return kind != Reason::Kind::literal && b.statements.front()->first->kind != Reason::Kind::literal &&
                       b.statements.front()->first->remedy.key() == s.first->remedy.key();
            };
            auto block = std::find_if(blocks.begin(), blocks.end(), same);
            if (block == blocks.end()) {
                blocks.push_back({});
                block = blocks.end() - 1;
            }
            block->statements.push_back(&s);
            for (const std::string& path : s.paths) {
                if (std::find(block->targets.begin(), block->targets.end(), path) == block->targets.end()) {
                    block->targets.push_back(path);
                }
            }
        }
    }
    std::string out;
    for (const Block& block : blocks) {
        if (!out.empty()) out += "; ";
        for (std::size_t k = 0; k < block.statements.size(); ++k) {
            out += (k > 0 ? "; " : "") + statement(*block.statements[k]);
        }
        const Said& first = *block.statements.front();
        if (first.first->kind == Reason::Kind::literal) continue;
        const Remedy& remedy = first.first->remedy;
        const std::size_t count = block.targets.size();
        out += ": " + filled(remedy.said, count, [](std::string_view name) { return "{" + std::string(name) + "}"; });
        if (remedy.targeted && block.statements.size() > 1) out += count == 2 ? " on both" : " on each";
        if (!remedy.command.empty()) out += " (" + remedy.command + ")";
    }
    return out + ", or " + std::string(elsewhere);
}

}  // namespace tavrolin::core::files
