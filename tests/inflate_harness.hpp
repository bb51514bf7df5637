// Decodes raw deflate data with zlib (the reference) and with an engine
// driven the way the gzip stream drives it, so that tests and the fuzzer
// can compare the two: output, verdict and, at a fault, the offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "inflate_engine.hpp"

namespace nvpk::testkit {

enum class Verdict { complete, corrupt, truncated };

struct InflateOutcome {
    std::vector<std::uint8_t> output;
    Verdict verdict = Verdict::truncated;
    std::size_t consumed = 0;  // compressed bytes taken: to the stream's end, or to the fault

    bool operator==(const InflateOutcome&) const = default;
};

std::string describe(const InflateOutcome& outcome);

// zlib's raw inflate over all of `data` at once.
InflateOutcome zlibInflate(std::span<const std::uint8_t> data);

// How a run hands out input and window room: each call returns a size of at
// least 1. `prefill` bytes in front of the stream's first output stand in
// for an earlier member's output, which no distance may reach.
struct Feed {
    std::function<std::size_t()> inputChunk;
    std::function<std::size_t()> outputRoom;
    std::size_t prefill = 0;
};

// Everything at once: the whole input, and a window with plenty of room.
Feed wholeFeed();

// Runs `engine` (after reset()) over `data` as the gzip stream does: input
// arrives in chunks and unconsumed bytes are offered again; the window keeps
// 32 KiB of history in front of the output and slides when full.
InflateOutcome engineInflate(InflateEngine& engine, std::span<const std::uint8_t> data, const Feed& feed);

}  // namespace nvpk::testkit
