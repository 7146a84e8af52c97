/*
 * Builds refusals, the structured reasons an analysis gives for producing no number, and turns
 * each into a sentence and a JSON object. Every factory fills a Refusal's code, method_id, slot,
 * parameter, value, named_value, detail and available, then passes it through finished. In debug
 * builds finished checks the figures first; it then calls regenerate, so the message is rendered
 * from those fields. render picks its sentence by code and, within a code, by which detail keys
 * are present, so a factory's marker keys and the order of render's checks must stay in step.
 * refusal_from converts the trial and read error variants into the same form, and to_json writes
 * every field out with non-finite numbers as null.
 */
#include "core/refusal.hpp"

#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <ostream>

#include "core/assert.hpp"
#include "core/json_value.hpp"
#include "core/number_text.hpp"

namespace tavrolin::core {
namespace refusal_cpp {
namespace {

// A text shown as typed, unless a space or a character that prints nothing
// could hide in it (at either end, doubled, or unseen): then quoted, with
// those spelt out.
std::string shown_text(std::string_view text) {
    // quoted_text escapes quotes, backslashes and characters that do not print, so its output is
    // exactly two characters longer than the input only when it added nothing but the enclosing
    // quotes. Example: ab becomes "ab" (4 = 2 + 2) and is shown plain; a tab inside makes the
    // quoted form longer, and that form is shown.
    std::string quoted = quoted_text(text);
    // An empty text is never plain, so it is shown as a pair of quotes rather than as nothing at
    // all.
    const bool plain = !text.empty() && text.front() != ' ' && text.back() != ' ' &&
                       text.find("  ") == std::string_view::npos &&
                       quoted.size() == text.size() + 2;
    return plain ? std::string(text) : quoted;
}

// One row per refusal code: the name written into JSON and the name printed by the stream
// operator.
struct CodeNames {
    RefusalCode code;
    std::string_view json;
    std::string_view variant;
};

// Built once, on first call. names_of indexes this array by the enum's numeric value, so entry n
// must hold the code whose value is n. A new code needs its row at the matching position, and
// refusal_code_count must cover every row.
const std::array<CodeNames, refusal_code_count>& code_table() {
    static const std::array<CodeNames, refusal_code_count> table{{
        {RefusalCode::no_crossing, "no_crossing", "NoCrossing"},
        {RefusalCode::collapsed_band, "collapsed_band", "CollapsedBand"},
        {RefusalCode::method_not_implemented, "method_not_implemented", "MethodNotImplemented"},
        {RefusalCode::unknown_parameter, "unknown_parameter", "UnknownParameter"},
        {RefusalCode::parameter_not_finite, "parameter_not_finite", "ParameterNotFinite"},
        {RefusalCode::value_not_accepted, "value_not_accepted", "ValueNotAccepted"},
        {RefusalCode::trace_too_short, "trace_too_short", "TraceTooShort"},
        {RefusalCode::column_not_found, "column_not_found", "ColumnNotFound"},
        {RefusalCode::sentinel_convention_unknown, "sentinel_convention_unknown",
         "SentinelConventionUnknown"},
        {RefusalCode::registry_invalid, "registry_invalid", "RegistryInvalid"},
        {RefusalCode::decision_not_made, "decision_not_made", "DecisionNotMade"},
        {RefusalCode::required_parameter_unstated, "required_parameter_unstated",
         "RequiredParameterUnstated"},
        {RefusalCode::trial_identity_unparsed, "trial_identity_unparsed", "TrialIdentityUnparsed"},
        {RefusalCode::ambiguous_force_channels, "ambiguous_force_channels",
         "AmbiguousForceChannels"},
        {RefusalCode::plate_not_level, "plate_not_level", "PlateNotLevel"},
        {RefusalCode::schema_unsupported, "schema_unsupported", "SchemaUnsupported"},
        {RefusalCode::observations_not_paired, "observations_not_paired", "ObservationsNotPaired"},
        {RefusalCode::conventions_not_comparable, "conventions_not_comparable",
         "ConventionsNotComparable"},
        {RefusalCode::not_enough_observations, "not_enough_observations", "NotEnoughObservations"},
        {RefusalCode::dependency_unresolved, "dependency_unresolved", "DependencyUnresolved"},
        {RefusalCode::file_not_read, "file_not_read", "FileNotRead"},
        {RefusalCode::command_line_not_parsed, "command_line_not_parsed", "CommandLineNotParsed"},
    }};
    return table;
}

// Precondition: code is one of the table's codes; the index is not checked.
const CodeNames& names_of(RefusalCode code) {
    return code_table()[static_cast<std::size_t>(code)];
}

// Fills each "{}" of the template with the next argument, in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
    // The loop stops at whichever ends first: the placeholders or the arguments. A surplus
    // argument is dropped and a surplus "{}" is copied as written, so fill("{} and {}", {"a"})
    // gives "a and {}".
    std::string out;
    auto arg = args.begin();
    std::size_t from = 0;
    while (true) {
        const std::size_t at = pattern.find("{}", from);
        if (at == std::string_view::npos || arg == args.end()) break;
        out += pattern.substr(from, at - from);
        out += *arg++;
        from = at + 2;
    }
    // Copies whatever follows the last replaced placeholder, including any placeholders left
    // unfilled.
    out += pattern.substr(from);
    return out;
}

// The separator goes only between items: {"a","b","c"} with ", " gives "a, b, c", and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += separator;
        out += texts[i];
    }
    return out;
}

