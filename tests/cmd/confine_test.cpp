// The system call filter: in forked children, what a confined process may
// still do and that anything beyond it ends the process by SIGSYS; through
// the built tool, that a run is confined while it reads, ends the same with
// the filter refused and under any memory limit, and has its code at an
// address of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "confine.hpp"
#include "system_calls.hpp"
#include "testkit/confinement_probe.hpp"
#include "testkit/run_process.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int refused = 100;  // the child's status when the kernel refused the filter
// A read-write file the child holds open besides the package, as a store
// worker might leave one open across the exec.
constexpr int inheritedDescriptor = 5;
const std::string packageBytes = "package bytes";
// The kernel's MADV_SOFT_OFFLINE, which glibc's <sys/mman.h> leaves out.
constexpr int madviseSoftOffline = 101;

// Runs `prepare`, then confines a child to a package descriptor of its own
// and runs `body` on it; standard output and error go to one pipe. Returns
// the child's wait status and what it wrote.
struct ChildResult {
    int status = 0;
    std::string out;
};

ChildResult runConfined(const std::function<void(int package)>& body, const std::function<void()>& prepare = {}) {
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
        const int inherited = ::memfd_create("inherited", 0);
        if (inherited < 0 || ::ftruncate(inherited, 4096) != 0) ::_exit(refused + 1);
        if (inherited != inheritedDescriptor) {
            ::dup2(inherited, inheritedDescriptor);
            ::close(inherited);
        }
        const int package = ::memfd_create("package", 0);
        if (::write(package, packageBytes.data(), packageBytes.size()) != static_cast<ssize_t>(packageBytes.size()) ||
            ::lseek(package, 0, SEEK_SET) != 0) {
            ::_exit(refused + 1);
        }
        if (prepare) prepare();
        if (!cli::confineProcess(package)) ::_exit(refused);
        body(package);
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

// qemu-user (qemu-aarch64 7.2) answers PR_SET_SECCOMP with EINVAL and
// seccomp(2) with ENOSYS, so that no filter it could not emulate stands
// between it and the calls it makes itself; under it these tests skip as
// on a kernel without filters, and seccomp_filter_test checks the filter.
constexpr const char* filtersRefused = "the kernel, or the emulator (qemu-user), refuses seccomp filters here";

#define SKIP_UNLESS_CONFINED(status)                                                                    \
    do {                                                                                                \
        if (!cli::confinementBuilt) GTEST_SKIP() << "built without the system call filter (NVPK_CONFINE off)"; \
        if (WIFEXITED(status) && WEXITSTATUS(status) == refused) GTEST_SKIP() << filtersRefused;         \
    } while (false)

void* anonymous(std::size_t size, int flags = 0, int prot = PROT_READ | PROT_WRITE) {
    return ::mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
}

TEST(Confine, AnyCallBeyondTheRunEndsTheProcess) {
    const pid_t parent = ::getpid();
    std::vector<std::pair<const char*, std::function<void(int)>>> attempts = {
        {"open a file", [](int) { ::open("/etc/hostname", O_RDONLY); }},
        {"create a file", [](int) { ::open("/tmp/nvpk-confined", O_WRONLY | O_CREAT, 0600); }},
        {"create a socket", [](int) { ::socket(AF_INET, SOCK_STREAM, 0); }},
        {"run a program", [](int) { ::execl("/bin/true", "true", static_cast<char*>(nullptr)); }},
        {"duplicate a descriptor", [](int) { ::dup(STDOUT_FILENO); }},
        // Descriptors: only the package is read and closed, only 1 and 2 written.
        {"read standard input", [](int) { char c; (void)::read(STDIN_FILENO, &c, 1); }},
        {"read an inherited descriptor", [](int) { char c; (void)::read(inheritedDescriptor, &c, 1); }},
        {"write to an inherited descriptor", [](int) { (void)::write(inheritedDescriptor, "x", 1); }},
        {"write to it gathered", [](int) { iovec part{const_cast<char*>("x"), 1}; ::writev(inheritedDescriptor, &part, 1); }},
        {"close another descriptor", [](int) { ::close(STDIN_FILENO); }},
        // Memory: private anonymous mappings, readable and writable only.
        {"map an inherited file shared and writable",
         [](int) { ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, inheritedDescriptor, 0); }},
        {"map the package file", [](int package) { ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, package, 0); }},
        {"map shared anonymous memory",
         [](int) { ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0); }},
        {"lock mapped memory", [](int) { anonymous(4096, MAP_LOCKED); }},
        {"populate a mapping", [](int) { anonymous(4096, MAP_POPULATE); }},
        {"map huge pages", [](int) { anonymous(2u << 20, MAP_HUGETLB); }},
        {"map over an existing mapping",
         [](int) {
             void* page = anonymous(4096);
             ::mmap(page, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
         }},
        {"map executable memory", [](int) { anonymous(4096, 0, PROT_READ | PROT_EXEC); }},
        {"change a mapping's protection", [](int) { ::mprotect(anonymous(4096), 4096, PROT_READ); }},
        // Zero lengths: were the call let through, it would touch no page.
        {"poison a page", [](int) { ::madvise(anonymous(4096), 0, MADV_HWPOISON); }},
        {"take a page offline", [](int) { ::madvise(anonymous(4096), 0, madviseSoftOffline); }},
        {"move a mapping to a chosen address",
         [](int) {
             void* from = anonymous(4096);
             void* to = anonymous(4096);
             ::mremap(from, 4096, 4096, MREMAP_MAYMOVE | MREMAP_FIXED, to);
         }},
        // Signals: only abort's SIGABRT, to this process.
        {"signal another process", [parent](int) { ::kill(parent, 0); }},
        {"send itself another signal", [](int) { std::raise(SIGTERM); }},
        {"change another signal's action", [](int) { std::signal(SIGPIPE, SIG_IGN); }},
    };
    if (const cli::SystemCalls* native = cli::nativeSystemCalls(); native != nullptr && native->otherAbiNumbers) {
        attempts.push_back({"call through the x32 table",
                            [abi = *native->otherAbiNumbers](int) { ::syscall(abi | SYS_getpid); }});
    }
    for (const auto& [what, attempt] : attempts) {
        const auto r = runConfined(attempt);
        SKIP_UNLESS_CONFINED(r.status);
        EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGSYS) << what << ": " << describe(r.status);
    }
}

