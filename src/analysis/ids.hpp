#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/kept_text.hpp"

namespace tavrolin::analysis {

// The one kept copy of a text, for the life of the process. Rule ids,
// operator ids and global names come from a small fixed set, so every run
// after the first finds its texts already kept and copies none. A kept
// result may outlive the run, the request and the registry it came from;
// these texts outlive all of them.
//
// Nothing is ever freed, so only texts of such a fixed set may be interned:
// never a text made per run, such as one carrying a number, a sample index,
// a file name or a caller's label. Such a text is held as a std::string by
// the record that owns it. Debug builds count the kept texts and stop past
// INTERNED_BOUND, far above what every registry's ids and the tables' names
// come to.
KeptText interned(std::string_view text);
inline constexpr std::size_t INTERNED_BOUND = 1 << 16;
// How many texts are kept.
std::size_t interned_count();
// The interned ids' row of the table of what a forked child starts with
// (core/files/process_wide.hpp), registered as the module is made.
void interned_ids_in_forked_child();
// The test hook of that row: holds the ids' lock while `held(context)` runs
// and, where it answers true, until a fork waits for the lock.
void hold_interned_ids_until_a_fork_waits(bool (*held)(void*), void* context);

// A list of rule ids or global names as views of interned texts: two equal
// ids are one text, so looking for an id compares addresses first. Copies
// share one immutable block (many values of a run rest on the same rules);
// a list is copied only when one holder changes a block others still read.
class IdList {
public:
    using value_type = std::string_view;
    using const_iterator = const std::string_view*;
    using iterator = const_iterator;
    using size_type = std::size_t;

    IdList() = default;
    IdList(std::initializer_list<std::string_view> ids);
    IdList(const std::vector<std::string>& ids);  // NOLINT: lists built as owned texts convert
    IdList(const IdList& other) noexcept;
    IdList(IdList&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    IdList& operator=(const IdList& other) noexcept;
    IdList& operator=(IdList&& other) noexcept;
    ~IdList();

    const_iterator begin() const { return block_ != nullptr ? block_->items() : nullptr; }
    const_iterator end() const {
        return block_ != nullptr ? block_->items() + block_->size : nullptr;
    }
    std::size_t size() const { return block_ != nullptr ? block_->size : 0; }
    bool empty() const { return size() == 0; }
    std::string_view operator[](std::size_t i) const { return block_->items()[i]; }
    std::string_view front() const { return block_->items()[0]; }
    std::string_view back() const { return block_->items()[block_->size - 1]; }
    void reserve(std::size_t n) {
        if (n > size()) writable(n);
    }
    void clear();
    // The same ids as `other`, duplicates included, in room already reserved.
    void assign(const IdList& other);

    void push_back(std::string_view id) { append_kept(interned(id)); }
    // Appends an id the list does not hold yet.
    void append_once(std::string_view id);
    // Every id of `other` the list does not hold yet, in `other`'s order.
    void append_once(const IdList& other);
    // Inserts a name where byte order puts it, unless the list holds it;
    // the list is kept in byte order.
    void insert_sorted(std::string_view name);
    bool contains(std::string_view id) const;
    // Appends an id `interned` gave, unless the list holds it: equal kept
    // ids are one address, so no bytes are compared.
    void append_kept_once(std::string_view kept);

    std::span<const std::string_view> views() const { return {begin(), size()}; }
    std::vector<std::string> owned() const { return {begin(), end()}; }
    // Whether both lists read the one block.
    bool shares(const IdList& other) const { return block_ == other.block_; }

    friend bool operator==(const IdList& a, const IdList& b);
    friend bool operator==(const IdList& a, const std::vector<std::string>& b);

private:
    struct Block {
        std::atomic<std::size_t> holders;
        std::size_t size;
        std::size_t capacity;
        std::string_view* items() { return reinterpret_cast<std::string_view*>(this + 1); }
        const std::string_view* items() const {
            return reinterpret_cast<const std::string_view*>(this + 1);
        }
    };
    static_assert(sizeof(Block) % alignof(std::string_view) == 0);

    // The block, held by this list alone, with room for `n` ids.
    Block& writable(std::size_t n);
    void append_kept(std::string_view kept) {
        if (block_ != nullptr && block_->size < block_->capacity &&
            block_->holders.load(std::memory_order_acquire) == 1) {
            new (block_->items() + block_->size) std::string_view(kept);
            ++block_->size;
            return;
        }
        append_to_another_block(kept);
    }
    void append_to_another_block(std::string_view kept);
    void release() noexcept;
    Block* block_ = nullptr;
};

}  // namespace tavrolin::analysis
