// CRC-32 on x86-64 by carry-less multiplication (PCLMULQDQ), on 128-bit
// vectors and, where VPCLMULQDQ and AVX2 are present, on 256-bit ones.
#include <immintrin.h>

#include <cstddef>

#include "gzip/crc32_paths.hpp"

namespace nvpk::crc32_paths {
namespace {

constexpr std::uint32_t polynomial = 0x04C11DB7u;  // the CRC-32 generator, highest power first

// The tables on the register (the running CRC with its bits inverted), for
// the bytes the folding leaves.
std::uint32_t registerByTables(std::uint32_t state, const std::uint8_t* p, std::size_t n) noexcept {
    return ~byTables(~state, {p, n});
}

// x^e mod P, highest power first.
constexpr std::uint32_t xPowerMod(unsigned e) {
    std::uint32_t r = 1;
    for (unsigned i = 0; i < e; ++i) r = (r & 0x80000000u) ? (r << 1) ^ polynomial : r << 1;
    return r;
}

// The constants that carry a 128-bit remainder R = H·x^64 + L forward by n
// bits: R·x^n ≡ H·(x^(n+64) mod P) + L·(x^n mod P). In the reflected domain
// H is the low half. A product of reflected operands comes out shifted by
// the operands' widths; with 33-bit constants, x^(n+32) and x^(n-32) in
// place of x^(n+64) and x^n put it back on the remainder's bit positions.
constexpr long long reflected33(std::uint32_t v) {
    std::uint64_t r = 0;
    for (int i = 0; i < 32; ++i, v >>= 1) r = (r << 1) | (v & 1);
    return static_cast<long long>(r << 1);
}
constexpr long long foldHigh(unsigned n) { return reflected33(xPowerMod(n + 32)); }
constexpr long long foldLow(unsigned n) { return reflected33(xPowerMod(n - 32)); }

#define NVPK_FOLD [[gnu::target("pclmul,sse4.1")]]
#define NVPK_FOLD_WIDE [[gnu::target("vpclmulqdq,pclmul,avx2")]]

// x·x^n onto `next`, with k holding the constants for n.
NVPK_FOLD inline __m128i fold(__m128i x, __m128i k, __m128i next) noexcept {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}
NVPK_FOLD inline __m128i load(const std::uint8_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
NVPK_FOLD_WIDE inline __m256i fold(__m256i x, __m256i k, __m256i next) noexcept {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), next);
}
NVPK_FOLD_WIDE inline __m256i load256(const std::uint8_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Folds the remaining 16-byte blocks into r, then finishes with the
// tables: r is the register's effect as 16 bytes of data behind a zero
// register.
NVPK_FOLD std::uint32_t finishFolding(__m128i r, const std::uint8_t* p, std::size_t n) noexcept {
    const __m128i by128 = _mm_set_epi64x(foldLow(128), foldHigh(128));
    for (; n >= 16; n -= 16, p += 16) r = fold(r, by128, load(p));
    alignas(16) std::uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), r);
    return registerByTables(registerByTables(0, rest, 16), p, n);
}

// Four 128-bit lanes fold forward 512 bits at a time, then onto one
// another. n >= 64.
NVPK_FOLD std::uint32_t registerByFolding(std::uint32_t state, const std::uint8_t* p, std::size_t n) noexcept {
    const __m128i by512 = _mm_set_epi64x(foldLow(512), foldHigh(512));
    const __m128i by128 = _mm_set_epi64x(foldLow(128), foldHigh(128));
    // The register enters as the first 32 bits of the data.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    for (p += 64, n -= 64; n >= 64; n -= 64, p += 64) {
        x0 = fold(x0, by512, load(p));
        x1 = fold(x1, by512, load(p + 16));
        x2 = fold(x2, by512, load(p + 32));
        x3 = fold(x3, by512, load(p + 48));
    }
    return finishFolding(fold(fold(fold(x0, by128, x1), by128, x2), by128, x3), p, n);
}

// Four 256-bit lanes fold forward 1024 bits at a time, two products per
// instruction; then their eight halves fold onto one another. n >= 128.
NVPK_FOLD_WIDE std::uint32_t registerByWideFolding(std::uint32_t state, const std::uint8_t* p, std::size_t n) noexcept {
    const __m256i by1024 = _mm256_set_epi64x(foldLow(1024), foldHigh(1024), foldLow(1024), foldHigh(1024));
    const __m128i by128 = _mm_set_epi64x(foldLow(128), foldHigh(128));
    __m256i x0 = _mm256_xor_si256(load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(state))));
    __m256i x1 = load256(p + 32);
    __m256i x2 = load256(p + 64);
    __m256i x3 = load256(p + 96);
    for (p += 128, n -= 128; n >= 128; n -= 128, p += 128) {
        x0 = fold(x0, by1024, load256(p));
        x1 = fold(x1, by1024, load256(p + 32));
        x2 = fold(x2, by1024, load256(p + 64));
        x3 = fold(x3, by1024, load256(p + 96));
    }
    __m128i r = _mm256_castsi256_si128(x0);
    r = fold(r, by128, _mm256_extracti128_si256(x0, 1));
    for (const __m256i x : {x1, x2, x3}) {
        r = fold(r, by128, _mm256_castsi256_si128(x));
        r = fold(r, by128, _mm256_extracti128_si256(x, 1));
    }
    return finishFolding(r, p, n);
}

// Below a few blocks the fixed cost of folding outweighs its speed.
constexpr std::size_t foldingThreshold = 256;

bool canFold() noexcept {
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}

bool canFoldWide() noexcept {
    static const bool supported = canFold() && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
    return supported;
}

std::uint32_t byFolding(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept {
    if (data.size() < foldingThreshold) return byTables(crc, data);
    return ~registerByFolding(~crc, data.data(), data.size());
}

std::uint32_t byWideFolding(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept {
    if (data.size() < foldingThreshold) return byTables(crc, data);
    return ~registerByWideFolding(~crc, data.data(), data.size());
}

constexpr Path paths[] = {
    {"wide folding", canFoldWide, byWideFolding},
    {"folding", canFold, byFolding},
};

}  // namespace

std::span<const Path> processorPaths() noexcept { return paths; }

}  // namespace nvpk::crc32_paths
