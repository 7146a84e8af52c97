#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "files_fixture.hpp"
#include "core/files.hpp"

// Random sequences of what the users of a lab's folder do to one plate,
// checked after every step against a model of what the file must hold: the
// last content reported written, or, right after a killed save, wholly that
// or wholly the save's content; never what a neighbour planted.
//
// The plate has two names: its own in one folder and a symbolic link to it
// in another; a second hard name comes and goes (another program's), and
// while it is there every save is refused, in words, with nothing changed.
// Two users (its owner and another member of its group, where the test runs
// as the superuser) save and read it through either name; the group, mode
// and ACL it was given stay whoever saves it. Between their steps: saves
// killed at a random system call, saves whose calls fail (EIO, ENOSPC,
// EROFS), another program writing the file in place, and files, links and
// FIFOs planted under the names earlier versions kept copies under, which
// are never read nor removed. Each sequence is replayable from its seed; set
// TAVROLIN_MODEL_SEEDS to run more of them.
namespace tavrolin::core::files {
namespace {

namespace fs = std::filesystem;
using test_support::Forked;
using test_support::identity;
using test_support::killed;
using test_support::not_dropped;
using test_support::Person;
using test_support::InAFolderOfItsOwn;
using test_support::LoopDisk;
using test_support::put;
using test_support::slurp;
using test_support::SmallDisk;
using test_support::Staging;

constexpr gid_t lab = 65530;

// What `work` answers in a child run as `who`, with a group's umask of 002.
int as(const std::optional<Person>& who, const std::function<int()>& work) {
    return test_support::as_person(who, 002, work);
}

std::string error_text(int number) { return std::to_string(number); }
std::string text_of(const SetFault& fault) { return text(fault, error_text); }

const std::string forged = "tare_state = \"forged by a plant\"\n";

// A plate's text of a size the sequence draws: a few lines, or many pages.
std::string plate_text(std::mt19937& random, int step) {
    static const std::size_t sizes[] = {40, 300, 5000, 70000, 200000};
    const std::size_t size = sizes[random() % std::size(sizes)];
    std::string text = "tare_state = \"step " + std::to_string(step) + "\"\n";
    while (text.size() < size) text += "# " + std::to_string(random()) + "\n";
    return text;
}

// Answers of a child's save.
constexpr int saved = 0;
constexpr int failed = 1;
constexpr int refused_for_names = 3;

// A plate's ACL: its group may read and write, and one named user (the
// group's guest) may only read.
std::string plate_acl(uid_t guest) {
    std::string out;
    const auto add = [&](auto value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); };
    add(std::uint32_t{2});
    const std::uint32_t none = 0xFFFFFFFF;
    for (const auto& [tag, permissions, id] :
         {std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>{0x01, 6, none}, {0x02, 4, guest}, {0x04, 6, none},
          {0x10, 6, none}, {0x20, 4, none}}) {
        add(tag);
        add(permissions);
        add(id);
    }
    return out;
}

std::optional<std::string> acl_of(const fs::path& path) {
    std::string value(256, '\0');
    const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size());
    if (size < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    return value;
}

// Runs the sequence of `seed` in `lab_folder`; the first broken rule, or
// nothing. `people` are the two users (none: this process).
std::optional<std::string> run_sequence(unsigned seed, const fs::path& lab_folder,
                                        const std::vector<std::optional<Person>>& people) {
    std::mt19937 random(seed);
    const fs::path folders[2] = {lab_folder / "plates", lab_folder / "other"};
    for (const fs::path& folder : folders) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (people.front()) {
            ::chown(folder.c_str(), 0, lab);
            ::chmod(folder.c_str(), 02775);
        }
    }
    const fs::path names[2] = {folders[0] / "p.toml", folders[1] / "p.toml"};
    const fs::path hard = folders[0] / "p-second.toml";
    std::string content = "tare_state = \"first\"\n";
    put(names[0], content);
    fs::create_symlink(names[0], names[1]);
    std::optional<std::string> acl;
    if (people.front()) {
        ::chown(names[0].c_str(), people.front()->uid, lab);
        ::chmod(names[0].c_str(), 0664);
        const std::string given = plate_acl(65534);
        if (::setxattr(names[0].c_str(), "system.posix_acl_access", given.data(), given.size(), 0) == 0) {
            acl = acl_of(names[0]);
        }
    }
    struct stat first {};
    ::stat(names[0].c_str(), &first);
    bool second_name = false;
    std::vector<fs::path> plants;
    std::string log;
    const auto broken = [&](const std::string& what) {
        return "seed " + std::to_string(seed) + ": " + what + " (after:" + log + ")";
    };
    // Its owner (or the superuser) is told to make it a file of its own,
    // anyone else to ask its owner to.
    const auto names_refusal = [&] {
        struct stat now {};
        ::stat(names[0].c_str(), &now);
        const std::string how = "make it a file of its own (" + test_support::own_copy(names[0].string()) + ")";
        const uid_t me = ::geteuid();
        return names[0].string() +
               " has 2 names, and replacing it would leave the other names holding the earlier content: " +
               (me == now.st_uid || me == 0 ? how : "ask " + std::to_string(now.st_uid) + " to " + how) +
               ", or write to another folder";
    };
    // A save of `text` by `who` through `name`, after `before` in the child.
    const auto save = [&](int who, int name, const std::string& text, const std::function<void()>& before) {
        return as(people[who], [&] {
            before();
            const auto fault = write_whole(names[name].string(), text);
            fail_system_call(0, 0);
            if (!fault) return saved;
            if (text_of(*fault) == names_refusal()) return refused_for_names;
            return failed;
        });
    };
    for (int step = 0; step < 30; ++step) {
        const int who = static_cast<int>(random() % people.size());
        const int name = static_cast<int>(random() % 2);
        const int action = static_cast<int>(random() % 8);
        const std::string text = plate_text(random, step);
        log += " " + std::to_string(action) + "/" + std::to_string(who) + "/" + std::to_string(name);
        std::optional<std::string> killed_save;
        switch (action) {
            case 0:
            case 1: {  // a save
                const int answer = save(who, name, text, [] {});
                if (second_name) {
                    if (answer != refused_for_names) return broken("a save of a file of two names was not refused (" + std::to_string(answer) + ")");
                } else if (answer != saved) {
                    return broken("a save failed (" + std::to_string(answer) + ")");
                } else {
                    content = text;
                }
                break;
            }
            case 2: {  // a locked read, by digest through a pipe
                int pipe_ends[2];
                if (::pipe(pipe_ends) != 0) return broken("no pipe");
                const int answer = as(people[who], [&] {
                    ::close(pipe_ends[0]);
                    const auto read = read_regular_locked(names[name].string());
                    const auto* got = std::get_if<std::string>(&read);
                    if (got == nullptr) return 1;
                    const std::string told = std::to_string(std::hash<std::string>()(*got));
                    return ::write(pipe_ends[1], told.data(), told.size()) == static_cast<ssize_t>(told.size()) ? 0
                                                                                                              : 2;
                });
                ::close(pipe_ends[1]);
                char buffer[64];
                const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
                ::close(pipe_ends[0]);
                if (answer != 0 || n <= 0) return broken("a read failed (" + std::to_string(answer) + ")");
                if (std::string(buffer, static_cast<std::size_t>(n)) != std::to_string(std::hash<std::string>()(content))) {
                    return broken("a read met other than the content written last");
                }
                break;
            }
            case 3: {  // a save killed at a system call
                const long at = 1 + static_cast<long>(random() % 120);
                log += "@" + std::to_string(at);
                const int answer = save(who, name, text, [&] { kill_at_system_call(at); });
                if (answer == saved && !second_name) {
                    content = text;
                } else if (answer == killed && !second_name) {
                    killed_save = text;
                } else if (!(second_name && (answer == refused_for_names || answer == killed))) {
                    return broken("a killed save answered " + std::to_string(answer));
                }
                break;
            }
            case 4: {  // a second hard name made, or taken away again
                if (second_name) {
                    fs::remove(hard);
                } else {
                    fs::create_hard_link(names[0], hard);
                }
                second_name = !second_name;
                break;
            }
            case 5: {  // a save whose calls fail
                const long at = 1 + static_cast<long>(random() % 120);
                const long count = 1 + static_cast<long>(random() % 2);
                static const int numbers[] = {EIO, ENOSPC, EROFS};
                const int number = numbers[random() % 3];
                log += "!" + std::to_string(at) + "x" + std::to_string(count) + "e" + std::to_string(number);
                const int answer = save(who, name, text, [&] { fail_system_call(at, number, count); });
                if (second_name) {
                    if (answer == saved) return broken("a save of a file of two names was not refused");
                } else if (answer == saved) {
                    content = text;
                } else if (answer == failed) {
                    // Failed whole: as it was, or wholly new where the
                    // failure came after it was in place.
                    if (slurp(names[0]) == text) content = text;
                } else {
                    return broken("a failing save answered " + std::to_string(answer));
                }
                break;
            }
            case 6: {  // another program writes the file in place
                {
                    std::ofstream in_place(names[0], std::ios::binary | std::ios::trunc);
                    in_place << text;
                }
                content = text;
                break;
            }
            case 7: {  // a plant under an earlier version's mark, by the other user
                const fs::path folder = folders[random() % 2];
                const int kind = static_cast<int>(random() % 4);
                const std::string target = identity(names[0]);
                as(people.back(), [&] {
                    const fs::path made = folder / ("made-" + std::to_string(step));
                    if (kind == 2) {
                        if (::mkfifo(made.c_str(), 0644) != 0) return 1;
                    } else if (kind == 3) {
                        put(folder / ("forged-" + std::to_string(step)), forged);
                        if (::symlink(("forged-" + std::to_string(step)).c_str(), made.c_str()) != 0) return 1;
                    } else {
                        put(made, forged);
                    }
                    const std::string ending = kind == 1 ? ".tmp" : ".w1.tmp";
                    const fs::path name = folder / (".tavrolin-kept." + target + "." + identity(made) + ending);
                    return ::rename(made.c_str(), name.c_str()) == 0 ? 0 : 1;
                });
                for (const auto& entry : fs::directory_iterator(folder)) {
                    const std::string planted = entry.path().filename().string();
                    if (planted.starts_with(".tavrolin-kept.") &&
                        std::find(plants.begin(), plants.end(), entry.path()) == plants.end()) {
                        plants.push_back(entry.path());
                    }
                }
                break;
            }
        }
        // Right after the step, with nothing having used the folder since.
        const std::string now = slurp(names[0]);
        if (now.find("forged by a plant") != std::string::npos) {
            return broken("a plant's content was put into the file");
        }
        if (slurp(names[1]) != now) return broken("the two names differ");
        if (!fs::is_symlink(names[1])) return broken("the link is no longer a link");
        if (second_name && slurp(hard) != now) return broken("the second hard name differs");
        if (killed_save && now == *killed_save) {
            content = *killed_save;
        } else if (now != content) {
            return broken("the file is not wholly the content written last" +
                          std::string(killed_save ? " nor a killed save's" : ""));
        }
        for (const fs::path& plant : plants) {
            if (!fs::exists(fs::symlink_status(plant))) return broken("a plant was removed: " + plant.string());
        }
        if (people.front()) {
            struct stat info {};
            ::stat(names[0].c_str(), &info);
            if (info.st_gid != first.st_gid || (info.st_mode & 07777) != (first.st_mode & 07777)) {
                return broken("the plate's group or mode changed");
            }
            if (acl && acl_of(names[0]) != acl) return broken("the plate's ACL changed");
        }
    }
    return std::nullopt;
}

