#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

// The shared recordings (see the data folder's README) lie beside the
// checkout, where a clone of the project alone has none, and where a user
// other than the checkout's may be kept out: the superuser's own home, or any
// folder made by mktemp -d, is one its owner alone enters, and the ordinary
// user's rerun of this program (as_an_ordinary_user.py) runs as `nobody`. A
// test that reads one skips in either case, saying which.
namespace tavrolin::test_support {

// A file of the shared recordings as this run finds it: `absent` says why the
// run may not read it, and is empty where it may.
struct SharedRecording {
    std::filesystem::path file;
    std::string absent;

    explicit operator bool() const { return absent.empty(); }
};

// The file `name` of `folder` as this run finds it.
inline SharedRecording recording_in(const std::filesystem::path& folder, std::string_view name) {
    const std::filesystem::path file = folder / name;
    std::error_code error;
    const bool there = std::filesystem::exists(file, error);
    if (error || (there && ::access(file.c_str(), R_OK) != 0)) {
        if (!error) error.assign(errno, std::generic_category());
        return {file, "the shared recording " + file.string() + " may not be read by this user (" +
                          error.message() + ")"};
    }
    if (!there) return {file, "no shared recordings at " + file.string()};
    return {file, {}};
}

inline SharedRecording shared_recording(std::string_view name) {
    return recording_in(TAVROLIN_SHARED_DATA, name);
}

// The recording of the countermovement jump on a single plate at 1000 Hz.
inline constexpr std::string_view countermovement_jump = "cmj-single-plate-1000hz.txt";

}  // namespace tavrolin::test_support
