// Our own raw deflate decoder (RFC 1951). It takes and refuses exactly what
// zlib's raw inflate takes and refuses, stops at the same byte when it
// refuses, and streams: any split of the input and any room in the window
// give the same output and verdict.
#pragma once

#include <memory>

#include "gzip/inflate_engine.hpp"
#include "gzip/inflate_loop.hpp"

namespace nvpk {

// With the fastest hot loop this processor runs.
std::unique_ptr<InflateEngine> makeFastInflateEngine();

// With the hot loop of `path`; null where this processor cannot run it.
std::unique_ptr<InflateEngine> makeFastInflateEngine(FastLoopPath path);

}  // namespace nvpk
