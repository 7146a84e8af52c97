#pragma once

// Hints kept by the address of the text asked about. A run asks about the
// same static or interned texts again and again, and checking one hint costs
// less than a search. A hint only: it is taken when the bytes asked about are
// the ones it was given. A text that fits is kept in the hint as bytes, so
// checking it reads only the hint's own line, not what it found, which a run
// has long pushed out of the nearest cache. A hint may sit in either of two
// neighbouring slots, so two texts of one run sharing a slot do not push each
// other out on every run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "analysis/vocabulary.hpp"

namespace tavrolin::analysis {

inline constexpr std::size_t HINTED_BYTES = 40;

template <typename Found>
struct alignas(64) AddressHint {
    const char* given = nullptr;
    Found found{};
    std::uint32_t size = 0;
    // `given` is the found entry's own static text: its bytes need no check.
    bool own_text = false;
    char bytes[HINTED_BYTES] = {};

    bool given_as(std::string_view text) const {
        return given == text.data() && size == text.size();
    }
};

template <typename Found, std::size_t N>
using AddressHints = std::array<AddressHint<Found>, N>;

// The hint given `text` in the two slots from `slot`, or none.
template <typename Found, std::size_t N>
const AddressHint<Found>* hint_given(const AddressHints<Found, N>& hints, std::size_t slot,
                                     std::string_view text) {
    const AddressHint<Found>* hint = &hints[slot];
    if (hint->given_as(text)) return hint;
    hint = &hints[slot ^ 1];
    return hint->given_as(text) ? hint : nullptr;
}

// Whether a hint given `text`'s address still holds its bytes; `long_same`
// checks a text too long to be kept in the hint.
template <typename Found, typename LongSame>
bool hint_holds(const AddressHint<Found>& hint, std::string_view text, LongSame long_same) {
    if (hint.own_text) return true;
    return text.size() <= HINTED_BYTES
               ? text_words::same_n(hint.bytes, text.data(), text.size())
               : long_same();
}

// Keeps a hint for `text` where one for its address is, else in a free slot
// of the two, else in the first, moving the first one's hint to the second.
template <typename Found, std::size_t N>
void keep_hint(AddressHints<Found, N>& hints, std::size_t slot, std::string_view text,
               Found found, bool own_text) {
    if (text.data() == nullptr || text.size() > std::numeric_limits<std::uint32_t>::max()) return;
    AddressHint<Found>& first = hints[slot];
    AddressHint<Found>& second = hints[slot ^ 1];
    AddressHint<Found> hint{text.data(), found, static_cast<std::uint32_t>(text.size()), own_text,
                            {}};
    if (text.size() <= HINTED_BYTES) std::memcpy(hint.bytes, text.data(), text.size());
    if (second.given_as(text) ||
        (second.given == nullptr && first.given != nullptr && !first.given_as(text))) {
        second = hint;
        return;
    }
    if (!first.given_as(text) && first.given != nullptr) second = first;
    first = hint;
}

}  // namespace tavrolin::analysis
