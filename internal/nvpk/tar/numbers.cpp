/*
 * Parsers for the number forms of headers, pax records and sparse maps, each giving nullopt for
 * text outside its form. The octal ones share octalRun(), which reads blanks and digits and
 * reports where it stopped; its callers then judge the bytes that are left. Decimal text goes
 * through parseDigits(), to which the record length and pax time parsers add their own rules.
 */
#include "tar/numbers.hpp"

#include <algorithm>

namespace nvpk {
namespace {

constexpr std::uint64_t int64Limit = std::uint64_t{1} << 63;  // |INT64_MIN|
constexpr std::size_t maxFractionDigits = 9;                  // nanoseconds

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOctalDigit(std::uint8_t c) { return c >= '0' && c <= '7'; }

struct OctalRun {
    std::uint64_t value = 0;
    std::size_t end = 0;  // the first byte after the digits
    bool digits = false;  // at least one digit
    bool overflow = false;
};

// Leading blanks, then the longest run of octal digits.
OctalRun octalRun(std::span<const std::uint8_t> field) {
    OctalRun run;
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    for (; i < field.size() && isOctalDigit(field[i]); ++i) {
        // Tested before the shift, which would drop the top three bits. Twenty-two digits fit when
        // the first is 1; a first digit of 2 overflows.
        if ((run.value >> 61) != 0) run.overflow = true;  // a fourth bit past 64
        run.value = (run.value << 3) | static_cast<std::uint64_t>(field[i] - '0');
        run.digits = true;
    }
    run.end = i;
    return run;
}

bool allNul(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::optional<std::uint64_t> parseOctalField(std::span<const std::uint8_t> field) {
    const OctalRun run = octalRun(field);
    if (run.overflow) return std::nullopt;
    std::span<const std::uint8_t> rest = field.subspan(run.end);
    if (!run.digits) {
        // Blanks then NULs: at least one NUL, so that it is not all blanks.
        return !rest.empty() && allNul(rest) ? std::optional<std::uint64_t>(0) : std::nullopt;
    }
    // One blank is dropped and the rest must be NULs, so "000644 \0" passes and a second blank
    // fails. Digits that fill the field leave nothing, which allNul() accepts.
    if (!rest.empty() && rest.front() == ' ') rest = rest.subspan(1);
    return allNul(rest) ? std::optional(run.value) : std::nullopt;
}

std::optional<std::uint64_t> parseChecksumField(std::span<const std::uint8_t> field) {
    const OctalRun run = octalRun(field);
    if (run.overflow || !run.digits) return std::nullopt;
    const std::span<const std::uint8_t> rest = field.subspan(run.end);
    // Unlike parseOctalField(), this takes a blank after the NUL and refuses digits that run to
    // the field's end.
    const bool terminated =
        (rest.size() == 2 && rest[0] == 0 && rest[1] == ' ') || (rest.size() == 1 && (rest[0] == 0 || rest[0] == ' '));
    return terminated ? std::optional(run.value) : std::nullopt;
}

// The bytes after the sign are the value's bits, inverted when it is
// negative (two's complement: -a-1 == ~a), so the magnitude test is the
// same for both signs.
std::optional<std::int64_t> parseBase256(std::span<const std::uint8_t> field) {
    if (field.empty() || (field[0] != 0x80 && field[0] != 0xff)) return std::nullopt;
    const bool negative = field[0] == 0xff;
    const std::uint8_t invert = negative ? 0xff : 0x00;
    std::uint64_t bits = 0;
    for (std::size_t i = 1; i < field.size(); ++i) {
        // A set top byte would be lost in the shift. In a 12-byte field, 11 bytes follow the sign,
        // so the first three must be 0 after the inversion.
        if ((bits >> 56) != 0) return std::nullopt;
        bits = (bits << 8) | static_cast<std::uint8_t>(field[i] ^ invert);
    }
    if (bits >= int64Limit) return std::nullopt;
    const auto value = static_cast<std::int64_t>(bits);
    // For a field of 0xff bytes ending in 0xfe, bits is 1 and the result is ~1, or -2. The largest
    // bits, 2^63 - 1, gives INT64_MIN.
    return negative ? ~value : value;
}

std::optional<std::int64_t> parseTarNumber(std::span<const std::uint8_t> field) {
    if (!field.empty() && (field[0] & 0x80) != 0) return parseBase256(field);
    const auto value = parseOctalField(field);
    // The octal parser allows all 64 bits, so values from 2^63 up are refused before the cast.
    if (!value || *value >= int64Limit) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

std::optional<std::int64_t> parseDigits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!isDigit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks value * 10 + digit against 2^63 - 1 without overflowing: after 922337203685477580
        // a 7 still fits, but an 8 does not.
        if (value > (int64Limit - 1 - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> parseRecordLength(std::string_view text) {
    // "0" passes and "012" fails; empty text is left for parseDigits() to refuse.
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    return parseDigits(text);
}

std::optional<std::int64_t> parsePaxTime(std::string_view text) {
    const std::size_t dot = text.find('.');
    // Without a dot, substr takes the whole text. ".5" fails here, since no digits stand before
    // the dot.
    const auto seconds = parseDigits(text.substr(0, dot));
    if (!seconds || dot == std::string_view::npos) return seconds;
    const std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > maxFractionDigits) return std::nullopt;
    if (!std::all_of(fraction.begin(), fraction.end(), isDigit)) return std::nullopt;
    // The fraction is checked but dropped, not rounded: "12.9" gives 12.
    return seconds;
}

}  // namespace nvpk
