// UTF-8 decoding by the strict rules: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF. A byte that does not begin a
// well-formed sequence decodes as U+FFFD of length 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nvpk::utf8 {

inline constexpr char32_t replacement = 0xFFFD;

struct Rune {
    char32_t value;  // the code point, or U+FFFD when !valid
    std::uint8_t length;  // bytes taken: 1 to 4 (1 when !valid)
    bool valid;
};

// Decodes the sequence that starts at s[pos]; pos < s.size().
Rune decode(std::string_view s, std::size_t pos) noexcept;

// Whether every sequence of s is well-formed.
bool isValid(std::string_view s) noexcept;

// Appends the UTF-8 encoding of r to out; a surrogate or a value above
// U+10FFFF, which has none, is written as U+FFFD.
void append(std::string& out, char32_t r);

}  // namespace nvpk::utf8
