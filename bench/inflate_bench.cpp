// Decodes gzip files held in memory through the gzip stream with our deflate
// engine and with zlib's, side by side: the engines' speed without the cost
// of reading the file. First it times CRC-32, ours and zlib's.
//
//   inflate_bench [--runs=N] [--fast-only] [--loop=portable|bmi2] FILE...
//
// --fast-only skips the CRC timing and zlib, for profiling our engine;
// --loop times our engine with that hot loop rather than the fastest.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "base/source.hpp"
#include "gzip/crc32.hpp"
#include "gzip/crc32_paths.hpp"
#include "gzip/inflate.hpp"
#include "gzip/member_stream.hpp"
#include "testkit/zlib_inflate.hpp"

namespace {

// Drains the stream; returns the decompressed size, or -1 on a failure.
long long drain(std::span<const std::uint8_t> file, std::unique_ptr<nvpk::InflateEngine> engine) {
    nvpk::MemorySource source(file);
    auto stream = nvpk::GzipStream::open(source, std::move(engine));
    if (!stream) return -1;
    long long total = 0;
    for (;;) {
        const auto chunk = (*stream)->next();
        if (!chunk) return chunk.error().is(nvpk::endOfInput) ? total : -1;
        total += static_cast<long long>(chunk->size());
        (*stream)->consume(chunk->size());
    }
}

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The best of `runs` in processor time, which a busy machine disturbs less
// than elapsed time.
template <class F>
double bestSeconds(int runs, F&& f) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const double start = cpuSeconds();
        f();
        best = std::min(best, cpuSeconds() - start);
    }
    return best;
}

// CRC-32 over `total` bytes in pieces of `piece` bytes, by each of our ways
// that this processor runs and by zlib's: 256 KiB pieces stay in cache, as
// the gzip stream's output does when its CRC is taken.
void timeCrc(int runs, std::size_t piece, std::size_t total) {
    namespace crc32_paths = nvpk::crc32_paths;
    static constexpr crc32_paths::Update zlibCrc = [](std::uint32_t crc, std::span<const std::uint8_t> d) noexcept {
        return static_cast<std::uint32_t>(::crc32_z(crc, d.data(), d.size()));
    };
    struct Way {
        std::string_view name;
        crc32_paths::Update update;
    };
    std::vector<Way> ways = {{"crc32Update", nvpk::crc32Update}, {"tables", crc32_paths::byTables}};
    for (const crc32_paths::Path& path : crc32_paths::processorPaths()) {
        if (path.available()) ways.push_back({path.name, path.update});
    }
    ways.push_back({"zlib", zlibCrc});
    std::vector<std::uint8_t> data(piece);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    std::printf("crc32, %zu KiB pieces:", piece >> 10);
    for (const auto& way : ways) {
        std::uint32_t crc = 0;
        const double s = bestSeconds(runs, [&] {
            for (std::size_t done = 0; done < total; done += piece) crc = way.update(crc, data);
        });
        std::printf(" %.*s %.1f GB/s", static_cast<int>(way.name.size()), way.name.data(), static_cast<double>(total) / s / 1e9);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    bool fastOnly = false;
    std::optional<nvpk::FastLoopPath> loop;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--fast-only") {
            fastOnly = true;
        } else if (arg == "--loop=portable" || arg == "--loop=bmi2") {
            loop = arg == "--loop=bmi2" ? nvpk::FastLoopPath::bmi2 : nvpk::FastLoopPath::portable;
            if (!nvpk::makeFastInflateEngine(*loop)) {
                std::fprintf(stderr, "this processor cannot run %s\n", argv[i]);
                return 2;
            }
        } else if (arg.starts_with("--runs=")) {
            runs = std::max(1, std::atoi(argv[i] + 7));
        } else {
            paths.emplace_back(arg);
        }
    }
    if (!fastOnly) {
        timeCrc(runs, 256 << 10, 1 << 30);
        timeCrc(runs, 256 << 20, 1 << 30);
    }
    std::printf("%-28s %12s %12s %12s %8s\n", "file", "output MB", "fast cpu s", "zlib cpu s", "ratio");
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        std::vector<std::uint8_t> file(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
        long long size[2] = {0, 0};
        const double best[2] = {
            bestSeconds(runs,
                        [&] {
                            size[0] = drain(file, loop ? nvpk::makeFastInflateEngine(*loop) : nvpk::makeFastInflateEngine());
                        }),
            fastOnly ? 0.0 : bestSeconds(runs, [&] { size[1] = drain(file, nvpk::makeZlibInflateEngine()); }),
        };
        if ((!fastOnly && size[0] != size[1]) || size[0] < 0) {
            std::fprintf(stderr, "%s: the engines disagree (%lld and %lld bytes)\n", path.c_str(), size[0], size[1]);
            return 1;
        }
        const std::string name = path.substr(path.find_last_of('/') + 1);
        std::printf("%-28s %12.1f %12.3f %12.3f %8.2f\n", name.c_str(), static_cast<double>(size[0]) / 1e6, best[0],
                    best[1], best[0] / best[1]);
    }
    return 0;
}
