// The command as a user runs it: arguments, streams, statuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testkit/gzip_builder.hpp"
#include "testkit/run_process.hpp"
#include "testkit/tar_builder.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::ProcessOptions;
using testkit::runTool;

// Compared with the whole of standard error, so the wording, the spacing and the final newline all
// count.
const std::string usage = "usage: norva-store inspect <package.nvpk>\n";
// Two steps up from the test data directory, so with the data in /r/tests/data the examples are in
// /r/examples. A trailing slash in NVPK_TEST_DATA would use up one of the two steps.
const fs::path examples = fs::path(NVPK_TEST_DATA).parent_path().parent_path() / "examples";

// A file that cannot be opened gives an empty string, so a missing expected report shows up as a
// failed comparison.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Cli, WrongUsagePrintsTheUsageLine) {
    // Both the count and the exact spelling matter: "Inspect" and "inspect " come with a path and
    // still fail. Status 2 is kept for wrong usage; a package that cannot be inspected gives 1.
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
    // "--help" in the path position is taken as a path, not an option. The last path does not
    // exist, yet the extension is what gets reported, and only the final one counts: ".nvpk.bak"
    // is refused.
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
    // The message shows the doubled slash collapsed and "nope/.." cancelled. The upper-case
    // extension passes the check, or the run would never get as far as opening.
    const auto r = runTool({"inspect", "/tmp//nope/../missing.NVPK"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "inspect: open /tmp/missing.NVPK: No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

TEST(Cli, RelativePathsUseTheWorkingDirectorySpelledByPwd) {
    const fs::path real = fs::temp_directory_path() / ("nvpk-cli-" + std::to_string(::getpid()));
    const fs::path link = real.string() + "-link";
    fs::create_directories(real / "a");
    // A link left by an earlier run with the same process id would make the creation below throw.
    // Removing it leaves its target alone.
    fs::remove(link);
    fs::create_directory_symlink(real, link);

    // PWD names the working directory through the link, so the link's spelling is kept. Neither
    // a/b nor a/p.nvpk exists yet: "b/.." has to cancel in the text of the path, and the open has
    // to fail.
    ProcessOptions viaLink{.cwd = link.string(), .environment = {"PWD=" + link.string()}};
    auto r = runTool({"inspect", "a/b/../p.nvpk"}, viaLink);
    EXPECT_EQ(r.err, "inspect: open " + link.string() + "/a/p.nvpk: No such file or directory\n");

    // PWD names a different directory from the working one, so it is passed over for the real
    // path. The comparison needs a temporary directory whose own path holds no symbolic link.
    ProcessOptions stale{.cwd = link.string(), .environment = {"PWD=/tmp"}};
    r = runTool({"inspect", "p.nvpk"}, stale);
    EXPECT_EQ(r.err, "inspect: open " + real.string() + "/p.nvpk: No such file or directory\n");

    ProcessOptions unset{.cwd = link.string(), .environment = {"HOME=/"}};
    r = runTool({"inspect", "p.nvpk"}, unset);
    EXPECT_EQ(r.err, "inspect: open " + real.string() + "/p.nvpk: No such file or directory\n");

    // Copied only now, because the first run above relies on this file being absent.
    fs::copy_file(examples / "hello.nvpk", real / "a" / "p.nvpk");
    r = runTool({"inspect", "a/p.nvpk"}, viaLink);
    EXPECT_EQ(r.status, 0) << r.err;

    fs::remove(link);
    fs::remove_all(real);
}

TEST(Cli, DirectoryFailsAtTheFirstRead) {
    // The name ends in .nvpk to pass the extension check. Linux lets a directory be opened for
    // reading and fails only the read, so the error comes from the gzip layer.
    const fs::path dir = fs::temp_directory_path() / ("nvpk-dir-" + std::to_string(::getpid()) + ".nvpk");
    fs::create_directories(dir);
    const auto r = runTool({"inspect", dir.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "inspect: open gzip: read " + dir.string() + ": Is a directory\n");
    fs::remove(dir);
}

// A package whose manifest holds `value` as its one constraint value.
fs::path constraintPackage(const std::string& name, const std::string& value) {
    // The value is spliced in as raw JSON, so callers must pass valid JSON text. The rest of the
    // manifest has to stay acceptable, or runs would fail before the report is written.
    std::string manifest = R"({"format":"norvane.app/v1","app_id":"a","name":"n","version":"1","arch":"amd64",)"
                           R"("entrypoint":["/app/run"],"runtime":{"profile":"r"},"sandbox":{"profile":"s"},)"
                           R"("permissions":[{"name":"deep","constraints":{"v":)";
    // Closes, in order, the constraints, the permission, the permissions array and the manifest.
    manifest += value + "}}]}";
    nvpk::testkit::TarBuilder tar;
    tar.file("manifest.json", manifest).file("rootfs/app/run", "").end();
    const auto bytes = nvpk::testkit::gzip(tar.bytes());
    const fs::path path = fs::temp_directory_path() / ("nvpk-" + name + "-" + std::to_string(::getpid()) + ".nvpk");
    // The temporary stream closes at the end of this statement, so the package is complete on disk
    // before its path is returned. Removing it is left to the caller.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Depth 2 gives "[[]]". Depth 0 gives an empty string, which is not a JSON value.
std::string nestedLists(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A package whose manifest nests a constraint value so that `levels`
// arrays and objects are open at once, the manifest's own object counted.
fs::path deepPackage(int levels) {
    // manifest{ permissions[ {constraints{ "v": [[...]] }} ] }: four levels
    // before the first array of the value.
    return constraintPackage("deep-" + std::to_string(levels), nestedLists(static_cast<std::size_t>(levels - 4)));
}

TEST(Cli, ReportDeeperThanTheWriterAllowsIsAnOutputFailure) {
    // 9996 arrays inside the manifest's four levels. The report adds one level of its own, so
    // 10000 in the manifest is one too many and 9999 just fits.
    const fs::path deepest = deepPackage(10000);
    auto r = runTool({"inspect", deepest.string()});
    EXPECT_EQ(r.status, 1);
    // The failure must come before the first byte is written, so no partial report gets out.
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
    // One outer array around lists 9989 deep puts 9994 levels in the manifest. That stays under
    // the depth limit, so only the length limit can stop this report.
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
    // Having no standard output at all counts as success, unlike a write that fails on an open
    // one, as in the next test.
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
    // An ignored SIGPIPE stays ignored across exec, and the write would then merely return EPIPE.
    // Ending by the signal therefore shows that the tool does not depend on the disposition it
    // inherits.
    pipe.ignoreSigpipe = true;
    const auto r = runTool({"inspect", (examples / "hello.nvpk").string()}, pipe);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
}

}  // namespace
