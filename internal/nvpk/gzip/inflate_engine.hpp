// The narrow seam between the gzip member stream and a raw deflate decoder
// (RFC 1951): compressed bytes in, decompressed bytes into a window the
// stream owns, and a verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace nvpk {

enum class InflateStatus {
    outputFull,  // the window has no space left; call again with space
    needInput,   // every byte of `in` is consumed and nothing more can be
                 // produced without more input
    memberEnd,   // the final block has ended
    corrupt,     // invalid deflate data
};

struct InflateStep {
    std::size_t consumed;  // bytes of `in` taken; at memberEnd up to and
                           // including the byte that holds the last bit; at
                           // corrupt up to where the fault was found
    std::size_t produced;  // bytes written at window[pos...]
    InflateStatus status;
};

class InflateEngine {
public:
    virtual ~InflateEngine() = default;

    // Starts a new deflate stream (a new gzip member).
    virtual void reset() = 0;

    // window[0, pos) holds the stream's earlier output: at least its last
    // 32768 bytes, or all of it since reset() when there is less. Output is
    // written from window[pos] on. `inputEnded` says that no byte follows
    // `in`, so the engine must decode all it can from what it has. All
    // output decoded before a fault is produced before `corrupt` is returned.
    virtual InflateStep inflate(std::span<const std::uint8_t> in, bool inputEnded, std::span<std::uint8_t> window,
                                std::size_t pos) = 0;
};

}  // namespace nvpk
