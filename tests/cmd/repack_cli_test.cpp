// norva-repack as a user runs it: its usage, the upload's failures as
// norva-store inspect words them, the output side's own, nothing left at
// the output on any failure, the report and the package on success, and
// the reading and writing done by a confined child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/limits.hpp"
#include "confine.hpp"
#include "testkit/confinement_probe.hpp"
#include "testkit/gzip_builder.hpp"
#include "testkit/run_process.hpp"
#include "testkit/tar_builder.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::ProcessOptions;
using testkit::ProcessResult;

// The exact text the program prints for wrong usage, newline included. Help must begin with it,
// and the manual page test looks for it without the newline.
const std::string usage = "usage: norva-repack <upload.nvpk> <out.nvpk>\n";
const fs::path examples = fs::path(NVPK_TEST_DATA).parent_path().parent_path() / "examples";

// Runs the program to its end, so the result holds the exit status or signal and the whole of both
// output streams. A test that has to look at the program while it runs cannot use this and forks
// for itself.
ProcessResult repack(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
    return testkit::runProgram(NVPK_REPACK_BINARY, args, options);
}

// Reads to the end of the stream without asking for a size, which also works for /proc files,
// whose size is given as 0. A file that cannot be opened reads as an empty string, and the polling
// loop in the last test counts on that.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream is a temporary, so the file is flushed and closed
// when the statement ends, before a program started next can open it.
void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A folder of the test's own, removed with it.
class Scratch {
public:
    // The process id keeps test runs going on at the same time apart. Since ids come round again,
    // a folder left by an earlier run is removed first.
    explicit Scratch(const std::string& name)
        : dir_(fs::temp_directory_path() / ("nvpk-repack-" + name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~Scratch() { fs::remove_all(dir_); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    // The names in the folder: a failure leaves no hidden file behind.
    std::vector<std::string> names() const {
        // Directory order is unspecified, so the names are sorted before they are compared with a
        // literal list. Names that begin with a dot are listed too.
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    fs::path dir_;
};

TEST(RepackCli, WrongUsagePrintsItsUsageLineAndHelpAndVersionAnswer) {
    // Too few names, too many, and an unknown option beside the right number of names, so that the
    // option alone is what gets refused.
    const std::vector<std::vector<std::string>> wrong = {
        {}, {"a.nvpk"}, {"a.nvpk", "b.nvpk", "c.nvpk"}, {"--force", "a.nvpk", "b.nvpk"}, {"-", "a.nvpk", "b.nvpk"},
    };
    for (const auto& args : wrong) {
        const auto r = repack(args);
        // Status 2 is for wrong usage; a run that fails on its upload or its output ends with 1.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
    }
    for (const char* help : {"--help", "-h"}) {
        // One file name alone is wrong usage, so this shows that help is answered even when the
        // other arguments would not do.
        const auto r = repack({"a.nvpk", help});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.starts_with(usage)) << r.out;
        EXPECT_NE(r.out.find("norva-repack(1)"), std::string::npos);
    }
    const auto version = repack({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "norva-repack " NVPK_VERSION "\n");
}

// The manual page's DIAGNOSTICS hold the usage line and the start of every
// line the program writes of its own; the upload's are norva-store's.
TEST(RepackCli, ManualPageListsEveryLineOfItsOwn) {
    std::string page = readFile(fs::path(NVPK_TEST_DATA).parent_path().parent_path() / "docs" / "norva-repack.1");
    // The page writes a hyphen as a backslash and "-". Each turn takes one backslash away and adds
    // none, so the loop ends.
    for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
    // Entries that end in a blank or a colon are only the start of a line, which goes on with a
    // path or a system error. The two limits come from the constants, so changing one fails this
    // test until the page is changed too.
    const std::string lines[] = {
        usage.substr(0, usage.size() - 1),
        "output: report nests deeper than " + std::to_string(nvpk::maxReportDepth) + " levels",
        "output: report longer than " + std::to_string(nvpk::maxReportSize) + " bytes",
        "output: package extension must be .nvpk",
        "output: open ",
        "output: create an unnamed file in ",
        "output: write ",
        "output: write spool in ",
        "output: read spool in ",
        "output: link ",
        "output: write standard output: ",
        "output: fork: ",
        "inspect: out of memory",
        "output: out of memory",
    };
    // The search starts at this heading, so a line quoted only earlier in the page does not count.
    const std::size_t diagnostics = page.find(".SH DIAGNOSTICS");
    ASSERT_NE(diagnostics, std::string::npos);
    for (const std::string& line : lines) {
        EXPECT_NE(page.find(line, diagnostics), std::string::npos) << line;
    }
}

// A package whose report the writer refuses: its manifest nests deeper
// than the report may.
std::string tooDeepPackage() {
    // The manifest, its permission list, the permission and its constraints are 4 levels, and 9996
    // lists make 10000. The report wraps the manifest in one more object, which gives 10001, one
    // above the report's limit of 10000.
    const std::string deep = std::string(9996, '[') + std::string(9996, ']');
    const std::string manifest =
        R"({"format":"norvane.app/v1","app_id":"a","name":"n","version":"1","arch":"amd64","entrypoint":["/app/run"],)"
        R"("runtime":{"profile":"r"},"sandbox":{"profile":"s"},"permissions":[{"name":"d","constraints":{"v":)" +
        deep + "}}]}";
    nvpk::testkit::TarBuilder tar;
    tar.file("manifest.json", manifest).file("rootfs/app/run", "").end();
    const auto bytes = nvpk::testkit::gzip(tar.bytes());
    return {bytes.begin(), bytes.end()};
}

// Inspect sets the expected text for each upload, so no message is spelled out here. Repack must
// then print the same bytes on standard error, first with no output file and then with one already
// there.
TEST(RepackCli, EveryUploadFailureIsInspectsAndLeavesTheOutputAsItWas) {
    Scratch scratch("fails");
    writeFile(scratch / "deep.nvpk", tooDeepPackage());
    fs::create_directory(scratch / "folder.nvpk");
    // missing.nvpk and wrong.tgz are never created, which is why the listing checked below names
    // only the other two.
    std::vector<std::string> uploads = {(scratch / "missing.nvpk").string(), (scratch / "deep.nvpk").string(),
                                        (scratch / "folder.nvpk").string(), (scratch / "wrong.tgz").string()};
    for (const auto& entry : fs::directory_iterator(examples / "invalid")) {
        if (entry.path().extension() == ".nvpk") uploads.push_back(entry.path().string());
    }
    const std::string earlier = "an earlier package";
    for (const std::string& upload : uploads) {
        const auto inspected = testkit::runTool({"inspect", upload});
        // An upload that inspect accepts gives nothing to compare with, so the test stops here.
        ASSERT_EQ(inspected.status, 1) << upload;
        for (const bool existing : {false, true}) {
            const fs::path out = scratch / "out.nvpk";
            if (existing) writeFile(out, earlier);
            const auto r = repack({upload, out.string()});
            EXPECT_EQ(r.status, 1) << upload;
            EXPECT_EQ(r.err, inspected.err) << upload;
            EXPECT_EQ(r.out, "") << upload;
            if (existing) {
                EXPECT_EQ(readFile(out), earlier) << upload;
                fs::remove(out);
            }
            // Checked after the earlier package is removed, so a temporary file left by either run
            // would show up as an extra name.
            EXPECT_EQ(scratch.names(), (std::vector<std::string>{"deep.nvpk", "folder.nvpk"})) << upload;
        }
    }
}

TEST(RepackCli, OutputFailuresAreTheirOwnLinesAndLeaveNothing) {
    Scratch scratch("output");
    const std::string hello = (examples / "hello.nvpk").string();
    struct Case {
        std::string out;
        std::string line;
    };
    // A folder that already has the output's name makes only the last step, the naming, fail.
    fs::create_directory(scratch / "taken.nvpk");
    // With a missing folder the message names the folder and not the file, since the folder is
    // what the program opens.
    const std::vector<Case> cases = {
        {(scratch / "out.tar.gz").string(), "output: package extension must be .nvpk\n"},
        {(scratch / "gone" / "out.nvpk").string(),
         "output: open " + (scratch / "gone").string() + ": No such file or directory\n"},
        {(scratch / "taken.nvpk").string(), "output: link " + (scratch / "taken.nvpk").string() + ": Is a directory\n"},
    };
    for (const Case& c : cases) {
        // The upload is a good one, so a failure can only come from the output. Standard output is
        // not compared, because the report is written before the package is named.
        const auto r = repack({hello, c.out});
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(scratch.names(), std::vector<std::string>{"taken.nvpk"}) << c.out;
    }
    // The report is written before the package is named: when standard
    // output fails, or its reader is gone, no package is left either.
    ProcessOptions full;
    // Every write to /dev/full fails with "No space left on device".
    full.stdoutMode = ProcessOptions::Stdout::devFull;
    auto r = repack({hello, (scratch / "out.nvpk").string()}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "output: write standard output: No space left on device\n");
    ProcessOptions gone;
    gone.stdoutMode = ProcessOptions::Stdout::closedPipe;
    // A signal ignored at start stays ignored across exec. The run must still end by SIGPIPE, so
    // the program cannot simply keep the setting it was started with.
    gone.ignoreSigpipe = true;
    r = repack({hello, (scratch / "out.nvpk").string()}, gone);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"taken.nvpk"});
}

// The packages form a chain: hello.nvpk gives out.nvpk, that gives again.nvpk, and that is
// repacked onto itself. From the first output on, the bytes must no longer change.
TEST(RepackCli, ThePackageReportsAsTheUploadReplacesTheOutputAndRepacksToItself) {
    Scratch scratch("passes");
    const fs::path out = scratch / "out.nvpk";
    const fs::path again = scratch / "again.nvpk";
    writeFile(out, "an earlier package");
    const auto r = repack({(examples / "hello.nvpk").string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, readFile(examples / "hello.report.json"));
    // Inspecting the new package gives the upload's report byte for byte, so its manifest and its
    // file and byte counts came through unchanged.
    EXPECT_EQ(testkit::runTool({"inspect", out.string()}).out, r.out);
    const auto twice = repack({out.string(), again.string()});
    EXPECT_EQ(twice.out, r.out);
    EXPECT_EQ(readFile(again), readFile(out));
    // In place: the upload is read through the descriptor opened first.
    const auto inPlace = repack({again.string(), again.string()});
    EXPECT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_EQ(readFile(again), readFile(out));
    // A new file's mode under the umask, as norva-pack's.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The umask can only be read by setting it, hence the two calls above. With a mask of 022, for
    // example, the mode is 0644.
    EXPECT_EQ(fs::status(out).permissions(), static_cast<fs::perms>(0666 & ~mask));
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"again.nvpk", "out.nvpk"}));
}

