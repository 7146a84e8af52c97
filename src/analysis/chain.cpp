#include "analysis/chain.hpp"

#include <algorithm>

#include "analysis/derived.hpp"
#include "analysis/document.hpp"
#include "analysis/slots/movement_onset.hpp"
#include "core/assert.hpp"
#include "core/reporting.hpp"

namespace tavrolin::analysis::chain {
namespace {

// The first rows of the operator table compose onto takeoff, the rest onto
// movement onset.
constexpr std::size_t TAKEOFF_OPERATOR_ROWS = 5;

std::optional<std::string_view> construct_of(std::string_view method_id) {
    const Binding* row = binding_for(method_id);
    if (row == nullptr) return std::nullopt;
    return row->construct;
}

// Which rule produced a number when nothing names it: a derived rule over a
// spine detector, a detector over the weighing, anything over conditioning.
int rank_of(std::string_view method_id) {
    const Binding* row = binding_for(method_id);
    if (row == nullptr || row->is_conditioning()) return 0;
    if (row->is_derived()) return 3;
    return row->construct == "system_weight" ? 1 : 2;
}

const BoundMethod* first_bound(const AnalysisResponse& response, std::string_view method_id) {
    for (const BoundMethod& method : response.bound_methods) {
        if (method.method_id == method_id) return &method;
    }
    return nullptr;
}

// The account of a missing number that no refusal and no signal accounts for:
// the input behind a number that came out as none, else the rule that left it
// without one. Never the empty text.
std::string unaccounted_absence(const AnalysisResponse& response, const Metric& metric) {
    if (metric.carried_no_number) {
        const std::size_t bad = response.samples_carrying_no_number;
        if (bad == 0) {
            return metric.key + " has no number: the arithmetic behind it gave none from the "
                                "values it rests on";
        }
        return metric.key + " has no number: it rests on this recording, where " +
               std::to_string(bad) + (bad == 1 ? " sample carries" : " samples carry") +
               " no number";
    }
    return (metric.computed_by ? *metric.computed_by : std::string("this analysis")) +
           " reported no number for " + metric.key;
}

core::SharedList<core::Provenance> upstream_of(
    const core::SharedList<core::ProvenanceChain>& depends_on) {
    core::SharedList<core::Provenance> upstream;
    upstream.reserve(depends_on.size());
    for (std::size_t i = 0; i < depends_on.size(); ++i) {
        const std::shared_ptr<const core::ProvenanceChain>& below = depends_on.shared(i);
        upstream.push_back(std::shared_ptr<const core::Provenance>(below, &below->step));
    }
    return upstream;
}

// The graph's step of a bound method resting on these steps, made the first
// time it is asked for.
std::shared_ptr<const core::ProvenanceChain> shared_step(
    StepGraph& graph, const BoundMethod& method,
    core::SharedList<core::ProvenanceChain> depends_on) {
    std::vector<const core::ProvenanceChain*> rests_on;
    rests_on.reserve(depends_on.size());
    for (const core::ProvenanceChain& below : depends_on) rests_on.push_back(&below);
    for (const StepGraph::Made& made : graph.made) {
        if (made.method == &method && made.rests_on == rests_on) return made.step;
    }
    auto made = std::make_shared<const core::ProvenanceChain>(
        step(method, graph.stamp, graph.acquisition_complete, std::move(depends_on)));
    graph.made.push_back(StepGraph::Made{&method, std::move(rests_on), made});
    return made;
}

// What explains a metric without a value: the refusal behind it, else the
// remedy of a signal that qualifies it, else the account of the absence.
std::string absence(const AnalysisResponse& response, const Metric& metric) {
    if (const auto refusal = refusal_accounting_for(response, metric)) return refusal->message;
    for (const QualitySignal& signal : response.signals) {
        const auto& keys = signal.qualifies;
        if (std::find(keys.begin(), keys.end(), metric.key) == keys.end()) continue;
        if (!signal.remedy.empty()) return signal.remedy;
        break;
    }
    return unaccounted_absence(response, metric);
}

std::string description(const AnalysisResponse& response, const Metric& metric,
                        const core::ProvenanceChain& chain) {
    if (!metric.value) return absence(response, metric);
    const Quantity* quantity = find_quantity(metric.key);
    TAVROLIN_ASSERT(quantity != nullptr && quantity->unit == metric.unit,
                    "a quantity that reported a number declares the unit it reported it in");
    return core::describe(*metric.value, quantity->unit, chain.step, chain);
}

}  // namespace

std::optional<std::string_view> composes_onto(std::string_view method_id) {
    const auto table = slots::movement_onset::operator_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].operator_id != method_id) continue;
        return i < TAKEOFF_OPERATOR_ROWS ? std::string_view("takeoff")
                                         : std::string_view("movement_onset");
    }
    return std::nullopt;
}

