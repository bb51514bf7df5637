// Decompressed data, handed out in place: a reader looks at the bytes that
// are ready, takes some of them, and asks again. No byte is copied on the
// way from the decompressor to the tar reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace nvpk {

class ChunkStream {
public:
    virtual ~ChunkStream() = default;

    // The bytes ready to be taken: never empty on success. When none are
    // left, the stream's outcome: endOfInput at a clean end, or the failure
    // that stopped it. An outcome sticks: every later call returns it again.
    // Bytes delivered before a failure stay valid to take.
    virtual Result<std::span<const std::uint8_t>> next() = 0;

    // Takes the first n bytes of the span that next() returned.
    virtual void consume(std::size_t n) noexcept = 0;
};

// A ChunkStream over bytes in memory, handed out at most `chunk` bytes at a
// time so that tests can place boundaries anywhere. Not owned.
class MemoryChunks final : public ChunkStream {
public:
    explicit MemoryChunks(std::span<const std::uint8_t> data, std::size_t chunk = SIZE_MAX) noexcept
        : data_(data), chunk_(chunk == 0 ? 1 : chunk) {}
    Result<std::span<const std::uint8_t>> next() override;
    void consume(std::size_t n) noexcept override;

private:
    std::span<const std::uint8_t> data_;
    std::size_t chunk_;
};

}  // namespace nvpk
