#include "core/plate_store.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include <sys/stat.h>

#include "core/assert.hpp"
#include "core/files.hpp"
#include "core/number_text.hpp"
#include "core/read.hpp"
#include "core/text.hpp"
#include "core/toml.hpp"

namespace tavrolin::core {
namespace fs = std::filesystem;

namespace plate_store_cpp {
namespace {

constexpr std::string_view folder_subject = "the folder saved plates live in";

std::string path_text(const fs::path& path) { return visible_bytes(path.string()); }

// Rendered inside calls that run with the interpreter released: the words
// of no locale, found without the environment.
std::string system_error_text(int error) { return error_description(error); }

std::vector<std::string> member_names() {
    return {acquisition_members.begin(), acquisition_members.end()};
}

// A TOML basic string: every stated text reads back unchanged.
std::string basic_string(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if ((c < 0x20 && c != '\t') || c == 0x7F) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    return out + "\"";
}

std::string toml_error(const TextPosition& where, std::string_view description) {
    return "TOML parse error at line " + std::to_string(where.line) + ", column " +
           std::to_string(where.column) + ": " + std::string(description);
}

std::string not_a_saved_plate(std::string_view error) {
    return "this does not read as a saved plate: " + std::string(error);
}

// A member's value as text: strings as they are, numbers in their text forms,
// anything else as its TOML text.
// Arrays and tables are written here rather than by the parser's own printer,
// whose line-width estimate converts out-of-range numbers (a float below 1,
// the most negative integer) and so is undefined for ordinary values. The
// checked parse bounds nesting, so the recursion is bounded too.
void append_toml_text(std::string& out, const toml::node& node) {
    if (const auto* text = node.as_string()) {
        out += basic_string(text->get());
    } else if (const auto* integer = node.as_integer()) {
        out += std::to_string(integer->get());
    } else if (const auto* floating = node.as_floating_point()) {
        out += message_number(floating->get());
    } else if (const auto* array = node.as_array()) {
        if (array->empty()) {
            out += "[]";
            return;
        }
        out += "[ ";
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (i > 0) out += ", ";
            append_toml_text(out, *array->get(i));
        }
        out += " ]";
    } else if (const auto* table = node.as_table()) {
        if (table->empty()) {
            out += "{}";
            return;
        }
        out += "{ ";
        bool first = true;
        for (const auto& [key, value] : *table) {
            if (!first) out += ", ";
            first = false;
            out += basic_string(key.str());
            out += " = ";
            append_toml_text(out, value);
        }
        out += " }";
    } else {
        // Booleans, dates and times: the printer writes these without estimates.
        std::ostringstream printed;
        node.visit([&printed](const auto& value) { printed << value; });
        out += printed.str();
    }
}

std::string value_text(const toml::node& node) {
    if (const auto* text = node.as_string()) return text->get();
    std::string out;
    append_toml_text(out, node);
    return out;
}

struct FileRead {
    std::optional<std::string> text;
    std::string error;  // when there is no text
    std::optional<files::ReadFault> fault;  // when the file itself could not be read
};

// Under a shared lock, a plate that a process of an earlier version writes in
// place under the file's lock is read before or after that write, never
// halfway; this version only renames whole files over plates. A save or a
// forget reads again inside its own turn, where the writers of the folder
// are held off and the set's own locks would refuse it one: there the read
// takes none.
FileRead read_whole(const fs::path& path, bool locked = true) {
    auto read = locked ? files::read_regular_locked(path.string()) : files::read_regular(path.string());
    if (const auto* fault = std::get_if<files::ReadFault>(&read)) {
        return {std::nullopt, files::text(*fault, &system_error_text), *fault};
    }
    std::string& text = std::get<std::string>(read);
    if (!is_utf8(text)) return {std::nullopt, std::string(files::not_utf8), std::nullopt};
    return {std::move(text), {}, std::nullopt};
}

template <class T>
bool refused(const std::variant<T, Refusal>& result) {
    return std::holds_alternative<Refusal>(result);
}

bool system_fault(const FileRead& file, int number) {
    return file.fault && file.fault->kind == files::ReadFault::Kind::system && file.fault->number == number;
}

// A plate read from its place, and why there is none: the waits of a read
// poll the thread's interrupt check, which answers EINTR when it stops one.
struct Reading {
    std::variant<SavedPlate, Refusal> plate;
    bool interrupted = false;  // a wait for the file was stopped
    bool gone = false;         // no entry of the name is there (a link leading nowhere is one)
    bool there_again = false;  // no file was found, yet an entry that may be read is there now
};

std::atomic<plate_store::ReadHook> read_hook{nullptr};

void at_step(std::string_view name, plate_store::ReadStep step) {
    if (const plate_store::ReadHook hook = read_hook.load(std::memory_order_relaxed)) hook(name, step);
}

Reading read_in(std::string_view name, const plate_store::Place& place) {
    const std::string file_name = std::string(name) + ".toml";
    const fs::path shown = place.shown / file_name;
    const fs::path reached = place.reached / file_name;
    FileRead file = read_whole(reached);
    if (!file.text) {
        Reading none{Refusal::file_not_read(path_text(shown),
                                            "no plate is saved as " + std::string(name) + ": " + file.error)};
        none.interrupted = system_fault(file, EINTR);
        if (!system_fault(file, ENOENT)) return none;
        at_step(name, plate_store::ReadStep::looking_again);
        struct stat entry {};
        if (::lstat(reached.c_str(), &entry) != 0) {
            none.gone = errno == ENOENT;
            return none;
        }
        // Made again since the read, or a link that leads nowhere: only the
        // link stays unreadable.
        struct stat led_to {};
        none.there_again = !S_ISLNK(entry.st_mode) || ::stat(reached.c_str(), &led_to) == 0;
        return none;
    }
    auto block = plate_store::members_in(*file.text, shown);
    if (refused(block)) return {std::get<Refusal>(std::move(block))};
    return {SavedPlate::from_file(name, std::get<Acquisition>(std::move(block)), shown)};
}

// The plate a save or a forget finds in its place, read inside that call's
// turn: what it reports is then what it replaced or removed.
std::variant<SavedPlate, Refusal> read_in_turn(std::string_view name, const plate_store::Place& place) {
    const std::string file_name = std::string(name) + ".toml";
    const fs::path shown = place.shown / file_name;
    FileRead file = read_whole(place.reached / file_name, false);
    if (!file.text) {
        return Refusal::file_not_read(path_text(shown),
                                      "no plate is saved as " + std::string(name) + ": " + file.error);
    }
    auto block = plate_store::members_in(*file.text, shown);
    if (refused(block)) return std::get<Refusal>(std::move(block));
    return SavedPlate::from_file(name, std::get<Acquisition>(std::move(block)), shown);
}

}  // namespace
}  // namespace plate_store_cpp

