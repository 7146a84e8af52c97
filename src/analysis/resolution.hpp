#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <compare>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/kept_text.hpp"
#include "analysis/request.hpp"
#include "analysis/text_compare.hpp"
#include "core/json.hpp"
#include "core/number_text.hpp"
#include "core/provenance.hpp"
#include "core/refusal.hpp"
#include "core/signal.hpp"
#include "core/statistics.hpp"
#include "core/takeoff.hpp"

namespace tavrolin::analysis {

// A bound number's text: no decimals within 1e-9 of its integer part.
using core::format_number;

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
        return a.kept_ == b.data() || same_bytes(a.view(), b);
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
        return same_bytes(a.view(), b.view());
    }
    static bool same(const BoundText& a, std::string_view b) { return same_bytes(a.view(), b); }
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

// Whether a T may move to another address as its bytes, its old place then
// left as raw room with nothing to undo: true of anything trivially
// copyable, and of the bound names and texts, which point at nothing inside
// themselves (a text's own copy goes with its bytes).
template <typename T>
struct RelocatesAsBytes : std::bool_constant<std::is_trivially_copyable_v<T>> {};
template <>
struct RelocatesAsBytes<BoundText> : std::true_type {};
template <typename A, typename B>
struct RelocatesAsBytes<std::pair<A, B>>
    : std::bool_constant<RelocatesAsBytes<A>::value && RelocatesAsBytes<B>::value> {};

// A short sequence held in the record itself up to N elements, and wholly on
// the heap beyond that: most bound methods bind a few names, and a vector
// would allocate for each of their lists in every run. Only the elements
// held are constructed, so an empty one costs nothing to make or move.
// Reads as the std::vector it stands in for, and equals one with the same
// elements.
template <typename T, std::size_t N>
class InPlaceFirst {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;
    using size_type = std::size_t;

