#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// A test process stopped any way (ctest's timeout, a signal to the run's
// process group, a closed terminal) leaves the machine as it found it,
// though its clean-up runs only where it returns. Its mounts are made in a
// mount namespace of its own, private, so that when the last process in it
// ends the kernel unmounts them, and a loop device mount(8) took for one
// (marked to be cleared on its last close) detaches with them. Its
// temporary folders are made in one folder of its own (TMPDIR), which a
// process of a session of its own, out of reach of any signal to the run's
// group or terminal, removes once this process and every child forked from
// it have ended.
namespace tavrolin::test_support {

// The flags that keep a file from being removed, cleared in every entry
// under `folder`: a test stopped before it cleared them leaves them set.
inline void clear_keeping_flags(const std::filesystem::path& folder) {
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        if (error) return;
        const int fd = ::open(entry->path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
            flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }
}

// Whether every user may pass through each folder on the way to `place` and
// into it (its search bit for others: an ACL that lets in named users alone
// is not every user).
inline bool every_user_passes(const std::filesystem::path& place) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::canonical(place, error);
    if (error) return false;
    for (;;) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
        if (folder == folder.root_path()) return true;
        folder = folder.parent_path();
    }
}

// Called first in main, while the process has no other thread.
inline void keep_the_machine_as_found() {
    std::error_code error;
    std::filesystem::path place = std::filesystem::temp_directory_path(error);
    if (error) return;
    // The users a test takes on must reach what it makes for them: a TMPDIR
    // in the superuser's own home (0700 on Debian), or any mktemp -d, is
    // passed over for a place every user may pass through to.
    if (!every_user_passes(place)) {
        for (const char* shared : {"/tmp", "/var/tmp"}) {
            if (every_user_passes(shared)) {
                place = shared;
                break;
            }
        }
    }
    std::string folder = (place / "tavrolin-engine-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return;
    // As /tmp is: the users a test takes on make their files here too.
    ::chmod(folder.c_str(), 01777);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    // The guardian is a grandchild, so that this process never reaps it in a
    // wait for any child.
    const pid_t between = ::fork();
    if (between == 0) {
        if (::fork() == 0) {
            ::setsid();
            ::close(ends[1]);
            for (int fd = 0; fd < 3; ++fd) {
                const int nothing = ::open("/dev/null", O_RDWR);
                if (nothing >= 0 && nothing != fd) {
                    ::dup2(nothing, fd);
                    ::close(nothing);
                }
            }
            // The write end closes when this process and every child forked
            // from it (which a test's children die with) have ended; a child
            // that runs a program closes it then.
            char byte = 0;
            ssize_t got = 0;
            do {
                got = ::read(ends[0], &byte, 1);
            } while (got > 0 || (got < 0 && errno == EINTR));
            std::filesystem::remove_all(folder, error);
            if (error) {
                clear_keeping_flags(folder);
                std::filesystem::remove_all(folder, error);
            }
            ::_exit(0);
        }
        ::_exit(0);
    }
    ::close(ends[0]);
    if (between > 0) ::waitpid(between, nullptr, 0);
    ::setenv("TMPDIR", folder.c_str(), 1);
    // Only the superuser may have mounts of its own; others mount nothing.
    if (::unshare(CLONE_NEWNS) == 0) {
        // A copy of a shared mount would still pass what is mounted under it
        // to its peers outside.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::perror("/ could not be made private to the tests' mount namespace");
            std::abort();
        }
    }
}

}  // namespace tavrolin::test_support
