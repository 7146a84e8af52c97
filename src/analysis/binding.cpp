#include "analysis/binding.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "analysis/slots/analysis_window/fixed_duration_isometric.hpp"
#include "analysis/slots/analysis_window/force_dropoff_from_running_max.hpp"
#include "analysis/slots/analysis_window/named_phase.hpp"
#include "analysis/slots/analysis_window/positive_impulse.hpp"
#include "analysis/slots/analysis_window/stated_by_caller.hpp"
#include "analysis/slots/analysis_window/takeoff_detected.hpp"
#include "analysis/slots/braking_phase_start/min_force.hpp"
#include "analysis/slots/braking_phase_start/zero_net_force.hpp"
#include "analysis/slots/conditioned_force_signal/none.hpp"
#include "analysis/slots/epoch_impulse/epoch_impulse.hpp"
#include "analysis/slots/flight_time/takeoff_to_touchdown.hpp"
#include "analysis/slots/force_at_epoch/at_epoch_from_onset.hpp"
#include "analysis/slots/integration_rule/integration_rule.hpp"
#include "analysis/slots/jh_standing_frame/double_integral.hpp"
#include "analysis/slots/jh_standing_frame/heel_rise_constant.hpp"
#include "analysis/slots/jh_standing_frame/tov_plus_rise.hpp"
#include "analysis/slots/jh_takeoff_frame/ankle_angle_corrected.hpp"
#include "analysis/slots/jh_takeoff_frame/dovrin_correction_factor.hpp"
#include "analysis/slots/jh_takeoff_frame/drop_from_box_height.hpp"
#include "analysis/slots/jh_takeoff_frame/flight_time.hpp"
#include "analysis/slots/jh_takeoff_frame/impulse_momentum.hpp"
#include "analysis/slots/jh_takeoff_frame/peak_velocity.hpp"
#include "analysis/slots/jh_takeoff_frame/work_energy.hpp"
#include "analysis/slots/jh_undeclared/flight_apex.hpp"
#include "analysis/slots/jh_undeclared/frame.hpp"
#include "analysis/slots/jh_undeclared/minimum_of_two.hpp"
#include "analysis/slots/jump_type/jump_type.hpp"
#include "analysis/slots/landing/landing.hpp"
#include "analysis/slots/landing_phase_end/zero_com_velocity.hpp"
#include "analysis/slots/landing_subdivision/impact_stabilising.hpp"
#include "analysis/slots/lifting_phase_end/lifting_phase_end.hpp"
#include "analysis/slots/lifting_phase_start/lifting_phase_start.hpp"
#include "analysis/slots/mechanical_object/mechanical_object.hpp"
#include "analysis/slots/mechanical_power/mechanical_power.hpp"
#include "analysis/slots/mechanical_work/mechanical_work.hpp"
#include "analysis/slots/net_impulse/as_performance_determinant.hpp"
#include "analysis/slots/net_peak_force/net.hpp"
#include "analysis/slots/normalisation_basis/normalisation_basis.hpp"
#include "analysis/slots/peak_force/peak_force.hpp"
#include "analysis/slots/phase_model/downward_upward.hpp"
#include "analysis/slots/phase_model/squat_jump_distinct.hpp"
#include "analysis/slots/phase_model/time_epochs.hpp"
#include "analysis/slots/phase_model/unloading_yielding_split.hpp"
#include "analysis/slots/phase_model/unweighting_single.hpp"
#include "analysis/slots/power_mean/phase_mean.hpp"
#include "analysis/slots/power_peak/from_height_durnap.hpp"
#include "analysis/slots/power_peak/from_height_regression.hpp"
#include "analysis/slots/power_peak/instantaneous.hpp"
#include "analysis/slots/propulsion_phase_end/peak_com_velocity.hpp"
#include "analysis/slots/propulsion_phase_end/takeoff.hpp"
#include "analysis/slots/propulsion_phase_start/accel_above_neg_g.hpp"
#include "analysis/slots/propulsion_phase_start/peak_grf.hpp"
#include "analysis/slots/propulsion_phase_start/velocity_threshold.hpp"
#include "analysis/slots/propulsion_phase_start/zero_velocity.hpp"
#include "analysis/slots/propulsion_subdivision/by_force_crossing.hpp"
#include "analysis/slots/propulsion_subdivision/by_time.hpp"
#include "analysis/slots/rate_of_force_development/rate_of_force_development.hpp"
#include "analysis/slots/rate_of_power_development/rate_of_power_development.hpp"
#include "analysis/slots/reactive_strength_index/jh_ft_over_ttt.hpp"
#include "analysis/slots/reactive_strength_index/jh_tov_over_ttt.hpp"
#include "analysis/slots/reactive_strength_ratio/ft_over_ttt_cmj.hpp"
#include "analysis/slots/rpem_index/push_off_distance_over_velocity.hpp"
#include "analysis/slots/sticking_region/velocity_minimum.hpp"
#include "analysis/slots/time_to_stabilisation/band_and_dwell.hpp"
#include "analysis/slots/time_to_takeoff/onset_to_takeoff.hpp"
#include "analysis/slots/trial_validity/trial_validity.hpp"
#include "analysis/address_hints.hpp"
#include "analysis/vocabulary.hpp"

