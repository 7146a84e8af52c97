/*
 * Records every change one thread makes below a root through the wrapped C library calls, then
 * rebuilds on disk each state a power cut could leave. The constructor reads the tree into nodes
 * keyed by device and inode and makes itself the one active record. The wrappers check a
 * thread-local flag so the record's own calls pass straight through, and they append ops to the
 * record: changes of names, writes that each add a version of a file's content, and flushes
 * listing the versions they made durable. stop() detaches the record and compares the fully
 * replayed tree with the disk, noting each difference. each_cut then walks every prefix of the
 * ops, combining chosen subsets of the unflushed name changes with each way unflushed content may
 * survive, and hands each distinct state, written out at a given path, to a check.
 */
#include "power_cut.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.hpp"

// The C library's calls as the linker hands them over (--wrap), to be made
// once recorded.
extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_openat(int folder, const char* name, int flags, ...);
int __real_mkostemp(char* pattern, int flags);
int __real_linkat(int from_folder, const char* from, int to_folder, const char* to, int flags);
int __real_renameat(int from_folder, const char* from, int to_folder, const char* to);
int __real_unlink(const char* path);
int __real_unlinkat(int folder, const char* name, int flags);
int __real_mkdirat(int folder, const char* name, mode_t mode);
// write and pwrite are wrapped so a file's content can be followed version by version, not only
// its names.
ssize_t __real_write(int fd, const void* data, size_t size);
ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t at);
int __real_fsync(int fd);
int __real_syncfs(int fd);
}

namespace tavrolin::test_support {

namespace fs = std::filesystem;

namespace power_cut_cpp {
namespace {

using Key = std::pair<dev_t, ino_t>;

// A file, folder or link as the record knows it.
struct Node {
    // Other covers entries that are neither file, folder nor link; they hold a name in a folder's
    // entries but are never written out nor compared by content.
    enum class Kind : std::uint8_t { file, folder, link, other };
    Kind kind = Kind::file;
    std::string shown;  // a name it had, for the words of a failure
    // A file's content after each write, [0] as the disk held it when the
    // record began (empty for a file made since).
    std::vector<std::string> versions{""};
    std::string text;  // a link's
    std::map<std::string, std::size_t> entries;  // a folder's, as the disk held them when the record began
};

// One name of a folder set (`to`) or removed (none).
struct Change {
    // Index of the folder's node in the record's nodes; name is the single last part as place_of
    // splits it.
    std::size_t folder = 0;
    std::string name;
    // Absent for a removal; otherwise the node the name now leads to, which may also have other
    // names, as after a link or a rename.
    std::optional<std::size_t> to;
};

// A change one call made: to names (each change of one such op kept or
// lost together), to a file's content, or a flush.
struct Op {
    enum class Kind : std::uint8_t { names, write, flush };
    Kind kind = Kind::names;
    // The count core::files::system_calls_made() gave when the op was added, quoted in failures
    // and returned by changed_at and flushed_after.
    long call = 0;
    std::vector<Change> changes;
    // Only a write op uses node and version; names and flush ops carry their nodes in changes and
    // flushed.
    std::size_t node = 0;
    std::size_t version = 0;  // written: the version made
    // Flushed: each file and folder put on the disk (one, or every one of
    // the file system where the whole of it was flushed), with the version
    // of its content on the disk from then on.
    std::vector<std::pair<std::size_t, std::size_t>> flushed;
    // Words naming the op for a failure, built from the node's shown path.
    std::string what;

    // True only for a flush op listing node n; a syncfs op lists every node known on its device
    // when it ran, so it matches each of them.
    bool flushes(std::size_t n) const {
        return kind == Kind::flush &&
               std::any_of(flushed.begin(), flushed.end(), [n](const auto& f) { return f.first == n; });
    }
};

// Reads the bytes unchanged, in binary mode, for the snapshot and for stop()'s comparison.
std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a cut keeps of a file's content written since its last flush.
enum class Pages : std::uint8_t { kept, lost, torn, zeroed };
// each_cut walks these in this order for every choice of names, so kept is always tried first.
constexpr Pages all_pages[] = {Pages::kept, Pages::lost, Pages::torn, Pages::zeroed};

// These words join a failure's description only where some file in the state has content not
// flushed.
std::string pages_words(Pages pages) {
    switch (pages) {
        case Pages::kept: return "content not flushed kept";
        case Pages::lost: return "content not flushed lost";
        case Pages::torn: return "content not flushed cut to its first half";
        case Pages::zeroed: return "content not flushed read as zeros";
    }
    return {};
}

// Content after a cut, from the version last flushed and the latest written: with flushed "ab" and
// now "abcdef", kept gives "abcdef", lost gives "ab", torn gives "abc", zeroed gives "ab" followed
// by four zero bytes.
std::string content(const std::string& flushed, const std::string& now, Pages pages) {
    switch (pages) {
        case Pages::kept: return now;
        case Pages::lost: return flushed;
        // Torn takes the first half of the latest version whatever was flushed; a 7-byte version
        // keeps 3 bytes.
        case Pages::torn: return now.substr(0, now.size() / 2);
        case Pages::zeroed: {
            // Zeroed keeps the length written but only the flushed bytes; a flushed version longer
            // than the latest is cut to the latest's size.
            std::string out(now.size(), '\0');
            std::copy_n(flushed.begin(), std::min(flushed.size(), now.size()), out.begin());
            return out;
        }
    }
    return now;
}

// Where more changes than this are unflushed at once, a sample of their
// subsets is tried rather than every one.
constexpr std::size_t every_subset_up_to = 10;
// Random picks added to the prefixes and single picks where more than every_subset_up_to names ops
// are unflushed.
constexpr int sampled_subsets = 64;

}  // namespace
}  // namespace power_cut_cpp

// What the recorder learns: the nodes of the tree below the root, the ops in the order the calls
// made them, and notes of what it could not follow; wrappers reach it only through active.
struct PowerCutRecorder::Record {
    using Node = power_cut_cpp::Node;
    using Op = power_cut_cpp::Op;
    using Change = power_cut_cpp::Change;
    using Key = power_cut_cpp::Key;

