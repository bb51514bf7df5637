/*
 * Converts between UTF-8 bytes and code points. The lead byte fixes the length, the first payload
 * bits and the allowed range of the second byte; the remaining bytes each add six bits. A failed
 * decode takes one byte, so callers that loop by length always advance and retry at the next byte.
 */
#include "base/utf8.hpp"

namespace nvpk::utf8 {

namespace {

constexpr Rune invalid{replacement, 1, false};

constexpr bool isContinuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

}  // namespace

// The well-formed sequences, by lead byte. Narrowing the range of the second
// byte is what rules out overlong forms (E0, F0), encoded surrogates (ED)
// and values above U+10FFFF (F4); C0, C1 and F5..FF never lead.
Rune decode(std::string_view s, std::size_t pos) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    const std::size_t available = s.size() - pos;
    const unsigned char lead = p[0];
    if (lead < 0x80) return {lead, 1, true};

    std::uint8_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value;
    // Continuation bytes (80 to BF) also land here when they stand where a lead byte is expected.
    if (lead < 0xC2) {
        return invalid;
    } else if (lead < 0xE0) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead < 0xF0) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead < 0xF5) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return invalid;
    }

    // The length test must come first: it keeps p[1] and the later bytes inside the text, so a
    // truncated sequence is invalid.
    if (available < length || p[1] < low || p[1] > high) return invalid;
    value = (value << 6) | (p[1] & 0x3F);
    for (std::uint8_t i = 2; i < length; ++i) {
        if (!isContinuation(p[i])) return invalid;
        // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (p[i] & 0x3F);
    }
    return {value, length, true};
}

void append(std::string& out, char32_t r) {
    // Surrogates and values beyond U+10FFFF have no encoding.
    if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = replacement;
    if (r < 0x80) {
        out.push_back(static_cast<char>(r));
    } else if (r < 0x800) {
        // U+00E9 splits into 3 and 0x29, giving C3 A9.
        const char bytes[] = {static_cast<char>(0xC0 | (r >> 6)), static_cast<char>(0x80 | (r & 0x3F))};
        out.append(bytes, sizeof bytes);
    } else if (r < 0x10000) {
        const char bytes[] = {static_cast<char>(0xE0 | (r >> 12)), static_cast<char>(0x80 | ((r >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (r & 0x3F))};
        out.append(bytes, sizeof bytes);
    } else {
        const char bytes[] = {static_cast<char>(0xF0 | (r >> 18)), static_cast<char>(0x80 | ((r >> 12) & 0x3F)),
                              static_cast<char>(0x80 | ((r >> 6) & 0x3F)), static_cast<char>(0x80 | (r & 0x3F))};
        out.append(bytes, sizeof bytes);
    }
}

bool isValid(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        const Rune rune = decode(s, i);
        // The flag is what counts here, since a well-formed U+FFFD has the same value as a failed
        // decode.
        if (!rune.valid) return false;
        i += rune.length;
    }
    return true;
}

}  // namespace nvpk::utf8
