#include <array>
#include <atomic>
#include <string>
#include <utility>

#include "core/assert.hpp"
#include "core/files/process_wide.hpp"
#include "core/files/write_path.hpp"

// Descriptors a forked child must not keep. A lock belongs to the open file
// that a fork shares with the child, so a child that kept the descriptor
// would hold the lock, and a staged file's room, until it exits. Every
// descriptor that can carry a lock or staged content is noted here while it
// is open, and a forked child closes them all at once. The child runs that
// before anything else, with only the forking thread alive, so the notes are
// atomics that take no lock: a mutex some other thread held at the fork
// would never be let go in the child. The one fork this does not serve is
// one made by a signal handler that a commit's wait runs: a child that
// returns from that handler into the commit finds its descriptors closed,
// so such a child must exit or exec, as a child forked among threads must.
//
// No open slips past the fork: an open and its note are one section, which
// a thread enters only while no fork is being prepared, and the fork's
// prepare handler waits until every section in flight has ended. A section
// begins as the open is made and ends when the descriptor is noted, or is
// kept unnoted (a plain one's), or the open failed, all inside the call that
// opens (calls.hpp), which hands back a Descriptor; another spans a noted
// descriptor's note dropped and its close.

namespace tavrolin::core::files {
namespace fork_notes_cpp {
namespace {

constexpr std::size_t held_slots = 4096;
std::atomic<int> held_descriptors[held_slots];  // a descriptor plus one; 0 for a free slot
std::atomic<bool> forking{false};
std::atomic<int> opening{0};        // sections in flight, in every thread
thread_local int opening_here = 0;  // this thread's

void close_held_in_child() {
    for (std::atomic<int>& slot : held_descriptors) {
        // Closing the child's copy leaves the parent's lock as it is; an
        // unlock here would let go of the parent's lock too.
        if (const int noted = slot.exchange(0); noted != 0) ::close(noted - 1);
    }
}

std::string descriptors_seen() {
    int noted = 0;
    for (const std::atomic<int>& slot : held_descriptors) noted += slot.load() != 0;
    return std::to_string(noted);
}

// The forking thread's own sections too: the prepare handler waited for
// every section in flight, so it is in none.
void no_sections_in_child() {
    opening.store(0);
    opening_here = 0;
    forking.store(false);
}

std::string sections_seen() {
    return std::to_string(opening.load() - opening_here) + (forking.load() ? ", a fork being prepared" : "");
}

std::string calls_seen() {
    return std::to_string(calls_made.load()) + " made, " + std::to_string(names_handed.load()) + " names handed";
}

// What each row of the table has registered (process_wide.hpp).
constexpr std::size_t rows = process_wide.size();
using Step = void (*)();
std::array<std::atomic<ChildReset>, rows> resets{};
std::array<std::atomic<StateSeen>, rows> seen{};
std::array<std::atomic<Step>, rows> befores{};
std::array<std::atomic<Step>, rows> afters_in_parent{};
std::array<std::atomic<bool>, rows> registered{};

bool as_its_row_says(std::size_t row, ChildReset reset, TakenForTheFork taken) {
    return (reset != nullptr) == process_wide[row].reset &&
           (taken.before != nullptr) == process_wide[row].taken_for_the_fork &&
           (taken.after_in_parent != nullptr) == process_wide[row].taken_for_the_fork;
}

void register_row(ProcessWide state, ChildReset reset, StateSeen state_seen, TakenForTheFork taken = {}) {
    const auto row = static_cast<std::size_t>(state);
    TAVROLIN_ASSERT(as_its_row_says(row, reset, taken),
                    "a state shared across the process was registered otherwise than its row says (with a reset "
                    "where the child keeps it or none where it starts anew, or taken for the fork or not): " +
                        std::string(process_wide[row].name));
    resets[row].store(reset);
    seen[row].store(state_seen);
    befores[row].store(taken.before);
    afters_in_parent[row].store(taken.after_in_parent);
    registered[row].store(true);
}

// Before the fork, in the forking thread: each state taken for the fork, in
// the table's reverse order; then no section may begin, and those in flight
// end.
void prepare_fork() {
    for (std::size_t row = rows; row-- > 0;) {
        if (const Step before = befores[row].load()) before();
    }
    forking.store(true);
    while (opening.load() > 0) ::sched_yield();
}

void forked_parent() {
    forking.store(false);
    for (std::size_t row = 0; row < rows; ++row) {
        if (const Step after = afters_in_parent[row].load()) after();
    }
}

// The child's one after-fork handler: every row's reset, in the table's order.
void walk_the_table_in_child() {
    for (std::size_t row = 0; row < rows; ++row) {
        if (const ChildReset reset = resets[row].load()) reset();
    }
}

bool fork_handlers() {
    static const bool installed = [] {
        register_row(ProcessWide::noted_descriptors, &close_held_in_child, &descriptors_seen);
        register_row(ProcessWide::open_sections, &no_sections_in_child, &sections_seen);
        register_row(ProcessWide::turns, &turns_after_fork_in_child, &turns_seen,
                     {&turns_before_fork, &turns_after_fork_in_parent});
        register_row(ProcessWide::turn_numbers, nullptr, &turn_numbers_seen);
        register_row(ProcessWide::staging_numbers, nullptr, nullptr);
        register_row(ProcessWide::failing_calls, nullptr, &calls_seen);
        return ::pthread_atfork(&prepare_fork, &forked_parent, &walk_the_table_in_child) == 0;
    }();
    return installed;
}

// Whether `fd` is noted, or could not be for want of room.
[[maybe_unused]] bool noted_or_no_room(int fd) {
    bool free_slot = false;
    for (const std::atomic<int>& slot : held_descriptors) {
        const int noted = slot.load();
        if (noted == fd + 1) return true;
        free_slot = free_slot || noted == 0;
    }
    return !free_slot;
}

}  // namespace
}  // namespace fork_notes_cpp

void in_forked_child(ProcessWide state, ChildReset reset, StateSeen seen, TakenForTheFork taken) {
    fork_notes_cpp::fork_handlers();
    fork_notes_cpp::register_row(state, reset, seen, taken);
}

bool registered_as_its_row(ProcessWide state) {
    using namespace fork_notes_cpp;
    fork_handlers();
    const auto row = static_cast<std::size_t>(state);
    return registered[row].load() &&
           as_its_row_says(row, resets[row].load(), {befores[row].load(), afters_in_parent[row].load()});
}

std::string seen_from_this_thread(ProcessWide state) {
    const StateSeen state_seen = fork_notes_cpp::seen[static_cast<std::size_t>(state)].load();
    return state_seen != nullptr ? state_seen() : std::string();
}

void expect_every_process_wide_state_registered() {
    for (const ProcessWideRow& row : process_wide) {
        TAVROLIN_ASSERT(registered_as_its_row(row.state),
                        "a state shared across the process is not registered as its row says, so a forked child "
                        "would not start with what the row names: " +
                            std::string(row.name));
    }
}

void OpenSection::enter() {
    using namespace fork_notes_cpp;
    fork_handlers();
    for (;;) {
        while (forking.load()) ::sched_yield();
        opening.fetch_add(1);
        if (!forking.load()) break;
        opening.fetch_sub(1);
    }
    ++opening_here;
}

void OpenSection::leave() {
    using namespace fork_notes_cpp;
    if (opening_here == 0) return;
    --opening_here;
    opening.fetch_sub(1);
}

void OpenSection::note_held(int fd) {
    using namespace fork_notes_cpp;
    const bool handler = fork_handlers();
    if (fd >= 0 && handler) {
        for (std::atomic<int>& slot : held_descriptors) {
            int free = 0;
            if (slot.compare_exchange_strong(free, fd + 1)) break;
        }
    }
    // Thousands of descriptors open at once: the rest stay unnoted, and are
    // unlocked explicitly by the parent when it lets go of them.
    leave();
}

void OpenSection::forget_held(int fd) {
    for (std::atomic<int>& slot : fork_notes_cpp::held_descriptors) {
        int noted = fd + 1;
        if (slot.load(std::memory_order_relaxed) == noted && slot.compare_exchange_strong(noted, 0)) return;
    }
}

void check_noted([[maybe_unused]] int fd) {
#ifndef NDEBUG
    TAVROLIN_ASSERT(fork_notes_cpp::noted_or_no_room(fd),
                    "a descriptor was locked without being noted for a forked child");
#endif
}

// Unlocked first (a child forked before the note was made shares the lock
// and would keep it), the note dropped before the close (the number may be
// reused at once).
void let_go(int fd, bool locked, bool noted) {
    if (fd < 0) return;
    if (locked) unlock(fd);
    if (!noted) {
        ::close(fd);
        return;
    }
    // No fork between the two either: its child would keep the descriptor.
    OpenSection::enter();
    OpenSection::forget_held(fd);
    ::close(fd);
    OpenSection::leave();
}

Descriptor::Descriptor(Descriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      locked_(std::exchange(other.locked_, false)),
      noted_(std::exchange(other.noted_, false)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        let_go(fd_, locked_, noted_);
        fd_ = std::exchange(other.fd_, -1);
        locked_ = std::exchange(other.locked_, false);
        noted_ = std::exchange(other.noted_, false);
    }
    return *this;
}

Descriptor::~Descriptor() { let_go(fd_, locked_, noted_); }

SectionsClosedAtEnd::~SectionsClosedAtEnd() noexcept(false) {
#ifndef NDEBUG
    if (std::uncaught_exceptions() > exceptions_) return;
    TAVROLIN_ASSERT(fork_notes_cpp::opening_here == 0,
                    "a call of the writing of files ended with an open-and-note section left open, "
                    "which every later fork would wait for");
#endif
}

}  // namespace tavrolin::core::files
