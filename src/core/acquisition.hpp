#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace tavrolin::core {

// Five facts about how a recording was captured that the trace does not carry.
// Texts are kept exactly as stated; an empty text and a NaN frequency are
// stated members.
struct Acquisition {
    std::optional<std::string> filter_at_capture;
    std::optional<std::string> tare_state;
    std::optional<double> plate_natural_frequency_hz;
    std::optional<std::string> floor_surface;
    std::optional<std::string> firmware_version;
};

// The member names in member order, the order of every listing of a block.
inline constexpr std::array<std::string_view, 5> acquisition_members{
    "filter_at_capture", "tare_state", "plate_natural_frequency_hz", "floor_surface",
    "firmware_version"};

enum class MemberOutcome { not_a_member, not_accepted, set };

// Sets one member from text: a text member takes it unchanged; the frequency
// takes it read as a number (not accepted, block unchanged, when it does not
// read). Names match exactly, letter case included.
MemberOutcome set_member(Acquisition& block, std::string_view member, std::string_view text);

// The present members as (name, text) in member order, the frequency in the
// message number form.
std::vector<std::pair<std::string, std::string>> stated_members(const Acquisition& block);
// The absent members' names in member order.
std::vector<std::string> missing(const Acquisition& block);
bool is_complete(const Acquisition& block);

// A trial's block laid over a plate's: the trial's stated members win, and
// `superseded` holds the plate's text of each member both state differently.
struct LaidOver {
    Acquisition acquisition;
    std::map<std::string, std::string> superseded;
};
LaidOver over(const Acquisition& block, const Acquisition& base);

// Which saved plate a block was filled from.
struct PlateProfileAttribution {
    std::string name;
    std::string revision;  // the saved plate's revision, not the merged block's
    std::map<std::string, std::string> superseded_members;

    // The content digest of the block's stated (member, text) pairs.
    static std::string revision_of(const Acquisition& block);
};

// The block an analysis uses and the plate it was filled from, if any.
struct Capture {
    Acquisition acquisition;
    std::optional<PlateProfileAttribution> plate;
};

// Five keys, absent members and a non-finite frequency as null. The generic
// value lists them in byte order; the ordered one in member order (run record).
Json to_json(const Acquisition& block);
OrderedJson to_ordered_json(const Acquisition& block);
// "superseded_members" only when something was superseded.
Json to_json(const PlateProfileAttribution& plate);
// null where a document has room for an attribution and there is none.
Json to_json(const std::optional<PlateProfileAttribution>& plate);

// Read back from a stored result, as an object or a positional array, the
// members of an object in the order given; errors are texts. A value parsed
// as written (parse_as_written) keeps a key given twice, which is refused.
std::variant<Acquisition, std::string> acquisition_from_json(const OrderedJson& value);
std::variant<PlateProfileAttribution, std::string> plate_attribution_from_json(
    const OrderedJson& value);

}  // namespace tavrolin::core
