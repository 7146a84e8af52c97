/*
 * Tests Registry::load against a throwaway folder tree, checking the exact error message or
 * success summary for each way a registry folder can be malformed. The fixture makes a unique
 * temporary folder with a "reg" subfolder as the registry root. It writes sources relative to that
 * root and reduces each load to one string: the RegistryError message, or "ok" with the declared
 * version. Targets placed in the outer folder lie outside the root, which the link and quoting
 * tests rely on. Tests add one fault at a time to a minimal valid registry and compare the first
 * or whole message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "registry/assembly.hpp"
#include "core/digest.hpp"
#include "registry/registry.hpp"

namespace tavrolin::registry {
namespace {

namespace fs = std::filesystem;

// Declares the one construct that the onset method refers to, so the two sources together load
// without violations.
const std::string constructs =
    "[[construct]]\nid = \"movement_onset\"\ntitle = \"t\"\nunit = \"seconds\"\n";
// One accepted method with a dotted id; tests copy and edit it to make a second, duplicate or
// faulty source.
const std::string onset =
    "[[method]]\nid = \"onset.fixed\"\nconstruct = \"movement_onset\"\ntitle = \"t\"\nrule = \"r\"\n"
    "status = \"accepted\"\nconfidence = \"high\"\n";

// A fresh folder under the system's temporary folder, removed afterwards
// (links inside it are removed, not followed).
class RegistryFolder : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place through pattern.data(), so pattern then holds the
    // folder's real name; the root sits one level below it, leaving base_ for files that must lie
    // outside the root.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavrolin-registry-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        root_ = base_ + "/reg";
        fs::create_directory(root_);
    }
    // Removes base_ rather than root_, so files and link targets written outside the root go too.
    void TearDown() override { fs::remove_all(base_); }

    // Creates missing parent folders first, so nested paths like methods/deeper/more.toml work;
    // binary mode keeps the bytes exactly, including invalid UTF-8 and "\r\n".
    void write(const std::string& relative, const std::string& text) {
        const fs::path path = fs::path(root_) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // The smallest tree that loads as "ok none"; most tests build their one fault on top of it.
    void write_valid_registry() {
        write("constructs.toml", constructs);
        write("methods/onset.toml", onset);
    }

    // The message of a failed load, or "ok" and the declared version.
    std::string load(const std::string& root) {
        // Returns either a Registry or a RegistryError in a variant, so the error case is tested
        // first and the Registry is read only when no error is held.
        auto loaded = Registry::load(root);
        if (auto* error = std::get_if<RegistryError>(&loaded)) return error->message();
        const auto& version = std::get<Registry>(loaded).declared_version;
        // For example a VERSION holding "v1\n" gives "ok [v1]", and no VERSION gives "ok none".
        return "ok " + (version ? "[" + *version + "]" : std::string("none"));
    }
    std::string load() { return load(root_); }

    std::string base_;
    std::string root_;
};

TEST_F(RegistryFolder, MissingRootAndFileRoot) {
    // The operating system's own error text and code pass through unchanged after the path.
    EXPECT_EQ(load(root_ + "/absent"), "no registry at " + root_ + "/absent: No such file or directory (os error 2)");
    write("file.toml", onset);
    EXPECT_EQ(load(root_ + "/file.toml"),
              "no registry at " + root_ + "/file.toml: that path is a file, and a registry is a directory");
    // Both strings are built with explicit lengths, 5 and 64, so the embedded NUL is kept rather
    // than ending the string; the path is relative, not under root_.
    EXPECT_EQ(load(std::string("reg\0x", 5)), std::string("no registry at reg\0x: file name contained an unexpected NUL byte", 64));
}

TEST_F(RegistryFolder, FoldersWithoutMethods) {
    // An empty root fails, and so does one holding only non-method files: a README, a VERSION, a
    // non-TOML file under methods/ and constructs.toml alone.
    EXPECT_EQ(load(), "no registry at " + root_ + ": the directory holds no methods");
    write("README.md", "x");
    write("VERSION", "2026-07-25\n");
    write("methods/notes.txt", "x");
    write("constructs.toml", constructs);
    EXPECT_EQ(load(), "no registry at " + root_ + ": the directory holds no methods");
}

TEST_F(RegistryFolder, SourcesNoPopulationOwns) {
    write_valid_registry();
    // A top-level TOML other than constructs.toml, a hidden folder, the wrong case "Methods", an
    // unknown folder, and a backslash that POSIX treats as an ordinary name character are all
    // refused; each is removed so the next stands alone.
    for (const char* file : {"notes.toml", ".hidden/a.toml", "Methods/a.toml", "other/a.toml", "x\\y.toml"}) {
        write(file, "");
        EXPECT_EQ(load(), "no population owns " + root_ + "/" + file +
                              ": entries live in constructs.toml, methods/, protocols/ or presets/")
            << file;
        fs::remove(fs::path(root_) / file);
    }
    // A root given with its trailing "/" gets no second one.
    write("notes.toml", "");
    // The message joins root and name as given, so the trailing slash must not be doubled.
    EXPECT_EQ(load(root_ + "/"), "no population owns " + root_ +
                                     "/notes.toml: entries live in constructs.toml, methods/, protocols/ or presets/");
    fs::remove(fs::path(root_) / "notes.toml");
    // A name that is not UTF-8 is shown byte by byte, never as U+FFFD, which
    // the other name would share.
    for (const auto& [file, shown] : {std::pair{"\xff.toml", "\\xFF.toml"}, std::pair{"\xfe.toml", "\\xFE.toml"}}) {
        write(file, "");
        EXPECT_EQ(load(), "no population owns " + root_ + "/" + shown +
                              ": entries live in constructs.toml, methods/, protocols/ or presets/");
        fs::remove(fs::path(root_) / file);
    }
}

TEST_F(RegistryFolder, OnlyTomlExtensionsAreSources) {
    write_valid_registry();
    // None of these ends in a lowercase ".toml" after a non-empty stem, so none is read; their
    // unparsable text proves it when the load still succeeds, and an extensionless top-level file
    // is not called unowned either.
    for (const char* file : {"methods/.toml", "methods/onset.TOML", "methods/onset.toml.bak", "methods/a.tomlx", "notes"}) {
        write(file, "not toml at all = = =");
    }
    EXPECT_EQ(load(), "ok none");
    // A name beginning with "." still has the extension: the source is read (and refused).
    write("methods/.draft.toml", "not toml");
    const std::string message = load();
    // Only the first line is compared, since the parse error goes on with a quoted snippet.
    EXPECT_EQ(message.substr(0, message.find('\n')),
              "parsing " + root_ + "/methods/.draft.toml: TOML parse error at line 1, column 5");
}

TEST_F(RegistryFolder, FilesThatCannotBeRead) {
    write_valid_registry();
    write("methods/onset.toml", "id = \"\xff\"\n");
    EXPECT_EQ(load(), "reading " + root_ + "/methods/onset.toml: stream did not contain valid UTF-8");
    write("methods/onset.toml", onset);

    // A dangling link named like a source is reported as a read failure with the OS error, not
    // skipped.
    fs::create_symlink(root_ + "/nowhere", root_ + "/methods/gone.toml");
    EXPECT_EQ(load(), "reading " + root_ + "/methods/gone.toml: No such file or directory (os error 2)");
    fs::remove(root_ + "/methods/gone.toml");

    // A FIFO is never opened for a blocking read.
    ASSERT_EQ(::mkfifo((root_ + "/methods/pipe.toml").c_str(), 0600), 0);
    // The extension check comes first: a FIFO named .toml is refused without opening it, while one
    // without the extension is not a source and the load succeeds.
    EXPECT_EQ(load(), "reading " + root_ + "/methods/pipe.toml: not a regular file, so it is not read");
    fs::remove(root_ + "/methods/pipe.toml");
    ASSERT_EQ(::mkfifo((root_ + "/methods/pipe").c_str(), 0600), 0);
    EXPECT_EQ(load(), "ok none");
}

TEST_F(RegistryFolder, LinkCycles) {
    write_valid_registry();
    // A link to the root itself is caught and named by its own path.
    fs::create_directory_symlink(root_, root_ + "/methods/loop");
    EXPECT_EQ(load(), "a link under the registry root leads back to " + root_ + "/methods/loop");
    fs::remove(root_ + "/methods/loop");

    fs::create_directories(root_ + "/methods/deep/er");
    // Relative to methods/deep/er, "../../deep" resolves to methods/deep, an ancestor of the link,
    // so this is a cycle too.
    fs::create_directory_symlink("../../deep", root_ + "/methods/deep/er/up");
    EXPECT_EQ(load(), "a link under the registry root leads back to " + root_ + "/methods/deep/er/up");
}

TEST_F(RegistryFolder, ASecondLinkToOneFolderIsACycle) {
    write_valid_registry();
    fs::create_directories(base_ + "/outside");
    std::string more = onset;
    // Eleven is the length of "onset.fixed", so the copy defines onset.more and does not clash
    // with the original id.
    more.replace(more.find("onset.fixed"), 11, "onset.more");
    std::ofstream(base_ + "/outside/more.toml") << more;
    fs::create_directory_symlink(base_ + "/outside", root_ + "/methods/one");
    // One link to a folder outside the root is followed and its method loads.
    EXPECT_EQ(load(), "ok none");
    // Whichever of the two links the listing gives second is the one named.
    fs::create_directory_symlink(base_ + "/outside", root_ + "/methods/two");
    // A second link to the same folder is refused as a cycle; listing order is not fixed, so
    // either name is accepted.
    const std::string message = load();
    EXPECT_TRUE(message == "a link under the registry root leads back to " + root_ + "/methods/one" ||
                message == "a link under the registry root leads back to " + root_ + "/methods/two")
        << message;
}

// Each level holds two links to the next: a walk of every route would list
// 2^25 folders before it ended.
TEST_F(RegistryFolder, AFanOutOfLinksEndsAtTheFirstFolderReachedTwice) {
    write_valid_registry();
    // Links at level n point to ../d(n+1); d25 is only created by the write after the loop, so the
    // last pair points at it.
    for (int level = 0; level < 25; ++level) {
        const std::string here = root_ + "/methods/fan/d" + std::to_string(level);
        fs::create_directories(here);
        const std::string next = std::string("../d").append(std::to_string(level + 1));
        fs::create_directory_symlink(next, here + "/x");
        fs::create_directory_symlink(next, here + "/y");
    }
    write("methods/fan/d25/more.toml", "");
    const std::string message = load();
    // Which folder is reached twice first depends on listing order, so only the common prefix is
    // checked.
    EXPECT_TRUE(message.starts_with("a link under the registry root leads back to " + root_ + "/methods/fan/d"))
        << message;
}

TEST_F(RegistryFolder, TextOutsideTheRootIsNotQuoted) {
    write_valid_registry();
    // The outside file is reached through a link inside the root.
    std::ofstream(base_ + "/secret.toml") << "\n\npassword = \"hunter2\"\n";
    fs::create_symlink(base_ + "/secret.toml", root_ + "/methods/leak.toml");
    // The reader's message stays; a key may be named, a value never.
    const std::string withheld = ": TOML parse error at line 3, column 1\n"
                                 "the file lies outside the registry root, so its text is not quoted\n";
    // The header with line and column stays, the snippet is replaced by the note, and the reader's
    // reason follows; the key's name may appear, never the value.
    EXPECT_EQ(load(), "parsing " + root_ + "/methods/leak.toml" + withheld +
                          "unknown field `password`, expected `method`\n");
    struct Case {
        const char* text;
        const char* message;
    };
    // Each text puts the value into a different kind of error, and both checks below confirm that
    // neither the string value nor the number leaks into the message.
    const Case cases[] = {
        {"[[method]]\n\nid = 1234\n", "invalid type: integer, expected a string"},
        {"[[method]]\n\nid = [\"hunter2\"]\n", "invalid type: sequence, expected a string"},
        {"[[method]]\nid = \"a.b\"\nstatus = \"hunter2\"\n",
         "unknown variant, expected one of `recommended`, `accepted`, `contested`, `legacy`, `deprecated`"},
        {"\n\npassword = hunter2\n", "Error while parsing value"},
    };
    for (const Case& c : cases) {
        std::ofstream(base_ + "/secret.toml", std::ios::trunc) << c.text;
        const std::string message = load();
        // Everything after the first line must be exactly the note and the reason.
        EXPECT_EQ(message.substr(message.find('\n') + 1),
                  "the file lies outside the registry root, so its text is not quoted\n" + std::string(c.message) +
                      "\n")
            << c.text;
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
        EXPECT_EQ(message.find("1234"), std::string::npos) << message;
    }
    // A link inside the root to a file inside it quotes as usual.
    fs::remove(root_ + "/methods/leak.toml");
    // bad.txt is not a source, but the link bad.toml is; since its target is inside the root, the
    // snippet is quoted with a caret under the 1 at column 6.
    write("protocols/bad.txt", "[[protocol]]\nid = 1\n");
    fs::create_symlink(root_ + "/protocols/bad.txt", root_ + "/protocols/bad.toml");
    EXPECT_EQ(load(), "parsing " + root_ + "/protocols/bad.toml: TOML parse error at line 2, column 6\n"
                      "  |\n"
                      "2 | id = 1\n"
                      "  |      ^\n"
                      "invalid type: integer `1`, expected a string\n");
}

TEST_F(RegistryFolder, DeclaredVersion) {
    write_valid_registry();
    struct Case {
        std::string content;
        std::string outcome;
    };
    // Whitespace around the version is trimmed, including "\r" and a trailing em space, while
    // characters inside stay; whitespace only, empty or invalid UTF-8 gives no version rather than
    // an error, and max_version_bytes - 1 spaces plus "v" fills the limit exactly while one more
    // space passes it.
    const Case cases[] = {
        {" \t2026-07-25  \n", "ok [2026-07-25]"},
        {"\n\n  \r\n", "ok none"},
        {"", "ok none"},
        {"2026 07\u00a025\u2003\n", "ok [2026 07\u00a025]"},
        {"\xff", "ok none"},
        // A version is read at most max_version_bytes far: a longer file declares none.
        {std::string(max_version_bytes - 1, ' ') + "v", "ok [v]"},
        {std::string(max_version_bytes, ' ') + "v", "ok none"},
    };
    for (const auto& c : cases) {
        write("VERSION", c.content);
        EXPECT_EQ(load(), c.outcome) << c.content;
    }
    // A missing VERSION, or a folder named VERSION, declares no version and does not fail the
    // load.
    fs::remove(root_ + "/VERSION");
    EXPECT_EQ(load(), "ok none");
    fs::create_directory(root_ + "/VERSION");
    EXPECT_EQ(load(), "ok none");
}

// Sparse files claim a terabyte and hold nothing: neither is read, and nothing
// is reserved from the size they claim.
TEST_F(RegistryFolder, FilesLargerThanTheirBoundsAreNotRead) {
    write_valid_registry();
    write("VERSION", "");
    std::error_code error;
    // One shifted by 40 is 2^40 bytes; if the file system cannot make sparse files the test is
    // skipped rather than writing that much.
    fs::resize_file(root_ + "/VERSION", std::uintmax_t{1} << 40, error);
    if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
    // A VERSION over its bound is not read and declares nothing, while an oversized source below
    // fails the load.
    EXPECT_EQ(load(), "ok none");

    write("methods/huge.toml", "");
    fs::resize_file(root_ + "/methods/huge.toml", std::uintmax_t{1} << 40);
    EXPECT_EQ(load(), "reading " + root_ + "/methods/huge.toml: the file is larger than 64 MiB, the most a "
                                           "registry source may hold");
    // The bound is on the bytes themselves, one past it is refused.
    fs::resize_file(root_ + "/methods/huge.toml", max_source_bytes + 1);
    EXPECT_EQ(load(), "reading " + root_ + "/methods/huge.toml: the file is larger than 64 MiB, the most a "
                                           "registry source may hold");
    // An empty source is a valid source with no entries.
    fs::resize_file(root_ + "/methods/huge.toml", 0);
    EXPECT_EQ(load(), "ok none");
}

TEST_F(RegistryFolder, LoadedRegistryCarriesTheDigestOfItsRelativePaths) {
    write_valid_registry();
    write("VERSION", "v1\n");
    write("methods/deeper/more.toml", "");
    // The trailing slash must not change the relative paths the digest is taken over.
    auto loaded = Registry::load(root_ + "/");
    ASSERT_TRUE(std::holds_alternative<Registry>(loaded));
    // Pairs are relative path and text in path order; VERSION is absent from them, while the empty
    // more.toml is included though it adds no method.
    const std::vector<NamedText> pairs = {
        {"constructs.toml", constructs}, {"methods/deeper/more.toml", ""}, {"methods/onset.toml", onset}};
    EXPECT_EQ(std::get<Registry>(loaded).digest, content_digest(pairs));
    EXPECT_EQ(std::get<Registry>(loaded).declared_version, "v1");
    EXPECT_EQ(std::get<Registry>(loaded).methods.size(), 1u);

    // A registry that fails validation is refused as a whole.
    write("methods/bad.toml", "[[method]]\nid = \"nodot\"\nconstruct = \"movement_onset\"\ntitle = \"t\"\n"
                              "rule = \"r\"\nstatus = \"accepted\"\nconfidence = \"high\"\n");
    // "nodot" parses but breaks the dotted-name rule, so validation refuses the whole registry.
    EXPECT_EQ(load(), "registry failed validation with 1 violation(s):\n  nodot: id is not a dotted canonical name");
}


// Sources large enough to be read several at once: whichever is read first,
// the load stops at the first faulty source in path order and says what the
// source-by-source reading said.
TEST_F(RegistryFolder, OfSeveralFaultySourcesTheFirstInPathOrderIsReported) {
    // A comment after the text keeps every line and column of a fault where
    // it was, and makes the source large.
    const auto padded = [](const std::string& text, std::size_t bytes) {
        // A comment after the text keeps the fault's position and adds bytes; padded(x, 200000)
        // adds 200003 characters.
        return text + "#" + std::string(bytes, 'x') + "\n";
    };
    const std::string faulty = "[[method]]\nid = 1\n";
    const std::string unclosed = "[[method]]\nid = \"open\n";
    std::string deep = "x = ";
    for (int i = 0; i < 255; ++i) deep += "[";
    for (int i = 0; i < 255; ++i) deep += "]";
    deep += "\n";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> sources;  // beside a valid registry
        std::string first_line;
    };
    const std::string at = "parsing " + root_ + "/";
    // In the second case the unclosed string "open is reported at column 11, the end of its line,
    // since the padding begins on the next line.
    const Case cases[] = {
        {"a small fault before a large one",
         {{"methods/b.toml", faulty}, {"methods/y.toml", padded(unclosed, 200000)}},
         at + "methods/b.toml: TOML parse error at line 2, column 6"},
        {"a large fault before a small one",
         {{"methods/b.toml", padded(unclosed, 200000)}, {"methods/y.toml", faulty}},
         at + "methods/b.toml: TOML parse error at line 2, column 11"},
        {"faults among many large sound sources",
         {{"methods/a1.toml", padded("", 60000)}, {"methods/a2.toml", padded("", 60000)},
          {"methods/m.toml", faulty}, {"methods/m2.toml", padded(faulty, 90000)},
          {"methods/z1.toml", padded("", 60000)}, {"presets/p.toml", padded(unclosed, 120000)}},
         at + "methods/m.toml: TOML parse error at line 2, column 6"},
        {"an unowned source before a fault",
         {{"methods/x.toml", padded("", 100000)}, {"notes.toml", ""}, {"presets/p.toml", padded(faulty, 100000)}},
         "no population owns " + root_ +
             "/notes.toml: entries live in constructs.toml, methods/, protocols/ or presets/"},
        {"a fault before an unowned source",
         {{"methods/x.toml", padded(faulty, 100000)}, {"notes.toml", padded("", 100000)}},
         at + "methods/x.toml: TOML parse error at line 2, column 6"},
        {"arrays nested as deep as allowed, then a fault",
         {{"methods/a.toml", padded("", 100000)}, {"methods/deep.toml", padded(deep, 100000)},
          {"methods/z.toml", padded(faulty, 100000)}},
         at + "methods/deep.toml: TOML parse error at line 1, column 1"},
    };
    for (const Case& c : cases) {
        // The root is wiped and rebuilt for each case so one case's sources never reach the next.
        fs::remove_all(root_);
        fs::create_directory(root_);
        write_valid_registry();
        for (const auto& [path, text] : c.sources) write(path, text);
        const std::string message = load();
        EXPECT_EQ(message.substr(0, message.find('\n')), c.first_line) << c.what;
    }
}

// Entries are filed source by source in path order, however many sources
// there are to share out: each source after the first defines its
// predecessor's id again, so the duplicates come out in path order.
TEST_F(RegistryFolder, ManyLargeSourcesFileTheirEntriesInPathOrder) {
    write_valid_registry();
    const auto method = [](const std::string& id) {
        return "[[method]]\nid = \"" + id + "\"\nconstruct = \"movement_onset\"\ntitle = \"t\"\n"
               "rule = \"r\"\nstatus = \"accepted\"\nconfidence = \"high\"\n";
    };
    // Two digits keep path order equal to numeric order: onset.s10 sorts after onset.s09, where an
    // unpadded s10 would come before s2.
    const auto id = [](int i) { return "onset.s" + std::to_string(i / 10) + std::to_string(i % 10); };
    std::string expected = "registry failed validation with 11 violation(s):";
    for (int i = 0; i < 12; ++i) {
        const std::string own = method(id(i));
        // Every file after the first also defines the previous file's id, giving eleven
        // duplicates; padding sizes of 40000 to 44000 make the files differ in size.
        write("methods/" + id(i) + ".toml",
              (i == 0 ? own : own + method(id(i - 1))) + "#" + std::string(40000 + 1000 * (i % 5), 'x') + "\n");
        // Each violation names the repeated id, in path order of the files that repeat it.
        if (i > 0) expected += "\n  " + id(i - 1) + ": more than one entry carries this id, so one definition replaced another";
    }
    // The whole message must match, so any other order of filing would fail.
    EXPECT_EQ(load(), expected);
}

}  // namespace
}  // namespace tavrolin::registry
