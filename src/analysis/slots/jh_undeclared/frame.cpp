#include "analysis/slots/jh_undeclared/frame.hpp"

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::jh_undeclared::frame {

namespace {

enum class Rise { takeoff, standing };

constexpr Accepted<Rise> RISES[] = {{"takeoff", Rise::takeoff}, {"standing", Rise::standing}};

}  // namespace

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    // Only the reader can say which rise a height denotes, so no registry
    // default stands in for an unstated frame.
    if (!frame.resolution().states_option("frame")) {
        frame.decline(core::Refusal::build(core::RefusalCode::required_parameter_unstated,
                                           METHOD_ID, "frame", std::nullopt, {}, {}));
        return;
    }
    frame.enumerated("frame", RISES);
}

}  // namespace tavrolin::analysis::slots::jh_undeclared::frame
