/*
 * Holds error messages to fixed rules of form and turns a broken invariant into a crash that a
 * fuzzer can notice. checkMessage tests one message, using the strict UTF-8 decoder here, then
 * recurses into the cause until an error has none. violated prints to stderr and aborts, so it
 * never returns.
 */
#include "testkit/fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>

namespace nvpk::fuzz {

void violated(std::string_view what, std::string_view detail) {
    // The precision bounds the read, as a string_view need not end in a null.
    std::fprintf(stderr, "invariant violated: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

bool isWellFormedUtf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        char32_t value = 0;
        // C0 and C1 could only start overlong forms of ASCII, so they fall through to the
        // rejection.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, value = c & 0x07;
        } else {
            return false;
        }
        // Must precede the loop, which reads up to p[length - 1].
        if (static_cast<std::size_t>(end - p) < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            value = (value << 6) | (p[i] & 0x3F);
        }
        // Smallest value that needs this length: E0 80 80 decodes to 0, below 0x800, and is
        // refused as overlong.
        const char32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

void checkMessage(const Error& error) {
    const std::string& m = error.message();
    require(!m.empty(), "a failure has a message");
    require(isWellFormedUtf8(m), "a message is well-formed UTF-8", m);
    for (const char c : m) {
        const auto byte = static_cast<unsigned char>(c);
        require(byte >= 0x20 && byte != 0x7F, "a message holds no control byte", m);
    }
    require(!(m.front() >= 'A' && m.front() <= 'Z'), "a message begins in lower case", m);
    require(m.back() != '.' && m.back() != ' ' && m.back() != ':', "a message ends without punctuation", m);
    // Strictly longer, so a wrapper must add text of its own before the cause's.
    if (const Error* cause = error.cause()) {
        require(m.size() > cause->message().size() && m.ends_with(cause->message()),
                "a wrapping message ends with its cause's", m);
        checkMessage(*cause);
    }
}

}  // namespace nvpk::fuzz
