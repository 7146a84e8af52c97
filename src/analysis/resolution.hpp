#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/kept_text.hpp"
#include "analysis/request.hpp"
#include "analysis/vocabulary.hpp"
#include "core/json.hpp"
#include "core/number_text.hpp"
#include "core/provenance.hpp"
#include "core/refusal.hpp"
#include "core/signal.hpp"
#include "core/statistics.hpp"
#include "core/takeoff.hpp"

namespace tavrolin::analysis {

// A bound number's text: no decimals within 1e-9 of its integer part.
using core::format_number;

using SourceMap = NamedValues<core::ParameterSource>;
// The bound names that are numbers, with their values.
using BoundNumbers = NamedValues<double>;
using NamedText = std::pair<BoundName, BoundText>;
// A rule's bound pairs: most bound methods bind a few.
using BoundPairs = SmallVector<NamedText, BOUND_IN_PLACE>;

// What a rule's bound pair came with: where it came from, its number when
// it is one, and its place in the order bound.
struct BoundExtra {
    double value;
    std::uint32_t bound_at;
    core::ParameterSource source;
    bool numeric;
};

// What a rule bound, closed by `Resolution::finish`.
struct BoundValues {
    BoundPairs bound_parameters;  // sorted by name, then text
    std::vector<std::string> unread_parameters;
    std::optional<core::PresetAttribution> preset;
    SourceMap parameter_sources;
    BoundNumbers numeric_values;
    core::ParameterSource method_source = core::ParameterSource::stated;
};

// One accepted name of an enumerated option and what the rule makes of it.
template <typename T>
struct Accepted {
    std::string_view name;
    T value;
};

// A value the rule can fall back on together with where it came from.
struct ChosenValue {
    double value = 0.0;
    core::ParameterSource source = core::ParameterSource::assumed;
};

template <typename T>
using Read = std::variant<T, core::Refusal>;

// Every read of a rule's parameters and options goes through one of these, so
// each bound value keeps its text and source and the names the caller stated
// but the rule never read can be reported. It borrows the choice and the
// defaults for the rule's run.
class Resolution {
public:
    static Resolution open(const MethodChoice& choice, const EntryDefaults& defaults);

    std::optional<double> stated(std::string_view name);
    // Whether the choice states a text for the option, which is not read.
    bool states_option(std::string_view name);
    double number(std::string_view name, double fallback);
    Read<double> required_number(std::string_view method_id, std::string_view name);
    double number_or_chosen(std::string_view name, std::optional<ChosenValue> chosen,
                            double fallback);
    // An option's text is read only against the option's list of values
    // taken, the list a batch run refuses a stated text by before any trial:
    // a rule matching the raw text itself could take a text (an older
    // spelling, another case) that the run refuses, and the two would differ.
    template <typename T>
    Read<T> enumerated(std::string_view name, std::span<const Accepted<T>> table);
    template <typename T, std::size_t N>
    Read<T> enumerated(std::string_view name, const Accepted<T> (&table)[N]) {
        return enumerated<T>(name, std::span<const Accepted<T>>(table));
    }
    template <typename T>
    Read<T> required_enumerated(std::string_view method_id, std::string_view name,
                                std::span<const Accepted<T>> table);
    template <typename T, std::size_t N>
    Read<T> required_enumerated(std::string_view method_id, std::string_view name,
                                const Accepted<T> (&table)[N]) {
        return required_enumerated<T>(method_id, name, std::span<const Accepted<T>>(table));
    }

    Read<core::DispersionEstimator> dispersion();
    Read<core::ResidualComparison> residual_comparison();

    // The rule's composition fixes this option to one text.
    std::optional<core::Refusal> entailed_from(std::string_view method_id, std::string_view name,
                                               std::string_view entailed,
                                               core::ParameterSource source_when_unstated);
    // The rule's composition leaves this operator parameter out.
    std::optional<core::Refusal> runs_without(std::string_view method_id, std::string_view name,
                                              std::span<const std::string_view> names_read);

    void record(std::string_view name, std::string_view text, core::ParameterSource source);
    void record_measured(std::string_view name, std::string_view text,
                         core::ParameterSource source, double value);

    // That the rule read no name its list of names read leaves out, checked
    // by a debug build only: such a read is a fault of the list, raised as an
    // internal assertion naming the rule and the name. `finish` checks it
    // first; a frame checks it before it finishes, where it may still throw.
#ifndef NDEBUG
    void expect_reads_listed() const;
#endif

    BoundValues finish() &&;

private:
    Resolution(const MethodChoice& choice, const EntryDefaults& defaults);

    // The option's text, stated or else the entry's default; only the
    // enumerated readers above hold it against the list.
    Read<std::string> option(std::string_view name);

    void mark_read(std::string_view name);
    void record_named(const BoundName& name, std::string_view text, core::ParameterSource source,
                      std::optional<double> number);
    core::ParameterSource source_of(std::string_view name) const;
    // The position of `text` among `names`, else the refusal a failed match gives.
    static std::variant<std::size_t, core::Refusal> match(std::string_view method_id,
                                                          std::string_view name,
                                                          const std::string& text,
                                                          std::vector<std::string> names);
    std::variant<std::string, core::Refusal> stated_for_required(std::string_view method_id,
                                                                 std::string_view name);

