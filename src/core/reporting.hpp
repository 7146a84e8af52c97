#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

}  // namespace tavrolin::core
