#include <algorithm>
#include <map>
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
#include "core/text.hpp"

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
    // Every right the bits give, so that the words ask no less than the
    // command gives.
    std::vector<std::string> named;
    if ((bits & may_read) != 0) named.emplace_back("read");
    if (folder && (bits & may_search) != 0) named.emplace_back("search");
    if ((bits & may_write) != 0) named.emplace_back("write");
    if (!folder && (bits & may_search) != 0) named.emplace_back("execute");
    return listed(named) + " permission";
}

std::string flags_command(int flags) {
    // Both where neither is known to be set: clearing one that is not set
    // changes nothing.
    if ((flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) == 0) return "chattr -i -a";
    std::string out = "chattr";
    if ((flags & FS_IMMUTABLE_FL) != 0) out += " -i";
    if ((flags & FS_APPEND_FL) != 0) out += " -a";
    return out;
}

// "chmod"'s words for adding `bits` (u+w, g+wx, g+s).
std::string chmod_words(mode_t bits) {
    std::string out;
    const auto add = [&](char who, unsigned permissions, bool set_id) {
        const std::string part = letters(permissions) + (set_id ? "s" : "");
        if (!part.empty()) out += (out.empty() ? "" : ",") + std::string(1, who) + "+" + part;
    };
    add('u', (bits >> 6) & 7, (bits & S_ISUID) != 0);
    add('g', (bits >> 3) & 7, (bits & S_ISGID) != 0);
    add('o', bits & 7, false);
    return out;
}

// The path `actor` reaches `place` by: the writer its own, anyone else the
// kernel's.
const std::string& path_for(const Facts& facts, uid_t actor, const Place& place) {
    return actor == facts.writer.uid || place.real.empty() ? place.path : place.real;
}

// The path a step's command names its place by. chgrp -h changes the
// last name of its path itself: where the writer's path is not the
// kernel's, that name may be the writer's own link to the place, so the
// place is named by the kernel's path.
const std::string& commanded_path(const Facts& facts, const Step& step) {
    const Place& place = place_at(facts, step.at);
    if (step.kind == Step::Kind::change_group && !place.real.empty()) return place.real;
    return path_for(facts, step.actor, place);
}

// The command that makes `path` a file of its own: copied whole (owner,
// group, mode, ACL and attributes) to a name made for the copy alone, then
// renamed over it. No name beside it is written but the one mktemp makes
// with O_EXCL, at random, in the file's own folder (where the rename can
// reach), so nothing planted there (a file kept, a link to a private file)
// is read, overwritten or consumed, whoever runs it: cp removes that name
// and creates it anew with O_EXCL, so a link swapped in is never written
// through, and -T keeps a folder swapped in from being copied into. Where
// the copy or the move fails, the copy is removed, and the command fails
// whether or not the removal could be done (an append-only folder keeps
// it): its status is never the removal's. No "; " in it, which a sentence
// is split at.
std::string own_copy_command(const std::string& path) {
    const std::string name = name_of(path);
    // A name too long to take the template's eight bytes more is copied
    // under a shorter one: the template need not name the file.
    constexpr std::size_t longest_kept = 240;
    const std::string made = path_in(folder_of(path), "." + (name.size() > longest_kept ? "copy" : name) + ".XXXXXX");
    const std::string place = shell_word(path);
    return "t=$(mktemp -- " + shell_word(made) + ") && cp -a -T --remove-destination -- " + place +
           " \"$t\" && mv -f -T -- \"$t\" " + place + " || (rm -f -- \"$t\" && false)";
}

// A step's command without the place it acts on, for the steps that name
// one place last ("chmod g+w"); empty for the others.
std::string command_head(const Facts& facts, const Step& step) {
    switch (step.kind) {
    case Step::Kind::add_bits:
        return "chmod " + chmod_words(step.bits);
    case Step::Kind::add_entry:
        return "setfacl -m " + (step.for_group ? "g:" + group_name(step.group) : "u:" + user_name(step.user)) + ":" +
               letters(step.bits);
    case Step::Kind::change_group:
        return "chgrp -h " + shell_word(group_name(step.group));
    case Step::Kind::clear_flags:
        return flags_command(place_at(facts, step.at).flags);
    case Step::Kind::remove:
        return "rm";
    default:
        return "";
    }
}

