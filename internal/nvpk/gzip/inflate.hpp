// Our own raw deflate decoder (RFC 1951). It takes and refuses exactly what
// zlib's raw inflate takes and refuses, stops at the same byte when it
// refuses, and streams: any split of the input and any room in the window
// give the same output and verdict.
#pragma once

#include <cstddef>
#include <memory>

#include "gzip/inflate_engine.hpp"
#include "gzip/inflate_loop.hpp"

namespace nvpk {

// With the fastest hot loop this processor runs.
std::unique_ptr<InflateEngine> makeFastInflateEngine();

// Input bytes of a dynamic block decoded before its lengths are joined
// with their distance codes (huffman::joinDistances): the join costs a few
// microseconds at most, so a stream of tiny blocks, which never reaches
// it, costs no more than their headers, and it weighs a few milliseconds
// per megabyte of input at most.
inline constexpr std::size_t defaultJoinAfterInput = 512;

// With the hot loop of `path`; null where this processor cannot run it.
// `joinAfterInput` 0 joins as soon as a block's tables are built, which
// lets tests and fuzzers reach the joined lookups with small inputs.
std::unique_ptr<InflateEngine> makeFastInflateEngine(FastLoopPath path,
                                                     std::size_t joinAfterInput = defaultJoinAfterInput);

}  // namespace nvpk
