#include "analysis/resolution.hpp"

#include <algorithm>

#include "analysis/binding.hpp"
#include "analysis/ids.hpp"
#include "analysis/names_read.hpp"
#include "core/assert.hpp"
#include "core/json_value.hpp"

namespace tavrolin::analysis {
namespace resolution_cpp {
namespace {

constexpr Accepted<core::DispersionEstimator> DISPERSIONS[] = {
    {"population", core::DispersionEstimator::population},
    {"sample", core::DispersionEstimator::sample},
};

constexpr Accepted<core::ResidualComparison> COMPARISONS[] = {
    {"signed", core::ResidualComparison::signed_force},
    {"magnitude", core::ResidualComparison::magnitude},
};

core::Refusal unstated(std::string_view method_id, std::string_view name) {
    return core::Refusal::build(core::RefusalCode::required_parameter_unstated, method_id,
                                std::string(name), std::nullopt, {}, {});
}

core::ParameterSource source_or_assumed(const SourceMap& sources, const std::string& name) {
    const auto found = sources.find(name);
    return found == sources.end() ? core::ParameterSource::assumed : found->second;
}

}  // namespace
}  // namespace resolution_cpp

Resolution::Resolution(const MethodChoice& choice, const EntryDefaults& defaults)
    : choice_(&choice), defaults_(&defaults), method_source_(core::ParameterSource::stated) {
    if (choice.preset) {
        method_source_ = core::ParameterSource::cited;
    } else if (choice.method_from_recommendation) {
        method_source_ = core::ParameterSource::recommended;
    } else if (choice.method_from_registry_default) {
        method_source_ = core::ParameterSource::assumed;
    }
}

Resolution Resolution::open(const MethodChoice& choice, const EntryDefaults& defaults) {
    return Resolution(choice, defaults);
}

bool Resolution::was_read(std::string_view name) const {
    // A short name is looked for as the name it is held as: compared word
    // by word with those read.
    if (name.size() <= short_bytes::MOST) {
        return std::find(read_.begin(), read_.end(), BoundName::of(name)) != read_.end();
    }
    return std::find(read_.begin(), read_.end(), name) != read_.end();
}

void Resolution::mark_read(std::string_view name) {
    if (name.size() <= short_bytes::MOST) {
        const BoundName held = BoundName::of(name);
        if (std::find(read_.begin(), read_.end(), held) == read_.end()) read_.emplace_back(held);
        return;
    }
    if (!was_read(name)) read_.emplace_back(BoundName::of(name));
}

core::ParameterSource Resolution::source_of(std::string_view name) const {
    if (choice_->cited.contains(name)) return core::ParameterSource::cited;
    if (choice_->recommended.contains(name)) return core::ParameterSource::recommended;
    if (choice_->from_registry_default.contains(name)) return core::ParameterSource::assumed;
    return core::ParameterSource::stated;
}

std::optional<double> Resolution::stated(std::string_view name) {
    mark_read(name);
    const auto found = choice_->parameters.find(name);
    if (found == choice_->parameters.end()) return std::nullopt;
    return found->second;
}

bool Resolution::states_option(std::string_view name) {
    mark_read(name);
    return choice_->options.contains(name);
}

double Resolution::number(std::string_view name, double fallback) {
    return number_or_chosen(name, std::nullopt, fallback);
}

Read<double> Resolution::required_number(std::string_view method_id, std::string_view name) {
    mark_read(name);
    const auto found = choice_->parameters.find(name);
    if (found == choice_->parameters.end()) return resolution_cpp::unstated(method_id, name);
    record_measured(name, format_number(found->second), source_of(name), found->second);
    return found->second;
}

double Resolution::number_or_chosen(std::string_view name, std::optional<ChosenValue> chosen,
                                    double fallback) {
    mark_read(name);
    ChosenValue bound{fallback, core::ParameterSource::assumed};
    if (const auto found = choice_->parameters.find(name); found != choice_->parameters.end()) {
        bound = {found->second, source_of(name)};
    } else if (chosen) {
        bound = *chosen;
    }
    record_measured(name, format_number(bound.value), bound.source, bound.value);
    return bound.value;
}

Read<std::string> Resolution::option(std::string_view name) {
    mark_read(name);
    // The text is copied once, straight into the answer.
    if (const auto found = choice_->options.find(name); found != choice_->options.end()) {
        record(name, found->second, source_of(name));
        return found->second;
    }
    if (const auto declared = defaults_->options.find(name); declared != defaults_->options.end()) {
        record(name, declared->second, core::ParameterSource::assumed);
        return declared->second;
    }
    // This reader is not told the rule's id; whoever reports the refusal for
    // the rule puts it in.
    return resolution_cpp::unstated("", name);
}

std::variant<std::string, core::Refusal> Resolution::stated_for_required(
    std::string_view method_id, std::string_view name) {
    mark_read(name);
    const auto found = choice_->options.find(name);
    if (found == choice_->options.end()) return resolution_cpp::unstated(method_id, name);
    record(name, found->second, source_of(name));
    return found->second;
}

std::variant<std::size_t, core::Refusal> Resolution::match(std::string_view method_id,
                                                           std::string_view name,
                                                           const std::string& text,
                                                           std::vector<std::string> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return i;
    }
    return core::Refusal::name_not_accepted(method_id, name, text, std::move(names));
}

