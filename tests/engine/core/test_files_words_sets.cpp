#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/files/write_path.hpp"
#include "model_places.hpp"

// The one sentence a refused set is told, from facts alone: each member's
// reasons judged and remedied as a refusal finds them, the remedies
// weighed together, and the words said once over every file they are for.
namespace tavrolin::core::files {
namespace {

constexpr gid_t lab = 64111;
constexpr uid_t bob = 64102, sam = 64104;

constexpr auto place_at = test_support::place_at;

// sam, alone in his own group, saves through `way`; bob is in the lab.
Facts saving_in(std::vector<Place> way) {
    Facts facts;
    facts.way = std::move(way);
    facts.writer = {sam, {sam}};
    facts.writer_listed = true;
    facts.at_login = facts.writer.groups;
    facts.people = {{bob, true, {bob, lab}}, {sam, true, {sam}}};
    facts.listed_groups = {lab, bob, sam};
    facts.private_groups = {bob, sam};
    return facts;
}

// The member `path`, held as given, in the folder of `facts`, with the
// reasons and remedies its refusal finds.
Member member_at(const std::string& path, Facts facts, uid_t owner, gid_t group, mode_t mode) {
    facts.file = place_at(path, owner, group, mode);
    Member out;
    out.path = path;
    const Plan plan = remedied(facts);
    out.refused = !plan.met.empty();
    if (out.refused) out.reasons = reasons_of(facts, plan, path);
    out.facts = std::move(facts);
    return out;
}

// `text` with "{bob}", "{sam}" and "{lab}" as the system names them (by
// their numbers where it has no entry for them).
std::string named(std::string text) {
    for (const auto& [mark, name] : {std::pair<std::string, std::string>{"{bob}", user_name(bob)},
                                     {"{sam}", user_name(sam)},
                                     {"{lab}", group_name(lab)}}) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + name.size())) {
            text.replace(at, mark.size(), name);
        }
    }
    return text;
}

std::string told(std::vector<Member> set) {
    offered_together(set);
    std::vector<std::vector<Reason>> by_member;
    for (Member& m : set) by_member.push_back(std::move(m.reasons));
    return said(by_member);
}

