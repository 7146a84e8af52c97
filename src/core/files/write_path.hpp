#pragma once

// What the sources of the writing of files share: the state one commit holds
// and the helpers more than one of them calls. Where each part lives:
// fork_notes.cpp   descriptors noted for a forked child, and the debug check
//                  that every public call ends with no open-and-note
//                  section left open;
// process.cpp      what a write reads of the process (staging folder, umask,
//                  current folder), interrupts, and the failures tests make;
// reading.cpp      whole files read, locked or not;
// staging.cpp      where a member is staged: its new file, names and owner;
// attributes.cpp   a file's extended attributes and flags;
// rights.cpp       who may read and write a file before and after a
//                  replacement that makes it the writer's;
// judgement/, steps.cpp, candidates.cpp (model.hpp)
//                  a save judged from the facts the kernel reads, each step
//                  a remedy can name as the kernel takes it, and the
//                  remedies weighed;
// refusals.cpp     the facts of a refused save read once, and its reasons
//                  offered only with remedies the judgement passes, over
//                  the whole set;
// remedies.cpp     the words of each reason and remedy, and the one sentence
//                  of a refused set;
// people.cpp       users and groups as the system names them;
// locks_and_turns.cpp  a set's turn among writers, and its folders and files
//                  locked;
// commit.cpp       a set prepared, placed and committed, and what killed
//                  writers left cleared.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/files.hpp"
#include "core/files/calls.hpp"
#include "core/files/model.hpp"

