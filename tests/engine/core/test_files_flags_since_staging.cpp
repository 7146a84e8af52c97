#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/fs.h>

#include "files_fixture.hpp"
#include "core/files.hpp"

// A flag that comes to a member's file or folder after the member was
// staged is met only as the set is committed. It is judged there as it would
// have been at staging: clearing it opens whatever the mode opens, so where
// that is every account the step is not offered, and the sentence the writer
// reads is the one the same flag set before the staging gives.
namespace tavrolin::core::files {
namespace {

namespace fs = std::filesystem;
using test_support::entries;
using test_support::flag;
using test_support::put;
using test_support::slurp;
using test_support::unflag;

constexpr uid_t writer_uid = 64001;
constexpr gid_t writers_group = 64010;

std::string error_text(int number) { return std::to_string(number); }

// Where the flag goes and what the places are. `opens`: clearing the flag
// would leave a place every account may write (a file of mode 0666, a folder
// of mode 1777), so no sentence may tell anyone to clear it.
struct Row {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    std::optional<mode_t> file_mode;  // none: the member is a new file
    bool on_folder;
    int flag;
    bool removed;  // the set removes the file, rather than writing it
    bool as_root;  // the superuser writes, else the file's owner
    bool opens;
    // The error number of the refusal: a removal from a folder the kernel
    // says this user may not write is refused as its access is.
    int number = EPERM;
    // The file has a second name in its folder, which neither a removal
    // nor a replacement of this one takes away: what clearing the flag
    // opens stays open through it.
    bool second_name = false;
};

const Row rows[] = {
    {"a file every account may write, immutable", 0777, 0, 0666, false, FS_IMMUTABLE_FL, false, false, true},
    {"a file every account may write, append-only", 0777, 0, 0666, false, FS_APPEND_FL, false, false, true},
    {"the superuser's save over a file every account may write, immutable", 0777, 0, 0666, false, FS_IMMUTABLE_FL,
     false, true, true},
    {"a file its owner alone writes, immutable", 0755, writer_uid, 0644, false, FS_IMMUTABLE_FL, false, false, false},
    {"a drop folder, append-only, a new file", 01777, 0, std::nullopt, true, FS_APPEND_FL, false, false, true},
    {"a drop folder, immutable, the writer's file", 01777, 0, 0644, true, FS_IMMUTABLE_FL, false, false, true},
    {"the superuser's save into a drop folder, immutable, a new file", 01777, 0, std::nullopt, true, FS_IMMUTABLE_FL,
     false, true, true},
    {"the writer's own folder, append-only, a new file", 0755, writer_uid, std::nullopt, true, FS_APPEND_FL, false,
     false, false},
    {"a removal from a drop folder, append-only", 01777, 0, 0644, true, FS_APPEND_FL, true, false, true},
    {"a removal from the writer's own folder, immutable", 0755, writer_uid, 0644, true, FS_IMMUTABLE_FL, true, false,
     false, EACCES},
    {"a removal from the writer's own folder, append-only", 0755, writer_uid, 0644, true, FS_APPEND_FL, true, false,
     false},
    {"a removal of a file every account may write, immutable", 0755, writer_uid, 0666, false, FS_IMMUTABLE_FL, true,
     false, false},
    {"a removal of a file every account may write, immutable, of two names", 0755, writer_uid, 0666, false,
     FS_IMMUTABLE_FL, true, false, true, EPERM, true},
    {"a removal of a file every account may write, append-only, of two names", 0755, writer_uid, 0666, false,
     FS_APPEND_FL, true, false, true, EPERM, true},
    {"a removal of a file its owner alone writes, immutable, of two names", 0755, writer_uid, 0644, false,
     FS_IMMUTABLE_FL, true, false, false, EPERM, true},
};

// The set (a new file in a folder anybody may write, then `file`) saved by
// the writer of `row`, `flagged` set by the superuser before the staging or
// between it and the commit; "index:number:words" of its refusal, "saved",
// or what went wrong. The writer keeps the superuser as its saved user, so
// that it alone may set the flag between its own staging and its commit.
std::string refusal(const Row& row, const fs::path& first, const fs::path& file, const fs::path& flagged,
                    bool before_staging) {
    const auto [answer, told] = test_support::told_as(std::nullopt, 022, [&](std::string& told) {
        if (!row.as_root) {
            const gid_t groups[] = {writers_group};
            if (::setgroups(1, groups) != 0 || ::setresgid(writers_group, writers_group, writers_group) != 0 ||
                ::setresuid(writer_uid, writer_uid, 0) != 0) {
                return 4;
            }
        }
        const auto set_flag = [&] {
            if (!row.as_root && ::seteuid(0) != 0) return false;
            const bool set = flag(flagged, row.flag);
            return (row.as_root || ::seteuid(writer_uid) == 0) && set;
        };
        if (before_staging && !set_flag()) return 5;
        std::vector<StagedFile> set;
        for (const fs::path& path : {first, file}) {
            if (row.removed && path == file) {
                set.push_back(staged_removal(path.string()));
                continue;
            }
            auto staged = stage_member(path.string());
            if (auto* failed = std::get_if<SetFault>(&staged)) {
                told = std::to_string(set.size()) + ":" + std::to_string(failed->number) + ":" +
                       text(*failed, error_text);
                return 0;
            }
            if (append(std::get<StagedFile>(staged), "new\n")) return 6;
            set.push_back(std::get<StagedFile>(std::move(staged)));
        }
        if (!before_staging && !set_flag()) return 5;
        const auto fault = commit_all(set);
        told = fault ? std::to_string(fault->index) + ":" + std::to_string(fault->number) + ":" +
                           text(*fault, error_text)
                     : "saved";
        return 0;
    });
    return answer == 0 ? told : "the writer's child ended with " + std::to_string(answer) + ": " + told;
}

class FlagsSinceStaging : public test_support::OnEveryFileSystem {};

TEST_F(FlagsSinceStaging, AFlagSetAfterStagingIsJudgedAsOneSetBeforeItOnEveryFileSystem) {
    if (::geteuid() != 0) GTEST_SKIP() << "flags, other users and mounts are taken on only by the superuser";
    ASSERT_NO_FATAL_FAILURE(staged_in_a_shared_folder());
    const test_support::AccountsShown people(
        {"64001:x:64001:64010::/nonexistent:/usr/sbin/nologin\n", "64010:x:64010:64001\n"});
    int met = 0;
    on_each([&](const std::string& kind, const fs::path& at) {
        const fs::path open = at / "open";
        fs::create_directories(open);
        ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
        int number = 0;
        for (const Row& row : rows) {
            const std::string label = kind + ", " + row.name;
            std::vector<std::string> said;
            for (const bool before_staging : {true, false}) {
                const std::string case_name = "case-" + std::to_string(++number);
                const fs::path folder = at / case_name;
                fs::create_directories(folder);
                ASSERT_EQ(::chown(folder.c_str(), row.folder_owner, row.folder_owner == 0 ? 0 : writers_group), 0);
                ASSERT_EQ(::chmod(folder.c_str(), row.folder_mode), 0);
                const fs::path file = folder / "results.csv";
                if (row.file_mode) {
                    put(file, "the earlier results\n");
                    ASSERT_EQ(::chown(file.c_str(), writer_uid, writers_group), 0);
                    ASSERT_EQ(::chmod(file.c_str(), *row.file_mode), 0);
                    if (row.second_name) {
                        ASSERT_EQ(::link(file.c_str(), (folder / "kept.csv").c_str()), 0);
                    }
                }
                const fs::path flagged = row.on_folder ? folder : file;
                const fs::path first = open / (case_name + ".json");
                const auto names = entries(folder);
                std::string told = refusal(row, first, file, flagged, before_staging);
                unflag(flagged);
                if (told.starts_with("the writer's child ended with 5")) {
                    std::cout << "[  SKIPPED ] " << label << ": " << kind << " keeps no such flag here\n";
                    break;
                }
                const std::string when = label + (before_staging ? ", flagged before the staging" : ", flagged since");
                // Refused, with nothing placed and nothing of the folder changed.
                EXPECT_FALSE(fs::exists(first)) << when << ": " << told;
                EXPECT_EQ(entries(folder), names) << when;
                if (row.file_mode) {
                    EXPECT_EQ(slurp(file), "the earlier results\n") << when;
                }
                EXPECT_TRUE(told.starts_with("1:" + std::to_string(row.number) + ":")) << when << ": " << told;
                // Only where clearing the flag opens nothing to every account
                // is it a step of the remedy.
                EXPECT_EQ(told.find("chattr") == std::string::npos, row.opens) << when << ": " << told;
                if (!row.opens) {
                    const std::string command = std::string(row.flag == FS_IMMUTABLE_FL ? "(chattr -i " : "(chattr -a ") +
                                                shell_word(flagged.string()) + ")";
                    EXPECT_NE(told.find(command), std::string::npos) << when << ": " << told;
                }
                ++met;
                // The case's own folder named alike, for the sentences to be compared.
                for (std::size_t at; (at = told.find(folder.string())) != std::string::npos;) {
                    told.replace(at, folder.string().size(), "{folder}");
                }
                said.push_back(told);
            }
            // The same sentence, whenever the flag came.
            if (said.size() == 2) {
                EXPECT_EQ(said[1], said[0]) << label;
            }
        }
    }, {"tmpfs", "ext4"});
    EXPECT_GT(met, 0);
}


// A flagged file its set removes, with other names in its folder: its
// removal takes away one name, and clearing the flag lets whoever the mode
// gives write write it through the others. Where that is only those its
// owner named (its owner, its group), the flag's clearing is offered, as
// it is for a file of one name, which goes with whatever clearing opened;
// where the others may write it, no plan clears the flag, and the sentence
// says the other names are why. Where the folder stands in one every
// account may write, anyone could put another in its place before the
// superuser's chattr: no plan clears the flag, whatever the names, and
// they are not why. Over both flags, modes giving write to the owner alone,
// the group and the others, one, two and three names, and both parents:
// the exact sentence, said alike whenever the flag came.
TEST_F(FlagsSinceStaging, AFlagTheOtherNamesKeepIsSaidWithThemAsWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "flags, other users and mounts are taken on only by the superuser";
    ASSERT_NO_FATAL_FAILURE(staged_in_a_shared_folder());
    const test_support::AccountsShown people(
        {"64001:x:64001:64010::/nonexistent:/usr/sbin/nologin\n", "64010:x:64010:64001\n"});
    int met = 0, kept = 0;
    on_each([&](const std::string& kind, const fs::path& at) {
        const fs::path open = at / "open";
        fs::create_directories(open);
        ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
        const fs::path shared = at / "shared";
        fs::create_directories(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
        int number = 0;
        struct Kept {
            bool open_parent;
            int flag_set;
            mode_t mode;
            int names;
        };
        std::vector<Kept> table;
        for (const bool open_parent : {false, true}) {
            for (const int flag_set : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
                for (const mode_t mode : {mode_t{0644}, mode_t{0664}, mode_t{0666}, mode_t{0606}}) {
                    for (const int names : {1, 2, 3}) table.push_back({open_parent, flag_set, mode, names});
                }
            }
        }
        for (const auto& [open_parent, flag_set, mode, names] : table) {
            const Row row{"", 0755, writer_uid, mode, false, flag_set, true, false, false};
            char shown[8];
            std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode));
            const std::string label = kind + (open_parent ? ", in a shared folder" : "") + ", mode " + shown + ", " +
                                      (flag_set == FS_IMMUTABLE_FL ? "immutable" : "append-only") + ", " +
                                      std::to_string(names) + " names";
            const bool others_write = (mode & S_IWOTH) != 0 && names > 1 && !open_parent;
            const std::string flag_word = flag_set == FS_IMMUTABLE_FL ? "immutable" : "append-only";
            const std::string expected =
                "1:" + std::to_string(EPERM) + ":{folder}/results.csv is " + flag_word +
                ", so it is not removed" +
                (others_write ? ", and clearing the flag would let others write it through the other names: "
                                "that is for the superuser to decide"
                 : open_parent ? std::string(": that is for the superuser to decide")
                              : std::string(": ask the superuser to clear the flag (chattr ") +
                                    (flag_set == FS_IMMUTABLE_FL ? "-i" : "-a") + " {folder}/results.csv)") +
                ", or write to another folder";
            for (const bool before_staging : {true, false}) {
                const std::string case_name = "kept-" + std::to_string(++number);
                const fs::path folder = (open_parent ? shared : at) / case_name;
                fs::create_directories(folder);
                ASSERT_EQ(::chown(folder.c_str(), writer_uid, writers_group), 0);
                ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
                const fs::path file = folder / "results.csv";
                put(file, "the earlier results\n");
                ASSERT_EQ(::chown(file.c_str(), writer_uid, writers_group), 0);
                ASSERT_EQ(::chmod(file.c_str(), mode), 0);
                for (int k = 1; k < names; ++k) {
                    const fs::path other = folder / ("kept-" + std::to_string(k) + ".csv");
                    ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
                }
                const auto listed = entries(folder);
                std::string told = refusal(row, open / (case_name + ".json"), file, file, before_staging);
                unflag(file);
                if (told.starts_with("the writer's child ended with 5")) {
                    std::cout << "[  SKIPPED ] " << label << ": " << kind << " keeps no such flag here\n";
                    break;
                }
                const std::string when = label + (before_staging ? ", flagged before the staging" : ", flagged since");
                EXPECT_EQ(entries(folder), listed) << when;
                EXPECT_EQ(slurp(file), "the earlier results\n") << when;
                for (std::size_t found; (found = told.find(folder.string())) != std::string::npos;) {
                    told.replace(found, folder.string().size(), "{folder}");
                }
                EXPECT_EQ(told, expected) << when;
                ++met;
                kept += others_write ? 1 : 0;
            }
        }
    }, {"tmpfs", "ext4"});
    EXPECT_GT(met, 0);
    EXPECT_GT(kept, 0) << "no flag the other names keep was met";
}

}  // namespace
}  // namespace tavrolin::core::files
