#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/resolution.hpp"
#include "core/acquisition.hpp"
#include "core/provenance.hpp"
#include "core/refusal.hpp"

namespace tavrolin::analysis {

struct AnalysisResponse;

// The refusal a declined rule shows: a trial error converted, a refusal that
// names no method put under the rule's id, and the slot set to the construct
// the rule filled.
core::Refusal refusal_from_rule(const DeclinedRule& rule);

// `refusal_from_rule` of every declined rule of a response, in order.
std::vector<core::Refusal> refusals_of(const AnalysisResponse& response);

// How descriptions hold their texts: as they read, or as they stand inside a
// JSON string (core::append_escaped), ready for the document.
enum class TextForm : std::uint8_t { plain, json_escaped };

// The description of each reported quantity, in byte order of the keys, the
// texts one after another in one buffer. The keys are borrowed from the
// response's metrics.
struct Descriptions {
    struct Entry {
        std::string_view key;
        std::size_t begin = 0;
        std::size_t size = 0;
    };
    std::string texts;
    std::vector<Entry> entries;
    TextForm form = TextForm::plain;

    std::string_view text(const Entry& entry) const {
        return std::string_view(texts).substr(entry.begin, entry.size);
    }
};

// The record the analysis document is written from, borrowing each member:
// the response, the registry stamp, the trial's acquisition block (every
// member absent when the trial has none) with its completeness and the saved
// plate it was filled from, and the description of each reported quantity.
struct AnalysisDocument {
    const AnalysisResponse& response;
    const core::RegistryStamp& stamp;
    const core::Acquisition& acquisition;
    bool acquisition_complete = false;
    const core::PlateProfileAttribution* plate_profile = nullptr;  // none: no key
    const Descriptions& descriptions;
};

// The document inside the "ok" envelope, as compact text: the response's
// members and the document's own, every object's keys in byte order; written
// from the start of `room`, all of whose length is room
// (core::JsonWriter::InRoom): a caller writing one document after another
// fills its room once. The text is valid until `room` changes.
std::string_view document_text(const AnalysisDocument& document, std::string& room);

}  // namespace tavrolin::analysis
