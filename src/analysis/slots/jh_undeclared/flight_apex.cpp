/*
 * Reports an undeclared-frame jump height: the apex of the displacement integrated from onset,
 * searched only from takeoff through touchdown. It reuses the standing-frame apex search and
 * passes onset as the integration start, so a declined non-finite sample is named against where
 * integration began rather than where the search began.
 */
#include "analysis/slots/jh_undeclared/flight_apex.hpp"

#include "analysis/slots/frame.hpp"
#include "analysis/slots/jh_standing_frame/apex.hpp"

namespace tavrolin::analysis::slots::jh_undeclared::flight_apex {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "jump_height_undeclared_frame_meters";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    const std::optional<std::size_t> touchdown = frame.touchdown(marks->takeoff);
    if (!touchdown) return;
    const double g = frame.gravity(key);
    const std::optional<core::DisplacementSeries> displacement =
        frame.displacement(marks->onset, g);
    if (!displacement) return;
    const core::DisplacementSeries& x = *displacement;
    // Searched in flight only, yet measured from standing: which rise the
    // number denotes is left to the reader.
    const std::optional<double> height =
        jh_standing_frame::apex(frame, x.values, marks->onset, marks->takeoff, *touchdown);
    // An empty result means apex has already declined the method.
    if (!height) return;
    frame.report(key, *height);
}

}  // namespace tavrolin::analysis::slots::jh_undeclared::flight_apex
