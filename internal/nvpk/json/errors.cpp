/*
 * Turns a byte offset noted by the scan or the decoder into a finished Error: a message plus the
 * address of the matching kind. Each function that reports a place takes the text its offset was
 * measured in and asks position() for the line and column. That walks the text from its start, a
 * cost paid only once reading has failed.
 */
#include "json/errors.hpp"

#include <algorithm>

#include "base/limits.hpp"
#include "base/quote.hpp"
#include "base/utf8.hpp"

namespace nvpk {

// The extern declarations in the header give these constants external linkage; without them a
// namespace-scope const would be local to this file.
const ErrorKind jsonSyntax{"json syntax"};
const ErrorKind jsonEndOfInput{"json end of input"};
const ErrorKind jsonUnexpectedEnd{"json unexpected end"};
const ErrorKind jsonUndeclaredKey{"json undeclared key"};
const ErrorKind jsonDuplicateKey{"json duplicate key"};
const ErrorKind jsonWrongKind{"json wrong kind"};
const ErrorKind jsonOutOfRange{"json out of range"};

namespace json::detail {

std::string position(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    // Columns count characters, so that a position under non-ASCII text
    // matches what an editor shows.
    std::size_t column = 1;
    // Steps by whole characters, so an offset inside a character gives the column after that
    // character. The loop ends only because decode reports a length of at least 1 even for a
    // malformed byte.
    for (std::size_t i = lineStart; i < offset; i += utf8::decode(text, i).length) ++column;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Needs an offset below text.size(), as there must be a character to show; the scan tests for the
// end first and reports that through unexpectedEndError.
Error syntaxError(std::string_view text, std::size_t offset, std::string_view expected) {
    // The offending character whole, or its single byte when it is not
    // well-formed UTF-8.
    const std::string_view found = text.substr(offset, utf8::decode(text, offset).length);
    std::string message = "syntax error at " + position(text, offset) + ": found ";
    appendQuoted(message, found);
    message.append(", expected ").append(expected);
    return Error(std::move(message), &jsonSyntax);
}

// The offset is that of the bracket that would open one level too many, since the scan fails
// before stepping past it.
Error depthError(std::string_view text, std::size_t offset) {
    return Error("syntax error: nesting deeper than " + std::to_string(maxJsonDepth) + " levels at " +
                     position(text, offset),
                 &jsonSyntax);
}

Error unpairedSurrogateError(std::string_view text, std::size_t offset, char32_t unit) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string message = "syntax error at " + position(text, offset) + ": found the unpaired surrogate U+";
    // Four digits, highest first: 0xDC00 is shifted by 12, 8, 4 and 0 to give D, C, 0, 0.
    for (int shift = 12; shift >= 0; shift -= 4) message.push_back(hex[(unit >> shift) & 0xF]);
    message.append(", expected a high and a low surrogate escape in a pair");
    return Error(std::move(message), &jsonSyntax);
}

Error unexpectedEndError(std::string_view text, std::string_view expected) {
    std::string message = "unexpected end of input at " + position(text, text.size()) + ": expected ";
    message.append(expected);
    return Error(std::move(message), &jsonUnexpectedEnd);
}

Error noValueError() { return Error("end of input: no value", &jsonEndOfInput); }

Error outOfRangeError(std::string_view text, std::size_t start, std::size_t end) {
    std::string message = "number ";
    appendQuoted(message, text.substr(start, end - start));
    message.append(" out of range at ").append(position(text, start));
    return Error(std::move(message), &jsonOutOfRange);
}

// Unlike keys and literals, found, path and type are appended unquoted.
Error wrongKindError(std::string_view text, std::size_t at, std::string_view found, std::string_view path,
                     std::string_view type) {
    std::string message = "wrong kind at " + position(text, at) + ": found ";
    message.append(found).append(" for ").append(path).append(", which is ").append(type);
    return Error(std::move(message), &jsonWrongKind);
}

Error undeclaredKeyError(std::string_view text, std::size_t at, std::string_view key, std::string_view path) {
    std::string message = "unknown key ";
    appendQuoted(message, key);
    message.append(" in ").append(path).append(" at ").append(position(text, at));
    return Error(std::move(message), &jsonUndeclaredKey);
}

// Free values pass an empty path, and the offset is that of the repetition, not of the key's first
// use.
Error duplicateKeyError(std::string_view text, std::size_t at, std::string_view key, std::string_view path) {
    std::string message = "duplicate key ";
    appendQuoted(message, key);
    if (!path.empty()) message.append(" in ").append(path);
    message.append(" at ").append(position(text, at));
    return Error(std::move(message), &jsonDuplicateKey);
}

}  // namespace json::detail
}  // namespace nvpk