// The command that installs the package giving `program`: the program
// alone decides it, whatever the facts.
std::string install_command(Program program) { return "apt-get install " + std::string(source_of(program).package); }

// The superuser's install of the package that gives `program`, which only
// the superuser may take: said before the first step that runs it.
std::string install_words(Program program, bool by_superuser) {
    return std::string(by_superuser ? "install" : "ask the superuser to install") + " the " +
           std::string(source_of(program).package) + " package (" + install_command(program) + ")";
}

// One step as a sentence says it: its words ("ask A " before them where
// another takes it, said when the phrases are joined), its whole command,
// and, for a step on the one place its statements are about, the same
// words and command without that place, for a remedy said once over
// several statements.
struct Phrase {
    std::optional<uid_t> asked;
    std::string text;
    std::string command;
    bool targeted = false;
    std::string bare;  // the words without the command, where targeted
    std::string head;  // the command without its place, where targeted
    std::string place;
};

// The words a remedy's steps make, taken from `before` (the facts as the
// steps find them) one step after another; `about` the places its
// statements are about, `answered` the obstacles it answers.
std::vector<Phrase> phrases(const Facts& before, const std::vector<Step>& steps, const std::vector<At>& about,
                            const std::vector<Met>& answered) {
    std::vector<Phrase> out;
    Facts facts = before;
    // A step is said of what the statements are about without naming it in
    // words only where they are all about that one place; its command
    // names it always.
    const auto implicit = [&](At at) {
        return !about.empty() && std::all_of(about.begin(), about.end(), [&](At a) { return a == at; });
    };
    // "It" is what the statements are about only where the remedy's words
    // name no other place; else the file is "the file", and a folder its
    // path.
    const bool others_named = std::any_of(steps.begin(), steps.end(), [&](const Step& s) {
        return s.kind != Step::Kind::join && s.kind != Step::Kind::log_in_again &&
               s.kind != Step::Kind::save_instead && s.kind != Step::Kind::install && !implicit(s.at);
    });
    const auto ends = [&](Obstacle o) {
        return std::any_of(answered.begin(), answered.end(), [&](const Met& m) { return m.obstacle == o; });
    };
    for (const Step& step : steps) {
        const bool folder = step.at != the_file;
        const bool by_writer = step.actor == facts.writer.uid;
        Phrase phrase;
        if (!by_writer) phrase.asked = step.actor;
        const std::string command = command_of(facts, step);
        const std::string place =
            step.kind == Step::Kind::join || step.kind == Step::Kind::log_in_again || step.kind == Step::Kind::install
                ? std::string()
                : path_for(facts, step.actor, place_at(facts, step.at));
        const std::string named = !implicit(step.at) ? place
                                  : !others_named    ? std::string("{it|them}")
                                  : folder           ? place
                                                     : std::string("{the file|the files}");
        const auto targets = [&](std::string words) {
            phrase.text = words + " (" + command + ")";
            if (implicit(step.at)) {
                phrase.targeted = true;
                phrase.bare = std::move(words);
                phrase.head = command_head(facts, step);
                phrase.place = commanded_path(facts, step);
            }
        };
        switch (step.kind) {
        case Step::Kind::join: {
            // What the group's members may do on the place it was weighed
            // for, named as the writer names it.
            std::string act;
            if (step.at == the_file) {
                act = ends(Obstacle::file_closed) ? std::string("write {it|them}")
                                                  : "give a new file in " + facts.folder().path + " that group";
            } else {
                const std::string& there = place_at(facts, step.at).path;
                const bool into = step.at == last_folder(facts) && facts.aim != Aim::enter && ends(Obstacle::folder_closed);
                act = !into                           ? "enter " + there
                      : facts.aim == Aim::make_folder ? "create folders in " + there
                                                      : "create files in " + there;
            }
            phrase.asked.reset();
            phrase.text = "ask the superuser to add this user to group " + group_name(step.group) + " (" + command +
                          "), whose members may " + act + ", then log in again";
            break;
        }
        case Step::Kind::log_in_again: {
            // The groups added since the login that the save needs: those
            // that give the writer more on the place the login answers
            // for, or, for the file, its own group, which its new file is
            // to be given.
            const Place& there = place_at(facts, step.at);
            std::vector<std::string> needed;
            for (const gid_t group : facts.at_login) {
                if (facts.writer.in(group)) continue;
                Someone added = facts.writer;
                added.groups.push_back(group);
                bool more = step.at == the_file && group == there.holding.group;
                for (const unsigned bit : {may_read, may_write, may_search}) {
                    more = more || (allowed(added, there.holding, bit, folder) &&
                                    !allowed(facts.writer, there.holding, bit, folder));
                }
                if (more) needed.push_back(group_name(group));
            }
            phrase.text = needed.empty() ? std::string("log in again (this user's groups have changed since it logged in)")
                                         : "log in again (this user was added to group" +
                                               std::string(needed.size() == 1 ? " " : "s ") + listed(needed) +
                                               " after logging in)";
            break;
        }
        case Step::Kind::add_bits:
            if ((step.bits & S_ISGID) != 0) {
                const std::string why = step.at == last_folder(facts) ? ", so that new files there take it"
                                                                      : ", so that folders made there later take it too";
                phrase.text = std::string(by_writer ? "make " : "to make ") + place + " set-group-ID (" + command + ")" + why;
            } else if (by_writer) {
                targets("give its owner, this user, " + rights_named((step.bits >> 6) & 7, folder) +
                        (implicit(step.at) ? std::string() : " on " + place));
            } else {
                targets("for " + rights_named((step.bits >> 3) & 7, folder) +
                        (implicit(step.at) ? std::string() : " on " + place));
            }
            break;
        case Step::Kind::add_entry:
            targets("for " + rights_named(step.bits, folder) + (implicit(step.at) ? std::string() : " on " + place));
            break;
        case Step::Kind::change_group:
            targets(std::string(by_writer ? "give " : "to give ") + named + " group " + group_name(step.group));
            break;
        case Step::Kind::clear_flags:
            // Only the superuser (CAP_LINUX_IMMUTABLE) clears either flag.
            phrase.asked.reset();
            targets(std::string(by_writer ? "clear the flag" : "ask the superuser to clear the flag") +
                    (implicit(step.at) ? std::string() : " of " + place));
            break;
        case Step::Kind::remove:
            targets(std::string(by_writer ? "remove " : "to remove ") + named);
            break;
        case Step::Kind::copy_apart:
            phrase.text = std::string(by_writer ? "make " : "to make ") +
                          (!implicit(step.at) ? place : !others_named ? std::string("it") : std::string("the file")) +
                          " a file of its own (" + command + ")";
            break;
        case Step::Kind::save_instead: {
            // A save is made by the program, in the folder as its saver
            // reaches it.
            const Place& folder_place = facts.folder();
            const std::string& there = path_for(facts, step.actor, folder_place);
            phrase.text = "to save {it|them}" + (there == folder_place.path ? std::string() : " (in " + there + ")");
            break;
        }
        case Step::Kind::install:
            // The superuser's alone (see taken), asked of it by anyone else.
            phrase.asked.reset();
            phrase.text = install_words(step.program, by_writer);
            break;
        }
        out.push_back(std::move(phrase));
        taken(facts, step);
    }
    return out;
}

