/*
 * Turns a universe into lines of text and reads such lines back. `written` emits one line per
 * user, group, writer, folder, file, set-up and probe, then "end". `read_kept` cuts the text into
 * lines, and each line into words with `words_of`. A `Reader` parses each word, keeps only the
 * first fault and hands back zeros after it, so a line is finished harmlessly and the loop then
 * stops. `kind_name` and `aim_name` serve both ways: reading finds a kind or aim by matching its
 * written name against the `kinds` and `aims` tables.
 */
#include "conformance_written.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tavrolin::test_support::conformance {

using core::files::AclEntry;
using core::files::At;
using core::files::Step;
namespace acl_tag = core::files::acl_tag;

// What is written is every field: a field added to these is to be written
// and read here, or a kept universe would be replayed without it.
static_assert(sizeof(Spot) == 88 && sizeof(Universe) == 320 && sizeof(Step) == 28 && sizeof(User) == 48 &&
                  sizeof(Group) == 64,
              "a field added to a universe, a spot, a user, a group or a step is to be written and read by "
              "conformance_written.cpp");

namespace conformance_written_cpp {
namespace {

// Reading tries each name in this table, so a kind of step left out of it is written but fails on
// reading with "no kind of step".
constexpr Step::Kind kinds[] = {Step::Kind::join,         Step::Kind::log_in_again, Step::Kind::add_bits,
                                Step::Kind::add_entry,    Step::Kind::change_group, Step::Kind::clear_flags,
                                Step::Kind::remove,       Step::Kind::copy_apart,   Step::Kind::save_instead,
                                Step::Kind::install};
// Like `kinds`, every aim a kept universe may name must be listed here to be read back.
constexpr Aim aims[] = {Aim::save, Aim::make_folder, Aim::enter, Aim::remove};

// These words are the text's own: reading matches them exactly, so renaming one makes kept lines
// that use the old name fail. "?" matches no kind, so it never reads back.
std::string_view kind_name(Step::Kind kind) {
    switch (kind) {
    case Step::Kind::join: return "join";
    case Step::Kind::log_in_again: return "log_in_again";
    case Step::Kind::add_bits: return "add_bits";
    case Step::Kind::add_entry: return "add_entry";
    case Step::Kind::change_group: return "change_group";
    case Step::Kind::clear_flags: return "clear_flags";
    case Step::Kind::remove: return "remove";
    case Step::Kind::copy_apart: return "copy_apart";
    case Step::Kind::save_instead: return "save_instead";
    case Step::Kind::install: return "install";
    }
    return "?";
}

std::string_view aim_name(Aim aim) {
    switch (aim) {
    case Aim::save: return "save";
    case Aim::make_folder: return "make_folder";
    case Aim::enter: return "enter";
    case Aim::remove: return "remove";
    }
    return "?";
}

// Bytes that need not be text, two hex digits each; "-" for none.
std::string hex_text(const std::string& bytes) {
    // "-" keeps the field one word, since an empty value would leave `key=` with nothing after it.
    // For example, the bytes 0x0a 0xff give "0aff", high half first.
    if (bytes.empty()) return "-";
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string entries_text(const std::vector<AclEntry>& entries) {
    // "-" stands for no entries, so the field is never empty.
    if (entries.empty()) return "-";
    std::string out;
    for (const AclEntry& e : entries) {
        if (!out.empty()) out += ",";
        // Tag user, id 1001, bits 6 gives "u:1001:6". Any tag other than user is written "g:" and
        // read back as a named group.
        out += std::string(e.tag == acl_tag::user ? "u:" : "g:") + std::to_string(e.id) + ":" +
               std::to_string(e.permissions);
    }
    return out;
}

std::string bits_or_none(const std::optional<unsigned>& bits) { return bits ? std::to_string(*bits) : "-"; }

std::string spot_text(const Spot& s) {
    std::ostringstream out;
    // The mode is octal and `std::dec` is restored at once, so flags and every later number stay
    // decimal. The eight `key=value` words come in the order `Reader::spot` expects them.
    out << "owner=" << s.owner << " group=" << s.group << " mode=" << std::oct << s.mode << std::dec
        << " flags=" << s.flags << " acl=" << entries_text(s.named) << " group_entry=" << bits_or_none(s.group_entry)
        << " defaults=" << entries_text(s.defaults) << " default_owner=" << bits_or_none(s.default_owner);
    return out.str();
}

// Runs of spaces are skipped, so "a  b" gives {"a","b"} and no word is ever empty.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        // `find` returns npos for the last word, and `min` turns that into the line's end.
        const std::size_t end = std::min(line.find(' ', start), line.size());
        out.push_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

// A reader of one line's words; the first fault it meets is kept.
class Reader {
public:
    explicit Reader(std::string& fault) : fault_(fault) {}

    // Rejects empty text, any sign or trailing character, and a value past an unsigned Number's
    // largest: `number<std::uint16_t>("70000")` fails. On failure it records the fault and gives
    // 0.
    template <class Number>
    Number number(std::string_view text, int base = 10) {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
        if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
            value > static_cast<std::uint64_t>(static_cast<Number>(~Number{}))) {
            fail("not a number: " + std::string(text));
            return Number{};
        }
        return static_cast<Number>(value);
    }
    // Anything but "0" or "1" is recorded as a fault and read as false.
    bool flag(std::string_view text) {
        if (text != "0" && text != "1") fail("not 0 or 1: " + std::string(text));
        return text == "1";
    }
    // Each pair of digits is parsed base 16 into one byte, so "0aff" gives two bytes. "-" gives no
    // bytes.
    std::string hex(std::string_view text) {
        std::string out;
        if (text == "-") return out;
        if (text.empty() || text.size() % 2 != 0) fail("not bytes in hex: " + std::string(text));
        for (std::size_t k = 0; k + 1 < text.size(); k += 2) out += static_cast<char>(number<unsigned>(text.substr(k, 2), 16));
        return out;
    }
    std::optional<unsigned> bits_or_none(std::string_view text) {
        if (text == "-") return std::nullopt;
        return number<unsigned>(text);
    }
    // Entries are split on commas, and a trailing comma makes an empty entry that fails. The id
    // lies between the colons and the bits follow the second colon, as `entries_text` writes them;
    // "u:5:6" is the shortest entry, five characters long.
    std::vector<AclEntry> entries(std::string_view text) {
        std::vector<AclEntry> out;
        if (text == "-") return out;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find(',', at), text.size());
            const std::string_view entry = text.substr(at, end - at);
            // The search starts past "u:", so it finds the colon that ends the id.
            const std::size_t colon = entry.find(':', 2);
            if (entry.size() < 5 || (entry[0] != 'u' && entry[0] != 'g') || entry[1] != ':' ||
                colon == std::string_view::npos) {
                fail("not an ACL entry: " + std::string(entry));
                return out;
            }
            out.push_back({entry[0] == 'u' ? acl_tag::user : acl_tag::named_group,
                           number<std::uint16_t>(entry.substr(colon + 1)), number<std::uint32_t>(entry.substr(2, colon - 2))});
            at = end + 1;
        }
        return out;
    }
    // The value of `key=` in `word`.
    std::string_view value(std::string_view word, std::string_view key) {
        if (word.size() <= key.size() || word.substr(0, key.size()) != key || word[key.size()] != '=') {
            fail("expected " + std::string(key) + "=..., found " + std::string(word));
            return {};
        }
        return word.substr(key.size() + 1);
    }
    // `w[0]` is the line's leading "folder" or "file"; the next eight words must carry their keys
    // in `written`'s order.
    Spot spot(const std::vector<std::string_view>& w) {
        Spot s;
        if (w.size() != 9) {
            fail("a spot has 8 fields");
            return s;
        }
        s.owner = number<uid_t>(value(w[1], "owner"));
        s.group = number<gid_t>(value(w[2], "group"));
        s.mode = number<mode_t>(value(w[3], "mode"), 8);
        s.flags = number<int>(value(w[4], "flags"));
        s.named = entries(value(w[5], "acl"));
        s.group_entry = bits_or_none(value(w[6], "group_entry"));
        s.defaults = entries(value(w[7], "defaults"));
        s.default_owner = bits_or_none(value(w[8], "default_owner"));
        return s;
    }
    // Only the first fault is kept. `read_kept` stops at the line that made it and prefixes that
    // line's number.
    void fail(const std::string& why) {
        if (fault_.empty()) fault_ = why;
    }
    bool failed() const { return !fault_.empty(); }

private:
    std::string& fault_;
};

}  // namespace
}  // namespace conformance_written_cpp

