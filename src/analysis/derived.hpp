#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/ids.hpp"
#include "analysis/request.hpp"
#include "analysis/resolution.hpp"
#include "core/provenance.hpp"
#include "core/signal.hpp"
#include "core/trial.hpp"

namespace tavrolin::analysis {

// Whether a touchdown lies where the recording holds it after takeoff: a
// sample of the trace, later than the takeoff when there is one.
bool touchdown_after_takeoff(std::size_t touchdown, std::optional<std::size_t> takeoff,
                             std::size_t sample_count);

// One landmark of the run's placed map.
struct PlacedSample {
    std::optional<std::size_t> sample;  // a landmark may be present without a sample
    IdList placed_by;  // the rules that placed it
    std::vector<std::string> reads;      // the landmarks the placing rule read
    IdList globals;                      // the globals the placing rule recorded
    // The spine landmarks take 0 to 3 (weighing_epoch, movement_onset,
    // takeoff, touchdown); every later placement the next number.
    std::size_t ordinal = 0;
};

// Landmark name to what placed it, in byte order of names.
using PlacedMap = std::map<std::string, PlacedSample, ByteOrderLess>;

// A quantity an earlier row of the run reported with a value.
struct Measured {
    double value = 0.0;
    std::optional<KeptText> computed_by;
    IdList contributing_method_ids;
};

using MeasuredMap = std::map<std::string, Measured, std::less<>>;
using DerivedChoices = std::map<std::string, MethodChoice, std::less<>>;

// Onset, takeoff and the end of the jump: touchdown, else the last sample.
struct Landmarks {
    std::size_t onset = 0;
    std::size_t takeoff = 0;
    std::size_t end = 0;
};

// The spine's takeoff velocity, worked out for the first method of a run that
// reads it and kept for the others.
struct SpineVelocity {
    std::size_t onset = 0;
    std::size_t takeoff = 0;
    double gravity = 0.0;
    double velocity = 0.0;
    bool held = false;
};

// What a derived method hands back: the quantities it reports (only keys its
// binding row declares), the landmarks it places, what it bound, and why it
// declined when it did.
struct SlotOutcome {
    std::vector<std::pair<std::string_view, std::optional<double>>> quantities;
    std::vector<std::pair<std::string_view, std::size_t>> placed;
    BoundValues bound;
    std::optional<RuleRefusal> refusal;
};

// The view of the run a derived method reads through. Built by the pipeline
// for one method run from the run's records, which outlive it. The method
// receives it const; what it reads (landmarks, globals, the entries behind
// each quantity) is recorded in the three mutable records, because provenance
// is later found by walking those reads back through the placed landmarks.
struct DerivedContext {
    std::optional<std::size_t> onset;
    std::optional<std::size_t> takeoff;
    std::optional<std::size_t> touchdown;
    std::optional<double> body_mass_kilograms;
    const core::Trial& signal;
    const core::WeighingEpoch& weighing;
    const PlacedMap& placed;
    const DerivedChoices& derived_choices;
    const MeasuredMap& measured;
    double gravity = STANDARD_GRAVITY;
    core::ParameterSource gravity_source = core::ParameterSource::assumed;
    // Kept by the run; none: worked out on every read.
    SpineVelocity* spine_velocity = nullptr;
    // The threshold the takeoff rule found the flight with, and the pipeline
    // the return to the plate.
    std::optional<double> takeoff_threshold_newtons{};

    // Landmark names, quantity keys and global names are the static texts of
    // the methods and tables, so the records hold views of them; the entries
    // behind a key may come from a run's own records and are interned.
    // Landmark names read, in byte order, each once.
    mutable std::vector<std::string_view> read_names{};
    // Each pair a key and an entry behind it, each pair once, in first-seen
    // order: a key's entries, read in list order, are in first-seen order.
    mutable std::vector<std::pair<std::string_view, std::string_view>> entries_by_key{};
    // Each pair a key and a global read behind it, each pair once, in byte
    // order of key, then of global.
    mutable std::vector<std::pair<std::string_view, std::string_view>> globals_by_key{};

