#pragma once

// Which names each rule this build runs reads among its parameters and
// options, on any path it can take. The one statement of it: a batch run
// refuses a stated name off its rule's list before any trial is read, a
// single analysis lists such a name as unread, and a debug build stops a
// rule that reads a name its list leaves out.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/refusal.hpp"

namespace tavrolin::analysis {

// The names the rule with exactly this id reads, each once, in byte order;
// none for an id without a row in the binding table.
std::optional<std::span<const std::string_view>> names_read(std::string_view method_id);

// Every rule id the list states, in byte order.
std::span<const std::string_view> rules_with_names_read();

// What an enumerated option of a rule takes: its texts in the order the
// rule's refusal lists them, or none where the rule entails its one text from
// other settings (below); and where the rule reads it among its listed
// options. A batch run refuses a stated text off the list before any trial is
// read, meeting the options in the rule's reading order, and a debug build
// stops a rule whose own list differs or that reads them in another order.
struct OptionValues {
    std::optional<std::span<const std::string_view>> texts;
    std::size_t reading_place = 0;
};
std::optional<OptionValues> values_taken(std::string_view method_id, std::string_view option);

// Every (rule, option) the list states, in byte order.
std::vector<std::pair<std::string_view, std::string_view>> options_with_values_taken();

struct AnalysisRequest;
struct MethodChoice;

// The one text an option the list leaves to the run takes, where the rest of
// the request already decides it: the noise band's degenerate_band by whether
// a fraction is stated, its sd_convention by the weighing's dispersion, a
// fixed window's anchor by whether the window was placed by hand. None where
// a trial decides, or where the rule would not read the option.
std::optional<std::string_view> text_the_request_entails(const AnalysisRequest& request,
                                                         std::string_view method_id,
                                                         const MethodChoice& choice,
                                                         std::string_view option);

// The first option text stated for a rule that the rule does not take,
// meeting the rules in the request's order (weighing, onset, takeoff, then
// conditioning and derived rules as listed) and each rule's options in its
// reading order: the one reason a batch gives before any trial is read, and
// the one an analysis that refuses as a whole gives first, so that both name
// the same. An option a trial decides is left to the run.
std::optional<core::Refusal> option_text_not_taken(const AnalysisRequest& request);

// Told, each time a rule's resolution finishes, the rule's id and the names
// it asked for on that run, in the order first asked: how a test sees what a
// rule reads as it runs. One watcher at a time; none unless a test sets one.
using ReadWatcher = void (*)(std::string_view method_id, std::span<const std::string_view> names);
void watch_reads(ReadWatcher watcher);
ReadWatcher read_watcher();

}  // namespace tavrolin::analysis
