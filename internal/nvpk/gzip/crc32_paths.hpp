// The ways crc32Update computes a CRC-32, each callable on its own so that
// tests cover every one whatever processor runs them. Each takes and
// returns the running CRC as crc32Update does.
#pragma once

#include <cstdint>
#include <span>

namespace nvpk::crc32_paths {

// Slicing by 8: any processor.
std::uint32_t byTables(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept;

// Carry-less multiplication folding 128 bits per instruction; only where
// canFold() holds.
bool canFold() noexcept;
std::uint32_t byFolding(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept;

// The same folding on 256-bit vectors; only where canFoldWide() holds.
bool canFoldWide() noexcept;
std::uint32_t byWideFolding(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept;

}  // namespace nvpk::crc32_paths
