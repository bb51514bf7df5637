// Whole packages built to hurt: every cut and byte change of a good
// package, a decompression bomb, a tower of directories at both limits,
// names as long as metadata may be, a manifest at the depth limit and long
// chains of metadata headers. Each ends in exactly the outcome the rules
// give, in process and through the binary.
//
// Set NVPK_KEEP_PACKAGES to a directory to keep the packages that run
// through the binary there, for measuring the tool on them.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/limits.hpp"
#include "json/reader.hpp"
#include "tar/reader.hpp"
#include "testkit/fuzz_support.hpp"
#include "testkit/gzip_builder.hpp"
#include "testkit/run_process.hpp"
#include "testkit/tar_builder.hpp"
#include "walk/inspect.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nvpk::testkit;
using Header = TarHeaderBuilder;

std::string manifestWith(std::string_view permissions) {
    return R"({"format": "norvane.app/v1", "app_id": "org.example.app", "name": "App <&>", "version": "1.0",
  "arch": "arm64", "entrypoint": ["/app/bin/run", "--x"], "runtime": {"profile": "base"},
  "sandbox": {"profile": "strict"}, "permissions": )" +
           std::string(permissions) + "}";
}

const std::string goodManifest =
    manifestWith(R"([{"name": "net", "constraints": {"port": 443, "hosts": ["a", "b"], "r": 0.5}}, null])");

// manifest.json and the app's tree; the entrypoint exists.
TarBuilder appTree(const std::string& manifest = goodManifest) { return appTar(manifest, "#!/bin/sh\nexec true\n"); }

// Several entries in every header form the walk meets: ustar, a pax name,
// a GNU long name, an old-style header, and data across block boundaries.
Bytes multiEntryTar() {
    TarBuilder tar = appTree();
    tar.pax('x', paxRecord("path", "rootfs/app/share/" + std::string(110, 'p')))
        .file("ignored", std::string(700, 'd'))
        .longName('L', "rootfs/app/share/" + std::string(120, 'g'))
        .file("ignored", "gnu", Header::Layout::gnu)
        .header(Header("rootfs/app/old", '\0', Header::Layout::old).size(3))
        .data("old")
        .end();
    return tar.bytes();
}

// The archive in two gzip members, split inside a block.
Bytes multiEntryPackage() {
    const Bytes tar = multiEntryTar();
    const std::size_t cut = 1300;
    return concat({gzip(prefix(tar, cut)), gzip(std::span(tar).subspan(cut))});
}

// The outcome as the command would print it: the report on standard
// output, or the one line on standard error.
struct Printed {
    int status;
    std::string out;
    std::string err;
};

Printed expectedPrint(const Bytes& package) {
    nvpk::MemorySource source(package);
    const auto inspection = nvpk::inspectSource(source);
    if (!inspection) return {1, "", "inspect: " + inspection.error().message() + "\n"};
    const auto report = nvpk::fuzz::reportText(*inspection);
    if (!report) return {1, "", "output: " + report.error().message() + "\n"};
    return {0, *report, ""};
}

std::string outcome(const Bytes& package) {
    nvpk::MemorySource source(package);
    const auto inspection = nvpk::inspectSource(source);
    return inspection ? "ok" : inspection.error().message();
}

// Package files for the binary: in a fresh temporary directory, or kept in
// NVPK_KEEP_PACKAGES.
class PackageFiles {
public:
    PackageFiles() {
        if (const char* keep = std::getenv("NVPK_KEEP_PACKAGES"); keep != nullptr && *keep != '\0') {
            dir_ = keep;
            keep_ = true;
        } else {
            dir_ = fs::temp_directory_path() / ("nvpk-hostile-" + std::to_string(::getpid()));
        }
        fs::create_directories(dir_);
    }
    ~PackageFiles() {
        if (!keep_) fs::remove_all(dir_);
    }
    PackageFiles(const PackageFiles&) = delete;
    PackageFiles& operator=(const PackageFiles&) = delete;

    std::string write(const std::string& name, const Bytes& package) const {
        const fs::path path = dir_ / (name + ".nvpk");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(package.data()),
                                                    static_cast<std::streamsize>(package.size()));
        return path.string();
    }

private:
    fs::path dir_;
    bool keep_ = false;
};

// Runs the binary on the package and holds it to the in-process outcome.
void expectBinaryPrints(const PackageFiles& files, const std::string& name, const Bytes& package,
                        const Printed& expected) {
    const auto r = testkit::runTool({"inspect", files.write(name, package)});
    EXPECT_EQ(r.signal, 0) << name;
    EXPECT_EQ(r.status, expected.status) << name;
    EXPECT_EQ(r.out, expected.out) << name;
    EXPECT_EQ(r.err, expected.err) << name;
    if (r.status == 1) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name << ": " << r.err;
    }
}

