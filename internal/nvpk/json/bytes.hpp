// Byte-level helpers shared by the JSON scan and the decoder.
#pragma once

#include <bit>
#include <cstdint>

namespace nvpk::json::detail {

inline bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit in either case, or -1.
inline int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 code unit of the four hexadecimal digits at p, which the
// caller has checked.
inline char32_t hex4(const char* p) noexcept {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) unit = (unit << 4) | static_cast<char32_t>(hexValue(p[i]));
    return unit;
}

inline bool isHighSurrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(char32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

inline const char* skipSpace(const char* p, const char* end) noexcept {
    while (p != end && isSpace(*p)) ++p;
    return p;
}

// Which bytes end a plain run of a string body.
enum class StringStop {
    // The scan: also control bytes, which it must reject, and bytes from
    // 0x80 up, whose UTF-8 it must check.
    scan,
    // The decoder, over bytes the scan accepted: a quote or a backslash.
    decode,
};

// Whether byte b ends a plain run of a string body.
template <StringStop Stop>
inline bool endsStringRun(std::uint8_t b) noexcept {
    if (b == '"' || b == '\\') return true;
    return Stop == StringStop::scan && (b < 0x20 || b >= 0x80);
}

// The first byte in [p, end) that ends a plain run of a string body, or
// end. Most of a manifest's bytes lie in such runs, so where the processor
// family has vector instructions they search 16 bytes at a time; each
// family's file defines it (bytes_x86.cpp, or bytes_portable.cpp).
template <StringStop Stop>
const char* findStringStop(const char* p, const char* end) noexcept;

}  // namespace nvpk::json::detail
