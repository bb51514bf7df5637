// The canonical form as norva-repack's library writes it: where a path
// goes in a header, the header's bytes as the tar reader reads them, the
// order of entries, the bytes of one fixed tree on every machine, and the
// repacker's invariants over every committed package.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "canonical_tar.hpp"
#include "gzip/member_stream.hpp"
#include "repacker.hpp"
#include "tar/header.hpp"
#include "tar/reader.hpp"
#include "testkit/fuzz_support.hpp"
#include "testkit/gzip_builder.hpp"
#include "testkit/repack_memory.hpp"
#include "testkit/sha256.hpp"
#include "testkit/tar_builder.hpp"
#include "walk/inspect.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nvpk::testkit;
using Header = TarHeaderBuilder;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(CanonicalTar, PathsGoWhereGnuTarPutsThemInUstarElseIntoAPaxPath) {
    const std::string a99 = repeat('a', 99);
    const struct {
        std::string path;
        std::string name, prefix;
        bool pax, binary;
    } cases[] = {
        {"rootfs/app", "rootfs/app", "", false, false},
        {repeat('n', 100), repeat('n', 100), "", false, false},
        {"x/" + a99, a99, "x", false, false},
        // The last "/" that leaves at most 155 bytes before it.
        {repeat('p', 150) + "/q/" + repeat('r', 60), repeat('r', 60), repeat('p', 150) + "/q", false, false},
        {repeat('p', 155) + "/" + repeat('r', 100), repeat('r', 100), repeat('p', 155), false, false},
        // A directory's own "/" is no place to split.
        {repeat('d', 120) + "/", repeat('d', 100), "", true, false},
        {"x/" + repeat('d', 99) + "/", repeat('d', 99) + "/", "x", false, false},
        // No split fits: nothing after the "/", too much after it, too much before it.
        {repeat('p', 156) + "/" + repeat('r', 10), repeat('p', 100), "", true, false},
        {"x/" + repeat('r', 101), "x/" + repeat('r', 98), "", true, false},
        {repeat('z', 101), repeat('z', 100), "", true, false},
        {"x/" + repeat('r', 101) + "\xff", "x/" + repeat('r', 98), "", true, true},
        {"\xff/" + a99, a99, "\xff", false, false},
    };
    for (const auto& c : cases) {
        const repack::NamePlacement placed = repack::placeName(c.path);
        EXPECT_EQ(placed.name, c.name) << c.path;
        EXPECT_EQ(placed.prefix, c.prefix) << c.path;
        EXPECT_EQ(placed.paxPath, c.pax) << c.path;
        EXPECT_EQ(placed.binaryPath, c.binary) << c.path;
    }
}

// Headers, their data and the end, as the repacker lays them out.
nvpk::testkit::Bytes archive(const std::vector<repack::CanonicalEntry>& entries) {
    std::string tar;
    for (const auto& entry : entries) {
        tar += repack::entryHeaders(entry);
        tar += std::string(entry.size, 'd') + std::string(repack::paddingAfter(entry.size), '\0');
    }
    tar += std::string(repack::endLength(tar.size()), '\0');
    return {tar.begin(), tar.end()};
}

TEST(CanonicalTar, HeadersAreOneUstarLayoutThatTheReaderReadsBack) {
    const std::string longPath = "rootfs/" + repeat('l', 300);
    const std::string binaryPath = "rootfs/" + repeat('b', 300) + "\xe9";
    const std::vector<repack::CanonicalEntry> entries = {
        {"manifest.json", false, 0644, 3},
        {"rootfs", true, 01777, 0},
        {longPath, false, 0, 600},
        {binaryPath, true, 0750, 0},
    };
    const auto tar = archive(entries);
    EXPECT_EQ(tar.size() % repack::recordSize, 0u);

    const auto block = std::span(tar).first<512>();
    const auto raw = nvpk::decodeTarHeader(block);
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_EQ(raw->layout, nvpk::TarLayout::ustar);
    const std::string fields(reinterpret_cast<const char*>(block.data()), 512);
    EXPECT_EQ(fields.substr(100, 48), std::string("0000644\0"
                                                  "0000000\0"
                                                  "0000000\0"
                                                  "00000000003\0"
                                                  "00000000000\0",
                                                  48));
    EXPECT_EQ(fields.substr(154, 2), std::string("\0 ", 2)) << "the checksum's six digits, a NUL and a blank";
    EXPECT_EQ(fields.substr(257, 88), std::string("ustar\0"
                                                  "00",
                                                  8) +
                                          std::string(64, '\0') +
                                          std::string("0000000\0"
                                                      "0000000\0",
                                                      16));

    nvpk::MemoryChunks chunks(tar, 700);
    nvpk::TarReader reader(chunks);
    for (const auto& entry : entries) {
        auto header = reader.next();
        ASSERT_TRUE(header) << header.error().message();
        EXPECT_EQ(header->name, std::string(entry.path) + (entry.directory ? "/" : ""));
        EXPECT_EQ(header->kind, entry.directory ? '5' : '0');
        EXPECT_EQ(header->mode, entry.permissions);
        EXPECT_EQ(static_cast<std::uint64_t>(header->size), entry.size);
    }
    const auto end = reader.next();
    ASSERT_FALSE(end);
    EXPECT_TRUE(end.error().is(nvpk::endOfInput)) << end.error().message();
}