core::ProvenanceChain step(const BoundMethod& method, const core::RegistryStamp& stamp,
                           bool acquisition_complete,
                           core::SharedList<core::ProvenanceChain> depends_on) {
    return core::ProvenanceChain{
        method.into_provenance(stamp, acquisition_complete, upstream_of(depends_on)),
        method.enumerated_choices(), std::move(depends_on)};
}

core::ProvenanceChain unbound_step(std::string_view method_id, const core::RegistryStamp& stamp,
                                   bool acquisition_complete,
                                   core::SharedList<core::ProvenanceChain> depends_on) {
    core::Provenance provenance;
    provenance.method_id = std::string(method_id);
    provenance.upstream = upstream_of(depends_on);
    provenance.registry_version = stamp.version;
    provenance.registry_digest = stamp.digest;
    provenance.registry_declared_version = stamp.declared_version;
    provenance.acquisition_complete = acquisition_complete;
    provenance.registry_backed = true;
    provenance.method_source = core::ParameterSource::assumed;
    return core::ProvenanceChain{std::move(provenance), {}, std::move(depends_on)};
}

std::shared_ptr<const core::ProvenanceChain> shared_chain_of(StepGraph& graph,
                                                             const Metric& metric) {
    const AnalysisResponse& response = graph.response;
    std::vector<const BoundMethod*> operators;
    std::vector<const BoundMethod*> others;
    for (const std::string& id : metric.rests_on.contributing_method_ids) {
        const BoundMethod* method = first_bound(response, id);
        if (method == nullptr) continue;
        (composes_onto(id) ? operators : others).push_back(method);
    }

    const BoundMethod* producer = nullptr;
    if (!metric.computed_by) {
        const Quantity* quantity = find_quantity(metric.key);
        if (quantity != nullptr && quantity->construct) {
            for (const BoundMethod* other : others) {
                if (construct_of(other->method_id) == quantity->construct) {
                    producer = other;
                    break;
                }
            }
        } else {
            for (const BoundMethod* other : others) {
                if (producer == nullptr ||
                    rank_of(other->method_id) >= rank_of(producer->method_id)) {
                    producer = other;
                }
            }
        }
        if (producer != nullptr) others.erase(std::find(others.begin(), others.end(), producer));
    }

    const auto leaves_onto = [&](std::optional<std::string_view> construct) {
        core::SharedList<core::ProvenanceChain> leaves;
        for (const BoundMethod* op : operators) {
            if (construct && composes_onto(op->method_id) == construct) {
                leaves.push_back(shared_step(graph, *op, {}));
            }
        }
        return leaves;
    };

    core::SharedList<core::ProvenanceChain> rests;
    std::vector<std::optional<std::string_view>> claimed;
    for (const BoundMethod* other : others) {
        const std::optional<std::string_view> construct = construct_of(other->method_id);
        rests.push_back(shared_step(graph, *other, leaves_onto(construct)));
        claimed.push_back(construct);
    }
    if (producer != nullptr) claimed.push_back(construct_of(producer->method_id));
    for (const BoundMethod* op : operators) {
        const std::optional<std::string_view> onto = composes_onto(op->method_id);
        if (std::find(claimed.begin(), claimed.end(), onto) == claimed.end()) {
            rests.push_back(shared_step(graph, *op, {}));
        }
    }

    // The root: the producer resting on its operators and the rests, the
    // method that computed the number, or a step no bound method accounts for.
    const BoundMethod* root_method = nullptr;
    std::string_view unbound_id;
    core::SharedList<core::ProvenanceChain> depends_on;
    const BoundMethod* computed = nullptr;
    if (!metric.computed_by) {
        if (producer != nullptr) {
            root_method = producer;
            depends_on = leaves_onto(construct_of(producer->method_id));
            for (std::size_t i = 0; i < rests.size(); ++i) depends_on.push_back(rests.shared(i));
        } else {
            depends_on = std::move(rests);
        }
    } else {
        computed = first_bound(response, *metric.computed_by);
        root_method = computed;
        unbound_id = *metric.computed_by;
        depends_on = std::move(rests);
    }

    // The gravity a value read is shown on the step that produced it: the
    // method's own `gravity` when it bound one, else the analysis's.
    std::optional<core::ParameterRecord> gravity;
    const auto& globals = metric.rests_on.globals_read;
    if (std::find(globals.begin(), globals.end(), GRAVITY_GLOBAL) != globals.end()) {
        if (computed != nullptr) {
            if (const auto value = computed->numeric_values.find("gravity");
                value != computed->numeric_values.end()) {
                const auto source = computed->parameter_sources.find("gravity");
                gravity = core::ParameterRecord{std::string(GRAVITY_GLOBAL), value->second,
                                                source == computed->parameter_sources.end()
                                                    ? core::ParameterSource::assumed
                                                    : source->second};
            }
        }
        if (!gravity) {
            for (const BoundGlobal& global : response.bound_globals) {
                if (global.name != GRAVITY_GLOBAL) continue;
                gravity = core::ParameterRecord{std::string(GRAVITY_GLOBAL), global.value,
                                                global.source};
                break;
            }
        }
    }

    if (root_method != nullptr && !gravity) {
        return shared_step(graph, *root_method, std::move(depends_on));
    }
    core::ProvenanceChain root =
        root_method != nullptr
            ? step(*root_method, graph.stamp, graph.acquisition_complete, std::move(depends_on))
            : unbound_step(unbound_id, graph.stamp, graph.acquisition_complete,
                           std::move(depends_on));
    if (gravity) root.step.bound_parameters.push_back(std::move(*gravity));
    return std::make_shared<const core::ProvenanceChain>(std::move(root));
}

