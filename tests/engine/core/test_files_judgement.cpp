#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/files/write_path.hpp"

// The judgement of a save from facts alone, and each remedy's steps judged
// again: a step its actor cannot take as the kernel has it, a save still
// refused, and a remedy that takes someone's access away are each refused,
// and the reasons come in the order the table of obstacles gives. A set's
// remedies are judged together, over every member.
namespace tavrolin::core::files {
namespace {

constexpr gid_t lab = 64111, crew = 64112;
constexpr uid_t ana = 64101, ben = 64102, gus = 64103, sam = 64104;

std::string acl(std::vector<AclEntry> entries) { return acl_bytes(entries); }

// A folder of `owner`'s with `group` and `mode`, ana, ben (lab), gus (crew)
// and sam (alone) named with their groups; `writer` saves.
Facts lab_facts(uid_t owner, gid_t group, mode_t mode, const Someone& writer) {
    Facts facts;
    facts.folder.path = "lab";
    facts.folder.holding = {owner, group, mode, std::nullopt};
    facts.writer = writer;
    facts.at_login = writer.groups;
    facts.people = {{ana, {ana, lab, crew}}, {ben, {ben, lab}}, {gus, {gus, crew}}, {sam, {sam}}};
    return facts;
}

TEST(SaveJudgement, ObstaclesComeInTheTablesOrder) {
    // Everything wrong at once: flags, sticky, names, mode, group, write.
    Facts facts = lab_facts(0, lab, 01775, {sam, {sam}});
    facts.folder.flags = 1;
    facts.file = Place{"lab/p.toml", {ana, crew, 02640, std::nullopt}, 1};
    facts.names = 2;
    const std::vector<Obstacle> found = judged(facts);
    ASSERT_GE(found.size(), 6U);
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

TEST(SaveJudgement, AStepItsActorCannotTakeIsRefused) {
    // chmod g+s by a folder's owner outside its group: the kernel drops the bit.
    const Facts facts = lab_facts(ben, crew, 0777, {sam, {sam}});
    EXPECT_EQ(checked(facts, {{Step::Kind::set_group_id, ben, true, 0, 0}}), Unsound::actor_cannot);
    EXPECT_EQ(checked(facts, {{Step::Kind::set_group_id, 0, true, 0, 0}}), Unsound::none);
    // chgrp to a group the owner is not in.
    EXPECT_EQ(checked(facts, {{Step::Kind::change_group, ben, true, 0, crew}}), Unsound::actor_cannot);
    // A flag is the superuser's to clear.
    EXPECT_EQ(checked(facts, {{Step::Kind::clear_flags, ben, true, 0, 0}}), Unsound::actor_cannot);
    // A save asked of one who may not write there.
    Facts closed = lab_facts(ben, ben, 0755, {sam, {sam}});
    closed.file = Place{"lab/p.toml", {ana, ana, 0600, std::nullopt}, 0};
    EXPECT_EQ(checked(closed, {{Step::Kind::save_instead, ana, false, 0, 0}}), Unsound::actor_cannot);
}

TEST(SaveJudgement, ARemedyThatLeavesTheSaveRefusedIsRefused) {
    // A guest read-only by its own entry: joining the folder's group changes nothing.
    Facts facts = lab_facts(ana, lab, 0770, {gus, {gus, crew}});
    facts.folder.holding.acl = acl({{acl_tag::owner, 7, 0}, {acl_tag::user, 5, gus}, {acl_tag::group, 7, 0},
                                    {acl_tag::mask, 7, 0}, {acl_tag::other, 0, 0}});
    EXPECT_EQ(checked(facts, {{Step::Kind::join, 0, false, 0, lab}}), Unsound::still_refused);
    EXPECT_EQ(checked(facts, {{Step::Kind::add_bits, ana, true, S_IWOTH, 0}}), Unsound::still_refused);
}

TEST(SaveJudgement, ARemedyThatTakesSomeonesAccessIsRefused) {
    // The lab's folder given another group: done as told, the save is still
    // refused.
    Facts facts = lab_facts(0, lab, 02775, {sam, {sam}});
    facts.file = Place{"lab/p.toml", {gus, gus, 0666, std::nullopt}, 0};
    const std::vector<Step> regroup{{Step::Kind::join, 0, false, 0, lab},
                                    {Step::Kind::change_group, 0, true, 0, gus},
                                    {Step::Kind::set_group_id, 0, true, 0, 0}};
    EXPECT_EQ(checked(facts, regroup), Unsound::still_refused);
    // A lab file given the crew's group lets gus save it, and takes ben's
    // write.
    Facts shared = lab_facts(0, 0, 0777, {gus, {gus, crew}});
    shared.file = Place{"lab/p.toml", {ana, lab, 0664, std::nullopt}, 0};
    EXPECT_EQ(checked(shared, {{Step::Kind::change_group, ana, false, 0, crew}}), Unsound::access_changed);
}

TEST(SaveJudgement, AFlaggedFoldersPermissionsChangeOnlyOnceItsFlagIsCleared) {
    // ana's immutable 0700 folder: her chmod meets EPERM until the superuser clears the flag.
    Facts facts = lab_facts(ana, ana, 0700, {ben, {ben, lab}});
    facts.folder.flags = 0x10;
    facts.passed_through = true;
    const Step search{Step::Kind::add_bits, ana, true, S_IXOTH, 0};
    EXPECT_EQ(checked(facts, {search}), Unsound::actor_cannot);
    EXPECT_EQ(checked(facts, {{Step::Kind::clear_flags, 0, true, 0, 0}, search}), Unsound::none);
}

TEST(SaveJudgement, AFlaggedFolderOnTheWayIsPassedThrough) {
    Facts facts = lab_facts(0, lab, 02750, {ben, {ben, lab}});
    facts.folder.flags = 0x10;
    facts.passed_through = true;
    EXPECT_TRUE(judged(facts).empty());
    facts.passed_through = false;
    EXPECT_EQ(judged(facts), (std::vector<Obstacle>{Obstacle::folder_flagged, Obstacle::folder_closed}));
}

TEST(SaveJudgement, ARemedyThatWorksIsPassed) {
    // A member added since login logs in again.
    Facts facts = lab_facts(0, lab, 02775, {ben, {ben}});
    facts.at_login = {ben, lab};
    EXPECT_EQ(checked(facts, {}), Unsound::still_refused);
    EXPECT_EQ(checked(facts, {{Step::Kind::log_in_again, ben, false, 0, 0}}), Unsound::none);
}

// A member of a set in `facts`'s folder, refused for one reason whose
// remedy takes `steps`, or staged where there are none.
Member member(const std::string& path, Facts facts, const Holding& file, std::vector<Step> steps) {
    facts.file = Place{path, file, 0};
    Member out;
    out.path = path;
    out.facts = std::move(facts);
    out.refused = !steps.empty();
    if (out.refused) {
        Reason reason;
        reason.kind = Reason::Kind::file;
        reason.path = path;
        reason.statement = "{paths} {is|are} refused";
        reason.remedy.said = "take the steps";
        reason.remedy.steps = std::move(steps);
        out.reasons.push_back(std::move(reason));
    }
    return out;
}

// Whether the member is told its remedy still, rather than the facts alone.
bool remedied(const Member& member) { return !member.reasons.empty() && !member.reasons.back().remedy.steps.empty(); }

TEST(SetJudgement, MembersWhoseRemediesUndoEachOthersAreToldTheFacts) {
    // Each file's group wants the folder's: one chgrp of the folder undoes
    // the other, so one member's save would still be refused.
    const Facts facts = lab_facts(0, lab, 0777, {sam, {sam}});
    std::vector<Member> set{
        member("lab/a.csv", facts, {ana, ana, 0666, std::nullopt},
               {{Step::Kind::change_group, ana, false, 0, lab}, {Step::Kind::set_group_id, 0, true, 0, 0}}),
        member("lab/b.csv", facts, {gus, gus, 0666, std::nullopt},
               {{Step::Kind::change_group, 0, true, 0, gus}, {Step::Kind::set_group_id, 0, true, 0, 0}}),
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
        member("lab/a.csv", facts, {ana, lab, 0664, std::nullopt}, {{Step::Kind::log_in_again, ben, false, 0, 0}}),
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
        member("lab/b.csv", facts, {ana, lab, 0664, std::nullopt}, {{Step::Kind::log_in_again, ben, false, 0, 0}}),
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
        member("lab/a.csv", facts, {ana, ana, 0644, std::nullopt}, {{Step::Kind::save_instead, ana, false, 0, 0}}),
        member("lab/b.csv", facts, {gus, gus, 0644, std::nullopt}, {{Step::Kind::save_instead, gus, false, 0, 0}}),
    };
    offered_together(set);
    EXPECT_FALSE(remedied(set[0]));
    EXPECT_FALSE(remedied(set[1]));
}

TEST(SetJudgement, RemediesThatWorkTogetherAreKept) {
    // Both files given the lab's group by their owners, the folder made
    // set-group-ID once.
    const Facts facts = lab_facts(0, lab, 0777, {sam, {sam}});
    const std::vector<Step> folder{{Step::Kind::set_group_id, 0, true, 0, 0}};
    std::vector<Member> set{
        member("lab/a.csv", facts, {ana, ana, 0666, std::nullopt},
               {{Step::Kind::change_group, ana, false, 0, lab}, folder[0]}),
        member("lab/b.csv", facts, {ben, ben, 0666, std::nullopt},
               {{Step::Kind::change_group, ben, false, 0, lab}, folder[0]}),
        member("lab/c.csv", facts, {sam, lab, 0664, std::nullopt}, {}),
    };
    offered_together(set);
    EXPECT_TRUE(remedied(set[0]));
    EXPECT_TRUE(remedied(set[1]));
}

}  // namespace
}  // namespace tavrolin::core::files