TEST(Confine, ARunCanStillReadAllocateWriteAndExit) {
    const auto r = runConfined([](int package) {
        char read[64];
        const ssize_t n = ::read(package, read, sizeof read);
        ::close(package);
        // Large blocks are mappings, small ones come from brk; a large
        // block grows by mremap; malloc_trim gives pages back by madvise.
        std::vector<char> big(64u << 20, 'x');
        std::string grown;
        for (int i = 0; i < 100000; ++i) grown += "0123456789";
        auto many = std::make_unique<std::unique_ptr<int>[]>(100000);
        for (int i = 0; i < 100000; ++i) many[static_cast<std::size_t>(i)] = std::make_unique<int>(i);
        const int last = *many[99999];
        void* grow = std::malloc(1 << 20);
        grow = std::realloc(grow, 64 << 20);
        std::free(grow);
        many.reset();
        ::malloc_trim(0);
        void* page = anonymous(4096);
        ::madvise(page, 4096, MADV_DONTNEED);
        ::madvise(page, 4096, MADV_HUGEPAGE);
        ::munmap(page, 4096);
        bool caught = false;
        try {
            throw std::runtime_error("thrown after the filter");
        } catch (const std::runtime_error&) {
            caught = true;
        }
        // The report in pieces, then a line gathered from two.
        const std::string report = std::string(read, static_cast<std::size_t>(n)) + " " +
                                   std::to_string(big.size() + grown.size() + static_cast<std::size_t>(last)) +
                                   (caught ? " caught\n" : " lost\n");
        (void)::write(STDOUT_FILENO, report.data(), 5);
        (void)::write(STDOUT_FILENO, report.data() + 5, report.size() - 5);
        iovec parts[] = {{const_cast<char*>("err"), 3}, {const_cast<char*>("or\n"), 3}};
        ::writev(STDERR_FILENO, parts, 2);
        std::exit(7);
    });
    SKIP_UNLESS_CONFINED(r.status);
    EXPECT_EQ(describe(r.status), "exit 7");
    EXPECT_EQ(r.out, packageBytes + " " + std::to_string((64u << 20) + 1000000 + 99999) + " caught\nerror\n");
}

