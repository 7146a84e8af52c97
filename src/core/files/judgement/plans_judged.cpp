#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/assert.hpp"
#include "core/files/judgement/judgement.hpp"
#include "core/files/model.hpp"

namespace tavrolin::core::files {

struct PlansJudged::Kept {
    struct SomeoneHash {
        std::size_t operator()(const Someone& who) const {
            std::size_t out = std::hash<std::uint64_t>{}(who.uid);
            for (const gid_t g : who.groups) out = (out ^ g) * 1099511628211ULL;
            return out;
        }
    };
    // What a party may do at each place of the start by the place alone:
    // the way's folders, then the file.
    struct StartRow {
        std::vector<unsigned> access;   // place_access()
        std::vector<unsigned> own;      // own_access()
        std::vector<unsigned> reached;  // access_of()'s row: `access`, nothing past a folder it may not search
    };

    Facts start;
    // The parties every plan names, whatever its steps: the writer, then
    // each account the places name; with the superuser, their numbers.
    std::vector<Someone> named;
    std::unordered_set<uid_t> named_uids;
    std::unordered_set<uid_t> users_named;
    // Every group the start names, in the order parties() weighs them, and
    // each account's among them by their place in that order.
    std::vector<gid_t> groups;
    std::unordered_map<gid_t, std::uint32_t> group_index;
    std::vector<std::vector<std::uint32_t>> in_groups;
    std::unordered_set<gid_t> private_groups;
    // The parties of a plan whose steps name no group the start does not.
    std::optional<std::vector<Someone>> plain_parties;
    // Those of a plan whose steps name more, by the groups beyond the
    // start's they name, in the order named (parties() orders its strangers
    // so): the plans of one search name the same few again and again, and
    // the leaf a step ends is judged with the parties the search found when
    // it weighed that step. Node-based: what is found stays where it is.
    std::map<std::vector<gid_t>, std::vector<Someone>> parties_beyond;
    std::vector<Someone> parties_made(const std::vector<gid_t>& more) const;
    std::vector<Someone>& parties_of(const std::vector<Step>& steps);
    // Each plan judged, by its steps, what it was wanted for and the promise:
    // each round of the search, one bound deeper, weighs again the plans of
    // the rounds before.
    std::unordered_map<std::string, Unsound> verdicts;
    // Node-based: a row found stays where it is as others are added.
    std::unordered_map<Someone, StartRow, SomeoneHash> rows;
    // The row of each party of `plain_parties` (the writer aside, whose
    // groups a moment may change), by its place there: a plan's promise
    // asks each party's at every plan.
    std::vector<const StartRow*> plain_rows;
    // What each party of `plain_parties` may do at one place as a moment
    // holds it (place_access(), which own_access() is too), asked party by
    // party as the promise comes to it: the plans of one search change a
    // place in a few ways, each met again in plan after plan.
    static constexpr unsigned unasked = ~0U;
    struct Column {
        Place place;
        std::vector<unsigned> access;
    };
    // By the place's index in the start: the way's folders, then the file.
    // A column found stays where it is as others are added.
    std::vector<std::deque<Column>> columns;

    std::vector<gid_t> groups_beyond(const std::vector<Step>& steps) const;
    // `who` the party `p` of the `count` of `plain_parties`, which a plan's
    // trace holds while it is judged.
    const StartRow& plain_row(std::size_t p, const Someone& who, std::size_t count) {
        if (plain_rows.size() != count) plain_rows.assign(count, nullptr);
        if (plain_rows[p] == nullptr) plain_rows[p] = &row_of(who);
        return *plain_rows[p];
    }
    Column& column_of(std::size_t at, const Place& place, std::size_t count) {
        if (columns.size() <= at) columns.resize(at + 1);
        for (Column& column : columns[at]) {
            if (same_access(column.place, place)) return column;
        }
        columns[at].push_back({place, std::vector<unsigned>(count, unasked)});
        return columns[at].back();
    }
    // `found`: the column of `place` where it was found already, else none.
    unsigned plain_access(std::size_t p, const Someone& who, std::size_t count, std::size_t at, const Place& place,
                          bool folder, Column*& found) {
        if (found == nullptr) found = &column_of(at, place, count);
        Column& column = *found;
        if (column.access[p] == unasked) column.access[p] = place_access(who, place, folder);
        return column.access[p];
    }