std::variant<SavedPlate, Refusal> SavedPlate::named(std::string_view name, Acquisition block) {
    auto checked = plate_store::checked_name(name);
    if (plate_store_cpp::refused(checked)) return std::get<Refusal>(std::move(checked));
    SavedPlate plate;
    plate.revision = PlateProfileAttribution::revision_of(block);
    plate.acquisition = std::move(block);
    plate.name = std::get<std::string>(std::move(checked));
    return plate;
}

SavedPlate SavedPlate::from_file(std::string_view name, Acquisition block, fs::path path) {
    SavedPlate plate;
    plate.revision = PlateProfileAttribution::revision_of(block);
    plate.acquisition = std::move(block);
    plate.name = std::string(name);
    plate.path = std::move(path);
    return plate;
}

Capture SavedPlate::capture_under(const SavedPlate& plate, const Acquisition& trial_block) {
    LaidOver laid = over(trial_block, plate.acquisition);
    return Capture{std::move(laid.acquisition),
                   PlateProfileAttribution{plate.name, plate.revision, std::move(laid.superseded)}};
}

namespace plate_store {

std::variant<std::string, Refusal> checked_name(std::string_view name) {
    const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
    if (!valid) {
        return Refusal::name_not_accepted("plate", "name", name, {"ASCII letters, digits, - and _"});
    }
    // The file's name, suffix included, must fit the 255 bytes a file
    // system gives one name.
    constexpr std::size_t longest = 255 - std::string_view(".toml").size();
    if (name.size() > longest) {
        return Refusal::name_not_accepted(
            "plate", "name", name,
            {"at most " + std::to_string(longest) +
             " ASCII letters, digits, - and _, and this name has " + std::to_string(name.size())});
    }
    return std::string(name);
}

std::variant<fs::path, Refusal> directory(const Folder& folder) {
    if (folder) return *folder;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return Refusal::file_not_read(
            plate_store_cpp::folder_subject,
            "this machine reports no configuration folder, so the folder saved plates live in has "
            "to be named");
    }
    return fs::path(home) / "Library" / "Application Support" / "tavrolin" / "plates";
}

