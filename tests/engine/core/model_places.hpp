#pragma once

#include <string>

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

}  // namespace tavrolin::test_support