std::string asked_of(const Phrase& phrase, const std::string& text) {
    return phrase.asked ? "ask " + user_name(*phrase.asked) + " " + text : text;
}

// The phrases of one remedy, each step said whole in the order it is taken:
// "ask A to X (...), and ask B for Y (...)".
Remedy remedy_from(const std::vector<Phrase>& said, std::vector<Step> steps) {
    Remedy remedy;
    // The step each phrase says.
    std::size_t k = 0;
    for (const Phrase& phrase : said) {
        Remedy::Said one;
        if (phrase.targeted) {
            one.words = asked_of(phrase, phrase.bare);
            one.head = phrase.head;
            one.place = phrase.place;
            one.targeted = true;
        } else {
            one.words = asked_of(phrase, phrase.text);
        }
        if (k < steps.size() &&
            (steps[k].kind == Step::Kind::join || steps[k].kind == Step::Kind::log_in_again)) {
            one.writers = true;
            one.group = steps[k].kind == Step::Kind::join ? steps[k].group : 0;
        }
        remedy.phrases.push_back(std::move(one));
        ++k;
    }
    remedy.steps = std::move(steps);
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
                           ", so {it is|they are} not " + (facts.aim == Aim::remove ? "removed" : "replaced");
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
    case Obstacle::made_closed: {
        reason.kind = Reason::Kind::folder;
        reason.path = place.path;
        reason.member = member;
        const unsigned owner = made_owner_bits(facts);
        reason.statement = "{member} is not made, as a folder made in " + place.path + " is given " +
                           (owner == 0 ? std::string("no permission") : rights_named(owner, true)) +
                           " for its owner by " +
                           (place.default_acl ? std::string("the default ACL of ") + place.path
                                              : "this process's umask " + mode_text(facts.umask)) +
                           ", so nothing could be made in it";
        break;
    }
    }
    return reason;
}

