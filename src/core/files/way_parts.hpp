#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

#include "core/files/model.hpp"

namespace tavrolin::core::files {

// The deepest way a debug build walks again at each answer kept for it, as
// may_replace_on_the_way's own check does: asking each folder again costs
// the square of the depth, which would leave the deep ways' tests no time.
inline constexpr std::size_t longest_rewalked_way = 128;

// What the search for a plan asks of the way down to a step's place, for
// every step of every state it weighs: kept per prefix of the folders every
// state of one search shares, found once, so that a state is asked in what
// its steps changed (the folders its way holds apart), not in the way's
// depth: a way may be thousands deep, and the search weighs thousands of
// states. Holds a copy of the shared way, which keeps those folders alive
// and unchanged (a copy changes apart what another shares). A way that
// shares other folders is taken anew. Debug builds compare each answer
// with the plain walk down the way (up to longest_rewalked_way).
class WayParts {
public:
    // What the folders 0..`through` hold that decides who may put a link
    // in place of one of them (owner, group, mode, ACL, flags), as one
    // number: two ways alike there give one, in whatever folders they share.
    std::uint64_t moment(const Way& way, std::size_t through);
    // How many of the folders below `below` let an account the facts need
    // not name replace what is in them (lets_the_unnamed_replace).
    std::size_t letting_the_unnamed(const Way& way, std::size_t below);
    // Whether `uid` may be named, at one of the folders below `below`, as
    // one who alone may replace what is in it where the folder lets no
    // group nor the others do it: the folder's owner, a user its ACL names,
    // or the owner of the entry (the next folder, or the file below the
    // last). False only where it is named at none; may be true where it was
    // named only before a change.
    bool may_be_named(const Facts& facts, uid_t uid, std::size_t below);

private:
    void share(const Way& way);
    const std::unordered_map<uid_t, std::size_t>& first_named();

    std::optional<Way> shared_;
    // By the number of folders below: their parts summed, and how many of
    // them let the unnamed replace.
    std::vector<std::uint64_t> moments_;
    std::vector<std::uint32_t> letting_;
    // The first folder of the shared way each account is named at.
    std::optional<std::unordered_map<uid_t, std::size_t>> first_named_;
};

// Whether a folder lets some group or the others replace what is in it:
// it is not sticky, and gives write and search together to a group or to
// the others. Where it does not, only its owner, a user its ACL names, the
// owner of what is in it (sticky) or the superuser may.
bool lets_the_unnamed_replace(const Holding& folder);

}  // namespace tavrolin::core::files
