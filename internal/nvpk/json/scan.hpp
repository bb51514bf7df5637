// The strict JSON reader's first pass: the whole syntax of the text,
// nothing stored.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.hpp"

namespace nvpk::json {

// Checks that `text` is one JSON value with only whitespace around it and
// returns the offset just past the value's last byte. Strings must be
// well-formed UTF-8, u-escapes of surrogates come in pairs, and at most
// maxJsonDepth arrays and objects may be open at once, the outermost
// included.
Result<std::size_t> scan(std::string_view text);

}  // namespace nvpk::json