// render chooses a sentence by whether a key is present, whatever its number; several factories
// store a marker number that no sentence reads.
bool has(const Detail& detail, const char* key) { return detail.find(key) != detail.end(); }

// A missing figure prints as NaN.
std::string figure(const Detail& detail, const char* key) {
    const auto it = detail.find(key);
    return message_number(it == detail.end() ? std::numeric_limits<double>::quiet_NaN()
                                             : it->second);
}

// Chooses singular wording. A missing key does not count as one, so the plural is used.
bool equals_one(const Detail& detail, const char* key) {
    const auto it = detail.find(key);
    return it != detail.end() && it->second == 1.0;
}

// The actor a sentence names: the method alone, or the method with its parameter and setting.
// Example: method_id m, parameter p and value 3 give "m(p = 3)", with the number as message_number
// writes it. A numeric value wins over a named value when both are set, and a parameter without
// either adds nothing.
std::string subject(const Refusal& r) {
    if (r.parameter && r.value) {
        return fill("{}({} = {})", {r.method_id, *r.parameter, message_number(*r.value)});
    }
    if (r.parameter && r.named_value) {
        return fill("{}({} = {})", {r.method_id, *r.parameter, *r.named_value});
    }
    return r.method_id;
}

// Lists every detail entry as "key = number" in the Detail's iteration order. candidates_read is
// left out because the sentence already states it. With no other entry, a generic phrase stands in
// so the sentence still ends.
std::string criteria_sentence(const Detail& detail) {
    std::string out;
    for (const auto& [key, number] : detail) {
        if (key == "candidates_read") continue;
        if (!out.empty()) out += ", ";
        out += key + " = " + message_number(number);
    }
    return out.empty() ? "what it looks for" : out;
}