    std::vector<char> kept_at(const Facts& moment) const;
    std::vector<unsigned> row_at(const Facts& moment, const std::vector<char>& kept, const Someone& who,
                                 const StartRow& row) const;
    Trace traced(const std::vector<Step>& steps, Wanted wanted, bool with_access, Facts& last,
                 const std::function<std::vector<Someone>()>& parties_of);

    const StartRow& row_of(const Someone& who) {
        const auto [at, fresh] = rows.try_emplace(who);
        if (fresh) {
            StartRow& row = at->second;
            for (const Place& place : start.way) {
                row.access.push_back(place_access(who, place, true));
                row.own.push_back(own_access(who, place, true));
            }
            if (start.file) {
                row.access.push_back(place_access(who, *start.file, false));
                row.own.push_back(own_access(who, *start.file, false));
            }
            row.reached = reached_row(row.access, start.way.size());
        }
        return at->second;
    }
};

PlansJudged::PlansJudged(const Facts& start) : kept_(std::make_unique<Kept>()) {
    using namespace judgement;
    Kept& k = *kept_;
    k.start = start;
    k.named.push_back(start.writer);
    k.named_uids = {0, start.writer.uid};
    const std::vector<uid_t> users = users_named(start);
    k.users_named.insert(users.begin(), users.end());
    for (const uid_t uid : users) {
        if (k.named_uids.insert(uid).second) k.named.push_back(as_someone(person_in(start, uid)));
    }
    k.groups = groups_named(start, {});
    for (std::uint32_t g = 0; g < k.groups.size(); ++g) k.group_index.emplace(k.groups[g], g);
    for (const Person& person : start.people) {
        std::vector<std::uint32_t> in;
        for (const gid_t g : person.groups) {
            if (const auto at = k.group_index.find(g); at != k.group_index.end()) in.push_back(at->second);
        }
        std::sort(in.begin(), in.end());
        in.erase(std::unique(in.begin(), in.end()), in.end());
        k.in_groups.push_back(std::move(in));
    }
    k.private_groups.insert(start.private_groups.begin(), start.private_groups.end());
}

PlansJudged::~PlansJudged() = default;

const Facts& PlansJudged::start() const { return kept_->start; }

// The groups `steps` name beyond the start's, in the order they name them.
std::vector<gid_t> PlansJudged::Kept::groups_beyond(const std::vector<Step>& steps) const {
    std::vector<gid_t> more;
    for (const Step& step : steps) {
        const bool names = step.kind == Step::Kind::join || step.kind == Step::Kind::change_group ||
                           (step.kind == Step::Kind::add_entry && step.for_group);
        if (names && group_index.count(step.group) == 0 && !judgement::listed_in(more, step.group)) {
            more.push_back(step.group);
        }
    }
    return more;
}

// The parties of a plan naming `more` groups beyond the start's, as
// parties() finds them.
std::vector<Someone> PlansJudged::Kept::parties_made(const std::vector<gid_t>& more) const {
    using namespace judgement;
    std::vector<Someone> out = named;
    std::unordered_set<uid_t> classed;
    const auto known = [&](uid_t uid) { return named_uids.count(uid) != 0 || classed.count(uid) != 0; };
    std::set<std::vector<std::uint32_t>> met_as;
    std::size_t i = 0;
    for (const Person& person : start.people) {
        const std::vector<std::uint32_t>& in_start = in_groups[i++];
        if (known(person.uid)) continue;
        std::vector<std::uint32_t> in = in_start;
        for (std::size_t m = 0; m < more.size(); ++m) {
            if (listed_in(person.groups, more[m])) in.push_back(static_cast<std::uint32_t>(groups.size() + m));
        }
        if (!met_as.insert(std::move(in)).second) continue;
        classed.insert(person.uid);
        out.push_back(as_someone(person));
    }
    uid_t stranger = 0x7FFFFFF0u;
    while (stranger == start.writer.uid || users_named.count(stranger) != 0 || known(stranger)) --stranger;
    for (const std::vector<gid_t>* of : {&groups, &more}) {
        for (const gid_t group : *of) {
            if (group != 0 && private_groups.count(group) == 0) out.push_back({stranger, {group}});
        }
    }
    out.push_back({stranger, {}});
    return out;
}

std::vector<Someone>& PlansJudged::Kept::parties_of(const std::vector<Step>& steps) {
    const std::vector<gid_t> more = groups_beyond(steps);
    if (more.empty()) {
        if (!plain_parties) plain_parties = parties_made(more);
        return *plain_parties;
    }
    const auto [at, fresh] = parties_beyond.try_emplace(more);
    if (fresh) {
        at->second = parties_made(more);
    } else if constexpr (RECHECK_MEMO_HITS) {
        TAVROLIN_ASSERT(at->second == parties_made(more),
                        "the parties kept for the groups a plan names differ from those found anew");
    }
    return at->second;
}

std::vector<Someone> PlansJudged::parties(const std::vector<Step>& steps) { return kept_->parties_of(steps); }

const std::vector<Someone>& PlansJudged::parties_kept(const std::vector<Step>& steps) { return kept_->parties_of(steps); }

// Which places of `moment` every party is given as the start gave them:
// the way's folders, then the file.
std::vector<char> PlansJudged::Kept::kept_at(const Facts& moment) const {
    const std::size_t folders = start.way.size();
    std::vector<char> out(folders + 1, 0);
    if (moment.way.size() == folders && &moment.way.shared() == &start.way.shared() && start.way.changed().empty()) {
        // The folders a moment shares with the start are the start's own:
        // only those its steps changed are asked.
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(folders), 1);
        for (const auto& [f, place] : moment.way.changed()) out[f] = same_access(place, start.way.shared()[f]);
    } else {
        for (std::size_t f = 0; f < folders && f < moment.way.size(); ++f) {
            out[f] = same_access(moment.way[f], start.way[f]);
        }
    }
    out[folders] = moment.file && start.file && same_access(*moment.file, *start.file);
    return out;
}

