#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/assert.hpp"
#include "core/files/write_path.hpp"

namespace tavrolin::core::files {
namespace process_cpp {
namespace {

thread_local InterruptCheck interrupt_check = nullptr;
thread_local const Surroundings* installed_surroundings = nullptr;
thread_local bool process_unheld = false;

// The process's own status as the kernel shows it, read to the end (a file
// of /proc tells no size); empty where it cannot be read. Its descriptor
// carries no lock and is closed at once, so no fork needs to wait for it.
std::string own_status() {
    std::string status;
    const Descriptor file = open_to_read("/proc/self/status", Noted::plain);
    if (file.fd() < 0) return status;
    char part[4096];
    ssize_t n = 0;
    while ((n = ::read(file.fd(), part, sizeof part)) > 0) status.append(part, static_cast<std::size_t>(n));
    return status;
}

}  // namespace
}  // namespace process_cpp

InterruptHook::InterruptHook(InterruptCheck check)
    : previous_(std::exchange(process_cpp::interrupt_check, check)) {}
InterruptHook::~InterruptHook() { process_cpp::interrupt_check = previous_; }

bool interrupted() { return process_cpp::interrupt_check != nullptr && process_cpp::interrupt_check(); }

void pause_briefly(int& milliseconds, int longest) {
    ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
    milliseconds = std::min(milliseconds * 2, longest);
}

Surroundings surroundings_now() {
    const SectionsClosedAtEnd closed;
    check_process_held("the environment and the umask");
    const char* folder = std::getenv("TMPDIR");
    Surroundings now{folder != nullptr && *folder != '\0' ? std::string(folder) : std::string("/tmp")};
    // The kernel shows the umask without changing it; setting it to read it
    // back would leave it changed for a moment under other threads' files.
    const std::string status = process_cpp::own_status();
    if (const std::size_t at = status.find("\nUmask:"); at != std::string::npos) {
        now.umask = static_cast<unsigned>(std::strtoul(status.c_str() + at + 8, nullptr, 8)) & 0777;
        return now;
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    now.umask = mask & 0777;
    return now;
}

mode_t umask_given() {
    if (process_cpp::installed_surroundings != nullptr) return process_cpp::installed_surroundings->umask;
    return surroundings_now().umask;
}

std::string staging_folder() {
    if (process_cpp::installed_surroundings != nullptr) return process_cpp::installed_surroundings->staging;
    return surroundings_now().staging;
}

UnheldRegion::UnheldRegion(bool unheld) : previous_(std::exchange(process_cpp::process_unheld, unheld)) {}
UnheldRegion::~UnheldRegion() { process_cpp::process_unheld = previous_; }

void check_process_held(std::string_view what) {
    TAVROLIN_ASSERT(!process_cpp::process_unheld, std::string(what) + " read where the process is not held still");
}

std::optional<std::string> current_folder() {
    check_process_held("the current folder");
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (error) return std::nullopt;
    struct stat named {};
    if (::stat(current.c_str(), &named) != 0 || !S_ISDIR(named.st_mode)) return std::nullopt;
    return current.string();
}

SurroundingsHook::SurroundingsHook(Surroundings surroundings)
    : own_(std::move(surroundings)), previous_(std::exchange(process_cpp::installed_surroundings, &own_)) {}

SurroundingsHook::~SurroundingsHook() { process_cpp::installed_surroundings = previous_; }

void fail_system_call(long nth, int number, long count) {
    failing_number = number;
    failing_calls = count;
    failing_call = nth;
    calls_made = 0;
}

void kill_at_system_call(long nth) {
    killing_call = nth;
    calls_made = 0;
}

long system_calls_made() { return calls_made.load(); }

long names_handed_to_look_up() { return names_handed.load(); }

}  // namespace tavrolin::core::files
