// What the confinement tests of both programs ask of this machine and of
// a running process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "confine.hpp"

namespace testkit {

// Whether the kernel installs the filter at all: not under qemu-user, nor
// in a container that forbids seccomp.
inline bool kernelAcceptsFilters() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(cli::confineProcess(STDIN_FILENO) ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A line of /proc/<pid>/status ("Seccomp:\t2"), or "".
inline std::string statusLine(pid_t pid, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string status{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t at = status.find(std::string(field) + ":");
    if (at == std::string::npos) return "";
    return status.substr(at, status.find('\n', at) - at);
}

}  // namespace testkit
