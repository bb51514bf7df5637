// The decompressed stream in the units that tar reads: whole 512-byte
// blocks, runs of bytes to skip and bytes to copy out. A block is looked at
// in place when the stream's chunk holds all of it; skipped bytes are only
// consumed, never copied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/chunk_stream.hpp"
#include "base/error.hpp"
#include "tar/header.hpp"

namespace nvpk {

class TarInput {
public:
    explicit TarInput(ChunkStream& in) noexcept : in_(in) {}
    TarInput(const TarInput&) = delete;
    TarInput& operator=(const TarInput&) = delete;

    // The next whole block, valid until the next call. endOfInput when the
    // stream ends cleanly before its first byte, unexpectedEnd inside it;
    // the stream's failures unchanged. Nothing past the block is requested.
    Result<TarBlock> block();

    // A block that must be there: a clean end before it is unexpectedEnd.
    Result<TarBlock> requiredBlock();

    // Skips up to n bytes and says how many: fewer only when the stream
    // ended cleanly.
    Result<std::uint64_t> skip(std::uint64_t n);

    // Fills all of out; unexpectedEnd when the stream ends first.
    Status copy(std::span<std::uint8_t> out);

    // Reads the stream to its end and says what it held: only zeros, at
    // most `limit` of them; a non-zero byte; or more zeros than `limit`.
    // The stream's failures, its trailers' included, come back unchanged.
    enum class Rest { zeros, data, tooLong };
    Result<Rest> restToEnd(std::uint64_t limit);

private:
    // Takes the block that is still being looked at in place.
    void release() noexcept;

    ChunkStream& in_;
    std::size_t inPlace_ = 0;
    std::array<std::uint8_t, tarBlockSize> gathered_{};
};

}  // namespace nvpk
