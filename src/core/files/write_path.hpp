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
// locks_and_turns.cpp  a set's turn among writers, and its folders and files
//                  locked;
// room_and_clones.cpp  earlier content kept (a clone where the disk clones)
//                  and the room a set needs counted;
// commit_and_put_back.cpp  a set prepared, placed and committed, a failed
//                  write's earlier content put back;
// recovery.cpp     the journal's rules, the record a kept copy carries, the
//                  proof that a file is whole, and what killed writers left
//                  put back or left alone.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/files.hpp"
#include "core/files/calls.hpp"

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

// ---------------------------------------------------------------------------
// The process (process.cpp).

bool interrupted();
// A short pause between polls, growing to a twentieth of a second (or to
// `longest`): short enough that Ctrl-C answers at once, long enough to cost
// nothing.
void pause_briefly(int& milliseconds, int longest = 50);
// What new files and folders leave out of their permissions.
mode_t umask_given();
// The staging folder for content written in place and for earlier content
// kept until a write in place is done.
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
// A temporary file or kept copy locked by its writer from the moment it is
// made until it is renamed or removed, wherever that writer runs (another
// PID namespace, another host sharing the folder): only one nobody holds is
// left over. A file system that keeps no locks leaves it unlocked, and its
// temporaries are then never cleared.
std::optional<int> lock_as_live(Descriptor& file);

// ---------------------------------------------------------------------------
// Names and places (staging.cpp).

std::string folder_of(const std::string& path);
// The path a write through `path` lands on: links followed to their last
// target, which need not exist yet.
std::variant<std::string, int> final_target(const std::string& path);
// `name` cut to a length any file system takes (see staging.cpp).
std::string shortened(const std::string& name);
// A number no other name of this process's has had.
unsigned next_name_number();
// The name of the temporary file made as `made` (born at `born`).
std::string temporary_name(const std::string& target, const struct stat& made, std::int64_t born);

// The names of this module's own files that a killed writer may leave: a
// temporary file not yet renamed into place, and the earlier content of a
// file written in place, kept beside it. Each ends with the inode and birth
// of the file itself (and a kept copy's begins with those of the file it
// belongs to), which no user's file bearing the mark has.
struct OwnName {
    enum class Kind : std::uint8_t { temporary, kept };
    Kind kind = Kind::temporary;
    ino_t inode = 0;         // the file itself
    std::int64_t born = 0;
    ino_t for_inode = 0;     // a kept copy's file
    std::int64_t for_born = 0;
    // A kept copy that records the write it is kept for (see recovery.cpp);
    // an earlier version's has no record, and a name those versions do not
    // take for theirs.
    bool recorded = false;
};
std::optional<OwnName> own_name(std::string_view name);
std::string kept_name(const OwnName& kept);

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
std::string unchangeable_file(const std::string& target, int flags);
std::string unchangeable_folder(const std::string& folder, int flags);

// ---------------------------------------------------------------------------
// Bytes and folders on the disk (commit_and_put_back.cpp).

// The folder `name` reached from `at` flushed.
std::optional<int> sync_folder_at(int at, const char* name);
std::optional<int> sync_folder(const std::string& folder);
// The `size` bytes at `offset` of the file open as `fd`, read or written
// whole; a read that ends early is EIO, as the file is shorter than its size
// said.
std::optional<int> read_at(int fd, char* data, std::size_t size, off_t offset);
std::optional<int> write_at(int fd, const char* data, std::size_t size, off_t offset);
// The bytes [start, end) of `from` over the same bytes of `to`, through `buffer`.
std::optional<int> copy_range(int from, int to, off_t start, off_t end, std::string& buffer);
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

// The earlier content of a file written in place, kept until the file is
// written or put back. Where it can be, it is kept beside the file, in its
// folder, under a name of this module that says which file it belongs to
// (see kept_name), flushed there with the folder before a byte of the file
// is written, and locked by its writer while it lives: a writer killed
// while it wrote the file leaves it for the next writer or reader of the
// folder, who finds nobody holding it and puts it back (see
// put_back_left_copies). Else it is unnamed, and dies with its writer.
struct Earlier {
    Descriptor copy;
    Descriptor folder;  // where it is named
    std::string name;   // empty while unnamed
    bool left = false;  // left named for its user: the file could not be put back
    // A byte of its file written: from then on only retire(), given the
    // proof that the file is whole, removes the name.
    bool touched = false;
    Earlier() = default;
    explicit Earlier(Descriptor held) : copy(std::move(held)) {}
    Earlier(const Earlier&) = delete;
    Earlier& operator=(const Earlier&) = delete;
    // The name of a copy whose file was never touched goes while the lock
    // still says the copy is in use; a touched one stays for recovery.
    ~Earlier() {
        if (!touched) dropped();
    }
    void dropped() {
        if (!name.empty() && !left) unlink_dropped(folder.fd(), name.c_str());
        name.clear();
    }
};

// A target written in place, open for the set's whole commit and so locked.
struct Overwrite {
    Descriptor target;
    dev_t device = 0;
    ino_t inode = 0;
    off_t new_size = 0;
    off_t old_size = 0;
    // The earlier content, kept before any member is placed; shared by
    // every member naming the file, which each put back the content the file
    // had before the set. Null where the file may be written but not read.
    std::shared_ptr<Earlier> earlier;
    bool last = true;  // no later member of the set names the file
    // Where the file system can clone, the earlier content is an unnamed
    // clone in the target's own folder, sharing the target's blocks: keeping
    // it and putting it back take no room for the content. Else a copy in
    // the staging folder.
    bool cloned = false;
    std::string earlier_folder;
    bool lock_holder = true;  // false for a second member naming the file
    StagedFile::Found found;  // what was opened
    uid_t owner = 0;           // whose quota its blocks are charged to
    gid_t group = 0;
    // Room asked for past the file's end, perhaps only partly granted: given
    // back however the commit ends.
    bool reserved = false;
};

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