Read<core::DispersionEstimator> Resolution::dispersion() {
    return enumerated("dispersion", resolution_cpp::DISPERSIONS);
}

Read<core::ResidualComparison> Resolution::residual_comparison() {
    return enumerated("comparison", resolution_cpp::COMPARISONS);
}

std::optional<core::Refusal> Resolution::entailed_from(std::string_view method_id,
                                                       std::string_view name,
                                                       std::string_view entailed,
                                                       core::ParameterSource source_when_unstated) {
#ifndef NDEBUG
    expect_values_taken(name, {std::string(entailed)});
#endif
    mark_read(name);
    core::ParameterSource source = source_when_unstated;
    if (const auto found = choice_->options.find(name); found != choice_->options.end()) {
        if (found->second != entailed) {
            return core::Refusal::name_not_accepted(method_id, name, found->second,
                                                    {std::string(entailed)});
        }
        source = source_of(name);
    }
    record(name, entailed, source);
    return std::nullopt;
}

std::optional<core::Refusal> Resolution::runs_without(
    std::string_view method_id, std::string_view name,
    std::span<const std::string_view> names_read) {
    // Not a name the rule reads: stated, it is refused here, and a batch run
    // refuses it before any trial.
    const bool stated = choice_->parameters.contains(name) || choice_->options.contains(name);
    if (!stated) return std::nullopt;
    return core::Refusal::unknown_parameter(
        method_id, name, std::vector<std::string>(names_read.begin(), names_read.end()));
}

#ifndef NDEBUG
void Resolution::expect_values_taken(std::string_view name,
                                     const std::vector<std::string>& texts) const {
    const std::string& rule = choice_->method_id;
    // Only the rules whose names read are listed state their values taken.
    if (!names_read(rule)) return;
    const std::optional<OptionValues> listed = values_taken(rule, name);
    TAVROLIN_ASSERT(listed.has_value(), rule + " takes texts for " + std::string(name) +
                                            ", which its list of values taken leaves out");
    // A listed option read before this one sits before it on the list.
    for (const BoundName& earlier : read_) {
        if (earlier.view() == name) continue;
        const std::optional<OptionValues> before = values_taken(rule, earlier.view());
        TAVROLIN_ASSERT(!before || before->reading_place < listed->reading_place,
                        rule + " reads " + std::string(name) + " after " +
                            std::string(earlier.view()) +
                            ", which its list of values taken places after it");
    }
    if (!listed->texts) return;
    TAVROLIN_ASSERT(std::equal(listed->texts->begin(), listed->texts->end(), texts.begin(),
                               texts.end()),
                    rule + " takes other texts for " + std::string(name) +
                        " than its list of values taken states");
}
#endif

