#include "analysis/ids.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <ostream>
#include <shared_mutex>
#include <unordered_set>

#include <unistd.h>

#include "analysis/vocabulary.hpp"
#include "core/assert.hpp"
#include "core/files/process_wide.hpp"

namespace tavrolin::analysis {
namespace ids_cpp {
namespace {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

struct Kept {
    std::shared_mutex lock;
    // Nodes never move, so a view of a kept text stays valid as the set grows.
    std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
    // Forks waiting for the lock in their prepare handler.
    std::atomic<int> forks_waiting{0};
};

Kept& kept() {
    // Never destroyed: a result held until the interpreter exits still reads
    // its ids after static destructors have run.
    static Kept* const all = new Kept;
    return *all;
}

// A fork waits for an interning in flight, so the child's set is whole. The
// child's lock, which the forking thread took, is made anew rather than let
// go: the C library's rwlock knows its writer by the thread's id, which the
// child's thread no longer has.
void before_fork() {
    Kept& all = kept();
    all.forks_waiting.fetch_add(1);
    all.lock.lock();
    all.forks_waiting.fetch_sub(1);
}

void after_fork_in_parent() { kept().lock.unlock(); }

void after_fork_in_child() {
    Kept& all = kept();
    new (&all.lock) std::shared_mutex();
    all.forks_waiting.store(0);
}

std::string seen() {
    Kept& all = kept();
    if (!all.lock.try_lock()) return "held";
    all.lock.unlock();
    return "free";
}


// The texts this thread interned last, by the address they were given at:
// most callers pass the same static texts run after run, and finding one
// here costs a comparison of its bytes, not a hash and a lock. An entry is
// only a hint: the bytes at that address are compared with the kept text.
struct Recent {
    const char* given = nullptr;
    std::size_t size = 0;
    const char* kept = nullptr;
};
constexpr std::size_t RECENT_BITS = 10;
constexpr std::size_t RECENT = std::size_t{1} << RECENT_BITS;

// Texts lie a few bytes apart, so the address is spread over every slot by
// a multiplication rather than by its low bits, which would put neighbours
// in the same few slots and have them push each other out run after run.
std::size_t recent_slot(const char* given, std::size_t size) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(given));
    return static_cast<std::size_t>(((address ^ size) * 0x9E3779B97F4A7C15ULL) >>
                                    (64 - RECENT_BITS));
}

thread_local Recent recent[RECENT];

std::string_view interned_slowly(std::string_view text) {
    Kept& all = kept();
    {
        const std::shared_lock reading(all.lock);
        const auto found = all.texts.find(text);
        if (found != all.texts.end()) return *found;
    }
    const std::unique_lock writing(all.lock);
    const std::string_view kept_text = *all.texts.emplace(text).first;
#ifndef NDEBUG
    TAVROLIN_ASSERT(all.texts.size() <= INTERNED_BOUND,
                    "more than " + std::to_string(INTERNED_BOUND) +
                        " texts are interned, the last " + std::string(text) +
                        ": a text made per run is interned");
#endif
    return kept_text;
}

}  // namespace
}  // namespace ids_cpp

KeptText interned(std::string_view text) {
    ids_cpp::Recent& hint = ids_cpp::recent[ids_cpp::recent_slot(text.data(), text.size())];
    if (hint.given == text.data() && hint.size == text.size() && hint.given != nullptr) {
        if (hint.kept == text.data() || text_words::same_n(hint.kept, text.data(), text.size())) {
            return KeptText({}, {hint.kept, text.size()});
        }
    }
    const std::string_view kept_text = ids_cpp::interned_slowly(text);
    if (text.data() != nullptr) hint = ids_cpp::Recent{text.data(), text.size(), kept_text.data()};
    // The kept text itself is passed on by most lists: found at once too.
    ids_cpp::recent[ids_cpp::recent_slot(kept_text.data(), kept_text.size())] =
        ids_cpp::Recent{kept_text.data(), kept_text.size(), kept_text.data()};
    return KeptText({}, kept_text);
}

std::size_t interned_count() {
    ids_cpp::Kept& all = ids_cpp::kept();
    const std::shared_lock reading(all.lock);
    return all.texts.size();
}

void interned_ids_in_forked_child() {
    static_cast<void>(ids_cpp::kept());
    core::files::in_forked_child(core::files::ProcessWide::interned_ids, &ids_cpp::after_fork_in_child,
                                 &ids_cpp::seen, {&ids_cpp::before_fork, &ids_cpp::after_fork_in_parent});
}

