#include "core/reporting.hpp"

#include "core/number_text.hpp"

namespace tavrolin::core {

std::string format_parameters(std::span<const std::pair<std::string, double>> parameters) {
    std::string out = "{";
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i > 0) out += ", ";
        out += "'" + parameters[i].first + "': " + message_number(parameters[i].second);
    }
    return out + "}";
}

void describe_step(const ProvenanceChain& chain, std::size_t depth, std::vector<std::string>& lines) {
    std::string indent;
    for (std::size_t i = 0; i <= depth; ++i) indent += "  ";
    const Provenance& step = chain.step;
    lines.push_back(indent + step.method_id + " " + format_parameters(bound_parameter_pairs(step)));
    for (const auto& [name, choice] : chain.choices) {
        lines.push_back(indent + "  " + name + " = " + choice);
    }
    if (depth == 0) {
        std::string registry;
        if (step.registry_version) registry += " pinned to " + *step.registry_version;
        if (step.registry_declared_version) {
            registry += " declaring " + *step.registry_declared_version;
        }
        if (step.registry_digest) {
            registry += registry.empty() ? " " + *step.registry_digest
                                         : " (" + *step.registry_digest + ")";
        }
        if (!registry.empty()) lines.push_back(indent + "registry" + registry);
    }
    for (const auto& dependency : chain.depends_on) describe_step(dependency, depth + 1, lines);
}

std::string describe(double value, std::string_view unit, const Provenance& provenance,
                     const ProvenanceChain& chain) {
    std::vector<std::string> lines;
    lines.push_back(message_number(value) + " " + std::string(unit));
    describe_step(chain, 0, lines);
    if (!provenance.acquisition_complete) {
        lines.emplace_back(
            "  acquisition block incomplete, so this result cannot be declared to match another "
            "lab's");
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace tavrolin::core
