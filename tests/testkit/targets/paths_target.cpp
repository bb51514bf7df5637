// Properties of the text helpers over arbitrary bytes: cleanPath gives a
// clean path and is idempotent, safeName accepts exactly the names of its
// rule, and quote gives one printable, well-formed literal that reads back
// to the original bytes.
#include <optional>
#include <string>
#include <vector>

#include "base/path.hpp"
#include "base/quote.hpp"
#include "testkit/fuzz_support.hpp"
#include "walk/entry_name.hpp"
#include "walk/package_path.hpp"

namespace nvpk::fuzz {

namespace {

// Splits at every "/" and keeps empty pieces, which the callers rely on to spot doubled slashes:
// "a//b" gives "a", "" and "b", and an empty path gives one empty element.
std::vector<std::string_view> elements(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // Without a further slash the count is huge, and substr limits it to the rest of the path.
        out.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

void checkCleanPath(std::string_view path) {
    const std::string clean = cleanPath(path);
    require(cleanPath(clean) == clean, "cleanPath is idempotent", clean);
    const bool rooted = path.starts_with('/');
    require(clean.starts_with('/') == rooted, "cleanPath keeps a path rooted or relative", clean);
    // These two results stand alone: split up, they would give an empty or a "." element and fail
    // the checks below.
    if (clean == "/" || clean == ".") return;
    const auto parts = elements(rooted ? std::string_view(clean).substr(1) : std::string_view(clean));
    bool leading = !rooted;  // ".." may only lead a relative path
    for (std::string_view part : parts) {
        require(!part.empty() && part != ".", "a clean path has no empty or \".\" element", clean);
        if (part == "..") {
            require(leading, "\"..\" only leads a relative clean path", clean);
        } else {
            // From the first ordinary element on, ".." is refused: "../../a" passes, "a/../b" does
            // not. A rooted path starts with leading false, so it may hold none.
            leading = false;
        }
    }
}

// The rule in effect: non-empty elements joined by single "/", none of them
// "." or "..", no "\" anywhere, at most one trailing "/".
bool acceptable(std::string_view name) {
    // Just one slash is taken off: "a/" passes, while "a//" leaves "a/" with an empty last
    // element. "/" becomes empty and "/a" starts with an empty element, so both are refused.
    if (name.ends_with('/')) name.remove_suffix(1);
    if (name.empty() || name.find('\\') != std::string_view::npos) return false;
    for (std::string_view part : elements(name)) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

void checkSafeName(std::string_view name) {
    const auto path = safeName(name);
    require(path.has_value() == acceptable(name), "safeName accepts exactly the names of its rule", name);
    if (!path) {
        require(path.error().message() == "unsafe path " + quote(name), "a rejection quotes the name as given");
        return;
    }
    require(*path == cleanPath(*path), "an entry path is clean", *path);
    // Together with the check above, this means safeName may drop one trailing slash but must not
    // otherwise rewrite a name.
    require(name == *path || name == *path + "/", "an entry path is the name without its trailing slash", *path);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // quote writes lower case only
}

// Encodes one code point in one to four bytes: U+20AC becomes E2 82 AC. Surrogates and values
// above 0x10FFFF are not checked here; unquote refuses them before the call.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The bytes a quoted literal stands for; nothing when it breaks the form.
std::optional<std::string> unquote(std::string_view quoted) {
    // The size test matters for a lone quote mark, which both starts and ends with one.
    if (quoted.size() < 2 || !quoted.starts_with('"') || !quoted.ends_with('"')) return std::nullopt;
    const std::string_view body = quoted.substr(1, quoted.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A backslash as the last byte of the body has nothing to escape.
        if (++i == body.size()) return std::nullopt;
        const char e = body[i];
        // Pairs of an escape letter and the byte it stands for. Only a match at an even position
        // counts: "n" is found at 10 and gives the newline at 11, whereas a raw newline after a
        // backslash is found at 11 and refused.
        const std::string_view simple = "\"\"\\\\a\ab\bf\fn\nr\rt\tv\v";
        if (const std::size_t at = simple.find(e); at != std::string_view::npos && at % 2 == 0) {
            out.push_back(simple[at + 1]);
            continue;
        }
        const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
        // i is at the escape letter here, so the digits must fit in what follows it.
        if (digits == 0 || body.size() - i - 1 < digits) return std::nullopt;
        char32_t value = 0;
        for (std::size_t d = 1; d <= digits; ++d) {
            const int h = hexValue(body[i + d]);
            if (h < 0) return std::nullopt;
            value = value << 4 | static_cast<char32_t>(h);
        }
        // This leaves i on the last digit, and the loop's ++i steps past it.
        i += digits;
        if (e == 'x') {
            out.push_back(static_cast<char>(value));
        } else {
            if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
            appendUtf8(out, value);
        }
    }
    return out;
}

void checkQuote(std::string_view text) {
    const std::string quoted = quote(text);
    require(isWellFormedUtf8(quoted), "a quoted text is well-formed UTF-8", quoted);
    for (const char c : quoted) {
        // Plain char may be signed, and then bytes from 0x80 up would compare as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        require(byte >= 0x20 && byte != 0x7F, "a quoted text holds no control byte", quoted);
    }
    // An empty optional equals no text, so a literal that breaks the form fails here too.
    require(unquote(quoted) == text, "a quoted text reads back to its bytes", quoted);
    // Starting from "x" shows that existing content is kept.
    std::string appended = "x";
    appendQuoted(appended, text);
    require(appended == "x" + quoted, "appendQuoted appends what quote returns");
}

}  // namespace

void pathsTarget(Input in) {
    const std::string_view text = textOf(in);
    checkCleanPath(text);
    checkSafeName(text);
    checkQuote(text);
    require(!hasPackageExtension(text) || !text.ends_with('/'), "a path ending in \"/\" has no extension");
}

}  // namespace nvpk::fuzz
