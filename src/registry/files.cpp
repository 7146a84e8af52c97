#include "registry/files.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrolin::registry::files {

std::string os_error(int number) {
    return std::system_category().message(number) + " (os error " + std::to_string(number) + ")";
}

std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::variant<std::string, std::string> read_regular_file(const std::string& path) {
    using Result = std::variant<std::string, std::string>;
    const auto failure = [](std::string text) { return Result(std::in_place_index<1>, std::move(text)); };
    if (path.find('\0') != std::string::npos) return failure(std::string(nul_in_name));

    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failure(os_error(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) return failure(os_error(errno));
    if (S_ISDIR(info.st_mode)) return failure(os_error(EISDIR));
    if (!S_ISREG(info.st_mode)) return failure("not a regular file, so it is not read");

    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(os_error(errno));
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return Result(std::in_place_index<0>, std::move(content));
}

bool is_folder(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tavrolin::registry::files