// The row of access_of() at `moment` for `who` (the party `row` was found
// for at the start), the places `kept` as the start holds them taken from it.
std::vector<unsigned> PlansJudged::Kept::row_at(const Facts& moment, const std::vector<char>& kept, const Someone& who,
                                                const StartRow& row) const {
    const std::size_t folders = start.way.size();
    std::vector<unsigned> entries;
    entries.reserve(moment.way.size() + 1);
    for (std::size_t f = 0; f < moment.way.size(); ++f) {
        entries.push_back(f < folders && kept[f] != 0 ? row.access[f] : place_access(who, moment.way[f], true));
    }
    if (moment.file) entries.push_back(kept[folders] != 0 ? row.access[folders] : place_access(who, *moment.file, false));
    return reached_row(std::move(entries), moment.way.size());
}

// The trace of `steps`, as predicted() makes it; each moment's access only
// where `with_access` asks it. `last` is left the facts once every step is
// taken (before another's save makes its new file).
Trace PlansJudged::Kept::traced(const std::vector<Step>& steps, Wanted wanted, bool with_access, Facts& last,
                                const std::function<std::vector<Someone>()>& parties_of) {
    using namespace judgement;
    Trace trace;
    trace.parties = parties_of();
    trace.steps = steps;
    trace.saver = start.writer.uid;
    std::vector<const StartRow*> rows(trace.parties.size(), nullptr);
    if (with_access) {
        for (std::size_t p = 1; p < rows.size(); ++p) rows[p] = &row_of(trace.parties[p]);
    }
    const auto access_at = [&](const Facts& moment) {
        const std::vector<char> kept = kept_at(moment);
        Access out;
        out.reserve(trace.parties.size());
        for (std::size_t p = 0; p < trace.parties.size(); ++p) {
            const Someone& who = p == 0 ? moment.writer : trace.parties[p];
            out.push_back(row_at(moment, kept, who, p == 0 ? row_of(moment.writer) : *rows[p]));
        }
        return out;
    };
    last = start;
    trace.moments.push_back(last);
    if (with_access) trace.access.push_back(access_at(last));
    for (const Step& step : steps) {
        if (!taken(last, step)) return trace;
        const bool saves = step.kind == Step::Kind::save_instead;
        if (saves) trace.saver = step.actor;
        trace.moments.push_back(saves ? saved_by(last, step.actor) : last);
        if (with_access) trace.access.push_back(access_at(trace.moments.back()));
    }
    if (wanted == Wanted::through) {
        trace.saved = judged_as(last, trace.saver).empty();
        if (*trace.saved && with_access) trace.after_save = access_at(saved_by(last, trace.saver));
    }
    return trace;
}

Trace PlansJudged::predicted(const std::vector<Step>& steps, Wanted wanted) {
    Facts last;
    return kept_->traced(steps, wanted, true, last, [&] { return parties(steps); });
}

