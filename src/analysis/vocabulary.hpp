#pragma once

// The engine's small vocabulary types, defined once: the comparisons of the
// short texts an analysis looks up on every run (names, rule ids, operator
// ids), the bound names and texts, the one small vector, and the small
// ordered map of named values built on it.
//
// The comparisons read the bytes in place, a word at a time, and give the
// answers std::string_view gives; a call into the library for a text of a
// few dozen bytes costs more than the comparison itself.

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/kept_text.hpp"

namespace tavrolin::analysis {

namespace text_words {

// Loads never reach past either text: a text shorter than a word is read in
// smaller pieces, and a text's last word overlaps the one before it rather
// than running off its end.
inline std::uint64_t word(const char* at) noexcept {
    std::uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}
inline std::uint32_t half(const char* at) noexcept {
    std::uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}
inline std::uint16_t quarter(const char* at) noexcept {
    std::uint16_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

// A word whose integer order is the byte order of its eight bytes.
inline std::uint64_t ordered(std::uint64_t w) noexcept {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(w);
    return w;
}
inline std::uint32_t ordered(std::uint32_t w) noexcept {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(w);
    return w;
}

// Whether n bytes at a and at b are the same.
inline bool same_n(const char* a, const char* b, std::size_t n) noexcept {
    if (n >= 8) {
        if (word(a) != word(b)) return false;
        for (std::size_t i = 8; i + 8 < n; i += 8) {
            if (word(a + i) != word(b + i)) return false;
        }
        return word(a + n - 8) == word(b + n - 8);
    }
    if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
    if (n >= 2) return quarter(a) == quarter(b) && quarter(a + n - 2) == quarter(b + n - 2);
    return n == 0 || a[0] == b[0];
}

// A key for the first n (< 4) bytes whose integer order is their byte order:
// repeated bytes leave the order as it is.
inline std::uint64_t short_key(const char* at, std::size_t n) noexcept {
    if (n == 0) return 0;
    const auto byte = [at](std::size_t i) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(at[i]));
    };
    return (byte(0) << 16) | (byte(n / 2) << 8) | byte(n - 1);
}

// The byte order of the first n bytes at a and at b. Most texts told apart
// differ in their first word, which is tested before any loop.
inline std::strong_ordering order_n(const char* a, const char* b, std::size_t n) noexcept {
    if (n >= 8) {
        const std::uint64_t x = word(a);
        const std::uint64_t y = word(b);
        if (x != y) return ordered(x) <=> ordered(y);
        for (std::size_t i = 8; i + 8 < n; i += 8) {
            const std::uint64_t u = word(a + i);
            const std::uint64_t v = word(b + i);
            if (u != v) return ordered(u) <=> ordered(v);
        }
        return ordered(word(a + n - 8)) <=> ordered(word(b + n - 8));
    }
    if (n >= 4) {
        const std::uint32_t x = half(a);
        const std::uint32_t y = half(b);
        if (x != y) return ordered(x) <=> ordered(y);
        return ordered(half(a + n - 4)) <=> ordered(half(b + n - 4));
    }
    return short_key(a, n) <=> short_key(b, n);
}

}  // namespace text_words

// Byte order of two texts, as std::string_view gives it: byte_order where
// the three answers are wanted, ByteOrderLess as the less-than of an ordered
// map or a sorted list.
inline std::strong_ordering byte_order(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const std::strong_ordering common = text_words::order_n(a.data(), b.data(), n);
    return common != 0 ? common : a.size() <=> b.size();
}

struct ByteOrderLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return byte_order(a, b) < 0;
    }
};

// Equality of two texts. Each gives std::string_view's answer; they differ
// only in which bytes they read first, so pick the one that fits the texts:
//
// - equal_names: names (bound names, landmark and quantity names), which when
//   told apart mostly differ in their first byte.
// - equal_ids: dotted ids of one family (method ids, operator ids) and the
//   option texts a rule tests one by one, which share their head and often
//   their length: their last eight bytes, tested first, tell most apart.
// - equal_kept: texts that are mostly views of one kept text (a static
//   table's, an interned one), which are equal by address with no byte read.
// - same_view: whether two views are of the one text, by address; a copy of
//   the same bytes elsewhere is not.
inline bool equal_names(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           (a.empty() || (a.front() == b.front() && text_words::same_n(a.data(), b.data(), a.size())));
}

