#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/files/write_path.hpp"

// Where a set's room is counted: the earlier content of a file written in
// place kept beside it (a clone where its disk clones, which takes no room),
// and the room that writing such files, and putting them back, needs on each
// disk, counted for the whole set before any member is placed.

namespace tavrolin::core::files {
namespace room_and_clones_cpp {
namespace {

// File systems that copy what they overwrite by their kind, beside btrfs
// and XFS with shared blocks, which <linux/magic.h> names: ZFS is built
// outside the kernel, and bcachefs is newer than the headers.
constexpr unsigned long zfs_magic = 0x2FC12FC1;
constexpr unsigned long bcachefs_magic = 0xCA451A4E;

// The room of a file system this process may take, in bytes: what it shows
// free to anyone, and to the superuser on ext2, ext3 and ext4 the blocks
// they keep back for it too. Elsewhere the free blocks beyond that are no
// writer's (btrfs counts among them room it keeps for itself), so a set
// counted against them would be refused only midway.
std::uintmax_t room_free(const struct statfs& info, std::uintmax_t block) {
    const bool kept_back_for_root = static_cast<unsigned long>(info.f_type) == EXT4_SUPER_MAGIC;
    const auto blocks = kept_back_for_root && ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
    return static_cast<std::uintmax_t>(blocks) * block;
}

std::uintmax_t block_of(const struct statfs& info) {
    return std::max<std::uintmax_t>(static_cast<std::uintmax_t>(info.f_bsize), 1);
}

// Whether a block of the file open as `fd` is shared with another file (a
// reflinked copy, a snapshot), as its file system reports: overwriting it
// then takes new room. A file system that does not say shares nothing.
bool shares_blocks(int fd) {
    constexpr std::uint32_t asked = 64;
    alignas(struct fiemap) char buffer[sizeof(struct fiemap) + asked * sizeof(struct fiemap_extent)];
    auto* map = reinterpret_cast<struct fiemap*>(buffer);
    for (std::uint64_t start = 0;;) {
        std::fill(std::begin(buffer), std::end(buffer), '\0');
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = asked;
        if (sys_fiemap(fd, map) != 0 || map->fm_mapped_extents == 0) return false;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& extent = map->fm_extents[i];
            if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0) return true;
            if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0) return false;
        }
        const struct fiemap_extent& last = map->fm_extents[map->fm_mapped_extents - 1];
        start = last.fe_logical + last.fe_length;
    }
}

// Room for `needed` bytes on the device of `folder`, taken for a moment in
// an unnamed file there and given back: a limit the free room does not
// show (a btrfs subvolume's quota, a user's quota) refuses the set here,
// before any member is placed, rather than midway. The file is given to
// `owner` and `group` first where this process may do so, since a file
// written in place charges its owner's quota, not its writer's. The room
// given back is flushed so that it counts as free again. A folder that
// takes no new file of this process cannot be asked, and the free room the
// file system shows stands.
std::optional<int> room_taken_and_given_back(const std::string& folder, int on_device, std::uintmax_t needed,
                                             uid_t owner, gid_t group) {
    {
        const Descriptor scratch = sys_open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (scratch.fd() < 0) return std::nullopt;
        struct stat made {};
        if (sys_fstat(scratch.fd(), &made) != 0) return errno;
        if ((made.st_uid != owner || made.st_gid != group) && sys_fchown(scratch.fd(), owner, group) != 0 &&
            errno != EPERM) {
            return errno;
        }
        if (sys_fallocate(scratch.fd(), static_cast<off_t>(needed)) != 0) {
            if (errno == ENOSPC || errno == EDQUOT) return errno;
            return std::nullopt;  // a file system that reserves no room
        }
    }
    if (sys_syncfs(on_device) != 0) return errno;
    return std::nullopt;
}

}  // namespace
}  // namespace room_and_clones_cpp