    fs::path root;
    // Only calls from this thread are recorded; calls from other threads pass straight through.
    std::thread::id thread;
    // Nodes are only ever added; a removal drops a name from a folder's entries while the node
    // stays.
    std::vector<Node> nodes;  // [0] the root
    // Device and inode to node; made() overwrites an entry when an inode number is handed out
    // again.
    std::map<Key, std::size_t> by_key;
    // In call order; each_cut cuts after each prefix of this list.
    std::vector<Op> ops;
    // Notes of what the record could not model, joined after stop() by each difference between the
    // replayed tree and the disk.
    std::vector<std::string> unfollowed;
    std::set<Key> unreadable;  // folders opened for reading only to fail with EACCES
    bool folders_unflushed = false;  // fsync of a folder fails with EINVAL
    // Set by stop(), or at construction when another record was already active; a stopped record
    // is never active.
    bool stopped = false;

    // The single record being made, shared across threads; set by the constructor's
    // compare-exchange and cleared by stop().
    static std::atomic<Record*> active;
    // True while a wrapper is working, so wrapped calls the record itself makes are not recorded
    // again.
    static thread_local bool inside;

    // The record the calls of this thread go to, where one is recording
    // and the call is not the record's own.
    static Record* recording() {
        Record* record = active.load();
        // Null where no record is active, where this thread is already inside a wrapper, or where
        // another thread made the record.
        if (record == nullptr || inside || record->thread != std::this_thread::get_id()) return nullptr;
        return record;
    }

    // None for an inode the record never met, such as one outside the root or one created by a
    // call it does not wrap.
    std::optional<std::size_t> known(const struct stat& info) const {
        const auto found = by_key.find({info.st_dev, info.st_ino});
        if (found == by_key.end()) return std::nullopt;
        return found->second;
    }
    // An open descriptor looked up by its device and inode; none where fstat fails.
    std::optional<std::size_t> known_fd(int fd) const {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return std::nullopt;
        return known(info);
    }

    // A file or folder made since the record began (an inode number used
    // again names the new one from now on).
    std::size_t made(const struct stat& info, Node::Kind kind, std::string shown) {
        Node node;
        node.kind = kind;
        node.shown = std::move(shown);
        nodes.push_back(std::move(node));
        // Overwriting the key makes a reused inode number lead to the new node; the old node stays
        // where name tables still hold it.
        by_key[{info.st_dev, info.st_ino}] = nodes.size() - 1;
        return nodes.size() - 1;
    }

    // What the disk holds at `path` when the record begins, as of its node.
    std::size_t add_tree(const fs::path& path, const std::string& shown) {
        struct stat info {};
        // On failure a note explains it and index 0 is returned.
        if (::lstat(path.c_str(), &info) != 0) {
            unfollowed.push_back(path.string() + " could not be looked at as the record began");
            return 0;
        }
        if (const auto seen = known(info)) return *seen;  // a second name
        Node node;
        node.shown = shown;
        if (S_ISDIR(info.st_mode)) {
            node.kind = Node::Kind::folder;
        } else if (S_ISREG(info.st_mode)) {
            // Only a regular file's bytes are read; they become version 0, the content as the
            // record began.
            node.versions = {power_cut_cpp::read_whole(path)};
        } else if (S_ISLNK(info.st_mode)) {
            node.kind = Node::Kind::link;
            node.text = fs::read_symlink(path).string();
        } else {
            node.kind = Node::Kind::other;
        }
        nodes.push_back(std::move(node));
        const std::size_t id = nodes.size() - 1;
        // Keyed at once, so a later name for the same inode returns this node instead of a copy.
        by_key[{info.st_dev, info.st_ino}] = id;
        if (nodes[id].kind == Node::Kind::folder) {
            // Children are shown by their path from the root, e.g. "a/b" for b in a, the root's
            // own shown path being empty.
            for (const auto& entry : fs::directory_iterator(path)) {
                const std::string name = entry.path().filename().string();
                const std::size_t child = add_tree(entry.path(), shown.empty() ? name : shown + "/" + name);
                nodes[id].entries[name] = child;
            }
        }
        return id;
    }

