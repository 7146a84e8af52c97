#include "batch/engine.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "analysis/capability.hpp"
#include "analysis/chain.hpp"
#include "analysis/document.hpp"
#include "analysis/names_read.hpp"
#include "analysis/pipeline.hpp"
#include "batch/derive.hpp"
#include "batch/fingerprint.hpp"
#include "core/assert.hpp"
#include "core/number_text.hpp"
#include "core/read.hpp"
#include "core/reporting.hpp"
#include "core/version.hpp"
#include "registry/registry.hpp"

namespace tavrolin::batch {

BatchRequest BatchRequest::resolving(BatchRequest request, const std::vector<std::string>& names) {
    request.resolved.insert(names.begin(), names.end());
    return request;
}

BatchRequest BatchRequest::describing(BatchRequest request, core::Acquisition block) {
    request.capture = core::Capture{std::move(block), std::nullopt};
    return request;
}

std::string Coverage::line() const {
    auto n = [](Count count) { return std::to_string(count); };
    return "files " + n(files_found + files_without_declared_suffix) + ", " + n(files_found) +
           " carrying a declared trial suffix and " + n(files_without_declared_suffix) + " not, " +
           n(trial_count) + " of " + n(files_found) + " named, results " + n(result_count) +
           " of " + n(trial_count) + " trials, computed " + n(computed_count) + " of " +
           n(trial_count) + ", refused " + n(refusal_count) + " of " + n(trial_count) +
           ", excluded " + n(trials_excluded) + " of " + n(computed_count) +
           ", a refusal code on " + n(refusal_coded_count) + " of " + n(result_count);
}

std::vector<std::string> BatchResult::population() const {
    std::set<std::string> removed;
    for (const PopulationExclusion& exclusion : exclusions) {
        if (exclusion.applied) removed.insert(exclusion.trial_id);
    }
    std::vector<std::string> ids;
    for (const ResultRow& row : results) {
        if (!row.provenance_id.empty() && removed.count(row.trial_id) == 0) ids.push_back(row.trial_id);
    }
    return ids;
}

}  // namespace tavrolin::batch

