// The account databases as a refusal reads them: the whole text of a users'
// file (/etc/passwd's form) and a groups' (/etc/group's), parsed from
// memory. Whatever the bytes, the parse ends, keeps only the groups asked
// for, and finds what the system's own parser finds reading the same bytes
// from a file; the same text parsed twice is found alike.

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>

#include "core/files/write_path.hpp"
#include "input.hpp"

namespace {

using tavrolin::core::files::Directory;

// The twin: the same bytes written to a file and read back entry by entry
// as the files source reads its own, the first entry of each number and
// name kept.
Directory through_a_file(const std::string& users, const std::string& groups, const std::set<gid_t>& wanted) {
    Directory out;
    const auto stream_of = [](const std::string& text) {
        std::FILE* file = std::tmpfile();
        if (file != nullptr && (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fseek(file, 0, SEEK_SET) != 0)) {
            std::fclose(file);
            return static_cast<std::FILE*>(nullptr);
        }
        return file;
    };
    std::vector<char> buffer(1 << 16);
    if (std::FILE* file = stream_of(groups)) {
        group entry{};
        group* found = nullptr;
        while (::fgetgrent_r(file, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
            const bool compat = found->gr_name == nullptr || found->gr_name[0] == '+' || found->gr_name[0] == '-';
            if (compat || wanted.count(found->gr_gid) == 0 || out.groups.count(found->gr_gid) != 0) continue;
            Directory::Group g{found->gr_name, {}};
            for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) g.members.emplace_back(*member);
            out.groups[found->gr_gid] = std::move(g);
        }
        std::fclose(file);
    }
    if (std::FILE* file = stream_of(users)) {
        passwd entry{};
        passwd* found = nullptr;
        while (::fgetpwent_r(file, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
            if (found->pw_name == nullptr || found->pw_name[0] == '+' || found->pw_name[0] == '-') continue;
            out.users.try_emplace(found->pw_uid, Directory::User{found->pw_name, found->pw_gid});
            out.by_name.emplace(found->pw_name, found->pw_uid);
        }
        std::fclose(file);
    }
    return out;
}

std::string text(const Directory& directory) {
    std::string out;
    const auto put = [&](char kind, const std::string& key, const std::string& value) {
        out += kind;
        out += key;
        out += '=';
        out += value;
        out += '\n';
    };
    for (const auto& [uid, user] : directory.users) {
        put('u', std::to_string(uid), user ? user->name + ":" + std::to_string(user->login) : std::string("-"));
    }
    for (const auto& [gid, group] : directory.groups) {
        std::string value;
        if (group) {
            value = group->name;
            value += ':';
            for (const std::string& member : group->members) {
                value += member;
                value += ',';
            }
        }
        put('g', std::to_string(gid), value);
    }
    for (const auto& [name, uid] : directory.by_name) put('n', name, std::to_string(uid));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrolin;
    fuzz::Input in(data, size);
    std::vector<gid_t> wanted;
    for (std::size_t n = in.below(8); n > 0; --n) wanted.push_back(static_cast<gid_t>(in.below(65536)));
    const std::string users = in.text(4096);
    const std::string groups(in.rest());
    Directory parsed;
    FUZZ_EXPECT(core::files::directory_parsed(users, groups, wanted, parsed), "a parse stopped unasked");
    const std::set<gid_t> asked(wanted.begin(), wanted.end());
    for (const auto& [gid, _] : parsed.groups) FUZZ_EXPECT(asked.count(gid) != 0, "a group kept that was not asked for");
    const Directory twin = through_a_file(users, groups, asked);
    FUZZ_EXPECT(text(parsed) == text(twin), "the text parsed from memory found otherwise than from a file:\n" +
                                                 core::lossy_utf8(text(parsed)) + "against\n" + core::lossy_utf8(text(twin)));
    Directory again;
    core::files::directory_parsed(users, groups, wanted, again);
    FUZZ_EXPECT(text(again) == text(parsed), "the same text parsed twice found otherwise");
    return 0;
}
