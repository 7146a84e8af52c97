#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/resolution.hpp"
#include "core/refusal.hpp"
#include "core/signal.hpp"

namespace tavrolin::analysis {

class SlotOutcome;
struct DerivedContext;

// What a conditioning rule hands back. Without samples of its own the signal
// stays as it was.
struct ConditioningOutcome {
    BoundValues bound;
    std::optional<std::vector<double>> samples;
    std::optional<RuleRefusal> refusal;
};

// A conditioning rule: given the current signal, its choice and the run's
// warnings, it returns its bound values and, when it changes the signal, the
// samples that replace it.
using ConditioningApply = ConditioningOutcome (*)(const core::Trial& signal,
                                                  const MethodChoice& choice,
                                                  std::vector<std::string>& warnings);

// A derived method fills the outcome from what the context holds and what the
// choice states; it may append whole sentences to the run's warnings.
using DerivedMethod = void (*)(SlotOutcome& outcome, const DerivedContext& context,
                               const MethodChoice& choice, std::vector<std::string>& warnings);

// One reportable quantity. Keys carry their unit as a suffix.
struct Quantity {
    // Held by the outcomes and records of every run.
    KeptText key;
    std::string_view label;
    std::string_view unit;
    // The method that computes it; absent when the rule behind it varies with
    // the request, and then `construct` names whose bound rule produces it.
    std::optional<std::string_view> computed_by;
    std::optional<std::string_view> construct;
};

struct ConditioningRow {
    ConditioningApply apply = nullptr;
};
// Weighing, onset and takeoff rules are run by their slot resolvers, which
// select the rule by its id: the row carries no function.
struct SpineRow {};
enum class DerivedRole { place, compute };
struct DerivedRow {
    DerivedRole role = DerivedRole::compute;
    DerivedMethod function = nullptr;
};
using BindingKind = std::variant<ConditioningRow, SpineRow, DerivedRow>;

// One method this build runs. A method is implemented exactly when it has a row.
struct Binding {
    BindingKind kind;
    KeptText method_id;
    std::string_view slot;  // "weighing", "onset", "takeoff", else the construct
    std::string_view construct;
    std::string_view description;
    std::string_view note;  // empty when the row has none
    // In report order; every one has `computed_by` = the row's method id.
    std::vector<Quantity> outputs;
    std::optional<std::string_view> composes_onto;
    std::optional<std::string_view> records_under;

    bool is_conditioning() const { return std::holds_alternative<ConditioningRow>(kind); }
    bool is_spine() const { return std::holds_alternative<SpineRow>(kind); }
    bool is_derived() const { return std::holds_alternative<DerivedRow>(kind); }
};

// The whole table in row order. Derived rows run in this order, so a row sees
// the landmarks of every earlier row; every listing made from it keeps it.
std::span<const Binding> bindings();

// The first row with exactly this method id, or none.
const Binding* binding_for(std::string_view method_id);

// The rows of one slot, of one construct, of conditioning: each list in
// table order, built once.
const std::vector<const Binding*>& bindings_for(std::string_view slot);
const std::vector<const Binding*>& bindings_for_construct(std::string_view construct);
const std::vector<const Binding*>& conditioning_bindings();

// The refusal of a spine method without a row for its slot: the slot is named
// by the construct of its rows (the slot itself when no row has it), and the
// slot's rules are offered in table order.
core::Refusal unbound_method_refusal(std::string_view method_id, std::string_view slot);

// Nothing when some row has exactly this slot and method id.
std::optional<core::Refusal> expect_bound(std::string_view method_id, std::string_view slot);

// The entry a method records under: the first row's `records_under` for that
// id when it has one, else the id itself (a view of the argument).
std::string_view records_under(std::string_view method_id);

// The parameters and options a method requires the caller to state.
std::span<const std::string_view> required_numbers(std::string_view method_id);
std::span<const std::string_view> required_options(std::string_view method_id);

// Distinct constructs, in order of first appearance; built once.
const std::vector<std::string_view>& derived_constructs();
const std::vector<std::string_view>& executable_constructs();
const std::vector<std::string_view>& conditioning_constructs();

// Whether a conditioning choice can run: the construct must be one the
// conditioning rows serve, and a named method must be one of their rows.
std::optional<core::Refusal> accepts_conditioning(std::string_view construct,
                                                  std::string_view method_id);

}  // namespace tavrolin::analysis
