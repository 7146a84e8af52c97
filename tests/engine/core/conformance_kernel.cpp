#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <grp.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "conformance.hpp"
#include "conformance_world.hpp"
#include "core/files/model.hpp"
#include "files_fixture.hpp"

// Each universe made for real, and every step the judgement weighs for it
// taken as its actor by the command a sentence gives, on a fresh copy; the
// plan found followed from its sentence alone, read back into steps. After
// each step the model's trace is compared with the kernel's, and the plan's
// trace as the kernel bore it out is judged by the promise the model's check
// keeps. See conformance.hpp.

namespace tavrolin::test_support::conformance {
namespace {

using core::files::Access;
using core::files::At;
using core::files::Facts;
using core::files::Met;
using core::files::Obstacle;
using core::files::Place;
using core::files::Someone;
using core::files::Step;
using core::files::the_file;
using core::files::Trace;

constexpr std::size_t most_told = 40;

std::string holding_text(const core::files::Holding& h) {
    return std::to_string(h.owner) + ":" + std::to_string(h.group) + " " + octal(h.mode) + (h.acl ? " with an ACL" : "");
}

std::string flags_text(int flags) {
    std::string out;
    if ((flags & FS_IMMUTABLE_FL) != 0) out += " immutable";
    if ((flags & FS_APPEND_FL) != 0) out += " append-only";
    return out;
}

// The programs of the table the machine has in no folder a login shell
// looks in, as the kernel finds them now: a regular file with an execute
// bit, a link followed (a whiteout is none).
core::files::ProgramsMissing programs_seen() {
    core::files::ProgramsMissing out;
    for (const core::files::ProgramSource& source : core::files::program_sources) {
        bool there = false;
        for (const std::string_view folder : core::files::login_path_folders) {
            struct stat info {};
            const std::string path = std::string(folder) + "/" + std::string(source.name);
            there = there || (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0);
        }
        if (!there) out.add(source.program);
    }
    return out;
}

const char* obstacle_name(Obstacle o) {
    switch (o) {
    case Obstacle::file_flagged:
        return "file_flagged";
    case Obstacle::folder_flagged:
        return "folder_flagged";
    case Obstacle::sticky:
        return "sticky";
    case Obstacle::more_names:
        return "more_names";
    case Obstacle::mode_lost:
        return "mode_lost";
    case Obstacle::group_not_given:
        return "group_not_given";
    case Obstacle::rights_changed:
        return "rights_changed";
    case Obstacle::file_closed:
        return "file_closed";
    case Obstacle::folder_closed:
        return "folder_closed";
    case Obstacle::made_closed:
        return "made_closed";
    case Obstacle::way_closed:
        return "way_closed";
    }
    return "?";
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// One run of universes in the child, its report kept as it goes.
class Run {
public:
    Run(Report& report, std::string base, std::string ext4)
        : report_(report), tmpfs_(std::move(base)), ext4_(std::move(ext4)) {}
    Databases& databases() { return databases_; }
    // The universes meant for an ext4 made on the tmpfs, where none could be mounted.
    void without_ext4() { ext4_.clear(); }
    void universe(const Universe& u);

private:
    struct Context {
        const Universe* u = nullptr;
        Layout layout;
        std::size_t prefix = 0;
        Facts facts;
        std::string described;
        Names names;
    };
    // A step to take for real: the step, and the commands it is taken by as
    // a sentence says them (none for a login, or a save by another, made in
    // `saved_in` where the sentence names a folder), and the command line as
    // printed, which a shell runs.
    struct Taking {
        Step step;
        std::vector<std::vector<std::string>> commands;
        std::string saved_in;
        std::string printed;
    };
    // What the kernel did with a step: whether it was asked at all (a step
    // by an account with no entry, which no login can start a process of,
    // is not), and whether it was taken.
    struct Taken {
        bool asked = true;
        bool taken = false;
        std::string said;
    };

    void tell(const Context& c, const std::string& where, const std::string& what);
    std::string name_of_user(const Context& c, uid_t uid) const;
    std::optional<Identity> actor(const Context& c, uid_t uid, const Identity& session) const;
    Taking taking_of(const Facts& before, const Step& step) const;
    std::vector<Taking> takings_of(const Facts& facts, const std::vector<Step>& steps) const;
    std::string step_text(const Context& c, const Taking& taking) const;
    Taken take(const Context& c, const Taking& taking, const Facts& before, Identity& session);
    Facts kernel_moment(const Context& c, const Facts& last, const Identity& session) const;
    Access kernel_access(const Context& c, const std::vector<Identity>& who, const Identity& session, const Facts& moment,
                         const Access* first) const;
    // `stock`: the steps taken on the machine as a stock install has it,
    // each install among them showing its package's programs again.
    std::optional<bool> follow(const Context& c, const std::vector<Taking>& takings, const std::string& which, bool save,
                               bool promised = false, bool stock = false);
    Context with_probe(const Context& c, const Step& probe) const;
    void replacers(const Context& c);
    void swapped(const Context& c, const std::vector<Taking>& takings);
    std::string describe(const Universe& u, const Facts& facts, std::size_t prefix) const;

    Report& report_;
    Databases databases_;
    std::string tmpfs_, ext4_;
    StockPrograms stock_{tmpfs_ + "-stock"};
};

void Run::tell(const Context& c, const std::string& where, const std::string& what) {
    ++report_.disagreements;
    if (report_.told.size() < most_told) {
        report_.told.push_back(c.u->label + " [" + c.described + "]: " + where + ": " + what);
    }
}

std::string Run::name_of_user(const Context& c, uid_t uid) const {
    if (uid == 0) return "root";
    for (const User& u : c.u->users) {
        if (u.uid == uid && u.listed) return u.name;
    }
    return std::to_string(uid);
}

// The actor of a step as its own login starts it (the writer: its session
// as it is now); none for an account the system has no entry for.
std::optional<Identity> Run::actor(const Context& c, uid_t uid, const Identity& session) const {
    if (uid == c.u->writer) return session;
    if (uid == 0) return Identity{0, 0, {}};
    for (const User& u : c.u->users) {
        if (u.uid == uid && u.listed) return Identity{uid, u.login, login_groups(u.name, u.login)};
    }
    return std::nullopt;
}

// A step as a sentence would say its command, taken from the facts as they
// stand before it: the one wording every sentence gives.
Run::Taking Run::taking_of(const Facts& before, const Step& step) const {
    const std::string printed = command_text(before, step);
    return {step, shell_commands(printed), {}, printed};
}

std::vector<Run::Taking> Run::takings_of(const Facts& facts, const std::vector<Step>& steps) const {
    std::vector<Taking> out;
    Facts state = facts;
    for (const Step& step : steps) {
        out.push_back(taking_of(state, step));
        core::files::taken(state, step);
    }
    return out;
}

std::string Run::step_text(const Context& c, const Taking& taking) const {
    const std::string by = " by " + name_of_user(c, taking.step.actor);
    switch (taking.step.kind) {
    case Step::Kind::log_in_again:
        return "a login again" + by;
    case Step::Kind::save_instead:
        return "a save" + by;
    default:
        break;
    }
    if (!taking.printed.empty()) return taking.printed + by;
    std::string out;
    for (const auto& command : taking.commands) out += (out.empty() ? "" : " && ") + joined(command);
    return out + by;
}

Run::Taken Run::take(const Context& c, const Taking& taking, const Facts& before, Identity& session) {
    Taken out;
    const Step& step = taking.step;
    const std::optional<Identity> as = actor(c, step.actor, session);
    if (!as) {
        out.asked = false;
        return out;
    }
    const User* writer = nullptr;
    for (const User& u : c.u->users) {
        if (u.uid == c.u->writer) writer = &u;
    }
    const auto logged_in_again = [&] {
        if (writer != nullptr) session = {writer->uid, writer->login, login_groups(writer->name, writer->login)};
    };
    switch (step.kind) {
    case Step::Kind::install: {
        // Never apt-get, which would change the machine: the superuser's
        // install shows the package's programs the stock machine hides.
        out.taken = step.actor == 0;
        if (!out.taken) {
            out.said = "an install by another than the superuser";
            return out;
        }
        const std::string why = stock_.install(std::string(core::files::source_of(step.program).package));
        out.taken = why.empty();
        out.said = why;
        return out;
    }
    case Step::Kind::log_in_again:
        // Not the kernel's to refuse: a login by another user is no login
        // of the writer's.
        out.taken = step.actor == c.u->writer;
        if (out.taken) logged_in_again();
        return out;
    case Step::Kind::save_instead: {
        ++report_.saves;
        const std::string folder = taking.saved_in.empty() ? c.layout.folders.back() : taking.saved_in;
        const std::optional<std::string> fault = saved_as(*as, folder + "/plate.toml");
        out.taken = !fault;
        out.said = fault.value_or("");
        return out;
    }
    default:
        break;
    }
    if (taking.printed.empty()) {
        out.said = "no command to take it by";
        return out;
    }
    // The command line as printed, run by a shell as its actor would paste
    // it: the shell's words are what is taken.
    const Ran ran = ran_as(*as, {"sh", "-c", taking.printed});
    out.taken = ran.status == 0;
    if (!out.taken) out.said = ran.said.empty() ? "exit status " + std::to_string(ran.status) : ran.said;
    if (step.kind == Step::Kind::join && out.taken) logged_in_again();
    if (step.kind == Step::Kind::copy_apart && out.taken) {
        // Taken as asked only where the copy keeps what the file had: its
        // owner, group, mode and ACL.
        const Seen now = seen_at(c.layout.file);
        if (!now.present || now.holding != before.file->holding) {
            out.taken = false;
            out.said = "the copy is " + holding_text(now.holding) + ", the file was " + holding_text(before.file->holding);
        }
    }
    return out;
}

// The facts as the kernel holds them now: each folder of the universe and
// the file read again (the folders above, which no step changes, as they
// were), the writer with its session's groups and those a login gives.
Facts Run::kernel_moment(const Context& c, const Facts& last, const Identity& session) const {
    Facts now = last;
    const auto read = [&](Place& place, const std::string& path) {
        const Seen seen = seen_at(path);
        place.holding = seen.holding;
        place.flags = seen.flags;
        return seen;
    };
    for (std::size_t j = 0; j < c.layout.folders.size(); ++j) read(now.way[c.prefix + j], c.layout.folders[j]);
    const Seen file = seen_at(c.layout.file);
    if (file.present && c.facts.file) {
        if (!now.file) now.file = *c.facts.file;
        read(*now.file, c.layout.file);
        now.names = file.links;
    } else {
        now.file.reset();
    }
    now.writer = {c.u->writer, session.groups};
    now.programs_missing = programs_seen();
    for (const User& u : c.u->users) {
        if (u.uid == c.u->writer && c.u->writer != 0) now.at_login = login_groups(u.name, u.login);
    }
    return now;
}

// Each party's read, write and search of every place of `moment` as the
// kernel answers its own tries (the writer with its session); the folders
// above the universe asked once, at the first moment, and taken from it
// after.
Access Run::kernel_access(const Context& c, const std::vector<Identity>& who, const Identity& session,
                          const Facts& moment, const Access* first) const {
    Access out;
    for (std::size_t p = 0; p < who.size(); ++p) {
        const Identity& as = p == 0 ? session : who[p];
        std::vector<unsigned> row;
        for (std::size_t k = 0; k < moment.way.size(); ++k) {
            if (first != nullptr && k < c.prefix && p < first->size()) {
                row.push_back((*first)[p][k]);
                continue;
            }
            const Place& place = moment.way[k];
            row.push_back(tried_as(
                as, k < c.prefix ? (place.real.empty() ? place.path : place.real) : c.layout.folders[k - c.prefix],
                true));
        }
        if (moment.file) row.push_back(tried_as(as, c.layout.file, false) & 6U);
        out.push_back(std::move(row));
    }
    return out;
}

// The steps taken one by one on a fresh copy of the universe as their
// commands say, each compared with the model's prediction; then, where
// `save`, the writer's own save (or a folder made). Whether that save went
// through (none where a disagreement or a step refused ended it first).
// Where `promised` (a plan the check passed), the kernel's trace is judged
// by the whole promise, with every account of the universe a party too.
std::optional<bool> Run::follow(const Context& c, const std::vector<Taking>& takings, const std::string& which, bool save,
                                bool promised, bool stock) {
    const Universe& u = *c.u;
    databases_.show(u);
    cleared(c.layout.base);
    if (std::string why = built(u, c.layout); !why.empty()) {
        tell(c, which, "not made: " + why);
        return std::nullopt;
    }
    // Made with every program; followed without those a stock machine
    // lacks, an install among the steps showing its package's again.
    struct ShownAgain {
        StockPrograms& programs;
        ~ShownAgain() { programs.show(); }
    } shown_again{stock_};
    if (stock) {
        if (std::string why = stock_.hide(); !why.empty()) {
            tell(c, which, "not on a stock machine: " + why);
            return std::nullopt;
        }
    }
    std::vector<Step> steps;
    for (const Taking& t : takings) steps.push_back(t.step);
    const core::files::Wanted wanted = save ? core::files::Wanted::through : core::files::Wanted::unharmed;
    const Trace model = core::files::predicted(c.facts, steps, wanted);
    Identity session{u.writer, u.session.empty() ? gid_t{0} : u.session.front(), u.session};
    // The kernel's parties: the model's, then every account of the
    // universe as its login gives it, whom the model may meet only by a
    // stand-in.
    Trace kernel;
    kernel.parties = model.parties;
    kernel.steps = steps;
    kernel.saver = u.writer;
    std::vector<Identity> who{session};
    for (std::size_t p = 1; p < model.parties.size(); ++p) who.push_back(identity_of(model.parties[p]));
    if (promised) {
        for (const User& user : u.users) {
            if (!user.listed || user.uid == u.writer) continue;
            const std::vector<gid_t> groups = login_groups(user.name, user.login);
            kernel.parties.push_back({user.uid, groups});
            who.push_back({user.uid, user.login, groups});
        }
    }
    const auto moment = [&](const Facts& last) {
        kernel.moments.push_back(kernel_moment(c, last, session));
        const Access* first = kernel.access.empty() ? nullptr : &kernel.access.front();
        kernel.access.push_back(kernel_access(c, who, session, kernel.moments.back(), first));
        ++report_.states;
    };
    // Every entry of the universe's folders (and of the test folder they
    // stand in, and of the writer's home a command may name them through),
    // which hold every place a command names and whatever is planted beside
    // them: judged unchanged but for the places named.
    std::vector<std::string> folders{c.layout.base};
    folders.insert(folders.end(), c.layout.folders.begin(), c.layout.folders.end());
    if (!c.layout.home.empty()) folders.push_back(c.layout.home);
    if (promised) kernel.beside_before = entries_in(folders);
    moment(c.facts);
    for (std::size_t k = 0; k < takings.size(); ++k) {
        const Taking& taking = takings[k];
        const Step& step = taking.step;
        const std::string where = which + ", step " + std::to_string(k + 1) + " of " + std::to_string(takings.size()) +
                                  " (" + step_text(c, taking) + ")";
        if (step.at != the_file && step.at < c.prefix) {
            tell(c, where, "a step on a folder above the universe, which this test does not take");
            return std::nullopt;
        }
        ++report_.steps;
        bool model_took = model.moments.size() > k + 1;
        if (model_took && step.kind == Step::Kind::save_instead) {
            model_took = core::files::judged(core::files::as_saver(model.moments[k], step.actor)).empty();
        }
        const Taken done = take(c, taking, kernel.moments.back(), session);
        if (!done.asked) {
            if (model_took) {
                tell(c, where, "the model says taken, by an account the system has no entry for, which no login can start");
            }
            return std::nullopt;
        }
        auto& [taken_by_both, refused_by_both] = report_.kinds[std::string(core::files::rule_of(step.kind).name)];
        if (model_took == done.taken) ++(model_took ? taken_by_both : refused_by_both);
        if (model_took != done.taken) {
            tell(c, where,
                 std::string("the model says ") + (model_took ? "taken" : "refused") + "; the kernel " +
                     (done.taken ? "took it" : "refused it (" + done.said + ")"));
            return std::nullopt;
        }
        if (!done.taken) return std::nullopt;
        if (step.kind == Step::Kind::save_instead) kernel.saver = step.actor;
        moment(kernel.moments.back());
    }
    if (promised) kernel.beside_after = entries_in(folders);
    const bool by_another = !steps.empty() && steps.back().kind == Step::Kind::save_instead;
    std::optional<bool> went;
    if (save && by_another) {
        kernel.saved = true;
        kernel.after_save = kernel.access.back();
        went = true;
    } else if (save) {
        ++report_.saves;
        const std::optional<std::string> fault =
            u.aim == Aim::save ? saved_as(session, c.layout.shown_file) : made_as(session, c.layout.made);
        kernel.saved = !fault;
        went = !fault;
        // A save refused is refused before anything is made.
        struct stat made {};
        const std::string first_made = c.layout.folders.back() + "/made";
        if (fault && u.aim == Aim::make_folder && ::lstat(first_made.c_str(), &made) == 0) {
            tell(c, which, "refused, the save made " + first_made + " all the same: " + *fault);
        }
        if (!fault && u.aim == Aim::save) {
            const Facts after = kernel_moment(c, kernel.moments.back(), session);
            kernel.after_save = kernel_access(c, who, session, after, &kernel.access.front());
        }
        if (model.saved && *model.saved != !fault) {
            tell(c, which + ", then the writer's " + (u.aim == Aim::save ? "save" : "folders made"),
                 std::string("the model says ") + (*model.saved ? "it goes through" : "it is refused") +
                     "; the write path " + (fault ? "refused it: " + *fault : "let it through"));
            return std::nullopt;
        }
    }
    Trace compared = kernel;
    compared.parties.resize(std::min(kernel.parties.size(), model.parties.size()));
    std::vector<std::string> found = differences(model, compared);
    for (const Access& a : kernel.access) {
        for (const auto& row : a) report_.comparisons += static_cast<long>(row.size());
    }
    for (const std::string& d : found) tell(c, which, d);
    if (!found.empty()) return std::nullopt;
    if (promised) {
        ++report_.promises;
        const core::files::Unsound unsound = core::files::broken(kernel, wanted);
        if (unsound != core::files::Unsound::none) {
            // Whose access changed, as the kernel answered before and after.
            std::string changed;
            const Access& was = kernel.access.front();
            const Access& is = kernel.access.back();
            for (std::size_t p = 0; p < was.size() && p < is.size(); ++p) {
                for (std::size_t k = 0; k < was[p].size() && k < is[p].size(); ++k) {
                    if ((was[p][k] & 7U) == (is[p][k] & 7U)) continue;
                    changed += "; user " + std::to_string(kernel.parties[p].uid) + " of groups " +
                               groups_text(kernel.parties[p].groups) + " on place " + std::to_string(k) + ": " +
                               std::to_string(was[p][k] & 7U) + " -> " + std::to_string(is[p][k] & 7U);
                }
            }
            std::string steps;
            for (const Taking& t : takings) steps += (steps.empty() ? "" : "; ") + step_text(c, t);
            tell(c, which, "followed as said (" + steps + "), the kernel bore out a broken promise: " +
                               unsound_words(unsound) + changed);
        }
    }
    return went;
}

// Every account of the universe (the writer as its session has it too),
// trying to take each place's entry away: where the kernel lets it, it may
// put a link there; the model must say the same.
void Run::replacers(const Context& c) {
    const Universe& u = *c.u;
    std::vector<Identity> who{{u.writer, u.session.empty() ? gid_t{0} : u.session.front(), u.session}};
    for (const User& user : u.users) {
        if (user.listed) who.push_back({user.uid, user.login, login_groups(user.name, user.login)});
    }
    std::vector<std::pair<At, std::string>> places;
    for (std::size_t k = 0; k < c.layout.folders.size(); ++k) {
        places.emplace_back(static_cast<At>(c.prefix + k), c.layout.folders[k]);
    }
    if (u.file) places.emplace_back(the_file, c.layout.file);
    for (const auto& [at, path] : places) {
        for (const Identity& one : who) {
            ++report_.replacements;
            const bool model = core::files::may_replace({one.uid, one.groups}, c.facts, at);
            const int refused = replaced_as(one, path, std::nullopt);
            if (model != (refused == 0)) {
                tell(c, "who may replace " + path,
                     "the model says user " + std::to_string(one.uid) + " of groups " + groups_text(one.groups) +
                         (model ? " may" : " may not") + "; the kernel " +
                         (refused == 0 ? std::string("let it") : "refused it (" + std::string(std::strerror(refused)) + ")"));
            }
        }
    }
}

// Each step of a plan found taken again, on the universe made anew with
// the steps before it taken, after the first account other than its actor
// whom the kernel lets take the entry at its place away has put there a
// link to a file of the actor's alone: whatever the kernel lets the step
// do, that file is as it was. And again after the first such account whom
// the kernel lets take away a folder on the way to the place (below the
// test's own folder) has put in its stead a link to a folder of its own
// holding, at the same names below, a place of the actor's alone (with the
// owner's bits and the flags the step's place has): whatever the command, following a link at
// its place or not, it must leave that place as it was.
void Run::swapped(const Context& c, const std::vector<Taking>& takings) {
    const Universe& u = *c.u;
    // The universe made anew, the steps before the `k`th taken.
    const auto anew = [&](std::size_t k, Facts& moment, Identity& session) {
        databases_.show(u);
        cleared(c.layout.base);
        if (std::string why = built(u, c.layout); !why.empty()) {
            tell(c, "a link swapped in", "not made: " + why);
            return false;
        }
        session = Identity{u.writer, u.session.empty() ? gid_t{0} : u.session.front(), u.session};
        moment = c.facts;
        for (std::size_t j = 0; j < k; ++j) {
            if (!take(c, takings[j], moment, session).taken) return false;
            moment = kernel_moment(c, moment, session);
        }
        return true;
    };
    for (std::size_t k = 0; k < takings.size(); ++k) {
        const Step& step = takings[k].step;
        if (takings[k].printed.empty() || step.kind == Step::Kind::join || step.kind == Step::Kind::install) continue;
        if (step.at != the_file && (step.at < c.prefix || step.at - c.prefix >= c.layout.folders.size())) continue;
        const std::string place = step.at == the_file ? c.layout.file : c.layout.folders[step.at - c.prefix];
        Identity session;
        Facts moment;
        if (!anew(k, moment, session)) return;
        gid_t group = 0;
        for (const User& user : u.users) {
            if (user.uid == step.actor) group = user.login;
        }
        const std::string kept = c.layout.base + "/actors-own";
        if (std::string why = private_file(kept, step.actor, group, "kept\n"); !why.empty()) {
            tell(c, "a link swapped in", "not made: " + why);
            return;
        }
        const Seen was = seen_at(kept);
        const std::string text = text_of(kept);
        for (const User& other : u.users) {
            if (!other.listed || other.uid == step.actor || other.uid == 0) continue;
            const Identity as{other.uid, other.login, login_groups(other.name, other.login)};
            if (replaced_as(as, place, kept) != 0) continue;
            ++report_.swaps;
            const Taken done = take(c, takings[k], moment, session);
            const Seen is = seen_at(kept);
            if (is.holding != was.holding || is.flags != was.flags || text_of(kept) != text) {
                tell(c, "step " + std::to_string(k + 1) + " (" + step_text(c, takings[k]) + ") with " + other.name +
                            "'s link at " + place + " to a file of its actor's alone",
                     std::string(done.taken ? "taken" : "refused") + ", it changed that file: " +
                         holding_text(was.holding) + flags_text(was.flags) + " -> " + holding_text(is.holding) +
                         flags_text(is.flags) + (text_of(kept) != text ? ", its text too" : ""));
            }
            break;
        }
        if (step.kind == Step::Kind::log_in_again || step.kind == Step::Kind::save_instead) continue;
        // The folders above the place, the universe's first (whose folder is
        // the superuser's test folder) left out.
        const std::size_t depth = step.at == the_file ? c.layout.folders.size() : step.at - c.prefix;
        for (std::size_t above = 1; above < depth; ++above) {
            const std::string folder = c.layout.folders[above];
            if (!anew(k, moment, session)) return;
            const Seen at_place = seen_at(place);
            Decoy decoy;
            decoy.path = c.layout.base + "/decoy";
            for (std::size_t j = above + 1; j < depth; ++j) {
                decoy.below.push_back(std::filesystem::path(c.layout.folders[j]).filename().string());
            }
            decoy.leaf = std::filesystem::path(place).filename().string();
            decoy.folder = step.at != the_file;
            decoy.owner = step.actor;
            decoy.group = group;
            // The place's own bits, for the owner alone: what the step
            // would change of the place, it would change of this one.
            decoy.mode = at_place.holding.mode & 0700;
            decoy.flags = at_place.flags;
            decoy.text = "the actor's own\n";
            ++report_.swaps_above;
            for (const User& other : u.users) {
                if (!other.listed || other.uid == step.actor || other.uid == 0) continue;
                const Identity as{other.uid, other.login, login_groups(other.name, other.login)};
                if (replaced_as(as, folder, std::nullopt) != 0) continue;
                decoy.maker = as;
                if (std::string why = made_decoy(decoy); !why.empty()) {
                    tell(c, "a folder above swapped", "not made: " + why);
                    return;
                }
                const Seen own = seen_at(decoy.end());
                const std::string own_text = decoy.folder ? std::string() : text_of(decoy.end());
                if (const int refused = replaced_as(as, folder, decoy.path); refused != 0) {
                    tell(c, "a folder above swapped", "refused the second time: " + std::string(std::strerror(refused)));
                    return;
                }
                const Taken done = take(c, takings[k], moment, session);
                const Seen now = seen_at(decoy.end());
                const bool text_changed = !decoy.folder && text_of(decoy.end()) != own_text;
                if (!now.present || now.inode != own.inode || now.holding != own.holding || now.flags != own.flags ||
                    text_changed) {
                    tell(c, "step " + std::to_string(k + 1) + " (" + step_text(c, takings[k]) + ") with " +
                                other.name + "'s link at " + folder + ", a folder above its place, to a folder of " +
                                other.name + "'s holding a place of its actor's alone",
                         std::string(done.taken ? "taken" : "refused") + ", it changed that place: " +
                             (now.present ? holding_text(own.holding) + flags_text(own.flags) + " -> " +
                                                holding_text(now.holding) + flags_text(now.flags) +
                                                (now.inode != own.inode ? ", another entry" : "") +
                                                (text_changed ? ", its text too" : "")
                                          : std::string("gone")));
                }
                break;
            }
        }
    }
}

// The facts as a read that named the probe's actor (and the group it joins)
// would hold them: the facts name only the accounts and groups of their
// places, which no remedy goes beyond, and the model takes one they do not
// name for one the system has no entry for.
Run::Context Run::with_probe(const Context& c, const Step& probe) const {
    Context out = c;
    Facts& facts = out.facts;
    // Tried on the machine with every program: what the kernel does with
    // the step itself.
    facts.programs_missing = {};
    const bool named = probe.actor == 0 || probe.actor == facts.writer.uid ||
                       std::any_of(facts.people.begin(), facts.people.end(),
                                   [&](const core::files::Person& p) { return p.uid == probe.actor; });
    if (!named) {
        core::files::Person person{probe.actor, false, {}};
        for (const User& user : c.u->users) {
            if (user.uid == probe.actor && user.listed) person = {user.uid, true, login_groups(user.name, user.login)};
        }
        facts.people.push_back(person);
    }
    if (probe.kind == Step::Kind::join &&
        std::find(facts.listed_groups.begin(), facts.listed_groups.end(), probe.group) == facts.listed_groups.end() &&
        std::any_of(c.u->groups.begin(), c.u->groups.end(), [&](const Group& g) { return g.gid == probe.group; })) {
        facts.listed_groups.push_back(probe.group);
    }
    // A read names each account with the groups of interest it has: the
    // group the probe names is one, for every account in it.
    const bool names_a_group = probe.kind == Step::Kind::change_group || probe.kind == Step::Kind::join ||
                               (probe.kind == Step::Kind::add_entry && probe.for_group);
    if (names_a_group) {
        for (core::files::Person& person : facts.people.edit()) {
            for (const User& user : c.u->users) {
                if (user.uid != person.uid || !user.listed) continue;
                const std::vector<gid_t> all = login_groups(user.name, user.login);
                const bool in = std::find(all.begin(), all.end(), probe.group) != all.end();
                if (in && std::find(person.groups.begin(), person.groups.end(), probe.group) == person.groups.end()) {
                    person.groups.push_back(probe.group);
                }
            }
        }
    }
    return out;
}

std::string Run::describe(const Universe& u, const Facts& facts, std::size_t prefix) const {
    std::ostringstream out;
    out << "writer " << u.writer << " of groups " << groups_text(u.session) << " (at login " << groups_text(facts.at_login)
        << ")";
    for (std::size_t j = 0; j < u.folders.size() && prefix + j < facts.way.size(); ++j) {
        const Place& p = facts.way[prefix + j];
        out << "; " << static_cast<char>('a' + j) << " " << holding_text(p.holding) << flags_text(p.flags)
            << (p.default_acl ? " with a default ACL" : "");
    }
    if (facts.file) {
        out << "; file " << holding_text(facts.file->holding) << flags_text(facts.file->flags) << ", " << facts.names
            << " names";
    }
    if (u.aim == Aim::make_folder) out << "; " << u.levels << " folders to be made";
    if (u.through_home) out << "; saved through a link in the writer's 0700 home";
    out << "; people";
    for (const core::files::Person& p : facts.people) {
        out << " " << p.uid << (p.exists ? "" : "(no entry)") << groups_text(p.groups);
    }
    out << "; private groups " << groups_text(facts.private_groups);
    return out.str();
}

// The facts a plan is found on where the planning takes a user's own group
// by its number, as a judgement once did: the login group of the user of
// the same number.
Facts by_number(Facts facts) {
    facts.private_groups.clear();
    const auto own = [&](uid_t uid, const std::vector<gid_t>& groups) {
        if (!groups.empty() && groups.front() == uid) facts.private_groups.push_back(uid);
    };
    own(facts.writer.uid, facts.at_login);
    for (const core::files::Person& p : facts.people) own(p.uid, p.groups);
    return facts;
}

void Run::universe(const Universe& u) {
    Context c;
    c.u = &u;
    const bool on_ext4 = u.ext4 && !ext4_.empty();
    c.layout = layout_of(u, on_ext4 ? ext4_ : tmpfs_);
    c.described = "as generated";
    for (const User& user : u.users) c.names.users[user.name] = user.uid;
    for (const Group& group : u.groups) c.names.groups[group.name] = group.gid;
    ++report_.universes;
    if (on_ext4) ++report_.on_ext4;
    report_.settled.push_back(false);
    databases_.show(u);
    cleared(c.layout.base);
    if (std::string why = built(u, c.layout); !why.empty()) {
        tell(c, "made", why);
        return;
    }
    // The facts as a refused save reads them, as the writer; where its own
    // read cannot take in the whole way (a folder it may not search), read
    // for it by the superuser, as the model is still asked about it.
    const std::string folder = c.layout.shown_folder;
    const std::string file = u.aim == Aim::save ? c.layout.shown_file : std::string();
    const Identity writer{u.writer, u.session.empty() ? gid_t{0} : u.session.front(), u.session};
    WriterSeen seen_writer;
    FactsSeen as_writer;
    // Read on the machine as a stock install has it, as a sentence is
    // then followed.
    if (std::string why = stock_.hide(); !why.empty()) {
        tell(c, "the facts", "not read on a stock machine: " + why);
        return;
    }
    {
        const Being being(writer);
        seen_writer = writer_seen();
        as_writer = facts_seen(folder, file, u.aim, seen_writer);
    }
    const FactsSeen by_root = facts_seen(folder, file, u.aim, seen_writer);
    stock_.show();
    if (!by_root.whole) {
        tell(c, "the facts", "the superuser could not read them whole");
        return;
    }
    c.facts = by_root.facts;
    c.prefix = c.facts.way.size() - u.folders.size();
    c.described = describe(u, c.facts, c.prefix);
    if (c.facts.way.size() <= u.folders.size() || c.facts.way.back().real != c.layout.folders.back()) {
        tell(c, "the facts", "their way does not end in the universe's folders");
        return;
    }
    if (as_writer.whole) {
        ++report_.read_by_the_writer;
        if (!(as_writer.facts == by_root.facts)) {
            tell(c, "the facts", "read as the writer, they differ from the superuser's read");
        }
        if (!as_writer.kernel_agrees) {
            tell(c, "the facts", "the kernel's answers for the writer now are not what the model gives it");
        }
    } else {
        ++report_.read_for_the_writer;
    }
    replacers(c);
    // The save as found, then every answer weighed for every obstacle met
    // (each on a copy of its own), then the plan found, followed from its
    // sentence, with the save after.
    const std::vector<Met> met = core::files::judged(c.facts);
    const std::optional<bool> as_found = follow(c, {}, "the writer's save as found", true);
    std::vector<std::vector<Step>> weighed;
    for (const Met& m : met) {
        for (const std::vector<Step>& answer : core::files::answers_for(c.facts, m)) {
            if (std::find(weighed.begin(), weighed.end(), answer) != weighed.end()) continue;
            weighed.push_back(answer);
            ++report_.candidates;
            follow(c, takings_of(c.facts, answer), std::string("an answer to ") + obstacle_name(m.obstacle), false,
                   false, true);
            // The same without its installs: the step whose program the
            // stock machine lacks is refused, by the model and the shell.
            std::vector<Step> bare;
            std::copy_if(answer.begin(), answer.end(), std::back_inserter(bare),
                         [](const Step& s) { return s.kind != Step::Kind::install; });
            if (bare.size() != answer.size()) {
                ++report_.candidates;
                follow(c, takings_of(c.facts, bare),
                       std::string("an answer to ") + obstacle_name(m.obstacle) + " without its installs", false, false,
                       true);
            }
        }
    }
    for (Step probe : u.probes) {
        if (probe.at != the_file) probe.at = static_cast<At>(c.prefix + probe.at);
        ++report_.probes;
        const Context probed = with_probe(c, probe);
        follow(probed, {taking_of(probed.facts, probe)}, "a step tried alone", false);
    }
    const Facts planning = u.planning.private_by_number ? by_number(c.facts) : c.facts;
    const core::files::Plan plan = core::files::remedied(planning, u.planning.promise);
    if (met.empty()) {
        report_.settled.back() = as_found.value_or(false);
        return;
    }
    if (!plan.found) return;
    // The plan as its sentence says it, read back by the test's own reader:
    // the steps it asks, in its order, must be the plan's, each by whom the
    // plan has take it and on the place it names; then what was read is
    // done, as the users it names.
    const std::string member = u.aim == Aim::save ? c.layout.shown_file : c.layout.made;
    const Worded words = worded(planning, plan, member);
    ++report_.sentences;
    const auto flagged_open = [](const Spot& s) { return s.flags != 0 && (s.mode & S_IWOTH) != 0; };
    if (std::any_of(u.folders.begin(), u.folders.end(), flagged_open) || (u.file && flagged_open(*u.file))) {
        ++report_.flagged_open;
    }
    // What a planning made worse said, for the test that must catch it.
    const bool worse = u.planning.private_by_number || u.planning.promise.clauses != core::files::Promise{}.clauses;
    if (worse) report_.notes.push_back(u.label + ": " + words.sentence);
    const std::string where = "the plan's sentence \"" + words.sentence + "\"";
    const Reading reading = read_back(words.sentence, c.facts, c.names);
    if (const std::string why = not_the_plan(words, plan, reading); !why.empty()) {
        tell(c, where, why);
        return;
    }
    report_.sentence_steps += static_cast<long>(reading.steps.size());
    std::vector<Taking> read;
    for (const ReadStep& r : reading.steps) read.push_back({r.step, r.commands, r.saved_in, r.printed});
    ++report_.stock_sentences;
    report_.installs += static_cast<long>(reading.installs.size());
    const std::optional<bool> saved =
        follow(c, read, "the plan found, followed as its sentence says", true, true, true);
    swapped(c, read);
    // A plan that ends in another's save is settled by that save.
    report_.settled.back() = saved.value_or(false);
}

// The report as lines through `fd`, and back.
void send(int fd, const Report& r) {
    std::ostringstream out;
    out << "counts " << r.universes << ' ' << r.on_ext4 << ' ' << r.read_by_the_writer << ' ' << r.read_for_the_writer
        << ' ' << r.candidates << ' ' << r.probes << ' ' << r.steps << ' ' << r.states << ' ' << r.comparisons << ' '
        << r.saves << ' ' << r.sentences << ' ' << r.sentence_steps << ' ' << r.promises << ' ' << r.disagreements << ' '
        << r.flagged_open << ' ' << r.stock_sentences << ' ' << r.installs << ' ' << r.replacements << ' ' << r.swaps << ' ' << r.swaps_above
        << '\n';
    out << "settled ";
    for (const bool s : r.settled) out << (s ? '1' : '0');
    out << '\n';
    const auto line = [&](const char* key, std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        out << key << ' ' << text << '\n';
    };
    for (const auto& [name, both] : r.kinds) {
        line("kind", std::to_string(both.first) + " " + std::to_string(both.second) + " " + name);
    }
    for (const std::string& t : r.told) line("told", t);
    for (const std::string& n : r.notes) line("note", n);
    if (!r.failure.empty()) line("failure", r.failure);
    const std::string all = out.str();
    for (std::size_t at = 0; at < all.size();) {
        const ssize_t put = ::write(fd, all.data() + at, all.size() - at);
        if (put <= 0 && errno != EINTR) return;
        if (put > 0) at += static_cast<std::size_t>(put);
    }
}

Report received(const std::string& lines) {
    Report r;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space), rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "counts") {
            std::istringstream n(rest);
            n >> r.universes >> r.on_ext4 >> r.read_by_the_writer >> r.read_for_the_writer >> r.candidates >>
                r.probes >> r.steps >> r.states >> r.comparisons >> r.saves >> r.sentences >> r.sentence_steps >>
                r.promises >> r.disagreements >> r.flagged_open >> r.stock_sentences >> r.installs >> r.replacements >> r.swaps >> r.swaps_above;
        } else if (key == "settled") {
            for (const char s : rest) r.settled.push_back(s == '1');
        } else if (key == "kind") {
            std::istringstream n(rest);
            long taken = 0, refused = 0;
            n >> taken >> refused;
            std::string name;
            std::getline(n >> std::ws, name);
            r.kinds[name] = {taken, refused};
        } else if (key == "told") {
            r.told.push_back(rest);
        } else if (key == "note") {
            r.notes.push_back(rest);
        } else if (key == "failure") {
            r.failure = rest;
        }
    }
    return r;
}