    InPlaceFirst() = default;
    InPlaceFirst(std::initializer_list<T> elements) {
        reserve(elements.size());
        for (const T& element : elements) push_back(element);
    }
    InPlaceFirst(std::vector<T> elements) {  // NOLINT: lists built as vectors convert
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
    InPlaceFirst(const InPlaceFirst& other) : heap_(other.heap_), on_heap_(other.on_heap_) {
        for (std::size_t i = 0; i < other.count_; ++i) {
            new (slot(i)) T(*other.slot(i));
            ++count_;
        }
    }
    InPlaceFirst& operator=(const InPlaceFirst& other) {
        if (this != &other) *this = InPlaceFirst(other);
        return *this;
    }
    InPlaceFirst(InPlaceFirst&& other) noexcept
        : heap_(std::move(other.heap_)), on_heap_(other.on_heap_) {
        take_in_place(other);
    }
    InPlaceFirst& operator=(InPlaceFirst&& other) noexcept {
        if (this != &other) {
            destroy_in_place();
            heap_ = std::move(other.heap_);
            on_heap_ = other.on_heap_;
            take_in_place(other);
        }
        return *this;
    }
    ~InPlaceFirst() { destroy_in_place(); }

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

    friend bool operator==(const InPlaceFirst& a, const InPlaceFirst& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const InPlaceFirst& a, const std::vector<T>& b) {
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
    void copy_held(const InPlaceFirst& other, std::index_sequence<K...> /*counts*/) {
        const std::size_t count = other.count_;
        (void)((count == K + 1 &&
                (std::memcpy(storage_, other.storage_, (K + 1) * sizeof(T)), true)) ||
               ...);
    }
    // Moves `other`'s elements held in place into this one's empty place, and
    // leaves `other` empty.
    void take_in_place(InPlaceFirst& other) noexcept {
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
// them in every bound method of every run. Reads as the map it replaces
// (`find`, `at`, `contains`, ordered iteration, equality with the map).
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

    InPlaceFirst<value_type, BOUND_IN_PLACE> entries_;
};

using SourceMap = NamedValues<core::ParameterSource>;
// The bound names that are numbers, with their values.
using BoundNumbers = NamedValues<double>;
using NamedText = std::pair<BoundName, BoundText>;
// A rule's bound pairs: most bound methods bind a few.
using BoundPairs = InPlaceFirst<NamedText, BOUND_IN_PLACE>;

// What a rule's bound pair came with: where it came from, its number when
// it is one, and its place in the order bound.
struct BoundExtra {
    double value;
    std::uint32_t bound_at;
    core::ParameterSource source;
    bool numeric;
};

// What a rule bound, closed by `Resolution::finish`.
struct BoundValues {
    BoundPairs bound_parameters;  // sorted by name, then text
    std::vector<std::string> unread_parameters;
    std::optional<core::PresetAttribution> preset;
    SourceMap parameter_sources;
    BoundNumbers numeric_values;
    core::ParameterSource method_source = core::ParameterSource::stated;
};

// One accepted name of an enumerated option and what the rule makes of it.
template <typename T>
struct Accepted {
    std::string_view name;
    T value;
};

// A value the rule can fall back on together with where it came from.
struct ChosenValue {
    double value = 0.0;
    core::ParameterSource source = core::ParameterSource::assumed;
};

template <typename T>
using Read = std::variant<T, core::Refusal>;

// Every read of a rule's parameters and options goes through one of these, so
// each bound value keeps its text and source and the names the caller stated
// but the rule never read can be reported. It borrows the choice and the
// defaults for the rule's run.
class Resolution {
public:
    static Resolution open(const MethodChoice& choice, const EntryDefaults& defaults);

    std::optional<double> stated(std::string_view name);
    std::optional<std::string> stated_name(std::string_view name);
    double number(std::string_view name, double fallback);
    Read<double> required_number(std::string_view method_id, std::string_view name);
    double number_or_chosen(std::string_view name, std::optional<ChosenValue> chosen,
                            double fallback);
    Read<std::string> option(std::string_view name);

    template <typename T>
    Read<T> enumerated(std::string_view name, std::span<const Accepted<T>> table);
    template <typename T, std::size_t N>
    Read<T> enumerated(std::string_view name, const Accepted<T> (&table)[N]) {
        return enumerated<T>(name, std::span<const Accepted<T>>(table));
    }
    template <typename T>
    Read<T> required_enumerated(std::string_view method_id, std::string_view name,
                                std::span<const Accepted<T>> table);
    template <typename T, std::size_t N>
    Read<T> required_enumerated(std::string_view method_id, std::string_view name,
                                const Accepted<T> (&table)[N]) {
        return required_enumerated<T>(method_id, name, std::span<const Accepted<T>>(table));
    }

    Read<core::DispersionEstimator> dispersion();
    Read<core::ResidualComparison> residual_comparison();

    // The rule's composition fixes this option to one text.
    std::optional<core::Refusal> entailed_from(std::string_view method_id, std::string_view name,
                                               std::string_view entailed,
                                               core::ParameterSource source_when_unstated);
    // The rule's composition leaves this operator parameter out.
    std::optional<core::Refusal> runs_without(std::string_view method_id, std::string_view name,
                                              std::span<const std::string_view> names_read);

    void record(std::string_view name, std::string_view text, core::ParameterSource source);
    void record_measured(std::string_view name, std::string_view text,
                         core::ParameterSource source, double value);

    BoundValues finish() &&;

private:
    Resolution(const MethodChoice& choice, const EntryDefaults& defaults);

    void mark_read(std::string_view name);
    void record_named(const BoundName& name, std::string_view text, core::ParameterSource source,
                      std::optional<double> number);
    core::ParameterSource source_of(std::string_view name) const;
    // The position of `text` among `names`, else the refusal a failed match gives.
    static std::variant<std::size_t, core::Refusal> match(std::string_view method_id,
                                                          std::string_view name,
                                                          const std::string& text,
                                                          std::vector<std::string> names);
    std::variant<std::string, core::Refusal> stated_for_required(std::string_view method_id,
                                                                 std::string_view name);

    const MethodChoice* choice_;
    const EntryDefaults* defaults_;
    // Every pair bound, in the order bound, and alongside each what it came
    // with; `finish` sorts them and makes the maps of them.
    BoundPairs bound_parameters_;
    InPlaceFirst<BoundExtra, 16> extras_;
    std::size_t numbers_bound_ = 0;
    // Each name once, in the order first read. A rule reads a handful, held
    // in place; only a rule reading more than that allocates for them.
    InPlaceFirst<BoundName, 12> read_;
    bool was_read(std::string_view name) const;
    core::ParameterSource method_source_;
};

template <typename T>
std::vector<std::string> accepted_names(std::span<const Accepted<T>> table) {
    std::vector<std::string> names;
    names.reserve(table.size());
    for (const Accepted<T>& entry : table) names.emplace_back(entry.name);
    return names;
}

// The accepted entry named `text`; the list of accepted names is built only
// for the refusal a failed match gives.
template <typename T>
const Accepted<T>* accepted_entry(std::span<const Accepted<T>> table, std::string_view text) {
    for (const Accepted<T>& entry : table) {
        if (entry.name == text) return &entry;
    }
    return nullptr;
}

template <typename T>
Read<T> Resolution::enumerated(std::string_view name, std::span<const Accepted<T>> table) {
    Read<std::string> text = option(name);
    if (auto* refusal = std::get_if<core::Refusal>(&text)) return std::move(*refusal);
    if (const auto* entry = accepted_entry(table, std::get<std::string>(text))) return entry->value;
    auto found = match("", name, std::get<std::string>(text), accepted_names(table));
    if (auto* refusal = std::get_if<core::Refusal>(&found)) return std::move(*refusal);
    return table[std::get<std::size_t>(found)].value;
}

template <typename T>
Read<T> Resolution::required_enumerated(std::string_view method_id, std::string_view name,
                                        std::span<const Accepted<T>> table) {
    auto text = stated_for_required(method_id, name);
    if (auto* refusal = std::get_if<core::Refusal>(&text)) return std::move(*refusal);
    if (const auto* entry = accepted_entry(table, std::get<std::string>(text))) return entry->value;
    auto found = match(method_id, name, std::get<std::string>(text), accepted_names(table));
    if (auto* refusal = std::get_if<core::Refusal>(&found)) return std::move(*refusal);
    return table[std::get<std::size_t>(found)].value;
}

// What a rule returns in place of its result.
struct RuleRefusal {
    std::variant<core::Refusal, core::TrialError> reason;

    // The refusal's stored message, or the trial error's own text.
    std::string text() const;
    core::Refusal to_refusal() const;
    // The warning a spine rule's decline adds: the text as the response will
    // show the refusal, under the entry `method_id` records under when the
    // reader that refused named no method.
    std::string warning_for(std::string_view method_id) const;
};

// A rule that refused while the run went on.
struct DeclinedRule {
    std::string method_id;  // the id the rule records under
    RuleRefusal refusal;
    std::string slot;
};

// One rule as it ran: what it was bound to and where each value came from.
struct BoundMethod {
    // Made member by member: a list of them is made without first zeroing
    // the room their lists hold in place.
    BoundMethod() {}  // NOLINT(modernize-use-equals-default)
    // A method made of what a rule bound, its lists taken over as they are.
    BoundMethod(BoundName id, BoundValues&& values, bool backed,
                std::optional<std::size_t> by_hand)
        : manual_override(by_hand),
          method_id(id),
          bound_parameters(std::move(values.bound_parameters)),
          unread_parameters(std::move(values.unread_parameters)),
          preset(std::move(values.preset)),
          parameter_sources(std::move(values.parameter_sources)),
          numeric_values(std::move(values.numeric_values)),
          registry_backed(backed),
          method_source(values.method_source) {}

    std::optional<std::size_t> manual_override;
    // The engine binds it as a view of the interned id: a kept result holds
    // no copy of its own.
    BoundName method_id;
    BoundPairs bound_parameters;
    std::vector<std::string> unread_parameters;
    std::optional<core::PresetAttribution> preset;
    SourceMap parameter_sources;
    BoundNumbers numeric_values;
    bool registry_backed = false;
    core::ParameterSource method_source = core::ParameterSource::stated;

    std::vector<std::pair<std::string, double>> quantities() const;
    std::vector<NamedText> enumerated_choices() const;
    // The same pairs as plain texts, as a provenance chain holds them.
    std::vector<std::pair<std::string, std::string>> enumerated_texts() const;
    std::vector<std::string> assumed_parameters() const;
    core::Provenance into_provenance(const core::RegistryStamp& stamp, bool acquisition_complete,
                                     core::SharedList<core::Provenance> upstream) const;
};

BoundMethod bound_method(std::string_view method_id, BoundValues&& values, bool registry_backed,
                         std::optional<std::size_t> manual_override);

// Names the operator entry that reads a parameter (the operator table's
// text), or none when the rule does. The answer depends on the name alone.
using OperatorFor = std::optional<KeptText> (*)(std::string_view name);

// A spine rule composed of operators becomes one bound method for the rule
// (recorded under its registry entry) and one per operator it bound, in byte
// order of the operator ids.
std::vector<BoundMethod> bound_with_operators(std::string_view method_id, BoundValues&& values,
                                              OperatorFor operator_for,
                                              const AnalysisRequest& request,
                                              std::optional<std::size_t> manual_override);

// The preset attribution restricted to the names these values bound; kept
// when asked, or when it still says something about them.
std::optional<core::PresetAttribution> attribution_for(
    const BoundValues& values, const std::optional<core::PresetAttribution>& preset, bool keep);

// Its object in the analysis document; the JSON value is read back from that text.
void write_json(core::JsonWriter& out, const BoundMethod& method);
void to_json(core::Json& json, const BoundMethod& method);

}  // namespace tavrolin::analysis
