#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// Every state the module shares among the threads of its process, and what a
// child forked from it starts with: the one list of them. A child holds only
// the thread that forked, so a count of other threads' calls, a gate they
// hold closed or a place they took would stay in it for good, and the child's
// own calls would wait on threads it does not have. The child's one
// after-fork handler (fork_notes.cpp) walks the rows in order and runs each
// reset; the owner of a state registers its reset, and how the state looks
// from the calling thread (for the tests), as it is made. The module, once
// made, checks that every row is registered, with a reset where the row says
// the child starts anew and with none where it keeps the parent's (a debug
// check; the tests of this table read the same through a hook). A row left
// out of the table leaves a gap the build refuses, and an object of the
// module's build that holds such a state and no row names fails ctest.

namespace tavrolin::core::files {

enum class ProcessWide : std::size_t {
    released_calls,
    library_calls,
    exit_gate,
    finalizing_thread,
    interpreter_lifetimes,
    interpreter_functions,
    noted_descriptors,
    open_sections,
    turns,
    turn_numbers,
    staging_numbers,
    failing_calls,
    count,
};

struct ProcessWideRow {
    ProcessWide state;
    std::string_view name;
    std::string_view child_starts_with;
    bool reset;  // false where the child keeps what the parent had
    // A lock another thread may hold at the fork: the forking thread takes it
    // before the fork, waiting for its holder, and lets go of it in the
    // parent after, so that no other thread is halfway through what it
    // guards as the child is made (the child's reset makes it anew).
    bool taken_for_the_fork;
    // The objects that hold it, by the namespace of their file and their
    // name: ctest's Sources.EveryProcessWideStateHasItsRow finds every
    // object the module's build holds there (cmake/process_wide_states.py).
    std::string_view holders;
};

inline constexpr std::array<ProcessWideRow, static_cast<std::size_t>(ProcessWide::count)> process_wide{{
    {ProcessWide::released_calls, "the released calls counted (released.cpp)", "the forking thread's own", true,
     false, "released_cpp::regions"},
    {ProcessWide::library_calls, "the library calls counted (released.cpp)", "the forking thread's own", true,
     false, "released_cpp::library_calls"},
    {ProcessWide::exit_gate, "the exit's gate to library calls (released.cpp)",
     "open: only a thread other than the exiting one forks while it is closed, and no thread waits at it there",
     true, false, "released_cpp::gate"},
    {ProcessWide::finalizing_thread, "the thread noted to finalize the interpreter (finalization.cpp)",
     "the forking thread where one was noted, none where none was: the child's only thread, the one CPython "
     "makes its main thread and the only one that may finalize it",
     true, false, "finalization_cpp::exit_thread finalization_cpp::exit_thread_known"},
    {ProcessWide::interpreter_lifetimes, "the interpreter's lifetimes begun and ended (released.cpp)",
     "the parent's: the child's interpreter is the parent's, with its exit callbacks", false, false,
     "released_cpp::lifetimes"},
    {ProcessWide::interpreter_functions, "the interpreter's functions looked up (finalization.cpp)",
     "the parent's: the same interpreter's", false, false,
     "finalization_cpp::finalizing_function finalization_cpp::held_function"},
    {ProcessWide::noted_descriptors, "the descriptors noted for a forked child (fork_notes.cpp)",
     "none: its copies closed, which leaves the parent's locks as they are", true, false,
     "fork_notes_cpp::held_descriptors"},
    {ProcessWide::open_sections, "the open-and-note sections and the fork being prepared (fork_notes.cpp)",
     "none in flight and no fork being prepared", true, false,
     "fork_notes_cpp::opening fork_notes_cpp::forking"},
    {ProcessWide::turns, "the writers' places in their folders' queues (locks_and_turns.cpp)",
     "no place: the queues emptied and their mutex and condition variable made anew", true, true,
     "locks_and_turns_cpp::queues locks_and_turns_cpp::queue_mutex locks_and_turns_cpp::queue_moved"},
    {ProcessWide::turn_numbers, "the numbers of the writers' arrivals (locks_and_turns.cpp)",
     "the parent's: they only order the child's own places", false, false, "locks_and_turns_cpp::arrivals"},
    {ProcessWide::staging_numbers, "the numbers of temporary files' names (staging.cpp)",
     "the parent's: a name taken meanwhile is passed over, as another process's is", false, false,
     "staging_cpp::next_number"},
    {ProcessWide::failing_calls, "the system calls a test makes fail or be killed at (calls.hpp)",
     "the parent's: counted on from the parent's count", false, false,
     "files::calls_made files::failing_call files::failing_calls files::failing_number files::killing_call"},
}};

consteval bool process_wide_rows_in_order() {
    for (std::size_t i = 0; i < process_wide.size(); ++i) {
        if (static_cast<std::size_t>(process_wide[i].state) != i || process_wide[i].name.empty() ||
            process_wide[i].child_starts_with.empty() || process_wide[i].holders.empty() ||
            (process_wide[i].taken_for_the_fork && !process_wide[i].reset)) {
            return false;
        }
    }
    return true;
}
static_assert(process_wide_rows_in_order(),
              "every state shared across the process has its row, in the order of ProcessWide, naming it, "
              "what a forked child starts with and the objects that hold it; a lock taken for the fork is "
              "made anew in the child");

using ChildReset = void (*)();
using StateSeen = std::string (*)();

// For a row taken for the fork: `before` takes the state in the forking
// thread before the fork, waiting for another thread that holds it, in the
// table's reverse order; `after_in_parent` lets go of it in the parent after
// the fork, in the table's order.
struct TakenForTheFork {
    void (*before)() = nullptr;
    void (*after_in_parent)() = nullptr;
};

// By the state's owner as it is made: `reset` (nullptr for a row the child
// keeps) runs in a forked child, with only the forking thread, and takes no
// lock; `seen` says how the state looks from the calling thread. Installs
// the after-fork handlers.
void in_forked_child(ProcessWide state, ChildReset reset, StateSeen seen, TakenForTheFork taken = {});

// Whether `state` is registered as its row says; how it looks from this
// thread ("" where it has no such text).
bool registered_as_its_row(ProcessWide state);
std::string seen_from_this_thread(ProcessWide state);

// The debug check, once the module is made: every row registered as it says.
void expect_every_process_wide_state_registered();

}  // namespace tavrolin::core::files