void Resolution::record(std::string_view name, std::string_view text,
                        core::ParameterSource source) {
    record_named(BoundName::of(name), text, source, std::nullopt);
}

namespace resolution_cpp {
namespace {

// A rule binding more names than its lists hold in place is one composed of
// operators, which binds a dozen or so: its lists leave their place once,
// with room for all of them at once.
constexpr std::size_t COMPOSED_BINDS = 16;

}  // namespace
}  // namespace resolution_cpp

void Resolution::record_named(const BoundName& name, std::string_view text,
                              core::ParameterSource source, std::optional<double> number) {
    if (bound_parameters_.size() == BOUND_IN_PLACE) bound_parameters_.reserve(resolution_cpp::COMPOSED_BINDS);
    bound_parameters_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                                   std::forward_as_tuple(BoundText::Of{}, text));
    extras_.emplace_back(BoundExtra{number.value_or(0.0),
                                    static_cast<std::uint32_t>(extras_.size()), source,
                                    number.has_value()});
    numbers_bound_ += number.has_value() ? 1 : 0;
}

void Resolution::record_measured(std::string_view name, std::string_view text,
                                 core::ParameterSource source, double value) {
    record_named(BoundName::of(name), text, source, value);
}

#ifndef NDEBUG
void Resolution::expect_reads_listed() const {
    // Every name a rule of this build can read is on its list of names read,
    // the list a batch run refuses any other name by before reading a trial:
    // a rule asking for a name its list leaves out is a fault of the list.
    if (const auto listed = names_read(choice_->method_id)) {
        for (const BoundName& name : read_) {
            TAVROLIN_ASSERT(std::binary_search(listed->begin(), listed->end(), name.view()),
                            choice_->method_id + " reads " + std::string(name.view()) +
                                ", which its list of names read leaves out");
        }
    }
}
#endif

BoundValues Resolution::finish() && {
#ifndef NDEBUG
    expect_reads_listed();
#endif
    if (const ReadWatcher watcher = read_watcher()) {
        std::vector<std::string_view> asked(read_.begin(), read_.end());
        watcher(choice_->method_id, asked);
    }
    // What this run did not read: every stated name off the rule's list, and
    // those a path of this run passed by (a rule that declined before reading
    // them, or one that read an alternative the caller also stated).
    std::vector<std::string> unread;
    for (const auto& [name, value] : choice_->parameters) {
        if (!was_read(name)) unread.push_back(name);
    }
    for (const auto& [name, text] : choice_->options) {
        if (!was_read(name)) unread.push_back(name);
    }
    // The pairs sorted by name, then text, equal pairs kept in the order
    // bound, and what each came with alongside it: an insertion sort is
    // stable and, over the handful a rule binds, needs no buffer of its own
    // as std::stable_sort does. Each pair goes after the last one not above
    // it, found by halving the sorted ones before it.
    const std::size_t n = bound_parameters_.size();
    NamedText* const pairs = bound_parameters_.begin();
    BoundExtra* const extras = extras_.begin();
    for (std::size_t i = 1; i < n; ++i) {
        NamedText* const at = pairs + i;
        if (!(*at < at[-1])) continue;
        NamedText* const place = std::upper_bound(pairs, at - 1, *at);
        const auto p = static_cast<std::size_t>(place - pairs);
        // The pairs go as their bytes: none points inside itself.
        static_assert(RelocatesAsBytes<NamedText>::value);
        alignas(NamedText) std::byte moving[sizeof(NamedText)];
        std::memcpy(moving, static_cast<const void*>(at), sizeof(NamedText));
        std::memmove(static_cast<void*>(place + 1), static_cast<const void*>(place),
                     (i - p) * sizeof(NamedText));
        std::memcpy(static_cast<void*>(place), moving, sizeof(NamedText));
        const BoundExtra extra = extras[i];
        std::memmove(extras + p + 1, extras + p, (i - p) * sizeof(BoundExtra));
        extras[p] = extra;
    }
    // Made member by member: a list value-initialised would first zero the
    // room it holds in place. The maps are sized before they fill (for at
    // most as many names as pairs, and as numbers bound).
    BoundValues values;
    values.unread_parameters = std::move(unread);
    values.preset = choice_->preset;
    values.method_source = method_source_;
    values.parameter_sources.reserve(n);
    values.numeric_values.reserve(numbers_bound_);
    // Each name once, in byte order: its source is the one it was bound with
    // last, and its number the last number it was bound to.
    for (std::size_t g = 0; g < n;) {
        std::size_t last = g;
        std::size_t last_number = extras[g].numeric ? g : n;
        std::size_t h = g + 1;
        for (; h < n && pairs[h].first == pairs[g].first; ++h) {
            if (extras[h].bound_at > extras[last].bound_at) last = h;
            if (extras[h].numeric &&
                (last_number == n || extras[h].bound_at > extras[last_number].bound_at)) {
                last_number = h;
            }
        }
        values.parameter_sources.append_last({pairs[g].first, extras[last].source});
        if (last_number != n) {
            values.numeric_values.append_last({pairs[g].first, extras[last_number].value});
        }
        g = h;
    }
    values.bound_parameters = std::move(bound_parameters_);
    return values;
}