Unsound PlansJudged::checked(const std::vector<Step>& steps, Wanted wanted, Promise promise) {
    using namespace judgement;
    Kept& k = *kept_;
    std::string key;
    const auto put = [&](std::uint32_t value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
    put(static_cast<std::uint32_t>(wanted));
    put(promise.clauses);
    for (const Step& step : steps) {
        put(static_cast<std::uint32_t>(step.kind));
        put(step.actor);
        put(step.at);
        put(step.bits);
        put(step.group);
        put(step.user);
        put(step.for_group ? 1U : 0U);
    }
    if (const auto known = k.verdicts.find(key); known != k.verdicts.end()) {
#ifndef NDEBUG
        TAVROLIN_ASSERT(files::checked(k.start, steps, wanted, promise) == known->second,
                        "a plan judged again is judged otherwise the plain way");
#endif
        return known->second;
    }
    // Each party's rows made only as the promise comes to it: a plan the
    // promise refuses is most often refused at one of the first.
    // The parties of a plan naming no group the start does not are the
    // start's own, whose rows and columns are kept by their place: lent to
    // the plan's trace while it is judged, not copied.
    // Those of a plan naming more are kept too, by the groups it names: the
    // search found them as it weighed the plan's last step.
    const bool start_parties = k.groups_beyond(steps).empty();
    std::vector<Someone>& kept_parties = k.parties_of(steps);
    struct Lent {
        std::vector<Someone>& to;
        std::vector<Someone>* from = nullptr;
        void give_back() {
            if (from != nullptr) to = std::move(*from);
            from = nullptr;
        }
        ~Lent() { give_back(); }
    };
    Facts state;
    Trace trace;
    Lent lent{kept_parties};
    trace = k.traced(steps, wanted, false, state, [&] { return std::exchange(kept_parties, {}); });
    lent.from = &trace.parties;
    const std::size_t count = trace.parties.size();
    // Each place's column at the last moment and after the save, found once
    // for every party.
    std::vector<Kept::Column*> columns_last(k.start.way.size() + 1, nullptr), columns_saved(columns_last);
    const auto columns_at = [&](const Facts& moment) -> std::vector<Kept::Column*>& {
        return &moment == &trace.moments.back() ? columns_last : columns_saved;
    };
    const Facts& first = trace.moments.front();
    const Facts& last = trace.moments.back();
    const bool saved = trace.saved.value_or(false) && trace.moments.size() == steps.size() + 1;
    const Facts after_save = saved ? saved_by(state, trace.saver) : Facts{};
    std::vector<char> kept_last, kept_saved;
    if (trace.moments.size() == steps.size() + 1) {
        kept_last = k.kept_at(last);
        if (saved) kept_saved = k.kept_at(after_save);
    }
    std::vector<const Kept::StartRow*> rows(trace.parties.size(), nullptr);
    const Kept::StartRow* writer_first = nullptr;
    const Kept::StartRow* writer_last = nullptr;
    const Kept::StartRow* writer_saved = nullptr;
    const auto row_for = [&](std::size_t p, const Facts& moment, const Kept::StartRow*& writer) -> const Kept::StartRow& {
        if (p != 0 && start_parties) return k.plain_row(p, trace.parties[p], count);
        const Kept::StartRow*& row = p != 0 ? rows[p] : writer;
        if (row == nullptr) row = &k.row_of(p == 0 ? moment.writer : trace.parties[p]);
        return *row;
    };
    // A party given, at each place a moment changed, what the start gave
    // it there has the start's row at that moment.
    const auto changed_in = [&](const std::vector<char>& kept, const Facts& moment) {
        std::vector<std::size_t> out;
        const std::size_t folders = k.start.way.size();
        for (std::size_t at = 0; at < folders; ++at) {
            if (kept[at] == 0) out.push_back(at);
        }
        if (moment.file && kept[folders] == 0) out.push_back(folders);
        return out;
    };
    const bool last_alike = trace.moments.size() == steps.size() + 1 &&
                            last.way.size() == k.start.way.size() && last.file.has_value() == k.start.file.has_value();
    const bool saved_alike = saved && after_save.way.size() == k.start.way.size() &&
                             after_save.file.has_value() == k.start.file.has_value();
    const std::vector<std::size_t> changed_last = last_alike ? changed_in(kept_last, last) : std::vector<std::size_t>{};
    const std::vector<std::size_t> changed_saved = saved_alike ? changed_in(kept_saved, after_save) : std::vector<std::size_t>{};
    const auto as_at_start = [&](const Facts& moment, const std::vector<std::size_t>& changed, std::size_t p,
                                 const Someone& who, const Kept::StartRow& row, bool own_too) {
        return std::all_of(changed.begin(), changed.end(), [&](std::size_t at) {
            const bool folder = at < moment.way.size();
            const Place& place = folder ? moment.way[at] : *moment.file;
            // own_access() is place_access(): one look at the place answers both.
            if (p != 0 && start_parties) return k.plain_access(p, who, count, at, place, folder, columns_at(moment)[at]) == row.access[at];
            return place_access(who, place, folder) == row.access[at] &&
                   (!own_too || own_access(who, place, folder) == row.own[at]);
        });
    };
    std::vector<unsigned> is, saved_row;
    const Unsound out = broken(
        trace, wanted, promise,
        [&](std::size_t p, bool at_last, std::size_t at) {
            const Facts& moment = at_last ? last : first;
            const Kept::StartRow& row = row_for(p, moment, at_last ? writer_last : writer_first);
            const Someone& who = p == 0 ? moment.writer : trace.parties[p];
            const bool folder = at < moment.way.size();
            const Place& now = folder ? moment.way[at] : *moment.file;
            // The first moment is the start itself; the last, as kept_at() found it.
            const bool kept = !at_last || (last_alike ? kept_last[at] != 0 : [&] {
                const Place* then = folder ? &k.start.way[at] : k.start.file ? &*k.start.file : nullptr;
                return then != nullptr && same_access(*then, now);
            }());
            if (kept) return row.own[at];
            return p != 0 && start_parties && last_alike ? k.plain_access(p, who, count, at, now, folder, columns_last[at])
                                                         : own_access(who, now, folder);
        },
        [&](std::size_t p) {
            PartyRows party;
            if (p >= trace.parties.size()) return party;
            // The first moment is the start itself.
            party.was = &row_for(p, first, writer_first).reached;
            const auto made = [&](const Facts& moment, const std::vector<char>& kept, bool alike,
                                  const std::vector<std::size_t>& changed, const Kept::StartRow*& writer,
                                  std::vector<unsigned>& into, bool* own_alike) {
                const Someone& who = p == 0 ? moment.writer : trace.parties[p];
                const Kept::StartRow& row = row_for(p, moment, writer);
                if (alike && as_at_start(moment, changed, p, who, row, own_alike != nullptr)) {
                    if (own_alike != nullptr) *own_alike = true;
                    return &row.reached;
                }
                if (p != 0 && start_parties && alike) {
                    // As row_at(), each changed place's access from its column.
                    const std::size_t folders = k.start.way.size();
                    into.clear();
                    for (std::size_t f = 0; f < moment.way.size(); ++f) {
                        into.push_back(f < folders && kept[f] != 0 ? row.access[f]
                                                                   : k.plain_access(p, who, count, f, moment.way[f], true, columns_at(moment)[f]));
                    }
                    if (moment.file) {
                        into.push_back(kept[folders] != 0 ? row.access[folders]
                                                          : k.plain_access(p, who, count, folders, *moment.file, false,
                                                                          columns_at(moment)[folders]));
                    }
                    into = reached_row(std::move(into), moment.way.size());
                } else {
                    into = k.row_at(moment, kept, who, row);
                }
                return static_cast<const std::vector<unsigned>*>(&into);
            };
            // The writer's own row is compared place by place: its groups
            // may differ between the two moments.
            bool own_alike = false;
            party.is = made(last, kept_last, last_alike, changed_last, writer_last, is, p != 0 ? &own_alike : nullptr);
            party.alike = own_alike;
            if (saved) {
                party.saved = made(after_save, kept_saved, saved_alike, changed_saved, writer_saved, saved_row, nullptr);
            }
            return party;
        });
    lent.give_back();
#ifndef NDEBUG
    const Trace plain = files::predicted(k.start, steps, wanted);
    const Trace whole = predicted(steps, wanted);
    TAVROLIN_ASSERT(plain.parties == whole.parties && plain.access == whole.access && plain.saved == whole.saved &&
                        plain.after_save == whole.after_save && plain.moments == whole.moments,
                    "a plan's trace built from what was kept differs from the one built the plain way");
    TAVROLIN_ASSERT(files::checked(k.start, steps, wanted, promise) == out,
                    "a plan judged from what was kept is judged otherwise the plain way");
#endif
    k.verdicts.emplace(std::move(key), out);
    return out;
}

}  // namespace tavrolin::core::files
