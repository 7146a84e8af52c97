#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/response.hpp"
#include "core/provenance.hpp"
#include "core/refusal.hpp"

namespace tavrolin::analysis {

// The provenance chain of one metric, built on demand: a response stores none.
struct MetricChain {
    core::ProvenanceChain chain;
    std::string quantity;  // the metric's key
};

namespace chain {

// The spine detector construct an operator is composed onto; none for every
// id that is not an operator.
std::optional<std::string_view> composes_onto(std::string_view method_id);

// One step for a bound method, resting on the given chains.
core::ProvenanceChain step(const BoundMethod& method, const core::RegistryStamp& stamp,
                           bool acquisition_complete,
                           core::SharedList<core::ProvenanceChain> depends_on);
// A step for a number no bound method accounts for.
core::ProvenanceChain unbound_step(std::string_view method_id, const core::RegistryStamp& stamp,
                                   bool acquisition_complete,
                                   core::SharedList<core::ProvenanceChain> depends_on);

// The steps of one response's chains, stamped alike. A step of one bound
// method resting on the same steps is made once, and every chain built
// through the same graph holds that one step: the chains of an analysis share
// what they have in common instead of each holding a copy.
struct StepGraph {
    struct Made {
        const BoundMethod* method = nullptr;
        std::vector<const core::ProvenanceChain*> rests_on;
        std::shared_ptr<const core::ProvenanceChain> step;
    };

    const AnalysisResponse& response;
    const core::RegistryStamp& stamp;
    bool acquisition_complete = false;
    std::vector<Made> made{};
};

// The chain of one metric of the response: the rule that produced it at the
// root, every other rule it rests on below, each detector carrying the
// operators composed onto it. Stamp and completeness go on every step.
core::ProvenanceChain chain_of(const AnalysisResponse& response, const Metric& metric,
                               const core::RegistryStamp& stamp, bool acquisition_complete);
// The same chain with its steps taken from, and added to, the graph.
std::shared_ptr<const core::ProvenanceChain> shared_chain_of(StepGraph& graph,
                                                             const Metric& metric);
std::vector<MetricChain> chains_of(const AnalysisResponse& response,
                                   const core::RegistryStamp& stamp, bool acquisition_complete);

// One text per metric key: the account of a value, or what explains its
// absence (the refusal behind it, else the remedy of a signal that qualifies
// it, else nothing). Metric i is described with chain i.
std::map<std::string, std::string> descriptions_of(const AnalysisResponse& response,
                                                   std::span<const MetricChain> chains);
std::map<std::string, std::string> accounts_of(const AnalysisResponse& response,
                                               const core::RegistryStamp& stamp,
                                               bool acquisition_complete);

// The refusal of a declined rule the missing value rests on; none for a
// metric that has a value.
std::optional<core::Refusal> refusal_accounting_for(const AnalysisResponse& response,
                                                    const Metric& metric);

// `metrics_resting_on`, kept to the metrics without a value.
std::vector<std::string> absences_resting_on(std::span<const Metric> metrics,
                                             std::string_view method_id);

}  // namespace chain
}  // namespace tavrolin::analysis
