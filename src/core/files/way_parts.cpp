#include "core/files/way_parts.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <sys/stat.h>

#include "core/assert.hpp"

namespace tavrolin::core::files {
namespace way_parts_cpp {
namespace {

constexpr unsigned write_and_search = 3;

// The part of a way's moment its folder `k` gives: summed over the
// folders, so that two folders changed of a way thousands deep change the
// sum by their own parts alone (splitmix64's finalizer spreads each over
// the whole word, and the index keeps a part from standing for another's).
std::uint64_t moment_term(std::size_t k, const Place& p) {
    std::uint64_t out = 14695981039346656037ULL;
    const auto put = [&](std::uint64_t value) { out = (out ^ value) * 1099511628211ULL; };
    put(p.holding.owner);
    put(p.holding.group);
    put(p.holding.mode);
    put(p.holding.acl ? p.holding.acl->hash() : 0U);
    put(static_cast<std::uint64_t>(p.flags));
    std::uint64_t z = out + 0x9E3779B97F4A7C15ULL * (k + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Whether `uid` is named by the folder `folder` holding `entry`: its owner,
// the entry's owner, or a user its ACL names.
bool named_at(const Place& folder, const Place& entry, uid_t uid) {
    if (folder.holding.owner == uid || entry.holding.owner == uid) return true;
    if (!folder.holding.acl) return false;
    const auto& users = folder.holding.acl->index().users;
    return std::any_of(users.begin(), users.end(), [&](const auto& user) { return user.first == uid; });
}

// The entry folder `k` holds on the way: the next folder, or the file
// below the last, where there is one.
const Place* entry_below(const Facts& facts, std::size_t k) {
    if (k + 1 < facts.way.size()) return &facts.way[k + 1];
    return facts.file ? &*facts.file : nullptr;
}

bool named_below(const Facts& facts, uid_t uid, std::size_t k) {
    const Place* entry = entry_below(facts, k);
    return entry != nullptr && named_at(facts.way[k], *entry, uid);
}

}  // namespace
}  // namespace way_parts_cpp

bool lets_the_unnamed_replace(const Holding& folder) {
    using way_parts_cpp::write_and_search;
    if ((folder.mode & S_ISVTX) != 0) return false;
    if (!folder.acl) {
        return ((folder.mode >> 3) & write_and_search) == write_and_search || (folder.mode & write_and_search) == write_and_search;
    }
    const Acl::Index& acl = folder.acl->index();
    if ((acl.other.value_or(folder.mode) & write_and_search) == write_and_search) return true;
    if (acl.owning && (*acl.owning & acl.mask & write_and_search) == write_and_search) return true;
    return std::any_of(acl.groups.begin(), acl.groups.end(), [&](const auto& entry) {
        return (entry.second & acl.mask & write_and_search) == write_and_search;
    });
}

void WayParts::share(const Way& way) {
    if (shared_ && &shared_->shared() == &way.shared()) return;
    shared_ = way;
    const std::vector<Place>& folders = shared_->shared();
    moments_.assign(1, 0);
    letting_.assign(1, 0);
    first_named_.reset();
    moments_.reserve(folders.size() + 1);
    letting_.reserve(folders.size() + 1);
    for (std::size_t k = 0; k < folders.size(); ++k) {
        moments_.push_back(moments_.back() + way_parts_cpp::moment_term(k, folders[k]));
        letting_.push_back(letting_.back() + (lets_the_unnamed_replace(folders[k].holding) ? 1U : 0U));
    }
}

// Found at the first ask, not with the rest: only a way whose folders let
// none but those named replace what they hold asks it, and ACLs naming
// hundreds cost more to go through than a short way's search.
const std::unordered_map<uid_t, std::size_t>& WayParts::first_named() {
    if (first_named_) return *first_named_;
    const std::vector<Place>& folders = shared_->shared();
    first_named_.emplace();
    // The file below the last folder is no folder of the way: asked of
    // each way as it is (may_be_named).
    for (std::size_t k = 0; k + 1 < folders.size(); ++k) {
        const auto name = [&](uid_t uid) { first_named_->try_emplace(uid, k); };
        name(folders[k].holding.owner);
        name(folders[k + 1].holding.owner);
        if (folders[k].holding.acl) {
            for (const auto& [uid, bits] : folders[k].holding.acl->index().users) name(uid);
        }
    }
    return *first_named_;
}

std::uint64_t WayParts::moment(const Way& way, std::size_t through) {
    share(way);
    TAVROLIN_ASSERT(through < way.size(), "a way's moment asked past its last folder");
    std::uint64_t out = moments_[through + 1];
    for (const auto& [k, place] : way.changed()) {
        if (k > through) break;
        out += way_parts_cpp::moment_term(k, place) - way_parts_cpp::moment_term(k, way.shared()[k]);
    }
    if constexpr (RECHECK_MEMO_HITS) {
        if (way.size() <= longest_rewalked_way) {
            std::uint64_t plainly = 0;
            for (std::size_t k = 0; k <= through; ++k) plainly += way_parts_cpp::moment_term(k, way[k]);
            TAVROLIN_ASSERT(out == plainly, "a way's moment kept by its prefix and the walk down it differ");
        }
    }
    return out;
}

std::size_t WayParts::letting_the_unnamed(const Way& way, std::size_t below) {
    share(way);
    TAVROLIN_ASSERT(below <= way.size(), "a way's folders counted past its last");
    std::size_t out = letting_[below];
    for (const auto& [k, place] : way.changed()) {
        if (k >= below) break;
        out += lets_the_unnamed_replace(place.holding) ? 1U : 0U;
        out -= lets_the_unnamed_replace(way.shared()[k].holding) ? 1U : 0U;
    }
    if constexpr (RECHECK_MEMO_HITS) {
        if (way.size() <= longest_rewalked_way) {
            std::size_t plainly = 0;
            for (std::size_t k = 0; k < below; ++k) plainly += lets_the_unnamed_replace(way[k].holding) ? 1U : 0U;
            TAVROLIN_ASSERT(out == plainly, "the folders letting the unnamed replace, kept by prefix and walked, differ");
        }
    }
    return out;
}

bool WayParts::may_be_named(const Facts& facts, uid_t uid, std::size_t below) {
    using way_parts_cpp::named_below;
    share(facts.way);
    below = std::min(below, facts.way.size());
    const auto& named = first_named();
    const auto first = named.find(uid);
    bool out = first != named.end() && first->second < below;
    // A folder this way holds changed names whom it names now, and so
    // does the one above it, whose entry it is; the file is no shared folder.
    for (const auto& [k, place] : facts.way.changed()) {
        if (out || k > below) break;
        out = (k < below && named_below(facts, uid, k)) || (k > 0 && named_below(facts, uid, k - 1));
    }
    out = out || (below == facts.way.size() && below > 0 && named_below(facts, uid, below - 1));
    if constexpr (RECHECK_MEMO_HITS) {
        if (facts.way.size() <= longest_rewalked_way && !out) {
            for (std::size_t k = 0; k < below; ++k) {
                TAVROLIN_ASSERT(!named_below(facts, uid, k), "an account named on the way was not found named there");
            }
        }
    }
    return out;
}

}  // namespace tavrolin::core::files