namespace tavrolin::batch::engine {

namespace engine_cpp {
namespace {

const std::vector<std::string>& spine_path() {
    static const std::vector<std::string> path{"system_weight", "movement_onset", "takeoff"};
    return path;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    return join(parts, separator);
}

template <typename Record>
std::string messages_of(const std::vector<Record>& records) {
    std::vector<std::string> texts;
    for (const Record& record : records) texts.push_back(record.message());
    return join(texts, "; ");
}

// The first name stated for a rule, parameters before options, that the rule
// does not read. A run has no place to tell each trial's unread names, and
// every trial would repeat the same one, so the run is refused instead.
// `method_id` is the rule that will run: the one the choice names, or the
// default the run falls back on when it names none.
std::optional<core::Refusal> stated_but_not_read(const registry::Registry& registry,
                                                 std::string_view method_id,
                                                 const analysis::MethodChoice& choice) {
    if (choice.parameters.empty() && choice.options.empty()) return std::nullopt;
    const auto names = analysis::capability::names_a_rule_reads(registry, method_id);
    if (!names) return std::nullopt;
    const auto not_read = [&](const std::string& name) {
        return !std::binary_search(names->begin(), names->end(), name);
    };
    for (const auto& [name, value] : choice.parameters) {
        if (not_read(name)) return core::Refusal::unknown_parameter(method_id, name, *names);
    }
    for (const auto& [name, text] : choice.options) {
        if (not_read(name)) return core::Refusal::unknown_parameter(method_id, name, *names);
    }
    return std::nullopt;
}

// Only the constructs of the path can be declared resolved: any other name
// would silence nothing, and a misspelt one would leave the decision it meant
// open under a refusal that never mentions it.
std::optional<std::string> resolved_off_the_path(const std::set<std::string>& resolved) {
    std::vector<std::string> strangers;
    for (const std::string& name : resolved) {
        if (std::find(spine_path().begin(), spine_path().end(), name) == spine_path().end()) {
            strangers.push_back(name);
        }
    }
    if (strangers.empty()) return std::nullopt;
    return std::to_string(strangers.size()) + " of " + std::to_string(resolved.size()) +
           " names in resolved " + (strangers.size() == 1 ? "is" : "are") +
           " not a construct on this path: " + joined(strangers, ", ") +
           "; resolved takes " + joined(spine_path(), ", ");
}

std::optional<RunRefusal> admission(const identity::TrialSet& trials, const BatchRequest& batch,
                                    const registry::Registry& registry) {
    const analysis::AnalysisRequest& request = batch.request;
    for (const auto& [construct, choice] : request.derived) {
        if (auto refusal = derive::accepts(construct, choice.method_id)) {
            return RunRefusal{refusal->message, {}, {}, refusal->code};
        }
    }
    std::vector<std::pair<std::string_view, const analysis::MethodChoice*>> stated{
        {request.weighing.method_id, &request.weighing},
        {request.onset.method_id, &request.onset},
        {request.takeoff.method_id, &request.takeoff}};
    for (const auto& [construct, choice] : request.conditioning) {
        stated.emplace_back(choice.method_id.empty() ? analysis::NO_CONDITIONING
                                                     : std::string_view(choice.method_id),
                            &choice);
    }
    for (const auto& [construct, choice] : request.derived) {
        stated.emplace_back(choice.method_id, &choice);
    }
    for (const auto& [method_id, choice] : stated) {
        if (auto refusal = stated_but_not_read(registry, method_id, *choice)) {
            return RunRefusal{refusal->message, {}, {}, refusal->code};
        }
    }
    // Every trial would refuse an option text off its rule's list alike, with
    // this very sentence, so the run is refused before any trial is read.
    if (auto refusal = analysis::option_text_not_taken(request)) {
        return RunRefusal{refusal->message, {}, {}, refusal->code};
    }
    if (auto message = resolved_off_the_path(batch.resolved)) {
        return RunRefusal{std::move(*message), {}, {}, core::RefusalCode::value_not_accepted};
    }
    auto open = decisions::unresolved(registry, spine_path(), batch.resolved);
    if (!open.empty()) {
        std::string message = std::to_string(open.size()) + " of " +
                              std::to_string(spine_path().size()) +
                              " choices on this path are still to be made: " + messages_of(open);
        return RunRefusal{std::move(message), std::move(open), {}, core::RefusalCode::decision_not_made};
    }
    const std::vector<decisions::PathEntry> path{
        {"system_weight", request.weighing.method_id, request.weighing.parameters},
        {"movement_onset", request.onset.method_id, request.onset.parameters},
        {"takeoff", request.takeoff.method_id, request.takeoff.parameters}};
    auto values = decisions::unresolved_values(registry, path);
    if (!values.empty()) {
        std::string message = std::to_string(values.size()) + " of " +
                              std::to_string(decisions::values_forcing_a_choice(registry, path)) +
                              " values on this path are published more than one way and were not named: " +
                              messages_of(values);
        return RunRefusal{std::move(message), {}, std::move(values), core::RefusalCode::decision_not_made};
    }
    if (!batch.body_mass_kilograms_by_subject.empty()) {
        const std::set<std::string> present = subjects_present(trials);
        std::vector<std::string> strangers;
        for (const auto& [subject, mass] : batch.body_mass_kilograms_by_subject) {
            if (!present.contains(subject)) strangers.push_back(subject);
        }
        if (!strangers.empty()) {
            const std::string second =
                present.empty() ? std::string("it names no athlete, so --pattern gives it one")
                                : "it holds " + joined({present.begin(), present.end()}, ", ");
            return RunRefusal{std::to_string(strangers.size()) + " of " +
                                  std::to_string(batch.body_mass_kilograms_by_subject.size()) +
                                  " masses name an athlete not in this folder: " +
                                  joined(strangers, ", ") + "\n  " + second,
                              {},
                              {},
                              core::RefusalCode::value_not_accepted};
        }
        std::vector<std::string> massless;
        for (const std::string& subject : present) {
            if (!batch.body_mass_kilograms_by_subject.contains(subject)) massless.push_back(subject);
        }
        if (!massless.empty()) {
            return RunRefusal{std::to_string(massless.size()) + " of " + std::to_string(present.size()) +
                                  " subjects in this folder have no mass: " + joined(massless, ", "),
                              {},
                              {},
                              core::RefusalCode::required_parameter_unstated};
        }
    }
    return std::nullopt;
}

struct ReadErrorCode {
    core::RefusalCode operator()(const core::ReadColumnOutOfRange&) const {
        return core::RefusalCode::column_not_found;
    }
    core::RefusalCode operator()(const core::ReadNotANumber&) const {
        return core::RefusalCode::parameter_not_finite;
    }
    core::RefusalCode operator()(const core::ReadNoDataRows&) const {
        return core::RefusalCode::column_not_found;
    }
    core::RefusalCode operator()(const core::ReadIo&) const { return core::RefusalCode::file_not_read; }
    core::RefusalCode operator()(const core::ReadTrial& trial) const {
        return std::visit(
            [](const auto& error) {
                using E = std::decay_t<decltype(error)>;
                if constexpr (std::is_same_v<E, core::TrialNonPositiveRate>) {
                    return core::RefusalCode::value_not_accepted;
                } else if constexpr (std::is_same_v<E, core::TrialNoCrossing>) {
                    return core::RefusalCode::no_crossing;
                } else if constexpr (std::is_same_v<E, core::TrialCollapsedBand>) {
                    return core::RefusalCode::collapsed_band;
                } else {
                    return core::RefusalCode::trace_too_short;
                }
            },
            trial.error);
    }
};

// How a provenance row shows its value: the bound method's own text for a
// number it bound (when it bound this very number), else the number's text.
struct RowValue {
    const std::string* text = nullptr;
    double number = 0.0;
    const analysis::BoundText* shown = nullptr;  // a bound method's own text
};

// The bound method whose texts a step's rows show: the first of its id.
const analysis::BoundMethod* shown_method(const analysis::AnalysisResponse& response,
                                          std::string_view method_id) {
    for (const analysis::BoundMethod& method : response.bound_methods) {
        if (method.method_id == method_id) return &method;
    }
    return nullptr;
}

// The bound method's own text for `name` when it bound this very number.
const analysis::BoundText* shown_text(const analysis::BoundMethod* bound, const std::string& name,
                                       double value) {
    if (bound == nullptr) return nullptr;
    const auto number = bound->numeric_values.find(name);
    if (number == bound->numeric_values.end() || number->second != value) return nullptr;
    for (const auto& [bound_name, shown] : bound->bound_parameters) {
        if (bound_name == name) return &shown;
    }
    return nullptr;
}

// Visits the rows of one step, then depth first those of every step it rests
// on, as `visit(depth, method_id, parameter, value, source)`. A step that
// records nothing gives one row with an empty parameter, value and source.
// What the rows read here, KnownPaths' key holds.
template <class Visit>
void visit_rows(const core::ProvenanceChain& step, const analysis::AnalysisResponse& response,
                Count depth, Visit& visit) {
    static const std::string nothing;
    const std::string& method_id = step.step.method_id;
    const analysis::BoundMethod* bound = shown_method(response, method_id);
    const auto& parameters = step.step.bound_parameters;
    const auto& choices = step.step.enumerated_choices;
    for (const core::ParameterRecord& record : parameters) {
        const RowValue value{nullptr, record.value, shown_text(bound, record.name, record.value)};
        visit(depth, method_id, record.name, value, std::optional(record.source));
    }
    for (const core::ChoiceRecord& record : choices) {
        visit(depth, method_id, record.name, RowValue{&record.choice}, std::optional(record.source));
    }
    // The chain's own choices that no record above named, each once.
    for (std::size_t i = 0; i < step.choices.size(); ++i) {
        const auto& [name, text] = step.choices[i];
        const auto named = [&](const auto& record) { return record.name == name; };
        const bool known =
            std::any_of(parameters.begin(), parameters.end(), named) ||
            std::any_of(choices.begin(), choices.end(), named) ||
            std::any_of(step.choices.begin(), step.choices.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const auto& earlier) { return earlier.first == name; });
        if (!known) {
            visit(depth, method_id, name, RowValue{&text},
                  std::optional(core::ParameterSource::assumed));
        }
    }
    if (parameters.empty() && choices.empty() && step.choices.empty()) {
        visit(depth, method_id, nothing, RowValue{&nothing}, std::optional<core::ParameterSource>());
    }
    for (const core::ProvenanceChain& below : step.depends_on) {
        visit_rows(below, response, depth + 1, visit);
    }
}

// Texts held once for every row that shows them: an account's lines after
// its first, which repeat for every trial on one path.
struct HeldTexts {
    std::unordered_map<std::string_view, std::shared_ptr<const std::string>> held;