namespace tavrolin::analysis {
namespace binding_cpp {
namespace {

struct OutputDeclaration {
    KeptText key;
    std::string_view label;
    std::string_view unit;
};

struct RowDeclaration {
    BindingKind kind;
    KeptText method_id;
    std::string_view slot;
    std::string_view construct;
    std::string_view description;
    std::string_view note;
    std::span<const OutputDeclaration> outputs;
    std::optional<std::string_view> composes_onto;
    std::optional<std::string_view> records_under;
};

constexpr BindingKind conditioning(ConditioningApply apply) { return ConditioningRow{apply}; }
constexpr BindingKind spine() { return SpineRow{}; }
constexpr BindingKind place(DerivedMethod method) { return DerivedRow{DerivedRole::place, method}; }
constexpr BindingKind compute(DerivedMethod method) {
    return DerivedRow{DerivedRole::compute, method};
}

// Declared outputs, shared by the rows that report the same quantities.
constexpr OutputDeclaration braking_phase_start[] = {
    {"braking_phase_start_seconds", "Start of braking", "seconds"},
};
constexpr OutputDeclaration propulsion_phase_start[] = {
    {"propulsion_phase_start_seconds", "Start of propulsion", "seconds"},
};
constexpr OutputDeclaration start_of_the_push[] = {
    {"propulsion_phase_start_seconds", "Start of the push", "seconds"},
};
constexpr OutputDeclaration propulsion_phase_end[] = {
    {"propulsion_phase_end_seconds", "End of propulsion", "seconds"},
};
constexpr OutputDeclaration analysis_window[] = {
    {"analysis_window_start_seconds", "Analysis window, start", "seconds"},
    {"analysis_window_end_seconds", "Analysis window, end", "seconds"},
};
constexpr OutputDeclaration peak_force[] = {
    {"peak_force_newtons", "Peak force", "newtons"},
};
constexpr OutputDeclaration net_peak_force[] = {
    {"net_peak_force_newtons", "Peak force, net", "newtons"},
};
constexpr OutputDeclaration time_to_takeoff[] = {
    {"time_to_takeoff_seconds", "Time to takeoff", "seconds"},
};
constexpr OutputDeclaration flight_time[] = {
    {"flight_time_seconds", "Flight time", "seconds"},
};
constexpr OutputDeclaration landing[] = {
    {"landing_seconds", "Landing", "seconds"},
};
constexpr OutputDeclaration net_impulse[] = {
    {"net_impulse_newton_seconds", "Net impulse", "newton_seconds"},
    {"takeoff_velocity_meters_per_second", "Takeoff velocity", "meters_per_second"},
};
constexpr OutputDeclaration jump_height_takeoff_frame[] = {
    {"jump_height_from_takeoff_meters", "Jump height, takeoff frame", "meters"},
};
constexpr OutputDeclaration jump_height_flight_time[] = {
    {"jump_height_from_flight_time_meters", "Jump height, flight time", "meters"},
};
constexpr OutputDeclaration jump_height_standing_frame[] = {
    {"jump_height_from_standing_meters", "Jump height, standing frame", "meters"},
};
constexpr OutputDeclaration jump_height_undeclared[] = {
    {"jump_height_undeclared_frame_meters", "Jump height, frame not stated", "meters"},
};
constexpr OutputDeclaration reactive_strength_index_modified[] = {
    {"reactive_strength_index_modified", "RSI modified", "meters_per_second"},
};
constexpr OutputDeclaration unweighting_single[] = {
    {"unweighting_phase_start_seconds", "Start of unweighting", "seconds"},
    {"unweighting_phase_end_seconds", "End of unweighting", "seconds"},
};
constexpr OutputDeclaration unloading_yielding_split[] = {
    {"unloading_phase_start_seconds", "Start of unloading", "seconds"},
    {"force_minimum_seconds", "Force minimum", "seconds"},
    {"peak_negative_velocity_seconds", "Peak negative velocity", "seconds"},
    {"positive_velocity_seconds", "Velocity turns positive", "seconds"},
    {"concentric_phase_end_seconds", "End of the concentric phase", "seconds"},
};
constexpr OutputDeclaration time_epochs[] = {
    {"time_epoch_end_seconds", "End of the epoch measured from onset", "seconds"},
};
constexpr OutputDeclaration squat_jump_distinct[] = {
    {"static_hold_end_seconds", "End of the static hold", "seconds"},
    {"squat_jump_propulsion_end_seconds", "End of propulsion", "seconds"},
};
constexpr OutputDeclaration downward_upward[] = {
    {"downward_phase_start_seconds", "Start of the downward phase", "seconds"},
    {"downward_phase_end_seconds",
     "End of the downward phase, start of the upward phase",
     "seconds"},
    {"upward_phase_end_seconds", "End of the upward phase", "seconds"},
};
constexpr OutputDeclaration propulsion_subdivision[] = {
    {"propulsion_subdivision_seconds", "Propulsion split", "seconds"},
};
constexpr OutputDeclaration rate_of_force_development[] = {
    {"rate_of_force_development_newtons_per_second",
     "Rate of force development",
     "newtons_per_second"},
};
constexpr OutputDeclaration force_at_epoch[] = {
    {"force_at_epoch_newtons", "Force reached at the stated time", "newtons"},
};
constexpr OutputDeclaration epoch_impulse[] = {
    {"epoch_impulse_newton_seconds", "Epoch impulse", "newton_seconds"},
};
constexpr OutputDeclaration rate_of_power_development[] = {
    {"rate_of_power_development_watts_per_second", "Rate of power development", "watts_per_second"},
};
constexpr OutputDeclaration peak_power[] = {
    {"peak_power_watts", "Peak power", "watts"},
};
constexpr OutputDeclaration mean_power[] = {
    {"mean_power_watts", "Mean power", "watts"},
};
constexpr OutputDeclaration mechanical_work[] = {
    {"mechanical_work_joules", "Work", "joules"},
};
constexpr OutputDeclaration mechanical_object[] = {
    {"mechanical_object_mass_kilograms", "Mass of the object the numbers describe", "kilograms"},
};
constexpr OutputDeclaration normalisation_denominator[] = {
    {"normalisation_denominator_kilograms", "What the number is divided by", "kilograms"},
};
constexpr OutputDeclaration norm_absolute[] = {
    {"normalisation_divisor_dimensionless", "What the numbers are divided by", "dimensionless"},
};
constexpr OutputDeclaration norm_ratio_bodymass[] = {
    {"peak_force_per_body_mass_newtons_per_kilogram",
     "Peak force for each kilogram of athlete",
     "newtons_per_kilogram"},
};
constexpr OutputDeclaration norm_allometric[] = {
    {"allometric_divisor_kilograms_to_the_exponent",
     "What the numbers are divided by",
     "kilograms_to_the_exponent"},
    {"peak_force_allometric_newtons_per_kilogram_to_the_exponent",
     "Peak force scaled allometrically",
     "newtons_per_kilogram_to_the_exponent"},
};
constexpr OutputDeclaration norm_pct_peak_force[] = {
    {"early_net_force_newtons", "Force above standing weight at the stated instant", "newtons"},
    {"early_net_force_share_of_peak_percent", "Early force as a share of the peak", "percent"},
};
constexpr OutputDeclaration norm_dimensionless_quillet[] = {
    {"quillet_power_divisor_watts", "What the power is divided by", "watts"},
    {"peak_power_dimensionless", "Peak power on Quillet's dimensionless scale", "dimensionless"},
};
constexpr OutputDeclaration lifting_phase_start[] = {
    {"lifting_phase_start_seconds", "Start of the lift", "seconds"},
};
constexpr OutputDeclaration lifting_phase_end[] = {
    {"lifting_phase_end_seconds", "End of the lift", "seconds"},
};
constexpr OutputDeclaration sticking_region[] = {
    {"sticking_region_start_seconds", "Where the bar slows down, start", "seconds"},
    {"sticking_region_end_seconds", "Where the bar slows down, end", "seconds"},
};
constexpr OutputDeclaration landing_phase_end[] = {
    {"landing_phase_end_seconds", "End of the landing", "seconds"},
};
constexpr OutputDeclaration landing_subdivision[] = {
    {"landing_subdivision_seconds", "Where the landing is split in two", "seconds"},
};
constexpr OutputDeclaration jump_type[] = {
    {"jump_type_is_countermovement", "Countermovement jump", "boolean"},
    {"jump_type_unweighting_newtons", "How far the plate was unloaded", "newtons"},
    {"jump_type_threshold_newtons", "Unloading the classification needed", "newtons"},
};
constexpr OutputDeclaration pretension_ceiling[] = {
    {"pretension_excursion_newtons",
     "How far force stood from standing weight before the effort",
     "newtons"},
    {"trial_validity_pretension_admitted_at_the_absolute_ceiling",
     "Admitted against the newton ceiling",
     "boolean"},
    {"trial_validity_pretension_admitted_inside_the_percentage_band",
     "Admitted inside the percentage band",
     "boolean"},
    {"trial_validity_pretension_admitted", "Admitted by the pretension gate", "boolean"},
};
constexpr OutputDeclaration countermovement_contamination[] = {
    {"countermovement_dip_newtons",
     "Lowest force between standing and the start of the effort",
     "newtons"},
    {"countermovement_threshold_newtons", "Force the dip had to stay above", "newtons"},
    {"trial_validity_countermovement_admitted", "Admitted by the countermovement gate", "boolean"},
};
constexpr OutputDeclaration transient_peak_count[] = {
    {"braking_transient_peak_count", "Force peaks during braking", "count"},
    {"braking_transient_peak_ceiling_count", "Peaks the trial was allowed", "count"},
    {"braking_greatest_force_newtons", "Greatest force during braking", "newtons"},
    {"trial_validity_transient_peaks_admitted", "Admitted by the transient peak gate", "boolean"},
};
constexpr OutputDeclaration flight_time_acceptance_window[] = {
    {"accepted_flight_seconds", "Duration of the flight phase the window accepted", "seconds"},
    {"flight_candidates_read_count", "Flight phases the recording offered", "count"},
    {"flight_candidates_rejected_count", "Flight phases the window turned down", "count"},
    {"trial_validity_flight_window_admitted", "Admitted by the flight window", "boolean"},
};
constexpr OutputDeclaration reactive_strength_ratio[] = {
    {"reactive_strength_ratio", "Flight time to takeoff-time ratio", "dimensionless"},
};
constexpr OutputDeclaration rpem_index[] = {
    {"rpem_index_meters_per_second", "RPeM index", "meters_per_second"},
};
constexpr OutputDeclaration time_to_stabilisation[] = {
    {"time_to_stabilisation_seconds", "Time to stabilisation", "seconds"},
};

constexpr RowDeclaration ROWS[] = {
    // 0
    {conditioning(&slots::conditioned_force_signal::none::apply),
     "filter.none", "conditioned_force_signal", "conditioned_force_signal",
     "No conditioning before event detection or integration",
     "",
     {}, std::nullopt, std::nullopt},
    // 1
    {spine(),
     "bwepoch.fixed_window", "weighing", "system_weight",
     "Fixed window at the start of the recording",
     "",
     {}, std::nullopt, std::nullopt},
    // 2
    {spine(),
     "bwepoch.adaptive_lowest_variance", "weighing", "system_weight",
     "Quietest window in the recording",
     "",
     {}, std::nullopt, std::nullopt},
    // 3
    {spine(),
     "bwepoch.manual_placement", "weighing", "system_weight",
     "Window placed by hand",
     "",
     {}, std::nullopt, std::nullopt},
    // 4
    {spine(),
     "onset.threshold.noise_relative", "onset", "movement_onset",
     "Noise-relative threshold, k SD of the quiet epoch",
     "",
     {}, std::nullopt, std::nullopt},
    // 5
    {spine(),
     "onset.threshold.relative_to_system_weight", "onset", "movement_onset",
     "Fixed fraction below system weight",
     "",
     {}, std::nullopt, std::nullopt},
    // 6
    {spine(),
     "onset.threshold.absolute_force", "onset", "movement_onset",
     "Absolute departure in newtons",
     "",
     {}, std::nullopt, std::nullopt},
    // 7
    {spine(),
     "onset.threshold.last_within_band", "onset", "movement_onset",
     "Last sample still inside the noise band",
     "Composition: onset.op.crossing_selection bound to last, above a search bound at the force "
     "minimum.",
     {}, "onset.threshold.noise_relative", "onset.threshold.noise_relative"},
    // 8
    {spine(),
     "onset.threshold.adaptive_trailing_window", "onset", "movement_onset",
     "Threshold recomputed from a trailing window",
     "The registry files this concept as bwepoch.rolling_trailing_window, in group B with the "
     "reference-epoch rules.",
     {}, std::nullopt, std::nullopt},
    // 9
    {spine(),
     "takeoff.threshold.absolute_force", "takeoff", "takeoff",
     "First sustained run below a residual threshold",
     "",
     {}, std::nullopt, std::nullopt},
    // 10
    {spine(),
     "takeoff.threshold.longest_run", "takeoff", "takeoff",
     "Longest run below the threshold",
     "Composition: takeoff.op.crossing_selection bound to longest_run.",
     {}, "takeoff.threshold.absolute_force", "takeoff.threshold.absolute_force"},
    // 11
    {spine(),
     "takeoff.threshold.descending_crossing", "takeoff", "takeoff",
     "Sample before a confirmed descending crossing",
     "Composition: onset.op.direction bound at the falling edge. An entry of its own, so it "
     "records under itself.",
     {}, "takeoff.threshold.absolute_force", std::nullopt},
    // 12
    {spine(),
     "takeoff.threshold.flight_noise_k_sd", "takeoff", "takeoff",
     "Threshold re-estimated from the flight phase itself",
     "",
     {}, std::nullopt, std::nullopt},
    // 13
    {spine(),
     "takeoff.threshold.landing_shape", "takeoff", "takeoff",
     "First low-force run the recording closes with a landing",
     "",
     {}, std::nullopt, std::nullopt},
    // 14
    {place(&slots::braking_phase_start::zero_net_force::place),
     "phase.braking_start.zero_net_force", "braking_phase_start", "braking_phase_start",
     "Net force crosses zero upward after the minimum",
     "",
     braking_phase_start, std::nullopt, std::nullopt},
    // 15
    {place(&slots::braking_phase_start::min_force::place),
     "phase.braking_start.min_force", "braking_phase_start", "braking_phase_start",
     "The instant of minimum vertical force following onset",
     "",
     braking_phase_start, std::nullopt, std::nullopt},
    // 16
    {place(&slots::propulsion_phase_start::zero_velocity::place),
     "phase.propulsion_start.zero_velocity", "propulsion_phase_start", "propulsion_phase_start",
     "Centre of mass velocity crosses zero from below",
     "",
     propulsion_phase_start, std::nullopt, std::nullopt},
    // 17
    {place(&slots::propulsion_phase_start::velocity_threshold::place),
     "phase.propulsion_start.velocity_threshold",
     "propulsion_phase_start", "propulsion_phase_start",
     "Centre of mass velocity first exceeds a small positive threshold",
     "",
     propulsion_phase_start, std::nullopt, std::nullopt},
    // 18
    {place(&slots::propulsion_phase_start::peak_grf::place),
     "phase.propulsion_start.peak_grf", "propulsion_phase_start", "propulsion_phase_start",
     "The instant of peak vertical force",
     "",
     propulsion_phase_start, std::nullopt, std::nullopt},
    // 19
    {place(&slots::propulsion_phase_end::peak_com_velocity::place),
     "phase.propulsion_end.peak_com_velocity", "propulsion_phase_end", "propulsion_phase_end",
     "Propulsion ends at maximum centre of mass velocity rather than at takeoff",
     "",
     propulsion_phase_end, std::nullopt, std::nullopt},
    // 20
    {place(&slots::propulsion_phase_end::takeoff::place),
     "phase.propulsion_end.takeoff", "propulsion_phase_end", "propulsion_phase_end",
     "Propulsion ends at takeoff",
     "",
     propulsion_phase_end, std::nullopt, std::nullopt},
    // 21
    {place(&slots::analysis_window::takeoff_detected::place),
     "window_end.takeoff.detected", "analysis_window", "analysis_window",
     "The recording up to the sample takeoff was placed at",
     "",
     analysis_window, std::nullopt, std::nullopt},
    // 22
    {place(&slots::analysis_window::fixed_duration_isometric::place),
     "window_end.fixed_duration.isometric", "analysis_window", "analysis_window",
     "A fixed test length measured from onset",
     "Scoped to an isometric test by its entry. It runs on any recording and answers the question "
     "it was asked.",
     analysis_window, std::nullopt, std::nullopt},
    // 23
    {place(&slots::analysis_window::force_dropoff_from_running_max::place),
     "window_end.force_dropoff_from_running_max", "analysis_window", "analysis_window",
     "The window ends where a smoothed force falls below its running maximum",
     "",
     analysis_window, std::nullopt, std::nullopt},
    // 24
    {place(&slots::analysis_window::positive_impulse::place),
     "phase.window.positive_impulse.net_force_positive", "analysis_window", "analysis_window",
     "The interval over which vertical force exceeds system weight",
     "",
     analysis_window, std::nullopt, std::nullopt},
    // 25
    {place(&slots::analysis_window::stated_by_caller::place),
     "window.stated.by_caller", "analysis_window", "analysis_window",
     "The interval the caller states",
     "",
     analysis_window, std::nullopt, std::nullopt},
    // 26
    {place(&slots::analysis_window::named_phase::place),
     "window.from_named_phase", "analysis_window", "analysis_window",
     "The interval of the phase the caller names",
     "",
     analysis_window, std::nullopt, std::nullopt},
    // 27
    {compute(&slots::peak_force::gross::compute),
     "force.peak.gross", "peak_force", "peak_force",
     "The biggest force, system weight included",
     "",
     peak_force, std::nullopt, std::nullopt},
    // 28
    {compute(&slots::peak_force::estimator::compute),
     "force.peak.estimator", "peak_force", "peak_force",
     "The biggest force, read off a centred average of stated width",
     "",
     peak_force, std::nullopt, std::nullopt},
    // 29
    {compute(&slots::net_peak_force::net::compute),
     "force.peak.net", "net_peak_force", "net_peak_force",
     "The biggest force above standing weight",
     "",
     net_peak_force, std::nullopt, std::nullopt},
    // 30
    {compute(&slots::time_to_takeoff::onset_to_takeoff::compute),
     "time_to_takeoff.onset_to_takeoff", "time_to_takeoff", "time_to_takeoff",
     "From the placed onset to the placed takeoff",
     "",
     time_to_takeoff, std::nullopt, std::nullopt},
    // 31
    {compute(&slots::flight_time::takeoff_to_touchdown::compute),
     "flight_time.takeoff_to_touchdown", "flight_time", "flight_time",
     "From the placed takeoff to the return to the plate",
     "",
     flight_time, std::nullopt, std::nullopt},
    // 32
    {place(&slots::landing::tied_to_takeoff::place),
     "landing.threshold.tied_to_takeoff", "landing", "landing",
     "First return above the threshold that placed takeoff",
     "",
     landing, std::nullopt, std::nullopt},
    // 33
    {place(&slots::landing::absolute_force::place),
     "landing.threshold.absolute_force", "landing", "landing",
     "First sustained run above a threshold stated for the rising edge",
     "",
     landing, std::nullopt, std::nullopt},
    // 34
    {compute(&slots::net_impulse::as_performance_determinant::compute),
     "impulse.net_vertical.as_performance_determinant", "net_impulse", "net_impulse",
     "Force above standing weight over the interval, and the velocity it gave",
     "",
     net_impulse, std::nullopt, std::nullopt},
    // 35
    {compute(&slots::jh_takeoff_frame::impulse_momentum::compute),
     "jumpheight.takeoff.impulse_momentum",
     "jump_height.takeoff_frame", "jump_height.takeoff_frame",
     "Rise from takeoff, from the velocity the net impulse gave",
     "",
     jump_height_takeoff_frame, std::nullopt, std::nullopt},
    // 36
    {compute(&slots::jh_takeoff_frame::flight_time::compute),
     "jumpheight.takeoff.flight_time", "jump_height.takeoff_frame", "jump_height.takeoff_frame",
     "Rise from takeoff, from the time spent off the plate",
     "",
     jump_height_flight_time, std::nullopt, std::nullopt},
    // 37
    {compute(&slots::jh_takeoff_frame::peak_velocity::compute),
     "jumpheight.takeoff.peak_velocity.mirtel2018",
     "jump_height.takeoff_frame", "jump_height.takeoff_frame",
     "Rise from takeoff, from the highest velocity reached",
     "",
     jump_height_takeoff_frame, std::nullopt, std::nullopt},
    // 38
    {compute(&slots::jh_takeoff_frame::work_energy::compute),
     "jumpheight.takeoff.work_energy", "jump_height.takeoff_frame", "jump_height.takeoff_frame",
     "Rise from takeoff, from the work the net force did",
     "",
     jump_height_takeoff_frame, std::nullopt, std::nullopt},
    // 39
    {compute(&slots::jh_takeoff_frame::dovrin_correction_factor::compute),
     "jumpheight.dj.dovrin_correction_factor",
     "jump_height.takeoff_frame", "jump_height.takeoff_frame",
     "Rise from takeoff on a drop jump, from the arrival the standing period recovers",
     "",
     jump_height_takeoff_frame, std::nullopt, std::nullopt},
    // 40
    {compute(&slots::jh_standing_frame::double_integral::compute),
     "jumpheight.standing.double_integration",
     "jump_height.standing_frame", "jump_height.standing_frame",
     "Rise from standing, as the apex of one integrated curve",
     "",
     jump_height_standing_frame, std::nullopt, std::nullopt},
    // 41
    {compute(&slots::jh_standing_frame::tov_plus_rise::compute),
     "jumpheight.standing.tov_plus_displacement",
     "jump_height.standing_frame", "jump_height.standing_frame",
     "Rise from standing, as the rise to takeoff plus the flight",
     "",
     jump_height_standing_frame, std::nullopt, std::nullopt},
    // 42
    {compute(&slots::jh_undeclared::frame::compute),
     "jumpheight.frame", "jump_height.undeclared", "jump_height.undeclared",
     "Which rise the height denotes, stated by the reader",
     "",
     {}, std::nullopt, std::nullopt},
    // 43
    {compute(&slots::jh_undeclared::flight_apex::compute),
     "jumpheight.flight_phase_displacement.vald_impdis",
     "jump_height.undeclared", "jump_height.undeclared",
     "The apex of the curve, searched between takeoff and landing",
     "",
     jump_height_undeclared, std::nullopt, std::nullopt},
    // 44
    {compute(&slots::jh_undeclared::minimum_of_two::compute),
     "jumpheight.min_of_ft_and_tov.labanalysis", "jump_height.undeclared", "jump_height.undeclared",
     "The smaller of the flight-time and takeoff-velocity heights",
     "",
     jump_height_undeclared, std::nullopt, std::nullopt},
    // 45
    {compute(&slots::jh_takeoff_frame::ankle_angle_corrected::compute),
     "jumpheight.flight_time.ankle_angle_corrected",
     "jump_height.takeoff_frame", "jump_height.takeoff_frame",
     "Rise from takeoff, from the flight with the landing posture taken out",
     "",
     jump_height_takeoff_frame, std::nullopt, std::nullopt},
    // 46
    {compute(&slots::jh_takeoff_frame::drop_from_box_height::compute),
     "jumpheight.dj.box_height_as_drop_height",
     "jump_height.takeoff_frame", "jump_height.takeoff_frame",
     "Rise from takeoff, with the arrival taken from the height of the box",
     "Scoped to a drop jump by its entry. It runs on any recording and answers the question it "
     "was asked.",
     jump_height_takeoff_frame, std::nullopt, std::nullopt},
    // 47
    {compute(&slots::jh_standing_frame::heel_rise_constant::compute),
     "jumpheight.standing.flight_time_anthropometric_correction.pelsk2020",
     "jump_height.standing_frame", "jump_height.standing_frame",
     "Rise from standing, as the flight plus a heel rise scaled to the athlete",
     "",
     jump_height_standing_frame, std::nullopt, std::nullopt},
    // 48
    {compute(&slots::reactive_strength_index::jh_tov_over_ttt::compute),
     "rsimod.jh_tov_over_ttt", "reactive_strength_index", "reactive_strength_index",
     "Takeoff-velocity jump height over the time taken to produce it",
     "",
     reactive_strength_index_modified, std::nullopt, std::nullopt},
    // 49
    {compute(&slots::reactive_strength_index::jh_ft_over_ttt::compute),
     "rsimod.jh_ft_over_ttt", "reactive_strength_index", "reactive_strength_index",
     "Flight-time jump height over the time taken to produce it",
     "",
     reactive_strength_index_modified, std::nullopt, std::nullopt},
    // 50
    {place(&slots::phase_model::unweighting_single::place),
     "phase.model.unweighting_single.dovrin2018", "phase_model", "phase_model",
     "One unweighting phase from onset to peak negative velocity",
     "",
     unweighting_single, std::nullopt, std::nullopt},
    // 51
    {place(&slots::phase_model::unloading_yielding_split::place),
     "phase.model.unloading_yielding_split.quorval2020", "phase_model", "phase_model",
     "Unloading and eccentric yielding split at the force minimum",
     "",
     unloading_yielding_split, std::nullopt, std::nullopt},
    // 52
    {place(&slots::phase_model::time_epochs::place),
     "phase.anchor.time_epochs.vantrebel", "phase_model", "phase_model",
     "Fixed time epochs measured from contraction onset",
     "",
     time_epochs, std::nullopt, std::nullopt},
    // 53
    {place(&slots::propulsion_subdivision::by_time::place),
     "phase.propulsion_subdivision.by_time", "propulsion_subdivision", "propulsion_subdivision",
     "Split the propulsion phase at half its duration",
     "",
     propulsion_subdivision, std::nullopt, std::nullopt},
    // 54
    {place(&slots::propulsion_subdivision::by_force_crossing::place),
     "phase.propulsion_subdivision.by_force_crossing",
     "propulsion_subdivision", "propulsion_subdivision",
     "Split the propulsion phase where force descends through system weight",
     "",
     propulsion_subdivision, std::nullopt, std::nullopt},
    // 55
    {compute(&slots::rate_of_force_development::epoch_overlapping::compute),
     "rfd.epoch_from_onset.overlapping", "rate_of_force_development", "rate_of_force_development",
     "The force reached a stated time after onset, and the rate over that interval",
     "",
     rate_of_force_development, std::nullopt, std::nullopt},
    // 56
    {compute(&slots::force_at_epoch::at_epoch_from_onset::compute),
     "force.at_epoch_from_onset", "force_at_epoch", "force_at_epoch",
     "The force reached a stated time after onset",
     "",
     force_at_epoch, std::nullopt, std::nullopt},
    // 57
    {compute(&slots::rate_of_force_development::epoch_sequential::compute),
     "rfd.epoch_from_onset.sequential", "rate_of_force_development", "rate_of_force_development",
     "The rate over one of the windows laid end to end from onset",
     "",
     rate_of_force_development, std::nullopt, std::nullopt},
    // 58
    {compute(&slots::rate_of_force_development::peak_sliding_window::compute),
     "rfd.peak_sliding_window", "rate_of_force_development", "rate_of_force_development",
     "The steepest stretch of a stated width, anywhere in the window",
     "",
     rate_of_force_development, std::nullopt, std::nullopt},
    // 59
    {compute(&slots::rate_of_force_development::at_fraction_of_peak::compute),
     "rfd.at_fraction_of_peak_force", "rate_of_force_development", "rate_of_force_development",
     "The slope where force first reaches a stated share of its peak",
     "",
     rate_of_force_development, std::nullopt, std::nullopt},
    // 60
    {compute(&slots::rate_of_force_development::between_force_levels::compute),
     "rfd.between_force_levels", "rate_of_force_development", "rate_of_force_development",
     "The time from one stated force to another, and the slope between them",
     "",
     rate_of_force_development, std::nullopt, std::nullopt},
    // 61
    {compute(&slots::rate_of_force_development::average_to_peak::compute),
     "rfd.average_to_peak_force", "rate_of_force_development", "rate_of_force_development",
     "The biggest force divided by the time from onset to it",
     "",
     rate_of_force_development, std::nullopt, std::nullopt},
    // 62
    {compute(&slots::rate_of_force_development::phase_endpoint_secant::compute),
     "rfd.phase_endpoint_secant.quorval", "rate_of_force_development", "rate_of_force_development",
     "The line between the force at each end of the push",
     "",
     rate_of_force_development, std::nullopt, std::nullopt},
    // 63
    {compute(&slots::rate_of_force_development::exponential_model::compute),
     "rfd.exponential_model.ketrimo", "rate_of_force_development", "rate_of_force_development",
     "The steepest rate of a curve fitted to the rise",
     "",
     rate_of_force_development, std::nullopt, std::nullopt},
    // 64
    {compute(&slots::rate_of_force_development::mean_force_over_duration::compute),
     "rfd.mean_force_over_duration.sorvane",
     "rate_of_force_development", "rate_of_force_development",
     "The average force over the push divided by how long it lasted",
     "",
     rate_of_force_development, std::nullopt, std::nullopt},
    // 65
    {compute(&slots::epoch_impulse::epoch_from_onset::compute),
     "impulse.epoch_from_onset", "epoch_impulse", "epoch_impulse",
     "Force added up over a stated stretch from the start of the jump",
     "",
     epoch_impulse, std::nullopt, std::nullopt},
    // 66
    {compute(&slots::epoch_impulse::to_fraction_of_peak::compute),
     "impulse.to_fraction_of_peak_force", "epoch_impulse", "epoch_impulse",
     "Force added up until it reaches a stated share of its peak",
     "",
     epoch_impulse, std::nullopt, std::nullopt},
    // 67
    {compute(&slots::rate_of_power_development::phase_anchored::compute),
     "rpd.phase_anchored", "rate_of_power_development", "rate_of_power_development",
     "From the start of the push to the instant of most power",
     "",
     rate_of_power_development, std::nullopt, std::nullopt},
    // 68
    {compute(&slots::rate_of_power_development::peak_to_peak_anchored::compute),
     "rpd.peak_to_peak_anchored.amti", "rate_of_power_development", "rate_of_power_development",
     "From the most negative power to the most positive power after it",
     "",
     rate_of_power_development, std::nullopt, std::nullopt},
    // 69
    {compute(&slots::mechanical_power::force_x_velocity::compute),
     "power.instantaneous.force_x_velocity", "mechanical_power", "mechanical_power",
     "Force at each instant multiplied by velocity at that instant",
     "",
     {}, std::nullopt, std::nullopt},
    // 70
    {compute(&slots::power_peak::instantaneous::compute),
     "power.peak.instantaneous", "mechanical_power.peak", "mechanical_power.peak",
     "The most power reached during a stated phase",
     "",
     peak_power, std::nullopt, std::nullopt},
    // 71
    {compute(&slots::power_peak::from_height_durnap::compute),
     "power.peak_from_height.durnap", "mechanical_power.peak", "mechanical_power.peak",
     "Estimated from how high they jumped and how much they weigh",
     "",
     peak_power, std::nullopt, std::nullopt},
    // 72
    {compute(&slots::power_peak::from_height_regression::compute),
     "power.peak_from_height.regression", "mechanical_power.peak", "mechanical_power.peak",
     "Estimated from height and weight, fitted on a stated population",
     "",
     peak_power, std::nullopt, std::nullopt},
    // 73
    {compute(&slots::power_mean::phase_mean::compute),
     "power.mean.phase", "mechanical_power.mean", "mechanical_power.mean",
     "Power averaged across a stated phase",
     "",
     mean_power, std::nullopt, std::nullopt},
    // 74
    {compute(&slots::mechanical_work::integral_power_dt::compute),
     "work.integral_power_dt", "mechanical_work", "mechanical_work",
     "The area under the power curve over a stated phase",
     "",
     mechanical_work, std::nullopt, std::nullopt},
    // 75
    {compute(&slots::mechanical_work::integral_force_ds::compute),
     "work.integral_force_ds", "mechanical_work", "mechanical_work",
     "Force added up through the distance it moved them",
     "",
     mechanical_work, std::nullopt, std::nullopt},
    // 76
    {compute(&slots::mechanical_work::single_product::compute),
     "work.single_force_displacement_product", "mechanical_work", "mechanical_work",
     "One force value multiplied by one distance value",
     "",
     mechanical_work, std::nullopt, std::nullopt},
    // 77
    {compute(&slots::mechanical_object::computed_on_object::compute),
     "declaration.computed_on_object", "mechanical_object", "mechanical_object",
     "Whether the numbers describe the bar, the athlete, or both together",
     "",
     mechanical_object, std::nullopt, std::nullopt},
    // 78
    {compute(&slots::normalisation_basis::denominator::compute),
     "normalise.denominator", "normalisation_basis", "normalisation_basis",
     "Which mass the numbers are divided by",
     "",
     normalisation_denominator, std::nullopt, std::nullopt},
    // 79
    {place(&slots::propulsion_phase_start::accel_above_neg_g::place),
     "phase.propulsive.accel_above_neg_g", "propulsion_phase_start", "propulsion_phase_start",
     "The portion of the concentric action with acceleration at or above minus g",
     "The velocity-based-training lineage's partition, filed by the registry as a homonym of the "
     "velocity-sign rule rather than as a competing method.",
     start_of_the_push, std::nullopt, std::nullopt},
    // 80
    {place(&slots::phase_model::squat_jump_distinct::place),
     "phase.model.squat_jump_distinct", "phase_model", "phase_model",
     "The squat jump has no countermovement landmarks at all",
     "",
     squat_jump_distinct, std::nullopt, std::nullopt},
    // 81
    {place(&slots::phase_model::downward_upward::place),
     "vocab.downward_upward", "phase_model", "phase_model",
     "Name the phases downward and upward rather than eccentric and concentric",
     "",
     downward_upward, std::nullopt, std::nullopt},
    // 82
    {place(&slots::lifting_phase_start::velocity_zero_crossing::place),
     "phase.lift.start.velocity_zero_crossing", "lifting_phase_start", "lifting_phase_start",
     "The declared object's velocity changes from negative to positive",
     "",
     lifting_phase_start, std::nullopt, std::nullopt},
    // 83
    {place(&slots::lifting_phase_start::visual_inspection::place),
     "phase.lift.start.visual_inspection.dead_start", "lifting_phase_start", "lifting_phase_start",
     "Onset of a dead-start lift placed by eye on the force-time curve",
     "Its source states no algorithmic rule, so it reads the instant the request carries and "
     "refuses an unstated one by name.",
     lifting_phase_start, std::nullopt, std::nullopt},
    // 84
    {place(&slots::lifting_phase_end::net_force_zero::place),
     "phase.lift.end.net_force_zero", "lifting_phase_end", "lifting_phase_end",
     "Net force on the declared object crosses zero downward",
     "",
     lifting_phase_end, std::nullopt, std::nullopt},
    // 85
    {place(&slots::lifting_phase_end::peak_displacement::place),
     "phase.lift.end.peak_displacement.brisov2012_PD", "lifting_phase_end", "lifting_phase_end",
     "The lifting phase ends at maximum vertical displacement of the tracked object",
     "",
     lifting_phase_end, std::nullopt, std::nullopt},
    // 86
    {place(&slots::lifting_phase_end::absolute_force_zero::place),
     "phase.lift.end.absolute_force_zero.yandel2008", "lifting_phase_end", "lifting_phase_end",
     "The lifting phase ends where absolute force decreases to zero",
     "",
     lifting_phase_end, std::nullopt, std::nullopt},
    // 87
    {place(&slots::sticking_region::velocity_minimum::place),
     "sticking.region.velocity_minimum", "sticking_region", "sticking_region",
     "From the first local maximum of ascent bar velocity to the subsequent local minimum",
     "",
     sticking_region, std::nullopt, std::nullopt},
    // 88
    {place(&slots::landing_phase_end::zero_com_velocity::place),
     "phase.landing_end.zero_com_velocity", "landing_phase_end", "landing_phase_end",
     "Landing ends when reconstructed centre of mass velocity reaches zero",
     "",
     landing_phase_end, std::nullopt, std::nullopt},
    // 89
    {place(&slots::landing_subdivision::impact_stabilising::place),
     "phase.landing_subdivision.impact_stabilising", "landing_subdivision", "landing_subdivision",
     "Split landing into impact and stabilising",
     "",
     landing_subdivision, std::nullopt, std::nullopt},
    // 90
    {compute(&slots::normalisation_basis::absolute::compute),
     "norm.absolute", "normalisation_basis", "normalisation_basis",
     "The measured quantity, unmodified",
     "",
     norm_absolute, std::nullopt, std::nullopt},
    // 91
    {compute(&slots::normalisation_basis::ratio_body_mass::compute),
     "norm.ratio_bodymass", "normalisation_basis", "normalisation_basis",
     "Divided by the athlete's mass",
     "",
     norm_ratio_bodymass, std::nullopt, std::nullopt},
    // 92
    {compute(&slots::normalisation_basis::allometric::compute),
     "norm.allometric", "normalisation_basis", "normalisation_basis",
     "Divided by the athlete's mass raised to a declared exponent",
     "",
     norm_allometric, std::nullopt, std::nullopt},
    // 93
    {compute(&slots::normalisation_basis::percent_of_peak_force::compute),
     "norm.pct_peak_force", "normalisation_basis", "normalisation_basis",
     "Early force as a share of the peak",
     "",
     norm_pct_peak_force, std::nullopt, std::nullopt},
    // 94
    {compute(&slots::normalisation_basis::dimensionless_quillet::compute),
     "norm.dimensionless_quillet", "normalisation_basis", "normalisation_basis",
     "Power on Quillet's dimensionless scale",
     "",
     norm_dimensionless_quillet, std::nullopt, std::nullopt},
    // 95
    {compute(&slots::jump_type::fixed_threshold::compute),
     "qc.jump_type_autodetection.torvik", "jump_type", "jump_type",
     "A countermovement jump unloads the plate by more than a fixed force",
     "",
     jump_type, std::nullopt, std::nullopt},
    // 96
    {compute(&slots::jump_type::mass_scaled::compute),
     "qc.jump_type_autodetection.mass_scaled", "jump_type", "jump_type",
     "The same threshold scaled by the athlete's mass",
     "",
     jump_type, std::nullopt, std::nullopt},
    // 97
    {compute(&slots::trial_validity::pretension_ceiling::compute),
     "trial.gate.pretension_ceiling", "trial_validity", "trial_validity",
     "Force departed standing weight before the effort began",
     "",
     pretension_ceiling, std::nullopt, std::nullopt},
    // 98
    {compute(&slots::trial_validity::countermovement_contamination::compute),
     "qc.countermovement_contamination.mirtel2020", "trial_validity", "trial_validity",
     "An isometric trial dipped below its own standing noise",
     "",
     countermovement_contamination, std::nullopt, std::nullopt},
    // 99
    {compute(&slots::trial_validity::transient_peak_count::compute),
     "qc.transient_peak_count.ganwick2023", "trial_validity", "trial_validity",
     "Braking arrived as a spike train rather than a curve",
     "",
     transient_peak_count, std::nullopt, std::nullopt},
    // 100
    {compute(&slots::trial_validity::flight_time_window::compute),
     "qc.flight_time_acceptance_window", "trial_validity", "trial_validity",
     "A flight phase too short or too long to be a jump",
     "",
     flight_time_acceptance_window, std::nullopt, std::nullopt},
    // 101
    {compute(&slots::reactive_strength_ratio::ft_over_ttt_cmj::compute),
     "ratio.ft_over_ttt.cmj", "reactive_strength_ratio", "reactive_strength_ratio",
     "Flight time over the time from onset to takeoff",
     "The vendor whose convention a figure was produced under is stated by the caller, because "
     "the entry records that three parties ship this and names none of them.",
     reactive_strength_ratio, std::nullopt, std::nullopt},
    // 102
    {compute(&slots::rpem_index::push_off_distance_over_velocity::compute),
     "index.rpem.umbresta", "reactive_strength_index.rpem", "reactive_strength_index.rpem",
     "Jump height over a push-off duration of distance divided by velocity",
     "Which velocity divides the distance is stated, and the three the plate can supply are a "
     "factor of two and three apart.",
     rpem_index, std::nullopt, std::nullopt},
    // 103
    {compute(&slots::time_to_stabilisation::band_and_dwell::compute),
     "tts.band_and_dwell.morvath", "time_to_stabilisation", "time_to_stabilisation",
     "Force back within a band of system weight for a stated dwell",
     "",
     time_to_stabilisation, std::nullopt, std::nullopt},
    // 104
    {compute(&slots::integration_rule::trapezoid::compute),
     "integration.rule.trapezoid", "net_impulse", "net_impulse",
     "Trapezoid quadrature",
     "",
     net_impulse, std::nullopt, std::nullopt},
    // 105
    {compute(&slots::integration_rule::simpson::compute),
     "integration.rule.simpson", "net_impulse", "net_impulse",
     "Simpson quadrature",
     "",
     net_impulse, std::nullopt, std::nullopt},
    // 106
    {compute(&slots::integration_rule::rectangle::compute),
     "integration.rule.rectangle", "net_impulse", "net_impulse",
     "Rectangle quadrature",
     "",
     net_impulse, std::nullopt, std::nullopt},
};

struct Required {
    std::string_view method_id;
    std::span<const std::string_view> numbers;
    std::span<const std::string_view> options;
};

constexpr std::string_view search_signal[] = {"search_signal"};
constexpr std::string_view ankle_angle_correction[] = {
    "ankle_angle_at_takeoff_degrees", "ankle_angle_at_landing_degrees", "stature_m"};
constexpr std::string_view anthropometric_correction[] = {"foot_length_m", "sole_thickness_m",
                                                          "ankle_height_m"};
constexpr std::string_view window_index[] = {"window_index"};
constexpr std::string_view force_levels[] = {"lower_level", "upper_level"};
constexpr std::string_view reference_basis[] = {"reference_basis"};
constexpr std::string_view phase[] = {"phase"};
constexpr std::string_view convention[] = {"convention"};
constexpr std::string_view power_phase[] = {"force_term", "sign_convention", "phase"};
constexpr std::string_view power_terms[] = {"force_term", "sign_convention"};
constexpr std::string_view population[] = {"population"};
constexpr std::string_view object[] = {"object"};
constexpr std::string_view denominator[] = {"denominator"};
constexpr std::string_view provenance[] = {"provenance"};
constexpr std::string_view time_after_onset[] = {"time_after_onset_seconds"};
constexpr std::string_view leg_length[] = {"leg_length_meters"};
constexpr std::string_view criterion[] = {"criterion"};
constexpr std::string_view flight_threshold[] = {"flight_threshold_n"};
constexpr std::string_view selection[] = {"selection"};
constexpr std::string_view vendor_name[] = {"vendor_name"};
constexpr std::string_view velocity_term[] = {"velocity_term"};

constexpr Required REQUIRED[] = {
    {"phase.propulsion_end.peak_com_velocity", {}, search_signal},
    {"jumpheight.flight_time.ankle_angle_corrected", ankle_angle_correction, {}},
    {"jumpheight.standing.flight_time_anthropometric_correction.pelsk2020",
     anthropometric_correction, {}},
    {"rfd.epoch_from_onset.sequential", window_index, {}},
    {"rfd.between_force_levels", force_levels, reference_basis},
    {"rfd.phase_endpoint_secant.quorval", {}, phase},
    {"rfd.mean_force_over_duration.sorvane", {}, phase},
    {"impulse.epoch_from_onset", {}, convention},
    {"impulse.to_fraction_of_peak_force", {}, convention},
    {"rpd.phase_anchored", {}, power_phase},
    {"rpd.peak_to_peak_anchored.amti", {}, power_terms},
    {"power.instantaneous.force_x_velocity", {}, power_terms},
    {"power.peak.instantaneous", {}, power_phase},
    {"power.peak_from_height.regression", {}, population},
    {"power.mean.phase", {}, power_phase},
    {"work.integral_power_dt", {}, power_phase},
    {"work.integral_force_ds", {}, power_phase},
    {"work.single_force_displacement_product", {}, phase},
    {"declaration.computed_on_object", {}, object},
    {"normalise.denominator", {}, denominator},
    {"norm.allometric", {}, provenance},
    {"norm.pct_peak_force", time_after_onset, {}},
    {"norm.dimensionless_quillet", leg_length, {}},
    {"trial.gate.pretension_ceiling", {}, criterion},
    {"qc.flight_time_acceptance_window", flight_threshold, selection},
    {"ratio.ft_over_ttt.cmj", {}, vendor_name},
    {"index.rpem.umbresta", {}, velocity_term},
};

const Required* required_for(std::string_view method_id) {
    for (const Required& entry : REQUIRED) {
        if (equal_ids(entry.method_id, method_id)) return &entry;
    }
    return nullptr;
}

std::vector<Binding> build_table() {
    std::vector<Binding> table;
    table.reserve(std::size(ROWS));
    for (const RowDeclaration& row : ROWS) {
        Binding binding{row.kind,      row.method_id, row.slot, row.construct, row.description,
                        row.note,      {},            row.composes_onto,       row.records_under};
        binding.outputs.reserve(row.outputs.size());
        for (const OutputDeclaration& output : row.outputs) {
            binding.outputs.push_back(
                Quantity{output.key, output.label, output.unit, row.method_id, std::nullopt});
        }
        table.push_back(std::move(binding));
    }
    return table;
}

template <typename Keep>
std::vector<const Binding*> rows_where(Keep keep) {
    std::vector<const Binding*> rows;
    for (const Binding& binding : bindings()) {
        if (keep(binding)) rows.push_back(&binding);
    }
    return rows;
}

template <typename Keep>
std::vector<std::string_view> distinct_constructs(Keep keep) {
    std::vector<std::string_view> constructs;
    for (const Binding& binding : bindings()) {
        if (!keep(binding)) continue;
        const bool seen =
            std::find(constructs.begin(), constructs.end(), binding.construct) != constructs.end();
        if (!seen) constructs.push_back(binding.construct);
    }
    return constructs;
}

std::vector<std::string> method_ids(const std::vector<const Binding*>& rows) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const Binding* row : rows) ids.emplace_back(row->method_id);
    return ids;
}

std::vector<std::string> texts(const std::vector<std::string_view>& views) {
    return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace
}  // namespace binding_cpp

std::span<const Binding> bindings() {
    static const std::vector<Binding> table = binding_cpp::build_table();
    return table;
}

namespace binding_cpp {
namespace {

// The first row of each method id, hashed: a run looks ids up dozens of
// times, and halving over the sorted ids compared whole texts at each step.
const std::unordered_map<std::string_view, const Binding*>& first_row_by_id() {
    static const std::unordered_map<std::string_view, const Binding*> index = [] {
        std::unordered_map<std::string_view, const Binding*> rows;
        rows.reserve(bindings().size());
        for (const Binding& binding : bindings()) rows.emplace(binding.method_id, &binding);
        return rows;
    }();
    return index;
}

// The rows of each distinct value of one field, in table order, keyed in
// byte order; built once per field.
using RowsBy = std::map<std::string_view, std::vector<const Binding*>, ByteOrderLess>;

template <typename Field>
RowsBy rows_by(Field field) {
    RowsBy rows;
    for (const Binding& binding : bindings()) rows[field(binding)].push_back(&binding);
    return rows;
}

const std::vector<const Binding*>& rows_in(const RowsBy& rows, std::string_view value) {
    static const std::vector<const Binding*> none;
    const auto found = rows.find(value);
    return found == rows.end() ? none : found->second;
}

}  // namespace
}  // namespace binding_cpp

namespace binding_cpp {
namespace {

// The rows this thread found last, by the address of the id text asked
// about: a run asks for the same static or interned ids dozens of times, and
// checking a hint costs less than hashing the text.
constexpr std::size_t ROW_HINTS = 256;
thread_local AddressHints<const Binding*, ROW_HINTS> row_hints;

// The first of the two slots an id's hint may be in.
std::size_t row_slot(std::string_view id) {
    const auto address = reinterpret_cast<std::uintptr_t>(id.data());
    return ((address >> 3) ^ (address >> 9) ^ id.size()) % ROW_HINTS;
}

[[gnu::noinline]] const Binding* binding_for_slowly(std::string_view method_id) {
    const auto& index = first_row_by_id();
    const auto found = index.find(method_id);
    if (found == index.end()) return nullptr;
    keep_hint(row_hints, row_slot(method_id), method_id, found->second,
              found->second->method_id.data() == method_id.data());
    return found->second;
}

}  // namespace
}  // namespace binding_cpp

const Binding* binding_for(std::string_view method_id) {
    // Most callers pass the row's own id: the same address needs no comparison.
    const AddressHint<const Binding*>* hint = hint_given(binding_cpp::row_hints, binding_cpp::row_slot(method_id), method_id);
    if (hint != nullptr && hint->found != nullptr &&
        hint_holds(*hint, method_id,
                   [&] { return equal_ids(hint->found->method_id, method_id); })) {
        return hint->found;
    }
    return binding_cpp::binding_for_slowly(method_id);
}

const std::vector<const Binding*>& bindings_for(std::string_view slot) {
    static const binding_cpp::RowsBy by_slot = binding_cpp::rows_by([](const Binding& binding) { return binding.slot; });
    return binding_cpp::rows_in(by_slot, slot);
}

const std::vector<const Binding*>& bindings_for_construct(std::string_view construct) {
    static const binding_cpp::RowsBy by_construct =
        binding_cpp::rows_by([](const Binding& binding) { return binding.construct; });
    return binding_cpp::rows_in(by_construct, construct);
}

const std::vector<const Binding*>& conditioning_bindings() {
    static const std::vector<const Binding*> rows =
        binding_cpp::rows_where([](const Binding& binding) { return binding.is_conditioning(); });
    return rows;
}

core::Refusal unbound_method_refusal(std::string_view method_id, std::string_view slot) {
    const std::vector<const Binding*>& rows = bindings_for(slot);
    const std::string_view named_slot = rows.empty() ? slot : rows.front()->construct;
    return core::Refusal::method_not_implemented(std::string(method_id), std::string(named_slot),
                                                 binding_cpp::method_ids(rows));
}

std::optional<core::Refusal> expect_bound(std::string_view method_id, std::string_view slot) {
    // The id's first row answers at once when it fills this slot, as every
    // run's own rules do; only an id bound elsewhere first looks further.
    if (const Binding* first = binding_for(method_id); first != nullptr && equal_kept(first->slot, slot)) {
        return std::nullopt;
    }
    for (const Binding* binding : bindings_for(slot)) {
        if (equal_ids(binding->method_id, method_id)) return std::nullopt;
    }
    return unbound_method_refusal(method_id, slot);
}

std::string_view records_under(std::string_view method_id) {
    const Binding* row = binding_for(method_id);
    if (row != nullptr && row->records_under) return *row->records_under;
    return method_id;
}

std::span<const std::string_view> required_numbers(std::string_view method_id) {
    const binding_cpp::Required* entry = binding_cpp::required_for(method_id);
    return entry == nullptr ? std::span<const std::string_view>{} : entry->numbers;
}

std::span<const std::string_view> required_options(std::string_view method_id) {
    const binding_cpp::Required* entry = binding_cpp::required_for(method_id);
    return entry == nullptr ? std::span<const std::string_view>{} : entry->options;
}

const std::vector<std::string_view>& derived_constructs() {
    static const std::vector<std::string_view> constructs =
        binding_cpp::distinct_constructs([](const Binding& binding) { return binding.is_derived(); });
    return constructs;
}

const std::vector<std::string_view>& executable_constructs() {
    static const std::vector<std::string_view> constructs =
        binding_cpp::distinct_constructs([](const Binding&) { return true; });
    return constructs;
}

const std::vector<std::string_view>& conditioning_constructs() {
    static const std::vector<std::string_view> constructs =
        binding_cpp::distinct_constructs([](const Binding& binding) { return binding.is_conditioning(); });
    return constructs;
}

std::optional<core::Refusal> accepts_conditioning(std::string_view construct,
                                                  std::string_view method_id) {
    const std::vector<std::string_view>& constructs = conditioning_constructs();
    if (std::find(constructs.begin(), constructs.end(), construct) == constructs.end()) {
        return core::Refusal::build(core::RefusalCode::method_not_implemented,
                                    std::string(construct), std::nullopt, std::nullopt, {},
                                    binding_cpp::texts(constructs));
    }
    if (method_id.empty()) return std::nullopt;
    for (const Binding* row : conditioning_bindings()) {
        if (row->method_id == method_id) return std::nullopt;
    }
    const std::vector<const Binding*> rows = binding_cpp::rows_where([&](const Binding& binding) {
        return binding.is_conditioning() && binding.construct == construct;
    });
    return core::Refusal::method_not_implemented(std::string(method_id), std::string(construct),
                                                 binding_cpp::method_ids(rows));
}

}  // namespace tavrolin::analysis
