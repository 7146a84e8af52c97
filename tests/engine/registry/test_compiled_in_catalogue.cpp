/*
 * Checks the compiled-in method registry against hand-written expectation tables, with one row per
 * construct, per method entry, per parameter and per regression population. Each test builds an
 * actual row from the registry or the parsed source and renders both rows through the same *_line
 * formatter into one pipe-separated string, so a failure prints the whole mismatching row. Row
 * order in every table matters: constructs follow constructs.toml, entries follow catalogue(), and
 * parameters follow method_sources() entry by entry. Whether the analysis engine runs an entry is
 * left out of the entry string and is checked against the engine's binding table in its own test.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/binding.hpp"
#include "compiled_in_census.hpp"
#include "registry/registry.hpp"

// The compiled-in registry row by row: each construct, each method entry and
// each parameter against the tables the registry is written from. A row is
// compared as one line of text, so a failure shows the whole row.
namespace tavrolin::registry::census {
namespace {

struct ConstructRow {
    // Construct id, used both as the key into registry->constructs and as the value entries name
    // in their construct field; ConstructMapIsInIdOrder shows the registry iterates these ids
    // alphabetically, unlike this table.
    const char* id;
    // Unit name copied verbatim into the line, e.g. "newtons_per_second" for
    // rate_of_force_development; no unit conversion or validation happens here, so any text
    // difference fails.
    const char* unit;
    // Only the three jump_height rows with a stated frame fill this ("takeoff", "standing",
    // "landing"); or_dash prints an empty value as "-", so an unset optional on the actual side
    // and an empty field here look the same.
    const char* frame;         // empty: not stated
    // Holds the text name() gives the construct's rules-answer enumerator, "one_question" or
    // "their_own_questions" in these rows; an unset optional on the actual side becomes empty and
    // prints as "-".
    const char* rules_answer;  // empty: not stated
    // The actual side writes "(none)" when a construct has no label, and every expected row
    // carries a real label, so a construct that loses its label fails instead of matching an empty
    // field.
    const char* label;
    // Compared verbatim; rate_of_force_development and rate_of_power_development have titles equal
    // to their labels, so label and title are not required to differ.
    const char* title;
    // True only when notes are present and non-empty; an optional holding an empty string counts
    // as no notes and prints "notes -".
    bool notes;
    // Counted over every entry in registry->methods, so moving an entry from one construct to
    // another changes two rows at once; e.g. movement_onset counts the twenty-one onset entries
    // plus the one phase-file entry that names it, 22 in all.
    int methods;  // entries that name it as their construct
    // Membership of the id in engine_constructs(); EngineRunsTheEntriesMarkedAsRun expects exactly
    // 40 rows with this flag set.
    bool engine;  // the analysis engine holds methods for it
};

// Expected state of one method entry, in the order catalogue() returns them; the source-file
// comments inside catalogue_rows mark where each method file's entries begin.
// EntriesMatchTheCatalogueRowByRow compares every field except engine through catalogue_line, and
// the engine flag is checked on its own against the binding table.
struct CatalogueRow {
    // Method id, used for registry->methods.at() in the entry test and for analysis::binding_for()
    // in the engine test, so one typo here fails both.
    const char* id;
    // Id of the construct the entry answers; the methods column of construct_rows is the number of
    // registry entries carrying each construct id in this field.
    const char* construct;
    // Rendered through name(m.status); the rows use accepted, recommended, legacy, deprecated and
    // contested.
    const char* status;
    // Rendered through name(m.confidence); the rows use high, medium and low.
    const char* confidence;
    // Rendered through name(*m.debate); an entry with no debate renders "(none)", which no row
    // holds, so such an entry fails the comparison.
    const char* debate;
    // Taken from the entry's gui block; an entry without one renders "(no gui)", which no row
    // holds, so every catalogued entry is expected to carry a gui surfacing value.
    const char* surfacing;
    // Size of m.parameter; the parameter test walks the same vector, so this count also fixes how
    // many consecutive rows the method has in parameter_rows, e.g. two for
    // filter.butterworth.dual_pass_zerolag and none for filter.butterworth.single_pass's
    // neighbours with a zero here.
    int parameters;
    // Size of m.citation; zero occurs, e.g. time_to_takeoff.onset_to_takeoff and
    // window_end.takeoff.detected list no citations.
    int citations;
    // Size of m.bias; like the other counts, only the number of records is compared, not their
    // contents.
    int biases;
    // Size of m.disagrees_with; the four counts print space-separated in one column, so
    // filter.none shows "1 4 1 4" for parameters, citations, biases and disagreements in that
    // order.
    int disagreements;
    // True when m.failure holds a value; five rows set it, all of them onset or takeoff entries
    // such as onset.threshold.noise_relative.
    bool failure;
    // Holds the text of name(m.reach->boundary); the rows use equipment, protocol, both, source
    // and undetermined.
    const char* reach;  // the boundary; empty: no reach record
    // Left out of catalogue_line, so the entry test never compares it;
    // EngineRunsTheEntriesMarkedAsRun checks it against analysis::binding_for and expects 105 rows
    // set.
    bool engine;        // the analysis engine runs it
};

// Required: "yes", "no", or "-" when the key is not written. Default: a number,
// "key <name>" for a default_key, or "-". Published values: the list, "none"
// for a written empty list, "-" when the key is not written. Named values:
// their keys, or "-".
struct ParameterRow {
    // Method id; rows for one method are consecutive and follow its written parameter order,
    // because the actual list is built by walking each entry's parameter vector in order.
    const char* method;
    // Parameter name as parsed, e.g. "cutoff_hz"; the same name can appear under many methods, so
    // a row is identified by its position, not by method and name.
    const char* name;
    // Parameter unit, or "-" when the parsed parameter has no unit, since the actual side calls
    // value_or("-") on the optional.
    const char* unit;
    // The actual side reads whether the raw TOML table contains the key, not the parsed bool, so a
    // written required = false prints "no" while an unwritten key prints "-" whatever the parsed
    // flag holds.
    const char* required;
    // A numeric default is preferred over a default_key when both are set; the text is what
    // number() produces, and these rows expect forms such as "50.0", "0.025" and "9.80665".
    const char* default_;
    // An absent published_values key prints "-", while a written empty list prints "none", as for
    // compared_window_count under bwepoch.adaptive_lowest_variance.
    const char* published;
    // The named values' keys, joined in written order with ", " as the rows show, e.g. "mean,
    // median"; only the keys are compared here, and their numbers are checked by
    // RegressionPopulationsCarryTheirNamedNumbers.
    const char* named;
};

// Expected named value of the population parameter of power.peak_from_height.regression: a key
// plus three numbers in the fixed order jump_height_coefficient, body_mass_coefficient, intercept,
// which the test pairs with names by index.
struct NamedNumberRow {
    // Compared with the NamedValue key at the same index, so these rows follow the order of the
    // parameter's named values, which is also the order of the key list in that parameter's row of
    // parameter_rows.
    const char* key;
    // One expected NamedNumber without its name; the test supplies the name from a fixed
    // three-name list by position before comparing the whole NamedNumber.
    struct Number {
        // Compared with ==, not within a tolerance, so the literal here must produce the same
        // double as the parsed source value.
        double value;
        // Unit compared as text; one row's first coefficient is in watts_per_metre while the
        // others are in watts_per_centimetre, and no conversion happens, so the unit must match
        // exactly as written.
        const char* unit;
    } numbers[3];  // jump_height_coefficient, body_mass_coefficient, intercept
};

// clang-format off
const ConstructRow construct_rows[] = {
    {"movement_onset", "seconds", "", "one_question", "Start of the jump", "The instant the movement begins", true, 22, true},
    {"takeoff", "seconds", "", "one_question", "Takeoff", "The instant the last foot leaves the plate", false, 15, true},
    {"time_to_takeoff", "seconds", "", "", "Time from the start of the jump to takeoff", "Elapsed time from movement onset to takeoff", true, 1, true},
    {"jump_height.takeoff_frame", "meters", "takeoff", "one_question", "Jump height, measured from the instant of takeoff", "Centre of mass rise measured from the instant of takeoff", true, 11, true},
    {"jump_height.standing_frame", "meters", "standing", "one_question", "Jump height, measured from standing", "Centre of mass rise measured from quiet standing", true, 5, true},
    {"system_weight", "newtons", "", "one_question", "Standing still, before the jump", "Weight of athlete plus any external load during the weighing epoch", true, 10, true},
    {"calibrated_force", "newtons", "", "", "Force on the plate, as the instrument reports it", "Vertical ground reaction force in newtons as the instrument reports it", true, 3, false},
    {"conditioned_force_signal", "newtons", "", "", "Force on the plate, after the signal is cleaned up", "Vertical ground reaction force after conditioning and before event detection", true, 8, true},
    {"filter_cutoff_frequency", "hertz", "", "", "How much of the signal survives the clean-up", "The cutoff frequency a conditioning filter is set to", false, 7, false},
    {"baseline_offset", "newtons", "", "", "What the plate reads with nobody on it", "The plate's zero-load output, estimated separately from the athlete's weight", true, 3, false},
    {"baseline_noise_scale", "newtons", "", "", "How much the reading wobbles when nothing is happening", "The spread of the reference distribution a noise-relative threshold is scaled by", true, 2, false},
    {"trial_validity", "boolean", "", "their_own_questions", "Whether this trial counts", "Whether a trial is admitted to analysis", true, 7, true},
    {"landing", "seconds", "", "one_question", "Landing", "The instant the first foot returns to the plate", true, 2, true},
    {"flight_time", "seconds", "", "", "Time in the air", "Elapsed time from takeoff to landing", true, 1, true},
    {"net_impulse", "newton_seconds", "", "one_question", "Force above standing weight, added up over time", "Integral of vertical ground reaction force less system weight over a declared interval", false, 4, true},
    {"takeoff_velocity", "meters_per_second", "", "one_question", "How fast the athlete is moving at takeoff", "Centre of mass velocity at the instant of takeoff", true, 7, false},
    {"jump_height.landing_frame", "meters", "landing", "", "Jump height, measured to the height they land at", "Centre of mass rise measured from takeoff to the height of touchdown", true, 2, false},
    {"jump_height.undeclared", "meters", "", "one_question", "Jump height, with no frame stated", "Centre of mass rise with no declared reference frame", true, 4, true},
    {"braking_phase_start", "seconds", "", "one_question", "Start of braking", "The instant the braking phase begins", true, 2, true},
    {"propulsion_phase_start", "seconds", "", "one_question", "Start of the push", "The instant the propulsion phase begins", false, 4, true},
    {"propulsion_phase_end", "seconds", "", "one_question", "End of the push", "The instant the propulsion phase ends", true, 3, true},
    {"propulsion_subdivision", "seconds", "", "one_question", "Where the push is split in two", "The instant the propulsion phase is divided into two named sub-phases", true, 2, true},
    {"lifting_phase_start", "seconds", "", "one_question", "Start of the lift", "The instant the positive lifting phase begins on a loaded lift", true, 2, true},
    {"lifting_phase_end", "seconds", "", "one_question", "End of the lift", "The instant the positive lifting phase ends on a loaded lift", true, 3, true},
    {"landing_phase_end", "seconds", "", "one_question", "End of the landing", "The instant the landing phase ends", true, 3, true},
    {"landing_subdivision", "seconds", "", "", "Where the landing is split in two", "The instant the landing phase is divided into impact and stabilising", false, 1, true},
    {"phase_model", "enumeration", "", "their_own_questions", "Which parts of the jump are named, and what they are called", "Which landmarks are promoted to phase boundaries and what the intervals are called", true, 6, true},
    {"analysis_window", "seconds", "", "one_question", "The stretch of the recording this number is taken over", "The interval a per-phase or per-epoch quantity is integrated or searched over", false, 6, true},
    {"sticking_region", "seconds", "", "their_own_questions", "Where the bar slows down", "The interval of reduced bar velocity during a maximal lift", true, 2, true},
    {"peak_force", "newtons", "", "one_question", "The biggest force", "The largest vertical force produced during the effort", true, 3, true},
    {"net_peak_force", "newtons", "", "", "The biggest force above standing still", "The largest vertical force produced during the effort, after system weight is taken out", true, 1, true},
    {"rate_of_force_development", "newtons_per_second", "", "one_question", "How fast force rises", "How fast force rises", true, 10, true},
    {"force_at_epoch", "newtons", "", "", "How much force they had built by a set moment", "The force reached at a stated elapsed time from onset", true, 1, true},
    {"epoch_impulse", "newton_seconds", "", "one_question", "Force added up over a set stretch of time", "Force integrated over a declared epoch from onset", false, 3, true},
    {"rate_of_power_development", "watts_per_second", "", "one_question", "How fast power rises", "How fast power rises", false, 2, true},
    {"mechanical_power", "watts", "", "one_question", "Power", "Rate of doing mechanical work, at each instant", true, 5, true},
    {"mechanical_power.peak", "watts", "", "one_question", "Peak power", "The largest instantaneous power reached over a declared interval", true, 3, true},
    {"mechanical_power.mean", "watts", "", "one_question", "Mean power", "Power averaged across a declared interval", true, 5, true},
    {"mechanical_work", "joules", "", "one_question", "Work", "Mechanical work done over a declared interval", false, 3, true},
    {"mechanical_object", "enumeration", "", "", "What the number describes: the athlete, the bar, or both together", "Which mechanical object a loaded-lift quantity describes", true, 1, true},
    {"normalisation_basis", "enumeration", "", "their_own_questions", "What the number is divided by", "What a force, rate, power, work or impulse is expressed relative to", true, 8, true},
    {"reactive_strength_index", "meters_per_second", "", "one_question", "Jump height for each unit of time on the ground", "Jump height per unit of ground contact or takeoff time", true, 3, true},
    {"reactive_strength_index.rpem", "meters_per_second", "", "", "Jump height for each unit of time spent pushing off", "Jump height per unit of a push-off duration derived from distance and velocity", true, 1, true},
    {"reactive_strength_ratio", "dimensionless", "", "", "Time in the air for each unit of time on the ground", "Flight time per unit of ground contact or takeoff time", true, 3, true},
    {"eccentric_utilisation_ratio", "dimensionless", "", "", "Countermovement jump compared with squat jump", "Countermovement jump result relative to a squat jump result", false, 2, false},
    {"lower_limb_stiffness", "newtons_per_meter", "", "", "Leg stiffness", "Whole-limb stiffness estimated from flight and contact times", false, 1, false},
    {"movement_signature_score", "dimensionless", "", "", "How the jump was produced, as one score", "A composite score describing how a jump was produced rather than how well", false, 1, false},
    {"time_to_stabilisation", "seconds", "", "", "How long until they are steady again after landing", "Time for force to settle within a band of system weight after landing", false, 2, true},
    {"joint_energy_absorption", "joules", "", "", "Energy taken up by hip, knee and ankle on landing", "Negative work done at the hip, knee and ankle during landing", true, 1, false},
    {"dynamic_strength_index", "dimensionless", "", "", "Jumping force compared with pushing force", "Ballistic peak force relative to isometric peak force in the same movement pattern", false, 1, false},
    {"interlimb_asymmetry", "percent", "", "", "Difference between left and right", "The difference between limbs, expressed on a declared algebra and over a declared window", true, 7, false},
    {"waveform_inference", "enumeration", "", "", "How two whole curves are compared", "The statistical machinery a whole force-time curve is tested with", false, 5, false},
    {"time_treatment", "enumeration", "", "", "What was done to the time axis before comparing", "What was done to the time axis before a curve was tested", true, 6, false},
    {"jump_type", "enumeration", "", "one_question", "Which jump this is", "Which jump the trial contains", true, 2, true},
    {"aggregated_value", "enumeration", "", "", "The one number reported from several trials", "The single number reported per athlete per session from several trials", false, 2, false},
    {"method_agreement", "enumeration", "", "", "When two methods count as agreeing", "The rule by which two methods are declared to agree", true, 5, false},
    {"measurement_reliability", "enumeration", "", "", "When a measurement counts as repeatable", "The rule by which a metric is declared reliable", false, 7, false},
    {"force_velocity_profile", "enumeration", "", "", "The force-velocity line across loads", "The force-velocity line fitted across loads, and the quantities read off it", true, 11, false},
    {"optimal_load", "percent_of_one_repetition_maximum", "", "", "The load that produces the most power", "The load at which mechanical power output is maximal", true, 2, false},
    {"one_repetition_maximum", "kilograms", "", "", "The heaviest single lift", "The heaviest load liftable once, estimated from submaximal velocities", false, 2, false},
    {"false_start", "boolean", "", "", "Whether they went early", "Whether an athlete began before the permitted instant", true, 2, false},
    {"sprint_start_performance", "varies", "", "", "How good the start was", "How well an athlete performed the start", true, 2, false},
    {"sprint_velocity_model", "meters_per_second", "", "", "Modelled sprint speed", "Modelled velocity over the acceleration phase", false, 1, false},
    {"change_of_direction_deficit", "seconds", "", "", "Turn time, with sprint speed taken out", "Turn time isolated from linear sprint speed", false, 1, false},
    {"movement_strategy_cluster", "enumeration", "", "", "Which movement pattern this athlete uses", "Which movement strategy an athlete's jump belongs to", false, 2, false},
};

// One row per registry method in the order catalogue() returns them. The first 125 rows, from the
// acquisition section through the multivariate section, are the span
// EngineRunsTheEntriesMarkedAsRun counts separately, and 40 of them have engine set.
const CatalogueRow catalogue_rows[] = {
    // methods/acquisition.toml
    {"filter.none", "conditioned_force_signal", "accepted", "high", "genuine", "default_and_show", 1, 4, 1, 4, false, "", true},
    {"filter.butterworth.dual_pass_zerolag", "conditioned_force_signal", "accepted", "high", "genuine", "surface_on_demand", 2, 4, 2, 5, false, "", false},
    {"filter.butterworth.single_pass", "conditioned_force_signal", "accepted", "high", "genuine", "surface_on_demand", 1, 2, 1, 3, false, "", false},
    {"filter.moving_average.boxcar", "conditioned_force_signal", "accepted", "high", "genuine", "default_and_hide", 1, 2, 0, 2, false, "", false},
    {"filter.savitzky_golay", "conditioned_force_signal", "accepted", "high", "genuine", "default_and_hide", 2, 2, 1, 2, false, "", false},
    {"cutoff.fixed_convention", "filter_cutoff_frequency", "accepted", "high", "genuine", "surface_on_demand", 1, 2, 0, 6, false, "", false},
    {"cutoff.visual_inspection", "filter_cutoff_frequency", "legacy", "high", "vendor_or_legacy", "never_a_user_choice", 0, 2, 0, 1, false, "", false},
    {"cutoff.residual_analysis.galbrek", "filter_cutoff_frequency", "accepted", "high", "genuine", "refuse", 1, 2, 0, 2, false, "", false},
    {"cutoff.autocorrelation_whiteness.munteso1999", "filter_cutoff_frequency", "accepted", "high", "genuine", "surface_on_demand", 0, 2, 1, 2, false, "", false},
    {"cutoff.gcv_spline.pradvik1986", "filter_cutoff_frequency", "accepted", "medium", "genuine", "surface_on_demand", 0, 2, 0, 2, false, "", false},
    {"cutoff.regularized_fourier_series.serolin1981", "filter_cutoff_frequency", "accepted", "medium", "genuine", "surface_on_demand", 0, 1, 0, 2, false, "", false},
    {"cutoff.percent_signal_power.quorval2022", "filter_cutoff_frequency", "accepted", "medium", "genuine", "surface_on_demand", 1, 1, 1, 6, false, "", false},
    {"filter.matched_cutoff_across_signals.kaudren2006", "conditioned_force_signal", "accepted", "low", "single_position", "never_a_user_choice", 0, 3, 0, 1, false, "", false},
    {"filter.prewarm_state_to_dc.inertiax", "conditioned_force_signal", "recommended", "medium", "single_position", "default_and_hide", 0, 1, 1, 1, false, "", false},
    {"filter.analogue_pre_digitisation", "conditioned_force_signal", "legacy", "high", "vendor_or_legacy", "never_a_user_choice", 0, 1, 0, 1, false, "", false},
    {"offset.unloaded_epoch.tolvey2001", "baseline_offset", "accepted", "medium", "single_position", "default_and_hide", 0, 1, 1, 1, false, "", false},
    {"drift.aerial_phase_spline.brumesk2019", "baseline_offset", "recommended", "high", "single_position", "surface_on_demand", 1, 1, 0, 1, false, "", false},
    {"drift.linear_ramp_to_impulse", "baseline_offset", "legacy", "high", "vendor_or_legacy", "default_and_hide", 0, 1, 1, 1, false, "", false},
    {"calibration.plate_transfer_model", "calibrated_force", "accepted", "medium", "genuine", "surface_on_demand", 1, 2, 1, 3, false, "", false},
    {"conditioning.tared_plate_reconstruction", "calibrated_force", "accepted", "high", "single_position", "force_a_decision", 2, 2, 1, 1, false, "", false},
    {"contact_event.mat_switch_or_optical_beam", "takeoff", "legacy", "high", "vendor_or_legacy", "default_and_hide", 1, 1, 1, 1, false, "equipment", false},
    {"force.resultant_supported_bodyweight_component.chronojump", "calibrated_force", "accepted", "high", "genuine", "surface_on_demand", 2, 1, 1, 1, false, "equipment", false},
    // methods/agreement-reliability.toml
    {"agreement.olp_regression.velkadan", "method_agreement", "accepted", "high", "genuine", "surface_on_demand", 0, 3, 1, 3, false, "", false},
    {"agreement.orsiv_hadekel_loa", "method_agreement", "accepted", "high", "genuine", "default_and_show", 2, 2, 1, 2, false, "", false},
    {"agreement.correlation_or_mean_difference", "method_agreement", "deprecated", "high", "vendor_or_legacy", "refuse", 0, 2, 1, 3, false, "", false},
    {"agreement.kappa_categorical", "method_agreement", "recommended", "high", "single_position", "force_a_decision", 0, 2, 1, 0, false, "", false},
    {"reliability.icc_absolute_agreement", "measurement_reliability", "accepted", "high", "genuine", "default_and_show", 2, 2, 1, 1, false, "", false},
    {"reliability.icc_consistency", "measurement_reliability", "accepted", "medium", "genuine", "surface_on_demand", 0, 1, 1, 1, false, "", false},
    {"reliability.cv_typical_error.traszel", "measurement_reliability", "accepted", "low", "genuine", "default_and_hide", 0, 1, 0, 1, false, "", false},
    {"reliability.cv_sd_over_mean_of_trials", "measurement_reliability", "accepted", "high", "genuine", "default_and_hide", 1, 1, 1, 1, false, "", false},
    {"reliability.sem_mdc", "measurement_reliability", "accepted", "high", "single_position", "default_and_show", 1, 2, 1, 0, false, "", false},
    {"reliability.swc_0.2sd", "measurement_reliability", "accepted", "medium", "single_position", "surface_on_demand", 1, 1, 1, 0, false, "", false},
    {"agreement.design.simultaneous_capture", "method_agreement", "recommended", "high", "single_position", "never_a_user_choice", 0, 1, 1, 1, false, "", false},
    {"reliability.interval_declaration", "measurement_reliability", "recommended", "high", "single_position", "default_and_show", 1, 1, 0, 0, false, "", false},
    // methods/asymmetry.toml
    {"asymmetry.norm_diff_over_total", "interlimb_asymmetry", "accepted", "high", "genuine", "force_a_decision", 3, 2, 1, 3, false, "both", false},
    {"asymmetry.pct_diff_over_larger.quendor", "interlimb_asymmetry", "recommended", "high", "genuine", "default_and_show", 2, 1, 1, 3, false, "both", false},
    {"asymmetry.symmetry_angle.palvrik2008", "interlimb_asymmetry", "accepted", "low", "genuine", "surface_on_demand", 1, 1, 0, 2, false, "both", false},
    {"asymmetry.limb_symmetry_ratio.clinical", "interlimb_asymmetry", "accepted", "high", "genuine", "force_a_decision", 2, 3, 1, 3, false, "both", false},
    {"asymmetry.direction_operator", "interlimb_asymmetry", "accepted", "high", "single_position", "default_and_show", 2, 2, 0, 0, false, "both", false},
    {"asymmetry.bilateral_index", "interlimb_asymmetry", "accepted", "high", "single_position", "surface_on_demand", 2, 1, 1, 0, false, "protocol", false},
    {"asymmetry.variability_test.quendor2019", "interlimb_asymmetry", "accepted", "high", "single_position", "force_a_decision", 1, 1, 1, 0, false, "both", false},
    // methods/baseline.toml
    {"bwepoch.fixed_window", "system_weight", "accepted", "high", "genuine", "force_a_decision", 4, 4, 2, 8, false, "", true},
    {"bwepoch.adaptive_lowest_variance", "system_weight", "recommended", "high", "genuine", "default_and_hide", 8, 4, 0, 4, false, "", true},
    {"bwepoch.adaptive_lowest_mean.morvath", "system_weight", "legacy", "high", "vendor_or_legacy", "surface_on_demand", 0, 2, 1, 2, false, "", false},
    {"bwepoch.quality_gated_retry.inertiax", "system_weight", "accepted", "medium", "genuine", "force_a_decision", 3, 1, 0, 2, false, "", false},
    {"bwepoch.separate_weighing_trial", "system_weight", "legacy", "high", "vendor_or_legacy", "force_a_decision", 2, 3, 0, 2, false, "", false},
    {"bwepoch.inherited_from_other_trials", "system_weight", "legacy", "high", "vendor_or_legacy", "force_a_decision", 1, 1, 0, 1, false, "", false},
    {"bwepoch.manual_placement", "system_weight", "accepted", "high", "genuine", "force_a_decision", 4, 4, 1, 2, false, "", true},
    {"bwepoch.rolling_trailing_window", "system_weight", "accepted", "high", "genuine", "surface_on_demand", 1, 1, 0, 3, false, "", false},
    {"bwepoch.robust_estimator", "system_weight", "accepted", "high", "genuine", "default_and_hide", 2, 2, 0, 1, false, "", false},
    {"bwepoch.stability_rejection_gate", "trial_validity", "recommended", "high", "single_position", "default_and_hide", 2, 3, 0, 1, false, "", false},
    {"noise_ref.distribution", "baseline_noise_scale", "recommended", "high", "single_position", "never_a_user_choice", 2, 1, 0, 1, false, "", false},
    {"bwepoch.bar_support_state", "system_weight", "recommended", "high", "genuine", "force_a_decision", 2, 2, 1, 1, false, "both", false},
    // methods/force-rfd-impulse.toml
    {"force.peak.gross", "peak_force", "accepted", "high", "genuine", "force_a_decision", 0, 1, 1, 2, false, "", true},
    {"force.peak.net", "net_peak_force", "accepted", "medium", "genuine", "force_a_decision", 0, 1, 1, 1, false, "", true},
    {"force.peak.estimator", "peak_force", "accepted", "high", "genuine", "default_and_hide", 1, 2, 1, 1, false, "", true},
    {"force.peak.model_asymptote", "peak_force", "accepted", "medium", "genuine", "force_a_decision", 0, 1, 1, 1, false, "protocol", false},
    {"force.at_epoch_from_onset", "force_at_epoch", "accepted", "high", "single_position", "surface_on_demand", 1, 2, 0, 0, false, "", true},
    {"rfd.epoch_from_onset.overlapping", "rate_of_force_development", "accepted", "high", "genuine", "surface_on_demand", 1, 3, 1, 3, false, "", true},
    {"rfd.epoch_from_onset.sequential", "rate_of_force_development", "accepted", "medium", "genuine", "surface_on_demand", 2, 2, 0, 1, false, "", true},
    {"rfd.peak_sliding_window", "rate_of_force_development", "accepted", "medium", "genuine", "force_a_decision", 1, 3, 1, 3, false, "", true},
    {"rfd.phase_endpoint_secant.quorval", "rate_of_force_development", "accepted", "high", "single_position", "force_a_decision", 1, 1, 1, 0, false, "", true},
    {"rfd.between_force_levels", "rate_of_force_development", "accepted", "medium", "single_position", "default_and_hide", 3, 1, 0, 0, false, "", true},
    {"rfd.at_fraction_of_peak_force", "rate_of_force_development", "accepted", "high", "genuine", "surface_on_demand", 1, 1, 0, 1, false, "", true},
    {"rfd.average_to_peak_force", "rate_of_force_development", "deprecated", "high", "vendor_or_legacy", "default_and_hide", 0, 1, 1, 0, false, "", true},
    {"rfd.exponential_model.ketrimo", "rate_of_force_development", "accepted", "medium", "genuine", "force_a_decision", 4, 1, 1, 1, false, "protocol", true},
    {"rfd.scaling_factor.fraskel", "rate_of_force_development", "accepted", "low", "single_position", "surface_on_demand", 0, 1, 0, 0, false, "protocol", false},
    {"rfd.mean_force_over_duration.sorvane", "rate_of_force_development", "deprecated", "high", "vendor_or_legacy", "force_a_decision", 1, 1, 1, 1, false, "", true},
    {"impulse.epoch_from_onset", "epoch_impulse", "recommended", "high", "genuine", "default_and_show", 1, 2, 1, 1, false, "", true},
    {"impulse.to_fraction_of_peak_force", "epoch_impulse", "accepted", "high", "genuine", "surface_on_demand", 1, 1, 0, 1, false, "", true},
    {"impulse.convention", "epoch_impulse", "accepted", "high", "single_position", "surface_on_demand", 1, 1, 1, 0, false, "", false},
    {"impulse.net_vertical.as_performance_determinant", "net_impulse", "recommended", "high", "single_position", "default_and_show", 0, 1, 1, 1, false, "", true},
    {"rpd.phase_anchored", "rate_of_power_development", "accepted", "high", "single_position", "surface_on_demand", 1, 1, 1, 1, false, "", true},
    {"rpd.peak_to_peak_anchored.amti", "rate_of_power_development", "legacy", "high", "vendor_or_legacy", "surface_on_demand", 0, 1, 0, 1, false, "", true},
    // methods/integration.toml
    {"integration.rule.trapezoid", "net_impulse", "accepted", "high", "genuine", "default_and_hide", 0, 2, 1, 2, false, "", true},
    {"integration.rule.simpson", "net_impulse", "accepted", "low", "genuine", "default_and_hide", 0, 2, 0, 2, false, "", true},
    {"integration.rule.rectangle", "net_impulse", "legacy", "high", "vendor_or_legacy", "default_and_hide", 0, 1, 1, 2, false, "", true},
    {"integration.direction.forward", "takeoff_velocity", "recommended", "high", "genuine", "surface_on_demand", 0, 1, 0, 1, false, "", false},
    {"integration.direction.backward", "takeoff_velocity", "accepted", "medium", "genuine", "surface_on_demand", 1, 3, 1, 1, false, "protocol", false},
    {"integration.start.trial_start", "takeoff_velocity", "deprecated", "medium", "vendor_or_legacy", "force_a_decision", 1, 2, 1, 2, false, "", false},
    {"integration.start.detected_onset", "takeoff_velocity", "recommended", "high", "single_position", "force_a_decision", 0, 2, 0, 1, false, "", false},
    {"integration.start.detected_touchdown", "landing_phase_end", "accepted", "high", "single_position", "default_and_hide", 0, 1, 0, 1, false, "protocol", false},
    {"integration.anchor.single_point", "takeoff_velocity", "accepted", "high", "genuine", "default_and_hide", 0, 1, 0, 2, false, "", false},
    {"integration.anchor.two_point.kistler", "takeoff_velocity", "accepted", "high", "genuine", "default_and_hide", 0, 1, 0, 2, false, "protocol", false},
    {"integration.anchor.per_jump_midflight.kistler", "takeoff_velocity", "legacy", "high", "vendor_or_legacy", "surface_on_demand", 1, 1, 1, 2, false, "source", false},
    // methods/jump-height.toml
    {"jumpheight.frame", "jump_height.undeclared", "recommended", "high", "single_position", "force_a_decision", 1, 2, 1, 0, false, "", true},
    {"jumpheight.takeoff.flight_time", "jump_height.takeoff_frame", "accepted", "high", "genuine", "surface_on_demand", 1, 3, 2, 7, false, "", true},
    {"jumpheight.takeoff.impulse_momentum", "jump_height.takeoff_frame", "recommended", "high", "genuine", "default_and_hide", 0, 3, 1, 7, false, "", true},
    {"jumpheight.takeoff.peak_velocity.mirtel2018", "jump_height.takeoff_frame", "legacy", "high", "vendor_or_legacy", "default_and_hide", 0, 1, 1, 1, false, "", true},
    {"jumpheight.takeoff.work_energy", "jump_height.takeoff_frame", "accepted", "high", "single_position", "default_and_hide", 0, 2, 1, 1, false, "", true},
    {"jumpheight.standing.double_integration", "jump_height.standing_frame", "recommended", "high", "genuine", "surface_on_demand", 0, 2, 1, 2, false, "", true},
    {"jumpheight.standing.tov_plus_displacement", "jump_height.standing_frame", "recommended", "high", "genuine", "surface_on_demand", 0, 3, 1, 2, false, "", true},
    {"jumpheight.standing.tov_plus_displacement.from_markers", "jump_height.standing_frame", "accepted", "high", "genuine", "surface_on_demand", 0, 1, 0, 1, false, "equipment", false},
    {"jumpheight.standing.flight_time_anthropometric_correction.pelsk2020", "jump_height.standing_frame", "accepted", "high", "single_position", "surface_on_demand", 6, 2, 1, 1, false, "", true},
    {"jumpheight.standing.jump_and_reach", "jump_height.standing_frame", "legacy", "high", "vendor_or_legacy", "force_a_decision", 1, 1, 1, 1, false, "equipment", false},
    {"jumpheight.motion_capture", "jump_height.undeclared", "accepted", "medium", "single_position", "never_a_user_choice", 1, 2, 0, 1, false, "equipment", false},
    {"jumpheight.encoder_flight_displacement", "jump_height.takeoff_frame", "accepted", "high", "genuine", "default_and_hide", 0, 1, 1, 2, false, "equipment", false},
    {"jumpheight.takeoff_velocity.resultant.amti", "jump_height.takeoff_frame", "legacy", "medium", "vendor_or_legacy", "surface_on_demand", 0, 1, 1, 1, false, "equipment", false},
    {"jumpheight.flight_phase_displacement.vald_impdis", "jump_height.undeclared", "legacy", "high", "vendor_or_legacy", "surface_on_demand", 0, 1, 1, 1, false, "", true},
    {"jumpheight.min_of_ft_and_tov.labanalysis", "jump_height.undeclared", "deprecated", "high", "vendor_or_legacy", "refuse", 0, 1, 1, 2, false, "", true},
    {"jumpheight.flight_time.vendor_padded", "jump_height.landing_frame", "deprecated", "medium", "vendor_or_legacy", "refuse", 0, 1, 1, 1, false, "source", false},
    {"jumpheight.flight_time.optical_offset", "jump_height.landing_frame", "legacy", "medium", "vendor_or_legacy", "default_and_hide", 1, 1, 1, 1, false, "equipment", false},
    {"jumpheight.dj.two_plate_touchdown_velocity", "jump_height.takeoff_frame", "accepted", "medium", "genuine", "surface_on_demand", 0, 2, 1, 2, false, "both", false},
    {"jumpheight.dj.box_height_as_drop_height", "jump_height.takeoff_frame", "deprecated", "high", "vendor_or_legacy", "force_a_decision", 1, 2, 1, 2, false, "protocol", true},
    {"jumpheight.dj.dovrin_correction_factor", "jump_height.takeoff_frame", "accepted", "medium", "genuine", "surface_on_demand", 0, 1, 1, 2, false, "protocol", true},
    {"jumpheight.flight_time.ankle_angle_corrected", "jump_height.takeoff_frame", "accepted", "high", "single_position", "force_a_decision", 7, 3, 1, 1, false, "equipment", true},
    {"jumpheight.dropjump.impact_velocity_differencing", "jump_height.takeoff_frame", "accepted", "medium", "genuine", "surface_on_demand", 0, 2, 1, 1, false, "equipment", false},
    {"time_to_takeoff.onset_to_takeoff", "time_to_takeoff", "accepted", "high", "single_position", "default_and_hide", 0, 0, 0, 0, false, "", true},
    {"flight_time.takeoff_to_touchdown", "flight_time", "accepted", "high", "single_position", "default_and_hide", 0, 0, 0, 0, false, "", true},
    // methods/loaded-lift-fv.toml
    {"optimal_load.mdo_bodyweight", "optimal_load", "accepted", "high", "genuine", "surface_on_demand", 0, 2, 1, 2, false, "both", false},
    {"fv.dremola_simple.2008", "force_velocity_profile", "accepted", "medium", "genuine", "surface_on_demand", 1, 2, 1, 1, false, "both", false},
    {"fv.model.linear", "force_velocity_profile", "accepted", "high", "genuine", "surface_on_demand", 0, 2, 0, 2, false, "both", false},
    {"fv.model.hyperbolic_and_double_hyperbolic", "force_velocity_profile", "accepted", "medium", "genuine", "surface_on_demand", 1, 1, 0, 1, false, "both", false},
    {"fv.imbalance.dremola2012", "force_velocity_profile", "contested", "medium", "single_position", "force_a_decision", 2, 4, 1, 2, false, "both", false},
    {"fv.acquisition.multi_point", "force_velocity_profile", "recommended", "high", "genuine", "force_a_decision", 2, 1, 1, 4, false, "both", false},
    {"fv.acquisition.two_point", "force_velocity_profile", "accepted", "high", "genuine", "force_a_decision", 1, 2, 0, 2, false, "both", false},
    {"fv.acquisition.bwjump_plus_imvc", "force_velocity_profile", "deprecated", "medium", "vendor_or_legacy", "refuse", 0, 1, 0, 2, false, "protocol", false},
    {"fv.regression_form", "force_velocity_profile", "accepted", "medium", "single_position", "surface_on_demand", 1, 1, 1, 1, false, "both", false},
    {"sjl100.linear_load_velocity_extrapolation.chronojump", "force_velocity_profile", "legacy", "high", "vendor_or_legacy", "force_a_decision", 0, 1, 1, 1, false, "both", false},
    {"vbt.minimal_velocity_threshold_1rm", "one_repetition_maximum", "accepted", "low", "single_position", "surface_on_demand", 2, 3, 0, 1, false, "both", false},
    {"vbt.load_at_zero_velocity_1rm", "one_repetition_maximum", "accepted", "high", "genuine", "surface_on_demand", 2, 1, 1, 1, false, "both", false},
    {"fv.point_reduction", "force_velocity_profile", "accepted", "high", "single_position", "force_a_decision", 1, 1, 1, 1, false, "both", false},
    {"optimal_load.exercise_specific", "optimal_load", "contested", "medium", "genuine", "force_a_decision", 1, 1, 1, 2, false, "both", false},
    // methods/multivariate.toml
    {"analysis.movement_strategy_clustering.vostane2022", "movement_strategy_cluster", "accepted", "high", "genuine", "never_a_user_choice", 1, 1, 1, 1, false, "undetermined", false},
    {"analysis.jump_strategy_waveform_clustering.ilvarsk2020", "movement_strategy_cluster", "accepted", "medium", "genuine", "surface_on_demand", 1, 1, 0, 1, false, "", false},
    // methods/normalisation.toml
    {"norm.absolute", "normalisation_basis", "recommended", "high", "single_position", "default_and_show", 0, 1, 0, 0, false, "", true},
    {"norm.ratio_bodymass", "normalisation_basis", "accepted", "high", "genuine", "surface_on_demand", 0, 1, 1, 1, false, "", true},
    {"norm.allometric", "normalisation_basis", "accepted", "high", "genuine", "surface_on_demand", 2, 2, 0, 1, false, "", true},
    {"norm.pct_peak_force", "normalisation_basis", "accepted", "medium", "single_position", "surface_on_demand", 1, 1, 0, 1, false, "", true},
    {"norm.pct_mvc", "normalisation_basis", "accepted", "high", "single_position", "surface_on_demand", 0, 1, 0, 0, false, "protocol", false},
    {"norm.voluntary_evoked_octet", "normalisation_basis", "accepted", "high", "single_position", "never_a_user_choice", 0, 1, 0, 0, false, "equipment", false},
    {"norm.dimensionless_quillet", "normalisation_basis", "accepted", "low", "single_position", "surface_on_demand", 1, 2, 0, 0, false, "", true},
    // methods/onset.toml
    {"onset.manual_visual.zobrelt2010", "movement_onset", "recommended", "high", "genuine", "surface_on_demand", 0, 2, 1, 1, false, "", false},
    {"onset.manual_visual.continuous_decrease.ravolke2023", "movement_onset", "accepted", "high", "genuine", "surface_on_demand", 0, 1, 0, 1, false, "", false},
    {"onset.threshold.absolute_force", "movement_onset", "legacy", "high", "vendor_or_legacy", "surface_on_demand", 1, 3, 2, 4, false, "", true},
    {"onset.threshold.relative_to_system_weight", "movement_onset", "accepted", "medium", "genuine", "surface_on_demand", 1, 4, 2, 3, false, "", true},
    {"onset.threshold.noise_relative", "movement_onset", "accepted", "high", "genuine", "default_and_hide", 5, 4, 3, 12, true, "", true},
    {"onset.threshold.max_composite", "movement_onset", "accepted", "medium", "genuine", "surface_on_demand", 0, 2, 0, 3, false, "", false},
    {"onset.first_derivative.lowpass_then_differentiate", "movement_onset", "accepted", "medium", "genuine", "force_a_decision", 1, 1, 1, 2, false, "", false},
    {"onset.combined_first_second_derivative.senvar2018", "movement_onset", "accepted", "low", "genuine", "surface_on_demand", 0, 2, 1, 1, false, "", false},
    {"onset.yank_inflection.uldrenk2020", "movement_onset", "accepted", "high", "genuine", "surface_on_demand", 2, 1, 1, 1, false, "", false},
    {"onset.reverse_scan", "movement_onset", "accepted", "low", "genuine", "default_and_hide", 2, 1, 0, 2, false, "", false},
    {"onset.changepoint_statistical", "movement_onset", "accepted", "low", "genuine", "default_and_hide", 2, 2, 0, 1, false, "", false},
    {"onset.model_fit_error_minimisation.chronojump", "movement_onset", "legacy", "high", "vendor_or_legacy", "force_a_decision", 0, 1, 0, 1, false, "protocol", false},
    {"onset.op.backward_offset_fixed", "movement_onset", "accepted", "high", "genuine", "surface_on_demand", 1, 3, 1, 1, true, "", false},
    {"onset.op.backtrack_to_tolerance", "movement_onset", "recommended", "high", "genuine", "default_and_hide", 3, 4, 1, 2, false, "", false},
    {"onset.op.persistence", "movement_onset", "recommended", "high", "genuine", "default_and_hide", 1, 3, 1, 1, true, "", false},
    {"onset.op.crossing_selection", "movement_onset", "accepted", "high", "genuine", "default_and_hide", 1, 3, 1, 2, false, "", false},
    {"onset.op.search_floor", "movement_onset", "deprecated", "medium", "vendor_or_legacy", "force_a_decision", 1, 3, 1, 2, false, "", false},
    {"onset.op.search_floor_at_weighing_epoch_end", "movement_onset", "contested", "medium", "genuine", "default_and_show", 1, 2, 0, 1, false, "", false},
    {"onset.op.search_upper_bound", "movement_onset", "recommended", "high", "single_position", "default_and_hide", 1, 2, 0, 0, false, "", false},
    {"onset.op.direction", "movement_onset", "accepted", "high", "single_position", "never_a_user_choice", 1, 3, 1, 0, false, "", false},
    {"onset.threshold.adaptive_trailing_window", "movement_onset", "accepted", "medium", "genuine", "surface_on_demand", 3, 2, 0, 2, false, "", true},
    // methods/phase.toml
    {"phase.braking_start.zero_net_force", "braking_phase_start", "recommended", "high", "single_position", "default_and_hide", 1, 3, 1, 1, false, "", true},
    {"phase.braking_start.min_force", "braking_phase_start", "legacy", "high", "vendor_or_legacy", "force_a_decision", 0, 2, 1, 1, false, "", true},
    {"phase.model.unweighting_single.dovrin2018", "phase_model", "recommended", "high", "genuine", "force_a_decision", 0, 1, 1, 2, false, "", true},
    {"phase.model.unloading_yielding_split.quorval2020", "phase_model", "accepted", "medium", "genuine", "force_a_decision", 1, 2, 0, 1, false, "", true},
    {"phase.propulsion_start.zero_velocity", "propulsion_phase_start", "recommended", "high", "genuine", "default_and_hide", 0, 2, 0, 4, false, "", true},
    {"phase.propulsion_start.velocity_threshold", "propulsion_phase_start", "accepted", "high", "genuine", "surface_on_demand", 1, 2, 0, 1, false, "", true},
    {"phase.propulsion_start.peak_grf", "propulsion_phase_start", "deprecated", "medium", "vendor_or_legacy", "never_a_user_choice", 0, 1, 1, 1, false, "", true},
    {"phase.propulsive.accel_above_neg_g", "propulsion_phase_start", "accepted", "medium", "single_position", "force_a_decision", 0, 2, 1, 2, false, "", true},
    {"phase.lift.end.peak_displacement.brisov2012_PD", "lifting_phase_end", "legacy", "high", "vendor_or_legacy", "force_a_decision", 0, 1, 1, 1, false, "", true},
    {"phase.lift.end.net_force_zero", "lifting_phase_end", "accepted", "high", "single_position", "default_and_hide", 1, 4, 1, 3, false, "", true},
    {"phase.lift.end.absolute_force_zero.yandel2008", "lifting_phase_end", "deprecated", "medium", "vendor_or_legacy", "default_and_hide", 0, 2, 1, 1, false, "", true},
    {"phase.lift.start.velocity_zero_crossing", "lifting_phase_start", "accepted", "high", "single_position", "default_and_hide", 0, 2, 0, 0, false, "", true},
    {"phase.lift.start.visual_inspection.dead_start", "lifting_phase_start", "legacy", "high", "vendor_or_legacy", "force_a_decision", 0, 1, 0, 0, false, "", true},
    {"phase.propulsion_subdivision.by_time", "propulsion_subdivision", "accepted", "high", "genuine", "default_and_hide", 1, 2, 0, 1, false, "", true},
    {"phase.propulsion_subdivision.by_force_crossing", "propulsion_subdivision", "accepted", "high", "genuine", "default_and_hide", 0, 1, 0, 1, false, "", true},
    {"phase.landing_subdivision.impact_stabilising", "landing_subdivision", "accepted", "high", "single_position", "default_and_hide", 0, 1, 0, 0, false, "", true},
    {"phase.landing_end.zero_com_velocity", "landing_phase_end", "recommended", "high", "genuine", "default_and_hide", 0, 2, 0, 1, false, "", true},
    {"phase.landing_end.peak_knee_flexion", "landing_phase_end", "accepted", "high", "genuine", "surface_on_demand", 0, 1, 0, 1, false, "equipment", false},
    {"phase.model.squat_jump_distinct", "phase_model", "recommended", "high", "single_position", "force_a_decision", 0, 1, 1, 0, false, "", true},
    {"event.onset.split_joint_vs_com.uldrenk2020", "movement_onset", "recommended", "high", "single_position", "default_and_hide", 0, 1, 1, 0, false, "equipment", false},
    {"vocab.downward_upward", "phase_model", "accepted", "high", "single_position", "surface_on_demand", 0, 2, 0, 0, false, "", true},
    {"phase.anchor.time_epochs.vantrebel", "phase_model", "accepted", "medium", "genuine", "surface_on_demand", 1, 2, 0, 1, false, "", true},
    {"phase.snatch_clean.six_phase_kinematic", "phase_model", "accepted", "high", "single_position", "surface_on_demand", 1, 2, 0, 0, false, "equipment", false},
    {"sticking.region.velocity_minimum", "sticking_region", "accepted", "medium", "genuine", "surface_on_demand", 0, 2, 1, 1, false, "", true},
    {"sticking.point.failure_location.wendral2016", "sticking_region", "accepted", "medium", "genuine", "refuse", 0, 1, 0, 1, false, "protocol", false},
    {"window_end.fixed_duration.isometric", "analysis_window", "recommended", "high", "genuine", "surface_on_demand", 1, 1, 1, 3, false, "", true},
    {"window_end.force_dropoff_from_running_max", "analysis_window", "accepted", "high", "genuine", "surface_on_demand", 2, 1, 0, 3, false, "", true},
    {"phase.window.positive_impulse.net_force_positive", "analysis_window", "accepted", "high", "single_position", "surface_on_demand", 0, 2, 1, 3, false, "", true},
    {"phase.propulsion_end.peak_com_velocity", "propulsion_phase_end", "accepted", "medium", "genuine", "surface_on_demand", 1, 1, 1, 1, false, "", true},
    {"phase.propulsion_end.takeoff", "propulsion_phase_end", "accepted", "high", "genuine", "surface_on_demand", 0, 1, 0, 1, false, "", true},
    {"window_end.takeoff.detected", "analysis_window", "accepted", "medium", "single_position", "default_and_show", 0, 0, 0, 4, false, "", true},
    {"window.stated.by_caller", "analysis_window", "accepted", "high", "genuine", "surface_on_demand", 2, 1, 0, 5, false, "", true},
    {"window.from_named_phase", "analysis_window", "accepted", "high", "genuine", "surface_on_demand", 1, 1, 0, 3, false, "", true},
    // methods/power-work.toml
    {"power.instantaneous.force_x_velocity", "mechanical_power", "accepted", "high", "single_position", "default_and_hide", 2, 2, 1, 3, false, "", true},
    {"power.peak.instantaneous", "mechanical_power.peak", "accepted", "high", "single_position", "force_a_decision", 1, 1, 1, 1, false, "", true},
    {"power.mean.phase", "mechanical_power.mean", "accepted", "high", "single_position", "surface_on_demand", 1, 1, 1, 0, false, "", true},
    {"power.lpt_double_differentiation", "mechanical_power", "legacy", "medium", "vendor_or_legacy", "default_and_hide", 2, 2, 0, 1, false, "equipment", false},
    {"power.combined_method", "mechanical_power", "deprecated", "medium", "vendor_or_legacy", "refuse", 0, 1, 1, 2, false, "both", false},
    {"power.barbell_displacement_only", "mechanical_power", "deprecated", "medium", "vendor_or_legacy", "refuse", 0, 1, 1, 2, false, "both", false},
    {"power.phase_energy.pestovik1993", "mechanical_power.mean", "accepted", "medium", "single_position", "surface_on_demand", 0, 2, 1, 0, false, "both", false},
    {"work.integral_power_dt", "mechanical_work", "accepted", "high", "single_position", "default_and_hide", 1, 2, 0, 2, false, "", true},
    {"work.integral_force_ds", "mechanical_work", "accepted", "high", "single_position", "default_and_hide", 1, 1, 0, 2, false, "", true},
    {"work.single_force_displacement_product", "mechanical_work", "deprecated", "high", "vendor_or_legacy", "surface_on_demand", 1, 1, 1, 2, false, "", true},
    {"power.peak_from_height.durnap", "mechanical_power.peak", "legacy", "high", "vendor_or_legacy", "surface_on_demand", 0, 1, 1, 1, false, "", true},
    {"power.peak_from_height.regression", "mechanical_power.peak", "accepted", "high", "single_position", "force_a_decision", 1, 1, 0, 1, false, "", true},
    {"power.dropjump_energy_quotient.ketrimo", "mechanical_power.mean", "accepted", "high", "single_position", "force_a_decision", 0, 1, 1, 1, false, "protocol", false},
    {"power.dropjump_yemsara_ratio", "mechanical_power.mean", "deprecated", "low", "vendor_or_legacy", "refuse", 0, 1, 0, 1, false, "source", false},
    {"power.repeated_jump.yemsara1983", "mechanical_power.mean", "accepted", "medium", "single_position", "default_and_hide", 1, 1, 0, 0, false, "protocol", false},
    {"declaration.computed_on_object", "mechanical_object", "accepted", "high", "single_position", "force_a_decision", 1, 2, 1, 0, false, "both", true},
    {"normalise.denominator", "normalisation_basis", "accepted", "high", "single_position", "surface_on_demand", 1, 2, 0, 0, false, "", true},
    {"power.flywheel_isoinertial", "mechanical_power", "accepted", "medium", "single_position", "never_a_user_choice", 0, 1, 0, 0, false, "equipment", false},
    {"power.upper_body_ballistic.end_of_concentric.yandel2010", "propulsion_phase_end", "accepted", "low", "single_position", "surface_on_demand", 0, 1, 0, 0, false, "both", false},
    // methods/reactive-strength.toml
    {"rsi.jh_over_gct.corlesk1995", "reactive_strength_index", "accepted", "medium", "genuine", "default_and_hide", 0, 2, 1, 4, false, "protocol", false},
    {"rsi.ft_over_gct.rsr.dunvreth2018", "reactive_strength_ratio", "accepted", "medium", "single_position", "surface_on_demand", 0, 1, 0, 2, false, "protocol", false},
    {"rsimod.jh_tov_over_ttt", "reactive_strength_index", "accepted", "high", "genuine", "force_a_decision", 0, 2, 1, 2, false, "", true},
    {"rsimod.jh_ft_over_ttt", "reactive_strength_index", "accepted", "high", "genuine", "force_a_decision", 0, 1, 1, 2, false, "", true},
    {"ratio.ft_over_ttt.cmj", "reactive_strength_ratio", "accepted", "high", "single_position", "surface_on_demand", 1, 1, 1, 2, false, "", true},
    {"eur.cmj_over_sj", "eccentric_utilisation_ratio", "legacy", "medium", "vendor_or_legacy", "surface_on_demand", 1, 2, 1, 1, false, "protocol", false},
    {"battery_index.normalise_by_best.chronojump", "eccentric_utilisation_ratio", "legacy", "high", "vendor_or_legacy", "force_a_decision", 0, 1, 0, 1, false, "protocol", false},
    {"dri.dynamic_rebound_index.chronojump", "reactive_strength_ratio", "legacy", "low", "vendor_or_legacy", "surface_on_demand", 0, 1, 0, 0, false, "protocol", false},
    {"index.rpem.umbresta", "reactive_strength_index.rpem", "accepted", "medium", "single_position", "surface_on_demand", 1, 1, 0, 0, false, "", true},
    {"stiffness.sine_wave_flight_contact.asketol2005", "lower_limb_stiffness", "accepted", "high", "single_position", "surface_on_demand", 0, 2, 1, 0, false, "protocol", false},
    {"sparta.load_explode_drive", "movement_signature_score", "legacy", "low", "vendor_or_legacy", "refuse", 0, 1, 0, 0, false, "source", false},
    {"tts.band_and_dwell.morvath", "time_to_stabilisation", "legacy", "high", "vendor_or_legacy", "surface_on_demand", 2, 1, 1, 0, false, "", true},
    {"tts.family.other_published", "time_to_stabilisation", "accepted", "low", "single_position", "surface_on_demand", 0, 1, 0, 0, false, "undetermined", false},
    {"landing.energy_absorption.joint_sum", "joint_energy_absorption", "accepted", "high", "single_position", "surface_on_demand", 2, 1, 1, 1, false, "equipment", false},
    {"strength.dynamic_strength_index", "dynamic_strength_index", "accepted", "medium", "single_position", "surface_on_demand", 3, 1, 1, 0, false, "both", false},
    // methods/sprint-start.toml
    {"falsestart.kinematic_loss_of_contact", "false_start", "recommended", "high", "single_position", "force_a_decision", 1, 2, 1, 1, false, "both", false},
    {"falsestart.kinetic_vendor_threshold", "false_start", "legacy", "high", "vendor_or_legacy", "never_a_user_choice", 1, 1, 1, 1, false, "source", false},
    {"sprintstart.performance.block_velocity", "sprint_start_performance", "legacy", "high", "vendor_or_legacy", "default_and_hide", 0, 1, 1, 1, false, "both", false},
    {"sprintstart.performance.normalised_avg_horizontal_external_power", "sprint_start_performance", "accepted", "low", "single_position", "surface_on_demand", 0, 2, 0, 1, false, "source", false},
    {"sprint.mono_exponential_velocity_model", "sprint_velocity_model", "accepted", "high", "single_position", "surface_on_demand", 0, 1, 1, 1, false, "both", false},
    {"sprint.fv_analytic_endpoints_vs_ols", "force_velocity_profile", "accepted", "high", "single_position", "surface_on_demand", 2, 1, 1, 1, false, "both", false},
    {"cod.deficit", "change_of_direction_deficit", "accepted", "low", "single_position", "surface_on_demand", 0, 1, 1, 0, false, "both", false},
    // methods/takeoff.toml
    {"takeoff.threshold.absolute_force", "takeoff", "accepted", "high", "genuine", "default_and_hide", 2, 3, 1, 8, false, "", true},
    {"takeoff.threshold.percent_bodyweight", "takeoff", "accepted", "medium", "genuine", "default_and_hide", 2, 3, 0, 3, false, "", false},
    {"takeoff.threshold.flight_noise_k_sd", "takeoff", "recommended", "high", "genuine", "default_and_hide", 3, 4, 1, 4, false, "", true},
    {"takeoff.threshold.peak_residual_force", "takeoff", "accepted", "high", "genuine", "default_and_hide", 1, 1, 1, 1, false, "", false},
    {"takeoff.system_weight_decrease.ravolke2024", "takeoff", "accepted", "low", "genuine", "default_and_hide", 0, 1, 0, 3, false, "", false},
    {"takeoff.zero_force_nearest_peak_velocity.chronojump", "takeoff", "accepted", "high", "genuine", "default_and_hide", 0, 1, 0, 1, false, "equipment", false},
    {"flight_window.bounding_rule", "baseline_noise_scale", "accepted", "high", "single_position", "default_and_hide", 2, 1, 1, 0, false, "", false},
    {"takeoff.threshold.descending_crossing", "takeoff", "accepted", "medium", "genuine", "default_and_hide", 2, 2, 0, 1, false, "", true},
    {"takeoff.op.crossing_selection", "takeoff", "accepted", "high", "genuine", "default_and_show", 1, 0, 0, 1, false, "", false},
    {"takeoff.op.short_run_handling", "takeoff", "accepted", "medium", "genuine", "default_and_hide", 1, 1, 0, 1, false, "", false},
    {"takeoff.op.residual_comparison", "takeoff", "accepted", "high", "vendor_or_legacy", "default_and_hide", 1, 1, 0, 0, false, "", false},
    {"takeoff.op.search_floor_at_weighing_epoch_end", "takeoff", "contested", "medium", "genuine", "default_and_show", 1, 2, 0, 1, true, "", false},
    {"takeoff.op.hysteresis", "takeoff", "accepted", "high", "single_position", "default_and_hide", 2, 1, 0, 1, false, "", false},
    {"takeoff.op.search_floor_at_trial_start", "takeoff", "accepted", "high", "genuine", "default_and_show", 1, 1, 0, 1, true, "", false},
    {"landing.threshold.tied_to_takeoff", "landing", "accepted", "medium", "genuine", "default_and_hide", 0, 1, 0, 1, false, "", true},
    {"landing.threshold.absolute_force", "landing", "accepted", "medium", "genuine", "surface_on_demand", 2, 1, 0, 1, false, "", true},
    {"takeoff.threshold.landing_shape", "takeoff", "accepted", "medium", "genuine", "surface_on_demand", 8, 1, 0, 1, false, "", true},
    // methods/trial-validity.toml
    {"trial.aggregation", "aggregated_value", "accepted", "high", "single_position", "surface_on_demand", 3, 2, 1, 0, false, "", false},
    {"trial.gate.between_trial_agreement.jorvanel2009", "trial_validity", "accepted", "medium", "single_position", "default_and_hide", 1, 1, 1, 0, false, "", false},
    {"trial.gate.pretension_ceiling", "trial_validity", "accepted", "high", "single_position", "surface_on_demand", 3, 2, 0, 1, false, "", true},
    {"qc.countermovement_contamination.mirtel2020", "trial_validity", "recommended", "medium", "single_position", "default_and_show", 2, 3, 1, 0, false, "protocol", true},
    {"qc.transient_peak_count.ganwick2023", "trial_validity", "recommended", "medium", "single_position", "force_a_decision", 1, 1, 1, 0, false, "", true},
    {"qc.flight_time_acceptance_window", "trial_validity", "accepted", "high", "single_position", "force_a_decision", 4, 3, 0, 0, false, "", true},
    {"qc.jump_type_autodetection.torvik", "jump_type", "accepted", "high", "genuine", "default_and_show", 1, 1, 1, 1, false, "", true},
    {"qc.jump_type_autodetection.mass_scaled", "jump_type", "contested", "medium", "genuine", "default_and_show", 3, 3, 1, 1, false, "", true},
    {"qc.minimum_effort_threshold", "trial_validity", "accepted", "medium", "single_position", "surface_on_demand", 1, 1, 0, 0, false, "protocol", false},
    {"aggregation.peak_of_average_vs_average_of_peaks", "aggregated_value", "accepted", "low", "single_position", "force_a_decision", 2, 1, 1, 0, false, "", false},
    // methods/waveform.toml
    {"waveform.spm1d.plimtor", "waveform_inference", "accepted", "medium", "genuine", "surface_on_demand", 0, 2, 0, 2, false, "protocol", false},
    {"waveform.snpm.permutation", "waveform_inference", "accepted", "low", "single_position", "default_and_hide", 0, 1, 0, 1, false, "protocol", false},
    {"waveform.fda_fpca.kavrinto", "waveform_inference", "accepted", "medium", "genuine", "surface_on_demand", 1, 2, 0, 2, false, "protocol", false},
    {"waveform.acp.elmsvad2014", "waveform_inference", "accepted", "low", "genuine", "surface_on_demand", 2, 1, 0, 1, false, "protocol", false},
    {"waveform.pca_time_stratified_discrete.tadro2019", "waveform_inference", "accepted", "medium", "single_position", "surface_on_demand", 0, 1, 0, 0, false, "protocol", false},
    {"timenorm.none.landmark_aligned", "time_treatment", "recommended", "high", "genuine", "force_a_decision", 1, 1, 1, 2, false, "protocol", false},
    {"timenorm.linear_length", "time_treatment", "accepted", "high", "genuine", "force_a_decision", 0, 2, 1, 3, false, "protocol", false},
    {"timenorm.piecewise_per_phase", "time_treatment", "accepted", "medium", "single_position", "refuse", 0, 1, 1, 0, false, "protocol", false},
    {"timenorm.bspline_basis.elmsvad", "time_treatment", "accepted", "low", "genuine", "surface_on_demand", 0, 1, 0, 1, false, "protocol", false},
    {"registration.landmark", "time_treatment", "accepted", "medium", "genuine", "surface_on_demand", 1, 2, 0, 3, false, "protocol", false},
    {"registration.continuous_dtw", "time_treatment", "accepted", "low", "genuine", "surface_on_demand", 0, 2, 0, 1, false, "protocol", false},
};

// One row per parameter, in the order method_sources() lists files, entries within each file, and
// parameters within each entry. Methods with zero in the parameters column of catalogue_rows have
// no rows here, and a method with N has N consecutive rows.
const ParameterRow parameter_rows[] = {
    // methods/acquisition.toml
    {"filter.none", "passband_edge", "enumeration", "-", "-", "-", "none"},
    {"filter.butterworth.dual_pass_zerolag", "order", "poles", "yes", "2.0", "2.0, 4.0", "-"},
    {"filter.butterworth.dual_pass_zerolag", "cutoff_hz", "hertz", "yes", "50.0", "5.0, 6.0, 10.0, 27.0, 50.0, 100.0, 130.0, 580.0, 2290.0", "-"},
    {"filter.butterworth.single_pass", "cutoff_hz", "hertz", "-", "-", "5.0, 6.0, 14.0, 27.0, 130.0, 580.0, 2290.0", "-"},
    {"filter.moving_average.boxcar", "width_seconds", "seconds", "-", "-", "0.01, 0.1", "-"},
    {"filter.savitzky_golay", "window_seconds", "seconds", "-", "-", "0.02, 0.2", "-"},
    {"filter.savitzky_golay", "order", "polynomial_order", "-", "-", "2.0, 3.0", "-"},
    {"cutoff.fixed_convention", "cutoff_hz", "hertz", "yes", "50.0", "3.0, 4.0, 5.0, 6.0, 15.0, 30.0, 50.0, 100.0", "-"},
    {"cutoff.residual_analysis.galbrek", "noise_dominated_from_hz", "hertz", "yes", "-", "-", "-"},
    {"cutoff.percent_signal_power.quorval2022", "retained_power_fraction", "fraction", "yes", "0.99", "0.99", "-"},
    {"drift.aerial_phase_spline.brumesk2019", "spline_order", "polynomial_order", "yes", "3.0", "3.0", "-"},
    {"calibration.plate_transfer_model", "model_form", "enumeration", "-", "-", "-", "wide_range_in_situ, per_cell_offset_and_gain, legacy_polynomial_on_sum"},
    {"conditioning.tared_plate_reconstruction", "declared_mass_kg", "kilograms", "yes", "-", "-", "-"},
    {"conditioning.tared_plate_reconstruction", "tare_detection_ceiling_newtons", "newtons", "yes", "20.0", "-", "-"},
    {"contact_event.mat_switch_or_optical_beam", "debounce_ms", "milliseconds", "yes", "50.0", "10.0, 50.0", "-"},
    {"force.resultant_supported_bodyweight_component.chronojump", "pct_bodyweight", "percent", "-", "-", "-", "-"},
    {"force.resultant_supported_bodyweight_component.chronojump", "angle_degrees", "degrees", "-", "-", "-", "-"},
    // methods/agreement-reliability.toml
    {"agreement.orsiv_hadekel_loa", "unit_of_analysis", "enumeration", "yes", "-", "none", "-"},
    {"agreement.orsiv_hadekel_loa", "dispersion", "enumeration", "yes", "-", "none", "-"},
    {"reliability.icc_absolute_agreement", "model", "enumeration", "yes", "-", "-", "-"},
    {"reliability.icc_absolute_agreement", "unit", "enumeration", "yes", "-", "-", "-"},
    {"reliability.cv_sd_over_mean_of_trials", "dispersion", "enumeration", "yes", "-", "-", "-"},
    {"reliability.sem_mdc", "sem_route", "enumeration", "yes", "-", "-", "-"},
    {"reliability.swc_0.2sd", "multiplier", "dimensionless", "yes", "0.2", "0.2, 0.5, 0.6", "-"},
    {"reliability.interval_declaration", "interval", "enumeration", "yes", "-", "-", "within_session, between_session, between_day"},
    // methods/asymmetry.toml
    {"asymmetry.norm_diff_over_total", "scaling", "enumeration", "yes", "-", "-", "-"},
    {"asymmetry.norm_diff_over_total", "window", "enumeration", "yes", "-", "-", "-"},
    {"asymmetry.norm_diff_over_total", "underlying_metric", "enumeration", "yes", "-", "-", "-"},
    {"asymmetry.pct_diff_over_larger.quendor", "window", "enumeration", "yes", "-", "-", "-"},
    {"asymmetry.pct_diff_over_larger.quendor", "underlying_metric", "enumeration", "yes", "-", "-", "-"},
    {"asymmetry.symmetry_angle.palvrik2008", "window", "enumeration", "yes", "-", "-", "-"},
    {"asymmetry.limb_symmetry_ratio.clinical", "polarity", "enumeration", "yes", "-", "-", "-"},
    {"asymmetry.limb_symmetry_ratio.clinical", "window", "enumeration", "yes", "-", "-", "-"},
    {"asymmetry.direction_operator", "setting", "enumeration", "yes", "-", "-", "-"},
    {"asymmetry.direction_operator", "window", "enumeration", "yes", "-", "-", "-"},
    {"asymmetry.bilateral_index", "form", "enumeration", "yes", "-", "-", "-"},
    {"asymmetry.bilateral_index", "window", "enumeration", "yes", "-", "-", "-"},
    {"asymmetry.variability_test.quendor2019", "window", "enumeration", "yes", "-", "-", "-"},
    // methods/baseline.toml
    {"bwepoch.fixed_window", "duration", "seconds", "yes", "1.0", "0.1, 0.25, 0.4, 0.5, 1.0, 2.0", "-"},
    {"bwepoch.fixed_window", "window_anchor", "enumeration", "-", "-", "-", "trial_start, stated_index, pre_signal"},
    {"bwepoch.fixed_window", "centre", "enumeration", "yes", "key mean", "-", "mean, median"},
    {"bwepoch.fixed_window", "dispersion", "enumeration", "yes", "key sample", "-", "population, sample"},
    {"bwepoch.adaptive_lowest_variance", "window_seconds", "seconds", "yes", "1.0", "0.2, 0.5, 1.0, 2.0", "-"},
    {"bwepoch.adaptive_lowest_variance", "variance_floor_pct_bodyweight", "percent", "-", "-", "0.5", "-"},
    {"bwepoch.adaptive_lowest_variance", "reject_at_or_below_fraction_of_weight", "fraction", "yes", "0.025", "-", "-"},
    {"bwepoch.adaptive_lowest_variance", "rejected_window_count", "count", "no", "-", "none", "-"},
    {"bwepoch.adaptive_lowest_variance", "compared_window_count", "count", "no", "-", "none", "-"},
    {"bwepoch.adaptive_lowest_variance", "accumulation", "enumeration", "yes", "key two_pass", "-", "two_pass, cumulative_sum_of_squares"},
    {"bwepoch.adaptive_lowest_variance", "dispersion", "enumeration", "yes", "key sample", "-", "population, sample"},
    {"bwepoch.adaptive_lowest_variance", "centre", "enumeration", "yes", "key mean", "-", "mean, median"},
    {"bwepoch.quality_gated_retry.inertiax", "sd_ceiling_n", "newtons", "yes", "10.0", "10.0", "-"},
    {"bwepoch.quality_gated_retry.inertiax", "mean_floor_n", "newtons", "yes", "50.0", "50.0", "-"},
    {"bwepoch.quality_gated_retry.inertiax", "max_attempts", "count", "yes", "5.0", "5.0", "-"},
    {"bwepoch.separate_weighing_trial", "sequence_duration_seconds", "seconds", "yes", "3.0", "3.0", "-"},
    {"bwepoch.separate_weighing_trial", "acceptance_deviation_pct", "percent", "yes", "10.0", "10.0", "-"},
    {"bwepoch.inherited_from_other_trials", "source_of_mass", "enumeration", "-", "-", "-", "-"},
    {"bwepoch.manual_placement", "span_seconds", "seconds", "-", "-", "1.0, 2.0", "-"},
    {"bwepoch.manual_placement", "window_anchor", "enumeration", "-", "-", "-", "trial_start, stated_index"},
    {"bwepoch.manual_placement", "centre", "enumeration", "yes", "key mean", "-", "mean, median"},
    {"bwepoch.manual_placement", "dispersion", "enumeration", "yes", "key sample", "-", "population, sample"},
    {"bwepoch.rolling_trailing_window", "window_seconds", "seconds", "yes", "1.0", "1.0", "-"},
    {"bwepoch.robust_estimator", "estimator", "enumeration", "-", "-", "-", "-"},
    {"bwepoch.robust_estimator", "gate_threshold_n", "newtons", "no", "300.0", "300.0", "-"},
    {"bwepoch.stability_rejection_gate", "criterion", "enumeration", "-", "-", "-", "-"},
    {"bwepoch.stability_rejection_gate", "change_ceiling_n", "newtons", "yes", "50.0", "0.5, 50.0", "-"},
    {"noise_ref.distribution", "distribution", "enumeration", "-", "-", "-", "-"},
    {"noise_ref.distribution", "empty_plate_gate_n", "newtons", "no", "50.0", "50.0", "-"},
    {"bwepoch.bar_support_state", "bar_support_state", "enumeration", "yes", "-", "-", "-"},
    {"bwepoch.bar_support_state", "weighing_duration_seconds", "seconds", "yes", "0.5", "0.5", "-"},
    // methods/force-rfd-impulse.toml
    {"force.peak.estimator", "averaging_window_seconds", "seconds", "yes", "0.0", "0.0, 0.1", "-"},
    {"force.at_epoch_from_onset", "epoch_ms", "milliseconds", "yes", "200.0", "30.0, 50.0, 90.0, 100.0, 150.0, 200.0, 250.0", "-"},
    {"rfd.epoch_from_onset.overlapping", "epoch_ms", "milliseconds", "yes", "200.0", "30.0, 50.0, 90.0, 100.0, 150.0, 200.0, 250.0", "-"},
    {"rfd.epoch_from_onset.sequential", "window_ms", "milliseconds", "yes", "50.0", "50.0", "-"},
    {"rfd.epoch_from_onset.sequential", "window_index", "count", "yes", "-", "1.0, 2.0, 3.0, 4.0", "-"},
    {"rfd.peak_sliding_window", "window_width_ms", "milliseconds", "yes", "20.0", "1.67, 2.0, 5.0, 19.0, 20.0, 30.0, 50.0", "-"},
    {"rfd.phase_endpoint_secant.quorval", "phase", "enumeration", "yes", "-", "-", "onset_to_braking_start, braking_start_to_propulsion_start, propulsion_start_to_propulsion_end"},
    {"rfd.between_force_levels", "reference_basis", "enumeration", "yes", "-", "-", "absolute, fraction_of_mvc"},
    {"rfd.between_force_levels", "lower_level", "newtons", "yes", "-", "-", "-"},
    {"rfd.between_force_levels", "upper_level", "newtons", "yes", "-", "-", "-"},
    {"rfd.at_fraction_of_peak_force", "fraction_pct", "percent_of_peak_force", "yes", "50.0", "50.0, 63.2", "-"},
    {"rfd.exponential_model.ketrimo", "instant_from_onset_ms", "milliseconds", "no", "-", "-", "-"},
    {"rfd.exponential_model.ketrimo", "chord_span_ms", "milliseconds", "no", "-", "-", "-"},
    {"rfd.exponential_model.ketrimo", "fraction_of_asymptote_pct", "percent", "no", "-", "-", "-"},
    {"rfd.exponential_model.ketrimo", "average_window_ms", "milliseconds", "no", "-", "-", "-"},
    {"rfd.mean_force_over_duration.sorvane", "phase", "enumeration", "yes", "-", "-", "onset_to_braking_start, braking_start_to_propulsion_start, propulsion_start_to_propulsion_end"},
    {"impulse.epoch_from_onset", "epoch_ms", "milliseconds", "yes", "200.0", "50.0, 90.0, 100.0, 150.0, 200.0, 250.0, 300.0", "-"},
    {"impulse.to_fraction_of_peak_force", "fraction_pct", "percent_of_peak_force", "yes", "50.0", "50.0", "-"},
    {"impulse.convention", "convention", "enumeration", "yes", "-", "-", "net, gross"},
    {"rpd.phase_anchored", "phase", "enumeration", "yes", "-", "-", "braking, propulsion, movement, analysis_window"},
    // methods/integration.toml
    {"integration.direction.backward", "stillness_duration_seconds", "seconds", "yes", "1.0", "1.0, 2.0", "-"},
    {"integration.start.trial_start", "crop_seconds_before_takeoff", "seconds", "yes", "2.0", "2.0", "-"},
    {"integration.anchor.per_jump_midflight.kistler", "takeoff_com_height_table", "meters", "-", "-", "-", "-"},
    // methods/jump-height.toml
    {"jumpheight.frame", "frame", "enumeration", "yes", "-", "-", "takeoff, standing"},
    {"jumpheight.takeoff.flight_time", "gravity", "meters_per_second_squared", "yes", "-", "9.8, 9.806, 9.80665, 9.81", "-"},
    {"jumpheight.standing.flight_time_anthropometric_correction.pelsk2020", "foot_angle_sine", "ratio", "yes", "0.88", "0.88", "-"},
    {"jumpheight.standing.flight_time_anthropometric_correction.pelsk2020", "malleolus_to_toe_length_m", "meters", "no", "-", "-", "-"},
    {"jumpheight.standing.flight_time_anthropometric_correction.pelsk2020", "foot_length_m", "meters", "yes", "-", "-", "-"},
    {"jumpheight.standing.flight_time_anthropometric_correction.pelsk2020", "malleolus_fraction_of_foot_length", "fraction", "no", "0.787", "0.787", "-"},
    {"jumpheight.standing.flight_time_anthropometric_correction.pelsk2020", "sole_thickness_m", "meters", "yes", "-", "-", "-"},
    {"jumpheight.standing.flight_time_anthropometric_correction.pelsk2020", "ankle_height_m", "meters", "yes", "-", "-", "-"},
    {"jumpheight.standing.jump_and_reach", "vane_spacing_m", "meters", "yes", "0.0127", "0.0127", "-"},
    {"jumpheight.motion_capture", "marker_model", "enumeration", "yes", "-", "-", "-"},
    {"jumpheight.flight_time.optical_offset", "beam_height_m", "meters", "yes", "0.007", "0.007", "-"},
    {"jumpheight.dj.box_height_as_drop_height", "box_height_m", "meters", "yes", "-", "-", "-"},
    {"jumpheight.flight_time.ankle_angle_corrected", "foot_length_fraction_of_stature", "fraction", "yes", "0.152", "0.152", "-"},
    {"jumpheight.flight_time.ankle_angle_corrected", "malleolus_fraction_of_foot_length", "fraction", "yes", "0.787", "0.787", "-"},
    {"jumpheight.flight_time.ankle_angle_corrected", "ankle_height_fraction_of_stature", "fraction", "yes", "0.039", "0.039", "-"},
    {"jumpheight.flight_time.ankle_angle_corrected", "stature_m", "meters", "yes", "-", "-", "-"},
    {"jumpheight.flight_time.ankle_angle_corrected", "ankle_to_toe_length_m", "meters", "no", "-", "-", "-"},
    {"jumpheight.flight_time.ankle_angle_corrected", "ankle_angle_at_takeoff_degrees", "degrees", "yes", "-", "-", "-"},
    {"jumpheight.flight_time.ankle_angle_corrected", "ankle_angle_at_landing_degrees", "degrees", "yes", "-", "-", "-"},
    // methods/loaded-lift-fv.toml
    {"fv.dremola_simple.2008", "push_off_distance_m", "meters", "yes", "-", "-", "-"},
    {"fv.model.hyperbolic_and_double_hyperbolic", "form", "enumeration", "yes", "-", "-", "-"},
    {"fv.imbalance.dremola2012", "reporting_scale", "enumeration", "yes", "-", "-", "-"},
    {"fv.imbalance.dremola2012", "classification_thresholds", "percent", "no", "90.0", "60.0, 90.0, 110.0, 140.0", "-"},
    {"fv.acquisition.multi_point", "n_loads", "count", "yes", "-", "-", "-"},
    {"fv.acquisition.multi_point", "load_range_pct_bodymass", "percent", "yes", "100.0", "0.0, 100.0", "-"},
    {"fv.acquisition.two_point", "load_separation", "percent_of_bodymass", "yes", "-", "-", "-"},
    {"fv.regression_form", "form", "enumeration", "yes", "-", "-", "-"},
    {"vbt.minimal_velocity_threshold_1rm", "velocity_statistic", "enumeration", "yes", "-", "-", "-"},
    {"vbt.minimal_velocity_threshold_1rm", "threshold_mps", "meters_per_second", "yes", "0.23", "0.22, 0.23", "-"},
    {"vbt.load_at_zero_velocity_1rm", "correction_factor", "fraction", "yes", "0.862", "0.862, 0.9", "-"},
    {"vbt.load_at_zero_velocity_1rm", "min_velocity_spread_mps", "meters_per_second", "yes", "0.5", "0.5", "-"},
    {"fv.point_reduction", "statistic", "enumeration", "yes", "-", "-", "-"},
    {"optimal_load.exercise_specific", "exercise", "enumeration", "yes", "-", "-", "-"},
    // methods/multivariate.toml
    {"analysis.movement_strategy_clustering.vostane2022", "k", "count", "yes", "-", "-", "-"},
    {"analysis.jump_strategy_waveform_clustering.ilvarsk2020", "k", "count", "yes", "3.0", "3.0", "-"},
    // methods/normalisation.toml
    {"norm.allometric", "exponent", "dimensionless", "yes", "0.67", "0.67, 1.0", "-"},
    {"norm.allometric", "provenance", "enumeration", "yes", "-", "-", "assumed, fitted"},
    {"norm.pct_peak_force", "time_after_onset_seconds", "seconds", "yes", "-", "-", "-"},
    {"norm.dimensionless_quillet", "leg_length_meters", "meters", "yes", "-", "-", "-"},
    // methods/onset.toml
    {"onset.threshold.absolute_force", "threshold_n", "newtons", "yes", "20.0", "10.0, 20.0, 25.0, 40.0, 50.0, 75.0, 80.0", "-"},
    {"onset.threshold.relative_to_system_weight", "pct", "percent_of_system_weight", "yes", "2.5", "1.0, 2.5, 5.0, 10.0", "-"},
    {"onset.threshold.noise_relative", "k", "standard_deviations", "yes", "5.0", "2.0, 2.5, 3.0, 4.0, 5.0, 8.0", "-"},
    {"onset.threshold.noise_relative", "sd_convention", "enumeration", "-", "-", "-", "population, sample"},
    {"onset.threshold.noise_relative", "reference_distribution", "enumeration", "-", "-", "-", "quiet_stance_force, empty_plate"},
    {"onset.threshold.noise_relative", "degenerate_band", "enumeration", "-", "-", "-", "refuse, fraction_of_reference"},
    {"onset.threshold.noise_relative", "degenerate_fraction", "fraction", "-", "-", "none", "-"},
    {"onset.first_derivative.lowpass_then_differentiate", "cutoff_hz", "hertz", "yes", "10.0", "5.0, 10.0, 50.0, 100.0", "-"},
    {"onset.yank_inflection.uldrenk2020", "weighing_duration_seconds", "seconds", "yes", "2.0", "2.0", "-"},
    {"onset.yank_inflection.uldrenk2020", "gravity", "meters_per_second_squared", "yes", "9.80665", "9.80665", "-"},
    {"onset.reverse_scan", "start_point", "enumeration", "-", "-", "-", "-"},
    {"onset.reverse_scan", "return_tolerance_n", "newtons", "yes", "0.5", "0.5", "-"},
    {"onset.changepoint_statistical", "onset_posterior_probability", "fraction", "yes", "0.6", "0.6, 0.9", "-"},
    {"onset.changepoint_statistical", "assumed_signal_to_noise", "ratio", "no", "0.2", "0.2", "-"},
    {"onset.op.backward_offset_fixed", "offset_ms", "milliseconds", "yes", "30.0", "30.0, 200.0, 250.0, 300.0", "-"},
    {"onset.op.backtrack_to_tolerance", "tolerance", "enumeration", "-", "-", "-", "at_system_weight, within_newtons, within_standard_deviations"},
    {"onset.op.backtrack_to_tolerance", "retreat_cap_samples", "count", "-", "-", "-", "-"},
    {"onset.op.backtrack_to_tolerance", "inverse_lookback_seconds", "seconds", "yes", "0.5", "0.1", "-"},
    {"onset.op.persistence", "span_ms", "milliseconds", "yes", "30.0", "20.0, 30.0, 50.0, 100.0, 175.0, 250.0", "-"},
    {"onset.op.crossing_selection", "selection", "enumeration", "yes", "key first", "-", "first, last, longest_run"},
    {"onset.op.search_floor", "floor_seconds", "seconds", "yes", "0.5", "0.5, 1.0", "-"},
    {"onset.op.search_floor_at_weighing_epoch_end", "weighing_epoch_end_seconds", "seconds", "no", "-", "none", "-"},
    {"onset.op.search_upper_bound", "bound", "enumeration", "-", "-", "-", "minimum_force, time_of_minimum_force, peak_force, takeoff"},
    {"onset.op.direction", "direction", "enumeration", "yes", "key below_only", "-", "below_only, above_only, two_sided"},
    {"onset.threshold.adaptive_trailing_window", "window_seconds", "seconds", "yes", "1.0", "1.0", "-"},
    {"onset.threshold.adaptive_trailing_window", "k", "standard_deviations", "yes", "5.0", "1.0, 2.0, 2.5, 3.0, 4.0, 5.0", "-"},
    {"onset.threshold.adaptive_trailing_window", "dispersion", "enumeration", "yes", "key sample", "-", "population, sample"},
    // methods/phase.toml
    {"phase.braking_start.zero_net_force", "search_signal", "enumeration", "yes", "key velocity_argmin", "-", "velocity_argmin, force_bw_crossing"},
    {"phase.model.unloading_yielding_split.quorval2020", "unloading_drop_percent_of_system_weight", "percent", "yes", "2.5", "2.5", "-"},
    {"phase.propulsion_start.velocity_threshold", "threshold_mps", "meters_per_second", "yes", "0.01", "0.01", "-"},
    {"phase.lift.end.net_force_zero", "deadband_n", "newtons", "yes", "0.0", "0.0, 10.0", "-"},
    {"phase.propulsion_subdivision.by_time", "split_percent_of_duration", "percent", "yes", "50.0", "50.0", "-"},
    {"phase.anchor.time_epochs.vantrebel", "epoch_ms", "milliseconds", "yes", "200.0", "30.0, 50.0, 100.0, 200.0, 250.0", "-"},
    {"phase.snatch_clean.six_phase_kinematic", "phase_count", "count", "yes", "6.0", "4.0, 5.0, 6.0", "-"},
    {"window_end.fixed_duration.isometric", "length_seconds", "seconds", "yes", "2.0", "2.0, 3.0, 5.0", "-"},
    {"window_end.force_dropoff_from_running_max", "dropoff_pct", "percent", "yes", "5.0", "5.0", "-"},
    {"window_end.force_dropoff_from_running_max", "moving_average_seconds", "seconds", "yes", "0.1", "0.1", "-"},
    {"phase.propulsion_end.peak_com_velocity", "search_signal", "enumeration", "yes", "-", "-", "velocity_argmax, force_bw_crossing"},
    {"window.stated.by_caller", "start_seconds", "seconds", "yes", "-", "-", "-"},
    {"window.stated.by_caller", "end_seconds", "seconds", "yes", "-", "-", "-"},
    {"window.from_named_phase", "phase", "enumeration", "yes", "-", "-", "onset_to_braking_start, braking_start_to_propulsion_start, propulsion_start_to_propulsion_end"},
    // methods/power-work.toml
    {"power.instantaneous.force_x_velocity", "force_term", "enumeration", "yes", "-", "-", "total, net"},
    {"power.instantaneous.force_x_velocity", "sign_convention", "enumeration", "yes", "-", "-", "upward_positive, downward_positive"},
    {"power.peak.instantaneous", "phase", "enumeration", "yes", "-", "-", "braking, propulsion, movement, analysis_window"},
    {"power.mean.phase", "phase", "enumeration", "yes", "-", "-", "braking, propulsion, movement, analysis_window"},
    {"power.lpt_double_differentiation", "declared_mass", "enumeration", "yes", "-", "-", "-"},
    {"power.lpt_double_differentiation", "smoothing_penalty", "dimensionless", "yes", "0.7", "0.7", "-"},
    {"work.integral_power_dt", "phase", "enumeration", "yes", "-", "-", "braking, propulsion, movement, analysis_window"},
    {"work.integral_force_ds", "phase", "enumeration", "yes", "-", "-", "braking, propulsion, movement, analysis_window"},
    {"work.single_force_displacement_product", "phase", "enumeration", "yes", "-", "-", "braking, propulsion, movement, analysis_window"},
    {"power.peak_from_height.regression", "population", "enumeration", "yes", "-", "-", "velquar1991, oskavel1999_squat_jump, oskavel1999_countermovement, ruvanto2002, pemolid2004, zentova2006_male_sport_science, zentova2006_female_elite_volleyball, zentova2006_female_medium_volleyball, zentova2006_female_sport_science, zentova2006_female_university"},
    {"power.repeated_jump.yemsara1983", "jump_count", "count", "yes", "-", "-", "-"},
    {"declaration.computed_on_object", "object", "enumeration", "yes", "-", "-", "barbell, body, system"},
    {"normalise.denominator", "denominator", "enumeration", "yes", "-", "-", "body_mass, system_mass, barbell_mass"},
    // methods/reactive-strength.toml
    {"ratio.ft_over_ttt.cmj", "vendor_name", "enumeration", "yes", "-", "-", "-"},
    {"eur.cmj_over_sj", "basis", "enumeration", "yes", "-", "-", "-"},
    {"index.rpem.umbresta", "velocity_term", "enumeration", "yes", "-", "-", "mean_from_takeoff_velocity, mean_over_push_off, takeoff"},
    {"tts.band_and_dwell.morvath", "band_pct", "percent_of_system_weight", "yes", "5.0", "5.0", "-"},
    {"tts.band_and_dwell.morvath", "dwell_seconds", "seconds", "yes", "1.0", "1.0", "-"},
    {"landing.energy_absorption.joint_sum", "inverse_dynamics_model", "enumeration", "yes", "-", "-", "-"},
    {"landing.energy_absorption.joint_sum", "window", "enumeration", "yes", "-", "-", "-"},
    {"strength.dynamic_strength_index", "task_pair", "enumeration", "yes", "-", "-", "-"},
    {"strength.dynamic_strength_index", "ballistic_load", "percent_of_one_repetition_maximum", "yes", "45.0", "45.0", "-"},
    {"strength.dynamic_strength_index", "isometric_joint_angle", "degrees", "yes", "90.0", "60.0, 90.0, 120.0, 150.0", "-"},
    // methods/sprint-start.toml
    {"falsestart.kinematic_loss_of_contact", "reaction_time_limit_seconds", "seconds", "yes", "0.1", "0.1", "-"},
    {"falsestart.kinetic_vendor_threshold", "threshold_kgf", "kilograms_force", "-", "-", "25.0", "-"},
    {"sprint.fv_analytic_endpoints_vs_ols", "endpoint_route", "enumeration", "yes", "-", "-", "-"},
    {"sprint.fv_analytic_endpoints_vs_ols", "drag_coefficient", "dimensionless", "yes", "0.9", "0.9", "-"},
    // methods/takeoff.toml
    {"takeoff.threshold.absolute_force", "threshold_n", "newtons", "yes", "20.0", "1.0, 5.0, 10.0, 20.0, 25.0, 30.0, 50.0", "-"},
    {"takeoff.threshold.absolute_force", "persistence_ms", "milliseconds", "-", "-", "15.0, 30.0, 250.0", "-"},
    {"takeoff.threshold.percent_bodyweight", "fraction_pct", "percent_of_bodyweight", "yes", "5.0", "5.0, 12.0, 20.0, 30.0", "-"},
    {"takeoff.threshold.percent_bodyweight", "absolute_floor_n", "newtons", "-", "-", "20.0, 50.0, 200.0", "-"},
    {"takeoff.threshold.flight_noise_k_sd", "k", "standard_deviations", "yes", "5.0", "5.0", "-"},
    {"takeoff.threshold.flight_noise_k_sd", "flight_window", "enumeration", "-", "-", "-", "fixed_span_from_takeoff, middle_fraction_of_flight, fixed_sample_trim"},
    {"takeoff.threshold.flight_noise_k_sd", "dispersion", "enumeration", "yes", "key sample", "-", "population, sample"},
    {"takeoff.threshold.peak_residual_force", "multiple", "ratio", "yes", "1.0", "1.0, 1.75, 2.0", "-"},
    {"flight_window.bounding_rule", "trim_ms", "milliseconds", "yes", "30.0", "30.0", "-"},
    {"flight_window.bounding_rule", "bounding_threshold_n", "newtons", "yes", "10.0", "10.0", "-"},
    {"takeoff.threshold.descending_crossing", "threshold_n", "newtons", "yes", "20.0", "1.0, 5.0, 10.0, 20.0, 25.0, 30.0, 50.0", "-"},
    {"takeoff.threshold.descending_crossing", "persistence_ms", "milliseconds", "yes", "20.0", "15.0, 20.0, 30.0", "-"},
    {"takeoff.op.crossing_selection", "selection", "enumeration", "yes", "-", "-", "first, longest_run"},
    {"takeoff.op.short_run_handling", "short_run_handling", "enumeration", "yes", "key rank_then_filter", "-", "rank_then_filter, filter_then_rank"},
    {"takeoff.op.residual_comparison", "comparison", "enumeration", "yes", "key signed", "-", "signed, magnitude"},
    {"takeoff.op.search_floor_at_weighing_epoch_end", "weighing_epoch_end_seconds", "seconds", "no", "-", "none", "-"},
    {"takeoff.op.hysteresis", "enter_threshold_n", "newtons", "yes", "5.0", "5.0", "-"},
    {"takeoff.op.hysteresis", "exit_threshold_n", "newtons", "yes", "20.0", "20.0", "-"},
    {"takeoff.op.search_floor_at_trial_start", "search_floor_seconds", "seconds", "no", "-", "none", "-"},
    {"landing.threshold.absolute_force", "threshold_n", "newtons", "yes", "20.0", "20.0", "-"},
    {"landing.threshold.absolute_force", "persistence_ms", "milliseconds", "yes", "15.0", "15.0", "-"},
    {"takeoff.threshold.landing_shape", "threshold_n", "newtons", "yes", "20.0", "20.0", "-"},
    {"takeoff.threshold.landing_shape", "landing_rise_rate_floor_bodyweights_per_second", "bodyweights_per_second", "yes", "20.0", "20.0", "-"},
    {"takeoff.threshold.landing_shape", "landing_peak_floor_bodyweights", "bodyweights", "yes", "0.5", "0.5", "-"},
    {"takeoff.threshold.landing_shape", "maximum_rise_seconds", "seconds", "yes", "0.6", "0.6", "-"},
    {"takeoff.threshold.landing_shape", "slope_span_seconds", "seconds", "yes", "0.01", "0.01", "-"},
    {"takeoff.threshold.landing_shape", "minimum_run_seconds", "seconds", "yes", "0.008", "0.008", "-"},
    {"takeoff.threshold.landing_shape", "bridged_gap_seconds", "seconds", "yes", "0.02", "0.02", "-"},
    {"takeoff.threshold.landing_shape", "bridged_gap_ceiling_bodyweights", "bodyweights", "yes", "0.1", "0.1", "-"},
    // methods/trial-validity.toml
    {"trial.aggregation", "rule", "enumeration", "yes", "-", "-", "-"},
    {"trial.aggregation", "n", "count", "yes", "-", "-", "-"},
    {"trial.aggregation", "ranked_by", "enumeration", "yes", "-", "-", "-"},
    {"trial.gate.between_trial_agreement.jorvanel2009", "tolerance_n", "newtons", "yes", "250.0", "250.0", "-"},
    {"trial.gate.pretension_ceiling", "criterion", "enumeration", "yes", "-", "-", "absolute_newtons_above_bodyweight, percent_of_bodyweight"},
    {"trial.gate.pretension_ceiling", "ceiling", "newtons", "yes", "100.0", "100.0", "-"},
    {"trial.gate.pretension_ceiling", "band_pct_bodyweight", "percent", "yes", "10.0", "10.0", "-"},
    {"qc.countermovement_contamination.mirtel2020", "k", "standard_deviations", "yes", "5.0", "5.0", "-"},
    {"qc.countermovement_contamination.mirtel2020", "dispersion", "enumeration", "yes", "key sample", "-", "population, sample"},
    {"qc.transient_peak_count.ganwick2023", "max_peaks", "count", "yes", "3.0", "3.0", "-"},
    {"qc.flight_time_acceptance_window", "lower_seconds", "seconds", "yes", "0.1", "0.1, 0.202", "-"},
    {"qc.flight_time_acceptance_window", "upper_seconds", "seconds", "yes", "2.0", "0.903, 2.0", "-"},
    {"qc.flight_time_acceptance_window", "flight_threshold_n", "newtons", "yes", "-", "-", "-"},
    {"qc.flight_time_acceptance_window", "selection", "enumeration", "yes", "-", "-", "first_qualifying, longest_qualifying_batch"},
    {"qc.jump_type_autodetection.torvik", "threshold_n", "newtons", "yes", "250.0", "250.0", "-"},
    {"qc.jump_type_autodetection.mass_scaled", "threshold_n", "newtons", "yes", "250.0", "250.0", "-"},
    {"qc.jump_type_autodetection.mass_scaled", "anchor_mass_kg", "kilograms", "yes", "87.5", "87.5", "-"},
    {"qc.jump_type_autodetection.mass_scaled", "exponent", "dimensionless", "yes", "0.667", "0.0, 0.667, 1.0", "-"},
    {"qc.minimum_effort_threshold", "fraction", "fraction", "yes", "0.8", "0.7, 0.8", "-"},
    {"aggregation.peak_of_average_vs_average_of_peaks", "order", "enumeration", "yes", "-", "-", "-"},
    {"aggregation.peak_of_average_vs_average_of_peaks", "alignment_time_treatment", "enumeration", "yes", "-", "-", "-"},
    // methods/waveform.toml
    {"waveform.fda_fpca.kavrinto", "basis_size", "count", "-", "-", "-", "-"},
    {"waveform.acp.elmsvad2014", "variance_retained_pct", "percent", "yes", "99.0", "99.0", "-"},
    {"waveform.acp.elmsvad2014", "phase_loading_threshold", "fraction", "yes", "-", "-", "-"},
    {"timenorm.none.landmark_aligned", "alignment_landmark", "enumeration", "yes", "-", "-", "-"},
    {"registration.landmark", "landmark_set", "enumeration", "yes", "-", "-", "-"},
};

// Expected named values of power.peak_from_height.regression's population parameter, one row per
// key, in the same order as the key list in that parameter's row of parameter_rows.
const NamedNumberRow named_number_rows[] = {
    {"velquar1991", {{61.9, "watts_per_centimetre"}, {36.0, "watts_per_kilogram"}, {-1822.0, "watts"}}},
    {"oskavel1999_squat_jump", {{60.7, "watts_per_centimetre"}, {45.3, "watts_per_kilogram"}, {-2055.0, "watts"}}},
    {"oskavel1999_countermovement", {{51.9, "watts_per_centimetre"}, {48.9, "watts_per_kilogram"}, {-2007.0, "watts"}}},
    {"ruvanto2002", {{1925.72, "watts_per_metre"}, {14.74, "watts_per_kilogram"}, {-666.3, "watts"}}},
    {"pemolid2004", {{65.1, "watts_per_centimetre"}, {25.8, "watts_per_kilogram"}, {-1413.1, "watts"}}},
    {"zentova2006_male_sport_science", {{62.5, "watts_per_centimetre"}, {50.3, "watts_per_kilogram"}, {-2184.7, "watts"}}},
    {"zentova2006_female_elite_volleyball", {{83.1, "watts_per_centimetre"}, {42.0, "watts_per_kilogram"}, {-2488.0, "watts"}}},
    {"zentova2006_female_medium_volleyball", {{53.6, "watts_per_centimetre"}, {67.5, "watts_per_kilogram"}, {-2624.1, "watts"}}},
    {"zentova2006_female_sport_science", {{56.7, "watts_per_centimetre"}, {47.2, "watts_per_kilogram"}, {-1772.6, "watts"}}},
    {"zentova2006_female_university", {{68.2, "watts_per_centimetre"}, {40.8, "watts_per_kilogram"}, {-1731.1, "watts"}}},
};
// clang-format on

std::string yes(bool b) { return b ? "yes" : "-"; }
// Renders an empty text as "-" so unset optional fields show a visible placeholder; yes() above
// does the same for a false flag, so "notes -" means no notes rather than a blank.
std::string or_dash(std::string_view s) { return s.empty() ? "-" : std::string(s); }

// Renders a ConstructRow as one pipe-separated line so both sides share one formatter; e.g. the
// takeoff row becomes "takeoff | seconds | - | one_question | Takeoff | The instant the last foot
// leaves the plate | notes - | 15 methods | engine yes".
std::string construct_line(const ConstructRow& r) {
    // Frame and rules answer pass through or_dash, but label and title are copied unchanged, so
    // the actual side has to supply its own "(none)" when a label is absent.
    return std::string(r.id) + " | " + r.unit + " | " + or_dash(r.frame) + " | " + or_dash(r.rules_answer) +
           " | " + r.label + " | " + r.title + " | notes " + yes(r.notes) + " | " + std::to_string(r.methods) +
           " methods | engine " + yes(r.engine);
}

// Renders a CatalogueRow with the four counts in one space-separated column; filter.none becomes
// "filter.none | conditioned_force_signal | accepted | high | genuine | default_and_show | 1 4 1 4
// | failure - | reach -".
std::string catalogue_line(const CatalogueRow& r) {
    // engine is not printed, so the value put into the actual row's engine field has no effect on
    // this comparison.
    return std::string(r.id) + " | " + r.construct + " | " + r.status + " | " + r.confidence + " | " + r.debate +
           " | " + r.surfacing + " | " + std::to_string(r.parameters) + " " + std::to_string(r.citations) + " " +
           std::to_string(r.biases) + " " + std::to_string(r.disagreements) + " | failure " + yes(r.failure) +
           " | reach " + or_dash(r.reach);
}

// Renders a ParameterRow with every field copied as it is; unlike the other formatters it applies
// no placeholder, because the dash and "none" choices are made by whoever fills the row.
std::string parameter_line(const ParameterRow& r) {
    // An empty field would print empty here, which is why the builder in
    // ParametersMatchTheirTablesRowByRow writes "-" itself for unit, required, default and
    // published.
    return std::string(r.method) + " | " + r.name + " | " + r.unit + " | " + r.required + " | " + r.default_ +
           " | " + r.published + " | " + r.named;
}

// The constructs bound by some row of the analysis engine's binding table.
std::set<std::string> engine_constructs() {
    // A set, so several bindings to the same construct collapse into one id, and contains()
    // answers membership for the construct loop.
    std::set<std::string> out;
    // Only each binding's construct is kept; which method a binding names does not matter for the
    // construct rows' engine flag.
    for (const analysis::Binding& row : analysis::bindings()) out.emplace(row.construct);
    // Returned by value and built anew on each call, so callers build it once before looping.
    return out;
}

// Parses the first compiled-in source as the construct file, checks every parsed construct equals
// the registry's construct of the same id, then compares each to its expected row in file order.
TEST(CompiledInCatalogue, ConstructsMatchTheirTableRowForRow) {
    // The registry is reached through a pointer, and the ASSERT below ends the test on null before
    // anything dereferences it.
    const Registry* registry = compiled();
    // ASSERT rather than EXPECT, because every later line dereferences registry.
    ASSERT_NE(registry, nullptr);
    // The first compiled-in source is expected to be constructs.toml; construct_rows follows that
    // file's order, not the id order the registry map iterates in.
    const auto source = compiled_in_sources().front();
    // ASSERT stops the test here, since parsing any other source as a construct file would give
    // meaningless row failures.
    ASSERT_EQ(source.path, "constructs.toml");
    // Only the first character is checked, so the comment's wording can change without failing
    // this test.
    EXPECT_TRUE(source.text.starts_with("#")) << "constructs.toml opens with its explaining comment";
    // read_construct_file yields a variant, and the ASSERT below ends the test unless it holds a
    // ConstructFile.
    auto file = read_construct_file(source.text);
    // std::get below would throw on the wrong alternative, so this check comes first.
    ASSERT_TRUE(std::holds_alternative<ConstructFile>(file));
    // The reference points into file, which lives until the end of the test; the parsed constructs
    // keep the file's order, matching construct_rows.
    const std::vector<Construct>& in_file = std::get<ConstructFile>(file).construct;

    // Counts entries per construct id over the whole registry; std::map's operator[] starts a new
    // key at zero, so the later lookup for a construct no entry names reads 0 instead of failing.
    std::map<std::string, int> named_by;
    // The structured binding names the id but only each entry's construct is counted.
    for (const auto& [id, entry] : registry->methods) ++named_by[entry.construct];
    // Built once so the loop below tests membership per construct without rescanning the binding
    // table.
    const std::set<std::string> engine = engine_constructs();

    // Size checks come first so the indexed loop cannot run past the expected table; ASSERT ends
    // the test if the file and the table disagree on the count.
    ASSERT_EQ(in_file.size(), std::size(construct_rows));
    // EXPECT so the row comparison still runs; a larger registry count would mean the registry
    // holds a construct the file does not.
    EXPECT_EQ(registry->constructs.size(), std::size(construct_rows));
    // Indexed by file position because construct_rows is written in file order; the registry map
    // cannot be walked here since it iterates alphabetically.
    for (std::size_t i = 0; i < in_file.size(); ++i) {
        const Construct& c = in_file[i];
        // Ties the compiled registry to the parsed source, so a construct altered in only one of
        // them fails even when its row matches.
        EXPECT_EQ(registry->constructs.at(c.id), c);
        // Builds the actual row with the table's placeholders: an unset frame or rules answer
        // becomes empty and prints "-", an unset label prints "(none)", and notes count only when
        // non-empty. Every pointer stored refers to c, to name() output or to a literal, and is
        // read within this iteration.
        const ConstructRow actual{c.id.c_str(),
                                  c.unit.c_str(),
                                  c.frame ? c.frame->c_str() : "",
                                  c.rules_answer ? name(*c.rules_answer).data() : "",
                                  c.label ? c.label->c_str() : "(none)",
                                  c.title.c_str(),
                                  c.notes.has_value() && !c.notes->empty(),
                                  named_by[c.id],
                                  engine.contains(c.id)};
        // Constructs are numbered from one in the message, so "construct 2" is the takeoff row.
        EXPECT_EQ(construct_line(actual), construct_line(construct_rows[i])) << "construct " << i + 1;
    }
}

// Walks registry->constructs in iteration order and checks the total and both ends, which pins the
// map to alphabetical id order: aggregated_value comes first although it sits near the end of
// constructs.toml.
TEST(CompiledInCatalogue, ConstructMapIsInIdOrder) {
    const Registry* registry = compiled();
    // ASSERT ends the test on null before the map is walked.
    ASSERT_NE(registry, nullptr);
    // Collects ids only, because the check is about order, not about construct contents.
    std::vector<std::string> ids;
    // The construct value is bound but unused; only the key order matters.
    for (const auto& [id, construct] : registry->constructs) ids.push_back(id);
    // 65 equals the number of rows in construct_rows; ASSERT here keeps the slices below inside
    // the vector.
    ASSERT_EQ(ids.size(), 65u);
    // Only the first three and last three ids are compared, enough to show the order is
    // alphabetical at both ends without restating all 65 ids.
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3),
              (std::vector<std::string>{"aggregated_value", "analysis_window", "baseline_noise_scale"}));
    // The last three in id order, which in file order are spread far apart.
    EXPECT_EQ(std::vector<std::string>(ids.end() - 3, ids.end()),
              (std::vector<std::string>{"time_treatment", "trial_validity", "waveform_inference"}));
}

// Compares each registry method, in catalogue() order, with its expected row, and checks the
// registry holds exactly the catalogued methods.
TEST(CompiledInCatalogue, EntriesMatchTheCatalogueRowByRow) {
    // The registry pointer is needed for the map lookups below.
    const Registry* registry = compiled();
    // ASSERT ends the test on null before any lookup.
    ASSERT_NE(registry, nullptr);
    // catalogue() returns pointers to methods in catalogue order; the rows are written in that
    // order and their section comments show its grouping by method file.
    const std::vector<const Method*> entries = catalogue();
    // Asserting the size first keeps the indexed loop inside catalogue_rows and turns an added or
    // dropped entry into one count failure.
    ASSERT_EQ(entries.size(), std::size(catalogue_rows));
    // Equal sizes together with the per-entry lookup below mean the registry map holds no method
    // that catalogue() leaves out.
    EXPECT_EQ(registry->methods.size(), entries.size());
    // Indexed because catalogue_rows is matched by position, not by id.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A reference into the catalogue's pointer; the method itself stays owned by whatever
        // catalogue() points into.
        const Method& m = *entries[i];
        // Each catalogued method must equal the registry's method of the same id, so the catalogue
        // view and the map cannot drift apart.
        EXPECT_EQ(registry->methods.at(m.id), m);
        // Held in a named string so the pointer put into actual refers to text that lasts through
        // the comparison; an entry without a reach record gives an empty string and prints "reach
        // -".
        const std::string reach = m.reach ? std::string(name(m.reach->boundary)) : "";
        // The placeholders "(none)" and "(no gui)" appear nowhere in catalogue_rows, so an entry
        // lacking a debate or a gui block fails here; engine is false because catalogue_line does
        // not print it.
        const CatalogueRow actual{m.id.c_str(),
                                  m.construct.c_str(),
                                  name(m.status).data(),
                                  name(m.confidence).data(),
                                  m.debate ? name(*m.debate).data() : "(none)",
                                  m.gui ? name(m.gui->surfacing).data() : "(no gui)",
                                  static_cast<int>(m.parameter.size()),
                                  static_cast<int>(m.citation.size()),
                                  static_cast<int>(m.bias.size()),
                                  static_cast<int>(m.disagrees_with.size()),
                                  m.failure.has_value(),
                                  reach.c_str(),
                                  false};
        // Entries are numbered from one, so "entry 1" is filter.none.
        EXPECT_EQ(catalogue_line(actual), catalogue_line(catalogue_rows[i])) << "entry " << i + 1;
    }
}

// The engine's binding table and the catalogue agree on which entries run.
TEST(CompiledInCatalogue, EngineRunsTheEntriesMarkedAsRun) {
    // Counts rows with engine set; adding a bool to an int adds 0 or 1.
    int run = 0;
    // Walks the expected table, not the registry, so the check covers exactly the ids listed in
    // catalogue_rows.
    for (const CatalogueRow& row : catalogue_rows) {
        // binding_for returns null for an id the engine has no binding for, so each row's flag
        // must equal whether a binding exists; the id is streamed so a failure names the entry.
        EXPECT_EQ(analysis::binding_for(row.id) != nullptr, row.engine) << row.id;
        // Counted after the check, so the total reflects the table's flags even when some rows
        // disagree with the engine.
        run += row.engine;
    }
    // Of the 105 rows the engine runs, 40 lie in the first 125 rows and the other 65 after them.
    EXPECT_EQ(run, 105);
    // The first 125 rows run from the acquisition section through the multivariate section; their
    // engine rows are filter.none, three weighing-epoch entries, eighteen force, rate, impulse and
    // power-rate entries, three integration rules and fifteen jump-height entries, 40 in all.
    EXPECT_EQ(std::count_if(std::begin(catalogue_rows), std::begin(catalogue_rows) + 125,
                            [](const CatalogueRow& row) { return row.engine; }),
              40);
    // Separately, 40 constructs are flagged as bound in the engine's binding table; the two counts
    // of 40 are checked independently and neither is derived from the other.
    EXPECT_EQ(std::count_if(std::begin(construct_rows), std::end(construct_rows),
                            [](const ConstructRow& row) { return row.engine; }),
              40);
}

// Reads each method file's raw TOML next to its parsed entries, so the required and published
// columns can tell a key written in the file from a value the parser filled in.
TEST(CompiledInCatalogue, ParametersMatchTheirTablesRowByRow) {
    // Built in full first and compared afterwards, so a count mismatch is reported before any row.
    std::vector<std::string> actual;
    // method_sources() fixes the file order that parameter_rows follows.
    for (const MethodSource& source : method_sources()) {
        // The raw method array; parsed entry e is paired with raw element e, so parsing must keep
        // the file's entry order for the raw lookups to match.
        const toml::array& documented = *source.document["method"].as_array();
        // Walks the parsed entries of one file; entries without parameters add no rows.
        for (std::size_t e = 0; e < source.entries.size(); ++e) {
            // The parsed entry whose parameters become rows, in written order.
            const Method& m = source.entries[e];
            // The raw parameter array of the same entry, read by position alongside m.parameter.
            const toml::array* raw = (*documented[e].as_table())["parameter"].as_array();
            // The raw array is indexed with the same p, so parsed parameters must keep their
            // written order.
            for (std::size_t p = 0; p < m.parameter.size(); ++p) {
                // The parsed parameter supplies name, unit, flags, default and named values.
                const Parameter& q = m.parameter[p];
                // The raw table answers only whether a key was written, which the parsed struct
                // cannot show.
                const toml::table& written = *(*raw)[p].as_table();
                // Example: a parameter written with required = false prints "no"; one with no
                // required key prints "-", whatever q.required holds.
                const std::string required = written.contains("required") ? (q.required ? "yes" : "no") : "-";
                // A numeric default wins over default_key; e.g. a parameter whose default_key is
                // mean prints "key mean", and one with neither prints "-".
                const std::string default_ = q.default_ ? number(*q.default_)
                                             : q.default_key ? "key " + *q.default_key
                                                             : "-";
                // Checked against the raw table so an absent published_values key prints "-",
                // while a written empty list prints "none" through joined's third argument.
                const std::string published =
                    written.contains("published_values") ? joined(q.published_values, number, "none") : "-";
                // Keys only, in written order; the numbers behind them are checked by
                // RegressionPopulationsCarryTheirNamedNumbers.
                const std::string named = joined(q.value, [](const NamedValue& v) { return v.key; });
                // Each column string is built before the row so parameter_line can concatenate
                // them; the unit falls back to "-" when the parameter has none.
                actual.push_back(parameter_line({m.id.c_str(), q.name.c_str(), q.unit.value_or("-").c_str(),
                                                 required.c_str(), default_.c_str(), published.c_str(),
                                                 named.c_str()}));
            }
        }
    }
    // Asserting the size first keeps the indexed comparison inside parameter_rows and reports an
    // added or dropped parameter as one count change.
    ASSERT_EQ(actual.size(), std::size(parameter_rows));
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ(actual[i], parameter_line(parameter_rows[i])) << "parameter " << i + 1;
}

// Checks the one parameter of power.peak_from_height.regression, population, down to each named
// value's three numbers with their names and units.
TEST(CompiledInCatalogue, RegressionPopulationsCarryTheirNamedNumbers) {
    // Uses the compiled registry, not the parsed method files, so this checks what the registry
    // finally holds.
    const Registry* registry = compiled();
    // ASSERT ends the test on null before the lookup.
    ASSERT_NE(registry, nullptr);
    // The method is reached by id; its named values here are the same keys the parameter row for
    // this method lists.
    const Method& regression = registry->methods.at("power.peak_from_height.regression");
    // Exactly one parameter, so index 0 below is the population parameter.
    ASSERT_EQ(regression.parameter.size(), 1u);
    // A reference into the registry's method, read only.
    const Parameter& population = regression.parameter[0];
    // EXPECT, not ASSERT: a wrong name is reported but the named values are still compared.
    EXPECT_EQ(population.name, "population");
    // Stops before the loop if the count of named values differs from the table, so the indexed
    // reads stay in range.
    ASSERT_EQ(population.value.size(), std::size(named_number_rows));
    // Number names by position, matching the order of NamedNumberRow::numbers.
    const char* names[3] = {"jump_height_coefficient", "body_mass_coefficient", "intercept"};
    // Indexed because the named values are matched to rows by position.
    for (std::size_t i = 0; i < population.value.size(); ++i) {
        // The registry's named value at this position.
        const NamedValue& value = population.value[i];
        // The expected row at the same position.
        const NamedNumberRow& row = named_number_rows[i];
        // Keys are compared by index, so the named values must keep their written order.
        EXPECT_EQ(value.key, row.key);
        // ASSERT ends the test before number[n] is read from a shorter list.
        ASSERT_EQ(value.number.size(), 3u) << row.key;
        // Three numbers per key, in the order of the names list.
        for (int n = 0; n < 3; ++n) {
            // The whole NamedNumber is compared with ==, so name, value and unit must all match
            // exactly; e.g. the first row expects {"jump_height_coefficient", 61.9,
            // "watts_per_centimetre"} as its first number.
            EXPECT_EQ(value.number[n], (NamedNumber{names[n], row.numbers[n].value, row.numbers[n].unit}))
                << row.key << " " << names[n];
        }
    }
}

}  // namespace
}  // namespace tavrolin::registry::census
