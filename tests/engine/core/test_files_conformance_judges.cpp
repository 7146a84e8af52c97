#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ios>
#include <string>
#include <vector>

#include <linux/fs.h>
#include <sys/stat.h>

#include "conformance.hpp"
#include "core/files/write_path.hpp"
#include "model_places.hpp"
#include "core/text.hpp"

// The conformance test's own judges, held without the kernel: the reader of
// a sentence, which must read every sentence back into its plan and tell a
// sentence that is not its plan; the comparison of two traces, which must
// report a difference planted in each field it compares; and the promise,
// judged on a trace doctored to break each clause, which that clause alone
// must catch. Each is what the conformance test relies on to fail.
namespace tavrolin::core::files {
namespace {

namespace conf = test_support::conformance;

// Numbers no system here names, so that a sentence names each by its number.
constexpr uid_t ana = 64901, ben = 64902, sam = 64904, old = 64905;
constexpr gid_t lab = 64911, crew = 64912, users = 100;

constexpr auto folder_at = test_support::place_at;

// /srv/lab, of `owner`'s with `group` and `mode`, under the superuser's
// /srv; ana and ben of the lab, sam alone; `writer` saves.
Facts lab_facts(uid_t owner, gid_t group, mode_t mode, const Someone& writer) {
    return test_support::lab_facts({ana, ben, sam, lab, crew}, owner, group, mode, writer);
}

Place file_of(uid_t owner, gid_t group, mode_t mode) {
    Place place;
    place.path = "/srv/lab/p.toml";
    place.real = place.path;
    place.holding = {owner, group, mode, std::nullopt};
    return place;
}

std::vector<Step> steps_of(const Plan& plan) {
    std::vector<Step> out;
    for (const Answer& a : plan.answers) out.insert(out.end(), a.steps.begin(), a.steps.end());
    return out;
}

struct Case {
    std::string name;
    Facts facts;
};

// A newcomer and a colleague's 0664 plate in ana's 2750 lab folder: a
// join, and the folder's owner's chmod (a chmod of the plate, in a folder
// the lab writes, is no step: any member could put a link in its place).
Facts newcomer_facts() {
    Facts f = lab_facts(ana, lab, 02750, {sam, {sam}});
    f.file = file_of(ben, lab, 0664);
    return f;
}

// Set-ups whose remedies, together, take a step of every kind.
std::vector<Case> cases() {
    std::vector<Case> out;
    {
        out.push_back({"a newcomer and a colleague's plate", newcomer_facts()});
    }
    out.push_back({"a stranger on a 2750 lab folder", lab_facts(ana, lab, 02750, {sam, {sam}})});
    {
        Facts f = lab_facts(0, lab, 02770, {ben, {ben, lab}});
        f.file = file_of(ana, ana, 0664);
        out.push_back({"a member's plate of her own group in the lab's folder", f});
    }
    {
        Facts f = lab_facts(ana, lab, 0775, {ana, {ana, lab, crew}});
        f.folder().flags = FS_IMMUTABLE_FL;
        f.file = file_of(ana, lab, 0664);
        out.push_back({"an immutable folder", f});
    }
    {
        Facts f = lab_facts(0, 0, 01777, {ben, {ben, lab}});
        f.file = file_of(ana, ana, 0666);
        out.push_back({"another's plate in a drop folder", f});
    }
    {
        Facts f = lab_facts(ana, lab, 0775, {ana, {ana, lab, crew}});
        f.file = file_of(ana, lab, 0664);
        f.names = 2;
        out.push_back({"a plate of two names", f});
    }
    {
        Facts f = lab_facts(0, lab, 02770, {ben, {ben}});
        f.at_login = {ben, lab};
        f.file = file_of(ana, lab, 0664);
        out.push_back({"a member added since login", f});
    }
    {
        Facts f = lab_facts(0, lab, 0777, {sam, {sam}});
        f.file = file_of(ana, ana, 0644);
        out.push_back({"a colleague's private plate", f});
    }
    {
        // A stranger on ana's 0750 folder on a machine without acl: the
        // superuser's install, then her entry.
        Facts f = lab_facts(ana, ana, 0750, {sam, {sam}});
        f.writer_listed = false;
        f.programs_missing.add(Program::setfacl);
        out.push_back({"a stranger on a machine without setfacl", f});
    }
    return out;
}

TEST(SentenceReader, EverySentenceReadsBackAsItsPlan) {
    std::vector<Step::Kind> met;
    for (const Case& c : cases()) {
        const Plan plan = remedied(c.facts);
        ASSERT_TRUE(plan.found) << c.name;
        const conf::Worded words = conf::worded(c.facts, plan, c.facts.file ? c.facts.file->path : "/srv/lab/made");
        const conf::Reading reading = conf::read_back(words.sentence, c.facts, {});
        EXPECT_EQ(conf::not_the_plan(words, plan, reading), "") << c.name << ": " << words.sentence;
        for (const Step& s : steps_of(plan)) met.push_back(s.kind);
    }
    // Every kind of step but another's chgrp of a folder is read.
    for (const Step::Kind kind : {Step::Kind::join, Step::Kind::log_in_again, Step::Kind::add_bits, Step::Kind::add_entry,
                                  Step::Kind::change_group, Step::Kind::clear_flags, Step::Kind::remove,
                                  Step::Kind::copy_apart, Step::Kind::save_instead, Step::Kind::install}) {
        EXPECT_NE(std::find(met.begin(), met.end(), kind), met.end()) << rule_of(kind).name << " never read";
    }
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) return text;
    return text.replace(at, from.size(), to);
}

TEST(SentenceReader, ASentenceThatIsNotItsPlanIsTold) {
    // The newcomer's: "...: ask the superuser to add this user to group
    // 64911 (usermod -aG 64911 64904), ...; ...: ask 64901 for write
    // permission (chmod g+w /srv/lab), ...".
    const Case c = cases().front();
    const Plan plan = remedied(c.facts);
    const conf::Worded words = conf::worded(c.facts, plan, c.facts.file->path);
    const std::string said = words.sentence;
    ASSERT_NE(said.find("ask 64901 for write permission (chmod g+w /srv/lab)"), std::string::npos) << said;
    struct Doctored {
        std::string name;
        std::string sentence;
    };
    const std::string chmod = "ask 64901 for write permission (chmod g+w /srv/lab)";
    const std::vector<Doctored> doctored{
        {"the step's actor left out", replaced(said, chmod, "give write permission (chmod g+w /srv/lab)")},
        {"another actor", replaced(said, chmod, "ask 64902 for write permission (chmod g+w /srv/lab)")},
        {"a place by a path only the writer reaches",
         replaced(said, chmod, "ask 64901 for write permission (chmod g+w /home/sam/lab)")},
        {"words that ask other rights than the command gives",
         replaced(said, chmod, "ask 64901 for read permission (chmod g+w /srv/lab)")},
        {"a command giving the others more", replaced(said, chmod, "ask 64901 for write permission (chmod o+w /srv/lab)")},
        {"a step left out", replaced(said, ": " + chmod, ": log in again (this user's groups have changed)")},
        {"no command", replaced(said, chmod, "ask 64901 for write permission")},
    };
    for (const Doctored& d : doctored) {
        ASSERT_NE(d.sentence, said) << d.name;
        const conf::Reading reading = conf::read_back(d.sentence, c.facts, {});
        EXPECT_NE(conf::not_the_plan(words, plan, reading), "") << d.name << ": " << d.sentence;
    }
    // A chgrp without -h, which changes whatever a link put at its place
    // leads to, is no step the reader takes.
    {
        const Case member = cases()[2];
        const Plan p = remedied(member.facts);
        const conf::Worded w = conf::worded(member.facts, p, member.facts.file->path);
        const std::string following = replaced(w.sentence, "(chgrp -h ", "(chgrp ");
        ASSERT_NE(following, w.sentence) << w.sentence;
        EXPECT_EQ(conf::not_the_plan(w, p, conf::read_back(w.sentence, member.facts, {})), "") << w.sentence;
        EXPECT_NE(conf::not_the_plan(w, p, conf::read_back(following, member.facts, {})), "") << following;
    }
    // The steps said in another order than the sentence reads.
    conf::Worded swapped = words;
    std::reverse(swapped.steps.begin(), swapped.steps.end());
    ASSERT_NE(swapped.steps, words.steps);
    EXPECT_NE(conf::not_the_plan(swapped, plan, conf::read_back(said, c.facts, {})), "");
}

TEST(SentenceReader, ACopyIsReadOnlyWhereItIsMadeFreshBesideThePlaceItReplaces) {
    Case c = cases()[5];
    ASSERT_EQ(c.name, "a plate of two names");
    const Plan plan = remedied(c.facts);
    const conf::Worded words = conf::worded(c.facts, plan, c.facts.file->path);
    const std::string copy = "t=$(mktemp -- /srv/lab/.p.toml.XXXXXX) && cp -a -T --remove-destination -- "
                             "/srv/lab/p.toml \"$t\" && mv -f -T -- \"$t\" /srv/lab/p.toml || (rm -f -- \"$t\" && false)";
    ASSERT_NE(words.sentence.find("make it a file of its own (" + copy + ")"), std::string::npos) << words.sentence;
    const conf::Reading reading = conf::read_back(words.sentence, c.facts, {});
    ASSERT_EQ(conf::not_the_plan(words, plan, reading), "") << words.sentence;
    ASSERT_EQ(reading.steps.size(), 1U);
    EXPECT_EQ(reading.steps.front().printed, copy);
    // Copies that name what they do not own, or miss what they replace.
    const std::vector<std::pair<std::string, std::string>> doctored{
        {"a fixed name", "cp -a /srv/lab/p.toml /srv/lab/p.toml.copy && mv /srv/lab/p.toml.copy /srv/lab/p.toml"},
        {"made in another folder", replaced(copy, "mktemp -- /srv/lab/.p", "mktemp -- /tmp/.p")},
        {"a guessable name", replaced(copy, ".XXXXXX", ".copy")},
        {"a copy that may write through a link", replaced(copy, " --remove-destination", "")},
        {"a copy that may land in a folder", replaced(copy, "cp -a -T", "cp -a")},
        {"moved over another place", replaced(copy, "\" /srv/lab/p.toml ||", "\" /srv/lab/q.toml ||")},
        {"its copy left behind where it fails", replaced(copy, " || (rm -f -- \"$t\" && false)", "")},
        {"a failure the removal's success hides", replaced(copy, " || (rm -f -- \"$t\" && false)", " || rm -f -- \"$t\"")},
        {"a failure the removal's failure hides", replaced(copy, " || (rm -f -- \"$t\" && false)", " || ! rm -f -- \"$t\"")},
    };
    for (const auto& [name, command] : doctored) {
        ASSERT_NE(command, copy) << name;
        const std::string sentence = replaced(words.sentence, copy, command);
        EXPECT_NE(conf::not_the_plan(words, plan, conf::read_back(sentence, c.facts, {})), "") << name << ": " << sentence;
    }
}

TEST(SentenceReader, ACopyOfAFileWhoseNameLeavesNoRoomForTheTemplateIsMadeUnderAShorterName) {
    // A name's longest is 255 bytes (NAME_MAX); the template adds 8 (a dot
    // before, ".XXXXXX" after), so a name past 247 would leave mktemp
    // nothing to make. Names up to 240 are kept, whole.
    for (const auto& [length, template_name] : std::vector<std::pair<std::size_t, std::string>>{
             {240, "." + std::string(240, 'p') + ".XXXXXX"}, {241, ".copy.XXXXXX"}, {255, ".copy.XXXXXX"}}) {
        Case c = cases()[5];
        c.facts.file->path = c.facts.file->real = "/srv/lab/" + std::string(length, 'p');
        const Plan plan = remedied(c.facts);
        const conf::Worded words = conf::worded(c.facts, plan, c.facts.file->path);
        EXPECT_NE(words.sentence.find("(t=$(mktemp -- /srv/lab/" + template_name + ") && cp -a"), std::string::npos)
            << length << ": " << words.sentence;
        EXPECT_EQ(conf::not_the_plan(words, plan, conf::read_back(words.sentence, c.facts, {})), "") << length;
    }
}

TEST(SentenceReader, ACommandLineIsSplitAsAShellSplitsIt) {
    EXPECT_EQ(conf::shell_commands("chmod g+w '/srv/a b/p.toml'"),
              (std::vector<std::vector<std::string>>{{"chmod", "g+w", "/srv/a b/p.toml"}}));
    EXPECT_EQ(conf::shell_commands("cp -a /x '/y'\\''s' && mv /z /x"),
              (std::vector<std::vector<std::string>>{{"cp", "-a", "/x", "/y's"}, {"mv", "/z", "/x"}}));
    EXPECT_EQ(conf::shell_commands(shell_word("/srv/it's; rm -rf /")),
              (std::vector<std::vector<std::string>>{{"/srv/it's; rm -rf /"}}));
    // Bytes that are not UTF-8, as printf makes them, beside quoted text.
    EXPECT_EQ(conf::shell_commands("chmod u+w '/srv/a b'\"$(printf '\\351\\377')\"x/p"),
              (std::vector<std::vector<std::string>>{{"chmod", "u+w", "/srv/a b\xE9\xFFx/p"}}));
    for (const std::string name : {"/srv/caf\xE9/it's", "/srv/\xED\xA0\x80 \\x41\xC0", "-\xFF\xFE"}) {
        EXPECT_EQ(conf::shell_commands("rm " + shell_word(name)),
                  (std::vector<std::vector<std::string>>{{"rm", name.starts_with('-') ? "./" + name : name}}));
    }
    // As printed: each word with its quotes, split at blanks outside them.
    EXPECT_EQ(conf::printed_words("chmod g+w '/srv/a b/p.toml' /srv/x\\ y \"$t\""),
              (std::vector<std::string>{"chmod", "g+w", "'/srv/a b/p.toml'", "/srv/x\\ y", "\"$t\""}));
}

// A model's trace of a remedy that keeps its promise, and the kernel's as
// the same.
struct Traced {
    Facts facts;
    Trace trace;
};

Traced sound() {
    Traced out;
    out.facts = newcomer_facts();
    const Plan plan = remedied(out.facts);
    out.trace = predicted(out.facts, steps_of(plan), Wanted::through);
    return out;
}

TEST(TraceComparison, ADifferencePlantedInEachFieldIsReported) {
    const Traced base = sound();
    ASSERT_EQ(broken(base.trace, Wanted::through), Unsound::none);
    EXPECT_TRUE(conf::differences(base.trace, base.trace).empty());
    const std::size_t lab_folder = 2;
    using Plant = std::function<void(Trace&)>;
    const std::vector<std::pair<std::string, Plant>> plants{
        {"its owner", [&](Trace& t) { t.moments.back().way[lab_folder].holding.owner = ben; }},
        {"its group", [&](Trace& t) { t.moments.back().way[lab_folder].holding.group = crew; }},
        {"its mode", [&](Trace& t) { t.moments.back().way[lab_folder].holding.mode &= ~static_cast<mode_t>(S_ISGID); }},
        {"its ACL", [&](Trace& t) {
             t.moments.back().file->holding.acl = acl_bytes({{acl_tag::owner, 6, 0}, {acl_tag::group, 6, 0},
                                                              {acl_tag::other, 4, 0}});
         }},
        {"its flags", [&](Trace& t) { t.moments.back().way[lab_folder].flags = FS_APPEND_FL; }},
        {"file", [&](Trace& t) { t.moments.back().file.reset(); }},
        {"its names", [&](Trace& t) { t.moments.back().names = 2; }},
        {"the writer's groups", [&](Trace& t) { t.moments.back().writer.groups = {sam}; }},
        {"party 0", [&](Trace& t) { t.access.back()[0][lab_folder] ^= 2U; }},
        {"party 1", [&](Trace& t) { t.access.front()[1][lab_folder] ^= 4U; }},
        {"the save", [&](Trace& t) { t.saved = false; }},
        {"after the save", [&](Trace& t) { (*t.after_save)[1].back() ^= 2U; }},
        {"steps", [&](Trace& t) {
             t.moments.pop_back();
             t.access.pop_back();
         }},
    };
    for (const auto& [field, plant] : plants) {
        Trace kernel = base.trace;
        plant(kernel);
        const std::vector<std::string> found = conf::differences(base.trace, kernel);
        ASSERT_FALSE(found.empty()) << field << " planted, not reported";
        EXPECT_NE(found.front().find(field), std::string::npos) << field << " planted, reported as: " << found.front();
    }
}

// What ana keeps beside the plate: her earlier copy of it, at a name a copy
// could take.
Beside kept_copy() {
    Beside e;
    e.path = "/srv/lab/p.toml.copy";
    e.inode = 4711;
    e.digest = "content-0123456789abcdef";
    e.holding = {ana, lab, 0640, std::nullopt};
    return e;
}

TEST(Promise, AnEntryBesideAPlaceChangedInEachFieldIsCaught) {
    const Traced base = sound();
    Trace kept = base.trace;
    // Beside the plate: ana's copy, and ben's link to a private file of hers.
    Beside link = kept_copy();
    link.path = "/srv/lab/p.toml.orig";
    link.inode = 4712;
    link.digest = "content-fedcba9876543210";
    link.holding = {ben, ben, 0777, std::nullopt};
    kept.beside_before = {kept_copy(), link};
    kept.beside_after = kept.beside_before;
    ASSERT_EQ(broken(kept, Wanted::through), Unsound::none);
    using Plant = std::function<void(Beside&)>;
    const std::vector<std::pair<std::string, Plant>> plants{
        {"its inode (replaced)", [](Beside& e) { e.inode += 1; }},
        {"its content (written, or written through)", [](Beside& e) { e.digest = "content-0000000000000000"; }},
        {"its owner", [](Beside& e) { e.holding.owner = sam; }},
        {"its group", [](Beside& e) { e.holding.group = crew; }},
        {"its mode", [](Beside& e) { e.holding.mode = 0644; }},
        {"its ACL", [](Beside& e) {
             e.holding.acl = acl_bytes({{acl_tag::owner, 6, 0}, {acl_tag::group, 4, 0}, {acl_tag::other, 0, 0}});
         }},
        {"its flags", [](Beside& e) { e.flags = FS_APPEND_FL; }},
        {"its name (moved away)", [](Beside& e) { e.path += "~"; }},
    };
    for (std::size_t which = 0; which < 2; ++which) {
        for (const auto& [field, plant] : plants) {
            Trace t = kept;
            plant(t.beside_after[which]);
            EXPECT_EQ(broken(t, Wanted::through), Unsound::beside_changed) << field << " of entry " << which;
            EXPECT_EQ(broken(t, Wanted::through, Promise{}.without(Clause::nothing_else_changes)), Unsound::none) << field;
        }
    }
    // Removed, or one made and left behind (a copy's temporary name).
    Trace removed = kept;
    removed.beside_after.pop_back();
    EXPECT_EQ(broken(removed, Wanted::through), Unsound::beside_changed);
    Trace made = kept;
    Beside left = kept_copy();
    left.path = "/srv/lab/.p.toml.Ab12Cd";
    made.beside_after.push_back(left);
    EXPECT_EQ(broken(made, Wanted::through), Unsound::beside_changed);
    // The places the steps name may change: the plate replaced by a copy,
    // by its path or by the kernel's.
    ASSERT_TRUE(std::any_of(kept.steps.begin(), kept.steps.end(), [](const Step& s) { return s.at == the_file; }));
    for (const std::string& path : {base.facts.file->path, std::string("/srv/lab/./p.toml")}) {
        Trace named = kept;
        named.moments.front().file->real = base.facts.file->path;
        named.moments.front().file->path = path;
        Beside plate = kept_copy();
        plate.path = base.facts.file->path;
        named.beside_before.push_back(plate);
        plate.inode += 1;
        plate.digest = "content-1111111111111111";
        named.beside_after.push_back(plate);
        EXPECT_EQ(broken(named, Wanted::through), Unsound::none) << path;
    }
    // Another name of the plate (a hard link) is the plate: a step on it
    // changes both. But a name made since is new, whatever inode it has.
    {
        Trace linked = kept;
        Beside plate = kept_copy();
        plate.path = base.facts.file->path;
        plate.inode = 99;
        Beside other = plate;
        other.path = "/srv/second-name";
        linked.beside_before.insert(linked.beside_before.end(), {plate, other});
        plate.holding.mode = other.holding.mode = 0664;
        linked.beside_after.insert(linked.beside_after.end(), {plate, other});
        EXPECT_EQ(broken(linked, Wanted::through), Unsound::none);
        Beside reused = other;
        reused.path = "/srv/lab/.p.toml.Ab12Cd";
        linked.beside_after.push_back(reused);
        EXPECT_EQ(broken(linked, Wanted::through), Unsound::beside_changed);
    }
    // But not a place the facts hold that no step acts on.
    Trace above = kept;
    Beside folder = kept_copy();
    folder.path = above.moments.front().way[1].path;
    above.beside_before.push_back(folder);
    folder.holding.mode = 0777;
    above.beside_after.push_back(folder);
    ASSERT_TRUE(std::none_of(kept.steps.begin(), kept.steps.end(), [](const Step& s) { return s.at == 1; }));
    EXPECT_EQ(broken(above, Wanted::through), Unsound::beside_changed);
}

TEST(Promise, EachClauseAloneCatchesTheTraceDoctoredToBreakIt) {
    const Traced base = sound();
    const std::size_t lab_folder = 2;
    struct Doctored {
        Clause clause;
        Unsound named;
        std::function<void(Trace&)> doctor;
    };
    const std::vector<Doctored> table{
        // A set-group-ID bit dropped on the folder: the lab's later files
        // would not take its group.
        {Clause::set_ids_kept, Unsound::set_id_dropped,
         [&](Trace& t) { t.moments.back().way[lab_folder].holding.mode &= ~static_cast<mode_t>(S_ISGID); }},
        // The folder's owner's chmod g+w whose bit the kernel left off.
        {Clause::each_step_does_what_it_says, Unsound::step_missed,
         [&](Trace& t) {
             for (std::size_t k = 0; k < t.steps.size(); ++k) {
                 if (t.steps[k].kind == Step::Kind::add_bits) {
                     for (std::size_t m = k + 1; m < t.moments.size(); ++m) {
                         place_at(t.moments[m], t.steps[k].at).holding.mode &= ~static_cast<mode_t>(S_IWGRP);
                     }
                 }
             }
         }},
        // The writer joins a group below the first users' group.
        {Clause::groups_shared, Unsound::group_not_shared,
         [&](Trace& t) {
             for (std::size_t k = 0; k < t.steps.size(); ++k) {
                 if (t.steps[k].kind != Step::Kind::join) continue;
                 t.steps[k].group = users;
                 for (std::size_t m = k + 1; m < t.moments.size(); ++m) t.moments[m].writer.groups.push_back(users);
             }
         }},
        {Clause::let_through, Unsound::still_refused, [&](Trace& t) { t.saved = false; }},
        // A colleague loses her read of the folder, before the save and after.
        {Clause::nobody_loses, Unsound::access_changed,
         [&](Trace& t) {
             t.access.back()[1][lab_folder] &= ~4U;
             (*t.after_save)[1][lab_folder] &= ~4U;
         }},
        // One of the others is given write on the plate.
        {Clause::gains_only_opened, Unsound::access_changed,
         [&](Trace& t) {
             t.access.back().back().back() |= 2U;
             t.after_save->back().back() |= 2U;
         }},
        {Clause::the_save_changes_nothing, Unsound::access_changed,
         [&](Trace& t) { (*t.after_save)[1][lab_folder] ^= 4U; }},
        // A copy its owner kept beside the plate, consumed by the steps.
        {Clause::nothing_else_changes, Unsound::beside_changed,
         [&](Trace& t) { t.beside_before.push_back(kept_copy()); }},
        // /srv open to every account all along: anyone may put a link where
        // the lab's folder is before its owner's chmod.
        {Clause::commands_closed, Unsound::link_followed,
         [&](Trace& t) {
             for (Facts& moment : t.moments) moment.way[1].holding.mode = 0777;
         }},
    };
    for (const Doctored& d : table) {
        Trace trace = base.trace;
        d.doctor(trace);
        const int clause = static_cast<int>(d.clause);
        EXPECT_EQ(broken(trace, Wanted::through), d.named) << "clause " << clause;
        EXPECT_EQ(broken(trace, Wanted::through, Promise{}.without(d.clause)), Unsound::none)
            << "clause " << clause << " left out, something else still catches it";
    }
}

// Each set-ID bit, on each folder of the way and on the file, kept through
// the steps but gone at their end: the clause names it, wherever it was.
TEST(Promise, ASetIdBitDroppedOnTheFileOrAnyFolderIsCaught) {
    const Traced base = sound();
    ASSERT_TRUE(base.trace.moments.front().file);
    const std::size_t folders = base.trace.moments.front().way.size();
    ASSERT_EQ(folders, 3U);
    for (std::size_t k = 0; k <= folders; ++k) {
        const bool file = k == folders;
        const std::string where = file ? "the file" : "folder " + std::to_string(k);
        for (const mode_t bit : {static_cast<mode_t>(S_ISUID), static_cast<mode_t>(S_ISGID)}) {
            const auto mode_in = [&](Facts& moment) -> mode_t& {
                return file ? moment.file->holding.mode : moment.way[k].holding.mode;
            };
            Trace kept = base.trace;
            for (Facts& moment : kept.moments) mode_in(moment) |= bit;
            EXPECT_EQ(broken(kept, Wanted::through), Unsound::none) << where << ", bit " << std::oct << bit;
            Trace dropped = kept;
            mode_in(dropped.moments.back()) &= ~bit;
            EXPECT_EQ(broken(dropped, Wanted::through), Unsound::set_id_dropped) << where << ", bit " << std::oct << bit;
            EXPECT_EQ(broken(dropped, Wanted::through, Promise{}.without(Clause::set_ids_kept)), Unsound::none)
                << where << ", bit " << std::oct << bit << ": something else catches it";
        }
    }
}

// A folder opened to a group (its group's bits added, an entry for the
// group, a change to the group) lets the group's members through to what
// lies below it too: what they gain there, and on the file, is no broken
// promise; what one of no group opened gains would be.
TEST(Promise, AGroupsOpeningGivesItsMembersWhatLiesBelowIt) {
    struct Row {
        std::string name;
        At at;
        Step step;
        gid_t group_before;
    };
    const auto step_at = [](Step::Kind kind, At at) {
        Step s;
        s.kind = kind;
        s.actor = ana;
        s.at = at;
        return s;
    };
    std::vector<Row> rows;
    for (const At at : {At{1}, At{2}}) {
        Step bits = step_at(Step::Kind::add_bits, at);
        bits.bits = S_IRGRP | S_IXGRP;
        rows.push_back({"the group's bits", at, bits, lab});
        Step entry = step_at(Step::Kind::add_entry, at);
        entry.for_group = true;
        entry.group = lab;
        entry.bits = 5;
        rows.push_back({"an entry for the group", at, entry, lab});
        Step group = step_at(Step::Kind::change_group, at);
        group.group = lab;
        rows.push_back({"a change to the group", at, group, ana});
    }
    for (const Row& row : rows) {
        const std::string name = row.name + " at folder " + std::to_string(row.at);
        // /, /srv, /srv/lab, /srv/lab/x and x's plate, the lab's members'
        // below the folder closed to them (0700, or 0750 of ana's own group),
        // where sam, of no group, saves.
        Facts facts = lab_facts(0, lab, 0775, {sam, {sam}});
        facts.way.push_back(folder_at("/srv/lab/x", ana, lab, 0770));
        facts.file = file_of(ana, lab, 0660);
        facts.file->path = facts.file->real = "/srv/lab/x/p.toml";
        // The group a folder is given is one the folder above shares.
        facts.way[row.at - 1].holding.group = lab;
        facts.way[row.at].holding = {ana, row.group_before, row.group_before == lab ? mode_t{0700} : mode_t{0750},
                                     std::nullopt};
        const Trace trace = predicted(facts, {row.step}, Wanted::unharmed);
        ASSERT_EQ(trace.moments.size(), 2U) << name << ": the step was not taken";
        // ben, of the lab, is let through to every place below the folder opened.
        const auto ben_at = std::find_if(trace.parties.begin(), trace.parties.end(),
                                         [](const Someone& s) { return s.uid == ben; });
        ASSERT_NE(ben_at, trace.parties.end()) << name;
        const auto party = static_cast<std::size_t>(ben_at - trace.parties.begin());
        for (std::size_t k = row.at + 1; k < trace.access.back()[party].size(); ++k) {
            EXPECT_NE(trace.access.back()[party][k] & ~trace.access.front()[party][k] & 7U, 0U)
                << name << ": ben gains nothing at place " << k;
        }
        EXPECT_EQ(broken(trace, Wanted::unharmed), Unsound::none) << name;
        // The same gains by one of no group the step opens are caught.
        Trace stranger = trace;
        stranger.parties[party].groups = {ben};
        EXPECT_EQ(broken(stranger, Wanted::unharmed), Unsound::access_changed) << name;
    }
}

// Who may put a link of its own at a place, as the kernel's rename and
// unlink answer (fs/namei.c, may_delete: a flagged entry refused to all,
// the folder's write and search, the sticky folder's owners): /srv/lab
// and its plate as each row has them, asked of each account and of the
// superuser. The conformance test asks the kernel itself the same of every
// universe.
TEST(Replacing, WhoMayPutALinkAtAPlace) {
    struct Row {
        std::string name;
        uid_t folder_owner;
        mode_t folder_mode;
        int folder_flags;
        uid_t plate_owner;
        int plate_flags;
        mode_t srv_mode;
        std::vector<uid_t> may;  // of ana, ben, sam and the superuser
    };
    const std::vector<Row> rows{
        {"ana's own 0755 folder", ana, 0755, 0, ana, 0, 0755, {ana, 0}},
        {"the lab's 2775 folder", ana, 02775, 0, ana, 0, 0755, {ana, ben, 0}},
        {"an 0777 folder of the superuser's", 0, 0777, 0, ana, 0, 0755, {ana, ben, sam, 0}},
        {"a 1777 folder of the superuser's: the plate's owner", 0, 01777, 0, ana, 0, 0755, {ana, 0}},
        {"a 1777 folder of ben's: the folder's owner too", ben, 01777, 0, ana, 0, 0755, {ana, ben, 0}},
        {"a 1777 folder of ben's, ben's plate", ben, 01777, 0, ben, 0, 0755, {ben, 0}},
        {"an 0777 folder below a /srv closed to all but the superuser", 0, 0777, 0, ana, 0, 0700, {0}},
        {"an append-only 0777 folder", 0, 0777, FS_APPEND_FL, ana, 0, 0755, {}},
        {"an immutable 0777 folder", 0, 0777, FS_IMMUTABLE_FL, ana, 0, 0755, {}},
        {"an append-only plate in an 0777 folder", 0, 0777, 0, ana, FS_APPEND_FL, 0755, {}},
        {"an immutable plate in an 0777 folder", 0, 0777, 0, ana, FS_IMMUTABLE_FL, 0755, {}},
    };
    for (const Row& row : rows) {
        Facts facts = lab_facts(row.folder_owner, lab, row.folder_mode, {sam, {sam}});
        facts.way[1].holding.mode = row.srv_mode;
        facts.folder().flags = row.folder_flags;
        facts.file = file_of(row.plate_owner, lab, 0644);
        facts.file->flags = row.plate_flags;
        for (const Someone& who : {Someone{ana, {ana, lab, crew}}, Someone{ben, {ben, lab}}, Someone{sam, {sam}},
                                   Someone{0, {0}}}) {
            const bool expected = std::find(row.may.begin(), row.may.end(), who.uid) != row.may.end();
            EXPECT_EQ(may_replace(who, facts, the_file), expected) << row.name << ", the plate, by " << who.uid;
        }
        // The folder itself stands in /srv, which only the superuser writes
        // (where the folder is not flagged itself); the root, in nothing.
        EXPECT_EQ(may_replace({0, {0}}, facts, last_folder(facts)), row.folder_flags == 0) << row.name;
        EXPECT_EQ(may_replace({ana, {ana}}, facts, last_folder(facts)), false) << row.name;
        EXPECT_EQ(may_replace({0, {0}}, facts, At{0}), false) << row.name;
    }
    // Write and search are one check of the folder: under an ACL, a
    // member of two groups whose entries give one each (the lab's r-x, the
    // crew's rw-) may not, as the kernel's ACL check grants only what one
    // matching entry grants whole; the crew's rwx would.
    for (const unsigned crews : {6U, 7U}) {
        Facts facts = lab_facts(ana, lab, 0770, {sam, {sam, lab, crew}});
        facts.folder().holding.acl = Acl::of({{acl_tag::owner, 7, 0}, {acl_tag::group, 5, 0},
                                              {acl_tag::named_group, static_cast<std::uint16_t>(crews), crew},
                                              {acl_tag::mask, 7, 0}, {acl_tag::other, 0, 0}});
        facts.file = file_of(ana, lab, 0644);
        EXPECT_EQ(may_replace({sam, {sam, lab, crew}}, facts, the_file), crews == 7) << "the crew's entry " << crews;
    }
}

// A command that acts through a link at its place (chmod, setfacl -m) is
// part of a remedy only where no one but its actor may put a link there;
// chgrp -h, chattr and rm act on the entry itself. Each row one step by
// the plate's owner (or the superuser) on the plate, as the promise judges
// its trace.
TEST(Promise, ACommandFollowingALinkIsTakenOnlyWhereNoOneButItsActorMayPutOneThere) {
    struct Row {
        std::string name;
        uid_t folder_owner;
        mode_t folder_mode;
        uid_t plate_owner;
        Step step;
        Unsound expected;
    };
    const Step chmod_uw{Step::Kind::add_bits, ana, the_file, S_IWUSR, 0, 0, false};
    const Step root_chmod_uw{Step::Kind::add_bits, 0, the_file, S_IWUSR, 0, 0, false};
    const Step setfacl_ben{Step::Kind::add_entry, ana, the_file, 4, 0, ben, false};
    const Step chgrp_lab{Step::Kind::change_group, ana, the_file, 0, lab, 0, false};
    const std::vector<Row> rows{
        {"ana's chmod in her own 0755 folder: she alone may", ana, 0755, ana, chmod_uw, Unsound::none},
        {"ana's chmod in the lab's 2775 folder: ben may", ana, 02775, ana, chmod_uw, Unsound::link_followed},
        {"ana's setfacl in the lab's 2775 folder: ben may", ana, 02775, ana, setfacl_ben, Unsound::link_followed},
        {"ana's chgrp -h in the lab's 2775 folder", ana, 02775, ana, chgrp_lab, Unsound::none},
        {"ana's chmod in a 1777 folder of the superuser's", 0, 01777, ana, chmod_uw, Unsound::none},
        {"ana's chmod in a 1777 folder of ben's: its owner may", ben, 01777, ana, chmod_uw, Unsound::link_followed},
        {"the superuser's chmod of ben's plate in a 1777 folder: ben may", 0, 01777, ben, root_chmod_uw,
         Unsound::link_followed},
        {"the superuser's chmod in an 0755 folder of the superuser's", 0, 0755, ben, root_chmod_uw, Unsound::none},
        {"ana's chmod in a 0777 folder: the others may", 0, 0777, ana, chmod_uw, Unsound::link_followed},
    };
    for (const Row& row : rows) {
        // The plate's owner saves: what its step gives it, it may be given.
        const Someone writer = row.plate_owner == ana ? Someone{ana, {ana, lab, crew}} : Someone{ben, {ben, lab}};
        Facts facts = lab_facts(row.folder_owner, lab, row.folder_mode, writer);
        // Of the crew, which ana may give the lab instead.
        facts.file = file_of(row.plate_owner, crew, 0444);
        const Trace trace = predicted(facts, {row.step}, Wanted::unharmed);
        ASSERT_EQ(trace.moments.size(), 2U) << row.name << ": the step was not taken";
        EXPECT_EQ(broken(trace, Wanted::unharmed), row.expected) << row.name;
        EXPECT_EQ(broken(trace, Wanted::unharmed, Promise{}.without(Clause::commands_closed)), Unsound::none)
            << row.name << ": without the clause, something else catches it";
    }
    // ben, saving, was added to the crew since he logged in: he may log in
    // again before ana's step, then reach the crew's /srv/lab and write the
    // lab's x in it, where her plate is; no one of either group alone may.
    Facts facts = lab_facts(0, crew, 0750, {ben, {ben, lab}});
    facts.at_login = {ben, lab, crew};
    facts.way.push_back(folder_at("/srv/lab/x", 0, lab, 0730));
    facts.file = file_of(ana, lab, 0444);
    facts.file->path = facts.file->real = "/srv/lab/x/p.toml";
    const Trace trace = predicted(facts, {{Step::Kind::add_bits, ana, the_file, S_IXGRP, 0, 0, false}}, Wanted::unharmed);
    ASSERT_EQ(trace.moments.size(), 2U) << "ana's chmod was not taken";
    EXPECT_EQ(broken(trace, Wanted::unharmed), Unsound::link_followed);
    EXPECT_EQ(broken(trace, Wanted::unharmed, Promise{}.without(Clause::commands_closed)), Unsound::none);
}

// A folder on the way to a step's place that another may rename aside, and
// put a link (or a folder of its own) in its stead, sends every command
// naming the place below it elsewhere, whether or not the command follows
// a link at the place itself: ana's folder in /srv/lab, holding her plate,
// and each kind of step that names a place taken on the plate, by the
// plate's owner (who saves) or the superuser.
TEST(Promise, ACommandIsTakenOnlyWhereNoOneButItsActorMayReplaceAFolderOnItsWay) {
    struct Top {
        std::string name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        int flags;
        bool others_may;
        bool ana_may;  // ana, who may put a link where her folder is before another's step
    };
    const std::vector<Top> tops{
        {"the lab's 2770 /srv/lab: every member may rename ana's folder", 0, lab, 02770, 0, true, true},
        {"the lab's 3770 /srv/lab: sticky, ana's folder hers to rename", 0, lab, 03770, 0, false, true},
        {"ben's 1777 /srv/lab: sticky, but its owner may", ben, lab, 01777, 0, true, true},
        {"the superuser's 0755 /srv/lab", 0, 0, 0755, 0, false, false},
        {"the lab's 2770 /srv/lab, append-only", 0, lab, 02770, FS_APPEND_FL, false, false},
        {"the lab's 2770 /srv/lab, immutable", 0, lab, 02770, FS_IMMUTABLE_FL, false, false},
        {"the superuser's 0752 /srv/lab of ana's group: the others may write it, not search it", 0, ana, 0752, 0,
         false, false},
    };
    struct Kind {
        std::string name;
        Step step;
        int plate_flags;
    };
    const std::vector<Kind> kinds{
        {"ana's chmod", {Step::Kind::add_bits, ana, the_file, S_IWUSR, 0, 0, false}, 0},
        {"ana's setfacl -m", {Step::Kind::add_entry, ana, the_file, 4, 0, ben, false}, 0},
        {"ana's chgrp -h", {Step::Kind::change_group, ana, the_file, 0, lab, 0, false}, 0},
        {"the superuser's chattr -i", {Step::Kind::clear_flags, 0, the_file, 0, 0, 0, false}, FS_IMMUTABLE_FL},
        {"ana's rm", {Step::Kind::remove, ana, the_file, 0, 0, 0, false}, 0},
        {"ana's own copy", {Step::Kind::copy_apart, ana, the_file, 0, 0, 0, false}, 0},
    };
    const auto facts_with = [](const Top& top, int plate_flags) {
        Facts facts = lab_facts(top.owner, top.group, top.mode, {ana, {ana, lab, crew}});
        facts.way.back().flags = top.flags;
        facts.way.back().flags_known = true;
        facts.way.push_back(folder_at("/srv/lab/ana", ana, lab, 02755));
        facts.file = file_of(ana, crew, 0444);
        facts.file->path = facts.file->real = "/srv/lab/ana/p.toml";
        facts.file->flags = plate_flags;
        facts.file->flags_known = true;
        // A second name, which the copy is there to part it from.
        facts.names = 2;
        return facts;
    };
    long judged = 0;
    for (const Top& top : tops) {
        for (const Kind& kind : kinds) {
            const Facts facts = facts_with(top, kind.plate_flags);
            const Trace trace = predicted(facts, {kind.step}, Wanted::unharmed);
            ASSERT_EQ(trace.moments.size(), 2U) << kind.name << ", " << top.name << ": the step was not taken";
            ++judged;
            const bool may = top.others_may || (kind.step.actor != ana && top.ana_may);
            EXPECT_EQ(broken(trace, Wanted::unharmed), may ? Unsound::link_followed : Unsound::none)
                << kind.name << ", " << top.name;
            EXPECT_EQ(broken(trace, Wanted::unharmed, Promise{}.without(Clause::commands_closed)), Unsound::none)
                << kind.name << ", " << top.name << ": without the clause, something else catches it";
        }
    }
    EXPECT_EQ(judged, static_cast<long>(tops.size() * kinds.size()));
    // The folder that may be replaced far above a way 600 folders deep:
    // whichever folder of the way it is, the command is not closed.
    for (const bool replaceable : {true, false}) {
        Facts facts = facts_with(tops[replaceable ? 0 : 3], 0);
        for (int k = 0; k < 600; ++k) {
            const std::string path = facts.way.back().path + "/d";
            facts.way.push_back(folder_at(path, ana, lab, 0755));
        }
        facts.file->path = facts.file->real = facts.way.back().path + "/p.toml";
        const Trace trace = predicted(facts, {kinds[2].step}, Wanted::unharmed);
        ASSERT_EQ(trace.moments.size(), 2U) << "the deep way's chgrp -h was not taken";
        EXPECT_EQ(broken(trace, Wanted::unharmed), replaceable ? Unsound::link_followed : Unsound::none) << "the deep way";
    }
    // ben, saving, was added to the crew since he logged in: he may log in
    // again, then reach the crew's /srv/lab and rename what the lab's x
    // holds, ana's folder; no one of either group alone may.
    Facts facts = lab_facts(0, crew, 0750, {ben, {ben, lab}});
    facts.at_login = {ben, lab, crew};
    facts.way.push_back(folder_at("/srv/lab/x", 0, lab, 0770));
    facts.way.push_back(folder_at("/srv/lab/x/ana", ana, lab, 02755));
    facts.file = file_of(ana, ana, 0444);
    facts.file->path = facts.file->real = "/srv/lab/x/ana/p.toml";
    const Trace trace = predicted(facts, {kinds[2].step}, Wanted::unharmed);
    ASSERT_EQ(trace.moments.size(), 2U) << "ana's chgrp -h was not taken";
    EXPECT_EQ(broken(trace, Wanted::unharmed), Unsound::link_followed) << "ben as he would log in again";
    // Not added to the crew, ben (as the lab's members alone) may write x
    // by its bits but never reaches it.
    facts.at_login = {ben, lab};
    const Trace unreached = predicted(facts, {kinds[2].step}, Wanted::unharmed);
    ASSERT_EQ(unreached.moments.size(), 2U) << "ana's chgrp -h was not taken";
    EXPECT_EQ(broken(unreached, Wanted::unharmed), Unsound::none) << "the lab's members, who never reach x";
}


// The superuser, saving, may put a link anywhere on the way to another's
// step, but what a command it redirected would do, it may do itself: it is
// no party to the closed way, neither as it is nor as it would log in
// again. Its save over another's plate in a drop folder is let through by
// that plate's owner's removal, which the search finds and the promise
// passes, the plain way and the kept one alike; where another may put a
// link on that way, the same removal is no step, and the plate's owner's
// own save is asked instead. Each row a save of the superuser's: the plan
// the search finds, and the verdict on the owner's rm.
TEST(Promise, TheSuperuserSavingIsNoPartyToTheClosedWay) {
    const Someone root{0, {0}};
    const Step ben_removes{Step::Kind::remove, ben, the_file, 0, 0, 0, false};
    const Step sam_removes{Step::Kind::remove, sam, the_file, 0, 0, 0, false};
    const Step bens_save{Step::Kind::save_instead, ben, the_file, 0, 0, 0, false};
    struct Row {
        std::string name;
        uid_t folder_owner;
        uid_t plate_owner;
        mode_t srv_mode;  // of /srv, the superuser's
        uid_t srv_owner;
        std::vector<Step> found;
        Step removal;
        Unsound removal_is;
    };
    const std::vector<Row> rows{
        {"ben's plate in the superuser's 1777 /srv/lab", 0, ben, 0755, 0, {ben_removes}, ben_removes, Unsound::none},
        {"sam's plate in ben's 1777 /srv/lab", ben, sam, 0755, 0, {sam_removes}, sam_removes, Unsound::none},
        {"ben's plate in the superuser's 1777 /srv/lab, under ana's 1777 /srv: she may rename /srv/lab", 0, ben,
         01777, ana, {bens_save}, ben_removes, Unsound::link_followed},
    };
    for (const Row& row : rows) {
        Facts facts = lab_facts(row.folder_owner, row.folder_owner == 0 ? 0 : lab, 01777, root);
        facts.way[1].holding = {row.srv_owner, 0, row.srv_mode, std::nullopt};
        facts.file = file_of(row.plate_owner, lab, 0644);
        EXPECT_EQ(checked(facts, {row.removal}), row.removal_is) << row.name;
        PlansJudged judge(facts);
        EXPECT_EQ(judge.checked({row.removal}), row.removal_is) << row.name << ", kept";
        EXPECT_EQ(checked(facts, {row.removal}, Wanted::through, Promise{}.without(Clause::commands_closed)),
                  Unsound::none)
            << row.name << ": without the clause, something else catches it";
        for (const bool plainly : {false, true}) {
            const Plan plan = remedied(facts, {}, {}, plainly);
            EXPECT_EQ(plan.met, (std::vector<Met>{{Obstacle::sticky, the_file}})) << row.name;
            EXPECT_TRUE(plan.found) << row.name << (plainly ? ", plainly" : ", kept");
            EXPECT_EQ(steps_of(plan), row.found) << row.name << (plainly ? ", plainly" : ", kept");
        }
    }
}

}  // namespace
}  // namespace tavrolin::core::files
