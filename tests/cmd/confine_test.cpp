// The system call filter, run in forked children: what a confined process
// may still do, and that anything beyond it ends the process by SIGSYS.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "confine.hpp"

namespace {

constexpr int refused = 100;  // the child's status when the kernel refused the filter

// Runs `body` in a child that confined itself first, its standard output
// and error on a pipe; returns the child's wait status and what it wrote.
struct ChildResult {
    int status = 0;
    std::string out;
};

ChildResult runConfined(const std::function<void()>& body) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const rlimit noCore{0, 0};  // a killed child leaves no core file behind
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (!cli::confineProcess()) ::_exit(refused);
        body();
        ::_exit(0);
    }
    ::close(out[1]);
    ChildResult result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, &result.status, 0);
    return result;
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + ::strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

#define SKIP_UNLESS_CONFINED(status)                                                                    \
    do {                                                                                                \
        if (!cli::confinementBuilt) GTEST_SKIP() << "built without the system call filter (NVPK_CONFINE off)"; \
        if (WIFEXITED(status) && WEXITSTATUS(status) == refused) {                                      \
            GTEST_SKIP() << "the kernel refuses seccomp filters here";                                  \
        }                                                                                               \
    } while (false)

TEST(Confine, AnythingBeyondTheRunEndsTheProcess) {
    const pid_t parent = ::getpid();
    const std::vector<std::pair<const char*, std::function<void()>>> attempts = {
        {"open a file", [] { ::open("/etc/hostname", O_RDONLY); }},
        {"create a file", [] { ::open("/tmp/nvpk-confined", O_WRONLY | O_CREAT, 0600); }},
        {"create a socket", [] { ::socket(AF_INET, SOCK_STREAM, 0); }},
        {"run a program", [] { ::execl("/bin/true", "true", static_cast<char*>(nullptr)); }},
        {"map executable memory",
         [] { ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }},
        {"make memory executable",
         [] {
             void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             ::mprotect(page, 4096, PROT_READ | PROT_EXEC);
         }},
        {"write to an inherited descriptor", [] { (void)::write(3, "x", 1); }},
        {"signal another process", [parent] { ::kill(parent, 0); }},
        {"duplicate a descriptor", [] { ::dup(STDOUT_FILENO); }},
        {"call through the x32 table", [] { ::syscall(__X32_SYSCALL_BIT | SYS_getpid); }},
    };
    for (const auto& [what, attempt] : attempts) {
        const auto r = runConfined(attempt);
        SKIP_UNLESS_CONFINED(r.status);
        EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGSYS) << what << ": " << describe(r.status);
    }
}

TEST(Confine, ARunCanStillAllocateWriteAndExit) {
    const auto r = runConfined([] {
        // Large blocks come from mmap, small ones from brk; growth in place
        // may take mremap; guard pages go through mprotect.
        std::vector<char> big(64u << 20, 'x');
        std::string grown;
        for (int i = 0; i < 100000; ++i) grown += "0123456789";
        auto many = std::make_unique<std::unique_ptr<int>[]>(100000);
        for (int i = 0; i < 100000; ++i) many[static_cast<std::size_t>(i)] = std::make_unique<int>(i);
        void* grow = std::malloc(1 << 20);
        grow = std::realloc(grow, 64 << 20);
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        const bool writable = ::mprotect(page, 4096, PROT_READ | PROT_WRITE) == 0;
        std::free(grow);
        const std::string line = std::to_string(big.size() + grown.size() + static_cast<std::size_t>(*many[99999])) +
                                 (writable ? " writable" : " read-only") + "\n";
        (void)::write(STDOUT_FILENO, line.data(), line.size());
        ::close(STDIN_FILENO);
        std::exit(7);
    });
    SKIP_UNLESS_CONFINED(r.status);
    EXPECT_EQ(describe(r.status), "exit 7");
    EXPECT_EQ(r.out, std::to_string((64u << 20) + 1000000 + 99999) + " writable\n");
}

// A fault ends the run by its own signal, not by the filter's, and the
// C++ runtime's last words still reach standard error.
TEST(Confine, AbortAndSignalsToItselfStillWork) {
    const std::vector<std::tuple<const char*, std::function<void()>, int, const char*>> ends = {
        {"abort", [] { std::abort(); }, SIGABRT, ""},
        {"terminate", [] { std::terminate(); }, SIGABRT, "terminate called without an active exception\n"},
        {"raise", [] { std::raise(SIGPIPE); }, SIGPIPE, ""},
    };
    for (const auto& [what, end, signal, said] : ends) {
        const auto r = runConfined(end);
        SKIP_UNLESS_CONFINED(r.status);
        EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == signal) << what << ": " << describe(r.status);
        EXPECT_EQ(r.out, said) << what;
    }
}

}  // namespace
