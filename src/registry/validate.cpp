/*
 * Checks an assembled registry for faults that no single record can show, and renders each finding
 * as one line of text. check_method runs every per-method rule, with check_biases and
 * check_parameters handling the bias and parameter rules, and returns only the kinds; validate
 * pairs each kind with the id it concerns and adds the protocol, shared-id and preset findings
 * after it. text uses two visitors over the same kind: Lead picks the id the line begins with, and
 * Sentence writes the rest from the values the kind carries.
 */
#include "registry/validate.hpp"

#include <cmath>
#include <set>
#include <string_view>

#include "core/number_text.hpp"
#include "registry/preset.hpp"
#include "registry/registry.hpp"
#include "core/text.hpp"

namespace tavrolin::registry {
namespace validate_cpp {
namespace {

using namespace violation;

// Wraps s in single quotes as it stands, with nothing inside escaped: a.b becomes 'a.b'.
std::string quote(std::string_view s) {
    std::string out(1, '\'');
    out += s;
    out += '\'';
    return out;
}

// The sentence after "<id>: " for each kind.
struct Sentence {
    std::string operator()(const IdNotDotted&) const { return "id is not a dotted canonical name"; }
    std::string operator()(const ConstructNotFound& k) const {
        return "names construct " + quote(k.construct) + ", which is not in constructs.toml";
    }
    std::string operator()(const DisagreementTargetNotFound& k) const {
        return "disagrees_with " + quote(k.target) + ", which does not exist";
    }
    std::string operator()(const OneSidedDisagreement& k) const {
        return "disagrees_with " + quote(k.target) + " but " + quote(k.target) +
               " does not disagree back";
    }
    std::string operator()(const BiasWithoutCriterion&) const {
        return "a bias is stated with no criterion, so a reader cannot tell what it is a bias against";
    }
    std::string operator()(const BiasCriterionNotFound& k) const {
        return "a bias is measured against " + quote(k.criterion) +
               ", which is no entry, no construct and none of the external criteria the vocabulary "
               "declares";
    }
    std::string operator()(const SelfModelBiasWithoutParameter&) const {
        return "a bias names this entry as its own criterion under a model comparison, which "
               "compares two settings of a parameter this entry does not declare";
    }
    std::string operator()(const SelfVisualBiasWithDirection& k) const {
        return "a bias names this entry as its own criterion under a visual comparison, which is "
               "the definition of record, and reports it as " +
               quote(k.direction) + " rather than as the reference's own spread";
    }
    std::string operator()(const BiasParameterMissing& k) const {
        return "a bias equals parameter " + quote(k.parameter) + ", which this entry does not carry";
    }
    std::string operator()(const BiasParameterWithoutDefault& k) const {
        return "a bias equals parameter " + quote(k.parameter) +
               ", which declares no default, so the magnitude is anchored to nothing";
    }
    std::string operator()(const BiasMagnitudeOffDefault& k) const {
        return "a bias of " + core::message_number(k.magnitude) + " equals parameter " +
               quote(k.parameter) + ", whose default is " + core::message_number(k.default_);
    }
    std::string operator()(const BiasUnitMismatch& k) const {
        return "a bias in " + k.bias_unit + " equals parameter " + quote(k.parameter) +
               ", which is in " + k.parameter_unit;
    }
    std::string operator()(const DefaultWithoutSource& k) const {
        return "parameter " + quote(k.parameter) + " has a default with no default_source naming who chose it";
    }
    std::string operator()(const DefaultSourceNotCited& k) const {
        return "parameter " + quote(k.parameter) + " names " + quote(k.default_source) +
               " as having chosen its default, and no citation on this entry carries that key, so "
               "the reader holding the value cannot reach the source";
    }
    std::string operator()(const RecommendedOnUnobtained& k) const {
        return "status is recommended but rests on " + quote(k.citation) + ", which was never obtained";
    }
    std::string operator()(const RefuseWithoutRationale&) const {
        return "surfacing is refuse with no gui.rationale, so an interface reads the refusal and "
               "cannot say what it is for";
    }
    std::string operator()(const FailureWithoutCounts&) const {
        return "a failure rate is stated without both numerator and denominator";
    }
    std::string operator()(const FailureRateMismatch& k) const {
        return "failure rate " + core::fixed_number(k.rate, 4) +
               " does not match numerator over denominator, " + core::fixed_number(k.ratio, 4);
    }
    std::string operator()(const DuplicateId&) const {
        return "more than one entry carries this id, so one definition replaced another";
    }
    std::string operator()(const DefaultAndDefaultKey& k) const {
        return "parameter " + quote(k.parameter) +
               " declares both default and default_key, so two values claim to be the one the "
               "software binds";
    }
    std::string operator()(const DefaultKeyNotListed& k) const {
        return "parameter " + quote(k.parameter) + " defaults to " + quote(k.default_key) +
               ", which is not among the values it lists";
    }
    std::string operator()(const RepeatedValueKey& k) const {
        return "parameter " + quote(k.parameter) + " lists " + quote(k.key) +
               " more than once, so one option replaced another";
    }
    std::string operator()(const SettledReachWithQuery& k) const {
        return "reach is " + quote(name(k.boundary)) +
               " and carries a query, which reads as doubt about a boundary that was settled";
    }
    std::string operator()(const UndeterminedReachWithoutQuery&) const {
        return "reach is 'undetermined' and carries no query, so it says something stands in the "
               "way and not what would settle it";
    }
    std::string operator()(const BoundEntryNotFound& k) const {
        return "binds " + quote(k.entry) + ", which the registry does not carry";
    }
    std::string operator()(const BindingConstructMismatch& k) const {
        return "binds " + quote(k.entry) + " under construct " + quote(k.construct) +
               ", and that entry's construct is " + quote(k.entry_construct);
    }
    std::string operator()(const PresetWithoutCitation&) const {
        return "states a pipeline and cites no source for it";
    }
    std::string operator()(const RepeatedBindingConstruct& k) const {
        return "binds construct " + quote(k.construct) + " more than once, so one binding replaced another";
    }
    std::string operator()(const SilentConstructNotFound& k) const {
        return "states its source says nothing about " + quote(k.construct) +
               ", which is not in constructs.toml";
    }
};

// The preset kinds carry their preset's id and begin their text with it.
struct Lead {
    // A reference to the violation's subject, so a Lead must not outlive the Violation it was
    // built from; text builds it and drops it within one call.
    const std::string& subject;
    const std::string& operator()(const BoundEntryNotFound& k) const { return k.preset; }
    const std::string& operator()(const BindingConstructMismatch& k) const { return k.preset; }
    const std::string& operator()(const PresetWithoutCitation& k) const { return k.preset; }
    const std::string& operator()(const RepeatedBindingConstruct& k) const { return k.preset; }
    const std::string& operator()(const SilentConstructNotFound& k) const { return k.preset; }
    // Catches every kind without a preset field. A non-template overload that matches exactly wins
    // over this template, so the five preset kinds above lead with their preset id and every other
    // kind leads with the subject.
    template <class K>
    const std::string& operator()(const K&) const { return subject; }
};

// Criteria a bias may be measured against without being an entry or a construct. A criterion must
// match one of these exactly, after check_biases has trimmed its white space.
constexpr std::string_view external_criteria[] = {
    "motion_capture_marker", "rubber_band_goniometer", "static_dead_weight_calibration"};

bool is_external_criterion(std::string_view criterion) {
    for (auto c : external_criteria) {
        if (c == criterion) return true;
    }
    return false;
}

// An absent text and a text of white space alone both count as blank, so a rationale or query of
// spaces fails the same rules as a missing one.
bool blank(const std::optional<std::string>& text) {
    return !text || core::trim_white_space(*text).empty();
}

// Checks each bias twice, independently: first its criterion, then its equals_parameter. A bias
// can therefore yield several findings, for example a missing criterion together with a unit
// mismatch.
void check_biases(const Registry& registry, const Method& method, std::vector<ViolationKind>& out) {
    for (const Bias& bias : method.bias) {
        const std::string_view criterion = core::trim_white_space(bias.criterion);
        if (criterion.empty()) {
            out.push_back(BiasWithoutCriterion{});
        } else if (criterion == method.id) {
            // A model self-comparison passes if the entry declares at least one parameter of any
            // name.
            if (bias.criterion_kind == CriterionKind::model && method.parameter.empty()) {
                out.push_back(SelfModelBiasWithoutParameter{});
            }
            // A visual self-comparison with no direction passes; one whose trimmed direction is
            // "either" or "none" also passes.
            if (bias.criterion_kind == CriterionKind::human_visual && bias.direction) {
                const std::string_view direction = core::trim_white_space(*bias.direction);
                if (direction != "either" && direction != "none") {
                    out.push_back(SelfVisualBiasWithDirection{std::string(direction)});
                }
            }
        } else if (!registry.methods.contains(std::string(criterion)) &&
                   !registry.constructs.contains(std::string(criterion)) &&
                   !is_external_criterion(criterion)) {
            // Quotes the criterion as written, untrimmed, though the lookups above used the
            // trimmed form.
            out.push_back(BiasCriterionNotFound{bias.criterion});
        }

        if (!bias.equals_parameter) continue;
        const std::string& name = *bias.equals_parameter;
        const Parameter* parameter = nullptr;
        // Takes the first parameter with the name; any later parameter with the same name is never
        // looked at.
        for (const Parameter& p : method.parameter) {
            if (p.name == name) {
                parameter = &p;
                break;
            }
        }
        if (parameter == nullptr) {
            out.push_back(BiasParameterMissing{name});
            // With no parameter there is no default or unit to compare, so the remaining checks
            // are skipped for this bias.
            continue;
        }
        if (!parameter->default_) {
            out.push_back(BiasParameterWithoutDefault{name});
        } else if (!(bias.magnitude == *parameter->default_)) {
            out.push_back(BiasMagnitudeOffDefault{name, bias.magnitude, *parameter->default_});
        }
        // A parameter with no unit is always reported, even when the bias unit is empty, and its
        // unit is quoted as an empty string.
        if (!parameter->unit || *parameter->unit != bias.unit) {
            out.push_back(BiasUnitMismatch{name, bias.unit, parameter->unit.value_or("")});
        }
    }
}

void check_parameters(const Method& method, std::vector<ViolationKind>& out) {
    for (const Parameter& parameter : method.parameter) {
        const std::string& name = parameter.name;
        // A default given in either form, a number or a key, needs a default_source.
        if ((parameter.default_ || parameter.default_key) && !parameter.default_source) {
            out.push_back(DefaultWithoutSource{name});
        }
        if (parameter.default_source) {
            bool cited = false;
            // The source counts as cited only if some citation key equals it exactly.
            for (const Citation& c : method.citation) cited = cited || c.key == *parameter.default_source;
            if (!cited) out.push_back(DefaultSourceNotCited{name, *parameter.default_source});
        }
        if (parameter.default_ && parameter.default_key) out.push_back(DefaultAndDefaultKey{name});
        // The set is fresh for each parameter. Each extra occurrence of a key is reported, so a
        // key listed three times gives two findings.
        std::set<std::string> keys;
        for (const NamedValue& value : parameter.value) {
            if (!keys.insert(value.key).second) out.push_back(RepeatedValueKey{name, value.key});
        }
        // Checked against the keys gathered above, so a default_key is found even when its key is
        // repeated.
        if (parameter.default_key && !keys.contains(*parameter.default_key)) {
            out.push_back(DefaultKeyNotListed{name, *parameter.default_key});
        }
    }
}

std::vector<ViolationKind> check_method(const Registry& registry, const Method& method) {
    std::vector<ViolationKind> out;
    // Any dot anywhere passes, including a leading or trailing one.
    if (method.id.find('.') == std::string::npos) out.push_back(IdNotDotted{});
    if (!registry.constructs.contains(method.construct)) {
        out.push_back(ConstructNotFound{method.construct});
    }
    // The target must be a method entry; a protocol id is reported as not found. The rule needs
    // the target's list to name this method, so a method that disagrees with itself passes.
    for (const Disagreement& d : method.disagrees_with) {
        const auto target = registry.methods.find(d.id);
        if (target == registry.methods.end()) {
            out.push_back(DisagreementTargetNotFound{d.id});
            continue;
        }
        bool back = false;
        for (const Disagreement& r : target->second.disagrees_with) back = back || r.id == method.id;
        if (!back) out.push_back(OneSidedDisagreement{d.id});
    }
    check_biases(registry, method, out);
    check_parameters(method, out);
    // An undetermined reach must carry a query; any other boundary must carry none.
    if (method.reach) {
        const Reach& reach = *method.reach;
        if (reach.boundary == Boundary::undetermined) {
            if (blank(reach.query)) out.push_back(UndeterminedReachWithoutQuery{});
        } else if (!blank(reach.query)) {
            out.push_back(SettledReachWithQuery{reach.boundary});
        }
    }
    // Only citations that propose or evaluate the method count, and each unobtained one is
    // reported on its own.
    if (method.status == Status::recommended) {
        for (const Citation& c : method.citation) {
            const bool rests_on = c.role == CitationRole::proposes || c.role == CitationRole::evaluates;
            if (rests_on && !c.obtained) out.push_back(RecommendedOnUnobtained{c.key});
        }
    }
    if (method.gui && method.gui->surfacing == Surfacing::refuse && blank(method.gui->rationale)) {
        out.push_back(RefuseWithoutRationale{});
    }
    // A zero denominator is reported whatever the numerator. Otherwise, with 3 over 40 the ratio
    // is 0.075, and a stated rate of 0.08 differs by 0.005, which exceeds 0.001 and is reported.
    if (method.failure) {
        const Failure& failure = *method.failure;
        if (failure.denominator == 0) {
            out.push_back(FailureWithoutCounts{});
        } else {
            const double ratio =
                static_cast<double>(failure.numerator) / static_cast<double>(failure.denominator);
            // A stated rate that is not a number is compared with nothing.
            if (std::fabs(ratio - failure.rate) > 0.001) {
                out.push_back(FailureRateMismatch{failure.rate, ratio});
            }
        }
    }
    return out;
}

}  // namespace
}  // namespace validate_cpp

// Joins the lead and the sentence. A subject grf with IdNotDotted gives "grf: id is not a dotted
// canonical name"; a preset kind begins with its preset's id instead of the subject.
std::string text(const Violation& violation) {
    return std::visit(validate_cpp::Lead{violation.subject}, violation.kind) + ": " +
           std::visit(validate_cpp::Sentence{}, violation.kind);
}

// Findings for method entries come first, in the order the methods map iterates, each method's
// findings in check_method's order.
std::vector<Violation> validate(const Registry& registry) {
    std::vector<Violation> found;
    for (const auto& [id, method] : registry.methods) {
        for (auto& kind : validate_cpp::check_method(registry, method)) found.push_back({id, std::move(kind)});
    }
    for (const auto& [id, protocol] : registry.protocols) {
        // Protocols get only the dotted-id rule from the per-method checks.
        if (id.find('.') == std::string::npos) found.push_back({id, violation::IdNotDotted{}});
        for (const std::string& affected : protocol.affects) {
            // An affected name may resolve to a construct or to a method entry. One that resolves
            // to neither is reported as ConstructNotFound, whose sentence names constructs.toml
            // alone.
            if (!registry.constructs.contains(affected) && !registry.methods.contains(affected)) {
                found.push_back({id, violation::ConstructNotFound{affected}});
            }
        }
    }
    // Each id found in both maps gives one DuplicateId, with the id as subject.
    for (const auto& [id, method] : registry.methods) {
        if (registry.protocols.contains(id)) found.push_back({id, violation::DuplicateId{}});
    }
    // Preset findings are appended last, moved out of the vector preset::validate returns.
    for (auto& v : preset::validate(registry)) found.push_back(std::move(v));
    return found;
}

}  // namespace tavrolin::registry
