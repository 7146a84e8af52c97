/*
 * Declares the records a registry source is read into, the enumerations some of their fields take,
 * and a name table for each enumeration. A specialization of EnumNames makes an enumeration
 * satisfy RegistryEnum. Generic reading then maps a written name to a variant by its position in
 * the table, and name() maps a variant back to its name. Records nest: a file record holds a list
 * of top-level records, and those hold lists or optional nested records. Default member
 * initializers give each field its value when its key is absent, and the defaulted == compares
 * records field by field.
 */
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "registry/read_error.hpp"

// The records a registry source is read into. Field names are the TOML keys;
// `Parameter::default_` stands for the key `default`, a C++ keyword.
namespace tavrolin::registry {

// Each enumeration's variants are written in TOML, and shown everywhere, by
// the names its EnumNames table lists in declaration order.
template <class E>
struct EnumNames;

// An enumeration without an EnumNames specialization that has a names member does not satisfy this
// concept.
template <class E>
concept RegistryEnum = requires { EnumNames<E>::names; };

// The enumerator's number indexes the table, so the value must be a declared enumerator. For
// example, name(Confidence::low) reads index 2 and gives "low".
template <RegistryEnum E>
constexpr std::string_view name(E value) {
    return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

// No enumerator has an explicit value, so they number from 0 upward and match the positions in
// their name tables. Reordering only one of the two changes which written name reads as which
// variant.
enum class Status { recommended, accepted, contested, legacy, deprecated };
enum class Confidence { high, medium, low };
enum class Debate { genuine, vendor_or_legacy, single_position };
enum class CitationRole { proposes, uses, evaluates, disputes };
enum class DisagreementKind { genuine, vendor_convention, units, naming };
enum class CriterionKind { human_visual, instrument, simultaneous_capture, model };
enum class Detectability { silent, loud, guarded };
// Six variants, matching the six names in the table below in the same order.
enum class Surfacing {
    default_and_hide,
    default_and_show,
    surface_on_demand,
    force_a_decision,
    never_a_user_choice,
    refuse
};
enum class Boundary { protocol, equipment, both, source, undetermined };
enum class RulesAnswer { one_question, their_own_questions };
// The footing of a protocol entry's claim (not the provenance of computed values).
enum class Provenance { published, observed_from_code, vendor_documented };

// The array's size must equal the number of enumerators, and the names must follow their
// declaration order.
template <>
struct EnumNames<Status> {
    static constexpr std::array<std::string_view, 5> names{"recommended", "accepted", "contested",
                                                           "legacy", "deprecated"};
};
template <>
struct EnumNames<Confidence> {
    static constexpr std::array<std::string_view, 3> names{"high", "medium", "low"};
};
template <>
struct EnumNames<Debate> {
    static constexpr std::array<std::string_view, 3> names{"genuine", "vendor_or_legacy",
                                                           "single_position"};
};
template <>
struct EnumNames<CitationRole> {
    static constexpr std::array<std::string_view, 4> names{"proposes", "uses", "evaluates",
                                                           "disputes"};
};
template <>
struct EnumNames<DisagreementKind> {
    static constexpr std::array<std::string_view, 4> names{"genuine", "vendor_convention", "units",
                                                           "naming"};
};
template <>
struct EnumNames<CriterionKind> {
    static constexpr std::array<std::string_view, 4> names{"human_visual", "instrument",
                                                           "simultaneous_capture", "model"};
};
template <>
struct EnumNames<Detectability> {
    static constexpr std::array<std::string_view, 3> names{"silent", "loud", "guarded"};
};
template <>
struct EnumNames<Surfacing> {
    static constexpr std::array<std::string_view, 6> names{
        "default_and_hide",  "default_and_show",    "surface_on_demand",
        "force_a_decision", "never_a_user_choice", "refuse"};
};
template <>
struct EnumNames<Boundary> {
    static constexpr std::array<std::string_view, 5> names{"protocol", "equipment", "both", "source",
                                                           "undetermined"};
};
template <>
struct EnumNames<RulesAnswer> {
    static constexpr std::array<std::string_view, 2> names{"one_question", "their_own_questions"};
};
template <>
struct EnumNames<Provenance> {
    static constexpr std::array<std::string_view, 3> names{"published", "observed_from_code",
                                                           "vendor_documented"};
};

// All three members are required by the reader, so these initializers only set the values before
// reading.
struct NamedNumber {
    std::string name;
    double value = 0.0;
    std::string unit;
    bool operator==(const NamedNumber&) const = default;
};

struct NamedValue {
    std::string key;
    std::optional<std::string> label;
    std::vector<NamedNumber> number;
    std::optional<std::string> source;
    std::optional<std::string> notes;
    bool operator==(const NamedValue&) const = default;
};

// Only name is required. An absent default_ leaves it empty, which differs from a default of 0.0.
struct Parameter {
    std::string name;
    std::optional<std::string> unit;
    std::vector<double> published_values;
    std::vector<NamedValue> value;
    std::optional<double> default_;  // TOML key `default`
    std::optional<std::string> default_key;
    std::optional<std::string> default_source;
    bool required = false;
    std::optional<std::string> notes;
    bool operator==(const Parameter&) const = default;
};

struct Citation {
    std::string key;
    CitationRole role = CitationRole::proposes;
    std::string reference;
    std::optional<std::string> doi;
    bool obtained = false;
    bool operator==(const Citation&) const = default;
};

// kind is required, so its initializer is overwritten by every read that succeeds.
struct Disagreement {
    std::string id;
    DisagreementKind kind = DisagreementKind::genuine;
    std::optional<std::string> note;
    bool operator==(const Disagreement&) const = default;
};

// magnitude, unit, criterion and criterion_kind are required. The optional direction and
// equals_parameter are strings kept as written.
struct Bias {
    double magnitude = 0.0;
    std::string unit;
    std::optional<std::string> direction;
    std::optional<std::string> equals_parameter;
    std::string criterion;
    CriterionKind criterion_kind = CriterionKind::human_visual;
    std::optional<std::string> source;
    bool conditional_on_success = false;
    bool operator==(const Bias&) const = default;
};

// Every member is required. numerator and denominator are read as unsigned 32-bit integers, and
// rate as a floating point number.
struct Failure {
    double rate = 0.0;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    std::string corpus;
    std::string definition;
    Detectability detectability = Detectability::silent;
    bool operator==(const Failure&) const = default;
};

// surfacing is required, so Surfacing::default_and_hide here is only the value before reading.
struct Gui {
    Surfacing surfacing = Surfacing::default_and_hide;
    std::optional<std::string> sensitivity;
    std::optional<std::string> rationale;
    bool operator==(const Gui&) const = default;
};

// boundary is required; query may be absent.
struct Reach {
    Boundary boundary = Boundary::protocol;
    std::optional<std::string> query;
    bool operator==(const Reach&) const = default;
};

// debate is an optional enumeration, so its absence stays distinct from any of its variants. The
// lists are empty when their keys are absent.
struct Method {
    std::string id;
    std::string construct;
    std::optional<std::string> group;
    std::string title;
    std::string rule;
    Status status = Status::recommended;
    Confidence confidence = Confidence::high;
    std::optional<Debate> debate;
    std::vector<Parameter> parameter;
    std::vector<Citation> citation;
    std::vector<Bias> bias;
    std::optional<Failure> failure;
    std::vector<Disagreement> disagrees_with;
    std::optional<Gui> gui;
    std::optional<Reach> reach;
    bool operator==(const Method&) const = default;
};

// rules_answer is optional, so a construct that omits it holds no RulesAnswer rather than the
// first variant.
struct Construct {
    std::string id;
    std::string title;
    std::optional<std::string> label;
    std::string unit;
    std::optional<std::string> frame;
    std::optional<RulesAnswer> rules_answer;
    std::optional<std::string> notes;
    bool operator==(const Construct&) const = default;
};

// provenance is required; affects and citations are empty when absent.
struct Protocol {
    std::string id;
    std::string area;
    std::string title;
    std::string description;
    std::vector<std::string> affects;
    Provenance provenance = Provenance::published;
    std::vector<Citation> citations;
    bool operator==(const Protocol&) const = default;
};

// The root tables of the sources of three populations (presets: preset.hpp).
struct ConstructFile {
    // Empty when the key "construct" is absent, which the reader accepts.
    std::vector<Construct> construct;
};
struct MethodFile {
    std::vector<Method> method;
};
struct ProtocolFile {
    std::vector<Protocol> protocol;
};

// Each reads a whole source text strictly; the first fault ends the reading.
std::variant<ConstructFile, ReadError> read_construct_file(std::string_view text);
// read_document turns the first fault into a ReadError that carries the whole source text, so its
// position can be shown in context.
std::variant<MethodFile, ReadError> read_method_file(std::string_view text);
std::variant<ProtocolFile, ReadError> read_protocol_file(std::string_view text);

}  // namespace tavrolin::registry
