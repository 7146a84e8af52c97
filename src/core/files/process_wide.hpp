#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// Every state the module shares among the threads of its process, and what a
// child forked from it starts with: the one list of them. A child holds only
// the thread that forked, so a count of other threads' calls, a gate they
// hold closed, a lock or a place they took would stay in it for good, and the
// child's own calls would wait on threads it does not have. The fork's
// handlers (fork_notes.cpp) walk the rows: the child's one after-fork handler
// runs each reset in order; the owner of a state registers its reset, and how
// the state looks from the calling thread (for the tests), as it is made. The
// module, once made, checks that every row is registered, with a reset where
// the row says the child starts anew and with none where it keeps the
// parent's (a debug check; the tests of this table read the same through a
// hook). A row left out of the table leaves a gap the build refuses; every
// other object of static storage the module holds is listed below as kept in
// a child, with the reason, and ctest fails one the built module holds that
// neither names.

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
    interned_ids,
    kept_request,
    library_waits,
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
    // The objects that hold it, as ctest's
    // Sources.EveryProcessWideStateHasItsRow reads them from the built
    // module (cmake/process_wide_states.py): demangled, without `tavrolin::`
    // and anonymous namespaces, `<*>` and `(*)` standing for any template
    // arguments or parameters.
    std::string_view holders;
};

