// The hot loop of the deflate decoder: Huffman-coded data decoded while the
// input and the output both have room for a whole symbol and its match.
#pragma once

#include <cstddef>

#include "gzip/huffman.hpp"
#include "gzip/inflate_cursor.hpp"
#include "gzip/match_copy.hpp"

namespace nvpk {

// Room the loop needs to start: input for a first 8-byte refill and a step
// (each step refills at most twice, 8 bytes each, taking at most 7), and
// output for eight literals with the byte a two-literal store may write
// past them, and a longest match with its overrun.
inline constexpr std::size_t fastLoopInputRoom = 24;
inline constexpr std::size_t fastLoopOutputRoom = 9 + 258 + matchCopyOverrun;

enum class FastLoopExit {
    room,        // input or output ran short: go on carefully
    endOfBlock,  // the block's end-of-block code has been taken
    corrupt,     // an invalid code or distance; its bits have been taken
};

// The ways the loop is compiled, each callable on its own so that tests
// cover every one whatever processor runs them.
enum class FastLoopPath {
    portable,  // any processor
    bmi2,      // flexible shifts and bit extraction (x86-64 BMI2, with BMI1)
};

// Decodes from c until one of the exits. On return, whole input bytes that
// the loop loaded but did not decode are given back (c.in moves back, never
// before `inBegin`), so c.count < 8 unless they were taken before the loop.
// `tables` are a block's (huffman::BlockTables).
using DecodeFast = FastLoopExit (*)(InflateCursor&, const std::uint8_t*, const huffman::Entry*) noexcept;

// The loop compiled for `path`, or null where this processor cannot run it.
DecodeFast fastLoopFor(FastLoopPath path) noexcept;

// The fastest loop this processor runs, chosen once, and its path.
DecodeFast bestFastLoop() noexcept;
FastLoopPath bestFastLoopPath() noexcept;

}  // namespace nvpk
