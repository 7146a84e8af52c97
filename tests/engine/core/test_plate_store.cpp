/*
 * Drives the plate store against a scratch HOME and checks the folder it resolves, the name rule,
 * the exact file text it writes, its reading of hand-written TOML, its listings, and the refusals
 * from save, read and forget. Each store call returns a variant of its value or a Refusal, and ok
 * and refusal_message unwrap one side, recording a test failure when the other comes back.
 * Failures are made real on disk: a file size limit, a folder or FIFO where a plate file goes, a
 * held flock together with an interrupt hook, and a read hook that changes plate b between a
 * listing's steps. Refusal texts are compared whole, with the system's error text built by
 * os_text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.hpp"
#include "core/plate_store.hpp"
#include "files_fixture.hpp"

namespace tavrolin::core {
namespace {

namespace fs = std::filesystem;
namespace store = plate_store;
using Names = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using test_support::entries;
using test_support::put;
using test_support::slurp;

// Refusals end with the system's text for an errno value, so expected messages are built from the
// same source rather than written out.
std::string os_text(int error) { return std::generic_category().message(error); }

// On a refusal this records a failure and returns a reference to one default T. That T is static
// so the reference outlives the call and the test can go on.
template <class T>
const T& ok(const std::variant<T, Refusal>& result) {
    if (const auto* refusal = std::get_if<Refusal>(&result)) {
        ADD_FAILURE() << "refused: " << refusal->message;
        static const T none{};
        return none;
    }
    return std::get<T>(result);
}

// The opposite unwrap: it returns the refusal's text, or records a failure and returns an empty
// string when a value came back.
template <class T>
std::string refusal_message(const std::variant<T, Refusal>& result) {
    if (const auto* refusal = std::get_if<Refusal>(&result)) return refusal->message;
    ADD_FAILURE() << "not refused";
    return {};
}

// A scratch HOME for the duration of one test; the real one is restored after
// and never written.
class PlateStore : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in pattern in place, so once it succeeds pattern names the
    // created folder. HOME then points at a folder inside it, and the store's default folder is
    // built under that.
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) saved_home_ = home;
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrolin-plates-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        home_ = root_ / "home";
        fs::create_directory(home_);
        ::setenv("HOME", home_.c_str(), 1);
    }
    // HOME is restored before the tree is removed. Removal errors go into the error_code instead
    // of throwing.
    void TearDown() override {
        if (saved_home_) {
            ::setenv("HOME", saved_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // This is the default folder the store is expected to use under HOME, as the first test
    // checks.
    fs::path plates() const {
        return home_ / "Library" / "Application Support" / "tavrolin" / "plates";
    }
    // Creates a named folder directly under the scratch root, for tests that pass their own
    // folder.
    fs::path folder(const char* name) const {
        const fs::path path = root_ / name;
        fs::create_directories(path);
        return path;
    }

    fs::path root_;
    fs::path home_;
    // Empty when HOME was unset at the start, so teardown unsets it rather than setting an empty
    // value.
    std::optional<std::string> saved_home_;
};

// An acquisition with only tare_state stated, which is enough to give each plate distinct text.
Acquisition tare(const std::string& text) {
    Acquisition block;
    block.tare_state = text;
    return block;
}

TEST_F(PlateStore, FolderFromHomeOrTheCaller) {
    EXPECT_EQ(ok(store::directory()), plates());
    EXPECT_EQ(ok(store::directory(fs::path("relative/plates"))), fs::path("relative/plates"));
    const char* no_folder =
        "the folder saved plates live in could not be read: this machine reports no configuration "
        "folder, so the folder saved plates live in has to be named";
    ::unsetenv("HOME");
    // With HOME unset there is no default folder, and the refusal says a folder has to be named.
    EXPECT_EQ(refusal_message(store::directory()), no_folder);
    // An empty HOME is no home: refused the same way, never a folder relative
    // to the working directory.
    ::setenv("HOME", "", 1);
    const auto refused = store::directory();
    EXPECT_EQ(refusal_message(refused), no_folder);
    EXPECT_EQ(std::get<Refusal>(refused).code, RefusalCode::file_not_read);
    // With no usable HOME, write and saved_names without a folder refuse with the same text, while
    // a named folder still lists, here as empty.
    EXPECT_EQ(refusal_message(store::write("fast", tare("zeroed"))), no_folder);
    EXPECT_EQ(refusal_message(store::saved_names()), no_folder);
    EXPECT_EQ(ok(store::saved_names(folder("given"))), Names{});
}

TEST_F(PlateStore, NameRule) {
    // Single characters such as 0 and - are whole names.
    for (const char* name : {"fast", "Lab-2_plate", "0", "-"}) EXPECT_EQ(ok(store::checked_name(name)), name);
    const struct {
        const char* name;
        const char* message;
    } refused[] = {
        {"my plate", "name does not accept my plate: it takes ASCII letters, digits, - and _"},
        {"a.b", "name does not accept a.b: it takes ASCII letters, digits, - and _"},
        {"../escape", "name does not accept ../escape: it takes ASCII letters, digits, - and _"},
        {"pl\xC3\xA4te", "name does not accept pl\xC3\xA4te: it takes ASCII letters, digits, - and _"},
        {"", "name does not accept \"\": it takes ASCII letters, digits, - and _"},
    };
    // checked_name, SavedPlate::named, write, read and forget each refuse a bad name with the
    // identical message.
    for (const auto& c : refused) {
        const auto result = store::checked_name(c.name);
        EXPECT_EQ(refusal_message(result), c.message);
        EXPECT_EQ(std::get<Refusal>(result).code, RefusalCode::value_not_accepted);
        EXPECT_EQ(refusal_message(SavedPlate::named(c.name, {})), c.message);
        EXPECT_EQ(refusal_message(store::write(c.name, tare("x"))), c.message);
        EXPECT_EQ(refusal_message(store::read(c.name)), c.message);
        EXPECT_EQ(refusal_message(store::forget(c.name)), c.message);
    }
    // No refused name made the store create its folder under HOME.
    EXPECT_FALSE(fs::exists(home_ / "Library"));
}

TEST_F(PlateStore, FileTextByteForByte) {
    EXPECT_EQ(store::file_text({}), "[acquisition]\n");
    EXPECT_EQ(store::file_text(tare("zeroed")), "[acquisition]\ntare_state = \"zeroed\"\n");
    const Acquisition block{"say \"hi\"", "C:\\plates\\a", 1000.0, "line\nbreak\ttab\x01\x7f", "\xC3\xA9"};
    EXPECT_EQ(store::file_text(block),
              "[acquisition]\n"
              "filter_at_capture = \"say \\\"hi\\\"\"\n"
              "tare_state = \"C:\\\\plates\\\\a\"\n"
              "plate_natural_frequency_hz = \"1000\"\n"
              "floor_surface = \"line\\nbreak\ttab\\u0001\\u007F\"\n"
              "firmware_version = \"\xC3\xA9\"\n");
}

TEST_F(PlateStore, SaveReadReplaceForget) {
    const Acquisition block{"say \"hi\"", "C:\\plates", 1000.0, "line\nbreak\b\f\r\x1f", ""};
    const auto written = ok(store::write("fast", block));
    const fs::path file = plates() / "fast.toml";
    EXPECT_EQ(written.plate.path, std::optional<fs::path>(file));
    EXPECT_EQ(written.plate.name, "fast");
    // The revision is the one revision_of gives for the block, and replaced stays empty on a first
    // save.
    EXPECT_EQ(written.plate.revision, PlateProfileAttribution::revision_of(block));
    EXPECT_FALSE(written.replaced.has_value());
    EXPECT_EQ(slurp(file), store::file_text(block));

    // Every stated text reads back unchanged.
    const SavedPlate back = ok(store::read("fast"));
    EXPECT_EQ(stated_members(back.acquisition), stated_members(block));
    EXPECT_EQ(back.revision, written.plate.revision);
    EXPECT_EQ(back.path, std::optional<fs::path>(file));

    // Saving again returns the plate it replaced; only changed texts are listed.
    Acquisition later = block;
    later.tare_state = "zeroed";
    later.floor_surface = std::nullopt;
    later.plate_natural_frequency_hz = 1000.0;
    const auto again = ok(store::write("fast", later));
    ASSERT_TRUE(again.replaced.has_value());
    EXPECT_EQ(stated_members(again.replaced->acquisition), stated_members(block));
    // floor_surface becoming unstated is not listed, and neither is the frequency set to the same
    // 1000; only tare_state changed its text.
    const auto changed = store::replacements(again.replaced->acquisition, later);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].member, "tare_state");
    EXPECT_EQ(changed[0].earlier, "C:\\plates");
    EXPECT_EQ(changed[0].later, "zeroed");

    // forget returns the path it removed, and a second forget refuses with the system text for
    // ENOENT.
    EXPECT_EQ(ok(store::forget("fast")), file);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(refusal_message(store::forget("fast")),
              file.string() + " could not be read: no plate is saved as fast: " + os_text(ENOENT));
}

TEST_F(PlateStore, SavedInMemoryAndLaidUnderATrial) {
    Acquisition plate_block = tare("b");
    plate_block.plate_natural_frequency_hz = 1000.0;
    const SavedPlate plate = ok(SavedPlate::named("fast", plate_block));
    EXPECT_FALSE(plate.path.has_value());
    Acquisition trial = tare("a");
    trial.floor_surface = "wood";
    // Members the trial states win and the plate fills in the rest: tare_state a and floor_surface
    // wood come from the trial and the frequency from the plate, listed in the fixed member order.
    const Capture capture = SavedPlate::capture_under(plate, trial);
    EXPECT_EQ(stated_members(capture.acquisition), (Pairs{{"tare_state", "a"},
                                                          {"plate_natural_frequency_hz", "1000"},
                                                          {"floor_surface", "wood"}}));
    ASSERT_TRUE(capture.plate.has_value());
    EXPECT_EQ(capture.plate->name, "fast");
    EXPECT_EQ(capture.plate->revision, PlateProfileAttribution::revision_of(plate_block));
    // superseded_members keeps the plate's own text for each member the trial replaced, here its
    // tare_state b.
    EXPECT_EQ(capture.plate->superseded_members, (std::map<std::string, std::string>{{"tare_state", "b"}}));
}

TEST_F(PlateStore, HandWrittenFiles) {
    const fs::path dir = folder("plates");
    const struct {
        const char* name;
        const char* text;
        Pairs stated;
    } readable[] = {
        {"integer frequency", "[acquisition]\nplate_natural_frequency_hz = 1000\n",
         {{"plate_natural_frequency_hz", "1000"}}},
        {"float frequency", "[acquisition]\nplate_natural_frequency_hz = 1e3\n",
         {{"plate_natural_frequency_hz", "1000"}}},
        {"boolean as its text", "[acquisition]\ntare_state = true\n", {{"tare_state", "true"}}},
        {"negative integer", "[acquisition]\nfirmware_version = -3\n", {{"firmware_version", "-3"}}},
        // Values below 1 and the most negative integer inside an array: the
        // parser's own printer is undefined for both.
        {"array as its text",
         "[acquisition]\ntare_state = [0.1, -9223372036854775808, \"a\\\"b\", [], {x = true}]\n",
         {{"tare_state", "[ 0.1, -9223372036854775808, \"a\\\"b\", [], { \"x\" = true } ]"}}},
        {"inline table", "acquisition = { tare_state = \"zeroed\" }\n", {{"tare_state", "zeroed"}}},
        {"no acquisition table", "title = \"x\"\n", {}},
        {"other top-level keys", "other = [1, 2]\n[acquisition]\nfloor_surface = \"wood\"\n[extra]\nk = 1\n",
         {{"floor_surface", "wood"}}},
        {"empty file", "", {}},
    };
    // Values that are not strings are kept as text. 1e3 reads back as 1000, booleans and integers
    // come back as written, and an array comes back in the normalized form shown. Keys outside the
    // acquisition table are ignored.
    for (const auto& c : readable) {
        put(dir / "p.toml", c.text);
        EXPECT_EQ(stated_members(ok(store::read("p", dir)).acquisition), c.stated) << c.name;
    }
    const std::string path = (dir / "p.toml").string();
    const struct {
        const char* name;
        const char* text;
        std::string message;
    } refused[] = {
        {"frequency of letters", "[acquisition]\nplate_natural_frequency_hz = \"fast\"\n",
         "plate_natural_frequency_hz does not accept fast: it takes a number"},
        {"unknown key after a valid one", "[acquisition]\nzzz = 1\nfirmware_version = \"2\"\n",
         "plate does not read zzz, and the names it reads are filter_at_capture, tare_state, "
         "plate_natural_frequency_hz, floor_surface, firmware_version"},
        {"earliest key in byte order decides",
         "[acquisition]\nplate_natural_frequency_hz = \"x\"\naaa = 1\n",
         "plate does not read aaa, and the names it reads are filter_at_capture, tare_state, "
         "plate_natural_frequency_hz, floor_surface, firmware_version"},
        {"acquisition not a table", "acquisition = 5\n",
         path + " could not be read: this does not read as a saved plate: TOML parse error at line 1, "
                "column 15: acquisition is not a table"},
    };
    // An unknown key is refused even after a valid one. With a bad frequency and the key aaa both
    // present, aaa is the one reported, because keys are checked in byte order, not file order.
    for (const auto& c : refused) {
        put(dir / "p.toml", c.text);
        EXPECT_EQ(refusal_message(store::read("p", dir)), c.message) << c.name;
    }
    // A key written twice is not TOML; the reader's own message follows.
    put(dir / "p.toml", "[acquisition]\ntare_state = \"a\"\ntare_state = \"b\"\n");
    const std::string twice = refusal_message(store::read("p", dir));
    // Only the prefix is compared, because the column and the rest of the message come from the
    // TOML parser.
    EXPECT_EQ(twice.rfind(path + " could not be read: this does not read as a saved plate: TOML parse "
                                 "error at line 3, column ",
                          0),
              0u)
        << twice;
    // A file that is not UTF-8, and a folder standing where the file should be.
    put(dir / "p.toml", "[acquisition]\ntare_state = \"\xFF\"\n");
    EXPECT_EQ(refusal_message(store::read("p", dir)),
              path + " could not be read: no plate is saved as p: stream did not contain valid UTF-8");
    fs::create_directory(dir / "q.toml");
    // A directory named q.toml is refused with EISDIR as a plate that is not saved.
    EXPECT_EQ(refusal_message(store::read("q", dir)),
              (dir / "q.toml").string() + " could not be read: no plate is saved as q: " + os_text(EISDIR));
}

TEST_F(PlateStore, MalformedFiles) {
    const fs::path dir = folder("plates");
    put(dir / "bad.toml", "[acquisition\n");
    // forget refuses and leaves the file.
    EXPECT_EQ(std::get<Refusal>(store::forget("bad", dir)).code, RefusalCode::file_not_read);
    EXPECT_TRUE(fs::exists(dir / "bad.toml"));
    // Saving over it replaces it and reports no earlier plate.
    const auto written = ok(store::write("bad", tare("zeroed"), dir));
    // The earlier file is overwritten, and because it never parsed, no replaced plate is reported.
    EXPECT_FALSE(written.replaced.has_value());
    EXPECT_EQ(slurp(dir / "bad.toml"), "[acquisition]\ntare_state = \"zeroed\"\n");
}

TEST_F(PlateStore, Listing) {
    EXPECT_EQ(ok(store::saved_names()), Names{});  // the folder does not exist yet
    EXPECT_TRUE(ok(store::saved()).empty());
    ok(store::write("a", tare("1")));
    ok(store::write("B", tare("2")));
    put(plates() / "notes.txt", "not a plate");
    put(plates() / "old.TOML", "[acquisition]\n");
    // Only names ending in lowercase .toml are listed, sorted by byte value so that B comes before
    // a; notes.txt and old.TOML are not plates.
    EXPECT_EQ(ok(store::saved_names()), (Names{"B", "a"}));
    const auto plates_read = ok(store::saved());
    ASSERT_EQ(plates_read.size(), 2u);
    EXPECT_EQ(plates_read[0].name, "B");
    EXPECT_EQ(plates_read[1].name, "a");
    EXPECT_EQ(plates_read[1].acquisition.tare_state, std::optional<std::string>("1"));

    // A malformed plate: listed by name, but reading every plate fails with its refusal.
    put(plates() / "c.toml", "tare_state = = 1\n");
    EXPECT_EQ(ok(store::saved_names()), (Names{"B", "a", "c"}));
    const auto with_malformed = store::saved();
    // saved_names only lists names, while saved reads each file and fails as a whole, here with
    // c's own refusal.
    EXPECT_EQ(refusal_message(with_malformed), refusal_message(store::read("c")));
    fs::remove(plates() / "c.toml");

    // A stray file that is no plate name fails the whole listing with the name message.
    put(plates() / "my plate.toml", "[acquisition]\n");
    EXPECT_EQ(refusal_message(store::saved()),
              "name does not accept my plate: it takes ASCII letters, digits, - and _");
    fs::remove(plates() / "my plate.toml");
    // .toml lists as the empty name, sorted first, but reading it fails the name rule.
    put(plates() / ".toml", "[acquisition]\n");
    EXPECT_EQ(ok(store::saved_names()), (Names{"", "B", "a"}));
    EXPECT_EQ(refusal_message(store::saved()), "name does not accept \"\": it takes ASCII letters, digits, - and _");
}

TEST_F(PlateStore, FailedSaveKeepsTheEarlierPlate) {
    ok(store::write("fast", tare("zeroed")));
    const std::string before = slurp(plates() / "fast.toml");
    {
        // The new text cannot be written whole, as on a full disk.
        const test_support::FileSizeLimit limit(before.size());
        // The limit is the size of the current file, so the longer text cannot be written whole
        // and the write refuses with EFBIG.
        const auto refused = store::write("fast", tare(std::string(200, 'c')));
        EXPECT_EQ(refusal_message(refused), (plates() / "fast.toml").string() +
                                                " could not be read: fast cannot be written: " +
                                                os_text(EFBIG));
    }
    // The earlier text is intact, and no partial or temporary file is left in the folder.
    EXPECT_EQ(slurp(plates() / "fast.toml"), before);
    EXPECT_EQ(ok(store::read("fast")).acquisition.tare_state, std::optional<std::string>("zeroed"));
    EXPECT_EQ(entries(plates()), Names{"fast.toml"});

    // A folder standing where the plate file goes: the rename fails and no
    // temporary file is left behind.
    fs::create_directory(plates() / "slow.toml");
    const auto over_folder = store::write("slow", tare("x"));
    EXPECT_EQ(refusal_message(over_folder), (plates() / "slow.toml").string() +
                                                " could not be read: slow cannot be written: " +
                                                os_text(EISDIR));
    // The directory slow.toml is still there and nothing else was added.
    EXPECT_EQ(entries(plates()), (Names{"fast.toml", "slow.toml"}));
}

TEST_F(PlateStore, AFifoInPlaceOfAPlateIsRefusedWithoutWaiting) {
    ok(store::write("good", tare("zeroed")));
    const fs::path pipe = plates() / "x.toml";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string refused =
        pipe.string() + " could not be read: no plate is saved as x: not a regular file, so it is not read";
    // read, saved and forget each refuse at once rather than waiting on the FIFO, and the FIFO
    // stays in place.
    EXPECT_EQ(refusal_message(store::read("x")), refused);
    EXPECT_EQ(refusal_message(store::saved()), refused);
    EXPECT_EQ(refusal_message(store::forget("x")), refused);
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
    // Saving over it is refused at once, naming it: what is no regular file
    // is never replaced, and a FIFO nobody reads takes nothing.
    EXPECT_EQ(refusal_message(store::write("x", tare("new"))),
              pipe.string() + " could not be read: x cannot be written: " + pipe.string() +
                  " is a FIFO that no process is reading, so nothing is written to it");
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
}

TEST_F(PlateStore, FolderThatCannotBeMade) {
    const fs::path file = folder("x") / "file";
    put(file, "");
    const fs::path under_a_file = file / "plates";
    // The refusal names the regular file standing on the path, not the folder that was asked for.
    EXPECT_EQ(refusal_message(store::write("fast", tare("zeroed"), under_a_file)),
              under_a_file.string() + " could not be read: the folder saved plates live in cannot be made: " +
                  file.string() +
                  " is a file, not a folder, so nothing is written in it: move it elsewhere, or write to another "
                  "folder");
}

TEST_F(PlateStore, APlaceIsReachedFromTheFolderCurrentWhenItWasFound) {
    const fs::path before = fs::current_path();
    fs::current_path(folder("first"));
    // A place keeps the path as given for showing, and separately the path reached from the folder
    // that was current when it was found.
    const auto place = ok(store::place(fs::path("rel")));
    EXPECT_EQ(place.shown, fs::path("rel"));
    EXPECT_EQ(place.reached, root_ / "first" / "rel");
    // The process moves on before the calls run: they still reach the
    // folder named when the place was found, and show it as it was named.
    fs::current_path(folder("second"));
    const auto written = ok(store::write("p", tare("zeroed"), place));
    // Paths in results take the shown, relative form.
    EXPECT_EQ(written.plate.path, std::optional<fs::path>("rel/p.toml"));
    EXPECT_EQ(entries(root_ / "first" / "rel"), Names{"p.toml"});
    EXPECT_EQ(ok(store::read("p", place)).path, std::optional<fs::path>("rel/p.toml"));
    EXPECT_EQ(ok(store::saved(place)).size(), 1U);
    EXPECT_EQ(ok(store::forget("p", place)), fs::path("rel/p.toml"));
    EXPECT_EQ(entries(root_ / "first" / "rel"), Names{});
    // Nothing landed under the folder that was current when the calls ran.
    EXPECT_EQ(entries(root_ / "second"), Names{});
    // A HOME that is relative is reached the same way.
    ::setenv("HOME", "home", 1);
    EXPECT_EQ(ok(store::place()).reached, root_ / "second" / "home" / "Library" / "Application Support" /
                                              "tavrolin" / "plates");
    // A current folder that was removed has no name that reaches it: the
    // folder is reached as named.
    fs::current_path(folder("gone"));
    fs::remove(root_ / "gone");
    EXPECT_EQ(ok(store::place(fs::path("rel"))).reached, fs::path("rel"));
    // The original working folder is restored so later tests resolve relative paths as before.
    fs::current_path(before);
}

// Another process holds the plate for as long as it likes; the thread's
// interrupt check asks to stop at the first poll, as Ctrl-C would.
TEST_F(PlateStore, AStoppedWaitForTheEarlierPlateStopsTheSaveWithNothingChanged) {
    for (const bool second_link : {false, true}) {
        SCOPED_TRACE(second_link ? "a plate of two links" : "a plate of one link");
        ok(store::write("p", tare("zeroed")));
        const fs::path file = plates() / "p.toml";
        // The second pass gives the plate a hard link outside the plates folder, so the file has
        // two links.
        if (second_link) fs::create_hard_link(file, root_ / "second");
        const std::string earlier = slurp(file);
        const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        // An exclusive flock on a separate descriptor keeps the plate held until the close below.
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        {
            // The unary + converts the captureless lambda to a plain function pointer for the
            // hook.
            const files::InterruptHook stop(+[] { return true; });
            EXPECT_EQ(std::get<Refusal>(store::write("p", tare("changed"))).code, RefusalCode::file_not_read);
            EXPECT_EQ(std::get<Refusal>(store::saved()).code, RefusalCode::file_not_read);
            EXPECT_EQ(std::get<Refusal>(store::forget("p")).code, RefusalCode::file_not_read);
        }
        ::close(held);
        // None of the three calls changed the file, and no temporary file was left beside p.toml.
        EXPECT_EQ(slurp(file), earlier);
        EXPECT_EQ(entries(plates()), Names{"p.toml"});
        ok(store::forget("p"));
        // The plate and its link are removed before the next pass writes p afresh.
        fs::remove(root_ / "second");
    }
}

// A plate removed between the listing and its reading is not listed; a link
// that leads nowhere is there, and cannot be read.
TEST_F(PlateStore, AListingLeavesOutOnlyPlatesThatAreGone) {
    ok(store::write("a", tare("1")));
    fs::create_symlink(root_ / "nowhere", plates() / "b.toml");
    // The dangling link is named in the listing, so saved reads it and refuses with ENOENT rather
    // than leaving it out.
    EXPECT_EQ(refusal_message(store::saved()), (plates() / "b.toml").string() +
                                                   " could not be read: no plate is saved as b: " +
                                                   os_text(ENOENT));
}

// What another process does to plate b between a listing's steps, and what
// the listing then holds: the hook stands in for that process, so each
// interleaving happens every run.
struct Interleaving {
    const char* name;
    bool removed_after_listing;   // b.toml goes once the listing named it
    bool made_before_looking;     // and is saved again after the read found nothing
    // The plate names saved is expected to return, in order.
    Names listed;
};

// act is a static function given to the read hook, so the file and the current case it reads are
// kept in static members.
class AListingBetweenItsSteps : public PlateStore, public ::testing::WithParamInterface<Interleaving> {
protected:
    static inline fs::path b_file;
    static inline const Interleaving* now = nullptr;
    // Acts only on plate b: once b is listed it may be removed, and when the store looks again it
    // may be written back with fresh text.
    static void act(std::string_view name, store::ReadStep step) {
        if (name != "b") return;
        if (step == store::ReadStep::listed && now->removed_after_listing) fs::remove(b_file);
        if (step == store::ReadStep::looking_again && now->made_before_looking) {
            put(b_file, "[acquisition]\ntare_state = \"again\"\n");
        }
    }
    // The hook is cleared before the base teardown, so no later test runs with it.
    void TearDown() override {
        store::set_read_hook(nullptr);
        PlateStore::TearDown();
    }
};

TEST_P(AListingBetweenItsSteps, CountsAPlateThereAsThereAndOneGoneAsGone) {
    ok(store::write("a", tare("1")));
    ok(store::write("b", tare("2")));
    ok(store::write("c", tare("3")));
    b_file = plates() / "b.toml";
    // now is set before the hook is installed, because act reads it on its first call.
    now = &GetParam();
    store::set_read_hook(&act);
    // When b is removed and not saved again, the listing leaves it out without refusing; when b
    // reappears, it is listed.
    const auto listed = ok(store::saved());
    Names names;
    for (const SavedPlate& plate : listed) names.push_back(plate.name);
    EXPECT_EQ(names, GetParam().listed);
}

// Each case takes its test name from its name field.
INSTANTIATE_TEST_SUITE_P(
    PlateStore, AListingBetweenItsSteps,
    ::testing::Values(Interleaving{"Untouched", false, false, {"a", "b", "c"}},
                      Interleaving{"Forgotten", true, false, {"a", "c"}},
                      Interleaving{"ForgottenAndSavedAgain", true, true, {"a", "b", "c"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrolin::core