// Each case reads only the fields its factories fill. Where a field may be absent, the lambdas
// below and value_or supply a filler phrase so the sentence stays whole.
std::string render(const Refusal& r) {
    const std::string list = joined(r.available, ", ");
    const std::string who = subject(r);
    const Detail& d = r.detail;
    // The parameter if set, else the given filler. Many codes carry their main subject in
    // parameter: a path, an axis or a column name.
    auto p_or = [&](std::string_view filler) -> std::string_view {
        return r.parameter ? std::string_view(*r.parameter) : filler;
    };
    // The i-th available entry if there is one, else the filler.
    auto a_or = [&](std::size_t i, std::string_view filler) -> std::string_view {
        return i < r.available.size() ? std::string_view(r.available[i]) : filler;
    };
    // Appended after a rejected value only when there is a list of what is taken; with none, the
    // sentence ends at the value.
    auto accepts_suffix = [&]() -> std::string {
        return r.available.empty() ? std::string() : ": it takes " + list;
    };

    switch (r.code) {
        // The checks run from the most specific marker key to the plain case. split_seconds comes
        // from subdivision_outside_its_interval, candidates_read from nothing_qualified and
        // searches_that_found_nothing from model_placed_nothing. Anything else gets the search
        // bound that no_crossing sets.
        case RefusalCode::no_crossing:
            if (has(d, "split_seconds")) {
                return fill(
                    "{} placed its split at {} s, which is an end of the {} s to {} s interval it "
                    "divides, so one of the two sub-phases holds the whole interval and the other "
                    "holds none of it",
                    {who, figure(d, "split_seconds"), figure(d, "interval_start_seconds"),
                     figure(d, "interval_end_seconds")});
            }
            if (has(d, "candidates_read")) {
                // A candidates_read of exactly 1 gives "candidate"; any other count, zero
                // included, gives "candidates".
                return fill("{} read {} candidate{} and none of them qualifies against {}",
                            {who, figure(d, "candidates_read"),
                             equals_one(d, "candidates_read") ? "" : "s", criteria_sentence(d)});
            }
            if (has(d, "searches_that_found_nothing")) {
                return fill("{} found no {} on this recording, so it placed no boundary",
                            {who, a_or(0, "boundary it searches for")});
            }
            return fill("{} found no crossing within the search bound of {} s",
                        {who, figure(d, "search_bound_seconds")});
        case RefusalCode::collapsed_band:
            return fill("{} has no band to search: dispersion is {} N and the threshold falls at {} N",
                        {who, figure(d, "dispersion_newtons"), figure(d, "threshold_newtons")});
        case RefusalCode::method_not_implemented:
            // presets_this_registry_carries comes from preset_not_shipped. The
            // method_not_implemented factory always sets slot, so the later branches without a
            // slot serve refusals built without one, as build makes them.
            if (has(d, "presets_this_registry_carries")) {
                return fill(
                    "'{}' is not a published pipeline this registry carries, and the {} it carries "
                    "{} {}",
                    {r.method_id, figure(d, "presets_this_registry_carries"),
                     equals_one(d, "presets_this_registry_carries") ? "is" : "are", list});
            }
            if (has(d, "rules_this_build_runs")) {
                return fill("'{}' answers to no rule, and the {} rules this build runs are {}",
                            {r.method_id, figure(d, "rules_this_build_runs"), list});
            }
            // An empty method_id means nothing was named; the slot, when known, tells which step
            // lacked a rule.
            if (r.method_id.empty() && r.slot) {
                return fill("no rule is named for the {} step, and the rules for it are {}",
                            {*r.slot, list});
            }
            if (r.method_id.empty()) {
                return fill("no step is named, and the steps this analysis runs are {}", {list});
            }
            if (r.slot) {
                return fill("'{}' was passed as the {} method, and the rules for that step are {}",
                            {r.method_id, *r.slot, list});
            }
            return fill("'{}' is not a step this analysis runs, and the steps it runs are {}",
                        {r.method_id, list});
        case RefusalCode::unknown_parameter:
            // axes_offered marks axis_not_in_this_request and rules_reading_none marks
            // setting_read_by_no_rule. Both leave method_id empty, so the sentence opens with the
            // axis instead.
            if (has(d, "axes_offered")) {
                return fill("'{}' was passed as a sweep axis, and the {} axes this sweep can vary are {}",
                            {p_or("that name"), figure(d, "axes_offered"), list});
            }
            if (has(d, "rules_reading_none")) {
                // A single rule gets its own sentence. A count of zero or of more than one takes
                // the "none of the N rules" wording.
                if (equals_one(d, "rules_reading_none")) {
                    return fill(
                        "'{}' was passed as a sweep axis, and the rule this sweep runs for {} does "
                        "not read it: {}",
                        {p_or("that name"), r.slot.value_or("its step"), list});
                }
                return fill(
                    "'{}' was passed as a sweep axis, and none of the {} rules this sweep runs "
                    "for {} reads it: {}",
                    {p_or("that name"), figure(d, "rules_reading_none"),
                     r.slot.value_or("its step"), list});
            }
            // A name that was reported, without a number: the reason, when
            // one is known, stands in the named value.
            if (has(d, "reported_without_a_number")) {
                if (r.named_value) {
                    return fill("{} reported {} without a number: {}",
                                {r.method_id, p_or("that name"), *r.named_value});
                }
                return fill("{} reported {} without a number", {r.method_id, p_or("that name")});
            }
            // unknown_parameter with an empty names_read list: the sentence says so rather than
            // ending on an empty list.
            if (r.available.empty()) {
                return fill("{} does not read {}, and it reads no name at all",
                            {r.method_id, p_or("that name")});
            }
            return fill("{} does not read {}, and the names it reads are {}",
                        {r.method_id, p_or("that name"), list});
        case RefusalCode::parameter_not_finite:
            // line_number marks a field from a read that was not a number, as refusal_from of
            // ReadNotANumber sets it. quoted_text is used unconditionally, so even a plain-looking
            // field is shown in quotes, and an absent named value shows as an empty pair.
            if (has(d, "line_number")) {
                return fill("{} reads {} on line {}, which is not a number",
                            {p_or("that column"), quoted_text(r.named_value.value_or("")),
                             figure(d, "line_number")});
            }
            // Otherwise the value is a number that is not finite; an absent value prints as NaN.
            return fill("{} must be a finite number, got {}",
                        {p_or("the parameter"),
                         message_number(r.value.value_or(std::numeric_limits<double>::quiet_NaN()))});
        case RefusalCode::value_not_accepted:
            // kinds_stated marks sweep_axis_compares_more_than_one_kind, whose kinds sit in
            // available and are joined with "and".
            if (has(d, "kinds_stated")) {
                return fill(
                    "'{}' was passed as a sweep axis comparing {} at once, and one axis compares one "
                    "of them",
                    {p_or("that name"), joined(r.available, " and ")});
            }
            // A numeric value, set by value_not_accepted, is tried before a named one, set by
            // name_not_accepted. The named one goes through shown_text, so spaces or hidden
            // characters in it become visible.
            if (r.value) {
                return fill("{} does not accept {}{}",
                            {p_or("the parameter"), message_number(*r.value), accepts_suffix()});
            }
            if (r.named_value) {
                return fill("{} does not accept {}{}",
                            {p_or("the parameter"), shown_text(*r.named_value), accepts_suffix()});
            }
            return fill("{} was given a value it does not accept{}",
                        {p_or("the parameter"), accepts_suffix()});
        case RefusalCode::trace_too_short:
            // Order matters here. samples_carry_no_number also sets span_start_sample, so its own
            // key must be tested before the span_start_sample branch that span_selects_no_samples
            // uses; otherwise it would get the "selects none" sentence.
            if (has(d, "rejected_window_count")) {
                return fill(
                    "{} rejected all {} of its {} s windows: each holds a sample that carries no "
                    "number or one at or below its rejection floor, so none is left to weigh the "
                    "athlete on",
                    {who, figure(d, "rejected_window_count"), figure(d, "window_seconds")});
            }
            // requested_seconds marks epoch_does_not_fit, which the TrialEpochDoesNotFit
            // conversion also uses.
            if (has(d, "requested_seconds")) {
                return fill("weighing epoch of {} s starting at {} s does not fit in a trace of {} s",
                            {figure(d, "requested_seconds"), figure(d, "start_seconds"),
                             figure(d, "available_seconds")});
            }
            if (has(d, "samples_carrying_no_number")) {
                return fill(
                    "{} reads samples {} through {}, and {} of {} samples carry no number; the "
                    "first is sample {}",
                    {who, figure(d, "span_start_sample"), figure(d, "span_last_sample"),
                     figure(d, "samples_carrying_no_number"), figure(d, "samples_read"),
                     figure(d, "first_sample_carrying_no_number")});
            }
            if (has(d, "span_start_sample")) {
                return fill("{} was given samples {} to {}, which selects none of the recording",
                            {who, figure(d, "span_start_sample"), figure(d, "span_end_sample")});
            }
            // Reached by the empty-trial conversion, whose only detail is sample_count.
            return "trace is empty";
        case RefusalCode::column_not_found:
            // A file with no data line has no column to offer, and an empty
            // list would end the sentence in mid-air.
            if (r.available.empty()) {
                return fill("no column named {}, and the file holds no samples", {p_or("that")});
            }
            // available holds the file's columns. When converted from a read error, they are named
            // "column index 0" and so on.
            return fill("no column named {}, and the file carries {}", {p_or("that"), list});
        case RefusalCode::sentinel_convention_unknown:
            return fill("{} is not a sentinel convention this reader applies, and it applies {}",
                        {p_or("that"), list});
        case RefusalCode::registry_invalid:
            return fill("the registry does not load: {}", {p_or("no detail")});
        case RefusalCode::decision_not_made:
            // The verb agrees with the number of open decisions: one gives "is", and none or
            // several give "are".
            return fill("{} states every choice behind a number, and {} {} still open",
                        {p_or("this artifact"), list, r.available.size() == 1 ? "is" : "are"});
        case RefusalCode::required_parameter_unstated:
            // alternatives_named marks sweep_axis_states_no_alternative; without it the sentence
            // names a method that publishes no default.
            if (has(d, "alternatives_named")) {
                return fill(
                    "'{}' was passed as a sweep axis and names no alternative to compare along it",
                    {p_or("that name")});
            }
            return fill("{} publishes no default for {}, so it has to be stated",
                        {r.method_id, p_or("that name")});
        case RefusalCode::trial_identity_unparsed:
            return fill("{} does not match the declared trial-identity pattern {}",
                        {p_or("that file name"), a_or(0, "that was set")});
        case RefusalCode::ambiguous_force_channels:
            // force_like_columns is read from the detail; a refusal without it prints the count as
            // NaN.
            return fill(
                "{} columns in this file look like force channels, so a quantity taken over the "
                "whole system cannot be read from one of them without declaring the file "
                "single-plate",
                {figure(d, "force_like_columns")});
        case RefusalCode::plate_not_level:
            return fill("{} reports the plate out of level, so a vertical force read from it is not "
                        "vertical",
                        {p_or("the acquisition record")});
        case RefusalCode::schema_unsupported:
            return fill("this file declares {}, and this tavrolin reads {}",
                        {p_or("a schema"), a_or(0, "another")});
        case RefusalCode::observations_not_paired:
            return fill("{} compares values from different repetitions, and the values it paired are {}",
                        {who, list});
        case RefusalCode::conventions_not_comparable:
            return fill(
                "no published figure describes how {} and {} differ, so their agreement has no "
                "meaning to report",
                {a_or(0, "one convention"), a_or(1, "the other")});
        case RefusalCode::not_enough_observations:
            return fill("{} needs {} observations and this group has {}",
                        {who, figure(d, "needs"), figure(d, "had")});
        case RefusalCode::dependency_unresolved:
            // samples_before_takeoff marks arrival_not_in_recording and samples_after_takeoff
            // marks landing_not_in_recording. Otherwise the steps named in available are reported
            // as having placed nothing, with several joined by "and".
            if (has(d, "samples_before_takeoff")) {
                return fill(
                    "{} measures from the athlete's arrival on the plate, and in the {} samples "
                    "before takeoff no contact at or above {} N reaches takeoff from an unloaded "
                    "plate, so this recording carries no arrival before takeoff",
                    {who, figure(d, "samples_before_takeoff"), figure(d, "threshold_newtons")});
            }
            if (has(d, "samples_after_takeoff")) {
                return fill(
                    "{} measures to the return to the plate, and the athlete is off the plate for "
                    "all {} samples after takeoff, so this recording carries no landing",
                    {who, figure(d, "samples_after_takeoff")});
            }
            return fill("{} reads what {} placed, and that step placed nothing",
                        {who, r.available.empty() ? std::string("an earlier step")
                                                  : joined(r.available, " and ")});
        case RefusalCode::file_not_read:
            // file_not_read keeps the path in parameter and the operating system's reason as the
            // first available entry.
            return fill("{} could not be read: {}", {p_or("that path"), a_or(0, "no detail")});
        case RefusalCode::command_line_not_parsed:
            // The parameter carries the whole sentence for this code; the filler is used only when
            // it is absent.
            return std::string(p_or("this build does not offer that argument"));
    }
    // Reached for a code the switch does not name; the message is then empty.
    return {};
}