// Lines come in the order `read_kept` accepts them, with numbers in decimal except modes and probe
// bits, which are octal. Booleans stream as 0 and 1.
std::string written(const Universe& u) {
    using namespace conformance_written_cpp;
    std::ostringstream out;
    out << "universe " << u.label << "\n";
    for (const User& user : u.users) {
        out << "user " << user.uid << " " << user.name << " " << user.login << " "
            << (user.listed ? "listed" : "unlisted") << "\n";
    }
    for (const Group& group : u.groups) {
        out << "group " << group.gid << " " << group.name;
        for (const uid_t member : group.members) out << " " << member;
        out << "\n";
    }
    out << "writer " << u.writer << " session";
    for (const gid_t g : u.session) out << " " << g;
    out << "\n";
    for (const Spot& folder : u.folders) out << "folder " << spot_text(folder) << "\n";
    if (u.file) out << "file " << spot_text(*u.file) << "\n";
    out << "set-up aim=" << aim_name(u.aim) << " levels=" << u.levels << " second_name=" << u.second_name
        << " ext4=" << u.ext4 << " through_home=" << u.through_home << " facts_alone=" << u.facts_alone
        << " link_at_copy=" << u.link_at_copy << " odd_bytes=" << hex_text(u.odd_bytes) << "\n";
    for (const Step& p : u.probes) {
        // The file is written as "file", and a folder by its number from the top.
        out << "probe kind=" << kind_name(p.kind) << " actor=" << p.actor
            << " at=" << (p.at == core::files::the_file ? std::string("file") : std::to_string(p.at))
            << " bits=" << std::oct << p.bits << std::dec << " group=" << p.group << " user=" << p.user
            << " for_group=" << p.for_group << "\n";
    }
    out << "end\n";
    return out.str();
}

