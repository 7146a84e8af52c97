#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/acquisition.hpp"
#include "core/refusal.hpp"

namespace tavrolin::core {

// A plate profile as stored: one TOML file per plate in the plates folder.
struct SavedPlate {
    Acquisition acquisition;
    std::string name;
    std::string revision;  // PlateProfileAttribution::revision_of the block
    std::optional<std::filesystem::path> path;  // absent for a plate built in memory

    // A plate a caller states without saving it; refused when the name is not one.
    static std::variant<SavedPlate, Refusal> named(std::string_view name, Acquisition block);
    static SavedPlate from_file(std::string_view name, Acquisition block, std::filesystem::path path);
    // Fills a trial's block from the plate: the trial's stated members win.
    static Capture capture_under(const SavedPlate& plate, const Acquisition& trial_block);
};

// Every operation that touches the folder takes the caller's folder last; without
// one the folder is found again from HOME on every call. Nothing is kept in memory.
namespace plate_store {

using Folder = std::optional<std::filesystem::path>;

// Where one call finds the plates. What that reads from the process (HOME,
// the current folder) is read once, by `place`, so a caller that runs the
// call with the interpreter released reads it while Python code cannot
// change it, and the call reaches the folder named when it started.
struct Place {
    std::filesystem::path shown;    // as named (or as HOME gives it): in texts and paths handed back
    std::filesystem::path reached;  // the same folder, absolute where the current folder is known
};

// One or more ASCII letters, digits, "-" or "_": nothing else ever reaches a path.
std::variant<std::string, Refusal> checked_name(std::string_view name);

// The caller's folder unchanged, else HOME/Library/Application Support/tavrolin/plates.
// An unset or empty HOME is refused: a folder relative to wherever the process
// happens to run is no place to keep plates.
std::variant<std::filesystem::path, Refusal> directory(const Folder& folder = std::nullopt);

// The folder of `directory` with where it is reached, the current folder read now.
std::variant<Place, Refusal> place(const Folder& folder = std::nullopt);

// "[acquisition]" and one `member = "text"` line per stated member, each line
// ending in a line feed; texts as TOML basic strings.
std::string file_text(const Acquisition& block);

// The block a plate file's text holds; `path` names the file in refusals.
std::variant<Acquisition, Refusal> members_in(std::string_view text, const std::filesystem::path& path);

// Each call below takes either the caller's folder, found as `place` finds
// it, or a place found earlier.
std::variant<SavedPlate, Refusal> read(std::string_view name, const Folder& folder = std::nullopt);
std::variant<SavedPlate, Refusal> read(std::string_view name, const Place& place);

struct Written {
    SavedPlate plate;
    std::optional<SavedPlate> replaced;  // the readable plate saved under the name before
};

// Writes the plate whole through files::write_whole: a save that fails leaves
// the earlier plate as it was, saves running at once take turns, and a reader
// meets the earlier plate or the new one. A plate file that is a link is
// written through: the file it leads to is replaced and the link stays. The
// folder, made where missing, is flushed into its parent. The plate
// replaced is read in the save's turn among the folder's writers, so of
// saves of one name at once each reports the plate it overwrote; an earlier
// file that cannot be read as a plate is replaced, and none is reported. A
// plate another process holds locked is waited for first, holding nothing,
// and a wait that the thread's interrupt check stopped ends the save with
// nothing changed.
std::variant<Written, Refusal> write(std::string_view name, const Acquisition& block,
                                     const Folder& folder = std::nullopt);
std::variant<Written, Refusal> write(std::string_view name, const Acquisition& block,
                                     const Place& place);

// Removes a readable plate's file, flushing the folder, and returns its
// path; the plate is read in the removal's turn, so of forgets of one plate
// at once, one removes it and the others are told none is saved.
std::variant<std::filesystem::path, Refusal> forget(std::string_view name,
                                                    const Folder& folder = std::nullopt);
std::variant<std::filesystem::path, Refusal> forget(std::string_view name, const Place& place);

// The names of the folder's "*.toml" entries in byte order; a folder that
// cannot be listed holds none.
std::variant<std::vector<std::string>, Refusal> saved_names(const Folder& folder = std::nullopt);
std::vector<std::string> saved_names(const Place& place);

// Every plate of the folder in name order; the first that cannot be read is
// the answer of the whole call. A plate removed between the listing and its
// reading is not there, and is left out; one that is there again when the
// listing looks after a read that found no file is read again.
std::variant<std::vector<SavedPlate>, Refusal> saved(const Folder& folder = std::nullopt);
std::variant<std::vector<SavedPlate>, Refusal> saved(const Place& place);

// For tests: a hook called with a plate's name where its reading takes a
// step another process could act between: after a listing named it, and
// after its read found no file, before an entry of the name is looked for.
enum class ReadStep { listed, looking_again };
using ReadHook = void (*)(std::string_view name, ReadStep step);
void set_read_hook(ReadHook hook);  // null for none

struct Replacement {
    std::string member;
    std::string earlier;
    std::string later;
};

// The members both blocks state with different texts, in member order.
std::vector<Replacement> replacements(const Acquisition& earlier, const Acquisition& later);

}  // namespace plate_store
}  // namespace tavrolin::core