inline bool equal_ids(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n >= 8 && text_words::word(a.data() + n - 8) != text_words::word(b.data() + n - 8)) {
        return false;
    }
    return text_words::same_n(a.data(), b.data(), n);
}

inline bool equal_kept(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           (a.data() == b.data() || text_words::same_n(a.data(), b.data(), a.size()));
}

inline bool same_view(std::string_view a, std::string_view b) noexcept {
    return a.data() == b.data() && a.size() == b.size();
}

// Equality and byte order of a type that reads as a text through view(),
// each as the type's own `same` and `order` settle it.
template <class Text>
struct ComparesAsText {
    friend bool operator==(const Text& a, const Text& b) { return Text::same(a, b); }
    friend bool operator==(const Text& a, std::string_view b) { return Text::same(a, b); }
    friend bool operator==(const Text& a, const std::string& b) {
        return Text::same(a, std::string_view(b));
    }
    friend bool operator==(const Text& a, const char* b) { return a.view() == b; }
    friend std::strong_ordering operator<=>(const Text& a, const Text& b) {
        return Text::order(a, b);
    }
    friend std::strong_ordering operator<=>(const Text& a, std::string_view b) {
        return Text::order(a, b);
    }
};

// Names of up to 24 bytes, held in place, copied as a few (overlapping)
// words, none past the text: the names a rule binds are short, and a call
// into the library costs more than the bytes it copies.
namespace short_bytes {

inline constexpr std::size_t MOST = 24;

// Copies n bytes, writing none past them.
inline void copy(char* to, const char* from, std::size_t n) {
    if (n >= 8) {
        const std::uint64_t first = text_words::word(from);
        const std::uint64_t last = text_words::word(from + n - 8);
        if (n > 16) {
            const std::uint64_t middle = text_words::word(from + 8);
            std::memcpy(to + 8, &middle, 8);
        }
        std::memcpy(to, &first, 8);
        std::memcpy(to + n - 8, &last, 8);
        return;
    }
    if (n >= 4) {
        const std::uint32_t first = text_words::half(from);
        const std::uint32_t last = text_words::half(from + n - 4);
        std::memcpy(to, &first, 4);
        std::memcpy(to + n - 4, &last, 4);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace short_bytes

// The name a value is bound under, copied as plain bytes: a short name is
// held in place; a longer one views a text kept for the life of the process
// (a static copy, else the interned one), so a rule may bind under a name it
// built, which lives no longer than the rule. Reads as the std::string it
// stands in for.
class BoundName : public ComparesAsText<BoundName> {
public:
    BoundName() = default;
    BoundName(const std::string& text) : BoundName(of(text)) {}
    BoundName(const char* text) : BoundName(of(text)) {}
    // `text` held in place when it is short, else its kept copy.
    static BoundName of(std::string_view text) {
        if (text.size() > IN_PLACE) return kept_of(text);
        BoundName name;
        short_bytes::copy(name.in_place_, text.data(), text.size());
        name.size_ = text.size();
        return name;
    }
    // A view of `text`, which outlives every copy of the name.
    static BoundName kept(KeptText text) {
        BoundName name;
        name.kept_ = text.data();
        name.size_ = text.size();
        return name;
    }

    std::string_view view() const { return {kept_ != nullptr ? kept_ : in_place_, size_}; }
    operator std::string_view() const { return view(); }
    operator std::string() const { return std::string(view()); }


    // Names held in place are compared as their words: the room after a
    // name's bytes is always zero. Views of one kept text need no bytes read.
    static bool same(const BoundName& a, const BoundName& b) {
        if (a.size_ != b.size_) return false;
        if (a.kept_ == nullptr && b.kept_ == nullptr) {
            return text_words::word(a.in_place_) == text_words::word(b.in_place_) &&
                   text_words::word(a.in_place_ + 8) == text_words::word(b.in_place_ + 8) &&
                   text_words::word(a.in_place_ + 16) == text_words::word(b.in_place_ + 16);
        }
        return a.kept_ == b.kept_ || same_apart(a, b);
    }
    static bool same(const BoundName& a, std::string_view b) {
        if (a.size_ != b.size()) return false;
        if (a.size_ <= short_bytes::MOST) return text_words::same_n(a.view().data(), b.data(), a.size_);
        return a.kept_ == b.data() || equal_names(a.view(), b);
    }
    static std::strong_ordering order(const BoundName& a, const BoundName& b) {
        if (a.kept_ == nullptr && b.kept_ == nullptr) {
            // Both zero after their bytes: a name that runs out first orders
            // as its zeros do, and a tie is settled by the sizes.
            for (std::size_t at = 0; at < IN_PLACE; at += 8) {
                const std::uint64_t x = text_words::ordered(text_words::word(a.in_place_ + at));
                const std::uint64_t y = text_words::ordered(text_words::word(b.in_place_ + at));
                if (x != y) return x <=> y;
            }
            return a.size_ <=> b.size_;
        }
        return order(a, b.view());
    }
    static std::strong_ordering order(const BoundName& a, std::string_view b) {
        const std::size_t n = std::min(a.size_, b.size());
        if (n > short_bytes::MOST) return byte_order(a.view(), b);
        const std::strong_ordering bytes = text_words::order_n(a.view().data(), b.data(), n);
        return bytes != 0 ? bytes : a.size_ <=> b.size();
    }

private:
    static constexpr std::size_t IN_PLACE = 24;
    // A name too long to be held in place, as its static or interned copy.
    static BoundName kept_of(std::string_view text);
    // Whether two names of one size, not both held in place and not views of
    // one text, hold the same bytes.
    static bool same_apart(const BoundName& a, const BoundName& b);
    const char* kept_ = nullptr;
    std::size_t size_ = 0;
    char in_place_[IN_PLACE] = {};
};

std::ostream& operator<<(std::ostream& out, const BoundName& name);

// The text a name is bound to: a short text held in place, a longer one
// either a view of a text kept for the life of the process (an operator id)
// or its own copy on the heap. Binding an operator id so copies no bytes.
// Reads as the std::string it stands in for.
class BoundText : public ComparesAsText<BoundText> {
public:
    BoundText() = default;
    BoundText(std::string_view text) { copy_from(text); }  // NOLINT: reads as a string
    BoundText(const std::string& text) : BoundText(std::string_view(text)) {}
    BoundText(const char* text) : BoundText(std::string_view(text)) {}
    // A view of `text`, which outlives every copy.
    static BoundText kept(KeptText text) {
        BoundText bound;
        bound.far_ = text.data();
        bound.size_ = text.size();
        return bound;
    }
    // `text` as a view when it is one of the static operator ids, else as a copy.
    static BoundText of(std::string_view text) { return BoundText(Of{}, text); }
    // As `of`, made in place.
    struct Of {};
    BoundText(Of /*as of*/, std::string_view text) {
        if (text.size() > IN_PLACE && static_operator_id(text)) {
            far_ = text.data();
            size_ = text.size();
            return;
        }
        copy_from(text);
    }

    BoundText(const BoundText& other) {
        if (other.owned_) {
            copy_from(other.view());
        } else {
            far_ = other.far_;
            size_ = other.size_;
            std::memcpy(in_place_, other.in_place_, IN_PLACE);
        }
    }
    BoundText& operator=(const BoundText& other) {
        if (this != &other) *this = BoundText(other);
        return *this;
    }
    BoundText(BoundText&& other) noexcept { take(other); }
    BoundText& operator=(BoundText&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~BoundText() { release(); }

    std::string_view view() const { return {far_ != nullptr ? far_ : in_place_, size_}; }
    operator std::string_view() const { return view(); }
    operator std::string() const { return std::string(view()); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char* data() const { return view().data(); }

    static bool same(const BoundText& a, const BoundText& b) {
        return equal_names(a.view(), b.view());
    }
    static bool same(const BoundText& a, std::string_view b) { return equal_names(a.view(), b); }
    static std::strong_ordering order(const BoundText& a, const BoundText& b) {
        return byte_order(a.view(), b.view());
    }
    static std::strong_ordering order(const BoundText& a, std::string_view b) {
        return byte_order(a.view(), b);
    }


private:
    static constexpr std::size_t IN_PLACE = 23;
    // Whether `text` is one of the static operator ids itself (by address).
    static bool static_operator_id(std::string_view text);
    void copy_from(std::string_view text) {
        size_ = text.size();
        if (text.size() <= IN_PLACE) {
            short_bytes::copy(in_place_, text.data(), text.size());
            return;
        }
        char* own = new char[text.size()];
        std::memcpy(own, text.data(), text.size());
        far_ = own;
        owned_ = true;
    }
    void take(BoundText& other) noexcept {
        far_ = other.far_;
        size_ = other.size_;
        owned_ = other.owned_;
        std::memcpy(in_place_, other.in_place_, IN_PLACE);
        other.far_ = nullptr;
        other.size_ = 0;
        other.owned_ = false;
    }
    void release() noexcept {
        if (owned_) delete[] far_;
        far_ = nullptr;
        owned_ = false;
    }

    const char* far_ = nullptr;  // the text when not held in place
    std::size_t size_ = 0;
    bool owned_ = false;  // `far_` is this text's own copy
    char in_place_[IN_PLACE] = {};
};

std::ostream& operator<<(std::ostream& out, const BoundText& text);

// Whether T is made of members of exactly these types, with no room left
// between or after them: a member added to T then changes its size. Stated
// beside each type that moves as its bytes, so that a member added there
// fails the build until it is weighed for that and listed.
template <typename T, typename... Members>
inline constexpr bool made_of_only = sizeof(T) == (sizeof(Members) + ... + 0);

// Whether a T may move to another address as its bytes, its old place then
// left as raw room with nothing to undo: true of anything trivially
// copyable, and of the bound texts, which point at nothing inside
// themselves (a text's own copy goes with its bytes).
template <typename T>
struct RelocatesAsBytes : std::bool_constant<std::is_trivially_copyable_v<T>> {};
template <>
struct RelocatesAsBytes<BoundText> : std::true_type {};
template <typename A, typename B>
struct RelocatesAsBytes<std::pair<A, B>>
    : std::bool_constant<RelocatesAsBytes<A>::value && RelocatesAsBytes<B>::value> {};

// A bound name is copied, moved and compared as its words: its pointer to a
// kept text, its size and the bytes held in place, and nothing else.
static_assert(std::is_trivially_copyable_v<BoundName> &&
              made_of_only<BoundName, const char*, std::size_t, char[24]>);
// A bound text moves as its bytes: its pointer (at a kept text, or at its
// own copy, which goes with it), its size, whether it owns the copy, and the
// bytes held in place, and nothing else.
static_assert(made_of_only<BoundText, const char*, std::size_t, bool, char[23]>);

// The one small vector: a short sequence held in the record itself up to N
// elements, and wholly on the heap beyond that. Most bound methods bind a few
// names, and the walks behind a value's landmarks touch a handful of names
// for every reported quantity: a vector would allocate for each of them in
// every run. Only the elements held are constructed, so an empty one costs
// nothing to make or move, and its room is never set before it is written.
// Reads as the std::vector it stands in for, and equals one with the same
// elements.
template <typename T, std::size_t N>
class SmallVector {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;
    using size_type = std::size_t;

    SmallVector() = default;
    SmallVector(std::initializer_list<T> elements) {
        reserve(elements.size());
        for (const T& element : elements) push_back(element);
    }
    SmallVector(std::vector<T> elements) {  // NOLINT: lists built as vectors convert
        if (elements.size() > N) {
            heap_ = std::move(elements);
            on_heap_ = true;
            return;
        }
        for (T& element : elements) {
            new (slot(count_)) T(std::move(element));
            ++count_;
        }
    }
    SmallVector(const SmallVector& other) : heap_(other.heap_), on_heap_(other.on_heap_) {
        for (std::size_t i = 0; i < other.count_; ++i) {
            new (slot(i)) T(*other.slot(i));
            ++count_;
        }
    }
    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) *this = SmallVector(other);
        return *this;
    }
    SmallVector(SmallVector&& other) noexcept
        : heap_(std::move(other.heap_)), on_heap_(other.on_heap_) {
        take_in_place(other);
    }
    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this != &other) {
            destroy_in_place();
            heap_ = std::move(other.heap_);
            on_heap_ = other.on_heap_;
            take_in_place(other);
        }
        return *this;
    }
    ~SmallVector() { destroy_in_place(); }

    const T* begin() const { return on_heap_ ? heap_.data() : slot(0); }
    const T* end() const { return begin() + size(); }
    T* begin() { return on_heap_ ? heap_.data() : slot(0); }
    T* end() { return begin() + size(); }
    std::size_t size() const { return on_heap_ ? heap_.size() : count_; }
    bool empty() const { return size() == 0; }
    T& operator[](std::size_t i) { return begin()[i]; }
    const T& operator[](std::size_t i) const { return begin()[i]; }
    const T& front() const { return *begin(); }
    const T& back() const { return end()[-1]; }
    T& back() { return end()[-1]; }
    std::span<const T> span() const { return {begin(), size()}; }

    void reserve(std::size_t n) {
        if (on_heap_) {
            heap_.reserve(n);
        } else if (n > N) {
            spill(n);
        }
    }
    void push_back(T value) { insert_at(size(), std::move(value)); }
    template <typename... Args>
    void emplace_back(Args&&... args) {
        if (!on_heap_ && count_ < N) {
            new (slot(count_)) T(std::forward<Args>(args)...);
            ++count_;
            return;
        }
        if (on_heap_) {
            heap_.emplace_back(std::forward<Args>(args)...);
            return;
        }
        insert_at(size(), T(std::forward<Args>(args)...));
    }
    void insert(const T* at, T value) {
        insert_at(static_cast<std::size_t>(at - begin()), std::move(value));
    }
    void pop_back() {
        if (on_heap_) {
            heap_.pop_back();
            return;
        }
        slot(--count_)->~T();
    }
    void insert_at(std::size_t i, T value) {
        if (!on_heap_ && count_ < N) {
            if (i == count_) {
                new (slot(count_)) T(std::move(value));
            } else if constexpr (RELOCATES) {
                std::memmove(room(i + 1), room(i), (count_ - i) * sizeof(T));
                new (slot(i)) T(std::move(value));
            } else {
                new (slot(count_)) T(std::move(*slot(count_ - 1)));
                for (std::size_t j = count_ - 1; j > i; --j) *slot(j) = std::move(*slot(j - 1));
                *slot(i) = std::move(value);
            }
            ++count_;
            return;
        }
        if (!on_heap_) spill(std::max<std::size_t>(2 * N, 8));
        heap_.insert(heap_.begin() + static_cast<std::ptrdiff_t>(i), std::move(value));
    }
    void erase_at(std::size_t i) {
        if (on_heap_) {
            heap_.erase(heap_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
        if constexpr (RELOCATES) {
            slot(i)->~T();
            std::memmove(room(i), room(i + 1), (count_ - i - 1) * sizeof(T));
            --count_;
            return;
        }
        for (std::size_t j = i + 1; j < count_; ++j) *slot(j - 1) = std::move(*slot(j));
        slot(--count_)->~T();
    }
    // Keeps the first n elements.
    void truncate(std::size_t n) {
        if (on_heap_) {
            heap_.erase(heap_.begin() + static_cast<std::ptrdiff_t>(n), heap_.end());
            return;
        }
        while (count_ > n) slot(--count_)->~T();
    }
    void clear() { truncate(0); }

    friend bool operator==(const SmallVector& a, const SmallVector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const SmallVector& a, const std::vector<T>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr bool RELOCATES = RelocatesAsBytes<T>::value;
    std::byte* room(std::size_t i) { return storage_ + i * sizeof(T); }
    const std::byte* room(std::size_t i) const { return storage_ + i * sizeof(T); }
    T* slot(std::size_t i) { return std::launder(reinterpret_cast<T*>(storage_)) + i; }
    const T* slot(std::size_t i) const {
        return std::launder(reinterpret_cast<const T*>(storage_)) + i;
    }
    void spill(std::size_t capacity) {
        heap_.reserve(std::max(capacity, count_));
        for (std::size_t i = 0; i < count_; ++i) heap_.push_back(std::move(*slot(i)));
        destroy_in_place();
        on_heap_ = true;
    }
    void destroy_in_place() {
        while (count_ > 0) slot(--count_)->~T();
    }
    template <std::size_t... K>
    void copy_held(const SmallVector& other, std::index_sequence<K...> /*counts*/) {
        const std::size_t count = other.count_;
        (void)((count == K + 1 &&
                (std::memcpy(storage_, other.storage_, (K + 1) * sizeof(T)), true)) ||
               ...);
    }
    // Moves `other`'s elements held in place into this one's empty place, and
    // leaves `other` empty.
    void take_in_place(SmallVector& other) noexcept {
        if constexpr (RELOCATES) {
            // As one block, its size fixed for each count held, so that the
            // copy needs no loop and no call; the old places are left as raw
            // room.
            copy_held(other, std::make_index_sequence<N>{});
            count_ = other.count_;
            other.count_ = 0;
        } else {
            for (std::size_t i = 0; i < other.count_; ++i) {
                new (slot(i)) T(std::move(*other.slot(i)));
            }
            count_ = other.count_;
            other.destroy_in_place();
        }
        other.heap_.clear();
        other.on_heap_ = false;
    }

    alignas(T) std::byte storage_[N * sizeof(T)];
    std::vector<T> heap_;
    std::size_t count_ = 0;
    bool on_heap_ = false;
};

// How many bound names a rule's lists hold in place: the weighing binds
// five, and a rule composed of operators a dozen or so.
inline constexpr std::size_t BOUND_IN_PLACE = 5;

// Values by name in byte order of the names, held in one sorted sequence: a
// rule binds a handful, and a std::map would allocate a node for each of
// them in every bound method of every run. Reads as a std::map: `find`,
// `at`, `contains`, iteration in order of the names, equality with a map.
template <typename V>
class NamedValues {
public:
    using value_type = std::pair<BoundName, V>;
    using const_iterator = const value_type*;
    using iterator = const_iterator;

    NamedValues() = default;
    // As a map's initializer list: the first of two equal names is kept.
    NamedValues(std::initializer_list<value_type> entries) {
        entries_.reserve(entries.size());
        for (const value_type& entry : entries) insert(value_type(entry));
    }
    NamedValues(const std::map<std::string, V, std::less<>>& map) {
        entries_.reserve(map.size());
        for (const auto& [name, value] : map) entries_.insert_at(entries_.size(), {name, value});
    }

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(std::size_t n) { entries_.reserve(n); }

    const_iterator find(std::string_view name) const {
        const auto found = lower(name);
        return found != entries_.end() && found->first == name ? found : entries_.end();
    }
    bool contains(std::string_view name) const { return find(name) != entries_.end(); }
    const V& at(std::string_view name) const {
        const auto found = find(name);
        if (found == entries_.end()) throw std::out_of_range("no value named " + std::string(name));
        return found->second;
    }

    void insert_or_assign(std::string_view name, V value) {
        const auto found = lower(name);
        if (found != entries_.end() && found->first == name) {
            entries_[index_of(found)].second = std::move(value);
            return;
        }
        entries_.insert_at(index_of(found), value_type(BoundName::of(name), std::move(value)));
    }
    // As `insert_or_assign`, under a name already made: a new entry copies it.
    void assign_named(const BoundName& name, V value) {
        const auto found = lower(name.view());
        if (found != entries_.end() && found->first == name) {
            entries_[index_of(found)].second = std::move(value);
            return;
        }
        entries_.insert_at(index_of(found), value_type(name, std::move(value)));
    }
    // As a map's insert: an entry already held under the name stays.
    void insert(value_type&& entry) {
        const auto found = lower(entry.first);
        if (found != entries_.end() && found->first == entry.first) return;
        entries_.insert_at(index_of(found), std::move(entry));
    }
    // The entry under `name` moved out, as a map's `extract` hands over its node.
    std::optional<value_type> take(std::string_view name) {
        const auto found = find(name);
        if (found == entries_.end()) return std::nullopt;
        const std::size_t at = index_of(found);
        std::optional<value_type> taken(std::move(entries_[at]));
        entries_.erase_at(at);
        return taken;
    }
    // Offers each entry in order to `take`, which either moves it away (or
    // drops it) and says so, or leaves it; the entries left stay in order.
    template <typename Take>
    void hand_over(const Take& take) {
        std::size_t kept = 0;
        value_type* const entries = entries_.begin();
        const std::size_t n = entries_.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (take(entries[i])) continue;
            if (kept != i) entries[kept] = std::move(entries[i]);
            ++kept;
        }
        entries_.truncate(kept);
    }
    // Adds an entry whose name sorts after every name held.
    void append_last(value_type&& entry) { entries_.emplace_back(std::move(entry)); }
    // Drops every entry whose name `keep` turns down, the rest in order.
    template <typename Keep>
    void keep_only(const Keep& keep) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!keep(entries_[i].first.view())) continue;
            if (kept != i) entries_[kept] = std::move(entries_[i]);
            ++kept;
        }
        entries_.truncate(kept);
    }

    friend bool operator==(const NamedValues& a, const NamedValues& b) {
        return a.entries_ == b.entries_;
    }

private:
    const_iterator lower(std::string_view name) const {
        return std::lower_bound(
            entries_.begin(), entries_.end(), name,
            [](const value_type& entry, std::string_view key) { return entry.first < key; });
    }
    std::size_t index_of(const_iterator at) const {
        return static_cast<std::size_t>(at - entries_.begin());
    }

    SmallVector<value_type, BOUND_IN_PLACE> entries_;
};

}  // namespace tavrolin::analysis
