// Byte-level helpers shared by the JSON scan and the decoder. String bodies
// are searched 16 bytes at a time, since most of a manifest's bytes lie in
// plain runs of string characters.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The first byte in [p, end) that ends a plain run of a string body, or end.
template <StringStop Stop>
inline const char* findStringStop(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
        unsigned mask;
        if constexpr (Stop == StringStop::scan) {
            // min(b, 0x1F) == b exactly when b <= 0x1F, unsigned; the sign
            // bit marks the bytes from 0x80 up.
            const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
            mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(special, control)) |
                                         _mm_movemask_epi8(bytes));
        } else {
            mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        }
        if (mask != 0) return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    for (; p != end; ++p) {
        const auto b = static_cast<std::uint8_t>(*p);
        if (b == '"' || b == '\\') return p;
        if (Stop == StringStop::scan && (b < 0x20 || b >= 0x80)) return p;
    }
    return p;
}

}  // namespace nvpk::json::detail