inline constexpr std::array<ProcessWideRow, static_cast<std::size_t>(ProcessWide::count)> process_wide{{
    {ProcessWide::released_calls, "the released calls counted (released.cpp)", "the forking thread's own", true,
     false, "python::released_cpp::regions"},
    {ProcessWide::library_calls, "the library calls counted (released.cpp)", "the forking thread's own", true,
     false, "python::released_cpp::library_calls"},
    {ProcessWide::exit_gate, "the exit's gate to library calls (released.cpp)",
     "open: only a thread other than the exiting one forks while it is closed, and no thread waits at it there",
     true, false, "python::released_cpp::gate"},
    {ProcessWide::finalizing_thread, "the thread noted to finalize the interpreter (finalization.cpp)",
     "the forking thread where one was noted, none where none was: the child's only thread, the one CPython "
     "makes its main thread and the only one that may finalize it",
     true, false, "python::finalization_cpp::exit_thread python::finalization_cpp::exit_thread_known"},
    {ProcessWide::interpreter_lifetimes, "the interpreter's lifetimes begun and ended (released.cpp)",
     "the parent's: the child's interpreter is the parent's, with its exit callbacks", false, false,
     "python::released_cpp::lifetimes"},
    {ProcessWide::interpreter_functions, "the interpreter's functions looked up (finalization.cpp)",
     "the parent's: the same interpreter's", false, false,
     "python::finalization_cpp::finalizing_function python::finalization_cpp::held_function"},
    {ProcessWide::noted_descriptors, "the descriptors noted for a forked child (fork_notes.cpp)",
     "none: its copies closed, which leaves the parent's locks as they are", true, false,
     "core::files::fork_notes_cpp::held_descriptors"},
    {ProcessWide::open_sections, "the open-and-note sections and the fork being prepared (fork_notes.cpp)",
     "none in flight and no fork being prepared", true, false,
     "core::files::fork_notes_cpp::opening core::files::fork_notes_cpp::forking"},
    {ProcessWide::turns, "the writers' places in their folders' queues (locks_and_turns.cpp)",
     "no place: the queues emptied and their mutex and condition variable made anew", true, true,
     "core::files::locks_and_turns_cpp::queues core::files::locks_and_turns_cpp::queue_mutex "
     "core::files::locks_and_turns_cpp::queue_moved"},
    {ProcessWide::turn_numbers, "the numbers of the writers' arrivals (locks_and_turns.cpp)",
     "the parent's: they only order the child's own places", false, false,
     "core::files::locks_and_turns_cpp::arrivals"},
    {ProcessWide::staging_numbers, "the numbers of temporary files' names (staging.cpp)",
     "the parent's: a name taken meanwhile is passed over, as another process's is", false, false,
     "core::files::staging_cpp::next_number"},
    {ProcessWide::failing_calls,
     "the system calls a test makes fail or be killed at, and the names the calls hand the kernel (calls.hpp)",
     "the parent's: counted on from the parent's count", false, false,
     "core::files::calls_made core::files::failing_call core::files::failing_calls core::files::failing_number "
     "core::files::killing_call core::files::names_handed"},
    {ProcessWide::interned_ids, "the ids interned and their lock (ids.cpp)",
     "the parent's ids, whole (the fork waits for an interning in flight), under a lock made anew and free", true,
     true, "analysis::ids_cpp::kept()::all"},
    {ProcessWide::kept_request, "the analysis request kept for the last call naming registry objects alone "
                                "(request_cache.cpp)",
     "the parent's: made and read only by a thread holding the GIL, as the forking thread does, and naming "
     "objects of the child's interpreter, which is the parent's",
     false, false, "python::request_cache_cpp::kept_request()::kept"},
    {ProcessWide::library_waits, "the waits the C++ library counts behind atomic::wait (released.cpp)",
     "none: the child's only thread waits on none as it forks, and the others' waits are not the child's", true,
     false, "std::__detail::__waiter_pool_base::_S_for(*)::__w"},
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

// Every other object of static storage the module holds, which a forked
// child keeps as its parent had it, and why that is right: each is one
// nothing changes once made, or one whose state is as good in the child,
// which no reset need mend nor any test of the table tell. Named as the
// rows' holders are; ctest's Sources.EveryProcessWideStateHasItsRow fails
// an object named by neither, or by both.
struct KeptInAChild {
    std::string_view objects;
    std::string_view reason;
};

inline constexpr KeptInAChild kept_in_a_child[] = {
    {"core::files::fork_notes_cpp::resets core::files::fork_notes_cpp::seen core::files::fork_notes_cpp::befores "
     "core::files::fork_notes_cpp::afters_in_parent core::files::fork_notes_cpp::registered "
     "core::files::fork_notes_cpp::fork_handlers()::installed python::prepare_released_calls()::watched",
     "the table's own registrations, the after-fork handlers and the exit callback installed: made as the "
     "module is made, the same in every process it is made in, and the C library keeps its handlers and exit "
     "callbacks in a child as in its parent"},
    {"core::plate_store_cpp::read_hook analysis::names_read_cpp::watcher",
     "a test hook: a function of the module's own code, which the child has too, set by the engine's tests "
     "alone"},
    {"python::released_cpp::held_marker", "a byte whose address alone marks a test hook's object, never written"},
#ifndef NDEBUG
    {"core::wide_pass_cpp::choices_made",
     "the debug build's count of the choices made by the switch of the plain passes, which the engine's tests "
     "alone read: counted on from the parent's count"},
#endif
    {"python::module_cpp::definition python::module_cpp::slots python::released_cpp::hooks "
     "python::released_cpp::note_the_exit_definition python::finalization_cpp::note_exit_thread_definition "
     "python::capability_cpp::capability_functions python::registry_cpp::registry_methods_table "
     "python::analysis_cpp::analysis_functions python::batch_cpp::batch_functions "
     "python::plate_cpp::plate_functions python::spread_cpp::spread_functions python::trial_cpp::trial_functions "
     "python::batch_result_cpp::identity_methods python::batch_result_cpp::result_methods "
     "python::batch_result_cpp::run_methods python::jump_cpp::jump_methods python::plate_cpp::plate_methods "
     "python::registry_cpp::entry_methods python::result_cpp::measured_methods "
     "python::result_cpp::provenance_methods python::trial_cpp::sentinel_methods python::trial_cpp::trial_methods "
     "python::batch_result_cpp::result_attributes python::batch_result_cpp::run_attributes "
     "python::jump_cpp::bound_global_attributes python::jump_cpp::jump_attributes "
     "python::plate_cpp::plate_attributes python::plate_cpp::plate_saved_attributes "
     "python::plate_cpp::profile_attributes python::quality_cpp::signal_attributes "
     "python::registry_cpp::bias_attributes python::registry_cpp::bound_attributes "
     "python::registry_cpp::census_attributes python::registry_cpp::citation_attributes "
     "python::registry_cpp::construct_attributes python::registry_cpp::disagreement_attributes "
     "python::registry_cpp::entry_attributes python::registry_cpp::failure_attributes "
     "python::registry_cpp::gui_attributes python::registry_cpp::parameter_attributes "
     "python::registry_cpp::preset_attributes python::registry_cpp::registry_attributes "
     "python::result_cpp::exclusions_attributes python::result_cpp::measured_attributes "
     "python::result_cpp::provenance_attributes python::spread_cpp::axis_attributes "
     "python::spread_cpp::spread_attributes python::spread_cpp::variant_attributes "
     "python::trial_cpp::acquisition_attributes python::trial_cpp::partition_attributes "
     "python::trial_cpp::read_report_attributes python::trial_cpp::sentinel_attributes "
     "python::trial_cpp::trial_attributes python::errors_cpp::write_error_class()::reduce"
#ifndef NDEBUG
     " python::process_reads_cpp::hooks"
#endif
     ,
     "the interpreter's definitions of the module and its functions, methods and attributes: made as the "
     "module is loaded, then read and marked by the interpreter alone, which is the child's too"},
    {"python::type_of<*>()::type python::error_class(*)::classes python::errors_cpp::write_error_class()::type "
     "python::boundary_cpp::internal_assertion_type()::type",
     "the module's classes, each made once by a thread holding the GIL and kept for the process's life: "
     "classes of the child's interpreter, which is the parent's"},
    {"python::signature_of<*>()::signature python::capability::rulings()::table registry::table "
     "core::refusal_codes()::codes core::wide_pass_available()::wide analysis::bindings()::table "
     "analysis::binding_cpp::first_row_by_id()::index analysis::binding_cpp::rows_in(*)::none "
     "analysis::bindings_for(*)::by_slot analysis::bindings_for_construct(*)::by_construct "
     "analysis::conditioning_bindings()::rows analysis::conditioning_constructs()::constructs "
     "analysis::derived_constructs()::constructs analysis::executable_constructs()::constructs "
     "analysis::quantities()::table analysis::find_quantity(*)::by_key "
     "analysis::response_cpp::spine_computed_by(*)::ids analysis::response_cpp::spine_unit_symbol(*)::symbols "
     "analysis::pipeline_cpp::spine_note(*)::kept analysis::pipeline_cpp::spine_default_binding(*)::rows "
     "analysis::pipeline_cpp::spine_default_choice(*)::choices analysis::run_steps_cpp::no_conditioning_chosen()::made "
     "analysis::vocabulary_cpp::static_operator_ids()::ids analysis::DeclaredDefaults::none()::empty "
     "analysis::EntryDefaults::nothing()::empty analysis::RunLists::kept_ref(*)::none "
     "analysis::chain::Describer::append_root(*)::escaped_incomplete "
     "analysis::slots::Frame::rests_on_default_integration(*)::kept_ids "
     "analysis::slots::takeoff::operator_for(*)::lengths batch::engine::engine_cpp::spine_path()::path "
     "batch::engine::engine_cpp::visit_rows<*>(*)::nothing batch::write_json::read(*)::fields",
     "a table made once, from the module's constants (and the processor's features and the environment, for "
     "wide_pass_available), and only read after: made as the module is loaded or at first use by a thread "
     "holding the GIL, as the forking thread does, so whole at a fork; a child has it as made, or makes it"},
    {"DW.ref.__gxx_personality_v0 DW.ref._ZTISt9bad_alloc DW.ref._ZTIN8tavrolin4core17InternalAssertionE "
     "__dso_handle completed.0 __cpu_model __cpu_features2",
     "the C and C++ runtimes' own: the addresses exceptions are caught by, which the loader writes, the "
     "module's handle, whether its destructors have run, and the processor's features read as it is loaded"},
};

consteval bool kept_in_a_child_with_reasons() {
    for (const KeptInAChild& kept : kept_in_a_child) {
        if (kept.objects.empty() || kept.reason.empty()) return false;
    }
    return true;
}
static_assert(kept_in_a_child_with_reasons(), "what a forked child keeps is named with the reason");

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