// A universe is open from its "universe" line until "end"; only a universe closed without fault is
// kept.
Kept read_kept(const std::string& text) {
    using namespace conformance_written_cpp;
    Kept kept;
    std::string fault;
    Reader read(fault);
    std::optional<Universe> open;
    // Gives the branches below a target while a line outside a universe records its fault.
    Universe scratch;  // what a line outside a universe would be read into
    bool set_up = false;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size() && !read.failed();) {
        // A last line with no newline ends at the text's end.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++number;
        // Only empty lines and lines starting with '#' are passed by. A line of spaces alone is
        // read as "not a line of a universe".
        if (line.empty() || line.front() == '#') continue;
        const std::vector<std::string_view> w = words_of(line);
        const std::string_view what = w.empty() ? std::string_view() : w.front();
        if (what == "universe") {
            if (open) read.fail("a universe before the last one's end");
            // The label is everything after the word "universe" with leading spaces dropped, so
            // "universe  seed 42 #3" gives "seed 42 #3". `min` keeps `substr` in range when there
            // is no label.
            const std::size_t label = line.find_first_not_of(' ', line.find("universe") + 8);
            if (label == std::string_view::npos) read.fail("a universe without its label");
            open = Universe{};
            open->label = std::string(line.substr(std::min(label, line.size())));
            set_up = false;
            continue;
        }
        Universe& u = open ? *open : scratch;
        if (!open) {
            read.fail("a line outside a universe");
        } else if (what == "user" && w.size() == 5 && (w[4] == "listed" || w[4] == "unlisted")) {
            u.users.push_back({read.number<uid_t>(w[1]), std::string(w[2]), read.number<gid_t>(w[3]), w[4] == "listed"});
        } else if (what == "group" && w.size() >= 3) {
            Group g{read.number<gid_t>(w[1]), std::string(w[2]), {}};
            for (std::size_t k = 3; k < w.size(); ++k) g.members.push_back(read.number<uid_t>(w[k]));
            u.groups.push_back(std::move(g));
        } else if (what == "writer" && w.size() >= 3 && w[2] == "session") {
            u.writer = read.number<uid_t>(w[1]);
            for (std::size_t k = 3; k < w.size(); ++k) u.session.push_back(read.number<gid_t>(w[k]));
        } else if (what == "folder") {
            u.folders.push_back(read.spot(w));
        } else if (what == "file" && !u.file) {
            u.file = read.spot(w);
        } else if (what == "set-up" && w.size() == 9 && !set_up) {
            set_up = true;
            const std::string_view aim = read.value(w[1], "aim");
            bool known = false;
            for (const Aim a : aims) {
                if (aim_name(a) == aim) {
                    u.aim = a;
                    known = true;
                }
            }
            if (!known) read.fail("no aim " + std::string(aim));
            u.levels = read.number<int>(read.value(w[2], "levels"));
            u.second_name = read.flag(read.value(w[3], "second_name"));
            u.ext4 = read.flag(read.value(w[4], "ext4"));
            u.through_home = read.flag(read.value(w[5], "through_home"));
            u.facts_alone = read.flag(read.value(w[6], "facts_alone"));
            u.link_at_copy = read.flag(read.value(w[7], "link_at_copy"));
            u.odd_bytes = read.hex(read.value(w[8], "odd_bytes"));
        } else if (what == "probe" && w.size() == 8) {
            Step s;
            const std::string_view kind = read.value(w[1], "kind");
            bool known = false;
            for (const Step::Kind k : kinds) {
                if (kind_name(k) == kind) {
                    s.kind = k;
                    known = true;
                }
            }
            if (!known) read.fail("no kind of step " + std::string(kind));
            s.actor = read.number<uid_t>(read.value(w[2], "actor"));
            const std::string_view place = read.value(w[3], "at");
            // "file" names the file; any other value must be a folder number.
            s.at = place == "file" ? core::files::the_file : read.number<At>(place);
            s.bits = read.number<mode_t>(read.value(w[4], "bits"), 8);
            s.group = read.number<gid_t>(read.value(w[5], "group"));
            s.user = read.number<uid_t>(read.value(w[6], "user"));
            s.for_group = read.flag(read.value(w[7], "for_group"));
            u.probes.push_back(s);
        } else if (what == "end" && w.size() == 1) {
            if (!set_up) read.fail("a universe without its set-up line");
            if (u.folders.empty()) read.fail("a universe without a folder");
            if (!read.failed()) kept.universes.push_back(std::move(u));
            open.reset();
        } else {
            read.fail("not a line of a universe");
        }
        if (read.failed()) fault = "line " + std::to_string(number) + ": " + fault + ": " + std::string(line);
    }
    // Text that ends inside a universe is a fault as well.
    if (fault.empty() && open) fault = "the last universe has no end";
    // Any fault discards every universe, including those read cleanly before it.
    if (!fault.empty()) {
        kept.universes.clear();
        kept.fault = fault;
    }
    return kept;
}

}  // namespace tavrolin::test_support::conformance