// Starts every refusal: code and method_id are set, and everything else stays at its default until
// the caller fills it.
Refusal made(RefusalCode code, std::string_view method_id) {
    Refusal r;
    r.code = code;
    r.method_id = std::string(method_id);
    return r;
}

#ifndef NDEBUG
// What a refusal says the rule takes, and what it found wanting, are the
// program's own figures: a caller's value may lack a number, they never.
void expect_figures_with_numbers(const Refusal& r) {
    // Only refusals that quote the program's own figures are checked. For both codes each
    // available text must carry a number, and for no_crossing every detail number must also be
    // finite.
    if (r.code != RefusalCode::value_not_accepted && r.code != RefusalCode::no_crossing) return;
    for (const std::string& text : r.available) {
        TAVROLIN_ASSERT(!shows_no_number(text),
                        r.method_id + " built a sentence on a number it does not have: " + text);
    }
    if (r.code != RefusalCode::no_crossing) return;
    for (const auto& [name, value] : r.detail) {
        TAVROLIN_ASSERT(std::isfinite(value),
                        r.method_id + " built a sentence on " + name + " without a number");
    }
}
#endif

Refusal finished(Refusal r) {
#ifndef NDEBUG
    // The checks run before rendering, so a failed assertion reports the fields that would have
    // made the sentence.
    expect_figures_with_numbers(r);
#endif
    // Every factory in this document returns through here, so each refusal leaving one carries a
    // message that matches its fields.
    regenerate(r);
    return r;
}

