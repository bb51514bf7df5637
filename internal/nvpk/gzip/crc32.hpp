// CRC-32 (IEEE 802.3, reflected), as gzip trailers carry it.
#pragma once

#include <cstdint>
#include <span>

namespace nvpk {

std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept;

}  // namespace nvpk
