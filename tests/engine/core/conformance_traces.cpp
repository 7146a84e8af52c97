/*
 * Checks a files model against the kernel in two ways, without running the kernel itself.
 * differences walks two traces moment by moment and writes one sentence for each owner, group,
 * mode, ACL, flag, name count, writer group set or access bit that disagrees, and one for a save
 * outcome that disagrees. read_back turns a remedy sentence into steps: phrases_of splits it into
 * phrases, each phrase is matched against fixed patterns, shell_commands splits the bracketed
 * command into words, and place_named maps those words to the places of the facts. not_the_plan
 * then compares the worded steps with the plan and with that reading.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <linux/fs.h>
#include <sys/stat.h>

#include "conformance.hpp"
#include "core/files/model.hpp"

// What the conformance test judges without the kernel: two traces compared
// field by field, and a sentence read back into the steps it asks. Both are
// written apart from the code they check (the model's own reading of an ACL,
// the words of a remedy), and each is held by tests of its own on traces and
// sentences doctored for it (test_files_conformance_judges.cpp).

namespace tavrolin::test_support::conformance {
namespace {

using core::files::Facts;
using core::files::Holding;
using core::files::Place;
using core::files::Step;
using core::files::the_file;
using core::files::Trace;

// An ACL's entries as the kernel keeps them (after a 4-byte version, each a
// 2-byte tag, a 2-byte permission and a 4-byte id), in order.
std::vector<std::tuple<unsigned, unsigned, std::uint32_t>> entries(const std::optional<std::string>& bytes) {
    // An absent ACL gives no entries. Reading starts at offset 4 to skip the version, and stops
    // once fewer than 8 bytes remain, so a trailing partial entry is dropped. Each field is
    // little-endian: the bytes 04 00 06 00 e8 03 00 00 give tag 4, permission 6, id 1000.
    std::vector<std::tuple<unsigned, unsigned, std::uint32_t>> out;
    if (!bytes) return out;
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>((*bytes)[k])); };
    for (std::size_t k = 4; k + 8 <= bytes->size(); k += 8) {
        out.emplace_back(at(k) | at(k + 1) << 8, at(k + 2) | at(k + 3) << 8,
                         at(k + 4) | at(k + 5) << 8 | at(k + 6) << 16 | at(k + 7) << 24);
    }
    // Sorted by tag, then permission, then id, so two ACLs holding the same entries in a different
    // order print alike and are not reported as a difference.
    std::sort(out.begin(), out.end());
    return out;
}

// "none" for no ACL and "[]" for an ACL with no entries, so the two cases stay apart. Each entry
// prints as hex tag, id, then permission, which is not the tuple's order: tag 4, permission 6, id
// 1000 prints "4:1000:6". Forty-eight bytes hold a space, eight hex digits, two ten-digit decimals
// and two colons.
std::string acl_text(const std::optional<std::string>& bytes) {
    if (!bytes) return "none";
    std::string out;
    for (const auto& [tag, permissions, id] : entries(bytes)) {
        char entry[48];
        std::snprintf(entry, sizeof entry, "%s%x:%u:%u", out.empty() ? "" : " ", tag, id, permissions);
        out += entry;
    }
    return "[" + out + "]";
}

// Only the low three bits are shown: 5 gives "r-x". Higher bits are ignored, so callers pass one
// party's rights on one place.
std::string bits_text(unsigned bits) {
    std::string out;
    out += (bits & 4) != 0 ? 'r' : '-';
    out += (bits & 2) != 0 ? 'w' : '-';
    out += (bits & 1) != 0 ? 'x' : '-';
    return out;
}

// The real name is preferred, and the path is used when no real name was recorded.
const std::string& shown(const Place& place) { return place.real.empty() ? place.path : place.real; }

// The places of a moment, each with its name: the folders, then the file.
std::vector<std::pair<std::string, const Place*>> places_of(const Facts& facts) {
    // Folders keep their order in the way and the file comes last, which is the index order
    // compare_access expects of each party's row. The pointers point into facts, so facts must
    // outlive the result.
    std::vector<std::pair<std::string, const Place*>> out;
    for (const Place& place : facts.way) out.emplace_back(shown(place), &place);
    if (facts.file) out.emplace_back(shown(*facts.file), &*facts.file);
    return out;
}

// Only the range that every size shares is walked: the parties of both traces, both access tables
// and the places. Extra rows or places on either side are not reported here. A party is named by
// the model's uid and groups, and each differing place adds one sentence.
void compare_access(const Trace& model, const Trace& kernel, const core::files::Access& m, const core::files::Access& k,
                    const Facts& facts, const std::string& when, std::vector<std::string>& out) {
    const std::vector<std::pair<std::string, const Place*>> places = places_of(facts);
    for (std::size_t p = 0; p < m.size() && p < k.size() && p < model.parties.size() && p < kernel.parties.size(); ++p) {
        for (std::size_t j = 0; j < m[p].size() && j < k[p].size() && j < places.size(); ++j) {
            const unsigned said = m[p][j], done = k[p][j];
            if (said == done) continue;
            out.push_back(when + ", party " + std::to_string(p) + " (user " + std::to_string(model.parties[p].uid) +
                          " of groups " + groups_text(model.parties[p].groups) + ") on " + places[j].first +
                          ": the model says " + bits_text(said) + ", the kernel grants " + bits_text(done));
        }
    }
}

// A name as a sentence's words show it, back as its bytes: "\xHH" a byte
// where an odd run of backslashes ends in it, each pair of a run that
// stands before an "x" one backslash, any other backslash itself.
std::string bytes_shown(const std::string& text) {
    // Worked cases: backslash-backslash-x41 keeps the pair as one backslash followed by the
    // literal "x41"; three backslashes before x41 give one backslash and the byte 0x41;
    // backslashes not followed by x are copied as they stand.
    std::string out;
    for (std::size_t k = 0; k < text.size();) {
        if (text[k] != '\\') {
            out += text[k++];
            continue;
        }
        const std::size_t end = std::min(text.find_first_not_of('\\', k), text.size());
        const std::size_t run = end - k;
        if (end == text.size() || text[end] != 'x') {
            out.append(run, '\\');
        } else {
            out.append(run / 2, '\\');
            if (run % 2 == 1) {
                // When fewer than two characters follow the x, the whole text is returned
                // unchanged rather than half decoded.
                if (end + 3 > text.size()) return text;
                out += static_cast<char>(std::strtoul(text.substr(end + 1, 2).c_str(), nullptr, 16));
                k = end + 3;
                continue;
            }
        }
        k = end;
    }
    return out;
}

// The place a command's word names by its bytes, or the words name as
// they show it.
std::optional<core::files::At> place_named(const Facts& facts, const std::string& named) {
    // The words are first tried as written, then decoded, so a name that really contains a
    // backslash still matches. Folders are searched before the file, the real name and the path
    // both count, and the first match wins: a folder yields its index in the way, the file yields
    // the_file.
    for (const std::string& path : {named, bytes_shown(named)}) {
        for (std::size_t k = 0; k < facts.way.size(); ++k) {
            if (facts.way[k].path == path || facts.way[k].real == path) return static_cast<core::files::At>(k);
        }
        if (facts.file && (facts.file->path == path || facts.file->real == path)) return the_file;
    }
    return std::nullopt;
}

// "u+w", "g+wx", "g+s": the bits chmod adds.
std::optional<mode_t> chmod_bits(const std::string& words) {
    // Parts are separated by commas and each must be one of u, g or o, then '+', then letters. So
    // "a+w" and "u=w" fail, and 's' is allowed only for u or g. Example: "u+w,g+s" gives 0200 |
    // S_ISGID. An empty string gives 0.
    mode_t bits = 0;
    std::size_t at = 0;
    while (at < words.size()) {
        const std::size_t comma = std::min(words.find(',', at), words.size());
        const std::string part = words.substr(at, comma - at);
        if (part.size() < 3 || part[1] != '+') return std::nullopt;
        const int shift = part[0] == 'u' ? 6 : part[0] == 'g' ? 3 : part[0] == 'o' ? 0 : -1;
        if (shift < 0) return std::nullopt;
        for (const char c : part.substr(2)) {
            if (c == 'r') bits |= static_cast<mode_t>(4) << shift;
            else if (c == 'w') bits |= static_cast<mode_t>(2) << shift;
            else if (c == 'x') bits |= static_cast<mode_t>(1) << shift;
            else if (c == 's' && shift == 3) bits |= S_ISGID;
            else if (c == 's' && shift == 6) bits |= S_ISUID;
            else return std::nullopt;
        }
        at = comma + 1;
    }
    return bits;
}

// Letters may come in any order and '-' is skipped, so "r-x" and "xr" both give 5. An empty string
// gives 0.
std::optional<unsigned> letters_bits(const std::string& text) {
    unsigned bits = 0;
    for (const char c : text) {
        if (c == 'r') bits |= 4;
        else if (c == 'w') bits |= 2;
        else if (c == 'x') bits |= 1;
        else if (c != '-') return std::nullopt;
    }
    return bits;
}

// The rights "for write permission" and the like ask, as bits.
std::optional<unsigned> rights_asked(const std::string& words) {
    // Only the first list of rights before "permission" counts. "search" and "execute" both map to
    // bit 1, so "for read and write permission" gives 6.
    static const std::regex asked(
        R"((?:^|\b)((?:read|search|write|execute)(?:, (?:read|search|write|execute))*(?: and (?:read|search|write|execute))?) permission)");
    std::smatch found;
    if (!std::regex_search(words, found, asked)) return std::nullopt;
    unsigned bits = 0;
    const std::string named = found[1];
    if (named.find("read") != std::string::npos) bits |= 4;
    if (named.find("write") != std::string::npos) bits |= 2;
    if (named.find("search") != std::string::npos || named.find("execute") != std::string::npos) bits |= 1;
    return bits;
}

// A phrase of a sentence's remedies, with the statements said before it.
struct Phrase {
    // The statements said since the previous remedy, which are the facts this phrase answers.
    std::vector<std::string> statements;
    // One phrase of the remedy, with no statements and no ", and " inside it.
    std::string text;
};

// The remedies of a sentence, each a list of phrases: the text after each
// statement's ": ", split at each ", and " outside brackets; the statements
// before it are those since the last remedy.
std::vector<Phrase> phrases_of(std::string sentence) {
    // Example: "A: x, and y; B; C: z" gives x and y each with statements [A], then z with [B, C].
    // Statements after the last remedy are dropped, and an empty sentence yields no phrases. The
    // trailing alternative of writing to another folder is removed first, so it is never read as a
    // step.
    const std::string way_out = ", or write to another folder";
    if (sentence.ends_with(way_out)) sentence.resize(sentence.size() - way_out.size());
    std::vector<Phrase> out;
    std::vector<std::string> statements;
    std::size_t start = 0;
    // The loop uses <= and moves on by two past each "; ". When the sentence ends in "; ", a final
    // empty piece is added as a statement and yields no phrase.
    while (start <= sentence.size()) {
        std::size_t end = sentence.find("; ", start);
        if (end == std::string::npos) end = sentence.size();
        const std::string piece = sentence.substr(start, end - start);
        const std::size_t colon = piece.find(": ");
        statements.push_back(piece.substr(0, colon));
        if (colon != std::string::npos) {
            const std::string remedy = piece.substr(colon + 2);
            int depth = 0;
            std::size_t from = 0;
            for (std::size_t k = 0; k < remedy.size(); ++k) {
                // Bracket depth is tracked so that a ", and " inside a command's brackets does not
                // split the phrase.
                depth += remedy[k] == '(' ? 1 : remedy[k] == ')' ? -1 : 0;
                if (depth == 0 && remedy.compare(k, 6, ", and ") == 0) {
                    out.push_back({statements, remedy.substr(from, k - from)});
                    from = k + 6;
                }
            }
            out.push_back({statements, remedy.substr(from)});
            statements.clear();
        }
        start = end + 2;
    }
    return out;
}

// The place a join is for, as its words name it: the file its members may
// write ("it", what the statements are about), or give a new file in its
// folder their group; a folder they may enter, or create files or folders
// in.
std::optional<core::files::At> joined_for(const Facts& facts, const std::string& act) {
    // "write it" or "write them" needs a file. "give a new file in X that group" also means the
    // file, but only when X names the last folder of the way, which holds the file. "enter X" and
    // "create files in X" or "create folders in X" name X itself. Any other wording is not a
    // place.
    static const std::regex place(R"(^(?:enter|create (?:files|folders) in) (\S+)$)");
    static const std::regex given(R"(^give a new file in (\S+) that group$)");
    std::smatch found;
    if (act == "write it" || act == "write them") {
        if (!facts.file) return std::nullopt;
        return the_file;
    }
    if (std::regex_match(act, found, given)) {
        if (!facts.file || place_named(facts, found[1]) != core::files::At(facts.way.size() - 1)) return std::nullopt;
        return the_file;
    }
    if (std::regex_match(act, found, place)) return place_named(facts, found[1]);
    return std::nullopt;
}

}  // namespace

// Words split at spaces and tabs. A single-quoted run is taken literally, a backslash takes the
// next character literally, and the double-quoted printf form is decoded from octal. A word "&&"
// followed by a space or the end closes one command and opens the next. Empty text gives one empty
// command. An unclosed quote or a bad printf form gives no commands at all, which callers read as
// a failure.
std::vector<std::vector<std::string>> shell_commands(const std::string& text) {
    constexpr std::string_view made_by_printf = "\"$(printf '";
    std::vector<std::vector<std::string>> out(1);
    std::string word;
    bool in_word = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '\'') {
            const std::size_t close = text.find('\'', k + 1);
            if (close == std::string::npos) return {};
            word += text.substr(k + 1, close - k - 1);
            in_word = true;
            k = close;
        } else if (text.compare(k, made_by_printf.size(), made_by_printf) == 0) {
            // Bytes that are not UTF-8, each written in octal.
            const std::size_t close = text.find("')\"", k);
            if (close == std::string::npos) return {};
            for (std::size_t at = k + made_by_printf.size(); at < close; at += 4) {
                // Each byte must be written as a backslash and exactly three octal digits. Any
                // other text inside the printf makes the whole line unread.
                if (text[at] != '\\' || at + 4 > close) return {};
                word += static_cast<char>(std::strtoul(text.substr(at + 1, 3).c_str(), nullptr, 8));
            }
            in_word = true;
            // The index lands on the closing double quote, and the loop's increment steps past it.
            k = close + 2;
        } else if (c == '\\' && k + 1 < text.size()) {
            word += text[++k];
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            if (in_word) out.back().push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
        // The test runs after the character is added, so "a&&b" stays one word while "a && b"
        // splits into two commands.
        if (in_word && word == "&&" && (k + 1 == text.size() || text[k + 1] == ' ')) {
            out.emplace_back();
            word.clear();
            in_word = false;
        }
    }
    if (in_word) out.back().push_back(word);
    return out;
}

// Splits the same text into words but keeps each word as printed, with its quotes and backslashes,
// so a single place of a command can be shown exactly as the sentence wrote it. A double-quoted
// printf form holds no double quote inside, so it stays one word. An unclosed quote gives no
// words.
std::vector<std::string> printed_words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '\'' || c == '"') {
            const std::size_t close = text.find(c, k + 1);
            if (close == std::string::npos) return {};
            word += text.substr(k, close - k + 1);
            k = close;
        } else if (c == '\\' && k + 1 < text.size()) {
            word += text.substr(k, 2);
            ++k;
        } else if (c == ' ' || c == '\t') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// Phrases are read in order, and each adds one or more steps. fail records why and returns the
// reading with the steps made so far. User names resolve as "root" or "the superuser" to 0, then
// through the names map, then as all digits; group names resolve the same way, except that only
// "root" is special.
Reading read_back(const std::string& sentence, const Facts& facts, const Names& names) {
    Reading reading;
    const auto fail = [&](const std::string& why) {
        reading.failure = why;
        return reading;
    };
    const auto user_of = [&](const std::string& name) -> std::optional<uid_t> {
        if (name == "root" || name == "the superuser") return 0;
        if (const auto found = names.users.find(name); found != names.users.end()) return found->second;
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return static_cast<uid_t>(std::strtoul(name.c_str(), nullptr, 10));
        }
        return std::nullopt;
    };
    const auto group_of = [&](const std::string& name) -> std::optional<gid_t> {
        if (name == "root") return 0;
        if (const auto found = names.groups.find(name); found != names.groups.end()) return found->second;
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return static_cast<gid_t>(std::strtoul(name.c_str(), nullptr, 10));
        }
        return std::nullopt;
    };
    static const std::regex join(
        R"(^ask the superuser to add this user to group (\S+) \((usermod -aG (\S+) (\S+))\), whose members may (.+), then log in again$)");
    static const std::regex login(R"(^log in again \(.+\)$)");
    static const std::regex save(R"(^ask (\S+) to save (?:it|them)(?: \(in (.+)\))?$)");
    // A command may hold brackets of its own, $(...) or (...), and in them
    // the $(printf ...) that makes a name's bytes that are not text.
    static const std::regex step(
        R"(^(?:ask (the superuser|\S+) )?(.*?)(?: on (?:both|each))? \(((?:[^()]|\$?\((?:[^()]|\$\([^()]*\))*\))*)\)(, so that .*)?$)");
    // A copy made a file of its own: copied to a name made fresh (by
    // mktemp, with O_EXCL) in the place's own folder, then moved over it,
    // the copy removed where either fails, failing still whether or not the
    // removal could be done. Each word as printed.
    static const std::string word = R"re(((?:[^\s'"\\]|'[^']*'|"\$\(printf '[^']*'\)"|\\.)+))re";
    // Captures 1 to 3 are the mktemp template, the source and the target. The copy branch checks
    // these words against one another.
    static const std::regex copy("^t=\\$\\(mktemp -- " + word + "\\) && cp -a -T --remove-destination -- " + word +
                                 " \"\\$t\" && mv -f -T -- \"\\$t\" " + word + " \\|\\| \\(rm -f -- \"\\$t\" && false\\)$");
    static const std::regex install(R"(^(ask the superuser to )?install the (\S+) package \(apt-get install (\S+)\)$)");
    for (const Phrase& said : phrases_of(sentence)) {
        const std::string& phrase = said.text;
        std::smatch found;
        if (std::regex_match(phrase, found, install)) {
            // The superuser's alone; asked of it by anyone else.
            if (found[2] != found[3] || found[1].matched == (facts.writer.uid == 0)) {
                return fail("an install not the superuser's, or of another package than it names: " + phrase);
            }
            // The package by the first program the table has of it.
            const auto source = std::find_if(std::begin(core::files::program_sources), std::end(core::files::program_sources),
                                             [&](const core::files::ProgramSource& s) { return s.package == found[2].str(); });
            if (source == std::end(core::files::program_sources)) return fail("an install of a package no step runs: " + phrase);
            ReadStep read;
            read.step.kind = Step::Kind::install;
            // The superuser is the one who installs, whoever asked for it.
            read.step.actor = 0;
            read.step.program = source->program;
            const std::string command = "apt-get install " + found[2].str();
            read.commands = shell_commands(command);
            read.printed = command;
            reading.steps.push_back(std::move(read));
            reading.installs.push_back(found[2]);
            continue;
        }
        if (std::regex_match(phrase, found, join)) {
            const auto group = group_of(found[1]);
            // The group must resolve, the usermod command must name the same group as the words,
            // and its user must resolve to the writer, because only the writer's own joining is
            // accepted.
            if (!group || found[3] != found[1] || user_of(found[4]) != facts.writer.uid) {
                return fail("a join that is not this user's to the group it names: " + phrase);
            }
            const auto at = joined_for(facts, found[5]);
            if (!at) return fail("a join for no place its statements name: " + phrase);
            ReadStep read;
            read.step.kind = Step::Kind::join;
            read.step.actor = 0;
            read.step.group = *group;
            read.step.at = *at;
            read.commands = shell_commands(found[2]);
            read.printed = found[2];
            reading.steps.push_back(std::move(read));
            continue;
        }
        if (std::regex_match(phrase, found, login)) {
            ReadStep read;
            read.step.kind = Step::Kind::log_in_again;
            // A new login is the writer's own step, tied to the file.
            read.step.actor = facts.writer.uid;
            read.step.at = the_file;
            reading.steps.push_back(std::move(read));
            continue;
        }
        if (std::regex_match(phrase, found, save)) {
            const auto actor = user_of(found[1]);
            if (!actor) return fail("a save asked of nobody the universe names: " + phrase);
            ReadStep read;
            read.step.kind = Step::Kind::save_instead;
            read.step.actor = *actor;
            read.step.at = the_file;
            // The folder named in the brackets is turned back into bytes. Without brackets there
            // is nothing to decode.
            read.saved_in = bytes_shown(found[2]);
            reading.steps.push_back(std::move(read));
            continue;
        }
        if (!std::regex_match(phrase, found, step)) return fail("a phrase that names no command: " + phrase);
        const std::string who = found[1], words = found[2], printed = found[3];
        // Without "ask", the writer takes the step.
        std::optional<uid_t> actor = who.empty() ? std::optional<uid_t>(facts.writer.uid) : user_of(who);
        if (!actor) return fail("a step asked of nobody the universe names: " + phrase);
        // Each of the three words must split into exactly one shell word, or it counts as empty.
        // The temporary name must sit in the same folder as the source and end in the mktemp
        // template, and the source must be the target. Example: "/srv/a/f.XXXXXX" beside
        // "/srv/a/f" share the folder "/srv/a". A bare name's folder is ".", and a name directly
        // under "/" has "/" as its folder.
        if (std::smatch copied; printed.starts_with("t=") && std::regex_match(printed, copied, copy)) {
            const auto one_word = [](const std::string& w) {
                const std::vector<std::vector<std::string>> split = shell_commands(w);
                return split.size() == 1 && split.front().size() == 1 ? split.front().front() : std::string();
            };
            const std::string made = one_word(copied[1]), from = one_word(copied[2]), over = one_word(copied[3]);
            const std::size_t slash = from.rfind('/');
            const std::string folder = slash == std::string::npos ? "." : from.substr(0, slash == 0 ? 1 : slash);
            const std::size_t made_slash = made.rfind('/');
            const std::string made_in = made_slash == std::string::npos ? "." : made.substr(0, made_slash == 0 ? 1 : made_slash);
            if (from.empty() || from != over || made_in != folder || !made.ends_with(".XXXXXX")) {
                return fail("a copy that is not made fresh beside the place it replaces: " + phrase);
            }
            Step base;
            base.actor = *actor;
            base.kind = Step::Kind::copy_apart;
            const auto at = place_named(facts, from);
            if (!at) return fail("a place the universe does not have: " + phrase);
            base.at = *at;
            // The whole line is kept as a single command word, because it is one step on one place
            // and is not split by place.
            reading.steps.push_back({base, {{printed}}, {}, printed});
            continue;
        }
        const std::vector<std::vector<std::string>> commands = shell_commands(printed);
        // A command needs a program and at least one word after it.
        if (commands.empty() || commands.front().size() < 2) return fail("a command not read: " + phrase);
        const std::vector<std::string>& words0 = commands.front();
        const std::string& program = words0.front();
        // The places a command acts on: its last words, each a place of the facts.
        const auto places = [&](std::size_t first) -> std::optional<std::vector<core::files::At>> {
            std::vector<core::files::At> out;
            for (std::size_t k = first; k < words0.size(); ++k) {
                const auto at = place_named(facts, words0[k]);
                if (!at) return std::nullopt;
                out.push_back(*at);
            }
            if (out.empty()) return std::nullopt;
            return out;
        };
        Step base;
        base.actor = *actor;
        std::size_t first_place = 0;
        if (program == "chmod" && words0.size() >= 3) {
            const auto bits = chmod_bits(words0[1]);
            if (!bits) return fail("chmod's words not read: " + phrase);
            base.kind = Step::Kind::add_bits;
            base.bits = *bits;
            first_place = 2;
            const auto asked = rights_asked(words);
            // The rights asked are compared with the user bits when any user bit is set, and with
            // the group bits otherwise. Example: "g+w" gives 020, shift 3 gives 2, which matches
            // "write permission". Words that ask no rights are not checked.
            const unsigned shift = (*bits & 0700) != 0 ? 6 : 3;
            if (asked && *asked != ((*bits >> shift) & 7)) return fail("words that ask other rights than their command: " + phrase);
        } else if (program == "setfacl" && words0.size() >= 4 && words0[1] == "-m") {
            const std::string& spec = words0[2];
            // For "g:staff:rwx", the kind is the text before the first colon, the name lies
            // between the first and last colon, and the letters follow the last colon. A spec with
            // only one colon is refused.
            const std::size_t c1 = spec.find(':'), c2 = spec.rfind(':');
            if (c1 == std::string::npos || c2 == c1) return fail("setfacl's entry not read: " + phrase);
            const std::string kind = spec.substr(0, c1), name = spec.substr(c1 + 1, c2 - c1 - 1);
            const auto bits = letters_bits(spec.substr(c2 + 1));
            if (!bits) return fail("setfacl's bits not read: " + phrase);
            base.kind = Step::Kind::add_entry;
            base.bits = *bits;
            if (kind == "g") {
                const auto group = group_of(name);
                if (!group) return fail("setfacl's group not read: " + phrase);
                base.for_group = true;
                base.group = *group;
            } else if (kind == "u") {
                const auto user = user_of(name);
                if (!user) return fail("setfacl's user not read: " + phrase);
                base.user = *user;
            } else {
                return fail("setfacl's entry kind not read: " + phrase);
            }
            first_place = 3;
            const auto asked = rights_asked(words);
            if (asked && *asked != *bits) return fail("words that ask other rights than their command: " + phrase);
        } else if (program == "chgrp" && words0.size() >= 4) {
            // Without -h, chgrp changes whatever a link put at its place
            // leads to.
            if (words0[1] != "-h") return fail("a chgrp that follows a link at its place: " + phrase);
            const auto group = group_of(words0[2]);
            if (!group) return fail("chgrp's group not read: " + phrase);
            base.kind = Step::Kind::change_group;
            base.group = *group;
            first_place = 3;
        } else if (program == "chattr") {
            base.kind = Step::Kind::clear_flags;
            first_place = 1;
            while (first_place < words0.size() && words0[first_place].starts_with('-')) ++first_place;
        } else if (program == "rm") {
            base.kind = Step::Kind::remove;
            // Every word after rm must be a place, so an option word fails the place lookup.
            first_place = 1;
        } else {
            return fail("a command no step is taken by: " + phrase);
        }
        const auto at = places(first_place);
        if (!at) return fail("a place the universe does not have: " + phrase);
        const std::vector<std::string> as_printed = printed_words(printed);
        // The line must be one command, and printing must give as many words as parsing, so each
        // printed word can stand for its parsed word.
        if (commands.size() != 1 || as_printed.size() != words0.size()) return fail("a command line not read: " + phrase);
        // Each place gets a step of its own. Example: "chmod g+w A B" becomes "chmod g+w A" and
        // "chmod g+w B". With a single place the printed line is kept whole; otherwise it is
        // rebuilt from the printed words.
        for (std::size_t k = 0; k < at->size(); ++k) {
            ReadStep read;
            read.step = base;
            read.step.at = (*at)[k];
            std::vector<std::string> one(words0.begin(), words0.begin() + static_cast<std::ptrdiff_t>(first_place));
            one.push_back(words0[first_place + k]);
            read.commands = {one};
            if (at->size() == 1) {
                read.printed = printed;
            } else {
                for (std::size_t w = 0; w < first_place; ++w) read.printed += as_printed[w] + " ";
                read.printed += as_printed[first_place + k];
            }
            reading.steps.push_back(std::move(read));
        }
    }
    return reading;
}

// The order is lexicographic over every compared field. It is used only to sort, so the plan check
// below compares multisets.
std::string not_the_plan(const Worded& words, const core::files::Plan& plan, const Reading& reading) {
    const auto order = [](const Step& a, const Step& b) {
        return std::tie(a.kind, a.actor, a.at, a.bits, a.group, a.user, a.for_group, a.program) <
               std::tie(b.kind, b.actor, b.at, b.bits, b.group, b.user, b.for_group, b.program);
    };
    std::vector<Step> said = words.steps, planned;
    // Steps from all answers are pooled, so the sentence may say them in any order or split across
    // remedies, but it must say exactly the same steps.
    for (const core::files::Answer& a : plan.answers) planned.insert(planned.end(), a.steps.begin(), a.steps.end());
    std::sort(said.begin(), said.end(), order);
    std::sort(planned.begin(), planned.end(), order);
    // A wording that differs from the plan is reported before any reading failure.
    if (said != planned) return "it says other steps than the plan takes";
    if (!reading.failure.empty()) return "not read back: " + reading.failure;
    const auto same = [](const Step& read, const Step& meant) {
        // A login step is matched on kind and actor only, since the reading always ties it to the
        // file.
        if (read.kind == Step::Kind::log_in_again) return read.kind == meant.kind && read.actor == meant.actor;
        return read == meant;
    };
    bool alike = reading.steps.size() == words.steps.size();
    for (std::size_t k = 0; alike && k < reading.steps.size(); ++k) alike = same(reading.steps[k].step, words.steps[k]);
    if (alike) return {};
    std::string asked;
    // The message lists each step read, as its commands joined by " && ", or the rule's name when
    // it has no command, followed by its actor's uid.
    for (const ReadStep& r : reading.steps) {
        std::string command;
        for (const auto& words0 : r.commands) {
            std::string one;
            for (const std::string& w : words0) one += (one.empty() ? "" : " ") + w;
            command += (command.empty() ? "" : " && ") + one;
        }
        asked += (asked.empty() ? "" : "; ") + (command.empty() ? std::string(core::files::rule_of(r.step.kind).name) : command) +
                 " by " + std::to_string(r.step.actor);
    }
    return "read back, its steps are not the plan's in the order said: read " + asked;
}

std::vector<std::string> differences(const Trace& model, const Trace& kernel) {
    std::vector<std::string> out;
    if (model.moments.size() != kernel.moments.size()) {
        // Moment 0 is the state as made, so the number of steps is one less than the number of
        // moments.
        out.push_back("the model took " + std::to_string(model.moments.size() - 1) + " steps; the kernel " +
                      std::to_string(kernel.moments.size() - 1));
    }
    // Only moments both traces have are compared; the count mismatch above already covers the
    // rest.
    const std::size_t moments = std::min(model.moments.size(), kernel.moments.size());
    for (std::size_t k = 0; k < moments; ++k) {
        const std::string when = k == 0 ? "as made" : "after step " + std::to_string(k);
        const Facts& m = model.moments[k];
        const Facts& n = kernel.moments[k];
        const auto compare = [&](const std::string& name, const Place& a, const Place& b) {
            const Holding& x = a.holding;
            const Holding& y = b.holding;
            const auto field = [&](const std::string& what, const std::string& said, const std::string& done) {
                if (said != done) out.push_back(when + ", " + name + ": its " + what + " the model says " + said + ", the kernel has " + done);
            };
            field("owner", std::to_string(x.owner), std::to_string(y.owner));
            field("group", std::to_string(x.group), std::to_string(y.group));
            field("mode", octal(x.mode), octal(y.mode));
            field("ACL", acl_text(x.acl ? std::optional<std::string>(x.acl->bytes()) : std::nullopt),
                  acl_text(y.acl ? std::optional<std::string>(y.acl->bytes()) : std::nullopt));
            // Only the immutable and append-only flags are compared; other flag bits are masked
            // out of both sides.
            field("flags", std::to_string(a.flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)),
                  std::to_string(b.flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)));
        };
        // Folders are paired by position, and only as far as both ways reach.
        for (std::size_t j = 0; j < m.way.size() && j < n.way.size(); ++j) compare(shown(m.way[j]), m.way[j], n.way[j]);
        if (m.file.has_value() != n.file.has_value()) {
            out.push_back(when + ": the model " + (m.file ? "has" : "has no") + " file; the kernel " +
                          (n.file ? "has one" : "has none"));
        } else if (m.file) {
            compare(shown(*m.file), *m.file, *n.file);
            if (m.names != n.names) {
                out.push_back(when + ", " + shown(*m.file) + ": its names the model says " + std::to_string(m.names) +
                              ", the kernel has " + std::to_string(n.names));
            }
        }
        // The groups are compared as sets, sorted and without repeats. The check is skipped when
        // the model's writer is root.
        if (m.writer.uid != 0 && groups_text(m.writer.groups) != groups_text(n.writer.groups)) {
            out.push_back(when + ": the writer's groups the model says " + groups_text(m.writer.groups) +
                          ", its login gives " + groups_text(n.writer.groups));
        }
        if (k < model.access.size() && k < kernel.access.size()) {
            compare_access(model, kernel, model.access[k], kernel.access[k], m, when, out);
        }
    }
    // The save outcome is compared only when both traces record one.
    if (model.saved && kernel.saved && *model.saved != *kernel.saved) {
        out.push_back(std::string("the save: the model says it ") + (*model.saved ? "goes through" : "is refused") +
                      ", the write path " + (*kernel.saved ? "let it through" : "refused it"));
    }
    if (model.after_save && kernel.after_save && !model.moments.empty()) {
        // The model's last moment supplies the place names for both sides' access after the save.
        compare_access(model, kernel, *model.after_save, *kernel.after_save, model.moments.back(), "after the save", out);
    }
    return out;
}

// A value outside the listed cases gives "?".
std::string unsound_words(core::files::Unsound unsound) {
    using core::files::Unsound;
    switch (unsound) {
    case Unsound::none:
        return "none";
    case Unsound::actor_cannot:
        return "a step its actor could not take";
    case Unsound::step_missed:
        return "a step that did not do what it says";
    case Unsound::group_not_shared:
        return "a group named that the place does not share";
    case Unsound::still_refused:
        return "the save still refused";
    case Unsound::access_changed:
        return "someone's read, write or search lost, or gained by one the steps did not open it to";
    case Unsound::set_id_dropped:
        return "a set-user-ID or set-group-ID bit dropped";
    case Unsound::beside_changed:
        return "an entry beside the places the sentence names written, replaced, made or removed";
    case Unsound::link_followed:
        return "a command taken where another may put a link in the stead of a folder on its way, or at its place where it acts through one";
    }
    return "?";
}

std::string octal(mode_t mode) {
    char text[8];
    // Only the permission and special bits are kept, written as four octal digits: a regular
    // file's mode 0100644 gives "0644".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Takes its own copy, then sorts it and drops repeats, so {27,4,27} gives "{4,27}" and no groups
// give "{}". This makes two lists of the same groups print alike.
std::string groups_text(std::vector<gid_t> groups) {
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    std::string out = "{";
    for (const gid_t g : groups) out += (out.size() > 1 ? "," : "") + std::to_string(g);
    return out + "}";
}

}  // namespace tavrolin::test_support::conformance
