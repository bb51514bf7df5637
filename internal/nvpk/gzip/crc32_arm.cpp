// CRC-32 on 64-bit ARM by the ARMv8 CRC32 instructions, which compute
// exactly gzip's reflected CRC-32; optional before ARMv8.1, so checked at
// run time.
#include <arm_acle.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>

#include <cstddef>
#include <cstring>

#include "gzip/crc32_paths.hpp"

namespace nvpk::crc32_paths {
namespace {

bool hasCrcInstructions() noexcept {
    static const bool supported = (::getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
    return supported;
}

// One chain, eight bytes an instruction; the unaligned ends a byte at a
// time, so that the words are loaded aligned.
[[gnu::target("+crc")]] std::uint32_t registerByInstructions(std::uint32_t state, const std::uint8_t* p,
                                                           std::size_t n) noexcept {
    for (; n > 0 && (reinterpret_cast<std::uintptr_t>(p) & 7) != 0; --n, ++p) state = __crc32b(state, *p);
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        state = __crc32d(state, word);
    }
    for (; n > 0; --n, ++p) state = __crc32b(state, *p);
    return state;
}

std::uint32_t byInstructions(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept {
    return ~registerByInstructions(~crc, data.data(), data.size());
}

constexpr Path paths[] = {
    {"crc32 instructions", hasCrcInstructions, byInstructions},
};

}  // namespace

std::span<const Path> processorPaths() noexcept { return paths; }

}  // namespace nvpk::crc32_paths
