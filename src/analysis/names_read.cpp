/*
 * Answers, by method id, which names each rule reads from its resolution and which texts each of
 * its enumerated options takes. Both answers come from constant tables kept in byte order and
 * searched by binary search: `names_read` and `rules_with_names_read` read RULES, and
 * `values_taken` and `options_with_values_taken` read OPTIONS. An option marked entailed has no
 * fixed list; `text_the_request_entails` works out its one text from the rest of the request.
 * `option_text_not_taken` walks every method choice of a request and checks each stated option
 * text against these lists, meeting one rule's options in the order that rule reads them, and
 * returns the first text off its list as a refusal. A namespace-scope atomic holds the read
 * watcher, which `watch_reads` sets and `read_watcher` returns.
 */
#include "analysis/names_read.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <string>

#include "analysis/pipeline.hpp"
#include "analysis/request.hpp"

namespace tavrolin::analysis {
namespace names_read_cpp {
namespace {

// One row of RULES. `names` views one of the READ_ arrays, or is empty for a rule that asks for no
// name. Those arrays have static storage, so a span handed out by `names_read` never dangles.
struct RuleNames {
    std::string_view method_id;
    std::span<const std::string_view> names;
};

// What each rule asks its resolution for, on any path it can take: its own
// parameters and options, those of the operators it composes, and the few
// globals it reads in its own right. Left out on purpose: operators of its
// construct it does not compose, values it only records (a measured floor or
// bound, a count it reports) and a name its composition refuses.
constexpr std::string_view READ_BWEPOCH_ADAPTIVE_LOWEST_VARIANCE[] = {
    "accumulation", "centre", "dispersion", "reject_at_or_below_fraction_of_weight",
    "variance_floor_pct_bodyweight", "window_anchor", "window_seconds"};
// Each name list below is written in byte order of its names, the same way the longer lists above
// and below are written.
constexpr std::string_view READ_BWEPOCH_FIXED_WINDOW[] = {
    "centre", "dispersion", "duration", "window_anchor"};
constexpr std::string_view READ_BWEPOCH_MANUAL_PLACEMENT[] = {
    "centre", "dispersion", "span_seconds", "window_anchor"};
// The single name here is also an option, so it has a row in OPTIONS; that row restricts it to
// OBJECTS.
constexpr std::string_view READ_DECLARATION_COMPUTED_ON_OBJECT[] = {"object"};
constexpr std::string_view READ_FILTER_NONE[] = {"passband_edge"};
constexpr std::string_view READ_FORCE_AT_EPOCH_FROM_ONSET[] = {"epoch_ms"};
constexpr std::string_view READ_FORCE_PEAK_ESTIMATOR[] = {"averaging_window_seconds"};
constexpr std::string_view READ_IMPULSE_EPOCH_FROM_ONSET[] = {"convention", "epoch_ms"};
constexpr std::string_view READ_IMPULSE_TO_FRACTION_OF_PEAK_FORCE[] = {
    "convention", "fraction_pct"};
constexpr std::string_view READ_INDEX_RPEM_UMBRESTA[] = {"velocity_term"};
constexpr std::string_view READ_JUMPHEIGHT_DJ_BOX_HEIGHT_AS_DROP_HEIGHT[] = {"box_height_m"};
constexpr std::string_view READ_JUMPHEIGHT_FLIGHT_TIME_ANKLE_ANGLE_CORRECTED[] = {
    "ankle_angle_at_landing_degrees", "ankle_angle_at_takeoff_degrees",
    "ankle_height_fraction_of_stature", "ankle_to_toe_length_m", "foot_length_fraction_of_stature",
    "malleolus_fraction_of_foot_length", "stature_m"};
constexpr std::string_view READ_JUMPHEIGHT_FRAME[] = {"frame"};
constexpr std::string_view READ_JUMPHEIGHT_STANDING_FLIGHT_TIME_ANTHROPOMETRIC_CORRECTION_PELSK2020[] = {
    "ankle_height_m", "foot_angle_sine", "foot_length_m", "malleolus_fraction_of_foot_length",
    "malleolus_to_toe_length_m", "sole_thickness_m"};
constexpr std::string_view READ_JUMPHEIGHT_TAKEOFF_FLIGHT_TIME[] = {"gravity"};
constexpr std::string_view READ_LANDING_THRESHOLD_ABSOLUTE_FORCE[] = {
    "persistence_ms", "threshold_n"};
// "provenance" is read here as an option; OPTIONS limits it to "assumed" or "fitted". "exponent"
// has no OPTIONS row, so its value is never checked against a list.
constexpr std::string_view READ_NORM_ALLOMETRIC[] = {"exponent", "provenance"};
constexpr std::string_view READ_NORM_DIMENSIONLESS_QUILLET[] = {"leg_length_meters"};
constexpr std::string_view READ_NORM_PCT_PEAK_FORCE[] = {"time_after_onset_seconds"};
constexpr std::string_view READ_NORMALISE_DENOMINATOR[] = {"denominator"};
constexpr std::string_view READ_ONSET_THRESHOLD_ABSOLUTE_FORCE[] = {
    "direction", "floor_seconds", "offset_ms", "selection", "span_ms", "threshold_n"};
constexpr std::string_view READ_ONSET_THRESHOLD_ADAPTIVE_TRAILING_WINDOW[] = {
    "dispersion", "k", "window_seconds"};
constexpr std::string_view READ_ONSET_THRESHOLD_LAST_WITHIN_BAND[] = {
    "bound", "degenerate_band", "inverse_lookback_seconds", "k", "offset_ms",
    "reference_distribution", "sd_convention", "selection", "tolerance"};
// "degenerate_fraction" is a parameter, not an option. Its presence in the choice is what
// `text_the_request_entails` uses to pick this rule's "degenerate_band" text.
constexpr std::string_view READ_ONSET_THRESHOLD_NOISE_RELATIVE[] = {
    "degenerate_band", "degenerate_fraction", "direction", "floor_seconds", "k", "offset_ms",
    "reference_distribution", "sd_convention", "selection", "span_ms"};
constexpr std::string_view READ_ONSET_THRESHOLD_RELATIVE_TO_SYSTEM_WEIGHT[] = {
    "floor_seconds", "offset_ms", "pct", "selection", "span_ms"};
constexpr std::string_view READ_PHASE_ANCHOR_TIME_EPOCHS_VANTREBEL[] = {"epoch_ms"};
constexpr std::string_view READ_PHASE_BRAKING_START_ZERO_NET_FORCE[] = {"search_signal"};
constexpr std::string_view READ_PHASE_LIFT_END_NET_FORCE_ZERO[] = {"deadband_n"};
constexpr std::string_view READ_PHASE_MODEL_UNLOADING_YIELDING_SPLIT_QUORVAL2020[] = {
    "unloading_drop_percent_of_system_weight"};
constexpr std::string_view READ_PHASE_PROPULSION_END_PEAK_COM_VELOCITY[] = {"search_signal"};
constexpr std::string_view READ_PHASE_PROPULSION_START_VELOCITY_THRESHOLD[] = {"threshold_mps"};
constexpr std::string_view READ_PHASE_PROPULSION_SUBDIVISION_BY_TIME[] = {
    "split_percent_of_duration"};
constexpr std::string_view READ_POWER_INSTANTANEOUS_FORCE_X_VELOCITY[] = {
    "force_term", "sign_convention"};
// "phase" in this list and in the RPD and work lists is checked against POWER_PHASES, and each of
// those rules reads it third, after "force_term" and "sign_convention".
constexpr std::string_view READ_POWER_MEAN_PHASE[] = {"force_term", "phase", "sign_convention"};
constexpr std::string_view READ_POWER_PEAK_INSTANTANEOUS[] = {
    "force_term", "phase", "sign_convention"};
constexpr std::string_view READ_POWER_PEAK_FROM_HEIGHT_DURNAP[] = {"gravity"};
constexpr std::string_view READ_POWER_PEAK_FROM_HEIGHT_REGRESSION[] = {"gravity", "population"};
constexpr std::string_view READ_QC_COUNTERMOVEMENT_CONTAMINATION_MIRTEL2020[] = {"dispersion", "k"};
constexpr std::string_view READ_QC_FLIGHT_TIME_ACCEPTANCE_WINDOW[] = {
    "flight_threshold_n", "lower_seconds", "selection", "upper_seconds"};
constexpr std::string_view READ_QC_JUMP_TYPE_AUTODETECTION_MASS_SCALED[] = {
    "anchor_mass_kg", "exponent", "threshold_n"};
constexpr std::string_view READ_QC_JUMP_TYPE_AUTODETECTION_TORVIK[] = {"threshold_n"};
constexpr std::string_view READ_QC_TRANSIENT_PEAK_COUNT_GANWICK2023[] = {"max_peaks"};
constexpr std::string_view READ_RATIO_FT_OVER_TTT_CMJ[] = {"vendor_name"};
constexpr std::string_view READ_RFD_AT_FRACTION_OF_PEAK_FORCE[] = {"fraction_pct"};
constexpr std::string_view READ_RFD_BETWEEN_FORCE_LEVELS[] = {
    "lower_level", "reference_basis", "upper_level"};
constexpr std::string_view READ_RFD_EPOCH_FROM_ONSET_OVERLAPPING[] = {"epoch_ms"};
constexpr std::string_view READ_RFD_EPOCH_FROM_ONSET_SEQUENTIAL[] = {"window_index", "window_ms"};
constexpr std::string_view READ_RFD_MEAN_FORCE_OVER_DURATION_SORVANE[] = {"phase"};
constexpr std::string_view READ_RFD_PEAK_SLIDING_WINDOW[] = {"window_width_ms"};
constexpr std::string_view READ_RFD_PHASE_ENDPOINT_SECANT_QUORVAL[] = {"phase"};
constexpr std::string_view READ_RPD_PEAK_TO_PEAK_ANCHORED_AMTI[] = {
    "force_term", "sign_convention"};
constexpr std::string_view READ_RPD_PHASE_ANCHORED[] = {"force_term", "phase", "sign_convention"};
constexpr std::string_view READ_TAKEOFF_THRESHOLD_ABSOLUTE_FORCE[] = {
    "comparison", "persistence_ms", "selection", "threshold_n"};
constexpr std::string_view READ_TAKEOFF_THRESHOLD_DESCENDING_CROSSING[] = {
    "persistence_ms", "threshold_n"};
constexpr std::string_view READ_TAKEOFF_THRESHOLD_FLIGHT_NOISE_K_SD[] = {
    "bounding_threshold_n", "dispersion", "flight_window", "k", "trim_fraction"};
constexpr std::string_view READ_TAKEOFF_THRESHOLD_LANDING_SHAPE[] = {
    "bridged_gap_ceiling_bodyweights", "bridged_gap_seconds", "landing_peak_floor_bodyweights",
    "landing_rise_rate_floor_bodyweights_per_second", "maximum_rise_seconds", "minimum_run_seconds",
    "slope_span_seconds", "threshold_n"};
constexpr std::string_view READ_TAKEOFF_THRESHOLD_LONGEST_RUN[] = {
    "comparison", "persistence_ms", "selection", "short_run_handling", "threshold_n"};
constexpr std::string_view READ_TRIAL_GATE_PRETENSION_CEILING[] = {
    "band_pct_bodyweight", "ceiling", "criterion"};
constexpr std::string_view READ_TTS_BAND_AND_DWELL_MORVATH[] = {"band_pct", "dwell_seconds"};
constexpr std::string_view READ_WINDOW_FROM_NAMED_PHASE[] = {"phase"};
constexpr std::string_view READ_WINDOW_STATED_BY_CALLER[] = {"end_seconds", "start_seconds"};
constexpr std::string_view READ_WINDOW_END_FIXED_DURATION_ISOMETRIC[] = {"length_seconds"};
constexpr std::string_view READ_WINDOW_END_FORCE_DROPOFF_FROM_RUNNING_MAX[] = {
    "dropoff_pct", "moving_average_seconds"};
constexpr std::string_view READ_WORK_INTEGRAL_FORCE_DS[] = {
    "force_term", "phase", "sign_convention"};
constexpr std::string_view READ_WORK_INTEGRAL_POWER_DT[] = {
    "force_term", "phase", "sign_convention"};
constexpr std::string_view READ_WORK_SINGLE_FORCE_DISPLACEMENT_PRODUCT[] = {"phase"};

// By method id, in byte order, so a lookup halves the table.
constexpr RuleNames RULES[] = {
    {"bwepoch.adaptive_lowest_variance", READ_BWEPOCH_ADAPTIVE_LOWEST_VARIANCE},
    {"bwepoch.fixed_window", READ_BWEPOCH_FIXED_WINDOW},
    {"bwepoch.manual_placement", READ_BWEPOCH_MANUAL_PLACEMENT},
    {"declaration.computed_on_object", READ_DECLARATION_COMPUTED_ON_OBJECT},
    {"filter.none", READ_FILTER_NONE},
    {"flight_time.takeoff_to_touchdown", {}},
    {"force.at_epoch_from_onset", READ_FORCE_AT_EPOCH_FROM_ONSET},
    {"force.peak.estimator", READ_FORCE_PEAK_ESTIMATOR},
    {"force.peak.gross", {}},
    {"force.peak.net", {}},
    {"impulse.epoch_from_onset", READ_IMPULSE_EPOCH_FROM_ONSET},
    {"impulse.net_vertical.as_performance_determinant", {}},
    {"impulse.to_fraction_of_peak_force", READ_IMPULSE_TO_FRACTION_OF_PEAK_FORCE},
    {"index.rpem.umbresta", READ_INDEX_RPEM_UMBRESTA},
    {"integration.rule.rectangle", {}},
    {"integration.rule.simpson", {}},
    {"integration.rule.trapezoid", {}},
    {"jumpheight.dj.box_height_as_drop_height", READ_JUMPHEIGHT_DJ_BOX_HEIGHT_AS_DROP_HEIGHT},
    {"jumpheight.dj.dovrin_correction_factor", {}},
    {"jumpheight.flight_phase_displacement.vald_impdis", {}},
    {"jumpheight.flight_time.ankle_angle_corrected",
     READ_JUMPHEIGHT_FLIGHT_TIME_ANKLE_ANGLE_CORRECTED},
    {"jumpheight.frame", READ_JUMPHEIGHT_FRAME},
    {"jumpheight.min_of_ft_and_tov.labanalysis", {}},
    {"jumpheight.standing.double_integration", {}},
    {"jumpheight.standing.flight_time_anthropometric_correction.pelsk2020",
     READ_JUMPHEIGHT_STANDING_FLIGHT_TIME_ANTHROPOMETRIC_CORRECTION_PELSK2020},
    {"jumpheight.standing.tov_plus_displacement", {}},
    {"jumpheight.takeoff.flight_time", READ_JUMPHEIGHT_TAKEOFF_FLIGHT_TIME},
    {"jumpheight.takeoff.impulse_momentum", {}},
    {"jumpheight.takeoff.peak_velocity.mirtel2018", {}},
    {"jumpheight.takeoff.work_energy", {}},
    {"landing.threshold.absolute_force", READ_LANDING_THRESHOLD_ABSOLUTE_FORCE},
    {"landing.threshold.tied_to_takeoff", {}},
    {"norm.absolute", {}},
    {"norm.allometric", READ_NORM_ALLOMETRIC},
    {"norm.dimensionless_quillet", READ_NORM_DIMENSIONLESS_QUILLET},
    {"norm.pct_peak_force", READ_NORM_PCT_PEAK_FORCE},
    {"norm.ratio_bodymass", {}},
    {"normalise.denominator", READ_NORMALISE_DENOMINATOR},
    {"onset.threshold.absolute_force", READ_ONSET_THRESHOLD_ABSOLUTE_FORCE},
    {"onset.threshold.adaptive_trailing_window", READ_ONSET_THRESHOLD_ADAPTIVE_TRAILING_WINDOW},
    {"onset.threshold.last_within_band", READ_ONSET_THRESHOLD_LAST_WITHIN_BAND},
    {"onset.threshold.noise_relative", READ_ONSET_THRESHOLD_NOISE_RELATIVE},
    {"onset.threshold.relative_to_system_weight", READ_ONSET_THRESHOLD_RELATIVE_TO_SYSTEM_WEIGHT},
    {"phase.anchor.time_epochs.vantrebel", READ_PHASE_ANCHOR_TIME_EPOCHS_VANTREBEL},
    {"phase.braking_start.min_force", {}},
    {"phase.braking_start.zero_net_force", READ_PHASE_BRAKING_START_ZERO_NET_FORCE},
    {"phase.landing_end.zero_com_velocity", {}},
    {"phase.landing_subdivision.impact_stabilising", {}},
    {"phase.lift.end.absolute_force_zero.yandel2008", {}},
    {"phase.lift.end.net_force_zero", READ_PHASE_LIFT_END_NET_FORCE_ZERO},
    {"phase.lift.end.peak_displacement.brisov2012_PD", {}},
    {"phase.lift.start.velocity_zero_crossing", {}},
    {"phase.lift.start.visual_inspection.dead_start", {}},
    {"phase.model.squat_jump_distinct", {}},
    {"phase.model.unloading_yielding_split.quorval2020",
     READ_PHASE_MODEL_UNLOADING_YIELDING_SPLIT_QUORVAL2020},
    {"phase.model.unweighting_single.dovrin2018", {}},
    {"phase.propulsion_end.peak_com_velocity", READ_PHASE_PROPULSION_END_PEAK_COM_VELOCITY},
    {"phase.propulsion_end.takeoff", {}},
    {"phase.propulsion_start.peak_grf", {}},
    {"phase.propulsion_start.velocity_threshold", READ_PHASE_PROPULSION_START_VELOCITY_THRESHOLD},
    {"phase.propulsion_start.zero_velocity", {}},
    {"phase.propulsion_subdivision.by_force_crossing", {}},
    {"phase.propulsion_subdivision.by_time", READ_PHASE_PROPULSION_SUBDIVISION_BY_TIME},
    {"phase.propulsive.accel_above_neg_g", {}},
    {"phase.window.positive_impulse.net_force_positive", {}},
    {"power.instantaneous.force_x_velocity", READ_POWER_INSTANTANEOUS_FORCE_X_VELOCITY},
    {"power.mean.phase", READ_POWER_MEAN_PHASE},
    {"power.peak.instantaneous", READ_POWER_PEAK_INSTANTANEOUS},
    {"power.peak_from_height.durnap", READ_POWER_PEAK_FROM_HEIGHT_DURNAP},
    {"power.peak_from_height.regression", READ_POWER_PEAK_FROM_HEIGHT_REGRESSION},
    {"qc.countermovement_contamination.mirtel2020",
     READ_QC_COUNTERMOVEMENT_CONTAMINATION_MIRTEL2020},
    {"qc.flight_time_acceptance_window", READ_QC_FLIGHT_TIME_ACCEPTANCE_WINDOW},
    {"qc.jump_type_autodetection.mass_scaled", READ_QC_JUMP_TYPE_AUTODETECTION_MASS_SCALED},
    {"qc.jump_type_autodetection.torvik", READ_QC_JUMP_TYPE_AUTODETECTION_TORVIK},
    {"qc.transient_peak_count.ganwick2023", READ_QC_TRANSIENT_PEAK_COUNT_GANWICK2023},
    {"ratio.ft_over_ttt.cmj", READ_RATIO_FT_OVER_TTT_CMJ},
    {"rfd.at_fraction_of_peak_force", READ_RFD_AT_FRACTION_OF_PEAK_FORCE},
    {"rfd.average_to_peak_force", {}},
    {"rfd.between_force_levels", READ_RFD_BETWEEN_FORCE_LEVELS},
    {"rfd.epoch_from_onset.overlapping", READ_RFD_EPOCH_FROM_ONSET_OVERLAPPING},
    {"rfd.epoch_from_onset.sequential", READ_RFD_EPOCH_FROM_ONSET_SEQUENTIAL},
    {"rfd.exponential_model.ketrimo", {}},
    {"rfd.mean_force_over_duration.sorvane", READ_RFD_MEAN_FORCE_OVER_DURATION_SORVANE},
    {"rfd.peak_sliding_window", READ_RFD_PEAK_SLIDING_WINDOW},
    {"rfd.phase_endpoint_secant.quorval", READ_RFD_PHASE_ENDPOINT_SECANT_QUORVAL},
    {"rpd.peak_to_peak_anchored.amti", READ_RPD_PEAK_TO_PEAK_ANCHORED_AMTI},
    {"rpd.phase_anchored", READ_RPD_PHASE_ANCHORED},
    {"rsimod.jh_ft_over_ttt", {}},
    {"rsimod.jh_tov_over_ttt", {}},
    {"sticking.region.velocity_minimum", {}},
    {"takeoff.threshold.absolute_force", READ_TAKEOFF_THRESHOLD_ABSOLUTE_FORCE},
    {"takeoff.threshold.descending_crossing", READ_TAKEOFF_THRESHOLD_DESCENDING_CROSSING},
    {"takeoff.threshold.flight_noise_k_sd", READ_TAKEOFF_THRESHOLD_FLIGHT_NOISE_K_SD},
    {"takeoff.threshold.landing_shape", READ_TAKEOFF_THRESHOLD_LANDING_SHAPE},
    {"takeoff.threshold.longest_run", READ_TAKEOFF_THRESHOLD_LONGEST_RUN},
    {"time_to_takeoff.onset_to_takeoff", {}},
    {"trial.gate.pretension_ceiling", READ_TRIAL_GATE_PRETENSION_CEILING},
    {"tts.band_and_dwell.morvath", READ_TTS_BAND_AND_DWELL_MORVATH},
    {"vocab.downward_upward", {}},
    {"window.from_named_phase", READ_WINDOW_FROM_NAMED_PHASE},
    {"window.stated.by_caller", READ_WINDOW_STATED_BY_CALLER},
    {"window_end.fixed_duration.isometric", READ_WINDOW_END_FIXED_DURATION_ISOMETRIC},
    {"window_end.force_dropoff_from_running_max", READ_WINDOW_END_FORCE_DROPOFF_FROM_RUNNING_MAX},
    {"window_end.takeoff.detected", {}},
    {"work.integral_force_ds", READ_WORK_INTEGRAL_FORCE_DS},
    {"work.integral_power_dt", READ_WORK_INTEGRAL_POWER_DT},
    {"work.single_force_displacement_product", READ_WORK_SINGLE_FORCE_DISPLACEMENT_PRODUCT},
};

// The texts each enumerated option of a rule takes, in the order its refusal
// lists them; an option whose one text the rule entails from other settings
// (a window placed by hand, the weighing's dispersion, a stated fraction) is
// marked so, and `text_the_request_entails` says which text that is. The lists have a
// namespace of their own: the rules' tables of the same names meet them in
// a combined unit.
namespace option_texts {

// These arrays are not sorted. Each keeps the order its rule's refusal lists the accepted texts
// in, and `text_not_taken` copies them into the refusal in that order. For example, DENOMINATORS
// lists body, then system, then barbell mass.
constexpr std::string_view DISPERSIONS[] = {"population", "sample"};
constexpr std::string_view CENTRES[] = {"mean", "median"};
constexpr std::string_view ACCUMULATIONS[] = {"cumulative_sum_of_squares", "two_pass"};
constexpr std::string_view OBJECTS[] = {"barbell", "body", "system"};
// `filter.none` takes a single text for its passband edge, so any other stated text is refused.
constexpr std::string_view NO_PASSBAND[] = {"none"};
constexpr std::string_view CONVENTIONS[] = {"net", "gross"};
constexpr std::string_view VELOCITY_TERMS[] = {"mean_from_takeoff_velocity", "mean_over_push_off",
                                               "takeoff"};
constexpr std::string_view RISES[] = {"takeoff", "standing"};
constexpr std::string_view PROVENANCES[] = {"assumed", "fitted"};
constexpr std::string_view DENOMINATORS[] = {"body_mass", "system_mass", "barbell_mass"};
constexpr std::string_view DIRECTIONS[] = {"below_only", "two_sided"};
constexpr std::string_view FIRST_OR_LAST[] = {"first", "last"};
// Single-text lists such as FIRST and LAST belong to rules whose "selection" option admits only
// one value, while FIRST_OR_LAST admits either.
constexpr std::string_view FIRST[] = {"first"};
constexpr std::string_view LAST[] = {"last"};
constexpr std::string_view LONGEST_RUN[] = {"longest_run"};
constexpr std::string_view MINIMUM_FORCE[] = {"minimum_force"};
// `onset.threshold.last_within_band` takes only this text for "degenerate_band". The
// noise-relative rule's option of the same name is marked entailed instead and has no list.
constexpr std::string_view REFUSE[] = {"refuse"};
constexpr std::string_view QUIET_STANCE_FORCE[] = {"quiet_stance_force"};
constexpr std::string_view AT_SYSTEM_WEIGHT[] = {"at_system_weight"};
constexpr std::string_view MIDDLE_FRACTION_OF_FLIGHT[] = {"middle_fraction_of_flight"};
constexpr std::string_view BRAKING_SEARCH_SIGNALS[] = {"velocity_argmin", "force_bw_crossing"};
constexpr std::string_view PROPULSION_SEARCH_SIGNALS[] = {"velocity_argmax", "force_bw_crossing"};
constexpr std::string_view FORCE_TERMS[] = {"total", "net"};
constexpr std::string_view SIGN_CONVENTIONS[] = {"upward_positive", "downward_positive"};
// Shared by the power, RPD and work rules. `work.single_force_displacement_product` also uses it,
// but reads its phase first.
constexpr std::string_view POWER_PHASES[] = {"braking", "propulsion", "movement",
                                             "analysis_window"};
// Shared by the two phase-based RFD rules and `window.from_named_phase`.
constexpr std::string_view PHASE_NAMES[] = {"onset_to_braking_start",
                                            "braking_start_to_propulsion_start",
                                            "propulsion_start_to_propulsion_end"};
constexpr std::string_view POPULATIONS[] = {
    "velquar1991", "oskavel1999_squat_jump", "oskavel1999_countermovement", "ruvanto2002",
    "pemolid2004", "zentova2006_male_sport_science", "zentova2006_female_elite_volleyball",
    "zentova2006_female_medium_volleyball", "zentova2006_female_sport_science",
    "zentova2006_female_university"};
constexpr std::string_view COMPARISONS[] = {"signed", "magnitude"};
constexpr std::string_view HANDLINGS[] = {"rank_then_filter", "filter_then_rank"};
// The "selection" texts of `qc.flight_time_acceptance_window`; they differ from the onset and
// takeoff selections above.
constexpr std::string_view SELECTIONS_OF_FLIGHTS[] = {"first_qualifying",
                                                      "longest_qualifying_batch"};
constexpr std::string_view ABSOLUTE[] = {"absolute"};
constexpr std::string_view CRITERIA[] = {"absolute_newtons_above_bodyweight",
                                         "percent_of_bodyweight"};

// One row of OPTIONS, keyed by the pair (method_id, option). An empty `texts` means the rule
// entails the text. `reading_place` is the sort key that `text_not_taken` uses to check a rule's
// stated options in its own order.
struct OptionTexts {
    std::string_view method_id;
    std::string_view option;
    std::optional<std::span<const std::string_view>> texts;  // none: entailed
    std::size_t reading_place;  // where the rule reads it among its listed options, from 0
};

// An empty optional under a name, so a row initializer reads as entailed rather than as a bare
// nullopt.
constexpr std::nullopt_t ENTAILED = std::nullopt;

// By method id, then option, in byte order; each with the place its rule
// reads it in, so that a check before any trial meets a rule's misspelt
// texts in the order the rule itself would refuse them.
constexpr OptionTexts OPTIONS[] = {
    {"bwepoch.adaptive_lowest_variance", "accumulation", ACCUMULATIONS, 1},
    {"bwepoch.adaptive_lowest_variance", "centre", CENTRES, 2},
    {"bwepoch.adaptive_lowest_variance", "dispersion", DISPERSIONS, 0},
    {"bwepoch.adaptive_lowest_variance", "window_anchor", ENTAILED, 3},
    {"bwepoch.fixed_window", "centre", CENTRES, 1},
    {"bwepoch.fixed_window", "dispersion", DISPERSIONS, 0},
    {"bwepoch.fixed_window", "window_anchor", ENTAILED, 2},
    {"bwepoch.manual_placement", "centre", CENTRES, 1},
    {"bwepoch.manual_placement", "dispersion", DISPERSIONS, 0},
    {"bwepoch.manual_placement", "window_anchor", ENTAILED, 2},
    {"declaration.computed_on_object", "object", OBJECTS, 0},
    {"filter.none", "passband_edge", NO_PASSBAND, 0},
    {"impulse.epoch_from_onset", "convention", CONVENTIONS, 0},
    {"impulse.to_fraction_of_peak_force", "convention", CONVENTIONS, 0},
    {"index.rpem.umbresta", "velocity_term", VELOCITY_TERMS, 0},
    {"jumpheight.frame", "frame", RISES, 0},
    {"norm.allometric", "provenance", PROVENANCES, 0},
    {"normalise.denominator", "denominator", DENOMINATORS, 0},
    {"onset.threshold.absolute_force", "direction", DIRECTIONS, 1},
    {"onset.threshold.absolute_force", "selection", FIRST_OR_LAST, 0},
    {"onset.threshold.adaptive_trailing_window", "dispersion", DISPERSIONS, 0},
    {"onset.threshold.last_within_band", "bound", MINIMUM_FORCE, 3},
    {"onset.threshold.last_within_band", "degenerate_band", REFUSE, 4},
    {"onset.threshold.last_within_band", "reference_distribution", QUIET_STANCE_FORCE, 1},
    {"onset.threshold.last_within_band", "sd_convention", ENTAILED, 0},
    {"onset.threshold.last_within_band", "selection", LAST, 2},
    {"onset.threshold.last_within_band", "tolerance", AT_SYSTEM_WEIGHT, 5},
    {"onset.threshold.noise_relative", "degenerate_band", ENTAILED, 3},
    {"onset.threshold.noise_relative", "direction", DIRECTIONS, 4},
    {"onset.threshold.noise_relative", "reference_distribution", QUIET_STANCE_FORCE, 2},
    {"onset.threshold.noise_relative", "sd_convention", ENTAILED, 1},
    {"onset.threshold.noise_relative", "selection", FIRST_OR_LAST, 0},
    {"onset.threshold.relative_to_system_weight", "selection", FIRST_OR_LAST, 0},
    {"phase.braking_start.zero_net_force", "search_signal", BRAKING_SEARCH_SIGNALS, 0},
    {"phase.propulsion_end.peak_com_velocity", "search_signal", PROPULSION_SEARCH_SIGNALS, 0},
    {"power.instantaneous.force_x_velocity", "force_term", FORCE_TERMS, 0},
    {"power.instantaneous.force_x_velocity", "sign_convention", SIGN_CONVENTIONS, 1},
    {"power.mean.phase", "force_term", FORCE_TERMS, 0},
    {"power.mean.phase", "phase", POWER_PHASES, 2},
    {"power.mean.phase", "sign_convention", SIGN_CONVENTIONS, 1},
    {"power.peak.instantaneous", "force_term", FORCE_TERMS, 0},
    {"power.peak.instantaneous", "phase", POWER_PHASES, 2},
    {"power.peak.instantaneous", "sign_convention", SIGN_CONVENTIONS, 1},
    {"power.peak_from_height.regression", "population", POPULATIONS, 0},
    {"qc.countermovement_contamination.mirtel2020", "dispersion", DISPERSIONS, 0},
    {"qc.flight_time_acceptance_window", "selection", SELECTIONS_OF_FLIGHTS, 0},
    {"rfd.between_force_levels", "reference_basis", ABSOLUTE, 0},
    {"rfd.mean_force_over_duration.sorvane", "phase", PHASE_NAMES, 0},
    {"rfd.phase_endpoint_secant.quorval", "phase", PHASE_NAMES, 0},
    {"rpd.peak_to_peak_anchored.amti", "force_term", FORCE_TERMS, 0},
    {"rpd.peak_to_peak_anchored.amti", "sign_convention", SIGN_CONVENTIONS, 1},
    {"rpd.phase_anchored", "force_term", FORCE_TERMS, 0},
    {"rpd.phase_anchored", "phase", POWER_PHASES, 2},
    {"rpd.phase_anchored", "sign_convention", SIGN_CONVENTIONS, 1},
    {"takeoff.threshold.absolute_force", "comparison", COMPARISONS, 1},
    {"takeoff.threshold.absolute_force", "selection", FIRST, 0},
    {"takeoff.threshold.flight_noise_k_sd", "dispersion", DISPERSIONS, 1},
    {"takeoff.threshold.flight_noise_k_sd", "flight_window", MIDDLE_FRACTION_OF_FLIGHT, 0},
    {"takeoff.threshold.longest_run", "comparison", COMPARISONS, 1},
    {"takeoff.threshold.longest_run", "selection", LONGEST_RUN, 0},
    {"takeoff.threshold.longest_run", "short_run_handling", HANDLINGS, 2},
    {"trial.gate.pretension_ceiling", "criterion", CRITERIA, 0},
    {"window.from_named_phase", "phase", PHASE_NAMES, 0},
    {"work.integral_force_ds", "force_term", FORCE_TERMS, 0},
    {"work.integral_force_ds", "phase", POWER_PHASES, 2},
    {"work.integral_force_ds", "sign_convention", SIGN_CONVENTIONS, 1},
    {"work.integral_power_dt", "force_term", FORCE_TERMS, 0},
    {"work.integral_power_dt", "phase", POWER_PHASES, 2},
    {"work.integral_power_dt", "sign_convention", SIGN_CONVENTIONS, 1},
    {"work.single_force_displacement_product", "phase", POWER_PHASES, 0},
};

}  // namespace option_texts

// Starts null, which means no watcher until `watch_reads` stores one.
std::atomic<ReadWatcher> watcher{nullptr};

}  // namespace
}  // namespace names_read_cpp

// Binary search over RULES. An unknown id gives nullopt, while a known rule that reads nothing
// gives an engaged but empty span. For example, "force.peak.gross" gives an empty span, and
// "force.peak" lands on "force.peak.estimator", does not match, and gives nullopt.
std::optional<std::span<const std::string_view>> names_read(std::string_view method_id) {
    // `lower_bound` needs RULES sorted by string_view's `<`, which is byte order. A row out of
    // place makes lookups of it, and of some of its neighbours, miss.
    const auto* found = std::lower_bound(
        std::begin(names_read_cpp::RULES), std::end(names_read_cpp::RULES), method_id,
        [](const names_read_cpp::RuleNames& rule, std::string_view id) { return rule.method_id < id; });
    // `lower_bound` returns the first row not less than the id, so an exact comparison is still
    // needed to tell a hit from a near neighbour.
    if (found == std::end(names_read_cpp::RULES) || found->method_id != method_id) return std::nullopt;
    return found->names;
}

// The ids of RULES in table order, built once into a static array on first call. Function-local
// static initialisation is thread-safe, and the span views static storage.
std::span<const std::string_view> rules_with_names_read() {
    // The array's length is the row count of RULES, so adding a row needs no change here.
    static const auto ids = [] {
        std::array<std::string_view, std::size(names_read_cpp::RULES)> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = names_read_cpp::RULES[i].method_id;
        return out;
    }();
    return ids;
}

// Binary search over OPTIONS on the pair (method_id, option); std::pair compares method first,
// then option, which matches the table's order. For example, ("onset.threshold.noise_relative",
// "sd_convention") yields no texts (entailed) and place 1, while any option of "force.peak.gross"
// yields nullopt.
std::optional<OptionValues> values_taken(std::string_view method_id, std::string_view option) {
    using names_read_cpp::option_texts::OPTIONS;
    using names_read_cpp::option_texts::OptionTexts;
    // Builds a pair of views for comparison and copies no text.
    const auto key = [](const OptionTexts& row) { return std::pair(row.method_id, row.option); };
    const auto* found = std::lower_bound(
        std::begin(OPTIONS), std::end(OPTIONS), std::pair(method_id, option),
        [&](const OptionTexts& row, const auto& wanted) { return key(row) < wanted; });
    // The found row must match both halves exactly. Otherwise it is only the next row in order,
    // perhaps a different option of the same method.
    if (found == std::end(OPTIONS) || key(*found) != std::pair(method_id, option)) {
        return std::nullopt;
    }
    return OptionValues{found->texts, found->reading_place};
}

// Returns a new vector on every call, holding each OPTIONS key in table order, grouped by method
// and then by option.
std::vector<std::pair<std::string_view, std::string_view>> options_with_values_taken() {
    using names_read_cpp::option_texts::OPTIONS;
    std::vector<std::pair<std::string_view, std::string_view>> out;
    for (const auto& row : OPTIONS) out.emplace_back(row.method_id, row.option);
    return out;
}

// Gives the one text an entailed option must have for this request, or nullopt when nothing is
// entailed. It handles noise-relative "degenerate_band", "sd_convention" of the two band onsets,
// and "window_anchor" of the bwepoch rules; any other option falls through to nullopt.
std::optional<std::string_view> text_the_request_entails(const AnalysisRequest& request,
                                                         std::string_view method_id,
                                                         const MethodChoice& choice,
                                                         std::string_view option) {
    // Shared by the first two branches, both of which apply to the noise-relative onset.
    const bool noise_band = method_id == "onset.threshold.noise_relative";
    if (option == "degenerate_band" && noise_band) {
        // For example, a choice whose parameters hold "degenerate_fraction" must state
        // "fraction_of_reference", and one without it must state "refuse".
        return choice.parameters.contains("degenerate_fraction") ? "fraction_of_reference"
                                                                 : "refuse";
    }
    // Unlike the other two branches, this one reads the request's weighing choice rather than the
    // choice being checked.
    if (option == "sd_convention" &&
        (noise_band || method_id == "onset.threshold.last_within_band")) {
        // The weighing's dispersion, stated or its entry's default; one it
        // does not take refuses the weighing, and the onset never runs.
        const MethodChoice& weighing = request.weighing;
        // Stays empty when the weighing neither states a dispersion nor has a declared default for
        // one.
        std::optional<std::string_view> dispersion;
        // A dispersion stated on the weighing wins over its declared default.
        if (const auto stated = weighing.options.find("dispersion");
            stated != weighing.options.end()) {
            dispersion = stated->second;
        } else if (weighing.declared_defaults) {
            // The defaults are looked up under the weighing's own method id, so they come from its
            // entry and not from the onset's.
            const EntryDefaults& declared =
                DeclaredDefaults::of_entry(*weighing.declared_defaults, weighing.method_id);
            if (const auto found = declared.options.find("dispersion");
                found != declared.options.end()) {
                dispersion = found->second;
            }
        }
        // Only the two known dispersions are returned, as views of the stated or default text
        // rather than copies. Comparing an empty optional with a literal is false, so an empty or
        // unknown dispersion gives nullopt, and `text_not_taken` then skips the option.
        if (dispersion == "sample" || dispersion == "population") return dispersion;
        return std::nullopt;
    }
    // `starts_with` covers all three bwepoch rules listed in OPTIONS.
    if (option == "window_anchor" && method_id.starts_with("bwepoch.")) {
        // A manual index on the choice comes first, whichever bwepoch rule it is.
        if (choice.manual_index) return "stated_index";
        // The search of the lowest-variance rule places no window to anchor.
        if (method_id == "bwepoch.adaptive_lowest_variance") return std::nullopt;
        // Reached by `bwepoch.fixed_window`, and by `bwepoch.manual_placement` without a manual
        // index.
        return "trial_start";
    }
    // Includes last_within_band's "degenerate_band", which has a fixed list rather than an
    // entailed text.
    return std::nullopt;
}

// The store uses sequential consistency and replaces any watcher stored before.
void watch_reads(ReadWatcher reader) { names_read_cpp::watcher.store(reader); }

// A relaxed load: the caller gets the latest stored value, with no ordering for other memory.
ReadWatcher read_watcher() { return names_read_cpp::watcher.load(std::memory_order_relaxed); }

namespace names_read_cpp {
namespace {

// One rule's first stated text off its list, its options met in its reading
// order. An option whose text the rule entails from the rest of the request
// is held against that text.
std::optional<core::Refusal> text_not_taken(const AnalysisRequest& request,
                                            std::string_view method_id,
                                            const MethodChoice& choice) {
    // Views into the choice's own option entries, plus the OptionValues copied from that option's
    // row. They stay valid while the choice does.
    struct Stated {
        std::string_view name;
        std::string_view text;
        OptionValues taken;
    };
    std::vector<Stated> stated;
    // Only options that have an OPTIONS row are collected. Numeric or free-form options are not
    // checked here.
    for (const auto& [name, text] : choice.options) {
        if (const auto taken = values_taken(method_id, name)) {
            stated.push_back(Stated{name, text, *taken});
        }
    }
    // Sorted by reading place, and stable, so options with equal places keep the choice's
    // iteration order. For example, a noise-relative choice stating "direction" (place 4) and
    // "selection" (place 0) checks "selection" first.
    std::stable_sort(stated.begin(), stated.end(), [](const Stated& a, const Stated& b) {
        return a.taken.reading_place < b.taken.reading_place;
    });
    for (const auto& [name, text, taken] : stated) {
        // Owned strings, because the refusal takes its accepted texts as a vector of std::string.
        std::vector<std::string> texts;
        // A fixed list is copied as it stands; an entailed option gets a list of at most one text.
        if (taken.texts) {
            texts.assign(taken.texts->begin(), taken.texts->end());
        } else if (const auto entailed = text_the_request_entails(request, method_id, choice, name)) {
            texts.emplace_back(*entailed);
        }
        // Skipped when the list is empty (nothing is entailed) or when it holds the stated text
        // byte for byte.
        if (texts.empty() || std::find(texts.begin(), texts.end(), text) != texts.end()) continue;
        // The first text off its list ends the check, so later options of this rule are not looked
        // at. For example, "sd_convention" stated as "sample" while the weighing's dispersion is
        // "population" is refused with ["population"] as the accepted list.
        return core::Refusal::name_not_accepted(method_id, name, text, std::move(texts));
    }
    return std::nullopt;
}

}  // namespace
}  // namespace names_read_cpp

// Checks the weighing, onset and takeoff choices first, then each conditioning choice, then each
// derived choice. It returns the first refusal met, or nullopt if every stated text is taken.
std::optional<core::Refusal> option_text_not_taken(const AnalysisRequest& request) {
    // Holds views of the request's method ids and pointers to its choices, so the request must
    // outlive this call's loop, which it does since it is a parameter.
    std::vector<std::pair<std::string_view, const MethodChoice*>> stated{
        {request.weighing.method_id, &request.weighing},
        {request.onset.method_id, &request.onset},
        {request.takeoff.method_id, &request.takeoff}};
    // Keyed by the choice's method id, not by the construct it fills.
    for (const auto& [construct, choice] : request.conditioning) {
        // A conditioning choice with an empty method id is checked under NO_CONDITIONING instead.
        stated.emplace_back(choice.method_id.empty() ? NO_CONDITIONING
                                                     : std::string_view(choice.method_id),
                            &choice);
    }
    for (const auto& [construct, choice] : request.derived) {
        stated.emplace_back(choice.method_id, &choice);
    }
    // Each choice is checked against its own rule's rows. A method id with no OPTIONS rows
    // collects nothing and passes.
    for (const auto& [method_id, choice] : stated) {
        if (auto refusal = names_read_cpp::text_not_taken(request, method_id, *choice)) {
            return refusal;
        }
    }
    return std::nullopt;
}

}  // namespace tavrolin::analysis
