#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <linux/fs.h>
#include <unistd.h>

// Before the write path's own header, which forbids the raw calls the
// fixture's helpers make.
#include "files_fixture.hpp"

#include "core/files/write_path.hpp"
#include "model_places.hpp"

// The words each kind of step is said in, word for word, where the words
// depend on who takes the step, on which place it acts and on what it
// ends: a slip there still names a step that works, so only the sentence
// itself shows it. Most are judged from facts alone; what the facts are
// read from (the writer's groups at login, which groups are one user's own)
// is read from the system, as a refusal reads it.
namespace tavrolin::core::files {
namespace {

constexpr gid_t lab = 64111, crew = 64112;
constexpr uid_t ana = 64101, ben = 64102, sam = 64104;
// A group the system gives the superuser's tools, below the first for
// users: no remedy names it.
constexpr gid_t service = 500;

constexpr auto folder_at = test_support::place_at;

// /srv/lab, of `owner`'s with `group` and `mode`, under the superuser's
// /srv; ana (lab, crew), ben (lab) and sam (alone) named with their groups
// at login, the groups lab and crew listed; `writer` saves.
Facts lab_facts(uid_t owner, gid_t group, mode_t mode, const Someone& writer) {
    return test_support::lab_facts({ana, ben, sam, lab, crew}, owner, group, mode, writer);
}

Facts with_file(Facts facts, uid_t owner, gid_t group, mode_t mode) {
    facts.file = Place{};
    facts.file->path = "/srv/lab/p.toml";
    facts.file->holding = {owner, group, mode, std::nullopt};
    return facts;
}

std::string closed(const std::string& folder) {
    return folder + " is root's, and this user may not enter it, so nothing is written in it, and what it holds, "
                    "hidden from this user, is judged once this user may enter it";
}

TEST(StepWords, EachStepIsSaidByWhoTakesItWhereAndWhatFor) {
    struct Row {
        const char* what;
        std::function<Facts()> facts;
        std::string said;
    };
    const std::vector<Row> rows = {
        {"an entry on a file names its execute as execute, not search",
         [] {
             // sam has no entry the system lists, so joins nothing: ana
             // names it in her plate's ACL, with what its own file would
             // give it as owner, while only the superuser may put a link in
             // the plate's place; then the superuser names it on the folder.
             Facts facts = with_file(lab_facts(0, lab, 02755, {sam, {sam}}), ana, lab, 0775);
             facts.writer_listed = false;
             return facts;
         },
         "/srv/lab/p.toml is 64101's, and this user may not write it, so it is not replaced: ask 64101 for read, "
         "write and execute permission (setfacl -m u:64104:rwx /srv/lab/p.toml); /srv/lab/p.toml is not written, "
         "as this user may not create files in /srv/lab: ask root for read, search and write permission (setfacl "
         "-m u:64104:rwx /srv/lab), or write to another folder"},
        {"the writer's own set-group-ID on the file's folder, for the files made there",
         [] {
             // sam's lab folder; ben's plate of his own group, which sam's
             // new file could not have.
             return with_file(lab_facts(sam, lab, 0775, {sam, {sam, lab}}), ben, ben, 0664);
         },
         "/srv/lab/p.toml belongs to group 64102, which this user is not in, so a new file could not be given it; "
         "/srv/lab/p.toml is 64102's, and this user may not write it, so it is not replaced: make /srv/lab "
         "set-group-ID (chmod g+s /srv/lab), so that new files there take it, and ask 64102 to give the file group "
         "64111 "
         "(chgrp -h 64111 /srv/lab/p.toml), or write to another folder"},
        {"a group joined for a folder above is said as what it lets one do there",
         [] {
             // sam holds, since it logged in, a service's group that /A/B
             // shuts out; the login that joining lab ends with drops it,
             // and the lab's members may enter /A: one step ends both.
             Facts facts = lab_facts(0, 0, 0755, {sam, {sam, service}});
             facts.at_login = {sam};
             facts.way = {folder_at("/", 0, 0, 0755), folder_at("/A", 0, lab, 0750),
                          folder_at("/A/B", 0, service, 0707)};
             return facts;
         },
         closed("/A") + "; " + closed("/A/B") +
             ": ask the superuser to add this user to group 64111 (usermod -aG 64111 64104), whose members may "
             "enter /A, then log in again, or write to another folder"},
        {"a login again names the group it brings",
         [] {
             Facts facts = lab_facts(0, lab, 0770, {ben, {ben}});
             facts.at_login = {ben, lab};
             return facts;
         },
         closed("/srv/lab") +
             ": log in again (this user was added to group 64111 after logging in), or write to another folder"},
        {"a login again names the group the save needs, not the first one added",
         [] {
             // ben was added to the crew too, which gives him nothing here.
             Facts facts = lab_facts(0, lab, 0770, {ben, {ben}});
             facts.at_login = {ben, crew, lab};
             return facts;
         },
         closed("/srv/lab") +
             ": log in again (this user was added to group 64111 after logging in), or write to another folder"},
        {"a login again for the file names the file's group, which its new file keeps",
         [] {
             // sam's own folder; ana's plate of the crew, which sam was
             // added to after the lab, and which gives him nothing more
             // than the others have: its own group is what the login is for.
             Facts facts = with_file(lab_facts(sam, sam, 0755, {sam, {sam}}), ana, crew, 0666);
             facts.at_login = {sam, lab, crew};
             return facts;
         },
         "/srv/lab/p.toml belongs to group 64112, which this user is not in, so a new file could not be given it: "
         "log in again (this user was added to group 64112 after logging in), or write to another folder"},
    };
    for (const Row& row : rows) {
        const Facts facts = row.facts();
        const Plan plan = remedied(facts);
        ASSERT_TRUE(plan.found) << row.what;
        EXPECT_EQ(said(reasons_of(facts, plan, "/srv/lab/p.toml")), row.said) << row.what;
    }
}

// The Debian 12 package each program a command may run comes in, as
// `dpkg -S` names it there; a package of no row is one no step may need.
std::string package_of(const std::string& program) {
    static const std::vector<std::pair<std::string, std::string>> packages = {
        {"chmod", "coreutils"}, {"chgrp", "coreutils"}, {"rm", "coreutils"},   {"cp", "coreutils"},
        {"mv", "coreutils"},    {"chattr", "e2fsprogs"}, {"usermod", "passwd"}, {"setfacl", "acl"}, {"mktemp", "coreutils"},
    };
    for (const auto& [name, package] : packages) {
        if (name == program) return package;
    }
    return "(" + program + ")";
}

// The commands of a sentence in the order it says them, each a program's
// name: the words in brackets, split at " && ", each its first word.
std::vector<std::string> programs_said(const std::string& sentence) {
    std::vector<std::string> out;
    for (std::size_t from = sentence.find(" ("); from != std::string::npos; from = sentence.find(" (", from + 1)) {
        // The command's own brackets ($(mktemp ...), a removal's (rm ...))
        // are within the phrase's.
        std::size_t close = from + 2;
        for (int depth = 1; close < sentence.size() && depth > 0; ++close) {
            depth += sentence[close] == '(' ? 1 : sentence[close] == ')' ? -1 : 0;
        }
        if (close > sentence.size()) break;
        const std::string command = sentence.substr(from + 2, close - from - 3);
        for (std::size_t at = 0; at <= command.size();) {
            const std::size_t and_then = command.find(" && ", at), or_else = command.find(" || ", at);
            const std::size_t end = std::min({and_then, or_else, command.size()});
            std::string part = command.substr(at, end - at);
            for (const std::string opening : {"t=$(", "("}) {
                if (part.starts_with(opening)) part.erase(0, opening.size());
            }
            out.push_back(part.substr(0, part.find(' ')));
            at = end + 4;
        }
        from = close - 1;
    }
    return out;
}

// Set-ups whose remedies run each program a step may: setfacl, chmod (with
// chgrp), usermod, chattr, rm, and cp with mv.
std::vector<std::pair<const char*, Facts>> set_ups_of_every_program() {
    std::vector<std::pair<const char*, Facts>> out;
    Facts entry = with_file(lab_facts(0, lab, 02755, {sam, {sam}}), ana, lab, 0775);
    entry.writer_listed = false;
    out.emplace_back("an ACL entry", entry);
    out.emplace_back("a group given", with_file(lab_facts(sam, lab, 0775, {sam, {sam, lab}}), ben, ben, 0664));
    Facts join = lab_facts(0, 0, 0755, {sam, {sam, service}});
    join.at_login = {sam};
    join.way = {folder_at("/", 0, 0, 0755), folder_at("/A", 0, lab, 0750), folder_at("/A/B", 0, service, 0707)};
    out.emplace_back("a group joined", join);
    Facts flagged = with_file(lab_facts(0, 0, 0777, {sam, {sam}}), sam, sam, 0644);
    flagged.file->flags = FS_IMMUTABLE_FL;
    out.emplace_back("a flag cleared", flagged);
    out.emplace_back("a removal", with_file(lab_facts(0, 0, 01777, {sam, {sam}}), ben, ben, 0644));
    Facts names = with_file(lab_facts(0, 0, 0777, {sam, {sam}}), sam, sam, 0644);
    names.names = 2;
    out.emplace_back("a copy of its own", names);
    return out;
}

TEST(StepWords, AProgramTheMachineLacksIsInstalledByTheSuperuserBeforeItsFirstCommand) {
    // Over every program missing alone, and all at once: each program a
    // command runs comes after one install of its package, where it is
    // missing, and no package is installed that no command needs.
    std::vector<std::vector<Program>> missing_sets = {{}};
    std::vector<Program> all;
    for (const ProgramSource& source : program_sources) {
        missing_sets.push_back({source.program});
        all.push_back(source.program);
    }
    missing_sets.push_back(all);
    std::vector<std::string> programs_met;
    for (const auto& [what, set_up] : set_ups_of_every_program()) {
        for (const std::vector<Program>& missing : missing_sets) {
            Facts facts = set_up;
            std::vector<std::string> lacking;
            for (const Program p : missing) {
                facts.programs_missing.add(p);
                lacking.emplace_back(source_of(p).name);
            }
            const Plan plan = remedied(facts);
            ASSERT_TRUE(plan.found) << what;
            const std::string sentence = said(reasons_of(facts, plan, "/srv/lab/p.toml"));
            std::vector<std::string> installed;
            for (const std::string& program : programs_said(sentence)) {
                if (program == "apt-get") continue;
                programs_met.push_back(program);
                const bool lacks = std::find(lacking.begin(), lacking.end(), program) != lacking.end();
                const std::string install = "ask the superuser to install the " + package_of(program) +
                                            " package (apt-get install " + package_of(program) + ")";
                const std::size_t at = sentence.find(install);
                const std::size_t command = sentence.find("(" + program + " ");
                if (lacks) {
                    EXPECT_TRUE(at != std::string::npos && at < command) << what << ", " << program << ": " << sentence;
                    installed.push_back(package_of(program));
                }
                if (at != std::string::npos) {
                    EXPECT_EQ(sentence.find(install, at + 1), std::string::npos) << sentence;
                }
            }
            std::size_t installs = 0;
            for (std::size_t at = sentence.find("apt-get install "); at != std::string::npos;
                 at = sentence.find("apt-get install ", at + 1)) {
                ++installs;
                const std::string package = sentence.substr(at + 16, sentence.find(')', at) - at - 16);
                EXPECT_NE(std::find(installed.begin(), installed.end(), package), installed.end())
                    << what << ": an install no missing program of a command needs: " << sentence;
            }
            std::sort(installed.begin(), installed.end());
            EXPECT_EQ(installs, static_cast<std::size_t>(std::unique(installed.begin(), installed.end()) - installed.begin()))
                << what << ": " << sentence;
        }
    }
    // The table met every program a step may run.
    for (const char* program : {"setfacl", "chmod", "chgrp", "usermod", "chattr", "rm", "cp", "mv", "mktemp"}) {
        EXPECT_NE(std::find(programs_met.begin(), programs_met.end(), program), programs_met.end()) << program;
    }
}

TEST(StepWords, AnInstallIsSaidAsTheSuperusersStepBeforeTheStepThatNeedsIt) {
    Facts facts = with_file(lab_facts(0, lab, 02755, {sam, {sam}}), ana, lab, 0775);
    facts.writer_listed = false;
    facts.programs_missing.add(Program::setfacl);
    const Plan plan = remedied(facts);
    ASSERT_TRUE(plan.found);
    EXPECT_EQ(said(reasons_of(facts, plan, "/srv/lab/p.toml")),
              "/srv/lab/p.toml is 64101's, and this user may not write it, so it is not replaced: ask the superuser "
              "to install the acl package (apt-get install acl), and ask 64101 for read, write and execute "
              "permission (setfacl -m u:64104:rwx /srv/lab/p.toml); /srv/lab/p.toml is not written, as this user "
              "may not create files in /srv/lab: ask root for read, search and write permission (setfacl -m "
              "u:64104:rwx /srv/lab), or write to another folder");
}

TEST(StepWords, AnInstallIsChosenOnlyWhereEveryPlanWithoutOneCostsMore) {
    // ana's lab folder, of group lab, which its members may not write; sam
    // was added to lab after logging in. With every program, ana's entry
    // naming sam is one step; without acl's setfacl, its install makes two,
    // and so does sam's login then ana's chmod g+w, which installs nothing.
    const auto closed_to_sam = [] {
        Facts facts = lab_facts(ana, lab, 0755, {sam, {sam}});
        facts.at_login = {sam, lab};
        return facts;
    };
    // sam named in ana's plate's ACL and root's folder's, with no entry the
    // system lists, so that no group is joined: only setfacl lets it
    // through. The folder is the superuser's alone until its own step, the
    // last, so that nobody may put a link at the plate before ana's entry.
    const auto only_an_entry = [] {
        Facts facts = with_file(lab_facts(0, lab, 02755, {sam, {sam}}), ana, lab, 0775);
        facts.writer_listed = false;
        return facts;
    };
    // The superuser's own save of an immutable plate: its own install of
    // e2fsprogs, then its own chattr.
    const auto immutable = [] {
        Facts facts = with_file(lab_facts(0, 0, 0755, {0, {0}}), ana, lab, 0644);
        facts.file->flags = FS_IMMUTABLE_FL;
        return facts;
    };
    // sam, of no group that may write ana's lab folder, may join lab,
    // which ana would then open: three steps, against an install and an
    // entry.
    const auto joinable = [] { return lab_facts(ana, lab, 0755, {sam, {sam}}); };
    // ana's plate in her sticky lab folder, which sam may not write: her
    // removal of it and her entry naming sam, or her own save.
    const auto sticky = [] { return with_file(lab_facts(ana, lab, 01755, {sam, {sam}}), ana, lab, 0644); };
    struct Row {
        const char* what;
        std::function<Facts()> facts;
        std::vector<Program> missing;
        std::string said;
    };
    const std::string folder_closed = "/srv/lab/p.toml is not written, as this user may not create files in /srv/lab: ";
    const std::vector<Row> rows = {
        {"with every program, the entry of one step", closed_to_sam, {},
         folder_closed + "ask 64101 for read, search and write permission (setfacl -m u:64104:rwx /srv/lab), or "
                         "write to another folder"},
        {"without setfacl, the login and the chmod of the same cost, which install nothing", closed_to_sam,
         {Program::setfacl},
         folder_closed + "log in again (this user's groups have changed since it logged in), and ask 64101 for "
                         "write permission (chmod g+w /srv/lab), or write to another folder"},
        {"without setfacl or chmod, the install of acl costs less than coreutils' and a login", closed_to_sam,
         {Program::setfacl, Program::chmod},
         folder_closed + "ask the superuser to install the acl package (apt-get install acl), and ask 64101 for "
                         "read, search and write permission (setfacl -m u:64104:rwx /srv/lab), or write to another "
                         "folder"},
        {"without setfacl, the install and the entry cost less than a join, and the chmod it needs", joinable,
         {Program::setfacl},
         folder_closed + "ask the superuser to install the acl package (apt-get install acl), and ask 64101 for "
                         "read, search and write permission (setfacl -m u:64104:rwx /srv/lab), or write to another "
                         "folder"},
        {"with every program, the removal and the entry cost less than the owner's save", sticky, {},
         "/srv/lab/p.toml is 64101's, in /srv/lab, a folder where only a file's owner may replace it: ask 64101 to "
         "remove it (rm /srv/lab/p.toml); " + folder_closed + "ask 64101 for read, search and write permission "
         "(setfacl -m u:64104:rwx /srv/lab), or write to another folder"},
        {"without setfacl, the owner's save costs what the removal, the install and the entry do, and installs "
         "nothing", sticky, {Program::setfacl},
         "/srv/lab/p.toml is 64101's, and replacing it would make it this user's and take 64101's write away: ask "
         "64101 to save it, or write to another folder"},
        {"an entry the only way: the install said first, as the superuser's step", only_an_entry, {Program::setfacl},
         "/srv/lab/p.toml is 64101's, and this user may not write it, so it is not replaced: ask the superuser "
         "to install the acl package (apt-get install acl), and ask 64101 for read, write and execute "
         "permission (setfacl -m u:64104:rwx /srv/lab/p.toml); " + folder_closed + "ask root for read, search "
         "and write permission (setfacl -m u:64104:rwx /srv/lab), or write to another folder"},
        {"the superuser installs for itself", immutable, {Program::chattr},
         "/srv/lab/p.toml is immutable, so it is not replaced: install the e2fsprogs package (apt-get install "
         "e2fsprogs), and clear the flag (chattr -i /srv/lab/p.toml), or write to another folder"},
    };
    for (const Row& row : rows) {
        Facts facts = row.facts();
        for (const Program p : row.missing) facts.programs_missing.add(p);
        const Plan plan = remedied(facts);
        ASSERT_TRUE(plan.found) << row.what;
        EXPECT_EQ(said(reasons_of(facts, plan, "/srv/lab/p.toml")), row.said) << row.what;
    }
}

TEST(StepWords, AFolderMadeClosedSaysWhatGivesItsOwnerNothing) {
    // sam makes a folder in its own lab folder; what the new folder's owner
    // is given comes from the folder's default ACL where it has one, else
    // from sam's umask.
    Facts by_acl = lab_facts(sam, sam, 0755, {sam, {sam}});
    by_acl.aim = Aim::make_folder;
    by_acl.folder().default_acl = Acl::of({{acl_tag::owner, 0, 0}, {acl_tag::group, 5, 0}, {acl_tag::other, 5, 0}});
    Facts by_umask = lab_facts(sam, sam, 0755, {sam, {sam}});
    by_umask.aim = Aim::make_folder;
    by_umask.umask = 0777;
    const auto statements = [](const Facts& facts) {
        std::vector<std::string> out;
        for (const Reason& reason : statements_of(facts, judged(facts), "/srv/lab/new")) out.push_back(reason.statement);
        return out;
    };
    EXPECT_EQ(statements(by_acl), std::vector<std::string>{"{member} is not made, as a folder made in /srv/lab is given "
                                                           "no permission for its owner by the default ACL of /srv/lab, "
                                                           "so nothing could be made in it"});
    EXPECT_EQ(statements(by_umask), std::vector<std::string>{"{member} is not made, as a folder made in /srv/lab is "
                                                             "given no permission for its owner by this process's "
                                                             "umask 0777, so nothing could be made in it"});
}

TEST(StepWords, ThisUsersOwnRemovalNamesTheEntryAsItNamedIt) {
    EXPECT_EQ(removal_by({::geteuid(), "/srv/lab"}, "lab/p.toml"), "remove it (rm lab/p.toml)");
    // Anyone else reaches it by the folder's own path.
    const uid_t other = ::geteuid() == ana ? ben : ana;
    EXPECT_EQ(removal_by({other, "/srv/lab"}, "lab/p.toml"),
              "ask " + user_name(other) + " to remove it (rm /srv/lab/p.toml)");
}

class FactsRead : public test_support::InAFolderOfItsOwn {
protected:
    // A place of the folder's, as the file of the facts.
    std::optional<Place> file_of(uid_t owner, gid_t group) const {
        Place place;
        place.path = (root_ / "p.toml").string();
        place.holding = {owner, group, 0644, std::nullopt};
        return place;
    }
};

TEST_F(FactsRead, AWriterTheSystemHasNoEntryForLogsInWithTheGroupsItHasNow) {
    // No entry gives it groups at login: what it has now is all that is
    // known, and is not to be taken away by a login again.
    const Writer writer{{64125, {64126, 64127}}, {}, false};
    const ReadFacts read = facts_read(root_.string(), -1, std::nullopt, 1, writer);
    ASSERT_FALSE(read.stopped);
    EXPECT_EQ(read.facts.at_login, (std::vector<gid_t>{64126, 64127}));
}

TEST_F(FactsRead, AGroupNamedAsAUserIsItsOwnOnlyWhereItIsThatUsersLoginGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "accounts are shown to a child only by the superuser";
    // 64121 logs in with group 100; the group named 64121 (64122), which
    // lists nobody, is a lab's made under a member's name, and may be
    // joined. 64124's own group is its login group, and lists nobody.
    const test_support::AccountsShown people({"64121:x:64121:100::/nonexistent:/usr/sbin/nologin\n"
                                              "64124:x:64124:64124::/nonexistent:/usr/sbin/nologin\n",
                                              "64121:x:64122:\n64124:x:64124:\n"});
    const auto [answer, told] = test_support::told_as(std::nullopt, 022, [&](std::string& told) {
        const Writer writer{{64124, {64124}}, {64124}, true};
        const ReadFacts read = facts_read(root_.string(), -1, file_of(64124, 64122), 1, writer);
        if (read.stopped) return 3;
        std::ostringstream out;
        const auto listed = [&](const char* what, const std::vector<gid_t>& groups) {
            std::vector<gid_t> ours;
            for (const gid_t g : groups) {
                if (g == 64122 || g == 64124) ours.push_back(g);
            }
            std::sort(ours.begin(), ours.end());
            out << what;
            for (const gid_t g : ours) out << " " << g;
            out << ";";
        };
        listed("listed", read.facts.listed_groups);
        listed(" private", read.facts.private_groups);
        told = out.str();
        return 0;
    });
    if (answer == test_support::not_dropped) GTEST_SKIP() << "this system does not let a child see other accounts";
    ASSERT_EQ(answer, 0) << told;
    EXPECT_EQ(told, "listed 64122; private 64124;");
}

// A group is one user's own where it bears the name of a user who logs in
// with it, and lists no other member: each clause alone left unmet makes
// it a group others may be in, and join.
TEST_F(FactsRead, AGroupIsOneUsersOwnOnlyWhereEachClauseOfTheRuleHolds) {
    if (::geteuid() != 0) GTEST_SKIP() << "accounts are shown to a child only by the superuser";
    struct Row {
        const char* what;
        const char* passwd;
        const char* group;
        bool own;
    };
    const std::string user = "tvc-own:x:64131:64132::/nonexistent:/usr/sbin/nologin\n";
    const std::string mate = "tvc-mate:x:64133:64133::/nonexistent:/usr/sbin/nologin\n";
    const std::vector<Row> rows{
        {"listing nobody", "", "tvc-own:x:64132:\n", true},
        {"listing its user alone", "", "tvc-own:x:64132:tvc-own\n", true},
        {"listing another member", "", "tvc-own:x:64132:tvc-mate\n", false},
        {"listing its user and another member", "", "tvc-own:x:64132:tvc-own,tvc-mate\n", false},
        {"its user logging in with another group", "tvc-own:x:64131:100::/nonexistent:/usr/sbin/nologin\n",
         "tvc-own:x:64132:\n", false},
        {"of a name no user has", "", "tvc-lab:x:64132:\n", false},
    };
    for (const Row& row : rows) {
        const std::string passwd = *row.passwd != '\0' ? std::string(row.passwd) + mate : user + mate;
        const test_support::AccountsShown people({passwd, row.group});
        const auto [answer, told] = test_support::told_as(std::nullopt, 022, [&](std::string& told) {
            const Writer writer{{64133, {64133}}, {64133}, true};
            const ReadFacts read = facts_read(root_.string(), -1, file_of(64131, 64132), 1, writer);
            if (read.stopped) return 3;
            const std::vector<gid_t>& own = read.facts.private_groups;
            const std::vector<gid_t>& listed = read.facts.listed_groups;
            told = std::string(std::find(listed.begin(), listed.end(), gid_t{64132}) != listed.end() ? "listed" : "unlisted") +
                   (std::find(own.begin(), own.end(), gid_t{64132}) != own.end() ? ", one user's own" : ", shared");
            return 0;
        });
        if (answer == test_support::not_dropped) GTEST_SKIP() << "this system does not let a child see other accounts";
        ASSERT_EQ(answer, 0) << row.what << ": " << told;
        EXPECT_EQ(told, row.own ? "listed, one user's own" : "listed, shared") << "a group " << row.what;
    }
}

}  // namespace
}  // namespace tavrolin::core::files