    SharedText held_text(std::string text) {
        const std::size_t line_end = text.find('\n');
        if (line_end == std::string::npos) return SharedText(std::move(text));
        const std::string_view rest = std::string_view(text).substr(line_end);
        auto found = held.find(rest);
        if (found == held.end()) {
            auto shared = std::make_shared<const std::string>(rest);
            found = held.emplace(std::string_view(*shared), shared).first;
        }
        // A copy of the first line, not the text cut short: that would keep
        // the whole text's room.
        return SharedText(text.substr(0, line_end), found->second);
    }
};

// The first line of a value's account: the value and its unit.
std::string value_line(double value, std::string_view unit) {
    std::string line;
    core::append_message_number(line, value);
    line += ' ';
    line += unit;
    return line;
}

// What every trial on one path shows alike: its provenance id and, for each
// quantity in byte order, what its description takes from the path.
struct Path {
    struct Described {
        std::string quantity;
        std::size_t valued_by = 0;     // the metric whose value the row carries: its key's first
        std::size_t described_by = 0;  // the metric whose account the row shows: its key's last
        std::string method_id;         // the rule at the root of the first metric's chain
        // The account after its first line, when the described metric has a value.
        std::shared_ptr<const std::string> rest;
    };
    std::string provenance_id;
    std::vector<Described> described;
};

// Paths by what they are made of: a trial whose compact chains equal an
// earlier trial's takes that trial's path without making its chains, writing
// its rows or rendering its accounts again. The key holds everything the rows
// and the accounts after their first lines read that may differ from one
// trial of the run to the next (each step's method, bound numbers with their
// texts, choices; each node's step, whether it shows gravity, and nodes
// below; each metric's key, unit, whether it has a value, and its root), so
// equal keys mean equal rows and accounts. A number is held beside its text:
// a text of four decimals stands for numbers one sample apart, which the
// account shows apart. A debug build makes the path again on every hit and
// compares.
//
// Not held, as no trial of a run varies them while the step, name and value
// stay: each value's source, which is the request's and the registry's (the
// same for every trial) or fixed where a rule records what it measured; and
// the gravity a node shows, with its source and text, which the request
// states or assumes once for the run.
struct KnownPaths {
    std::unordered_map<std::string, Path> paths;
    std::string key;

