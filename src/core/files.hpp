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
    // not_shown_whole: a writer stopped midway left the file half-written,
    // and the earlier content kept beside it may not be put back by this
    // reader (`words` say which and why).
    enum class Kind : std::uint8_t { system, nul_in_name, not_regular, too_large, not_shown_whole };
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
// waiting as above, so a file another process writes in place under its lock
// is read whole, before or after that write.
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

// A file being written whole, in one of three ways chosen when it is staged.
// - renamed: where a new file can be what the target was (same owner, group,
//   mode, ACL and extended attributes, one link, a folder this process may
//   write), the content goes to an unnamed file in the target's folder that
//   already carries all of that, linked under a hidden temporary name only
//   once it is complete and then renamed over the target: a reader sees the
//   whole earlier file or the whole new one, and nobody can open the new
//   content before then. The temporary file is locked by its writer while
//   it lives, so a later writer clears only one nobody holds.
// - overwritten: otherwise (a second link, another user's file, a read-only,
//   sticky, append-only or immutable folder, a file bound over the target by
//   a mount) the content is held in an unnamed file in the staging folder
//   (TMPDIR, else /tmp) and written over the target in place, under an
//   exclusive lock on the target, after the target's earlier content has
//   been kept beside it in its folder (a clone where its file system can
//   clone, else a copy), named as this module's, flushed there and locked
//   while its writer lives: a failed write is put back by its writer, and a
//   killed writer's by the next writer of the folder or locked reader of a
//   file in it. Where the folder takes no such file, the earlier content is
//   a copy in the staging folder, which dies with its writer.
// - through: a character device or a FIFO (or a link to one) is written to
//   as opening it for writing would, and never replaced.
// What staging decides it decides about the file it found, looked at once
// through a descriptor held while it looks; a target removed since, or
// replaced, or made where there was none, is staged again at the commit. A
// file flagged append-only or immutable, or a new file in a flagged folder,
// is refused then. Until the commit the target is untouched, and nothing is
// left behind when this is dropped.
struct StagedFile {
    enum class Placing : std::uint8_t { renamed, overwritten, removed, through };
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
    // inode, its kind and permissions, owner, group and count of links;
    // none where nothing was there. A commit that finds there none where
    // there was one, one where there was none, or one that another kind,
    // permissions, owner, group or count of links would stage otherwise,
    // stages the member again for what it finds. Another file like it (the
    // file another writer of the same set put there) is replaced as it is.
    struct Found {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint32_t mode = 0;
        std::uint32_t owner = 0;
        std::uint32_t group = 0;
        std::uint64_t links = 0;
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
// module's own where the number alone would not say what happened. Where the
// earlier content of a file written in place could not be kept aside, or the
// new content of one staged could not be held (`staging_new`), `staging`
// names the staging folder that failed. Where a file written in
// place could not be put back as it was, `unrestored` names it,
// `restore_number` says why, and `kept` is where its earlier content now is
// (empty when that could not be kept either). Where the member was already
// in place when something after it failed (flushing its folder), `placed`
// says so: that member is new.
struct SetFault {
    std::size_t index = 0;
    int number = 0;
    std::string words;  // in place of the system's description, when not empty
    std::string unrestored;
    int restore_number = 0;
    std::string kept;
    std::string staging;
    bool staging_new = false;
    bool placed = false;  // the member is in place, and what failed came after
};

// The fault in words, `system_text` rendering an error number.
std::string text(const SetFault& fault, std::string (*system_text)(int));

// `stage`, its failure told as a set's member's: where the new content could
// not be held in the staging folder, the fault names that folder.
std::variant<StagedFile, SetFault> stage_member(const std::string& path);

// Commits `files` in their order. First, with nothing changed that a reader
// could see: the folders of the members are locked (so sets written into one
// folder take turns), and so is every file written in place, all without
// waiting: when one is busy, every lock taken is let go and the busy one
// alone is waited for before all are taken again, so nothing is held while
// the interrupt check runs and no two sets wait on each other. Earlier
// content that writers killed while they wrote a file in place left in
// those folders is put back then, before anything else. Then every
// new file is flushed and linked under its temporary name; every file
// written in place has its earlier content kept (cloned or copied);
// the room for writing and putting back every such file on a copy-on-write
// disk (one that clones, or whose blocks are shared) is counted for the
// whole set and taken for a moment, so a quota the free room does not show
// refuses it too, and room reserved beside its size; every removal is
// checked to be allowed; flags and mounts that would refuse a rename or a
// removal are looked at again; every device or FIFO is opened. A failure
// until then leaves every target as it was. Temporary files of this
// module that killed writers left in a folder the set makes its own in are
// removed then. Every device or FIFO is written first, since what its reader
// took cannot be taken back: a stop or a failure then still leaves every
// file as it was. Then the other members are put in place in order, each
// flushed to the disk with its folder: a failure there leaves the members
// before it new, the ones after it as they were, and the failing one as it
// was (a file written in place is put back; where that fails too, the
// fault's note says where its earlier content is), or new where it was in
// place before what failed (`placed`). A reader who finds the last member new
// finds the whole set new. A process forked meanwhile closes every
// descriptor the commit holds, so it keeps none of its locks or files.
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
// that a file saved in it outlives a power cut; the error number on failure.
std::optional<int> make_folders(const std::string& folder);

// For tests: from now on, the `nth` system call the writing of files makes,
// and the `count` - 1 after it, fail with `number` (0 turns this off); and
// the number of such calls made since the last call of this function.
void fail_system_call(long nth, int number, long count = 1);
// For tests: from now on, the process kills itself (SIGKILL) in place of
// making the `nth` such call (0 turns this off), as a crash or the OOM
// killer would stop it there; the count starts again as above.
void kill_at_system_call(long nth);
long system_calls_made();

}  // namespace tavrolin::core::files