// Detail stores counts as doubles; sizes up to 2^53 convert exactly.
double count(std::size_t n) { return static_cast<double>(n); }

// The display name for a column number: 2 gives "column index 2". The same text serves as
// parameter and as the entries of available.
std::string column_name(std::size_t index) { return "column index " + std::to_string(index); }

}  // namespace
}  // namespace refusal_cpp

// The codes in table order, built once from code_table so the list and the names cannot drift
// apart.
std::span<const RefusalCode> refusal_codes() {
    static const std::array<RefusalCode, refusal_code_count> codes = [] {
        std::array<RefusalCode, refusal_code_count> out{};
        for (std::size_t i = 0; i < refusal_code_count; ++i) out[i] = refusal_cpp::code_table()[i].code;
        return out;
    }();
    return codes;
}

// The snake_case name written as the JSON code.
std::string_view code_name(RefusalCode code) { return refusal_cpp::names_of(code).json; }

std::string_view variant_name(RefusalCode code) { return refusal_cpp::names_of(code).variant; }

// Streams the CamelCase variant name, not the JSON name.
std::ostream& operator<<(std::ostream& out, RefusalCode code) { return out << variant_name(code); }

// A caller that changes a refusal's fields after it is built must call this, or the message keeps
// describing the old fields.
void regenerate(Refusal& refusal) { refusal.message = refusal_cpp::render(refusal); }

// Lets a refusal made with another method_id, or with an empty one as several conversions below
// make them, be credited to a method. The message is re-rendered with the new subject.
Refusal under(Refusal refusal, std::string_view method_id) {
    refusal.method_id = std::string(method_id);
    return refusal_cpp::finished(std::move(refusal));
}

// Works like under for the slot; the method_not_implemented sentences change once a slot is set.
Refusal in_slot(Refusal refusal, std::string_view slot) {
    refusal.slot = std::string(slot);
    return refusal_cpp::finished(std::move(refusal));
}

// The general factory for codes and detail keys that have no factory of their own. It sets no slot
// and no named value, so render's branches that need those fields are not reached through it
// unless in_slot follows.
Refusal Refusal::build(RefusalCode code, std::string_view method_id,
                       std::optional<std::string> parameter, std::optional<double> value,
                       Detail detail, std::vector<std::string> available) {
    Refusal r = refusal_cpp::made(code, method_id);
    r.parameter = std::move(parameter);
    r.value = value;
    r.detail = std::move(detail);
    r.available = std::move(available);
    return refusal_cpp::finished(std::move(r));
}

