#include "analysis/run_steps.hpp"

#include <iterator>
#include <string>

#include "core/assert.hpp"

namespace tavrolin::analysis::run_steps {

#ifndef NDEBUG
void StepsTaken::enter(StepId id) {
    const auto at = static_cast<std::size_t>(id);
    TAVROLIN_ASSERT(at == next_,
                    "the run entered the step '" + std::string(STEPS[at].name) +
                        "' where its table places '" +
                        (next_ < std::size(STEPS) ? std::string(STEPS[next_].name)
                                                  : std::string("no further step")) +
                        "'");
    next_ = at + 1;
}

void StepsTaken::all_taken() const {
    TAVROLIN_ASSERT(next_ == std::size(STEPS),
                    "the run responded before the step '" +
                        std::string(STEPS[next_ < std::size(STEPS) ? next_ : 0].name) + "'");
}
#endif

}  // namespace tavrolin::analysis::run_steps
