#include "analysis/vocabulary.hpp"

#include <array>
#include <ostream>

#include "analysis/ids.hpp"
#include "core/series.hpp"

namespace tavrolin::analysis {
namespace vocabulary_cpp {
namespace {

// Names bound in every run that are too long to be held in place, kept
// here so that binding them never looks in the interned texts.
constexpr KeptText STATIC_NAMES[] = {
    "weighing_epoch_end_seconds",
};

}  // namespace
}  // namespace vocabulary_cpp

BoundName BoundName::kept_of(std::string_view text) {
    for (const KeptText static_name : vocabulary_cpp::STATIC_NAMES) {
        if (static_name == text) return kept(static_name);
    }
    return kept(interned(text));
}

bool BoundName::same_apart(const BoundName& a, const BoundName& b) {
    if (a.size_ <= short_bytes::MOST) {
        return text_words::same_n(a.view().data(), b.view().data(), a.size_);
    }
    return equal_names(a.view(), b.view());
}

std::ostream& operator<<(std::ostream& out, const BoundName& name) { return out << name.view(); }

std::ostream& operator<<(std::ostream& out, const BoundText& text) { return out << text.view(); }

namespace vocabulary_cpp {
namespace {

// The integration operator ids a rule binds as texts, each the static text
// its operator gives: told apart by address, so that finding one compares no
// bytes, and a copy of the same bytes elsewhere is never taken for one.
const std::array<std::string_view, 11>& static_operator_ids() {
    static const std::array<std::string_view, 11> ids = {
        core::operator_id(core::IntegrationRule::trapezoid),
        core::operator_id(core::IntegrationRule::simpson),
        core::operator_id(core::IntegrationRule::rectangle),
        core::operator_id(core::IntegrationStart{core::IntegrationStart::Kind::detected_onset, 0}),
        core::operator_id(
            core::IntegrationStart{core::IntegrationStart::Kind::detected_touchdown, 0}),
        core::operator_id(core::IntegrationStart{core::IntegrationStart::Kind::trial_start, 0}),
        core::operator_id(core::IntegrationAnchor{core::AnchorSinglePoint{}}),
        core::operator_id(core::IntegrationAnchor{core::AnchorTwoPoint{}}),
        core::operator_id(core::IntegrationAnchor{core::AnchorPerJumpMidflight{}}),
        core::direction_operator_id(false),
        core::direction_operator_id(true),
    };
    return ids;
}

}  // namespace
}  // namespace vocabulary_cpp

bool BoundText::static_operator_id(std::string_view text) {
    for (const std::string_view id : vocabulary_cpp::static_operator_ids()) {
        if (same_view(id, text)) return true;
    }
    return false;
}

}  // namespace tavrolin::analysis