    // The folder holding the last part of `name` reached from `at`, and that
    // part; none where that folder is not below the root (the staging
    // folder, /proc).
    std::optional<std::pair<std::size_t, std::string>> place_of(int at, const char* name) const {
        const std::string whole(name);
        const std::size_t slash = whole.rfind('/');
        // "x" is looked up in ".", "/x" in "/" and "a/b/x" in "a/b", each relative to at unless
        // the path is absolute.
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
        const std::string last = slash == std::string::npos ? whole : whole.substr(slash + 1);
        struct stat info {};
        // Flags 0 follow links, so a name reached through a linked folder is placed in the folder
        // it leads to.
        if (::fstatat(at, folder.c_str(), &info, 0) != 0) return std::nullopt;
        const auto node = known(info);
        // A name whose folder is unknown or is not a folder is left out rather than guessed.
        if (!node || nodes[*node].kind != Node::Kind::folder) return std::nullopt;
        return std::pair(*node, last);
    }

    // Path from the root for words: folder "a" and name "x" give "a/x", while a name in the root
    // stands alone.
    std::string shown_in(std::size_t folder, const std::string& name) const {
        return nodes[folder].shown.empty() ? name : nodes[folder].shown + "/" + name;
    }

    // Stamps the op with the number of system calls made so far.
    void add(Op op) {
        op.call = core::files::system_calls_made();
        ops.push_back(std::move(op));
    }

    // All changes become one op, so a cut keeps every one of them or none.
    void names(std::vector<Change> changes, std::string what) {
        Op op;
        op.kind = Op::Kind::names;
        op.changes = std::move(changes);
        op.what = std::move(what);
        add(std::move(op));
    }

    // `name` in the folder `at` given the file open as `fd`, just made.
    void named_new(int at, const char* name, int fd) {
        const auto place = place_of(at, name);
        // A file made outside any known folder is not recorded at all.
        if (!place) return;
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            unfollowed.push_back("the file made as " + std::string(name) + " could not be looked at");
            return;
        }
        const std::string shown = shown_in(place->first, place->second);
        // The new node starts with the single empty version, so its first write builds on nothing.
        const std::size_t node = made(info, Node::Kind::file, shown);
        names({{place->first, place->second, node}}, "made " + shown);
    }

    // Builds each new version from the latest one; a write past the end pads with zeros, so "abc"
    // given "XY" at offset 5 becomes "abc", two zero bytes, then "XY".
    void wrote(int fd, const char* data, std::size_t size, off_t at) {
        const auto node = known_fd(fd);
        // Writes to folders, links, unknown inodes or descriptors fstat cannot read are not
        // recorded.
        if (!node || nodes[*node].kind != Node::Kind::file) return;
        std::string now = nodes[*node].versions.back();
        const auto from = static_cast<std::size_t>(at);
        if (now.size() < from + size) now.resize(from + size, '\0');
        std::copy_n(data, size, now.begin() + static_cast<std::ptrdiff_t>(from));
        // Each write keeps a whole copy, so each_cut can rebuild any version later.
        nodes[*node].versions.push_back(std::move(now));
        Op op;
        op.kind = Op::Kind::write;
        op.node = *node;
        op.version = nodes[*node].versions.size() - 1;
        op.what = "wrote " + std::to_string(size) + " bytes to " + nodes[*node].shown;
        add(std::move(op));
    }

    // The names below the root after the first `cut` ops, those flushed
    // and the unflushed ones `kept` says.
    std::vector<std::map<std::string, std::size_t>> folders_after(std::size_t cut,
                                                                  const std::vector<std::size_t>& flushed,
                                                                  const std::vector<bool>& kept) const {
        // Starts from the names as the record began, not from the disk.
        std::vector<std::map<std::string, std::size_t>> entries(nodes.size());
        for (std::size_t n = 0; n < nodes.size(); ++n) entries[n] = nodes[n].entries;
        for (std::size_t i = 0; i < cut; ++i) {
            // A names op applies where its flush came within the cut or the choice keeps it; with
            // cut 5, an op flushed at index 3 always applies, while one flushed at 7 applies only
            // when kept.
            if (ops[i].kind != Op::Kind::names || !(flushed[i] < cut || kept[i])) continue;
            for (const Change& change : ops[i].changes) {
                // Applied in op order, so a later change of the same name wins.
                if (change.to) {
                    entries[change.folder][change.name] = *change.to;
                } else {
                    entries[change.folder].erase(change.name);
                }
            }
        }
        return entries;
    }

    // For each op, the index of the first flush after it that puts it on
    // the disk: of its folders, for a change of names (ops.size() where
    // none does).
    std::vector<std::size_t> flushed_at() const {
        // ops.size() stands for never flushed, which is never below a cut, since cut is at most
        // ops.size().
        std::vector<std::size_t> at(ops.size(), ops.size());
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (ops[i].kind != Op::Kind::names) continue;
            // A change touching two folders, as a rename between them, is durable only once each
            // folder has been flushed after it, so the latest of their first flushes counts.
            std::size_t latest = 0;
            for (const Change& change : ops[i].changes) {
                std::size_t first = ops.size();
                // Only flushes after the op count; one at or before it left the change unflushed.
                for (std::size_t k = i + 1; k < ops.size(); ++k) {
                    if (ops[k].flushes(change.folder)) {
                        first = k;
                        break;
                    }
                }
                latest = std::max(latest, first);
            }
            at[i] = latest;
        }
        return at;
    }
};

