#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Reading and writing whole files so that neither a stray special file nor a
// failure halfway can hang a call or leave a file half-written.
namespace tavrolin::core::files {

inline constexpr std::string_view nul_in_name = "file name contained an unexpected NUL byte";
inline constexpr std::string_view not_utf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view not_regular = "not a regular file, so it is not read";

// Why a file was not read: the system's error number, a path holding a NUL
// byte, or a path naming something other than a regular file.
struct ReadFault {
    enum class Kind : std::uint8_t { system, nul_in_name, not_regular, too_large };
    Kind kind = Kind::system;
    int number = 0;  // the error number, for Kind::system
    std::string words;
};

// The fault in words; `system_text` renders an error number, since callers
// quote the system's description in different forms. A file over its reader's
// limit has no words here: each reader names its own bound.
std::string text(const ReadFault& fault, std::string (*system_text)(int));

// The whole content of a regular file, following links. Anything else (a
// FIFO, a device, a socket) is refused without being read, and the file is
// opened without blocking, so a FIFO with no writer is never waited on. A file
// holding more than `limit` bytes is refused as too large, and no more than
// the size the file had when it was opened is read.
std::variant<std::string, ReadFault> read_regular(
    const std::string& path, std::size_t limit = std::numeric_limits<std::size_t>::max());
// The same into `content`, whose storage is kept from one file to the next: a
// reader of many files allocates once. On a fault `content` holds nothing of use.
std::optional<ReadFault> read_regular_into(const std::string& path, std::string& content,
                                           std::size_t limit = std::numeric_limits<std::size_t>::max());

// Waits on other processes (a lock another writer or a reader holds, a FIFO
// whose reader is slow) poll, and between polls ask the check this thread has
// installed whether to stop: a caller whose user asked to stop gets EINTR back,
// with nothing changed. The Python binding installs one that runs the
// interpreter's signal handlers, since it waits with the interpreter released.
using InterruptCheck = bool (*)();
class InterruptHook {
public:
    explicit InterruptHook(InterruptCheck check);
    ~InterruptHook();
    InterruptHook(const InterruptHook&) = delete;
    InterruptHook& operator=(const InterruptHook&) = delete;

private:
    InterruptCheck previous_;
};

// What a write reads from the process that Python code may change while it
// runs (os.environ, os.umask): read by a caller that holds the process still
// (the binding, before it releases the interpreter) and installed for this
// thread's writes, so no write reads the process itself. A thread with none
// installed reads it when it stages, and may do so only where it holds the
// process still (see UnheldRegion).
struct Surroundings {
    std::string staging;  // the staging folder: TMPDIR, else /tmp
    unsigned umask = 022;  // what new files and folders leave out of 0666 and 0777
};
Surroundings surroundings_now();

// Marks this thread, while it lives, as running where the process is not held
// still (the binding's calls with the interpreter released): reading what
// Python code may change meanwhile (the environment, the umask, the current
// folder) is then a fault of this program, and fails an internal assertion
// naming what was read, so code in such a region reaches only what its caller
// read before.
// Made with `unheld` false, it marks a stretch inside such a region where
// the process is held still again (signal handlers a wait runs).
class UnheldRegion {
public:
    explicit UnheldRegion(bool unheld = true);
    ~UnheldRegion();
    UnheldRegion(const UnheldRegion&) = delete;
    UnheldRegion& operator=(const UnheldRegion&) = delete;

private:
    bool previous_;
};
// The assertion: `what` names what was to be read.
void check_process_held(std::string_view what);

// The current folder by an absolute name that reaches it, read now: a path
// relative to it, joined to this, names the same file whatever the current
// folder is later. None where it has no such name (removed, or below a
// folder this process may not search).
std::optional<std::string> current_folder();
class SurroundingsHook {
public:
    explicit SurroundingsHook(Surroundings surroundings);
    ~SurroundingsHook();
    SurroundingsHook(const SurroundingsHook&) = delete;
    SurroundingsHook& operator=(const SurroundingsHook&) = delete;

private:
    Surroundings own_;
    const Surroundings* previous_;
};

// The same as read_regular, taking a shared lock on the file first and
// waiting as above, so a reader waits while another process holds the file
// under its lock.
std::variant<std::string, ReadFault> read_regular_locked(
    const std::string& path, std::size_t limit = std::numeric_limits<std::size_t>::max());

// A descriptor the writing of files holds: made only by the calls of the
// writing that open one, which note it for a forked child (where it may carry
// a lock or staged content) in the same step as the open, so no fork between
// the two lets a child keep it; let go of on every way out (unlocked, its note
// dropped, closed). -1 where none is open.
class Descriptor {
public:
    Descriptor() = default;
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    // Never of a temporary, which closes it at the end of the expression.
    int fd() const& noexcept { return fd_; }
    int fd() const&& = delete;
    // The number itself, for a caller that writes through it (an Arrow stream).
    operator int() const& noexcept { return fd_; }
    operator int() const&& = delete;

private:
    friend class DescriptorAccess;  // the writing's own, core/files/calls.hpp
    Descriptor(int opened, bool noted) noexcept : fd_(opened), noted_(noted) {}
    int fd_ = -1;
    bool locked_ = false;
    bool noted_ = false;
};

// A file being written whole, in one of two ways chosen when it is staged.
// - renamed: a regular file, or none yet, is replaced only by renaming a
//   complete new file over it: the content goes to an unnamed file in the
//   target's folder that already carries the replaced file's group, mode,
//   ACL and extended attributes (and its owner where this process may give
//   files away; else the writer's), linked under a hidden temporary name
//   only once it is complete and flushed, then renamed over the target and
//   the folder flushed: a reader, a kill or a power cut meets the whole
//   earlier file or the whole new one, and nobody can open the new content
//   before then. The temporary file is locked by its writer while it lives,
//   so a later writer clears only one nobody holds.
//   What a rename cannot replace as it is, is refused in words that say
//   what to do, with nothing changed: a file with more than one name (the
//   others would keep the earlier content), a mount point, a file or folder
//   flagged append-only or immutable, a folder in which this user may not
//   create the new file, another user's file in a sticky folder, a file
//   whose group, mode or ACL a new file of this user's cannot be given, and
//   a file its owner made read-only.
// - through: a character device or a FIFO (or a link to one) is written to
//   as opening it for writing would, and never replaced; its content is held
//   in the staging folder (TMPDIR, else /tmp) until then.
// What staging decides it decides about the file it found, looked at once
// through a descriptor held while it looks; a target removed since, or
// replaced, or made where there was none, is staged again at the commit.
// Until the commit the target is untouched, and nothing is left behind when
// this is dropped.
struct StagedFile {
    enum class Placing : std::uint8_t { renamed, removed, through };
    std::string path;       // as the caller named it
    std::string target;     // a link's final target, so links stay links
    std::string temporary;  // the name the complete file takes before its rename
    bool named = false;     // whether `temporary` names the file now
    Descriptor descriptor;  // where the new content is written
    // The target's folder, held from the staging of a renamed file: the
    // temporary is made, named and renamed in it by name alone, so the
    // length of the folder's path does not matter.
    Descriptor folder;
    Placing placing = Placing::renamed;
    // The file staging found at `target` and decided about: its device and
    // inode, its kind and permissions, owner, group, count of links and the
    // extended attributes (its ACL among them) the new file was given; none
    // where nothing was there. A commit that finds there none where there
    // was one, one where there was none, or one that another kind,
    // permissions, owner, group, count of links or attributes would stage
    // otherwise (an ACL entry removed while the set waited), stages the
    // member again for what it finds. Another file like it (the file another
    // writer of the same set put there) is replaced as it is. The attributes
    // are compared themselves: a change time may not move for a change made
    // within one tick of the clock the file system stamps it by.
    struct Found {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint32_t mode = 0;
        std::uint32_t owner = 0;
        std::uint32_t group = 0;
        std::uint64_t links = 0;
        std::optional<std::string> attributes;  // as attributes_of() writes them
        bool operator==(const Found&) const = default;
    };
    std::optional<Found> found;

    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();
};

// A new staged file for `path`; the error number on failure, among them a
// target this process may not write and a folder in the target's place. A
// renamed file takes the owner, group and permissions of the file it will
// replace, or the process's defaults for a new one.
std::variant<StagedFile, int> stage(const std::string& path);

// The removal of `path` itself (a link, not what it leads to) as one member
// of a set committed together: a file of an earlier set that the new one has
// no place for. Something that is not a regular file (a device, a FIFO, a
// link to one) is no file of an earlier set and stays.
StagedFile staged_removal(const std::string& path);

// Every byte of `text` into the staged file; the error number on failure.
std::optional<int> append(const StagedFile& file, std::string_view text);

// The member of a set that failed and the error number, with words of this
// module's own where the number alone would not say what happened (a
// refusal says why and what the user can do). Where the new content of a
// device or FIFO member could not be held, `staging` names the staging
// folder that failed. Where the member was already in place when something
// after it failed (flushing its folder), `placed` says so: that member is
// new.
struct SetFault {
    std::size_t index = 0;
    int number = 0;
    std::string words;  // in place of the system's description, when not empty
    std::string staging;
    bool placed = false;  // the member is in place, and what failed came after
};

// The fault in words, `system_text` rendering an error number.
std::string text(const SetFault& fault, std::string (*system_text)(int));

// `stage`, its failure told as a set's member's: where the new content could
// not be held in the staging folder, the fault names that folder.
std::variant<StagedFile, SetFault> stage_member(const std::string& path);
// Each of `paths` staged as a member of one set. Where any is refused, one
// fault (at the first member refused) names every reason of every member
// and what to do about each, so that the remedies followed once let the
// whole set through; a failure of the system's own ends it at once.
std::variant<std::vector<StagedFile>, SetFault> stage_members(const std::vector<std::string>& paths);

// Commits `files` in their order. First, with nothing changed that a reader
// could see: the folders of the members are locked (so sets written into one
// folder take turns), all without waiting: when one is busy, every lock
// taken is let go and the busy one alone is waited for before all are taken
// again, so nothing is held while the interrupt check runs and no two sets
// wait on each other. A target changed since its staging is staged again
// for what is there (and refused as staging refuses it). Then every new file
// is flushed and linked under its temporary name; every removal is checked
// to be allowed; flags and mounts that would refuse a rename or a removal
// are looked at again; every device or FIFO is opened. A failure until then
// leaves every target as it was. Temporary files of this user's that killed
// writers left in a folder the set makes its own in are removed then. Every
// device or FIFO is written first, since what its reader took cannot be
// taken back: a stop or a failure then still leaves every file as it was.
// Then the other members are renamed into place in order, each flushed to
// the disk with its folder: a failure there leaves the members before it
// new, the ones after it as they were, and the failing one as it was, or
// new where it was in place before what failed (`placed`). A reader who
// finds the last member new finds the whole set new. A process forked
// meanwhile closes every descriptor the commit holds, so it keeps none of
// its locks or files.
//
// `in_turn`, where given, runs once the set holds its turn and every lock,
// after what killed writers left is dealt with and before anything is
// prepared or placed: what it reads of the files the set replaces (with a
// plain read, since the set's own locks are held) is what the set replaces,
// as no writer that takes the folders' turns can place anything meanwhile.
// A fault it answers ends the commit with nothing changed.
using InTurn = std::function<std::optional<SetFault>()>;
std::optional<SetFault> commit_all(std::vector<StagedFile>& files, const InTurn& in_turn = {});

// Puts one staged file in its target's place, as a set of one.
std::optional<int> commit(StagedFile& file);

// `text` as the whole new content of `path`: staged, written, committed,
// `in_turn` run as commit_all runs it.
std::optional<SetFault> write_whole(const std::string& path, std::string_view text, const InTurn& in_turn = {});
// The same, with the error number alone.
std::optional<int> replace_whole(const std::string& path, std::string_view text);

// Removes `path` itself (a link, not what it leads to) under the lock of its
// folder, and flushes the folder; `in_turn` run as commit_all runs it.
std::optional<SetFault> remove_file(const std::string& path, const InTurn& in_turn = {});

// Creates `folder` and its missing parents, each flushed into its parent, so
// that a file saved in it outlives a power cut. Every link on the way is
// judged as a write through it would be, and every folder on the way is
// entered, before anything is made; the fault, in words where this user
// can do something about it, on failure.
std::optional<SetFault> make_folders(const std::string& folder);

// For tests: from now on, the `nth` system call the writing of files makes,
// and the `count` - 1 after it, fail with `number` (0 turns this off); and
// the number of such calls made since the last call of this function.
void fail_system_call(long nth, int number, long count = 1);
// For tests: from now on, the process kills itself (SIGKILL) in place of
// making the `nth` such call (0 turns this off), as a crash or the OOM
// killer would stop it there; the count starts again as above.
void kill_at_system_call(long nth);
long system_calls_made();
// For tests: how many names the writing of files has handed the kernel to
// look up since the process began, one for each part of each path or name
// its calls took.
long names_handed_to_look_up();

}  // namespace tavrolin::core::files
