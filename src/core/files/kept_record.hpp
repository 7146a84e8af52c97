#pragma once

// The record a kept copy carries of its write, read back, and what a file is
// beside it. The copy's bytes may be another user's or a damaged disk's, so
// the reader trusts nothing in them that its own bytes cannot hold.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tavrolin::core::files {

// What a copy records of its write.
struct KeptRecord {
    struct Content {
        off_t size = 0;
        std::vector<std::uint64_t> digests;  // one per block
    };
    off_t earlier_size = 0;
    std::vector<Content> contents;  // in the order the set writes them; never empty
};

// What a copy says of its write: its record, or none; `made_void` where this
// module wrote one and made it void since.
struct KeptRecorded {
    std::optional<KeptRecord> record;
    bool made_void = false;
};

// The record of the copy open as `copy`, of size `size`; the error number
// where it cannot be read. A record its own bytes cannot hold is none.
std::variant<KeptRecorded, int> kept_record_of(int copy, off_t size);

// What a file is beside the copy kept for its write.
enum class KeptFound : std::uint8_t {
    earlier,  // the earlier content, whole
    newest,   // the set's last content, whole
    torn,     // each block one or the other, the whole neither
    stale,    // written since
};

// What the file open as `file` is beside the copy open as `copy`, whose
// record is `record` (as kept_record_of() gave it); the error number where
// either cannot be read.
std::variant<KeptFound, int> found_beside_kept(int file, int copy, const KeptRecord& record);

}  // namespace tavrolin::core::files