// Faults end the run by their own signal, not by the filter's, and the C
// library's and C++ runtime's last words still reach standard error.
TEST(Confine, FatalEndsKeepTheirSignalAndTheirMessage) {
    const auto closedPipeAsOutput = [] {
        int p[2];
        if (::pipe(p) != 0) std::abort();
        ::close(p[0]);
        ::dup2(p[1], STDOUT_FILENO);
        ::close(p[1]);
        std::signal(SIGPIPE, SIG_DFL);
    };
    using End = std::tuple<const char*, std::function<void(int)>, std::function<void()>, int, const char*>;
    const std::vector<End> ends = {
        {"abort", [](int) { std::abort(); }, nullptr, SIGABRT, ""},
        {"abort with SIGABRT ignored",
         [](int) {
             std::signal(SIGABRT, SIG_IGN);
             std::abort();
         },
         nullptr, SIGABRT, ""},
        {"abort with SIGABRT blocked",
         [](int) {
             sigset_t set;
             sigemptyset(&set);
             sigaddset(&set, SIGABRT);
             sigprocmask(SIG_BLOCK, &set, nullptr);
             std::abort();
         },
         nullptr, SIGABRT, ""},
        {"terminate", [](int) { std::terminate(); }, nullptr, SIGABRT, "terminate called without an active exception\n"},
        {"heap corruption",
         [](int) {
             void* volatile block = std::malloc(32);
             std::free(block);
             std::free(block);
         },
         nullptr, SIGABRT, "free(): double free detected in tcache 2\n"},
        {"broken pipe", [](int) { (void)::write(STDOUT_FILENO, "x", 1); }, closedPipeAsOutput, SIGPIPE, ""},
    };
    for (const auto& [what, end, prepare, signal, said] : ends) {
        const auto r = runConfined(end, prepare);
        SKIP_UNLESS_CONFINED(r.status);
        EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == signal) << what << ": " << describe(r.status);
        EXPECT_EQ(r.out, said) << what;
    }
}

// The built tool.

const fs::path examples = fs::path(NVPK_TEST_DATA).parent_path().parent_path() / "examples";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A run the test watches while it works: standard output and error on
// pipes, and `beforeExec` run in the child first.
struct Spawned {
    pid_t pid;
    int out;
    int err;
};

Spawned spawnTool(const std::vector<std::string>& args, void (*beforeExec)() = nullptr) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
    std::vector<std::string> copies = testkit::toolCommand();
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (int fd = 3; fd < 64; ++fd) ::close(fd);
        if (beforeExec != nullptr) beforeExec();
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    return {pid, out[0], err[0]};
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Waits for a spawned run; its output is small enough to sit in the pipes.
testkit::ProcessResult finish(const Spawned& run) {
    testkit::ProcessResult result;
    result.out = readAll(run.out);
    result.err = readAll(run.err);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::string describe(const testkit::ProcessResult& r) {
    return (r.signal != 0 ? "signal " + std::to_string(r.signal) : "status " + std::to_string(r.status)) +
           ", standard error \"" + r.err + "\", standard output of " + std::to_string(r.out.size()) + " bytes";
}

#define SKIP_UNLESS_THE_TOOL_IS_CONFINED()                                                                     \
    do {                                                                                                       \
        if (!cli::confinementBuilt) GTEST_SKIP() << "built without the system call filter (NVPK_CONFINE off)"; \
        if (!testkit::kernelAcceptsFilters()) GTEST_SKIP() << filtersRefused;                                  \
    } while (false)

// Where the kernel placed the tool's first segment: the start of the
// first line of its memory map.
std::string loadAddress(pid_t pid) {
    const std::string maps = readFile("/proc/" + std::to_string(pid) + "/maps");
    return maps.substr(0, maps.find('-'));
}

// A run of the tool that has opened its package, a FIFO, and waits for
// bytes the test has not written yet.
class WaitingRun {
public:
    explicit WaitingRun(const std::string& name)
        : dir_(fs::temp_directory_path() / ("nvpk-fifo-" + name + "-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        const fs::path fifo = dir_ / "x.nvpk";
        if (::mkfifo(fifo.c_str(), 0600) != 0) std::abort();
        // Holding both ends lets the tool's open return at once.
        writer_ = ::open(fifo.c_str(), O_RDWR);
        if (writer_ < 0) std::abort();
        run_ = spawnTool({"inspect", fifo.string()});
    }
    ~WaitingRun() { fs::remove_all(dir_); }

    pid_t pid() const { return run_.pid; }

    // Waits until the run has confined itself; returns whether it did.
    bool confined() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (testkit::statusLine(pid(), "NoNewPrivs") == "NoNewPrivs:\t1" &&
                testkit::statusLine(pid(), "Seccomp") == "Seccomp:\t2") {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    testkit::ProcessResult feed(const std::string& package) {
        if (::write(writer_, package.data(), package.size()) != static_cast<ssize_t>(package.size())) std::abort();
        ::close(writer_);
        return finish(run_);
    }

private:
    fs::path dir_;
    int writer_ = -1;
    Spawned run_{};
};

TEST(ConfinedTool, ReadsItsPackageConfinedWithItsCodeAtAnAddressOfItsOwn) {
    SKIP_UNLESS_THE_TOOL_IS_CONFINED();
    WaitingRun first("first"), second("second");
    EXPECT_TRUE(first.confined());
    EXPECT_TRUE(second.confined());
    if (readFile("/proc/sys/kernel/randomize_va_space") != "0\n") {
        EXPECT_NE(loadAddress(first.pid()), loadAddress(second.pid()));
    }
    const std::string package = readFile(examples / "hello.nvpk");
    for (WaitingRun* run : {&first, &second}) {
        const auto r = run->feed(package);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, readFile(examples / "hello.report.json"));
    }
}

// The release binary links nothing at run time and is position-independent:
// the kernel chooses where its code goes on every run.
TEST(ConfinedTool, ReleaseBinaryIsStaticAndPositionIndependent) {
#if !NVPK_STATIC
    GTEST_SKIP() << "built without NVPK_STATIC: the binary links dynamically";
#endif
    const std::string command = "readelf --file-header --program-headers --dynamic --wide '" NVPK_BINARY "' 2>&1";
    std::string elf;
    {
        const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        ASSERT_NE(pipe, nullptr);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) elf.append(buffer, n);
    }
    EXPECT_TRUE(std::regex_search(elf, std::regex(R"(Type:\s+DYN )"))) << elf;
    EXPECT_EQ(elf.find("INTERP"), std::string::npos) << elf;
    EXPECT_EQ(elf.find("(NEEDED)"), std::string::npos) << elf;
}

// Makes installing a seccomp filter fail as a kernel without them would;
// everything else passes.
void refuseSeccompFilters() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_seccomp, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{sizeof code / sizeof code[0], code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
        ::_exit(126);  // the test cannot stand in for such a kernel
    }
}

