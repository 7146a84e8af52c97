#pragma once

// The choices a registry says a caller has to make on a run's spine, and the
// published values a caller has to name, before a folder may be analysed.

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/request.hpp"
#include "registry/declarations.hpp"

namespace tavrolin::batch::decisions {

struct UnresolvedDecision {
    std::string construct;
    std::string label;
    std::vector<std::string> forcing;    // byte order, never empty
    std::vector<std::string> published;  // byte order

    std::string message() const;
};

struct UnresolvedValue {
    std::string construct;
    std::string method_id;
    std::string parameter;
    std::vector<double> published_values;

    std::string message() const;
};

// One construct of the run's path with the request's choice for it.
struct PathEntry {
    std::string construct;
    std::string method_id;
    analysis::NumberMap stated;
};

using PublishedChoice = std::pair<std::string, std::vector<double>>;

// Required parameters published with more than one value, in declared order.
std::vector<PublishedChoice> published_choices(const registry::Method& method);

std::vector<UnresolvedDecision> unresolved(const registry::Registry& registry,
                                           const std::vector<std::string>& path,
                                           const std::set<std::string>& resolved);

std::vector<PublishedChoice> open_parameters(const registry::Registry& registry,
                                             std::string_view construct, std::string_view method_id,
                                             const analysis::NumberMap& stated);

std::vector<UnresolvedValue> unresolved_values(const registry::Registry& registry,
                                               const std::vector<PathEntry>& path);

// How many values on the path were published more than one way, named or not.
std::size_t values_forcing_a_choice(const registry::Registry& registry,
                                    const std::vector<PathEntry>& path);

}  // namespace tavrolin::batch::decisions
