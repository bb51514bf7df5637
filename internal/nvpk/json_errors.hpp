// The reader's failure messages. Every text taken from the input goes
// through quote(); positions are "line L, column C" (see json_reader.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.hpp"

namespace nvpk::json::detail {

// "line L, column C" of the byte at `offset` (or of the end, at size()).
std::string position(std::string_view text, std::size_t offset);

// "syntax error at <position>: found <the character at offset>, expected <expected>"
Error syntaxError(std::string_view text, std::size_t offset, std::string_view expected);

// "syntax error: nesting deeper than 10000 levels at <position>"
Error depthError(std::string_view text, std::size_t offset);

// "unexpected end of input at <position of the end>: expected <expected>"
Error unexpectedEndError(std::string_view text, std::string_view expected);

// "end of input: no value"
Error noValueError();

}  // namespace nvpk::json::detail
