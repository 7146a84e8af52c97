#pragma once

// A run's state as the pipeline holds it when a derived method is called, so
// that methods can be run through their binding rows one at a time.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/derived.hpp"
#include "core/trial.hpp"

namespace tavrolin::analysis::fixture {

struct RunState {
    core::Trial signal;
    // Weighed at 0 N over no samples until a test weighs the run.
    core::WeighingEpoch epoch{.level = core::Level::of(0.0)};
    PlacedMap placed;
    DerivedChoices derived;
    MeasuredMap measured;
    std::optional<std::size_t> onset;
    std::optional<std::size_t> takeoff;
    std::optional<std::size_t> touchdown;
    std::optional<double> body_mass_kilograms;
    double gravity = STANDARD_GRAVITY;
    core::ParameterSource gravity_source = core::ParameterSource::assumed;
    std::optional<double> takeoff_threshold_newtons = 20.0;

    DerivedContext context() const {
        return DerivedContext{onset,    takeoff, touchdown,      body_mass_kilograms,
                              signal,   epoch,   placed,         derived,
                              measured, gravity, gravity_source, nullptr,
                              takeoff_threshold_newtons};
    }

    // The four spine landmarks, placed as the pipeline places them.
    void place_spine() {
        placed["weighing_epoch"] = PlacedSample{epoch.end, {"bwepoch.fixed_window"}, {}, {}, 0};
        placed["movement_onset"] =
            PlacedSample{onset, {"onset.threshold.noise_relative"}, {"weighing_epoch"}, {}, 1};
        placed["takeoff"] =
            PlacedSample{takeoff, {"takeoff.threshold.absolute_force"}, {"weighing_epoch"}, {}, 2};
        placed["touchdown"] = PlacedSample{touchdown, {}, {"takeoff"}, {}, 3};
    }
};

// What one method run left behind.
struct Ran {
    SlotOutcome outcome;
    std::vector<std::string> warnings;
    std::vector<std::string> names_read;
    std::vector<std::string> rules_read;
    DerivedContext context;
};

// The choice a spine default runs on: its own id, taken as the registry's default.
inline MethodChoice default_choice(std::string_view method_id) {
    MethodChoice choice;
    choice.method_id = std::string(method_id);
    choice.method_from_registry_default = true;
    return choice;
}

// Runs the method through the function its binding row carries.
inline Ran run_row(const RunState& run, const MethodChoice& choice) {
    Ran ran{{}, {}, {}, {}, run.context()};
    const Binding* row = binding_for(choice.method_id);
    if (row == nullptr || !row->is_derived()) {
        ADD_FAILURE() << choice.method_id << " has no derived row";
        return ran;
    }
    std::get<DerivedRow>(row->kind).function(ran.outcome, ran.context, choice, ran.warnings);
    ran.names_read = ran.context.names_read();
    ran.rules_read = ran.context.rules_read();
    return ran;
}

inline Ran run_default(const RunState& run, std::string_view method_id) {
    return run_row(run, default_choice(method_id));
}

// The reported value of a key; fails the test when it is missing.
inline std::optional<double> reported(const SlotOutcome& outcome, std::string_view key) {
    for (const auto& [name, value] : outcome.quantities()) {
        if (name == key) return value;
    }
    ADD_FAILURE() << key << " was not reported";
    return std::nullopt;
}

inline core::Refusal refusal_of(const SlotOutcome& outcome) {
    if (!outcome.refusal) {
        ADD_FAILURE() << "the method did not decline";
        return core::Refusal{};
    }
    return outcome.refusal->to_refusal();
}

// A value that must be there and match a hand calculation to the last few bits.
inline void expect_close(std::optional<double> value, double expected) {
    ASSERT_TRUE(value.has_value());
    EXPECT_NEAR(*value, expected, std::abs(expected) * 1e-12 + 1e-15);
}

// The registry's default choice of a method with some parameters stated.
inline MethodChoice choice_with(std::string_view method_id,
                                std::initializer_list<std::pair<const char*, double>> parameters) {
    MethodChoice choice = default_choice(method_id);
    choice.method_from_registry_default = false;
    for (const auto& [name, value] : parameters) choice.parameters[name] = value;
    return choice;
}

}  // namespace tavrolin::analysis::fixture