    const MethodChoice* choice_;
    const EntryDefaults* defaults_;
    // Every pair bound, in the order bound, and alongside each what it came
    // with; `finish` sorts them and makes the maps of them.
    BoundPairs bound_parameters_;
    SmallVector<BoundExtra, 16> extras_;
    std::size_t numbers_bound_ = 0;
    // Each name once, in the order first read. A rule reads a handful, held
    // in place; only a rule reading more than that allocates for them.
    SmallVector<BoundName, 12> read_;
    bool was_read(std::string_view name) const;
    // A debug build holds the texts a rule takes for an option against its
    // list of values taken, which a batch run refuses a text by before any
    // trial; a release build checks nothing.
#ifndef NDEBUG
    void expect_values_taken(std::string_view name, const std::vector<std::string>& texts) const;
#endif
    core::ParameterSource method_source_;
};

template <typename T>
std::vector<std::string> accepted_names(std::span<const Accepted<T>> table) {
    std::vector<std::string> names;
    names.reserve(table.size());
    for (const Accepted<T>& entry : table) names.emplace_back(entry.name);
    return names;
}

// The accepted entry named `text`; the list of accepted names is built only
// for the refusal a failed match gives.
template <typename T>
const Accepted<T>* accepted_entry(std::span<const Accepted<T>> table, std::string_view text) {
    for (const Accepted<T>& entry : table) {
        if (entry.name == text) return &entry;
    }
    return nullptr;
}

template <typename T>
Read<T> Resolution::enumerated(std::string_view name, std::span<const Accepted<T>> table) {
#ifndef NDEBUG
    expect_values_taken(name, accepted_names(table));
#endif
    Read<std::string> text = option(name);
    if (auto* refusal = std::get_if<core::Refusal>(&text)) return std::move(*refusal);
    if (const auto* entry = accepted_entry(table, std::get<std::string>(text))) return entry->value;
    auto found = match("", name, std::get<std::string>(text), accepted_names(table));
    if (auto* refusal = std::get_if<core::Refusal>(&found)) return std::move(*refusal);
    return table[std::get<std::size_t>(found)].value;
}

template <typename T>
Read<T> Resolution::required_enumerated(std::string_view method_id, std::string_view name,
                                        std::span<const Accepted<T>> table) {
#ifndef NDEBUG
    expect_values_taken(name, accepted_names(table));
#endif
    auto text = stated_for_required(method_id, name);
    if (auto* refusal = std::get_if<core::Refusal>(&text)) return std::move(*refusal);
    if (const auto* entry = accepted_entry(table, std::get<std::string>(text))) return entry->value;
    auto found = match(method_id, name, std::get<std::string>(text), accepted_names(table));
    if (auto* refusal = std::get_if<core::Refusal>(&found)) return std::move(*refusal);
    return table[std::get<std::size_t>(found)].value;
}

// What a rule returns in place of its result.
struct RuleRefusal {
    std::variant<core::Refusal, core::TrialError> reason;

    // The refusal's stored message, or the trial error's own text.
    std::string text() const;
    core::Refusal to_refusal() const;
    // The warning a spine rule's decline adds: the text as the response will
    // show the refusal, under the entry `method_id` records under when the
    // reader that refused named no method.
    std::string warning_for(std::string_view method_id) const;
};

// A rule that refused while the run went on.
struct DeclinedRule {
    std::string method_id;  // the id the rule records under
    RuleRefusal refusal;
    std::string slot;
};

// One rule as it ran: what it was bound to and where each value came from.
struct BoundMethod {
    // Made member by member: a list of them is made without first zeroing
    // the room their lists hold in place.
    BoundMethod() {}  // NOLINT(modernize-use-equals-default)
    // A method made of what a rule bound, its lists taken over as they are.
    BoundMethod(BoundName id, BoundValues&& values, bool backed,
                std::optional<std::size_t> by_hand)
        : manual_override(by_hand),
          method_id(id),
          bound_parameters(std::move(values.bound_parameters)),
          unread_parameters(std::move(values.unread_parameters)),
          preset(std::move(values.preset)),
          parameter_sources(std::move(values.parameter_sources)),
          numeric_values(std::move(values.numeric_values)),
          registry_backed(backed),
          method_source(values.method_source) {}

    std::optional<std::size_t> manual_override;
    // The engine binds it as a view of the interned id: a kept result holds
    // no copy of its own.
    BoundName method_id;
    BoundPairs bound_parameters;
    std::vector<std::string> unread_parameters;
    std::optional<core::PresetAttribution> preset;
    SourceMap parameter_sources;
    BoundNumbers numeric_values;
    bool registry_backed = false;
    core::ParameterSource method_source = core::ParameterSource::stated;

    std::vector<std::pair<std::string, double>> quantities() const;
    std::vector<NamedText> enumerated_choices() const;
    std::vector<std::string> assumed_parameters() const;
    core::Provenance into_provenance(const core::RegistryStamp& stamp, bool acquisition_complete,
                                     core::SharedList<core::Provenance> upstream) const;
};

BoundMethod bound_method(std::string_view method_id, BoundValues&& values, bool registry_backed,
                         std::optional<std::size_t> manual_override);

// Names the operator entry that reads a parameter (the operator table's
// text), or none when the rule does. The answer depends on the name alone.
using OperatorFor = std::optional<KeptText> (*)(std::string_view name);

// A spine rule composed of operators becomes one bound method for the rule
// (recorded under its registry entry) and one per operator it bound, in byte
// order of the operator ids.
std::vector<BoundMethod> bound_with_operators(std::string_view method_id, BoundValues&& values,
                                              OperatorFor operator_for,
                                              const AnalysisRequest& request,
                                              std::optional<std::size_t> manual_override);

// Its object in the analysis document; the JSON value is read back from that text.
void write_json(core::JsonWriter& out, const BoundMethod& method);
void to_json(core::Json& json, const BoundMethod& method);

}  // namespace tavrolin::analysis
