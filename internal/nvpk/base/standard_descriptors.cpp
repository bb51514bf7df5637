/*
 * Prepares the process's standard descriptors and its SIGPIPE handling.
 */
#include "base/standard_descriptors.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace nvpk {

void openStandardDescriptors() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDWR);
        // open returns the lowest free descriptor, normally fd itself, so dup2 is only a fallback.
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void restoreBrokenPipeSignal() noexcept {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // A blocked mask survives exec, so resetting the disposition alone would not suffice.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace nvpk
