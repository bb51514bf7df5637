#include "base/package_extension.hpp"

#include <string>

#include "base/unicode_tables.hpp"
#include "base/utf8.hpp"

namespace nvpk {

namespace {

// The text from the last "." of the final path element to the end; empty
// when the final element has none.
std::string_view extension(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (c == '/') break;
        if (c == '.') return path.substr(i - 1);
    }
    return {};
}

// ASCII text changes only in A-Z; any other text character by character by
// the simple lowercase mapping, malformed bytes becoming U+FFFD.
std::string lowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        return out;
    }
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Rune r = utf8::decode(text, i);
        utf8::append(out, unicode::simpleLower(r.value));
        i += r.length;
    }
    return out;
}

}  // namespace

bool hasPackageExtension(std::string_view path) { return lowerCase(extension(path)) == ".nvpk"; }

}  // namespace nvpk
