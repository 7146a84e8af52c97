/*
 * Checks the compiled-in registry against fixed tables: its 25 sources, per-file and
 * whole-catalogue counts, citations, disagreement pairs, telling biases, failures, presets and
 * protocols. Most tests walk method_sources() or catalogue() and count into a Tally under text
 * keys. expect_figures then compares each named count and fails on any key in a closed family
 * prefix that the list leaves unnamed. Where a figure depends on whether a key was written, the
 * test reads the raw TOML table at the entry's index. The folder tests write the sources to disk
 * and load them, showing both routes give one registry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compiled_in_census.hpp"
#include "core/digest.hpp"
#include "registry/registry.hpp"

// The census of the compiled-in registry: every total and distribution its
// content is written to, each family of figures checked as one table, and the
// relations between entries (disagreement pairs, telling biases, failures,
// presets, protocols) checked record by record.
namespace tavrolin::registry::census {
namespace {

namespace fs = std::filesystem;

// clang-format off
const char* const source_paths[] = {
    "constructs.toml",
    "methods/acquisition.toml", "methods/agreement-reliability.toml", "methods/asymmetry.toml",
    "methods/baseline.toml", "methods/force-rfd-impulse.toml", "methods/integration.toml",
    "methods/jump-height.toml", "methods/loaded-lift-fv.toml", "methods/multivariate.toml",
    "methods/normalisation.toml", "methods/onset.toml", "methods/phase.toml", "methods/power-work.toml",
    "methods/reactive-strength.toml", "methods/sprint-start.toml", "methods/takeoff.toml",
    "methods/trial-validity.toml", "methods/waveform.toml",
    "presets/torvik.toml", "presets/travesk2014.toml",
    "protocols/acquisition.toml", "protocols/execution.toml", "protocols/familiarisation.toml",
    "protocols/instruction.toml",
};

// Per methods file: its group, its entries, its parameters (and the entries
// declaring any), its citations by role, unobtained and with a DOI, its
// biases by criterion kind, and its reach records.
struct FileRow {
    // Compared with the path of the methods source at the same index, so the rows must stay in the
    // order method_sources() yields.
    const char* path;
    // The group letter, expected both in the file's heading line and in the group field of each of
    // its entries.
    const char* letter;
    // The heading's title. The file's first line must read "# Group ", then the letter, ": ", this
    // title and a full stop.
    const char* title;
    int entries;
    // Total parameters across the file's entries, summed from each entry's parameter list.
    int parameters;
    // Entries declaring at least one parameter, so this can exceed neither entries nor parameters.
    int entries_with_parameters;
    // Slots 1 to 4 are indexed by 1 plus the CitationRole value, so their order must follow that
    // enumeration's order.
    int citations[7];  // all, proposes, uses, evaluates, disputes, not obtained, with DOI
    // Slot 0 counts every bias; slots 1 to 4 follow the switch over CriterionKind in
    // EachMethodsFileHoldsOneGroup.
    int biases[5];     // all, model, instrument, human_visual, simultaneous_capture
    // Entries carrying a reach record, counted by presence and not by boundary.
    int reach;
};

// Over the first nine rows, entries give 22+12+7+12+21+11+24+14+2 = 125 and parameters give
// 17+8+13+31+20+3+19+14+2 = 127. These match the first-half figures of CatalogueTotals and
// ParameterTotals. All eighteen rows together give the 265 entries that the registry's method
// count states.
const FileRow file_rows[] = {
    {"methods/acquisition.toml", "A", "Acquisition and signal conditioning", 22, 17, 13, {40, 15, 17, 7, 1, 20, 18}, {14, 5, 9, 0, 0}, 2},
    {"methods/agreement-reliability.toml", "O", "Agreement and reliability statistics", 12, 8, 6, {19, 10, 7, 0, 2, 7, 14}, {10, 9, 0, 0, 1}, 0},
    {"methods/asymmetry.toml", "L", "Asymmetry and bilateral measures", 7, 13, 7, {11, 6, 4, 1, 0, 3, 7}, {5, 5, 0, 0, 0}, 7},
    {"methods/baseline.toml", "B", "Bodyweight, system weight and the baseline epoch", 12, 31, 11, {28, 15, 11, 2, 0, 2, 6}, {5, 4, 1, 0, 0}, 1},
    {"methods/force-rfd-impulse.toml", "H", "Peak force, rate of force development and impulse", 21, 20, 14, {29, 7, 13, 9, 0, 6, 15}, {14, 13, 0, 1, 0}, 3},
    {"methods/integration.toml", "E", "Integration", 11, 3, 3, {17, 5, 6, 6, 0, 5, 6}, {5, 4, 1, 0, 0}, 4},
    {"methods/jump-height.toml", "F", "Jump height", 24, 19, 8, {38, 11, 5, 21, 1, 6, 24}, {21, 11, 10, 0, 0}, 12},
    {"methods/loaded-lift-fv.toml", "P", "Loaded-lift and force-velocity profiling", 14, 14, 10, {23, 7, 5, 7, 4, 5, 14}, {9, 7, 2, 0, 0}, 14},
    {"methods/multivariate.toml", "R", "Multivariate movement-strategy analysis", 2, 2, 2, {2, 2, 0, 0, 0, 0, 2}, {1, 1, 0, 0, 0}, 1},
    {"methods/normalisation.toml", "J", "Normalisation and scaling", 7, 4, 3, {9, 3, 1, 4, 1, 5, 8}, {1, 1, 0, 0, 0}, 2},
    {"methods/onset.toml", "C", "Movement onset", 21, 27, 16, {49, 15, 22, 12, 0, 8, 19}, {17, 8, 2, 7, 0}, 1},
    {"methods/phase.toml", "G", "Phase model and boundaries", 33, 14, 12, {51, 22, 25, 3, 1, 7, 30}, {14, 13, 1, 0, 0}, 4},
    {"methods/power-work.toml", "I", "Power and work", 19, 13, 11, {25, 6, 11, 6, 2, 5, 10}, {10, 7, 3, 0, 0}, 10},
    {"methods/reactive-strength.toml", "K", "Reactive strength and ratio metrics", 15, 10, 6, {19, 10, 4, 5, 0, 6, 3}, {9, 8, 1, 0, 0}, 10},
    {"methods/sprint-start.toml", "Q", "Sprint start and multidirectional", 7, 4, 3, {9, 4, 3, 2, 0, 2, 5}, {6, 4, 1, 1, 0}, 7},
    {"methods/takeoff.toml", "D", "Takeoff, flight and landing detection", 17, 29, 14, {25, 10, 12, 3, 0, 2, 5}, {4, 0, 4, 0, 0}, 1},
    {"methods/trial-validity.toml", "N", "Trial validity, aggregation and quality control", 10, 21, 10, {18, 9, 7, 2, 0, 3, 8}, {7, 7, 0, 0, 0}, 2},
    {"methods/waveform.toml", "M", "Waveform statistics and time treatment", 11, 5, 4, {16, 7, 4, 5, 0, 7, 4}, {3, 3, 0, 0, 0}, 11},
};

// One disagreement pair, named from its first entry in catalogue order; the
// second entry answers with `back` when that differs from `kind`.
struct PairRow {
    // Must come before `second` in catalogue order.
    const char* first;
    const char* second;
    // The kind the first entry records for the second; most rows leave it genuine.
    const char* kind = "genuine";
    // Null when both entries record the same kind. Otherwise it is the kind the second entry
    // records for the first, as in the naming rows of groups G and M.
    const char* back = nullptr;
};

// Each row stands for two disagreements, one on each side, so the 193 rows give the 386
// disagreements that DisagreementTotals counts. A row's two entries may belong to different
// groups.
const PairRow pair_rows[] = {
    // group A
    {"filter.none", "filter.butterworth.dual_pass_zerolag"},
    {"filter.none", "filter.butterworth.single_pass"},
    {"filter.none", "filter.moving_average.boxcar"},
    {"filter.none", "filter.savitzky_golay"},
    {"filter.butterworth.dual_pass_zerolag", "filter.butterworth.single_pass"},
    {"filter.butterworth.dual_pass_zerolag", "filter.moving_average.boxcar"},
    {"filter.butterworth.dual_pass_zerolag", "filter.savitzky_golay"},
    {"filter.butterworth.dual_pass_zerolag", "filter.prewarm_state_to_dc.inertiax"},
    {"filter.butterworth.single_pass", "filter.analogue_pre_digitisation"},
    {"cutoff.fixed_convention", "cutoff.residual_analysis.galbrek"},
    {"cutoff.fixed_convention", "cutoff.autocorrelation_whiteness.munteso1999"},
    {"cutoff.fixed_convention", "cutoff.gcv_spline.pradvik1986"},
    {"cutoff.fixed_convention", "cutoff.regularized_fourier_series.serolin1981"},
    {"cutoff.fixed_convention", "cutoff.percent_signal_power.quorval2022"},
    {"cutoff.fixed_convention", "filter.matched_cutoff_across_signals.kaudren2006"},
    {"cutoff.visual_inspection", "cutoff.percent_signal_power.quorval2022"},
    {"cutoff.residual_analysis.galbrek", "cutoff.percent_signal_power.quorval2022"},
    {"cutoff.autocorrelation_whiteness.munteso1999", "cutoff.percent_signal_power.quorval2022"},
    {"cutoff.gcv_spline.pradvik1986", "cutoff.percent_signal_power.quorval2022"},
    {"cutoff.regularized_fourier_series.serolin1981", "cutoff.percent_signal_power.quorval2022"},
    {"offset.unloaded_epoch.tolvey2001", "calibration.plate_transfer_model"},
    {"drift.aerial_phase_spline.brumesk2019", "drift.linear_ramp_to_impulse"},
    {"calibration.plate_transfer_model", "conditioning.tared_plate_reconstruction", "vendor_convention"},
    {"calibration.plate_transfer_model", "force.resultant_supported_bodyweight_component.chronojump"},
    {"contact_event.mat_switch_or_optical_beam", "takeoff.threshold.absolute_force"},
    // group B
    {"bwepoch.fixed_window", "bwepoch.adaptive_lowest_variance"},
    {"bwepoch.fixed_window", "bwepoch.adaptive_lowest_mean.morvath"},
    {"bwepoch.fixed_window", "bwepoch.quality_gated_retry.inertiax"},
    {"bwepoch.fixed_window", "bwepoch.separate_weighing_trial"},
    {"bwepoch.fixed_window", "bwepoch.manual_placement"},
    {"bwepoch.fixed_window", "bwepoch.rolling_trailing_window"},
    {"bwepoch.fixed_window", "bwepoch.robust_estimator"},
    {"bwepoch.fixed_window", "bwepoch.bar_support_state"},
    {"bwepoch.adaptive_lowest_variance", "bwepoch.adaptive_lowest_mean.morvath"},
    {"bwepoch.adaptive_lowest_variance", "bwepoch.manual_placement"},
    {"bwepoch.adaptive_lowest_variance", "bwepoch.rolling_trailing_window"},
    {"bwepoch.quality_gated_retry.inertiax", "bwepoch.stability_rejection_gate"},
    {"bwepoch.separate_weighing_trial", "bwepoch.inherited_from_other_trials"},
    {"bwepoch.rolling_trailing_window", "onset.threshold.adaptive_trailing_window", "naming"},
    {"noise_ref.distribution", "onset.threshold.noise_relative", "units"},
    // group C
    {"onset.manual_visual.zobrelt2010", "onset.manual_visual.continuous_decrease.ravolke2023"},
    {"onset.threshold.absolute_force", "onset.threshold.relative_to_system_weight"},
    {"onset.threshold.absolute_force", "onset.threshold.noise_relative"},
    {"onset.threshold.absolute_force", "onset.threshold.max_composite"},
    {"onset.threshold.absolute_force", "trial.gate.pretension_ceiling"},
    {"onset.threshold.relative_to_system_weight", "onset.threshold.noise_relative"},
    {"onset.threshold.relative_to_system_weight", "onset.threshold.max_composite"},
    {"onset.threshold.noise_relative", "onset.threshold.max_composite"},
    {"onset.threshold.noise_relative", "onset.first_derivative.lowpass_then_differentiate"},
    {"onset.threshold.noise_relative", "onset.combined_first_second_derivative.senvar2018"},
    {"onset.threshold.noise_relative", "onset.yank_inflection.uldrenk2020"},
    {"onset.threshold.noise_relative", "onset.reverse_scan"},
    {"onset.threshold.noise_relative", "onset.changepoint_statistical"},
    {"onset.threshold.noise_relative", "onset.model_fit_error_minimisation.chronojump"},
    {"onset.threshold.noise_relative", "onset.op.search_floor"},
    {"onset.threshold.noise_relative", "onset.threshold.adaptive_trailing_window"},
    {"onset.first_derivative.lowpass_then_differentiate", "onset.reverse_scan"},
    {"onset.op.backward_offset_fixed", "onset.op.backtrack_to_tolerance"},
    {"onset.op.backtrack_to_tolerance", "onset.op.crossing_selection"},
    {"onset.op.persistence", "onset.op.crossing_selection"},
    {"onset.op.search_floor", "onset.op.search_floor_at_weighing_epoch_end"},
    // group D
    {"takeoff.threshold.absolute_force", "takeoff.threshold.percent_bodyweight"},
    {"takeoff.threshold.absolute_force", "takeoff.threshold.flight_noise_k_sd"},
    {"takeoff.threshold.absolute_force", "takeoff.system_weight_decrease.ravolke2024"},
    {"takeoff.threshold.absolute_force", "takeoff.zero_force_nearest_peak_velocity.chronojump"},
    {"takeoff.threshold.absolute_force", "takeoff.threshold.descending_crossing"},
    {"takeoff.threshold.absolute_force", "takeoff.op.hysteresis"},
    {"takeoff.threshold.absolute_force", "takeoff.threshold.landing_shape"},
    {"takeoff.threshold.percent_bodyweight", "takeoff.threshold.flight_noise_k_sd"},
    {"takeoff.threshold.percent_bodyweight", "takeoff.system_weight_decrease.ravolke2024"},
    {"takeoff.threshold.flight_noise_k_sd", "takeoff.threshold.peak_residual_force"},
    {"takeoff.threshold.flight_noise_k_sd", "takeoff.system_weight_decrease.ravolke2024"},
    {"takeoff.op.crossing_selection", "takeoff.op.short_run_handling"},
    {"takeoff.op.search_floor_at_weighing_epoch_end", "takeoff.op.search_floor_at_trial_start"},
    {"landing.threshold.tied_to_takeoff", "landing.threshold.absolute_force"},
    // group E
    {"integration.rule.trapezoid", "integration.rule.simpson"},
    {"integration.rule.trapezoid", "integration.rule.rectangle"},
    {"integration.rule.simpson", "integration.rule.rectangle"},
    {"integration.direction.forward", "integration.direction.backward"},
    {"integration.start.trial_start", "integration.start.detected_onset"},
    {"integration.start.trial_start", "integration.start.detected_touchdown"},
    {"integration.anchor.single_point", "integration.anchor.two_point.kistler"},
    {"integration.anchor.single_point", "integration.anchor.per_jump_midflight.kistler"},
    {"integration.anchor.two_point.kistler", "integration.anchor.per_jump_midflight.kistler"},
    // group F
    {"jumpheight.takeoff.flight_time", "jumpheight.takeoff.impulse_momentum"},
    {"jumpheight.takeoff.flight_time", "jumpheight.standing.jump_and_reach", "naming"},
    {"jumpheight.takeoff.flight_time", "jumpheight.encoder_flight_displacement"},
    {"jumpheight.takeoff.flight_time", "jumpheight.min_of_ft_and_tov.labanalysis"},
    {"jumpheight.takeoff.flight_time", "jumpheight.flight_time.vendor_padded", "vendor_convention"},
    {"jumpheight.takeoff.flight_time", "jumpheight.flight_time.optical_offset", "vendor_convention"},
    {"jumpheight.takeoff.flight_time", "jumpheight.dropjump.impact_velocity_differencing"},
    {"jumpheight.takeoff.impulse_momentum", "jumpheight.takeoff.peak_velocity.mirtel2018"},
    {"jumpheight.takeoff.impulse_momentum", "jumpheight.takeoff.work_energy", "naming"},
    {"jumpheight.takeoff.impulse_momentum", "jumpheight.encoder_flight_displacement"},
    {"jumpheight.takeoff.impulse_momentum", "jumpheight.takeoff_velocity.resultant.amti"},
    {"jumpheight.takeoff.impulse_momentum", "jumpheight.flight_phase_displacement.vald_impdis", "naming"},
    {"jumpheight.takeoff.impulse_momentum", "jumpheight.min_of_ft_and_tov.labanalysis"},
    {"jumpheight.standing.double_integration", "jumpheight.standing.tov_plus_displacement"},
    {"jumpheight.standing.double_integration", "jumpheight.motion_capture"},
    {"jumpheight.standing.tov_plus_displacement", "jumpheight.standing.tov_plus_displacement.from_markers"},
    {"jumpheight.standing.flight_time_anthropometric_correction.pelsk2020", "jumpheight.flight_time.ankle_angle_corrected"},
    {"jumpheight.dj.two_plate_touchdown_velocity", "jumpheight.dj.box_height_as_drop_height"},
    {"jumpheight.dj.two_plate_touchdown_velocity", "jumpheight.dj.dovrin_correction_factor"},
    {"jumpheight.dj.box_height_as_drop_height", "jumpheight.dj.dovrin_correction_factor"},
    // group G
    {"phase.braking_start.zero_net_force", "phase.braking_start.min_force", "genuine", "naming"},
    {"phase.model.unweighting_single.dovrin2018", "phase.model.unloading_yielding_split.quorval2020"},
    {"phase.model.unweighting_single.dovrin2018", "phase.anchor.time_epochs.vantrebel"},
    {"phase.propulsion_start.zero_velocity", "phase.propulsion_start.velocity_threshold"},
    {"phase.propulsion_start.zero_velocity", "phase.propulsion_start.peak_grf"},
    {"phase.propulsion_start.zero_velocity", "phase.propulsive.accel_above_neg_g", "naming"},
    {"phase.propulsion_start.zero_velocity", "phase.window.positive_impulse.net_force_positive"},
    {"phase.propulsive.accel_above_neg_g", "phase.lift.end.net_force_zero", "naming"},
    {"phase.lift.end.peak_displacement.brisov2012_PD", "phase.lift.end.net_force_zero"},
    {"phase.lift.end.net_force_zero", "phase.lift.end.absolute_force_zero.yandel2008"},
    {"phase.propulsion_subdivision.by_time", "phase.propulsion_subdivision.by_force_crossing"},
    {"phase.landing_end.zero_com_velocity", "phase.landing_end.peak_knee_flexion"},
    {"sticking.region.velocity_minimum", "sticking.point.failure_location.wendral2016"},
    {"window_end.fixed_duration.isometric", "window_end.force_dropoff_from_running_max"},
    {"window_end.fixed_duration.isometric", "window_end.takeoff.detected"},
    {"window_end.fixed_duration.isometric", "window.stated.by_caller"},
    {"window_end.force_dropoff_from_running_max", "window_end.takeoff.detected"},
    {"window_end.force_dropoff_from_running_max", "window.stated.by_caller"},
    {"phase.window.positive_impulse.net_force_positive", "window.stated.by_caller"},
    {"phase.window.positive_impulse.net_force_positive", "window.from_named_phase"},
    {"phase.propulsion_end.peak_com_velocity", "phase.propulsion_end.takeoff"},
    {"window_end.takeoff.detected", "window.stated.by_caller"},
    {"window_end.takeoff.detected", "window.from_named_phase"},
    {"window.stated.by_caller", "window.from_named_phase"},
    // group H
    {"force.peak.gross", "force.peak.net"},
    {"force.peak.gross", "norm.pct_peak_force"},
    {"force.peak.estimator", "force.peak.model_asymptote"},
    {"rfd.epoch_from_onset.overlapping", "rfd.epoch_from_onset.sequential"},
    {"rfd.epoch_from_onset.overlapping", "rfd.peak_sliding_window"},
    {"rfd.epoch_from_onset.overlapping", "rfd.at_fraction_of_peak_force"},
    {"rfd.peak_sliding_window", "rfd.exponential_model.ketrimo"},
    {"rfd.peak_sliding_window", "rfd.mean_force_over_duration.sorvane"},
    {"impulse.epoch_from_onset", "impulse.to_fraction_of_peak_force"},
    {"impulse.net_vertical.as_performance_determinant", "power.peak.instantaneous"},
    {"rpd.phase_anchored", "rpd.peak_to_peak_anchored.amti"},
    // group I
    {"power.instantaneous.force_x_velocity", "power.lpt_double_differentiation"},
    {"power.instantaneous.force_x_velocity", "power.combined_method"},
    {"power.instantaneous.force_x_velocity", "power.barbell_displacement_only"},
    {"power.combined_method", "power.barbell_displacement_only"},
    {"work.integral_power_dt", "work.integral_force_ds", "naming"},
    {"work.integral_power_dt", "work.single_force_displacement_product"},
    {"work.integral_force_ds", "work.single_force_displacement_product"},
    {"power.peak_from_height.durnap", "power.peak_from_height.regression"},
    {"power.dropjump_energy_quotient.ketrimo", "power.dropjump_yemsara_ratio"},
    // group J
    {"norm.ratio_bodymass", "norm.allometric"},
    // group K
    {"rsi.jh_over_gct.corlesk1995", "rsi.ft_over_gct.rsr.dunvreth2018"},
    {"rsi.jh_over_gct.corlesk1995", "rsimod.jh_tov_over_ttt"},
    {"rsi.jh_over_gct.corlesk1995", "rsimod.jh_ft_over_ttt"},
    {"rsi.jh_over_gct.corlesk1995", "ratio.ft_over_ttt.cmj", "naming"},
    {"rsi.ft_over_gct.rsr.dunvreth2018", "ratio.ft_over_ttt.cmj", "naming"},
    {"rsimod.jh_tov_over_ttt", "rsimod.jh_ft_over_ttt"},
    {"eur.cmj_over_sj", "battery_index.normalise_by_best.chronojump", "naming"},
    // group L
    {"asymmetry.norm_diff_over_total", "asymmetry.pct_diff_over_larger.quendor"},
    {"asymmetry.norm_diff_over_total", "asymmetry.symmetry_angle.palvrik2008"},
    {"asymmetry.norm_diff_over_total", "asymmetry.limb_symmetry_ratio.clinical"},
    {"asymmetry.pct_diff_over_larger.quendor", "asymmetry.symmetry_angle.palvrik2008"},
    {"asymmetry.pct_diff_over_larger.quendor", "asymmetry.limb_symmetry_ratio.clinical"},
    {"asymmetry.limb_symmetry_ratio.clinical", "landing.energy_absorption.joint_sum"},
    // group M
    {"waveform.spm1d.plimtor", "waveform.snpm.permutation", "genuine", "naming"},
    {"waveform.spm1d.plimtor", "waveform.fda_fpca.kavrinto"},
    {"waveform.fda_fpca.kavrinto", "waveform.acp.elmsvad2014"},
    {"timenorm.none.landmark_aligned", "timenorm.linear_length"},
    {"timenorm.none.landmark_aligned", "registration.landmark"},
    {"timenorm.linear_length", "timenorm.bspline_basis.elmsvad"},
    {"timenorm.linear_length", "registration.landmark"},
    {"registration.landmark", "registration.continuous_dtw"},
    // group N
    {"qc.jump_type_autodetection.torvik", "qc.jump_type_autodetection.mass_scaled"},
    // group O
    {"agreement.olp_regression.velkadan", "agreement.orsiv_hadekel_loa"},
    {"agreement.olp_regression.velkadan", "agreement.correlation_or_mean_difference"},
    {"agreement.olp_regression.velkadan", "fv.regression_form"},
    {"agreement.orsiv_hadekel_loa", "agreement.correlation_or_mean_difference"},
    {"agreement.correlation_or_mean_difference", "agreement.design.simultaneous_capture"},
    {"reliability.icc_absolute_agreement", "reliability.icc_consistency"},
    {"reliability.cv_typical_error.traszel", "reliability.cv_sd_over_mean_of_trials"},
    // group P
    {"optimal_load.mdo_bodyweight", "fv.imbalance.dremola2012"},
    {"optimal_load.mdo_bodyweight", "optimal_load.exercise_specific"},
    {"fv.dremola_simple.2008", "fv.acquisition.multi_point"},
    {"fv.model.linear", "fv.model.hyperbolic_and_double_hyperbolic"},
    {"fv.model.linear", "fv.point_reduction"},
    {"fv.imbalance.dremola2012", "optimal_load.exercise_specific"},
    {"fv.acquisition.multi_point", "fv.acquisition.two_point"},
    {"fv.acquisition.multi_point", "fv.acquisition.bwjump_plus_imvc"},
    {"fv.acquisition.multi_point", "sjl100.linear_load_velocity_extrapolation.chronojump"},
    {"fv.acquisition.two_point", "fv.acquisition.bwjump_plus_imvc"},
    {"vbt.minimal_velocity_threshold_1rm", "vbt.load_at_zero_velocity_1rm"},
    // group Q
    {"falsestart.kinematic_loss_of_contact", "falsestart.kinetic_vendor_threshold"},
    {"sprintstart.performance.block_velocity", "sprintstart.performance.normalised_avg_horizontal_external_power"},
    {"sprint.mono_exponential_velocity_model", "sprint.fv_analytic_endpoints_vs_ols"},
    // group R
    {"analysis.movement_strategy_clustering.vostane2022", "analysis.jump_strategy_waveform_clustering.ilvarsk2020"},
};

// The telling biases, in catalogue order and, within an entry, in file order.
// The criterion is an entry or construct id, "itself", or an external criterion.
struct BiasRow {
    // The entry holding the bias, by id.
    const char* entry;
    // Written as "itself" when the criterion is the entry's own id; otherwise it is the id or
    // external name exactly as stored.
    const char* criterion;
    // The name() of the bias's CriterionKind.
    const char* kind;
    // Rendered through number(), the same formatting applied to the registry's value, so the table
    // and the registry are compared as text.
    double magnitude;
    const char* unit;
    // A bias without a direction is rendered as "(none)" on the registry side.
    const char* direction;
    // When set, " | on success" is appended to the rendered line.
    bool on_success;
};

// Compared as one ordered vector against a walk of catalogue() and each entry's biases, so a
// reordered row fails even when its content is identical.
const BiasRow telling_rows[] = {
    {"filter.butterworth.dual_pass_zerolag", "filter.none", "instrument", -0.26, "fraction", "low", false},
    {"filter.butterworth.dual_pass_zerolag", "cutoff.fixed_convention", "instrument", 0.019, "meters", "high", false},
    {"filter.butterworth.single_pass", "motion_capture_marker", "instrument", 0.0105, "meters", "high", false},
    {"calibration.plate_transfer_model", "static_dead_weight_calibration", "instrument", 1.2, "newtons", "either", false},
    {"agreement.design.simultaneous_capture", "itself", "simultaneous_capture", 0.0736, "meters", "wider", false},
    {"bwepoch.fixed_window", "jump_height.takeoff_frame", "model", -0.065, "fraction", "low", false},
    {"bwepoch.fixed_window", "jump_height.takeoff_frame", "model", 0.025, "meters", "either", false},
    {"bwepoch.manual_placement", "motion_capture_marker", "instrument", 0.0179, "meters", "either", false},
    {"force.peak.estimator", "itself", "model", 44.2, "newtons", "high", false},
    {"rfd.epoch_from_onset.overlapping", "onset.manual_visual.zobrelt2010", "human_visual", 266.0, "newtons", "high", true},
    {"integration.anchor.per_jump_midflight.kistler", "rubber_band_goniometer", "instrument", 0.001, "fraction", "high", false},
    {"jumpheight.takeoff.flight_time", "jumpheight.takeoff.impulse_momentum", "model", 0.021, "meters", "high", false},
    {"jumpheight.takeoff.flight_time", "jump_height.landing_frame", "model", 0.016, "seconds", "long", false},
    {"jumpheight.standing.double_integration", "motion_capture_marker", "instrument", 0.0015, "meters", "high", false},
    {"jumpheight.dropjump.impact_velocity_differencing", "jumpheight.dj.two_plate_touchdown_velocity", "instrument", 0.007, "meters", "high", true},
    {"onset.manual_visual.zobrelt2010", "itself", "human_visual", 0.006, "seconds", "either", false},
    {"onset.threshold.absolute_force", "onset.manual_visual.zobrelt2010", "human_visual", 0.033, "seconds", "late", true},
    {"onset.threshold.absolute_force", "onset.manual_visual.zobrelt2010", "human_visual", 60.4, "newtons", "high", true},
    {"onset.threshold.relative_to_system_weight", "onset.threshold.noise_relative", "model", 14.42, "newtons", "low", false},
    {"onset.threshold.relative_to_system_weight", "onset.threshold.noise_relative", "model", 0.505, "icc", "low", false},
    {"onset.threshold.noise_relative", "onset.manual_visual.zobrelt2010", "human_visual", 0.026, "seconds", "late", true},
    {"onset.threshold.noise_relative", "onset.manual_visual.zobrelt2010", "human_visual", 44.2, "newtons", "high", true},
    {"onset.threshold.noise_relative", "motion_capture_marker", "instrument", -0.106, "seconds", "early", true},
    {"onset.yank_inflection.uldrenk2020", "motion_capture_marker", "instrument", -0.005, "seconds", "early", false},
    {"onset.op.backward_offset_fixed", "onset.threshold.noise_relative", "model", -0.027, "seconds", "early", true},
    {"phase.braking_start.zero_net_force", "itself", "model", 0.002, "seconds", "either", false},
    {"event.onset.split_joint_vs_com.uldrenk2020", "motion_capture_marker", "instrument", 0.163, "seconds", "late", false},
    {"power.instantaneous.force_x_velocity", "itself", "instrument", -2.0, "fraction", "either", false},
    {"power.peak.instantaneous", "itself", "instrument", -0.62, "fraction", "either", false},
    {"power.mean.phase", "itself", "instrument", -2.88, "fraction", "either", false},
    {"tts.band_and_dwell.morvath", "time_to_stabilisation", "model", 1.0, "seconds", "long", false},
    {"falsestart.kinematic_loss_of_contact", "itself", "human_visual", 0.0, "seconds", "none", false},
    {"sprint.fv_analytic_endpoints_vs_ols", "itself", "model", -0.05, "fraction", "low", false},
};
// clang-format on

// A figure as the tables state it, over the whole catalogue and over its
// first and last nine methods files; -1 where no figure is stated.
struct Figure {
    // The Tally key the figure counts.
    const char* name;
    // Always checked against the whole-catalogue tally.
    int whole;
    // -1 skips the check for this half.
    int first = -1;
    int second = -1;
};

// Three tallies from one walk: files 0 to 8, files 9 onward, and the key-wise sum of the two.
struct Halves {
    Tally first;
    Tally second;
    Tally whole;
};

// A key never counted reads as 0. A figure of 0 therefore passes when nothing was counted, and
// counting code need not touch every key.
int get(const Tally& tally, const std::string& key) {
    const auto found = tally.find(key);
    return found == tally.end() ? 0 : found->second;
}

// Counts each entry of each methods file into its half and the whole.
template <class Count>
Halves tally_halves(Count&& count) {
    // The callback gets the tally for the entry's half, the whole source and the entry's index
    // rather than the entry itself, so it can reach the raw TOML table at the same index.
    Halves halves;
    const auto& sources = method_sources();
    for (std::size_t f = 0; f < sources.size(); ++f)
        for (std::size_t e = 0; e < sources[f].entries.size(); ++e)
            count(f < 9 ? halves.first : halves.second, sources[f], e);
    // whole starts as a copy of the first half and then adds each key of the second, so a key
    // counted in only one half still appears.
    halves.whole = halves.first;
    for (const auto& [key, n] : halves.second) halves.whole[key] += n;
    return halves;
}

// Every figure matches, and no count falls outside the families the figures
// name (a direction word the tables do not list, say).
void expect_figures(const Halves& halves, const std::vector<Figure>& figures,
                    const std::vector<std::string>& closed_families = {}) {
    // Every figure name, used below to close families.
    std::set<std::string> named;
    for (const Figure& f : figures) {
        named.insert(f.name);
        EXPECT_EQ(get(halves.whole, f.name), f.whole) << f.name;
        // A half is checked only where its figure is stated.
        if (f.first >= 0) {
            EXPECT_EQ(get(halves.first, f.name), f.first) << f.name << ", first nine files";
        }
        if (f.second >= 0) {
            EXPECT_EQ(get(halves.second, f.name), f.second) << f.name << ", last nine files";
        }
    }
    // Closing a family: with the family "reach " in CatalogueTotals, a key like "reach protocol"
    // must be named, while plain "reach" escapes because it lacks the trailing space. Prefixes
    // also catch absence keys, so closing "gui " without a "gui absent" figure means every entry
    // must have a gui record.
    for (const auto& [key, n] : halves.whole)
        for (const std::string& family : closed_families)
            if (key.starts_with(family)) {
                EXPECT_TRUE(named.contains(key)) << "unexpected " << key << ": " << n;
            }
}

// Wraps a single tally as the whole, with empty halves. Any first or second figure passed here
// would be compared against an empty tally and must then be 0.
void expect_figures(const Tally& tally, const std::vector<Figure>& figures,
                    const std::vector<std::string>& closed_families = {}) {
    expect_figures(Halves{{}, {}, tally}, figures, closed_families);
}

// True when any of the entry's citations carries exactly this key; an entry without citations
// cites nothing.
bool cites(const Method& entry, const std::string& key) {
    return std::any_of(entry.citation.begin(), entry.citation.end(),
                       [&](const Citation& c) { return c.key == key; });
}

// Returns a sorted copy so that lists can be compared regardless of order.
std::vector<std::string> sorted(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
}

TEST(CompiledInRegistry, AssemblesItsTwentyFiveSourcesWithoutViolation) {
    std::vector<std::string> paths;
    std::vector<NamedText> pairs;
    for (const SourceText& source : compiled_in_sources()) {
        paths.emplace_back(source.path);
        pairs.emplace_back(source.path, source.text);
        // No text may hold a carriage return; a failure names the path.
        EXPECT_EQ(source.text.find('\r'), std::string_view::npos) << source.path << " is LF-only";
    }
    // The table order must match source_paths exactly: constructs.toml first, then methods,
    // presets and protocols in path order.
    EXPECT_EQ(paths, std::vector<std::string>(std::begin(source_paths), std::end(source_paths)));

    const Registry* registry = compiled();
    ASSERT_NE(registry, nullptr);
    // The population sizes. The 265 methods equal the sum of the entries column in file_rows.
    EXPECT_EQ(registry->constructs.size(), 65u);
    EXPECT_EQ(registry->methods.size(), 265u);
    EXPECT_EQ(registry->protocols.size(), 8u);
    EXPECT_EQ(registry->presets.size(), 2u);
    // The digest is recomputed from the table's own pairs, in table order.
    EXPECT_EQ(registry->digest, content_digest(pairs));
    EXPECT_FALSE(registry->declared_version);
    // Every method must name a construct the registry holds.
    for (const auto& [id, entry] : registry->methods)
        EXPECT_TRUE(registry->constructs.contains(entry.construct)) << id;
}

TEST(CompiledInRegistry, EachMethodsFileHoldsOneGroup) {
    const auto& sources = method_sources();
    // file_rows must match the method sources one to one, so the indexed loop below cannot run
    // past either.
    ASSERT_EQ(sources.size(), std::size(file_rows));
    std::set<std::string> letters;
    for (std::size_t f = 0; f < sources.size(); ++f) {
        const MethodSource& source = sources[f];
        const FileRow& row = file_rows[f];
        SCOPED_TRACE(source.path);
        EXPECT_EQ(source.path, row.path);
        letters.insert(row.letter);
        // For the first row the heading reads "# Group A: Acquisition and signal conditioning.".
        // Only the text up to the first newline is compared, and a text with no newline is
        // compared whole.
        const std::string heading = std::string("# Group ") + row.letter + ": " + row.title + ".";
        EXPECT_EQ(source.text.substr(0, source.text.find('\n')), heading);

        // Only the name fields are copied; every count starts at zero and is rebuilt from the
        // parsed entries.
        FileRow actual{row.path, row.letter, row.title, static_cast<int>(source.entries.size()), 0, 0, {}, {}, 0};
        for (const Method& m : source.entries) {
            // Each entry's group must be present and equal the file's letter.
            EXPECT_EQ(m.group, std::optional<std::string>(row.letter)) << m.id;
            actual.parameters += static_cast<int>(m.parameter.size());
            // The bool adds 1 for an entry with any parameter.
            actual.entries_with_parameters += !m.parameter.empty();
            actual.reach += m.reach.has_value();
            for (const Citation& c : m.citation) {
                ++actual.citations[0];
                // Slot 1 plus the role's integer value, so a role whose value is 2 lands in slot
                // 3.
                ++actual.citations[1 + static_cast<int>(c.role)];
                actual.citations[5] += !c.obtained;
                actual.citations[6] += c.doi.has_value();
            }
            for (const Bias& b : m.bias) {
                ++actual.biases[0];
                // A kind outside these four cases is counted in biases[0] only.
                switch (b.criterion_kind) {
                    case CriterionKind::model: ++actual.biases[1]; break;
                    case CriterionKind::instrument: ++actual.biases[2]; break;
                    case CriterionKind::human_visual: ++actual.biases[3]; break;
                    case CriterionKind::simultaneous_capture: ++actual.biases[4]; break;
                }
            }
        }
        // Each count is compared on its own, so a failure names the field.
        EXPECT_EQ(actual.entries, row.entries);
        EXPECT_EQ(actual.parameters, row.parameters);
        EXPECT_EQ(actual.entries_with_parameters, row.entries_with_parameters);
        EXPECT_EQ(std::vector<int>(std::begin(actual.citations), std::end(actual.citations)),
                  std::vector<int>(std::begin(row.citations), std::end(row.citations)));
        EXPECT_EQ(std::vector<int>(std::begin(actual.biases), std::end(actual.biases)),
                  std::vector<int>(std::begin(row.biases), std::end(row.biases)));
        EXPECT_EQ(actual.reach, row.reach);
    }
    // Eighteen distinct letters across eighteen files means no two files claim one group.
    EXPECT_EQ(letters.size(), 18u);
}

TEST(CompiledInRegistry, ConstructCounts) {
    const Registry* registry = compiled();
    ASSERT_NE(registry, nullptr);
    Tally tally;
    std::vector<std::string> their_own;
    std::vector<std::string> framed;
    for (const auto& [id, c] : registry->constructs) {
        ++tally["unit " + c.unit];
        // A construct without a rules answer counts under "rules answer absent". The three
        // rules-answer figures, 27+4+34, add up to the 65 constructs.
        tally[c.rules_answer ? "rules answer " + std::string(name(*c.rules_answer)) : "rules answer absent"] += 1;
        tally["labels"] += c.label.has_value();
        // Compares an optional with a string, which is true only when a label is present and
        // equals the title.
        tally["labels repeating the title"] += c.label == c.title;
        tally["notes"] += c.notes.has_value();
        // Collected so that the four constructs behind the their_own_questions figure can be
        // named.
        if (c.rules_answer == RulesAnswer::their_own_questions) their_own.push_back(id);
        // Each framed construct is recorded as "id frame", in the key order of the constructs map.
        if (c.frame) framed.push_back(id + " " + *c.frame);
    }
    // The unit figures add up to 65, one unit per construct. The "unit " family is closed, so a
    // construct with an unlisted unit fails.
    expect_figures(tally,
                   {{"unit seconds", 17}, {"unit enumeration", 11}, {"unit newtons", 8}, {"unit meters", 4},
                    {"unit meters_per_second", 4}, {"unit dimensionless", 4}, {"unit watts", 3}, {"unit boolean", 2},
                    {"unit newton_seconds", 2}, {"unit joules", 2}, {"unit hertz", 1}, {"unit newtons_per_second", 1},
                    {"unit watts_per_second", 1}, {"unit newtons_per_meter", 1}, {"unit percent", 1},
                    {"unit percent_of_one_repetition_maximum", 1}, {"unit kilograms", 1}, {"unit varies", 1},
                    {"rules answer one_question", 27}, {"rules answer their_own_questions", 4},
                    {"rules answer absent", 34}, {"labels", 65}, {"labels repeating the title", 2}, {"notes", 44}},
                   {"unit "});
    EXPECT_EQ(sorted(their_own),
              sorted({"trial_validity", "phase_model", "sticking_region", "normalisation_basis"}));
    EXPECT_EQ(framed, (std::vector<std::string>{"jump_height.landing_frame landing",
                                                "jump_height.standing_frame standing",
                                                "jump_height.takeoff_frame takeoff"}));
    // These two constructs account for the figure of two labels that repeat their title.
    EXPECT_EQ(registry->constructs.at("rate_of_force_development").label,
              registry->constructs.at("rate_of_force_development").title);
    EXPECT_EQ(registry->constructs.at("rate_of_power_development").label,
              registry->constructs.at("rate_of_power_development").title);
}

TEST(CompiledInRegistry, CatalogueTotals) {
    // Each entry adds one to a status, a confidence, a debate and a surfacing key, so the figures
    // within each family sum to 265.
    const Halves halves = tally_halves([](Tally& t, const MethodSource& source, std::size_t e) {
        const Method& m = source.entries[e];
        ++t["entries"];
        ++t["status " + std::string(name(m.status))];
        ++t["confidence " + std::string(name(m.confidence))];
        // An entry without a debate counts under "debate absent". The closed "debate " family
        // names no such figure, so every entry must carry a debate.
        ++t[m.debate ? "debate " + std::string(name(*m.debate)) : "debate absent"];
        // Likewise, "gui absent" falls in the closed "gui " family, so every entry must carry a
        // gui record.
        ++t[m.gui ? "surfacing " + std::string(name(m.gui->surfacing)) : "gui absent"];
        t["parameters"] += static_cast<int>(m.parameter.size());
        t["citations"] += static_cast<int>(m.citation.size());
        t["biases"] += static_cast<int>(m.bias.size());
        t["disagreements"] += static_cast<int>(m.disagrees_with.size());
        // Counts entries that have a failure record.
        t["failures"] += m.failure.has_value();
        if (m.reach) {
            ++t["reach"];
            ++t["reach " + std::string(name(m.reach->boundary))];
        }
        // find returns npos for an id without a dot, so the figure of 0 requires every method id
        // to contain one.
        t["ids without a dot"] += m.id.find('.') == std::string::npos;
    });
    // Worked sums: status gives 179+36+30+15+5 = 265 overall and 99+17+14+7+3 = 140 in the second
    // half. The reach boundaries give 34+32+18+6+2 = 92, the reach figure. All five failures lie
    // in the last nine files.
    expect_figures(halves,
                   {{"entries", 265, 125, 140},
                    {"status accepted", 179, 80, 99}, {"status recommended", 36, 19, 17},
                    {"status legacy", 30, 16, 14}, {"status deprecated", 15, 8, 7}, {"status contested", 5, 2, 3},
                    {"confidence high", 167, 88, 79}, {"confidence medium", 75, 31, 44},
                    {"confidence low", 23, 6, 17},
                    {"debate genuine", 128, 66, 62}, {"debate single_position", 91, 35, 56},
                    {"debate vendor_or_legacy", 46, 24, 22},
                    {"surfacing surface_on_demand", 106, 47, 59}, {"surfacing default_and_hide", 65, 27, 38},
                    {"surfacing force_a_decision", 53, 30, 23}, {"surfacing default_and_show", 18, 9, 9},
                    {"surfacing never_a_user_choice", 12, 7, 5}, {"surfacing refuse", 11, 5, 6},
                    {"parameters", 254, 127, 127}, {"citations", 428, 207, 221}, {"biases", 155, 84, 71},
                    {"disagreements", 386, 204, 182}, {"failures", 5, 0, 5}, {"reach", 92, 44, 48},
                    {"reach protocol", 34, 10, 24}, {"reach both", 32, 21, 11}, {"reach equipment", 18, 10, 8},
                    {"reach source", 6, 2, 4}, {"reach undetermined", 2, 1, 1}, {"ids without a dot", 0}},
                   {"status ", "confidence ", "debate ", "surfacing ", "reach ", "gui "});
}

// The operator entries whose parameters the analysis engine reads after those
// of every entry of the same construct.
const std::map<std::string, std::vector<std::string>> operator_entries = {
    {"movement_onset",
     {"onset.op.backtrack_to_tolerance", "onset.op.backward_offset_fixed", "onset.op.crossing_selection",
      "onset.op.direction", "onset.op.persistence", "onset.op.search_floor",
      "onset.op.search_floor_at_weighing_epoch_end", "onset.op.search_upper_bound"}},
    {"takeoff",
     {"takeoff.op.crossing_selection", "takeoff.op.residual_comparison", "takeoff.op.short_run_handling",
      "takeoff.op.search_floor_at_trial_start", "takeoff.op.search_floor_at_weighing_epoch_end"}},
};

TEST(CompiledInRegistry, ParameterTotals) {
    const Registry* registry = compiled();
    ASSERT_NE(registry, nullptr);
    std::vector<std::string> sourced_values;
    const Halves halves = tally_halves([&](Tally& t, const MethodSource& source, std::size_t e) {
        const Method& m = source.entries[e];
        // The parameter array of the e-th [[method]] table as written. It is null when the key is
        // absent, but it is dereferenced only inside the loop over parsed parameters, so an entry
        // with none never touches it. The walk relies on parsed entries and parameters keeping the
        // file's order.
        const toml::array* raw = (*(*source.document["method"].as_array())[e].as_table())["parameter"].as_array();
        t["entries with parameters"] += !m.parameter.empty();
        // The names of this entry's parameters seen so far; a failed insert marks a repeat.
        std::set<std::string> names;
        for (std::size_t p = 0; p < m.parameter.size(); ++p) {
            const Parameter& q = m.parameter[p];
            const toml::table& written = *(*raw)[p].as_table();
            ++t["parameters"];
            t["repeated parameter names"] += !names.insert(q.name).second;
            t["parameters without unit"] += !q.unit.has_value();
            t["parameter notes"] += q.notes.has_value();
            // Whether required was written comes from the raw table, because the parsed bool
            // cannot tell an unwritten key from a written value.
            ++t[written.contains("required") ? (q.required ? "required yes" : "required no") : "required unwritten"];
            // Four exclusive classes: a numeric default and a default key, only a number, only a
            // key, or neither. The figures 109+15+130+0 add up to the 254 parameters.
            ++t[q.default_ && q.default_key ? "default and default key"
                : q.default_                ? "numeric defaults"
                : q.default_key             ? "default keys"
                                            : "no default"];
            t["default sources"] += q.default_source.has_value();
            // A default source with no default of either kind, which must never occur.
            t["default sources without default"] += q.default_source && !q.default_ && !q.default_key;
            // Three classes: the key is absent, written as an empty list, or lists values. The
            // parsed list is empty in the first two cases, so only the raw table separates them.
            // The figures 118+8+128 give 254.
            ++t[!written.contains("published_values") ? "published unwritten"
                : q.published_values.empty()          ? "published empty"
                                                      : "published listed"];
            t["named values"] += static_cast<int>(q.value.size());
            // These counts track how named values combine with the unit, with published values and
            // with defaults. The figures allow named values only on enumeration units, and never
            // alongside published values or a default.
            if (!q.value.empty()) {
                ++t["parameters with named values"];
                t["named values off enumeration"] += q.unit != "enumeration";
                t["named values with published values"] += !q.published_values.empty();
                t["named values with a default"] += q.default_.has_value();
            } else if (q.unit == "enumeration") {
                ++t["enumerations without named values"];
            }
            for (const NamedValue& v : q.value) {
                t["named value labels"] += v.label.has_value();
                t["named value notes"] += v.notes.has_value();
                t["named numbers"] += static_cast<int>(v.number.size());
                if (v.source) {
                    ++t["named value sources"];
                    // A named value's source must be one of the entry's own citation keys.
                    t["named value sources not cited"] += !cites(m, *v.source);
                    // Recorded as "entry parameter value-key" for the list checked after the walk.
                    sourced_values.push_back(m.id + " " + q.name + " " + v.key);
                }
            }
            // The engine reads an operator entry's parameters after the entry's own.
            const auto operators = operator_entries.find(m.construct);
            // Entries of constructs without operator entries skip the sharing check.
            if (operators == operator_entries.end()) continue;
            for (const std::string& op : operators->second) {
                // An operator entry is never compared with itself, and listed operator ids missing
                // from the registry are passed over.
                if (op == m.id || !registry->methods.contains(op)) continue;
                // With a figure of 0, no parameter name of an entry may be reused by any operator
                // entry of its construct.
                for (const Parameter& other : registry->methods.at(op).parameter)
                    t["names shared with an operator entry"] += other.name == q.name;
            }
        }
    });
    // Required (208+16+30), defaults (109+15+130) and published values (118+8+128) each add up to
    // the 254 parameters. No family is closed here, so keys without a figure go unchecked.
    expect_figures(halves,
                   {{"parameters", 254, 127, 127}, {"entries with parameters", 153, 74, 79},
                    {"required yes", 208, 98, 110}, {"required no", 16, 12, 4}, {"required unwritten", 30, 17, 13},
                    {"numeric defaults", 109, 44, 65}, {"default keys", 15, 7, 8}, {"no default", 130},
                    {"default and default key", 0}, {"default sources", 124}, {"default sources without default", 0},
                    {"published listed", 118, 50, 68}, {"published empty", 8, 4, 4}, {"published unwritten", 128},
                    {"named values", 132, 42, 90}, {"parameters with named values", 49, 18, 31},
                    {"enumerations without named values", 45}, {"named values off enumeration", 0},
                    {"named values with published values", 0}, {"named values with a default", 0},
                    {"named value labels", 132}, {"named value notes", 21}, {"named value sources", 6, 2, 4},
                    {"named value sources not cited", 0}, {"named numbers", 30, 0, 30}, {"parameter notes", 199},
                    {"parameters without unit", 0}, {"repeated parameter names", 0},
                    {"names shared with an operator entry", 0}});
    // Each of the six sourced named values, as "entry parameter key", in any order.
    EXPECT_EQ(sorted(sourced_values),
              sorted({"bwepoch.fixed_window window_anchor pre_signal", "impulse.convention convention gross",
                      "onset.op.search_upper_bound bound minimum_force",
                      "onset.op.search_upper_bound bound time_of_minimum_force",
                      "onset.op.search_upper_bound bound peak_force",
                      "takeoff.threshold.flight_noise_k_sd flight_window fixed_span_from_takeoff"}));
}

TEST(CompiledInRegistry, Citations) {
    // Lower-case letters and digits in words joined by single underscores. "ab_12" matches; "Ab",
    // "ab__c" and "ab_" do not.
    const std::regex key_form("[a-z0-9]+(_[a-z0-9]+)*");
    Tally tally;
    std::map<std::string, std::vector<const Citation*>> by_key;
    std::vector<std::string> uncited;
    std::vector<std::string> resting_on_unobtained;
    std::map<std::string, std::vector<std::string>> comments;
    // Merges every file's comment lines, keyed by entry id; map insert keeps the first file's
    // lines if an id were to repeat.
    for (const MethodSource& source : method_sources()) comments.insert(source.comments.begin(), source.comments.end());
    for (const Method* m : catalogue()) {
        // Buckets each entry by its citation count; "entries citing 0" to "entries citing 4" must
        // sum to 265.
        ++tally["entries citing " + std::to_string(m->citation.size())];
        if (m->citation.empty()) uncited.push_back(m->id);
        // Counts entries, not citations, so an entry with two proposing citations adds one.
        tally["entries proposing"] += std::any_of(m->citation.begin(), m->citation.end(),
                                                  [](const Citation& c) { return c.role == CitationRole::proposes; });
        std::set<std::string> keys;
        for (const Citation& c : m->citation) {
            const std::string role(name(c.role));
            const std::string obtained = c.obtained ? "obtained" : "not obtained";
            ++tally["citations"];
            ++tally["role " + role];
            ++tally[role + " " + obtained];
            ++tally[(c.doi ? "doi " : "no doi ") + obtained];
            // Unobtained citations bucketed by the citing entry's status. The four figures,
            // 89+6+2+2, equal the 69+4+24+2 = 99 unobtained citations counted by role.
            if (!c.obtained) ++tally["not obtained on " + std::string(name(m->status))];
            // A key already inserted for this entry counts as cited twice by it.
            tally["keys cited twice by one entry"] += !keys.insert(c.key).second;
            tally["keys not lower-case words and digits"] += !std::regex_match(c.key, key_form);
            tally["citations without reference"] += c.reference.empty();
            // Pointers to each citation, grouped by key for the per-key checks below.
            by_key[c.key].push_back(&c);
        }
        // The entries whose comment says their sources' prose would make them
        // recommended, had every source been obtained.
        const std::vector<std::string>& lines = comments[m->id];
        // A comment line containing the word marks the entry. That entry must then be accepted and
        // have at least one unobtained citation.
        if (std::any_of(lines.begin(), lines.end(),
                        [](const std::string& line) { return line.find("recommended") != std::string::npos; })) {
            resting_on_unobtained.push_back(m->id);
            EXPECT_EQ(m->status, Status::accepted) << m->id;
            EXPECT_TRUE(std::any_of(m->citation.begin(), m->citation.end(),
                                    [](const Citation& c) { return !c.obtained; }))
                << m->id;
        }
    }
    std::vector<int> counts;
    std::vector<std::string> mixed;
    for (const auto& [key, citations] : by_key) {
        // Each key counts once, either as cited once or as cited by several entries; 106+71 gives
        // the 177 keys.
        ++tally[citations.size() == 1 ? "keys cited once" : "keys cited by several entries"];
        counts.push_back(static_cast<int>(citations.size()));
        const auto obtained = std::count_if(citations.begin(), citations.end(),
                                            [](const Citation* c) { return c->obtained; });
        // Keys obtained in some citing entries but not in others, recorded as "key obtained n of
        // m".
        if (obtained != 0 && obtained != static_cast<long>(citations.size()))
            mixed.push_back(key + " obtained " + std::to_string(obtained) + " of " + std::to_string(citations.size()));
    }
    tally["keys"] = static_cast<int>(by_key.size());
    // A second pass over the raw documents for what parsing hides: whether obtained was written on
    // each citation, and whether any written DOI lacks the placeholder prefix.
    for (const MethodSource& source : method_sources()) {
        for (const toml::node& entry : *source.document["method"].as_array()) {
            const toml::array* citations = (*entry.as_table())["citation"].as_array();
            // Entries without a citation array are skipped.
            if (!citations) continue;
            for (const toml::node& c : *citations) {
                tally["citations not stating obtained"] += !c.as_table()->contains("obtained");
                const auto doi = (*c.as_table())["doi"].value<std::string>();
                tally["DOIs that are no placeholder"] += doi && !doi->starts_with("10.0000/placeholder.");
            }
        }
    }
    // The role figures (164+157+95+12) and the DOI-by-obtained figures (127+71+202+28) each sum to
    // the 428 citations. The citing buckets, 4+141+84+25+11, cover all 265 entries.
    expect_figures(tally,
                   {{"citations", 428}, {"citations not stating obtained", 0}, {"DOIs that are no placeholder", 0}, {"entries citing 0", 4}, {"entries citing 1", 141}, {"entries citing 2", 84},
                    {"entries citing 3", 25}, {"entries citing 4", 11}, {"entries proposing", 141},
                    {"role proposes", 164}, {"role uses", 157}, {"role evaluates", 95}, {"role disputes", 12},
                    {"proposes obtained", 95}, {"proposes not obtained", 69}, {"uses obtained", 153},
                    {"uses not obtained", 4}, {"evaluates obtained", 71}, {"evaluates not obtained", 24},
                    {"disputes obtained", 10}, {"disputes not obtained", 2}, {"doi obtained", 127},
                    {"doi not obtained", 71}, {"no doi obtained", 202}, {"no doi not obtained", 28},
                    {"not obtained on accepted", 89}, {"not obtained on legacy", 6}, {"not obtained on contested", 2},
                    {"not obtained on deprecated", 2}, {"keys", 177}, {"keys cited once", 106},
                    {"keys cited by several entries", 71}, {"keys cited twice by one entry", 0},
                    {"keys not lower-case words and digits", 0}, {"citations without reference", 0}},
                   {"entries citing ", "role ", "not obtained on "});
    // The four uncited entries, in catalogue order.
    EXPECT_EQ(uncited, (std::vector<std::string>{"time_to_takeoff.onset_to_takeoff", "flight_time.takeoff_to_touchdown",
                                                 "window_end.takeoff.detected", "takeoff.op.crossing_selection"}));

    // Reverse iterators sort the counts in descending order, and resize keeps the three largest;
    // this needs at least three keys.
    std::sort(counts.rbegin(), counts.rend());
    counts.resize(3);
    EXPECT_EQ(counts, (std::vector<int>{21, 19, 15}));
    // The second most cited key is the system's own derivations, cited only as proposing.
    for (const auto& [key, citations] : by_key) {
        // Only keys with exactly 19 citations are checked.
        if (citations.size() != 19) continue;
        for (const Citation* c : citations) EXPECT_EQ(c->role, CitationRole::proposes) << key;
    }
    // Exactly one key is obtained in some of its citations and not in others.
    EXPECT_EQ(mixed, (std::vector<std::string>{"welbeck2019 obtained 7 of 8"}));
    // Listed in catalogue order, the order in which the walk appends.
    EXPECT_EQ(resting_on_unobtained,
              (std::vector<std::string>{
                  "filter.none", "filter.matched_cutoff_across_signals.kaudren2006", "agreement.olp_regression.velkadan",
                  "reliability.icc_absolute_agreement", "reliability.cv_typical_error.traszel", "reliability.sem_mdc",
                  "rfd.epoch_from_onset.overlapping", "integration.rule.trapezoid",
                  "jumpheight.dj.two_plate_touchdown_velocity", "jumpheight.dropjump.impact_velocity_differencing",
                  "onset.first_derivative.lowpass_then_differentiate", "phase.lift.end.net_force_zero",
                  "power.mean.phase", "rsi.jh_over_gct.corlesk1995",
                  "sprintstart.performance.normalised_avg_horizontal_external_power", "waveform.spm1d.plimtor",
                  "registration.landmark"}));
}

// Method entries, presets and protocol entries together: a preset or protocol
// source that a method entry also cites carries that entry's key, reference
// and DOI, so one source is one key across the whole registry.
TEST(CompiledInRegistry, CitationsAcrossTheWholeRegistry) {
    const Registry* registry = compiled();
    ASSERT_NE(registry, nullptr);
    std::map<std::string, const Citation*> of_methods;
    Tally tally;
    for (const auto& [id, m] : registry->methods) {
        for (const Citation& c : m.citation) {
            // emplace keeps the first citation seen for a key, walking the methods map in id
            // order. Preset and protocol citations are compared against that one.
            of_methods.emplace(c.key, &c);
            ++tally["citations"];
        }
    }
    std::set<std::string> keys;
    for (const auto& [key, c] : of_methods) keys.insert(key);
    std::vector<std::string> shared;
    // Counts a preset or protocol citation and adds its key. Where a method also cites the key, it
    // requires the same reference and DOI and records "holder key".
    const auto beside_methods = [&](const std::string& holder, const Citation& c) {
        ++tally["citations"];
        keys.insert(c.key);
        const auto found = of_methods.find(c.key);
        if (found == of_methods.end()) return;
        shared.push_back(holder + " " + c.key);
        EXPECT_EQ(c.reference, found->second->reference) << holder;
        EXPECT_EQ(c.doi, found->second->doi) << holder;
    };
    // Presets first, then protocols, each in map order; this fixes the order of `shared` below.
    for (const auto& [id, p] : registry->presets)
        for (const Citation& c : p.citation) beside_methods(id, c);
    // Protocols keep their list under citations rather than citation.
    for (const auto& [id, p] : registry->protocols)
        for (const Citation& c : p.citations) beside_methods(id, c);
    tally["keys"] = static_cast<int>(keys.size());
    // 437 is the 428 method citations plus the 2 preset and 7 protocol citations tabled by the
    // other tests. Five of those nine share a method key, and the other four bring the key count
    // from 177 to 181.
    expect_figures(tally, {{"citations", 437}, {"keys", 181}});
    EXPECT_EQ(shared, (std::vector<std::string>{"torvik torvik", "travesk2014 travesk2014",
                                                "protocol.drop_height.source aldrin2015",
                                                "protocol.landing_instruction karsvik2022",
                                                "protocol.post_landing_stillness heldrun2016"}));
}

TEST(CompiledInRegistry, DisagreementsFormTheTabledPairs) {
    const Registry* registry = compiled();
    ASSERT_NE(registry, nullptr);
    std::map<std::string, std::size_t> place;
    // Catalogue position of each id. The size is read before insertion, so the first entry gets 0;
    // a repeated id would keep its first position.
    for (const Method* m : catalogue()) place.emplace(m->id, place.size());

    std::map<std::string, std::vector<std::string>> expected;
    std::set<std::pair<std::string, std::string>> seen;
    for (const PairRow& pair : pair_rows) {
        // Both ids of every row must be catalogue entries. ASSERT stops the test before place[]
        // could insert a missing id.
        ASSERT_TRUE(place.contains(pair.first) && place.contains(pair.second)) << pair.first << " " << pair.second;
        // A row's first id must come earlier in the catalogue.
        EXPECT_LT(place[pair.first], place[pair.second]) << pair.first << " is named first";
        // A row listed twice in the same order fails here; a reversed repeat already fails the
        // ordering check.
        EXPECT_TRUE(seen.emplace(pair.first, pair.second).second) << "listed twice: " << pair.first << " " << pair.second;
        // The first entry names the second with `kind`, and the second names the first with `back`
        // when that is set.
        expected[pair.first].push_back(std::string(pair.second) + " " + pair.kind);
        expected[pair.second].push_back(std::string(pair.first) + " " + (pair.back ? pair.back : pair.kind));
    }
    // 193 rows, twice which gives the 386 disagreements.
    EXPECT_EQ(std::size(pair_rows), 193u);

    std::map<std::string, std::vector<std::string>> actual;
    for (const auto& [id, m] : registry->methods)
        for (const Disagreement& d : m.disagrees_with) actual[id].push_back(d.id + " " + std::string(name(d.kind)));
    // Both sides are sorted per entry, so the order within disagrees_with does not matter.
    for (auto* side : {&expected, &actual})
        for (auto& [id, list] : *side) std::sort(list.begin(), list.end());
    // Comparing whole maps also requires that entries outside every row disagree with nothing.
    EXPECT_EQ(actual, expected);
}

TEST(CompiledInRegistry, DisagreementTotals) {
    const Registry* registry = compiled();
    ASSERT_NE(registry, nullptr);
    Tally tally;
    std::map<int, std::vector<std::string>> by_partners;
    std::vector<std::string> across_groups;
    for (const Method* m : catalogue()) {
        // Entries without disagreements are skipped, so "entries" counts 210 of the 265.
        if (m->disagrees_with.empty()) continue;
        ++tally["entries"];
        by_partners[static_cast<int>(m->disagrees_with.size())].push_back(m->id);
        for (const Disagreement& d : m->disagrees_with) {
            const std::string kind(name(d.kind));
            ++tally["disagreements"];
            ++tally["kind " + kind];
            // Notes are counted by the kind of disagreement they sit on.
            if (d.note) ++tally["notes on " + kind];
            // at() throws for a partner id that is not a method.
            const Method& other = registry->methods.at(d.id);
            // m->id < d.id keeps one of each pair's two directions, by string order, so each
            // cross-group pair is listed once.
            if (other.group != m->group && m->id < d.id) across_groups.push_back(m->id + " " + d.id);
        }
    }
    // Bucket sizes by partner count: 118×1 + 53×2 + 22×3 + 8×4 + 2×5 + 2×6 + 2×7 + 2×8 + 1×12 =
    // 386, the disagreement total.
    for (const auto& [partners, ids] : by_partners) tally["entries with " + std::to_string(partners)] = static_cast<int>(ids.size());
    // Kinds add up as 356+22+6+2 = 386. The three families are closed, so any other kind, note
    // kind or partner count fails.
    expect_figures(tally,
                   {{"disagreements", 386}, {"entries", 210}, {"kind genuine", 356}, {"kind naming", 22},
                    {"kind vendor_convention", 6}, {"kind units", 2}, {"notes on genuine", 164}, {"notes on naming", 11},
                    {"notes on vendor_convention", 2}, {"notes on units", 1}, {"entries with 1", 118},
                    {"entries with 2", 53}, {"entries with 3", 22}, {"entries with 4", 8}, {"entries with 5", 2},
                    {"entries with 6", 2}, {"entries with 7", 2}, {"entries with 8", 2}, {"entries with 12", 1}},
                   {"kind ", "notes on ", "entries with "});
    // Each list is in catalogue order, the order of the walk.
    EXPECT_EQ(by_partners[5], (std::vector<std::string>{"filter.butterworth.dual_pass_zerolag", "window.stated.by_caller"}));
    EXPECT_EQ(by_partners[6],
              (std::vector<std::string>{"cutoff.fixed_convention", "cutoff.percent_signal_power.quorval2022"}));
    EXPECT_EQ(by_partners[7],
              (std::vector<std::string>{"jumpheight.takeoff.flight_time", "jumpheight.takeoff.impulse_momentum"}));
    EXPECT_EQ(by_partners[8], (std::vector<std::string>{"bwepoch.fixed_window", "takeoff.threshold.absolute_force"}));
    EXPECT_EQ(by_partners[12], (std::vector<std::string>{"onset.threshold.noise_relative"}));
    // Eight pairs join two groups; the other 185 stay inside one.
    EXPECT_EQ(sorted(across_groups),
              sorted({"bwepoch.rolling_trailing_window onset.threshold.adaptive_trailing_window",
                      "noise_ref.distribution onset.threshold.noise_relative",
                      "contact_event.mat_switch_or_optical_beam takeoff.threshold.absolute_force",
                      "onset.threshold.absolute_force trial.gate.pretension_ceiling",
                      "force.peak.gross norm.pct_peak_force",
                      "impulse.net_vertical.as_performance_determinant power.peak.instantaneous",
                      "asymmetry.limb_symmetry_ratio.clinical landing.energy_absorption.joint_sum",
                      "agreement.olp_regression.velkadan fv.regression_form"}));
}

// One row rendered as "entry | criterion | kind | magnitude unit | direction", with " | on
// success" appended when set. The table and the registry both go through this function, so their
// formatting cannot differ.
std::string bias_line(const BiasRow& r) {
    return std::string(r.entry) + " | " + r.criterion + " | " + r.kind + " | " + number(r.magnitude) + " " + r.unit +
           " | " + r.direction + (r.on_success ? " | on success" : "");
}

TEST(CompiledInRegistry, BiasTotals) {
    const Registry* registry = compiled();
    ASSERT_NE(registry, nullptr);
    // Every key any method cites, used to tell when a bias source is cited by another entry.
    std::set<std::string> cited_anywhere;
    for (const auto& [id, m] : registry->methods)
        for (const Citation& c : m.citation) cited_anywhere.insert(c.key);
    // Criteria that are neither method nor construct ids but are expected here.
    const std::set<std::string> external = {"motion_capture_marker", "rubber_band_goniometer",
                                            "static_dead_weight_calibration"};
    // Source labels counted by name rather than as key-like labels.
    const std::set<std::string> descriptive = {"convergence_of_six_measurements", "nine_study_compilation",
                                               "open_surrogates", "photocell_mat_comparison", "vald_ncaa_cohort"};
    // Lower-case letters followed by exactly four digits. "abc2001" matches; "ab_2001" and
    // "abc201" do not.
    const std::regex key_like("[a-z]+[0-9]{4}");

    Tally tally;
    std::map<int, std::vector<std::string>> by_count;
    std::set<std::string> key_like_labels;
    // Pointers to the smallest and the largest magnitude seen.
    const Bias* least = nullptr;
    const Bias* most = nullptr;
    for (const MethodSource& source : method_sources()) {
        // The file's raw method array, indexed alongside the parsed entries.
        const toml::array& documented = *source.document["method"].as_array();
        for (std::size_t e = 0; e < source.entries.size(); ++e) {
            const Method& m = source.entries[e];
            // Entries without biases are skipped before their raw bias array is dereferenced.
            if (m.bias.empty()) continue;
            by_count[static_cast<int>(m.bias.size())].push_back(m.id);
            // The e-th method's bias array as written, indexed like the parsed biases.
            const toml::array& raw = *(*documented[e].as_table())["bias"].as_array();
            for (std::size_t b = 0; b < m.bias.size(); ++b) {
                const Bias& bias = m.bias[b];
                const std::string kind(name(bias.criterion_kind));
                // A bias without a direction counts as "(none)".
                const std::string direction = bias.direction.value_or("(none)");
                ++tally["biases"];
                ++tally["kind " + kind];
                ++tally["unit " + bias.unit];
                ++tally["direction " + direction];
                const toml::table& written = *raw[b].as_table();
                // A magnitude written as an integer, 1 rather than 1.0, counts here, and the
                // figure forbids any.
                tally["magnitudes not written as floats"] += !written["magnitude"].is_floating_point();
                tally["conditional_on_success written"] += written.contains("conditional_on_success");
                tally["conditional on success"] += bias.conditional_on_success;
                tally["equal to a parameter"] += bias.equals_parameter.has_value();
                // The sign comes from the parsed value, so 0.0 and -0.0 both count as zero.
                const std::string sign = bias.magnitude > 0 ? "positive" : bias.magnitude < 0 ? "negative" : "zero";
                ++tally[sign];
                // Sign is crossed with direction only for high, low and either; a "high negative"
                // figure of 0 means no high bias is negative.
                if (direction == "high" || direction == "low" || direction == "either")
                    ++tally[direction + " " + sign];
                // Zero magnitudes bucketed by direction; all six say none.
                if (sign == "zero") ++tally["zero saying " + direction];
                // Strict comparisons keep the earliest bias when magnitudes tie.
                if (!least || bias.magnitude < least->magnitude) least = &bias;
                if (!most || bias.magnitude > most->magnitude) most = &bias;

                const std::string criterion = bias.criterion;
                // The checks run in this order, so a criterion equal to the entry's own id counts
                // as itself even though it is also a method id. A criterion found nowhere counts
                // as "nothing", which the closed "criterion " family rejects.
                const std::string against = criterion == m.id                          ? "itself"
                                            : registry->methods.contains(criterion)    ? "entry"
                                            : registry->constructs.contains(criterion) ? "construct"
                                            : external.contains(criterion)             ? "external"
                                                                                       : "nothing";
                ++tally["criterion " + against + " " + kind];
                if (against == "external") ++tally["external " + criterion];
                // A model bias whose criterion is the entry itself must sit on an entry that
                // declares parameters.
                if (against == "itself" && kind == "model") tally["self model on entry without parameters"] += m.parameter.empty();

                // An absent source becomes the empty key.
                const std::string source_key = bias.source.value_or("");
                // The checks run in order: cited by this entry, cited by another entry, carrying
                // the system prefix, empty, and otherwise a bare label. "none" has no figure and
                // "source " is closed, so every bias must name a source.
                const std::string from = cites(m, source_key)                      ? "own"
                                         : cited_anywhere.contains(source_key)     ? "other entry"
                                         : source_key.starts_with("tavrolin_")     ? "system"
                                         : source_key.empty()                      ? "none"
                                                                                   : "label";
                ++tally["source " + from + " " + kind];
                // Labels counted one by one: all system-prefixed labels and the five descriptive
                // ones.
                if (from == "system" || descriptive.contains(source_key)) ++tally["label " + source_key];
                // The remaining labels. Those shaped like a citation key are counted per use and
                // also collected so distinct ones can be counted.
                if (from == "label" && !descriptive.contains(source_key)) {
                    tally["key-like labels"] += std::regex_match(source_key, key_like);
                    key_like_labels.insert(source_key);
                }
            }
        }
    }
    // Entries by bias count: 142×1 + 5×2 + 1×3 = 155.
    for (const auto& [n, ids] : by_count) tally["entries with " + std::to_string(n)] = static_cast<int>(ids.size());
    tally["distinct key-like labels"] = static_cast<int>(key_like_labels.size());
    // Worked sums. Criterion classes give 97 entry + 41 construct + 9 itself + 8 external = 155.
    // Sources give 74 own + 22 other entry + 47 system + 12 label = 155. The 47 system labels are
    // 21+21+4+1, and the 12 labels are five descriptive plus seven key-like.
    expect_figures(
        tally,
        {{"biases", 155}, {"entries with 1", 142}, {"entries with 2", 5}, {"entries with 3", 1},
         {"kind model", 110}, {"kind instrument", 35}, {"kind human_visual", 9}, {"kind simultaneous_capture", 1},
         {"criterion entry model", 68}, {"criterion entry instrument", 22}, {"criterion entry human_visual", 7},
         {"criterion construct model", 39}, {"criterion construct instrument", 2},
         {"criterion itself instrument", 3}, {"criterion itself model", 3}, {"criterion itself human_visual", 2},
         {"criterion itself simultaneous_capture", 1}, {"criterion external instrument", 8},
         {"external motion_capture_marker", 6}, {"external rubber_band_goniometer", 1},
         {"external static_dead_weight_calibration", 1}, {"self model on entry without parameters", 0},
         {"unit fraction", 39}, {"unit meters", 33}, {"unit seconds", 22}, {"unit newtons", 11}, {"unit ratio", 9},
         {"unit icc", 8}, {"unit categorical", 7}, {"unit coefficient_of_variation", 5}, {"unit correlation", 4},
         {"unit meters_per_second", 4}, {"unit newtons_per_second", 2}, {"unit degrees_of_freedom", 1},
         {"unit effect_size", 1}, {"unit exponent", 1}, {"unit fraction_of_bodyweight", 1},
         {"unit fraction_of_one_repetition_maximum", 1}, {"unit hertz", 1}, {"unit i_squared", 1}, {"unit kappa", 1},
         {"unit newtons_per_meter", 1}, {"unit samples", 1}, {"unit system_weight", 1},
         {"direction high", 46}, {"direction low", 33}, {"direction either", 28}, {"direction wider", 12},
         {"direction late", 7}, {"direction none", 7}, {"direction early", 6}, {"direction narrower", 5},
         {"direction long", 3}, {"direction confounded", 1}, {"direction corrupted", 1}, {"direction higher", 1},
         {"direction loose", 1}, {"direction omitted", 1}, {"direction shallow", 1}, {"direction short", 1},
         {"direction tight", 1},
         {"positive", 114}, {"negative", 35}, {"zero", 6}, {"high positive", 46}, {"high negative", 0},
         {"low negative", 24}, {"low positive", 9}, {"either positive", 25}, {"either negative", 3},
         {"zero saying none", 6}, {"magnitudes not written as floats", 0}, {"conditional on success", 8},
         {"conditional_on_success written", 8},
         {"equal to a parameter", 1},
         {"source own human_visual", 9}, {"source own simultaneous_capture", 1}, {"source own instrument", 20},
         {"source other entry instrument", 9}, {"source system instrument", 3}, {"source label instrument", 3},
         {"source own model", 44}, {"source other entry model", 13}, {"source system model", 44},
         {"source label model", 9},
         {"label tavrolin_algebra", 21}, {"label tavrolin_inference", 21}, {"label tavrolin_measurement", 4},
         {"label tavrolin_signal_measurement", 1}, {"label convergence_of_six_measurements", 1},
         {"label nine_study_compilation", 1}, {"label open_surrogates", 1}, {"label photocell_mat_comparison", 1},
         {"label vald_ncaa_cohort", 1}, {"key-like labels", 7}, {"distinct key-like labels", 6}},
        {"entries with ", "kind ", "criterion ", "external ", "unit ", "direction ", "zero saying ", "source ",
         "label "});
    // The entries with two biases, in source order.
    EXPECT_EQ(by_count[2], (std::vector<std::string>{"filter.butterworth.dual_pass_zerolag", "bwepoch.fixed_window",
                                                     "jumpheight.takeoff.flight_time", "onset.threshold.absolute_force",
                                                     "onset.threshold.relative_to_system_weight"}));
    EXPECT_EQ(by_count[3], (std::vector<std::string>{"onset.threshold.noise_relative"}));
    ASSERT_TRUE(least && most);
    // Both pointers are set once any bias exists; the extremes are checked by their rendered text.
    EXPECT_EQ(number(least->magnitude) + " " + least->unit + " " + least->direction.value_or(""), "-100.0 samples corrupted");
    EXPECT_EQ(number(most->magnitude) + " " + most->unit + " " + most->direction.value_or(""),
              "6345.0 newtons_per_meter wider");

    // The one bias anchored to a parameter overstates settling by one whole
    // dwell, so it equals the dwell's default in the dwell's unit.
    const Method& dwell = registry->methods.at("tts.band_and_dwell.morvath");
    ASSERT_EQ(dwell.bias.size(), 1u);
    EXPECT_EQ(dwell.bias[0].equals_parameter, std::optional<std::string>("dwell_seconds"));
    EXPECT_EQ(dwell.bias[0].source, std::optional<std::string>("tavrolin_algebra"));
    // The dwell parameter is taken by position, as the entry's second parameter.
    const Parameter& dwell_seconds = dwell.parameter[1];
    EXPECT_EQ(dwell_seconds.name, "dwell_seconds");
    // The default must equal the bias magnitude exactly, and its unit must equal the bias unit.
    EXPECT_EQ(dwell_seconds.default_, std::optional<double>(dwell.bias[0].magnitude));
    EXPECT_EQ(dwell_seconds.unit, std::optional<std::string>(dwell.bias[0].unit));
}

// The telling biases: every bias of an entry with more than one, every bias
// against the entry itself or an external criterion, every bias measured only
// on success, and the one equal to a parameter.
TEST(CompiledInRegistry, TellingBiasesMatchTheirTable) {
    const Registry* registry = compiled();
    ASSERT_NE(registry, nullptr);
    std::vector<std::string> actual;
    for (const Method* m : catalogue()) {
        for (const Bias& b : m->bias) {
            // Compared with the entry's own id.
            const bool against_itself = b.criterion == m->id;
            // True for any criterion that is neither a method nor a construct, including one found
            // nowhere.
            const bool external = !registry->methods.contains(b.criterion) && !registry->constructs.contains(b.criterion);
            // A bias is kept when any one of these conditions holds; other biases of single-bias
            // entries are skipped.
            if (m->bias.size() < 2 && !against_itself && !external && !b.conditional_on_success && !b.equals_parameter)
                continue;
            const std::string criterion = against_itself ? "itself" : b.criterion;
            const std::string direction = b.direction.value_or("(none)");
            // Rebuilds a BiasRow from registry values so that bias_line renders both sides alike.
            // The pointers come from locals that outlive the call.
            actual.push_back(bias_line({m->id.c_str(), criterion.c_str(), name(b.criterion_kind).data(), b.magnitude,
                                        b.unit.c_str(), direction.c_str(), b.conditional_on_success}));
        }
    }
    std::vector<std::string> expected;
    for (const BiasRow& row : telling_rows) expected.push_back(bias_line(row));
    // Order matters: entries in catalogue order, and biases in file order within each entry.
    EXPECT_EQ(actual, expected);
}

TEST(CompiledInRegistry, FailuresMatchTheirTable) {
    struct Row {
        const char* entry;
        const char* status;
        double rate;
        std::uint32_t numerator;
        std::uint32_t denominator;
        const char* detectability;
    };
    // Each rate is numerator over denominator to four decimals: 33 / 244 = 0.135246 -> 0.1352,
    // 36 / 241 = 0.149378 -> 0.1494, 2 / 244 = 0.008197 -> 0.0082, 2 / 246 = 0.008130 -> 0.0081.
    const Row rows[] = {
        {"onset.threshold.noise_relative", "accepted", 0.1352, 33, 244, "silent"},
        {"onset.op.backward_offset_fixed", "accepted", 0.1494, 36, 241, "silent"},
        {"onset.op.persistence", "recommended", 0.0082, 2, 244, "silent"},
        {"takeoff.op.search_floor_at_weighing_epoch_end", "contested", 0.0081, 2, 246, "guarded"},
        {"takeoff.op.search_floor_at_trial_start", "accepted", 0.0081, 2, 246, "silent"},
    };
    // Entries with a failure, in catalogue order, paired with the rows by index.
    std::vector<const Method*> failing;
    for (const Method* m : catalogue())
        if (m->failure) failing.push_back(m);
    // There must be exactly as many failing entries as rows, five.
    ASSERT_EQ(failing.size(), std::size(rows));
    const std::regex key_form("[a-z0-9]+(_[a-z0-9]+)*");
    double widest_gap = 0.0;
    for (std::size_t i = 0; i < failing.size(); ++i) {
        const Method& m = *failing[i];
        const Failure& f = *m.failure;
        const Row& row = rows[i];
        EXPECT_EQ(m.id, row.entry);
        EXPECT_EQ(name(m.status), row.status) << m.id;
        // An exact double comparison with the tabled literal.
        EXPECT_EQ(f.rate, row.rate) << m.id;
        EXPECT_EQ(f.numerator, row.numerator) << m.id;
        EXPECT_EQ(f.denominator, row.denominator) << m.id;
        EXPECT_EQ(name(f.detectability), row.detectability) << m.id;
        // Every corpus must equal the first failure's corpus.
        EXPECT_EQ(f.corpus, failing[0]->failure->corpus) << "every failure is measured on one corpus";
        EXPECT_TRUE(std::regex_match(f.corpus, key_form)) << f.corpus;
        EXPECT_FALSE(f.definition.empty()) << m.id;
        // The ratio from the stored counts, for example 36 / 241.
        const double ratio = static_cast<double>(f.numerator) / f.denominator;
        // Rounding to four places and dividing by 10000 gives the nearest double to the
        // four-decimal value. That is the same double the tabled literal denotes, so exact
        // equality holds.
        EXPECT_EQ(std::round(ratio * 10000.0) / 10000.0, f.rate) << m.id;
        // The largest distance between a stored rate and its exact ratio.
        widest_gap = std::max(widest_gap, std::abs(f.rate - ratio));
    }
    // Below 0.0001, one unit in the fourth decimal.
    EXPECT_LT(widest_gap, 0.0001);
}

TEST(CompiledInRegistry, ReachQueriesAndInterfaceGuidance) {
    const Registry* registry = compiled();
    ASSERT_NE(registry, nullptr);
    std::map<std::string, std::string> queries;
    Tally tally;
    for (const auto& [id, m] : registry->methods) {
        // Only reach records that carry a query are collected.
        if (m.reach && m.reach->query) queries[id] = *m.reach->query;
        // Counted for every method before the gui check, so the figure is 265 whatever the gui
        // records hold.
        ++tally["gui"];
        if (!m.gui) continue;
        const std::string surfacing(name(m.gui->surfacing));
        // Missing rationales are bucketed by surfacing: 244+10+9+2 = 265.
        if (m.gui->rationale) ++tally["rationales"]; else ++tally["no rationale " + surfacing];
        // Missing sensitivities are bucketed the same way: 230+23+6+3+2+1 = 265.
        if (m.gui->sensitivity) ++tally["sensitivities"]; else ++tally["no sensitivity " + surfacing];
    }
    EXPECT_EQ(queries,
              (std::map<std::string, std::string>{
                  {"analysis.movement_strategy_clustering.vostane2022",
                   "whether the metric vector clustered includes the kinematic variables the source recorded alongside "
                   "its two plates, which one plate does not supply"},
                  {"tts.family.other_published",
                   "whether the landing was recorded on a plate that reports both horizontal force channels, which the "
                   "dynamic postural stability index in this family sums"}}));
    // Each entry with a query must have an undetermined boundary; the two queries match the "reach
    // undetermined" figure of 2.
    for (const auto& [id, query] : queries) EXPECT_EQ(registry->methods.at(id).reach->boundary, Boundary::undetermined);
    expect_figures(tally,
                   {{"gui", 265}, {"rationales", 244}, {"no rationale default_and_hide", 10},
                    {"no rationale surface_on_demand", 9}, {"no rationale force_a_decision", 2},
                    {"sensitivities", 230}, {"no sensitivity surface_on_demand", 23}, {"no sensitivity refuse", 6},
                    {"no sensitivity default_and_hide", 3}, {"no sensitivity never_a_user_choice", 2},
                    {"no sensitivity default_and_show", 1}},
                   {"no rationale ", "no sensitivity "});
}

// Renders one binding as "construct | method | composed_from | parameters | options | note", with
// "-" for anything absent or empty. Parameters appear as "key = number" joined by ", " in the
// container's iteration order.
std::string binding_line(const PresetBinding& b) {
    std::string parameters;
    // The separator is added only before the second and later items.
    for (const auto& [key, value] : b.parameters) parameters += (parameters.empty() ? "" : ", ") + key + " = " + number(value);
    std::string options;
    for (const auto& [key, value] : b.options) options += (options.empty() ? "" : ", ") + key + " = " + value;
    return b.construct + " | " + b.method_id + " | " + b.composed_from.value_or("-") + " | " +
           (parameters.empty() ? "-" : parameters) + " | " + (options.empty() ? "-" : options) + " | note " +
           (b.note ? "yes" : "-");
}

TEST(CompiledInRegistry, PresetsBindWhatTheirSourcesState) {
    const Registry* registry = compiled();
    ASSERT_NE(registry, nullptr);
    struct Row {
        const char* id;
        std::vector<std::string> bindings;
        // The constructs the preset's source leaves unstated.
        std::vector<std::string> states_nothing_about;
        bool obtained;
        bool doi;
    };
    const Row rows[] = {
        {"torvik",
         {"system_weight | bwepoch.adaptive_lowest_variance | - | window_seconds = 1.0 | - | note yes",
          "movement_onset | onset.threshold.last_within_band | onset.threshold.noise_relative | k = 5.0 | - | note yes",
          "takeoff | takeoff.threshold.flight_noise_k_sd | - | bounding_threshold_n = 10.0, k = 5.0, "
          "trim_fraction = 0.25 | - | note yes"},
         {},
         true,
         false},
        {"travesk2014",
         {"system_weight | bwepoch.fixed_window | - | duration = 1.0 | - | note -",
          "movement_onset | onset.threshold.noise_relative | - | k = 5.0, offset_ms = 30.0 | - | note yes"},
         {"takeoff"},
         false,
         true},
    };
    // Each preset is checked against its row, and then against its own file.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const Preset& preset = registry->presets.at(row.id);
        std::vector<std::string> bindings;
        for (const PresetBinding& b : preset.binding) bindings.push_back(binding_line(b));
        EXPECT_EQ(bindings, row.bindings);
        EXPECT_EQ(preset.states_nothing_about, row.states_nothing_about);
        // Each preset carries exactly one citation, keyed by its own id and in the proposing role.
        ASSERT_EQ(preset.citation.size(), 1u);
        const Citation& source = preset.citation[0];
        EXPECT_EQ(source.key, row.id);
        EXPECT_EQ(source.role, CitationRole::proposes);
        EXPECT_EQ(source.obtained, row.obtained);
        EXPECT_EQ(source.doi.has_value(), row.doi);
        // Title and description must both be non-empty.
        EXPECT_FALSE(preset.title.empty() || preset.description.empty());
        // Each preset lies in the source named after it.
        const std::string path = "presets/" + preset.id + ".toml";
        for (const SourceText& s : compiled_in_sources()) {
            if (s.path != path) continue;
            // The preset read from its own file alone must equal the assembled one.
            auto file = read_preset_file(s.text);
            ASSERT_TRUE(std::holds_alternative<PresetFile>(file));
            ASSERT_EQ(std::get<PresetFile>(file).preset.size(), 1u);
            EXPECT_EQ(std::get<PresetFile>(file).preset[0], preset);
        }
    }

    // The bound values agree with the defaults the registry declares, each
    // credited to the source of the preset that states it.
    struct Default {
        const char* entry;
        const char* parameter;
        double value;
        const char* source;  // empty: not tabled
    };
    const Default defaults[] = {
        {"bwepoch.fixed_window", "duration", 1.0, "travesk2014"},
        {"onset.threshold.noise_relative", "k", 5.0, "travesk2014"},
        {"onset.op.backward_offset_fixed", "offset_ms", 30.0, "travesk2014"},
        {"bwepoch.adaptive_lowest_variance", "window_seconds", 1.0, "torvik"},
        {"takeoff.threshold.flight_noise_k_sd", "k", 5.0, ""},
    };
    for (const Default& d : defaults) {
        const auto& parameters = registry->methods.at(d.entry).parameter;
        // The parameter is found by name, not by position.
        const auto found = std::find_if(parameters.begin(), parameters.end(),
                                        [&](const Parameter& p) { return p.name == d.parameter; });
        ASSERT_NE(found, parameters.end()) << d.entry << " " << d.parameter;
        EXPECT_EQ(found->default_, std::optional<double>(d.value)) << d.entry << " " << d.parameter;
        // A non-empty source must equal default_source; an empty one skips that check.
        if (*d.source) {
            EXPECT_EQ(found->default_source, std::optional<std::string>(d.source)) << d.entry;
        }
    }
    // The engine's takeoff method reads these two by name; the entry does not declare them.
    for (const Parameter& p : registry->methods.at("takeoff.threshold.flight_noise_k_sd").parameter)
        EXPECT_TRUE(p.name != "bounding_threshold_n" && p.name != "trim_fraction") << p.name;
    // The one composition that only the analysis engine implements.
    EXPECT_FALSE(registry->methods.contains("onset.threshold.last_within_band"));
}

TEST(CompiledInRegistry, ProtocolsMatchTheirTable) {
    const Registry* registry = compiled();
    ASSERT_NE(registry, nullptr);
    struct Row {
        const char* id;
        const char* area;
        const char* provenance;
        std::vector<std::string> affects;
        const char* title;
        const char* source;  // "": none; else "obtained" or "not obtained", with " doi" when it has one
    };
    // In source order: the files in path order, each file's entries as it declares them.
    const Row rows[] = {
        {"protocol.bodyweight_capture_posture", "acquisition", "observed_from_code",
         {"system_weight", "baseline_noise_scale"}, "The posture the weighing epoch was captured in", ""},
        {"protocol.arm_swing", "execution", "published", {"jump_height.takeoff_frame", "jump_height.standing_frame"},
         "What the arms were doing", "not obtained"},
        {"protocol.drop_height.source", "execution", "published",
         {"jumpheight.dj.box_height_as_drop_height", "jumpheight.dj.dovrin_correction_factor"},
         "Whether drop height was taken from the box or measured", "obtained doi"},
        {"protocol.post_landing_stillness", "execution", "published", {"integration.direction.backward"},
         "Whether the athlete was instructed to hold still after landing", "obtained"},
        {"protocol.familiarisation_sessions", "familiarisation", "published",
         {"measurement_reliability", "rate_of_force_development"},
         "How many familiarisation sessions preceded the measured one", "obtained doi"},
        {"protocol.verbal_instruction.isometric", "instruction", "published",
         {"rate_of_force_development", "peak_force", "net_peak_force"},
         "The words spoken to the athlete before an isometric effort", "not obtained"},
        {"protocol.contact_time_instruction.dropjump", "instruction", "published",
         {"reactive_strength_index", "jump_height.takeoff_frame"},
         "Whether a countermovement is permitted on drop-jump ground contact", "obtained"},
        {"protocol.landing_instruction", "instruction", "published", {"flight_time", "jump_height.landing_frame"},
         "Whether the athlete was told to stick the landing", "obtained"},
    };
    // Protocols as each file declares them, with files taken in table order.
    std::vector<Protocol> in_files;
    for (const SourceText& s : compiled_in_sources()) {
        // Only paths under protocols/ are read.
        if (!s.path.starts_with("protocols/")) continue;
        auto file = read_protocol_file(s.text);
        ASSERT_TRUE(std::holds_alternative<ProtocolFile>(file)) << s.path;
        for (Protocol& p : std::get<ProtocolFile>(file).protocol) {
            // Each protocol must lie in the file named after its area.
            EXPECT_EQ(s.path, "protocols/" + p.area + ".toml") << p.id << " lies in the file of its area";
            in_files.push_back(std::move(p));
        }
    }
    ASSERT_EQ(in_files.size(), std::size(rows));
    for (std::size_t i = 0; i < in_files.size(); ++i) {
        const Protocol& p = in_files[i];
        const Row& row = rows[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(p.id, row.id);
        // The assembled registry must hold an equal protocol under the same id.
        EXPECT_EQ(registry->protocols.at(p.id), p);
        EXPECT_EQ(p.area, row.area);
        EXPECT_EQ(name(p.provenance), row.provenance);
        EXPECT_EQ(p.affects, row.affects);
        EXPECT_EQ(p.title, row.title);
        EXPECT_FALSE(p.description.empty());
        std::string source;
        // Every protocol citation must evaluate. The rendered source string concatenates every
        // citation, so a protocol without citations renders "".
        for (const Citation& c : p.citations) {
            EXPECT_EQ(c.role, CitationRole::evaluates);
            source += std::string(c.obtained ? "obtained" : "not obtained") + (c.doi ? " doi" : "");
        }
        EXPECT_EQ(source, row.source);
        // Each affected name must be a construct or a method, never both and never neither.
        for (const std::string& name : p.affects)
            EXPECT_NE(registry->constructs.contains(name), registry->methods.contains(name)) << name;
    }
    std::vector<std::string> ids;
    for (const auto& [id, protocol] : registry->protocols) ids.push_back(id);
    // The registry's map lists ids in key order, unlike the file order above.
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "protocol.arm_swing", "protocol.bodyweight_capture_posture",
                       "protocol.contact_time_instruction.dropjump", "protocol.drop_height.source",
                       "protocol.familiarisation_sessions", "protocol.landing_instruction",
                       "protocol.post_landing_stillness", "protocol.verbal_instruction.isometric"}));
}

// The 25 sources written under their paths into an empty folder, loaded as a
// registry folder.
class CompiledInFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place and creates a fresh directory, so
        // concurrent runs do not collide.
        std::string pattern = (fs::temp_directory_path() / "tavrolin-compiled-in-XXXXXX").string();
        // An ASSERT in SetUp stops the test when no directory could be made.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Each compiled-in source is written under its relative path.
        for (const SourceText& source : compiled_in_sources()) write(std::string(source.path), std::string(source.text));
    }
    // Removes the folder and everything written into it.
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& relative, const std::string& text) {
        const fs::path path = root_ / relative;
        // Subfolders such as methods/ must exist before the file can be written.
        fs::create_directories(path.parent_path());
        // Binary mode writes the text's bytes unchanged, so the digest of the loaded folder can
        // match the compiled-in one.
        std::ofstream(path, std::ios::binary) << text;
    }

    // The temporary folder, set in SetUp and removed in TearDown.
    fs::path root_;
};

TEST_F(CompiledInFolder, LoadsAsTheSameRegistry) {
    const Registry* compiled_in = compiled();
    ASSERT_NE(compiled_in, nullptr);
    auto loaded = Registry::load(root_);
    // On failure the error's message is shown.
    ASSERT_TRUE(std::holds_alternative<Registry>(loaded)) << std::get<RegistryError>(loaded).message();
    const Registry& registry = std::get<Registry>(loaded);
    // The digest and each population must equal those of the compiled-in registry.
    EXPECT_EQ(registry.digest, compiled_in->digest);
    EXPECT_EQ(registry.constructs, compiled_in->constructs);
    EXPECT_EQ(registry.methods, compiled_in->methods);
    EXPECT_EQ(registry.protocols, compiled_in->protocols);
    EXPECT_EQ(registry.presets, compiled_in->presets);
    EXPECT_FALSE(registry.declared_version);

    // A VERSION file declares a version; it is not a source, so the digest stays.
    write("VERSION", "2026-07-25\n");
    auto versioned = Registry::load(root_);
    ASSERT_TRUE(std::holds_alternative<Registry>(versioned));
    // declared_version holds the file's text without its trailing newline.
    EXPECT_EQ(std::get<Registry>(versioned).declared_version, std::optional<std::string>("2026-07-25"));
    EXPECT_EQ(std::get<Registry>(versioned).digest, compiled_in->digest);
}

TEST_F(CompiledInFolder, RemovingOneSideOfAPairLeavesTheOtherUnanswered) {
    // integration.direction.backward stops naming integration.direction.forward,
    // which still names it.
    std::string text;
    for (const SourceText& source : compiled_in_sources())
        if (source.path == "methods/integration.toml") text = source.text;
    // The start of the entry's table, found by its id line.
    const std::size_t entry = text.find("[[method]]\nid = \"integration.direction.backward\"\n");
    ASSERT_NE(entry, std::string::npos);
    const std::string side = "[[method.disagrees_with]]\nid = \"integration.direction.forward\"\n";
    // The disagrees_with block naming the forward entry, searched from the start of the backward
    // entry.
    const std::size_t start = text.find(side, entry);
    ASSERT_NE(start, std::string::npos);
    // The block must lie before the next [[method]], so that it belongs to this entry.
    ASSERT_LT(start, text.find("\n[[method]]\n", entry + 1));
    // Erases from the block through the blank line that ends it; the length is the position of the
    // next "\n\n", plus two, minus the start.
    text.erase(start, text.find("\n\n", start) + 2 - start);
    write("methods/integration.toml", text);

    // The forward entry still names backward, so validation reports a single violation on the
    // forward side.
    auto loaded = Registry::load(root_);
    ASSERT_TRUE(std::holds_alternative<RegistryError>(loaded));
    EXPECT_EQ(std::get<RegistryError>(loaded).message(),
              "registry failed validation with 1 violation(s):\n"
              "  integration.direction.forward: disagrees_with 'integration.direction.backward' but "
              "'integration.direction.backward' does not disagree back");
}

}  // namespace
}  // namespace tavrolin::registry::census
