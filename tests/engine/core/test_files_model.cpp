#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "files_fixture.hpp"
#include "core/files.hpp"

// Random sequences of what the users of a lab's folder do to one plate,
// checked after every step against a model of what the file must hold: the
// last content reported written; after a killed save, wholly that or wholly
// the new content once the save's folder is next used; never what its
// writer could not have written.
//
// The plate has a name in each of two folders (so it is written in place),
// and two users (its owner and another member of its group, where the test
// runs as the superuser) save and read it through either name. Between
// their steps: saves killed at a random system call, readers that put back
// killed likewise, saves whose calls fail (EIO, ENOSPC, EROFS), another
// program writing the file in place, and files, links and FIFOs planted
// under this module's marks. Each sequence is replayable from its seed; set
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

// What the file must hold: `content`, or, while a killed save's folder has
// not been used since, wholly `content` or wholly `killed_save`.
struct Expected {
    std::string content;
    std::optional<std::string> killed_save;
    int folder_of_kill = -1;
};

const std::string forged = "tare_state = \"forged by a plant\"\n";

// A plate's text of a size the sequence draws: a few lines, or several
// blocks of a kept copy's record.
std::string plate_text(std::mt19937& random, int step) {
    static const std::size_t sizes[] = {40, 300, 5000, 70000, 200000};
    const std::size_t size = sizes[random() % std::size(sizes)];
    std::string text = "tare_state = \"step " + std::to_string(step) + "\"\n";
    while (text.size() < size) text += "# " + std::to_string(random()) + "\n";
    return text;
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
    Expected model{"tare_state = \"first\"\n", std::nullopt, -1};
    put(names[0], model.content);
    if (people.front()) {
        ::chown(names[0].c_str(), people.front()->uid, lab);
        ::chmod(names[0].c_str(), 0664);
    }
    fs::create_hard_link(names[0], names[1]);
    const std::string target = identity(names[0]);
    std::string log;
    const auto broken = [&](const std::string& what) {
        return "seed " + std::to_string(seed) + ": " + what + " (after:" + log + ")";
    };
    const auto digest = [](const std::string& text) { return std::to_string(std::hash<std::string>()(text)); };
    // A locked read by `who` through name `name`, checked against the model.
    const auto read_through = [&](int who, int name) -> std::optional<std::string> {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) return broken("no pipe");
        const int answer = as(people[who], [&] {
            ::close(pipe_ends[0]);
            const auto read = read_regular_locked(names[name].string());
            const auto* content = std::get_if<std::string>(&read);
            if (content == nullptr) return 1;
            // A pipe may hold less than a large plate: a digest tells the
            // contents apart.
            const std::string told = digest(*content);
            return ::write(pipe_ends[1], told.data(), told.size()) == static_cast<ssize_t>(told.size()) ? 0 : 2;
        });
        ::close(pipe_ends[1]);
        char buffer[64];
        const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
        ::close(pipe_ends[0]);
        if (answer != 0 || n <= 0) return broken("a read failed (" + std::to_string(answer) + ")");
        const std::string got(buffer, static_cast<std::size_t>(n));
        // Through the other folder a killed save's copy is not met: the
        // file may be half-written until its own folder is used.
        if (model.killed_save && model.folder_of_kill != name) return std::nullopt;
        if (got == digest(model.content)) {
            model = {model.content, std::nullopt, -1};
        } else if (model.killed_save && got == digest(*model.killed_save)) {
            model = {*model.killed_save, std::nullopt, -1};
        } else {
            return broken("a read met neither the content written last nor a killed save's whole");
        }
        return std::nullopt;
    };
    for (int step = 0; step < 30; ++step) {
        const int who = static_cast<int>(random() % people.size());
        const int name = static_cast<int>(random() % 2);
        const fs::path& path = names[name];
        const int action = static_cast<int>(random() % 8);
        const std::string text = plate_text(random, step);
        log += " " + std::to_string(action) + "/" + std::to_string(who) + "/" + std::to_string(name);
        switch (action) {
            case 0:
            case 1: {  // a save
                const int answer = as(people[who], [&] { return write_whole(path.string(), text) ? 1 : 0; });
                if (answer != 0) return broken("a save failed (" + std::to_string(answer) + ")");
                model = {text, std::nullopt, -1};
                break;
            }
            case 2: {  // a locked read
                if (auto failed = read_through(who, name)) return failed;
                break;
            }
            case 3: {  // a save killed at a system call
                // One killed save at a time: the folder of an earlier one is
                // used first, by the same user.
                if (model.killed_save) {
                    if (auto failed = read_through(who, model.folder_of_kill)) return failed;
                }
                const long at = 1 + static_cast<long>(random() % 120);
                log += "@" + std::to_string(at);
                const int answer = as(people[who], [&] {
                    kill_at_system_call(at);
                    return write_whole(path.string(), text) ? 1 : 0;
                });
                if (answer == 0) {
                    model = {text, std::nullopt, -1};
                } else if (answer == killed) {
                    model.killed_save = text;
                    model.folder_of_kill = name;
                } else {
                    return broken("a killed save failed first (" + std::to_string(answer) + ")");
                }
                break;
            }
            case 4: {  // a reader that puts back, killed at a system call
                if (!model.killed_save) break;
                const long at = 1 + static_cast<long>(random() % 60);
                log += "@" + std::to_string(at);
                const fs::path& there = names[model.folder_of_kill];
                as(people[who], [&] {
                    kill_at_system_call(at);
                    read_regular_locked(there.string());
                    return 0;
                });
                break;
            }
            case 5: {  // a save whose calls fail
                if (model.killed_save) {
                    if (auto failed = read_through(who, model.folder_of_kill)) return failed;
                }
                const long at = 1 + static_cast<long>(random() % 120);
                const long count = 1 + static_cast<long>(random() % 2);
                static const int numbers[] = {EIO, ENOSPC, EROFS};
                const int number = numbers[random() % 3];
                log += "!" + std::to_string(at) + "x" + std::to_string(count) + "e" + std::to_string(number);
                const int answer = as(people[who], [&] {
                    fail_system_call(at, number, count);
                    const auto fault = write_whole(path.string(), text);
                    fail_system_call(0, 0);
                    if (!fault) return 0;
                    return fault->unrestored.empty() ? 1 : 2;
                });
                if (answer == 0) {
                    model = {text, std::nullopt, -1};
                } else if (answer == 1) {
                    // Failed whole: as it was, or wholly new where the
                    // failure came after its last byte.
                    const std::string now = slurp(path);
                    if (now == text) {
                        model = {text, std::nullopt, -1};
                    } else if (now != model.content) {
                        return broken("a failed save left the file neither as it was nor new");
                    }
                } else if (answer == 2) {
                    // Said it could not put the file back, and where the
                    // earlier content is: its user puts it back by hand.
                    std::ofstream in_place(path, std::ios::binary | std::ios::trunc);
                    in_place << model.content;
                } else {
                    return broken("a failing save did not finish (" + std::to_string(answer) + ")");
                }
                break;
            }
            case 6: {  // another program writes the file in place
                {
                    std::ofstream in_place(path, std::ios::binary | std::ios::trunc);
                    in_place << text;
                }
                model = {text, std::nullopt, -1};
                break;
            }
            case 7: {  // a plant under the mark, by the other user
                const fs::path folder = folders[random() % 2];
                const int kind = static_cast<int>(random() % 4);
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
                break;
            }
        }
        const std::string now = slurp(names[0]);
        if (now.find("forged by a plant") != std::string::npos) {
            return broken("a plant's content was put into the file");
        }
        if (slurp(names[1]) != now) return broken("the two names differ");
        if (!model.killed_save && now != model.content) {
            return broken("the file is not the content written last");
        }
    }
    return std::nullopt;
}

class FileModel : public InAFolderOfItsOwn {};

TEST_F(FileModel, EveryStepOfTwoUsersSavingAndReadingThroughTwoNamesMeetsTheModel) {
    std::vector<std::optional<Person>> people = {std::nullopt};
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
