#pragma once

#include <string>
#include <variant>
#include <vector>

#include "registry/schema.hpp"

namespace tavrolin::registry {

struct Registry;

// The kinds of finding against an assembled registry, in declaration order,
// each with the values its text quotes.
namespace violation {
struct IdNotDotted {};
struct ConstructNotFound { std::string construct; };
struct DisagreementTargetNotFound { std::string target; };
struct OneSidedDisagreement { std::string target; };
struct BiasWithoutCriterion {};
struct BiasCriterionNotFound { std::string criterion; };
struct SelfModelBiasWithoutParameter {};
struct SelfVisualBiasWithDirection { std::string direction; };
struct BiasParameterMissing { std::string parameter; };
struct BiasParameterWithoutDefault { std::string parameter; };
struct BiasMagnitudeOffDefault { std::string parameter; double magnitude; double default_; };
struct BiasUnitMismatch {
    std::string parameter;
    std::string bias_unit;
    std::string parameter_unit;  // empty when the parameter states none
};
struct DefaultWithoutSource { std::string parameter; };
struct DefaultSourceNotCited { std::string parameter; std::string default_source; };
struct RecommendedOnUnobtained { std::string citation; };
struct RefuseWithoutRationale {};
struct FailureWithoutCounts {};
struct FailureRateMismatch { double rate; double ratio; };
struct DuplicateId {};
struct DefaultAndDefaultKey { std::string parameter; };
struct DefaultKeyNotListed { std::string parameter; std::string default_key; };
struct RepeatedValueKey { std::string parameter; std::string key; };
struct SettledReachWithQuery { Boundary boundary; };
struct UndeterminedReachWithoutQuery {};
struct BoundEntryNotFound { std::string preset; std::string entry; };
struct BindingConstructMismatch {
    std::string preset;
    std::string entry;
    std::string construct;
    std::string entry_construct;
};
struct PresetWithoutCitation { std::string preset; };
struct RepeatedBindingConstruct { std::string preset; std::string construct; };
struct SilentConstructNotFound { std::string preset; std::string construct; };
}  // namespace violation

using ViolationKind = std::variant<
    violation::IdNotDotted, violation::ConstructNotFound, violation::DisagreementTargetNotFound,
    violation::OneSidedDisagreement, violation::BiasWithoutCriterion,
    violation::BiasCriterionNotFound, violation::SelfModelBiasWithoutParameter,
    violation::SelfVisualBiasWithDirection, violation::BiasParameterMissing,
    violation::BiasParameterWithoutDefault, violation::BiasMagnitudeOffDefault,
    violation::BiasUnitMismatch, violation::DefaultWithoutSource, violation::DefaultSourceNotCited,
    violation::RecommendedOnUnobtained, violation::RefuseWithoutRationale,
    violation::FailureWithoutCounts, violation::FailureRateMismatch, violation::DuplicateId,
    violation::DefaultAndDefaultKey, violation::DefaultKeyNotListed, violation::RepeatedValueKey,
    violation::SettledReachWithQuery, violation::UndeterminedReachWithoutQuery,
    violation::BoundEntryNotFound, violation::BindingConstructMismatch,
    violation::PresetWithoutCitation, violation::RepeatedBindingConstruct,
    violation::SilentConstructNotFound>;

// One finding: the id of the entry it is about, and what rule it breaks.
struct Violation {
    std::string subject;
    ViolationKind kind;
};

// "<id>: <sentence>", the kind's template filled with the values it carries.
std::string text(const Violation& violation);

// Checks what single records cannot show: dotted ids, names that must resolve,
// and each method entry's evidence; then the presets. Every finding is
// collected, in a fixed order: method entries, protocol entries, ids shared by
// a method and a protocol, presets.
std::vector<Violation> validate(const Registry& registry);

}  // namespace tavrolin::registry