void hold_interned_ids_until_a_fork_waits(bool (*held)(void*), void* context) {
    ids_cpp::Kept& all = ids_cpp::kept();
    const std::unique_lock holding(all.lock);
    if (!held(context)) return;
    while (all.forks_waiting.load() == 0) ::usleep(1000);
}

std::ostream& operator<<(std::ostream& out, const KeptText& text) { return out << text.view(); }

IdList::IdList(std::initializer_list<std::string_view> ids) {
    reserve(ids.size());
    for (std::string_view id : ids) append_kept(interned(id));
}

IdList::IdList(const std::vector<std::string>& ids) {
    reserve(ids.size());
    for (const std::string& id : ids) append_kept(interned(id));
}

IdList::IdList(const IdList& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) block_->holders.fetch_add(1, std::memory_order_relaxed);
}

IdList& IdList::operator=(const IdList& other) noexcept {
    if (other.block_ != nullptr) other.block_->holders.fetch_add(1, std::memory_order_relaxed);
    release();
    block_ = other.block_;
    return *this;
}

IdList& IdList::operator=(IdList&& other) noexcept {
    if (this != &other) {
        release();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

IdList::~IdList() { release(); }

void IdList::release() noexcept {
    if (block_ == nullptr) return;
    if (block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block_->~Block();
        ::operator delete(block_);
    }
    block_ = nullptr;
}

IdList::Block& IdList::writable(std::size_t n) {
    const bool alone =
        block_ != nullptr && block_->holders.load(std::memory_order_acquire) == 1;
    if (alone && block_->capacity >= n) return *block_;
    const std::size_t held = size();
    std::size_t capacity = std::max(n, held);
    if (alone) capacity = std::max(capacity, 2 * block_->capacity);
    void* memory = ::operator new(sizeof(Block) + capacity * sizeof(std::string_view));
    Block* made = new (memory) Block{{1}, held, capacity};
    if (held > 0) std::memcpy(static_cast<void*>(made->items()), block_->items(),
                              held * sizeof(std::string_view));
    release();
    block_ = made;
    return *made;
}

void IdList::clear() {
    if (block_ == nullptr) return;
    if (block_->holders.load(std::memory_order_acquire) == 1) {
        block_->size = 0;
    } else {
        release();
    }
}

void IdList::assign(const IdList& other) {
    if (block_ != nullptr && block_->holders.load(std::memory_order_acquire) == 1 &&
        block_->capacity >= other.size()) {
        if (!other.empty()) std::memcpy(static_cast<void*>(block_->items()), other.begin(),
                                        other.size() * sizeof(std::string_view));
        block_->size = other.size();
        return;
    }
    *this = other;
}

void IdList::append_to_another_block(std::string_view kept_id) {
    Block& block = writable(size() + 1);
    new (block.items() + block.size) std::string_view(kept_id);
    ++block.size;
}

void IdList::append_kept_once(std::string_view kept_id) {
    // Both are kept texts: equal ids are one address.
    for (std::string_view held : *this) {
        if (same_view(held, kept_id)) return;
    }
    append_kept(kept_id);
}

void IdList::append_once(std::string_view id) {
    if (contains(id)) return;
    append_kept(interned(id));
}

void IdList::append_once(const IdList& other) {
    // The list is looked through in place for each id: a landmark's rules
    // are appended many at a time.
    for (std::string_view id : other) {
        const std::string_view* held = begin();
        const std::string_view* const last = end();
        while (held != last && (held->data() != id.data() || held->size() != id.size())) ++held;
        if (held == last) append_kept(id);
    }
}

void IdList::insert_sorted(std::string_view name) {
    const auto at = std::lower_bound(begin(), end(), name, ByteOrderLess());
    if (at != end() && equal_names(*at, name)) return;
    const std::size_t offset = static_cast<std::size_t>(at - begin());
    const std::string_view kept_name = interned(name);
    Block& block = writable(size() + 1);
    std::string_view* items = block.items();
    std::memmove(static_cast<void*>(items + offset + 1), items + offset,
                 (block.size - offset) * sizeof(std::string_view));
    new (items + offset) std::string_view(kept_name);
    ++block.size;
}

bool IdList::contains(std::string_view id) const {
    return std::any_of(begin(), end(), [id](std::string_view held) { return equal_kept(held, id); });
}

bool operator==(const IdList& a, const IdList& b) {
    return a.block_ == b.block_ || std::equal(a.begin(), a.end(), b.begin(), b.end(),
                                                  [](std::string_view x, std::string_view y) {
                                                      return equal_kept(x, y);
                                                  });
}

bool operator==(const IdList& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace tavrolin::analysis
