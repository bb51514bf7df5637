// Our own raw deflate decoder (RFC 1951). It takes and refuses exactly what
// zlib's raw inflate takes and refuses, stops at the same byte when it
// refuses, and streams: any split of the input and any room in the window
// give the same output and verdict.
#pragma once

#include <memory>

#include "gzip/inflate_engine.hpp"

namespace nvpk {

std::unique_ptr<InflateEngine> makeFastInflateEngine();

}  // namespace nvpk
