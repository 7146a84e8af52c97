/*
 * Looks up the sample an earlier row placed for the braking start, or none when no row placed it.
 */
#include "analysis/slots/braking_phase_start/placed.hpp"

namespace tavrolin::analysis::slots::braking_phase_start {

std::optional<std::size_t> placed(const DerivedContext& context) {
    return context.sample("braking_phase_start");
}

}  // namespace tavrolin::analysis::slots::braking_phase_start