// A flag's own reason, for a flag a remedy clears on a place no statement
// is about.
Reason flag_reason(const Facts& facts, At at, const std::string& member) {
    Met met{at == the_file ? Obstacle::file_flagged : Obstacle::folder_flagged, at};
    Facts as_written = facts;
    if (at != the_file && at != last_folder(facts)) {
        // A folder on the way keeps its permissions while flagged.
        as_written.way.all().resize(static_cast<std::size_t>(at) + 1);
        as_written.aim = Aim::save;
    }
    return statement_of(as_written, met, member);
}

// The place an obstacle is about, as its statement names it.
At subject_of(const Facts& facts, const Met& met) {
    switch (met.obstacle) {
    case Obstacle::folder_flagged:
    case Obstacle::folder_closed:
    case Obstacle::way_closed:
        return met.at;
    default:
        return facts.file ? the_file : last_folder(facts);
    }
}

// The reasons of a set said alike as one (see said()).
struct Said {
    const Reason* first;
    std::vector<std::string> paths;
};
struct Block {
    std::vector<Said> statements;
    std::vector<std::string> targets;
    std::vector<std::vector<std::string>> places;  // each phrase's, where it is said of its statements
    // Every reason said in it, with its member.
    std::vector<std::pair<std::size_t, const Reason*>> reasons;
};
struct Blocks {
    std::vector<Block> literal, blocks;
};
Blocks blocks_of(const std::vector<std::vector<Reason>>& by_member) {
    // Reasons said alike as one: the same statement and remedy, over files;
    // a folder's reason once, whichever member met it first. A block is the
    // statements one remedy answers, said before it. The reasons go into
    // blocks in the order the set takes their steps, each member's in its
    // own order where the set keeps it, so that the sentence, read from its
    // start, takes the steps in the order they are followed: a reason joins
    // a block alike only where that block comes after its member's last. A
    // sentence given whole (the system's own words) is said first.
    Blocks out;
    std::vector<Block>& literal = out.literal;
    std::vector<Block>& blocks = out.blocks;
    const auto add = [](std::vector<std::string>& to, const std::string& item) {
        if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
    };
    // Every member's reasons in the order the set takes their steps (where
    // it says so; a reason with no step of its own comes where its member
    // lists it), each member's in its own order where the set keeps it.
    struct Next {
        std::size_t taken_at;
        std::size_t member;
        const Reason* reason;
    };
    std::vector<Next> in_order;
    std::size_t so_far = 0;
    for (std::size_t m = 0; m < by_member.size(); ++m) {
        for (const Reason& reason : by_member[m]) {
            std::size_t first = 0;
            for (const Remedy::Said& phrase : reason.remedy.phrases) {
                if (phrase.taken_at != 0 && (first == 0 || phrase.taken_at < first)) first = phrase.taken_at;
            }
            so_far = first != 0 ? first : so_far;
            in_order.push_back({so_far, m, &reason});
        }
    }
    std::stable_sort(in_order.begin(), in_order.end(),
                     [](const Next& a, const Next& b) { return a.taken_at < b.taken_at; });
    std::vector<std::size_t> after_of(by_member.size(), 0);
    for (const Next& next : in_order) {
        const Reason& reason = *next.reason;
        std::size_t& after = after_of[next.member];
        if (reason.kind == Reason::Kind::literal) {
            const bool seen = std::any_of(literal.begin(), literal.end(), [&](const Block& b) {
                return b.statements.front().first->statement == reason.statement;
            });
            if (!seen) literal.push_back({{{&reason, {reason.path}}}, {}, {}, {}});
            continue;
        }
        const auto same_remedy = [&](const Block& b) {
            return b.statements.front().first->remedy.key() == reason.remedy.key();
        };
        auto block = std::find_if(blocks.begin() + static_cast<std::ptrdiff_t>(after), blocks.end(), same_remedy);
        if (block == blocks.end()) {
            blocks.push_back({});
            block = blocks.end() - 1;
            block->places.resize(reason.remedy.phrases.size());
        }
        after = static_cast<std::size_t>(block - blocks.begin());
        block->reasons.emplace_back(next.member, &reason);
        const auto alike = [&](const Said& s) {
            const Reason& other = *s.first;
            if (other.kind != reason.kind || other.statement != reason.statement) return false;
            return reason.kind != Reason::Kind::folder || other.path == reason.path;
        };
        auto statement = std::find_if(block->statements.begin(), block->statements.end(), alike);
        if (statement == block->statements.end()) {
            block->statements.push_back({&reason, {}});
            statement = block->statements.end() - 1;
        }
        if (reason.kind != Reason::Kind::folder || statement->paths.empty()) add(statement->paths, reason.path);
        if (reason.kind != Reason::Kind::folder) add(block->targets, reason.path);
        for (std::size_t k = 0; k < reason.remedy.phrases.size() && k < block->places.size(); ++k) {
            if (reason.remedy.phrases[k].targeted) add(block->places[k], reason.remedy.phrases[k].place);
        }
    }
    return out;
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
    // The plan as passages, each the statements of what its steps answer and
    // those steps, in the order they are taken: the obstacle an answer is
    // to, where met at first, opens a passage of its own; an answer to one
    // met only once earlier steps are taken belongs to the passage whose
    // steps brought it; a flag a step needs cleared is said in that step's
    // passage.
    struct Passage {
        std::vector<Met> statements;
        std::vector<Step> steps;
        Met answered;
    };
    const auto met_at_first = [&](const Met& m) { return std::find(plan.met.begin(), plan.met.end(), m) != plan.met.end(); };
    std::vector<Passage> passages;
    bool saved_by_another = false;
    for (const Answer& answer : plan.answers) {
        const bool own = met_at_first(answer.met) &&
                         std::none_of(passages.begin(), passages.end(), [&](const Passage& c) { return c.answered == answer.met; });
        if (own || passages.empty()) {
            passages.push_back({{}, {}, answer.met});
            if (met_at_first(answer.met)) passages.back().statements.push_back(answer.met);
        }
        Passage& passage = passages.back();
        for (const Step& step : answer.steps) {
            saved_by_another = saved_by_another || step.kind == Step::Kind::save_instead;
            if (step.kind == Step::Kind::clear_flags) {
                const Met flag{step.at == the_file ? Obstacle::file_flagged : Obstacle::folder_flagged, step.at};
                if (std::find(passage.statements.begin(), passage.statements.end(), flag) == passage.statements.end()) {
                    passage.statements.insert(passage.statements.begin(), flag);
                }
            }
            passage.steps.push_back(step);
        }
    }
    // Said, and so followed, in the order of the judgement's table of
    // obstacles where the steps taken in that order still pass the check;
    // else in the order the plan takes them.
    const auto place = [](const Met& m) {
        const auto at = std::find(std::begin(obstacle_order), std::end(obstacle_order), m.obstacle);
        return static_cast<long long>(at - std::begin(obstacle_order)) * (1LL << 33) +
               (m.at == the_file ? (1LL << 32) : static_cast<long long>(m.at));
    };
    // Another's save is the plan's last step, and stays last.
    if (!saved_by_another) {
        std::vector<Passage> ordered = passages;
        std::stable_sort(ordered.begin(), ordered.end(),
                         [&](const Passage& a, const Passage& b) { return place(a.answered) < place(b.answered); });
        std::vector<Step> steps;
        for (const Passage& passage : ordered) steps.insert(steps.end(), passage.steps.begin(), passage.steps.end());
        if (checked(facts, steps) == Unsound::none) passages = std::move(ordered);
    }
    // Each obstacle met at first that no passage answers is said with the
    // first passage after whose steps it is met no more, but for what a
    // removal makes moot, and a change of the owner's rights that the write
    // given ends too: no longer so once the remedy is followed.
    {
        std::vector<Met> unsaid;
        for (const Met& m : plan.met) {
            const bool said = std::any_of(passages.begin(), passages.end(), [&](const Passage& c) {
                return std::find(c.statements.begin(), c.statements.end(), m) != c.statements.end();
            });
            if (!said) unsaid.push_back(m);
        }
        Facts state = facts;
        for (Passage& passage : passages) {
            for (const Step& step : passage.steps) taken(state, step);
            const std::vector<Met> still = judged(state);
            const bool removes = std::any_of(passage.steps.begin(), passage.steps.end(),
                                             [](const Step& s) { return s.kind == Step::Kind::remove; });
            for (auto m = unsaid.begin(); m != unsaid.end();) {
                if (std::find(still.begin(), still.end(), *m) != still.end()) {
                    ++m;
                    continue;
                }
                if (!removes && m->obstacle != Obstacle::rights_changed) passage.statements.push_back(*m);
                m = unsaid.erase(m);
            }
        }
    }
    std::vector<Reason> reasons;
    Facts before = facts;
    for (const Passage& passage : passages) {
        const bool saves = std::any_of(passage.steps.begin(), passage.steps.end(),
                                       [](const Step& s) { return s.kind == Step::Kind::save_instead; });
        std::vector<At> about;
        for (const Met& met : passage.statements) about.push_back(subject_of(facts, met));
        if (saves) about = {the_file};
        std::vector<Met> answered = passage.statements;
        answered.push_back(passage.answered);
        const Remedy remedy = remedy_from(phrases(before, passage.steps, about, answered), passage.steps);
        for (const Step& step : passage.steps) taken(before, step);
        if (saves) {
            // Another's save decides whatever else it ends: one reason, the
            // replacement's change where that is why.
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
            reason.remedy = remedy;
            reasons.push_back(std::move(reason));
            continue;
        }
        for (const Met& met : passage.statements) {
            // A flag cleared for a step, met at first or not, is said as
            // the flag of the place that step acts on.
            const bool flag = met.obstacle == Obstacle::file_flagged || met.obstacle == Obstacle::folder_flagged;
            Reason reason = flag && !met_at_first(met) ? flag_reason(facts, met.at, member) : statement_of(facts, met, member);
            reason.remedy = remedy;
            reasons.push_back(std::move(reason));
        }
    }
    return reasons;
}