// The earlier content of the file open as `fd` (`size` bytes, its status
// `target`), kept beside it in its folder `folder`: a clone that shares its
// blocks where the file system can clone (`cloned` says so), else a copy,
// on the disk and named (see kept_name) before it is returned, with the
// folder flushed. None where the folder takes no unnamed file of this
// process, is append-only or immutable, or has no room for a copy: the
// caller keeps the content elsewhere. A copy that could not be named is
// kept unnamed.
std::variant<std::shared_ptr<Earlier>, int> kept_beside(int fd, const struct stat& target, off_t size,
                                                         const std::string& folder, const std::vector<int>& contents,
                                                         bool& cloned, std::string& buffer) {
    {
        // An append-only folder would keep the copy for ever.
        const Descriptor at = sys_open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
        if (at.fd() < 0 && errno != EACCES) return errno;
        const Flags flags = at.fd() >= 0 ? flags_of(at.fd()) : Flags{};
        if (flags.error != 0) return flags.error;
        if (flags.set != 0) return std::shared_ptr<Earlier>();
    }
    auto kept = std::make_shared<Earlier>(sys_open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    const int copy = kept->copy.fd();
    if (copy < 0) return std::shared_ptr<Earlier>();
    if (const auto error = lock_as_live(kept->copy)) return *error;
    // Readable by whom the file is: the file's owner, when another member
    // of its group writes it in place, can then put it back. Nobody else
    // may write it; a group this user is not in is not given.
    mode_t readers = target.st_mode & S_IROTH;
    if (sys_fchown(copy, static_cast<uid_t>(-1), target.st_gid) == 0) {
        readers |= target.st_mode & S_IRGRP;
    } else if (errno != EPERM) {
        return errno;
    }
    if (sys_fchmod(copy, S_IRUSR | S_IWUSR | readers) != 0) return errno;
    cloned = sys_clone(copy, fd) == 0;
    if (!cloned) {
        if (const auto error = copy_bytes(fd, copy, size, buffer)) {
            if (*error == ENOSPC || *error == EDQUOT) return std::shared_ptr<Earlier>();
            return *error;
        }
    }
    // What the copy is kept for goes with it (see recovery.cpp, J1).
    if (const auto error = record_write(copy, size, contents, buffer)) {
        if (*error == ENOSPC || *error == EDQUOT || *error == EFBIG) return std::shared_ptr<Earlier>();
        return *error;
    }
    OwnName names{OwnName::Kind::kept, 0, 0, target.st_ino, 0, true};
    struct stat own {};
    if (sys_fsync(copy) != 0 || sys_born(fd, &names.for_born) != 0 || sys_fstat(copy, &own) != 0 ||
        sys_born(copy, &names.born) != 0) {
        return errno;
    }
    names.inode = own.st_ino;
    kept->folder = sys_open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (kept->folder.fd() < 0) return errno;
    for (int attempt = 0; attempt < names_tried; ++attempt) {
        const std::string name = kept_name(names);
        if (sys_link_unnamed(copy, kept->folder.fd(), name.c_str()) == 0) {
            kept->name = name;
            break;
        }
        if (errno != EEXIST) return kept;
    }
    if (kept->name.empty()) return kept;
    if (const auto error = sync_folder_at(kept->folder.fd(), ".")) return *error;
    return kept;
}

std::variant<struct statfs, int> disk_of(Commit& commit, std::size_t i) {
    const Overwrite& over = *commit.overwrites[i];
    for (const Disk& disk : commit.disks) {
        if (disk.device == over.device) return disk.info;
    }
    Disk disk;
    disk.device = over.device;
    if (sys_fstatfs(over.target.fd(), &disk.info) != 0) return errno;
    commit.disks.push_back(disk);
    return disk.info;
}

// On a file system that copies what it overwrites (btrfs, ZFS, bcachefs,
// XFS with shared blocks), writing a file in place takes new room as large
// as what is written, and putting its earlier content back as large again
// unless that content is a clone. Which disks copy is taken from what each
// reports (a clone it made, blocks it shares), not from its kind alone. The
// room for every member written in place on one device is counted
// together, then taken for a moment, so a set that does not fit, the free
// room or a quota, is refused whole before any member is placed rather
// than midway. Where the count is still wrong, the earlier content is put
// back, or kept.
std::optional<SetFault> room_to_overwrite(Commit& commit, const std::vector<StagedFile>& files) {
    using namespace room_and_clones_cpp;
    // The free room is the file system's: the subvolumes of one btrfs pool,
    // each a device number of its own, share it. A quota a subvolume (or
    // the user owning the file) has is asked of each device apart.
    struct FileSystem {
        std::string identity;
        bool copies;  // by its kind
        std::uintmax_t block;
        std::uintmax_t free;
        std::uintmax_t needed;
    };
    struct Device {
        dev_t device;
        uid_t owner;
        gid_t group;
        std::size_t file_system;
        std::uintmax_t needed;
        std::size_t member;  // the first member that needs room there
    };
    std::vector<FileSystem> file_systems;
    std::vector<Device> devices;
    for (std::size_t i = 0; i < commit.overwrites.size(); ++i) {
        const auto& over = commit.overwrites[i];
        if (!over) continue;
        auto device = std::find_if(devices.begin(), devices.end(), [&](const Device& d) {
            return d.device == over->device && d.owner == over->owner && d.group == over->group;
        });
        const auto disk = disk_of(commit, i);
        if (const int* error = std::get_if<int>(&disk)) return fault(i, *error);
        const struct statfs& info = std::get<struct statfs>(disk);
        const auto type = static_cast<unsigned long>(info.f_type);
        if (device == devices.end()) {
            std::string identity = "device " + std::to_string(over->device);
            struct btrfs_ioctl_fs_info_args pool {};
            if (type == BTRFS_SUPER_MAGIC && sys_btrfs_pool(over->target.fd(), &pool) == 0) {
                identity = "btrfs " + std::string(reinterpret_cast<const char*>(pool.fsid), sizeof pool.fsid);
            }
            auto file_system = std::find_if(file_systems.begin(), file_systems.end(),
                                            [&](const FileSystem& f) { return f.identity == identity; });
            if (file_system == file_systems.end()) {
                const bool copies = type == BTRFS_SUPER_MAGIC || type == zfs_magic || type == bcachefs_magic;
                file_system = file_systems.insert(
                    file_systems.end(),
                    FileSystem{identity, copies, block_of(info), room_free(info, block_of(info)), 0});
            }
            device = devices.insert(devices.end(),
                                    Device{over->device, over->owner, over->group,
                                           static_cast<std::size_t>(file_system - file_systems.begin()), 0, i});
        }
        FileSystem& file_system = file_systems[device->file_system];
        // A file that could be cloned, or whose blocks are shared already,
        // is on a disk where its overwrite needs new room, whatever its kind.
        if (!file_system.copies && !over->cloned && !shares_blocks(over->target.fd())) continue;
        // Room is spent in whole blocks, and XFS copies what is shared in
        // units of its copy-on-write extent size hint (32 blocks unless the
        // file says otherwise), whatever the size of the write.
        std::uintmax_t unit = file_system.block;
        struct fsxattr hints {};
        if (sys_fsxattr(over->target.fd(), &hints) == 0) {
            if ((hints.fsx_xflags & FS_XFLAG_COWEXTSIZE) != 0 && hints.fsx_cowextsize > 0) {
                unit = std::max<std::uintmax_t>(unit, hints.fsx_cowextsize);
            } else if (type == XFS_SUPER_MAGIC) {
                unit = std::max<std::uintmax_t>(unit, 32 * file_system.block);
            }
            if ((hints.fsx_xflags & FS_XFLAG_EXTSIZE) != 0) unit = std::max<std::uintmax_t>(unit, hints.fsx_extsize);
        }
        std::uintmax_t needed = in_blocks(static_cast<std::uintmax_t>(over->new_size), unit);
        if (over->earlier && !over->cloned) {
            needed += in_blocks(static_cast<std::uintmax_t>(over->old_size), file_system.block);
        }
        if (device->needed == 0) device->member = i;
        device->needed += needed;
        file_system.needed += needed;
        if (file_system.needed > file_system.free) return fault(i, ENOSPC);
    }
    for (const Device& device : devices) {
        if (device.needed == 0) continue;
        const auto& over = commit.overwrites[device.member];
        const auto error = room_taken_and_given_back(folder_of(files[device.member].target), over->target.fd(),
                                                     device.needed, device.owner, device.group);
        if (error) return fault(device.member, *error);
    }
    return std::nullopt;
}

// A file written in place that grows takes the blocks past its end, on
// any file system: counted in whole blocks for all such files on one file
// system together, against the room it shows free to this process, before
// any is asked for. A set that plainly does not fit is refused without a
// block taken, since ext4 keeps part of what a refused request took in the
// file's own tree of blocks.
std::optional<SetFault> room_to_grow(Commit& commit) {
    using namespace room_and_clones_cpp;
    struct Grown {
        dev_t device;
        std::uintmax_t block;
        std::uintmax_t free;
        std::uintmax_t needed;
    };
    std::vector<Grown> disks;
    for (std::size_t i = 0; i < commit.overwrites.size(); ++i) {
        const auto& over = commit.overwrites[i];
        if (!over || !over->lock_holder) continue;
        off_t largest = over->new_size;
        for (const auto& other : commit.overwrites) {
            if (other && other->device == over->device && other->inode == over->inode) {
                largest = std::max(largest, other->new_size);
            }
        }
        auto disk = std::find_if(disks.begin(), disks.end(), [&](const Grown& d) { return d.device == over->device; });
        if (disk == disks.end()) {
            const auto shown = disk_of(commit, i);
            if (const int* error = std::get_if<int>(&shown)) return fault(i, *error);
            const struct statfs& info = std::get<struct statfs>(shown);
            disk = disks.insert(disks.end(), Grown{over->device, block_of(info), room_free(info, block_of(info)), 0});
        }
        const auto whole = [&](off_t size) { return in_blocks(static_cast<std::uintmax_t>(size), disk->block); };
        if (whole(largest) > whole(over->old_size)) disk->needed += whole(largest) - whole(over->old_size);
        if (disk->needed > disk->free) return fault(i, ENOSPC);
    }
    return std::nullopt;
}

// A file written whole ends where its room did, and one refused, not
// reached or put back keeps none of it.
void give_back_reserved(Commit& commit) {
    for (auto& over : commit.overwrites) {
        if (over && over->reserved) give_back_room(over->target.fd(), over->new_size);
    }
}

}  // namespace tavrolin::core::files
