#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/landing.hpp"
#include "core/phases.hpp"
#include "core/power.hpp"
#include "core/takeoff/landing_shape.hpp"
#include "core/validity.hpp"

// Every landmark search, over force or over a series made from it (velocity,
// power), reads a sample carrying no number alike: an infinity, of either
// sign, gives the result NaN gives at the same place. A force of +inf makes
// the integrated velocity +inf from there on, so runs reaching the end of a
// series are tried as well as single samples.
namespace tavrolin::core {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A result as text, numbers bit for bit, so that results of every kind
// compare alike.
template <class... Parts>
std::string joined(const Parts&... parts) {
    std::ostringstream out;
    out << std::hexfloat;
    ((out << parts << ' '), ...);
    return out.str();
}
std::string text(std::optional<std::size_t> x) { return x ? joined(*x) : "none"; }
std::string text(const std::optional<VelocityCrossing>& c) {
    return c ? joined(c->index, c->minimum, c->crossed) : "none";
}
std::string text(const std::optional<std::pair<std::size_t, std::size_t>>& p) {
    return p ? joined(p->first, p->second) : "none";
}
std::string text(const PhaseModelOutcome& outcome) {
    if (const auto* placed = std::get_if<PhasePlaced>(&outcome)) {
        std::ostringstream out;
        out << "placed";
        for (std::size_t landmark : placed->landmarks) out << ' ' << landmark;
        return out.str();
    }
    if (const auto* nothing = std::get_if<PhaseNothingQualified>(&outcome)) {
        return joined("nothing", nothing->boundary_position, nothing->search_anchor,
                      nothing->returned);
    }
    if (const auto* missing = std::get_if<PhaseNotFound>(&outcome)) return missing->label;
    return "no interval";
}
std::string text(const std::optional<PositiveImpulseWindow>& w) {
    return w ? joined(w->start, w->minimum, w->end, w->maximum) : "none";
}
std::string text(const std::variant<std::optional<std::size_t>, SmoothingError>& found) {
    const auto* index = std::get_if<std::optional<std::size_t>>(&found);
    return index ? text(*index) : "smoothing error";
}
std::string text(const std::optional<TransientPeaks>& peaks) {
    if (!peaks) return "none";
    std::ostringstream out;
    out << std::hexfloat << peaks->maximum_force_newtons;
    for (std::size_t k : peaks->peaks) out << ' ' << k;
    return out.str();
}
std::string text(const std::variant<PowerDevelopment, PowerError>& rate) {
    const auto* found = std::get_if<PowerDevelopment>(&rate);
    return found ? joined(found->rate_watts_per_second, found->from_sample, found->to_sample)
                 : "error";
}
std::string text(const std::variant<landing_shape::LandingShapeTakeoff, Refusal>& shaped) {
    const auto* found = std::get_if<landing_shape::LandingShapeTakeoff>(&shaped);
    if (found == nullptr) return "refused";
    return found->takeoff ? joined(*found->takeoff, found->landing_count)
                          : joined("none", found->landing_count);
}

// A countermovement jump at 100 Hz in newtons, W = 700: standing, the dip,
// the push with a bump in it, flight, the landing's spike, standing again.
std::vector<double> jump_force() {
    return {700, 700, 700, 700, 700, 690, 640, 560, 460, 380, 330, 320, 360, 450,  570,
            700, 850, 1000, 1150, 1250, 1300, 1280, 1310, 1260, 1150, 950, 700, 420, 150, 10,
            0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1800, 2600, 2100, 1400, 900,
            640, 610, 690, 720, 705, 700, 700, 700, 700, 700};
}

// Its velocity, summed from the start (m = W / 9.81, dt = 0.01), and the power.
std::vector<double> jump_velocity() {
    std::vector<double> v;
    double sum = 0.0;
    for (double f : jump_force()) v.push_back(sum += (f - 700.0) / (700.0 / 9.81) * 0.01);
    return v;
}

std::vector<double> jump_power() {
    const std::vector<double> f = jump_force();
    std::vector<double> p = jump_velocity();
    for (std::size_t i = 0; i < p.size(); ++i) p[i] *= f[i];
    return p;
}

// A drop jump at 100 Hz: on the box (below 20 N), the drop's landing, the
// push whose force falls through 20 N three samples before takeoff, flight.
std::vector<double> drop_jump_force() {
    return {2, 1, 3, 2, 1, 2, 900, 1400, 1100, 800, 600, 300, 100, 15, 10, 5, 0, 0, 0, 0};
}

// Landing shape at 1000 Hz, W = 1000: standing, 50 samples in the air, a
// landing's step up to 3000 N, standing again.
std::vector<double> landing_force() {
    std::vector<double> x(100, 1000.0);
    x.insert(x.end(), 50, 0.0);
    x.push_back(20.0);
    x.insert(x.end(), 100, 3000.0);
    x.insert(x.end(), 700, 1000.0);
    return x;
}

struct Search {
    const char* what;
    std::function<std::vector<double>()> series;
    std::function<std::string(std::span<const double>)> run;
};

TEST(SearchesOverInfinities, AnInfinityGivesWhatNanGives) {
    const std::vector<double> velocity = jump_velocity();
    const std::size_t n = velocity.size();
    const landing_shape::LandingShapeParameters defaults{};
    const Search searches[] = {
        {"velocity crossing", jump_velocity,
         [&](std::span<const double> v) {
             return text(velocity_threshold_crossing(v, 0, n, 0.0));
         }},
        {"sticking region", jump_velocity,
         [&](std::span<const double> v) {
             return text(sticking_region_by_velocity_minimum(v, 0, n - 1));
         }},
        {"unweighting model", jump_force,
         [&](std::span<const double> f) {
             return text(phase_model_unweighting_single(f, 0, 29, 700.0));
         }},
        {"unloading-yielding model over force", jump_force,
         [&](std::span<const double> f) {
             return text(phase_model_unloading_yielding_split(f, velocity, 0, 20, 700.0, 5.0, 29));
         }},
        {"unloading-yielding model over velocity", jump_velocity,
         [&](std::span<const double> v) {
             return text(phase_model_unloading_yielding_split(jump_force(), v, 0, 20, 700.0, 5.0,
                                                              29));
         }},
        {"positive impulse window", jump_force,
         [&](std::span<const double> f) {
             return text(positive_impulse_window(f, 0, 15, 30, 700.0));
         }},
        {"drop-off from the running maximum", jump_force,
         [&](std::span<const double> f) {
             return text(window_end_by_force_dropoff_from_running_maximum(
                 f, SampleRounding::toward_zero, 10, 0.03, 100.0, 20.0));
         }},
        {"transient peaks", jump_force,
         [&](std::span<const double> f) { return text(transient_peak_count(f, 10, 29, 3.0)); }},
        {"power, peak to peak", jump_power,
         [&](std::span<const double> p) {
             return text(rate_of_power_development_peak_to_peak(p, 5, 29, 0.01));
         }},
        {"power, from the phase start", jump_power,
         [&](std::span<const double> p) {
             return text(
                 rate_of_power_development_phase_anchored(p, PowerPhase{"push", 12, 28}, 0.01));
         }},
        {"arrival before takeoff", drop_jump_force,
         [&](std::span<const double> f) { return text(arrival_before_takeoff(f, 16, 2, 20.0)); }},
        {"landing shape", landing_force,
         [&](std::span<const double> f) {
             return text(
                 landing_shape::takeoff_by_landing_shape(f, defaults, 1000.0, 20.0, 1000.0));
         }},
    };
    for (const Search& search : searches) {
        SCOPED_TRACE(search.what);
        const std::vector<double> base = search.series();
        for (std::size_t at = 0; at < base.size(); ++at) {
            for (const std::size_t length : {std::size_t{1}, std::size_t{5}, base.size() - at}) {
                SCOPED_TRACE(std::to_string(at) + " +" + std::to_string(length));
                const auto with = [&](double x) {
                    std::vector<double> changed = base;
                    for (std::size_t i = at; i < at + length && i < changed.size(); ++i) {
                        changed[i] = x;
                    }
                    return search.run(changed);
                };
                const std::string without_a_number = with(nan);
                EXPECT_EQ(with(inf), without_a_number);
                EXPECT_EQ(with(-inf), without_a_number);
            }
        }
    }
}

// Where an infinity used to lead a search elsewhere: a velocity crossing on
// +inf (NaN there: no crossing, the sample after the minimum), a local minimum
// on -inf (NaN: no sticking region), and a run of +inf after an empty plate
// read as a landing (NaN: no rise, so the flight ended by the real landing).
TEST(SearchesOverInfinities, WhereAnInfinityUsedToLead) {
    const std::vector<double> v{0.0, -0.5, -0.8, -0.6, -0.2, inf, inf, inf};
    EXPECT_EQ(text(velocity_threshold_crossing(v, 0, v.size(), 0.0)), "3 2 0 ");
    const std::vector<double> ascent{0.0, 0.5, 1.0, 1.5, 2.0, -inf, 2.2, 2.4};
    EXPECT_EQ(text(sticking_region_by_velocity_minimum(ascent, 0, ascent.size() - 1)), "none");
    std::vector<double> x(50, 0.0);
    x.insert(x.end(), 5, inf);
    const std::vector<double> jump = landing_force();
    x.insert(x.end(), jump.begin(), jump.end());
    const landing_shape::LandingShapeParameters defaults{};
    EXPECT_EQ(text(landing_shape::takeoff_by_landing_shape(x, defaults, 1000.0, 20.0, 1000.0)),
              "155 1 ");
}

}  // namespace
}  // namespace tavrolin::core