core::ProvenanceChain chain_of(const AnalysisResponse& response, const Metric& metric,
                               const core::RegistryStamp& stamp, bool acquisition_complete) {
    StepGraph graph{response, stamp, acquisition_complete};
    return *shared_chain_of(graph, metric);
}

std::vector<MetricChain> chains_of(const AnalysisResponse& response,
                                   const core::RegistryStamp& stamp, bool acquisition_complete) {
    StepGraph graph{response, stamp, acquisition_complete};
    std::vector<MetricChain> chains;
    chains.reserve(response.metrics.size());
    for (const Metric& metric : response.metrics) {
        chains.push_back(MetricChain{*shared_chain_of(graph, metric), metric.key});
    }
    return chains;
}

std::map<std::string, std::string> descriptions_of(const AnalysisResponse& response,
                                                   std::span<const MetricChain> chains) {
    std::map<std::string, std::string> descriptions;
    const std::size_t count = std::min(response.metrics.size(), chains.size());
    for (std::size_t i = 0; i < count; ++i) {
        const Metric& metric = response.metrics[i];
        descriptions.insert_or_assign(metric.key, description(response, metric, chains[i].chain));
    }
    return descriptions;
}

std::map<std::string, std::string> accounts_of(const AnalysisResponse& response,
                                               const core::RegistryStamp& stamp,
                                               bool acquisition_complete) {
    StepGraph graph{response, stamp, acquisition_complete};
    std::map<std::string, std::string> descriptions;
    for (const Metric& metric : response.metrics) {
        // Only a number is described by its chain; an absence by what explains it.
        std::string text = metric.value ? description(response, metric,
                                                      *shared_chain_of(graph, metric))
                                        : absence(response, metric);
        descriptions.insert_or_assign(metric.key, std::move(text));
    }
    return descriptions;
}

std::optional<core::Refusal> refusal_accounting_for(const AnalysisResponse& response,
                                                    const Metric& metric) {
    if (metric.value) return std::nullopt;
    const auto& ids = metric.rests_on.contributing_method_ids;
    for (const DeclinedRule& rule : response.refusals) {
        core::Refusal refusal = refusal_from_rule(rule);
        const bool computed = metric.computed_by && *metric.computed_by == refusal.method_id;
        if (computed || std::find(ids.begin(), ids.end(), refusal.method_id) != ids.end()) {
            return refusal;
        }
    }
    return std::nullopt;
}

std::vector<std::string> absences_resting_on(std::span<const Metric> metrics,
                                             std::string_view method_id) {
    std::vector<std::string> keys;
    for (const Metric& metric : metrics) {
        if (metric.value) continue;
        const std::vector<std::string> resting = metrics_resting_on({&metric, 1}, method_id);
        keys.insert(keys.end(), resting.begin(), resting.end());
    }
    return keys;
}

}  // namespace tavrolin::analysis::chain
