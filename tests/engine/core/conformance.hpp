#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "core/files/model.hpp"

// The judgement of saves (core/files/model.hpp) held against the kernel
// itself: small universes of users, groups, folders and a file are made for
// real, every step the judgement weighs for them is taken as its actor by the
// command a sentence gives, and after each step what the model predicts
// (taken or refused; each place's owner, group, mode, ACL and flags; each
// party's read, write and search of every folder of the way and of the file)
// is compared with what the kernel answers. The plan found is followed from
// its sentence alone, read back into steps by a reader of the test's own,
// and what the kernel did is judged by the same promise the model's check
// keeps. What is shared by the test (test_files_conformance.cpp), the part
// that makes the universes and asks the kernel (conformance_kernel.cpp,
// conformance_world.cpp, which use the raw system calls), the part that reads
// the facts as a refused save reads them and says the sentence
// (conformance_facts.cpp, under the write path's own rules), and the pure
// parts a test holds without the kernel (conformance_traces.cpp: the
// comparison of two traces and the reading of a sentence).
namespace tavrolin::test_support::conformance {

using core::files::AclEntry;
using core::files::Aim;

// A user of a universe's password database, or (`listed` false) an account
// removed from it whose files are still there.
struct User {
    uid_t uid = 0;
    std::string name;
    gid_t login = 0;
    bool listed = true;
};

// A group entry of a universe's group database, with the users it lists.
struct Group {
    gid_t gid = 0;
    std::string name;
    std::vector<uid_t> members;
};

// The first group number the universes' databases give a group of their
// users' (login.defs' GID_MIN, in the copy of /etc they are shown in): the
// groups below it are the system's.
inline constexpr gid_t universes_gid_min = 64200;

// A folder of a universe's path, or its file. Where `named` or
// `group_entry` is given it has an access ACL: those entries, the owning
// group's entry, and a mask the mode's group bits set (a chmod after the
// setfacl may have narrowed it). `defaults`, for a folder, are the named
// entries of a default ACL made as `setfacl -d -m` makes one;
// `default_owner`, where given, that ACL's entry for the owner of what is
// made there.
struct Spot {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0755;
    std::vector<AclEntry> named;
    std::optional<unsigned> group_entry;
    std::vector<AclEntry> defaults;
    std::optional<unsigned> default_owner;
    int flags = 0;
    bool has_acl() const { return group_entry.has_value() || !named.empty(); }
};

// How a universe's plan is found: by the judgement as it is, or by one the
// test makes worse on purpose, which the kernel's judge must catch: a
// promise without one of its clauses, or facts that take a user's own group
// for the group of the user of its number.
struct Planning {
    core::files::Promise promise;
    bool private_by_number = false;
};

// One universe: its databases, a path of folders below a test folder of the
// superuser's, the file there (or none), and the writer with the groups its
// session has now (its login group first), which may differ from what the
// group database gives it at login.
struct Universe {
    std::string label;
    std::vector<User> users;
    std::vector<Group> groups;
    std::vector<Spot> folders;
    std::optional<Spot> file;
    bool second_name = false;  // the file has another hard name, in the test folder
    // Beside each place, in its folder, at names a command could make (the
    // place's name and ".copy" or ".orig"): a file its owner keeps, and a
    // link owned by another member to a private file of the owner's (the
    // superuser's, where the owner has no account), both kept in the trace
    // a followed sentence is judged on. Which of them is at ".copy".
    bool link_at_copy = true;
    uid_t writer = 0;
    std::vector<gid_t> session;
    Aim aim = Aim::save;
    // For a folder to be made: how many, one inside the other.
    int levels = 1;
    bool ext4 = false;  // made on a loop-mounted ext4, where one can be mounted
    // The writer saves through a link in a home of its own (0700, as
    // Debian makes them) that leads to the first folder: the way it names
    // is one no one else may take.
    bool through_home = false;
    // What each folder's name ends with after its letter: bytes that need
    // not be UTF-8, which a sentence must name as they are.
    std::string odd_bytes;
    Planning planning;
    // A set-up no remedy settles: its refusal says the facts and who decides.
    bool facts_alone = false;
    // Steps of every kind by all sorts of actors, each taken alone on a copy
    // of its own and compared as the answers are, whether or not anyone
    // would weigh them: the kernel's rules of who may take each kind. Their
    // `at` is the index of a folder of `folders`, or the file.
    std::vector<core::files::Step> probes;
};

// What one run compared, and every disagreement in words naming the
// universe, the step, and what the model predicted against what the kernel
// did. `settled[i]`: universe i's plan was found, and the writer's save
// after its steps went through.
struct Report {
    long universes = 0;
    long on_ext4 = 0;
    long read_by_the_writer = 0;   // facts read as the writer, whole
    long read_for_the_writer = 0;  // the writer's own read not whole: read by the superuser
    long candidates = 0;
    long probes = 0;
    long steps = 0;
    long states = 0;       // places whose owner, group, mode, ACL and flags were compared
    long comparisons = 0;  // a party's read, write or search of a place, model against kernel
    long saves = 0;
    long sentences = 0;       // sentences read back into steps and followed
    long sentence_steps = 0;  // steps read from them and compared with the plan's
    // Of those sentences, the ones whose universe has a flag on a place its
    // mode lets every account write (a flag cleared there opens it to all).
    long flagged_open = 0;
    long promises = 0;        // plans whose kernel's trace the promise judged
    long disagreements = 0;
    // Sentences followed on the stock machine (no acl, no attr), and the
    // installs of a package they said first, honoured.
    long stock_sentences = 0;
    long installs = 0;
    // Tries of each account at replacing each place's entry, the kernel's
    // answer compared with the model's (may_replace()); and steps of the
    // plans found taken again with a link swapped in at their place by an
    // account other than their actor, to a private file the step must
    // leave as it was.
    long replacements = 0;
    long swaps = 0;
    // Folders above the place of a step of those plans, each tried by every
    // account other than the step's actor, which where the kernel lets it
    // swaps in a link to a folder of its own holding a place of the
    // actor's alone at the same names, before the step is taken again.
    long swaps_above = 0;
    // Steps of each kind compared, taken and refused alike, by the name
    // step_rules gives the kind.
    std::map<std::string, std::pair<long, long>> kinds;
    std::vector<std::string> told;
    std::vector<std::string> notes;
    std::vector<bool> settled;
    std::string failure;  // where the run itself failed, why
};
inline Report run_failed(std::string why) {
    Report report;
    report.failure = std::move(why);
    return report;
}

// Every universe made and compared in a child of its own mount namespace,
// where the universes' databases are shown over /etc and their folders are
// made on a tmpfs (and a loop-mounted ext4) under `folder`, which the caller
// removes. Run by the superuser only.
Report held_against_the_kernel(const std::vector<Universe>& universes, const std::string& folder);

// The writer as a refused save reads it: its process's user and groups, the
// groups the system gives it at login, and whether the system lists it.
struct WriterSeen {
    core::files::Someone now;
    std::vector<gid_t> at_login;
    bool listed = false;
};
WriterSeen writer_seen();

// The facts of a save into `folder` replacing `file` (none: a new file; an
// empty path: no file at all), read as a refused save reads them, for
// `writer`: `whole` where the way to the folder and the file could be read,
// and whether the kernel's answers for this process agree with them (asked
// as the write path asks, so only meaningful when this process is the
// writer).
struct FactsSeen {
    core::files::Facts facts;
    bool whole = false;
    bool file_seen = false;
    bool kernel_agrees = true;
};
FactsSeen facts_seen(const std::string& folder, const std::string& file, Aim aim, const WriterSeen& writer);

// The sentence a refused save gives for `plan` found on `facts`, refusing
// `member`; and the steps it says, in the order it says them.
struct Worded {
    std::string sentence;
    std::vector<core::files::Step> steps;
};
Worded worded(const core::files::Facts& facts, const core::files::Plan& plan, const std::string& member);
// The command a step is taken by, as the sentences say it.
std::string command_text(const core::files::Facts& facts, const core::files::Step& step);

// ---------------------------------------------------------------------------
// Pure parts, held by tests of their own without the kernel
// (conformance_traces.cpp).

// The names a universe gives its users and groups, and the paths of its
// places: what a reader of a sentence maps its words back to.
struct Names {
    std::map<std::string, uid_t> users;
    std::map<std::string, gid_t> groups;
};

// One step read back from a sentence: the step it names (its kind, actor,
// place, bits, group, user), the commands its words give, each as the words
// a shell reads, and the command line as printed, which is what is run (by
// `sh -c`, as its actor): where one command names several places, its words
// before them and the one place, as printed. None for a login, or a save by
// another (whose folder, where named, is `saved_in`).
struct ReadStep {
    core::files::Step step;
    std::vector<std::vector<std::string>> commands;
    std::string saved_in;
    std::string printed;
};
// A sentence read back into the steps it asks, in the order it asks them,
// by a reader written apart from the code that words them; `failure` says
// what could not be read. Paths are mapped to the places of `facts` by
// their own path or the kernel's.
struct Reading {
    std::vector<ReadStep> steps;
    std::string failure;
    // The packages the superuser is asked to install, each also a step of
    // `steps` (followed by showing its programs again, never by apt-get).
    std::vector<std::string> installs;
};
Reading read_back(const std::string& sentence, const core::files::Facts& facts, const Names& names);
// `text` split as a shell splits a command line into words (blanks, single
// quotes, backslashes, and the "$(printf '\ooo')" that makes bytes that are
// not UTF-8), then at each "&&" into commands.
std::vector<std::vector<std::string>> shell_commands(const std::string& text);
// The words of `text` as printed (quotes and all), split where a shell
// splits them: at blanks outside quotes.
std::vector<std::string> printed_words(const std::string& text);

// Why a sentence read back is not the plan it says: other steps than the
// plan takes, the said steps in another order than the sentence reads, or
// a phrase the reader could not read; empty where it is the plan. A login
// is the writer's whatever place it was weighed for.
std::string not_the_plan(const Worded& words, const core::files::Plan& plan, const Reading& reading);

// Every field in which the kernel's trace differs from the model's, each in
// words naming the moment, the place or party, and both values: each
// place's owner, group, mode, ACL and flags, the file's presence and names,
// the writer's groups, each party's read, write and search of each place
// (over the parties both traces hold), whether the save went through, and
// each party's access after it.
std::vector<std::string> differences(const core::files::Trace& model, const core::files::Trace& kernel);

// Words for a promise the kernel's trace breaks.
std::string unsound_words(core::files::Unsound unsound);

// A mode as ls -n would print its octal (0755), and groups as a set
// ({100,64210}), as the comparisons and the universes' descriptions say
// them.
std::string octal(mode_t mode);
std::string groups_text(std::vector<gid_t> groups);

}  // namespace tavrolin::test_support::conformance
