/*
 * Starts a program in a forked child and hands back its output and how it ended. The argument and
 * environment arrays are built before the fork; the child then only rearranges its descriptors and
 * calls exec. The parent closes its write ends, reads both pipes to their end in drain, and waits
 * for the child last.
 */
#include "testkit/run_process.hpp"

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef NVPK_BINARY
#error "NVPK_BINARY names the tool under test"
#endif
#ifndef NVPK_EMULATOR
#error "NVPK_EMULATOR names the emulator of a cross build, or is empty"
#endif

namespace testkit {

namespace {

void drain(int outFd, int errFd, ProcessResult& result) {
    // poll skips an entry whose descriptor is negative, so -1 marks a stream that was never piped
    // or has already ended.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = (outFd >= 0) + (errFd >= 0);
    char buf[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Testing for any event, not just POLLIN, also catches a bare hang-up, where read
            // returns 0 and the stream is closed.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

std::vector<std::string> programCommand(const std::string& program) {
    std::vector<std::string> command;
    std::istringstream emulator(NVPK_EMULATOR);
    // Splitting at white space lets the emulator carry its own arguments; an empty setting yields
    // no words and the program runs directly.
    for (std::string word; emulator >> word;) command.push_back(word);
    command.push_back(program);
    return command;
}

std::vector<std::string> toolCommand() { return programCommand(NVPK_BINARY); }

ProcessResult runTool(const std::vector<std::string>& args, const ProcessOptions& options) {
    return runProgram(NVPK_BINARY, args, options);
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    int out[2] = {-1, -1}, err[2];
    if (::pipe(err) != 0) std::abort();
    using Mode = ProcessOptions::Stdout;
    if ((options.stdoutMode == Mode::capture || options.stdoutMode == Mode::closedPipe) && ::pipe(out) != 0) std::abort();
    if (options.stdoutMode == Mode::closedPipe) {
        ::close(out[0]);  // no reader: a write raises SIGPIPE
        out[0] = -1;
    }

    std::vector<std::string> copies = programCommand(program);
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into copies, which must not change or go away before exec.
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopies = options.environment;
    std::vector<char*> envp;
    for (auto& e : envCopies) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        ::dup2(err[1], 2);
        switch (options.stdoutMode) {
            case Mode::capture:
            case Mode::closedPipe: ::dup2(out[1], 1); break;
            case Mode::closed: ::close(1); break;
            case Mode::devFull: {
                const int full = ::open("/dev/full", O_WRONLY);
                ::dup2(full, 1);
                break;
            }
        }
        ::close(0);
        for (int fd = 3; fd < 64; ++fd) ::close(fd);
        // An ignored signal stays ignored across exec.
        if (options.ignoreSigpipe) std::signal(SIGPIPE, SIG_IGN);
        // Status 127 stands for a failed chdir as well as a failed exec.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
        if (options.environment.empty()) {
            ::execvp(argv[0], argv.data());
        } else {
            ::execvpe(argv[0], argv.data(), envp.data());
        }
        ::_exit(127);
    }
    ::close(err[1]);
    // While the parent held a write end, the pipe would never report its end and drain would wait
    // forever.
    if (out[1] >= 0) ::close(out[1]);
    ProcessResult result;
    // Reading comes before waiting: a child blocked on a full pipe would never exit.
    drain(out[0], err[0], result);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace testkit
