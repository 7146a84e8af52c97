#include "analysis/document.hpp"

#include <span>
#include <string_view>

#include "analysis/response.hpp"
#include "core/json.hpp"

namespace tavrolin::analysis {
namespace document_cpp {
namespace {

// One of the document's own members.
struct DocumentMember {
    std::string_view key;
    void (*write)(core::JsonWriter& out, const AnalysisDocument& document);
};

// In byte order of their keys; the plate profile's key is left out when the
// acquisition block was filled from no saved plate.
constexpr DocumentMember DOCUMENT_MEMBERS[] = {
    {"acquisition", [](core::JsonWriter& out, const AnalysisDocument& d) {
         // Its five members in byte order of their names, an absent one and a
         // frequency that is no number as null.
         const core::Acquisition& block = d.acquisition;
         out.begin_object();
         out.key("filter_at_capture");
         out.optional_string(block.filter_at_capture);
         out.key("firmware_version");
         out.optional_string(block.firmware_version);
         out.key("floor_surface");
         out.optional_string(block.floor_surface);
         out.key("plate_natural_frequency_hz");
         out.optional_number(block.plate_natural_frequency_hz);
         out.key("tare_state");
         out.optional_string(block.tare_state);
         out.end_object();
     }},
    {"acquisition_complete", [](core::JsonWriter& out, const AnalysisDocument& d) {
         out.boolean(d.acquisition_complete);
     }},
    {"descriptions", [](core::JsonWriter& out, const AnalysisDocument& d) {
         out.begin_object();
         const bool escaped = d.descriptions.form == TextForm::json_escaped;
         for (const Descriptions::Entry& entry : d.descriptions.entries) {
             out.key(entry.key);
             if (escaped) {
                 out.escaped_string(d.descriptions.text(entry));
             } else {
                 out.string(d.descriptions.text(entry));
             }
         }
         out.end_object();
     }},
    {"plate_profile", [](core::JsonWriter& out, const AnalysisDocument& d) {
         const core::PlateProfileAttribution& plate = *d.plate_profile;
         out.begin_object();
         out.key("name");
         out.string(plate.name);
         out.key("revision");
         out.string(plate.revision);
         // Only when something was superseded; a map lists its keys in byte order.
         if (!plate.superseded_members.empty()) {
             out.key("superseded_members");
             out.texts_by_name(plate.superseded_members);
         }
         out.end_object();
     }},
    {"registry_declared_version", [](core::JsonWriter& out, const AnalysisDocument& d) {
         out.optional_string(d.stamp.declared_version);
     }},
    {"registry_digest", [](core::JsonWriter& out, const AnalysisDocument& d) {
         out.optional_string(d.stamp.digest);
     }},
    {"registry_version", [](core::JsonWriter& out, const AnalysisDocument& d) {
         out.optional_string(d.stamp.version);
     }},
};

bool written(const DocumentMember& member, const AnalysisDocument& document) {
    return member.key != "plate_profile" || document.plate_profile != nullptr;
}

}  // namespace
}  // namespace document_cpp

core::Refusal refusal_from_rule(const DeclinedRule& rule) {
    core::Refusal refusal = rule.refusal.to_refusal();
    // A refusal that already names a method (a sub-rule or an operator that
    // declined) keeps that name.
    if (refusal.method_id.empty()) refusal = core::under(std::move(refusal), rule.method_id);
    return core::in_slot(std::move(refusal), rule.slot);
}

namespace document_cpp {
namespace {

void write_document(core::JsonWriter& out, const AnalysisDocument& document) {
    out.begin_object();
    out.key("ok");
    out.begin_object();
    // The two lists, each in byte order, merged into one.
    const std::span<const ResponseMember> response = response_members();
    const std::span<const DocumentMember> own = DOCUMENT_MEMBERS;
    std::size_t r = 0;
    std::size_t d = 0;
    while (r < response.size() || d < own.size()) {
        if (d == own.size() || (r < response.size() && response[r].key < own[d].key)) {
            out.key(response[r].key);
            response[r].write(out, document.response);
            ++r;
        } else {
            if (written(own[d], document)) {
                out.key(own[d].key);
                own[d].write(out, document);
            }
            ++d;
        }
    }
    out.end_object();
    out.end_object();
}

}  // namespace
}  // namespace document_cpp

std::string_view document_text(const AnalysisDocument& document, std::string& room) {
    core::JsonWriter out(room, core::JsonWriter::InRoom{});
    document_cpp::write_document(out, document);
    return std::string_view(room).substr(0, out.size());
}

std::vector<core::Refusal> refusals_of(const AnalysisResponse& response) {
    std::vector<core::Refusal> refusals;
    refusals.reserve(response.refusals.size());
    for (const DeclinedRule& rule : response.refusals) refusals.push_back(refusal_from_rule(rule));
    return refusals;
}

}  // namespace tavrolin::analysis
