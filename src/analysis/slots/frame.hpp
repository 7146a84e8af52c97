#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "analysis/centre_of_mass.hpp"
#include "analysis/derived.hpp"
#include "analysis/resolution.hpp"

namespace tavrolin::analysis::slots {

// One run of one derived method; it borrows the outcome, the context and the
// choice for that run. Opens the method's resolution over its
// choice and the registry defaults of its own id, and on every path closes it
// into the outcome exactly once: when the method hands the outcome to a
// finishing routine (`close`), or else when the frame goes out of scope.
//
// The first refusal a reader or a lookup meets is kept and becomes the
// outcome's refusal; the reader returns nothing, so a method declines with
//     auto k = frame.required_number("k");
//     if (!k) return;
// and a declining outcome never keeps quantities or landmarks.
class Frame {
public:
    Frame(std::string_view method_id, SlotOutcome& outcome, const DerivedContext& context,
          const MethodChoice& choice);
    // A debug build's check of the names the method read may throw from
    // here (see Resolution::expect_reads_listed), unless the frame is being
    // left by an exception already.
    ~Frame() noexcept(false);
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    std::string_view method_id() const { return method_id_; }
    const DerivedContext& context() const { return context_; }
    const core::Trial& signal() const { return context_.signal; }
    // For readers the frame does not wrap (`stated`, `record`, ...).
    Resolution& resolution();

    // Parameters and options.
    double number(std::string_view name, double fallback);
    std::optional<double> required_number(std::string_view name);
    template <typename T, std::size_t N>
    std::optional<T> enumerated(std::string_view name, const Accepted<T> (&table)[N]) {
        return kept(resolution().enumerated(name, table));
    }
    template <typename T, std::size_t N>
    std::optional<T> required_enumerated(std::string_view name, const Accepted<T> (&table)[N]) {
        return kept(resolution().required_enumerated(method_id_, name, table));
    }
    // A `gravity` the choice states wins; else the run's gravity with the
    // run's source. Recorded behind the key either way; one that is not a
    // finite number above zero declines.
    double gravity_parameter(KeptText key);
    // The run's gravity, recorded behind the key.
    double gravity(KeptText key);

    // Landmarks. Each lookup that finds nothing declines for what is missing.
    // Onset strictly before takeoff; else declines naming both.
    std::optional<Landmarks> landmarks();
    std::optional<std::size_t> onset();
    std::optional<std::size_t> takeoff();
    // Onset and takeoff in whatever order they lie; declines naming only
    // the ones missing.
    std::optional<std::pair<std::size_t, std::size_t>> onset_and_takeoff();
    // The first and last sample of the phase the choice names under "phase";
    // declines when the option is refused or a landmark of the phase is missing.
    std::optional<std::pair<std::size_t, std::size_t>> chosen_phase_interval();
    // Touchdown after the given takeoff; without one the recording carries
    // no landing, and the refusal counts the samples after takeoff.
    std::optional<std::size_t> touchdown(std::size_t takeoff);
    // The touchdown when there is one; a stated one the recording does not
    // hold after takeoff declines, and so does one withheld for samples
    // without a number (none either way, so ask `declined`).
    std::optional<std::size_t> touchdown_if_any();
    // A landmark an earlier row placed, declining for it by name.
    std::optional<std::size_t> landmark(KeptText name);
    const core::WeighingEpoch& epoch();
    // The system weight, the level of the weighing epoch; none, and declined
    // naming the samples of the weighing window without a number, when they
    // leave it without one. Every figure, series or search measured against
    // the weight takes it from here, never from the epoch's level itself.
    std::optional<double> weight();
    // The centre of mass's velocity and displacement from `onset` under
    // `gravity`, integrated against the weight: none, and declined as
    // `weight` declines, when the weight has no number.
    std::optional<core::VelocitySeries> velocity(std::size_t onset, double gravity);
    std::optional<core::DisplacementSeries> displacement(std::size_t onset, double gravity);

    // The spine's takeoff velocity: the default integration from onset read
    // at the sample before takeoff, with the run's gravity recorded behind
    // `key`, and the default integration recorded as what `key` rests on.
    // Without a weight the frame declines (see `weight`) and the velocity is
    // NaN, which a declined outcome never keeps.
    double takeoff_velocity(const Landmarks& marks, KeptText key);
    // A height from the takeoff velocity, and every figure built on one,
    // needs the centre of mass leaving the plate upward: squared, a velocity
    // downward or of zero would still give a height. False, and declined,
    // when the velocity at this takeoff is not above zero.
    bool leaves_rising(std::size_t takeoff, double velocity);
    // A figure made from the samples of [first, end) that came out without a
    // number (NaN, or an infinity, which no comparison can judge either):
    // false, and declined naming the samples there that carry none. Never
    // held against a stated parameter: the samples, not the setting, are the
    // cause. Finite samples whose figure overflowed decline nothing; the
    // figure is then reported as none.
    bool has_a_number(double value, std::size_t first, std::size_t end);
    // A search that reads the samples of [first, end), or a series built from
    // them, and would otherwise pass over a sample without a number and place
    // or report what the samples left it: false, and declined naming those
    // samples, when any of them carries none. Never held against a setting.
    bool reads_numbers(std::size_t first, std::size_t end);
    // A series (one value per sample) integrated from `from`, read over
    // [first, end): where one of its values there has no number, the samples
    // between `from` and that value are what it was built from, and those of
    // them without a number are the reason: false, and declined naming them.
    // True where none is, or where every sample carries one (the series then
    // overflowed, and the rule declines as it would).
    bool series_reads_numbers(std::span<const double> series, std::size_t from,
                              std::size_t first, std::size_t end);
    // What a value integrated by the default integration rests on, and the
    // integration choices among the bound values.
    void rests_on_default_integration(KeptText key);
    void record_default_integration(std::size_t onset);

    // Outcome. Quantities are reported in the row's declared order.
    void report(KeptText key, std::optional<double> value);
    void place(KeptText landmark, std::size_t sample);
    // The first decline stands; the frame finishes into a refusal.
    void decline(core::Refusal refusal);
    void decline(core::TrialError error);
    void decline(RuleRefusal refusal);
    void decline_unavailable(std::initializer_list<std::string_view> needed);
    void decline_unavailable(std::span<const std::string_view> needed);
    bool declined() const { return refusal_.has_value(); }

    // Closes the resolution for a finishing routine that fills the whole
    // outcome itself; the frame then leaves the outcome alone.
    BoundValues close();

private:
    template <typename T>
    std::optional<T> kept(Read<T> read) {
        if (auto* refusal = std::get_if<core::Refusal>(&read)) {
            decline(std::move(*refusal));
            return std::nullopt;
        }
        return std::move(std::get<T>(read));
    }

    std::string_view method_id_;
    SlotOutcome& outcome_;
    const DerivedContext& context_;
    [[maybe_unused]] int uncaught_at_opening_ = 0;  // read by a debug build only
    std::optional<Resolution> resolution_;
    std::optional<RuleRefusal> refusal_;
    bool integration_recorded_ = false;
};

}  // namespace tavrolin::analysis::slots