// Null until a recorder's constructor wins the compare-exchange.
std::atomic<PowerCutRecorder::Record*> PowerCutRecorder::Record::active{nullptr};
thread_local bool PowerCutRecorder::Record::inside = false;

namespace power_cut_cpp {
namespace {

using Record = PowerCutRecorder::Record;

// The record's own calls (looking at what a call made) are not recorded.
struct Inside {
    Inside() { Record::inside = true; }
    ~Inside() { Record::inside = false; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
};

// The entry `name` reached from `at`, not followed.
std::optional<struct stat> entry_at(int at, const char* name) {
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW takes a link as itself, not as what it points to.
    if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info;
}

// Shared by open and openat: makes the call, records a file it newly made, and fails the open of a
// folder marked unreadable.
int opened(int at, const char* name, int flags, mode_t mode, int (*open_call)(int, const char*, int, mode_t)) {
    Record* record = Record::recording();
    if (record == nullptr) return open_call(at, name, flags, mode);
    const Inside inside;
    const bool creating = (flags & O_CREAT) != 0;
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    // Existence is learnt before the call, since after a successful O_CREAT open the name always
    // exists; without O_CREAT nothing can be created, so the name counts as existing.
    const bool existed = !creating || entry_at(at, name).has_value();
    int fd = open_call(at, name, flags, mode);
    // errno is kept at once because the fstat and close that follow may change it, and it is
    // restored before returning.
    int number = errno;
    struct stat info {};
    // A folder opened for reading whose inode was passed to unreadable() is closed and reported as
    // EACCES; O_PATH opens pass, since they read nothing.
    if (fd >= 0 && (flags & O_PATH) == 0 && !record->unreadable.empty() && ::fstat(fd, &info) == 0 &&
        S_ISDIR(info.st_mode) && record->unreadable.contains({info.st_dev, info.st_ino})) {
        ::close(fd);
        fd = -1;
        number = EACCES;
    }
    if (fd >= 0) {
        // An O_TMPFILE file gets a node but no name, so no names op is added; a later linkat can
        // give it one.
        if (unnamed) {
            struct stat info {};
            if (::fstat(fd, &info) == 0) record->made(info, Node::Kind::file, "an unnamed file");
        } else if (creating && !existed) {
            record->named_new(at, name, fd);
        }
        // Emptying an existing file adds no version, so it is noted instead.
        if ((flags & O_TRUNC) != 0 && existed && !unnamed) {
            record->unfollowed.push_back(std::string(name) +
                                         " was opened to be emptied, which the record does not follow");
        }
    }
    errno = number;
    return fd;
}

// Adapts openat to the shape opened() takes.
int real_openat(int at, const char* name, int flags, mode_t mode) { return __real_openat(at, name, flags, mode); }
// open has no folder argument; its wrapper passes AT_FDCWD, where the path resolves the same.
int real_open(int at, const char* name, int flags, mode_t mode) {
    (void)at;
    return __real_open(name, flags, mode);
}

// A mode follows the flags only with O_CREAT or O_TMPFILE, and is read as int because variadic
// arguments are promoted; O_TMPFILE is tested whole because its value includes O_DIRECTORY's bit.
mode_t mode_given(int flags, va_list rest) {
    if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE) return 0;
    return static_cast<mode_t>(va_arg(rest, int));
}

// The name's folder is found before the call, and a removal is recorded only when the call
// succeeded in a known folder; the node keeps any other names it has.
int removed(int at, const char* name, int flags, int (*remove_call)(int, const char*, int)) {
    Record* record = Record::recording();
    if (record == nullptr) return remove_call(at, name, flags);
    const Inside inside;
    const auto place = record->place_of(at, name);
    const int result = remove_call(at, name, flags);
    const int number = errno;
    if (result == 0 && place) {
        record->names({{place->first, place->second, std::nullopt}},
                      "removed " + record->shown_in(place->first, place->second));
    }
    errno = number;
    return result;
}

int real_unlinkat(int at, const char* name, int flags) { return __real_unlinkat(at, name, flags); }
// unlink takes neither folder nor flags; its wrapper passes AT_FDCWD and 0.
int real_unlink(int at, const char* name, int flags) {
    (void)at;
    (void)flags;
    return __real_unlink(name);
}

// Shared by write and pwrite; at is empty for write, which writes at the descriptor's position.
ssize_t written(int fd, const void* data, std::size_t size, std::optional<off_t> at,
                ssize_t (*write_call)(int, const void*, std::size_t, off_t)) {
    Record* record = Record::recording();
    if (record == nullptr) return write_call(fd, data, size, at.value_or(0));
    const Inside inside;
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // For write to a regular file the position is read before the call, since the call moves it; 0
    // serves elsewhere because nothing else is recorded.
    const off_t from = at ? *at : regular ? ::lseek(fd, 0, SEEK_CUR) : 0;
    // real_write drops the offset it is handed.
    const ssize_t made = write_call(fd, data, size, at.value_or(0));
    const int number = errno;
    // Only the bytes reported written are recorded, so a short write of 3 of 10 bytes adds a
    // version holding those 3.
    if (made > 0 && regular) record->wrote(fd, static_cast<const char*>(data), static_cast<std::size_t>(made), from);
    errno = number;
    return made;
}

// write has no offset, so the one passed in is dropped.
ssize_t real_write(int fd, const void* data, std::size_t size, off_t) { return __real_write(fd, data, size); }
ssize_t real_pwrite(int fd, const void* data, std::size_t size, off_t at) {
    return __real_pwrite(fd, data, size, at);
}

// Each choice of the unflushed changes `unflushed` (indices into the ops)
// a cut may keep, with its words.
std::vector<std::pair<std::vector<bool>, std::string>> choices(const std::vector<Op>& ops,
                                                               const std::vector<std::size_t>& unflushed,
                                                               std::size_t cut) {
    std::vector<std::vector<bool>> picks;
    const std::size_t count = unflushed.size();
    // Up to every_subset_up_to changes every subset is tried: bit k of bits keeps unflushed[k], so
    // with 3 changes bits 5 (binary 101) keeps the first and third, out of 8 subsets.
    if (count <= every_subset_up_to) {
        for (std::size_t bits = 0; bits < (std::size_t{1} << count); ++bits) {
            std::vector<bool> pick(count);
            for (std::size_t k = 0; k < count; ++k) pick[k] = ((bits >> k) & 1) != 0;
            picks.push_back(pick);
        }
    } else {
        // Beyond that, each prefix in call order is tried: none, the first, the first two, up to
        // all of them.
        for (std::size_t first = 0; first <= count; ++first) {
            std::vector<bool> pick(count);
            for (std::size_t k = 0; k < first; ++k) pick[k] = true;
            picks.push_back(pick);
        }
        // Then each change kept alone, and each change lost alone.
        for (std::size_t k = 0; k < count; ++k) {
            std::vector<bool> alone(count);
            alone[k] = true;
            picks.push_back(alone);
            std::vector<bool> but(count, true);
            but[k] = false;
            picks.push_back(but);
        }
        // Seeded with the cut, so the same record gives the same samples on every run; 12 changes
        // give 13 prefixes, 24 single picks and 64 samples, 101 in all, with repeats left for
        // each_cut's key to drop.
        std::mt19937 random(static_cast<std::mt19937::result_type>(cut));
        for (int s = 0; s < sampled_subsets; ++s) {
            std::vector<bool> pick(count);
            for (std::size_t k = 0; k < count; ++k) pick[k] = (random() & 1) != 0;
            picks.push_back(pick);
        }
    }
    std::vector<std::pair<std::vector<bool>, std::string>> out;
    for (const std::vector<bool>& pick : picks) {
        // Indexed by op, and false for every op outside unflushed.
        std::vector<bool> kept(ops.size());
        std::string words;
        std::size_t how_many = 0;
        for (std::size_t k = 0; k < count; ++k) {
            if (!pick[k]) continue;
            kept[unflushed[k]] = true;
            words += (how_many++ == 0 ? "" : "; ") + ops[unflushed[k]].what;
        }
        if (count == 0) {
            words = "every change of names flushed";
        } else if (how_many == 0) {
            words = "every change of names not flushed lost";
        } else if (how_many == count) {
            words = "every change of names not flushed kept";
        } else {
            words = "of the changes of names not flushed only these kept: " + words;
        }
        out.emplace_back(std::move(kept), std::move(words));
    }
    return out;
}

}  // namespace
}  // namespace power_cut_cpp

