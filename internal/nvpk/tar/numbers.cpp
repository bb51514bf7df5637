#include "tar/numbers.hpp"

#include <algorithm>
#include <limits>

namespace nvpk {
namespace {

constexpr std::uint64_t int64Limit = std::uint64_t{1} << 63;  // |INT64_MIN|

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Base-256: the bytes after the sign are the value's bits, inverted when it
// is negative (two's complement: -a-1 == ~a), so the magnitude test is the
// same for both signs.
std::optional<std::int64_t> parseBase256(std::span<const std::uint8_t> field) {
    const bool negative = (field[0] & 0x40) != 0;
    const std::uint8_t invert = negative ? 0xff : 0x00;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        std::uint8_t byte = field[i] ^ invert;
        if (i == 0) byte &= 0x7f;  // the marker bit is no part of the value
        if ((bits >> 56) != 0) return std::nullopt;
        bits = (bits << 8) | byte;
    }
    if (bits >= int64Limit) return std::nullopt;
    const auto value = static_cast<std::int64_t>(bits);
    return negative ? ~value : value;
}

}  // namespace

std::optional<std::int64_t> parseTarNumber(std::span<const std::uint8_t> field) {
    if (!field.empty() && (field[0] & 0x80) != 0) {
        if (field[0] != 0x80 && field[0] != 0xff) return std::nullopt;
        return parseBase256(field);
    }
    return parseOctal(field);
}

std::optional<std::int64_t> parseOctal(std::span<const std::uint8_t> field) {
    std::size_t begin = 0;
    const std::size_t end = field.size();
    while (begin < end && field[begin] == ' ') ++begin;
    // GNU tar skips one NUL at the front, then blanks, and reads a field
    // with nothing else as -1.
    const auto blank = [&](std::size_t from) {
        return std::all_of(field.begin() + static_cast<std::ptrdiff_t>(from), field.end(),
                           [](std::uint8_t b) { return b == ' '; });
    };
    if (begin == end || (!field.empty() && field[0] == 0 && end > 1 && blank(1))) return std::nullopt;
    if (field[begin] == 0) {
        // No digit may follow: only NULs and spaces, which every reader takes as 0.
        const bool empty = std::all_of(field.begin() + static_cast<std::ptrdiff_t>(begin), field.end(),
                                       [](std::uint8_t b) { return b == 0 || b == ' '; });
        return empty ? std::optional<std::int64_t>(0) : std::nullopt;
    }
    std::uint64_t value = 0;
    std::size_t i = begin;
    for (; i < end && field[i] != 0 && field[i] != ' '; ++i) {
        const std::uint8_t c = field[i];
        if (c < '0' || c > '7') return std::nullopt;
        if ((value >> 61) != 0) return std::nullopt;  // a fourth bit past 64
        value = (value << 3) | static_cast<std::uint64_t>(c - '0');
    }
    // After the digits: spaces and NULs, and after a NUL anything (the text
    // ends at the first NUL for every reader).
    for (; i < end && field[i] != 0; ++i) {
        if (field[i] != ' ') return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    const std::uint64_t limit = negative ? int64Limit : int64Limit - 1;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!isDigit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative) return value == int64Limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> parseDigits(std::string_view text) {
    if (text.empty() || !isDigit(text[0])) return std::nullopt;
    return parseDecimal(text);
}

bool isPaxTime(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (!parseDecimal(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    for (const char c : text.substr(dot + 1)) {
        if (!isDigit(c)) return false;
    }
    return true;
}

}  // namespace nvpk
