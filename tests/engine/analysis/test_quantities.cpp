/*
 * Checks the table of reported quantities that quantities() returns and find_quantity searches:
 * the exact order of its keys, how often each unit occurs, and whether a spine row names a
 * computing rule or a construct. unit_symbol is checked to map unit names to short symbols and to
 * return names it has no symbol for unchanged. The Metric tests show that a metric takes its label
 * and unit from this table by key, not from the binding output it was built from. They also show
 * that NaN and infinite values are dropped with carried_no_number set, that metrics serialise to
 * JSON with keys in alphabetical order, and that keys the table does not declare raise
 * core::InternalAssertion.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "analysis/response.hpp"
#include "core/assert.hpp"
#include "core/json.hpp"
#include "core/json_value.hpp"

namespace tavrolin::analysis {
namespace {

// Quiet NaN and infinity are the values ValuesThatAreNotNumbersAreDropped expects a metric to
// refuse to carry.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(Quantities, SeventyNineKeysInOrder) {
    // The eleven spine keys lead, then each binding row's outputs in row order. A key that a
    // second row declares again stays only where it first appeared, as
    // propulsion_phase_start_seconds does in the Metric test below.
    const std::vector<std::string> expected = {
        // The spine quantities come first.
        "system_weight_newtons", "system_mass_kilograms", "onset_time_seconds",
        "takeoff_time_seconds", "time_to_takeoff_seconds", "flight_time_seconds",
        "takeoff_velocity_meters_per_second", "net_impulse_newton_seconds",
        "jump_height_from_takeoff_meters", "jump_height_from_flight_time_meters",
        "reactive_strength_index_modified",
        // Then each binding row's outputs, a key declared twice listed once.
        "braking_phase_start_seconds", "propulsion_phase_start_seconds",
        "propulsion_phase_end_seconds", "analysis_window_start_seconds",
        "analysis_window_end_seconds", "peak_force_newtons", "net_peak_force_newtons",
        "landing_seconds", "jump_height_from_standing_meters",
        "jump_height_undeclared_frame_meters", "unweighting_phase_start_seconds",
        "unweighting_phase_end_seconds", "unloading_phase_start_seconds", "force_minimum_seconds",
        "peak_negative_velocity_seconds", "positive_velocity_seconds",
        "concentric_phase_end_seconds", "time_epoch_end_seconds", "propulsion_subdivision_seconds",
        "rate_of_force_development_newtons_per_second", "force_at_epoch_newtons",
        "epoch_impulse_newton_seconds", "rate_of_power_development_watts_per_second",
        "peak_power_watts", "mean_power_watts", "mechanical_work_joules",
        "mechanical_object_mass_kilograms", "normalisation_denominator_kilograms",
        "static_hold_end_seconds", "squat_jump_propulsion_end_seconds",
        "downward_phase_start_seconds", "downward_phase_end_seconds", "upward_phase_end_seconds",
        "lifting_phase_start_seconds", "lifting_phase_end_seconds",
        "sticking_region_start_seconds", "sticking_region_end_seconds",
        "landing_phase_end_seconds", "landing_subdivision_seconds",
        "normalisation_divisor_dimensionless", "peak_force_per_body_mass_newtons_per_kilogram",
        "allometric_divisor_kilograms_to_the_exponent",
        "peak_force_allometric_newtons_per_kilogram_to_the_exponent", "early_net_force_newtons",
        "early_net_force_share_of_peak_percent", "quillet_power_divisor_watts",
        "peak_power_dimensionless", "jump_type_is_countermovement",
        "jump_type_unweighting_newtons", "jump_type_threshold_newtons",
        "pretension_excursion_newtons",
        "trial_validity_pretension_admitted_at_the_absolute_ceiling",
        "trial_validity_pretension_admitted_inside_the_percentage_band",
        "trial_validity_pretension_admitted", "countermovement_dip_newtons",
        "countermovement_threshold_newtons", "trial_validity_countermovement_admitted",
        "braking_transient_peak_count", "braking_transient_peak_ceiling_count",
        "braking_greatest_force_newtons", "trial_validity_transient_peaks_admitted",
        "accepted_flight_seconds", "flight_candidates_read_count",
        "flight_candidates_rejected_count", "trial_validity_flight_window_admitted",
        "reactive_strength_ratio", "rpem_index_meters_per_second",
        "time_to_stabilisation_seconds"};
    std::vector<std::string> keys;
    // Keys are copied in table order, so the comparison fails on a swapped pair as well as on a
    // missing or extra key.
    for (const Quantity& q : quantities()) keys.emplace_back(q.key);
    EXPECT_EQ(keys, expected);
    // The count is checked on its own so that an edit that changes both the table and the expected
    // list together still has to keep 79 entries.
    EXPECT_EQ(quantities().size(), 79u);
}

// The units of the table, counted, catch a label or unit copied from the
// wrong row as surely as a key out of place.
TEST(Quantities, UnitsCounted) {
    std::map<std::string, int> counts;
    // Each quantity adds one to its unit's tally, so the expected totals must sum to the table
    // size: 32 + 11 + 7 + 4 + 4 + 3 + 3 + 3 + 3 + 2 + seven ones = 79.
    for (const Quantity& q : quantities()) ++counts[std::string(q.unit)];
    const std::map<std::string, int> expected = {
        {"seconds", 32},
        {"newtons", 11},
        {"boolean", 7},
        {"count", 4},
        {"meters", 4},
        {"kilograms", 3},
        {"meters_per_second", 3},
        {"dimensionless", 3},
        {"watts", 3},
        {"newton_seconds", 2},
        {"joules", 1},
        {"kilograms_to_the_exponent", 1},
        {"newtons_per_kilogram", 1},
        {"newtons_per_kilogram_to_the_exponent", 1},
        {"newtons_per_second", 1},
        {"percent", 1},
        {"watts_per_second", 1},
    };
    EXPECT_EQ(counts, expected);
}

TEST(Quantities, SpineEntriesNameTheirRuleOrConstruct) {
    // A spine row names either the construct it stands for or the rule that computes it. The
    // weight row shows the first case and the reactive strength row shows the second.
    const Quantity* weight = find_quantity("system_weight_newtons");
    ASSERT_NE(weight, nullptr);
    EXPECT_FALSE(weight->computed_by.has_value());
    EXPECT_EQ(weight->construct, "system_weight");
    const Quantity* rsi = find_quantity("reactive_strength_index_modified");
    ASSERT_NE(rsi, nullptr);
    EXPECT_EQ(rsi->computed_by, "rsimod.jh_tov_over_ttt");
    EXPECT_FALSE(rsi->construct.has_value());
    // This is dereferenced without a null check because the key is one of the expected keys above;
    // a lookup miss would crash the test instead of failing it.
    EXPECT_EQ(find_quantity("takeoff_velocity_meters_per_second")->computed_by,
              "impulse.net_vertical.as_performance_determinant");
    // An unknown key gives nullptr rather than throwing, so callers must check before using the
    // result.
    EXPECT_EQ(find_quantity("no_such_quantity"), nullptr);
    EXPECT_EQ(find_quantity("peak_power_dimensionless")->label,
              "Peak power on Quillet's dimensionless scale");
}

TEST(Quantities, UnitSymbols) {
    // Units with no physical dimension (count, boolean, dimensionless) map to an empty symbol.
    // Names the mapping does not know, including joules, samples and the capitalised Newtons, come
    // back unchanged, so the lookup is case-sensitive. meters_per_second_squared has a symbol even
    // though no quantity in the table uses that unit.
    const struct {
        const char* unit;
        const char* symbol;
    } cases[] = {
        {"newtons", "N"},
        {"seconds", "s"},
        {"meters", "m"},
        {"kilograms", "kg"},
        {"watts", "W"},
        {"percent", "%"},
        {"newton_seconds", "N.s"},
        {"meters_per_second", "m/s"},
        {"newtons_per_second", "N/s"},
        {"watts_per_second", "W/s"},
        {"newtons_per_kilogram", "N/kg"},
        {"meters_per_second_squared", "m/s2"},
        {"kilograms_to_the_exponent", "kg^e"},
        {"newtons_per_kilogram_to_the_exponent", "N/kg^e"},
        {"count", ""},
        {"boolean", ""},
        {"dimensionless", ""},
        {"joules", "joules"},
        {"samples", "samples"},
        {"Newtons", "Newtons"},
    };
    // The streamed unit names the failing case, since EXPECT_EQ alone would show only the two
    // symbols.
    for (const auto& c : cases) EXPECT_EQ(unit_symbol(c.unit), c.symbol) << c.unit;
}

TEST(Metric, LabelAndUnitComeFromTheTable) {
    // Row 79 declares the key with a label of its own; the table keeps the first.
    const Binding* push = binding_for("phase.propulsive.accel_above_neg_g");
    ASSERT_NE(push, nullptr);
    ASSERT_EQ(push->outputs.size(), 1u);
    // The binding's own output keeps the label it was declared with.
    EXPECT_EQ(push->outputs[0].label, "Start of the push");
    // from_declaration finds the declaration's key in the table and takes the label and unit from
    // there. The symbol is derived from the unit, and computed_by is filled with the binding's
    // method id, as the last check shows.
    const Metric metric = Metric::from_declaration(push->outputs[0], 0.25, {}, std::nullopt);
    EXPECT_EQ(metric.key, "propulsion_phase_start_seconds");
    EXPECT_EQ(metric.label, "Start of propulsion");
    EXPECT_EQ(metric.unit_symbol, "s");
    EXPECT_EQ(metric.computed_by, "phase.propulsive.accel_above_neg_g");

    // joules has no short symbol, so unit_symbol repeats the unit name.
    const Metric work = Metric::from_declaration(binding_for("work.integral_force_ds")->outputs[0],
                                                 12.5, {}, std::nullopt);
    EXPECT_EQ(work.unit, "joules");
    EXPECT_EQ(work.unit_symbol, "joules");
    // A boolean output gets an empty symbol, like the dimensionless units.
    const Metric jump_type =
        Metric::from_declaration(binding_for("qc.jump_type_autodetection.mass_scaled")->outputs[0],
                                 1.0, {}, std::nullopt);
    EXPECT_EQ(jump_type.unit, "boolean");
    EXPECT_EQ(jump_type.unit_symbol, "");
}

TEST(Metric, ValuesThatAreNotNumbersAreDropped) {
    // An absent value stays absent without raising the flag, because no number was given to drop.
    // NaN and both infinities become absent and set carried_no_number. Negative zero is finite and
    // is kept.
    const struct {
        std::optional<double> given;
        std::optional<double> value;
        bool carried_no_number;
    } cases[] = {
        {std::nullopt, std::nullopt, false},
        {nan, std::nullopt, true},
        {inf, std::nullopt, true},
        {-inf, std::nullopt, true},
        {-0.0, -0.0, false},
        {1.5, 1.5, false},
    };
    for (const auto& c : cases) {
        const Metric metric = Metric::declared("flight_time_seconds", c.given, {}, std::nullopt);
        EXPECT_EQ(metric.value, c.value);
        EXPECT_EQ(metric.carried_no_number, c.carried_no_number);
        // The metric converts implicitly to core::Json; a dropped value is written as null, not as
        // NaN.
        const core::Json json = metric;
        EXPECT_EQ(json["value"].is_null(), !c.value.has_value());
        EXPECT_EQ(json["carried_no_number"], c.carried_no_number);
    }
}

TEST(Metric, Json) {
    // Only the first list reaches the JSON, as contributing_method_ids; nothing from the second
    // list appears in the written text.
    RestsOn rests_on{{"filter.none", "bwepoch.fixed_window"},
                     {"gravity_meters_per_second_squared"}};
    // declared looks the key up in the table, so the label "System weight" and the symbol "N" come
    // from there. computed_by is null because the weight row names a construct, not a rule. The
    // note is written as given.
    const Metric metric = Metric::declared("system_weight_newtons", 800.0, rests_on,
                                           std::string("The weight of athlete and plate load"));
    EXPECT_EQ(core::write_json(core::Json(metric)),
              R"({"carried_no_number":false,"computed_by":null,)"
              R"("contributing_method_ids":["filter.none","bwepoch.fixed_window"],)"
              R"("key":"system_weight_newtons","label":"System weight",)"
              R"("note":"The weight of athlete and plate load","unit":"newtons",)"
              R"("unit_symbol":"N","value":800.0})");

    // An infinite peak force is written as a null value with carried_no_number true, while
    // computed_by still names the binding.
    const Metric derived = Metric::from_declaration(
        binding_for("force.peak.gross")->outputs[0], inf, {{"filter.none"}, {}}, std::nullopt);
    EXPECT_EQ(core::write_json(core::Json(derived)),
              R"({"carried_no_number":true,"computed_by":"force.peak.gross",)"
              R"("contributing_method_ids":["filter.none"],"key":"peak_force_newtons",)"
              R"("label":"Peak force","note":null,"unit":"newtons","unit_symbol":"N",)"
              R"("value":null})");
}

TEST(Metric, UndeclaredKeysAreInternalFaults) {
    // FAIL is reached only if declared returns normally; the catch also checks the exact message,
    // which quotes the key.
    try {
        (void)Metric::declared("peak_force_kilonewtons", 1.0, {}, std::nullopt);
        FAIL() << "an undeclared key was reported";
    } catch (const core::InternalAssertion& failure) {
        EXPECT_EQ(failure.message, "peak_force_kilonewtons is not a declared quantity");
    }
    try {
        (void)Metric::from_declaration(Quantity{"made_up_seconds", "Made up", "seconds",
                                                std::nullopt, std::nullopt},
                                       1.0, {}, std::nullopt);
        FAIL() << "an undeclared key was reported";
    } catch (const core::InternalAssertion& failure) {
        EXPECT_EQ(failure.message, "made_up_seconds is not declared");
    }
}

}  // namespace
}  // namespace tavrolin::analysis
