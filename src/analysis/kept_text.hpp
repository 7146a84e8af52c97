#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tavrolin::analysis {

// A view of a text that lives as long as the process: a string literal (or
// a constant made of one), or the interner's copy. Records that outlive the
// call they were filled in (provenance, a kept result, the names a run read)
// hold these views, so a text built at run time does not compile; one of a
// small fixed set may be interned, one made per run may not. Copied as its two
// words, and read as the std::string_view it is.
class KeptText {
public:
    constexpr KeptText() = default;
    // The text of a constant: a literal, or a constant view of one. Run-time
    // texts are refused here, as the view could not be kept.
    template <std::size_t N>
    consteval KeptText(const char (&literal)[N])  // NOLINT: literals read as kept texts
        : view_(literal, N - 1) {}
    consteval KeptText(std::string_view constant) : view_(constant) {}  // NOLINT: as above
    // An owned text dies with its owner. A text made at run time is held as
    // the std::string it is; only a text of a small fixed set (an id, a
    // name from a table) may be interned instead, never one made per run,
    // such as one carrying a number or a sample index: the interner keeps
    // every text for the life of the process (see `interned`).
    KeptText(const std::string&) = delete;
    KeptText(std::string&&) = delete;

    constexpr std::string_view view() const { return view_; }
    constexpr operator std::string_view() const { return view_; }  // NOLINT: reads as a view
    constexpr const char* data() const { return view_.data(); }
    constexpr std::size_t size() const { return view_.size(); }
    constexpr bool empty() const { return view_.empty(); }

    // Two views of one kept text need no bytes read.
    friend bool operator==(const KeptText& a, std::string_view b) {
        return a.view_.size() == b.size() &&
               (b.empty() || a.view_.data() == b.data() ||
                std::memcmp(a.view_.data(), b.data(), b.size()) == 0);
    }
    // Two kept texts compare and order through operators that take both as
    // they are: through the view alone an operator and its reversed form tie.
    // Templates, so that no other type reaches them through a constructor.
    template <class Other>
        requires std::same_as<Other, KeptText>
    friend bool operator==(const KeptText& a, const Other& b) {
        return a == b.view_;
    }
    friend std::strong_ordering operator<=>(const KeptText& a, std::string_view b) {
        return a.view_.compare(b) <=> 0;
    }
    template <class Other>
        requires std::same_as<Other, KeptText>
    friend std::strong_ordering operator<=>(const KeptText& a, const Other& b) {
        return a <=> b.view_;
    }

private:
    struct FromInterner {};
    constexpr KeptText(FromInterner /*made by*/, std::string_view kept) : view_(kept) {}
    friend KeptText interned(std::string_view text);

    std::string_view view_;
};

std::ostream& operator<<(std::ostream& out, const KeptText& text);

}  // namespace tavrolin::analysis