class FileModel : public InAFolderOfItsOwn {};

TEST_F(FileModel, EveryStepOfTwoUsersSavingAndReadingThroughTwoNamesMeetsTheModel) {
    std::vector<std::optional<Person>> people = {std::nullopt};
    // Each has an entry, so that a sentence may ask the plate's owner to act.
    const test_support::AccountsShown entries({"65531:x:65531:65531::/nonexistent:/usr/sbin/nologin\n"
                                               "65532:x:65532:65532::/nonexistent:/usr/sbin/nologin\n",
                                               "65530:x:65530:65531,65532\n"});
    if (::geteuid() == 0) {
        people = {Person{65531, 65531, {lab}}, Person{65532, 65532, {lab}}};
        if (as(people.front(), [] { return 0; }) == not_dropped) people = {std::nullopt};
    }
    if (people.size() == 1) {
        std::cout << "[  NOTE    ] one user only: another is taken on only by the superuser\n";
    }
    unsigned seeds = 3;
    if (const char* asked = std::getenv("TAVROLIN_MODEL_SEEDS")) seeds = static_cast<unsigned>(std::atoi(asked));
    const Staging staging(root_ / "staging");
    ASSERT_EQ(::chmod((root_ / "staging").c_str(), 01777), 0);
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    for (const std::string kind : {"folder", "tmpfs", "ext4", "btrfs", "xfs"}) {
        const fs::path at = root_ / kind;
        std::optional<SmallDisk> small;
        std::optional<LoopDisk> loop;
        if (kind == "folder") {
            fs::create_directories(at);
        } else if (kind == "tmpfs") {
            small.emplace(at, "64m");
            if (!small->mounted()) {
                std::cout << "[  SKIPPED ] tmpfs: mounting a tmpfs is not permitted here\n";
                continue;
            }
        } else {
            loop.emplace(root_ / (kind + ".img"), at, kind);
            if (!loop->unavailable().empty()) {
                std::cout << "[  SKIPPED ] " << kind << ": " << loop->unavailable() << "\n";
                continue;
            }
        }
        ::chmod(at.c_str(), 0755);
        for (unsigned seed = 1; seed <= seeds; ++seed) {
            const auto failed = run_sequence(seed, at, people);
            EXPECT_EQ(failed, std::nullopt) << kind;
            if (failed) break;
        }
    }
}

}  // namespace
}  // namespace tavrolin::core::files
