#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/files/kept_record.hpp"
#include "core/files/write_path.hpp"

// Where the earlier content of a file written in place comes back: the
// record a kept copy carries of its write, the proof that a file is whole,
// and what a killed writer left put back by the next user of its folder.
//
// The journal's rules, cited in the code as [J1] .. [J7]:
//
// J1  Before the first byte of a file is written in place, its earlier
//     content is kept beside it, in its folder, under this module's name
//     (which gives the file's inode and birth and the copy's own), followed
//     by a record of the write it is kept for: the earlier size, and the
//     size and per-block digests of every content the set writes into the
//     file. Copy, record and name are on the disk, and the folder flushed,
//     before that byte; the writer holds the copy locked while it lives.
// J2  A copy is put back only over the very write it was made for: the file
//     is the one its name gives, no larger or smaller than the contents it
//     records, and every block of it is the earlier content's or a recorded
//     new content's. Anything else means the file was written since, through
//     any name or by any program: the copy is stale and is never put back.
// J3  A copy is put back only where its maker could have written that
//     content into the file anyway: the copy is the caller's own, or its
//     owner owns the file (or is the superuser), or the file's mode lets the
//     copy's group (not given by a setgid folder anyone may write in) or
//     everyone write it. Any other copy is foreign.
// J4  A copy its writer still holds locked is not touched; a copy with no
//     record (an earlier version's, or one made void) proves nothing.
// J5  Put back, flush, then retire: a copy is removed only once its file
//     holds whole content on the disk (put back and flushed, or found whole
//     and flushed). `Whole` is that proof; nothing else makes one, and
//     retire() takes one.
// J6  Retiring removes the copy's name and flushes its folder. Where the
//     removal fails the record is made void and flushed first, so the copy
//     can bring nothing back, and the removal is tried again; where that
//     fails too the failure is reported, and no success is. A copy of
//     another user's that stays is stale once its file is written again.
// J7  Anything else bearing the module's mark is left alone: not put back,
//     and never a reason for a save to fail. A stale, void or orphaned copy
//     of the caller's own (one that records a write) is removed as tidying. A locked read that meets a
//     copy it may not use, over a file that copy shows half-written, says so
//     in one sentence instead of reading it.

