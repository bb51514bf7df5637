#include "crc32.hpp"

#include <zlib.h>

namespace nvpk {

std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept {
    if (data.empty()) return crc;  // zlib reads a null buffer as a request for the initial value
    return static_cast<std::uint32_t>(::crc32_z(crc, data.data(), data.size()));
}

}  // namespace nvpk