namespace tavrolin::core::files {

namespace fs = std::filesystem;

// Another process (or a temporary file a crash left) may hold a name; the
// exclusive create then moves on to the next. Also the bound of every other
// start-over a changing folder may cause.
inline constexpr int names_tried = 1000;
// Enough for any chain a system resolves itself (Linux stops at 40).
inline constexpr int most_links_followed = 40;
inline constexpr std::size_t chunk_bytes = std::size_t{1} << 20;

// ---------------------------------------------------------------------------
// The debug check (fork_notes.cpp): made first in every public call of the
// writing of files, it asserts as the call ends (without an exception under
// way) that this thread left no open-and-note section open, in which state
// the next fork would wait for ever.
class SectionsClosedAtEnd {
public:
    SectionsClosedAtEnd() = default;
    ~SectionsClosedAtEnd() noexcept(false);
    SectionsClosedAtEnd(const SectionsClosedAtEnd&) = delete;
    SectionsClosedAtEnd& operator=(const SectionsClosedAtEnd&) = delete;

private:
    [[maybe_unused]] int exceptions_ = std::uncaught_exceptions();
};

// The turns among writers (locks_and_turns.cpp) across a fork: held while it
// is made, and emptied in its child, which keeps no other thread.
void turns_before_fork();
void turns_after_fork_in_parent();
void turns_after_fork_in_child();
// How the turns look from this thread, for the tests of what a forked child
// starts with: the places queued, and the number of the last arrival.
std::string turns_seen();
std::string turn_numbers_seen();

// ---------------------------------------------------------------------------
// The process (process.cpp).

bool interrupted();
// A short pause between polls, growing to a twentieth of a second (or to
// `longest`): short enough that Ctrl-C answers at once, long enough to cost
// nothing.
void pause_briefly(int& milliseconds, int longest = 50);
// What new files and folders leave out of their permissions.
mode_t umask_given();
// The staging folder, where the content for a device or a FIFO is held.
std::string staging_folder();

// ---------------------------------------------------------------------------
// Locks (locks_and_turns.cpp).

// Whether a file system keeps no locks (some network ones): its files are
// written and read without them, as before locks were taken.
inline bool no_locks_here(int number) { return number == ENOLCK || number == EOPNOTSUPP; }
// `operation` (LOCK_SH or LOCK_EX) on `file` if nobody holds a lock in its
// way: true when taken, false when busy; the error number on a failure.
std::variant<bool, int> try_lock(Descriptor& file, int operation);
// `operation` on `file`, polled so that the wait stops when the thread's
// interrupt check says so (EINTR). Its caller holds nothing else meanwhile:
// the check may run the interpreter's signal handlers, and a handler that
// writes into the same folder must not wait on its own thread.
// A wait that marked its folder polls every few milliseconds: the writers
// it marked it for let it have the folder for that long only.
std::optional<int> take_lock(Descriptor& file, int operation, int longest_pause = 50);
// A temporary file locked by its writer from the moment it is
// made until it is renamed or removed, wherever that writer runs (another
// PID namespace, another host sharing the folder): only one nobody holds is
// left over. A file system that keeps no locks leaves it unlocked, and its
// temporaries are then never cleared.
std::optional<int> lock_as_live(Descriptor& file);

// ---------------------------------------------------------------------------
// Names and places (staging.cpp).

std::string folder_of(const std::string& path);
// The last name of `path`, and the path of `name` in `folder`.
std::string name_of(const std::string& path);
std::string path_in(const std::string& folder, const std::string& name);
// The path a write through `path` lands on: links followed to their last
// target, which need not exist yet. A link in a folder with the sticky bit
// is followed only where it is this user's or the folder owner's, as the
// kernel's own rule for such folders has it, whatever the folder's mode or
// the system's setting: any other is refused in words.
std::variant<std::string, SetFault> final_target(const std::string& path);
// The refusal final_target gives `link` (of status `info`) in the folder of
// status `holder`, where that rule keeps this user from following it.
std::optional<SetFault> link_not_followed(const std::string& link, const struct stat& info, const struct stat& holder);
// Words for a link that leads round in a loop of links.
std::string looping(const std::string& link);
// `name` cut to a length any file system takes (see staging.cpp).
std::string shortened(const std::string& name);
// A number no other name of this process's has had.
unsigned next_name_number();
// The name of the temporary file made as `made` (born at `born`).
std::string temporary_name(const std::string& target, const struct stat& made, std::int64_t born);

// The name of a temporary file not yet renamed into place, which a killed
// writer may leave: it ends with the inode and birth of the file itself,
// which no user's file bearing the mark has.
struct OwnName {
    ino_t inode = 0;
    std::int64_t born = 0;
};
std::optional<OwnName> own_name(std::string_view name);

// What staging found, or a commit finds, at a target.
StagedFile::Found found_as(const struct stat& info);
// Whether `now` is staged as what staging found (`then`) was (see staging.cpp).
bool as_staged(const std::optional<StagedFile::Found>& now, const std::optional<StagedFile::Found>& then,
               bool stream);

// The folder a staged file's names are reached from, and a name there: the
// target's folder held since the staging, so a path's length or the
// folder's own path does not matter, or the current folder's view of the
// whole path where none is held.
int folder_at(const StagedFile& file);
std::string name_at(const StagedFile& file, const std::string& path);
// The target's folder of a staged file, as a name reached from folder_at().
std::string folder_name_at(const StagedFile& file);
// Drops what is staged: a named temporary file is removed.
void discard(StagedFile& file);
std::variant<StagedFile, SetFault> stage_in(const std::string& path);
// A new file in the staging folder only this process can reach: unnamed
// where the file system allows, else named and removed at once.
std::variant<Descriptor, int> staging_file();
// A file or folder just made with `wanted` carries exactly that (see staging.cpp).
std::optional<int> given_mode(int fd, mode_t wanted);

// The append-only and immutable flags of a file or folder, or the error
// number where they cannot be read; none on a file system that keeps none.
struct Flags {
    int set = 0;
    int error = 0;
};
Flags flags_of(int fd);
// " is immutable" or " is append-only", as `flags` has it.
std::string flagged(int flags);
std::string mount_point(const std::string& target);
// Whether a folder with the sticky bit (of status `folder`) keeps the user
// `me` from replacing or removing its entry of `owner`, as the kernel keeps
// it: from a rename or removal where `me` owns neither the entry nor the
// folder and is not the superuser, and, in a folder others may write too
// (world or group), from writing an existing file that is neither this
// user's nor the folder owner's, whoever this user is (as the kernel does
// for any program's open of such a file with fs.protected_regular=2,
// whatever the system's own setting).
bool sticky_keeps(const struct stat& folder, uid_t owner, uid_t me);

// The append-only and immutable flags of `name` reached from `at` (the file
// or folder open as `at` where `name` is empty), read without opening it
// where its file system tells them to statx; else from the file opened to be
// read, or, where this user may not read it, the error number EACCES, unless
// its folder shows that the file system keeps no flags.
Flags flags_at(int at, const std::string& name);
// Words for a file whose flags this user cannot read.
std::string flags_unseen(const std::string& target);

// ---------------------------------------------------------------------------
// Users and groups as a sentence names them (people.cpp).

// A user as the system gives it, from one read of its entry: the name a
// sentence calls it by (its number where the system has no entry for it)
// and, where asked for, the groups it is given at login.
struct Account {
    std::string name;
    bool known = false;         // the system has an entry for it
    std::vector<gid_t> groups;  // its own among them; none where not known or not asked for
};
Account account_of(uid_t uid, bool with_groups);
// The user as the system names it: its login name, or its number where it
// has none.
std::string user_name(uid_t uid);
// The group as the system names it, or its number where it has none.
std::string group_name(gid_t gid);

// The entries of the users and groups a refusal names, as the system's
// databases give them: read in one pass of each database where there are
// many to find (any a database does not list in a pass looked up alone), else
// each by itself, so that a refusal naming a thousand accounts reads each
// database once, not once for each.
struct Directory {
    struct User {
        std::string name;
        gid_t login = 0;
    };
    struct Group {
        std::string name;
        std::vector<std::string> members;
    };
    std::map<uid_t, std::optional<User>> users;    // none: no entry
    std::map<gid_t, std::optional<Group>> groups;  // none: no entry
    std::map<std::string, uid_t> by_name;
};
// The directory of `gids`, of the users they list, and of `uids`; none where
// the interrupt check stopped it.
std::optional<Directory> directory_of(const std::vector<uid_t>& uids, const std::vector<gid_t>& gids);
// The entries of the whole text of a users' database file (/etc/passwd's
// form) and of a groups' (/etc/group's), read into memory, as the system's
// "files" source parses them, added to `out`: each number's and name's
// first entry, no line of the older compat form (+, -), a group only where
// `wanted` names it; false where the interrupt check stopped it.
bool directory_parsed(const std::string& users, const std::string& groups, const std::vector<gid_t>& wanted,
                      Directory& out);
// For as long as one lives on this thread (the first made, however many are
// made within its life), each database is read once, and each user and
// group the system is asked about is asked once: a refused save names the
// same ones in its facts and over and over in its words, and a set's
// judgement reads the facts of each member.
class NamesKept {
public:
    NamesKept();
    ~NamesKept();
    NamesKept(const NamesKept&) = delete;
    NamesKept& operator=(const NamesKept&) = delete;
};
// The first group number the system's tools give a group of its users'
// (login.defs' GID_MIN; 1000 where it says none).
gid_t first_users_group();
std::string unkept_mode(const std::string& target, mode_t mode);
// A staged file that replaces one with a set-user-ID or set-group-ID bit,
// which the kernel clears as its content is written, given its whole mode
// again once the content is in (member `i`); refused where it cannot be.
std::optional<SetFault> mode_kept(std::size_t i, const StagedFile& file);

// Whether a default ACL of the folder open as `folder` (or named `path`,
// where no descriptor is held) decides the permissions of what is made in
// it, in place of the umask; the error number where that cannot be read.
std::variant<bool, int> default_acl_decides(int folder, const std::string& path);
// The mode the kernel is handed for a new file (0666) or folder (0777): whole
// where a default ACL decides, else less the umask its caller read, which is
// what the kernel makes of the whole mode under that umask.
mode_t handed_mode(mode_t whole, bool acl_decides);
// The extended attributes of the file open as `fd` (or named `path`, where
// `fd` is -1), names in order, each with its value, as one text to compare;
// none where one cannot be read.
std::optional<std::string> attributes_of(int fd, const std::string& path);
// The extended attributes of the file open as `fd` (or named `path`, where
// `fd` is -1), in name order, each with its value; none where one cannot be
// read (errno says why, and `unread`, where given, which one).
using Attributes = std::vector<std::pair<std::string, std::string>>;
std::optional<Attributes> attributes_read(int fd, const std::string& path, std::string* unread = nullptr);
// Attributes as one text to compare.
std::string as_text(const Attributes& attributes);
// The new file `fd` made to carry exactly the extended attributes of the
// file it replaces (the ACL that shares it with named users or groups, and
// any other): each copied unless already equal, and any the folder gave the
// new file that the replaced one lacks (a default ACL's) removed. The
// replaced file is read through `replaced_fd` where staging holds it open,
// else by its name `replaced`, into `carried`. The error number where one
// cannot be read or set (and which one, in `failed`): the new file cannot be
// what the old one was.
std::optional<int> carry_the_attributes_of(int fd, int replaced_fd, const std::string& replaced, Attributes& carried,
                                           std::string& failed);

// An extended attribute's whole value, `get(to, size)` reading it as
// getxattr does: asked its size first and read again where it grew
// meanwhile; none where it cannot be read (errno says why).
template <class Get>
std::optional<std::string> attribute_value(Get get) {
    std::string value;
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = get(value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// Who may use a file (rights.cpp).

// The writer as the kernel sees this process.
Someone this_writer();
// The read (4) and write (2) bits `who` has on a file so held, as the kernel
// grants them.
unsigned rights_of(const Someone& who, const Holding& holding);
// What a replacement whose new file holds `after` changes of what the
// earlier owner (of `before`, named and grouped as `owner` gives it) or
// `writer` may read or write, in words ("take ana's write away"); empty
// where it changes nobody's rights. `writers_too` false: the owner's alone.
std::string rights_changed(const Holding& before, const Holding& after, const Someone& writer, const Account& owner,
                           bool writers_too = true);

// ---------------------------------------------------------------------------
// The reasons a set is refused, and what each user can do about them
// (refusals.cpp reads the facts and judges them, remedies.cpp says them;
// the judgement itself is model.hpp's).

// What someone can do about a reason: each step said in the order it is
// taken, with its exact command naming its places, "{it|them}" choosing by
// the number of files the reason is about; its steps, as the judgement
// applies them. A step on the one place its statements are about is said
// once over every statement alike: its words then come without the
// command (`head`, its command without the place), which is said after
// them with the places of all of them. A login, or a group joined, is the
// writer's whatever file it was for, and said once in a sentence.
struct Remedy {
    struct Said {
        std::string words;
        std::string head;
        std::string place;
        bool targeted = false;
        bool writers = false;  // a join or a login: the same whatever member says it
        gid_t group = 0;
        // Where a set's steps, taken together, take this one (1 the first);
        // 0: where its remedy lists it. The set's sentence says its reasons
        // in that order.
        std::size_t taken_at = 0;
        friend bool operator==(const Said&, const Said&) = default;
    };
    std::vector<Said> phrases;
    std::vector<Step> steps;
    // A remedy of words alone, with no step ("that is for ana to decide").
    static Remedy of_words(std::string words) {
        Remedy remedy;
        remedy.phrases.emplace_back();
        remedy.phrases.back().words = std::move(words);
        return remedy;
    }
    // What reasons alike share: every phrase but its place.
    std::string key() const {
        std::string out;
        for (const Said& s : phrases) out += s.words + '\0' + s.head + '\0';
        return out;
    }
};
// One reason a member is refused. `statement` holds "{paths}" (the files,
// where reasons alike are said as one), "{member}" and "{a|b}" choices by
// their number; a literal one is a whole sentence already.
struct Reason {
    enum class Kind : std::uint8_t { literal, decisive, folder, file, group };
    Kind kind = Kind::literal;
    std::string path;    // the file, or the folder a folder's reason is about
    std::string member;  // for a folder's reason: the member refused there first
    std::string statement;
    Remedy remedy;
};
// A reason given as a whole sentence (its way out left for `said` to add).
Reason literal_reason(const std::string& sentence);
// The user who writes: as the kernel sees its process, the groups the
// system's databases give it at its next login, and whether they have an
// entry for it (one they do not name cannot be added to a group).
struct Writer {
    Someone now;
    std::vector<gid_t> at_login;
    bool listed = false;
};
Writer writer_now();
// The facts of a refused save read once (see refusals.cpp), and whether the
// whole way to its folder could be read: where it could not, nothing is
// judged on them.
struct ReadFacts {
    Facts facts;
    bool whole = true;
    bool stopped = false;  // the interrupt check stopped the read: nothing is judged
    // The names read for the facts, kept for the words said of them.
    std::shared_ptr<const NamesKept> names = std::make_shared<const NamesKept>();
};
// `shown` (a file, or where `folder`, a folder) by the path the kernel
// resolves, every link on the way taken: how anyone but the writer reaches
// it; `shown` itself where that cannot be read.
std::string kernel_path_of(const std::string& shown, bool folder);
// Which of program_sources the machine lacks now: none of the folders a
// login shell looks in holds it as a regular file someone may execute.
ProgramsMissing programs_missing_now();
// The file or folder at `path` as the facts hold it, read by its path (its
// links not followed past the last); none where it cannot be read.
std::optional<Place> file_place_read(const std::string& path);
// The facts of a save into `folder` (open as `folder_fd`, or -1), which
// replaces `file` (none where it makes a new one) of `names` names.
ReadFacts facts_read(const std::string& folder, int folder_fd, const std::optional<Place>& file, nlink_t names,
                     const Writer& writer, Aim aim = Aim::save);
// What the kernel answers now for the writer's own access to each folder of
// the way, the last folder and the file.
KernelSays kernel_now(const Facts& facts);
// The refusal's reasons, each with the remedy the judgement finds on the
// facts read (remedied), where the kernel's answers for the writer are the
// facts' own; else the facts alone, naming who decides: as a whole
// statement of the facts, or (`Told::statements`, for a folder on the way)
// each reason's own statement.
enum class Told : std::uint8_t { facts, statements };
// None where the interrupt check stopped the read or the judgement.
std::optional<std::vector<Reason>> offered(const ReadFacts& read, const std::string& member,
                                           Told told = Told::facts);
// The reasons of a plan found for `facts`: each obstacle met at first, said
// with the steps that end it.
std::vector<Reason> reasons_of(const Facts& facts, const Plan& plan, const std::string& member);
// The statement of each obstacle of `met`, with no remedy yet.
std::vector<Reason> statements_of(const Facts& facts, const std::vector<Met>& met, const std::string& member);
// What a sentence with no steps says of the judgement: the kernel answers
// otherwise than the facts say; no steps pass the facts; or none of those
// weighed before the search's bound of states, past which some might.
enum class NoPlan : std::uint8_t { facts_unknown, none_passes, none_within_bounds };
// Of a plan that found no steps for facts the judgement knows.
NoPlan no_plan_of(const Plan& plan);
// The facts alone, and who decides: the owner of the file, else of the
// folder, who exists and can reach it, else the superuser.
Reason facts_alone(const Facts& facts, const std::string& member, NoPlan why);
// A member refused: a failure of the system's own (`fault`, without words)
// where there are no reasons. A fault in words is its one reason.
struct Refused {
    SetFault fault;
    std::vector<Reason> reasons;
    Refused(SetFault failed) : fault(std::move(failed)) {  // NOLINT: every fault is one
        if (!fault.words.empty()) reasons.push_back(literal_reason(fault.words));
    }
    Refused(SetFault failed, std::vector<Reason> why) : fault(std::move(failed)), reasons(std::move(why)) {}
    // The facts its reasons were judged by (none where they were not), and
    // the first of its reasons judged (a sentence said before is not).
    std::optional<Facts> facts;
    std::size_t judged_from = 0;
};
// The member `path` staged, or refused with every reason found for it.
std::variant<StagedFile, Refused> stage_or_refuse(const std::string& path);
// A refusal as one fault: its reasons in one sentence.
SetFault told(Refused refused);
// A member of a set as the set's judgement meets it: its facts (none where
// they were not read), and its reasons (none where it is staged), those
// from `judged_from` on judged by `offered`.
struct Member {
    std::string path;
    std::optional<Facts> facts;
    std::vector<Reason> reasons;
    std::size_t judged_from = 0;
    bool refused = false;
};
// The members' reasons where the remedies of all, followed together by the
// users they name, let the whole set's save through and take nobody's read
// or write of any member or folder: a member whose own save they do not let
// through, or whose steps reach another member they would keep out or take
// from, is told the facts alone, naming who decides.
void offered_together(std::vector<Member>& members);
// Words for a file whose `attribute` a new file of this user's could not be
// given.
std::string not_given(const std::string& target, const std::string& attribute);
// The one sentence of every reason of every member (each member's in the
// order they are followed), remedies said once each, ending with the way
// out every refusal offers. Reasons alike of several members are said once,
// naming each file, where that keeps every member's order.
std::string said(const std::vector<std::vector<Reason>>& by_member);
// The steps of that sentence's remedies, each with the member (its index in
// `by_member`) whose reason names it, in the order the sentence says them,
// and so the order its reader takes them.
std::vector<std::pair<std::size_t, Step>> said_steps(const std::vector<std::vector<Reason>>& by_member);
std::string said(const std::vector<Reason>& reasons);
// The exact command `step` is taken by, as a shell reads it, each place
// named by the path its actor reaches it by: the writer's own steps by the
// writer's paths, anyone else's by the kernel's (no link of the writer's on
// the way); none for a login or a save. The one wording of a step's
// command: the sentences say it, and the tests that take steps run it.
std::string command_of(const Facts& facts, const Step& step);

// Who is asked to remove `entry` (owned by `owner`), which a folder with
// the sticky bit (`folder`) keeps this user from replacing or following:
// its owner where it exists and may remove it there, else the folder's,
// else the superuser, as the judgement of a removal has it; and the folder
// by the path the kernel resolves, which anyone but this user takes.
struct Remover {
    uid_t who = 0;
    std::string folder;
};
// None where the interrupt check stopped it.
std::optional<Remover> remover_of(const std::string& folder, int folder_fd, const Holding& entry);
// The words of `remover`'s removal of `entry`: "remove it (rm PATH)", or
// "ask NAME to remove it (rm PATH)".
std::string removal_by(const Remover& remover, const std::string& entry);
// Words for `entry`, `owner`'s, in the sticky folder `folder`, which this
// user may not `act` on ("replace", "remove"), asking `remover`.
std::string sticky_and_not_mine(const std::string& entry, const std::string& folder, uid_t owner,
                                const Remover& remover, std::string_view act);

// ---------------------------------------------------------------------------
// Bytes and folders on the disk (commit.cpp).

// The folder `name` reached from `at` flushed, so that the names made,
// replaced and removed in it outlive a power cut; the error number where
// that cannot be made sure of. Where this process may write and search the
// folder but not read it (a drop folder), it cannot be opened to be
// flushed, and its whole file system is: through `on_its_disk`, a file or
// folder this process holds open in that folder (not as O_PATH, which takes
// no flush), or, where it is -1, through an unnamed file made in the folder
// for that alone.
std::optional<int> sync_folder_at(int at, const char* name, int on_its_disk);
// The `size` bytes at `offset` of the file open as `fd`, read or written
// whole; a read that ends early is EIO, as the file is shorter than its size
// said.
std::optional<int> read_at(int fd, char* data, std::size_t size, off_t offset);
std::optional<int> write_at(int fd, const char* data, std::size_t size, off_t offset);
// The first `size` bytes of `from` over the start of `to`, through `buffer`.
std::optional<int> copy_bytes(int from, int to, off_t size, std::string& buffer);
// The current size of the file open as `fd`.
std::variant<off_t, int> size_of(int fd);
// The entries of the folder open as `folder`, each with the inode number its
// listing shows, read with a plain descriptor of its own (a listing carries
// no lock). Up to the first for which `until` holds, where one is given.
// `error` is why the listing stopped short (EACCES: the folder may not be
// listed); the entries read until then stay.
struct Entry {
    std::string name;
    ino_t inode;
};
struct Listing {
    std::vector<Entry> entries;
    int error = 0;
};
Listing listed(int folder, bool (*until)(const Entry&) = nullptr);

// ---------------------------------------------------------------------------
// What one commit holds until it ends.

// A folder of the set, locked for the whole commit; `cleared` where the set
// makes temporary files in it.
struct FolderLock {
    Descriptor folder;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t member = 0;  // the first member of the set in the folder
    bool cleared = false;
    bool marks_kept = false;      // whether its file system keeps a waiter's mark apart
    std::vector<Entry> listing;  // listed once under its lock
};

// What one commit holds until it ends: its locks, the devices and FIFOs it
// writes to, and the buffer it copies with.
struct Commit {
    std::vector<FolderLock> folders;
    std::vector<Descriptor> throughs;
    std::vector<bool> removals;  // whether a removal has an entry to remove
    std::string buffer;
};

inline SetFault fault(std::size_t index, int number) { return SetFault{index, number, {}, {}, false}; }
inline SetFault worded(std::size_t index, int number, std::string words) {
    return SetFault{index, number, std::move(words), {}, false};
}

// The flags of the regular file `name` reached from `folder` (shown as
// `shown`) that refuse its replacement or removal: none where it is gone;
// member `i`'s fault where they cannot be read, which refuses it too (see
// flags_at). Whoever is told to clear one is judged by the caller, for what
// clearing it would open.
std::variant<int, SetFault> file_flagged(std::size_t i, int folder, const std::string& name, const std::string& shown);
// The same for a folder that takes no rename into it and no removal from it.
std::variant<int, SetFault> folder_flagged(std::size_t i, int folder, const std::string& name,
                                           const std::string& shown);

// ---------------------------------------------------------------------------
// Turns and locks (locks_and_turns.cpp).

// A set's place in the queues of the folders it writes into (see
// locks_and_turns.cpp).
class Queued {
public:
    explicit Queued(const std::vector<StagedFile>& files);
    ~Queued();
    Queued(const Queued&) = delete;
    Queued& operator=(const Queued&) = delete;
    // Waits for the set's turn in every queue; EINTR when the interrupt
    // check stops the wait.
    std::optional<int> turn();

private:
    std::vector<std::string> folders_;
    std::uint64_t number_ = 0;
};

// Every folder of the set opened and locked, each listed once (see
// locks_and_turns.cpp).
std::optional<SetFault> lock_everything(std::vector<StagedFile>& files, Commit& commit);

}  // namespace tavrolin::core::files
