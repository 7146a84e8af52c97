#include <cerrno>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>

#include "core/files/write_path.hpp"

// Users and groups as a refusal names them: by the names the system gives
// them (the password and group databases, through whatever the system's
// name service reads), by number only where there is none.

namespace tavrolin::core::files {
namespace people_cpp {
namespace {

// The name `lookup` (getpwuid_r or getgrgid_r over `Entry`) finds for `id`;
// empty where there is none or it cannot be read. The buffer grows until
// the entry fits, as the databases set no bound.
template <class Entry, class Id, class Lookup>
std::string looked_up(Id id, Lookup lookup, char* Entry::*name) {
    std::vector<char> buffer(1024);
    for (;;) {
        Entry entry {};
        Entry* found = nullptr;
        const int error = lookup(id, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || found == nullptr || found->*name == nullptr) return {};
        return found->*name;
    }
}

}  // namespace
}  // namespace people_cpp

std::string user_name(uid_t uid) {
    const std::string name = people_cpp::looked_up<passwd>(uid, ::getpwuid_r, &passwd::pw_name);
    return name.empty() ? std::to_string(uid) : name;
}

std::string group_name(gid_t gid) {
    const std::string name = people_cpp::looked_up<group>(gid, ::getgrgid_r, &group::gr_name);
    return name.empty() ? std::to_string(gid) : name;
}

}  // namespace tavrolin::core::files
