#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A power cut as the tests make one: what a writer asks of the file system
// below a folder, recorded call by call as the writing of files makes its
// calls, and every state a disk could be found in had the power failed after
// any one of them, each written out as a folder to be checked.
//
// The calls are recorded where the test program is linked: it wraps the C
// library's calls that change a file or a folder, or flush one (the linker's
// --wrap, CMakeLists.txt), so the engine runs as it is built for the module,
// and the record costs the module nothing. A call the wrapping misses shows:
// once the writer is done, the record with nothing lost must be what the
// folder holds, and a difference fails the test that made it.
//
// What a cut keeps is what Linux's local file systems promise, and no more:
// the weakest of ext4, XFS and btrfs, so a writer that passes here loses
// nothing on any of them.
// - A file's content is on the disk once fsync of the file has returned;
//   that carries its size and its own attributes too, but none of its names.
//   Of what was written since its last flush (all of a new file's content,
//   where it was never flushed) a cut keeps all, nothing, the first half, or
//   a file of the new size whose pages never written back read as zeros:
//   SQLite's crash tests lose or garble unsynced writes alike, XFS reads
//   zeros where an extent was allocated but never written, and ext4's
//   delayed allocation leaves a file empty whose name reached the disk
//   before its pages did.
// - syncfs of any file flushes everything on that file system: every
//   file's content and every folder's names, as they stand.
// - A name made, replaced or removed in a folder (a file created, an unnamed
//   O_TMPFILE file given a name by linkat, a folder made, a rename, an
//   unlink) is on the disk once fsync of that folder has returned. Until
//   then a cut keeps any subset of those changes, each whole: a rename's new
//   name and its old name's removal go together, as each file system
//   journals or logs a rename as one operation. A name kept whose file's
//   content was never flushed reaches that file as the content rule leaves
//   it, empty at worst.
// - A folder reached through a name the disk lost is lost with everything
//   in it, however well its own entries were flushed; a file no name reaches
//   is gone (its journal's orphan list frees it).
// - The file systems keep more than this, each its own way, and none is
//   credited. ext4 (data=ordered) and XFS commit their journals in order, so
//   a cut there keeps a prefix of the changes, and an fsync of any file
//   commits every change made before it, to every folder: a missing flush of
//   a folder hides behind the flush of the next file. ext4 also writes out a
//   file's pages before a rename over another file commits (auto_da_alloc),
//   which hides a missing flush of the content; XFS does not. btrfs logs each
//   file it flushes on its own (its log tree), with the names it has now:
//   a change made durable by the flush of its own file, by this writer or
//   by any other process, outlives an earlier change to the same folder
//   that no flush covered, until the transaction commits. tmpfs keeps nothing, and a test that writes there is recorded as
//   though it were a disk.
// - What a cut keeps of the changes not flushed is tried as follows: every
//   subset of them where ten or fewer are unflushed, else every prefix (a
//   journal's order), each one lost alone or kept alone, and a fixed sample
//   of subsets; each with every unflushed file's content kept, lost, torn or
//   zeroed.
namespace tavrolin::test_support {

class PowerCutRecorder {
public:
    // From now on records the calls of this thread that change what is below
    // `root`, taking what is there now as on the disk; the writing of files
    // numbers its calls from here (see core::files::system_calls_made).
    explicit PowerCutRecorder(const std::filesystem::path& root);
    ~PowerCutRecorder();
    PowerCutRecorder(const PowerCutRecorder&) = delete;
    PowerCutRecorder& operator=(const PowerCutRecorder&) = delete;

    // From now on this thread meets `folder` as a writer who may write and
    // search it but not read it (a drop folder): every open of it but an
    // O_PATH one fails with EACCES, as the kernel fails it for such a
    // user, whoever runs the test.
    void unreadable(const std::filesystem::path& folder);
    // From now on this thread meets a file system that takes no flush of a
    // folder: fsync of one fails with EINVAL, flushing nothing.
    void folders_take_no_flush();

    // Ends the record; a call of this thread after it is no part of it.
    void stop();
    // What the record could not follow, in words: a change to a folder below
    // `root` whose file it never saw made, or (once stopped) a difference
    // between the folder as it stands and the record with nothing lost.
    std::vector<std::string> unfollowed() const;

    // Each state a power cut after any call could leave below `root`, written
    // out in turn as the folder `at` (made anew each time) and handed to
    // `check` with the cut in words, and whether the cut came after the
    // writer's last call that changed anything. A call that changes nothing
    // (a look, a lock, a failure) leaves the state of the one before it, so
    // a cut after each change is a cut after each call. A state met again is
    // not handed over again. How many were.
    using Check = std::function<void(const std::string& cut, bool after_last)>;
    std::size_t each_cut(const std::filesystem::path& at, const Check& check) const;

    // The call that last changed the entry `name` of the folder at `folder`
    // (made, linked, renamed to or from it, removed it); none where none did.
    std::optional<long> changed_at(const std::filesystem::path& folder, const std::string& name) const;
    // The first call after `call` that flushed the file or folder at `path`.
    std::optional<long> flushed_after(const std::filesystem::path& path, long call) const;

    struct Record;

private:
    std::unique_ptr<Record> record_;
};

}  // namespace tavrolin::test_support