TEST(ConfinedTool, GoesOnUnconfinedWhereTheKernelRefusesTheFilter) {
    const auto good = finish(spawnTool({"inspect", (examples / "hello.nvpk").string()}, refuseSeccompFilters));
    if (good.status == 126) GTEST_SKIP() << filtersRefused;
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, readFile(examples / "hello.report.json"));
    const fs::path invalid = examples / "invalid" / "bad-arch";
    const auto bad = finish(spawnTool({"inspect", invalid.string() + ".nvpk"}, refuseSeccompFilters));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, readFile(invalid.string() + ".expected"));
}

// The address space a spawned run may have; no core file when it fails.
rlim_t addressSpace = 0;

void limitMemory() {
    const rlimit limit{addressSpace, addressSpace}, noCore{0, 0};
    ::setrlimit(RLIMIT_AS, &limit);
    ::setrlimit(RLIMIT_CORE, &noCore);
}

void limitMemoryUnconfined() {
    refuseSeccompFilters();
    limitMemory();
}

// From a limit too small to start with up to one the run fits in, the run
// ends the same with and without the filter: by a signal at start, by
// SIGABRT after the line "inspect: out of memory" once the package is
// open, or with the report.
TEST(ConfinedTool, EndsUnderAMemoryLimitAsItWouldUnconfined) {
    SKIP_UNLESS_THE_TOOL_IS_CONFINED();
    const std::string package = (examples / "hello.nvpk").string();
    bool outOfMemory = false;
    for (addressSpace = 1u << 20;; addressSpace += 64u << 10) {
        ASSERT_LT(addressSpace, 64u << 20) << "no limit let the run finish";
        const auto confined = finish(spawnTool({"inspect", package}, limitMemory));
        const auto unconfined = finish(spawnTool({"inspect", package}, limitMemoryUnconfined));
        EXPECT_EQ(describe(confined), describe(unconfined)) << "address space of " << addressSpace << " bytes";
        outOfMemory = outOfMemory || (confined.signal == SIGABRT && confined.err == "inspect: out of memory\n");
        if (confined.status == 0) break;
    }
    EXPECT_TRUE(outOfMemory) << "no limit ran out of memory after the package was open";
}

}  // namespace