    void put(std::string_view text) {
        put_count(text.size());
        key.append(text);
    }
    void put_count(std::size_t count) { key.append(reinterpret_cast<const char*>(&count), sizeof count); }
    void put_number(double number) { key.append(reinterpret_cast<const char*>(&number), sizeof number); }
    void put_shown(const analysis::BoundText* text) {
        if (text == nullptr) {
            key.push_back('n');
        } else {
            key.push_back('t');
            put(*text);
        }
    }

    void key_of(const analysis::AnalysisResponse& response,
                const analysis::chain::CompactChains& chains, const std::vector<std::size_t>& roots) {
        key.clear();
        for (const analysis::chain::CompactChains::Step& step : chains.steps) {
            const analysis::BoundMethod* bound = shown_method(response, step.method_id);
            key.push_back('s');
            put(step.method_id);
            put_count(step.bound_parameters.size());
            for (const core::ParameterRecord& record : step.bound_parameters) {
                put(record.name);
                put_number(record.value);
                put_shown(shown_text(bound, record.name, record.value));
            }
            put_count(step.enumerated_choices.size());
            for (const core::ChoiceRecord& record : step.enumerated_choices) {
                put(record.name);
                put(record.choice);
            }
        }
        for (const analysis::chain::CompactChains::Node& node : chains.nodes) {
            key.push_back('n');
            put_count(node.step);
            key.push_back(node.gravity ? 'g' : '-');
            put_count(node.depends_on.size());
            for (const std::size_t below : node.depends_on) put_count(below);
        }
        for (std::size_t i = 0; i < response.metrics.size(); ++i) {
            const analysis::Metric& metric = response.metrics[i];
            key.push_back(metric.value ? 'v' : 'a');
            put(metric.key);
            put(metric.unit);
            put_count(roots[i]);
        }
    }

    // The trial's path; the rows of a path met for the first time are stored
    // under its id, unless another path stored the same rows before.
    const Path& path_of(const analysis::AnalysisResponse& response,
                        const analysis::chain::CompactChains& chains,
                        const std::vector<std::size_t>& roots,
                        std::map<std::string, std::vector<ProvenanceRow>>& stored, HeldTexts& accounts) {
        key_of(response, chains, roots);
        if (const auto known = paths.find(key); known != paths.end()) {
            if constexpr (core::RECHECK_MEMO_HITS) recheck(known->second, response, chains, roots, stored);
            return known->second;
        }
        std::vector<ProvenanceRow> rows;
        Path path = made_path(response, chains, roots, rows, accounts);
        if (!stored.contains(path.provenance_id)) {
            for (ProvenanceRow& row : rows) row.provenance_id = path.provenance_id;
            stored.emplace(path.provenance_id, std::move(rows));
        }
        return paths.emplace(key, std::move(path)).first->second;
    }

    // The path of a trial made from its chains alone, its rows left in `rows`.
    static Path made_path(const analysis::AnalysisResponse& response,
                          const analysis::chain::CompactChains& chains,
                          const std::vector<std::size_t>& roots, std::vector<ProvenanceRow>& rows,
                          HeldTexts& accounts) {
        analysis::chain::ChainMaker maker{chains};
        Path path;
        for (std::size_t i = 0; i < response.metrics.size(); ++i) {
            const analysis::Metric& metric = response.metrics[i];
            if (metric.value) rows_for_step(*analysis::chain::made_chain(maker, roots[i]), response, std::string(metric.key), 0, rows);
        }
        path.provenance_id = fingerprint::provenance_id(rows);

        // One description per key, in byte order: the value of its first
        // metric, the account of its last.
        std::map<std::string_view, std::pair<std::size_t, std::size_t>> by_key;
        for (std::size_t i = 0; i < response.metrics.size(); ++i) {
            const auto [at, first] = by_key.try_emplace(response.metrics[i].key, i, i);
            if (!first) at->second.second = i;
        }
        for (const auto& [quantity, at] : by_key) {
            Path::Described described{std::string(quantity), at.first, at.second,
                                      chains.steps[chains.nodes[roots[at.first]].step].method_id, nullptr};
            const analysis::Metric& metric = response.metrics[at.second];
            if (metric.value) {
                const auto chain = analysis::chain::made_chain(maker, roots[at.second]);
                SharedText account =
                    accounts.held_text(core::describe(*metric.value, metric.unit, chain->step, *chain));
                TAVROLIN_ASSERT(account.own == value_line(*metric.value, metric.unit) && account.shared,
                                "an account opens with its value's own line and goes on to its chain");
                described.rest = std::move(account.shared);
            }
            path.described.push_back(std::move(described));
        }
        return path;
    }

