#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/files/write_path.hpp"
#include "drawn_seed.hpp"
#include "model_places.hpp"

// A set's remedies weighed together, over generated sets in one lab
// folder: the steps of every member's remedy may be taken in many orders,
// and a command that acts through a link is offered only while nobody but
// its actor may put one at its place, so the order decides. Every order of
// the set's steps is tried here by a plain search; where one lets every
// member through, the set's judgement keeps every member's remedy.
namespace tavrolin::core::files {
namespace {

constexpr gid_t lab = 64111, crew = 64112;
constexpr uid_t ana = 64101, ben = 64102, gus = 64103, sam = 64104;

// The seed of this process: the clock's, or the one given to replay.
std::uint64_t seed() {
    static const std::uint64_t chosen = test_support::drawn_seed("TAVROLIN_SETS_SEED");
    return chosen;
}

class Draw : public test_support::SeededDraws {
public:
    using SeededDraws::SeededDraws;
    template <typename T, std::size_t N>
    T of(const T (&items)[N]) {
        return items[random_() % N];
    }
};

// A member as a refused save finds it: its reasons and their remedies, or
// the facts alone where no plan passes, or none where it is staged.
Member member_of(const std::string& path, Facts facts) {
    Member out;
    out.path = path;
    const Plan plan = remedied(facts);
    out.refused = !plan.met.empty();
    if (out.refused) {
        out.reasons = plan.found ? reasons_of(facts, plan, path) : std::vector<Reason>{facts_alone(facts, path, no_plan_of(plan))};
    }
    out.facts = std::move(facts);
    return out;
}

bool remedied_still(const Member& member) {
    return member.refused && !member.reasons.empty() && !member.reasons.back().remedy.steps.empty();
}

// A set of two or three files in /srv/lab, every member's remedy found
// alone.
std::vector<Member> generated(Draw& draw) {
    static const uid_t owners[] = {ana, ben, 0};
    static const gid_t groups[] = {lab, crew, ana};
    static const mode_t folder_modes[] = {0755, 02755, 0775, 02775, 0770, 02770, 0777, 01777, 0750, 02750};
    static const uid_t file_owners[] = {ana, ben, sam, gus, 0};
    static const gid_t file_groups[] = {lab, crew, ana, ben};
    static const mode_t file_modes[] = {0644, 0664, 0666, 0600, 0640, 0660};
    struct Writer {
        uid_t uid;
        std::vector<gid_t> groups;
    };
    static const Writer writers[] = {{sam, {sam}}, {ben, {ben, lab}}, {gus, {gus, crew}}};
    const Writer& writer = draw.of(writers);
    Facts facts = test_support::lab_facts({ana, ben, sam, lab, crew, gus}, draw.of(owners), draw.of(groups),
                                          draw.of(folder_modes), {writer.uid, writer.groups});
    if (draw.coin(20)) facts.at_login.push_back(draw.coin(50) ? lab : crew);
    std::vector<Member> set;
    const std::size_t size = draw.coin(50) ? 2 : 3;
    for (std::size_t k = 0; k < size; ++k) {
        const std::string path = "/srv/lab/run" + std::to_string(k) + ".csv";
        Facts member = facts;
        if (draw.coin(90)) {
            member.file = test_support::place_at(path, draw.of(file_owners), draw.of(file_groups), draw.of(file_modes));
            member.file->inode = static_cast<ino_t>(100 + k);
        }
        set.push_back(member_of(path, std::move(member)));
    }
    return set;
}

// Whether a step reaches every member of a set in one folder: what is done
// to the folder, the writer's joining or login, a save by another (which
// saves the whole set) and an install; what is done to a file reaches its
// own member alone.
bool reaches_all(const Step& step) {
    switch (step.kind) {
    case Step::Kind::join:
    case Step::Kind::log_in_again:
    case Step::Kind::save_instead:
    case Step::Kind::install:
        return true;
    default:
        return step.at != the_file;
    }
}

// The set's remedies as their sentence says them: each reason's steps in
// one passage, with the member whose reason it is.
using Entry = std::pair<std::size_t, Step>;
using Passage = std::vector<Entry>;
std::vector<Passage> passages_of(const std::vector<Member>& set) {
    std::vector<Passage> out;
    for (std::size_t m = 0; m < set.size(); ++m) {
        if (!remedied_still(set[m])) continue;
        for (const Reason& reason : set[m].reasons) {
            if (reason.remedy.steps.empty()) continue;
            out.emplace_back();
            for (const Step& step : reason.remedy.steps) out.back().emplace_back(m, step);
        }
    }
    return out;
}

// Whether taking `entries` in this order lets every member through that
// was let through alone (refused and remedied, or staged), and takes
// nothing from a member no plan lets through, which nobody else may then
// save (the set is saved whole): each judged with the steps that reach it.
bool every_member_through(const std::vector<Member>& set, const std::vector<Entry>& entries) {
    for (std::size_t m = 0; m < set.size(); ++m) {
        if (!set[m].facts) continue;
        std::vector<Step> steps;
        bool others = false, saved_by_another = false;
        for (const auto& [from, step] : entries) {
            const bool seen = std::find(steps.begin(), steps.end(), step) != steps.end();
            if ((from != m && !reaches_all(step)) || seen) continue;
            steps.push_back(step);
            others = others || from != m;
            saved_by_another = saved_by_another || (from != m && step.kind == Step::Kind::save_instead);
        }
        const bool through = !set[m].refused || remedied_still(set[m]);
        if (!through && !others) continue;
        if (!through && saved_by_another) return false;
        if (checked(*set[m].facts, steps, through ? Wanted::through : Wanted::unharmed) != Unsound::none) return false;
    }
    return true;
}

// Whether some order of the set's passages lets every member through: every
// order tried. The set is saved by one user, with nothing after: a set
// whose remedies ask two users to save it is saved in no order.
bool some_order_through(const std::vector<Member>& set, const std::vector<Passage>& passages) {
    std::vector<uid_t> savers;
    for (const Passage& passage : passages) {
        for (const auto& [from, step] : passage) {
            if (step.kind == Step::Kind::save_instead) savers.push_back(step.actor);
        }
    }
    if (savers.size() > 1) return false;
    std::vector<std::size_t> order(passages.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    do {
        std::vector<Entry> taken_so;
        for (const std::size_t k : order) taken_so.insert(taken_so.end(), passages[k].begin(), passages[k].end());
        if (!savers.empty() && taken_so.back().second.kind != Step::Kind::save_instead) continue;
        if (every_member_through(set, taken_so)) return true;
    } while (std::next_permutation(order.begin(), order.end()));
    return false;
}

// Where the sentence says `step` (of the member of `facts`), read as a
// follower reads it: its command, or the place named in a command said over
// several places; a login by its words, another's save by its words. None
// where it is not said.
std::optional<std::size_t> said_at(const std::string& sentence, const Facts& facts, const Step& step) {
    const auto found = [&](const std::string& text) -> std::optional<std::size_t> {
        const std::size_t at = sentence.find(text);
        if (at == std::string::npos) return std::nullopt;
        return at;
    };
    switch (step.kind) {
    case Step::Kind::log_in_again:
        return found("log in again (");
    case Step::Kind::save_instead:
        return found(" to save ");
    case Step::Kind::join:
    case Step::Kind::install:
        return found("(" + command_of(facts, step) + ")");
    default:
        break;
    }
    const std::string command = command_of(facts, step);
    const std::string head = command.substr(0, command.rfind(' ')), place = command.substr(command.rfind(' ') + 1);
    for (std::size_t at = sentence.find("(" + head + " "); at != std::string::npos;
         at = sentence.find("(" + head + " ", at + 1)) {
        const std::size_t end = sentence.find(')', at);
        std::size_t word = at + 1 + head.size();
        while (word < end) {
            const std::size_t next = std::min(sentence.find(' ', word + 1), end);
            if (sentence.compare(word + 1, next - word - 1, place) == 0) return word + 1;
            word = next;
        }
    }
    return std::nullopt;
}

// Whether every member the set's sentence still offers a remedy is let
// through by the steps that reach it, taken in the order the sentence says
// them.
bool through_as_said(const std::vector<Member>& together, std::string& why) {
    std::vector<std::vector<Reason>> by_member;
    for (const Member& m : together) by_member.push_back(m.reasons);
    const std::string sentence = said(by_member);
    std::vector<std::pair<std::size_t, Entry>> said_so;
    for (std::size_t m = 0; m < together.size(); ++m) {
        if (!remedied_still(together[m])) continue;
        for (const Reason& reason : together[m].reasons) {
            for (const Step& step : reason.remedy.steps) {
                const std::optional<std::size_t> at = said_at(sentence, *together[m].facts, step);
                if (!at) {
                    why = "a step of " + together[m].path + " is not said: " + sentence;
                    return false;
                }
                said_so.push_back({*at, {m, step}});
            }
        }
    }
    std::stable_sort(said_so.begin(), said_so.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Entry> entries;
    for (const auto& [at, entry] : said_so) entries.push_back(entry);
    why = sentence;
    return every_member_through(together, entries);
}

TEST(SetOrders, WhereSomeOrderOfTheSetsStepsLetsEveryMemberThroughEveryRemedyIsKept) {
    const std::uint64_t from = seed();
    int weighed = 0, some_order = 0, not_as_listed = 0, lost = 0, misordered = 0;
    std::string first_lost, first_misordered;
    for (int index = 0; index < 600; ++index) {
        Draw draw(from, index);
        std::vector<Member> set = generated(draw);
        const std::vector<Passage> passages = passages_of(set);
        // Every order of up to seven passages (5,040) is tried; sets of more
        // are left out.
        if (passages.size() < 2 || passages.size() > 7) continue;
        ++weighed;
        if (!some_order_through(set, passages)) continue;
        ++some_order;
        std::vector<Entry> listed;
        for (const Passage& passage : passages) listed.insert(listed.end(), passage.begin(), passage.end());
        not_as_listed += every_member_through(set, listed) ? 0 : 1;
        std::vector<Member> together = set;
        offered_together(together);
        for (std::size_t m = 0; m < set.size(); ++m) {
            if (remedied_still(set[m]) && !remedied_still(together[m]) && lost++ == 0) {
                first_lost = "draw " + std::to_string(index) + ", member " + set[m].path;
            }
        }
        // And the sentence says the steps in an order to take them.
        std::string why;
        if (!through_as_said(together, why) && misordered++ == 0) {
            first_misordered = "draw " + std::to_string(index) + ": " + why;
        }
    }
    EXPECT_GT(weighed, 200) << "too few sets weighed";
    EXPECT_GT(some_order, 100) << "too few sets some order lets through";
    // The sets this test is for: the members' remedies taken one member
    // after another would not pass, another order does.
    EXPECT_GT(not_as_listed, 5) << "too few sets whose order decides";
    EXPECT_EQ(lost, 0) << "seed " << from << " (TAVROLIN_SETS_SEED replays it), first at " << first_lost;
    EXPECT_EQ(misordered, 0) << "seed " << from << " (TAVROLIN_SETS_SEED replays it), first at " << first_misordered;
}

}  // namespace
}  // namespace tavrolin::core::files