// The tree is read before the record becomes active, so the reading is not recorded.
PowerCutRecorder::PowerCutRecorder(const fs::path& root) : record_(std::make_unique<Record>()) {
    record_->root = root;
    record_->thread = std::this_thread::get_id();
    record_->add_tree(root, "");
    // The writer's calls are numbered from here.
    core::files::fail_system_call(0, 0);
    Record* none = nullptr;
    // Only one record can be active; a second one stays stopped, with a note, and records nothing.
    if (!Record::active.compare_exchange_strong(none, record_.get())) {
        record_->unfollowed.push_back("another record was already being made");
        record_->stopped = true;
    }
}

// Later reading opens of this folder through the wrappers fail with EACCES; stat follows links, so
// a link to a folder marks that folder.
void PowerCutRecorder::unreadable(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        record_->unfollowed.push_back(folder.string() + " is no folder to be met as unreadable");
        return;
    }
    record_->unreadable.insert({info.st_dev, info.st_ino});
}

// From now on fsync of a folder fails with EINVAL before the real call, so no flush of a folder is
// recorded.
void PowerCutRecorder::folders_take_no_flush() { record_->folders_unflushed = true; }

// A record still running is stopped, which also compares it with the disk.
PowerCutRecorder::~PowerCutRecorder() {
    if (!record_->stopped) stop();
}

