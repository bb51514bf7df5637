// The reader's failure kinds and messages. Every text taken from the input
// goes through quote(); positions are "line L, column C": lines are counted
// by line feeds, columns by characters (each byte outside well-formed UTF-8
// counts as one), both from 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nvpk {

// The reader's failure classes, one kind each.
extern const ErrorKind jsonSyntax;         // grammar, escapes, raw control characters, depth
extern const ErrorKind jsonEndOfInput;     // the bytes hold whitespace only
extern const ErrorKind jsonUnexpectedEnd;  // the bytes end inside the value
extern const ErrorKind jsonUndeclaredKey;  // a record object names a key it does not declare
extern const ErrorKind jsonDuplicateKey;   // an object names one key twice
extern const ErrorKind jsonWrongKind;      // a value of a kind its target cannot take
extern const ErrorKind jsonOutOfRange;     // a number beyond the largest finite double

namespace json::detail {

// "line L, column C" of the byte at `offset` (or of the end, at size()).
std::string position(std::string_view text, std::size_t offset);

// "syntax error at <position>: found <the character at offset>, expected <expected>"
Error syntaxError(std::string_view text, std::size_t offset, std::string_view expected);

// "syntax error: nesting deeper than 10000 levels at <position>"
Error depthError(std::string_view text, std::size_t offset);

// "syntax error at <position>: found the unpaired surrogate U+D800,
// expected a high and a low surrogate escape in a pair"; `offset` is the
// escape's backslash.
Error unpairedSurrogateError(std::string_view text, std::size_t offset, char32_t unit);

// "unexpected end of input at <position of the end>: expected <expected>"
Error unexpectedEndError(std::string_view text, std::string_view expected);

// "end of input: no value"
Error noValueError();

// "number <literal> out of range at <position>", the literal being
// text[start, end).
Error outOfRangeError(std::string_view text, std::size_t start, std::size_t end);

// "wrong kind at <position>: found <found> for <path>, which is <type>"
Error wrongKindError(std::string_view text, std::size_t at, std::string_view found, std::string_view path,
                     std::string_view type);

// "unknown key <key> in <path> at <position>"
Error undeclaredKeyError(std::string_view text, std::size_t at, std::string_view key, std::string_view path);

// "duplicate key <key> in <path> at <position>", or without " in <path>"
// when `path` is empty.
Error duplicateKeyError(std::string_view text, std::size_t at, std::string_view key, std::string_view path);

}  // namespace json::detail
}  // namespace nvpk