std::string command_of(const Facts& facts, const Step& step) {
    using namespace remedies_cpp;
    if (step.kind == Step::Kind::join) {
        return "usermod -aG " + shell_word(group_name(step.group)) + " " + shell_word(user_name(facts.writer.uid));
    }
    if (step.kind == Step::Kind::install) return install_command(step.program);
    if (step.kind == Step::Kind::log_in_again || step.kind == Step::Kind::save_instead) return "";
    if (step.at == the_file ? !facts.file : step.at >= facts.way.size()) return "";
    if (step.kind == Step::Kind::copy_apart) return own_copy_command(path_for(facts, step.actor, place_at(facts, step.at)));
    return command_head(facts, step) + " " + shell_word(commanded_path(facts, step));
}

std::string not_given(const std::string& target, const std::string& attribute) {
    const std::string elsewhere(remedies_cpp::elsewhere);
    // Neither its owner nor anyone but the superuser can give a file these,
    // so nobody else's save could keep them.
    if (attribute.starts_with("security.") || attribute.starts_with("trusted.")) {
        const std::string install = programs_missing_now().lacks(Program::setfattr)
                                        ? remedies_cpp::install_words(Program::setfattr, false) + ", and "
                                        : std::string();
        return target + " has the extended attribute " + attribute +
               ", which only the superuser can give a file, so a new file of this user's cannot have "
               "it: " + install + "ask the superuser to remove the attribute (setfattr -h -x " + shell_word(attribute) + " " +
               shell_word(kernel_path_of(target, false)) + "), or " + elsewhere;
    }
    return target + " has an ACL or extended attributes that a new file of this user's cannot be given, so "
                    "replacing it would change who may use it: ask its owner to replace it, or " + elsewhere;
}