    // A path found under the trial's key against the one its chains make,
    // and the rows stored under its id against the rows they make.
    static void recheck(const Path& known, const analysis::AnalysisResponse& response,
                        const analysis::chain::CompactChains& chains,
                        const std::vector<std::size_t>& roots,
                        const std::map<std::string, std::vector<ProvenanceRow>>& stored) {
        HeldTexts own_accounts;
        std::vector<ProvenanceRow> rows;
        const Path plain = made_path(response, chains, roots, rows, own_accounts);
        const auto same_rest = [](const std::shared_ptr<const std::string>& a,
                                  const std::shared_ptr<const std::string>& b) {
            return a == nullptr ? b == nullptr : b != nullptr && *a == *b;
        };
        const auto same_described = [&](const Path::Described& a, const Path::Described& b) {
            return a.quantity == b.quantity && a.valued_by == b.valued_by &&
                   a.described_by == b.described_by && a.method_id == b.method_id &&
                   same_rest(a.rest, b.rest);
        };
        TAVROLIN_ASSERT(known.provenance_id == plain.provenance_id &&
                            std::equal(known.described.begin(), known.described.end(),
                                       plain.described.begin(), plain.described.end(), same_described),
                        "a trial's path found under its key differs from the one its chains make");
        const auto held = stored.find(known.provenance_id);
        const bool same_rows =
            held != stored.end() &&
            std::equal(held->second.begin(), held->second.end(), rows.begin(), rows.end(),
                       [&](const ProvenanceRow& a, ProvenanceRow b) {
                           b.provenance_id = known.provenance_id;
                           return a.cells() == b.cells();
                       });
        TAVROLIN_ASSERT(same_rows, "the rows stored under " + known.provenance_id +
                                       " differ from the rows a trial on that path makes");
    }
};

bool provenance_before(const ProvenanceRow& a, const ProvenanceRow& b) {
    return std::tie(a.provenance_id, a.quantity, a.depth, a.method_id, a.parameter) <
           std::tie(b.provenance_id, b.quantity, b.depth, b.method_id, b.parameter);
}

}  // namespace
}  // namespace engine_cpp

core::RefusalCode read_error_code(const core::ReadError& error) {
    return std::visit(engine_cpp::ReadErrorCode{}, error);
}

std::set<std::string> subjects_present(const identity::TrialSet& trials) {
    std::set<std::string> subjects;
    for (const auto& [id, entry] : trials.trials) {
        if (entry.subject) subjects.insert(entry.subject->subject);
    }
    return subjects;
}

RefusalRow unidentified_row(const identity::UnidentifiedFile& file, Count ordinal) {
    RefusalRow row;
    row.ordinal = ordinal;
    row.code = std::string(core::code_name(core::RefusalCode::trial_identity_unparsed));
    row.parameter = file.file_name;
    if (const auto* mismatch = std::get_if<identity::PatternMismatch>(&file.reason)) {
        row.available = mismatch->pattern;
    } else if (const auto* empty = std::get_if<identity::EmptyStem>(&file.reason)) {
        row.available = empty->suffix;
    } else {
        row.available = std::get<identity::DuplicateId>(file.reason).trial_id;
    }
    row.message = file.message();
    return row;
}

RefusalRow refusal_row(std::string trial_id, Count ordinal, const core::Refusal& refusal,
                       const analysis::AnalysisResponse* response) {
    std::vector<std::string> absent;
    if (response) absent = analysis::chain::absences_resting_on(response->metrics, refusal.method_id);
    return RefusalRow::of(std::move(trial_id), ordinal, refusal, absent);
}

ResultRow refused_row(std::string trial_id, std::string subject, std::string source_path,
                      std::string code) {
    return ResultRow{std::move(trial_id), std::move(source_path), "", std::move(code), std::move(subject), {}};
}

void rows_for_step(const core::ProvenanceChain& step, const analysis::AnalysisResponse& response,
                   const std::string& quantity, Count depth, std::vector<ProvenanceRow>& rows) {
    const auto add = [&](Count at, const std::string& method_id, std::string_view name,
                         const engine_cpp::RowValue& value, std::optional<core::ParameterSource> source) {
        rows.push_back({"", quantity, at, method_id, std::string(name),
                        value.text    ? *value.text
                        : value.shown ? std::string(*value.shown)
                                      : number_text(value.number),
                        source ? std::string(core::source_name(*source)) : std::string()});
    };
    engine_cpp::visit_rows(step, response, depth, add);
}

