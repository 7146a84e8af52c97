#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "core/files/kept_record.hpp"
#include "core/files/write_path.hpp"

// The record at the end of a kept copy, read as the next user of a shared
// folder meets it: written by this module, or by another user, or left by a
// damaged disk. A record its own bytes cannot hold is no record, and reading
// one never asks for more than those bytes.
namespace tavrolin::core::files {
namespace {

constexpr std::uint64_t block = 65536;

// An open file in memory holding `bytes`.
struct Held {
    int fd = -1;
    explicit Held(const std::string& bytes) : fd(::memfd_create("kept", MFD_CLOEXEC)) {
        if (fd >= 0 && !bytes.empty()) {
            [[maybe_unused]] const ssize_t n = sys_pwrite(fd, bytes.data(), bytes.size(), 0);
        }
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (fd >= 0) ::close(fd);
    }
};

std::string bytes_of(int fd) {
    std::string all(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    [[maybe_unused]] const ssize_t n = sys_pread(fd, all.data(), all.size(), 0);
    return all;
}

void number(std::string& out, std::uint64_t value) {
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// A copy of `earlier` whose record, at the first 4096-byte boundary past it,
// is `fields` (numbers after the record's first line) and whose footer gives
// `start` (where it starts, unless stated) and `end`.
std::string copy_with(const std::string& earlier, const std::vector<std::uint64_t>& fields,
                      std::optional<std::uint64_t> start = std::nullopt, std::string end = "kept end") {
    const std::size_t at = (earlier.size() + 4095) / 4096 * 4096;
    std::string copy = earlier;
    copy.resize(at, '\0');
    copy += "tavrolin kept 1\n";
    for (const std::uint64_t field : fields) number(copy, field);
    number(copy, start.value_or(at));
    return copy + end;
}

// Earlier content of three blocks and a bit, a longer newest content, and
// one between them that the set writes first.
const std::string earlier = std::string(3 * block + 100, 'e');
const std::string between = std::string(block + 7, 'b');
const std::string newest = std::string(4 * block + 5, 'n');

// The copy this module writes for that set.
std::string real_copy() {
    const Held copy(earlier);
    const Held first(between);
    const Held last(newest);
    std::string buffer;
    EXPECT_FALSE(record_write(copy.fd, static_cast<off_t>(earlier.size()), {first.fd, last.fd}, buffer));
    return bytes_of(copy.fd);
}

// What a copy of these bytes records, read without throwing; a read that
// throws fails the test.
KeptRecorded recorded(const std::string& bytes) {
    const Held copy(bytes);
    std::variant<KeptRecorded, int> read = 0;
    try {
        read = kept_record_of(copy.fd, static_cast<off_t>(bytes.size()));
    } catch (const std::exception& thrown) {
        ADD_FAILURE() << "reading the record threw: " << thrown.what();
        return {};
    }
    if (const int* error = std::get_if<int>(&read)) {
        ADD_FAILURE() << "a copy in memory could not be read: " << *error;
        return {};
    }
    return std::get<KeptRecorded>(read);
}

// Whatever a record says, its copy's bytes hold it.
void held_by(const KeptRecorded& found, const std::string& bytes) {
    if (!found.record) return;
    const KeptRecord& record = *found.record;
    EXPECT_GE(record.earlier_size, 0);
    EXPECT_LE(static_cast<std::size_t>(record.earlier_size), bytes.size());
    ASSERT_FALSE(record.contents.empty());
    std::size_t digests = 0;
    for (const auto& content : record.contents) {
        EXPECT_GE(content.size, 0);
        EXPECT_EQ(content.digests.size(), (static_cast<std::uint64_t>(content.size) + block - 1) / block);
        digests += content.digests.size();
    }
    EXPECT_LE(digests * 8, bytes.size());
}

struct Hostile {
    const char* what;
    std::string bytes;
    bool made_void = false;
};

TEST(KeptRecord, ARecordItsCopyCannotHoldIsNoRecordAndAsksForNothingBeyondItsBytes) {
    const std::string e = "earlier content\n";
    const std::uint64_t huge = std::uint64_t{1} << 62;
    const auto blocks = [](std::uint64_t size) { return (size + block - 1) / block; };
    std::string voided_real = real_copy();
    voided_real.replace(voided_real.size() - 8, 8, std::string(8, '\0'));
    std::string voided_garbage = copy_with(e, {e.size(), block, 1, 3, 1, 7}, std::uint64_t{0xDEADBEEFCAFEF00D},
                                           std::string(8, '\0'));
    const std::vector<Hostile> table = {
        {"a content of 2^62 bytes with none of its digests", copy_with(e, {e.size(), block, 1, huge, blocks(huge)})},
        {"a content of the largest size with none of its digests",
         copy_with(e, {e.size(), block, 1, std::uint64_t{INT64_MAX}, blocks(INT64_MAX)})},
        {"digests counted past what any size needs", copy_with(e, {e.size(), block, 1, 5, UINT64_MAX})},
        {"two contents whose digests together pass the copy",
         copy_with(e, {e.size(), block, 2, 3 * block, 3, 1, 2, 3, 64 * 1024 * block, 1024})},
        {"a negative content size", copy_with(e, {e.size(), block, 1, UINT64_MAX, 0})},
        {"a negative earlier size", copy_with(e, {UINT64_MAX, block, 1, 3, 1, 7})},
        {"an earlier size past the record's start", copy_with(e, {8192, block, 1, 3, 1, 7})},
        {"more contents than any set writes", copy_with(e, {e.size(), block, 65, 3, 1, 7})},
        {"a count of 2^64 - 1", copy_with(e, {e.size(), block, UINT64_MAX, 3, 1, 7})},
        {"no content", copy_with(e, {e.size(), block, 0})},
        {"another block size", copy_with(e, {e.size(), 4096, 1, 3, 1, 7})},
        {"one digest short of its size", copy_with(e, {e.size(), block, 1, block + 1, 1, 7})},
        {"bytes past the last digest", copy_with(e, {e.size(), block, 1, 3, 1, 7, 9})},
        {"a start past the footer", copy_with(e, {e.size(), block, 1, 3, 1, 7}, std::uint64_t{1} << 40)},
        {"a start of 2^64 - 1", copy_with(e, {e.size(), block, 1, 3, 1, 7}, UINT64_MAX)},
        {"a start inside the earlier content", copy_with(e, {e.size(), block, 1, 3, 1, 7}, 1)},
        {"a footer without its end", copy_with(e, {e.size(), block, 1, 3, 1, 7}, std::nullopt, "kept enD")},
        {"a voided footer with a garbage start", voided_garbage},
        {"a record this module made void", voided_real, true},
        {"nothing but a footer", std::string(8, '\0') + "kept end"},
    };
    for (const Hostile& hostile : table) {
        SCOPED_TRACE(hostile.what);
        const KeptRecorded found = recorded(hostile.bytes);
        EXPECT_FALSE(found.record);
        EXPECT_EQ(found.made_void, hostile.made_void);
    }
    // Cut at every length and with any byte of its record changed, a real
    // copy gives a record its bytes hold, or none.
    const std::string real = real_copy();
    const std::size_t record_from = (earlier.size() + 4095) / 4096 * 4096;
    for (std::size_t cut = record_from; cut < real.size(); ++cut) held_by(recorded(real.substr(0, cut)), real);
    for (std::size_t at = record_from; at < real.size(); ++at) {
        for (const char to : {'\0', '\x01', '\x7F', '\x80', '\xFF'}) {
            std::string changed = real;
            changed[at] = to;
            held_by(recorded(changed), changed);
        }
    }
}

TEST(KeptRecord, ARealRecordTellsTheEarlierTheNewestATornAndALaterFile) {
    const std::string copy_bytes = real_copy();
    const KeptRecorded found = recorded(copy_bytes);
    ASSERT_TRUE(found.record);
    EXPECT_FALSE(found.made_void);
    const KeptRecord& record = *found.record;
    EXPECT_EQ(record.earlier_size, static_cast<off_t>(earlier.size()));
    ASSERT_EQ(record.contents.size(), 2U);
    EXPECT_EQ(record.contents[0].size, static_cast<off_t>(between.size()));
    EXPECT_EQ(record.contents[1].size, static_cast<off_t>(newest.size()));

    std::string torn = newest;
    torn.replace(block, block, earlier.substr(block, block));
    std::string later = newest;
    later[2 * block + 3] = 'x';
    const struct {
        const char* what;
        std::string file;
        KeptFound expected;
    } cases[] = {
        {"the earlier content", earlier, KeptFound::earlier},
        {"the newest content", newest, KeptFound::newest},
        {"the first content over the earlier", between + earlier.substr(between.size()), KeptFound::torn},
        {"a block of the earlier inside the newest", torn, KeptFound::torn},
        {"one byte written since", later, KeptFound::stale},
        {"a file grown past every content", newest + "!", KeptFound::stale},
        {"an empty file", "", KeptFound::stale},
    };
    const Held copy(copy_bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Held file(c.file);
        const auto answer = found_beside_kept(file.fd, copy.fd, record);
        ASSERT_TRUE(std::holds_alternative<KeptFound>(answer));
        EXPECT_EQ(std::get<KeptFound>(answer), c.expected);
    }
}

}  // namespace
}  // namespace tavrolin::core::files
