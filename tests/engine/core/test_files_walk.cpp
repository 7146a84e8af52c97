#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drawn_seed.hpp"
#include "files_fixture.hpp"
#include "core/files.hpp"
#include "core/files/write_path.hpp"

// The way of a save's path, walked folder by folder from descriptors held
// open, answers as the kernel's own look at each folder of the way by its
// whole name does: the same final target, the same link a sticky folder
// keeps the writer from (in the same words), the same loop; and it hands the
// kernel each name of the way once, however deep the way.
namespace tavrolin::core::files {
namespace {

namespace fs = std::filesystem;

constexpr uid_t neighbour = 64051;

// An answer as one text, so that two are compared byte for byte.
std::string answer_of(const std::variant<std::string, SetFault>& got) {
    if (const auto* target = std::get_if<std::string>(&got)) return "target " + *target;
    const SetFault& failed = std::get<SetFault>(got);
    return "error " + std::to_string(failed.number) + (failed.words.empty() ? "" : ": " + failed.words);
}

// lstat() of `path` (stat() where `follow`), asked again where it meets a
// loop though `short_of_it`
// (fewer links than the kernel's limit are on the way): a look the kernel
// begins on its quick way (RCU) and starts again on its slow one, where a
// rename anywhere on the machine meanwhile spoiled the first, keeps the
// links the first followed in its count, so a busy machine meets loops
// short of 40 links now and then (one look in 500 at 36 links, here, as
// other builds ran). 0, or the error number.
int looked_at(const std::string& path, struct stat& info, bool short_of_it, bool follow = false) {
    for (int again = 0;; ++again) {
        if ((follow ? sys_stat(path.c_str(), &info) : sys_lstat(path.c_str(), &info)) == 0) return 0;
        if (errno != ELOOP || !short_of_it || again == 100) return errno;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The way of a path looked at as the kernel answers a look at each folder
// of it by its name from the root (or the current folder): every part of a
// text up to a slash is looked at by its whole text, and a link there is
// judged in the folder the kernel finds for that text, then its own text
// looked at the same way, named through the link's folder. How many links
// the kernel followed is counted here (a look by a link's own text counts
// fewer than the look through it does), and checked against the kernel
// wherever a look by the path's own text can tell it: each such look that
// meets a loop, and the look through the link past the last one followed.
class PathByPath {
public:
    std::variant<std::string, SetFault> final_target(const std::string& path) {
        std::string current = path;
        for (int hop = 0; hop <= most_links_followed; ++hop) {
            links_ = 0;
            bool broken = false;
            if (auto refused = way(current, 0, false, true, broken)) return std::move(*refused);
            struct stat info {};
            if (const int number = looked_at(current, info, links_ <= most_links_followed); number != 0) {
                if (number == ENOENT) return current;
                return fault(0, number);
            }
            if (!S_ISLNK(info.st_mode)) return current;
            struct stat holder {};
            if (const int number = looked_at(folder_of(current), holder, true, true); number != 0) return fault(0, number);
            if (auto refused = link_not_followed(current, info, holder)) return std::move(*refused);
            const std::string text = read_link(current);
            current = text.starts_with('/') ? text : (fs::path(current).parent_path() / text).string();
        }
        return worded(0, ELOOP, looping(path));
    }
    std::string disagreement;
    // Where the kernel met a loop short of its limit however often asked
    // (see looked_at): what its look would have found is not known.
    bool unsure = false;

private:
    // The text of `link`, read by its path (asked again as looked_at asks).
    std::string read_link(const std::string& link) {
        std::string text(PATH_MAX, '\0');
        ssize_t size = -1;
        for (int again = 0; again <= 100 && size < 0; ++again) {
            if (again > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            size = sys_readlink(link.c_str(), text.data(), text.size());
            if (size < 0 && errno != ELOOP) break;
        }
        if (size < 0) unsure = true;
        text.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
        return text;
    }

    std::optional<SetFault> way(const std::string& text, std::size_t from, bool whole, bool own, bool& broken) {
        for (std::size_t start = from; start <= text.size();) {
            std::size_t end = text.find('/', start);
            if (end == std::string::npos) {
                if (!whole) break;
                end = text.size();
            }
            const std::string part = text.substr(start, end - start);
            start = end + 1;
            if (part.empty() || part == "." || part == "..") continue;
            const std::string reached = text.substr(0, end);
            struct stat info {};
            if (const int number = looked_at(reached, info, links_ <= most_links_followed); number != 0) {
                if (number == ENOENT || number == EACCES || number == ENOTDIR) {
                    broken = true;
                    return std::nullopt;
                }
                if (number == ELOOP && links_ <= most_links_followed) unsure = true;
                return fault(0, number);
            }
            if (!S_ISLNK(info.st_mode)) continue;
            struct stat holder {};
            if (const int number = looked_at(folder_of(reached), holder, true, true); number != 0) return fault(0, number);
            if (auto refused = link_not_followed(reached, info, holder)) return refused;
            if (++links_ > most_links_followed) {
                struct stat through {};
                if (own && !(sys_lstat((reached + "/.").c_str(), &through) != 0 && errno == ELOOP)) {
                    disagreement += "the kernel follows " + reached + ", link " + std::to_string(links_) + "\n";
                }
                return fault(0, ELOOP);
            }
            const std::string link = read_link(reached);
            const std::string named =
                link.starts_with('/') ? link : (fs::path(reached).parent_path() / link).string();
            if (auto refused = way(named, named.size() - link.size(), true, false, broken)) return refused;
            if (broken) return std::nullopt;
        }
        return std::nullopt;
    }

    int links_ = 0;
};

// The folder this process works in, given back however the test ends.
class WorkingIn {
public:
    explicit WorkingIn(const fs::path& folder)
        : back_(sys_open(".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain)) {
        EXPECT_GE(back_.fd(), 0);
        EXPECT_EQ(::chdir(folder.c_str()), 0);
    }
    ~WorkingIn() { EXPECT_EQ(::fchdir(back_.fd()), 0); }
    WorkingIn(const WorkingIn&) = delete;
    WorkingIn& operator=(const WorkingIn&) = delete;

private:
    Descriptor back_;
};

// What a walk of drawn ways met, so that a run that met none of a kind fails.
struct Met {
    int targets = 0;
    int through_links = 0;
    int refused = 0;
    int loops = 0;
    int other_failures = 0;
    int unsure = 0;
};

const std::vector<std::string> folder_names{"a", "b", "s", "t"};
const std::vector<std::string> link_names{"l", "m", "n"};
const std::vector<std::string> parts{"a", "b", "s", "t", "l", "m", "n", "f", "..", ".", "", "gone"};

// A drawn universe in `base`: folders (some sticky, some another user's
// where this process may give files away, some out of reach where it is no
// superuser), a file or two, links of either owner to relative and absolute
// texts, and, in some, links that loop back to their own folder; then ways
// through it, absolute and relative, each answered by the walk and by the
// look path by path.
void walk_a_drawn_universe(std::mt19937_64& draw, const fs::path& base, Met& met) {
    const bool root = ::geteuid() == 0;
    const auto pick = [&](const auto& from) { return from[draw() % from.size()]; };
    const auto chance = [&](int percent) { return static_cast<int>(draw() % 100) < percent; };
    std::ostringstream shown;
    fs::create_directory(base);
    ::chmod(base.c_str(), 0755);
    const auto writable = [&](const fs::path& folder) {
        return root || ::access(folder.c_str(), W_OK | X_OK) == 0;
    };
    // Whether `path` is there; a folder out of reach holds nothing the test makes.
    const auto there = [](const fs::path& path) {
        std::error_code unreadable;
        return fs::exists(fs::symlink_status(path, unreadable));
    };
    std::vector<fs::path> folders{base};
    // Left so that the test's folder goes whole, whoever runs it, however
    // the universe ends.
    struct Opened {
        std::vector<fs::path>& folders;
        ~Opened() {
            for (const fs::path& folder : folders) ::chmod(folder.c_str(), 0755);
        }
    } opened{folders};
    for (int i = 0; i < 7; ++i) {
        const fs::path above = pick(folders);
        const fs::path folder = above / pick(folder_names);
        if (!writable(above) || there(folder)) continue;
        fs::create_directory(folder);
        const uid_t owner = root && chance(40) ? neighbour : ::geteuid();
        const mode_t mode = pick(std::vector<mode_t>{0755, 01777, 01755, 01777, 0711, root ? 0755U : 0U});
        EXPECT_EQ(::chown(folder.c_str(), owner, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
        shown << "folder " << folder.string() << " " << std::oct << mode << std::dec << " of " << owner << "\n";
        folders.push_back(folder);
    }
    for (int i = 0; i < 2; ++i) {
        const fs::path folder = pick(folders);
        if (!writable(folder) || there(folder / "f")) continue;
        test_support::put(folder / "f", "f");
    }
    const bool loops = chance(40);
    std::vector<std::string> vocabulary = parts;
    if (loops) {
        fs::create_symlink(".", base / "c0");
        fs::create_symlink("c0/c0/c0/c0/c0", base / "c5");
        vocabulary.insert(vocabulary.end(), {"c0", "c5"});
        shown << "loops c0 -> ., c5 -> c0/c0/c0/c0/c0\n";
    }
    for (int i = 0; i < 9; ++i) {
        const fs::path folder = pick(folders);
        const fs::path link = folder / pick(chance(70) ? link_names : folder_names);
        if (!writable(folder) || there(link)) continue;
        std::string text;
        const int length = 1 + static_cast<int>(draw() % 3);
        for (int k = 0; k < length; ++k) {
            std::string part = pick(parts);
            if (part.empty()) part = "..";
            text += (k == 0 ? "" : "/") + part;
        }
        if (chance(10)) text += "/";
        if (chance(25)) text = base.string() + "/" + text;
        fs::create_symlink(text, link);
        const uid_t owner = root && chance(50) ? neighbour : ::geteuid();
        EXPECT_EQ(::lchown(link.c_str(), owner, static_cast<gid_t>(-1)), 0);
        shown << "link " << link.string() << " -> " << text << " of " << owner << "\n";
    }
    for (int i = 0; i < 40; ++i) {
        std::string way;
        // A few links of the loop's, or more than the kernel follows: its
        // own answer near its limit is not to be trusted on a busy machine
        // (see looked_at), and the table below holds the limit itself.
        if (loops && chance(50)) {
            way += pick(std::vector<std::string>{"c0/", "c5/", "c0/c5/"});
        } else if (loops && chance(50)) {
            for (int links = 0; links < 45 + static_cast<int>(draw() % 20);) {
                const std::string link = pick(std::vector<std::string>{"c0", "c5", "c5"});
                links += link == "c0" ? 1 : 6;
                way += link + "/";
            }
        }
        const int length = 1 + static_cast<int>(draw() % 7);
        for (int k = 0; k < length; ++k) way += (k == 0 ? "" : "/") + pick(vocabulary);
        const bool relative = chance(30);
        const std::string path = relative ? way : base.string() + "/" + way;
        std::optional<WorkingIn> in;
        if (relative) in.emplace(base);
        PathByPath looked;
        const auto expected = looked.final_target(path);
        const auto walked = final_target(path);
        if (looked.unsure) {
            ++met.unsure;
            continue;
        }
        EXPECT_EQ(answer_of(walked), answer_of(expected)) << "the way " << path << " in\n" << shown.str();
        EXPECT_EQ(looked.disagreement, "") << "the way " << path << " in\n" << shown.str();
        if (const auto* target = std::get_if<std::string>(&expected)) {
            ++met.targets;
            if (*target != path) ++met.through_links;
        } else if (!std::get<SetFault>(expected).words.empty()) {
            ++met.refused;
        } else if (std::get<SetFault>(expected).number == ELOOP) {
            ++met.loops;
        } else {
            ++met.other_failures;
        }
    }
}

class WayWalk : public test_support::OnEveryFileSystem {};

TEST_F(WayWalk, EveryDrawnWayIsAnsweredAsTheLookPathByPathAnswersIt) {
    const std::uint64_t seed = test_support::drawn_seed("TAVROLIN_WALK_SEED");
    SCOPED_TRACE("seed " + std::to_string(seed) + " (TAVROLIN_WALK_SEED replays it)");
    std::mt19937_64 draw(seed);
    Met met;
    const auto universes = [&](const fs::path& at) {
        for (int u = 0; u < 25; ++u) walk_a_drawn_universe(draw, at / ("u" + std::to_string(u)), met);
    };
    universes(root_);
    if (::geteuid() == 0) on_each([&](const std::string&, const fs::path& at) { universes(at); }, {"tmpfs", "ext4"});
    EXPECT_GT(met.targets, 0);
    EXPECT_GT(met.through_links, 0);
    EXPECT_GT(met.loops, 0);
    if (::geteuid() == 0) {
        EXPECT_GT(met.refused, 0);
    }
    const int ways = met.targets + met.refused + met.loops + met.other_failures;
    EXPECT_LE(50 * met.unsure, ways) << met.unsure << " ways the kernel's looks left unsure";
    std::cout << "[ WAYS     ] " << met.targets << " targets (" << met.through_links << " through links), "
              << met.refused << " refused, " << met.loops << " loops, " << met.other_failures << " other failures, " << met.unsure
              << " unsure\n";
}

// A neighbour's link in a sticky folder, met inside the text of the
// writer's own link on the way: refused, and named through the folder of
// the link whose text leads there, as the path would name it.
TEST_F(WayWalk, ALinkInsideALinksTextIsJudgedAndNamedThroughThatLinksFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link is made only by the superuser";
    const fs::path base = root_ / "base";
    fs::create_directories(base / "a");
    fs::create_directory(base / "s");
    ASSERT_EQ(::chmod((base / "s").c_str(), 01777), 0);
    fs::create_symlink(".", base / "s" / "n");
    ASSERT_EQ(::lchown((base / "s" / "n").c_str(), neighbour, neighbour), 0);
    fs::create_symlink("../s/n/x", base / "a" / "l");
    const std::string link = base.string() + "/a/../s/n";
    const std::string expected = "error " + std::to_string(EPERM) + ": " + link + " is " + std::to_string(neighbour) +
                                 "'s link in " + base.string() +
                                 "/a/../s, a folder with the sticky bit, where only this user's links and the folder "
                                 "owner's are followed: remove it (rm " +
                                 link + "), or write to another folder";
    EXPECT_EQ(answer_of(final_target((base / "a" / "l" / "f").string())), expected);
    // And where that link is the path's last: followed to its text, then judged there.
    EXPECT_EQ(answer_of(final_target((base / "a" / "l").string())), expected);
}

// A path longer than the kernel takes fails as a look by it would, before
// a link it names past that length is judged.
TEST_F(WayWalk, APathLongerThanTheKernelTakesIsTooLongBeforeALinkPastThatLength) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link is made only by the superuser";
    const fs::path deep = root_ / "deep";
    fs::create_directory(deep);
    // Removed by a tool that walks by descriptors, as no path reaches its end.
    struct Removed {
        fs::path deep;
        ~Removed() { std::system(("rm -rf '" + deep.string() + "'").c_str()); }
    } removed{deep};
    Descriptor at = sys_open(deep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
    std::string path = deep.string();
    while (path.size() < PATH_MAX) {
        ASSERT_EQ(sys_mkdirat(at.fd(), "d", 0755), 0);
        at = sys_openat(at.fd(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
        ASSERT_GE(at.fd(), 0);
        path += "/d";
    }
    ASSERT_EQ(sys_mkdirat(at.fd(), "s", 0755), 0);
    ASSERT_EQ(::fchmodat(at.fd(), "s", 01777, 0), 0);
    const Descriptor sticky = sys_openat(at.fd(), "s", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
    ASSERT_EQ(::symlinkat(".", sticky.fd(), "n"), 0);
    ASSERT_EQ(::fchownat(sticky.fd(), "n", neighbour, neighbour, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(answer_of(final_target(path + "/s/n/x")), "error " + std::to_string(ENAMETOOLONG));
}

// Ways with as many links as the kernel follows in one look, and one more:
// the walk answers as a look by the path's text answers (which is what the
// save's own calls by that text then meet), a loop on the way without
// words, as the kernel gives it; more than that many links at the end of
// the path are a loop in words.
struct Counted {
    const char* what;
    int way_links;  // "c0" (a link to its own folder) this many times on the way
    int nested;  // "c5" (a link to "c0" five times, six links in all) this many times before them
    int end_links;  // a chain of this many links at the end of the path
    const char* answer;  // "target", "loop" (ELOOP, no words) or "looping" (ELOOP in words)
};

void PrintTo(const Counted& row, std::ostream* out) { *out << row.what; }

class LinksCounted : public test_support::InAFolderOfItsOwn, public ::testing::WithParamInterface<Counted> {};

TEST_P(LinksCounted, AWayIsAnsweredAsALookByItsTextAnswers) {
    const Counted& row = GetParam();
    const fs::path base = root_ / "way";
    fs::create_directory(base);
    fs::create_symlink(".", base / "c0");
    fs::create_symlink("c0/c0/c0/c0/c0", base / "c5");
    for (int k = 0; k < row.end_links; ++k) {
        fs::create_symlink("e" + std::to_string(k + 1), base / ("e" + std::to_string(k)));
    }
    std::string way = base.string() + "/";
    for (int k = 0; k < row.nested; ++k) way += "c5/";
    for (int k = 0; k < row.way_links; ++k) way += "c0/";
    const std::string path = way + (row.end_links > 0 ? "e0" : "x");
    const auto walked = final_target(path);
    const std::string answer = answer_of(walked);
    // The kernel's own look at the way (the path's folder, followed).
    struct stat info {};
    const int looked = looked_at(way + ".", info, std::string(row.answer) != "loop", true);
    if (std::string(row.answer) == "target") {
        const std::string target = row.end_links > 0 ? way + "e" + std::to_string(row.end_links) : path;
        EXPECT_EQ(answer, "target " + target);
        EXPECT_EQ(looked, 0);
    } else if (std::string(row.answer) == "loop") {
        EXPECT_EQ(answer, "error " + std::to_string(ELOOP));
        EXPECT_EQ(looked, ELOOP);
    } else {
        EXPECT_EQ(answer, "error " + std::to_string(ELOOP) + ": " + looping(path));
        EXPECT_EQ(looked, 0);
    }
    PathByPath by_path;
    const std::string by_paths = answer_of(by_path.final_target(path));
    if (!by_path.unsure) {
        EXPECT_EQ(answer, by_paths);
    }
    EXPECT_EQ(by_path.disagreement, "");
}

// The kernel follows at most 40 links in one look (MAXSYMLINKS), counting
// every link a link's text leads through.
INSTANTIATE_TEST_SUITE_P(
    Ways, LinksCounted,
    ::testing::Values(Counted{"forty_on_the_way", 40, 0, 0, "target"},
                      Counted{"forty_one_on_the_way", 41, 0, 0, "loop"},
                      Counted{"forty_within_links", 4, 6, 0, "target"},
                      Counted{"forty_one_within_links", 5, 6, 0, "loop"},
                      Counted{"forty_on_the_way_to_a_chain_of_forty", 40, 0, 40, "target"},
                      Counted{"forty_at_the_end", 0, 0, 40, "target"},
                      Counted{"forty_one_at_the_end", 0, 0, 41, "looping"},
                      Counted{"a_loop_on_the_way_before_a_chain", 41, 0, 3, "loop"}),
    [](const ::testing::TestParamInfo<Counted>& info) { return std::string(info.param.what); });

// A way deep, with links on it and at its end, and how many names the
// kernel is handed to look up as the walk answers it: each folder of the
// way once, and each part of a link's text once, whatever the depth (a walk
// that looked at every folder by its whole name would hand it the square of
// the depth over two).
struct Deep {
    const char* what;
    int depth;
    bool linked_on_the_way;  // every twentieth folder reached through a link to it (at most 40 links in all)
    bool link_at_the_end;  // the path's last name a link back up and down the whole way again
};

void PrintTo(const Deep& row, std::ostream* out) { *out << row.what; }

class DeepWays : public test_support::InAFolderOfItsOwn, public ::testing::WithParamInterface<Deep> {};

TEST_P(DeepWays, EachNameOfTheWayIsHandedToTheKernelOnce) {
    const Deep& row = GetParam();
    fs::path folder = root_;
    std::string way = root_.string();
    std::size_t names = static_cast<std::size_t>(std::distance(root_.begin(), root_.end())) - 1;
    for (int k = 0; k < row.depth; ++k) {
        fs::create_directory(folder / "d");
        const bool linked = row.linked_on_the_way && k % 20 == 0;
        if (linked) fs::create_symlink("d", folder / "k");
        way += linked ? "/k" : "/d";
        names += linked ? 2 : 1;  // the link's name and its text
        folder /= "d";
    }
    std::string text;
    if (row.link_at_the_end) {
        for (int k = 0; k < row.depth; ++k) text += "../";
        for (int k = 0; k < row.depth; ++k) text += "d/";
        text += "x";
        fs::create_symlink(text, folder / "e");
        names += 2 * static_cast<std::size_t>(row.depth) + 2;
    }
    const std::string path = way + (row.link_at_the_end ? "/e" : "/x");
    names += 1;
    const long names_before = names_handed_to_look_up();
    const long calls_before = system_calls_made();
    const auto walked = final_target(path);
    const long given = names_handed_to_look_up() - names_before;
    const long calls = system_calls_made() - calls_before;
    const std::string expected =
        row.link_at_the_end ? "target " + (fs::path(way) / text).string() : "target " + path;
    EXPECT_EQ(answer_of(walked), expected);
    // One look per name, a second at a link's, a third at its text.
    EXPECT_LE(given, 3 * static_cast<long>(names) + 8) << names << " names in the path and its links' texts";
    EXPECT_LE(calls, 3 * static_cast<long>(names) + 8) << names << " names in the path and its links' texts";
}

INSTANTIATE_TEST_SUITE_P(Depths, DeepWays,
                         ::testing::Values(Deep{"a_hundred", 100, false, false},
                                           Deep{"six_hundred", 600, false, false},
                                           Deep{"nineteen_hundred", 1900, false, false},
                                           Deep{"six_hundred_through_links", 600, true, false},
                                           Deep{"four_hundred_and_back_again", 400, true, true}),
                         [](const ::testing::TestParamInfo<Deep>& info) { return std::string(info.param.what); });

// A save refused at the end of a deep way, its refusal judged on the facts
// of every folder of the way: the names handed to the kernel grow as the
// way does, not as its square (a depth four times as great hands at most
// four times as many, and a little more).
class DeepSaves : public test_support::InAFolderOfItsOwn {};

TEST_F(DeepSaves, ARefusedSaveHandsTheKernelNamesInProportionToItsDepth) {
    const bool root = ::geteuid() == 0;
    std::vector<long> given;
    for (const int depth : {100, 400}) {
        fs::path folder = root_ / std::to_string(depth);
        fs::create_directory(folder);
        for (int k = 0; k < depth; ++k) {
            folder /= "d";
            fs::create_directory(folder);
        }
        const fs::path plate = folder / "plate.toml";
        test_support::put(plate, "earlier");
        // Another's file in a sticky folder, which not even the superuser
        // replaces; else a folder its owner may not write.
        if (root) {
            ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
            ASSERT_EQ(::chown(plate.c_str(), neighbour, neighbour), 0);
        } else {
            ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        }
        const long before = names_handed_to_look_up();
        const auto staged = stage_member(plate.string());
        given.push_back(names_handed_to_look_up() - before);
        ::chmod(folder.c_str(), 0755);
        ASSERT_TRUE(std::holds_alternative<SetFault>(staged)) << "a save at a depth of " << depth;
        EXPECT_NE(std::get<SetFault>(staged).words, "") << "a save at a depth of " << depth;
    }
    EXPECT_LE(2 * given[1], 9 * given[0]) << given[0] << " names at a depth of 100, " << given[1] << " at 400";
}

}  // namespace
}  // namespace tavrolin::core::files
