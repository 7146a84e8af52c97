// A function of external linkage no header declares, defined in a namespace
// every source of its folder opens: here an overload beside one a header
// declares, which the check of the sources passes on its name. Case 1 must
// fail to compile with the engine's own options (CASE 0, the same overload
// declared first, must compile). Built by ctest with the compiler alone; see
// CMakeLists.txt.

#include "core/peak.hpp"

namespace tavrolin::core {

#if CASE == 0
double level_at_fraction_of_peak(float fraction_pct, double peak);
#endif

double level_at_fraction_of_peak(float fraction_pct, double peak) {
    return fraction_pct * peak / 100.0;
}

}  // namespace tavrolin::core