std::string removal_by(const Remover& remover, const std::string& entry) {
    // This user's own removal names the entry as it named it; anyone
    // else's, by the folder's own path.
    if (remover.who == ::geteuid()) return "remove it (rm " + shell_word(entry) + ")";
    return "ask " + user_name(remover.who) + " to remove it (rm " + shell_word(path_in(remover.folder, name_of(entry))) +
           ")";
}

std::string sticky_and_not_mine(const std::string& entry, const std::string& folder, uid_t owner,
                                const Remover& remover, std::string_view act) {
    return entry + " is " + user_name(owner) + "'s, in " + folder + ", a folder where only a file's owner may " +
           std::string(act) + " it: " + removal_by(remover, entry) + ", or " + std::string(remedies_cpp::elsewhere);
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

std::string said(const std::vector<Reason>& reasons) { return said(std::vector<std::vector<Reason>>{reasons}); }

std::vector<std::pair<std::size_t, Step>> said_steps(const std::vector<std::vector<Reason>>& by_member) {
    using namespace remedies_cpp;
    std::vector<std::pair<std::size_t, Step>> out;
    for (const Block& block : blocks_of(by_member).blocks) {
        // Each phrase over every reason said with it, as its command names
        // their places.
        for (std::size_t k = 0; k < block.places.size(); ++k) {
            for (const auto& [member, reason] : block.reasons) {
                if (k < reason->remedy.steps.size()) out.emplace_back(member, reason->remedy.steps[k]);
            }
        }
    }
    return out;
}

std::string said(const std::vector<std::vector<Reason>>& by_member) {
    using namespace remedies_cpp;
    Blocks made = blocks_of(by_member);
    const std::vector<Block>& literal = made.literal;
    std::vector<Block>& blocks = made.blocks;
    const auto add = [](std::vector<std::string>& to, const std::string& item) {
        if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
    };
    // Each block's remedy in words; a phrase said already in an earlier
    // block (the writer's joining a group, its login, or the very same
    // step) is not said again, and a block left with none says its
    // statements with the block that said it.
    std::vector<std::string> remedies(blocks.size());
    // The block each phrase was first said in: by its words, or, for the
    // writer's own joining and login, by the group joined and the login a
    // joining ends with.
    std::map<std::string, std::size_t> said_in;
    std::map<gid_t, std::size_t> joined_in;
    std::optional<std::size_t> logged_in_at;
    std::vector<std::vector<std::size_t>> moved(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const Block& block = blocks[b];
        const Remedy& remedy = block.statements.front().first->remedy;
        // "{it|them}" chooses by the files the statements are about.
        const std::size_t count = std::max<std::size_t>(block.targets.size(), 1);
        std::vector<std::string> words;
        std::optional<std::size_t> before;
        for (std::size_t k = 0; k < remedy.phrases.size(); ++k) {
            const Remedy::Said& phrase = remedy.phrases[k];
            std::string text = filled(phrase.words, count, [](std::string_view name) {
                std::string kept(1, '{');
                kept.append(name);
                kept += '}';
                return kept;
            });
            if (phrase.targeted) {
                const std::vector<std::string>& places = block.places[k];
                // Words that do not say what they act on say it now.
                if (places.size() > 1 && phrase.words.find("{it|them}") == std::string::npos &&
                    phrase.words.find("{the file|the files}") == std::string::npos) {
                    text += places.size() == 2 ? " on both" : " on each";
                }
                std::string command = phrase.head;
                for (const std::string& place : places) {
                    command += ' ';
                    command += shell_word(place);
                }
                text += " (";
                text += command;
                text += ')';
            }
            std::optional<std::size_t> earlier;
            if (!phrase.writers) {
                if (const auto at = said_in.find(text); at != said_in.end()) earlier = at->second;
            } else if (phrase.group == 0) {
                earlier = logged_in_at;
            } else if (const auto at = joined_in.find(phrase.group); at != joined_in.end()) {
                earlier = at->second;
            }
            if (earlier) {
                if (!before) before = earlier;
                continue;
            }
            if (phrase.writers) {
                if (phrase.group != 0) joined_in.emplace(phrase.group, b);
                if (!logged_in_at) logged_in_at = b;
            }
            said_in.emplace(text, b);
            words.push_back(std::move(text));
        }
        std::string joined_words;
        for (const std::string& w : words) joined_words += (joined_words.empty() ? "" : ", and ") + w;
        remedies[b] = std::move(joined_words);
        if (remedies[b].empty()) moved[before.value_or(b)].push_back(b);
    }
    // A set's files are named once: a statement about the very files the
    // one said just before names (more than one) says "the same files".
    const std::vector<std::string>* named_before = nullptr;
    const auto statement = [&](const Said& said) {
        const Reason& reason = *said.first;
        if (reason.kind == Reason::Kind::literal) return reason.statement;
        const bool same = named_before != nullptr && said.paths.size() > 1 && *named_before == said.paths &&
                          reason.statement.find("{paths}") != std::string::npos;
        named_before = reason.statement.find("{paths}") != std::string::npos ? &said.paths : nullptr;
        return filled(reason.statement, said.paths.size(), [&](std::string_view name) {
            if (name == "paths") return same ? std::string("the same files") : listed(said.paths);
            if (name == "member") return reason.member;
            return std::string("{") + std::string(name) + "}";
        });
    };
    std::string out;
    for (const Block& block : literal) {
        if (!out.empty()) out += "; ";
        out += statement(block.statements.front());
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (remedies[b].empty()) continue;
        // A block's own statements, then those of the blocks said with it,
        // each once: a folder another member met under other words of the
        // same remedy may be among both.
        std::vector<std::string> statements;
        for (const Said& s : blocks[b].statements) add(statements, statement(s));
        for (const std::size_t m : moved[b]) {
            for (const Said& s : blocks[m].statements) add(statements, statement(s));
        }
        if (!out.empty()) out += "; ";
        for (std::size_t k = 0; k < statements.size(); ++k) out += (k > 0 ? "; " : "") + statements[k];
        out += ": " + remedies[b];
    }
    return out + ", or " + std::string(elsewhere);
}

}  // namespace tavrolin::core::files