    // Accessors; each records the landmark it reads.
    std::optional<std::size_t> onset_index() const;
    std::optional<std::size_t> takeoff_index() const;
    std::optional<std::size_t> touchdown_index() const;
    const core::WeighingEpoch& epoch() const;
    std::optional<std::size_t> sample(KeptText landmark) const;
    // Onset and takeoff with onset strictly before takeoff. Records onset and
    // takeoff only, even when the end is the touchdown.
    std::optional<Landmarks> landmarks() const;
    // Why a rule cannot measure to this touchdown: one stated past the last
    // sample, or at or before takeoff. None for a touchdown the recording
    // holds after takeoff, as the return to the plate always is. Records
    // nothing.
    std::optional<core::Refusal> touchdown_refused(std::string_view method_id,
                                                   std::size_t touchdown) const;

    // The spine's takeoff velocity (core::takeoff_velocity_meters_per_second
    // over the signal and the weighing epoch). Records nothing.
    double takeoff_velocity(std::size_t onset, std::size_t takeoff, double gravity) const;
    // The net impulse from onset up to the sample before takeoff against
    // `offset_newtons` (core::integrate_offset_newton_seconds). When the run
    // keeps the spine's takeoff velocity and does not hold it yet, the velocity
    // under the run's gravity is worked out in the same pass and kept.
    // Records nothing.
    double net_impulse(std::size_t onset, std::size_t takeoff, double offset_newtons) const;

    // The run's gravity; with a key, recorded as read behind that quantity.
    double gravity_behind(std::optional<std::string_view> key) const;
    // The run's gravity and where it came from, recorded behind the key.
    ChosenValue chosen_gravity_behind(std::string_view key) const;
    // The entries (operator or rule ids) a quantity rests on, each kept once.
    void rests_on(KeptText key, std::span<const std::string_view> entries) const;
    void rests_on(KeptText key, std::initializer_list<std::string_view> entries) const;

    // The refusal of a method that lacks landmarks: an open decision when the
    // request chose no rule for a needed construct, else an unresolved
    // dependency. Records nothing.
    RuleRefusal unavailable(std::string_view method_id,
                            std::span<const std::string_view> needed) const;
    RuleRefusal unavailable(std::string_view method_id,
                            std::initializer_list<std::string_view> needed) const;

    // What the pipeline reads after the method ran.
    std::vector<std::string> names_read() const;
    std::vector<std::string> rules_read() const;
    std::vector<std::string> entries_behind(std::string_view key) const;
    std::vector<std::string> globals_behind(std::string_view key) const;
    std::vector<std::string> globals_recorded() const;
    std::vector<std::string> globals_behind_the_samples_read() const;
    // Whether the method read this landmark.
    bool has_read(std::string_view landmark) const;
    // What a reported quantity rests on, as the pipeline records it: after
    // the ids already in `ids`, the rules behind the landmarks read, then the
    // entries behind the key, each id once; and the globals behind the key and
    // behind the landmarks read, in byte order, each once.
    void rests_on_record(std::string_view key, IdList& ids, IdList& globals) const;

    // Seconds of a sample index: the reciprocal of the rate first.
    double seconds(std::size_t index) const;
    // Seconds between two indices, each converted before subtracting.
    double seconds_between(std::size_t from, std::size_t to) const;
};

// The landmarks behind these names: every landmark they read, transitively,
// each once (cycles included), listed in byte order of name. Names the map
// does not hold are left out.
std::vector<const PlacedSample*> nodes_behind(const PlacedMap& placed,
                                              std::span<const std::string> names);
std::vector<const PlacedSample*> nodes_behind(const PlacedMap& placed,
                                              std::span<const std::string_view> names);
// The rules that placed those landmarks, in order of placement, each once.
std::vector<std::string> rules_behind(const PlacedMap& placed, std::span<const std::string> names);
std::vector<std::string> globals_behind(std::span<const PlacedSample* const> samples);
// The rules that placed these landmarks, in order of placement, appended to
// `ids` where it does not hold them yet.
void append_rules_behind(std::span<const PlacedSample* const> samples, IdList& ids);
// The globals of these landmarks added to `globals`, kept in byte order, each once.
void merge_globals_behind(std::span<const PlacedSample* const> samples, IdList& globals);
// Both of the above for the landmarks behind these names, without listing
// the landmarks: their rules appended to `ids`, their globals merged into `globals`.
void record_behind(const PlacedMap& placed, std::span<const std::string_view> names,
                   IdList& ids, IdList& globals);

// A method that read touchdown while the request stated it records the
// stated index among its bound values.
void record_stated_touchdown(const DerivedContext& context, BoundValues& bound,
                             std::optional<std::size_t> touchdown_index);

}  // namespace tavrolin::analysis
