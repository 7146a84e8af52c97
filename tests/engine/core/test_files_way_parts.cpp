#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <linux/fs.h>
#include <sys/stat.h>

#include "core/files/way_parts.hpp"
#include "core/files/write_path.hpp"
#include "drawn_seed.hpp"

// What the search keeps of a way by its prefixes (WayParts), asked of
// drawn ways copied and changed apart, at every folder, above and below
// the place asked: each answer against the way's folders as they are now,
// walked plainly, so that an answer kept from before a change is seen.
namespace tavrolin::core::files {
namespace {

constexpr uid_t first_user = 72000;
// An account no folder, entry or ACL of any draw names.
constexpr uid_t never_named = 72999;
constexpr gid_t first_group = 82000;
// Accounts enough that most are named at no folder of a short way, and
// one may be named only by a change, or only at the last folder.
constexpr unsigned users = 48, groups = 4;

std::uint64_t seed() {
    static const std::uint64_t chosen = test_support::drawn_seed("TAVROLIN_WAY_PARTS_SEED");
    return chosen;
}

class Draw : public test_support::SeededDraws {
public:
    using SeededDraws::SeededDraws;
    uid_t user() { return first_user + below(users); }
    gid_t group() { return first_group + below(groups); }
};

// Modes that give write and search to the owner alone, to the group, to
// the others, to all under the sticky bit, and to none.
constexpr mode_t folder_modes[] = {0755, 0700, 0770, 02770, 0777, 01777, 01770, 0711, 0757, 0500};

// An ACL drawn for `held`, whose mode's group bits become its mask, as
// the kernel keeps them.
void acl_drawn(Draw& draw, Holding& held) {
    const mode_t mode = held.mode;
    std::vector<AclEntry> entries{{acl_tag::owner, static_cast<std::uint16_t>((mode >> 6) & 7), 0xFFFFFFFF}};
    std::vector<uid_t> named;
    for (unsigned k = draw.below(4); k > 0; --k) {
        const uid_t user = draw.user();
        if (std::find(named.begin(), named.end(), user) == named.end()) named.push_back(user);
    }
    std::sort(named.begin(), named.end());
    for (const uid_t user : named) entries.push_back({acl_tag::user, static_cast<std::uint16_t>(draw.below(8)), user});
    entries.push_back({acl_tag::group, static_cast<std::uint16_t>(draw.below(8)), 0xFFFFFFFF});
    for (unsigned k = 0; k < groups; ++k) {
        if (draw.coin(30)) {
            entries.push_back({acl_tag::named_group, static_cast<std::uint16_t>(draw.below(8)), first_group + k});
        }
    }
    const auto mask = static_cast<std::uint16_t>(draw.coin(70) ? (mode >> 3) & 7 : draw.below(8));
    entries.push_back({acl_tag::mask, mask, 0xFFFFFFFF});
    entries.push_back({acl_tag::other, static_cast<std::uint16_t>(mode & 7), 0xFFFFFFFF});
    held.acl = Acl::of(entries);
    held.mode = (mode & ~static_cast<mode_t>(070)) | static_cast<mode_t>(mask << 3);
}

Place folder_drawn(Draw& draw, const std::string& path) {
    Place place;
    place.path = path;
    place.real = path;
    const mode_t mode = folder_modes[draw.below(std::size(folder_modes))];
    place.holding = {draw.user(), draw.group(), mode, std::nullopt};
    if (draw.coin(25)) acl_drawn(draw, place.holding);
    if (draw.coin(5)) place.flags = FS_APPEND_FL;
    return place;
}

// One change a step could make to a folder, drawn.
void change(Draw& draw, Place& place) {
    switch (draw.below(6)) {
    case 0: place.holding.owner = draw.user(); break;
    case 1: place.holding.group = draw.group(); break;
    case 2:
        place.holding.mode = folder_modes[draw.below(std::size(folder_modes))];
        if (place.holding.acl) acl_drawn(draw, place.holding);
        break;
    case 3: place.flags ^= FS_IMMUTABLE_FL; break;
    case 4: acl_drawn(draw, place.holding); break;
    default: place.holding.acl.reset(); break;
    }
}

// The plain answers, from the folders as they are now.
bool letting_plainly(const Holding& folder) {
    // Someone named nowhere, in one group or in none, as the kernel judges it.
    if ((folder.mode & S_ISVTX) != 0) return false;
    std::vector<gid_t> tried{folder.group};
    for (unsigned k = 0; k < groups; ++k) tried.push_back(first_group + k);
    if (allowed({never_named, {}}, folder, 3, true)) return true;
    for (const gid_t group : tried) {
        if (allowed({never_named, {group}}, folder, 3, true)) return true;
    }
    return false;
}

bool named_plainly(const Facts& facts, uid_t uid, std::size_t k) {
    const Place& folder = facts.way[k];
    const Place* entry = k + 1 < facts.way.size() ? &facts.way[k + 1] : facts.file ? &*facts.file : nullptr;
    if (entry == nullptr) return false;
    if (folder.holding.owner == uid || entry->holding.owner == uid) return true;
    if (!folder.holding.acl) return false;
    for (const AclEntry& e : folder.holding.acl->entries()) {
        if (e.tag == acl_tag::user && e.id == uid) return true;
    }
    return false;
}

bool named_above(const Facts& facts, uid_t uid, std::size_t below) {
    for (std::size_t k = 0; k < below && k < facts.way.size(); ++k) {
        if (named_plainly(facts, uid, k)) return true;
    }
    return false;
}

std::string described(const Way& way, std::size_t below) {
    std::string out;
    for (std::size_t k = 0; k < below; ++k) {
        const Holding& h = way[k].holding;
        out += "\n  folder " + std::to_string(k) + ": mode " + std::to_string(h.mode) + ", group " + std::to_string(h.group);
        if (!h.acl) continue;
        for (const AclEntry& e : h.acl->entries()) {
            out += " [" + std::to_string(e.tag) + " " + std::to_string(e.permissions) + " " + std::to_string(e.id) + "]";
        }
    }
    return out;
}

Way flattened(const Way& way) {
    std::vector<Place> folders(way.begin(), way.end());
    return Way(folders);
}

TEST(WayParts, EachAnswerIsTheWalkDownTheFoldersAWayCopiedAndChangedApartHoldsNow) {
    const std::uint64_t from = seed();
    int compared = 0, changed_above = 0, named_by_a_change = 0, kept_out = 0;
    for (int index = 0; index < 200; ++index) {
        Draw draw(from, index);
        Facts start;
        const std::size_t depth = 1 + draw.below(index % 10 == 0 ? 150 : 12);
        for (std::size_t k = 0; k < depth; ++k) start.way.push_back(folder_drawn(draw, "/f" + std::to_string(k)));
        if (draw.coin(85)) {
            start.file = folder_drawn(draw, "/plate.toml");
            start.file->holding.mode = 0644;
        }
        // Copies of the facts, as a search's states: one asked through all.
        std::vector<Facts> states(3, start);
        WayParts parts;
        for (int round = 0; round < 30; ++round) {
            Facts& changed = states[draw.below(states.size())];
            const std::size_t at = draw.below(changed.way.size());
            switch (draw.below(10)) {
            case 0: changed = draw.coin(50) ? start : states[draw.below(states.size())]; break;
            case 1:
                // Every folder made this copy's own: the way shares no more.
                for (Place& folder : changed.way.all()) folder.flags ^= FS_NOATIME_FL;
                break;
            case 2: changed.way.push_back(folder_drawn(draw, "/g")); break;
            case 3:
                if (changed.file) changed.file->holding.owner = draw.user();
                break;
            default: change(draw, changed.way[at]); break;
            }
            // The copy changed, and the start, which holds nothing apart.
            for (const Facts* asked_of : std::initializer_list<const Facts*>{&changed, &start}) {
            const Facts& state = *asked_of;
            const Way plain = flattened(state.way);
            for (std::size_t through = 0; through < state.way.size(); ++through) {
                changed_above += !state.way.changed().empty() && state.way.changed().begin()->first <= through ? 1 : 0;
                WayParts fresh;
                ASSERT_EQ(parts.moment(state.way, through), fresh.moment(plain, through))
                    << "seed " << from << ", draw " << index << ", round " << round << ", through " << through;
                ++compared;
            }
            for (std::size_t below = 0; below <= state.way.size(); ++below) {
                std::size_t letting = 0;
                for (std::size_t k = 0; k < below; ++k) letting += letting_plainly(state.way[k].holding) ? 1 : 0;
                ASSERT_EQ(parts.letting_the_unnamed(state.way, below), letting)
                    << "seed " << from << ", draw " << index << ", round " << round << ", below " << below
                    << described(state.way, below);
                // Some accounts drawn, and those the last folder, the file
                // and the folders changed name.
                std::vector<uid_t> asked;
                for (int k = 0; k < 6; ++k) asked.push_back(draw.user());
                asked.push_back(state.way.back().holding.owner);
                if (state.file) asked.push_back(state.file->holding.owner);
                for (const auto& [k, folder] : state.way.changed()) asked.push_back(folder.holding.owner);
                for (const uid_t uid : asked) {
                    const bool named = named_above(state, uid, below);
                    named_by_a_change += named && !named_above(start, uid, below) ? 1 : 0;
                    if (named) {
                        ASSERT_TRUE(parts.may_be_named(state, uid, below))
                            << "seed " << from << ", draw " << index << ", round " << round << ", below " << below
                            << ": account " << uid << " named on the way";
                    }
                }
                ASSERT_FALSE(parts.may_be_named(state, never_named, below)) << "seed " << from << ", draw " << index;
                // One named nowhere, where every folder lets only those
                // named replace, may replace none, whatever its groups.
                if (letting == 0) {
                    asked.push_back(never_named);
                    for (const uid_t who : asked) {
                        if (parts.may_be_named(state, who, below)) continue;
                        ++kept_out;
                        for (unsigned g = 0; g <= groups; ++g) {
                            const Someone someone{who, g == groups ? std::vector<gid_t>{} : std::vector<gid_t>{first_group + g}};
                            const At place = below == state.way.size() ? the_file : static_cast<At>(below);
                            EXPECT_FALSE(below > 0 && may_replace_on_the_way(someone, state, place, true))
                                << "seed " << from << ", draw " << index << ", below " << below;
                        }
                    }
                }
            }
            }
        }
    }
    // The draws met what the test is for: copies changed above the folder
    // asked, accounts named by a change alone, and accounts kept out.
    EXPECT_GT(compared, 10000);
    EXPECT_GT(changed_above, 1000);
    EXPECT_GT(named_by_a_change, 100);
    EXPECT_GT(kept_out, 1000);
}

}  // namespace
}  // namespace tavrolin::core::files
