/*
 * Connects ProvenanceChain and plain parameter lists to the templated renderer: each function
 * wraps its input in an index accessor or a ChainView and leaves all text to that renderer.
 */
#include "core/reporting.hpp"

namespace tavrolin::core {

std::string format_parameters(std::span<const std::pair<std::string, double>> parameters) {
    std::string out;
    reporting::append_parameters(out, parameters.size(), [&](std::size_t i) {
        return std::pair<std::string_view, double>(parameters[i].first, parameters[i].second);
    });
    return out;
}

void describe_step(const ProvenanceChain& chain, std::size_t depth, std::vector<std::string>& lines) {
    // Every call appends a fresh empty string and returns it, so each rendered line becomes its
    // own element.
    auto next_line = [&]() -> std::string& { return lines.emplace_back(); };
    reporting::render_step(reporting::ChainView{chain}, depth, next_line);
}

std::string describe(double value, std::string_view unit, const Provenance& provenance,
                     const ProvenanceChain& chain) {
    return reporting::account(value, unit, provenance.acquisition_complete,
                              reporting::ChainView{chain});
}

}  // namespace tavrolin::core