std::string file_text(const Acquisition& block) {
    std::string out = "[acquisition]\n";
    for (const auto& [member, text] : stated_members(block)) {
        out += member + " = " + plate_store_cpp::basic_string(text) + "\n";
    }
    return out;
}

std::variant<Acquisition, Refusal> members_in(std::string_view text, const fs::path& path) {
    const std::string subject = plate_store_cpp::path_text(path);
    auto parsed = parse_checked(without_byte_order_mark(text));
    if (const auto* fault = std::get_if<TomlFault>(&parsed)) {
        return Refusal::file_not_read(
            subject, plate_store_cpp::not_a_saved_plate(
                         plate_store_cpp::toml_error(fault->span.begin, fault->message)));
    }
    Acquisition block;
    const toml::node* node = std::get<toml::table>(parsed).get("acquisition");
    if (node == nullptr) return block;
    const toml::table* table = node->as_table();
    if (table == nullptr) {
        return Refusal::file_not_read(
            subject, plate_store_cpp::not_a_saved_plate(plate_store_cpp::toml_error(
                         span_of(node->source()).begin, "acquisition is not a table")));
    }
    std::vector<std::pair<std::string_view, const toml::node*>> entries;
    for (const auto& [key, value] : *table) entries.emplace_back(key.str(), &value);
    // Byte order of the keys, not file order, decides which fault is reported.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, value] : entries) {
        const std::string member_text = plate_store_cpp::value_text(*value);
        switch (set_member(block, key, member_text)) {
            case MemberOutcome::not_a_member:
                return Refusal::unknown_parameter("plate", key, plate_store_cpp::member_names());
            case MemberOutcome::not_accepted:
                return Refusal::name_not_accepted("plate", "plate_natural_frequency_hz", member_text,
                                                  {"a number"});
            case MemberOutcome::set: break;
        }
    }
    return block;
}

void set_read_hook(ReadHook hook) { plate_store_cpp::read_hook.store(hook); }

std::variant<Place, Refusal> place(const Folder& folder) {
    files::check_process_held("HOME and the current folder");
    auto found = directory(folder);
    if (plate_store_cpp::refused(found)) return std::get<Refusal>(std::move(found));
    Place out;
    out.shown = std::get<fs::path>(std::move(found));
    out.reached = out.shown;
    // A current folder with no name that reaches it: the folder is reached
    // as named.
    if (out.shown.is_relative()) {
        if (const auto current = files::current_folder()) out.reached = fs::path(*current) / out.shown;
    }
    return out;
}

