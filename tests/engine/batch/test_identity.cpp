/*
 * These tests cover walking a folder for trial files, naming them and reading one. TrialSet::walk
 * scans a root for files whose names end in a declared suffix and names each by its stem, or by
 * the captures of an optional pattern. It sets aside files it cannot name or that share a name,
 * and TrialSource::read then parses one file into samples. The TrialFolder fixture gives each test
 * a fresh directory and removes it afterwards. Its helpers write files, build a comma-separated
 * 1000 Hz format and run a walk that must succeed. The suffix and pattern tests touch no disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "batch/identity.hpp"

namespace tavrolin::batch::identity {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test its own temporary trial folder.
class TrialFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so concurrent test processes and
        // different tests never share a folder; removing it first clears what an aborted earlier
        // run left behind.
        root = fs::temp_directory_path() /
               ("tavrolin-trials-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // The default text "700\n" makes a one-sample trial; binary mode writes the bytes exactly as
    // given, with no newline translation.
    void write(const fs::path& relative, const std::string& text = "700\n") {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << text;
    }

    static SourceFormat csv() {
        SourceFormat format;
        format.suffixes = {".csv"};
        format.sample_rate_hz = 1000.0;
        format.separator = core::FieldSeparator::of_character(U',');
        return format;
    }

    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void; if the walk failed, std::get then throws bad_variant_access and the test errors out.
    TrialSet walked(const SourceFormat& format, std::optional<std::string> pattern = std::nullopt) {
        auto walked = TrialSet::walk(root, format, pattern);
        EXPECT_TRUE(std::holds_alternative<TrialSet>(walked)) << message(std::get<WalkError>(walked));
        return std::get<TrialSet>(std::move(walked));
    }

    // Ids come out in the iteration order of the trials container, which the tests expect to be
    // sorted by id.
    static std::vector<std::string> ids(const TrialSet& set) {
        std::vector<std::string> out;
        for (const auto& [id, entry] : set.trials) out.push_back(id);
        return out;
    }

    fs::path root;
};

// The suffix check comes first: root/absent does not exist, yet the error is about missing
// suffixes. With suffixes declared, a missing root gives an I/O error carrying the OS text, and a
// plain file as root gives a WalkIo naming that file.
TEST_F(TrialFolder, WalkFailsWithoutSuffixesBeforeTouchingTheDiskAndOnAnUnlistableRoot) {
    SourceFormat none = csv();
    none.suffixes.clear();
    auto missing = TrialSet::walk(root / "absent", none, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<WalkError>(missing));
    EXPECT_EQ(message(std::get<WalkError>(missing)),
              "a run declares which file names are trials, and this one declares none");

    auto absent = TrialSet::walk(root / "absent", csv(), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<WalkError>(absent));
    EXPECT_EQ(message(std::get<WalkError>(absent)),
              "reading " + (root / "absent").string() + ": No such file or directory (os error 2)");

    write("file.csv");
    auto file = TrialSet::walk(root / "file.csv", csv(), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<WalkError>(file));
    EXPECT_EQ(std::get<WalkIo>(std::get<WalkError>(file)).path, (root / "file.csv").string());
}

// Three files carry ".csv" (t2, deep/er/t1 and .hidden). Three do not: T3.CSV, notes.txt, and
// ".csv", whose whole name is the suffix. The empty folder adds nothing, and without a pattern
// there are no sessions to group.
TEST_F(TrialFolder, NamesTrialsByStemCountingFilesOfEachKind) {
    write("t2.csv");
    write("deep/er/t1.csv");
    write("T3.CSV");       // suffixes are case-sensitive
    write(".csv");         // a name equal to a suffix carries none
    write("notes.txt");
    write(".hidden.csv");  // hidden names are walked like any other
    fs::create_directories(root / "empty");
    const TrialSet set = walked(csv());
    EXPECT_EQ(ids(set), (std::vector<std::string>{".hidden", "t1", "t2"}));
    EXPECT_EQ(set.files_with_declared_suffix, 3u);
    EXPECT_EQ(set.files_without_declared_suffix, 3u);
    EXPECT_TRUE(set.unidentified.empty());
    EXPECT_FALSE(Session::group(set).has_value());
}

// The empty trial id is the one every unidentified file's row carries, so a
// file that resolves to it is unidentified itself, however many share it.
TEST_F(TrialFolder, AFileWithNothingBeforeItsSuffixIsUnidentified) {
    // After ".csv" and the dots before it are taken off, both names leave nothing. The test
    // expects "...csv" listed before "..csv", with and without the "{trial}" pattern.
    write("..csv");
    write("...csv");
    write("t1.csv");
    for (const std::optional<std::string>& pattern :
         {std::optional<std::string>{}, std::optional<std::string>{"{trial}"}}) {
        const TrialSet set = walked(csv(), pattern);
        EXPECT_EQ(ids(set), (std::vector<std::string>{"t1"}));
        ASSERT_EQ(set.unidentified.size(), 2u);
        EXPECT_EQ(set.unidentified[0].message(),
                  "...csv leaves an empty trial id once its suffix .csv and the dots before it "
                  "are taken off, so this run has no name for it");
        EXPECT_EQ(set.unidentified[1].file_name, "..csv");
        EXPECT_TRUE(std::holds_alternative<EmptyStem>(set.unidentified[1].reason));
    }
}

// All three t1 files are set aside, not just the later ones, and t2 stays. The message names files
// only by file name, so it reads "t1.csv and t1.csv".
TEST_F(TrialFolder, SharedIdsLeaveEveryHolderUnidentified) {
    write("a/t1.csv");
    write("b/t1.csv");
    write("c/t1.csv");
    write("t2.csv");
    const TrialSet set = walked(csv());
    EXPECT_EQ(ids(set), (std::vector<std::string>{"t2"}));
    ASSERT_EQ(set.unidentified.size(), 3u);
    for (const UnidentifiedFile& file : set.unidentified) {
        EXPECT_EQ(file.message(),
                  "t1.csv and t1.csv both resolve to the trial id t1, so neither can key a row");
    }
}

// A folder is entered once, whatever links lead to it: a link back up the
// tree, a second alias and a fan-out of aliases end the walk with every file
// kept once, and the run goes on.
TEST_F(TrialFolder, NoFolderIsEnteredTwice) {
    // The link from a/loop back to the root makes a cycle; the walk must still end with t1 counted
    // once.
    write("a/t1.csv");
    fs::create_directory_symlink(root, root / "a" / "loop");
    const TrialSet looped = walked(csv());
    EXPECT_EQ(ids(looped), (std::vector<std::string>{"t1"}));
    EXPECT_TRUE(looped.unidentified.empty());

    // Each level holds two links to the next: walking every route would list
    // 2^25 folders, and the last one's file as often.
    fs::remove(root / "a" / "loop");
    // Builds fan/d0 to fan/d24, each holding links x and y to the next level. The relative targets
    // "../dN" resolve from inside each level. d25 is created by the write below.
    for (int level = 0; level < 25; ++level) {
        const fs::path here = root / "fan" / std::string("d").append(std::to_string(level));
        fs::create_directories(here);
        const fs::path next = std::string("../d").append(std::to_string(level + 1));
        fs::create_directory_symlink(next, here / "x");
        fs::create_directory_symlink(next, here / "y");
    }
    write("fan/d25/t2.csv");
    const TrialSet fanned = walked(csv());
    EXPECT_EQ(ids(fanned), (std::vector<std::string>{"t1", "t2"}));
    // A count of 2 shows t2 was counted once, not once per route.
    EXPECT_EQ(fanned.files_with_declared_suffix, 2u);
    EXPECT_TRUE(fanned.unidentified.empty());
}

// A link whose target is missing still ends in ".csv", so the walk counts it as a trial; the
// failure only shows when it is read, reported against the link's own path.
TEST_F(TrialFolder, ADanglingLinkIsKeptAndFailsWhenRead) {
    fs::create_symlink(root / "gone.csv", root / "t1.csv");
    const TrialSet set = walked(csv());
    ASSERT_EQ(set.files_with_declared_suffix, 1u);
    auto read = set.trials.at("t1").source.read(set.format);
    ASSERT_TRUE(std::holds_alternative<core::ReadError>(read));
    EXPECT_EQ(core::message(std::get<core::ReadError>(read)),
              "reading " + (root / "t1.csv").string() + ": No such file or directory (os error 2)");
}

// The match is the longest declared suffix strictly shorter than the name. ".csv" therefore falls
// back to "csv" with an empty stem, "csv" matches nothing, and ".csv.gz" beats ".gz". stem_of also
// drops the dots before the suffix, so "t1..csv" gives "t1".
TEST(TrialSuffix, LongestDeclaredSuffixStrictlyShorterThanTheName) {
    SourceFormat format;
    format.suffixes = {".csv", ".txt.csv", "csv", ".gz", ".csv.gz"};
    struct Case {
        const char* name;
        std::optional<std::string> suffix;
        const char* stem;
    };
    const Case cases[] = {
        {"t.txt.csv", ".txt.csv", "t"}, {"t1.csv", ".csv", "t1"},        {"t1..csv", ".csv", "t1"},
        {"t1.csv.gz", ".csv.gz", "t1"}, {".csv", "csv", ""},             {"csv", std::nullopt, ""},
        {"..csv", ".csv", ""},          {"T1.CSV", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format.matching_suffix(c.name), c.suffix) << c.name;
        if (c.suffix) {
            EXPECT_EQ(stem_of(c.name, *c.suffix), c.stem) << c.name;
        }
    }
    SourceFormat bare;
    bare.suffixes = {"csv"};
    // A suffix declared without its dot still yields "t1", since the dot before it is dropped.
    EXPECT_EQ(stem_of("t1.csv", *bare.matching_suffix("t1.csv")), "t1");
}

TEST(TrialPattern, MalformedPatternsAndMatches) {
    // Rejected patterns: an empty one, two placeholders with no literal between, stray or
    // unbalanced braces, and an empty placeholder name.
    for (const char* bad : {"", "{subject}{trial}", "S{subject}}", "{}", "a{", "}a"}) {
        EXPECT_FALSE(parse_pattern(bad).has_value()) << bad;
    }
    struct Case {
        const char* pattern;
        const char* stem;
        std::optional<std::map<std::string, std::string>> captures;
    };
    using M = std::map<std::string, std::string>;
    // Earlier placeholders stop at the first separator and the last takes the rest ("3_b", "b_c").
    // An empty capture fails the match. A pattern without placeholders must equal the stem. A
    // repeated name keeps its last capture.
    const Case cases[] = {
        {"{subject}_{occasion}_{trial}", "ath01_pre_3", M{{"subject", "ath01"}, {"occasion", "pre"}, {"trial", "3"}}},
        {"{subject}_{occasion}_{trial}", "ath01_pre_3_b", M{{"subject", "ath01"}, {"occasion", "pre"}, {"trial", "3_b"}}},
        {"{subject}_{occasion}_{trial}", "_pre_3", std::nullopt},
        {"{subject}_{trial}", "_x", std::nullopt},
        {"{subject}_{trial}", "a_b_c", M{{"subject", "a"}, {"trial", "b_c"}}},
        {"{subject}-{trial", "s1-2", M{{"subject", "s1"}, {"trial", "2"}}},
        {"fixed", "fixed", M{}},
        {"fixed", "fixed2", std::nullopt},
        {"S{subject}", "S", std::nullopt},
        {"{x}_{x}", "a_b", M{{"x", "b"}}},
    };
    for (const Case& c : cases) {
        auto tokens = parse_pattern(c.pattern);
        ASSERT_TRUE(tokens.has_value()) << c.pattern;
        EXPECT_EQ(match_pattern(*tokens, c.stem), c.captures) << c.pattern << " " << c.stem;
    }
}

// x.csv fails the pattern while the other three match. They group into two sessions, ath "a" post
// and "a" pre, listed with post first, and trial ids stay the full stems.
TEST_F(TrialFolder, PatternAdmitsFilesAndGroupsSessions) {
    for (const char* name : {"a_pre_1.csv", "a_pre_2.csv", "a_post_1.csv", "x.csv"}) write(name);
    const TrialSet set = walked(csv(), "{subject}_{occasion}_{trial}");
    ASSERT_EQ(set.unidentified.size(), 1u);
    EXPECT_EQ(set.unidentified[0].message(),
              "x.csv does not match the declared pattern {subject}_{occasion}_{trial}, so this "
              "run has no name for it");
    auto sessions = Session::group(set);
    ASSERT_TRUE(sessions.has_value());
    ASSERT_EQ(sessions->size(), 2u);
    EXPECT_EQ((*sessions)[0].occasion, "post");
    EXPECT_EQ((*sessions)[1].trial_ids, (std::vector<std::string>{"a_pre_1", "a_pre_2"}));

    // Without an occasion placeholder, all of a subject's trials fall into one session.
    const TrialSet one = walked(csv(), "{subject}_{trial}");
    auto single = Session::group(one);
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ((*single)[0].trial_ids, (std::vector<std::string>{"a_post_1", "a_pre_1", "a_pre_2"}));

    // A pattern that fails to parse leaves every file unidentified rather than failing the walk.
    const TrialSet malformed = walked(csv(), "{subject}{trial}");
    EXPECT_TRUE(malformed.trials.empty());
    EXPECT_EQ(malformed.unidentified.size(), 4u);
}

TEST_F(TrialFolder, ReadingCountsSentinelsAndNonNumbersAndChecksTheRate) {
    // With sentinel 0 the two "0" rows match the convention, "nan" and "inf" carry no number, and
    // -9999 counts as neither; all six rows remain samples.
    write("t1.csv", "0\n700\nnan\ninf\n0\n-9999\n");
    SourceFormat format = csv();
    format.sentinel = 0.0;
    TrialSource source{root / "t1.csv"};
    auto read = source.read(format);
    ASSERT_TRUE(std::holds_alternative<TrialRead>(read));
    const TrialRead& trial = std::get<TrialRead>(read);
    EXPECT_EQ(trial.trial.samples.size(), 6u);
    EXPECT_EQ(trial.samples_matching_the_convention, 2u);
    EXPECT_EQ(trial.samples_carrying_no_number, 2u);
    EXPECT_EQ(trial.report.rows_read, 6u);

    // A NaN sentinel compares unequal to every value, including NaN, so nothing matches.
    format.sentinel = std::nan("");
    EXPECT_EQ(std::get<TrialRead>(source.read(format)).samples_matching_the_convention, 0u);

    // A zero sample rate is refused as a trial error once the file has been read.
    format.sample_rate_hz = 0.0;
    auto bad_rate = source.read(format);
    ASSERT_TRUE(std::holds_alternative<core::ReadError>(bad_rate));
    EXPECT_TRUE(std::holds_alternative<core::ReadTrial>(std::get<core::ReadError>(bad_rate)));

    // A first byte of 0xff, which is never valid UTF-8, fails as an I/O error rather than a trial
    // error.
    write("latin.csv", "\xff" "700\n");
    auto latin = TrialSource{root / "latin.csv"}.read(csv());
    ASSERT_TRUE(std::holds_alternative<core::ReadError>(latin));
    EXPECT_TRUE(std::holds_alternative<core::ReadIo>(std::get<core::ReadError>(latin)));
}

TEST_F(TrialFolder, OnlyRegularFilesAreRead) {
    // A pipe would block the run for ever and a device would feed it without end.
    ASSERT_EQ(::mkfifo((root / "pipe.csv").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root / "zero.csv");
    for (const char* name : {"pipe.csv", "zero.csv"}) {
        auto read = TrialSource{root / name}.read(csv());
        ASSERT_TRUE(std::holds_alternative<core::ReadError>(read)) << name;
        EXPECT_EQ(core::message(std::get<core::ReadError>(read)),
                  "reading " + (root / name).string() + ": not a regular file, so it is not read");
    }
}

}  // namespace
}  // namespace tavrolin::batch::identity
