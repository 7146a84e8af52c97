#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/resolution.hpp"
#include "analysis/slots/span_refusals.hpp"
#include "core/peak.hpp"
#include "core/refusal.hpp"

namespace tavrolin::analysis::slots {

// The steps of a run (each by the construct or spine step that places its
// landmark) whose rule declined for samples without a number, with those
// samples. What such a step would have placed is not something the recording
// lacks: the samples could have put it anywhere, so a rule that reads it, or
// finds it missing, has the samples as its reason, never the step.
class WithheldSteps {
public:
    bool empty() const { return steps_.empty(); }

    void add(std::string_view step, const core::SpanCarriesNoNumber& samples) {
        steps_.emplace_back(std::string(step), samples);
    }
    // A step's decline is kept when it was for samples without a number.
    void add(std::string_view step, const core::Refusal& declined) {
        if (const auto samples = span_without_a_number(declined)) add(step, *samples);
    }

    // The samples behind the first of `names` that is a withheld step, or a
    // landmark of one (`step.` and more).
    template <typename Names>
    std::optional<core::SpanCarriesNoNumber> behind(const Names& names) const {
        if (steps_.empty()) return std::nullopt;
        for (const std::string_view name : names) {
            for (const auto& [step, samples] : steps_) {
                const bool under = name.size() > step.size() &&
                                   name.substr(0, step.size()) == step && name[step.size()] == '.';
                if (name == step || under) return samples;
            }
        }
        return std::nullopt;
    }

    // A refusal blaming a withheld step for placing nothing is told with that
    // step's samples instead, under the rule that refused. A step the
    // recording itself shows empty ("no landing", "no arrival") still says so.
    void tell_the_samples(RuleRefusal& refusal) const {
        if (steps_.empty()) return;
        const auto* own = std::get_if<core::Refusal>(&refusal.reason);
        if (own == nullptr || own->code != core::RefusalCode::dependency_unresolved ||
            !own->detail.empty()) {
            return;
        }
        if (const auto samples = behind(own->available)) {
            refusal = RuleRefusal{carrying_no_number(own->method_id, *samples)};
        }
    }

private:
    std::vector<std::pair<std::string, core::SpanCarriesNoNumber>> steps_;
};

}  // namespace tavrolin::analysis::slots