// Deflates `head`, `zeros` zero bytes and `tail` as one gzip member without
// ever holding the zeros.
Bytes gzipWithZeros(std::span<const std::uint8_t> head, std::size_t zeros, std::span<const std::uint8_t> tail) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out;
    std::vector<std::uint8_t> chunk(1 << 16), zero(1 << 20, 0);
    auto feed = [&](std::span<const std::uint8_t> in, int flush) {
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, flush);
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    for (std::size_t left = zeros; left > 0;) {
        const std::size_t n = std::min(left, zero.size());
        feed(std::span(zero).first(n), Z_NO_FLUSH);
        left -= n;
    }
    feed(tail, Z_FINISH);
    deflateEnd(&z);
    return out;
}

TEST(Hostile, EveryCutAndByteChangeEndsInOneOutcome) {
    const Bytes package = multiEntryPackage();
    ASSERT_EQ(outcome(package), "ok");

    // In process, through the fuzzer's own checks: a failure is one clean
    // message, a success a report that reads back.
    for (std::size_t n = 0; n < package.size(); ++n) nvpk::fuzz::inspectTarget(prefix(package, n));
    for (std::size_t i = 0; i < package.size(); ++i) {
        for (const std::uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
            Bytes changed = package;
            changed[i] ^= flip;
            nvpk::fuzz::inspectTarget(changed);
        }
    }
    // The same for the tar stream, compressed again, so that the changes
    // reach the entry rules and the manifest; runs of zeros are sampled.
    const Bytes plain = multiEntryTar();
    for (std::size_t i = 0; i < plain.size(); i += plain[i] == 0 ? 7 : 1) {
        Bytes changed = plain;
        changed[i] ^= 0xFF;
        nvpk::fuzz::inspectTarget(gzip(changed, 1));
    }
}

TEST(Hostile, BinaryPrintsOneOutcomeForDamagedPackages) {
    const Bytes package = multiEntryPackage();
    PackageFiles files;
    for (std::size_t n = 0; n <= package.size(); n += 41) {
        const Bytes cut = prefix(package, n);
        expectBinaryPrints(files, "cut", cut, expectedPrint(cut));
    }
    for (std::size_t i = 3; i < package.size(); i += 53) {
        Bytes changed = package;
        changed[i] ^= 0x5A;
        expectBinaryPrints(files, "changed", changed, expectedPrint(changed));
    }
}

TEST(Hostile, DecompressionBombWithinTheFileLimitIsWalkedThrough) {
    const std::int64_t bombSize = static_cast<std::int64_t>(nvpk::maxFileSize);
    TarBuilder head = appTree();
    head.header(Header("rootfs/app/zeros").size(bombSize));
    const Bytes tail = TarBuilder().end().bytes();
    const Bytes bomb = gzipWithZeros(head.bytes(), nvpk::maxFileSize, tail);

    nvpk::MemorySource source(bomb);
    const auto r = nvpk::inspectSource(source);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Files, 6);
    EXPECT_EQ(r->Bytes, bombSize + static_cast<std::int64_t>(goodManifest.size() + 20));

    // One byte more is refused from the header, before any data is read.
    TarBuilder over = appTree();
    over.header(Header("rootfs/app/zeros").size(bombSize + 1));
    EXPECT_EQ(outcome(gzipWithZeros(over.bytes(), nvpk::maxFileSize + 1, tail)), R"(file too large: "rootfs/app/zeros")");

    PackageFiles files;
    expectBinaryPrints(files, "bomb", bomb, expectedPrint(bomb));
}

// rootfs/t/t/.../0, .../1, ...: names near the longest allowed, carried by
// pax records, sparse files declaring sizes that bring the total to
// `total` and storing none.
TarBuilder tower(std::size_t floors, std::int64_t total) {
    TarBuilder tar = appTree();
    const std::int64_t base = static_cast<std::int64_t>(goodManifest.size() + 20);
    const std::int64_t each = (total - base) / static_cast<std::int64_t>(floors);
    // Every path close to the longest allowed: the set of paths at its largest.
    std::string deep = "rootfs/";
    while (deep.size() < static_cast<std::size_t>(nvpk::maxPathLength) - 8) deep += "t/";
    for (std::size_t i = 0; i < floors; ++i) {
        const std::int64_t size = i + 1 < floors ? each : total - base - each * static_cast<std::int64_t>(floors - 1);
        tar.declaredFile(deep + std::to_string(i), size);
    }
    return tar;
}

TEST(Hostile, TowerOfFilesAtBothLimits) {
    constexpr std::int64_t limit = nvpk::maxExpandedSize;
    constexpr std::size_t floors = nvpk::maxEntries - 5;  // after the app's five entries

    TarBuilder atLimits = tower(floors, limit);
    const Bytes package = gzip(TarBuilder(atLimits).end().bytes(), 1);
    nvpk::MemorySource source(package);
    const auto r = nvpk::inspectSource(source);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Files, nvpk::maxEntries);
    EXPECT_EQ(r->Bytes, limit);

    // The entry count is tested before the total.
    TarBuilder oneMore = atLimits;
    oneMore.declaredFile("rootfs/x", 1).end();
    EXPECT_EQ(outcome(gzip(oneMore.bytes(), 1)), "too many archive entries: limit 4096");
    EXPECT_EQ(outcome(gzip(tower(floors, limit + 1).end().bytes(), 1)), "package expands beyond limit 1073741824");

    PackageFiles files;
    expectBinaryPrints(files, "tower", package, expectedPrint(package));
}

