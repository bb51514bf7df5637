// The ways crc32Update computes a CRC-32, each callable on its own so that
// tests and benchmarks cover every one whatever processor runs them. Each
// takes and returns the running CRC as crc32Update does.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace nvpk::crc32_paths {

using Update = std::uint32_t (*)(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept;

// Slicing by 8: any processor (crc32.cpp).
std::uint32_t byTables(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept;

// A way that needs processor features, and whether this processor has them.
struct Path {
    std::string_view name;
    bool (*available)() noexcept;
    Update update;
};

// The ways written for the processor family this build targets, fastest
// first; each family's file defines it (crc32_x86.cpp, crc32_arm.cpp, or
// crc32_portable.cpp, which has none). CMake compiles the one that fits.
std::span<const Path> processorPaths() noexcept;

}  // namespace nvpk::crc32_paths