const std::string manifest =
    R"({"format": "norvane.app/v1", "app_id": "a", "name": "n", "version": "1", "arch": "amd64",
  "entrypoint": ["/app/bin/run"], "runtime": {"profile": "r"}, "sandbox": {"profile": "s"}})";

// The package, repacked in memory; the outcome's text when it fails.
std::string repacked(const Bytes& package, Bytes& out) {
    nvpk::MemorySource source(package);
    MemorySpool spool;
    repack::Repacker repacker(spool);
    const auto inspection = nvpk::inspectSource(source, &repacker);
    if (!inspection) return inspection.error().message();
    MemorySink sink;
    if (auto written = repacker.write(sink); !written) return written.error().message();
    out = std::move(sink.bytes);
    return "ok";
}

std::vector<std::string> namesIn(const Bytes& package) {
    nvpk::MemorySource source(package);
    auto gzip = nvpk::GzipStream::open(source);
    nvpk::TarReader tar(**gzip);
    std::vector<std::string> names;
    for (auto header = tar.next(); header; header = tar.next()) names.push_back(header->name);
    return names;
}

TEST(CanonicalTar, ManifestFirstThenEveryPathInByteOrder) {
    TarBuilder tar;
    tar.header(Header("rootfs/", '5'))
        .file("rootfs/z\xc3\xa9", "")
        .file("rootfs/a/b", "")
        .header(Header("rootfs/a/", '5'))
        .file("rootfs/a-b", "")
        .file("rootfs/A", "")
        .file("manifest.json", manifest)
        .file("rootfs/app/bin/run", "")
        .end();
    Bytes out;
    ASSERT_EQ(repacked(gzip(tar.bytes()), out), "ok");
    // A directory sorts by its path without the "/", so before all it
    // holds, which need not follow at once ("-" sorts before "/").
    const std::vector<std::string> expected = {"manifest.json", "rootfs/",    "rootfs/A",           "rootfs/a/",
                                               "rootfs/a-b",    "rootfs/a/b", "rootfs/app/bin/run", "rootfs/z\xc3\xa9"};
    EXPECT_EQ(namesIn(out), expected);
}

// One tree's canonical bytes, pinned: they change only with the form or
// with the compressor (libdeflate, linked statically in the release
// build), and are the same on every processor the tests run on.
TEST(CanonicalTar, OneTreeGivesTheSameBytesOnEveryMachine) {
    std::mt19937 random(32);  // the standard fixes its sequence
    std::string noise(1536 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xff);
    TarBuilder tar;
    tar.file("manifest.json", manifest)
        .header(Header("rootfs/app/bin/", '5').mode(0750))
        .header(Header("rootfs/app/bin/run").mode(0755).size(10))
        .data("#!/bin/sh\n")
        .file("rootfs/app/noise", noise)
        .declaredFile("rootfs/app/holes", 70000)
        .file("rootfs/" + repeat('l', 200) + "/" + repeat('m', 200), "long")
        .end();
    Bytes out;
    ASSERT_EQ(repacked(gzip(tar.bytes()), out), "ok");
    EXPECT_EQ(sha256Hex({reinterpret_cast<const char*>(out.data()), out.size()}),
              "68098ce0d5f0bc9dbf883efacf437f691e6d7aee8ed7b91b358e14630e7cb072");
}

std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every committed package: the examples and the inspection fuzzers'
// corpora and regression inputs, those that pass and those that fail.
TEST(Repacker, EveryCommittedPackageHoldsTheRepackInvariants) {
    const fs::path root = fs::path(NVPK_TEST_DATA).parent_path().parent_path();
    std::vector<fs::path> folders = {root / "examples", root / "examples" / "invalid"};
    for (const char* target : {"inspect_fuzz", "inspect_diff_fuzz"}) {
        folders.push_back(root / "fuzz" / "corpus" / target);
        folders.push_back(fs::path(NVPK_TEST_DATA) / "regressions" / target);
    }
    std::size_t replayed = 0;
    for (const fs::path& folder : folders) {
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().extension() == ".expected" ||
                entry.path().filename() == "README.md" || entry.path().extension() == ".sh") {
                continue;
            }
            nvpk::fuzz::repackTarget(readFile(entry.path()));
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 700u);
}

}  // namespace
