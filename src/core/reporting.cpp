#include "core/reporting.hpp"

#include "core/number_text.hpp"

namespace tavrolin::core {

namespace {

// "{'k': 5, 'fraction': 0.25}" of the pairs `at(i)` gives for i < count.
template <typename At>
void append_parameters(std::string& out, std::size_t count, At at) {
    out += '{';
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        const auto& [name, value] = at(i);
        out += '\'';
        out += name;
        out += "': ";
        append_message_number(out, value);
    }
    out += '}';
}

// The lines of one step and of every step below it, each written into the
// text that `next_line` hands out.
template <typename NextLine>
void render_step(const ProvenanceChain& chain, std::size_t depth, NextLine& next_line) {
    const std::size_t indent = 2 * (depth + 1);
    const Provenance& step = chain.step;
    std::string& line = next_line();
    line.append(indent, ' ');
    line += step.method_id;
    line += ' ';
    append_parameters(line, step.bound_parameters.size(), [&](std::size_t i) {
        const ParameterRecord& p = step.bound_parameters[i];
        return std::pair<const std::string&, double>(p.name, p.value);
    });
    for (const auto& [name, choice] : chain.choices) {
        std::string& choice_line = next_line();
        choice_line.append(indent + 2, ' ');
        choice_line += name;
        choice_line += " = ";
        choice_line += choice;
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
        if (!registry.empty()) {
            std::string& registry_line = next_line();
            registry_line.append(indent, ' ');
            registry_line += "registry";
            registry_line += registry;
        }
    }
    for (const auto& dependency : chain.depends_on) render_step(dependency, depth + 1, next_line);
}

}  // namespace

std::string format_parameters(std::span<const std::pair<std::string, double>> parameters) {
    std::string out;
    append_parameters(out, parameters.size(), [&](std::size_t i) -> const auto& {
        return parameters[i];
    });
    return out;
}

void describe_step(const ProvenanceChain& chain, std::size_t depth, std::vector<std::string>& lines) {
    auto next_line = [&]() -> std::string& { return lines.emplace_back(); };
    render_step(chain, depth, next_line);
}

std::string describe(double value, std::string_view unit, const Provenance& provenance,
                     const ProvenanceChain& chain) {
    // Line after line in one text: the value's line first, each later line
    // after a line feed.
    std::string out;
    append_message_number(out, value);
    out += ' ';
    out += unit;
    auto next_line = [&]() -> std::string& {
        out += '\n';
        return out;
    };
    render_step(chain, 0, next_line);
    if (!provenance.acquisition_complete) {
        out +=
            "\n  acquisition block incomplete, so this result cannot be declared to match another "
            "lab's";
    }
    return out;
}

}  // namespace tavrolin::core