std::variant<SavedPlate, Refusal> read(std::string_view name, const Folder& folder) {
    auto checked = checked_name(name);
    if (plate_store_cpp::refused(checked)) return std::get<Refusal>(std::move(checked));
    auto found = place(folder);
    if (plate_store_cpp::refused(found)) return std::get<Refusal>(std::move(found));
    return read(name, std::get<Place>(found));
}

std::variant<SavedPlate, Refusal> read(std::string_view name, const Place& place) {
    auto checked = checked_name(name);
    if (plate_store_cpp::refused(checked)) return std::get<Refusal>(std::move(checked));
    return plate_store_cpp::read_in(name, place).plate;
}

std::variant<Written, Refusal> write(std::string_view name, const Acquisition& block,
                                     const Folder& folder) {
    auto checked = checked_name(name);
    if (plate_store_cpp::refused(checked)) return std::get<Refusal>(std::move(checked));
    auto found = place(folder);
    if (plate_store_cpp::refused(found)) return std::get<Refusal>(std::move(found));
    return write(name, block, std::get<Place>(found));
}

std::variant<Written, Refusal> write(std::string_view name, const Acquisition& block,
                                     const Place& place) {
    auto checked = checked_name(name);
    if (plate_store_cpp::refused(checked)) return std::get<Refusal>(std::move(checked));
    const std::string plate_name(name);
    const fs::path path = place.shown / (plate_name + ".toml");

    // A plate another process holds under the file's lock (an earlier
    // version writing in place) is waited for here, holding nothing, so the
    // wait can be stopped with nothing changed; what is reported replaced is
    // read again in the save's turn below.
    const fs::path reached = place.reached / (plate_name + ".toml");
    const plate_store_cpp::FileRead waited = plate_store_cpp::read_whole(reached);
    if (plate_store_cpp::system_fault(waited, EINTR)) {
        return Refusal::file_not_read(plate_store_cpp::path_text(path),
                                      "no plate is saved as " + plate_name + ": " + waited.error);
    }

    if (const auto fault = files::make_folders(place.reached.string())) {
        // A folder on the way that exists but is refused to this user is
        // told as the plate's refusal, never as a folder that cannot be
        // made; what stands where a folder should (a file, a link to nothing
        // or round in a loop) is the folder that cannot be made, its words
        // in the place of the system's.
        const bool refused = fault->number == EACCES || fault->number == EPERM;
        if (!fault->words.empty() && refused) {
            return Refusal::file_not_read(plate_store_cpp::path_text(path),
                                          plate_name + " cannot be written: " +
                                              files::text(*fault, &plate_store_cpp::system_error_text));
        }
        return Refusal::file_not_read(plate_store_cpp::path_text(place.shown),
                                      "the folder saved plates live in cannot be made: " +
                                          files::text(*fault, &plate_store_cpp::system_error_text));
    }

    // Renamed over the plate, so a concurrent reader never meets half a
    // plate; one a rename cannot replace as it is (a second name, a mount, a
    // flag) is refused before anything changes. The plate replaced is read
    // in the save's turn, so that saves of one name at once each report the
    // plate they overwrote. An earlier file
    // that does not read as a plate is simply replaced.
    std::optional<SavedPlate> replaced;
    const auto read_replaced = [&]() -> std::optional<files::SetFault> {
        auto earlier = plate_store_cpp::read_in_turn(name, place);
        replaced.reset();
        if (!plate_store_cpp::refused(earlier)) replaced = std::get<SavedPlate>(std::move(earlier));
        return std::nullopt;
    };
    if (const auto fault = files::write_whole(reached.string(), file_text(block), read_replaced)) {
        return Refusal::file_not_read(
            plate_store_cpp::path_text(path),
            plate_name + " cannot be written: " +
                files::text(*fault, &plate_store_cpp::system_error_text));
    }
    return Written{SavedPlate::from_file(name, block, path), std::move(replaced)};
}

