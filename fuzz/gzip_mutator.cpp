// A mutator for package inputs. Raw byte mutations almost never survive
// the deflate layer, so most of the time the package is decompressed, its
// tar stream mutated, and the result compressed again, as one member or
// split into two at a place the seed chooses. The rest of the time (a
// share a target may set with NVPK_RAW_MUTATION_PERCENT) the compressed
// bytes themselves are mutated, to reach the gzip layer's own failures.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

using Bytes = std::vector<std::uint8_t>;

#ifndef NVPK_RAW_MUTATION_PERCENT
#define NVPK_RAW_MUTATION_PERCENT 20
#endif

// Decompressed data beyond this is not worth mutating.
constexpr std::size_t maxPlain = std::size_t{1} << 20;

// Every gzip member's data, concatenated; nothing when the input is not a
// clean series of members.
bool gunzip(std::span<const std::uint8_t> in, Bytes& out) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    std::uint8_t chunk[16384];
    bool ok = !in.empty();
    while (ok && z.avail_in > 0) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (out.size() > maxPlain) ok = false;
        if (rc == Z_STREAM_END) {
            if (z.avail_in > 0) inflateReset(&z);
        } else if (rc != Z_OK) {
            ok = false;
        }
    }
    inflateEnd(&z);
    return ok;
}

bool gzipMember(std::span<const std::uint8_t> data, int level, Bytes& out) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    const std::size_t start = out.size();
    out.resize(start + deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data() + start;
    z.avail_out = static_cast<uInt>(out.size() - start);
    const int rc = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
    std::minstd_rand random(seed);
    Bytes plain;
    if (random() % 100 < NVPK_RAW_MUTATION_PERCENT || !gunzip({data, size}, plain)) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }

    const std::size_t room = std::min(maxPlain, std::max<std::size_t>(plain.size() * 2, 4096));
    const std::size_t used = plain.size();
    plain.resize(room);
    plain.resize(LLVMFuzzerMutate(plain.data(), used, room));

    const int level = static_cast<int>(random() % 10);
    Bytes package;
    bool ok = true;
    if (random() % 4 == 0 && plain.size() > 1) {
        const std::size_t cut = random() % plain.size();
        ok = gzipMember(std::span(plain).first(cut), level, package) &&
             gzipMember(std::span(plain).subspan(cut), level, package);
    } else {
        ok = gzipMember(plain, level, package);
    }
    if (!ok || package.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, package.data(), package.size());
    return package.size();
}