namespace tavrolin::core::files {
namespace recovery_cpp {
namespace {

// The record starts at the first block of the copy past the earlier
// content, so writing it never touches a block the copy shares with its
// file [J1]; its last 16 bytes say where it starts, then `record_end`.
constexpr std::size_t block_bytes = 65536;
constexpr std::string_view record_start = "tavrolin kept 1\n";
constexpr std::string_view record_end = "kept end";
// A record larger than this is no record of this module's.
constexpr off_t largest_record = off_t{64} << 20;

void put_number(std::string& out, std::uint64_t value) {
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

std::uint64_t number_at(const char* at) {
    std::uint64_t value = 0;
    for (int k = 7; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(at[k]);
    return value;
}

// A 64-bit digest of one block: it tells a later write from the recorded
// one, and needs to withstand nothing more, since a writer who could forge
// it could write the file anyway (J3).
std::uint64_t block_digest(const char* data, std::size_t size) {
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ULL;
    std::uint64_t digest = 0xCBF29CE484222325ULL ^ (size * multiplier);
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + at, 8);
        digest = ((digest ^ word) * multiplier);
        digest ^= digest >> 29;
    }
    for (; at < size; ++at) {
        digest = (digest ^ static_cast<unsigned char>(data[at])) * 0x100000001B3ULL;
    }
    digest ^= digest >> 32;
    return digest * multiplier;
}

using Record = KeptRecord;
using Recorded = KeptRecorded;
using Found = KeptFound;

std::size_t blocks_in(off_t size) {
    return static_cast<std::size_t>((static_cast<std::uintmax_t>(size) + block_bytes - 1) / block_bytes);
}

// The record of the copy open as `copy`, of size `size`; the error number
// where it cannot be read.
std::variant<Recorded, int> record_of(int copy, off_t size) {
    constexpr auto footer = static_cast<off_t>(8 + record_end.size());
    if (size < footer) return Recorded{};
    char last[8 + record_end.size()];
    if (const auto error = read_at(copy, last, sizeof last, size - footer)) return *error;
    const bool ended = std::string_view(last + 8, record_end.size()) == record_end;
    const bool voided = std::all_of(last + 8, last + sizeof last, [](char c) { return c == '\0'; });
    if (!ended && !voided) return Recorded{};
    const auto start = static_cast<off_t>(number_at(last));
    if (start < 0 || start >= size - footer || size - start > largest_record) return Recorded{};
    std::string body(static_cast<std::size_t>(size - footer - start), '\0');
    if (const auto error = read_at(copy, body.data(), body.size(), start)) return *error;
    if (!std::string_view(body).starts_with(record_start)) return Recorded{};
    if (voided) return Recorded{std::nullopt, true};
    std::size_t at = record_start.size();
    const auto take = [&](std::uint64_t& value) {
        if (at + 8 > body.size()) return false;
        value = number_at(body.data() + at);
        at += 8;
        return true;
    };
    std::uint64_t earlier = 0;
    std::uint64_t block = 0;
    std::uint64_t count = 0;
    if (body.size() < at || std::string_view(body).substr(0, at) != record_start || !take(earlier) ||
        !take(block) || !take(count) || block != block_bytes || count == 0 || count > 64) {
        return Recorded{};
    }
    Record record;
    record.earlier_size = static_cast<off_t>(earlier);
    if (record.earlier_size < 0 || record.earlier_size > start || start - record.earlier_size > largest_record) {
        return Recorded{};
    }
    for (std::uint64_t c = 0; c < count; ++c) {
        Record::Content content;
        std::uint64_t new_size = 0;
        std::uint64_t digests = 0;
        // The digests a size claims are counted against the bytes left, so a
        // record can ask for no more room than its copy holds.
        if (!take(new_size) || !take(digests) || static_cast<off_t>(new_size) < 0 ||
            digests != blocks_in(static_cast<off_t>(new_size)) || digests > (body.size() - at) / 8) {
            return Recorded{};
        }
        content.size = static_cast<off_t>(new_size);
        content.digests.resize(digests);
        for (auto& digest : content.digests) {
            if (!take(digest)) return Recorded{};
        }
        record.contents.push_back(std::move(content));
    }
    if (at != body.size()) return Recorded{};
    return Recorded{std::move(record), false};
}

std::variant<Found, int> found_beside(int file, int copy, const Record& record) {
    struct stat info {};
    if (sys_fstat(file, &info) != 0) return errno;
    const off_t size = info.st_size;
    off_t smallest = record.earlier_size;
    off_t largest = record.earlier_size;
    for (const auto& content : record.contents) {
        smallest = std::min(smallest, content.size);
        largest = std::max(largest, content.size);
    }
    if (size < smallest || size > largest) return Found::stale;
    // A record that cannot be true proves nothing of the file.
    if (record.contents.empty() ||
        std::any_of(record.contents.begin(), record.contents.end(), [](const Record::Content& content) {
            return content.size < 0 || content.digests.size() != blocks_in(content.size);
        })) {
        return Found::stale;
    }
    const Record::Content& newest = record.contents.back();
    bool all_earlier = size == record.earlier_size;
    bool all_newest = size == newest.size;
    std::string here(block_bytes, '\0');
    std::string kept(block_bytes, '\0');
    for (std::size_t i = 0; static_cast<off_t>(i * block_bytes) < size; ++i) {
        const auto from = static_cast<off_t>(i * block_bytes);
        const off_t to = std::min<off_t>(from + static_cast<off_t>(block_bytes), size);
        const auto length = static_cast<std::size_t>(to - from);
        if (const auto error = read_at(file, here.data(), length, from)) return *error;
        // The earlier content's part of the block, as far as the file reaches.
        const off_t kept_to = std::min(to, record.earlier_size);
        const auto kept_length = static_cast<std::size_t>(std::max<off_t>(kept_to - from, 0));
        if (kept_length > 0) {
            if (const auto error = read_at(copy, kept.data(), kept_length, from)) return *error;
        }
        // Bytes [at, to) of the block are the earlier content's.
        const auto earlier_from = [&](off_t at) {
            if (at >= to) return true;
            if (to > record.earlier_size) return false;
            const auto skip = static_cast<std::size_t>(at - from);
            return std::memcmp(here.data() + skip, kept.data() + skip, length - skip) == 0;
        };
        const auto content_here = [&](const Record::Content& content) {
            if (from >= content.size) return earlier_from(from);
            const off_t end = std::min<off_t>(from + static_cast<off_t>(block_bytes), content.size);
            return to >= end &&
                   block_digest(here.data(), static_cast<std::size_t>(end - from)) == content.digests[i] &&
                   earlier_from(end);
        };
        const bool earlier = earlier_from(from);
        const bool latest = content_here(newest);
        all_earlier = all_earlier && earlier;
        all_newest = all_newest && latest;
        if (earlier || latest) continue;
        if (!std::any_of(record.contents.begin(), record.contents.end(), content_here)) return Found::stale;
    }
    if (all_newest) return Found::newest;
    if (all_earlier) return Found::earlier;
    return Found::torn;
}

// Whether the owner of the copy (`copy`) could have written the file
// (`file`) in the folder (`folder`) anyway (J3).
bool maker_could_write(const struct stat& copy, const struct stat& file, const struct stat& folder) {
    if (copy.st_uid == ::geteuid() || copy.st_uid == 0 || copy.st_uid == file.st_uid) return true;
    if ((file.st_mode & S_IWOTH) != 0) return true;
    // A setgid folder anyone may write in gives its group to files of
    // people outside it.
    const bool group_given = (folder.st_mode & S_ISGID) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return (file.st_mode & S_IWGRP) != 0 && copy.st_gid == file.st_gid && !group_given;
}

// A copy of this module's own (its name `name` in `folder`) that a killed
// writer left, opened and locked, with its status: a regular file of the
// inode and birth its name gives that no live writer holds (J4). An empty
// file where it is not; nothing about it is a fault (J7).
struct Left {
    Descriptor file;
    struct stat info {};
};
Left left_copy(int folder, const std::string& name, const OwnName& own) {
    Left left;
    struct stat found {};
    if (sys_fstatat(folder, name.c_str(), &found) != 0 || !S_ISREG(found.st_mode) || found.st_ino != own.inode) {
        return {};
    }
    // Opening anything but a regular file can act on it; a copy is read to
    // be put back, and written only to make its record void.
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    left.file = sys_openat(folder, name.c_str(), O_RDONLY | flags);
    std::int64_t born = 0;
    if (left.file.fd() < 0 || sys_fstat(left.file.fd(), &left.info) != 0 || left.info.st_dev != found.st_dev ||
        left.info.st_ino != found.st_ino || sys_born(left.file.fd(), &born) != 0 || born != own.born) {
        return {};
    }
    const auto taken = try_lock(left.file, LOCK_EX);
    if (std::holds_alternative<int>(taken) || !std::get<bool>(taken) || !DescriptorAccess::locked(left.file)) {
        return {};
    }
    return left;
}

// A copy of the caller's own that can bring nothing back, removed as
// tidying (J7); a failure leaves it, as harmless as it was.
void tidied(int folder, const std::string& name, const struct stat& copy) {
    if (copy.st_uid != ::geteuid()) return;
    struct stat named {};
    if (sys_fstatat(folder, name.c_str(), &named) == 0 && named.st_dev == copy.st_dev && named.st_ino == copy.st_ino) {
        sys_unlinkat(folder, name.c_str());
    }
}

bool kept_entry(const Entry& entry) {
    const auto own = own_name(entry.name);
    return own && own->kind == OwnName::Kind::kept;
}

// Whether `folder` lists a copy of earlier content under this module's
// name: the listing stops at the first.
bool lists_kept_copies(int folder) {
    const Listing listing = listed(folder, &kept_entry);
    return std::any_of(listing.entries.begin(), listing.entries.end(), &kept_entry);
}

// The words of a locked read that meets a copy it may not use over a file
// that copy shows half-written (J7).
std::string not_shown_whole(const std::string& file, const std::string& copy, bool foreign) {
    return file + " was left half-written by a write that was stopped, and the earlier content kept beside it in " +
           copy +
           (foreign ? " is another user's, who could not have written that content, so it is not put back"
                    : " cannot be put back by this user") +
           " and the file is not read";
}

}  // namespace
}  // namespace recovery_cpp

std::variant<KeptRecorded, int> kept_record_of(int copy, off_t size) {
    return recovery_cpp::record_of(copy, size);
}

std::variant<KeptFound, int> found_beside_kept(int file, int copy, const KeptRecord& record) {
    return recovery_cpp::found_beside(file, copy, record);
}

std::variant<Whole, int> written_and_flushed(int file) {
    if (sys_fsync(file) != 0) return errno;
    return Whole();
}

std::variant<Whole, int> put_back_and_flushed(int into, int from, off_t size, bool clone, std::string& buffer) {
    using namespace recovery_cpp;
    // A clone goes back as a clone over its whole blocks, taking no room
    // for them; the part of a last block, and what a clone refuses, is
    // copied. The copy's record past the content never comes along. Nothing
    // is cut from a file that has the size already (on XFS, cutting a shared
    // last block takes room).
    off_t cloned = 0;
    if (clone) {
        struct stat info {};
        if (sys_fstat(into, &info) == 0 && info.st_blksize > 0) {
            const off_t whole = size / info.st_blksize * info.st_blksize;
            if (whole > 0 && sys_clone_range(into, from, whole) == 0) cloned = whole;
        }
    }
    if (buffer.empty()) buffer.resize(chunk_bytes);
    if (const auto error = copy_range(from, into, cloned, size, buffer)) return *error;
    const auto now = size_of(into);
    if (const int* error = std::get_if<int>(&now)) return *error;
    if (std::get<off_t>(now) != size && sys_ftruncate(into, size) != 0) return errno;
    return written_and_flushed(into);
}

std::optional<int> retire(Whole proof, int folder, const std::string& name) {
    using namespace recovery_cpp;
    static_cast<void>(proof);
    // The file is whole on the disk already, so a name the folder's flush
    // fails to make lasting can come back only beside a whole file, which
    // it leaves as it is [J2].
    if (sys_unlinkat(folder, name.c_str()) == 0) {
        sync_folder_at(folder, ".");
        return std::nullopt;
    }
    const int removal = errno;
    // [J6] Still named: its record made void on the disk first, then the
    // name removed again, as tidying.
    const Descriptor copy = sys_openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (copy.fd() < 0 && errno == ENOENT) return std::nullopt;
    struct stat info {};
    if (copy.fd() < 0 || sys_fstat(copy.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return removal;
    const std::string nothing(record_end.size(), '\0');
    if (info.st_size >= static_cast<off_t>(nothing.size()) &&
        write_at(copy.fd(), nothing.data(), nothing.size(), info.st_size - static_cast<off_t>(nothing.size()))) {
        return removal;
    }
    if (sys_fsync(copy.fd()) != 0) return removal;
    if (sys_unlinkat(folder, name.c_str()) == 0) sync_folder_at(folder, ".");
    return std::nullopt;
}

std::optional<int> record_write(int copy, off_t earlier_size, const std::vector<int>& contents, std::string& buffer) {
    using namespace recovery_cpp;
    std::string record(record_start);
    put_number(record, static_cast<std::uint64_t>(earlier_size));
    put_number(record, block_bytes);
    put_number(record, contents.size());
    if (buffer.size() < block_bytes) buffer.resize(chunk_bytes);
    const std::size_t step = buffer.size() / block_bytes * block_bytes;
    for (const int content : contents) {
        const auto size = size_of(content);
        if (const int* error = std::get_if<int>(&size)) return *error;
        const off_t total = std::get<off_t>(size);
        put_number(record, static_cast<std::uint64_t>(total));
        put_number(record, blocks_in(total));
        for (off_t at = 0; at < total;) {
            const auto part = static_cast<std::size_t>(std::min<off_t>(total - at, static_cast<off_t>(step)));
            if (const auto error = read_at(content, buffer.data(), part, at)) return error;
            for (std::size_t b = 0; b < part; b += block_bytes) {
                put_number(record, block_digest(buffer.data() + b, std::min(block_bytes, part - b)));
            }
            at += static_cast<off_t>(part);
        }
    }
    struct stat info {};
    if (sys_fstat(copy, &info) != 0) return errno;
    const auto unit = static_cast<std::uintmax_t>(std::max<blksize_t>(info.st_blksize, 1));
    const auto start = static_cast<off_t>(in_blocks(static_cast<std::uintmax_t>(earlier_size), unit));
    put_number(record, static_cast<std::uint64_t>(start));
    record += record_end;
    return write_at(copy, record.data(), record.size(), start);
}

// [J2]-[J7] for every copy of this module's name in `folder`, in the order
// listed. A file `commit` holds is put back through its own descriptor;
// another is locked as a set's files are, without waiting: a busy one (a
// reader's) is handed back, for the caller to wait for with nothing held.
std::variant<std::monostate, Descriptor, SetFault> put_back_left_copies(int folder, const std::vector<Entry>& listing,
                                                                         std::size_t member, const Commit& commit,
                                                                         std::string& buffer, Reading* reading) {
    using namespace recovery_cpp;
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    struct stat folder_info {};
    if (sys_fstat(folder, &folder_info) != 0) return fault(member, errno);
    for (const Entry& entry : listing) {
        const auto kept = own_name(entry.name);
        // [J4] An earlier version's copy proves nothing of its write.
        if (!kept || kept->kind != OwnName::Kind::kept || !kept->recorded) continue;
        const Left left = left_copy(folder, entry.name, *kept);
        const Descriptor& copy = left.file;
        const struct stat& info = left.info;
        if (copy.fd() < 0) continue;
        const auto recorded = record_of(copy.fd(), info.st_size);
        const auto* record = std::get_if<Recorded>(&recorded);
        if (record == nullptr) continue;
        // [J4] What records no write may be anybody's file; one made void
        // can bring nothing back.
        if (!record->record) {
            if (record->made_void) tidied(folder, entry.name, info);
            continue;
        }
        // The file it belongs to: by the number the listing shows, else (a
        // file system whose listing shows other numbers) by every name.
        const bool numbered = std::any_of(listing.begin(), listing.end(), [&](const Entry& e) {
            return e.inode == kept->for_inode && !kept_entry(e);
        });
        Descriptor target;
        bool writable = true;
        struct stat there {};
        for (const Entry& candidate : listing) {
            if ((numbered && candidate.inode != kept->for_inode) || kept_entry(candidate) || candidate.name == "." ||
                candidate.name == "..") {
                continue;
            }
            if (sys_fstatat(folder, candidate.name.c_str(), &there) != 0 || !S_ISREG(there.st_mode) ||
                there.st_ino != kept->for_inode || there.st_dev != info.st_dev) {
                continue;
            }
            Descriptor opened = sys_openat(folder, candidate.name.c_str(), O_RDWR | flags);
            if (opened.fd() < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
                writable = false;
                opened = sys_openat(folder, candidate.name.c_str(), O_RDONLY | flags);
            }
            std::int64_t born = 0;
            if (opened.fd() >= 0 && sys_fstat(opened.fd(), &there) == 0 && sys_born(opened.fd(), &born) == 0 &&
                there.st_ino == kept->for_inode && born == kept->for_born) {
                target = std::move(opened);
            }
            break;
        }
        // A copy whose file is gone (its inode not in the folder, or given
        // since to a file made later) belongs to no file.
        if (target.fd() < 0) {
            tidied(folder, entry.name, info);
            continue;
        }
        const bool read_here = reading != nullptr && reading->device == there.st_dev && reading->inode == there.st_ino;
        const bool standing = maker_could_write(info, there, folder_info);  // [J3]
        if (!standing && !read_here) continue;
        int into = -1;
        for (const auto& over : commit.overwrites) {
            if (over && over->device == there.st_dev && over->inode == there.st_ino) into = over->target.fd();
        }
        if (into < 0) {
            const auto taken = try_lock(target, writable && standing ? LOCK_EX : LOCK_SH);
            if (std::holds_alternative<int>(taken)) continue;
            if (!std::get<bool>(taken)) {
                if (standing && writable) return target;
                continue;
            }
            into = target.fd();
        }
        const auto found = found_beside(into, copy.fd(), *record->record);  // [J2]
        if (std::holds_alternative<int>(found)) {
            if (standing && writable) return fault(member, std::get<int>(found));
            continue;
        }
        switch (std::get<Found>(found)) {
            case Found::stale: tidied(folder, entry.name, info); continue;
            case Found::torn:
                if (!standing || !writable) {
                    if (read_here) reading->unshown = not_shown_whole(reading->path, entry.name, !standing);
                    continue;
                }
                break;
            case Found::earlier:
            case Found::newest:
                if (!standing) continue;
                break;
        }
        // [J5] Whole and on the disk first: put back where torn, else as found.
        auto whole = std::get<Found>(found) == Found::torn
                         ? put_back_and_flushed(into, copy.fd(), record->record->earlier_size, true, buffer)
                         : written_and_flushed(into);
        if (const int* error = std::get_if<int>(&whole)) return fault(member, *error);
        // [J6] Another user's copy that stays named is stale once the
        // caller writes the file; the caller's own would not be.
        const auto error = retire(std::get<Whole>(std::move(whole)), folder, entry.name);
        if (error && info.st_uid == ::geteuid()) return fault(member, *error);
    }
    return std::monostate{};
}

std::optional<std::string> put_back_left_beside(const std::string& path) {
    // The folder of the file a link leads to, where its writer kept it.
    const auto target = final_target(path);
    const auto* reached = std::get_if<std::string>(&target);
    const std::string file = reached != nullptr ? *reached : path;
    const std::string folder = folder_of(file);
    const Commit none;
    std::string buffer;
    Reading reading;
    reading.path = file;
    struct stat info {};
    if (sys_stat(file.c_str(), &info) != 0) return std::nullopt;
    reading.device = info.st_dev;
    reading.inode = info.st_ino;
    for (int attempt = 0; attempt < names_tried; ++attempt) {
        Descriptor at = sys_open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (at.fd() < 0 || !recovery_cpp::lists_kept_copies(at.fd()) || take_lock(at, LOCK_EX)) return std::nullopt;
        // Listed again under the lock: what is put back is what is there now.
        const Listing listing = listed(at.fd());
        if (listing.error != 0) return std::nullopt;
        reading.unshown.reset();
        auto left = put_back_left_copies(at.fd(), listing.entries, 0, none, buffer, &reading);
        auto* busy = std::get_if<Descriptor>(&left);
        if (busy == nullptr) return reading.unshown;
        Descriptor awaited = std::move(*busy);
        at = Descriptor();
        if (take_lock(awaited, LOCK_EX)) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tavrolin::core::files