// parameter and value form the subject, as in "m(p = 20)". The bound is the only detail, which
// gives the plain crossing sentence.
Refusal Refusal::no_crossing(std::string_view method_id, std::string_view parameter, double value,
                             double search_bound_seconds) {
    Refusal r = refusal_cpp::made(RefusalCode::no_crossing, method_id);
    r.parameter = std::string(parameter);
    r.value = value;
    r.detail["search_bound_seconds"] = search_bound_seconds;
    return refusal_cpp::finished(std::move(r));
}

// candidates_read is written after the criteria, so a criterion of that name is overwritten, and
// criteria_sentence leaves it out of the list. In debug builds every criterion must be finite.
Refusal Refusal::nothing_qualified(std::string_view method_id, std::size_t candidates_read,
                                   Detail criteria) {
    Refusal r = refusal_cpp::made(RefusalCode::no_crossing, method_id);
    r.detail = std::move(criteria);
    r.detail["candidates_read"] = refusal_cpp::count(candidates_read);
    return refusal_cpp::finished(std::move(r));
}

// The landmark is the first available entry; the 1.0 is only a marker that selects the sentence.
Refusal Refusal::model_placed_nothing(std::string_view method_id, std::string_view landmark) {
    Refusal r = refusal_cpp::made(RefusalCode::no_crossing, method_id);
    r.available.emplace_back(landmark);
    r.detail["searches_that_found_nothing"] = 1.0;
    return refusal_cpp::finished(std::move(r));
}

// All three figures appear in the sentence in seconds; in debug builds each must be finite.
Refusal Refusal::subdivision_outside_its_interval(std::string_view method_id, double split_seconds,
                                                  double interval_start_seconds,
                                                  double interval_end_seconds) {
    Refusal r = refusal_cpp::made(RefusalCode::no_crossing, method_id);
    r.detail["split_seconds"] = split_seconds;
    r.detail["interval_start_seconds"] = interval_start_seconds;
    r.detail["interval_end_seconds"] = interval_end_seconds;
    return refusal_cpp::finished(std::move(r));
}

Refusal Refusal::method_not_implemented(std::string_view method_id, std::string_view slot,
                                        std::vector<std::string> offered) {
    Refusal r = refusal_cpp::made(RefusalCode::method_not_implemented, method_id);
    r.slot = std::string(slot);
    r.available = std::move(offered);
    return refusal_cpp::finished(std::move(r));
}

// The count is taken before carried is moved into available; swapping the two lines would count a
// moved-from vector.
Refusal Refusal::preset_not_shipped(std::string_view preset_id, std::vector<std::string> carried) {
    Refusal r = refusal_cpp::made(RefusalCode::method_not_implemented, preset_id);
    r.detail["presets_this_registry_carries"] = refusal_cpp::count(carried.size());
    r.available = std::move(carried);
    return refusal_cpp::finished(std::move(r));
}

Refusal Refusal::unknown_parameter(std::string_view method_id, std::string_view parameter,
                                   std::vector<std::string> names_read) {
    Refusal r = refusal_cpp::made(RefusalCode::unknown_parameter, method_id);
    r.parameter = std::string(parameter);
    r.available = std::move(names_read);
    return refusal_cpp::finished(std::move(r));
}

Refusal Refusal::axis_not_in_this_request(std::string_view axis,
                                          std::vector<std::string> axes_offered) {
    // No method is named, so the sentence opens with the axis.
    Refusal r = refusal_cpp::made(RefusalCode::unknown_parameter, "");
    r.parameter = std::string(axis);
    r.detail["axes_offered"] = refusal_cpp::count(axes_offered.size());
    r.available = std::move(axes_offered);
    return refusal_cpp::finished(std::move(r));
}

// slot names the step whose rules were checked, and the rule count chooses between the singular
// and plural sentences.
Refusal Refusal::setting_read_by_no_rule(std::string_view axis, std::string_view slot,
                                         std::vector<std::string> rules) {
    Refusal r = refusal_cpp::made(RefusalCode::unknown_parameter, "");
    r.slot = std::string(slot);
    r.parameter = std::string(axis);
    r.detail["rules_reading_none"] = refusal_cpp::count(rules.size());
    r.available = std::move(rules);
    return refusal_cpp::finished(std::move(r));
}

// In debug builds each entry of accepted must carry a number, since the suffix quotes them.
Refusal Refusal::value_not_accepted(std::string_view method_id, std::string_view parameter,
                                    double value, std::vector<std::string> accepted) {
    Refusal r = refusal_cpp::made(RefusalCode::value_not_accepted, method_id);
    r.parameter = std::string(parameter);
    r.value = value;
    r.available = std::move(accepted);
    return refusal_cpp::finished(std::move(r));
}

// The name is shown plain unless shown_text finds spaces or hidden characters to quote.
Refusal Refusal::name_not_accepted(std::string_view method_id, std::string_view parameter,
                                   std::string_view name, std::vector<std::string> accepted) {
    Refusal r = refusal_cpp::made(RefusalCode::value_not_accepted, method_id);
    r.parameter = std::string(parameter);
    r.named_value = std::string(name);
    r.available = std::move(accepted);
    return refusal_cpp::finished(std::move(r));
}

