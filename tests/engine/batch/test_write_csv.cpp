/*
 * Tests the CSV writer at two levels. At the first level are cell quoting, row joining and table
 * rendering. At the second is `write_selection`, which writes a chosen list of relations into a
 * folder and returns either the written paths or a `WriteRefusal`. The folder tests pass a
 * callback that supplies each file's text, so file handling is checked apart from rendering. Each
 * of them works in a `TempFolder` that is deleted afterwards. They check that run.json comes
 * first, that aggregates.csv appears only when the flag says there are rows, that a stale
 * aggregates.csv is removed, and that any failure leaves the earlier files unchanged. The last
 * tests pass a real `BatchResult` through `relation_text` and `write_csv_selection`.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

#include "../core/files_fixture.hpp"
#include "batch/write_csv.hpp"

namespace tavrolin::batch::write_csv {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Owns one freshly made directory under the system temp folder for the length of a test, and
// deletes it with all its contents when the object goes out of scope.
class TempFolder {
public:
    // A name made afresh, never one derived from the test's: two checkouts'
    // suites (or two builds' ctest) may run the same test at once.
    TempFolder() {
        // mkdtemp rewrites the six trailing X characters in place, so the pattern must be a
        // writable buffer ending in exactly those six; `data()` of a non-const string provides
        // one.
        std::string pattern = (fs::temp_directory_path() / "tavrolin-csv-XXXXXX").string();
        // Failing at construction stops the test, rather than letting it run against a folder that
        // was never made.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        // The `error_code` overload keeps the destructor from throwing, so a removal that fails is
        // simply ignored.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Reads the whole file in binary mode, so line endings are compared exactly as written; a file
// that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds each relation's text from its file name; for example, signals gives "signals.csv text\n".
// A read-back therefore shows which relation a file received.
std::string text_of(Relation relation) { return std::string(file_name(relation)) + " text\n"; }

// Nine relations with run first and aggregates last; when the writer is told there are no
// aggregate rows, it returns eight paths.
const std::vector<Relation> python_selection{
    Relation::run,      Relation::results,  Relation::provenance, Relation::descriptions,
    Relation::refusals, Relation::warnings, Relation::signals,    Relation::exclusions,
    Relation::aggregates};

// A cell is quoted only if it holds a comma, a double quote, a newline or a carriage return.
// Spaces, tabs and semicolons stay bare, and inner quotes are doubled, so `say "hi"` becomes `"say
// ""hi"""`. An empty cell stays empty.
TEST(CsvCells, QuotingRule) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"  spaced\tand;semi  ", "  spaced\tand;semi  "},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const auto& [cell, written] : cases) EXPECT_EQ(quote(cell), written) << cell;
    // Cells are separated by single commas with none at the end, so an empty cell leaves two
    // adjacent commas and an empty list gives an empty string.
    EXPECT_EQ(join({"a,b", "", "c"}), "\"a,b\",,c");
    EXPECT_EQ(join({}), "");
}

// `render_table` writes the header line, then one line per row, each ending in a newline; each row
// passes through the given function before quoting. With no rows, only the header is written.
TEST(CsvCells, TableLines) {
    const std::vector<std::vector<std::string>> none;
    const auto same = [](const std::vector<std::string>& cells) { return cells; };
    EXPECT_EQ(render_table({"trial_id", "ordinal", "message"}, none, same),
              "trial_id,ordinal,message\n");
    const std::vector<std::vector<std::string>> rows{{"T1", "0", "x, y"}, {"T2", "1", ""}};
    EXPECT_EQ(render_table({"trial_id", "ordinal", "message"}, rows, same),
              "trial_id,ordinal,message\nT1,0,\"x, y\"\nT2,1,\n");
}

// The third argument says whether aggregate rows exist. The target's missing parents, new and
// nested, are created, and paths are the folder string joined with "/".
TEST(CsvFolder, WritesRunFirstAndAggregatesOnlyWithRows) {
    TempFolder temp;
    const fs::path folder = temp.path() / "new" / "nested";
    const std::string f = folder.string();

    // Aggregates is selected but the flag is false, so eight paths come back and no aggregates.csv
    // is made.
    auto eight = write_selection(f, python_selection, false, text_of);
    ASSERT_TRUE(std::holds_alternative<Paths>(eight));
    EXPECT_EQ(std::get<Paths>(eight),
              (Paths{f + "/run.json", f + "/results.csv", f + "/provenance.csv",
                     f + "/descriptions.csv", f + "/refusals.csv", f + "/warnings.csv",
                     f + "/signals.csv", f + "/exclusions.csv"}));
    EXPECT_FALSE(fs::exists(folder / "aggregates.csv"));
    EXPECT_EQ(read_file(folder / "signals.csv"), "signals.csv text\n");

    // An existing folder is reused and its files overwritten; run.json leads
    // even when the run code stands last; a repeated code is written twice.
    std::ofstream(folder / "results.csv") << "old content that is longer than the new one\n";
    // run.json is moved to the front; the other relations keep the given order, duplicates
    // included.
    auto reordered = write_selection(
        f, {Relation::aggregates, Relation::results, Relation::results, Relation::run}, true,
        text_of);
    ASSERT_TRUE(std::holds_alternative<Paths>(reordered));
    EXPECT_EQ(std::get<Paths>(reordered), (Paths{f + "/run.json", f + "/aggregates.csv",
                                                 f + "/results.csv", f + "/results.csv"}));
    EXPECT_EQ(read_file(folder / "results.csv"), "results.csv text\n");
}

// Three ways a write is refused: a selection without run, a parent path that is a regular file,
// and a target file whose place is taken by a directory.
TEST(CsvFolder, Refusals) {
    TempFolder temp;
    const fs::path folder = temp.path() / "never";
    // The refusal comes before anything touches the disk, so the target folder is never created.
    auto without_run = write_selection(folder.string(), {Relation::results}, false, text_of);
    ASSERT_TRUE(std::holds_alternative<WriteRefusal>(without_run));
    EXPECT_EQ(std::get<WriteRefusal>(without_run).message(),
              "a table records numbers and carries no channel for what produced them, so " +
                  folder.string() + " takes run.json beside it");
    EXPECT_FALSE(fs::exists(folder));

    // A file stands where a parent folder should be.
    std::ofstream(temp.path() / "plain") << "x";
    // The message names the regular file that blocks the path, not the requested folder.
    const std::string blocked = (temp.path() / "plain" / "out").string();
    auto not_created = write_selection(blocked, python_selection, false, text_of);
    ASSERT_TRUE(std::holds_alternative<WriteRefusal>(not_created));
    EXPECT_EQ(std::get<WriteRefusal>(not_created).message(),
              "writing " + blocked + ": " + (temp.path() / "plain").string() +
                  " is a file, not a folder, so nothing is written in it: move it elsewhere, or write to another "
                  "folder");

    // A folder in the place of results.csv: nothing of the set is written.
    const fs::path partial = temp.path() / "partial";
    // A directory named results.csv makes that one write fail.
    fs::create_directories(partial / "results.csv");
    auto stopped = write_selection(partial.string(), python_selection, false, text_of);
    ASSERT_TRUE(std::holds_alternative<WriteRefusal>(stopped));
    EXPECT_EQ(std::get<WriteRefusal>(stopped).message(),
              "writing " + (partial / "results.csv").string() + ": Is a directory (os error 21)");
    // Only the blocking directory remains: no run.json and no leftover temporary file from the
    // failed set.
    EXPECT_EQ(test_support::entries(partial), Paths{"results.csv"});
}

// With the flag false and aggregates selected, an aggregates.csv from an earlier run is deleted.
// If the selection omits aggregates, the file is left alone.
TEST(CsvFolder, ARunWithoutAggregateRowsRemovesAStaleAggregatesFile) {
    TempFolder temp;
    const std::string f = temp.path().string();
    // The flag is true here, so aggregates.csv is written and exists for the later steps.
    ASSERT_TRUE(std::holds_alternative<Paths>(write_selection(f, python_selection, true, text_of)));
    ASSERT_TRUE(fs::exists(temp.path() / "aggregates.csv"));

    // A selection that does not name aggregates leaves the file alone.
    ASSERT_TRUE(std::holds_alternative<Paths>(
        write_selection(f, {Relation::run, Relation::results}, false, text_of)));
    EXPECT_TRUE(fs::exists(temp.path() / "aggregates.csv"));

    // The same nine relations with the flag false give eight paths and remove the earlier
    // aggregates.csv.
    auto eight = write_selection(f, python_selection, false, text_of);
    ASSERT_TRUE(std::holds_alternative<Paths>(eight));
    EXPECT_EQ(std::get<Paths>(eight).size(), 8u);
    EXPECT_FALSE(fs::exists(temp.path() / "aggregates.csv"));

    // A folder of that name is no table of an earlier run.
    fs::create_directory(temp.path() / "aggregates.csv");
    // A directory in that place is neither removed nor an error, and the write still succeeds.
    EXPECT_TRUE(std::holds_alternative<Paths>(write_selection(f, python_selection, false, text_of)));
    EXPECT_TRUE(fs::is_directory(temp.path() / "aggregates.csv"));
}

// While the `FileSizeLimit` is in scope, every new text is over 64 bytes: the name, 100 plus signs
// and a newline. The first write, run.json, fails. Afterwards the entries and contents must match
// the earlier set exactly.
TEST(CsvFolder, AFailedWriteLeavesTheEarlierFilesWhole) {
    TempFolder temp;
    const std::string f = temp.path().string();
    ASSERT_TRUE(std::holds_alternative<Paths>(write_selection(f, python_selection, true, text_of)));
    const auto before = test_support::entries(temp.path());
    const auto longer = [](Relation relation) {
        return std::string(file_name(relation)) + std::string(100, '+') + "\n";
    };
    {
        // Every new text is longer than the disk will take.
        const test_support::FileSizeLimit limit(64);
        auto stopped = write_selection(f, python_selection, true, longer);
        ASSERT_TRUE(std::holds_alternative<WriteRefusal>(stopped));
        EXPECT_EQ(std::get<WriteRefusal>(stopped).message(),
                  "writing " + f + "/run.json: File too large (os error 27)");
    }
    // Same entries as before, so neither a partial file nor a temporary file survives the failure.
    EXPECT_EQ(test_support::entries(temp.path()), before);
    for (const Relation relation : python_selection) {
        EXPECT_EQ(read_file(temp.path() / file_name(relation)), text_of(relation));
    }
}

// The failing relation is taken from the start, middle and end of the order. Files before it would
// have fitted the limit, so the unchanged contents show that nothing of the set takes effect
// unless all of it does.
TEST(CsvFolder, AFailureAnywhereInTheSetLeavesTheEarlierSetWhole) {
    TempFolder temp;
    const std::string f = temp.path().string();
    ASSERT_TRUE(std::holds_alternative<Paths>(write_selection(f, python_selection, true, text_of)));
    const auto before = test_support::entries(temp.path());
    const auto renamed = [](Relation relation) { return "new " + text_of(relation); };

    // Only the failing file outgrows the disk; the stale aggregates.csv of a
    // run without aggregate rows stays with the earlier set too.
    for (const Relation failing : {Relation::run, Relation::results, Relation::exclusions}) {
        const auto texts = [&](Relation relation) {
            // Only the failing relation's text is 100 bytes, over the 64-byte limit; every other
            // text is "new " plus its usual text, which fits.
            return relation == failing ? std::string(100, '+') : renamed(relation);
        };
        {
            const test_support::FileSizeLimit limit(64);
            auto stopped = write_selection(f, python_selection, false, texts);
            ASSERT_TRUE(std::holds_alternative<WriteRefusal>(stopped));
            EXPECT_EQ(std::get<WriteRefusal>(stopped).message(),
                      "writing " + f + "/" + std::string(file_name(failing)) +
                          ": File too large (os error 27)");
        }
        // aggregates.csv, which a successful write with the flag false would delete, is among the
        // unchanged entries.
        EXPECT_EQ(test_support::entries(temp.path()), before);
        for (const Relation relation : python_selection) {
            EXPECT_EQ(read_file(temp.path() / file_name(relation)), text_of(relation))
                << file_name(failing) << " " << file_name(relation);
        }
    }

    // Without the limit, the same selection succeeds: the new texts land and the stale
    // aggregates.csv is removed.
    ASSERT_TRUE(std::holds_alternative<Paths>(write_selection(f, python_selection, false, renamed)));
    EXPECT_FALSE(fs::exists(temp.path() / "aggregates.csv"));
    EXPECT_EQ(read_file(temp.path() / "run.json"), renamed(Relation::run));
    EXPECT_EQ(read_file(temp.path() / "results.csv"), renamed(Relation::results));
}

// An empty folder string writes bare file names relative to the current directory.
TEST(CsvFolder, EmptyFolderPathWritesBareNames) {
    TempFolder temp;
    const fs::path before = fs::current_path();
    fs::current_path(temp.path());
    auto written = write_selection("", {Relation::run, Relation::warnings}, false, text_of);
    // The working directory is restored before any ASSERT, which would return early and leave
    // later tests in the temp folder.
    fs::current_path(before);
    ASSERT_TRUE(std::holds_alternative<Paths>(written));
    EXPECT_EQ(std::get<Paths>(written), (Paths{"run.json", "warnings.csv"}));
    EXPECT_EQ(read_file(temp.path() / "warnings.csv"), "warnings.csv text\n");
}

TEST(CsvFolder, PathsThatAreNotUtf8AreShownByteForByte) {
    // The literal is split as "\xff" "b" because a single "\xffb" would be read as one hex escape
    // that takes the b.
    const WriteRefusal refusal{WriteRefusal::Kind::input_output, display_text("/tmp/a\xff" "b"),
                               "Permission denied (os error 13)"};
    // `WriteRefusal` messages take the form "writing <path>: <reason>"; the byte that is not UTF-8
    // is shown as \xFF in uppercase hex.
    EXPECT_EQ(refusal.message(), "writing /tmp/a\\xFFb: Permission denied (os error 13)");
    // Not as a path that holds the escape's text.
    EXPECT_NE(display_text("/tmp/a\\xFFb"), display_text("/tmp/a\xff" "b"));
}

}  // namespace
}  // namespace tavrolin::batch::write_csv

namespace tavrolin::batch::write_csv {
namespace {

// One result row whose trial id holds a comma, and two exclusions. The first has no parameter or
// value, and its flag is false. The second has parameter "p", value 2.0, a criterion with quotes,
// and its flag true.
BatchResult small_result() {
    BatchResult result;
    result.run.tavrolin_version = "0.1.2";
    result.quantities = {"jump_height_m"};
    ResultRow row;
    row.trial_id = "A, first";
    row.subject = "A";
    row.provenance_id = "content-1";
    row.values = {{"jump_height_m", 0.3}};
    result.results.push_back(row);
    result.exclusions = {{"A, first", "gate.one", std::nullopt, std::nullopt, "too slow", false},
                         {"B", "gate.two", std::string("p"), 2.0, "said \"no\"", true}};
    return result;
}

// Results lists five fixed columns, then one per quantity, with unset fields empty. Exclusions
// number rows from zero, show false as reported and true as removed, and write 2.0 as 2. Warnings
// has no rows, so it is header only. Run is indented JSON with null for the unset registry version
// and no final newline.
TEST(CsvRelations, Texts) {
    BatchResult result = small_result();
    EXPECT_EQ(relation_text(result, Relation::results),
              "trial_id,subject,source_path,provenance_id,refusal_code,jump_height_m\n"
              "\"A, first\",A,,content-1,,0.3\n");
    EXPECT_EQ(relation_text(result, Relation::exclusions),
              "trial_id,ordinal,method_id,outcome,parameter,value,criterion\n"
              "\"A, first\",0,gate.one,reported,,,too slow\n"
              "B,1,gate.two,removed,p,2,\"said \"\"no\"\"\"\n");
    EXPECT_EQ(relation_text(result, Relation::warnings), "trial_id,ordinal,message\n");
    const std::string run = relation_text(result, Relation::run);
    EXPECT_TRUE(run.starts_with(
        "{\n  \"tavrolin_version\": \"0.1.2\",\n  \"registry_version\": null,\n"))
        << run;
    EXPECT_NE(run.back(), '\n');

    // With no quantities, the value column disappears even though the row's values map still holds
    // jump_height_m.
    result.quantities.clear();
    EXPECT_EQ(relation_text(result, Relation::results),
              "trial_id,subject,source_path,provenance_id,refusal_code\n"
              "\"A, first\",A,,content-1,\n");
}

// `write_csv_selection` picks the aggregates flag from the result itself: no aggregate rows gives
// eight paths, and one row gives nine with aggregates.csv last.
TEST(CsvRelations, FolderWithAggregates) {
    TempFolder temp;
    BatchResult result = small_result();
    const std::string f = temp.path().string();
    auto eight = write_csv_selection(result, f, python_selection);
    ASSERT_TRUE(std::holds_alternative<Paths>(eight));
    EXPECT_EQ(std::get<Paths>(eight).size(), 8u);
    EXPECT_EQ(read_file(temp.path() / "run.json"), relation_text(result, Relation::run));

    // Dispersion is nullopt, so that column is written empty in the table below.
    result.aggregates.push_back({"A", "subject", "jump_height_m", 0.3, std::nullopt, 2,
                                 "trial.aggregation", "content-2"});
    auto nine = write_csv_selection(result, f, python_selection);
    ASSERT_TRUE(std::holds_alternative<Paths>(nine));
    ASSERT_EQ(std::get<Paths>(nine).size(), 9u);
    EXPECT_EQ(std::get<Paths>(nine).back(), f + "/aggregates.csv");
    EXPECT_EQ(read_file(temp.path() / "aggregates.csv"),
              "group_key,group_kind,quantity,value,dispersion,n,method_id,provenance_id\n"
              "A,subject,jump_height_m,0.3,,2,trial.aggregation,content-2\n");
}

}  // namespace
}  // namespace tavrolin::batch::write_csv