void PowerCutRecorder::stop() {
    if (record_->stopped) return;
    Record* self = record_.get();
    // Clears active only if this record holds it, leaving another record's slot alone.
    Record::active.compare_exchange_strong(self, nullptr);
    record_->stopped = true;
    // The record with nothing lost against the folder as it stands: a change
    // the wrapping missed shows as a difference.
    const Record& r = *record_;
    // Every op is kept, so the flush indices do not change the result here.
    const std::vector<bool> everything(r.ops.size(), true);
    const auto entries = r.folders_after(r.ops.size(), r.flushed_at(), everything);
    // A file's latest version is that of its last write; a file never written keeps version 0.
    std::vector<std::size_t> latest(r.nodes.size(), 0);
    for (const auto& op : r.ops) {
        if (op.kind == Record::Op::Kind::write) latest[op.node] = op.version;
    }
    // Differences join the notes of what was not followed, so one list reports both.
    std::vector<std::string>& differences = record_->unfollowed;
    const std::function<void(std::size_t, const fs::path&)> compare = [&](std::size_t folder, const fs::path& path) {
        std::set<std::string> there;
        // Names found on the disk; those the record also has are erased below, and whatever
        // remains is extra.
        for (const auto& entry : fs::directory_iterator(path)) there.insert(entry.path().filename().string());
        for (const auto& [name, node] : entries[folder]) {
            const fs::path at = path / name;
            if (there.erase(name) == 0) {
                differences.push_back(at.string() + " is gone, where the record has it");
                continue;
            }
            const Record::Node& n = r.nodes[node];
            // symlink_status judges a link as itself.
            const auto status = fs::symlink_status(at);
            switch (n.kind) {
                case Record::Node::Kind::folder:
                    if (!fs::is_directory(status)) {
                        differences.push_back(at.string() + " is no folder, where the record has one");
                    } else {
                        // Folders are compared recursively.
                        compare(node, at);
                    }
                    break;
                case Record::Node::Kind::file:
                    if (!fs::is_regular_file(status) ||
                        power_cut_cpp::read_whole(at) != n.versions[latest[node]]) {
                        differences.push_back(at.string() + " is not what the record wrote there");
                    }
                    break;
                case Record::Node::Kind::link:
                    if (!fs::is_symlink(status) || fs::read_symlink(at).string() != n.text) {
                        differences.push_back(at.string() + " is not the link the record has");
                    }
                    break;
                // Other kinds are only checked to be present.
                case Record::Node::Kind::other: break;
            }
        }
        for (const std::string& name : there) {
            differences.push_back((path / name).string() + " is there, where the record has nothing");
        }
    };
    compare(0, record_->root);
}

std::vector<std::string> PowerCutRecorder::unfollowed() const { return record_->unfollowed; }

std::size_t PowerCutRecorder::each_cut(const fs::path& at, const Check& check) const {
    using power_cut_cpp::Pages;
    using Node = Record::Node;
    const Record& r = *record_;
    // For each names op, the op index at which it became durable.
    const std::vector<std::size_t> flushed = r.flushed_at();
    std::set<std::string> seen;
    std::size_t handed = 0;
    // Each file's content as written and as flushed, as of the cut.
    std::vector<std::size_t> now(r.nodes.size(), 0);
    // Both start at version 0, the content as the record began.
    std::vector<std::size_t> on_disk(r.nodes.size(), 0);
    for (std::size_t cut = 0; cut <= r.ops.size(); ++cut) {
        // Advanced by one op per cut, so now and on_disk hold the versions as of the first cut
        // ops; a flush sets on_disk for each node it lists.
        if (cut > 0) {
            const Record::Op& op = r.ops[cut - 1];
            if (op.kind == Record::Op::Kind::write) now[op.node] = op.version;
            for (const auto& [node, version] : op.flushed) on_disk[node] = version;
        }
        // The state after every op is marked, both for the check and in the key, which keeps it
        // apart from an equal earlier state.
        const bool after_last = cut == r.ops.size();
        const std::string when = cut == 0 ? "a power cut before the first call"
                                           : "a power cut after call " + std::to_string(r.ops[cut - 1].call) +
                                                 " (" + r.ops[cut - 1].what + ")";
        std::vector<std::size_t> unflushed;
        // Names ops within the cut whose folders were not all flushed within it; an op at index 2
        // flushed at index 4 is unflushed for cuts 3 and 4 and durable from cut 5.
        for (std::size_t i = 0; i < cut; ++i) {
            if (r.ops[i].kind == Record::Op::Kind::names && flushed[i] >= cut) unflushed.push_back(i);
        }
        for (const auto& [kept, names_words] : power_cut_cpp::choices(r.ops, unflushed, cut)) {
            // The names tree for this choice of kept changes.
            const auto entries = r.folders_after(cut, flushed, kept);
            for (const Pages pages : power_cut_cpp::all_pages) {
                // The state in short (each file by its node and what of it
                // is kept), to hand each over once.
                std::string key = after_last ? "last" : "";
                // Set where any file in this state has content written but not flushed.
                bool torn = false;
                const std::function<void(std::size_t)> describe = [&](std::size_t folder) {
                    key += "{";
                    for (const auto& [name, node] : entries[folder]) {
                        key += name + ":" + std::to_string(node);
                        const Node& n = r.nodes[node];
                        if (n.kind == Node::Kind::folder) describe(node);
                        // Pages only matter for such a file, so only its part of the key carries
                        // them.
                        if (n.kind == Node::Kind::file && now[node] != on_disk[node]) {
                            torn = true;
                            key += "/" + std::to_string(now[node]) + "/" + std::to_string(on_disk[node]) + "/" +
                                   std::to_string(static_cast<int>(pages));
                        } else if (n.kind == Node::Kind::file) {
                            key += "/" + std::to_string(now[node]);
                        }
                        key += ",";
                    }
                    key += "}";
                };
                describe(0);
                // Without such a file all four ways give the same tree, so only kept is handed
                // over.
                if (pages != Pages::kept && !torn) continue;
                // A state equal to one already handed over, from another cut or choice, is
                // skipped.
                if (!seen.insert(key).second) continue;
                std::error_code ignored;
                // The place is emptied and rebuilt for each state; removal errors are ignored, as
                // where nothing is there yet.
                fs::remove_all(at, ignored);
                // Where each file was first written, so a second name for the same node becomes a
                // hard link.
                std::map<std::size_t, fs::path> written;
                const std::function<void(std::size_t, const fs::path&)> write_out = [&](std::size_t folder,
                                                                                       const fs::path& path) {
                    fs::create_directory(path);
                    for (const auto& [name, node] : entries[folder]) {
                        const Node& n = r.nodes[node];
                        const fs::path to = path / name;
                        switch (n.kind) {
                            case Node::Kind::folder: write_out(node, to); break;
                            // A link is made with its recorded text, whatever it points to.
                            case Node::Kind::link: fs::create_symlink(n.text, to); break;
                            // Other kinds are left out of the rebuilt tree.
                            case Node::Kind::other: break;
                            case Node::Kind::file: {
                                if (const auto first = written.find(node); first != written.end()) {
                                    fs::create_hard_link(first->second, to);
                                    break;
                                }
                                std::ofstream out(to, std::ios::binary);
                                // A file whose latest version was flushed is written whole,
                                // whatever pages says.
                                const Pages its = now[node] == on_disk[node] ? Pages::kept : pages;
                                out << power_cut_cpp::content(n.versions[on_disk[node]], n.versions[now[node]], its);
                                written[node] = to;
                                break;
                            }
                        }
                    }
                };
                write_out(0, at);
                ++handed;
                // The check receives the state's words and whether the state follows the last op;
                // at holds the rebuilt tree while it runs.
                check(when + ": " + names_words + (torn ? ", " + power_cut_cpp::pages_words(pages) : ""),
                      after_last);
            }
        }
    }
    std::error_code ignored;
    // Nothing is left at at once every state has been handed over.
    fs::remove_all(at, ignored);
    // Counts states handed over, not cuts.
    return handed;
}

