#pragma once

// The result of one analysis as Python sees it: the jump with its headline
// values, and the values bound for the whole analysis.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/refusal.hpp"
#include "python/classes.hpp"
#include "python/kept_values.hpp"
#include "python/quality.hpp"
#include "python/ref.hpp"
#include "python/result.hpp"

namespace tavrolin::analysis {
struct BoundGlobal;
}

namespace tavrolin::python {

// One value bound for the whole analysis, as Python sees it.
struct BoundGlobal {
    std::string name;
    double value = 0.0;
    std::string unit;
    std::string unit_symbol;
    std::string source;  // the parameter source's name

    static BoundGlobal of(const analysis::BoundGlobal& global);
};

inline constexpr std::size_t headline_count = 11;

// Texts laid end to end in one string, each ending where `ends` says: a
// list of names held in two blocks rather than one per name.
struct PackedTexts {
    std::string joined;
    std::vector<std::uint32_t> ends;

    void push_back(std::string_view text) {
        joined.append(text);
        ends.push_back(static_cast<std::uint32_t>(joined.size()));
    }
};

struct CountermovementJump {
    std::optional<std::size_t> onset_index;
    std::optional<std::size_t> takeoff_index;
    std::optional<std::size_t> touchdown_index;
    Exclusions trial_exclusions;
    std::vector<std::string> unregistered_methods;
    std::vector<std::string> unread_parameters;
    PackedTexts assumed_parameters;
    std::vector<std::string> warnings;
    std::vector<core::Refusal> refusals;  // one per rule that declined
    // Each key whose first metric carries no number, with why: the message of
    // the refusal it rests on, else what became of the samples without a
    // number, else nothing known.
    std::map<std::string, std::optional<std::string>> reported_without_a_number;
    std::vector<BoundGlobal> bound_globals;
    std::vector<QualitySignal> signals;
    std::size_t weighing_epoch_tied_window_count = 1;
    std::shared_ptr<const JumpValues> values;

    // The value of the headline table's row i, or none.
    const Measured* headline(std::size_t i) const;
};

template <>
const ClassSpec& class_spec<BoundGlobal>();
template <>
const ClassSpec& class_spec<CountermovementJump>();

// Adds the classes at their places in registration order: BoundGlobal after
// the registry views, CountermovementJump after the result classes.
int register_bound_global_class(PyObject* module);
int register_jump_class(PyObject* module);

}  // namespace tavrolin::python
