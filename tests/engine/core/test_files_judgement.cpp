#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <linux/fs.h>
#include <sys/stat.h>

#include "core/files/write_path.hpp"
#include "model_places.hpp"

// The judgement of a save from facts alone: what it meets, each step as the
// kernel takes it, a remedy's check, and the remedy found. Each clause of
// the model has a test named for it here (the way read from the root,
// members by login group, accounts with no entry, what a step does besides
// its aim); test_files_conformance.cpp holds the same model against the
// kernel itself.
namespace tavrolin::core::files {
namespace {

constexpr gid_t lab = 64111, crew = 64112;
constexpr uid_t ana = 64101, ben = 64102, gus = 64103, sam = 64104, old = 64105;

std::string acl(std::vector<AclEntry> entries) { return acl_bytes(entries); }

constexpr auto folder_at = test_support::place_at;

// /srv/lab, of `owner`'s with `group` and `mode`, under the superuser's
// /srv; ana, ben (lab), gus (crew) and sam (alone) named with their groups
// at login, the groups lab and crew listed; `writer` saves.
Facts lab_facts(uid_t owner, gid_t group, mode_t mode, const Someone& writer) {
    return test_support::lab_facts({ana, ben, sam, lab, crew, gus}, owner, group, mode, writer);
}

Place file_of(uid_t owner, gid_t group, mode_t mode) {
    Place place;
    place.path = "/srv/lab/p.toml";
    place.holding = {owner, group, mode, std::nullopt};
    return place;
}

Step step(Step::Kind kind, uid_t actor, At at, mode_t bits = 0, gid_t group = 0) {
    Step out;
    out.kind = kind;
    out.actor = actor;
    out.at = at;
    out.bits = bits;
    out.group = group;
    return out;
}

std::vector<Obstacle> obstacles(const Facts& facts) {
    std::vector<Obstacle> out;
    for (const Met& m : judged(facts)) out.push_back(m.obstacle);
    return out;
}

// Every step of a plan, in order.
std::vector<Step> steps_of(const Plan& plan) {
    std::vector<Step> out;
    for (const Answer& a : plan.answers) out.insert(out.end(), a.steps.begin(), a.steps.end());
    return out;
}

bool has_step(const Plan& plan, Step::Kind kind, uid_t actor) {
    const std::vector<Step> all = steps_of(plan);
    return std::any_of(all.begin(), all.end(), [&](const Step& s) { return s.kind == kind && s.actor == actor; });
}

constexpr At lab_folder = 2;

// Which groups a remedy may name, a row for each clause of the rule: never
// the superuser's, one the system keeps for itself or a user's own; only
// one the place's folder shares already (its group, a group its access or
// default ACL names, not a user one names), a folder's being its own or the
// one above's.
TEST(GroupsARemedyMayName, EachClauseOfTheRule) {
    const Acl names_crew = Acl::of({{acl_tag::owner, 7, 0}, {acl_tag::group, 7, 0}, {acl_tag::named_group, 7, crew},
                                    {acl_tag::mask, 7, 0}, {acl_tag::other, 0, 0}});
    const Acl names_a_user_numbered_crew = Acl::of({{acl_tag::owner, 7, 0}, {acl_tag::user, 7, crew},
                                                    {acl_tag::group, 7, 0}, {acl_tag::mask, 7, 0},
                                                    {acl_tag::other, 0, 0}});
    struct Row {
        const char* what;
        std::function<void(Facts&)> set;
        gid_t group;
        At at;
        bool named;
    };
    const std::vector<Row> rows = {
        {"the file's folder's group", [](Facts&) {}, lab, the_file, true},
        {"a folder's own group", [](Facts&) {}, lab, lab_folder, true},
        {"the group of the folder above a folder", [](Facts& f) { f.way[1].holding.group = crew; }, crew, lab_folder,
         true},
        {"the group of the folder above the file's folder, for the file",
         [](Facts& f) { f.way[1].holding.group = crew; }, crew, the_file, false},
        {"the group of the folder below a folder", [](Facts&) {}, lab, 1, false},
        {"a group the first folder does not share", [](Facts&) {}, lab, 0, false},
        {"a place past the way", [](Facts&) {}, lab, 3, false},
        {"a group the folder's access ACL names", [&](Facts& f) { f.folder().holding.acl = names_crew; }, crew,
         the_file, true},
        {"a group the folder's default ACL names", [&](Facts& f) { f.folder().default_acl = names_crew; }, crew,
         the_file, true},
        {"a group numbered as a user the access ACL names",
         [&](Facts& f) { f.folder().holding.acl = names_a_user_numbered_crew; }, crew, the_file, false},
        {"a group numbered as a user the default ACL names",
         [&](Facts& f) { f.folder().default_acl = names_a_user_numbered_crew; }, crew, the_file, false},
        {"the first group for users itself", [](Facts& f) { f.first_users_group = lab; }, lab, the_file, true},
        {"a group below the first for users", [](Facts& f) { f.first_users_group = lab + 1; }, lab, the_file, false},
        {"the superuser's group, where the system's first group for users is 0",
         [](Facts& f) {
             f.first_users_group = 0;
             f.folder().holding.group = 0;
         },
         0, the_file, false},
        {"a user's private group", [](Facts& f) { f.folder().holding.group = ana; }, ana, the_file, false},
    };
    for (const Row& row : rows) {
        Facts facts = lab_facts(ana, lab, 02770, {ben, {ben, lab}});
        row.set(facts);
        EXPECT_EQ(may_name(facts, row.group, row.at), row.named) << row.what;
    }
}

TEST(SaveJudgement, ObstaclesComeInTheTablesOrder) {
    // Everything wrong at once: flags, sticky, names, mode, group, write.
    Facts facts = lab_facts(0, lab, 01775, {sam, {sam}});
    facts.folder().flags = FS_IMMUTABLE_FL;
    facts.file = file_of(ana, crew, 02640);
    facts.names = 2;
    facts.way[1].holding.mode = 0750;
    const std::vector<Obstacle> found = obstacles(facts);
    ASSERT_GE(found.size(), 7U);
    std::vector<Obstacle> ordered;
    for (const Obstacle o : obstacle_order) {
        if (std::find(found.begin(), found.end(), o) != found.end()) ordered.push_back(o);
    }
    EXPECT_EQ(found, ordered);
}

TEST(SaveJudgement, AGroupEntryCountsUnderTheMask) {
    // g:crew:rwx under mask::r-x, as chmod 755 leaves it.
    const Holding folder{ana, ana, 0755,
                         acl({{acl_tag::owner, 7, 0}, {acl_tag::group, 5, 0}, {acl_tag::named_group, 7, crew},
                              {acl_tag::mask, 5, 0}, {acl_tag::other, 5, 0}})};
    EXPECT_FALSE(allowed({gus, {gus, crew}}, folder, 3, true));
    EXPECT_TRUE(allowed({gus, {gus, crew}}, bits_added(folder, S_IWGRP), 3, true));
    // A named user's entry first: its group's entry lets it in for nothing.
    const Holding guest{ana, lab, 0770,
                        acl({{acl_tag::owner, 7, 0}, {acl_tag::user, 5, gus}, {acl_tag::group, 7, 0},
                             {acl_tag::mask, 7, 0}, {acl_tag::other, 0, 0}})};
    EXPECT_FALSE(allowed({gus, {gus, lab}}, guest, 3, true));
}

TEST(SaveJudgement, EveryFolderOfTheWayIsRead) {
    // The lab's 3770 folder holds a drop folder anybody may write: a member
    // who has left may write the drop folder by its bits, yet cannot reach
    // it, nor remove or save the plate there.
    Facts facts = lab_facts(0, lab, 03770, {ben, {ben, lab}});
    facts.way.push_back(folder_at("/srv/lab/drop", 0, 0, 01777));
    facts.people.push_back({old, true, {old}});
    facts.file = file_of(old, old, 0644);
    EXPECT_EQ(obstacles(facts), (std::vector<Obstacle>{Obstacle::sticky, Obstacle::group_not_given,
                                                       Obstacle::rights_changed, Obstacle::file_closed}));
    Facts removed = facts;
    EXPECT_FALSE(taken(removed, step(Step::Kind::remove, old, the_file)));
    EXPECT_EQ(checked(facts, {step(Step::Kind::save_instead, old, the_file)}), Unsound::actor_cannot);
    // The folder's owner removes it.
    const Plan plan = remedied(facts);
    ASSERT_TRUE(plan.found);
    EXPECT_TRUE(has_step(plan, Step::Kind::remove, 0));
    EXPECT_FALSE(has_step(plan, Step::Kind::remove, old));
    // Not sticky, the lab's folder lets every member rename the drop folder
    // aside and put a link in its stead before the superuser's rm, which
    // would then remove what that member chose: no plan.
    Facts open_lab = facts;
    open_lab.way[2].holding.mode = 02770;
    EXPECT_FALSE(remedied(open_lab).found);
    // The writer's own way: an outer folder it may not search is met.
    Facts outer = lab_facts(ben, ben, 0755, {ben, {ben, lab}});
    outer.way[1].holding = {ana, lab, 0701, std::nullopt};
    EXPECT_EQ(judged(outer), (std::vector<Met>{{Obstacle::way_closed, 1}}));
}

TEST(SaveJudgement, JoiningAGroupCanShutTheWriterOutOfAFolderAbove) {
    // /srv of crew, 0701: its group class may not search it. Joining crew
    // for the lab folder's sake would shut gus... sam out of /srv.
    Facts facts = lab_facts(ana, crew, 0770, {sam, {sam}});
    facts.way[1].holding = {ana, crew, 0701, std::nullopt};
    EXPECT_EQ(checked(facts, {step(Step::Kind::join, 0, lab_folder, 0, crew)}), Unsound::still_refused);
    const Plan plan = remedied(facts);
    ASSERT_TRUE(plan.found);
    EXPECT_FALSE(has_step(plan, Step::Kind::join, 0));
}

TEST(SaveJudgement, MembersByLoginGroupAreParties) {
    // The lab lists no member: each has it as login group. A chgrp of a lab
    // plate to crew, whose folder crew shares, would take write from them.
    Facts facts = lab_facts(0, crew, 0777, {gus, {gus, crew}});
    facts.people = {{ana, true, {ana, lab, crew}}, {gus, true, {gus, crew}}};
    facts.file = file_of(ana, lab, 0664);
    EXPECT_EQ(checked(facts, {step(Step::Kind::change_group, ana, the_file, 0, crew)}), Unsound::access_changed);
    const std::vector<Someone> who = parties(facts, {});
    EXPECT_TRUE(std::any_of(who.begin(), who.end(), [](const Someone& s) {
        return s.groups == std::vector<gid_t>{lab};
    }));
}

TEST(SaveJudgement, AnAccountWithNoEntryTakesNoStepAndDecidesNothing) {
    // A plate of an account that was removed (64752): it is asked nothing,
    // and its rights are kept; the superuser acts in its place.
    Facts facts = lab_facts(0, lab, 02770, {ben, {ben, lab}});
    facts.people.push_back({64752, false, {lab}});
    facts.file = file_of(64752, lab, 0644);
    Facts tried = facts;
    EXPECT_FALSE(taken(tried, step(Step::Kind::add_bits, 64752, the_file, S_IWGRP)));
    const Plan plan = remedied(facts);
    ASSERT_TRUE(plan.found);
    for (const Step& s : steps_of(plan)) EXPECT_NE(s.actor, 64752U);
}

TEST(Steps, AChangeOfModeOrAclByOneOutsideTheGroupDropsSetGroupID) {
    // ben owns the crew's set-group-ID folder, but is not in crew.
    Facts facts = lab_facts(ben, crew, 02775, {sam, {sam}});
    Facts chmodded = facts;
    ASSERT_TRUE(taken(chmodded, step(Step::Kind::add_bits, ben, lab_folder, S_IWOTH)));
    EXPECT_EQ(chmodded.folder().holding.mode, 0777U);
    Facts by_root = facts;
    ASSERT_TRUE(taken(by_root, step(Step::Kind::add_bits, 0, lab_folder, S_IWGRP)));
    EXPECT_EQ(by_root.folder().holding.mode, 02775U);
    Facts entry = facts;
    Step named = step(Step::Kind::add_entry, ben, lab_folder, 3);
    named.user = sam;
    ASSERT_TRUE(taken(entry, named));
    EXPECT_EQ(entry.folder().holding.mode & 07000, 0U);
    // As the owner in the group, the bit stays.
    facts.folder().holding.group = lab;
    ASSERT_TRUE(taken(facts, step(Step::Kind::add_bits, ben, lab_folder, S_IWGRP)));
    EXPECT_EQ(facts.folder().holding.mode, 02775U);
}

TEST(Remedies, AStepThatDropsASetGroupIDBitIsNotOffered) {
    // ben owns crew's set-group-ID folder and is not in crew: his chmod or
    // setfacl would drop the bit that gives the crew's files made there
    // their group, which nobody's read or write shows.
    Facts facts = lab_facts(ben, crew, 02755, {sam, {sam}});
    EXPECT_EQ(checked(facts, {step(Step::Kind::add_bits, ben, lab_folder, S_IWGRP)}, Wanted::unharmed),
              Unsound::set_id_dropped);
    Step entry = step(Step::Kind::add_entry, ben, lab_folder, 7);
    entry.user = sam;
    EXPECT_EQ(checked(facts, {entry}, Wanted::unharmed), Unsound::set_id_dropped);
    const Plan plan = remedied(facts);
    for (const Step& s : steps_of(plan)) {
        EXPECT_FALSE(s.actor == ben && (s.kind == Step::Kind::add_bits || s.kind == Step::Kind::add_entry));
    }
}

TEST(Remedies, AnothersSaveKeepsTheWriterAmongTheOthers) {
    // ben's own lab plate, which ana of the lab saves: ben keeps his read
    // and write through the lab, as one of the others.
    Facts facts = lab_facts(ana, lab, 0770, {ben, {ben, lab}});
    std::vector<Person>& people = facts.people.edit();
    people.erase(std::remove_if(people.begin(), people.end(), [](const Person& p) { return p.uid == ben; }),
                 people.end());
    facts.file = file_of(ben, lab, 02660);
    EXPECT_TRUE(judged(as_saver(facts, ana)).empty());
    EXPECT_EQ(checked(facts, {step(Step::Kind::save_instead, ana, the_file)}), Unsound::none);
}

TEST(Steps, AChangeOfAFilesGroupDropsItsSetIds) {
    Facts facts = lab_facts(0, lab, 0777, {sam, {sam}});
    facts.file = file_of(ana, lab, 06775);
    Facts chgrp = facts;
    ASSERT_TRUE(taken(chgrp, step(Step::Kind::change_group, ana, the_file, 0, crew)));
    EXPECT_EQ(chgrp.file->holding.mode, 0775U);  // group-executable: both go
    facts.file->holding.mode = 06764;
    Facts unexecutable = facts;
    ASSERT_TRUE(taken(unexecutable, step(Step::Kind::change_group, ana, the_file, 0, crew)));
    EXPECT_EQ(unexecutable.file->holding.mode, 02764U);  // ana is in lab: set-group-ID stays
    Facts folder = facts;
    folder.folder().holding = {ana, lab, 06775, std::nullopt};
    ASSERT_TRUE(taken(folder, step(Step::Kind::change_group, ana, lab_folder, 0, crew)));
    EXPECT_EQ(folder.folder().holding.mode, 06775U);  // a folder keeps both
    // ana cannot give a group she is not in.
    EXPECT_FALSE(taken(facts, step(Step::Kind::change_group, ana, the_file, 0, ben)));
}

TEST(Steps, AnAclEntryRecomputesTheMask) {
    Facts facts = lab_facts(ana, lab, 0750, {sam, {sam}});
    Step entry = step(Step::Kind::add_entry, ana, lab_folder, 3);
    entry.user = sam;
    ASSERT_TRUE(taken(facts, entry));
    // user::rwx, user:sam:-wx, group::r-x, mask::rwx, other::---.
    EXPECT_EQ(facts.folder().holding.mode, 0770U);
    EXPECT_TRUE(allowed({sam, {sam}}, facts.folder().holding, 3, true));
    EXPECT_FALSE(allowed({ben, {ben, lab}}, facts.folder().holding, 2, true));
    // A mask a chmod narrowed (user:sam:rwx under mask::r-x) is made the
    // union again: sam may write once an entry for gus is set.
    constexpr std::uint32_t none = 0xFFFFFFFF;
    Facts narrowed = lab_facts(ana, lab, 0750, {sam, {sam}});
    narrowed.folder().holding.acl = acl({{acl_tag::owner, 7, none}, {acl_tag::user, 7, sam}, {acl_tag::group, 5, none},
                                         {acl_tag::mask, 5, none}, {acl_tag::other, 0, none}});
    Step for_gus = step(Step::Kind::add_entry, ana, lab_folder, 1);
    for_gus.user = gus;
    ASSERT_TRUE(taken(narrowed, for_gus));
    EXPECT_EQ(narrowed.folder().holding.mode, 0770U);
    EXPECT_TRUE(allowed({sam, {sam}}, narrowed.folder().holding, 2, true));
}

// The three rules below were found by holding the model against the kernel
// (test_files_conformance.cpp), each measured as the user named.

TEST(Steps, AnAclEntryTheAclHoldsAlreadyChangesNothingWhoeverSetsIt) {
    // setfacl -m writes nothing where the ACL it makes is the one there: it
    // ends well for sam, who owns nothing, even on an immutable folder, and
    // the folder keeps its set-group-ID bit.
    constexpr std::uint32_t none = 0xFFFFFFFF;
    Facts facts = lab_facts(ana, crew, 02770, {sam, {sam}});
    facts.folder().holding.acl = acl({{acl_tag::owner, 7, none}, {acl_tag::group, 7, none}, {acl_tag::named_group, 4, lab},
                                      {acl_tag::mask, 7, none}, {acl_tag::other, 0, none}});
    facts.folder().flags = FS_IMMUTABLE_FL;
    Step entry = step(Step::Kind::add_entry, sam, lab_folder, 4, lab);
    entry.for_group = true;
    Facts tried = facts;
    EXPECT_TRUE(taken(tried, entry));
    EXPECT_EQ(tried, facts);
    // A change is its owner's, and not on an immutable folder.
    entry.bits = 6;
    EXPECT_FALSE(taken(tried, entry));
}

TEST(Steps, AProgramTheMachineLacksRefusesItsStepUntilTheSuperuserInstallsItsPackage) {
    // ana's lab folder, closed to sam, whom her entry would let in.
    const auto lacking = [](std::initializer_list<Program> missing) {
        Facts facts = lab_facts(ana, lab, 0750, {sam, {sam}});
        for (const Program p : missing) facts.programs_missing.add(p);
        return facts;
    };
    Step entry = step(Step::Kind::add_entry, ana, lab_folder, 3);
    entry.user = sam;
    const auto install = [](Program program, uid_t by) {
        Step out = step(Step::Kind::install, by, the_file);
        out.program = program;
        return out;
    };
    const auto chmod_group = step(Step::Kind::add_bits, ana, lab_folder, S_IWGRP);
    struct Row {
        const char* what;
        Facts facts;
        std::vector<Step> steps;
        bool taken;                   // every step taken
        std::vector<Program> after;   // still lacked once they are
        Unsound checked;              // the plan of those steps for sam's save
    };
    const std::vector<Row> rows = {
        {"setfacl lacked: its step is refused", lacking({Program::setfacl}), {entry}, false, {Program::setfacl},
         Unsound::actor_cannot},
        {"acl installed by the superuser first", lacking({Program::setfacl, Program::setfattr}),
         {install(Program::setfacl, 0), entry}, true, {Program::setfattr}, Unsound::none},
        {"an install is the superuser's alone", lacking({Program::setfacl}), {install(Program::setfacl, ana), entry},
         false, {Program::setfacl}, Unsound::actor_cannot},
        {"one install of coreutils gives each of its programs", lacking({Program::rm, Program::chmod, Program::mv}),
         {install(Program::chmod, 0), chmod_group}, true, {}, Unsound::still_refused},
        {"an install of what the machine has does not what it says", lacking({}), {install(Program::setfacl, 0), entry},
         true, {}, Unsound::step_missed},
        {"a program of another package is still lacked", lacking({Program::setfacl}),
         {install(Program::setfattr, 0), entry}, false, {Program::setfacl}, Unsound::actor_cannot},
    };
    for (const Row& row : rows) {
        Facts facts = row.facts;
        bool all = true;
        for (const Step& s : row.steps) all = all && taken(facts, s);
        EXPECT_EQ(all, row.taken) << row.what;
        for (const ProgramSource& source : program_sources) {
            const bool lacked = std::find(row.after.begin(), row.after.end(), source.program) != row.after.end();
            EXPECT_EQ(facts.programs_missing.lacks(source.program), lacked) << row.what << ": " << source.name;
        }
        EXPECT_EQ(checked(row.facts, row.steps), row.checked) << row.what;
    }
    // An install names its package by the first program of it, whichever
    // program a step needs: coreutils by chmod, never by rm.
    Facts coreutils = lacking({Program::rm});
    EXPECT_ANY_THROW(taken(coreutils, install(Program::rm, 0)));
    // An install opens nothing: what every party may do is as before it.
    const Trace trace = predicted(lacking({Program::setfacl}), {install(Program::setfacl, 0)}, Wanted::unharmed);
    ASSERT_EQ(trace.access.size(), 2U);
    EXPECT_EQ(trace.access[0], trace.access[1]);
}

TEST(Steps, AChgrpToTheGroupAFileHasIsItsOwnersThoughOutsideIt) {
    // chgrp crew by ben, who is not in crew, of his file of group crew: the
    // kernel lets the owner give the group it has, and drops what any change
    // of group drops (set-user-ID; set-group-ID, as he is not in crew).
    Facts facts = lab_facts(0, lab, 0777, {sam, {sam}});
    facts.file = file_of(ben, crew, 06764);
    Facts same = facts;
    ASSERT_TRUE(taken(same, step(Step::Kind::change_group, ben, the_file, 0, crew)));
    EXPECT_EQ(same.file->holding.mode, 0764U);
    EXPECT_FALSE(taken(facts, step(Step::Kind::change_group, ben, the_file, 0, gus)));
}

TEST(Steps, ACopyApartKeepsTheFilesGroupWhereItsOwnerIsInItOrTheFolderGivesIt) {
    // cp -a then mv by ben, not in crew, of his crew file with a second name,
    // in crew's set-group-ID folder: the copy is made of crew, and keeps
    // everything; a set-group-ID bit of the file it would lose (a chmod by
    // one outside the group drops it), and outside such a folder its group.
    Facts facts = lab_facts(0, crew, 02777, {sam, {sam}});
    facts.file = file_of(ben, crew, 0664);
    facts.names = 2;
    Facts copied = facts;
    ASSERT_TRUE(taken(copied, step(Step::Kind::copy_apart, ben, the_file)));
    EXPECT_EQ(copied.names, 1U);
    Facts set_group_id = facts;
    set_group_id.file->holding.mode = 02664;
    EXPECT_FALSE(taken(set_group_id, step(Step::Kind::copy_apart, ben, the_file)));
    Facts plain_folder = facts;
    plain_folder.folder().holding.mode = 0777;
    EXPECT_FALSE(taken(plain_folder, step(Step::Kind::copy_apart, ben, the_file)));
    // In its group, the owner's copy keeps both set-ids.
    Facts own = facts;
    own.file = file_of(ben, lab, 06775);
    EXPECT_TRUE(taken(own, step(Step::Kind::copy_apart, ben, the_file)));
}

TEST(Steps, AFlagKeepsEverythingAsItIsUntilTheSuperuserClearsIt) {
    Facts facts = lab_facts(ana, ana, 0700, {ben, {ben, lab}});
    facts.folder().flags = FS_IMMUTABLE_FL;
    facts.aim = Aim::enter;
    const Step search = step(Step::Kind::add_bits, ana, lab_folder, S_IXGRP);
    EXPECT_EQ(checked(facts, {search}), Unsound::actor_cannot);
    EXPECT_EQ(checked(facts, {step(Step::Kind::clear_flags, ana, lab_folder)}), Unsound::actor_cannot);
    Step entry = step(Step::Kind::add_entry, ana, lab_folder, 1);
    entry.user = ben;
    EXPECT_EQ(checked(facts, {step(Step::Kind::clear_flags, 0, lab_folder), entry}), Unsound::none);
}

TEST(Remedies, NeverWiderThanTheWriter) {
    // A newcomer and a colleague's 0664 plate in a lab folder the lab may
    // enter but not write: the newcomer joins the lab, the folder's owner
    // gives the lab write there; no step is ever the others' class, and checked
    // refuses one that is.
    Facts facts = lab_facts(ana, lab, 02750, {sam, {sam}});
    facts.folder().holding.acl = acl({{acl_tag::owner, 7, 0xFFFFFFFF}, {acl_tag::group, 5, 0xFFFFFFFF},
                                      {acl_tag::mask, 5, 0xFFFFFFFF}, {acl_tag::other, 0, 0xFFFFFFFF}});
    facts.file = file_of(ben, lab, 0664);
    const Plan plan = remedied(facts);
    ASSERT_TRUE(plan.found);
    EXPECT_TRUE(has_step(plan, Step::Kind::join, 0));
    EXPECT_TRUE(has_step(plan, Step::Kind::add_bits, ana) || has_step(plan, Step::Kind::add_entry, ana));
    for (const Step& s : steps_of(plan)) EXPECT_FALSE(s.kind == Step::Kind::add_bits && (s.bits & S_IRWXO) != 0);
    // In a drop folder every account may write, where only ben may put a
    // link in his plate's place.
    Facts opened = facts;
    opened.folder().holding.acl.reset();
    opened.folder().holding = {0, 0, 01777, std::nullopt};
    EXPECT_EQ(checked(opened, {step(Step::Kind::add_bits, ben, the_file, S_IWOTH)}, Wanted::unharmed),
              Unsound::access_changed);
    // A stranger on a 2750 folder: an entry naming it, not o+wx.
    Facts stranger = lab_facts(ana, lab, 02750, {sam, {sam}});
    const Plan in = remedied(stranger);
    ASSERT_TRUE(in.found);
    for (const Step& s : steps_of(in)) EXPECT_FALSE(s.kind == Step::Kind::add_bits && (s.bits & S_IRWXO) != 0);
    // Nor is anyone asked to join the superuser's group.
    Facts roots = lab_facts(0, 0, 0775, {sam, {sam}});
    roots.listed_groups.push_back(0);
    const Plan root_plan = remedied(roots);
    for (const Step& s : steps_of(root_plan)) EXPECT_FALSE(s.kind == Step::Kind::join && s.group == 0);
}

TEST(Remedies, AnEntryNamingTheWriterKeepsWhatItHadOnTheFolder) {
    // sam reads and searches the superuser's 0775 folder as one of the
    // others: an entry naming it with search and write alone would take its
    // read, so the entry gives all three.
    const Facts facts = lab_facts(0, 0, 0775, {sam, {sam}});
    const Plan plan = remedied(facts);
    ASSERT_TRUE(plan.found);
    ASSERT_TRUE(has_step(plan, Step::Kind::add_entry, 0));
    for (const Step& s : steps_of(plan)) {
        if (s.kind == Step::Kind::add_entry) {
            EXPECT_EQ(s.bits, 7U);
        }
    }
}

TEST(Remedies, TheOwnersChgrpAndChmodComeBeforeTheirSave) {
    // A member's plate from before the lab's folder was set up: of her own
    // group, 0664, in the 2770 lab folder. Her chgrp settles it (chgrp -h
    // changes no file a link put in its place leads to).
    Facts facts = lab_facts(0, lab, 02770, {ben, {ben, lab}});
    facts.file = file_of(ana, ana, 0664);
    const Plan plan = remedied(facts);
    ASSERT_TRUE(plan.found);
    EXPECT_TRUE(has_step(plan, Step::Kind::change_group, ana));
    EXPECT_FALSE(has_step(plan, Step::Kind::save_instead, ana));
    // At 0644 her chmod g+w would settle it with the chgrp, but any member
    // may put a link in the plate's place before she takes it: she is
    // asked to save it instead.
    facts.file->holding.mode = 0644;
    const Plan closed = remedied(facts);
    ASSERT_TRUE(closed.found);
    EXPECT_FALSE(has_step(closed, Step::Kind::add_bits, ana));
    EXPECT_TRUE(has_step(closed, Step::Kind::save_instead, ana));
}

TEST(Remedies, WhatKeepsAFolderBeingMadeIsMetAtOnce) {
    // Immutable, and closed to the writer: both, in one round.
    Facts facts = lab_facts(ana, lab, 0755, {ben, {ben, lab}});
    facts.folder().flags = FS_IMMUTABLE_FL;
    facts.aim = Aim::make_folder;
    EXPECT_EQ(obstacles(facts), (std::vector<Obstacle>{Obstacle::folder_flagged, Obstacle::folder_closed}));
    const Plan plan = remedied(facts);
    ASSERT_TRUE(plan.found);
    EXPECT_TRUE(has_step(plan, Step::Kind::clear_flags, 0));
    // A sticky lab folder the writer may not write: the sticky rule is met
    // with the write.
    Facts sticky = lab_facts(ana, lab, 01750, {ben, {ben, lab}});
    sticky.file = file_of(gus, lab, 0664);
    const std::vector<Obstacle> met = obstacles(sticky);
    EXPECT_NE(std::find(met.begin(), met.end(), Obstacle::sticky), met.end());
    EXPECT_NE(std::find(met.begin(), met.end(), Obstacle::folder_closed), met.end());
}

TEST(Remedies, AModelTheKernelDisagreesWithIsNotJudged) {
    const Facts facts = lab_facts(ana, ana, 0755, {ben, {ben, lab}});
    KernelSays kernel;
    kernel.search = {true, true, true};
    kernel.folder = false;
    EXPECT_TRUE(model_agrees(facts, kernel));
    // A process with a capability the facts do not show: the kernel lets it write.
    kernel.folder = true;
    EXPECT_FALSE(model_agrees(facts, kernel));
    kernel.folder = std::nullopt;
    EXPECT_TRUE(model_agrees(facts, kernel));
}

// Flags as the kernel applies them, to every party alike, for each row:
// what a party's write of the place is (a save's: a file opened for writing
// without O_APPEND, a folder's entries renamed and removed), whether the
// save is kept out by the flag, and what access(2) answers for its write.
// The reference is the kernel itself, asked as root and as another user on
// tmpfs and on ext4 (Debian 12's 6.1): an append-only file opens for writing
// only with O_APPEND, and access(2) lets its write; an immutable one opens
// for writing to no one, and access(2) refuses its write with EPERM; an
// append-only folder takes new files and folders but refuses a rename or a
// removal in it; an immutable one refuses all three.
TEST(Flags, AreAccessAsTheKernelAppliesThem) {
    struct Row {
        const char* what;
        bool on_file;
        int flags;
        Aim aim;
        unsigned writes;        // every party's write of the place, as access_of gives it
        bool kept_out;          // the save (or the folder made) meets the flag
        bool write_check_lets;  // access(2) for the write
    };
    const std::vector<Row> rows = {
        {"a 0666 file", true, 0, Aim::save, 2, false, true},
        {"a 0666 append-only file", true, FS_APPEND_FL, Aim::save, 0, true, true},
        {"a 0666 immutable file", true, FS_IMMUTABLE_FL, Aim::save, 0, true, false},
        {"a 1777 folder saved in", false, 0, Aim::save, 2, false, true},
        {"a 1777 append-only folder saved in", false, FS_APPEND_FL, Aim::save, 0, true, true},
        {"a 1777 immutable folder saved in", false, FS_IMMUTABLE_FL, Aim::save, 0, true, false},
        {"a 1777 append-only folder a folder is made in", false, FS_APPEND_FL, Aim::make_folder, 0, false, true},
        {"a 1777 immutable folder a folder is made in", false, FS_IMMUTABLE_FL, Aim::make_folder, 0, true, false},
        {"a 1777 append-only folder entered", false, FS_APPEND_FL, Aim::enter, 0, false, true},
    };
    for (const Row& row : rows) {
        Facts facts = lab_facts(ana, ana, row.on_file ? 0755 : 01777, {ben, {ben, lab}});
        facts.aim = row.aim;
        if (row.on_file) {
            facts.file = file_of(ana, ana, 0666);
            facts.file->flags = row.flags;
        } else {
            facts.folder().flags = row.flags;
        }
        const std::vector<Someone> all = parties(facts, {});
        const Access access = access_of(all, facts);
        const std::size_t k = row.on_file ? facts.way.size() : lab_folder;
        for (std::size_t p = 0; p < all.size(); ++p) {
            EXPECT_EQ(access[p][k] & 2U, row.writes) << row.what << ", party " << all[p].uid;
        }
        const std::vector<Obstacle> met = obstacles(facts);
        const Obstacle flag = row.on_file ? Obstacle::file_flagged : Obstacle::folder_flagged;
        EXPECT_EQ(std::find(met.begin(), met.end(), flag) != met.end(), row.kept_out) << row.what;
        // The kernel's answer for the writer, as a refused save asks it.
        KernelSays kernel;
        (row.on_file ? kernel.file : kernel.folder) = row.write_check_lets;
        EXPECT_TRUE(model_agrees(facts, kernel)) << row.what;
        (row.on_file ? kernel.file : kernel.folder) = !row.write_check_lets;
        EXPECT_FALSE(model_agrees(facts, kernel)) << row.what << ", the kernel answering otherwise";
    }
}

// A flag cleared gives the place back to those its holding gives it: where
// that is every account (the others' class, or a group of the system's
// that holds them all), no plan clears it; where the owner named them (a
// lab, a user's entry), the plan clears it as before.
TEST(Flags, ClearedOnAPlaceOpenToEveryAccountAreNotOffered) {
    constexpr gid_t users = 100;  // Debian's, below the first group for users
    struct Row {
        const char* what;
        std::function<Facts()> facts;
        bool offered;
    };
    // A plate in its owner's own folder, saved by her.
    const auto frozen_file = [](uid_t owner, gid_t group, mode_t mode, int flags) {
        return [=] {
            Facts facts = lab_facts(ana, ana, 0755, {ana, {ana, lab, crew}});
            facts.file = file_of(owner, group, mode);
            facts.file->flags = flags;
            return facts;
        };
    };
    // A folder saved in by ben, a member of the lab.
    const auto frozen_folder = [](uid_t owner, gid_t group, mode_t mode, int flags) {
        return [=] {
            Facts facts = lab_facts(owner, group, mode, {ben, {ben, lab}});
            facts.folder().flags = flags;
            return facts;
        };
    };
    const std::vector<Row> rows = {
        {"a 0666 immutable plate", frozen_file(ana, ana, 0666, FS_IMMUTABLE_FL), false},
        {"a 0666 append-only plate", frozen_file(ana, ana, 0666, FS_APPEND_FL), false},
        {"a 0662 immutable plate", frozen_file(ana, ana, 0662, FS_IMMUTABLE_FL), false},
        {"a 1777 immutable drop folder", frozen_folder(0, 0, 01777, FS_IMMUTABLE_FL), false},
        {"a 1777 append-only drop folder", frozen_folder(0, 0, 01777, FS_APPEND_FL), false},
        {"a 0777 immutable folder", frozen_folder(0, lab, 0777, FS_IMMUTABLE_FL), false},
        {"an immutable 3777 lab folder with a default ACL",
         [&] {
             Facts facts = frozen_folder(ana, lab, 03777, FS_IMMUTABLE_FL)();
             facts.folder().default_acl = Acl::of({{acl_tag::owner, 7, 0}, {acl_tag::group, 7, 0},
                                                   {acl_tag::named_group, 7, lab}, {acl_tag::mask, 7, 0},
                                                   {acl_tag::other, 7, 0}});
             return facts;
         },
         false},
        {"an immutable 0664 plate of a group that holds every account",
         frozen_file(ana, users, 0664, FS_IMMUTABLE_FL), false},
        {"a member's immutable 0664 plate of the lab", frozen_file(ana, lab, 0664, FS_IMMUTABLE_FL), true},
        {"the lab's append-only 2770 folder", frozen_folder(0, lab, 02770, FS_APPEND_FL), true},
        {"an immutable 0660 plate with an entry for a colleague",
         [&] {
             Facts facts = frozen_file(ana, ana, 0660, FS_IMMUTABLE_FL)();
             facts.file->holding.acl = acl({{acl_tag::owner, 6, 0}, {acl_tag::user, 6, ben}, {acl_tag::group, 6, 0},
                                            {acl_tag::mask, 6, 0}, {acl_tag::other, 0, 0}});
             return facts;
         },
         true},
    };
    for (const Row& row : rows) {
        const Facts facts = row.facts();
        const Met met = obstacles(facts).empty() ? Met{} : judged(facts).front();
        ASSERT_TRUE(met.obstacle == Obstacle::file_flagged || met.obstacle == Obstacle::folder_flagged) << row.what;
        const std::vector<Step> clear{step(Step::Kind::clear_flags, 0, met.at)};
        EXPECT_EQ(checked(facts, clear, Wanted::unharmed) == Unsound::none, row.offered) << row.what;
        const Plan plan = remedied(facts);
        EXPECT_EQ(plan.found, row.offered) << row.what;
        if (row.offered) {
            EXPECT_TRUE(has_step(plan, Step::Kind::clear_flags, 0)) << row.what;
        }
    }
}

TEST(Flags, ClearedOnAFileOfOtherNamesAreJudgedForWhatTheyOpenThroughThem) {
    // ana's flagged plate a save removes (her own removal of it, or ben's
    // from his own folder, or, in a sticky folder, her removal before ben's
    // save): where this is its one name, what clearing the flag opens goes
    // with it; where it has others, the file stays, cleared, and as it was
    // otherwise, at them.
    struct Row {
        const char* what;
        Aim aim;
        mode_t mode;
        nlink_t names;
        bool offered;
        bool by_ben = false;
    };
    const std::vector<Row> rows = {
        {"removed, a 0666 plate of one name", Aim::remove, 0666, 1, true},
        {"removed, a 0666 plate of two names", Aim::remove, 0666, 2, false},
        {"removed, a 0644 plate of two names", Aim::remove, 0644, 2, true},
        {"removed by ben, a 0644 plate of two names", Aim::remove, 0644, 2, true, true},
        {"replaced in a sticky folder, a 0666 plate of one name", Aim::save, 0666, 1, true},
        {"replaced in a sticky folder, a 0666 plate of two names", Aim::save, 0666, 2, false},
        {"replaced in a sticky folder, a 0644 plate of two names", Aim::save, 0644, 2, true},
    };
    for (const Row& row : rows) {
        const bool sticky = row.aim == Aim::save;
        Facts facts = sticky        ? lab_facts(0, 0, 01777, {ben, {ben, lab}})
                      : row.by_ben ? lab_facts(ben, ben, 0755, {ben, {ben, lab}})
                                   : lab_facts(ana, ana, 0755, {ana, {ana, lab, crew}});
        facts.aim = row.aim;
        facts.file = file_of(ana, ana, row.mode);
        facts.file->flags = FS_IMMUTABLE_FL;
        facts.names = row.names;
        std::vector<Step> steps{step(Step::Kind::clear_flags, 0, the_file)};
        if (sticky) steps.push_back(step(Step::Kind::remove, ana, the_file));
        EXPECT_EQ(checked(facts, steps) == Unsound::none, row.offered) << row.what;
        if (!sticky) {
            ASSERT_EQ(judged(facts).size(), 1U) << row.what;
            EXPECT_EQ(judged(facts).front(), (Met{Obstacle::file_flagged, the_file})) << row.what;
            EXPECT_EQ(remedied(facts).found, row.offered) << row.what;
        }
    }
}

// A member of a set in `facts`'s folder, refused for one reason whose
// remedy takes `steps`, or staged where there are none.
Member member(const std::string& path, Facts facts, const Holding& file, std::vector<Step> steps) {
    facts.file = Place{};
    facts.file->path = path;
    facts.file->holding = file;
    Member out;
    out.path = path;
    out.facts = std::move(facts);
    out.refused = !steps.empty();
    if (out.refused) {
        Reason reason;
        reason.kind = Reason::Kind::file;
        reason.path = path;
        reason.statement = "{paths} {is|are} refused";
        reason.remedy = Remedy::of_words("take the steps");
        reason.remedy.steps = std::move(steps);
        out.reasons.push_back(std::move(reason));
    }
    return out;
}

// Whether the member is told its remedy still, rather than the facts alone.
bool remedied(const Member& member) { return !member.reasons.empty() && !member.reasons.back().remedy.steps.empty(); }

TEST(SetJudgement, MembersWhoseRemediesUndoEachOthersAreToldTheFacts) {
    // Each file's group wants the folder's: one chgrp of the folder (to
    // crew, whose entry its ACL holds) undoes the other, so one member's
    // save would still be refused.
    Facts facts = lab_facts(0, lab, 0777, {sam, {sam}});
    facts.folder().holding.acl = acl({{acl_tag::owner, 7, 0xFFFFFFFF}, {acl_tag::group, 7, 0xFFFFFFFF},
                                      {acl_tag::named_group, 7, crew}, {acl_tag::mask, 7, 0xFFFFFFFF},
                                      {acl_tag::other, 7, 0xFFFFFFFF}});
    std::vector<Member> set{
        member("lab/a.csv", facts, {ana, ana, 0666, std::nullopt},
               {step(Step::Kind::change_group, ana, the_file, 0, lab), step(Step::Kind::add_bits, 0, lab_folder, S_ISGID)}),
        member("lab/b.csv", facts, {gus, crew, 0666, std::nullopt},
               {step(Step::Kind::change_group, 0, lab_folder, 0, crew), step(Step::Kind::add_bits, 0, lab_folder, S_ISGID)}),
    };
    ASSERT_EQ(checked(*set[0].facts, set[0].reasons[0].remedy.steps), Unsound::none);
    ASSERT_EQ(checked(*set[1].facts, set[1].reasons[0].remedy.steps), Unsound::none);
    offered_together(set);
    EXPECT_FALSE(remedied(set[0]));
    EXPECT_TRUE(remedied(set[1]));
    EXPECT_EQ(set[0].reasons.size(), 1U);
}

// A superuser's 2777 lab folder, ben added to the lab since he logged in.
Facts ben_added_since_login() {
    Facts facts = lab_facts(0, lab, 02777, {ben, {ben}});
    facts.at_login = {ben, lab};
    return facts;
}

// ana's file whose ACL gives the lab's group nothing, and the others read and write.
Holding shut_out_of_the_lab() {
    return {ana, lab, 0666,
            acl({{acl_tag::owner, 6, 0}, {acl_tag::user, 6, ana}, {acl_tag::group, 0, 0}, {acl_tag::mask, 6, 0},
                 {acl_tag::other, 6, 0}})};
}

TEST(SetJudgement, AStepThatShutsOutAStagedMemberIsNotOffered) {
    // ben, added to the lab since login, logs in again for one file, and
    // the lab's entry of the other's ACL then shuts him out of it.
    const Facts facts = ben_added_since_login();
    const Holding shut = shut_out_of_the_lab();
    std::vector<Member> set{
        member("lab/a.csv", facts, {ana, lab, 0664, std::nullopt}, {step(Step::Kind::log_in_again, ben, the_file)}),
        member("lab/b.csv", facts, shut, {}),
    };
    ASSERT_EQ(checked(*set[0].facts, set[0].reasons[0].remedy.steps), Unsound::none);
    ASSERT_EQ(checked(*set[1].facts, {}), Unsound::none);
    offered_together(set);
    EXPECT_FALSE(remedied(set[0]));
    EXPECT_TRUE(set[1].reasons.empty());
}

TEST(SetJudgement, AStepThatTakesFromAMemberToldTheFactsIsNotOffered) {
    // The member ben may read and write as one of the others is refused
    // whatever is done; his logging in again for another member would shut
    // him out of it.
    const Facts facts = ben_added_since_login();
    const Holding shut = shut_out_of_the_lab();
    std::vector<Member> set{
        member("lab/a.csv", facts, shut, {}),
        member("lab/b.csv", facts, {ana, lab, 0664, std::nullopt}, {step(Step::Kind::log_in_again, ben, the_file)}),
    };
    set[0].refused = true;
    set[0].reasons = {set[1].reasons[0]};
    set[0].reasons[0].remedy.steps.clear();
    offered_together(set);
    EXPECT_FALSE(remedied(set[1]));
}

TEST(SetJudgement, TwoMembersSavedByTwoOwnersAreToldTheFacts) {
    // The set is saved by one user: neither owner may write the other's.
    const Facts facts = lab_facts(0, lab, 0777, {sam, {sam}});
    std::vector<Member> set{
        member("lab/a.csv", facts, {ana, ana, 0644, std::nullopt}, {step(Step::Kind::save_instead, ana, the_file)}),
        member("lab/b.csv", facts, {gus, gus, 0644, std::nullopt}, {step(Step::Kind::save_instead, gus, the_file)}),
    };
    offered_together(set);
    EXPECT_FALSE(remedied(set[0]));
    EXPECT_FALSE(remedied(set[1]));
}

TEST(SetJudgement, AnInstallReachesEveryMember) {
    // On a machine without setfacl, one member's remedy installs acl and
    // sets an entry on the folder both files are in; the other's, taken
    // with that entry, is sound only with the install before it.
    Facts facts = lab_facts(0, lab, 0777, {sam, {sam}});
    facts.programs_missing.add(Program::setfacl);
    Step install = step(Step::Kind::install, 0, the_file);
    install.program = Program::setfacl;
    Step entry = step(Step::Kind::add_entry, 0, lab_folder, 7);
    entry.user = sam;
    std::vector<Member> set{
        member("lab/a.csv", facts, {ana, ana, 0666, std::nullopt},
               {step(Step::Kind::change_group, ana, the_file, 0, lab), step(Step::Kind::add_bits, 0, lab_folder, S_ISGID)}),
        member("lab/b.csv", facts, {sam, sam, 0644, std::nullopt}, {install, entry}),
    };
    ASSERT_EQ(checked(*set[1].facts, {install, entry}), Unsound::none);
    offered_together(set);
    EXPECT_TRUE(remedied(set[0]));
    EXPECT_TRUE(remedied(set[1]));
}

TEST(SetJudgement, RemediesThatWorkTogetherAreKept) {
    // Both files given the lab's group by their owners, the folder made
    // set-group-ID once.
    const Facts facts = lab_facts(0, lab, 0777, {sam, {sam}});
    const Step folder = step(Step::Kind::add_bits, 0, lab_folder, S_ISGID);
    std::vector<Member> set{
        member("lab/a.csv", facts, {ana, ana, 0666, std::nullopt},
               {step(Step::Kind::change_group, ana, the_file, 0, lab), folder}),
        member("lab/b.csv", facts, {ben, ben, 0666, std::nullopt},
               {step(Step::Kind::change_group, ben, the_file, 0, lab), folder}),
        member("lab/c.csv", facts, {sam, lab, 0664, std::nullopt}, {}),
    };
    offered_together(set);
    EXPECT_TRUE(remedied(set[0]));
    EXPECT_TRUE(remedied(set[1]));
}

// The obstacles of each clause a plan's words say, clause by clause.
std::vector<Obstacle> said_order(const Facts& facts) {
    const Plan plan = remedied(facts);
    std::vector<Obstacle> out;
    for (const Reason& reason : reasons_of(facts, plan, "/srv/lab/p.toml")) {
        for (const Obstacle o : obstacle_order) {
            const At places[] = {the_file, last_folder(facts)};
            const bool says = std::any_of(std::begin(places), std::end(places), [&](At at) {
                return statements_of(facts, {{o, at}}, "/srv/lab/p.toml").front().statement == reason.statement;
            });
            if (says) out.push_back(o);
        }
    }
    return out;
}

TEST(Words, ReasonsComeInTheTablesOrderWhereTheirStepsCanBeTakenSo) {
    // A member's own plate made read-only and immutable, in a folder of
    // his own: the flag's clause, then the write's, as the table has them.
    Facts flagged = lab_facts(ben, lab, 02750, {ben, {ben, lab}});
    flagged.file = file_of(ben, lab, 0444);
    flagged.file->flags = FS_IMMUTABLE_FL;
    EXPECT_EQ(said_order(flagged), (std::vector<Obstacle>{Obstacle::file_flagged, Obstacle::file_closed}));
    // ben's own plate of a group he has left, in the lab's folder he has
    // not joined yet: he gives his plate the lab's group only once in the
    // lab, so the join is said first, though the table has the group first.
    Facts joining = lab_facts(0, lab, 02770, {ben, {ben}});
    joining.file = file_of(ben, crew, 0644);
    const std::vector<Obstacle> said = said_order(joining);
    const auto folder = std::find(said.begin(), said.end(), Obstacle::folder_closed);
    const auto group = std::find(said.begin(), said.end(), Obstacle::group_not_given);
    ASSERT_NE(folder, said.end());
    ASSERT_NE(group, said.end());
    EXPECT_LT(folder, group);
}

TEST(SaveJudgement, TheWeighingAsksWhetherToStopAtItsStartAndAsItGoesOn) {
    // Nothing settles it, and ACLs naming many users and groups of the
    // lab's folders give many ways to weigh: the stop is asked at the first
    // plan and again as the weighing goes on, and honoured when it says so.
    Facts facts = lab_facts(0, lab, 0777, {sam, {sam}});
    std::vector<AclEntry> entries{{acl_tag::owner, 7, 0xFFFFFFFF}, {acl_tag::group, 5, 0xFFFFFFFF}};
    for (std::uint32_t k = 0; k < 16; ++k) {
        entries.push_back({acl_tag::user, static_cast<std::uint16_t>(k % 8), 64300 + k});
        entries.push_back({acl_tag::named_group, static_cast<std::uint16_t>((3 * k) % 8), 64400 + k});
        facts.listed_groups.push_back(64400 + k);
    }
    entries.push_back({acl_tag::mask, 7, 0xFFFFFFFF});
    entries.push_back({acl_tag::other, 0, 0xFFFFFFFF});
    for (Place* place : {&facts.way[1], &facts.folder()}) place->holding = {ana, crew, 0770, acl(entries)};
    // What is made there is given no write for its owner: a folder made
    // closed, which no step here opens.
    facts.aim = Aim::make_folder;
    facts.folder().default_acl = acl({{acl_tag::owner, 5, 0xFFFFFFFF}, {acl_tag::group, 5, 0xFFFFFFFF},
                                      {acl_tag::other, 0, 0xFFFFFFFF}});
    int asked = 0;
    const Plan whole = remedied(facts, {}, [&] { return ++asked < 0; });
    EXPECT_FALSE(whole.found);
    EXPECT_FALSE(whole.stopped);
    ASSERT_GE(asked, 2);
    for (const int at : {1, 2}) {
        int polls = 0;
        const Plan stopped = remedied(facts, {}, [&] { return ++polls == at; });
        EXPECT_TRUE(stopped.stopped) << at;
        EXPECT_FALSE(stopped.found) << at;
        EXPECT_EQ(polls, at);
    }
}

}  // namespace
}  // namespace tavrolin::core::files
