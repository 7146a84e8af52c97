// A kept copy's record, read as the next user of a shared folder meets it:
// any bytes (another user's, a damaged disk's) beside any file; a record laid
// out as this module's with numbers of the input's; or a copy this module
// wrote for a set of contents, then maybe damaged, beside a file the set
// could have left. A record read never claims more than its
// copy holds, and a file is always judged without a fault; an undamaged
// record reads back as written and tells the earlier content and the newest.

#include <sys/mman.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/files/kept_record.hpp"
#include "core/files/write_path.hpp"
#include "input.hpp"

namespace {

using namespace tavrolin;
using namespace tavrolin::core::files;

constexpr std::size_t block = 65536;

// An open file in memory holding `bytes`.
struct Held {
    int fd = ::memfd_create("kept", MFD_CLOEXEC);
    explicit Held(std::string_view bytes) {
        TAVROLIN_ASSERT(fd >= 0, "no file in memory");
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = sys_pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
            TAVROLIN_ASSERT(n > 0, "a file in memory was not written");
            at += static_cast<std::size_t>(n);
        }
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { ::close(fd); }
};

std::string bytes_of(int fd) {
    struct stat info {};
    TAVROLIN_ASSERT(sys_fstat(fd, &info) == 0, "a file in memory has no size");
    std::string all(static_cast<std::size_t>(info.st_size), '\0');
    for (std::size_t at = 0; at < all.size();) {
        const ssize_t n = sys_pread(fd, all.data() + at, all.size() - at, static_cast<off_t>(at));
        TAVROLIN_ASSERT(n > 0, "a file in memory was not read");
        at += static_cast<std::size_t>(n);
    }
    return all;
}

// Some content: up to four blocks and a bit, repeating a short pattern.
std::string content(fuzz::Input& in) {
    const std::size_t blocks = in.byte() % 5;
    const std::size_t size = blocks * block + in.below(block);
    const std::string pattern = in.text(16);
    if (pattern.empty()) return std::string(size, '\0');
    std::string out;
    out.reserve(size);
    while (out.size() < size) out += pattern;
    out.resize(size);
    return out;
}

// What a record read from `copy` says, and the file judged beside it.
KeptRecorded read_and_judge(std::string_view copy_bytes, std::string_view file_bytes) {
    const Held copy(copy_bytes);
    const auto read = kept_record_of(copy.fd, static_cast<off_t>(copy_bytes.size()));
    FUZZ_EXPECT(std::holds_alternative<KeptRecorded>(read), "a copy in memory could not be read");
    const KeptRecorded& recorded = std::get<KeptRecorded>(read);
    if (!recorded.record) return recorded;
    FUZZ_EXPECT(!recorded.made_void, "a record made void still records a write");
    const KeptRecord& record = *recorded.record;
    FUZZ_EXPECT(record.earlier_size >= 0 && static_cast<std::size_t>(record.earlier_size) <= copy_bytes.size(),
                "a record's earlier content is not in its copy");
    FUZZ_EXPECT(!record.contents.empty() && record.contents.size() <= 64, "a record of no content or too many");
    std::size_t digests = 0;
    for (const auto& content : record.contents) {
        FUZZ_EXPECT(content.size >= 0, "a content of negative size");
        FUZZ_EXPECT(content.digests.size() == (static_cast<std::size_t>(content.size) + block - 1) / block,
                    "a content's digests do not cover it");
        digests += content.digests.size();
    }
    FUZZ_EXPECT(digests * 8 <= copy_bytes.size(), "a record claims more digests than its copy holds");
    const Held file(file_bytes);
    const auto found = found_beside_kept(file.fd, copy.fd, record);
    FUZZ_EXPECT(std::holds_alternative<KeptFound>(found), "a file in memory could not be judged");
    return recorded;
}

KeptFound judged(int copy, const KeptRecord& record, std::string_view file_bytes) {
    const Held file(file_bytes);
    const auto found = found_beside_kept(file.fd, copy, record);
    FUZZ_EXPECT(std::holds_alternative<KeptFound>(found), "a file in memory could not be judged");
    return std::get<KeptFound>(found);
}

// A copy this module writes for contents drawn from the input.
void written(fuzz::Input& in) {
    const std::string earlier = content(in);
    std::vector<std::string> contents(1 + in.byte() % 3);
    for (auto& c : contents) c = content(in);
    const std::string& newest = contents.back();

    const Held copy(earlier);
    std::vector<std::unique_ptr<Held>> held;
    std::vector<int> fds;
    for (const auto& c : contents) {
        held.push_back(std::make_unique<Held>(c));
        fds.push_back(held.back()->fd);
    }
    std::string buffer;
    FUZZ_EXPECT(!record_write(copy.fd, static_cast<off_t>(earlier.size()), fds, buffer), "a record was not written");
    const std::string copy_bytes = bytes_of(copy.fd);
    FUZZ_EXPECT(copy_bytes.compare(0, earlier.size(), earlier) == 0, "a record overwrote the earlier content");

    const KeptRecorded recorded = read_and_judge(copy_bytes, earlier);
    FUZZ_EXPECT(recorded.record.has_value(), "a record this module wrote does not read back");
    const KeptRecord& record = *recorded.record;
    FUZZ_EXPECT(record.earlier_size == static_cast<off_t>(earlier.size()), "a record reads back another earlier size");
    FUZZ_EXPECT(record.contents.size() == contents.size(), "a record reads back another number of contents");
    for (std::size_t k = 0; k < contents.size(); ++k) {
        FUZZ_EXPECT(record.contents[k].size == static_cast<off_t>(contents[k].size()),
                    "a record reads back another content size");
    }
    const KeptFound of_earlier = judged(copy.fd, record, earlier);
    FUZZ_EXPECT(of_earlier == (earlier == newest ? KeptFound::newest : KeptFound::earlier),
                "the earlier content is not found earlier");
    FUZZ_EXPECT(judged(copy.fd, record, newest) == KeptFound::newest, "the newest content is not found newest");
    for (const auto& c : contents) {
        FUZZ_EXPECT(judged(copy.fd, record, c) != KeptFound::stale, "a recorded content is found written since");
    }
    // Killed after whole blocks of the newest content, before its file was cut.
    const std::size_t through = std::min(newest.size(), in.byte() % 6 * block);
    std::string torn = newest.substr(0, through);
    if (through < earlier.size()) torn += earlier.substr(through);
    if (torn.size() <= std::max(earlier.size(), newest.size())) {
        const KeptFound of_torn = judged(copy.fd, record, torn);
        FUZZ_EXPECT(of_torn != KeptFound::stale, "a write stopped between blocks is found written since");
        if (torn == newest) FUZZ_EXPECT(of_torn == KeptFound::newest, "a torn file equal to the newest is not newest");
    }

    // Then damaged: bytes changed, or the copy cut short.
    std::string damaged = copy_bytes;
    const std::size_t edits = in.byte() % 4;
    for (std::size_t e = 0; e < edits && !damaged.empty(); ++e) {
        const std::size_t back = (std::size_t{in.byte()} << 8 | in.byte()) % damaged.size();
        damaged[damaged.size() - 1 - back] = static_cast<char>(in.byte());
    }
    if (in.flag() && !damaged.empty()) damaged.resize(damaged.size() - 1 - in.below(damaged.size()));
    read_and_judge(damaged, in.flag() ? std::string_view(earlier) : in.rest());
}

// A number of a record: the one that fits, one either side of it, or one
// chosen to break arithmetic.
std::uint64_t field(fuzz::Input& in, std::uint64_t fits) {
    switch (in.byte() % 8) {
        case 0:
        case 1: return fits;
        case 2: return fits + 1;
        case 3: return fits - 1;
        case 4: return std::numeric_limits<std::uint64_t>::max();
        case 5: return std::uint64_t{1} << (in.byte() % 64);
        case 6: return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        default: {
            std::uint64_t bits = 0;
            for (int k = 0; k < 8; ++k) bits = (bits << 8) | in.byte();
            return bits;
        }
    }
}

void put(std::string& out, std::uint64_t value) {
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// A copy whose record is laid out as this module lays one out, its numbers
// drawn from the input: sizes whose digests the copy cannot hold, counts
// and starts past anything true.
void laid_out(fuzz::Input& in) {
    const std::string earlier = in.text(600);
    const std::uint64_t start = (earlier.size() + 4095) / 4096 * 4096;
    std::string copy = earlier;
    copy.resize(start, '\0');
    copy += "tavrolin kept 1\n";
    put(copy, field(in, earlier.size()));
    put(copy, field(in, block));
    const std::uint64_t count = field(in, 1 + in.byte() % 3);
    put(copy, count);
    const std::size_t laid = in.flag() ? std::min<std::uint64_t>(count, 4) : in.byte() % 4;
    for (std::size_t c = 0; c < laid; ++c) {
        const std::uint64_t size = field(in, in.below(4 * block));
        const std::uint64_t digests = field(in, size / block + (size % block != 0 ? 1 : 0));
        put(copy, size);
        put(copy, digests);
        const std::size_t present = in.flag() ? std::min<std::uint64_t>(digests, 16) : in.byte() % 17;
        for (std::size_t d = 0; d < present; ++d) put(copy, field(in, 0));
    }
    copy += in.text(16);
    put(copy, field(in, start));
    switch (in.byte() % 3) {
        case 0: copy += "kept end"; break;
        case 1: copy += std::string(8, '\0'); break;
        default: copy += in.text(8); break;
    }
    read_and_judge(copy, in.flag() ? std::string_view(earlier) : in.rest());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    switch (in.byte() % 3) {
        case 1: written(in); return 0;
        case 2: laid_out(in); return 0;
        default: {
            // Any bytes for a copy, any for its file.
            const std::string copy = in.text(65535);
            read_and_judge(copy, in.rest());
            return 0;
        }
    }
}