TEST(Hostile, PaxHeaderAtTheMetadataLimitAndOneByteOver) {
    constexpr std::size_t limit = nvpk::maxMetadataSize;
    const auto longest = static_cast<std::size_t>(nvpk::maxPathLength);
    std::string name = "rootfs/app";
    while (name.size() < longest) name += "/" + std::string(std::min<std::size_t>(200, longest - name.size() - 1), 'n');
    ASSERT_EQ(name.size(), longest);
    // A comment fills the header's data to the limit exactly.
    const std::string path = paxRecord("path", name);
    const std::string filler = paxRecord("comment", std::string(limit - path.size() - 17, 'c'));
    ASSERT_EQ(path.size() + filler.size(), limit);

    TarBuilder atLimit = appTree();
    atLimit.pax('x', filler + path).file("short", "x").end();
    const Bytes package = gzip(atLimit.bytes());
    nvpk::MemorySource source(package);
    const auto r = nvpk::inspectSource(source);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Files, 6);

    TarBuilder over = appTree();
    over.pax('x', filler + path + "\n").file("short", "x").end();
    const Bytes overPackage = gzip(over.bytes());
    nvpk::MemorySource overSource(overPackage);
    const auto refused = nvpk::inspectSource(overSource);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(nvpk::tarTooLong)) << refused.error().message();
    EXPECT_TRUE(refused.error().message().starts_with("read archive: ")) << refused.error().message();

    PackageFiles files;
    expectBinaryPrints(files, "pax-header", package, expectedPrint(package));
}

// A manifest whose deepest constraint reaches `depth` open arrays and
// objects, the manifest object counted: it, "permissions", the permission
// and "constraints" are the first four.
std::string manifestNested(std::size_t depth) {
    const std::size_t arrays = depth - 4;
    return manifestWith(R"([{"name": "deep", "constraints": {"d": )" + std::string(arrays, '[') +
                        std::string(arrays, ']') + "}}]");
}

TEST(Hostile, ManifestNestedToTheReaderLimitAndBeyond) {
    constexpr std::size_t limit = nvpk::maxJsonDepth;
    const auto package = [](std::size_t depth) { return gzip(appTree(manifestNested(depth)).end().bytes()); };
    PackageFiles files;

    // A report of about 200 MB of indentation: the binary's copy of it is
    // discarded, since only its status is in question here.
    const Bytes within = package(limit - 1);
    EXPECT_EQ(expectedPrint(within).status, 0);
    testkit::ProcessOptions discard;
    discard.stdoutMode = testkit::ProcessOptions::Stdout::closed;
    const auto r = testkit::runTool({"inspect", files.write("nested-within", within)}, discard);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The manifest passes; its report, one level deeper, cannot be written.
    const Bytes atLimit = package(limit);
    const Printed refused = expectedPrint(atLimit);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.starts_with("output: ")) << refused.err;
    expectBinaryPrints(files, "nested-at-limit", atLimit, refused);

    const Bytes beyond = package(limit + 1);
    const Printed failed = expectedPrint(beyond);
    EXPECT_TRUE(failed.err.starts_with("inspect: decode manifest: syntax error")) << failed.err;
    expectBinaryPrints(files, "nested-beyond", beyond, failed);
}

// A chain of metadata headers before one entry is refused at its second
// link: readers differ on which link counts.
TEST(Hostile, ChainsOfMetadataHeadersAreRefusedAtTheSecond) {
    constexpr int chain = 20000;
    TarBuilder pax;
    pax.file("manifest.json", goodManifest);
    for (int i = 0; i < chain; ++i) pax.pax('x', paxRecord("path", "../wrong/" + std::to_string(i)));
    pax.pax('x', paxRecord("path", "rootfs/app/bin/run")).file("placeholder", "").end();

    TarBuilder gnu;
    gnu.file("manifest.json", goodManifest);
    for (int i = 0; i < chain; ++i) gnu.longName('L', "../wrong/" + std::to_string(i));
    gnu.longName('L', "rootfs/app/bin/run").file("placeholder", "").end();

    PackageFiles files;
    for (const auto& [name, tar, message] :
         {std::tuple{"pax-chain", &pax, "read archive: invalid tar header: two pax headers before one entry"},
          std::tuple{"gnu-chain", &gnu, "read archive: invalid tar header: two GNU long names before one entry"}}) {
        const Bytes package = gzip(tar->bytes(), 1);
        EXPECT_EQ(outcome(package), message) << name;
        expectBinaryPrints(files, name, package, expectedPrint(package));
    }
}

}  // namespace
