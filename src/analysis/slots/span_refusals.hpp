#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "core/peak.hpp"
#include "core/refusal.hpp"

namespace tavrolin::analysis::slots {

// The refusal of a span whose samples carry no number, as a core routine
// reported it.
inline core::Refusal carrying_no_number(std::string_view method_id,
                                        const core::SpanCarriesNoNumber& span) {
    return core::Refusal::samples_carry_no_number(
        method_id, core::SpanReport{span.span_start_sample, span.span_last_sample,
                                    span.first_sample_carrying_no_number,
                                    span.samples_carrying_no_number, span.samples_read});
}

// The refusal naming the samples of [start, min(stop, n)) that carry no
// number, when any does.
inline std::optional<core::Refusal> samples_without_a_number(std::string_view method_id,
                                                             std::span<const double> samples,
                                                             std::size_t start, std::size_t stop) {
    const auto bad =
        core::samples_carrying_no_number(samples, start, stop < samples.size() ? stop : samples.size());
    if (!bad) return std::nullopt;
    return carrying_no_number(method_id, *bad);
}

// The samples a decline for samples without a number named; none for any
// other refusal.
inline std::optional<core::SpanCarriesNoNumber> span_without_a_number(const core::Refusal& refusal) {
    if (refusal.code != core::RefusalCode::trace_too_short) return std::nullopt;
    const auto count = [&](const char* key) -> std::optional<std::size_t> {
        const auto found = refusal.detail.find(key);
        if (found == refusal.detail.end()) return std::nullopt;
        return static_cast<std::size_t>(found->second);
    };
    const auto first = count("first_sample_carrying_no_number");
    if (!first) return std::nullopt;
    return core::SpanCarriesNoNumber{count("span_start_sample").value_or(0),
                                     count("span_last_sample").value_or(0), *first,
                                     count("samples_carrying_no_number").value_or(0),
                                     count("samples_read").value_or(0)};
}

// Whether a refusal is the decline of samples without a number, rather than
// one of a rule's own settings.
inline bool for_samples_without_a_number(const core::Refusal& refusal) {
    return refusal.code == core::RefusalCode::trace_too_short &&
           refusal.detail.count("first_sample_carrying_no_number") != 0;
}

// A span that selects no sample is named as the caller gave it (start, end),
// not as clipped to the trace.
inline core::Refusal span_refusal(std::string_view method_id, const core::SpanError& error,
                                  std::size_t start, std::size_t end) {
    if (const auto* bad = std::get_if<core::SpanCarriesNoNumber>(&error)) {
        return carrying_no_number(method_id, *bad);
    }
    return core::Refusal::span_selects_no_samples(method_id, start, end);
}

}  // namespace tavrolin::analysis::slots
