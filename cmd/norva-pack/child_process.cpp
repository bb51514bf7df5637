#include "child_process.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "ending_signals.hpp"

extern char** environ;

namespace pack {

namespace {

std::string systemText(int number) { return std::strerror(number); }

// Children started and not yet waited for. Once none is left their group's
// number is forgotten: a process group without members may have its number
// taken by another, which the ending signals must never reach.
int liveChildren = 0;

// Writes the whole value, or nothing that matters: the reader sees a short
// report as none.
void report(int fd, int number) { (void)!::write(fd, &number, sizeof number); }

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void becomeChild(pid_t parent, pid_t group, const StandardStreams& streams, char* const* argv,
                              char* const* environment, int failures) {
    // Ended with the packer, however it ends; if it already has, go now.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (group == 0 || ::setpgid(0, group) != 0) ::setpgid(0, 0);

    const int wanted[] = {streams.in, streams.out, streams.err};
    for (int target = 0; target < 3; ++target) {
        // dup2 onto itself would keep the close-on-exec flag.
        const int done = wanted[target] == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(wanted[target], target);
        if (done < 0) {
            report(failures, errno);
            ::_exit(127);
        }
    }
    // The packer's handlers and ignored SIGPIPE are its own, and the mask
    // blocked every signal for the fork.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::execvpe(argv[0], argv, environment);
    report(failures, errno);
    ::_exit(127);
}

}  // namespace

Error systemFailure(const std::string& what) { return Error(what + ": " + systemText(errno)); }

Result<Pipe> makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(systemFailure("pipe"));
    return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

Result<Descriptor> makeMemoryFile(const char* name) {
    Descriptor file(::memfd_create(name, MFD_CLOEXEC));
    if (file.get() < 0) return fail(systemFailure("memfd_create"));
    return file;
}

Result<pid_t> spawn(const std::vector<std::string>& argv, const StandardStreams& streams,
                    const std::vector<std::string>& environment) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    // The child reports a failure to start here; a successful exec closes it.
    auto failures = makePipe();
    if (!failures) return fail(failures.error());

    pid_t pid = -1;
    {
        // No handler of the packer's may run in the child before it has
        // reset them all.
        sigset_t all, previous;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &previous);
        const pid_t parent = ::getpid();
        const pid_t group = ending::childGroup();
        pid = ::fork();
        if (pid == 0) becomeChild(parent, group, streams, args.data(), env.data(), failures->write.get());
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    if (pid < 0) return fail(systemFailure("run " + argv[0] + ": fork"));
    ++liveChildren;
    failures->write.reset();

    int number = 0;
    ssize_t got = 0;
    do {
        got = ::read(failures->read.get(), &number, sizeof number);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof number)) {
        waitFor(pid);
        return fail("run " + argv[0] + ": " + systemText(number));
    }
    // The child chose its group before exec: the first child's own, which
    // the others join.
    if (const pid_t group = ::getpgid(pid); group > 0) ending::setChildGroup(group);
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = W_EXITCODE(127, 0);
            break;
        }
    }
    if (--liveChildren == 0) ending::setChildGroup(0);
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
