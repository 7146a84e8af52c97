// The analysis entry: a trace of awkward samples or a jump with awkward
// samples in it, analysed under a request of awkward rules, parameters and
// landmarks. A request is refused with a sentence, or answered with values
// that are finite, refusals and warnings that are sentences, chains and
// descriptions for every metric, and a document that parses.

#include "analysis/chain.hpp"
#include "analysis/document.hpp"
#include "analysis/pipeline.hpp"
#include "analysis/quality.hpp"
#include "core/json_value.hpp"
#include "core/refusal.hpp"
#include "core/reporting.hpp"
#include "requests.hpp"

namespace tavrolin::fuzz {

void expect_sound(const analysis::AnalysisResponse& response) {
    for (const auto& metric : response.metrics) {
        if (metric.value) FUZZ_EXPECT(std::isfinite(*metric.value), "a metric that is not finite");
    }
    for (const auto& refusal : analysis::refusals_of(response)) {
        expect_sentence(refusal.message, "a declined rule's message");
    }
    for (const auto& warning : response.warnings) expect_sentence(warning, "a warning");
    for (const auto& signal : analysis::quality::signals(response)) {
        if (signal.value) FUZZ_EXPECT(std::isfinite(*signal.value), "a signal value that is not finite");
    }
    const core::RegistryStamp stamp{std::nullopt, "fuzz", "content-0000000000000000"};
    const auto chains = analysis::chain::chains_of(response, stamp, false);
    FUZZ_EXPECT(chains.size() == response.metrics.size(), "a metric without its chain");
    for (std::size_t i = 0; i < chains.size(); ++i) {
        const auto& metric = response.metrics[i];
        if (metric.value) {
            expect_sentence(core::describe(*metric.value, metric.unit, chains[i].chain.step, chains[i].chain),
                            "a provenance text");
        } else if (auto refusal = analysis::chain::refusal_accounting_for(response, metric)) {
            expect_sentence(refusal->message, "the refusal behind an absent value");
        }
    }
    for (const auto& [key, text] : analysis::chain::descriptions_of(response, chains)) {
        FUZZ_EXPECT(core::is_utf8(text), "a description is not UTF-8");
    }
    core::Json document;
    analysis::to_json(document, response);
    const std::string text = core::write_json(document);
    FUZZ_EXPECT(core::parse_as_written(text).has_value(), "a response document that does not parse");
}

}  // namespace tavrolin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrolin;
    fuzz::Input in(data, size);
    const core::Trial trial = fuzz::trace(in);
    if (auto error = core::check_trial(trial.samples, trial.sample_rate_hz)) {
        fuzz::expect_sentence(core::refusal_from(*error).message, "a trace's refusal");
        return 0;
    }
    const auto request = fuzz::request(in, trial.samples.size());
    if (!request) return 0;
    auto outcome = analysis::run(trial, *request);
    if (auto* refusal = std::get_if<core::Refusal>(&outcome)) {
        fuzz::expect_sentence(refusal->message, "a request's refusal");
        return 0;
    }
    fuzz::expect_sound(std::get<analysis::AnalysisResponse>(outcome));
    return 0;
}