TEST(SetWords, EachStepIsSaidOnceOverTheFilesItIsForInTheOrderItIsTaken) {
    const Place root = place_at("/", 0, 0, 0755);
    // bob's two files in the superuser's sticky folder.
    const Facts sticky = saving_in({root, place_at("/s", 0, 0, 01777)});
    // The lab's folder sam may enter but not write, and the lab's closed
    // folder above an open one.
    const Facts lab_folder = saving_in({root, place_at("/v", 0, lab, 0775)});
    const Facts behind_the_lab = saving_in({root, place_at("/w", 0, lab, 0750), place_at("/w/s", 0, 0, 0777)});
    // The lab's closed folder holding a file and an open folder.
    const Facts lab_closed = saving_in({root, place_at("/w", 0, lab, 0770)});
    const Facts open_in_the_lab = saving_in({root, place_at("/w", 0, lab, 0770), place_at("/w/s", 0, 0, 0777)});
    // sam added to the lab since he logged in.
    Facts since_login = saving_in({root, place_at("/s", 0, lab, 0775)});
    since_login.at_login = {sam, lab};
    struct Row {
        const char* what;
        std::vector<Member> set;
        std::string words;
    };
    const std::vector<Row> rows = {
        // "Them", each named once, and the command over both, with no
        // "on both" after words that say what they act on already.
        {"one removal of both files, said of them both",
         {member_at("/s/a", sticky, bob, bob, 0644), member_at("/s/b", sticky, bob, bob, 0644)},
         "/s/a and /s/b are {bob}'s, in /s, a folder where only a file's owner may replace them: ask {bob} to remove "
         "them (rm /s/a /s/b)"},
        // The writer joins the lab once, whichever folder it was weighed
        // for: the second member's remedy, that join alone, is said with
        // the first's, its statements there too.
        {"a group joined for one member is not asked again for another's, whose statements are said with it",
         {member_at("/v/a", lab_folder, 0, lab, 0664), member_at("/w/s/c", behind_the_lab, 0, lab, 0664)},
         "/v/a is not written, as this user may not create files in /v; /v/a belongs to group {lab}, which "
         "this user is not in, so a new file could not be given it; /v/a is root's, and this user may not "
         "write it, so it is not replaced; /w is root's, and this user may not enter it, so nothing is written "
         "in it, and what it holds, hidden from this user, is judged once this user may enter it; /w/s/c "
         "belongs to group {lab}, which this user is not in, so a new file could not be given it; /w/s/c is "
         "root's, and this user may not write it, so it is not replaced: ask the superuser to add this user to "
         "group {lab} (usermod -aG {lab} {sam}), whose members may create files in /v, then log in again"},
        // Both members meet /w closed, under other words of the one join:
        // the second's statements, said with the first's, say /w once.
        {"a folder two members meet is said once where one's statements are said with the other's",
         {member_at("/w/a", lab_closed, 0, lab, 0664), member_at("/w/s/c", open_in_the_lab, 0, lab, 0664)},
         "/w is root's, and this user may not enter it, so nothing is written in it, and what it holds, hidden "
         "from this user, is judged once this user may enter it; /w/a belongs to group {lab}, which this user is "
         "not in, so a new file could not be given it; /w/a is root's, and this user may not write it, so it is "
         "not replaced; /w/s/c belongs to group {lab}, which this user is not in, so a new file could not be "
         "given it; /w/s/c is root's, and this user may not write it, so it is not replaced: ask the superuser "
         "to add this user to group {lab} (usermod -aG {lab} {sam}), whose members may create files in /w, then "
         "log in again"},
        // The second member's own step, root's chmod g+rw, is no step where
        // every member of the lab may put a link in its place first; and the
        // first member's login would take away the write the others' class
        // gives this user on it: neither is offered, the facts of both are
        // said, and who decides.
        {"a login that would take another member's write is not offered",
         {member_at("/s/a", since_login, 0, lab, 0664), member_at("/s/b", since_login, 0, lab, 0606)},
         "/s/a is not saved by this user, it is root's, of group {lab} and mode 0664, in /s, root's, of group {lab} "
         "and mode 0775, and no steps anyone could take let this user's save through at once without changing what "
         "someone else may do; /s/b is not saved by this user, it is root's, of group {lab} and mode 0606, in /s, "
         "root's, of group {lab} and mode 0775, and no steps anyone could take let this user's save through at once "
         "without changing what someone else may do: that is for the superuser to decide"},
        // The plan joins the lab first; taken after the group's and the
        // file's steps, as the table orders them, the join still lets the
        // save through, so they are said in that order. Its words name a
        // folder, so "it" would not tell which: the file is "the file".
        {"the table's order, though the plan opens the way first",
         {member_at("/w/s/a", behind_the_lab, bob, bob, 0664)},
         "/w/s/a belongs to group {bob}, which this user is not in, so a new file could not be given it: ask "
         "root to give /w/s group {lab} (chgrp -h {lab} /w/s), and ask root to make /w/s set-group-ID (chmod g+s "
         "/w/s), so that new files there take it, and ask {bob} to give the file group {lab} (chgrp -h {lab} "
         "/w/s/a); /w is root's, and this user may not enter it, so nothing is written in it, and what it holds, "
         "hidden from this user, is judged once this user may enter it; /w/s/a is {bob}'s, and this user may not "
         "write it, so it is not replaced: ask the superuser to add this user to group {lab} (usermod -aG {lab} "
         "{sam}), whose members may enter /w, then log in again"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(told(row.set), named(row.words) + ", or write to another folder") << row.what;
    }
}

// A later run's folders that bob, the lab's maker, made in the lab's sticky
// set-group-ID folder under umask 022, the last holding his files of the
// run: sam, in the lab, may write neither it nor them, and only bob may put
// an entry in place of either, or of the folders on their way.
Facts later_run() {
    const Place root = place_at("/", 0, 0, 0755);
    Facts facts = saving_in({root, place_at("/l", bob, lab, 03770), place_at("/l/later", bob, lab, 02755),
                             place_at("/l/later/run", bob, lab, 02755)});
    facts.writer = {sam, {sam, lab}};
    facts.at_login = facts.writer.groups;
    facts.people = {{bob, true, {bob, lab}}, {sam, true, {sam, lab}}};
    return facts;
}

TEST(SetWords, EveryFileIsOpenedBeforeTheirFolderIsOpenedToOthers) {
    // bob's chmod of each file acts through a link at its place, so it is
    // taken while only bob may put one there: before the folder's chmod
    // lets the lab do so. One file alone, as its own plan takes it; a set's
    // files each, then the folder once.
    const Facts facts = later_run();
    struct Row {
        std::size_t files;
        std::string words;
    };
    const std::vector<Row> rows = {
        {1, "/l/later/run/r0.csv is {bob}'s, and this user may not write it, so it is not replaced; "
            "/l/later/run/r0.csv is not written, as this user may not create files in /l/later/run: ask {bob} for "
            "write permission on both (chmod g+w /l/later/run/r0.csv /l/later/run)"},
        {2, "/l/later/run/r0.csv and /l/later/run/r1.csv are {bob}'s, and this user may not write them, so they are "
            "not replaced; /l/later/run/r0.csv is not written, as this user may not create files in /l/later/run: ask "
            "{bob} for write permission on each (chmod g+w /l/later/run/r0.csv /l/later/run/r1.csv /l/later/run)"},
        {3, "/l/later/run/r0.csv, /l/later/run/r1.csv and /l/later/run/r2.csv are {bob}'s, and this user may not "
            "write them, so they are not replaced; /l/later/run/r0.csv is not written, as this user may not create "
            "files in /l/later/run: ask {bob} for write permission on each (chmod g+w /l/later/run/r0.csv "
            "/l/later/run/r1.csv /l/later/run/r2.csv /l/later/run)"},
        // A CSV run's eight files.
        {8, "/l/later/run/r0.csv, /l/later/run/r1.csv, /l/later/run/r2.csv, /l/later/run/r3.csv, /l/later/run/r4.csv, "
            "/l/later/run/r5.csv, /l/later/run/r6.csv and /l/later/run/r7.csv are {bob}'s, and this user may not write "
            "them, so they are not replaced; /l/later/run/r0.csv is not written, as this user may not create files in "
            "/l/later/run: ask {bob} for write permission on each (chmod g+w /l/later/run/r0.csv /l/later/run/r1.csv "
            "/l/later/run/r2.csv /l/later/run/r3.csv /l/later/run/r4.csv /l/later/run/r5.csv /l/later/run/r6.csv "
            "/l/later/run/r7.csv /l/later/run)"},
    };
    for (const Row& row : rows) {
        std::vector<Member> set;
        for (std::size_t k = 0; k < row.files; ++k) {
            set.push_back(member_at("/l/later/run/r" + std::to_string(k) + ".csv", facts, bob, lab, 0644));
        }
        EXPECT_EQ(told(set), named(row.words) + ", or write to another folder") << row.files << " files";
    }
}

// The sentence without its commands: the words in brackets taken out.
std::string words_alone(const std::string& sentence) {
    std::string out;
    int depth = 0;
    for (const char c : sentence) {
        depth += c == '(' ? 1 : 0;
        if (depth == 0) out += c;
        depth -= c == ')' ? 1 : 0;
    }
    return out;
}

std::size_t times_named(const std::string& text, const std::string& path) {
    std::size_t count = 0;
    for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 1)) {
        const std::size_t end = at + path.size();
        // The path whole: not the start of a longer name.
        if (end == text.size() || text[end] == ' ' || text[end] == ',' || text[end] == ';' || text[end] == ':') ++count;
    }
    return count;
}