std::variant<fs::path, Refusal> forget(std::string_view name, const Folder& folder) {
    auto checked = checked_name(name);
    if (plate_store_cpp::refused(checked)) return std::get<Refusal>(std::move(checked));
    auto found = place(folder);
    if (plate_store_cpp::refused(found)) return std::get<Refusal>(std::move(found));
    return forget(name, std::get<Place>(found));
}

std::variant<fs::path, Refusal> forget(std::string_view name, const Place& place) {
    auto plate = read(name, place);
    if (plate_store_cpp::refused(plate)) return std::get<Refusal>(std::move(plate));
    const auto& path = std::get<SavedPlate>(plate).path;
    TAVROLIN_ASSERT(path.has_value(), "a plate read from a folder carries the path it was read from");
    // Read again in the removal's turn: of forgets of one plate at once, one
    // removes it and the others find none.
    std::optional<Refusal> unreadable;
    const auto still_there = [&]() -> std::optional<files::SetFault> {
        auto now = plate_store_cpp::read_in_turn(name, place);
        if (!plate_store_cpp::refused(now)) return std::nullopt;
        unreadable = std::get<Refusal>(std::move(now));
        return files::SetFault{0, ENOENT, {}, {}, false};
    };
    // Under the folder's lock, and flushed, so a forgotten plate stays gone.
    const fs::path reached = place.reached / (std::string(name) + ".toml");
    if (const auto fault = files::remove_file(reached.string(), still_there)) {
        if (unreadable) return std::move(*unreadable);
        return Refusal::file_not_read(
            plate_store_cpp::path_text(*path),
            std::string(name) + " cannot be removed: " +
                files::text(*fault, &plate_store_cpp::system_error_text));
    }
    return *path;
}

std::variant<std::vector<std::string>, Refusal> saved_names(const Folder& folder) {
    auto found = place(folder);
    if (plate_store_cpp::refused(found)) return std::get<Refusal>(std::move(found));
    return saved_names(std::get<Place>(found));
}

std::vector<std::string> saved_names(const Place& place) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(place.reached, error);
    if (error) return names;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        const std::string file_name = entries->path().filename().string();
        if (!is_utf8(file_name)) continue;
        if (file_name.size() >= 5 && file_name.ends_with(".toml")) {
            names.push_back(file_name.substr(0, file_name.size() - 5));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::variant<std::vector<SavedPlate>, Refusal> saved(const Folder& folder) {
    auto found = place(folder);
    if (plate_store_cpp::refused(found)) return std::get<Refusal>(std::move(found));
    return saved(std::get<Place>(found));
}

std::variant<std::vector<SavedPlate>, Refusal> saved(const Place& place) {
    std::vector<SavedPlate> plates;
    for (const std::string& name : saved_names(place)) {
        auto checked = checked_name(name);
        if (plate_store_cpp::refused(checked)) return std::get<Refusal>(std::move(checked));
        plate_store_cpp::at_step(name, ReadStep::listed);
        plate_store_cpp::Reading plate = plate_store_cpp::read_in(name, place);
        // A plate forgotten and saved again between the read and the look
        // after it is there: it is read again, as often as that happens
        // (within reason).
        for (int again = 0; plate.there_again && again < 100; ++again) {
            plate = plate_store_cpp::read_in(name, place);
        }
        if (plate.gone) continue;
        if (plate_store_cpp::refused(plate.plate)) return std::get<Refusal>(std::move(plate.plate));
        plates.push_back(std::get<SavedPlate>(std::move(plate.plate)));
    }
    return plates;
}

std::vector<Replacement> replacements(const Acquisition& earlier, const Acquisition& later) {
    const auto before = stated_members(earlier);
    std::vector<Replacement> out;
    for (const auto& [member, text] : stated_members(later)) {
        const auto it = std::find_if(before.begin(), before.end(),
                                     [&](const auto& pair) { return pair.first == member; });
        if (it != before.end() && it->second != text) out.push_back({member, it->second, text});
    }
    return out;
}

}  // namespace plate_store
}  // namespace tavrolin::core