std::string RuleRefusal::text() const {
    if (const auto* refusal = std::get_if<core::Refusal>(&reason)) return refusal->message;
    return core::message(std::get<core::TrialError>(reason));
}

std::string RuleRefusal::warning_for(std::string_view method_id) const {
    if (const auto* refusal = std::get_if<core::Refusal>(&reason);
        refusal != nullptr && refusal->method_id.empty()) {
        return core::under(*refusal, records_under(method_id)).message;
    }
    return text();
}

core::Refusal RuleRefusal::to_refusal() const {
    if (const auto* refusal = std::get_if<core::Refusal>(&reason)) return *refusal;
    return core::refusal_from(std::get<core::TrialError>(reason));
}

std::vector<std::pair<std::string, double>> BoundMethod::quantities() const {
    std::vector<std::pair<std::string, double>> numbers;
    for (const auto& [name, text] : bound_parameters) {
        if (const auto found = numeric_values.find(name); found != numeric_values.end()) {
            numbers.emplace_back(name, found->second);
        }
    }
    return numbers;
}

std::vector<NamedText> BoundMethod::enumerated_choices() const {
    std::vector<NamedText> choices;
    choices.reserve(bound_parameters.size() - std::min(bound_parameters.size(), numeric_values.size()));
    for (const auto& [name, text] : bound_parameters) {
        if (!numeric_values.contains(name)) choices.emplace_back(name, text);
    }
    return choices;
}

std::vector<std::string> BoundMethod::assumed_parameters() const {
    std::vector<std::string> names;
    for (const auto& [name, source] : parameter_sources) {
        if (source == core::ParameterSource::assumed) names.push_back(name);
    }
    return names;
}

