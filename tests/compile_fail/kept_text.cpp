// Held views of texts that would not outlive their holder: each case must
// fail to compile (CASE 0 is the same code with kept texts, which must
// compile). Built by ctest with the compiler alone; see CMakeLists.txt.

#include <string>
#include <string_view>

#include "analysis/ids.hpp"
#include "analysis/kept_text.hpp"
#include "core/json.hpp"

namespace {

using tavrolin::analysis::interned;
using tavrolin::analysis::KeptText;

// Stands for the frame's `report` and `place`, which hold the view.
void place(KeptText landmark) { static_cast<void>(landmark); }

void uses(std::string_view given, const std::string& phase) {
    static_cast<void>(given);
    static_cast<void>(phase);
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
    writer.end_object();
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
    // A key gone before the next key is checked against it.
    std::string out;
    tavrolin::core::JsonWriter writer(out);
    writer.begin_object();
    writer.key(phase + "_seconds");
    writer.null();
    writer.end_object();
#endif
}

}  // namespace

int main() {
    uses("x", "braking");
    return 0;
}
