// The compressor's choice, measured: a tar stream compressed by zlib at
// level 6 in one gzip member (gzip -6's form) and by norva-repack's own
// gzip layer (libdeflate at level 6, members of 1 MiB), each on one core.
// Prints, for each, the CPU time, the speed in MiB/s of input and the
// size.
//
//   deflate_compare FILE.tar [rounds]
#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gzip_members.hpp"

namespace {

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::size_t zlibMember(const std::vector<std::uint8_t>& in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(1 << 20);
    std::size_t total = 0;
    z.next_in = const_cast<std::uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = deflate(&z, Z_FINISH);
        total += out.size() - z.avail_out;
    }
    deflateEnd(&z);
    return total;
}

class Counter final : public repack::ByteSink {
public:
    nvpk::Status write(std::span<const std::uint8_t> bytes) override {
        total += bytes.size();
        return {};
    }
    std::size_t total = 0;
};

std::size_t libdeflateMembers(const std::vector<std::uint8_t>& in) {
    Counter counter;
    repack::GzipMembers members(counter);
    (void)members.append(in);
    (void)members.finish();
    return counter.total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: deflate_compare FILE.tar [rounds]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> in{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    const double mib = static_cast<double>(in.size()) / (1 << 20) * rounds;
    struct Compressor {
        const char* name;
        std::size_t (*compress)(const std::vector<std::uint8_t>&);
    };
    for (const auto& [name, compress] : {Compressor{"zlib -6, one member", zlibMember},
                                         Compressor{"libdeflate 6, 1 MiB members", libdeflateMembers}}) {
        const double start = cpuSeconds();
        std::size_t size = 0;
        for (int i = 0; i < rounds; ++i) size = compress(in);
        const double spent = cpuSeconds() - start;
        std::printf("%-28s %8.2f s CPU %8.1f MiB/s %12zu bytes (%.2f%%)\n", name, spent, mib / spent, size,
                    100.0 * static_cast<double>(size) / static_cast<double>(in.size()));
    }
    return 0;
}
