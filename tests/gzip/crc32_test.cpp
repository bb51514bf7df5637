// CRC-32 against zlib's, by each of its ways that this processor can run
// (the tables, and the processor family's own: folding on x86-64, the CRC32
// instructions on 64-bit ARM): every length around the folding thresholds
// at every alignment, data fed in pieces, and any starting value.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "gzip/crc32.hpp"
#include "gzip/crc32_paths.hpp"

namespace nvpk {
namespace {

struct Path {
    std::string name;
    crc32_paths::Update update;
};

// The ways this processor runs.
std::vector<Path> paths() {
    std::vector<Path> runnable = {{"crc32Update", crc32Update}, {"tables", crc32_paths::byTables}};
    for (const crc32_paths::Path& path : crc32_paths::processorPaths()) {
        if (path.available()) runnable.push_back({std::string(path.name), path.update});
    }
    return runnable;
}

std::uint32_t zlibCrc(std::uint32_t crc, std::span<const std::uint8_t> data) {
    return static_cast<std::uint32_t>(::crc32_z(crc, data.data(), data.size()));
}

std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

TEST(Crc32, EveryShortLengthAndAlignment) {
    const auto data = randomBytes(1200, 1);
    for (const Path& path : paths()) {
        for (std::size_t offset = 0; offset < 16; ++offset)
            for (std::size_t n = 0; n + offset <= 1100; ++n) {
                const auto piece = std::span(data).subspan(offset, n);
                ASSERT_EQ(path.update(0, piece), zlibCrc(0, piece)) << path.name << " " << offset << " " << n;
            }
    }
}

TEST(Crc32, ContinuesAcrossPiecesFromAnyValue) {
    const auto data = randomBytes(3 << 20, 2);
    std::mt19937_64 rng(3);
    for (const Path& path : paths()) {
        for (int round = 0; round < 10; ++round) {
            const auto start = static_cast<std::uint32_t>(rng());
            std::uint32_t ours = start;
            for (std::size_t at = 0; at < data.size();) {
                const std::size_t n = std::min<std::size_t>(data.size() - at, rng() % (round < 5 ? 5000 : 400000));
                ours = path.update(ours, std::span(data).subspan(at, n));
                at += n;
            }
            ASSERT_EQ(ours, zlibCrc(start, data)) << path.name << " " << round;
        }
    }
}

}  // namespace
}  // namespace nvpk
