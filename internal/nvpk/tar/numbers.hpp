// The number forms of tar archives: the fixed-width fields of a header
// block (octal text or base-256 binary) and the decimal text of pax records
// and sparse maps. Each parser says only whether the text is well formed;
// the caller knows which field it was and words the failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace nvpk {

// A numeric header field. Base-256 when the top bit of the first byte is
// set: big-endian two's complement, the second-highest bit the sign; the
// value must fit an int64, and the first byte must be 0x80 or 0xff, the only
// ones GNU tar and Python's tarfile read as base-256 (bsdtar reads any).
// Otherwise octal text (parseOctal).
std::optional<std::int64_t> parseTarNumber(std::span<const std::uint8_t> field);

// Octal text: leading spaces and trailing spaces and NULs are ignored, the
// text ends at the first NUL, a field of NULs (or spaces then NULs) is 0;
// any other byte, or a value beyond 64 bits, is malformed. So are the forms
// that readers take two ways: a NUL before the first digit (GNU tar skips
// one, bsdtar and Python's tarfile read 0 there) and a field of blanks
// (GNU tar reads -1, the others 0).
std::optional<std::int64_t> parseOctal(std::span<const std::uint8_t> field);

// A decimal int64 with an optional sign: at least one digit, nothing else.
std::optional<std::int64_t> parseDecimal(std::string_view text);

// Plain decimal digits, at least one, that fit an int64: no sign, no space.
std::optional<std::int64_t> parseDigits(std::string_view text);

// A pax time: decimal seconds with an optional sign, optionally followed by
// "." and any number of digits.
bool isPaxTime(std::string_view text);

}  // namespace nvpk
