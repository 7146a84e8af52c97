#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/files/write_path.hpp"

// A set's turn among the writers of its folders, and its folders locked, all
// or none.

namespace tavrolin::core::files {
namespace locks_and_turns_cpp {
namespace {

// Commits of this process that write into one folder take their turns in
// the order they arrived, before any takes the folder's lock: the lock alone
// lets the first to try after a release win, and a writer could lose that
// race for ever to busier ones. A set takes its place in the queue of each
// of its folders at once, so the queues agree on the order and no two sets
// wait on each other; its wait polls the interrupt check, holding nothing
// else. A signal handler's commit made during that wait goes ahead of the
// queue, as it does of the locks. A fork's child keeps none of the parent's
// other threads, so none of their places.
//
// None of these is ever destroyed: a daemon thread may still queue while the
// process ends, and a forked child inherits the condition variable with the
// parent's waiters counted in it, which the C library's destroy (and a
// signal of it) would wait on for ever. The child makes its own anew over
// the old one instead (`turns_after_fork_in_child`).
template <class T>
class NeverDestroyed {
public:
    NeverDestroyed() { new (storage_) T(); }
    T& operator*() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() { return &**this; }
    // Made anew over the old, which is left as it was: its state belongs to
    // threads a fork did not copy.
    void made_anew() { new (storage_) T(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

NeverDestroyed<std::mutex> queue_mutex;
NeverDestroyed<std::map<std::string, std::list<std::uint64_t>>> queues;
thread_local int queued_here = 0;
NeverDestroyed<std::condition_variable> queue_moved;
std::atomic<std::uint64_t> arrivals{0};

// Member `i`, whose target is no longer what its staging found there (gone,
// replaced, or made where there was none), staged again for what is there
// now, with the same content.
std::optional<SetFault> staged_again(std::size_t i, StagedFile& file, std::string& buffer) {
    const auto size = size_of(file.descriptor.fd());
    if (const int* error = std::get_if<int>(&size)) return fault(i, *error);
    auto again = stage_in(file.path);
    if (auto* failed = std::get_if<SetFault>(&again)) {
        failed->index = i;
        return std::move(*failed);
    }
    StagedFile& made = std::get<StagedFile>(again);
    if (const auto error = copy_bytes(file.descriptor.fd(), made.descriptor.fd(), std::get<off_t>(size), buffer)) {
        return fault(i, *error);
    }
    file = std::move(made);
    return std::nullopt;
}

// The extended attributes of a renamed member's target now, reached from
// the folder held since its staging (through /proc, as xattr calls take no
// folder descriptor), else by its path.
std::optional<std::string> attributes_now(const StagedFile& file) {
    if (file.folder.fd() >= 0) {
        const std::string held =
            "/proc/self/fd/" + std::to_string(file.folder.fd()) + "/" + name_at(file, file.target);
        auto now = attributes_of(-1, held);
        if (now || errno != ENOENT) return now;
    }
    return attributes_of(-1, file.target);
}

// The identity of what is at member `i`'s target now, under the set's
// locks, against what its staging found: the first member for which they
// differ, or none.
std::variant<std::optional<std::size_t>, SetFault> changed_since_staging(const std::vector<StagedFile>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        const StagedFile& file = files[i];
        std::optional<StagedFile::Found> now;
        if (file.placing == StagedFile::Placing::renamed || file.placing == StagedFile::Placing::through) {
            struct stat there {};
            if (sys_fstatat(folder_at(file), name_at(file, file.target).c_str(), &there) == 0) {
                now = found_as(there);
                // An ACL or attribute changed while the set waited is one the
                // staged file does not carry; a file whose attributes cannot
                // be read now is staged again, which says why.
                if (file.placing == StagedFile::Placing::renamed && file.found && S_ISREG(there.st_mode)) {
                    now->attributes = attributes_now(file);
                }
            } else if (errno != ENOENT) {
                return fault(i, errno);
            }
        } else {
            continue;
        }
        if (!as_staged(now, file.found, file.placing == StagedFile::Placing::through)) return std::optional(i);
    }
    return std::optional<std::size_t>();
}

// A writer of another process waiting for one of these folders (it marks
// it) takes it first: this one lets it try for a while, about the longest
// pause between its polls, then tries as it would have. Without this, a
// process whose writers hand a folder on one to the next the moment one is
// done would keep it from a writer of another that polls. The pause stops
// when the interrupt check says so.
std::optional<int> after_marked(const Commit& commit) {
    const auto waited_for = [&] {
        return std::any_of(commit.folders.begin(), commit.folders.end(),
                           [](const FolderLock& lock) { return marked(lock.folder.fd(), lock.marks_kept); });
    };
    for (int wait = 1, waited = 0; waited < 200 && waited_for(); waited += wait, pause_briefly(wait)) {
        if (interrupted()) return EINTR;
    }
    return std::nullopt;
}

// The folders of the set opened, once each, into `commit.folders`: the ones
// the caller named the members in, so that sets written there take turns,
// and the ones a renamed member's temporary file is made in; never a link
// target's folder that nothing is made in (/dev for a link to /dev/null).
std::optional<SetFault> folders_opened(const std::vector<StagedFile>& files, Commit& commit) {
    struct Wanted {
        std::string path;
        std::size_t member;
        bool cleared;
        int held;  // the folder held since the staging, or -1
    };
    std::vector<Wanted> wanted;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const StagedFile& file = files[i];
        const bool renamed = file.placing == StagedFile::Placing::renamed;
        const std::string named = folder_of(file.path.empty() ? file.target : file.path);
        const int held = renamed ? file.folder.fd() : -1;
        wanted.push_back({named, i, false, named == folder_of(file.target) ? held : -1});
        if (renamed) wanted.push_back({folder_of(file.target), i, true, held});
    }
    for (const Wanted& folder : wanted) {
        // A folder held since the staging is the one locked, even where
        // it has been renamed meanwhile: its set is placed there.
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        Descriptor fd = folder.held >= 0 ? sys_openat(folder.held, ".", flags) : sys_open(folder.path.c_str(), flags);
        // A folder this process may write but not list cannot be locked;
        // its set is still written, only not in turn with other sets.
        if (fd.fd() < 0 && errno == EACCES) continue;
        if (fd.fd() < 0) return fault(folder.member, errno);
        struct stat info {};
        if (sys_fstat(fd.fd(), &info) != 0) return fault(folder.member, errno);
        const auto same = std::find_if(commit.folders.begin(), commit.folders.end(), [&](const FolderLock& f) {
            return f.device == info.st_dev && f.inode == info.st_ino;
        });
        if (same != commit.folders.end()) {
            same->cleared = same->cleared || folder.cleared;
            continue;
        }
        FolderLock lock;
        lock.folder = std::move(fd);
        lock.path = folder.path;
        lock.device = info.st_dev;
        lock.inode = info.st_ino;
        lock.member = folder.member;
        lock.cleared = folder.cleared;
        lock.marks_kept = marks_kept(lock.folder.fd());
        commit.folders.push_back(std::move(lock));
    }
    return std::nullopt;
}

}  // namespace
}  // namespace locks_and_turns_cpp

std::variant<bool, int> try_lock(Descriptor& file, int operation) {
    check_noted(file.fd());
    if (sys_flock(file.fd(), operation | LOCK_NB) == 0) {
        DescriptorAccess::set_locked(file, true);
        return true;
    }
    if (no_locks_here(errno)) return true;
    if (errno == EWOULDBLOCK || errno == EINTR) return false;
    return errno;
}

std::optional<int> take_lock(Descriptor& file, int operation, int longest_pause) {
    for (int wait = 1;; pause_briefly(wait, longest_pause)) {
        const auto taken = try_lock(file, operation);
        if (const int* error = std::get_if<int>(&taken)) return *error;
        if (std::get<bool>(taken)) return std::nullopt;
        if (interrupted()) return EINTR;
    }
}

std::optional<int> lock_as_live(Descriptor& file) {
    check_noted(file.fd());
    if (sys_flock(file.fd(), LOCK_EX | LOCK_NB) == 0) {
        DescriptorAccess::set_locked(file, true);
        return std::nullopt;
    }
    if (no_locks_here(errno)) return std::nullopt;
    return errno;
}

void turns_before_fork() { locks_and_turns_cpp::queue_mutex->lock(); }
void turns_after_fork_in_parent() { locks_and_turns_cpp::queue_mutex->unlock(); }
void turns_after_fork_in_child() {
    // The parent's places go with the map's nodes; the mutex, held by the
    // forking thread alone, is let go as ever.
    locks_and_turns_cpp::queues->clear();
    locks_and_turns_cpp::queue_moved.made_anew();
    locks_and_turns_cpp::queue_mutex->unlock();
}

std::string turns_seen() {
    using namespace locks_and_turns_cpp;
    std::size_t places = 0;
    {
        const std::lock_guard<std::mutex> held(*queue_mutex);
        for (const auto& [folder, queue] : *queues) places += queue.size();
    }
    return std::to_string(places) + (places == 1 ? " place" : " places");
}

std::string turn_numbers_seen() { return std::to_string(locks_and_turns_cpp::arrivals.load()); }

Queued::Queued(const std::vector<StagedFile>& files) {
    using namespace locks_and_turns_cpp;
    if (queued_here++ > 0) return;
    for (const StagedFile& file : files) {
        folders_.push_back(folder_of(file.path.empty() ? file.target : file.path));
        if (file.placing == StagedFile::Placing::renamed) {
            folders_.push_back(folder_of(file.target));
        }
    }
    std::sort(folders_.begin(), folders_.end());
    folders_.erase(std::unique(folders_.begin(), folders_.end()), folders_.end());
    const std::lock_guard<std::mutex> held(*queue_mutex);
    number_ = ++arrivals;
    for (const std::string& folder : folders_) (*queues)[folder].push_back(number_);
}

Queued::~Queued() {
    using namespace locks_and_turns_cpp;
    --queued_here;
    if (number_ == 0) return;
    {
        const std::lock_guard<std::mutex> held(*queue_mutex);
        for (const std::string& folder : folders_) {
            auto& queue = (*queues)[folder];
            queue.remove(number_);
            if (queue.empty()) queues->erase(folder);
        }
    }
    queue_moved->notify_all();
}

std::optional<int> Queued::turn() {
    using namespace locks_and_turns_cpp;
    if (number_ == 0) return std::nullopt;
    for (;;) {
        {
            std::unique_lock<std::mutex> held(*queue_mutex);
            const auto first = [&] {
                return std::all_of(folders_.begin(), folders_.end(), [&](const std::string& folder) {
                    // Empty only in a child forked meanwhile, whose
                    // one thread goes ahead.
                    const auto& queue = (*queues)[folder];
                    return queue.empty() || queue.front() == number_;
                });
            };
            if (queue_moved->wait_for(held, std::chrono::milliseconds(20), first)) return std::nullopt;
        }
        if (interrupted()) return EINTR;
    }
}

// Opens every folder of the set and locks them all without waiting, in one
// order of (device, inode). When one is busy, every lock taken is let go,
// the busy one alone is waited for, and all are taken again from the start:
// the wait is the only one, and nothing is held during it, so no two sets
// wait on each other, and a signal handler that the interrupt check runs may
// write into the same folder. Once all are held, each folder is listed once,
// and a member whose target changed since its staging is staged again.
std::optional<SetFault> lock_everything(std::vector<StagedFile>& files, Commit& commit) {
    using namespace locks_and_turns_cpp;
    // The folder this commit waited for, kept open and marked until its locks
    // are taken, so that it is let in first where it was waited for.
    Descriptor waiting;
    for (int moved = 0; moved < names_tried;) {
        commit.folders.clear();
        if (auto failed = folders_opened(files, commit)) return failed;
        // A writer that waited holds its own mark, which is no other's.
        if (waiting.fd() < 0) {
            if (const auto error = after_marked(commit)) return fault(0, *error);
        }
        std::vector<FolderLock*> order;
        for (FolderLock& lock : commit.folders) order.push_back(&lock);
        std::sort(order.begin(), order.end(), [](const FolderLock* a, const FolderLock* b) {
            return std::pair(a->device, a->inode) < std::pair(b->device, b->inode);
        });
        FolderLock* busy = nullptr;
        for (FolderLock* lock : order) {
            const auto taken = try_lock(lock->folder, LOCK_EX);
            if (const int* error = std::get_if<int>(&taken)) return fault(lock->member, *error);
            if (!std::get<bool>(taken)) {
                busy = lock;
                break;
            }
        }
        if (busy != nullptr) {
            Descriptor awaited = std::move(busy->folder);
            const std::size_t member = busy->member;
            const bool kept = busy->marks_kept;
            commit.folders.clear();
            waiting = Descriptor();
            mark(awaited.fd(), kept);
            // Taken only to learn that it is free: let go again at once, as
            // the start over opens everything anew.
            if (const auto error = take_lock(awaited, LOCK_EX, 5)) return fault(member, *error);
            unlock(awaited.fd());
            DescriptorAccess::set_locked(awaited, false);
            waiting = std::move(awaited);
            continue;
        }
        // Each folder the set makes its own files in is listed once, for the
        // clearing of temporary files left over; only a folder this process
        // may not list is passed over.
        for (FolderLock& lock : commit.folders) {
            if (!lock.cleared) continue;
            Listing listing = listed(lock.folder.fd());
            if (listing.error == EACCES) continue;
            if (listing.error != 0) return fault(lock.member, listing.error);
            lock.listing = std::move(listing.entries);
        }
        const auto changed = changed_since_staging(files);
        if (const auto* failed = std::get_if<SetFault>(&changed)) return *failed;
        const auto member = std::get<std::optional<std::size_t>>(changed);
        if (!member) return std::nullopt;
        // Staged again with nothing held, as it was first, and every lock
        // taken again after.
        commit.folders.clear();
        if (auto failed = staged_again(*member, files[*member], commit.buffer)) return failed;
        ++moved;
    }
    return fault(0, EAGAIN);
}

}  // namespace tavrolin::core::files
