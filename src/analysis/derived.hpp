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
#include <variant>
#include <vector>

#include "analysis/ids.hpp"
#include "analysis/kept_text.hpp"
#include "analysis/request.hpp"
#include "analysis/resolution.hpp"
#include "core/level.hpp"
#include "core/peak.hpp"
#include "core/provenance.hpp"
#include "core/runs.hpp"
#include "core/signal.hpp"
#include "core/trial.hpp"

namespace tavrolin::analysis {

// Whether a touchdown lies where the recording holds it after takeoff: a
// sample of the trace, later than the takeoff when there is one.
bool touchdown_after_takeoff(std::size_t touchdown, std::optional<std::size_t> takeoff,
                             std::size_t sample_count);

// The return to the plate after takeoff, with `on_plate` the takeoff's
// threshold and the weight confirming it; none where there is none, or where
// samples without a number may have moved it. Those samples, from takeoff to
// the touchdown the search gave (to the end, finding none), in `unsettled`.
struct ReturnToThePlate {
    std::optional<std::size_t> touchdown;
    std::optional<core::SpanCarriesNoNumber> unsettled;
};
//
// A level without a number settles nothing: with the threshold or the weight
// moved by samples without a number, the touchdown is withheld for those
// samples, never searched as "any run confirms". And any sample without a
// number from takeoff to the touchdown found could have been the return
// itself, read as a number above the weight.
ReturnToThePlate settled_return_to_the_plate(std::span<const double> samples,
                                             std::size_t takeoff, const core::Level& on_plate,
                                             const core::Level& weight, core::NumberGaps gaps);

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
// declined when it did. The keys and landmark names are held past the method's
// run, so they come in only as kept texts.
class SlotOutcome {
public:
    using Reported = std::pair<std::string_view, std::optional<double>>;
    using Placed = std::pair<std::string_view, std::size_t>;

    const std::vector<Reported>& quantities() const { return quantities_; }
    const std::vector<Placed>& placed() const { return placed_; }
    void report(KeptText key, std::optional<double> value) {
        // A method reports a few quantities: room for them in one allocation.
        if (quantities_.empty()) quantities_.reserve(4);
        quantities_.emplace_back(key, value);
    }
    void place(KeptText landmark, std::size_t sample) { placed_.emplace_back(landmark, sample); }
    // Neither quantities nor landmarks: a declining outcome keeps none.
    void clear_reports() {
        quantities_.clear();
        placed_.clear();
    }
    // The run's room for the quantities, lent for one method and taken back
    // once they are read, so a run allocates it once.
    void lend_room(std::vector<Reported>&& room) {
        quantities_ = std::move(room);
        quantities_.clear();
    }
    std::vector<Reported> take_room() { return std::move(quantities_); }

    BoundValues bound;
    std::optional<RuleRefusal> refusal;

private:
    std::vector<Reported> quantities_;
    std::vector<Placed> placed_;
};

// What a method read through its context, recorded as it reads: landmark names
// in byte order, each once; each pair of a key and an entry behind it once, in
// first-seen order (a key's entries, read in list order, are in first-seen
// order); each pair of a key and a global read behind it once, in byte order
// of key, then of global. The records outlive the method and are walked back
// through the placed landmarks for provenance, so every text comes in as a
// kept one: landmark names, quantity keys and global names are the static
// texts of the methods and tables, and the entries behind a key, which may
// come from a run's own records, are interned.
class ReadRecords {
public:
    using Keyed = std::pair<std::string_view, std::string_view>;

    std::span<const std::string_view> names() const { return names_; }
    std::span<const Keyed> entries() const { return entries_; }
    std::span<const Keyed> globals() const { return globals_; }
    void read(KeptText name);
    void rest(KeptText key, KeptText entry);
    void record_global(KeptText key, KeptText global);
    // Emptied for the next method; the room stays.
    void clear() {
        names_.clear();
        entries_.clear();
        globals_.clear();
    }

private:
    std::vector<std::string_view> names_;
    std::vector<Keyed> entries_;
    std::vector<Keyed> globals_;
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
    // The samples without a number for which the pipeline found no
    // touchdown, where the return to the plate they may have moved was.
    std::optional<core::SpanCarriesNoNumber> touchdown_without_a_number{};
    // The samples without a number for which the onset rule placed no onset,
    // where it would have searched.
    std::optional<core::SpanCarriesNoNumber> onset_without_a_number{};
    // Whether the recording holds a sample without a number at all.
    core::NumberGaps gaps = core::NumberGaps::some;

    // Written only through the accessors below, which take kept texts; lent
    // by the run's room and taken back once the method's records are read.
    mutable ReadRecords records{};

    // Accessors; each records the landmark it reads.
    std::optional<std::size_t> onset_index() const;
    std::optional<std::size_t> takeoff_index() const;
    std::optional<std::size_t> touchdown_index() const;
    const core::WeighingEpoch& epoch() const;
    // The system weight, the weighing epoch's level (recorded as a read of
    // the epoch); else the refusal naming the samples of the weighing window
    // without a number, which leave it none.
    std::variant<double, core::Refusal> weight(std::string_view method_id) const;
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
    // Why a rule cannot measure to the return to the plate after `takeoff`
    // when there is none: the samples without a number the pipeline withheld
    // it for, else a recording that ends in flight. Records nothing.
    core::Refusal no_touchdown(std::string_view method_id, std::size_t takeoff) const;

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
    double gravity_behind(KeptText key) const;
    double gravity_behind(std::nullopt_t /*no key*/) const { return gravity; }
    // The run's gravity and where it came from, recorded behind the key.
    ChosenValue chosen_gravity_behind(KeptText key) const;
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
    // Whether the method read this landmark.
    bool has_read(std::string_view landmark) const;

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
