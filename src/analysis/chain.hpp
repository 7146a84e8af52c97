#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/document.hpp"
#include "analysis/quality.hpp"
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


// The chains of an analysis's values in compact form, which a result keeps in
// place of the chains: each rule's step once, and each chain as nodes that
// name their step, the nodes they rest on and the gravity shown on them. The
// chains are made from it whenever they are asked for.
struct CompactChains {
    // A step as its bound method gives it, without the registry stamp, the
    // completeness and the steps it rests on, which every chain adds alike.
    struct Step {
        std::optional<std::size_t> manual_override;
        std::string method_id;
        std::vector<core::ParameterRecord> bound_parameters;
        std::vector<core::ChoiceRecord> enumerated_choices;
        std::vector<std::string> unread_parameters;
        std::shared_ptr<const core::PresetAttribution> preset;  // none: no preset
        bool registry_backed = false;
        core::ParameterSource method_source = core::ParameterSource::stated;
    };
    struct Node {
        std::size_t step = 0;
        std::vector<std::size_t> depends_on;
        // The gravity a value read, shown last among its root step's
        // parameters under the name of the global.
        struct Gravity {
            double value = 0.0;
            core::ParameterSource source = core::ParameterSource::assumed;
        };
        std::optional<Gravity> gravity;
    };

    core::RegistryStamp stamp;
    bool acquisition_complete = false;
    std::vector<Step> steps;
    std::vector<Node> nodes;
};

// Adds the chains of a response's metrics to compact chains: a bound
// method's step is added once, and so is a node of one step resting on the
// same nodes, whichever chains hold it.
struct ChainsBuilder {
    // What a chain asks of one rule of the response, worked out once.
    struct Rule {
        std::string_view id;
        const BoundMethod* method = nullptr;  // the first bound method of this id
        std::optional<std::string_view> construct;
        std::optional<std::string_view> composes_onto;
        int rank = 0;
        std::optional<std::size_t> step{};       // its step, once added
        std::optional<std::size_t> bare_node{};  // its node resting on nothing, once added
        // The first nodes of its step that show no gravity, in the order added.
        std::array<std::size_t, 4> nodes{};
        std::size_t node_count = 0;
    };

    // The working lists of one chain, kept from one chain to the next.
    struct Scratch {
        std::vector<Rule*> operators;
        std::vector<Rule*> others;
        std::vector<std::size_t> rests;
        std::vector<std::size_t> leaves;
        std::vector<std::optional<std::string_view>> claimed;
        std::vector<std::size_t> depends_on;
    };

    // A step as an account shows it: its id, numbers and choices, as views of
    // the response's bound methods, in the builder's lists below.
    struct AccountStep {
        std::string_view method_id;
        std::size_t numbers = 0;  // its first in `account_numbers`
        std::size_t number_count = 0;
        std::size_t choices = 0;  // its first in `account_choices`
        std::size_t choice_count = 0;
        bool has_escapes = false;  // a text of it changes in the JSON escape form
    };

    const AnalysisResponse& response;
    CompactChains chains;
    // Steps only as an account shows them, in `account_steps` rather than in
    // the chains: without the preset, the unread names and the sources, which
    // no text shows, and without copying a text.
    bool for_accounts = false;
    std::vector<const BoundMethod*> methods{};  // each step's bound method; none: unbound
    std::vector<AccountStep> account_steps{};
    std::vector<std::pair<std::string_view, double>> account_numbers{};
    std::vector<std::pair<std::string_view, std::string_view>> account_choices{};
    std::vector<Rule> rules{};  // in the order of the bound methods; made on first use
    Scratch scratch{};
};

// The root node of one metric's chain, added to the builder's chains.
std::size_t add_chain_of(ChainsBuilder& builder, const Metric& metric);
// The builder's chains, to be kept: held in lists no longer than they are.
CompactChains finished(ChainsBuilder&& builder);

