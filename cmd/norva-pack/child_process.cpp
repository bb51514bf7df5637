#include "child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace pack {

Result<Pipe> makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

Result<pid_t> spawn(const std::vector<std::string>& argv, const StandardStreams& streams,
                    const std::vector<std::string>& environment) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, streams.in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, streams.out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, streams.err, STDERR_FILENO);
    // A child must see a closed pipe as SIGPIPE, whatever this process set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const bool searchPath = argv[0].find('/') == std::string::npos;
    const int rc = searchPath ? ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data())
                              : ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected("run " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return W_EXITCODE(127, 0);
    }
    return status;
}

std::string describeEnd(std::string_view program, int waitStatus) {
    std::string name(program);
    if (WIFEXITED(waitStatus)) {
        if (WEXITSTATUS(waitStatus) == 0) return "";
        return name + " exited with status " + std::to_string(WEXITSTATUS(waitStatus));
    }
    if (WIFSIGNALED(waitStatus)) return name + " ended by signal " + std::to_string(WTERMSIG(waitStatus));
    return name + " ended abnormally";
}

std::string drain(int fd, std::size_t keep) {
    std::string kept;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return kept;
        if (kept.size() < keep) kept.append(buffer, std::min(static_cast<std::size_t>(n), keep - kept.size()));
    }
}

std::string firstLine(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty()) return std::string(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return "";
}

std::vector<std::string> environmentWith(const std::vector<std::string_view>& removed,
                                         const std::vector<std::string>& added) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        bool drop = false;
        for (const auto r : removed) drop = drop || name == r;
        for (const auto& a : added) drop = drop || a.starts_with(std::string(name) + "=");
        if (!drop) result.emplace_back(variable);
    }
    result.insert(result.end(), added.begin(), added.end());
    return result;
}

}  // namespace pack
