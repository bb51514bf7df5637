#include "gzip/crc32.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "gzip/crc32_paths.hpp"

namespace nvpk {
namespace crc32_paths {
namespace {

// CRC-32 in its reflected form: the first bit of the data is the lowest bit
// of a byte, and the generator x^32 + x^26 + ... + 1 reads 0xEDB88320.
constexpr std::uint32_t reflectedPolynomial = 0xEDB88320u;

// Slicing by 8: table[k][b] is the register after byte b and k zero bytes,
// so eight bytes go in with eight independent lookups.
constexpr auto sliceTables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b;
        for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ reflectedPolynomial : c >> 1;
        t[0][b] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xff];
    return t;
}();

std::uint32_t loadLittleEndian32(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// `state` is the CRC register: the running CRC with its bits inverted.
std::uint32_t registerByTables(std::uint32_t state, const std::uint8_t* p, std::size_t n) noexcept {
    const auto& t = sliceTables;
    for (; n >= 8; n -= 8, p += 8) {
        const std::uint32_t lo = loadLittleEndian32(p) ^ state;
        const std::uint32_t hi = loadLittleEndian32(p + 4);
        state = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
                t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff] ^ t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n, ++p) state = (state >> 8) ^ t[0][(state ^ *p) & 0xff];
    return state;
}

}  // namespace

std::uint32_t byTables(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept {
    return ~registerByTables(~crc, data.data(), data.size());
}

}  // namespace crc32_paths

namespace {

// The fastest way this processor runs, chosen once.
crc32_paths::Update chooseUpdate() noexcept {
    for (const crc32_paths::Path& path : crc32_paths::processorPaths()) {
        if (path.available()) return path.update;
    }
    return crc32_paths::byTables;
}

}  // namespace

std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept {
    static const crc32_paths::Update chosen = chooseUpdate();
    return chosen(crc, data);
}

}  // namespace nvpk