// The call of the last op that set or removed name in folder; none where the folder is unknown or
// the name never changed. stat follows links.
std::optional<long> PowerCutRecorder::changed_at(const fs::path& folder, const std::string& name) const {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
    const auto node = record_->known(info);
    if (!node) return std::nullopt;
    std::optional<long> last;
    for (const auto& op : record_->ops) {
        for (const auto& change : op.changes) {
            if (change.folder == *node && change.name == name) last = op.call;
        }
    }
    return last;
}

// The call of the first op, in record order, that flushes path's node after call; a syncfs of its
// file system counts.
std::optional<long> PowerCutRecorder::flushed_after(const fs::path& path, long call) const {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    const auto node = record_->known(info);
    if (!node) return std::nullopt;
    for (const auto& op : record_->ops) {
        if (op.flushes(*node) && op.call > call) return op.call;
    }
    return std::nullopt;
}

}  // namespace tavrolin::test_support

// ---------------------------------------------------------------------------
// The wrapped calls: each made as asked, and what it changed below a root
// recorded where this thread is recording.

using tavrolin::test_support::PowerCutRecorder;
namespace power_cut_cpp = tavrolin::test_support::power_cut_cpp;

// The mode is taken from the variadic part only when the flags say one is there, then passed on as
// a fixed argument.
extern "C" int __wrap_open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = power_cut_cpp::mode_given(flags, rest);
    va_end(rest);
    return power_cut_cpp::opened(AT_FDCWD, path, flags, mode, power_cut_cpp::real_open);
}

extern "C" int __wrap_openat(int folder, const char* name, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = power_cut_cpp::mode_given(flags, rest);
    va_end(rest);
    return power_cut_cpp::opened(folder, name, flags, mode, power_cut_cpp::real_openat);
}

// After the real call the pattern holds the made name, so the file is placed by it, relative to
// the working folder unless the name is absolute.
extern "C" int __wrap_mkostemp(char* pattern, int flags) {
    auto* record = PowerCutRecorder::Record::recording();
    if (record == nullptr) return __real_mkostemp(pattern, flags);
    const power_cut_cpp::Inside inside;
    const int fd = __real_mkostemp(pattern, flags);
    const int number = errno;
    if (fd >= 0) record->named_new(AT_FDCWD, pattern, fd);
    errno = number;
    return fd;
}

extern "C" int __wrap_linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
    auto* record = PowerCutRecorder::Record::recording();
    if (record == nullptr) return __real_linkat(from_folder, from, to_folder, to, flags);
    const power_cut_cpp::Inside inside;
    const int result = __real_linkat(from_folder, from, to_folder, to, flags);
    const int number = errno;
    if (result == 0) {
        // Place and node are found after the call, at the new name and not followed.
        const auto place = record->place_of(to_folder, to);
        const auto info = power_cut_cpp::entry_at(to_folder, to);
        const auto node = info ? record->known(*info) : std::nullopt;
        if (place && node) {
            const std::string shown = record->shown_in(place->first, place->second);
            record->names({{place->first, place->second, *node}}, "linked " + shown);
        } else if (place) {
            record->unfollowed.push_back("a file the record never saw made was linked as " + std::string(to));
        }
    }
    errno = number;
    return result;
}