core::Provenance BoundMethod::into_provenance(const core::RegistryStamp& stamp,
                                              bool acquisition_complete,
                                              core::SharedList<core::Provenance> upstream) const {
    core::Provenance provenance;
    provenance.manual_override = manual_override;
    provenance.method_id = method_id;
    // Numbers first, then the named choices, each in the order of the pairs
    // (as `quantities` and `enumerated_choices` list them). A kept chain holds
    // these lists, so they are sized to fit.
    std::size_t numbers = 0;
    for (const auto& [name, text] : bound_parameters) numbers += numeric_values.contains(name);
    provenance.bound_parameters.reserve(numbers);
    provenance.enumerated_choices.reserve(bound_parameters.size() - numbers);
    for (const auto& [name, text] : bound_parameters) {
        if (const auto number = numeric_values.find(name); number != numeric_values.end()) {
            provenance.bound_parameters.push_back(
                {name, number->second, resolution_cpp::source_or_assumed(parameter_sources, name)});
        } else {
            provenance.enumerated_choices.push_back(
                {name, text, resolution_cpp::source_or_assumed(parameter_sources, name)});
        }
    }
    provenance.upstream = std::move(upstream);
    provenance.unread_parameters = unread_parameters;
    provenance.registry_version = stamp.version;
    provenance.registry_digest = stamp.digest;
    provenance.preset = preset;
    provenance.registry_declared_version = stamp.declared_version;
    provenance.acquisition_complete = acquisition_complete;
    provenance.registry_backed = registry_backed;
    provenance.method_source = method_source;
    return provenance;
}

namespace resolution_cpp {
namespace {

// A method id as a bound method keeps it: the static text of the engine's row
// for it when there is one, else the interned copy.
BoundName kept_id(std::string_view method_id) {
    if (const Binding* row = binding_for(method_id)) return BoundName::kept(row->method_id);
    return BoundName::kept(interned(method_id));
}

BoundMethod bound_under(BoundName method_id, BoundValues&& values, bool registry_backed,
                        std::optional<std::size_t> manual_override) {
    return BoundMethod(method_id, std::move(values), registry_backed, manual_override);
}

}  // namespace
}  // namespace resolution_cpp

BoundMethod bound_method(std::string_view method_id, BoundValues&& values, bool registry_backed,
                         std::optional<std::size_t> manual_override) {
    return resolution_cpp::bound_under(resolution_cpp::kept_id(method_id), std::move(values), registry_backed, manual_override);
}

namespace resolution_cpp {
namespace {

// The preset attribution restricted to the names of `pairs`; kept when asked,
// or when it still says something about them.
std::optional<core::PresetAttribution> attribution_over(
    const BoundPairs& pairs, const SourceMap& sources,
    const std::optional<core::PresetAttribution>& preset, bool keep) {
    if (!preset) return std::nullopt;
    const auto bound = [&](const std::string& name) {
        return std::any_of(pairs.begin(), pairs.end(),
                           [&](const NamedText& pair) { return pair.first == name; });
    };
    const auto cited = [](const auto& entry) {
        return entry.second == core::ParameterSource::cited;
    };
    // Most operators the preset says nothing about: no attribution is made
    // for them only to be dropped.
    if (!keep && std::none_of(sources.begin(), sources.end(), cited) &&
        std::none_of(preset->superseded_parameters.begin(), preset->superseded_parameters.end(),
                     [&](const auto& entry) { return bound(entry.first); }) &&
        std::none_of(preset->superseded_options.begin(), preset->superseded_options.end(),
                     [&](const auto& entry) { return bound(entry.first); })) {
        return std::nullopt;
    }
    core::PresetAttribution restricted;
    restricted.id = preset->id;
    for (const auto& [name, value] : preset->superseded_parameters) {
        if (bound(name)) restricted.superseded_parameters.emplace(name, value);
    }
    for (const auto& [name, text] : preset->superseded_options) {
        if (bound(name)) restricted.superseded_options.emplace(name, text);
    }
    const bool cites = std::any_of(sources.begin(), sources.end(), cited);
    if (keep || cites || !restricted.superseded_parameters.empty() ||
        !restricted.superseded_options.empty()) {
        return restricted;
    }
    return std::nullopt;
}

}  // namespace
}  // namespace resolution_cpp

