// x86-64: string bodies searched 16 bytes at a time with SSE2, which every
// x86-64 processor has.
#include <emmintrin.h>

#include <bit>

#include "json/bytes.hpp"

namespace nvpk::json::detail {

template <StringStop Stop>
const char* findStringStop(const char* p, const char* end) noexcept {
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
    while (p != end && !endsStringRun<Stop>(static_cast<std::uint8_t>(*p))) ++p;
    return p;
}

template const char* findStringStop<StringStop::scan>(const char*, const char*) noexcept;
template const char* findStringStop<StringStop::decode>(const char*, const char*) noexcept;

}  // namespace nvpk::json::detail
