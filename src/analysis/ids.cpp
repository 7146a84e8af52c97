#include "analysis/ids.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace tavrolin::analysis {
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
};

Kept& kept() {
    // Never destroyed: a result held until the interpreter exits still reads
    // its ids after static destructors have run.
    static Kept* const all = new Kept;
    return *all;
}

bool same(std::string_view a, std::string_view b) {
    return (a.data() == b.data() && a.size() == b.size()) || a == b;
}

}  // namespace

std::string_view interned(std::string_view text) {
    Kept& all = kept();
    {
        const std::shared_lock reading(all.lock);
        const auto found = all.texts.find(text);
        if (found != all.texts.end()) return *found;
    }
    const std::unique_lock writing(all.lock);
    return *all.texts.emplace(text).first;
}

IdList::IdList(std::initializer_list<std::string_view> ids) {
    ids_.reserve(ids.size());
    for (std::string_view id : ids) ids_.push_back(interned(id));
}

IdList::IdList(const std::vector<std::string>& ids) {
    ids_.reserve(ids.size());
    for (const std::string& id : ids) ids_.push_back(interned(id));
}

IdList::IdList(std::span<const std::string_view> ids) {
    ids_.reserve(ids.size());
    for (std::string_view id : ids) ids_.push_back(interned(id));
}

void IdList::append_kept_once(std::string_view kept_id) {
    for (std::string_view held : ids_) {
        if (same(held, kept_id)) return;
    }
    ids_.push_back(kept_id);
}

void IdList::append_once(std::string_view id) {
    if (contains(id)) return;
    ids_.push_back(interned(id));
}

void IdList::append_once(const IdList& other) {
    for (std::string_view id : other.ids_) append_kept_once(id);
}

void IdList::insert_sorted(std::string_view name) {
    const auto at = std::lower_bound(ids_.begin(), ids_.end(), name);
    if (at != ids_.end() && *at == name) return;
    ids_.insert(at, interned(name));
}

bool IdList::contains(std::string_view id) const {
    return std::any_of(ids_.begin(), ids_.end(),
                       [id](std::string_view held) { return same(held, id); });
}

bool operator==(const IdList& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace tavrolin::analysis