Refusal Refusal::sweep_axis_compares_more_than_one_kind(std::string_view axis,
                                                        std::vector<std::string> kinds) {
    Refusal r = refusal_cpp::made(RefusalCode::value_not_accepted, "");
    r.parameter = std::string(axis);
    r.detail["kinds_stated"] = refusal_cpp::count(kinds.size());
    r.available = std::move(kinds);
    return refusal_cpp::finished(std::move(r));
}

Refusal Refusal::epoch_does_not_fit(std::string_view method_id, double requested_seconds,
                                    double start_seconds, double available_seconds) {
    Refusal r = refusal_cpp::made(RefusalCode::trace_too_short, method_id);
    r.detail["requested_seconds"] = requested_seconds;
    r.detail["start_seconds"] = start_seconds;
    r.detail["available_seconds"] = available_seconds;
    return refusal_cpp::finished(std::move(r));
}

// compared_window_count and any floor go into the detail, and so into JSON, while the sentence
// reads only the window length and the rejected count.
Refusal Refusal::every_window_rejected(std::string_view method_id, double window_seconds,
                                       std::size_t rejected_window_count,
                                       std::optional<double> floor_newtons) {
    Refusal r = refusal_cpp::made(RefusalCode::trace_too_short, method_id);
    r.detail["window_seconds"] = window_seconds;
    r.detail["rejected_window_count"] = refusal_cpp::count(rejected_window_count);
    r.detail["compared_window_count"] = 0.0;
    if (floor_newtons) r.detail["reject_at_or_below_newtons"] = *floor_newtons;
    return refusal_cpp::finished(std::move(r));
}

// This factory stores span_last_sample, while span_selects_no_samples stores span_end_sample.
// render tells the two apart by samples_carrying_no_number.
Refusal Refusal::samples_carry_no_number(std::string_view method_id, const SpanReport& span) {
    Refusal r = refusal_cpp::made(RefusalCode::trace_too_short, method_id);
    r.detail["span_start_sample"] = refusal_cpp::count(span.span_start_sample);
    r.detail["span_last_sample"] = refusal_cpp::count(span.span_last_sample);
    r.detail["first_sample_carrying_no_number"] = refusal_cpp::count(span.first_sample_carrying_no_number);
    r.detail["samples_carrying_no_number"] = refusal_cpp::count(span.samples_carrying_no_number);
    r.detail["samples_read"] = refusal_cpp::count(span.samples_read);
    return refusal_cpp::finished(std::move(r));
}

Refusal Refusal::span_selects_no_samples(std::string_view method_id, std::size_t span_start,
                                         std::size_t span_end) {
    Refusal r = refusal_cpp::made(RefusalCode::trace_too_short, method_id);
    r.detail["span_start_sample"] = refusal_cpp::count(span_start);
    r.detail["span_end_sample"] = refusal_cpp::count(span_end);
    return refusal_cpp::finished(std::move(r));
}

// undecided becomes the sentence's subject, and open becomes the list of choices still open.
Refusal Refusal::decision_not_made(std::string_view undecided, std::vector<std::string> open) {
    Refusal r = refusal_cpp::made(RefusalCode::decision_not_made, "");
    r.parameter = std::string(undecided);
    r.available = std::move(open);
    return refusal_cpp::finished(std::move(r));
}

// The 0.0 only marks the sweep case; without the key the sentence would name a method publishing
// no default.
Refusal Refusal::sweep_axis_states_no_alternative(std::string_view axis) {
    Refusal r = refusal_cpp::made(RefusalCode::required_parameter_unstated, "");
    r.parameter = std::string(axis);
    r.detail["alternatives_named"] = 0.0;
    return refusal_cpp::finished(std::move(r));
}

Refusal Refusal::landing_not_in_recording(std::string_view method_id, std::string_view needed_step,
                                          std::size_t samples_after_takeoff) {
    Refusal r = refusal_cpp::made(RefusalCode::dependency_unresolved, method_id);
    r.available.emplace_back(needed_step);
    r.detail["samples_after_takeoff"] = refusal_cpp::count(samples_after_takeoff);
    return refusal_cpp::finished(std::move(r));
}

// The arrival sentence reads the two figures, not needed_step, which stays in available and so
// appears in JSON.
Refusal Refusal::arrival_not_in_recording(std::string_view method_id, std::string_view needed_step,
                                          std::size_t samples_before_takeoff,
                                          double threshold_newtons) {
    Refusal r = refusal_cpp::made(RefusalCode::dependency_unresolved, method_id);
    r.available.emplace_back(needed_step);
    r.detail["samples_before_takeoff"] = refusal_cpp::count(samples_before_takeoff);
    r.detail["threshold_newtons"] = threshold_newtons;
    return refusal_cpp::finished(std::move(r));
}

