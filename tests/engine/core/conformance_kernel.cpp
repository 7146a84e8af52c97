#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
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
// taken as its actor by the command a sentence gives, on a fresh copy; after
// each, the model's prediction compared with the kernel's answer. See
// conformance.hpp.

namespace tavrolin::test_support::conformance {
namespace {

using core::files::Facts;
using core::files::Holding;
using core::files::Met;
using core::files::Obstacle;
using core::files::Opened;
using core::files::Place;
using core::files::Someone;
using core::files::Step;
using core::files::the_file;

constexpr std::size_t most_told = 40;

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string numbers(const std::vector<gid_t>& groups) {
    std::string out = "{";
    for (const gid_t g : groups) out += (out.size() > 1 ? "," : "") + std::to_string(g);
    return out + "}";
}

std::set<gid_t> as_set(const std::vector<gid_t>& groups) { return {groups.begin(), groups.end()}; }

// An ACL's entries as the kernel keeps them (after a 4-byte version, each a
// 2-byte tag, a 2-byte permission and a 4-byte id), read here apart from the
// model's own reading.
std::vector<std::tuple<unsigned, unsigned, std::uint32_t>> entries(const std::optional<std::string>& bytes) {
    std::vector<std::tuple<unsigned, unsigned, std::uint32_t>> out;
    if (!bytes) return out;
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>((*bytes)[k])); };
    for (std::size_t k = 4; k + 8 <= bytes->size(); k += 8) {
        out.emplace_back(at(k) | at(k + 1) << 8, at(k + 2) | at(k + 3) << 8,
                         at(k + 4) | at(k + 5) << 8 | at(k + 6) << 16 | at(k + 7) << 24);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// An ACL as getfacl shows it, by number; a special entry with an id other
// than the kernel's none shows it after a #.
std::string acl_text(const std::optional<std::string>& bytes) {
    if (!bytes) return "";
    std::string out;
    for (const auto& [tag, permissions, id] : entries(bytes)) {
        const bool named = tag == core::files::acl_tag::user || tag == core::files::acl_tag::named_group;
        const char* kind = tag == core::files::acl_tag::owner || tag == core::files::acl_tag::user ? "user:"
                           : tag == core::files::acl_tag::mask                                     ? "mask:"
                           : tag == core::files::acl_tag::other                                    ? "other:"
                                                                                                   : "group:";
        out += std::string(out.empty() ? "" : " ") + kind + (named ? std::to_string(id) : "") +
               (named || id == 0xFFFFFFFFu ? "" : "#" + std::to_string(id)) + ":" +
               ((permissions & 4) != 0 ? "r" : "-") + ((permissions & 2) != 0 ? "w" : "-") +
               ((permissions & 1) != 0 ? "x" : "-");
    }
    return " acl[" + out + "]";
}

std::string holding_text(const Holding& h) {
    return std::to_string(h.owner) + ":" + std::to_string(h.group) + " " + octal(h.mode) + acl_text(h.acl);
}

std::string flags_text(int flags) {
    std::string out;
    if ((flags & FS_IMMUTABLE_FL) != 0) out += " immutable";
    if ((flags & FS_APPEND_FL) != 0) out += " append-only";
    return out;
}

std::string bits_text(unsigned bits) {
    std::string out;
    for (const auto& [bit, word] : {std::pair{4U, "read"}, std::pair{2U, "write"}, std::pair{1U, "search"}}) {
        if ((bits & bit) != 0) out += std::string(out.empty() ? "" : ", ") + word;
    }
    return out.empty() ? "nothing" : out;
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
    case Obstacle::way_closed:
        return "way_closed";
    }
    return "?";
}

std::string letters(unsigned bits) {
    std::string out;
    if ((bits & 4) != 0) out += 'r';
    if ((bits & 2) != 0) out += 'w';
    if ((bits & 1) != 0) out += 'x';
    return out.empty() ? "-" : out;
}

// `chmod`'s words for adding `bits`, as a sentence says them (u+w, g+wx, g+s).
std::string chmod_words(mode_t bits) {
    std::string out;
    const auto add = [&](const char* who, unsigned permissions, bool set_id) {
        const std::string part = (permissions != 0 ? letters(permissions) : std::string()) + (set_id ? "s" : "");
        if (!part.empty()) out += (out.empty() ? "" : ",") + std::string(who) + "+" + part;
    };
    add("u", (bits >> 6) & 7, (bits & S_ISUID) != 0);
    add("g", (bits >> 3) & 7, (bits & S_ISGID) != 0);
    add("o", bits & 7, false);
    if ((bits & S_ISVTX) != 0) out += std::string(out.empty() ? "" : ",") + "+t";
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
    std::string name_of_group(const Context& c, gid_t gid) const;
    std::string path_at(const Context& c, std::uint8_t at) const;
    std::optional<Identity> actor(const Context& c, uid_t uid, const Identity& session) const;
    std::string step_text(const Context& c, const Step& step, const Facts& before) const;
    Taken take(const Context& c, const Step& step, const Facts& before, Identity& session);
    bool states_agree(const Context& c, const Facts& state, const Identity& session, bool file_known,
                      const std::string& where);
    bool parties_agree(const Context& c, const Facts& state, const Identity& session,
                       const std::vector<Someone>& parties, bool whole_way, bool file_known, const std::string& where);
    std::vector<std::vector<Tried>> rights(const Context& c, const std::vector<Identity>& accounts, bool file) const;
    void promise_kept(const Context& c, const std::vector<Identity>& accounts, const std::vector<Opened>& opened,
                      const std::vector<std::vector<Tried>>& was, const std::vector<std::vector<Tried>>& is, bool file,
                      const std::string& where);
    Context with_probe(const Context& c, const Step& probe) const;
    std::optional<bool> follow(const Context& c, const std::vector<Step>& steps, const std::string& which, bool save,
                               bool promised = false);
    std::string describe(const Universe& u, const Facts& facts, std::size_t prefix) const;

    Report& report_;
    Databases databases_;
    std::string tmpfs_, ext4_;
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

std::string Run::name_of_group(const Context& c, gid_t gid) const {
    if (gid == 0) return "root";
    for (const Group& g : c.u->groups) {
        if (g.gid == gid) return g.name;
    }
    return std::to_string(gid);
}

std::string Run::path_at(const Context& c, std::uint8_t at) const {
    return at == the_file ? c.layout.file : c.layout.folders[at - c.prefix];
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

std::string Run::step_text(const Context& c, const Step& step, const Facts& before) const {
    const std::string by = " by " + name_of_user(c, step.actor);
    const std::string path =
        step.at == the_file || step.at >= c.prefix ? path_at(c, step.at) : "a folder above the universe";
    switch (step.kind) {
    case Step::Kind::join:
        return "usermod -aG " + name_of_group(c, step.group) + " " + name_of_user(c, c.u->writer) + by +
               ", then a login";
    case Step::Kind::log_in_again:
        return "a login again" + by;
    case Step::Kind::add_bits:
        return "chmod " + chmod_words(step.bits) + " " + path + by;
    case Step::Kind::add_entry:
        return "setfacl -m " +
               (step.for_group ? "g:" + name_of_group(c, step.group) : "u:" + name_of_user(c, step.user)) + ":" +
               letters(step.bits) + " " + path + by;
    case Step::Kind::change_group:
        return "chgrp " + name_of_group(c, step.group) + " " + path + by;
    case Step::Kind::clear_flags:
        return "chattr -i -a " + path + by + " (flags" + flags_text(core::files::place_at(before, step.at).flags) + ")";
    case Step::Kind::remove:
        return "rm " + path + by;
    case Step::Kind::copy_apart:
        return "cp -a " + path + " " + path + ".copy && mv " + path + ".copy " + path + by;
    case Step::Kind::save_instead:
        return "a save of " + path + by;
    }
    return "?";
}

Run::Taken Run::take(const Context& c, const Step& step, const Facts& before, Identity& session) {
    Taken out;
    const std::optional<Identity> as = actor(c, step.actor, session);
    if (!as) {
        out.asked = false;
        return out;
    }
    const std::string path = path_at(c, step.at);
    const auto command = [&](const std::vector<std::string>& words) {
        const Ran ran = ran_as(*as, words);
        out.taken = ran.status == 0;
        out.said = ran.said.empty() ? "exit status " + std::to_string(ran.status) : ran.said;
    };
    const User* writer = nullptr;
    for (const User& u : c.u->users) {
        if (u.uid == c.u->writer) writer = &u;
    }
    const auto logged_in_again = [&] {
        if (writer != nullptr) session = {writer->uid, writer->login, login_groups(writer->name, writer->login)};
    };
    switch (step.kind) {
    case Step::Kind::join:
        command({"usermod", "-aG", name_of_group(c, step.group), name_of_user(c, c.u->writer)});
        if (out.taken) logged_in_again();
        break;
    case Step::Kind::log_in_again:
        // Not the kernel's to refuse: a login by another user is no login
        // of the writer's.
        out.taken = step.actor == c.u->writer;
        if (out.taken) logged_in_again();
        break;
    case Step::Kind::add_bits:
        command({"chmod", chmod_words(step.bits), path});
        break;
    case Step::Kind::add_entry:
        command({"setfacl", "-m",
                 (step.for_group ? "g:" + name_of_group(c, step.group) : "u:" + name_of_user(c, step.user)) + ":" +
                     letters(step.bits),
                 path});
        break;
    case Step::Kind::change_group:
        command({"chgrp", name_of_group(c, step.group), path});
        break;
    case Step::Kind::clear_flags:
        command({"chattr", "-i", "-a", path});
        break;
    case Step::Kind::remove:
        command({"rm", path});
        break;
    case Step::Kind::copy_apart: {
        command({"cp", "-a", path, path + ".copy"});
        if (out.taken) command({"mv", path + ".copy", path});
        // Taken as asked only where the copy keeps what the file had: its
        // owner, group, mode and ACL.
        const Seen now = seen_at(path);
        if (out.taken && (!now.present || now.holding != before.file->holding)) {
            out.taken = false;
            out.said =
                "the copy is " + holding_text(now.holding) + ", the file was " + holding_text(before.file->holding);
        }
        break;
    }
    case Step::Kind::save_instead: {
        ++report_.saves;
        const std::optional<std::string> fault = saved_as(*as, path);
        out.taken = !fault;
        out.said = fault.value_or("");
        break;
    }
    }
    return out;
}

bool Run::states_agree(const Context& c, const Facts& state, const Identity& session, bool file_known,
                       const std::string& where) {
    bool agree = true;
    const auto compare = [&](const Place& model, const Seen& kernel, const std::string& path, bool file) {
        ++report_.states;
        const bool acl_same = entries(model.holding.acl) == entries(kernel.holding.acl) &&
                              model.holding.acl.has_value() == kernel.holding.acl.has_value();
        const bool same = model.holding.owner == kernel.holding.owner && model.holding.group == kernel.holding.group &&
                          model.holding.mode == kernel.holding.mode && acl_same && model.flags == kernel.flags &&
                          (!file || state.names == kernel.links);
        if (same) return;
        agree = false;
        tell(c, where,
             path + ": the model says " + holding_text(model.holding) + flags_text(model.flags) +
                 (file ? ", " + std::to_string(state.names) + " names" : "") + "; the kernel has " +
                 holding_text(kernel.holding) + flags_text(kernel.flags) +
                 (file ? ", " + std::to_string(kernel.links) + " names" : ""));
    };
    for (std::size_t j = 0; j < c.layout.folders.size(); ++j) {
        compare(state.way[c.prefix + j], seen_at(c.layout.folders[j]), c.layout.folders[j], false);
    }
    if (file_known) {
        const Seen file = seen_at(c.layout.file);
        if (state.file.has_value() != file.present) {
            agree = false;
            tell(c, where,
                 c.layout.file + (state.file ? ": the model has the file; the kernel has none"
                                             : ": the model has no file; the kernel has one"));
        } else if (file.present) {
            compare(*state.file, file, c.layout.file, true);
        }
    }
    if (c.u->writer != 0 && as_set(state.writer.groups) != as_set(session.groups)) {
        agree = false;
        tell(c, where,
             "the writer's groups: the model says " + numbers(state.writer.groups) + "; its login gives " +
                 numbers(session.groups));
    }
    return agree;
}

bool Run::parties_agree(const Context& c, const Facts& state, const Identity& session,
                        const std::vector<Someone>& parties, bool whole_way, bool file_known,
                        const std::string& where) {
    bool agree = true;
    const Seen file = file_known && state.file ? seen_at(c.layout.file) : Seen{};
    for (std::size_t p = 0; p < parties.size(); ++p) {
        const Someone model = p == 0 ? state.writer : parties[p];
        const Identity kernel = p == 0 ? session : identity_of(parties[p]);
        const auto compare = [&](std::uint8_t at, const std::string& path, bool folder) {
            const Tried tried = tried_as(kernel, path);
            const Holding& held = core::files::place_at(state, at).holding;
            unsigned predicted = 0;
            const bool reached = core::files::reaches(model, state, at);
            for (const unsigned bit : {4U, 2U, 1U}) {
                if (reached && core::files::allowed(model, held, bit, folder)) predicted |= bit;
            }
            const unsigned asked = tried.asked & (folder ? 7U : 6U);
            report_.comparisons += std::popcount(asked);
            if ((predicted & asked) == (tried.granted & asked)) return;
            agree = false;
            tell(c, where,
                 "party " + std::to_string(model.uid) + " of groups " + numbers(model.groups) +
                     (p == 0 ? " (the writer)" : "") + " on " + path + " (" + holding_text(held) +
                     "): the model says " + bits_text(predicted & asked) + "; the kernel grants " +
                     bits_text(tried.granted & asked));
        };
        for (std::size_t k = whole_way ? 0 : c.prefix; k < state.way.size(); ++k) {
            compare(static_cast<std::uint8_t>(k), state.way[k].path, true);
        }
        if (file.present) compare(the_file, c.layout.file, false);
    }
    return agree;
}

// Each account's read (4), write (2) and search (1) of each folder of the
// universe, then its read and write of the file (where `file`), as the
// kernel answers its own tries: the writer with its session, every other
// account of the databases with the groups a login gives it.
std::vector<std::vector<Tried>> Run::rights(const Context& c, const std::vector<Identity>& accounts, bool file) const {
    std::vector<std::vector<Tried>> out;
    for (const Identity& who : accounts) {
        std::vector<Tried> row;
        for (const std::string& folder : c.layout.folders) row.push_back(tried_as(who, folder));
        if (file) {
            Tried tried = tried_as(who, c.layout.file);
            tried.asked &= 6U;
            row.push_back(tried);
        }
        out.push_back(std::move(row));
    }
    return out;
}

// What checked() promises of a plan, held to the kernel with the universe's
// own accounts (a member by login group among them, whom the model meets
// only by a stand-in): nobody loses any read, write or search, and only the
// writer (the first) and the members of a group a step opens to gain any.
void Run::promise_kept(const Context& c, const std::vector<Identity>& accounts, const std::vector<Opened>& opened,
                       const std::vector<std::vector<Tried>>& was, const std::vector<std::vector<Tried>>& is, bool file,
                       const std::string& where) {
    for (std::size_t a = 0; a < accounts.size(); ++a) {
        // A gain is the writer's, or a member's of a group a step opens that
        // very place to, or a folder above it, through which the kernel's
        // answer for the place is reached: the model weighs each place's
        // own bits, and what a folder opened to a group lets its members
        // reach follows.
        const auto may_gain = [&](std::size_t k) {
            const std::size_t at = k < c.layout.folders.size() ? c.prefix + k : std::size_t{core::files::the_file};
            return a == 0 || std::any_of(opened.begin(), opened.end(), [&](const Opened& o) {
                       const bool here_or_above = o.at == at || (o.at != core::files::the_file && o.at < at);
                       return here_or_above && o.group != 0 &&
                              std::find(accounts[a].groups.begin(), accounts[a].groups.end(), o.group) !=
                                  accounts[a].groups.end();
                   });
        };
        const std::size_t places = std::min({was[a].size(), is[a].size(), c.layout.folders.size() + (file ? 1 : 0)});
        for (std::size_t k = 0; k < places; ++k) {
            // A flag's EPERM is no answer of the permissions': what a flag
            // keeps out, clearing it gives back to all it was kept from.
            const unsigned asked = was[a][k].asked & is[a][k].asked;
            const unsigned lost = was[a][k].granted & ~is[a][k].granted & asked;
            const unsigned gained = is[a][k].granted & ~was[a][k].granted & asked;
            if (lost == 0 && (gained == 0 || may_gain(k))) continue;
            const std::string place = k < c.layout.folders.size() ? c.layout.folders[k] : c.layout.file;
            tell(c, where,
                 name_of_user(c, accounts[a].uid) + " of groups " + numbers(accounts[a].groups) + " on " + place + " " +
                     (lost != 0 ? "loses " + bits_text(lost) : "gains " + bits_text(gained)) +
                     ", as the kernel answers its tries, where the model promised no change");
        }
    }
}

// The steps taken one by one on a fresh copy of the universe, each compared;
// then, where `save`, the writer's own save. Whether that save went through
// (none where a disagreement or a step refused ended it first). Where
// `promised` (a plan checked() passed), what the plan promises everyone
// else is held to the kernel too.
std::optional<bool> Run::follow(const Context& c, const std::vector<Step>& steps, const std::string& which, bool save,
                                bool promised) {
    const Universe& u = *c.u;
    databases_.show(u);
    cleared(c.layout.base);
    if (std::string why = built(u, c.layout); !why.empty()) {
        tell(c, which, "not made: " + why);
        return std::nullopt;
    }
    Facts state = c.facts;
    Identity session{u.writer, u.session.empty() ? gid_t{0} : u.session.front(), u.session};
    const std::vector<Someone> parties = core::files::parties(c.facts, steps);
    // The copy as the facts hold it; the folders above the universe, which
    // no step changes, compared once.
    if (!states_agree(c, state, session, true, which + ", as made") ||
        !parties_agree(c, state, session, parties, steps.empty(), true, which + ", as made")) {
        return std::nullopt;
    }
    std::vector<Identity> accounts{session};
    for (const User& user : u.users) {
        if (user.listed && user.uid != u.writer) {
            accounts.push_back({user.uid, user.login, login_groups(user.name, user.login)});
        }
    }
    const bool file_at_first = state.file.has_value();
    const auto was = promised ? rights(c, accounts, file_at_first) : std::vector<std::vector<Tried>>{};
    std::vector<Opened> opened;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step& step = steps[k];
        const Facts before = state;
        const std::string where = which + ", step " + std::to_string(k + 1) + " of " + std::to_string(steps.size()) +
                                  " (" + step_text(c, step, before) + ")";
        if (step.at != the_file && step.at < c.prefix) {
            tell(c, where, "a step on a folder above the universe, which this test does not take");
            return std::nullopt;
        }
        ++report_.steps;
        bool model = core::files::taken(state, step, &opened);
        if (model && step.kind == Step::Kind::save_instead) {
            model = core::files::judged(core::files::as_saver(before, step.actor)).empty();
        }
        if (!model) state = before;
        const Taken kernel = take(c, step, before, session);
        if (!kernel.asked) {
            if (model) {
                tell(c, where,
                     "the model says taken, by an account the system has no entry for, which no login can start");
            }
            return std::nullopt;
        }
        auto& [taken_by_both, refused_by_both] = report_.kinds[std::string(core::files::rule_of(step.kind).name)];
        if (model == kernel.taken) ++(model ? taken_by_both : refused_by_both);
        if (model != kernel.taken) {
            tell(c, where,
                 std::string("the model says ") + (model ? "taken" : "refused") + "; the kernel " +
                     (kernel.taken ? "took it" : "refused it (" + kernel.said + ")"));
            return std::nullopt;
        }
        if (!model) return std::nullopt;
        if (step.kind == Step::Kind::save_instead && state.file && step.actor != 0) {
            state.file->holding.owner = step.actor;
        }
        if (!states_agree(c, state, session, true, where) ||
            !parties_agree(c, state, session, parties, false, true, where)) {
            return std::nullopt;
        }
    }
    const bool file_kept = file_at_first && state.file.has_value();
    std::vector<std::vector<Tried>> is;
    if (promised) {
        accounts.front() = session;
        is = rights(c, accounts, file_kept);
        promise_kept(c, accounts, opened, was, is, file_kept, which + ", once every step is taken");
    }
    if (!save) return std::nullopt;
    const std::string where = which + ", then the writer's " + (u.aim == Aim::save ? "save" : "folder made");
    const bool model = core::files::judged(state).empty();
    ++report_.saves;
    const std::optional<std::string> fault =
        u.aim == Aim::save ? saved_as(session, c.layout.file) : made_as(session, c.layout.folders.back() + "/made");
    if (model != !fault) {
        tell(c, where,
             std::string("the model says ") + (model ? "it goes through" : "it is refused") + "; the write path " +
                 (fault ? "refused it: " + *fault : "let it through"));
        return std::nullopt;
    }
    if (fault) return false;
    // The save changes no one's read, write or search: the file is the
    // writer's now, its group, mode and ACL kept.
    const bool replaced = state.file.has_value();
    if (replaced && u.writer != 0) state.file->holding.owner = u.writer;
    if (u.aim == Aim::save) {
        states_agree(c, state, session, replaced, where) &&
            parties_agree(c, state, session, parties, false, replaced, where);
    }
    const bool by_another = !steps.empty() && steps.back().kind == Step::Kind::save_instead;
    if (promised && !by_another && u.aim == Aim::save) {
        promise_kept(c, accounts, {}, is, rights(c, accounts, file_kept), file_kept, where);
    }
    return true;
}

// The facts as a read that named the probe's actor (and the group it joins)
// would hold them: the facts name only the accounts and groups of their
// places, which no remedy goes beyond, and the model takes one they do not
// name for one the system has no entry for.
Run::Context Run::with_probe(const Context& c, const Step& probe) const {
    Context out = c;
    Facts& facts = out.facts;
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
    return out;
}

std::string Run::describe(const Universe& u, const Facts& facts, std::size_t prefix) const {
    std::ostringstream out;
    out << "writer " << u.writer << " of groups " << numbers(u.session) << " (at login " << numbers(facts.at_login)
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
    if (u.aim == Aim::make_folder) out << "; a folder to be made";
    out << "; people";
    for (const core::files::Person& p : facts.people) {
        out << " " << p.uid << (p.exists ? "" : "(no entry)") << numbers(p.groups);
    }
    return out.str();
}

void Run::universe(const Universe& u) {
    Context c;
    c.u = &u;
    const bool on_ext4 = u.ext4 && !ext4_.empty();
    c.layout = layout_of(u, on_ext4 ? ext4_ : tmpfs_);
    c.described = "as generated";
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
    const std::string folder = c.layout.folders.back();
    const std::string file = u.aim == Aim::save ? c.layout.file : std::string();
    const Identity writer{u.writer, u.session.empty() ? gid_t{0} : u.session.front(), u.session};
    WriterSeen seen_writer;
    FactsSeen as_writer;
    {
        const Being being(writer);
        seen_writer = writer_seen();
        as_writer = facts_seen(folder, file, u.aim, seen_writer);
    }
    const FactsSeen by_root = facts_seen(folder, file, u.aim, seen_writer);
    if (!by_root.whole) {
        tell(c, "the facts", "the superuser could not read them whole");
        return;
    }
    c.facts = by_root.facts;
    c.prefix = c.facts.way.size() - u.folders.size();
    c.described = describe(u, c.facts, c.prefix);
    if (c.facts.way.size() <= u.folders.size() || c.facts.way.back().path != folder) {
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
    // The save as found, then every answer weighed for every obstacle met
    // (each on a copy of its own), then the plan found, with the save after.
    const std::vector<Met> met = core::files::judged(c.facts);
    const std::optional<bool> as_found = follow(c, {}, "the writer's save as found", true);
    std::vector<std::vector<Step>> weighed;
    for (const Met& m : met) {
        for (const std::vector<Step>& answer : core::files::answers_for(c.facts, m)) {
            if (std::find(weighed.begin(), weighed.end(), answer) != weighed.end()) continue;
            weighed.push_back(answer);
            ++report_.candidates;
            follow(c, answer, std::string("an answer to ") + obstacle_name(m.obstacle), false);
        }
    }
    for (Step probe : u.probes) {
        if (probe.at != the_file) probe.at = static_cast<std::uint8_t>(c.prefix + probe.at);
        ++report_.probes;
        follow(with_probe(c, probe), {probe}, "a step tried alone", false);
    }
    const core::files::Plan plan = core::files::remedied(c.facts);
    if (met.empty()) {
        report_.settled.back() = as_found.value_or(false);
    } else if (plan.found) {
        std::vector<Step> steps;
        for (const core::files::Answer& a : plan.answers) steps.insert(steps.end(), a.steps.begin(), a.steps.end());
        const std::optional<bool> saved = follow(c, steps, "the plan found", true, true);
        // A plan that ends in another's save is settled by that save.
        const bool by_another = !steps.empty() && steps.back().kind == Step::Kind::save_instead;
        report_.settled.back() = saved.has_value() && (*saved || by_another);
    }
}

// The report as lines through `fd`, and back.
void send(int fd, const Report& r) {
    std::ostringstream out;
    out << "counts " << r.universes << ' ' << r.on_ext4 << ' ' << r.read_by_the_writer << ' ' << r.read_for_the_writer
        << ' ' << r.candidates << ' ' << r.probes << ' ' << r.steps << ' ' << r.states << ' ' << r.comparisons << ' '
        << r.saves << ' ' << r.disagreements << '\n';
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
                r.probes >> r.steps >> r.states >> r.comparisons >> r.saves >> r.disagreements;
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
    for (const char* name : {"chmod", "chgrp", "setfacl", "chattr", "rm", "cp", "mv", "usermod"}) {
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
