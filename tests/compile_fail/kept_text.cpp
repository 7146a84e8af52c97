// Held views of texts that would not outlive their holder: each case must
// fail to compile (CASE 0 is the same code with kept texts, which must
// compile). Built by ctest with the compiler alone; see CMakeLists.txt.

#include <string>
#include <string_view>

#include "analysis/derived.hpp"
#include "analysis/ids.hpp"
#include "analysis/kept_text.hpp"
#include "analysis/slots/frame.hpp"
#include "core/json.hpp"

namespace {

using tavrolin::analysis::interned;
using tavrolin::analysis::KeptText;

// Stands for the frame's `report` and `place`, which hold the view.
void place(KeptText landmark) { static_cast<void>(landmark); }

using tavrolin::analysis::DerivedContext;
using tavrolin::analysis::SlotOutcome;
using tavrolin::analysis::slots::Frame;

void uses(std::string_view given, const std::string& phase, Frame& frame,
          const DerivedContext& context, SlotOutcome& outcome) {
    static_cast<void>(given);
    static_cast<void>(phase);
    static_cast<void>(frame);
    static_cast<void>(context);
    static_cast<void>(outcome);
#if CASE == 0
    place("braking_phase_start");
    constexpr std::string_view constant = "propulsion_phase_start";
    place(constant);
    place(interned(phase + "_phase_start"));
    place(interned(given));
    std::string out;
    tavrolin::core::JsonWriter writer(out);
    writer.begin_object();
    writer.key(phase);
    writer.null();
    // The writer keeps what it checks the next key against: a key may die
    // with its call.
    writer.key(phase + "_seconds");
    writer.null();
    writer.end_object();
    constexpr std::string_view key = "peak_power_watts";
    static_cast<void>(frame.gravity("jump_height_meters") + frame.gravity_parameter(key));
    static_cast<void>(context.gravity_behind(key) + context.gravity_behind(std::nullopt));
    static_cast<void>(context.chosen_gravity_behind(interned(phase + "_watts")));
    outcome.report(key, 1.0);
    outcome.place("landing", 3);
    context.records.read(interned(given));
    static_cast<void>(outcome.quantities().size() + context.records.names().size());
#elif CASE == 1
    // A landmark name built at run time.
    place(phase + "_phase_start");
#elif CASE == 2
    // A view handed in at run time.
    place(given);
#elif CASE == 3
    // A text on the stack.
    char built[8] = "landing";
    place(built);
#elif CASE == 4
    // A gravity key built at run time, gone before provenance reads the
    // records that keep it.
    static_cast<void>(frame.gravity(phase + "_meters"));
#elif CASE == 5
    // A gravity key handed in at run time, kept in the context's records.
    static_cast<void>(context.gravity_behind(given));
#elif CASE == 6
    // The same through the chosen gravity.
    static_cast<void>(context.chosen_gravity_behind(given));
#elif CASE == 7
    // A reported key handed in at run time.
    outcome.report(given, 1.0);
#elif CASE == 8
    // An outcome's records written past their accessors.
    outcome.placed_.emplace_back(given, 3);
#elif CASE == 9
    // A context's records written past their accessors.
    context.records.names_.push_back(given);
#endif
}

}  // namespace

// Reached only by the compiler: a frame needs a run to be made.
void reached(Frame& frame, const DerivedContext& context, SlotOutcome& outcome) {
    uses("x", "braking", frame, context, outcome);
}

int main() { return 0; }
