/*
 * Writes arbitrary bytes as a double-quoted literal. The main loop alternates between copying a
 * run of plain ASCII in one append and handling the one byte or UTF-8 sequence that stopped the
 * run. Malformed bytes are shown by their own value, so they stay distinct from a genuine U+FFFD
 * in the text.
 */
#include "base/quote.hpp"

#include <array>
#include <cstdint>

#include "base/unicode_tables.hpp"
#include "base/utf8.hpp"

namespace nvpk {

namespace {

// ASCII bytes that are copied as they are: printable, and neither '"' nor '\'.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> plain{};
    for (std::size_t c = 0x20; c < 0x7F; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

// The one-letter escapes of U+0007..U+000D.
constexpr std::string_view letterEscapes = "abtnvfr";

// Digits go out highest first and leading zeros are kept: value 0x1B with 2 digits shifts by 4,
// then 0, and gives \x1b.
void appendHex(std::string& out, char prefix, std::uint32_t value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('\\');
    out.push_back(prefix);
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 0xF]);
}

void appendAsciiEscape(std::string& out, unsigned char c) {
    if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
    } else if (c >= 0x07 && c <= 0x0D) {
        out.push_back('\\');
        // The string is indexed from 0x07, so a line feed (0x0A) takes index 3, the letter n.
        out.push_back(letterEscapes[c - 0x07]);
    } else {
        appendHex(out, 'x', c, 2);
    }
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t plainEnd = i;
        while (plainEnd < text.size() && plainBytes[static_cast<unsigned char>(text[plainEnd])]) ++plainEnd;
        out.append(text.data() + i, plainEnd - i);
        i = plainEnd;
        if (i == text.size()) break;

        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            appendAsciiEscape(out, c);
            ++i;
            continue;
        }
        const utf8::Rune rune = utf8::decode(text, i);
        // Tested before the value, because an invalid rune carries U+FFFD and not the byte that
        // was read.
        if (!rune.valid) {
            appendHex(out, 'x', c, 2);
        } else if (unicode::isPrintable(rune.value)) {
            out.append(text.data() + i, rune.length);
        } else if (rune.value < 0x10000) {
            appendHex(out, 'u', rune.value, 4);
        } else {
            appendHex(out, 'U', rune.value, 8);
        }
        i += rune.length;
    }
    out.push_back('"');
}

std::string quote(std::string_view text) {
    std::string out;
    appendQuoted(out, text);
    return out;
}

std::string quoteStart(std::string_view text) {
    constexpr std::size_t shown = 64;
    // The cut counts bytes, so a sequence split at byte 64 shows its leading bytes as \x escapes.
    return text.size() <= shown ? quote(text) : quote(text.substr(0, shown)) + "...";
}

}  // namespace nvpk