extern "C" int __wrap_renameat(int from_folder, const char* from, int to_folder, const char* to) {
    auto* record = PowerCutRecorder::Record::recording();
    if (record == nullptr) return __real_renameat(from_folder, from, to_folder, to);
    const power_cut_cpp::Inside inside;
    // Both places and the moved node are found before the call, while from still names it.
    const auto source = record->place_of(from_folder, from);
    const auto target = record->place_of(to_folder, to);
    const auto info = power_cut_cpp::entry_at(from_folder, from);
    const auto node = info ? record->known(*info) : std::nullopt;
    const int result = __real_renameat(from_folder, from, to_folder, to);
    const int number = errno;
    if (result == 0 && (source || target)) {
        if (source && target && node) {
            // Dropping the old name and setting the new one form one op, so a cut keeps both or
            // neither.
            record->names({{source->first, source->second, std::nullopt}, {target->first, target->second, *node}},
                          "renamed " + record->shown_in(source->first, source->second) + " as " +
                              record->shown_in(target->first, target->second));
        } else {
            record->unfollowed.push_back("a rename from " + std::string(from) + " to " + std::string(to) +
                                         " the record cannot place");
        }
    }
    errno = number;
    return result;
}

extern "C" int __wrap_unlink(const char* path) {
    return power_cut_cpp::removed(AT_FDCWD, path, 0, power_cut_cpp::real_unlink);
}

extern "C" int __wrap_unlinkat(int folder, const char* name, int flags) {
    return power_cut_cpp::removed(folder, name, flags, power_cut_cpp::real_unlinkat);
}

extern "C" int __wrap_mkdirat(int folder, const char* name, mode_t mode) {
    auto* record = PowerCutRecorder::Record::recording();
    if (record == nullptr) return __real_mkdirat(folder, name, mode);
    const power_cut_cpp::Inside inside;
    const int result = __real_mkdirat(folder, name, mode);
    const int number = errno;
    if (result == 0) {
        const auto place = record->place_of(folder, name);
        // The new folder is looked up after the call and not followed; its node starts with no
        // entries.
        const auto info = power_cut_cpp::entry_at(folder, name);
        if (place && info) {
            const std::string shown = record->shown_in(place->first, place->second);
            const std::size_t node = record->made(*info, PowerCutRecorder::Record::Node::Kind::folder, shown);
            record->names({{place->first, place->second, node}}, "made the folder " + shown);
        }
    }
    errno = number;
    return result;
}

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
    return power_cut_cpp::written(fd, data, size, std::nullopt, power_cut_cpp::real_write);
}

extern "C" ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t at) {
    return power_cut_cpp::written(fd, data, size, at, power_cut_cpp::real_pwrite);
}

extern "C" int __wrap_fsync(int fd) {
    auto* record = PowerCutRecorder::Record::recording();
    if (record == nullptr) return __real_fsync(fd);
    const power_cut_cpp::Inside inside;
    struct stat flushed {};
    // With folders_take_no_flush set, a folder's fsync fails before the real call, so nothing is
    // flushed or recorded.
    if (record->folders_unflushed && ::fstat(fd, &flushed) == 0 && S_ISDIR(flushed.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int result = __real_fsync(fd);
    const int number = errno;
    // Only a successful fsync of a known node is recorded.
    if (result == 0) {
        if (const auto node = record->known_fd(fd)) {
            PowerCutRecorder::Record::Op op;
            op.kind = PowerCutRecorder::Record::Op::Kind::flush;
            // The node's latest version becomes durable; for a folder, its names ops count as
            // flushed through Op::flushes.
            op.flushed = {{*node, record->nodes[*node].versions.size() - 1}};
            op.what = "flushed " + (record->nodes[*node].shown.empty() ? std::string("the folder recorded")
                                                                        : record->nodes[*node].shown);
            record->add(std::move(op));
        }
    }
    errno = number;
    return result;
}

extern "C" int __wrap_syncfs(int fd) {
    auto* record = PowerCutRecorder::Record::recording();
    if (record == nullptr) return __real_syncfs(fd);
    const power_cut_cpp::Inside inside;
    const int result = __real_syncfs(fd);
    const int number = errno;
    struct stat info {};
    if (result == 0 && ::fstat(fd, &info) == 0) {
        // Everything the record knows on that file system, as it stands.
        PowerCutRecorder::Record::Op op;
        op.kind = PowerCutRecorder::Record::Op::Kind::flush;
        // Every node known on the descriptor's device, with its latest version, including nodes no
        // longer named.
        for (const auto& [key, node] : record->by_key) {
            if (key.first == info.st_dev) op.flushed.emplace_back(node, record->nodes[node].versions.size() - 1);
        }
        op.what = "flushed the whole file system";
        record->add(std::move(op));
    }
    errno = number;
    return result;
}
