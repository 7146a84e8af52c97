#include <cerrno>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "conformance.hpp"
#include "core/files/write_path.hpp"

// The facts of a save read as the write path reads them for a refusal: the
// writer as writer_now() sees it, the file as staging looks at it (its
// status, ACL and flags by its path), then facts_read and the kernel's
// answers kernel_now() compares with the model. Under the write path's own
// header, whose raw calls are poisoned: the universes are made and the
// kernel asked elsewhere.

namespace tavrolin::test_support::conformance {

WriterSeen writer_seen() {
    const core::files::Writer writer = core::files::writer_now();
    return {writer.now, writer.at_login, writer.listed};
}

FactsSeen facts_seen(const std::string& folder, const std::string& file, Aim aim, const WriterSeen& writer) {
    using namespace core::files;
    FactsSeen seen;
    std::optional<Place> replaced;
    nlink_t names = 1;
    seen.file_seen = true;
    if (!file.empty()) {
        struct stat info{};
        if (sys_lstat(file.c_str(), &info) == 0) {
            Place place;
            place.path = file;
            place.holding = {info.st_uid, info.st_gid, info.st_mode & 07777, std::nullopt};
            place.holding.acl = attribute_value([&](char* to, std::size_t size) {
                return sys_getxattr(file.c_str(), "system.posix_acl_access", to, size);
            });
            const Flags flags = flags_at(AT_FDCWD, file);
            place.flags = flags.set;
            place.flags_known = flags.error == 0;
            place.device = info.st_dev;
            place.inode = info.st_ino;
            replaced = std::move(place);
            names = info.st_nlink;
        } else if (errno != ENOENT) {
            seen.file_seen = false;
        }
    }
    const ReadFacts read =
        facts_read(folder, -1, replaced, names, Writer{writer.now, writer.at_login, writer.listed}, aim);
    seen.facts = read.facts;
    seen.whole = read.whole && seen.file_seen;
    seen.kernel_agrees = model_agrees(read.facts, kernel_now(read.facts));
    return seen;
}

}  // namespace tavrolin::test_support::conformance
