// The strict JSON reader's first pass: the whole syntax of the first value,
// nothing stored.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.hpp"

namespace nvpk::json {

// Checks the syntax of the first JSON value in `text` and returns the offset
// just past its last byte. Nothing after that byte is looked at. At most
// maxJsonDepth arrays and objects may be open at once, the outermost
// included.
Result<std::size_t> scan(std::string_view text);

}  // namespace nvpk::json
