/*
 * A Frame is built at the start of one derived method's run. It opens the method's resolution in
 * place and clears the outcome's reports and refusal, then serves option readers and landmark
 * lookups that decline into the frame when they fail. Only the first decline is kept. Unless
 * close() has already taken the resolution, destroying the frame finishes the resolution into
 * outcome.bound and, if the frame declined, drops every report for the stored refusal. A debug
 * build also checks the listed reads, except while an exception that began after opening is
 * unwinding.
 */
#include "analysis/slots/frame.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <new>

#include "analysis/boundaries.hpp"
#include "analysis/slots/span_refusals.hpp"
#include "core/assert.hpp"
#include "core/number_text.hpp"
#include "core/trial.hpp"

namespace tavrolin::analysis::slots {
namespace frame_cpp {
namespace {

// Opens a method's resolution where the frame holds it: a resolution is a
// large record, and opening it elsewhere and moving it in copied all of it.
struct Opening {
    const MethodChoice& choice;
    std::string_view method_id;
    // The emplace below calls this conversion, so the Resolution is built inside the frame's
    // optional.
    operator Resolution() const {  // NOLINT: converts only where it is made
        return Resolution::open(
            choice, DeclaredDefaults::of_entry(*choice.declared_defaults, method_id));
    }
};

}  // namespace
}  // namespace frame_cpp

Frame::Frame(std::string_view method_id, SlotOutcome& outcome, const DerivedContext& context,
             const MethodChoice& choice)
    : method_id_(method_id), outcome_(outcome), context_(context) {
#ifndef NDEBUG
    // The count is compared in the destructor to tell whether the frame is being left by an
    // exception thrown after it opened.
    uncaught_at_opening_ = std::uncaught_exceptions();
#endif
    resolution_.emplace(frame_cpp::Opening{choice, method_id});
    // Clearing both means values from an earlier run cannot survive a method that reports nothing
    // or never declines.
    outcome_.clear_reports();
    outcome_.refusal.reset();
}

Frame::~Frame() noexcept(false) {
    // close() has already finished the resolution, so the outcome belongs to the finishing
    // routine.
    if (!resolution_) return;
    // Checked before the outcome is touched, so a fault of the list reaches
    // the caller with the outcome whole, as any internal assertion does. A
    // method left by an exception has its outcome never read, and a check
    // throwing then would end the process: it is left unfinished.
#ifndef NDEBUG
    if (std::uncaught_exceptions() != uncaught_at_opening_) return;
    resolution_->expect_reads_listed();
#endif
    // The bound values are made where the outcome holds them, not moved over
    // the empty ones a run hands out.
    std::destroy_at(&outcome_.bound);
    ::new (static_cast<void*>(&outcome_.bound)) BoundValues(std::move(*resolution_).finish());
    resolution_.reset();
    // A decline replaces any quantities reported before it. The bound values are written either
    // way.
    if (refusal_) {
        outcome_.clear_reports();
        outcome_.refusal = std::move(refusal_);
    }
}

Resolution& Frame::resolution() {
    // This fires on any read after close() or after the destructor has finished the resolution.
    TAVROLIN_ASSERT(resolution_.has_value(), std::string(method_id_) + " read after it finished");
    return *resolution_;
}

double Frame::number(std::string_view name, double fallback) {
    return resolution().number(name, fallback);
}

std::optional<double> Frame::required_number(std::string_view name) {
    // kept turns a refused read into a decline and an empty result.
    return kept(resolution().required_number(method_id_, name));
}

// This returns g even when it is refused, so a caller must ask declined() rather than rely on the
// value.
double Frame::gravity_parameter(KeptText key) {
    const ChosenValue run = context_.chosen_gravity_behind(key);
    const double fallback = context_.gravity_behind(key);
    const double g = resolution().number_or_chosen("gravity", run, fallback);
    if (auto refusal = gravity_not_accepted(method_id_, "gravity", g)) decline(std::move(*refusal));
    return g;
}

double Frame::gravity(KeptText key) { return context_.gravity_behind(key); }

// Whenever the context gives no landmarks, this names both onset and takeoff, whichever one is at
// fault.
std::optional<Landmarks> Frame::landmarks() {
    std::optional<Landmarks> marks = context_.landmarks();
    if (!marks) decline_unavailable({"movement_onset", "takeoff"});
    return marks;
}

std::optional<std::size_t> Frame::onset() {
    std::optional<std::size_t> index = context_.onset_index();
    if (!index) decline_unavailable({"movement_onset"});
    return index;
}

std::optional<std::size_t> Frame::takeoff() {
    std::optional<std::size_t> index = context_.takeoff_index();
    if (!index) decline_unavailable({"takeoff"});
    return index;
}

std::optional<std::pair<std::size_t, std::size_t>> Frame::onset_and_takeoff() {
    constexpr std::string_view needed[] = {"movement_onset", "takeoff"};
    const std::vector<std::string_view> missing = boundaries::absent(context_, needed);
    if (!missing.empty()) {
        decline_unavailable(missing);
        return std::nullopt;
    }
    // boundaries::absent has found both present, so both can be dereferenced.
    return std::pair{*context_.onset, *context_.takeoff};
}

std::optional<std::pair<std::size_t, std::size_t>> Frame::chosen_phase_interval() {
    const std::optional<boundaries::Phase> phase =
        required_enumerated("phase", boundaries::PHASE_NAMES);
    // required_enumerated has already declined through kept.
    if (!phase) return std::nullopt;
    const auto interval = boundaries::phase_interval(context_, *phase);
    if (const auto* lacking = std::get_if<std::vector<std::string_view>>(&interval)) {
        decline_unavailable(*lacking);
        return std::nullopt;
    }
    return std::get<std::pair<std::size_t, std::size_t>>(interval);
}

std::optional<std::size_t> Frame::touchdown(std::size_t takeoff) {
    // Without a stated touchdown, this refuses through no_touchdown for this takeoff. Otherwise
    // touchdown_if_any may still decline.
    if (!context_.touchdown) {
        context_.touchdown_index();
        decline(context_.no_touchdown(method_id_, takeoff));
        return std::nullopt;
    }
    return touchdown_if_any();
}

std::optional<std::size_t> Frame::touchdown_if_any() {
    std::optional<std::size_t> index = context_.touchdown_index();
    // A touchdown withheld for samples without a number is not one the
    // recording lacks: no rule may answer as if the athlete never came back.
    if (!index && context_.touchdown_without_a_number) {
        decline(carrying_no_number(method_id_, *context_.touchdown_without_a_number));
        return index;
    }
    if (!index) return index;
    // A found index can still be refused by the context for this method.
    if (auto refusal = context_.touchdown_refused(method_id_, *index)) {
        decline(std::move(*refusal));
        return std::nullopt;
    }
    return index;
}

std::optional<std::size_t> Frame::landmark(KeptText name) {
    std::optional<std::size_t> index = context_.sample(name);
    if (!index) decline_unavailable({name});
    return index;
}

const core::WeighingEpoch& Frame::epoch() { return context_.epoch(); }

std::optional<double> Frame::weight() {
    auto weight = context_.weight(method_id_);
    // The context answers with either the weight in newtons or the refusal to decline with.
    if (const double* newtons = std::get_if<double>(&weight)) return *newtons;
    decline(std::move(std::get<core::Refusal>(weight)));
    return std::nullopt;
}

std::optional<core::VelocitySeries> Frame::velocity(std::size_t onset, double gravity) {
    // The weight is checked only so its decline is taken. The integration reads the epoch itself.
    if (!weight()) return std::nullopt;
    return centre_of_mass::velocity(context_.signal, epoch(), onset, resolution(), gravity);
}

std::optional<core::DisplacementSeries> Frame::displacement(std::size_t onset, double gravity) {
    if (!weight()) return std::nullopt;
    return centre_of_mass::displacement(context_.signal, epoch(), onset, resolution(), gravity);
}

double Frame::takeoff_velocity(const Landmarks& marks, KeptText key) {
    // Both records come before the weight check, so the bound values and what the key rests on are
    // set even when the weight declines.
    rests_on_default_integration(key);
    record_default_integration(marks.onset);
    const double g = gravity(key);
    if (!weight()) return std::numeric_limits<double>::quiet_NaN();
    return context_.takeoff_velocity(marks.onset, marks.takeoff, g);
}

bool Frame::leaves_rising(std::size_t takeoff, double velocity) {
    // A velocity without a number, an infinity among them, is reported as
    // such, not refused here.
    if (!std::isfinite(velocity) || velocity > 0.0) return true;
    decline(core::Refusal::value_not_accepted(
        method_id_, "takeoff", context_.seconds(takeoff),
        {"a takeoff the centre of mass leaves rising, where this one leaves it travelling at " +
         core::fixed_number(velocity, 4) + " m/s"}));
    return false;
}

bool Frame::has_a_number(double value, std::size_t first, std::size_t end) {
    if (std::isfinite(value)) return true;
    const auto& samples = context_.signal.samples;
    if (const auto bad = core::samples_carrying_no_number(samples, first,
                                                          std::min(end, samples.size()))) {
        decline(carrying_no_number(method_id_, *bad));
    }
    return false;
}

bool Frame::reads_numbers(std::size_t first, std::size_t end) {
    // A trial recorded without gaps skips the scan.
    if (context_.gaps == core::NumberGaps::none) return true;
    auto refusal = samples_without_a_number(method_id_, context_.signal.samples, first, end);
    if (!refusal) return true;
    decline(std::move(*refusal));
    return false;
}

bool Frame::series_reads_numbers(std::span<const double> series, std::size_t from,
                                 std::size_t first, std::size_t end) {
    if (context_.gaps == core::NumberGaps::none) return true;
    end = std::min(end, series.size());
    for (std::size_t i = first; i < end; ++i) {
        if (std::isfinite(series[i])) continue;
        // The samples between from and the first bad value, in either order, are checked: from 100
        // and a bad value at 140 check 100 to 141, while a bad value at 90 checks 90 to 101. If
        // they all carry numbers, true is returned.
        return reads_numbers(std::min(i, from), std::max(i, from) + 1);
    }
    return true;
}

void Frame::rests_on_default_integration(KeptText key) {
    // Given as their kept texts, found at once among the kept ones.
    static const auto kept_ids = [] {
        std::array<std::string_view, centre_of_mass::DEFAULT_INTEGRATION_IDS.size()> ids{};
        for (std::size_t i = 0; i < ids.size(); ++i) {
            ids[i] = interned(centre_of_mass::DEFAULT_INTEGRATION_IDS[i]);
        }
        return ids;
    }();
    context_.rests_on(key, kept_ids);
}

void Frame::record_default_integration(std::size_t onset) {
    // The bound values say how the method integrated, once, however many of
    // its quantities rest on the integration.
    if (integration_recorded_) return;
    centre_of_mass::record_choices(resolution(), onset);
    integration_recorded_ = true;
}

void Frame::report(KeptText key, std::optional<double> value) { outcome_.report(key, value); }

void Frame::place(KeptText landmark, std::size_t sample) { outcome_.place(landmark, sample); }

void Frame::decline(core::Refusal refusal) { decline(RuleRefusal{std::move(refusal)}); }

void Frame::decline(core::TrialError error) { decline(RuleRefusal{std::move(error)}); }

void Frame::decline(RuleRefusal refusal) {
    // Later declines are dropped, so the refusal names the first failure the method met.
    if (!refusal_) refusal_ = std::move(refusal);
}

void Frame::decline_unavailable(std::initializer_list<std::string_view> needed) {
    decline(context_.unavailable(method_id_, needed));
}

void Frame::decline_unavailable(std::span<const std::string_view> needed) {
    decline(context_.unavailable(method_id_, needed));
}

BoundValues Frame::close() {
    // A declined frame must leave the outcome to the destructor, which installs the refusal.
    TAVROLIN_ASSERT(!refusal_, std::string(method_id_) +
                                   " handed a declined outcome to a finishing routine");
    BoundValues bound = std::move(resolution()).finish();
    // Emptying the optional makes the destructor return at once and leave the outcome to the
    // caller.
    resolution_.reset();
    return bound;
}

}  // namespace tavrolin::analysis::slots
