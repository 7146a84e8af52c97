#pragma once

#include <optional>

#include "core/peak.hpp"

namespace tavrolin::core {

// A level a search or a series is measured against (a weight, a threshold, a
// band's edge): a number, or none, where it carries no number or where
// samples without a number could have moved it. There is no way to the double
// but `number()`, so a search cannot be handed a level it would read as "no
// compare admits" or "any run confirms": whoever holds one must say what
// becomes of the answer without it, and a series built from such a level is
// itself without a number.
class Level {
public:
    // A level worked out from samples that all carry a number (or stated).
    // The way in is open but named: no level is made by default, nor from a
    // double passed where a level is asked for, so none stands at a number
    // nobody worked out. Only the way out is checked.
    explicit Level(double value) : value_(value) {}

    static Level of(double value) { return Level(value); }
    // A level the samples named could have moved: none, whatever it came to.
    static Level moved_by(const SpanCarriesNoNumber& samples) { return Level(samples); }

    std::optional<double> number() const {
        if (moved_by_) return std::nullopt;
        return value_;
    }
    // The samples without a number that leave the level without one; none
    // when it has a number.
    const std::optional<SpanCarriesNoNumber>& moved_by() const { return moved_by_; }

private:
    explicit Level(const SpanCarriesNoNumber& samples) : moved_by_(samples) {}

    double value_ = 0.0;  // read only while moved_by_ is empty
    std::optional<SpanCarriesNoNumber> moved_by_;
};

}  // namespace tavrolin::core
