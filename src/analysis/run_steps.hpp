#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The ordered steps of one analysis run, each with what it reads and what it
// establishes. The order results depend on is stated here once: the build
// refuses a table in which a step reads what no earlier step established, and
// a debug build stops a run that enters its steps in any other order, so a
// block moved among the others fails rather than changing a sentence.
namespace tavrolin::analysis::run_steps {

// What a step establishes, one bit each, for later steps to read.
enum Fact : std::uint32_t {
    RULES_NAMED = 1U << 0,       // every spine choice names a rule of its slot
    SAMPLES_COUNTED = 1U << 1,   // on the raw trial
    SIGNAL = 1U << 2,            // the conditioned signal every rule reads
    GAPS = 1U << 3,              // whether a sample the rules read lacks a number
    WEIGHT = 1U << 4,            // the epoch, its level and spread
    WEIGHT_DECLINED = 1U << 5,   // the weighing's own decline, first of the run's
    TAKEOFF = 1U << 6,           // the takeoff, its threshold and its decline
    TAKEOFF_WITHHELD = 1U << 7,  // a takeoff withheld for samples, as a reason
    ONSET = 1U << 8,             // the onset and its decline
    SPINE_DECLINES = 1U << 9,    // the onset's then the takeoff's, and their rules
    TOUCHDOWN = 1U << 10,        // the return to the plate
    LANDMARKS_WITHHELD = 1U << 11,  // onset and touchdown withheld, as reasons
    BAND = 1U << 12,             // onset before takeoff, the band's width
    LANDMARKS_PLACED = 1U << 13,
    SPINE_METRICS = 1U << 14,
    DERIVED = 1U << 15,
    RESPONSE = 1U << 16,
};

enum class StepId : std::size_t {
    rules_named,
    samples_counted,
    conditioning,
    gaps,
    weighing,
    weighing_declined,
    takeoff,
    takeoff_withheld,
    onset,
    spine_declines,
    touchdown,
    landmarks_withheld,
    band,
    landmarks_placed,
    spine_metrics,
    derived,
    response,
};

struct Step {
    StepId id;
    std::string_view name;
    std::uint32_t reads;
    std::uint32_t writes;
};

// The takeoff runs before the onset because the onset's search is bounded by
// it, and a takeoff withheld for samples is the onset's reason before the
// onset runs; the weighing's decline is recorded before any rule reading it.
inline constexpr Step STEPS[] = {
    {StepId::rules_named, "spine rules named", 0, RULES_NAMED},
    {StepId::samples_counted, "samples counted", 0, SAMPLES_COUNTED},
    {StepId::conditioning, "conditioning", RULES_NAMED, SIGNAL},
    {StepId::gaps, "samples without a number", SAMPLES_COUNTED | SIGNAL, GAPS},
    {StepId::weighing, "system weight", RULES_NAMED | SIGNAL | GAPS, WEIGHT},
    {StepId::weighing_declined, "the weighing's decline", WEIGHT, WEIGHT_DECLINED},
    {StepId::takeoff, "takeoff", SIGNAL | GAPS | WEIGHT, TAKEOFF},
    {StepId::takeoff_withheld, "a withheld takeoff", TAKEOFF, TAKEOFF_WITHHELD},
    {StepId::onset, "movement onset", SIGNAL | GAPS | WEIGHT | TAKEOFF | TAKEOFF_WITHHELD, ONSET},
    {StepId::spine_declines, "spine declines", WEIGHT_DECLINED | TAKEOFF | ONSET, SPINE_DECLINES},
    {StepId::touchdown, "touchdown", SIGNAL | GAPS | WEIGHT | TAKEOFF, TOUCHDOWN},
    {StepId::landmarks_withheld, "withheld landmarks", TAKEOFF_WITHHELD | ONSET | TOUCHDOWN,
     LANDMARKS_WITHHELD},
    {StepId::band, "onset against takeoff", ONSET | TAKEOFF, BAND},
    {StepId::landmarks_placed, "spine landmarks",
     WEIGHT | TAKEOFF | ONSET | SPINE_DECLINES | TOUCHDOWN, LANDMARKS_PLACED},
    {StepId::spine_metrics, "spine metrics", LANDMARKS_PLACED | LANDMARKS_WITHHELD | BAND,
     SPINE_METRICS},
    {StepId::derived, "derived rules", SPINE_METRICS | LANDMARKS_WITHHELD, DERIVED},
    {StepId::response, "response", SPINE_DECLINES | BAND | SPINE_METRICS | DERIVED, RESPONSE},
};

// Whether each step stands at its own place, reads only what an earlier step
// wrote, and writes what no earlier step wrote.
constexpr bool reads_only_what_earlier_steps_wrote(std::span<const Step> steps) {
    std::uint32_t written = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (static_cast<std::size_t>(steps[i].id) != i) return false;
        if ((steps[i].reads & ~written) != 0 || (steps[i].writes & written) != 0) return false;
        written |= steps[i].writes;
    }
    return true;
}

static_assert(reads_only_what_earlier_steps_wrote(STEPS),
              "a step of the run reads what no earlier step wrote");

// The steps a run has entered. In a debug build each is entered once, in the
// table's order, and a run that responds has entered them all; a release
// build keeps nothing and checks nothing.
class StepsTaken {
public:
    void enter(StepId id);
    void all_taken() const;

private:
#ifndef NDEBUG
    std::size_t next_ = 0;
#endif
};

#ifdef NDEBUG
inline void StepsTaken::enter(StepId) {}
inline void StepsTaken::all_taken() const {}
#endif

}  // namespace tavrolin::analysis::run_steps