namespace resolution_cpp {
namespace {

// A pair the rule bound itself, not one of its operators.
constexpr std::size_t RULE = static_cast<std::size_t>(-1);

// An operator a composed rule binds, as a view of the operator table's id,
// with how many of the rule's pairs its method takes.
struct Part {
    KeptText id;
    std::size_t pairs = 0;
};

// How a composed rule's pairs split among its operators: the distinct
// operator ids in byte order, and the part each pair goes to (RULE when the
// rule bound the pair itself).
struct Routing {
    SmallVector<Part, 16> parts;
    SmallVector<std::size_t, 32> part_of;
};

void route(const BoundPairs& pairs, OperatorFor operator_for, Routing& routing) {
    SmallVector<Part, 16>& parts = routing.parts;
    SmallVector<std::size_t, 32>& part_of = routing.part_of;
    part_of.reserve(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::optional<KeptText> operator_id = operator_for(pairs[i].first);
        if (!operator_id) {
            part_of.emplace_back(RULE);
            continue;
        }
        // The same operator's pairs name it by the same static text, so a
        // part is first looked for by address; only a new one compares bytes.
        std::size_t at = parts.size();
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (parts[k].id.data() == operator_id->data() &&
                parts[k].id.size() == operator_id->size()) {
                at = k;
                break;
            }
        }
        if (at == parts.size()) {
            at = static_cast<std::size_t>(
                std::lower_bound(parts.begin(), parts.end(), *operator_id,
                                 [](const Part& part, std::string_view id) { return part.id < id; }) -
                parts.begin());
            if (at == parts.size() || parts[at].id != *operator_id) {
                parts.insert_at(at, Part{*operator_id});
                for (std::size_t& before : part_of) {
                    if (before != RULE && before >= at) ++before;
                }
            }
        }
        ++parts[at].pairs;
        part_of.emplace_back(at);
    }
}

}  // namespace
}  // namespace resolution_cpp

std::vector<BoundMethod> bound_with_operators(std::string_view method_id, BoundValues&& values,
                                              OperatorFor operator_for,
                                              const AnalysisRequest& request,
                                              std::optional<std::size_t> manual_override) {
    BoundPairs& pairs = values.bound_parameters;

    // The distinct operator ids in byte order, each with how many pairs its
    // method takes, so that each method is made once in place at its
    // position and a list binding more than it holds in place allocates once
    // at its size; and the part each pair goes to.
    resolution_cpp::Routing routing;
    resolution_cpp::route(pairs, operator_for, routing);
    const SmallVector<resolution_cpp::Part, 16>& parts = routing.parts;
    const SmallVector<std::size_t, 32>& part_of = routing.part_of;

    // The rule's method first, then one per operator in the order of `parts`.
    std::vector<BoundMethod> methods(1 + parts.size());
    for (std::size_t p = 0; p < parts.size(); ++p) {
        BoundMethod& part = methods[1 + p];
        part.method_id = BoundName::kept(parts[p].id);
        part.bound_parameters.reserve(parts[p].pairs);
        part.parameter_sources.reserve(parts[p].pairs);
        part.numeric_values.reserve(parts[p].pairs);
    }

    // The values are this function's own: each map entry moves to the method
    // of the operator its name is bound under, stays when the rule bound the
    // name itself, and is dropped when no pair binds it. Which operator reads
    // a name depends on the name alone, so any pair binding it tells; the
    // pairs and the maps both run in byte order of the names, so the search
    // for the next entry's pair starts where the last one was found. A map
    // holds its names in byte order, so each method's maps fill by appending.
    const std::size_t n = pairs.size();
    const NamedText* const bound = pairs.begin();
    const std::size_t* const owner = part_of.begin();
    std::size_t from = 0;
    const auto routed_to = [&](auto to_map) {
        from = n - 1;
        return [&, to_map](auto& entry) {
            // A map holds each name once: the search starts past the last found.
            for (std::size_t step = 1; step <= n; ++step) {
                const std::size_t at = from + step < n ? from + step : from + step - n;
                if (!(bound[at].first == entry.first)) continue;
                from = at;
                if (owner[at] == resolution_cpp::RULE) return false;
                (methods[1 + owner[at]].*to_map).append_last(std::move(entry));
                return true;
            }
            return true;
        };
    };
    values.parameter_sources.hand_over(routed_to(&BoundMethod::parameter_sources));
    values.numeric_values.hand_over(routed_to(&BoundMethod::numeric_values));

    // Each operator's pairs move to its method, and the rule keeps the rest
    // where they are, in their order.
    std::size_t kept = 0;
    NamedText* const moving = pairs.begin();
    for (std::size_t i = 0; i < n; ++i) {
        if (owner[i] != resolution_cpp::RULE) {
            methods[1 + owner[i]].bound_parameters.emplace_back(std::move(moving[i]));
            continue;
        }
        if (kept != i) moving[kept] = std::move(moving[i]);
        ++kept;
    }
    pairs.truncate(kept);

    BoundMethod& rule = methods.front();
    const std::string_view rule_id = records_under(method_id);
    rule.manual_override = manual_override;
    rule.method_id = resolution_cpp::kept_id(rule_id);
    rule.bound_parameters = std::move(pairs);
    rule.unread_parameters = std::move(values.unread_parameters);
    rule.parameter_sources = std::move(values.parameter_sources);
    rule.numeric_values = std::move(values.numeric_values);
    rule.preset = resolution_cpp::attribution_over(rule.bound_parameters, rule.parameter_sources, values.preset,
                                                   true);
    rule.registry_backed = request.is_backed(rule_id);
    rule.method_source = values.method_source;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        BoundMethod& part = methods[1 + p];
        part.preset =
            resolution_cpp::attribution_over(part.bound_parameters, part.parameter_sources, values.preset, false);
        part.method_source =
            part.preset ? core::ParameterSource::cited : core::ParameterSource::assumed;
        part.registry_backed = request.is_backed(parts[p].id);
    }
    return methods;
}

