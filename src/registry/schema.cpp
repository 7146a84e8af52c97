/*
 * Binds each registry record type to its table of declared members and provides the read_value
 * overload for it, along with the three whole-file readers. Every overload passes the record's
 * name and its constexpr member table to read_record. For each key or array position, read_record
 * calls that member's read function, which calls read_value for the field's own type. Nested
 * records, such as a Method's parameters, their values and those values' numbers, are therefore
 * read by recursing through these same overloads. Each file reader parses the text and starts that
 * recursion at the root table.
 */
#include "registry/schema.hpp"

#include "registry/record_reader.hpp"

namespace tavrolin::registry {

// These are declared ahead so that the read_value for every record type is visible where the
// member tables below instantiate read_field for fields of those types. Citation's overload is
// declared in record_reader.hpp.
Outcome read_value(toml::node& value, NamedNumber& into);
Outcome read_value(toml::node& value, NamedValue& into);
Outcome read_value(toml::node& value, Parameter& into);
Outcome read_value(toml::node& value, Disagreement& into);
Outcome read_value(toml::node& value, Bias& into);
Outcome read_value(toml::node& value, Failure& into);
Outcome read_value(toml::node& value, Gui& into);
Outcome read_value(toml::node& value, Reach& into);
Outcome read_value(toml::node& value, Method& into);
Outcome read_value(toml::node& value, Construct& into);
Outcome read_value(toml::node& value, Protocol& into);
Outcome read_value(toml::node& value, ConstructFile& into);
Outcome read_value(toml::node& value, MethodFile& into);
Outcome read_value(toml::node& value, ProtocolFile& into);

namespace schema_cpp {
namespace {

// Each record's members in declaration order; the order is the order of the
// positional form and of the key lists in messages.

constexpr Member<NamedNumber> named_number_members[] = {
    required<&NamedNumber::name>("name"),
    required<&NamedNumber::value>("value"),
    required<&NamedNumber::unit>("unit"),
};

// Only key is required. An absent number leaves an empty list, and the optional strings stay
// empty.
constexpr Member<NamedValue> named_value_members[] = {
    required<&NamedValue::key>("key"),
    member<&NamedValue::label>("label"),
    member<&NamedValue::number>("number"),
    member<&NamedValue::source>("source"),
    member<&NamedValue::notes>("notes"),
};

// Only name is required. The TOML key "default" fills default_, and an absent "required" leaves
// the flag false.
constexpr Member<Parameter> parameter_members[] = {
    required<&Parameter::name>("name"),
    member<&Parameter::unit>("unit"),
    member<&Parameter::published_values>("published_values"),
    member<&Parameter::value>("value"),
    member<&Parameter::default_>("default"),
    member<&Parameter::default_key>("default_key"),
    member<&Parameter::default_source>("default_source"),
    member<&Parameter::required>("required"),
    member<&Parameter::notes>("notes"),
};

// key, role and reference must be present, so a Citation that reads without error always takes its
// role from the source. An absent obtained stays false.
constexpr Member<Citation> citation_members[] = {
    required<&Citation::key>("key"),
    required<&Citation::role>("role"),
    required<&Citation::reference>("reference"),
    member<&Citation::doi>("doi"),
    member<&Citation::obtained>("obtained"),
};

constexpr Member<Disagreement> disagreement_members[] = {
    required<&Disagreement::id>("id"),
    required<&Disagreement::kind>("kind"),
    member<&Disagreement::note>("note"),
};

// Required and optional members are interleaved, and this order also governs the array form. For
// example, a five-element array fills magnitude, unit, direction, equals_parameter and criterion.
// Position 5, criterion_kind, is required, so read_record refuses the array with "struct Bias with
// 8 elements".
constexpr Member<Bias> bias_members[] = {
    required<&Bias::magnitude>("magnitude"),
    required<&Bias::unit>("unit"),
    member<&Bias::direction>("direction"),
    member<&Bias::equals_parameter>("equals_parameter"),
    required<&Bias::criterion>("criterion"),
    required<&Bias::criterion_kind>("criterion_kind"),
    member<&Bias::source>("source"),
    member<&Bias::conditional_on_success>("conditional_on_success"),
};

// All six members are required, so an array form must give all six, in this order.
constexpr Member<Failure> failure_members[] = {
    required<&Failure::rate>("rate"),
    required<&Failure::numerator>("numerator"),
    required<&Failure::denominator>("denominator"),
    required<&Failure::corpus>("corpus"),
    required<&Failure::definition>("definition"),
    required<&Failure::detectability>("detectability"),
};

constexpr Member<Gui> gui_members[] = {
    required<&Gui::surfacing>("surfacing"),
    member<&Gui::sensitivity>("sensitivity"),
    member<&Gui::rationale>("rationale"),
};

constexpr Member<Reach> reach_members[] = {
    required<&Reach::boundary>("boundary"),
    member<&Reach::query>("query"),
};

// With fifteen members this is the largest table here, well within the 64 members that
// read_record's bitset allows. A member added to any table must keep it within that limit.
constexpr Member<Method> method_members[] = {
    required<&Method::id>("id"),
    required<&Method::construct>("construct"),
    member<&Method::group>("group"),
    required<&Method::title>("title"),
    required<&Method::rule>("rule"),
    required<&Method::status>("status"),
    required<&Method::confidence>("confidence"),
    member<&Method::debate>("debate"),
    member<&Method::parameter>("parameter"),
    member<&Method::citation>("citation"),
    member<&Method::bias>("bias"),
    member<&Method::failure>("failure"),
    member<&Method::disagrees_with>("disagrees_with"),
    member<&Method::gui>("gui"),
    member<&Method::reach>("reach"),
};

// In the array form, an absent unit is refused even if the label and frame before it are present,
// because unit is required.
constexpr Member<Construct> construct_members[] = {
    required<&Construct::id>("id"),
    required<&Construct::title>("title"),
    member<&Construct::label>("label"),
    required<&Construct::unit>("unit"),
    member<&Construct::frame>("frame"),
    member<&Construct::rules_answer>("rules_answer"),
    member<&Construct::notes>("notes"),
};

// The key is "citations" here, while Method reads its list from "citation". A misspelled key is
// refused as an unknown field.
constexpr Member<Protocol> protocol_members[] = {
    required<&Protocol::id>("id"),
    required<&Protocol::area>("area"),
    required<&Protocol::title>("title"),
    required<&Protocol::description>("description"),
    member<&Protocol::affects>("affects"),
    required<&Protocol::provenance>("provenance"),
    member<&Protocol::citations>("citations"),
};

// Each file record has one optional member. A source without that key reads as an empty list, and
// any other top-level key is refused with only that one key offered.
constexpr Member<ConstructFile> construct_file_members[] = {
    member<&ConstructFile::construct>("construct"),
};
constexpr Member<MethodFile> method_file_members[] = {
    member<&MethodFile::method>("method"),
};
constexpr Member<ProtocolFile> protocol_file_members[] = {
    member<&ProtocolFile::protocol>("protocol"),
};

// N is deduced from the array reference, so the span always covers the whole table. A member added
// to a table needs no change here.
template <class R, std::size_t N>
Outcome read_as(toml::node& value, R& into, std::string_view record,
                const Member<R> (&members)[N]) {
    return read_record(value, into, record, std::span<const Member<R>>(members, N));
}

}  // namespace
}  // namespace schema_cpp

// The name passed here is the one read_record shows in its "struct NamedNumber" messages.
Outcome read_value(toml::node& value, NamedNumber& into) {
    return schema_cpp::read_as(value, into, "NamedNumber", schema_cpp::named_number_members);
}
Outcome read_value(toml::node& value, NamedValue& into) {
    return schema_cpp::read_as(value, into, "NamedValue", schema_cpp::named_value_members);
}
Outcome read_value(toml::node& value, Parameter& into) {
    return schema_cpp::read_as(value, into, "Parameter", schema_cpp::parameter_members);
}
Outcome read_value(toml::node& value, Citation& into) {
    return schema_cpp::read_as(value, into, "Citation", schema_cpp::citation_members);
}
Outcome read_value(toml::node& value, Disagreement& into) {
    return schema_cpp::read_as(value, into, "Disagreement", schema_cpp::disagreement_members);
}
Outcome read_value(toml::node& value, Bias& into) {
    return schema_cpp::read_as(value, into, "Bias", schema_cpp::bias_members);
}
Outcome read_value(toml::node& value, Failure& into) {
    return schema_cpp::read_as(value, into, "Failure", schema_cpp::failure_members);
}
Outcome read_value(toml::node& value, Gui& into) {
    return schema_cpp::read_as(value, into, "Gui", schema_cpp::gui_members);
}
Outcome read_value(toml::node& value, Reach& into) {
    return schema_cpp::read_as(value, into, "Reach", schema_cpp::reach_members);
}
Outcome read_value(toml::node& value, Method& into) {
    return schema_cpp::read_as(value, into, "Method", schema_cpp::method_members);
}
Outcome read_value(toml::node& value, Construct& into) {
    return schema_cpp::read_as(value, into, "Construct", schema_cpp::construct_members);
}
Outcome read_value(toml::node& value, Protocol& into) {
    return schema_cpp::read_as(value, into, "Protocol", schema_cpp::protocol_members);
}
Outcome read_value(toml::node& value, ConstructFile& into) {
    return schema_cpp::read_as(value, into, "ConstructFile", schema_cpp::construct_file_members);
}
Outcome read_value(toml::node& value, MethodFile& into) {
    return schema_cpp::read_as(value, into, "MethodFile", schema_cpp::method_file_members);
}
Outcome read_value(toml::node& value, ProtocolFile& into) {
    return schema_cpp::read_as(value, into, "ProtocolFile", schema_cpp::protocol_file_members);
}

// The first fault ends the reading. No partly filled ConstructFile is returned.
std::variant<ConstructFile, ReadError> read_construct_file(std::string_view text) {
    return read_document<ConstructFile>(text);
}
std::variant<MethodFile, ReadError> read_method_file(std::string_view text) {
    return read_document<MethodFile>(text);
}
std::variant<ProtocolFile, ReadError> read_protocol_file(std::string_view text) {
    return read_document<ProtocolFile>(text);
}

}  // namespace tavrolin::registry
