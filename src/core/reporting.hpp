#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/number_text.hpp"
#include "core/provenance.hpp"

namespace tavrolin::core {

// A value and every choice behind it, for people: one fact per line, two
// spaces of indent per level, lines joined by a line feed, none after the last.
std::string describe(double value, std::string_view unit, const Provenance& provenance,
                     const ProvenanceChain& chain);

// Appends the lines of one step and, depth first, of every step it rests on.
// Only the top step (depth 0) shows the registry it was bound against.
void describe_step(const ProvenanceChain& chain, std::size_t depth, std::vector<std::string>& lines);

// "{'k': 5, 'fraction': 0.25}" in stored order; "{}" for none.
std::string format_parameters(std::span<const std::pair<std::string, double>> parameters);

// The one renderer of accounts. It reads a chain through a view, so that a
// chain held in another form (the compact chains a result keeps) is described
// without being made first. A view answers `method_id()`, `parameter_count()`
// and `parameter(i)` (name, number), `choice_count()` and `choice(i)` (name,
// choice), `registry_version()`, `registry_declared_version()` and
// `registry_digest()` (optional texts), `dependency_count()` and
// `dependency(i)` (a view of the same kind).
namespace reporting {

// A ProvenanceChain seen through the renderer's view.
struct ChainView {
    const ProvenanceChain& chain;

    std::string_view method_id() const { return chain.step.method_id; }
    std::size_t parameter_count() const { return chain.step.bound_parameters.size(); }
    std::pair<std::string_view, double> parameter(std::size_t i) const {
        return {chain.step.bound_parameters[i].name, chain.step.bound_parameters[i].value};
    }
    std::size_t choice_count() const { return chain.choices.size(); }
    std::pair<std::string_view, std::string_view> choice(std::size_t i) const {
        return {chain.choices[i].first, chain.choices[i].second};
    }
    const std::optional<std::string>& registry_version() const {
        return chain.step.registry_version;
    }
    const std::optional<std::string>& registry_declared_version() const {
        return chain.step.registry_declared_version;
    }
    const std::optional<std::string>& registry_digest() const { return chain.step.registry_digest; }
    std::size_t dependency_count() const { return chain.depends_on.size(); }
    ChainView dependency(std::size_t i) const { return ChainView{chain.depends_on[i]}; }
};

// "{'k': 5, 'fraction': 0.25}" of the `count` pairs `at(i)` gives. Fixed
// texts here and below go in as views, their lengths known where they are
// written rather than counted on every line.
template <typename At>
void append_parameters(std::string& out, std::size_t count, At at) {
    out += '{';
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += std::string_view(", ");
        const auto [name, value] = at(i);
        out += '\'';
        out += name;
        out += std::string_view("': ");
        append_message_number(out, value);
    }
    out += '}';
}

// The lines of one step alone, without the steps below it, each written into
// the text that `next_line` hands out.
template <typename View, typename NextLine>
void render_own_lines(const View& step, std::size_t depth, NextLine& next_line) {
    const std::size_t indent = 2 * (depth + 1);
    std::string& line = next_line();
    line.append(indent, ' ');
    line += step.method_id();
    line += ' ';
    append_parameters(line, step.parameter_count(), [&](std::size_t i) { return step.parameter(i); });
    for (std::size_t i = 0; i < step.choice_count(); ++i) {
        const auto [name, choice] = step.choice(i);
        std::string& choice_line = next_line();
        choice_line.append(indent + 2, ' ');
        choice_line += name;
        choice_line += std::string_view(" = ");
        choice_line += choice;
    }
    if (depth != 0) return;
    const auto& version = step.registry_version();
    const auto& declared = step.registry_declared_version();
    const auto& digest = step.registry_digest();
    if (!version && !declared && !digest) return;
    std::string& registry_line = next_line();
    registry_line.append(indent, ' ');
    registry_line += std::string_view("registry");
    if (version) {
        registry_line += std::string_view(" pinned to ");
        registry_line += *version;
    }
    if (declared) {
        registry_line += std::string_view(" declaring ");
        registry_line += *declared;
    }
    if (digest) {
        // The digest stands in brackets after a version, alone after none.
        registry_line += version || declared ? " (" : " ";
        registry_line += *digest;
        if (version || declared) registry_line += ')';
    }
}

// The lines of one step and of every step below it, depth first, each
// written into the text that `next_line` hands out.
template <typename View, typename NextLine>
void render_step(const View& step, std::size_t depth, NextLine& next_line) {
    render_own_lines(step, depth, next_line);
    for (std::size_t i = 0; i < step.dependency_count(); ++i) {
        render_step(step.dependency(i), depth + 1, next_line);
    }
}

// The last line of an account of a value from an incomplete acquisition block,
// with the line feed before it.
inline constexpr std::string_view INCOMPLETE_ACQUISITION_LINE =
    "\n  acquisition block incomplete, so this result cannot be declared to match another "
    "lab's";

// The account of `describe`: the value's line, the lines of the chain, and the
// warning of an incomplete acquisition block last.
template <typename View>
std::string account(double value, std::string_view unit, bool acquisition_complete,
                    const View& top) {
    std::string out;
    append_message_number(out, value);
    out += ' ';
    out += unit;
    auto next_line = [&]() -> std::string& {
        out += '\n';
        return out;
    };
    render_step(top, 0, next_line);
    if (!acquisition_complete) out += INCOMPLETE_ACQUISITION_LINE;
    return out;
}

}  // namespace reporting

}  // namespace tavrolin::core