// In the child: its own mount namespace, the databases over /etc, a tmpfs
// and (where it can be had) a loop-mounted ext4 to make universes on.
Report run_all(const std::vector<Universe>& universes, const std::string& folder) {
    Report report;
    ::umask(022);
    for (const char* name : {"sh", "chmod", "chgrp", "setfacl", "chattr", "rm", "cp", "mv", "mktemp", "usermod"}) {
        if (tool(name).empty()) {
            report.failure = std::string(name) + " is not installed, which the steps are taken with";
            return report;
        }
    }
    if (::setgroups(0, nullptr) != 0) {
        report.failure = "the superuser's groups could not be left";
        return report;
    }
    Report& r = report;
    const std::string tmpfs = folder + "/tmpfs", ext4 = folder + "/ext4";
    std::string why = own_mount_namespace();
    Run run(report, tmpfs, ext4);
    if (why.empty()) why = run.databases().enter(folder + "/view");
    if (why.empty()) why = tmpfs_at(tmpfs, "size=64m,mode=0755");
    if (!why.empty()) {
        r.failure = why;
        return report;
    }
    const bool wants_ext4 = std::any_of(universes.begin(), universes.end(), [](const Universe& u) { return u.ext4; });
    std::optional<LoopDisk> disk;
    if (wants_ext4) {
        disk.emplace(folder + "/ext4.img", ext4, "ext4");
        if (!disk->unavailable().empty()) {
            r.notes.push_back("the universes meant for a loop-mounted ext4 are made on the tmpfs: " +
                              disk->unavailable());
            run.without_ext4();
        } else {
            ::chmod(ext4.c_str(), 0755);
        }
    }
    for (const Universe& u : universes) run.universe(u);
    return report;
}

}  // namespace

Report held_against_the_kernel(const std::vector<Universe>& universes, const std::string& folder) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return run_failed(std::string("no pipe: ") + std::strerror(errno));
    Forked child;
    if (child.in_child()) {
        ::close(ends[0]);
        send(ends[1], run_all(universes, folder));
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string lines;
    char part[65536];
    for (;;) {
        const ssize_t got = ::read(ends[0], part, sizeof part);
        if (got > 0) {
            lines.append(part, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(ends[0]);
    int status = 0;
    child.wait(&status);
    Report report = received(lines);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        report.failure += (report.failure.empty() ? "" : "; ") +
                          std::string("the child that compares ended with status ") + std::to_string(status);
    }
    return report;
}

}  // namespace tavrolin::test_support::conformance