namespace resolution_cpp {
namespace {

// The attribution's object as its JSON value reads: "id", then each
// superseded map only when it holds something, keys in byte order.
void write_preset(core::JsonWriter& out, const core::PresetAttribution& preset) {
    out.begin_object();
    out.literal_key("id");
    out.string(preset.id);
    if (!preset.superseded_options.empty()) {
        out.literal_key("superseded_options");
        out.texts_by_name(preset.superseded_options);
    }
    if (!preset.superseded_parameters.empty()) {
        out.literal_key("superseded_parameters");
        out.begin_object();
        for (const auto& [name, number] : preset.superseded_parameters) {
            out.key(name);
            out.number(number);
        }
        out.end_object();
    }
    out.end_object();
}

}  // namespace
}  // namespace resolution_cpp

void write_json(core::JsonWriter& out, const BoundMethod& method) {
    out.begin_object();
    out.literal_key("bound_parameters");
    out.begin_array();
    for (const auto& [name, text] : method.bound_parameters) {
        out.begin_array();
        out.string(name);
        out.string(text);
        out.end_array();
    }
    out.end_array();
    out.literal_key("manual_override");
    out.boolean(method.manual_override.has_value());
    out.literal_key("method_id");
    out.string(method.method_id);
    out.literal_key("method_source");
    out.string(core::source_name(method.method_source));
    out.literal_key("parameter_sources");
    out.begin_object();
    for (const auto& [name, source] : method.parameter_sources) {
        out.key(name);
        out.string(core::source_name(source));
    }
    out.end_object();
    if (method.preset) {
        out.literal_key("preset");
        resolution_cpp::write_preset(out, *method.preset);
    }
    out.literal_key("registry_backed");
    out.boolean(method.registry_backed);
    out.literal_key("unread_parameters");
    out.strings(method.unread_parameters);
    out.end_object();
}

void to_json(core::Json& json, const BoundMethod& method) {
    json = core::written_as_json(method);
}

}  // namespace tavrolin::analysis
