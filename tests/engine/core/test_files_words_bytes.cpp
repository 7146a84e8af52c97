#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files_fixture.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

// Names of any bytes in a refusal: a name need not be UTF-8. Its command,
// pasted into a POSIX shell as printed, acts on the very place it names; its
// words show every byte, each name otherwise than any other; the sentence
// stays text.
namespace tavrolin::core::files {
namespace {

namespace fs = std::filesystem;

constexpr uid_t writer = 64003;

// The shells a command is pasted into: Debian's /bin/sh, and bash.
const char* const shells[] = {"/bin/dash", "/bin/bash"};

// What `shell` -c `script` prints, and whether it ended well; run as `who`
// where one is given.
struct Printed {
    bool ended_well = false;
    std::string out;
};
Printed run_shell(const char* shell, const std::string& script) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(ends[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(shell, shell, "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    Printed printed;
    char chunk[4096];
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) printed.out.append(chunk, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return {};
    printed.ended_well = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return printed;
}

// The names of the table, each one a file or folder may have: every byte
// that is not UTF-8 alone, and beside well-formed text; overlong forms, the
// encodings of surrogates, sequences cut short; a backslash, the text of
// another name's escape, newlines, quotes and what a shell would expand.
std::vector<std::string> table_names() {
    std::vector<std::string> names;
    for (int byte = 0x80; byte <= 0xFF; ++byte) names.push_back(std::string(1, static_cast<char>(byte)));
    for (int byte = 0x80; byte <= 0xFF; byte += 0x11) {
        names.push_back("caf" + std::string(1, static_cast<char>(byte)) + ".toml");
    }
    const char* const more[] = {
        "caf\xC3\xA9\xE9",        // well-formed é, then a lone Latin-1 é
        "\xC3\xBC\xFF\xC3\xBC",   // ü on either side
        "\xC0\xAF",               // overlong "/"
        "\xE0\x80\xAF",           // overlong "/" in three bytes
        "\xF0\x80\x80\xAF",       // and in four
        "\xC1\xBF",               // overlong DEL
        "\xED\xA0\x80",           // the first high surrogate
        "\xED\xBF\xBF",           // the last low surrogate
        "\xED\xA0\xBD\xED\xB8\x80",  // a surrogate pair, as CESU-8 writes U+1F600
        "\xF4\x90\x80\x80",       // past U+10FFFF
        "cut \xE2\x82",           // a sequence cut short
        "\xE2\x82" "a\xF0\x9F\x98",
        "a\\b",
        "a\\",
        "\\",
        "a\\\xE9",                // a backslash before a byte shown escaped
        "a\\\\\xE9",
        "a\\xE9",                 // the escape text of the name a\xE9
        "a\\\\xE9",               // and of a\ before a\xE9's byte
        "\\x41",
        "a\xE9",
        "a\xE8",                  // differs from a\xE9 in its byte only
        "a\nb",
        "trailing\n",
        "\xE9\n",                 // a byte, then a newline the shell must keep
        "\n\xE9\n",
        "it's \xE9",
        "\xE9'\xE9",
        "a b",
        "$(touch x)",
        "\"$(printf '\\351')\"",  // the very form a command writes a byte in
        "-lead\xE9",
        "-lead",
        "\xC3\xBC",
        "`x`\xFE",
    };
    names.insert(names.end(), std::begin(more), std::end(more));
    return names;
}

TEST(NamesOfAnyBytes, EachByteIsShownAndEveryBackslashThatCouldReadAsAnEscapeDoubled) {
    // Reference texts written by hand from the rule: a byte of an ill-formed
    // sequence as \xHH, a backslash run before "x" or such a byte doubled.
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xE9", "a\\xE9"},
        {"a\\xE9", "a\\\\xE9"},
        {"a\\\xE9", "a\\\\\\xE9"},
        {"a\\b", "a\\b"},
        {"a\\\\b", "a\\\\b"},
        {"a\\", "a\\"},
        {"'\\''", "'\\''"},
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"cut \xE2\x82", "cut \\xE2\\x82"},
        {"\xE2\x82" "a", "\\xE2\\x82a"},
        {"\xF0\x9F\x98\x80\xFF", "\xF0\x9F\x98\x80\\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(visible_bytes(c.bytes), c.shown) << c.bytes;
}

// Every text of up to five symbols from an alphabet of the escape's parts
// and bytes that are not UTF-8 (a cut sequence, a lone continuation, a lead
// that completes one): shown as text, each otherwise than every other.
TEST(NamesOfAnyBytes, NoTwoNamesAreShownAlike) {
    const std::vector<std::string> alphabet = {"\\", "x", "E", "9", "\xE9", "\xC3", "\xA9", "a"};
    std::vector<std::string> texts = {""};
    std::map<std::string, std::string> shown_as;
    for (std::size_t length = 0; length < 5; ++length) {
        std::vector<std::string> longer;
        for (const std::string& t : texts) {
            for (const std::string& s : alphabet) longer.push_back(t + s);
        }
        for (const std::string& t : longer) {
            const std::string shown = visible_bytes(t);
            EXPECT_TRUE(is_utf8(shown)) << t;
            EXPECT_EQ(shown.find("\xEF\xBF\xBD"), std::string::npos) << t;
            const auto [at, fresh] = shown_as.emplace(shown, t);
            EXPECT_TRUE(fresh) << "\"" << t << "\" is shown as \"" << at->second << "\" is: " << shown;
        }
        texts = std::move(longer);
    }
    EXPECT_EQ(shown_as.size(), 8u + 64u + 512u + 4096u + 32768u);
}

// A shell reads each word back as the name's very bytes, from the word as a
// sentence shows it: printed by dash and by bash, many words a run.
TEST(NamesOfAnyBytes, AShellReadsEachWordAsShownBackAsTheNamesBytes) {
    std::vector<std::string> names;
    for (const std::string& name : table_names()) {
        names.push_back(name);
        names.push_back("/srv/lab/" + name + "/p.toml");
    }
    // And every name of up to three symbols of an alphabet of what a word
    // quotes, escapes or makes by printf.
    const std::vector<std::string> alphabet = {"\\", "x", "'", "\"", "\n", " ", "$", "-", "\xE9", "\xC3", "\xA9", "a"};
    std::vector<std::string> texts = {""};
    for (std::size_t length = 0; length < 3; ++length) {
        std::vector<std::string> longer;
        for (const std::string& t : texts) {
            for (const std::string& s : alphabet) longer.push_back(t + s);
        }
        names.insert(names.end(), longer.begin(), longer.end());
        texts = std::move(longer);
    }
    std::size_t read = 0;
    for (std::size_t first = 0; first < names.size(); first += 400) {
        const std::size_t end = std::min(names.size(), first + 400);
        // Each printed with a slash after it, which no name of a word holds
        // but the paths, where it stands between parts anyway.
        std::string script = "printf '%s\\n/'";
        std::string expected;
        for (std::size_t k = first; k < end; ++k) {
            const std::string word = shell_word(names[k]);
            ASSERT_EQ(visible_bytes(word), word) << names[k];
            ASSERT_TRUE(is_utf8(word)) << names[k];
            script += " " + visible_bytes(word);
            expected += (names[k].starts_with('-') ? "./" + names[k] : names[k]) + "\n/";
        }
        for (const char* shell : shells) {
            const Printed printed = run_shell(shell, script);
            ASSERT_TRUE(printed.ended_well) << shell << " -c " << script;
            ASSERT_EQ(printed.out, expected) << shell << " -c " << script;
        }
        read += end - first;
    }
    EXPECT_EQ(read, names.size());
    EXPECT_GT(read, 2000u);
}

// The command of a refused save into a folder of each name: as printed
// and pasted into dash and into bash, run by the writer it is given to, it
// opens that very folder; the words of no two names are alike; the
// sentence is text without U+FFFD.
class RefusedSaveOfAnyName : public test_support::InAFolderOfItsOwn {};

// The command of a sentence that starts with `head`: up to the bracket
// that closes it, read as a shell does (quotes, escapes, and the $(...)
// within a word).
std::optional<std::string> command_after(const std::string& sentence, const std::string& head) {
    const std::size_t start = sentence.find("(" + head);
    if (start == std::string::npos) return std::nullopt;
    std::vector<char> open;  // '"' or '(' for each double quote or $( not yet closed
    for (std::size_t k = start + 1; k < sentence.size(); ++k) {
        const char c = sentence[k];
        const bool quoted = !open.empty() && open.back() == '"';
        if (c == '\\') {
            ++k;
        } else if (c == '\'' && !quoted) {
            k = sentence.find('\'', k + 1);
            if (k == std::string::npos) return std::nullopt;
        } else if (c == '"') {
            if (quoted) {
                open.pop_back();
            } else {
                open.push_back('"');
            }
        } else if (c == '$' && k + 1 < sentence.size() && sentence[k + 1] == '(') {
            open.push_back('(');
            ++k;
        } else if (c == ')' && !quoted) {
            if (open.empty()) return sentence.substr(start + 1, k - start - 1);
            open.pop_back();
        }
    }
    return std::nullopt;
}

TEST_F(RefusedSaveOfAnyName, ItsCommandAsPrintedOpensThatFolderAndItsWordsAreItsOwn) {
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const bool superuser = ::geteuid() == 0;
    const std::optional<test_support::Person> who =
        superuser ? std::optional<test_support::Person>({writer, writer, {writer}}) : std::nullopt;
    std::map<std::string, std::string> words_of;
    const std::vector<std::string> names = table_names();
    // Every name in one folder, one at a time, so that the words of two
    // cases differ by the name alone.
    const fs::path at = root_ / "lab";
    ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(at.c_str(), 0755), 0);
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        SCOPED_TRACE("case " + std::to_string(k) + ": \"" + visible_bytes(name) + "\"");
        const fs::path folder = at / name;
        ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
        if (superuser) {
            ASSERT_EQ(::chown(folder.c_str(), writer, writer), 0);
        }
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        const auto [answer, told] = test_support::told_as(who, 022, [&](std::string& out) {
            const auto fault = write_whole((folder / "p.toml").string(), "new\n");
            out = fault ? text(*fault, [](int number) { return "error " + std::to_string(number); }) : "saved";
            return 0;
        });
        ASSERT_EQ(answer, 0);
        EXPECT_TRUE(is_utf8(told)) << told;
        EXPECT_EQ(told.find("\xEF\xBF\xBD"), std::string::npos) << told;
        const std::optional<std::string> command = command_after(told, "chmod ");
        ASSERT_TRUE(command) << told;
        for (const char* shell : shells) {
            ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
            const int ran = test_support::as_person(who, 022, [&] { return run_shell(shell, *command).ended_well ? 0 : 1; });
            EXPECT_EQ(ran, 0) << shell << " -c " << *command;
            struct stat info {};
            ASSERT_EQ(::stat(folder.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0755u) << shell << " -c " << *command;
            // Nothing else beside it: the command made no other name.
            EXPECT_EQ(test_support::entries(at), std::vector<std::string>{name}) << shell << " -c " << *command;
        }
        std::string words = told;
        words.erase(words.find(*command), command->size());
        const auto [seen, fresh] = words_of.emplace(words, name);
        EXPECT_TRUE(fresh) << "the words of \"" << visible_bytes(name) << "\" are those of \""
                           << visible_bytes(seen->second) << "\": " << words;
        ASSERT_EQ(::rmdir(folder.c_str()), 0);
    }
    EXPECT_EQ(words_of.size(), names.size());
}

}  // namespace
}  // namespace tavrolin::core::files
