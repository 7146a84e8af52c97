#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <linux/fs.h>
#include <sys/stat.h>

#include "core/files/write_path.hpp"
#include "drawn_seed.hpp"

// The promise judged over a search's many plans from what one start keeps
// (PlansJudged) against the plain way (predicted, checked), over generated
// facts: labs of tens of accounts, ACLs and default ACLs naming accounts,
// removed accounts and groups no entry names, flags, closed folders, files
// of several names. Every plan the search could weigh (each answer to each
// obstacle met, and two answers in turn) is judged both ways under the
// whole promise and under each clause left out, and compared with its
// trace; and the search's plan itself, found both ways, is the same.
namespace tavrolin::core::files {
namespace {

constexpr uid_t first_user = 71000, gone_user = 79000;
constexpr gid_t first_group = 81000, gone_group = 89000;

// The seed of this process: the clock's, or the one given to replay.
std::uint64_t seed() {
    static const std::uint64_t chosen = test_support::drawn_seed("TAVROLIN_PLANS_SEED");
    return chosen;
}

class Draw : public test_support::SeededDraws {
public:
    using SeededDraws::SeededDraws;
};

Place place_of(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
    Place place;
    place.path = path;
    place.real = path;
    place.holding = {owner, group, mode, std::nullopt};
    return place;
}

// A lab of `accounts` accounts in `groups` groups; a way of up to six
// folders below the root, the writer (the first account) shut out of some.
Facts generated(Draw& draw) {
    const unsigned accounts = 3 + draw.below(30), groups = 1 + draw.below(5);
    const auto user = [&] { return draw.coin(15) ? gone_user + draw.below(8) : first_user + draw.below(accounts); };
    const auto group = [&] { return draw.coin(15) ? gone_group + draw.below(8) : first_group + draw.below(groups); };
    const auto acl_for = [&](mode_t mode) {
        std::vector<AclEntry> entries{{acl_tag::owner, static_cast<std::uint16_t>((mode >> 6) & 7), 0xFFFFFFFF}};
        std::vector<std::uint32_t> users, named;
        for (unsigned k = draw.below(6); k > 0; --k) users.push_back(user());
        for (unsigned k = draw.below(5); k > 0; --k) named.push_back(group());
        std::sort(users.begin(), users.end());
        users.erase(std::unique(users.begin(), users.end()), users.end());
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        for (const auto u : users) entries.push_back({acl_tag::user, static_cast<std::uint16_t>(draw.below(8)), u});
        entries.push_back({acl_tag::group, static_cast<std::uint16_t>((mode >> 3) & 7), 0xFFFFFFFF});
        for (const auto g : named) entries.push_back({acl_tag::named_group, static_cast<std::uint16_t>(draw.below(8)), g});
        entries.push_back({acl_tag::mask, static_cast<std::uint16_t>(draw.coin(70) ? (mode >> 3) & 7 : draw.below(8)), 0xFFFFFFFF});
        entries.push_back({acl_tag::other, static_cast<std::uint16_t>(mode & 7), 0xFFFFFFFF});
        return Acl::of(entries);
    };
    static const mode_t folder_modes[] = {0755, 0750, 0770, 02770, 0711, 0700, 03777, 01777, 02750, 0775, 0701, 02775};
    static const mode_t file_modes[] = {0644, 0664, 0660, 0640, 02664, 0666, 0600, 0444, 06775, 0460};
    Facts facts;
    facts.way.push_back(place_of("/", 0, 0, 0755));
    std::string path;
    const unsigned depth = 1 + draw.below(6);
    for (unsigned k = 0; k < depth; ++k) {
        path += "/d" + std::to_string(k);
        const mode_t mode = folder_modes[draw.below(std::size(folder_modes))];
        Place place = place_of(path, draw.coin(25) ? first_user : draw.coin(10) ? 0 : user(), group(), mode);
        if (draw.coin(40)) place.holding.acl = acl_for(mode);
        if (draw.coin(25)) place.default_acl = acl_for(mode | 0070);
        if (k + 1 == depth && draw.coin(15)) place.flags = draw.coin(50) ? FS_IMMUTABLE_FL : FS_APPEND_FL;
        facts.way.push_back(place);
    }
    facts.aim = draw.coin(85) ? Aim::save : draw.coin(50) ? Aim::make_folder : Aim::enter;
    if (facts.aim == Aim::save && draw.coin(85)) {
        const mode_t mode = file_modes[draw.below(std::size(file_modes))];
        Place file = place_of(path + "/plate.toml", draw.coin(20) ? first_user : user(), group(), mode);
        if (draw.coin(40)) file.holding.acl = acl_for(mode);
        if (draw.coin(10)) file.flags = draw.coin(50) ? FS_IMMUTABLE_FL : FS_APPEND_FL;
        facts.file = file;
        facts.names = draw.coin(10) ? 2 : 1;
    }
    std::vector<gid_t> mine{first_user};
    for (unsigned g = 0; g < groups; ++g) {
        if (draw.coin(35)) mine.push_back(first_group + g);
    }
    facts.writer = {first_user, mine};
    facts.writer_listed = draw.coin(90);
    facts.at_login = mine;
    if (draw.coin(30)) facts.at_login.push_back(first_group + draw.below(groups));
    for (unsigned k = 1; k < accounts; ++k) {
        std::vector<gid_t> in{first_user + k};
        for (unsigned g = 0; g < groups; ++g) {
            if (draw.coin(40)) in.push_back(first_group + g);
        }
        facts.people.push_back({first_user + k, true, in});
        facts.private_groups.push_back(first_user + k);
    }
    for (unsigned g = 0; g < groups; ++g) facts.listed_groups.push_back(first_group + g);
    facts.first_users_group = 1000;
    return facts;
}

std::string text(const Step& step) {
    if (step.kind == Step::Kind::install) return "install of " + std::string(source_of(step.program).package);
    return std::string(rule_of(step.kind).name) + " by " + std::to_string(step.actor) + " at " + std::to_string(step.at) +
           " bits " + std::to_string(step.bits) + " group " + std::to_string(step.group) + " user " +
           std::to_string(step.user);
}

std::string text(const std::vector<Step>& steps) {
    std::string out;
    for (const Step& step : steps) out += "[" + text(step) + "]";
    return out;
}

// Every plan of one or two answers a search from `facts` could weigh.
std::vector<std::vector<Step>> plans_from(const Facts& facts) {
    std::vector<std::vector<Step>> out;
    for (const Met& met : judged(facts)) {
        for (const std::vector<Step>& first : answers_for(facts, met)) {
            out.push_back(first);
            Facts after = facts;
            bool all = true;
            for (const Step& step : first) all = all && taken(after, step);
            if (!all) continue;
            for (const Met& then : judged(after)) {
                for (const std::vector<Step>& second : answers_for(after, then)) {
                    std::vector<Step> both = first;
                    both.insert(both.end(), second.begin(), second.end());
                    out.push_back(std::move(both));
                }
            }
        }
    }
    return out;
}

const Clause clauses[] = {Clause::each_step_does_what_it_says, Clause::groups_shared, Clause::let_through,
                          Clause::nobody_loses,   Clause::gains_only_opened, Clause::set_ids_kept,
                          Clause::the_save_changes_nothing};

// Each plan's trace and verdict, kept and plain, under the whole promise
// and with each clause left out, wanted through and only unharmed.
TEST(PlansJudged, EveryPlanIsJudgedAsThePlainWayJudgesIt) {
    const std::uint64_t from = seed();
    int plans = 0, refused = 0, differing = 0;
    std::string first_difference;
    for (int index = 0; index < 400; ++index) {
        Draw draw(from, index);
        const Facts facts = generated(draw);
        PlansJudged judge(facts);
        for (const std::vector<Step>& steps : plans_from(facts)) {
            ++plans;
            for (const Wanted wanted : {Wanted::through, Wanted::unharmed}) {
                const Trace kept = judge.predicted(steps, wanted), plain = predicted(facts, steps, wanted);
                bool same = kept.parties == plain.parties && kept.access == plain.access && kept.saved == plain.saved &&
                            kept.after_save == plain.after_save && kept.moments == plain.moments;
                std::vector<Promise> promises{Promise{}};
                for (const Clause c : clauses) promises.push_back(Promise{}.without(c));
                for (const Promise promise : promises) {
                    const Unsound verdict = judge.checked(steps, wanted, promise);
                    same = same && verdict == checked(facts, steps, wanted, promise);
                    refused += verdict != Unsound::none ? 1 : 0;
                }
                if (!same && differing++ == 0) {
                    first_difference = "draw " + std::to_string(index) + ", plan " + text(steps);
                }
            }
        }
    }
    EXPECT_GT(plans, 2000) << "too few plans weighed to hold the two ways to each other";
    EXPECT_GT(refused, 1000) << "too few plans refused";
    EXPECT_EQ(differing, 0) << "seed " << from << " (TAVROLIN_PLANS_SEED replays it), first at " << first_difference;
}

// The parties a plan names, where its steps name groups the start does not
// (a group joined, or given by chgrp or an entry), found from what the
// start keeps as parties() finds them.
TEST(PlansJudged, APlansOwnGroupsMakeItsPartiesAsThePlainWayDoes) {
    const std::uint64_t from = seed();
    int differing = 0, with_more = 0;
    for (int index = 0; index < 400; ++index) {
        Draw draw(from, index + 100000);
        const Facts facts = generated(draw);
        PlansJudged judge(facts);
        for (const Step::Kind kind : {Step::Kind::join, Step::Kind::change_group, Step::Kind::add_entry}) {
            for (const gid_t group : {first_group + 7, gone_group + 9, first_group}) {
                Step step;
                step.kind = kind;
                step.group = group;
                step.for_group = true;
                const std::vector<Step> steps{step, step};
                with_more += judge.parties(steps).size() != judge.parties({}).size() ? 1 : 0;
                differing += judge.parties(steps) == parties(facts, steps) ? 0 : 1;
            }
        }
        differing += judge.parties({}) == parties(facts, {}) ? 0 : 1;
    }
    EXPECT_GT(with_more, 100);
    EXPECT_EQ(differing, 0) << "seed " << from;
}

// The parties kept for a plan's own groups, asked of plans naming some of
// a pool of groups (the start's, the lab's it does not name, removed ones)
// one, two or three at a time, in both orders, with a plan judged between
// asks (which lends them to its trace): each is what parties() finds anew
// for those steps, and stays so, where it was, for the judge's life.
TEST(PlansJudged, ThePartiesKeptForAPlansOwnGroupsAreThoseFoundAnewInEveryOrder) {
    const std::uint64_t from = seed();
    int differing = 0, moved = 0, beyond = 0, reversed = 0;
    std::string first_difference, first_moved;
    for (int index = 0; index < 200; ++index) {
        Draw draw(from, index + 150000);
        const Facts facts = generated(draw);
        PlansJudged judge(facts);
        const std::vector<Someone> plain_start = parties(facts, {});
        std::vector<std::pair<const std::vector<Someone>*, std::vector<Someone>>> asked;
        const auto ask = [&](const std::vector<Step>& steps) {
            const std::vector<Someone>& kept = judge.parties_kept(steps);
            const std::vector<Someone> plain = parties(facts, steps);
            beyond += plain.size() != plain_start.size() ? 1 : 0;
            if (kept != plain && differing++ == 0) first_difference = "draw " + std::to_string(index) + ", plan " + text(steps);
            asked.emplace_back(&kept, plain);
            // A plan judged between asks borrows what is kept, and gives it back.
            if (judge.checked(steps) != checked(facts, steps) && differing++ == 0) {
                first_difference = "draw " + std::to_string(index) + ", verdict of " + text(steps);
            }
        };
        const Step::Kind kinds[] = {Step::Kind::join, Step::Kind::change_group, Step::Kind::add_entry};
        for (int plan = 0; plan < 12; ++plan) {
            std::vector<Step> steps;
            for (unsigned n = 1 + draw.below(3); n > 0; --n) {
                Step step;
                step.kind = kinds[draw.below(3)];
                step.at = the_file;
                step.for_group = true;
                step.group = draw.coin(30)   ? first_group + draw.below(8)
                             : draw.coin(50) ? gone_group + draw.below(12)
                                             : first_group + 20 + draw.below(3);
                steps.push_back(step);
            }
            ask(steps);
            if (steps.size() > 1 && steps.front().group != steps.back().group) {
                ask(std::vector<Step>(steps.rbegin(), steps.rend()));
                ++reversed;
            }
            ask(steps);
        }
        for (const auto& [kept, plain] : asked) {
            if (*kept != plain && moved++ == 0) first_moved = "draw " + std::to_string(index);
        }
    }
    EXPECT_GT(beyond, 1000) << "too few plans naming groups beyond the start's";
    EXPECT_GT(reversed, 500) << "too few plans asked in both orders";
    EXPECT_EQ(moved, 0) << "seed " << from << ", parties kept changed later, first at " << first_moved;
    EXPECT_EQ(differing, 0) << "seed " << from << " (TAVROLIN_PLANS_SEED replays it), first at " << first_difference;
}

// Where the writer's new file cannot have the file's group, each step of
// each answer (a chgrp or a set-group-ID bit, on the file, its folder or
// the folder above) is asked of the owner of the place it changes, where
// that account exists and may reach the place, else of the superuser: over
// generated facts, in answers that change several places whose owners
// differ.
TEST(PlansJudged, EachStepGivingTheFileAGroupIsAskedOfItsOwnPlacesOwner) {
    const std::uint64_t from = seed();
    int steps_weighed = 0, apart = 0, differing = 0;
    std::string first_difference;
    for (int index = 0; index < 1500; ++index) {
        Draw draw(from, index + 250000);
        const Facts facts = generated(draw);
        for (const Met& met : judged(facts)) {
            if (met.obstacle != Obstacle::group_not_given) continue;
            for (const std::vector<Step>& steps : answers_for(facts, met)) {
                std::vector<uid_t> actors;
                for (const Step& step : steps) {
                    if (step.kind != Step::Kind::change_group && step.kind != Step::Kind::add_bits) continue;
                    const uid_t owner = place_at(facts, step.at).holding.owner;
                    const Person person = person_in(facts, owner);
                    const bool acts = owner != 0 && person.exists && reaches({owner, person.groups}, facts, step.at);
                    const uid_t expected = acts ? owner : 0;
                    ++steps_weighed;
                    if (std::find(actors.begin(), actors.end(), expected) == actors.end()) actors.push_back(expected);
                    if (step.actor != expected && differing++ == 0) {
                        first_difference = "draw " + std::to_string(index) + ", plan " + text(steps);
                    }
                }
                apart += actors.size() > 1 ? 1 : 0;
            }
        }
    }
    EXPECT_GT(steps_weighed, 1000);
    EXPECT_GT(apart, 50) << "too few answers whose places are asked of different accounts";
    EXPECT_EQ(differing, 0) << "seed " << from << " (TAVROLIN_PLANS_SEED replays it), first at " << first_difference;
}

// The search finds the same plan (or none) either way, within the same
// bounds: from the facts as given, each plan judged plainly, and from the
// facts without their paths, each judged from what the start keeps.
TEST(PlansJudged, TheSearchFindsThePlanThePlainSearchFinds) {
    const std::uint64_t from = seed();
    int found = 0, none = 0, differing = 0;
    std::string first_difference;
    for (int index = 0; index < 600; ++index) {
        Draw draw(from, index + 200000);
        const Facts facts = generated(draw);
        const Plan kept = remedied(facts), plain = remedied(facts, {}, {}, true);
        std::vector<Step> kept_steps, plain_steps;
        for (const Answer& a : kept.answers) kept_steps.insert(kept_steps.end(), a.steps.begin(), a.steps.end());
        for (const Answer& a : plain.answers) plain_steps.insert(plain_steps.end(), a.steps.begin(), a.steps.end());
        const bool same = kept.found == plain.found && kept.met == plain.met && kept_steps == plain_steps &&
                          kept.answers.size() == plain.answers.size();
        if (!same && differing++ == 0) {
            first_difference = "draw " + std::to_string(index) + ": " + text(kept_steps) + " against " + text(plain_steps);
        }
        if (!kept.met.empty()) (kept.found ? found : none) += 1;
    }
    EXPECT_GT(found, 50);
    EXPECT_GT(none, 20);
    EXPECT_EQ(differing, 0) << "seed " << from << ", first at " << first_difference;
}

// On a machine lacking programs, over generated facts and sets of
// programs lacked: the plan runs no program the machine lacks but after
// the superuser's install of its package, installs each package once and
// only where a later step runs one of its programs, opens nothing by its
// installs (its other steps pass the check on a machine with every
// program), is found wherever a plan is found with every program, and
// installs nothing wherever the plan found with every program runs none
// lacked. A plan other than that one is counted, and so is one that
// installs.
TEST(PlansJudged, APlanInstallsOnlyWhatItsStepsRunAndOnlyWhereItMust) {
    const std::uint64_t from = seed();
    const std::vector<std::vector<Program>> lacked = {{Program::setfacl},
                                                      {Program::setfacl, Program::setfattr},
                                                      {Program::chmod},
                                                      {Program::chgrp, Program::setfacl},
                                                      {Program::chattr, Program::usermod}};
    int installing = 0, another = 0, faults = 0;
    std::string first_fault;
    const auto fault = [&](const std::string& what) {
        if (faults++ == 0) first_fault = what;
    };
    const auto steps_of = [](const Plan& plan) {
        std::vector<Step> out;
        for (const Answer& a : plan.answers) out.insert(out.end(), a.steps.begin(), a.steps.end());
        return out;
    };
    // Draws enough that, with a plan refused wherever another may replace a
    // folder on a command's way, the floors below are met at every seed.
    for (int index = 0; index < 700; ++index) {
        Draw draw(from, index + 300000);
        const Facts facts = generated(draw);
        const Plan everything = remedied(facts);
        const std::vector<Step> all_steps = steps_of(everything);
        for (const std::vector<Program>& missing : lacked) {
            Facts lacking = facts;
            for (const Program p : missing) lacking.programs_missing.add(p);
            const std::string where = "draw " + std::to_string(index) + " lacking " +
                                      std::string(source_of(missing.front()).name) + "...: ";
            const Plan plan = remedied(lacking);
            if (everything.found && !plan.found) fault(where + "no plan, where " + text(all_steps) + " with every program");
            if (!plan.found) continue;
            const std::vector<Step> steps = steps_of(plan);
            ProgramsMissing now = lacking.programs_missing;
            std::vector<Step> others;
            bool installs = false;
            for (std::size_t k = 0; k < steps.size(); ++k) {
                const Step& step = steps[k];
                if (step.kind == Step::Kind::install) {
                    installs = true;
                    bool needed = false;
                    for (std::size_t j = k + 1; j < steps.size(); ++j) {
                        for (const Program p : programs_of(steps[j].kind)) {
                            needed = needed || (now.lacks(p) && package_of(p) == step.program);
                        }
                    }
                    if (step.actor != 0 || !now.lacks_package(step.program) || !needed) {
                        fault(where + "an install not the superuser's, or of nothing lacked, or that no step needs: " +
                              text(steps));
                    }
                    now.installed(step.program);
                    continue;
                }
                for (const Program p : programs_of(step.kind)) {
                    if (now.lacks(p)) fault(where + "a step runs a program lacked: " + text(steps));
                }
                others.push_back(step);
            }
            if (checked(facts, others) != Unsound::none) fault(where + "without its installs, not sound: " + text(steps));
            bool runs_lacked = false;
            for (const Step& step : all_steps) {
                for (const Program p : programs_of(step.kind)) runs_lacked = runs_lacked || lacking.programs_missing.lacks(p);
            }
            if (everything.found && !runs_lacked && installs) {
                fault(where + text(steps) + ", where " + text(all_steps) + " with every program runs none lacked");
            }
            installing += installs ? 1 : 0;
            another += !installs && steps != all_steps ? 1 : 0;
        }
    }
    EXPECT_GT(installing, 50) << "too few plans needing an install";
    EXPECT_GT(another, 5) << "too few plans chosen instead of an install";
    EXPECT_EQ(faults, 0) << "seed " << from << " (TAVROLIN_PLANS_SEED replays it), first at " << first_fault;
}

// The best plan by the stated cost rule, found by weighing every plan:
// every answer to every obstacle met (weighed as said for the first
// obstacle it answers), in turn, as the kernel takes it, to
// at most eight answers (the plan's bound) and another's save last, each
// plan whole judged by checked(); no state weighed once, no bound on the
// states weighed. Of least cost, then of fewest installs. Plans dearer than
// `bound` are not weighed; `weighed` counts the states, and a search past
// `most` gives up (exhausted stays false).
struct Best {
    bool found = false;
    unsigned cost = 0;
    std::size_t installs = 0;
    bool exhausted = true;
    std::size_t weighed = 0;
    std::vector<Step> steps;  // of the first plan found of the best
};

void every_plan(const Facts& start, const Facts& state, uid_t saver, std::vector<Step>& steps, std::size_t answers,
                unsigned cost, unsigned bound, std::size_t most, Best& best) {
    if (++best.weighed > most) {
        best.exhausted = false;
        return;
    }
    const std::vector<Met> met = judged_as(state, saver);
    if (met.empty()) {
        if (checked(start, steps) != Unsound::none) return;
        const auto installs = static_cast<std::size_t>(
            std::count_if(steps.begin(), steps.end(), [](const Step& s) { return s.kind == Step::Kind::install; }));
        if (!best.found || cost < best.cost || (cost == best.cost && installs < best.installs)) {
            best.found = true;
            best.cost = cost;
            best.installs = installs;
            best.steps = steps;
        }
        return;
    }
    if (saver != start.writer.uid || answers == 8) return;
    // Steps said for two obstacles are weighed as said for the first.
    std::vector<WeighedAnswer> weighed;
    for (const Met& m : met) {
        for (WeighedAnswer& answer : answers_weighed(state, m)) {
            const bool said = std::any_of(weighed.begin(), weighed.end(),
                                          [&](const WeighedAnswer& w) { return w.steps == answer.steps; });
            if (!said) weighed.push_back(std::move(answer));
        }
    }
    {
        for (const WeighedAnswer& answer : weighed) {
            const unsigned spent = cost + answer.cost;
            if (spent > bound || (best.found && spent > best.cost)) continue;
            Facts next = state;
            uid_t next_saver = saver;
            bool all = true;
            for (const Step& step : answer.steps) {
                all = all && taken(next, step);
                if (step.kind == Step::Kind::save_instead) next_saver = step.actor;
            }
            if (!all || (next == state && next_saver == saver)) continue;
            steps.insert(steps.end(), answer.steps.begin(), answer.steps.end());
            every_plan(start, next, next_saver, steps, answers + 1, spent, bound, most, best);
            steps.resize(steps.size() - answer.steps.size());
        }
    }
}

Best best_plan(const Facts& facts, unsigned bound, std::size_t most) {
    Best best;
    std::vector<Step> steps;
    every_plan(facts, facts, facts.writer.uid, steps, 0, 0, bound, most, best);
    return best;
}

std::size_t installs_of(const Plan& plan) {
    std::size_t out = 0;
    for (const Answer& a : plan.answers) {
        out += static_cast<std::size_t>(
            std::count_if(a.steps.begin(), a.steps.end(), [](const Step& s) { return s.kind == Step::Kind::install; }));
    }
    return out;
}

std::string answer_text(const Plan& plan) {
    if (!plan.found) return "none (" + std::to_string(plan.weighed) + " states weighed)";
    std::string out = "cost " + std::to_string(plan.cost) + " installing " + std::to_string(installs_of(plan)) + ": ";
    for (const Answer& a : plan.answers) out += text(a.steps);
    return out;
}

// The search's bounds never change an answer, and having a program never
// makes one worse. Over generated facts and sets of programs lacked (each
// set within the next, the machine's every program first): the plan found
// at the shipped bounds is the one found with 200 times the states and no
// state weighed once, step for step; no plan of every plan weighed is
// cheaper, or as cheap and installing less, and one as good is there
// wherever the search finds one (where it finds none, none of up to a
// cost of six); and a machine lacking more finds no plan where one lacking
// less finds none, nor a cheaper one. At the seed of this process and at
// two where the search once cut the plan with every program (77, 12345).
TEST(PlansJudged, TheBoundsOfTheSearchAndTheProgramsLackedNeverMakeItsAnswerWorse) {
    const std::vector<std::vector<Program>> lacked = {{},
                                                      {Program::setfacl},
                                                      {Program::setfacl, Program::setfattr},
                                                      {Program::chmod},
                                                      {Program::chgrp, Program::setfacl},
                                                      {Program::chattr, Program::usermod},
                                                      {Program::setfacl, Program::setfattr, Program::chgrp,
                                                       Program::chmod, Program::chattr, Program::usermod}};
    const SearchBounds shipped{}, raised{shipped.most_nodes * 200, false};
    constexpr unsigned none_below = 6;
    int found = 0, none = 0, installing = 0, dearer_lacking = 0, exhausted = 0, faults = 0;
    std::string first_fault;
    const auto fault = [&](const std::string& what) {
        if (faults++ == 0) first_fault = what;
    };
    for (const std::uint64_t from : {std::uint64_t{77}, std::uint64_t{12345}, seed()}) {
        for (int index = 0; index < 300; ++index) {
            Draw draw(from, index + 300000);
            const Facts facts = generated(draw);
            std::vector<std::pair<ProgramsMissing, Plan>> plans;
            for (const std::vector<Program>& missing : lacked) {
                Facts lacking = facts;
                for (const Program p : missing) lacking.programs_missing.add(p);
                const std::string where = "seed " + std::to_string(from) + " draw " + std::to_string(index) +
                                          " lacking " + std::to_string(missing.size()) + " programs: ";
                const Plan plan = remedied(lacking), far = remedied(lacking, {}, {}, false, raised);
                if (plan.met.empty()) break;
                if (plan.found != far.found || plan.cost != far.cost || installs_of(plan) != installs_of(far) ||
                    plan.answers.size() != far.answers.size() ||
                    !std::equal(plan.answers.begin(), plan.answers.end(), far.answers.begin(), far.answers.end(),
                                [](const Answer& a, const Answer& b) { return a.steps == b.steps; })) {
                    fault(where + answer_text(plan) + " within the bounds, " + answer_text(far) + " past them");
                }
                const Best best = best_plan(lacking, far.found ? far.cost : none_below, 400000);
                exhausted += best.exhausted ? 1 : 0;
                if (best.exhausted && (best.found != far.found || best.cost != far.cost ||
                                       best.installs != installs_of(far))) {
                    fault(where + answer_text(far) + " past the bounds, of every plan " +
                          (best.found ? "cost " + std::to_string(best.cost) + " installing " +
                                            std::to_string(best.installs) + ": " + text(best.steps)
                                      : std::string("none")));
                }
                for (const auto& [fewer, less] : plans) {
                    if ((fewer.bits() & ~lacking.programs_missing.bits()) != 0) continue;
                    if (plan.found && (!less.found || plan.cost < less.cost)) {
                        fault(where + answer_text(plan) + ", lacking fewer " + answer_text(less));
                    }
                    if (less.found && plan.found && plan.cost > less.cost) ++dearer_lacking;
                }
                (plan.found ? found : none) += 1;
                installing += installs_of(plan) > 0 ? 1 : 0;
                plans.emplace_back(lacking.programs_missing, plan);
            }
        }
    }
    EXPECT_GT(found, 500);
    EXPECT_GT(none, 100);
    EXPECT_GT(installing, 100) << "too few plans needing an install";
    EXPECT_GT(dearer_lacking, 50) << "too few plans dearer for a program lacked";
    EXPECT_GT(exhausted, (found + none) * 9 / 10) << "too few answers held to every plan";
    EXPECT_EQ(faults, 0) << "seed " << seed() << " (TAVROLIN_PLANS_SEED replays it), first at " << first_fault
                         << " (" << faults << " in all)";
}

// Where the search's states run out before a plan is reached, what the
// refusal says is the facts and who decides, never a plan worse than the
// one a wider search finds. Each row a refusal drawn by generated() whose
// plan (of the cost given: found by the same search given 400,000 states)
// lies past the shipped bound of states: the cheap answers of many
// obstacles, one more each round, fill the rounds below the plan's cost
// with states nearly all different (few are met again by another order of
// the same steps), and the plan, most often another's save after a flag
// cleared, is of a cost no earlier round reaches. The words then claim that
// no steps let the save through, where some do. Found by scanning 100,000
// draws of each of the seeds 11 to 14 (11 such draws in all, none at 12).
TEST(PlansJudged, WhereTheStatesRunOutBeforeAPlanTheRefusalSaysTheFactsAndWhoDecides) {
    struct Row {
        std::uint64_t seed;
        int index;
        unsigned cost;  // of the plan the wider search finds
    };
    const std::vector<Row> rows = {
        {11, 33086, 5}, {11, 38800, 6}, {11, 80749, 7}, {11, 90447, 7}, {13, 34188, 5}, {13, 48793, 5},
        {13, 83746, 5}, {13, 86888, 7}, {14, 1640, 5},  {14, 40522, 7}, {14, 52486, 5},
    };
    const SearchBounds shipped{}, wider{400000, true};
    int cut = 0;
    for (const Row& row : rows) {
        Draw draw(row.seed, row.index);
        const Facts facts = generated(draw);
        const std::string where = "seed " + std::to_string(row.seed) + " draw " + std::to_string(row.index) + ": ";
        const Plan plan = remedied(facts), far = remedied(facts, {}, {}, false, wider);
        ASSERT_FALSE(plan.met.empty()) << where << "not refused";
        ASSERT_TRUE(far.found) << where << answer_text(far);
        EXPECT_EQ(far.cost, row.cost) << where << answer_text(far);
        std::vector<Step> steps;
        for (const Answer& a : far.answers) steps.insert(steps.end(), a.steps.begin(), a.steps.end());
        EXPECT_EQ(checked(facts, steps, Wanted::through), Unsound::none) << where << text(steps);
        if (plan.found) {
            // Found within the bounds, it is the wider search's plan.
            EXPECT_EQ(answer_text(plan), answer_text(far)) << where;
            continue;
        }
        ++cut;
        // Not found: the bound of states cut the search, which never ends
        // short of it unfound while states are left to weigh.
        EXPECT_GE(plan.weighed, shipped.most_nodes) << where << answer_text(plan);
        EXPECT_TRUE(plan.cut) << where;
        const Reason said = facts_alone(facts, "m", no_plan_of(plan));
        EXPECT_TRUE(said.remedy.steps.empty()) << where << text(said.remedy.steps);
        ASSERT_EQ(said.remedy.phrases.size(), 1U) << where;
        const std::string& words = said.remedy.phrases[0].words;
        EXPECT_TRUE(words.starts_with("that is for ") && words.ends_with(" to decide")) << where << words;
        // It claims no more than the search weighed: a plan past the bound
        // was not.
        EXPECT_TRUE(said.statement.ends_with(", and no steps weighed before the judgement's limit let this user's "
                                             "save through at once without changing what someone else may do"))
            << where << said.statement;
    }
    // How many the bound cuts today: told, so that a change of the search
    // that reaches them is seen.
    std::printf("cut by the bound of states: %d of %zu\n", cut, rows.size());
}

// Two ways to one state are one state of the search only where they leave
// the promise the same to read beyond it: each row a refusal where two
// orders of the same steps meet in one state, one passing and one not, the
// plan found at the shipped bounds the one a search that weighs every way
// apart finds. Found by a drawn search against one that keys states by
// their facts alone.
TEST(PlansJudged, AStateMetByTwoWaysIsOneOnlyWhereTheyLeaveThePromiseTheSame) {
    struct Row {
        std::string name;
        Facts facts;
        std::vector<Step> found;
        std::vector<Step> other_way;  // the same steps, to the same state, in another order
        Unsound other_way_is;
    };
    std::vector<Row> rows;
    {
        // ana may not write /d0, its ACL's mask giving her entry r-- alone.
        // The superuser's chmod g+wx there opens /d0 to its group of the
        // moment, the removed 89002, before the chgrp to the lab: its
        // members, whom the others' --x then lets search /d0 where the
        // group's entry gave them nothing, gain only what a step opened to
        // them. The chgrp first opens it to the lab alone: one of 89002 has
        // gained the search no step opened to him.
        constexpr uid_t ana = 71000;
        constexpr gid_t lab = 81000, removed = 89002;
        Facts facts;
        facts.way.push_back(place_of("/", 0, 0, 0755));
        Place d0 = place_of("/d0", 0, removed, 0701);
        d0.holding.acl = Acl::of({{acl_tag::owner, 7, 0xFFFFFFFF}, {acl_tag::user, 7, ana},
                                  {acl_tag::group, 0, 0xFFFFFFFF}, {acl_tag::named_group, 7, lab},
                                  {acl_tag::mask, 4, 0xFFFFFFFF}, {acl_tag::other, 1, 0xFFFFFFFF}});
        facts.way.push_back(d0);
        facts.file = place_of("/d0/plate.toml", ana, lab, 0660);
        facts.writer = {ana, {ana}};
        facts.writer_listed = true;
        facts.at_login = {ana};
        facts.people = {{ana + 1, true, {ana + 1}}, {ana + 2, true, {ana + 2, lab}}};
        facts.private_groups = {ana + 1, ana + 2};
        facts.listed_groups = {lab};
        rows.push_back({"the superuser's chmod g+wx opening /d0 to its group of the moment before its chgrp",
                        facts,
                        {{Step::Kind::add_bits, 0, 1, S_IWGRP | S_IXGRP, 0, 0, false},
                         {Step::Kind::change_group, 0, 1, 0, lab, 0, false},
                         {Step::Kind::add_bits, 0, 1, S_ISGID, 0, 0, false}},
                        {{Step::Kind::change_group, 0, 1, 0, lab, 0, false},
                         {Step::Kind::add_bits, 0, 1, S_IWGRP | S_IXGRP, 0, 0, false},
                         {Step::Kind::add_bits, 0, 1, S_ISGID, 0, 0, false}},
                        Unsound::access_changed});
    }
    const SearchBounds apart{SearchBounds{}.most_nodes * 200, false};
    for (const Row& row : rows) {
        EXPECT_EQ(checked(row.facts, row.found), Unsound::none) << row.name;
        EXPECT_EQ(checked(row.facts, row.other_way), row.other_way_is) << row.name << ", the other way";
        Facts one = row.facts, other = row.facts;
        for (const Step& step : row.found) ASSERT_TRUE(taken(one, step)) << row.name;
        for (const Step& step : row.other_way) ASSERT_TRUE(taken(other, step)) << row.name << ", the other way";
        EXPECT_EQ(one, other) << row.name << ": the two ways lead to two states";
        for (const bool plainly : {false, true}) {
            const std::string name = row.name + (plainly ? ", plainly" : "");
            const Plan plan = remedied(row.facts, {}, {}, plainly), far = remedied(row.facts, {}, {}, plainly, apart);
            ASSERT_TRUE(far.found) << name << ": the search that weighs every way apart finds none";
            std::vector<Step> steps, far_steps;
            for (const Answer& a : plan.answers) steps.insert(steps.end(), a.steps.begin(), a.steps.end());
            for (const Answer& a : far.answers) far_steps.insert(far_steps.end(), a.steps.begin(), a.steps.end());
            EXPECT_EQ(text(far_steps), text(row.found)) << name;
            EXPECT_TRUE(plan.found) << name;
            EXPECT_EQ(text(steps), text(far_steps)) << name;
            EXPECT_EQ(plan.cost, far.cost) << name;
        }
    }
}

// A save judged as another's makes it (the search's every state after
// another's save), without the facts made so: the saver the writer, the
// writer one of the accounts. Every saver a plan can ask: the writer, the
// superuser, each owner, each account, one removed, one the facts never name.
TEST(PlansJudged, AnothersSaveIsJudgedAsItsFactsMadeSoJudgeIt) {
    const std::uint64_t from = seed();
    int judged_saves = 0, refused = 0, differing = 0;
    std::string first_difference;
    for (int index = 0; index < 400; ++index) {
        Draw draw(from, index + 500000);
        const Facts facts = generated(draw);
        std::vector<uid_t> savers{facts.writer.uid, 0, gone_user + 1, 0x7FFFFFF0u};
        for (const Place& place : facts.way) savers.push_back(place.holding.owner);
        if (facts.file) savers.push_back(facts.file->holding.owner);
        for (const Person& person : facts.people) savers.push_back(person.uid);
        for (const uid_t saver : savers) {
            const std::vector<Met> met = judged_as(facts, saver);
            ++judged_saves;
            refused += met.empty() ? 0 : 1;
            if (met != judged(as_saver(facts, saver)) && differing++ == 0) {
                first_difference = "draw " + std::to_string(index) + ", saver " + std::to_string(saver);
            }
        }
    }
    EXPECT_GT(judged_saves, 4000);
    EXPECT_GT(refused, 1000);
    EXPECT_EQ(differing, 0) << "seed " << from << " (TAVROLIN_PLANS_SEED replays it), first at " << first_difference;
}

// chmod on an ACL of hundreds of entries, as the weighing takes it at
// every state (its bytes patched, its index kept), against the same ACL's
// entries changed by chmod's rule, written anew and decoded: bytes, entries,
// index and hash. Over drawn ACLs with and without a mask, classes listed
// twice, and bytes of another form (another version, bytes past the last
// entry), which are written anew in the form acl_bytes() writes.
TEST(PlansJudged, AnAclGivenClassBitsByChmodIsTheOneItsEntriesWrittenAnewMake) {
    const std::uint64_t from = seed();
    int patched = 0, unchanged = 0, rewritten = 0, differing = 0;
    std::string first_difference;
    for (int index = 0; index < 3000; ++index) {
        Draw draw(from, index + 300000);
        std::vector<AclEntry> entries{{acl_tag::owner, static_cast<std::uint16_t>(draw.below(8)), 0xFFFFFFFF}};
        for (unsigned k = draw.below(40); k > 0; --k) {
            entries.push_back({acl_tag::user, static_cast<std::uint16_t>(draw.below(8)), first_user + draw.below(500)});
        }
        entries.push_back({acl_tag::group, static_cast<std::uint16_t>(draw.below(8)), 0xFFFFFFFF});
        if (draw.coin(10)) entries.push_back({acl_tag::group, static_cast<std::uint16_t>(draw.below(8)), 0xFFFFFFFF});
        for (unsigned k = draw.below(40); k > 0; --k) {
            entries.push_back({acl_tag::named_group, static_cast<std::uint16_t>(draw.below(8)), first_group + draw.below(500)});
        }
        const bool masked = draw.coin(70);
        if (masked) entries.push_back({acl_tag::mask, static_cast<std::uint16_t>(draw.below(8)), 0xFFFFFFFF});
        if (masked && draw.coin(10)) entries.push_back({acl_tag::mask, static_cast<std::uint16_t>(draw.below(8)), 0xFFFFFFFF});
        entries.push_back({acl_tag::other, static_cast<std::uint16_t>(draw.below(8)), 0xFFFFFFFF});
        std::string bytes = acl_bytes(entries);
        const bool other_form = draw.coin(15);
        if (other_form) {
            if (draw.coin(50)) bytes[0] = 1;
            else bytes += std::string(1 + draw.below(7), '\x5');
        }
        const Acl acl(bytes);
        const auto bits = static_cast<mode_t>(draw.below(01000));
        // chmod's rule: the owner's entry, the mask (without one, the owning
        // group's entry) and the others' entry given their class's bits.
        std::vector<AclEntry> expected = acl.entries();
        for (AclEntry& e : expected) {
            if (e.tag == acl_tag::owner) e.permissions |= (bits >> 6) & 7;
            if (e.tag == (masked ? acl_tag::mask : acl_tag::group)) e.permissions |= (bits >> 3) & 7;
            if (e.tag == acl_tag::other) e.permissions |= bits & 7;
        }
        const Acl anew(acl_bytes(expected));
        const Acl got = acl.class_bits_added(bits);
        const Acl::Index& a = got.index();
        const Acl::Index& b = anew.index();
        const bool same = got.bytes() == anew.bytes() && got == anew && got.hash() == anew.hash() &&
                          a.mask == b.mask && a.owning == b.owning && a.other == b.other && a.users == b.users &&
                          a.groups == b.groups && got.entries().size() == anew.entries().size() &&
                          std::equal(got.entries().begin(), got.entries().end(), anew.entries().begin(),
                                     [](const AclEntry& x, const AclEntry& y) {
                                         return x.tag == y.tag && x.permissions == y.permissions && x.id == y.id;
                                     });
        if (!same && differing++ == 0) {
            first_difference = "draw " + std::to_string(index) + ", bits " + std::to_string(bits);
        }
        (other_form ? rewritten : got.bytes() == acl.bytes() ? unchanged : patched) += 1;
    }
    EXPECT_GT(patched, 1500);
    EXPECT_GT(unchanged, 20);
    EXPECT_GT(rewritten, 200);
    EXPECT_EQ(differing, 0) << "seed " << from << " (TAVROLIN_PLANS_SEED replays it), first at " << first_difference;
}

// The groups the facts list, shared among copies: each copy's list is its
// own once changed, and a group is found in it by number as the list
// holds it, in any order and listed twice.
TEST(PlansJudged, AGroupListFindsWhatItListsAndCopiesChangeApart) {
    const std::uint64_t from = seed();
    int differing = 0, found = 0;
    for (int index = 0; index < 300; ++index) {
        Draw draw(from, index + 400000);
        GroupList list;
        std::vector<gid_t> plain;
        GroupList copy;
        std::vector<gid_t> copied;
        for (unsigned k = draw.below(60); k > 0; --k) {
            const gid_t group = first_group + draw.below(80);
            list.push_back(group);
            plain.push_back(group);
            if (draw.coin(10)) {
                copy = list;
                copied = plain;
            }
            if (draw.coin(3)) {
                list.clear();
                plain.clear();
            }
        }
        for (gid_t group = first_group - 1; group <= first_group + 80; ++group) {
            const bool listed = std::find(plain.begin(), plain.end(), group) != plain.end();
            const bool listed_in_copy = std::find(copied.begin(), copied.end(), group) != copied.end();
            differing += list.has(group) != listed || copy.has(group) != listed_in_copy ? 1 : 0;
            found += listed ? 1 : 0;
        }
        const std::vector<gid_t>& as_listed = list;
        differing += as_listed != plain || copy.list() != copied || (list == copy) != (plain == copied) ? 1 : 0;
    }
    EXPECT_GT(found, 3000);
    EXPECT_EQ(differing, 0) << "seed " << from;
}

// A way's folders, shared among copies: each copy reads what it was given
// or changed since, whoever else changed the folders they share; copies
// compare by the folders they hold, however they share them; a folder
// taken to change stays the one changed while others are; a way read in
// order reads what it reads by number.
TEST(PlansJudged, AWayCopiedChangesApartAndComparesByTheFoldersItHolds) {
    const std::uint64_t from = seed();
    int differing = 0, compared = 0, shared_changes = 0;
    std::string first_difference;
    for (int index = 0; index < 300; ++index) {
        Draw draw(from, index + 500000);
        // Each way beside the plain list of folders it must hold.
        std::vector<Way> ways(3);
        std::vector<std::vector<Place>> plain(3);
        for (unsigned k = 1 + draw.below(12); k > 0; --k) {
            const Place folder = place_of("/f" + std::to_string(k), first_user + draw.below(4), first_group, 0755);
            ways[0].push_back(folder);
            plain[0].push_back(folder);
        }
        ways[1] = ways[2] = ways[0];
        plain[1] = plain[2] = plain[0];
        const auto differs = [&](const char* what) {
            if (differing++ == 0) first_difference = "draw " + std::to_string(index) + ": " + what;
        };
        for (unsigned step = 40; step > 0; --step) {
            const unsigned w = draw.below(3), other = draw.below(3);
            switch (draw.below(6)) {
            case 0: {
                // Two folders taken to change at once, each changed through
                // the reference held.
                const std::size_t a = draw.below(static_cast<unsigned>(plain[w].size()));
                const std::size_t b = draw.below(static_cast<unsigned>(plain[w].size()));
                Place& first = ways[w][a];
                Place& second = ways[w][b];
                first.holding.mode ^= 02000;
                second.holding.owner += 1;
                plain[w][a].holding.mode ^= 02000;
                plain[w][b].holding.owner += 1;
                shared_changes += ways[w].changed().empty() ? 0 : 1;
                break;
            }
            case 1:
                // A change undone: the way holds what it held.
                ways[w][0].holding.group += 1;
                ways[w][0].holding.group -= 1;
                break;
            case 2:
                ways[w] = ways[other];
                plain[w] = plain[other];
                break;
            case 3: {
                const Place folder = place_of("/g", first_user, first_group + draw.below(3), 0700);
                ways[w].push_back(folder);
                plain[w].push_back(folder);
                break;
            }
            case 4:
                for (Place& folder : ways[w].all()) folder.flags ^= FS_APPEND_FL;
                for (Place& folder : plain[w]) folder.flags ^= FS_APPEND_FL;
                break;
            default:
                ways[w].back().holding.mode ^= 01000;
                plain[w].back().holding.mode ^= 01000;
                break;
            }
            for (std::size_t k = 0; k < ways.size(); ++k) {
                const Way& way = ways[k];
                if (way.size() != plain[k].size()) {
                    differs("size");
                    continue;
                }
                std::size_t at = 0;
                for (const Place& folder : way) {
                    if (!(folder == plain[k][at]) || !(way[at] == plain[k][at])) differs("a folder");
                    ++at;
                }
                if (at != plain[k].size()) differs("the folders read in order");
                for (std::size_t j = 0; j < ways.size(); ++j) {
                    ++compared;
                    if ((way == ways[j]) != (plain[k] == plain[j])) differs("a comparison");
                }
            }
        }
    }
    EXPECT_GT(compared, 100000);
    EXPECT_GT(shared_changes, 400);
    EXPECT_EQ(differing, 0) << "seed " << from << " (TAVROLIN_PLANS_SEED replays it), first at " << first_difference;
}

}  // namespace
}  // namespace tavrolin::core::files
