/*
 * Tests the binding table that bindings() returns and the lookups built on it. The checks cover
 * row counts by kind, invariants that every row keeps, fixed rows at pinned indices, notes and
 * compositions, and lookup by slot, construct, kind and id. They also cover the refusals from
 * expect_bound and accepts_conditioning, the records_under fallback, required parameter names and
 * the construct listings. Many checks index the table by position, so inserting, removing or
 * reordering rows means updating the indices, the counts and the expected id lists here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/binding.hpp"

namespace tavrolin::analysis {
namespace {

// Copies each row's method_id into an owned string, keeping the lookup's order, so a result
// compares against a literal vector and the order the lookup returned is checked too.
std::vector<std::string> ids_of(const std::vector<const Binding*>& rows) {
    std::vector<std::string> ids;
    for (const Binding* row : rows) ids.emplace_back(row->method_id);
    return ids;
}

// Turns a listing of views into owned strings so it compares against a literal vector and prints
// readably when a check fails.
std::vector<std::string> texts(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

// Checks the table's totals and the rules each kind of row keeps, then spot-checks rows at fixed
// positions.
TEST(BindingTable, ShapeAndRowPositions) {
    const auto table = bindings();
    // ASSERT rather than EXPECT, because the pinned indices below reach row 106 and would read
    // past the end of a shorter table.
    ASSERT_EQ(table.size(), 107u);

    // Each row falls in exactly one kind: conditioning, spine, or derived, and derived rows split
    // into place and compute by role.
    std::size_t conditioning = 0, spine = 0, place = 0, compute = 0;
    std::set<std::string_view> ids;
    for (const Binding& row : table) {
        ids.insert(row.method_id);
        if (row.is_conditioning()) {
            ++conditioning;
            // A conditioning row must carry a callable apply, or the step could not run.
            EXPECT_NE(std::get<ConditioningRow>(row.kind).apply, nullptr) << row.method_id;
        } else if (row.is_spine()) {
            ++spine;
        } else {
            const DerivedRow& derived = std::get<DerivedRow>(row.kind);
            EXPECT_NE(derived.function, nullptr) << row.method_id;
            // The conditional yields a reference to whichever counter the role picks, so one
            // increment serves both roles.
            ++(derived.role == DerivedRole::place ? place : compute);
        }
        // Only spine rows may bind under a slot that differs from their construct; for example row
        // 3 has slot "weighing" but construct "system_weight".
        if (!row.is_spine()) {
            EXPECT_EQ(row.slot, row.construct) << row.method_id;
        }
        // Each output names the row that computes it and carries no construct of its own.
        for (const Quantity& output : row.outputs) {
            EXPECT_EQ(output.computed_by, row.method_id);
            EXPECT_FALSE(output.construct.has_value());
        }
        // Only derived rows may declare outputs; conditioning and spine rows produce none.
        if (!row.is_derived()) {
            EXPECT_TRUE(row.outputs.empty()) << row.method_id;
        }
    }
    // The set drops duplicates, so 107 distinct ids over 107 rows means no id repeats.
    EXPECT_EQ(ids.size(), 107u) << "method ids are unique";
    EXPECT_EQ(conditioning, 1u);
    EXPECT_EQ(spine, 13u);
    // Place rows: 14-26, 32, 33, 50-54, 79-89.
    EXPECT_EQ(place, 13u + 2u + 5u + 11u);
    // 107 rows less 1 conditioning and 13 spine leaves 93 derived; 31 of them are place rows, so
    // 62 compute.
    EXPECT_EQ(compute, 93u - place);

    // Anchors sit near group boundaries: row 0 is the one conditioning row, row 13 is a spine row,
    // and row 14 is the first place row.
    const struct {
        std::size_t row;
        std::string_view id;
        std::string_view slot;
        std::string_view construct;
    } positions[] = {
        {0, "filter.none", "conditioned_force_signal", "conditioned_force_signal"},
        {3, "bwepoch.manual_placement", "weighing", "system_weight"},
        {8, "onset.threshold.adaptive_trailing_window", "onset", "movement_onset"},
        {13, "takeoff.threshold.landing_shape", "takeoff", "takeoff"},
        {14, "phase.braking_start.zero_net_force", "braking_phase_start", "braking_phase_start"},
        {32, "landing.threshold.tied_to_takeoff", "landing", "landing"},
        {47, "jumpheight.standing.flight_time_anthropometric_correction.pelsk2020",
         "jump_height.standing_frame", "jump_height.standing_frame"},
        {79, "phase.propulsive.accel_above_neg_g", "propulsion_phase_start",
         "propulsion_phase_start"},
        {95, "qc.jump_type_autodetection.torvik", "jump_type", "jump_type"},
        {106, "integration.rule.rectangle", "net_impulse", "net_impulse"},
    };
    for (const auto& p : positions) {
        EXPECT_EQ(table[p.row].method_id, p.id) << p.row;
        EXPECT_EQ(table[p.row].slot, p.slot) << p.row;
        EXPECT_EQ(table[p.row].construct, p.construct) << p.row;
    }
    // The description is matched as exact text, so any rewording of that row's description fails
    // here.
    EXPECT_EQ(table[85].description,
              "The lifting phase ends at maximum vertical displacement of the tracked object");
    // Derived rows may declare no outputs at all; rows 42 and 69 are such rows.
    EXPECT_TRUE(table[42].outputs.empty());
    EXPECT_TRUE(table[69].outputs.empty());
    // Checked with ASSERT so that outputs[4] below is not read out of range.
    ASSERT_EQ(table[51].outputs.size(), 5u);
    EXPECT_EQ(table[51].outputs[4].key, "concentric_phase_end_seconds");
    EXPECT_EQ(table[51].outputs[4].unit, "seconds");
}

// Collects, in ascending index order, the rows that carry a note and the rows with either
// composition field set.
TEST(BindingTable, NotesAndCompositions) {
    const auto table = bindings();
    std::vector<std::size_t> with_note, composing;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i].note.empty()) with_note.push_back(i);
        // A row counts as composing if either optional is set: row 11 sets only composes_onto,
        // while row 7 sets both.
        if (table[i].composes_onto || table[i].records_under) composing.push_back(i);
    }
    EXPECT_EQ(with_note, (std::vector<std::size_t>{7, 8, 10, 11, 22, 46, 79, 83, 101, 102}));
    EXPECT_EQ(table[10].note, "Composition: takeoff.op.crossing_selection bound to longest_run.");
    EXPECT_EQ(composing, (std::vector<std::size_t>{7, 10, 11}));
    EXPECT_EQ(table[7].composes_onto, "onset.threshold.noise_relative");
    EXPECT_EQ(table[7].records_under, "onset.threshold.noise_relative");
    EXPECT_EQ(table[10].records_under, "takeoff.threshold.absolute_force");
    EXPECT_EQ(table[11].composes_onto, "takeoff.threshold.absolute_force");
    EXPECT_FALSE(table[11].records_under.has_value());
}

// Each lookup returns rows in table order, which the expected lists depend on.
TEST(BindingTable, RowsBySlotConstructAndKind) {
    EXPECT_EQ(ids_of(bindings_for("takeoff")),
              (std::vector<std::string>{"takeoff.threshold.absolute_force",
                                        "takeoff.threshold.longest_run",
                                        "takeoff.threshold.descending_crossing",
                                        "takeoff.threshold.flight_noise_k_sd",
                                        "takeoff.threshold.landing_shape"}));
    // bindings_for matches on slot text, not on construct, so a construct name finds nothing when
    // the slot differs.
    EXPECT_TRUE(bindings_for("movement_onset").empty()) << "onset rows have slot \"onset\"";
    // Lookup by construct gathers rows whatever their role, here one measurement row and three
    // integration rules.
    EXPECT_EQ(ids_of(bindings_for_construct("net_impulse")),
              (std::vector<std::string>{"impulse.net_vertical.as_performance_determinant",
                                        "integration.rule.trapezoid", "integration.rule.simpson",
                                        "integration.rule.rectangle"}));
    EXPECT_EQ(ids_of(conditioning_bindings()), (std::vector<std::string>{"filter.none"}));
    // binding_for returns a pointer into the table, so the check compares addresses; a prefix of
    // an id does not match.
    EXPECT_EQ(binding_for("force.peak.net"), &bindings()[29]);
    EXPECT_EQ(binding_for("force.peak"), nullptr);
}

// expect_bound yields nothing when the method may run in that slot, and otherwise a refusal that
// lists the alternatives.
TEST(BindingTable, ExpectBound) {
    EXPECT_FALSE(expect_bound("takeoff.threshold.longest_run", "takeoff").has_value())
        << "a composition without a registry entry of its own still runs";
    EXPECT_FALSE(expect_bound("bwepoch.manual_placement", "weighing").has_value());

    // A method from the weighing slot passed for onset is refused: the refusal names the construct
    // ("movement_onset") rather than the slot ("onset") and lists the onset rows in table order.
    const auto onset = expect_bound("bwepoch.fixed_window", "onset");
    ASSERT_TRUE(onset.has_value());
    EXPECT_EQ(onset->code, core::RefusalCode::method_not_implemented);
    EXPECT_EQ(onset->method_id, "bwepoch.fixed_window");
    EXPECT_EQ(onset->slot, "movement_onset");
    EXPECT_EQ(onset->available,
              (std::vector<std::string>{"onset.threshold.noise_relative",
                                        "onset.threshold.relative_to_system_weight",
                                        "onset.threshold.absolute_force",
                                        "onset.threshold.last_within_band",
                                        "onset.threshold.adaptive_trailing_window"}));
    // The message quotes the id, names the construct, and joins the alternatives with commas in
    // table order.
    EXPECT_EQ(onset->message,
              "'bwepoch.fixed_window' was passed as the movement_onset method, and the rules for "
              "that step are onset.threshold.noise_relative, "
              "onset.threshold.relative_to_system_weight, onset.threshold.absolute_force, "
              "onset.threshold.last_within_band, onset.threshold.adaptive_trailing_window");

    // The weighing slot reports its construct, system_weight, and offers that slot's three rows.
    const auto weighing = expect_bound("onset.threshold.noise_relative", "weighing");
    ASSERT_TRUE(weighing.has_value());
    EXPECT_EQ(weighing->slot, "system_weight");
    EXPECT_EQ(weighing->available.size(), 3u);

    // A slot no row has names itself and offers nothing.
    const auto nowhere = expect_bound("force.peak.gross", "peak_force_slot");
    ASSERT_TRUE(nowhere.has_value());
    EXPECT_EQ(nowhere->slot, "peak_force_slot");
    EXPECT_TRUE(nowhere->available.empty());

    // Derived rows are bound under their construct, never under a spine slot.
    EXPECT_TRUE(expect_bound("force.peak.gross", "takeoff").has_value());
    EXPECT_FALSE(expect_bound("force.peak.gross", "peak_force").has_value());
}

// records_under gives the id a row records under, and otherwise the id itself, including for
// unknown and empty ids.
TEST(BindingTable, RecordsUnder) {
    const struct {
        std::string_view id;
        std::string_view under;
    } cases[] = {
        {"onset.threshold.last_within_band", "onset.threshold.noise_relative"},
        {"takeoff.threshold.longest_run", "takeoff.threshold.absolute_force"},
        // Composed onto another entry, but an entry of its own.
        {"takeoff.threshold.descending_crossing", "takeoff.threshold.descending_crossing"},
        {"onset.threshold.noise_relative", "onset.threshold.noise_relative"},
        {"no.such.method", "no.such.method"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(records_under(c.id), c.under) << c.id;
}

// Names come back in their declared order; an id with no requirements, or no row, gives an empty
// list.
TEST(BindingTable, RequiredParameters) {
    const auto numbers = [](std::string_view id) {
        const auto names = required_numbers(id);
        return std::vector<std::string>(names.begin(), names.end());
    };
    const auto options = [](std::string_view id) {
        const auto names = required_options(id);
        return std::vector<std::string>(names.begin(), names.end());
    };
    EXPECT_EQ(numbers("rfd.between_force_levels"),
              (std::vector<std::string>{"lower_level", "upper_level"}));
    EXPECT_EQ(options("rfd.between_force_levels"), (std::vector<std::string>{"reference_basis"}));
    EXPECT_EQ(options("work.integral_power_dt"),
              (std::vector<std::string>{"force_term", "sign_convention", "phase"}));
    EXPECT_EQ(options("rpd.peak_to_peak_anchored.amti"),
              (std::vector<std::string>{"force_term", "sign_convention"}));
    EXPECT_EQ(numbers("qc.flight_time_acceptance_window"),
              (std::vector<std::string>{"flight_threshold_n"}));
    EXPECT_EQ(options("qc.flight_time_acceptance_window"),
              (std::vector<std::string>{"selection"}));
    EXPECT_TRUE(numbers("force.peak.gross").empty());
    EXPECT_TRUE(options("no.such.method").empty());

    // The count reaches 27 only if every id on the requirement list matches some row; an id
    // matching no row would lower it.
    std::size_t requiring = 0;
    for (const Binding& row : bindings()) {
        if (!required_numbers(row.method_id).empty() || !required_options(row.method_id).empty()) {
            ++requiring;
        }
    }
    EXPECT_EQ(requiring, 27u) << "every id of the requirement list names a row";
}

// The derived listing is checked in full and in order; the executable listing starts with the
// conditioning construct, then the spine constructs, and ends on the last derived construct.
TEST(BindingTable, ConstructListings) {
    EXPECT_EQ(texts(derived_constructs()),
              (std::vector<std::string>{
                  "braking_phase_start", "propulsion_phase_start", "propulsion_phase_end",
                  "analysis_window", "peak_force", "net_peak_force", "time_to_takeoff",
                  "flight_time", "landing", "net_impulse", "jump_height.takeoff_frame",
                  "jump_height.standing_frame", "jump_height.undeclared",
                  "reactive_strength_index", "phase_model", "propulsion_subdivision",
                  "rate_of_force_development", "force_at_epoch", "epoch_impulse",
                  "rate_of_power_development", "mechanical_power", "mechanical_power.peak",
                  "mechanical_power.mean", "mechanical_work", "mechanical_object",
                  "normalisation_basis", "lifting_phase_start", "lifting_phase_end",
                  "sticking_region", "landing_phase_end", "landing_subdivision", "jump_type",
                  "trial_validity", "reactive_strength_ratio", "reactive_strength_index.rpem",
                  "time_to_stabilisation"}));
    const auto executable = texts(executable_constructs());
    // ASSERT guards the begin() + 5 slice below.
    ASSERT_EQ(executable.size(), 40u);
    EXPECT_EQ(std::vector<std::string>(executable.begin(), executable.begin() + 5),
              (std::vector<std::string>{"conditioned_force_signal", "system_weight",
                                        "movement_onset", "takeoff", "braking_phase_start"}));
    EXPECT_EQ(executable.back(), "time_to_stabilisation");
    EXPECT_EQ(texts(conditioning_constructs()),
              (std::vector<std::string>{"conditioned_force_signal"}));
}

// For the conditioning construct, an empty method and filter.none are accepted; any other method
// is refused with the conditioning methods as alternatives.
TEST(BindingTable, AcceptsConditioning) {
    EXPECT_FALSE(accepts_conditioning("conditioned_force_signal", "").has_value());
    EXPECT_FALSE(accepts_conditioning("conditioned_force_signal", "filter.none").has_value());

    const auto boxcar = accepts_conditioning("conditioned_force_signal",
                                             "filter.moving_average.boxcar");
    ASSERT_TRUE(boxcar.has_value());
    EXPECT_EQ(boxcar->code, core::RefusalCode::method_not_implemented);
    EXPECT_EQ(boxcar->available, (std::vector<std::string>{"filter.none"}));
    EXPECT_EQ(boxcar->message,
              "'filter.moving_average.boxcar' was passed as the conditioned_force_signal method, "
              "and the rules for that step are filter.none");

    // Not a conditioning construct at all, whatever the method.
    const auto peak = accepts_conditioning("peak_force", "filter.none");
    ASSERT_TRUE(peak.has_value());
    EXPECT_EQ(peak->code, core::RefusalCode::method_not_implemented);
    EXPECT_EQ(peak->method_id, "peak_force");
    EXPECT_FALSE(peak->slot.has_value());
    EXPECT_EQ(peak->available, (std::vector<std::string>{"conditioned_force_signal"}));
    EXPECT_EQ(peak->message,
              "'peak_force' is not a step this analysis runs, and the steps it runs are "
              "conditioned_force_signal");
    // Even an empty method is refused here, so the construct check comes before the empty-method
    // acceptance.
    EXPECT_TRUE(accepts_conditioning("peak_force", "").has_value());
}

// Ids looked up again from one buffer whose bytes change in between, as a
// caller's reused text is: each lookup answers for the bytes it holds at the
// time, with the first row of that id.
TEST(BindingFor, AnswersForTheBytesLookedUp) {
    // A plain linear scan that gives the first row with a given id, used as the reference answer
    // for binding_for.
    const auto first_row = [](std::string_view id) -> const Binding* {
        for (const Binding& row : bindings()) {
            if (row.method_id == id) return &row;
        }
        return nullptr;
    };
    // Finds two distinct ids of equal length; the one.empty() guard keeps the first pair found,
    // and equal lengths let assign reuse the buffer.
    std::string_view one, another;
    for (const Binding& a : bindings()) {
        for (const Binding& b : bindings()) {
            if (one.empty() && a.method_id != b.method_id &&
                a.method_id.size() == b.method_id.size()) {
                one = a.method_id;
                another = b.method_id;
            }
        }
    }
    ASSERT_FALSE(one.empty());
    std::string unbound(one);
    unbound.back() = '#';

    std::string id(one);
    const char* const buffer = id.data();
    // The sequence returns to one after a miss and repeats it, so neither a miss nor a repeat may
    // carry an answer over.
    for (const std::string_view text : {one, another, std::string_view(unbound), one, one}) {
        id.assign(text);
        // The buffer address stays the same while its bytes change, so any answer tied to the
        // address rather than the contents would show up as a mismatch.
        ASSERT_EQ(id.data(), buffer);
        EXPECT_EQ(binding_for(id), first_row(text)) << text;
    }
    EXPECT_EQ(first_row(unbound), nullptr);
}

}  // namespace
}  // namespace tavrolin::analysis