// While the upload arrives through a FIFO, the child that reads it is
// confined and the parent, which only names the package, is not.
TEST(RepackCli, AConfinedChildReadsAndWrites) {
    if (!cli::confinementBuilt) GTEST_SKIP() << "built without the system call filter (NVPK_CONFINE off)";
    if (!testkit::kernelAcceptsFilters())
        GTEST_SKIP() << "the kernel, or the emulator (qemu-user), refuses seccomp filters here";
    Scratch scratch("confined");
    // With nothing written to the FIFO yet, the child waits in its read, which leaves time to look
    // at both processes.
    const fs::path fifo = scratch / "upload.nvpk";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Holding both ends lets the open return at once; the run must not hold one.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::vector<std::string> command = testkit::programCommand(NVPK_REPACK_BINARY);
    command.push_back(fifo.string());
    command.push_back((scratch / "out.nvpk").string());
    // Forked here because the process id is needed while the program is still running.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Keeps the report out of the test's own output.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        // The pointers lead into the strings of command, which outlive the call, and the list ends
        // with a null pointer as execvp requires. If exec fails, status 127 fails the exit check
        // at the end.
        std::vector<char*> argv;
        for (auto& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    pid_t child = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < deadline;) {
        // The main thread's id equals the process id, so this lists the children it forked. It is
        // empty until there is one.
        const std::string children =
            readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        if (!children.empty()) child = std::stoi(children);
        // Mode 2 means that a filter is installed and 0 that there is none. The child exists for a
        // moment before its filter does, so finding it is not enough to stop polling.
        if (child != 0 && testkit::statusLine(child, "Seccomp") == "Seccomp:\t2") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(child, 0) << "no child";
    EXPECT_EQ(testkit::statusLine(child, "Seccomp"), "Seccomp:\t2");
    EXPECT_EQ(testkit::statusLine(pid, "Seccomp"), "Seccomp:\t0");
    const std::string package = readFile(examples / "hello.nvpk");
    ASSERT_EQ(::write(writer, package.data(), package.size()), static_cast<ssize_t>(package.size()));
    ::close(writer);
    // The writer was close-on-exec, so closing it here removed the last write end. The child then
    // meets the end of the file and the run can finish.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(scratch / "out.nvpk"));
}

}  // namespace
