#include "analysis/chain.hpp"

#include <algorithm>

#include "analysis/derived.hpp"
#include "analysis/document.hpp"
#include "analysis/lent_room.hpp"
#include "analysis/slots/movement_onset.hpp"
#include "core/assert.hpp"
#include "core/json.hpp"
#include "core/reporting.hpp"

namespace tavrolin::analysis::chain {
namespace {

// The first rows of the operator table compose onto takeoff, the rest onto
// movement onset.
constexpr std::size_t TAKEOFF_OPERATOR_ROWS = 5;

std::optional<std::string_view> construct_of(const Binding* row) {
    if (row == nullptr) return std::nullopt;
    return row->construct;
}

// Which rule produced a number when nothing names it: a derived rule over a
// spine detector, a detector over the weighing, anything over conditioning.
int rank_of(const Binding* row) {
    if (row == nullptr || row->is_conditioning()) return 0;
    if (row->is_derived()) return 3;
    return row->construct == "system_weight" ? 1 : 2;
}

// Whether a refusal is of the rule that computed a metric or of one it rests
// on: then it says why the metric has no number.
// An operator that declined (`takeoff.op.crossing_selection`) declined its
// step's rule with it: the operator is named under its rule's family, and a
// metric resting on a rule of that family rests on what the operator refused.
bool accounts_for(const core::Refusal& refusal, const Metric& metric) {
    const auto& ids = metric.rests_on.contributing_method_ids;
    if ((metric.computed_by && *metric.computed_by == refusal.method_id) ||
        std::find(ids.begin(), ids.end(), refusal.method_id) != ids.end()) {
        return true;
    }
    const std::string_view id = refusal.method_id;
    const std::size_t op = id.find(".op.");
    if (op == std::string_view::npos || !refusal.slot) return false;
    const std::string_view family = id.substr(0, op + 1);
    return std::any_of(ids.begin(), ids.end(), [&](std::string_view contributing) {
        return contributing.size() > family.size() &&
               contributing.substr(0, family.size()) == family &&
               contributing.find(".op.") == std::string_view::npos;
    });
}

// The account of a missing number that no refusal and no signal accounts for:
// the input behind a number that came out as none, else the rule that left it
// without one. Never the empty text.
std::string unaccounted_absence(const AnalysisResponse& response, const Metric& metric) {
    if (metric.carried_no_number) {
        const std::size_t bad = response.samples_carrying_no_number;
        if (bad == 0) {
            return std::string(metric.key) +
                   " has no number: the arithmetic behind it gave none from the "
                   "values it rests on";
        }
        return std::string(metric.key) + " has no number: it rests on this recording, where " +
               std::to_string(bad) + (bad == 1 ? " sample carries" : " samples carry") +
               " no number";
    }
    return std::string(metric.computed_by ? *metric.computed_by : "this analysis") +
           " reported no number for " + std::string(metric.key);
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

// The builder's step of a bound method, added the first time it is asked for.
std::size_t step_of(ChainsBuilder& builder, const BoundMethod& method) {
    for (std::size_t i = 0; i < builder.methods.size(); ++i) {
        if (builder.methods[i] == &method) return i;
    }
    if (builder.for_accounts) {
        // Numbers first, then the named choices, each in the order of the
        // pairs, as a full step lists them.
        ChainsBuilder::AccountStep step{method.method_id.view(), builder.account_numbers.size(), 0,
                                        builder.account_choices.size(), 0,
                                        core::has_escapes(method.method_id.view())};
        for (const auto& [name, text] : method.bound_parameters) {
            step.has_escapes = step.has_escapes || core::has_escapes(name.view());
            if (const auto number = method.numeric_values.find(name);
                number != method.numeric_values.end()) {
                builder.account_numbers.emplace_back(name.view(), number->second);
                ++step.number_count;
            } else {
                builder.account_choices.emplace_back(name.view(), text);
                step.has_escapes = step.has_escapes || core::has_escapes(text);
                ++step.choice_count;
            }
        }
        builder.account_steps.push_back(step);
        builder.methods.push_back(&method);
        return builder.account_steps.size() - 1;
    }
    core::Provenance provenance = method.into_provenance({}, false, {});
    builder.chains.steps.push_back(CompactChains::Step{
        provenance.manual_override, std::move(provenance.method_id),
        std::move(provenance.bound_parameters), std::move(provenance.enumerated_choices),
        std::move(provenance.unread_parameters),
        provenance.preset ? std::make_shared<const core::PresetAttribution>(std::move(*provenance.preset))
                          : nullptr,
        provenance.registry_backed, provenance.method_source});
    builder.methods.push_back(&method);
    return builder.chains.steps.size() - 1;
}

// The step of a rule's bound method, found once.
std::size_t step_of(ChainsBuilder& builder, ChainsBuilder::Rule& rule) {
    if (!rule.step) rule.step = step_of(builder, *rule.method);
    return *rule.step;
}

// A step for a number no bound method accounts for.
std::size_t unbound_step_of(ChainsBuilder& builder, std::string_view method_id) {
    if (builder.for_accounts) {
        // The id is a metric's, a kept text.
        ChainsBuilder::AccountStep step{method_id};
        step.has_escapes = core::has_escapes(method_id);
        builder.account_steps.push_back(step);
        builder.methods.push_back(nullptr);
        return builder.account_steps.size() - 1;
    }
    CompactChains::Step step;
    step.method_id = std::string(method_id);
    step.registry_backed = true;
    step.method_source = core::ParameterSource::assumed;
    builder.chains.steps.push_back(std::move(step));
    builder.methods.push_back(nullptr);
    return builder.chains.steps.size() - 1;
}

// The node of a bound method's step resting on these nodes, added the first
// time it is asked for.
std::size_t node_of(ChainsBuilder& builder, ChainsBuilder::Rule& rule,
                    std::span<const std::size_t> depends_on) {
    // A node resting on nothing (an operator's) is asked for by most chains.
    if (depends_on.empty() && rule.bare_node) return *rule.bare_node;
    const std::size_t step = step_of(builder, rule);
    auto& nodes = builder.chains.nodes;
    const auto matches = [&](std::size_t i) {
        return nodes[i].step == step && !nodes[i].gravity &&
               std::equal(nodes[i].depends_on.begin(), nodes[i].depends_on.end(),
                          depends_on.begin(), depends_on.end());
    };
    // Only this function adds a node of a rule's step without a gravity, so
    // while the rule lists all of them, they are the only ones to look at.
    std::size_t found = nodes.size();
    if (rule.node_count < rule.nodes.size()) {
        for (std::size_t i = 0; i < rule.node_count && found == nodes.size(); ++i) {
            if (matches(rule.nodes[i])) found = rule.nodes[i];
        }
    } else {
        found = 0;
        while (found < nodes.size() && !matches(found)) ++found;
    }
    if (found == nodes.size()) {
        nodes.push_back(CompactChains::Node{
            step, std::vector<std::size_t>(depends_on.begin(), depends_on.end()), std::nullopt});
        if (rule.node_count < rule.nodes.size()) rule.nodes[rule.node_count] = found;
        ++rule.node_count;
    }
    if (depends_on.empty()) rule.bare_node = found;
    return found;
}

// The text the descriptions give a metric without a value, for the cause
// `absence_of` decided.
std::string absence_text(const AnalysisResponse& response, const Absence& absence,
                         const Metric& metric) {
    switch (absence.cause) {
        case AbsenceCause::refused: return absence.refusal->message;
        case AbsenceCause::signalled: return absence.signal->remedy;
        case AbsenceCause::samples:
        case AbsenceCause::arithmetic:
        case AbsenceCause::unexplained: break;
    }
    return unaccounted_absence(response, metric);
}

// The unit a valued metric is described in.
std::string_view described_unit(const Metric& metric) {
    const Quantity* quantity = find_quantity(metric.key);
    TAVROLIN_ASSERT(quantity != nullptr && quantity->unit == metric.unit,
                    "a quantity that reported a number declares the unit it reported it in");
    return quantity->unit;
}

std::string description(const AnalysisResponse& response, const Metric& metric,
                        const core::ProvenanceChain& chain) {
    if (!metric.value) {
        const std::vector<core::Refusal> refusals = refusals_of(response);
        return absence_text(response, absence_of(response, refusals, metric), metric);
    }
    return core::describe(*metric.value, described_unit(metric), chain.step, chain);
}

// A node of an account builder's chains seen through the account renderer's
// view, its steps read from the builder's account steps.
struct AccountView {
    const ChainsBuilder& builder;
    const core::RegistryStamp& stamp;  // the builder's chains hold none
    std::size_t node;

    const CompactChains::Node& at() const { return builder.chains.nodes[node]; }
    const ChainsBuilder::AccountStep& step() const { return builder.account_steps[at().step]; }

    std::string_view method_id() const { return step().method_id; }
    std::size_t parameter_count() const { return step().number_count + (at().gravity ? 1 : 0); }
    std::pair<std::string_view, double> parameter(std::size_t i) const {
        const ChainsBuilder::AccountStep& own = step();
        if (i < own.number_count) return builder.account_numbers[own.numbers + i];
        return {GRAVITY_GLOBAL, at().gravity->value};
    }
    std::size_t choice_count() const { return step().choice_count; }
    std::pair<std::string_view, std::string_view> choice(std::size_t i) const {
        return builder.account_choices[step().choices + i];
    }
    const std::optional<std::string>& registry_version() const { return stamp.version; }
    const std::optional<std::string>& registry_declared_version() const {
        return stamp.declared_version;
    }
    const std::optional<std::string>& registry_digest() const { return stamp.digest; }
    std::size_t dependency_count() const { return at().depends_on.size(); }
    AccountView dependency(std::size_t i) const {
        return AccountView{builder, stamp, at().depends_on[i]};
    }
};

// A node of compact chains seen through the account renderer's view: the
// chain the node would make, read without making it.
struct CompactView {
    const CompactChains& chains;
    std::size_t node;

    const CompactChains::Node& at() const { return chains.nodes[node]; }
    const CompactChains::Step& step() const { return chains.steps[at().step]; }

    std::string_view method_id() const { return step().method_id; }
    std::size_t parameter_count() const {
        return step().bound_parameters.size() + (at().gravity ? 1 : 0);
    }
    std::pair<std::string_view, double> parameter(std::size_t i) const {
        const auto& parameters = step().bound_parameters;
        if (i < parameters.size()) return {parameters[i].name, parameters[i].value};
        return {GRAVITY_GLOBAL, at().gravity->value};
    }
    std::size_t choice_count() const { return step().enumerated_choices.size(); }
    std::pair<std::string_view, std::string_view> choice(std::size_t i) const {
        return {step().enumerated_choices[i].name, step().enumerated_choices[i].choice};
    }
    const std::optional<std::string>& registry_version() const { return chains.stamp.version; }
    const std::optional<std::string>& registry_declared_version() const {
        return chains.stamp.declared_version;
    }
    const std::optional<std::string>& registry_digest() const { return chains.stamp.digest; }
    std::size_t dependency_count() const { return at().depends_on.size(); }
    CompactView dependency(std::size_t i) const { return CompactView{chains, at().depends_on[i]}; }
};

// Describes the metrics of one response from one compact graph, writing the
// text of each step once.
struct Describer {
    // A chain already built, and what every metric described by it agrees on.
    struct Root {
        const Metric* metric;  // the first metric described by it
        std::optional<std::string_view> construct;
        bool reads_gravity;
        std::size_t begin;  // its text after the value's line, in the texts written
        std::size_t size;
    };
    // The own lines of a node shown at a depth, in `lines`, and the next
    // depth the same node was shown at.
    struct Lines {
        std::size_t depth;
        std::size_t begin;
        std::size_t size;
        std::size_t next;
    };
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    // The lists and texts a describer works in, kept by each thread from one
    // response to the next, so that their room is allocated once rather than
    // for every analysis. Empty whenever no describer holds them.
    struct Room {
        std::vector<std::size_t> order;
        std::vector<const BoundMethod*> methods;
        std::vector<ChainsBuilder::AccountStep> account_steps;
        std::vector<std::pair<std::string_view, double>> account_numbers;
        std::vector<std::pair<std::string_view, std::string_view>> account_choices;
        std::vector<ChainsBuilder::Rule> rules;
        ChainsBuilder::Scratch scratch;
        std::vector<CompactChains::Node> nodes;
        std::vector<Root> roots;
        std::vector<Lines> own;
        std::vector<std::size_t> first_own;  // by node: its first lines in `own`
        std::string lines;
        std::string rendered;  // the lines of one step before they are escaped
    };

    Describer(const AnalysisResponse& response, const core::RegistryStamp& stamp,
              bool acquisition_complete, TextForm form, Room& room, std::string& texts)
        : builder{response,
                  // The stamp is read from the describer, without a copy.
                  CompactChains{{}, acquisition_complete, {}, std::move(room.nodes)},
                  true,
                  std::move(room.methods),
                  std::move(room.account_steps),
                  std::move(room.account_numbers),
                  std::move(room.account_choices),
                  std::move(room.rules),
                  std::move(room.scratch)},
          stamp(stamp),
          stamp_has_escapes((stamp.version && core::has_escapes(*stamp.version)) ||
                            (stamp.declared_version && core::has_escapes(*stamp.declared_version)) ||
                            (stamp.digest && core::has_escapes(*stamp.digest))),
          form(form),
          room(room),
          texts(texts) {}
    Describer(const Describer&) = delete;
    Describer& operator=(const Describer&) = delete;
    // The builder's lists go back to the room, emptied with their room kept.
    ~Describer() {
        const auto give_back = [](auto& to, auto& from) {
            to = std::move(from);
            to.clear();
        };
        give_back(room.nodes, builder.chains.nodes);
        give_back(room.methods, builder.methods);
        give_back(room.account_steps, builder.account_steps);
        give_back(room.account_numbers, builder.account_numbers);
        give_back(room.account_choices, builder.account_choices);
        give_back(room.rules, builder.rules);
        room.scratch = std::move(builder.scratch);
        room.order.clear();
        room.roots.clear();
        room.own.clear();
        room.first_own.clear();
        room.lines.clear();
        room.rendered.clear();
    }

    ChainsBuilder builder;
    const core::RegistryStamp& stamp;
    bool stamp_has_escapes = false;  // a text of the registry line changes in the escape form
    TextForm form = TextForm::plain;
    Room& room;
    std::string& texts;

    // Appends a text to `to` in the descriptions' form.
    void append(std::string& to, std::string_view text) const {
        if (form == TextForm::json_escaped) {
            core::append_escaped(to, text);
        } else {
            to += text;
        }
    }

    // Appends to the texts the lines of a node at a depth and of every node
    // below it, each node's own lines rendered the first time they are shown.
    void append_tree(std::size_t node, std::size_t depth) {
        const CompactChains::Node& at = builder.chains.nodes[node];
        std::vector<std::size_t>& first_own = room.first_own;
        std::vector<Lines>& own = room.own;
        std::string& lines = room.lines;
        if (first_own.size() < builder.chains.nodes.size()) {
            first_own.resize(builder.chains.nodes.size(), NONE);
        }
        std::size_t* link = &first_own[node];
        while (*link != NONE && own[*link].depth != depth) link = &own[*link].next;
        std::string_view text;
        if (*link != NONE) {
            text = std::string_view(lines).substr(own[*link].begin, own[*link].size);
        } else {
            const std::size_t begin = lines.size();
            const AccountView view{builder, stamp, node};
            if (form == TextForm::plain ||
                (!view.step().has_escapes && (depth != 0 || !stamp_has_escapes))) {
                // Only the line feeds the renderer puts between lines change
                // in the escape form: written escaped, the rest as it stands.
                const std::string_view feed = form == TextForm::plain ? "\n" : "\\n";
                auto next_line = [&]() -> std::string& {
                    lines += feed;
                    return lines;
                };
                core::reporting::render_own_lines(view, depth, next_line);
            } else {
                std::string& rendered = room.rendered;
                rendered.clear();
                auto next_line = [&]() -> std::string& {
                    rendered += '\n';
                    return rendered;
                };
                core::reporting::render_own_lines(view, depth, next_line);
                append(lines, rendered);
            }
            *link = own.size();
            own.push_back(Lines{depth, begin, lines.size() - begin, NONE});
            text = std::string_view(lines).substr(begin);
        }
        texts += text;
        for (const std::size_t below : at.depends_on) append_tree(below, depth + 1);
    }

    // Appends to the texts the chain of a valued metric, built and written
    // the first time a metric whose chain rests on the same rules asks for
    // it, and copied from that first text afterwards.
    void append_root(const Metric& metric, std::optional<std::string_view> construct) {
        const auto& globals = metric.rests_on.globals_read;
        const bool reads_gravity =
            std::find(globals.begin(), globals.end(), GRAVITY_GLOBAL) != globals.end();
        std::vector<Root>& roots = room.roots;
        for (const Root& root : roots) {
            const Metric& other = *root.metric;
            if (root.reads_gravity == reads_gravity && other.computed_by == metric.computed_by &&
                (metric.computed_by || root.construct == construct) &&
                other.rests_on.contributing_method_ids == metric.rests_on.contributing_method_ids) {
                texts.append(texts, root.begin, root.size);
                return;
            }
        }
        const std::size_t node = add_chain_of(builder, metric);
        const std::size_t begin = texts.size();
        append_tree(node, 0);
        if (!builder.chains.acquisition_complete) {
            // Most roots end with it: its escaped form is made once.
            static const std::string escaped_incomplete = [] {
                std::string text;
                core::append_escaped(text, core::reporting::INCOMPLETE_ACQUISITION_LINE);
                return text;
            }();
            if (form == TextForm::json_escaped) {
                texts += escaped_incomplete;
            } else {
                texts += core::reporting::INCOMPLETE_ACQUISITION_LINE;
            }
        }
        roots.push_back(Root{&metric, construct, reads_gravity, begin, texts.size() - begin});
    }
};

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

std::size_t add_chain_of(ChainsBuilder& builder, const Metric& metric) {
    const AnalysisResponse& response = builder.response;
    using Rule = ChainsBuilder::Rule;
    if (builder.rules.empty()) {
        // A step for each bound method and one to spare for a number none
        // accounts for, so that steps are not moved as they are added.
        const std::size_t steps = response.bound_methods.size() + 1;
        if (builder.for_accounts) {
            std::size_t pairs = 0;
            for (const BoundMethod& method : response.bound_methods) {
                pairs += method.bound_parameters.size();
            }
            builder.account_steps.reserve(builder.account_steps.size() + steps);
            builder.account_numbers.reserve(builder.account_numbers.size() + pairs);
            builder.account_choices.reserve(builder.account_choices.size() + pairs);
        } else {
            builder.chains.steps.reserve(builder.chains.steps.size() + steps);
        }
        builder.methods.reserve(builder.methods.size() + steps);
        builder.rules.reserve(response.bound_methods.size());
        for (const BoundMethod& method : response.bound_methods) {
            const Binding* row = binding_for(method.method_id);
            builder.rules.push_back(Rule{interned(method.method_id), &method, construct_of(row),
                                         composes_onto(method.method_id), rank_of(row)});
        }
    }
    // Ids of one analysis share long prefixes ("onset.op."), which halving
    // compares again and again. The rules' ids are kept texts, as a metric's
    // are, so a pass finds most by address; a pass over the texts finds the
    // rest. Either pass finds the first bound method of an id, the one its
    // chains show: the rules are in the order of the bound methods.
    const auto rule_of = [&](std::string_view id) -> Rule* {
        for (Rule& rule : builder.rules) {
            if (same_view(rule.id, id)) return &rule;
        }
        for (Rule& rule : builder.rules) {
            if (rule.id == id) return &rule;
        }
        return nullptr;
    };

    // The lists below are the builder's, kept between metrics so that a chain
    // allocates nothing but the nodes it adds.
    ChainsBuilder::Scratch& scratch = builder.scratch;
    std::vector<Rule*>& operators = scratch.operators;
    std::vector<Rule*>& others = scratch.others;
    operators.clear();
    others.clear();
    for (const std::string_view id : metric.rests_on.contributing_method_ids) {
        Rule* rule = rule_of(id);
        if (rule == nullptr) continue;
        (rule->composes_onto ? operators : others).push_back(rule);
    }

    Rule* producer = nullptr;
    if (!metric.computed_by) {
        const Quantity* quantity = find_quantity(metric.key);
        if (quantity != nullptr && quantity->construct) {
            for (Rule* other : others) {
                if (other->construct == quantity->construct) {
                    producer = other;
                    break;
                }
            }
        } else {
            for (Rule* other : others) {
                if (producer == nullptr || other->rank >= producer->rank) producer = other;
            }
        }
        if (producer != nullptr) others.erase(std::find(others.begin(), others.end(), producer));
    }

    // Appends the nodes of the operators composed onto a construct.
    const auto add_leaves_onto = [&](std::optional<std::string_view> construct,
                                     std::vector<std::size_t>& leaves) {
        for (Rule* op : operators) {
            if (construct && op->composes_onto == construct) {
                leaves.push_back(node_of(builder, *op, {}));
            }
        }
    };

    std::vector<std::size_t>& rests = scratch.rests;
    std::vector<std::size_t>& leaves = scratch.leaves;
    std::vector<std::optional<std::string_view>>& claimed = scratch.claimed;
    rests.clear();
    claimed.clear();
    for (Rule* other : others) {
        leaves.clear();
        add_leaves_onto(other->construct, leaves);
        rests.push_back(node_of(builder, *other, leaves));
        claimed.push_back(other->construct);
    }
    if (producer != nullptr) claimed.push_back(producer->construct);
    for (Rule* op : operators) {
        if (std::find(claimed.begin(), claimed.end(), op->composes_onto) == claimed.end()) {
            rests.push_back(node_of(builder, *op, {}));
        }
    }

    // The root: the producer resting on its operators and the rests, the
    // method that computed the number, or a step no bound method accounts for.
    Rule* root = nullptr;
    std::string_view unbound_id;
    std::vector<std::size_t>& depends_on = scratch.depends_on;
    depends_on.clear();
    const BoundMethod* computed = nullptr;
    if (!metric.computed_by) {
        if (producer != nullptr) {
            root = producer;
            add_leaves_onto(producer->construct, depends_on);
        }
        depends_on.insert(depends_on.end(), rests.begin(), rests.end());
    } else {
        root = rule_of(*metric.computed_by);
        computed = root != nullptr ? root->method : nullptr;
        unbound_id = *metric.computed_by;
        depends_on.insert(depends_on.end(), rests.begin(), rests.end());
    }

    // The gravity a value read is shown on the step that produced it: the
    // method's own `gravity` when it bound one, else the analysis's.
    std::optional<CompactChains::Node::Gravity> gravity;
    const auto& globals = metric.rests_on.globals_read;
    if (std::find(globals.begin(), globals.end(), GRAVITY_GLOBAL) != globals.end()) {
        if (computed != nullptr) {
            if (const auto value = computed->numeric_values.find("gravity");
                value != computed->numeric_values.end()) {
                const auto source = computed->parameter_sources.find("gravity");
                gravity = CompactChains::Node::Gravity{
                    value->second, source == computed->parameter_sources.end()
                                       ? core::ParameterSource::assumed
                                       : source->second};
            }
        }
        if (!gravity) {
            for (const BoundGlobal& global : response.bound_globals) {
                if (global.name != GRAVITY_GLOBAL) continue;
                gravity = CompactChains::Node::Gravity{global.value, global.source};
                break;
            }
        }
    }

    if (root != nullptr && !gravity) return node_of(builder, *root, depends_on);
    const std::size_t step =
        root != nullptr ? step_of(builder, *root) : unbound_step_of(builder, unbound_id);
    builder.chains.nodes.push_back(CompactChains::Node{
        step, std::vector<std::size_t>(depends_on.begin(), depends_on.end()), std::move(gravity)});
    return builder.chains.nodes.size() - 1;
}

CompactChains finished(ChainsBuilder&& builder) {
    CompactChains chains = std::move(builder.chains);
    chains.steps.shrink_to_fit();
    chains.nodes.shrink_to_fit();
    return chains;
}

std::shared_ptr<const core::ProvenanceChain> made_chain(ChainMaker& maker, std::size_t node) {
    const CompactChains& chains = maker.chains;
    if (maker.made.size() < chains.nodes.size()) maker.made.resize(chains.nodes.size());
    if (maker.made[node]) return maker.made[node];
    const CompactChains::Node& at = chains.nodes[node];
    const CompactChains::Step& step = chains.steps[at.step];

    core::SharedList<core::ProvenanceChain> depends_on;
    depends_on.reserve(at.depends_on.size());
    for (const std::size_t below : at.depends_on) depends_on.push_back(made_chain(maker, below));

    core::Provenance provenance;
    provenance.manual_override = step.manual_override;
    provenance.method_id = step.method_id;
    provenance.bound_parameters.reserve(step.bound_parameters.size() + (at.gravity ? 1 : 0));
    provenance.bound_parameters = step.bound_parameters;
    if (at.gravity) {
        provenance.bound_parameters.push_back(
            core::ParameterRecord{std::string(GRAVITY_GLOBAL), at.gravity->value, at.gravity->source});
    }
    provenance.enumerated_choices = step.enumerated_choices;
    provenance.upstream = upstream_of(depends_on);
    provenance.unread_parameters = step.unread_parameters;
    provenance.registry_version = chains.stamp.version;
    provenance.registry_digest = chains.stamp.digest;
    if (step.preset) provenance.preset = *step.preset;
    provenance.registry_declared_version = chains.stamp.declared_version;
    provenance.acquisition_complete = chains.acquisition_complete;
    provenance.registry_backed = step.registry_backed;
    provenance.method_source = step.method_source;

    std::vector<std::pair<std::string, std::string>> choices;
    choices.reserve(step.enumerated_choices.size());
    for (const core::ChoiceRecord& choice : step.enumerated_choices) {
        choices.emplace_back(choice.name, choice.choice);
    }
    maker.made[node] = std::make_shared<const core::ProvenanceChain>(core::ProvenanceChain{
        std::move(provenance), std::move(choices), std::move(depends_on)});
    return maker.made[node];
}

std::string account_of(const CompactChains& chains, std::size_t node, double value,
                       std::string_view unit) {
    return core::reporting::account(value, unit, chains.acquisition_complete,
                                    CompactView{chains, node});
}

core::ProvenanceChain chain_of(const AnalysisResponse& response, const Metric& metric,
                               const core::RegistryStamp& stamp, bool acquisition_complete) {
    ChainsBuilder builder{response, CompactChains{stamp, acquisition_complete, {}, {}}};
    const std::size_t root = add_chain_of(builder, metric);
    ChainMaker maker{builder.chains};
    return *made_chain(maker, root);
}

std::vector<MetricChain> chains_of(const AnalysisResponse& response,
                                   const core::RegistryStamp& stamp, bool acquisition_complete) {
    ChainsBuilder builder{response, CompactChains{stamp, acquisition_complete, {}, {}}};
    std::vector<std::size_t> roots;
    roots.reserve(response.metrics.size());
    for (const Metric& metric : response.metrics) roots.push_back(add_chain_of(builder, metric));
    ChainMaker maker{builder.chains};
    std::vector<MetricChain> chains;
    chains.reserve(response.metrics.size());
    for (std::size_t i = 0; i < roots.size(); ++i) {
        chains.push_back(
            MetricChain{*made_chain(maker, roots[i]), std::string(response.metrics[i].key)});
    }
    return chains;
}

std::map<std::string, std::string> descriptions_of(const AnalysisResponse& response,
                                                   std::span<const MetricChain> chains) {
    std::map<std::string, std::string> descriptions;
    const std::size_t count = std::min(response.metrics.size(), chains.size());
    for (std::size_t i = 0; i < count; ++i) {
        const Metric& metric = response.metrics[i];
        descriptions.insert_or_assign(std::string(metric.key),
                                      description(response, metric, chains[i].chain));
    }
    return descriptions;
}

std::map<std::string, std::string> accounts_of(const AnalysisResponse& response,
                                               const core::RegistryStamp& stamp,
                                               bool acquisition_complete) {
    const Descriptions made = described(response, stamp, acquisition_complete);
    std::map<std::string, std::string> descriptions;
    for (const Descriptions::Entry& entry : made.entries) {
        descriptions.emplace_hint(descriptions.end(), entry.key, made.text(entry));
    }
    return descriptions;
}

Descriptions described(const AnalysisResponse& response, const core::RegistryStamp& stamp,
                       bool acquisition_complete, TextForm form) {
    Descriptions descriptions;
    described(response, stamp, acquisition_complete, form, descriptions);
    return descriptions;
}

void described(const AnalysisResponse& response, const core::RegistryStamp& stamp,
               bool acquisition_complete, TextForm form, Descriptions& into) {
    into.texts.clear();
    into.entries.clear();
    into.form = form;
    LentRoom<Describer::Room> lent;
    Describer::Room& room = lent.room();
    const std::vector<Metric>& metrics = response.metrics;
    // Each key once, in byte order, described by the last metric that reports it.
    std::vector<std::size_t>& order = room.order;
    order.resize(metrics.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return metrics[a].key < metrics[b].key;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (kept > 0 && metrics[order[kept - 1]].key == metrics[order[i]].key) --kept;
        order[kept++] = order[i];
    }
    order.resize(kept);

    // Only a number is described by its chain; an absence by what explains it.
    Describer describer(response, stamp, acquisition_complete, form, room, into.texts);
    std::optional<std::vector<core::Refusal>> refusals;
    into.entries.reserve(order.size());
    for (const std::size_t i : order) {
        const Metric& metric = metrics[i];
        const std::size_t begin = into.texts.size();
        if (metric.value) {
            const Quantity* quantity = find_quantity(metric.key);
            TAVROLIN_ASSERT(quantity != nullptr && quantity->unit == metric.unit,
                            "a quantity that reported a number declares the unit it reported it in");
            // A number's text needs no escape.
            core::append_message_number(into.texts, *metric.value);
            into.texts += ' ';
            describer.append(into.texts, quantity->unit);
            describer.append_root(metric, quantity->construct);
        } else {
            if (!refusals) refusals = refusals_of(response);
            describer.append(into.texts,
                             absence_text(response, absence_of(response, *refusals, metric), metric));
        }
        into.entries.push_back(Descriptions::Entry{metric.key, begin, into.texts.size() - begin});
    }
}

const core::Refusal* refusal_behind(std::span<const core::Refusal> refusals, const Metric& metric) {
    for (const core::Refusal& refusal : refusals) {
        if (accounts_for(refusal, metric)) return &refusal;
    }
    return nullptr;
}

Absence absence_of(const AnalysisResponse& response, std::span<const core::Refusal> refusals,
                   const Metric& metric) {
    if (const core::Refusal* refusal = refusal_behind(refusals, metric)) {
        return Absence{AbsenceCause::refused, refusal, nullptr};
    }
    // A signal whose remedy is for a number it leaves standing says nothing of
    // one a sample without a number took away: a value that came out as no
    // number on a recording holding such samples. Anywhere else its remedy is
    // the reader's next step all the same.
    const bool samples_missing =
        response.samples_carrying_no_number + response.samples_matching_the_convention > 0;
    const bool taken_by_a_sample = samples_missing && metric.carried_no_number;
    for (const QualitySignal& signal : response.signals) {
        if (signal.remedy.empty()) continue;
        if (taken_by_a_sample && !quality::explains_an_absence(signal.status)) continue;
        const auto& keys = signal.qualifies;
        if (std::find(keys.begin(), keys.end(), metric.key) != keys.end()) {
            return Absence{AbsenceCause::signalled, nullptr, &signal};
        }
    }
    if (samples_missing) return Absence{AbsenceCause::samples, nullptr, nullptr};
    if (metric.carried_no_number) return Absence{AbsenceCause::arithmetic, nullptr, nullptr};
    return Absence{AbsenceCause::unexplained, nullptr, nullptr};
}

std::optional<core::Refusal> refusal_accounting_for(const AnalysisResponse& response,
                                                    const Metric& metric) {
    if (metric.value) return std::nullopt;
    for (const DeclinedRule& rule : response.refusals) {
        core::Refusal refusal = refusal_from_rule(rule);
        if (accounts_for(refusal, metric)) return refusal;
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