TEST(SetWords, ASetsFilesAreNamedOnceEachInWordsAndOnceInEachCommand) {
    const Place root = place_at("/", 0, 0, 0755);
    struct SetUp {
        const char* what;
        Facts facts;
        uid_t owner;
        gid_t group;
        mode_t mode;
    };
    Facts since_login = saving_in({root, place_at("/s", 0, lab, 0775)});
    since_login.at_login = {sam, lab};
    const std::vector<SetUp> set_ups = {
        {"the lab's folder, root's files", saving_in({root, place_at("/v", 0, lab, 0775)}), 0, lab, 0664},
        {"a sticky folder, bob's files", saving_in({root, place_at("/v", 0, 0, 01777)}), bob, bob, 0644},
        {"an open folder, root's files of the lab", saving_in({root, place_at("/v", 0, 0, 0777)}), 0, lab, 0664},
        {"added to the lab since login", since_login, 0, lab, 0664},
        {"behind the lab's closed folder", saving_in({root, place_at("/w", 0, lab, 0750), place_at("/w/v", 0, 0, 0777)}),
         bob, bob, 0644},
    };
    for (const SetUp& set_up : set_ups) {
        // A set of two or more: a file alone is named in each statement
        // about it, as short as any word for it.
        for (const std::size_t n : {2U, 3U, 8U}) {
            std::vector<Member> set;
            std::vector<std::string> paths;
            for (std::size_t k = 0; k < n; ++k) {
                paths.push_back(set_up.facts.folder().path + "/run" + std::to_string(k) + ".csv");
                set.push_back(member_at(paths.back(), set_up.facts, set_up.owner, set_up.group, set_up.mode));
            }
            const std::string sentence = told(set);
            const std::string words = words_alone(sentence);
            for (std::size_t k = 0; k < n; ++k) {
                // In words once, or twice for the first, which a folder's
                // statement names as the member refused there first.
                EXPECT_GE(times_named(sentence, paths[k]), 1U) << set_up.what << ": " << sentence;
                EXPECT_LE(times_named(words, paths[k]), k == 0 ? 2U : 1U)
                    << set_up.what << ", " << n << " files: " << sentence;
            }
        }
    }
}

TEST(SetWords, AStatementAboutTheFilesOfTheOneBeforeSaysTheSameFiles) {
    const Place root = place_at("/", 0, 0, 0755);
    const Facts lab_folder = saving_in({root, place_at("/v", 0, lab, 0775)});
    std::vector<Member> set;
    for (const char* name : {"/v/a", "/v/b", "/v/c"}) set.push_back(member_at(name, lab_folder, 0, lab, 0664));
    EXPECT_EQ(told(set),
              named("/v/a is not written, as this user may not create files in /v; /v/a, /v/b and /v/c belong to "
                    "group {lab}, which this user is not in, so new files could not be given it; the same files are "
                    "root's, and this user may not write them, so they are not replaced: ask the superuser to add "
                    "this user to group {lab} (usermod -aG {lab} {sam}), whose members may create files in /v, then "
                    "log in again, or write to another folder"));
}

}  // namespace
}  // namespace tavrolin::core::files