// What a file system shows of itself, asked once per device in a set.
struct Disk {
    dev_t device = 0;
    struct statfs info {};
};

// What one commit holds until it ends: its locks, the files it writes in
// place, the devices and FIFOs it writes to, and the buffer it copies with.
struct Commit {
    std::vector<FolderLock> folders;
    std::vector<std::optional<Overwrite>> overwrites;
    std::vector<Descriptor> throughs;
    std::vector<bool> removals;  // whether a removal has an entry to remove
    std::vector<Disk> disks;     // of the files written in place
    std::string buffer;
};

// What the file system holding member `i`'s target, written in place, shows
// of itself: asked the first time a device is met, then as it was.
std::variant<struct statfs, int> disk_of(Commit& commit, std::size_t i);

inline SetFault fault(std::size_t index, int number) { return SetFault{index, number, {}, {}, 0, {}, {}}; }
inline SetFault worded(std::size_t index, int number, std::string words) {
    return SetFault{index, number, std::move(words), {}, 0, {}, {}};
}

// A regular file `name` reached from `folder`, shown as `shown`, whose
// flags refuse its replacement or removal, as member `i`'s fault; a file
// this process may not read is left to the commit's own calls.
std::optional<SetFault> file_refuses(std::size_t i, int folder, const std::string& name, const std::string& shown);
// The same for a folder that takes no rename into it and no removal from it.
std::optional<SetFault> folder_refuses(std::size_t i, int folder, const std::string& name, const std::string& shown);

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

// Every folder of the set and every file written in place opened and locked,
// what killed writers left put back first (see locks_and_turns.cpp).
std::optional<SetFault> lock_everything(std::vector<StagedFile>& files, Commit& commit);

// ---------------------------------------------------------------------------
// Room and clones (room_and_clones.cpp).

// The earlier content of the file open as `fd` kept beside it in `folder`
// (see room_and_clones.cpp); null where the caller keeps it elsewhere.
// `contents` are the staged new contents the set writes into it, in order,
// which the copy records (see recovery.cpp).
std::variant<std::shared_ptr<Earlier>, int> kept_beside(int fd, const struct stat& target, off_t size,
                                                         const std::string& folder, const std::vector<int>& contents,
                                                         bool& cloned, std::string& buffer);
// The room every file written in place needs, counted for the whole set.
std::optional<SetFault> room_to_overwrite(Commit& commit, const std::vector<StagedFile>& files);
std::optional<SetFault> room_to_grow(Commit& commit);
// The room reserved past the ends of files written in place given back.
void give_back_reserved(Commit& commit);

// ---------------------------------------------------------------------------
// Recovery (recovery.cpp, where the journal's rules J1-J7 are numbered).

// The proof that a file holds whole content and that it is on the disk
// [J5]: made only by the calls below that flush it, and taken by retire(),
// so a kept copy cannot go before the content it keeps is safe.
class Whole;
std::variant<Whole, int> written_and_flushed(int file);
// The first `size` bytes of `from` made the whole content of `into`, a
// clone where `clone` allows, then flushed.
std::variant<Whole, int> put_back_and_flushed(int into, int from, off_t size, bool clone, std::string& buffer);
class Whole {
public:
    Whole(Whole&&) = default;
    Whole& operator=(Whole&&) = default;
    Whole(const Whole&) = delete;
    Whole& operator=(const Whole&) = delete;

private:
    Whole() = default;
    friend std::variant<Whole, int> written_and_flushed(int file);
};
// The kept copy `name` in `folder` retired [J6]: its name removed and the
// folder flushed, or, where the removal fails, its record made void on the
// disk; the error number where neither could be done.
std::optional<int> retire(Whole proof, int folder, const std::string& name);
// The record of the write a kept copy is kept for, appended to the copy
// open as `copy` past its `earlier_size` bytes [J1].
std::optional<int> record_write(int copy, off_t earlier_size, const std::vector<int>& contents, std::string& buffer);

// The file a locked read is about to read, and what it is told where a copy
// it may not use shows that file half-written [J7].
struct Reading {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    std::optional<std::string> unshown;
};
// Earlier content that writers killed while they wrote a file in place left
// in the folder open as `folder`, listed (`listing`) under its lock, put back
// where the journal's rules allow (see recovery.cpp); a file of theirs a
// reader holds is handed back to be waited for.
std::variant<std::monostate, Descriptor, SetFault> put_back_left_copies(int folder, const std::vector<Entry>& listing,
                                                                         std::size_t member, const Commit& commit,
                                                                         std::string& buffer,
                                                                         Reading* reading = nullptr);
// Before a locked read of `path`: what a writer killed while it wrote a
// file in place left beside it in the folder is put back first, as the
// next writer of the folder would, under the folder's lock (waited for
// holding nothing else). The words for the reader where the file cannot be
// shown whole; else nothing, and a reader that cannot put back reads what
// is there.
std::optional<std::string> put_back_left_beside(const std::string& path);

}  // namespace tavrolin::core::files