// The method_id is empty; the path goes into parameter and the reason into available[0].
Refusal Refusal::file_not_read(std::string_view path, std::string_view reason) {
    Refusal r = refusal_cpp::made(RefusalCode::file_not_read, "");
    r.parameter = std::string(path);
    r.available.emplace_back(reason);
    return refusal_cpp::finished(std::move(r));
}

// Maps each trial error to the refusal of the matching code. The visitor takes mutable references
// so fields can be moved out of the by-value variant.
Refusal refusal_from(TrialError error) {
    struct Convert {
        // An empty trial: sample_count alone reaches the "trace is empty" fallback.
        Refusal operator()(TrialEmpty&) const {
            Refusal r = refusal_cpp::made(RefusalCode::trace_too_short, "");
            r.detail["sample_count"] = 0.0;
            return refusal_cpp::finished(std::move(r));
        }
        // A rate that is not positive is reported as a value not accepted for sample_rate_hz, with
        // no method named.
        Refusal operator()(TrialNonPositiveRate& e) const {
            return Refusal::value_not_accepted("", "sample_rate_hz", e.rate,
                                               {"a positive number of samples per second"});
        }
        Refusal operator()(TrialNoCrossing& e) const {
            return Refusal::no_crossing(e.method_id, e.parameter, e.value, e.search_bound_seconds);
        }
        // Built field by field, since no factory here sets both a parameter with its value and the
        // two band figures.
        Refusal operator()(TrialCollapsedBand& e) const {
            Refusal r = refusal_cpp::made(RefusalCode::collapsed_band, e.method_id);
            r.parameter = std::move(e.parameter);
            r.value = e.value;
            r.detail["dispersion_newtons"] = e.dispersion_newtons;
            r.detail["threshold_newtons"] = e.threshold_newtons;
            return refusal_cpp::finished(std::move(r));
        }
        Refusal operator()(TrialEpochDoesNotFit& e) const {
            return Refusal::epoch_does_not_fit("", e.requested_seconds, e.start_seconds,
                                               e.available_seconds);
        }
    };
    return std::visit(Convert{}, error);
}

// Maps each read error. Line numbers are stored as counts, so they appear in JSON even where the
// sentence does not use them.
Refusal refusal_from(ReadError error) {
    struct Convert {
        // Offers every column index the failing line had, 0 to columns - 1: with 3 columns the
        // list is column index 0, column index 1, column index 2. With 0 columns it stays empty
        // and the "holds no samples" sentence is used.
        Refusal operator()(ReadColumnOutOfRange& e) const {
            Refusal r = refusal_cpp::made(RefusalCode::column_not_found, "");
            r.parameter = refusal_cpp::column_name(e.column_index);
            for (std::size_t i = 0; i < e.columns; ++i) r.available.push_back(refusal_cpp::column_name(i));
            r.detail["line_number"] = refusal_cpp::count(e.line);
            return refusal_cpp::finished(std::move(r));
        }
        Refusal operator()(ReadNotANumber& e) const {
            Refusal r = refusal_cpp::made(RefusalCode::parameter_not_finite, "");
            r.parameter = refusal_cpp::column_name(e.column_index);
            r.named_value = std::move(e.text);
            r.detail["line_number"] = refusal_cpp::count(e.line);
            return refusal_cpp::finished(std::move(r));
        }
        // No available list, so render uses the "holds no samples" sentence.
        Refusal operator()(ReadNoDataRows& e) const {
            Refusal r = refusal_cpp::made(RefusalCode::column_not_found, "");
            r.parameter = refusal_cpp::column_name(e.column_index);
            return refusal_cpp::finished(std::move(r));
        }
        // A trial error carried by a read is converted by the trial overload and keeps that
        // overload's code.
        Refusal operator()(ReadTrial& e) const { return refusal_from(std::move(e.error)); }
        Refusal operator()(ReadIo& e) const { return Refusal::file_not_read(e.path, e.error); }
    };
    return std::visit(Convert{}, error);
}

// JSON has no NaN or infinity, so any non-finite detail or value becomes null. Absent optionals
// are null too, so every key is always present.
Json to_json(const Refusal& r) {
    auto optional_text = [](const std::optional<std::string>& text) -> Json {
        return text ? Json(*text) : Json(nullptr);
    };
    Json detail = Json::object();
    for (const auto& [key, number] : r.detail) {
        detail[key] = std::isfinite(number) ? Json(number) : Json(nullptr);
    }
    Json out = Json::object();
    out["code"] = std::string(code_name(r.code));
    out["method_id"] = r.method_id;
    out["slot"] = optional_text(r.slot);
    out["parameter"] = optional_text(r.parameter);
    out["value"] = r.value && std::isfinite(*r.value) ? Json(*r.value) : Json(nullptr);
    out["named_value"] = optional_text(r.named_value);
    out["detail"] = std::move(detail);
    out["available"] = r.available;
    // The message is written as stored, so it matches the fields only if they were not changed
    // since the last regenerate.
    out["message"] = r.message;
    return out;
}

}  // namespace tavrolin::core