// Makes chains of compact ones, each node once however many chains it is in.
struct ChainMaker {
    const CompactChains& chains;
    std::vector<std::shared_ptr<const core::ProvenanceChain>> made{};
};

std::shared_ptr<const core::ProvenanceChain> made_chain(ChainMaker& maker, std::size_t node);

// The account of a value (core::describe) whose chain is this node, read from
// the compact chains without making it.
std::string account_of(const CompactChains& chains, std::size_t node, double value,
                       std::string_view unit);

// The chain of one metric of the response: the rule that produced it at the
// root, every other rule it rests on below, each detector carrying the
// operators composed onto it. Stamp and completeness go on every step.
core::ProvenanceChain chain_of(const AnalysisResponse& response, const Metric& metric,
                               const core::RegistryStamp& stamp, bool acquisition_complete);
std::vector<MetricChain> chains_of(const AnalysisResponse& response,
                                   const core::RegistryStamp& stamp, bool acquisition_complete);

// One text per metric key: the account of a value, or what explains its
// absence for the cause `absence_of` decides (the refusal's message, the
// signal's remedy, else what the samples or the arithmetic left). Metric i is
// described with chain i.
std::map<std::string, std::string> descriptions_of(const AnalysisResponse& response,
                                                   std::span<const MetricChain> chains);
std::map<std::string, std::string> accounts_of(const AnalysisResponse& response,
                                               const core::RegistryStamp& stamp,
                                               bool acquisition_complete);
// The texts of `accounts_of` in one buffer, made from one compact graph: the
// metrics whose chains rest on the same rules share one chain, whose text is
// written once, and the text of a step below a root is written once however
// many chains show it.
Descriptions described(const AnalysisResponse& response, const core::RegistryStamp& stamp,
                       bool acquisition_complete, TextForm form = TextForm::plain);
// The same, written into `into`, whose room is kept: a caller describing one
// analysis after another allocates their texts once.
void described(const AnalysisResponse& response, const core::RegistryStamp& stamp,
               bool acquisition_complete, TextForm form, Descriptions& into);

// The refusal of a declined rule the missing value rests on; none for a
// metric that has a value.
std::optional<core::Refusal> refusal_accounting_for(const AnalysisResponse& response,
                                                    const Metric& metric);

// The refusal among a response's (`refusals_of`, in their order) that a
// metric without a value rests on, as `refusal_accounting_for` finds it;
// none if it rests on none.
const core::Refusal* refusal_behind(std::span<const core::Refusal> refusals, const Metric& metric);

// Why a metric has no number, decided here once for every reader: the
// module's value(), the descriptions and a batch's description rows.
enum class AbsenceCause : std::uint8_t {
    refused,          // a rule it rests on declined
    signalled,        // a quality signal that explains an absence qualifies it
    samples,          // the recording holds samples without a number or matching the missing value
    arithmetic,       // none of these, and the working-out gave a value that is not a number
    unexplained,      // none of these: the rule gave no value and nothing says why
};

struct Absence {
    AbsenceCause cause = AbsenceCause::unexplained;
    const core::Refusal* refusal = nullptr;       // set when refused
    const QualitySignal* signal = nullptr;        // set when signalled
};

// The cause of a metric's missing number, first of: the refusal behind it
// (among `refusals`, a response's `refusals_of`), a signal with a remedy that
// qualifies it, the samples, the arithmetic, else nothing. Where a value came
// out as no number on a recording holding samples without one, a signal that
// leaves the numbers it qualifies standing (an onset at its search floor, two
// heights that disagree) explains none: its remedy is for a number that
// stands, and a sample took this one away.
Absence absence_of(const AnalysisResponse& response, std::span<const core::Refusal> refusals,
                   const Metric& metric);

// `metrics_resting_on`, kept to the metrics without a value.
std::vector<std::string> absences_resting_on(std::span<const Metric> metrics,
                                             std::string_view method_id);

}  // namespace chain
}  // namespace tavrolin::analysis