std::map<std::string, BoundGlobalRow> mass_rows(const BatchRequest& request) {
    std::map<std::string, BoundGlobalRow> rows;
    for (const auto& [subject, mass] : request.body_mass_kilograms_by_subject) {
        analysis::AnalysisRequest copy = request.request;
        copy.body_mass_kilograms = mass;
        for (const analysis::BoundGlobal& global : copy.bound_globals()) {
            if (global.name == "body_mass_kilograms") {
                rows.emplace(subject, BoundGlobalRow::of(global));
                break;
            }
        }
    }
    return rows;
}

std::vector<DescriptionRow> describing_the_absent(const std::vector<ResultRow>& results,
                                                  std::vector<DescriptionRow> descriptions,
                                                  const std::vector<RefusalRow>& refusals,
                                                  const std::vector<std::string>& quantities) {
    std::unordered_map<std::string_view, const RefusalRow*> first_refusal;
    for (const RefusalRow& refusal : refusals) first_refusal.try_emplace(refusal.trial_id, &refusal);
    std::size_t absent = 0;
    for (const ResultRow& result : results) absent += result.provenance_id.empty() ? 1 : 0;
    std::vector<DescriptionRow> regrouped;
    // One account for every quantity of a trial stopped as a whole, held once.
    const auto describe_absent = [&](const ResultRow& result) {
        const auto found = first_refusal.find(result.trial_id);
        const RefusalRow* stopping = found == first_refusal.end() ? nullptr : found->second;
        const SharedText account =
            stopping ? SharedText("", std::make_shared<const std::string>(stopping->message)) : SharedText();
        for (const std::string& quantity : quantities) {
            regrouped.push_back({result.trial_id, result.subject, quantity, std::nullopt,
                                 stopping ? stopping->method_id : "", "", account});
        }
    };

    // A run keys one result row per trial, in trial-id order, and describes
    // trial after trial: then the rows are merged in one pass.
    const auto by_id = [](const auto& a, const auto& b) { return a.trial_id < b.trial_id; };
    const bool results_ascending =
        std::adjacent_find(results.begin(), results.end(), [](const ResultRow& a, const ResultRow& b) {
            return !(a.trial_id < b.trial_id);
        }) == results.end();
    if (results_ascending && std::is_sorted(descriptions.begin(), descriptions.end(), by_id)) {
        regrouped.reserve(descriptions.size() + absent * quantities.size());
        auto next = descriptions.begin();
        for (const ResultRow& result : results) {
            // Rows of a trial id no result row keys are shown nowhere.
            while (next != descriptions.end() && next->trial_id < result.trial_id) ++next;
            for (; next != descriptions.end() && next->trial_id == result.trial_id; ++next) {
                regrouped.push_back(std::move(*next));
            }
            if (result.provenance_id.empty()) describe_absent(result);
        }
        return regrouped;
    }

    // Any other order: indexed once, so that regrouping stays linear in the
    // rows however many trials the run holds.
    struct Rows {
        std::vector<std::size_t> rows;
        std::size_t results = 0;  // result rows still to take them
    };
    std::unordered_map<std::string, Rows> of_trial;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        of_trial[descriptions[i].trial_id].rows.push_back(i);
    }
    std::size_t count = absent * quantities.size();
    for (const ResultRow& result : results) {
        if (const auto found = of_trial.find(result.trial_id); found != of_trial.end()) {
            ++found->second.results;
            count += found->second.rows.size();
        }
    }
    regrouped.reserve(count);
    for (const ResultRow& result : results) {
        if (const auto found = of_trial.find(result.trial_id); found != of_trial.end()) {
            // The last result row of a trial id takes its rows; any before it copy them.
            const bool last = --found->second.results == 0;
            for (const std::size_t i : found->second.rows) {
                regrouped.push_back(last ? std::move(descriptions[i]) : descriptions[i]);
            }
        }
        if (result.provenance_id.empty()) describe_absent(result);
    }
    return regrouped;
}

