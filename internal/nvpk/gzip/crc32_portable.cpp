// Processors without a CRC-32 of their own here: the tables serve alone.
#include "gzip/crc32_paths.hpp"

namespace nvpk::crc32_paths {

std::span<const Path> processorPaths() noexcept { return {}; }

}  // namespace nvpk::crc32_paths
