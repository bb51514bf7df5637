// The reference deflate engine: zlib's raw inflate. Its verdict on a deflate
// stream is, by definition, what is corrupt.
#pragma once

#include <memory>

#include "gzip/inflate_engine.hpp"

namespace nvpk {

std::unique_ptr<InflateEngine> makeZlibInflateEngine();

}  // namespace nvpk
