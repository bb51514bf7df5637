// Decodes raw deflate data with zlib (the reference) and with an engine
// driven the way the gzip stream drives it, so that tests and the fuzzer
// can compare the two: output, verdict and, at a fault, the offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gzip/inflate_engine.hpp"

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

// One case of the differential fuzzer, from its input:
//   [0]    bits 0-1: what the payload is: 0 or 1 raw deflate data; 2 data
//          that zlib compresses, with up to 3 bits flipped afterwards; 3 the
//          same, then cut short. bits 2-5: zlib's level; bits 6-7: its
//          strategy (default, fixed codes, Huffman only, runs).
//   [1]    input chunks: 0 all at once, else 1 to 2^(b % 17) bytes each
//   [2]    window room per call: 0 all there is, else 1 to 2^(b % 18)
//   [3]    b x 173 bytes of an earlier member in front of the output
//   [4-7]  seed for the chunk and room sizes and the mutations
//   [8-]   the payload
// The regression inputs in tests/data/regressions/inflate_diff_fuzz have
// this form too.
struct DiffCase {
    std::vector<std::uint8_t> stream;
    Feed feed;
};
std::optional<DiffCase> diffCase(std::span<const std::uint8_t> input);

// What differs between two outcomes (verdict, input taken, output), or
// nothing.
std::optional<std::string> difference(const InflateOutcome& ours, const InflateOutcome& zlib);

// The differential fuzzer's comparison, which its regression inputs and
// corpus are replayed through too: the case `input` describes, decoded by
// our engine as in use and with lengths joined with their distance codes
// at once (which small inputs would not reach otherwise), each against
// zlib. The first difference, or nothing; an input too short to describe a
// case has none.
std::optional<std::string> diffCaseDifference(std::span<const std::uint8_t> input);

}  // namespace nvpk::testkit
