#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/files/model.hpp"

namespace tavrolin::test_support {

// A place of the model's facts at `path`, reached by that same path, with
// no ACL; its inode told apart from its neighbours' by the path's length.
inline core::files::Place place_at(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
    core::files::Place place;
    place.path = path;
    place.real = path;
    place.holding = {owner, group, mode, std::nullopt};
    place.inode = static_cast<ino_t>(path.size() + 1);
    return place;
}

// The accounts of a small lab: ana in the lab and the crew, ben in the lab,
// sam alone, and gus in the crew where a test has him; each user's own group
// numbered as the user.
struct LabAccounts {
    uid_t ana, ben, sam;
    gid_t lab, crew;
    std::optional<uid_t> gus = std::nullopt;
};

// /srv/lab, of `owner`'s with `group` and `mode`, under the superuser's
// /srv; the lab's users named with their groups at login, the groups lab
// and crew listed; `writer` saves.
inline core::files::Facts lab_facts(const LabAccounts& a, uid_t owner, gid_t group, mode_t mode,
                                    const core::files::Someone& writer) {
    core::files::Facts facts;
    facts.way = {place_at("/", 0, 0, 0755), place_at("/srv", 0, 0, 0755), place_at("/srv/lab", owner, group, mode)};
    facts.writer = writer;
    facts.writer_listed = true;
    facts.at_login = writer.groups;
    facts.people = {{a.ana, true, {a.ana, a.lab, a.crew}}, {a.ben, true, {a.ben, a.lab}}};
    facts.listed_groups = {a.lab, a.crew, a.ana, a.ben};
    facts.private_groups = {a.ana, a.ben};
    for (const std::optional<uid_t> user : {a.gus, std::optional<uid_t>(a.sam)}) {
        if (!user) continue;
        const bool crew = user == a.gus;
        facts.people.push_back({*user, true, crew ? std::vector<gid_t>{*user, a.crew} : std::vector<gid_t>{*user}});
        facts.listed_groups.push_back(*user);
        facts.private_groups.push_back(*user);
    }
    return facts;
}

}  // namespace tavrolin::test_support
