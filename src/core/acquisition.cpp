/*
 * Reads, writes, merges and lists the five acquisition members, treating the four text members
 * alike through pointers to member and the frequency, position 2 of acquisition_members, as the
 * one numeric case. Each loop walks acquisition_members by index and branches on
 * frequency_position, so that array and the struct must stay in step. over lays a trial's block on
 * a plate's and records plate texts that differ; revision_of digests the stated members; the JSON
 * readers accept an object or a positional array and report the first fault as text.
 */
#include "core/acquisition.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/json_value.hpp"
#include "core/number_text.hpp"
#include "core/provenance.hpp"
#include "core/read.hpp"
#include "core/digest.hpp"

namespace tavrolin::core {
namespace acquisition_cpp {
namespace {

using TextMember = std::optional<std::string> Acquisition::*;

// The text members by their position in member order; position 2 is the
// frequency.
TextMember text_member(std::size_t position) {
    // Position 2 and anything past 4 give nullptr, so callers must test frequency_position first;
    // applying a null member pointer is undefined behaviour.
    switch (position) {
        case 0: return &Acquisition::filter_at_capture;
        case 1: return &Acquisition::tare_state;
        case 3: return &Acquisition::floor_surface;
        case 4: return &Acquisition::firmware_version;
        default: return nullptr;
    }
}

// Must equal the index of "plate_natural_frequency_hz" in acquisition_members.
constexpr std::size_t frequency_position = 2;

// The frequency becomes text through message_number; text members come back as stored, so an empty
// string still counts as stated.
std::optional<std::string> member_text(const Acquisition& block, std::size_t position) {
    if (position == frequency_position) {
        if (!block.plate_natural_frequency_hz) return std::nullopt;
        return message_number(*block.plate_natural_frequency_hz);
    }
    return block.*text_member(position);
}

// Only presence counts here: a NaN frequency or an empty text is stated.
bool is_stated(const Acquisition& block, std::size_t position) {
    return position == frequency_position ? block.plate_natural_frequency_hz.has_value()
                                          : (block.*text_member(position)).has_value();
}

template <class J>
J members_json(const Acquisition& block) {
    // All five keys are always written; an absent member or a non-finite frequency (NaN, infinity)
    // becomes null, so a stated NaN writes the same as an absent frequency.
    J out = J::object();
    for (std::size_t i = 0; i < acquisition_members.size(); ++i) {
        const std::string key(acquisition_members[i]);
        if (i == frequency_position) {
            const auto& f = block.plate_natural_frequency_hz;
            out[key] = f && std::isfinite(*f) ? J(*f) : J(nullptr);
        } else {
            const auto& text = block.*text_member(i);
            out[key] = text ? J(*text) : J(nullptr);
        }
    }
    return out;
}

// The message shape is "invalid type: <what was found>, expected <expected>".
std::string invalid_type(const OrderedJson& value, std::string_view expected) {
    return "invalid type: " + unexpected_json(value) + ", expected " + std::string(expected);
}

// One member from its JSON value: null is absent; texts must be strings and the
// frequency a number.
std::optional<std::string> read_member(Acquisition& block, std::size_t position,
                                       const OrderedJson& value) {
    // null leaves the member absent and is no error; any JSON number, integer included, is read as
    // a double.
    if (value.is_null()) return std::nullopt;
    if (position == frequency_position) {
        if (!value.is_number()) return invalid_type(value, "f64");
        block.plate_natural_frequency_hz = value.get<double>();
    } else {
        if (!value.is_string()) return invalid_type(value, "a string");
        block.*text_member(position) = value.get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::string> read_text(const OrderedJson& value, std::string& out) {
    if (!value.is_string()) return invalid_type(value, "a string");
    out = value.get<std::string>();
    return std::nullopt;
}

std::optional<std::string> read_superseded(const OrderedJson& value,
                                           std::map<std::string, std::string>& out) {
    // Each key must be new to out, so a key repeated in a value parsed as written is refused; the
    // first non-string text stops the read with out partly filled.
    if (!value.is_object()) return invalid_type(value, "a map");
    for (const auto& [key, text] : value.items()) {
        if (out.contains(key)) return duplicate_field(key);
        if (!text.is_string()) return invalid_type(text, "a string");
        out[key] = text.get<std::string>();
    }
    return std::nullopt;
}

}  // namespace
}  // namespace acquisition_cpp

MemberOutcome set_member(Acquisition& block, std::string_view member, std::string_view text) {
    // Linear search over the five names; a frequency that parse_number rejects returns
    // not_accepted before anything is written.
    for (std::size_t i = 0; i < acquisition_members.size(); ++i) {
        if (acquisition_members[i] != member) continue;
        if (i == acquisition_cpp::frequency_position) {
            const std::optional<double> number = parse_number(text);
            if (!number) return MemberOutcome::not_accepted;
            block.plate_natural_frequency_hz = *number;
        } else {
            block.*acquisition_cpp::text_member(i) = std::string(text);
        }
        return MemberOutcome::set;
    }
    return MemberOutcome::not_a_member;
}

std::vector<std::pair<std::string, std::string>> stated_members(const Acquisition& block) {
    std::vector<std::pair<std::string, std::string>> out;
    // With only tare_state "zeroed" and a frequency of 1000 stated, the result is tare_state
    // first, then plate_natural_frequency_hz with message_number(1000).
    for (std::size_t i = 0; i < acquisition_members.size(); ++i) {
        if (auto text = acquisition_cpp::member_text(block, i)) {
            out.emplace_back(std::string(acquisition_members[i]), std::move(*text));
        }
    }
    return out;
}

std::vector<std::string> missing(const Acquisition& block) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < acquisition_members.size(); ++i) {
        if (!acquisition_cpp::is_stated(block, i)) out.emplace_back(acquisition_members[i]);
    }
    return out;
}

// Complete means all five are present; an empty text or a NaN frequency still counts.
bool is_complete(const Acquisition& block) { return missing(block).empty(); }

LaidOver over(const Acquisition& block, const Acquisition& base) {
    // Starts from a copy of base and overwrites only the members block states; a member stated
    // only by base is kept and never marked superseded.
    LaidOver out{base, {}};
    for (std::size_t i = 0; i < acquisition_members.size(); ++i) {
        if (!acquisition_cpp::is_stated(block, i)) continue;
        const std::string name(acquisition_members[i]);
        if (i == acquisition_cpp::frequency_position) {
            const double mine = *block.plate_natural_frequency_hz;
            const auto& theirs = base.plate_natural_frequency_hz;
            // Compared as numbers: 1000 and 1000.0 agree, a NaN never does.
            if (theirs && !(mine == *theirs)) out.superseded[name] = message_number(*theirs);
            out.acquisition.plate_natural_frequency_hz = mine;
        } else {
            const acquisition_cpp::TextMember member = acquisition_cpp::text_member(i);
            const auto& theirs = base.*member;
            // Superseded only when both state the member and the texts differ byte for byte: block
            // "rubber" over base "Rubber" records superseded["floor_surface"] = "Rubber".
            if (theirs && *theirs != *(block.*member)) out.superseded[name] = *theirs;
            out.acquisition.*member = block.*member;
        }
    }
    return out;
}

std::string PlateProfileAttribution::revision_of(const Acquisition& block) {
    // Only stated pairs in member order enter the digest, so absent members contribute nothing and
    // two blocks stating the same pairs share a revision.
    const auto stated = stated_members(block);
    std::vector<registry::NamedText> pairs;
    pairs.reserve(stated.size());
    for (const auto& [name, text] : stated) pairs.emplace_back(name, text);
    return registry::content_digest(pairs);
}

Json to_json(const Acquisition& block) { return acquisition_cpp::members_json<Json>(block); }

OrderedJson to_ordered_json(const Acquisition& block) { return acquisition_cpp::members_json<OrderedJson>(block); }

Json to_json(const PlateProfileAttribution& plate) {
    Json out = Json::object();
    out["name"] = plate.name;
    out["revision"] = plate.revision;
    // name and revision are always written, even when empty.
    if (!plate.superseded_members.empty()) out["superseded_members"] = plate.superseded_members;
    return out;
}

Json to_json(const std::optional<PlateProfileAttribution>& plate) {
    return plate ? to_json(*plate) : Json(nullptr);
}

std::variant<Acquisition, std::string> acquisition_from_json(const OrderedJson& value) {
    Acquisition block;
    // Object keys other than the five are skipped; a known key seen twice fails through given, and
    // members never given stay absent, so an empty object yields an all-absent block.
    if (value.is_object()) {
        // Members in the order the object gives them; the first fault ends it.
        std::array<bool, acquisition_members.size()> given{};
        for (const auto& [key, member] : value.items()) {
            const auto at = std::find(acquisition_members.begin(), acquisition_members.end(), key);
            if (at == acquisition_members.end()) continue;
            const auto i = static_cast<std::size_t>(at - acquisition_members.begin());
            if (given[i]) return duplicate_field(key);
            given[i] = true;
            if (auto error = acquisition_cpp::read_member(block, i, member)) return *error;
        }
        return block;
    }
    if (value.is_array()) {
        // Arrays must hold exactly five entries, read by position: four give "invalid length 4,
        // expected struct Acquisition with 5 elements", six give "invalid length 6, expected fewer
        // elements in array".
        if (value.size() < acquisition_members.size()) {
            return "invalid length " + std::to_string(value.size()) +
                   ", expected struct Acquisition with 5 elements";
        }
        if (value.size() > acquisition_members.size()) {
            return "invalid length " + std::to_string(value.size()) +
                   ", expected fewer elements in array";
        }
        for (std::size_t i = 0; i < acquisition_members.size(); ++i) {
            if (auto error = acquisition_cpp::read_member(block, i, value[i])) return *error;
        }
        return block;
    }
    // Anything but an object or array, a string or number for instance, is an invalid type.
    return acquisition_cpp::invalid_type(value, "struct Acquisition");
}

std::variant<PlateProfileAttribution, std::string> plate_attribution_from_json(
    const OrderedJson& value) {
    PlateProfileAttribution plate;
    if (value.is_object()) {
        // Unknown keys are skipped; name and revision are required, superseded_members is
        // optional, and these flags catch a repeated key.
        bool name = false, revision = false, superseded = false;
        for (const auto& [key, member] : value.items()) {
            bool* given = key == "name"                 ? &name
                          : key == "revision"           ? &revision
                          : key == "superseded_members" ? &superseded
                                                        : nullptr;
            if (given == nullptr) continue;
            if (*given) return duplicate_field(key);
            *given = true;
            std::optional<std::string> error =
                key == "name"       ? acquisition_cpp::read_text(member, plate.name)
                : key == "revision" ? acquisition_cpp::read_text(member, plate.revision)
                                    : acquisition_cpp::read_superseded(member, plate.superseded_members);
            if (error) return *error;
        }
        if (!name) return std::string("missing field `name`");
        if (!revision) return std::string("missing field `revision`");
        return plate;
    }
    if (value.is_array()) {
        // Arrays take two or three entries: name, revision, then optionally the superseded map; a
        // one-entry array reports "invalid length 1, expected struct PlateProfileAttribution with
        // 3 elements".
        if (value.size() < 2) {
            return "invalid length " + std::to_string(value.size()) +
                   ", expected struct PlateProfileAttribution with 3 elements";
        }
        if (value.size() > 3) {
            return "invalid length " + std::to_string(value.size()) +
                   ", expected fewer elements in array";
        }
        if (auto error = acquisition_cpp::read_text(value[0], plate.name)) return *error;
        if (auto error = acquisition_cpp::read_text(value[1], plate.revision)) return *error;
        if (value.size() == 3) {
            if (auto error = acquisition_cpp::read_superseded(value[2], plate.superseded_members)) return *error;
        }
        return plate;
    }
    return acquisition_cpp::invalid_type(value, "struct PlateProfileAttribution");
}

}  // namespace tavrolin::core