std::variant<BatchResult, RunRefusal> analyse(const identity::TrialSet& trials,
                                              const BatchRequest& request,
                                              const registry::Registry& registry) {
    if (auto declined = engine_cpp::admission(trials, request, registry)) return std::move(*declined);

    const core::RegistryStamp stamp{request.registry_version, registry.declared_version, registry.digest};
    const core::Acquisition acquisition = request.capture ? request.capture->acquisition : core::Acquisition{};
    const bool acquisition_complete = request.capture && core::is_complete(request.capture->acquisition);

    BatchResult result;
    std::map<std::string, Count> refusals_by_trial;
    const auto next_ordinal = [&](const std::string& trial_id) { return refusals_by_trial[trial_id]++; };
    std::map<std::string, std::vector<ProvenanceRow>> provenance;
    engine_cpp::KnownPaths paths;
    engine_cpp::HeldTexts accounts;
    Count computed = 0;
    Count refused = 0;
    Count matching = 0;
    Count no_number = 0;

    for (const identity::UnidentifiedFile& file : trials.unidentified) {
        result.refusals.push_back(unidentified_row(file, next_ordinal("")));
    }

    // One buffer holds each trial's text in turn.
    constexpr std::size_t max_kept_text = std::size_t{1} << 20;
    std::string text;
    for (const auto& [trial_id, entry] : trials.trials) {
        const std::string subject = entry.subject ? entry.subject->subject : std::string();
        const std::string source_path =
            trials.pattern ? std::string() : core::lossy_utf8(entry.source.path.native());

        auto read = entry.source.read(trials.format, text);
        // A long trial's text is not held on through the trials after it.
        if (text.capacity() > max_kept_text) std::string().swap(text);
        if (const auto* error = std::get_if<core::ReadError>(&read)) {
            RefusalRow row;
            row.trial_id = trial_id;
            row.ordinal = next_ordinal(trial_id);
            row.code = std::string(core::code_name(read_error_code(*error)));
            row.message = core::message(*error);
            result.results.push_back(refused_row(trial_id, subject, source_path, row.code));
            result.refusals.push_back(std::move(row));
            ++refused;
            continue;
        }
        const identity::TrialRead& trial = std::get<identity::TrialRead>(read);

        std::optional<analysis::AnalysisRequest> per_subject;
        if (!request.body_mass_kilograms_by_subject.empty()) {
            per_subject = request.request;
            per_subject->body_mass_kilograms.reset();
            if (entry.subject) {
                auto mass = request.body_mass_kilograms_by_subject.find(entry.subject->subject);
                if (mass != request.body_mass_kilograms_by_subject.end()) {
                    per_subject->body_mass_kilograms = mass->second;
                }
            }
        }
        auto outcome = analysis::run(trial.trial, per_subject ? *per_subject : request.request,
                                     trial.samples_matching_the_convention, trials.format.sentinel);
        if (const auto* refusal = std::get_if<core::Refusal>(&outcome)) {
            result.refusals.push_back(refusal_row(trial_id, next_ordinal(trial_id), *refusal, nullptr));
            result.results.push_back(
                refused_row(trial_id, subject, source_path, std::string(core::code_name(refusal->code))));
            ++refused;
            continue;
        }
        const analysis::AnalysisResponse& response = std::get<analysis::AnalysisResponse>(outcome);

        std::set<std::string> codes;
        for (const analysis::DeclinedRule& rule : response.refusals) {
            const core::Refusal refusal = analysis::refusal_from_rule(rule);
            codes.insert(std::string(core::code_name(refusal.code)));
            result.refusals.push_back(refusal_row(trial_id, next_ordinal(trial_id), refusal, &response));
        }
        const std::string refusal_code = join({codes.begin(), codes.end()});

        Count ordinal = 0;
        // Told first: it concerns every sample the rules read after it.
        if (auto moved = core::blank_lines_moved_samples(trial.report)) {
            result.warnings.push_back({trial_id, ordinal++, std::move(*moved)});
        }
        for (const std::string& warning : response.warnings) {
            result.warnings.push_back({trial_id, ordinal++, warning});
        }
        // The run tells of the samples kept where a quantity lacks a number
        // no refusal accounts for; the batch tells of them for every trial
        // that has some, once, after the run's other warnings.
        if (trial.samples_matching_the_convention + trial.samples_carrying_no_number > 0) {
            std::string kept = core::samples_kept(trial.trial.samples.size(),
                                                  trial.samples_matching_the_convention,
                                                  trial.samples_carrying_no_number);
            if (response.warnings.empty() || response.warnings.back() != kept) {
                result.warnings.push_back({trial_id, ordinal, std::move(kept)});
            }
        }
        ordinal = 0;
        for (const analysis::QualitySignal& signal : response.signals) {
            result.signals.push_back(SignalRow::of(trial_id, ordinal++, signal));
        }
        matching += trial.samples_matching_the_convention;
        no_number += trial.samples_carrying_no_number;

        for (PopulationExclusion& exclusion : request.gates.examine(trial_id, response)) {
            result.exclusions.push_back(std::move(exclusion));
        }

        // Each metric's chain in compact form, enough to know the trial's path;
        // only a path met for the first time makes its chains.
        analysis::chain::ChainsBuilder builder{
            response, analysis::chain::CompactChains{stamp, acquisition_complete, {}, {}}};
        std::vector<std::size_t> roots;
        roots.reserve(response.metrics.size());
        for (const analysis::Metric& metric : response.metrics) {
            roots.push_back(analysis::chain::add_chain_of(builder, metric));
        }
        const engine_cpp::Path& path = paths.path_of(response, builder.chains, roots, provenance, accounts);
        const std::string& provenance_id = path.provenance_id;

        // An absence is explained by what stopped the number in this trial.
        std::optional<std::map<std::string, std::string>> absences;
        for (const engine_cpp::Path::Described& described : path.described) {
            const analysis::Metric& metric = response.metrics[described.described_by];
            SharedText account;
            if (metric.value) {
                account = SharedText(engine_cpp::value_line(*metric.value, metric.unit), described.rest);
            } else {
                if (!absences) absences = analysis::chain::accounts_of(response, stamp, acquisition_complete);
                account = accounts.held_text(std::move(absences->at(described.quantity)));
            }
            result.descriptions.push_back({trial_id, subject, described.quantity,
                                           response.metrics[described.valued_by].value,
                                           described.method_id, provenance_id, std::move(account)});
        }

        std::map<std::string, std::optional<double>> values;
        for (const analysis::Metric& metric : response.metrics) {
            if (std::find(result.quantities.begin(), result.quantities.end(), metric.key) ==
                result.quantities.end()) {
                result.quantities.emplace_back(metric.key);
                result.units[std::string(metric.key)] = std::string(metric.unit);
            }
            values.emplace(metric.key, metric.value);
        }
        result.results.push_back(
            {trial_id, source_path, provenance_id, refusal_code, subject, std::move(values)});
        ++computed;
    }

    for (const auto& [key, unit] : derive::declared_quantities(request.request.derived)) {
        const std::string text(key);
        if (std::find(result.quantities.begin(), result.quantities.end(), text) == result.quantities.end()) {
            result.quantities.push_back(text);
            result.units[text] = std::string(unit);
        }
    }
    result.descriptions = describing_the_absent(result.results, std::move(result.descriptions),
                                                result.refusals, result.quantities);

    std::set<std::string> provenance_ids;
    for (auto& [id, rows] : provenance) {
        provenance_ids.insert(id);
        for (ProvenanceRow& row : rows) result.provenance.push_back(std::move(row));
    }
    std::stable_sort(result.provenance.begin(), result.provenance.end(), engine_cpp::provenance_before);

    std::set<std::string> excluded;
    for (const PopulationExclusion& exclusion : result.exclusions) {
        if (exclusion.applied) excluded.insert(exclusion.trial_id);
    }

    RunRow& run = result.run;
    run.tavrolin_version = std::string(core::module_version);
    run.registry_version = request.registry_version;
    run.registry_declared_version = registry.declared_version;
    run.registry_digest = registry.digest;
    run.request_digest = fingerprint::request_digest(request.request, request.registry_version,
                                                     request.body_mass_kilograms_by_subject);
    for (const analysis::BoundGlobal& global : request.request.bound_globals()) {
        run.bound_globals.push_back(BoundGlobalRow::of(global));
    }
    run.body_mass_kilograms_by_subject = mass_rows(request);
    run.files_found = trials.files_with_declared_suffix;
    run.files_without_declared_suffix = trials.files_without_declared_suffix;
    run.files_unidentified = trials.unidentified.size();
    run.trial_count = trials.trials.size();
    run.computed_count = computed;
    run.refusal_count = refused;
    run.acquisition_complete_count = acquisition_complete ? computed : 0;
    run.acquisition = acquisition;
    run.acquisition_complete = acquisition_complete;
    if (request.capture) run.plate_profile = request.capture->plate;
    run.trials_excluded = excluded.size();
    run.gates_reporting = request.gates.gates.size();
    run.gates_applied = request.gates.applied.size();
    run.distinct_provenance_count = provenance_ids.size();
    run.trial_identity = trials.pattern ? "declared_pattern " + *trials.pattern : std::string("file_stem");
    run.delimiter = trials.format.separator.label();
    run.force_column_index = trials.format.force_column_index;
    run.sample_rate_hz = trials.format.sample_rate_hz;
    run.sentinel = trials.format.sentinel ? number_text(*trials.format.sentinel) : std::string();
    run.samples_matching_the_convention = matching;
    run.samples_carrying_no_number = no_number;
    const fingerprint::RunFingerprint fingerprint = fingerprint::run_fingerprint(run, provenance_ids);
    if (fingerprint.acquisition_complete) run.run_fingerprint = fingerprint.text;

    Coverage& coverage = result.coverage;
    coverage.files_found = run.files_found;
    coverage.files_without_declared_suffix = run.files_without_declared_suffix;
    coverage.files_unidentified = run.files_unidentified;
    coverage.trial_count = run.trial_count;
    coverage.result_count = result.results.size();
    coverage.computed_count = computed;
    coverage.refusal_count = refused;
    coverage.trials_excluded = run.trials_excluded;
    coverage.refusal_coded_count = static_cast<Count>(
        std::count_if(result.results.begin(), result.results.end(),
                      [](const ResultRow& row) { return !row.refusal_code.empty(); }));
    return result;
}

}  // namespace tavrolin::batch::engine
