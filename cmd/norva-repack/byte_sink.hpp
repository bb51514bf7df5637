// Where the repacker's bytes go: the finished package's compressed bytes
// (a ByteSink), and the entries' data while the walk reads them (a Spool,
// read back at offsets once the walk has passed). Files in the program,
// memory in tests.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace repack {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // All of the bytes, or a failure.
    virtual nvpk::Status write(std::span<const std::uint8_t> bytes) = 0;
};

class Spool {
public:
    virtual ~Spool() = default;
    // Appends all of the bytes, or fails.
    virtual nvpk::Status append(std::span<const std::uint8_t> bytes) = 0;
    // Fills all of out from the bytes appended at `offset`.
    virtual nvpk::Status readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

}  // namespace repack
