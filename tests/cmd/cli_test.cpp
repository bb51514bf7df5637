// The command as a user runs it: arguments, streams, statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "confine.hpp"
#include "testkit/gzip_builder.hpp"
#include "testkit/run_process.hpp"
#include "testkit/tar_builder.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::ProcessOptions;
using testkit::runTool;

const std::string usage = "usage: norva-store inspect <package.nvpk>\n";
const fs::path examples = fs::path(NVPK_TEST_DATA).parent_path().parent_path() / "examples";

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Cli, WrongUsagePrintsTheUsageLine) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"inspect"},
        {"inspect", "a.nvpk", "more"},
        {"Inspect", "a.nvpk"},
        {"inspect ", "a.nvpk"},
        {"-h", "a.nvpk"},
        {"--help"},
        {"", ""},
    };
    for (const auto& args : cases) {
        const auto r = runTool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Cli, AnyPathIsCheckedForItsExtensionFirst) {
    for (const char* path : {"--help", "", "app.nvpk/", "/nonexistent/app.nvpk.bak"}) {
        const auto r = runTool({"inspect", path});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err, "inspect: package extension must be .nvpk\n") << path;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Cli, ExamplePackageGivesItsReport) {
    const auto r = runTool({"inspect", (examples / "hello.nvpk").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, readFile(examples / "hello.report.json"));
}

TEST(Cli, OpenFailureNamesTheResolvedPath) {
    const auto r = runTool({"inspect", "/tmp//nope/../missing.NVPK"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "inspect: open /tmp/missing.NVPK: No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

TEST(Cli, RelativePathsUseTheWorkingDirectorySpelledByPwd) {
    const fs::path real = fs::temp_directory_path() / ("nvpk-cli-" + std::to_string(::getpid()));
    const fs::path link = real.string() + "-link";
    fs::create_directories(real / "a");
    fs::remove(link);
    fs::create_directory_symlink(real, link);

    ProcessOptions viaLink{.cwd = link.string(), .environment = {"PWD=" + link.string()}};
    auto r = runTool({"inspect", "a/b/../p.nvpk"}, viaLink);
    EXPECT_EQ(r.err, "inspect: open " + link.string() + "/a/p.nvpk: No such file or directory\n");

    ProcessOptions stale{.cwd = link.string(), .environment = {"PWD=/tmp"}};
    r = runTool({"inspect", "p.nvpk"}, stale);
    EXPECT_EQ(r.err, "inspect: open " + real.string() + "/p.nvpk: No such file or directory\n");

    ProcessOptions unset{.cwd = link.string(), .environment = {"HOME=/"}};
    r = runTool({"inspect", "p.nvpk"}, unset);
    EXPECT_EQ(r.err, "inspect: open " + real.string() + "/p.nvpk: No such file or directory\n");

    fs::copy_file(examples / "hello.nvpk", real / "a" / "p.nvpk");
    r = runTool({"inspect", "a/p.nvpk"}, viaLink);
    EXPECT_EQ(r.status, 0) << r.err;

    fs::remove(link);
    fs::remove_all(real);
}

TEST(Cli, DirectoryFailsAtTheFirstRead) {
    const fs::path dir = fs::temp_directory_path() / ("nvpk-dir-" + std::to_string(::getpid()) + ".nvpk");
    fs::create_directories(dir);
    const auto r = runTool({"inspect", dir.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "inspect: open gzip: read " + dir.string() + ": Is a directory\n");
    fs::remove(dir);
}

// A package whose manifest holds `value` as its one constraint value.
fs::path constraintPackage(const std::string& name, const std::string& value) {
    std::string manifest = R"({"format":"norvane.app/v1","app_id":"a","name":"n","version":"1","arch":"amd64",)"
                           R"("entrypoint":["/app/run"],"runtime":{"profile":"r"},"sandbox":{"profile":"s"},)"
                           R"("permissions":[{"name":"deep","constraints":{"v":)";
    manifest += value + "}}]}";
    nvpk::testkit::TarBuilder tar;
    tar.file("manifest.json", manifest).file("rootfs/app/run", "").end();
    const auto bytes = nvpk::testkit::gzip(tar.bytes());
    const fs::path path = fs::temp_directory_path() / ("nvpk-" + name + "-" + std::to_string(::getpid()) + ".nvpk");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string nestedLists(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A package whose manifest nests a constraint value so that `levels`
// arrays and objects are open at once, the manifest's own object counted.
fs::path deepPackage(int levels) {
    // manifest{ permissions[ {constraints{ "v": [[...]] }} ] }: four levels
    // before the first array of the value.
    return constraintPackage("deep-" + std::to_string(levels), nestedLists(static_cast<std::size_t>(levels - 4)));
}

TEST(Cli, ReportDeeperThanTheWriterAllowsIsAnOutputFailure) {
    const fs::path deepest = deepPackage(10000);
    auto r = runTool({"inspect", deepest.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "output: report nests deeper than 10000 levels\n");

    const fs::path fits = deepPackage(9999);
    r = runTool({"inspect", fits.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.back(), '\n');
    fs::remove(deepest);
    fs::remove(fits);
}

// Fifty nests 9990 deep: a manifest of 1 MB, a report of 10 GB.
TEST(Cli, ReportLongerThanTheLimitIsAnOutputFailure) {
    std::string nests = "[" + nestedLists(9989);
    for (int i = 1; i < 50; ++i) nests += "," + nestedLists(9989);
    const fs::path wide = constraintPackage("wide", nests + "]");
    const auto r = runTool({"inspect", wide.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "output: report longer than 268435456 bytes\n");
    fs::remove(wide);
}

TEST(Cli, ClosedStandardOutputDiscardsTheReport) {
    ProcessOptions closed;
    closed.stdoutMode = ProcessOptions::Stdout::closed;
    const auto r = runTool({"inspect", (examples / "hello.nvpk").string()}, closed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Cli, FullDeviceIsAnOutputFailure) {
    ProcessOptions full;
    full.stdoutMode = ProcessOptions::Stdout::devFull;
    const auto r = runTool({"inspect", (examples / "hello.nvpk").string()}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "output: write standard output: No space left on device\n");
}

TEST(Cli, BrokenPipeEndsTheProcessBySigpipeEvenWhenIgnored) {
    ProcessOptions pipe;
    pipe.stdoutMode = ProcessOptions::Stdout::closedPipe;
    pipe.ignoreSigpipe = true;
    const auto r = runTool({"inspect", (examples / "hello.nvpk").string()}, pipe);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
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
    std::vector<std::string> copies = args;
    copies.insert(copies.begin(), NVPK_BINARY);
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
        ::execv(argv[0], argv.data());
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

bool kernelAcceptsFilters() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(cli::confineProcess() ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string statusLine(pid_t pid, std::string_view field) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find(std::string(field) + ":");
    if (at == std::string::npos) return "";
    return status.substr(at, status.find('\n', at) - at);
}

TEST(Cli, RunWaitingForItsPackageIsAlreadyConfined) {
    if (!cli::confinementBuilt) GTEST_SKIP() << "built without the system call filter (NVPK_CONFINE off)";
    if (!kernelAcceptsFilters()) GTEST_SKIP() << "the kernel refuses seccomp filters here";
    const fs::path dir = fs::temp_directory_path() / ("nvpk-fifo-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path fifo = dir / "x.nvpk";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Holding both ends lets the tool's open return at once; nothing to
    // read arrives until the test writes.
    const int held = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(held, 0);

    const Spawned run = spawnTool({"inspect", fifo.string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string noNewPrivs, seccomp;
    while (std::chrono::steady_clock::now() < deadline) {
        noNewPrivs = statusLine(run.pid, "NoNewPrivs");
        seccomp = statusLine(run.pid, "Seccomp");
        if (noNewPrivs == "NoNewPrivs:\t1" && seccomp == "Seccomp:\t2") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(noNewPrivs, "NoNewPrivs:\t1");
    EXPECT_EQ(seccomp, "Seccomp:\t2");

    const std::string package = readFile(examples / "hello.nvpk");
    ASSERT_EQ(::write(held, package.data(), package.size()), static_cast<ssize_t>(package.size()));
    ::close(held);
    const auto r = finish(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, readFile(examples / "hello.report.json"));
    fs::remove_all(dir);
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

TEST(Cli, RunGoesOnUnconfinedWhereTheKernelRefusesTheFilter) {
    const auto good = finish(spawnTool({"inspect", (examples / "hello.nvpk").string()}, refuseSeccompFilters));
    if (good.status == 126) GTEST_SKIP() << "the kernel refuses seccomp filters here";
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, readFile(examples / "hello.report.json"));
    const fs::path invalid = examples / "invalid" / "bad-arch";
    const auto bad = finish(spawnTool({"inspect", invalid.string() + ".nvpk"}, refuseSeccompFilters));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, readFile(invalid.string() + ".expected"));
}

}  // namespace
