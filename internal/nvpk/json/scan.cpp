// The first pass: the whole syntax of the text, nothing stored. The
// open arrays and objects are kept on a heap stack of brackets, so the
// input's nesting never reaches the machine stack. Steps report success as
// a bool and note a failure's details; its message is composed once, at
// the end, keeping the hot path free of error values.
#include "json/scan.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "base/limits.hpp"
#include "base/utf8.hpp"
#include "json/bytes.hpp"
#include "json/errors.hpp"

namespace nvpk::json {

namespace {

using namespace detail;

constexpr std::string_view expectedValue = "a value";
constexpr std::string_view expectedKey = "a string key";
constexpr std::string_view expectedKeyOrClose = "a string key or \"}\"";
constexpr std::string_view expectedValueOrClose = "a value or \"]\"";
constexpr std::string_view expectedColon = "\":\"";
constexpr std::string_view expectedObjectNext = "\",\" or \"}\"";
constexpr std::string_view expectedArrayNext = "\",\" or \"]\"";
constexpr std::string_view expectedDigit = "a digit";
constexpr std::string_view expectedHex = "a hexadecimal digit";
constexpr std::string_view expectedEscape = "an escape: one of \" \\ / b f n r t u";
constexpr std::string_view expectedStringByte = "a string character (control characters must be escaped)";
constexpr std::string_view expectedClosingQuote = "a closing quotation mark";
constexpr std::string_view expectedUtf8 = "well-formed UTF-8";
constexpr std::string_view expectedLowSurrogate = "a low surrogate escape";
constexpr std::string_view expectedEnd = "the end of input";

class Scanner {
public:
    explicit Scanner(std::string_view text) noexcept
        : text_(text), begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    Result<Outline> run();

private:
    enum class Failure { syntax, cutOff, depth, noValue, unpairedSurrogate };

    bool text();
    bool value();
    bool open(char bracket);
    bool key();
    bool string();
    bool escape();
    bool unicodeEscape();
    bool character();
    bool number();
    bool digits();
    bool literal(std::string_view word, std::string_view expected);

    bool failAt(Failure failure, std::string_view expected = {}) noexcept {
        failure_ = failure;
        expected_ = expected;
        failedAt_ = offset();
        return false;
    }
    bool syntax(std::string_view expected) noexcept { return failAt(Failure::syntax, expected); }
    bool cutOff(std::string_view expected) noexcept { return failAt(Failure::cutOff, expected); }
    bool unpaired(const char* escape, char32_t unit) noexcept {
        failure_ = Failure::unpairedSurrogate;
        failedAt_ = static_cast<std::size_t>(escape - begin_);
        unit_ = unit;
        return false;
    }
    Error failureError() const;

    std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
    bool atEnd() const noexcept { return p_ == end_; }
    void skipSpace() noexcept { p_ = detail::skipSpace(p_, end_); }

    std::string_view text_;
    const char* begin_;
    const char* p_;
    const char* end_;
    std::string open_;  // "{" or "[" for each open container, innermost last
    // For each open container that is not empty, its entry in
    // outline_.sizes, innermost last.
    std::vector<std::uint32_t> openSizes_;
    Outline outline_;
    std::size_t valueEnd_ = 0;
    Failure failure_ = Failure::syntax;
    std::string_view expected_;
    std::size_t failedAt_ = 0;
    char32_t unit_ = 0;
};

Result<Outline> Scanner::run() {
    // Every array or object with items takes two bytes or more: room for
    // all that can come, so that the list never moves while it grows.
    // Room that is not used costs address space, not memory.
    outline_.sizes.reserve(text_.size() / 2 + 1);
    if (!text()) return fail(failureError());
    outline_.end = valueEnd_;
    return std::move(outline_);
}

Error Scanner::failureError() const {
    switch (failure_) {
        case Failure::syntax: return syntaxError(text_, failedAt_, expected_);
        case Failure::cutOff: return unexpectedEndError(text_, expected_);
        case Failure::depth: return depthError(text_, failedAt_);
        case Failure::unpairedSurrogate: return unpairedSurrogateError(text_, failedAt_, unit_);
        case Failure::noValue: break;
    }
    return noValueError();
}

// One value with whitespace around it. Bytes after the value would be read
// by some readers as more of the document (a second value, a comment) and
// ignored by others, so nothing else may follow it: zero bytes included,
// such as a sparse file's hole.
bool Scanner::text() {
    if (!value()) return false;
    valueEnd_ = offset();
    skipSpace();
    if (!atEnd()) return syntax(expectedEnd);
    return true;
}

// The first value, to its last byte and not one byte further.
bool Scanner::value() {
    skipSpace();
    if (atEnd()) return failAt(Failure::noValue);
    for (;;) {
        // At the first byte of a value.
        if (atEnd()) return cutOff(expectedValue);
        ++outline_.nodes;
        switch (*p_) {
            case '{':
            case '[': {
                const bool isObject = *p_ == '{';
                if (!open(*p_)) return false;
                if (atEnd()) return cutOff(isObject ? expectedKeyOrClose : expectedValueOrClose);
                if (*p_ == (isObject ? '}' : ']')) {
                    // Empty: closed at once, like any value that ends.
                    ++p_;
                    open_.pop_back();
                    break;
                }
                openSizes_.push_back(static_cast<std::uint32_t>(outline_.sizes.size()));
                outline_.sizes.push_back(1);
                if (!isObject) continue;
                if (*p_ != '"') return syntax(expectedKeyOrClose);
                if (!key()) return false;
                continue;
            }
            case '"':
                if (!string()) return false;
                break;
            case 't':
                if (!literal("true", "the literal true")) return false;
                break;
            case 'f':
                if (!literal("false", "the literal false")) return false;
                break;
            case 'n':
                if (!literal("null", "the literal null")) return false;
                break;
            default:
                if (*p_ != '-' && !isDigit(*p_)) return syntax(expectedValue);
                if (!number()) return false;
                break;
        }
        // A value has ended: close what it ends, up to the next value.
        for (;;) {
            if (open_.empty()) return true;
            const bool inObject = open_.back() == '{';
            skipSpace();
            if (atEnd()) return cutOff(inObject ? expectedObjectNext : expectedArrayNext);
            if (*p_ == (inObject ? '}' : ']')) {
                ++p_;
                open_.pop_back();
                openSizes_.pop_back();
                continue;
            }
            if (*p_ != ',') return syntax(inObject ? expectedObjectNext : expectedArrayNext);
            ++p_;
            ++outline_.sizes[openSizes_.back()];
            skipSpace();
            if (inObject) {
                if (atEnd()) return cutOff(expectedKey);
                if (*p_ != '"') return syntax(expectedKey);
                if (!key()) return false;
            }
            break;
        }
    }
}

// At "{" or "[": opens it and skips the whitespace after it.
bool Scanner::open(char bracket) {
    if (open_.size() == asSize(maxJsonDepth)) return failAt(Failure::depth);
    open_.push_back(bracket);
    ++p_;
    skipSpace();
    return true;
}

// At the opening quote of a key: the key, the colon, and the whitespace up
// to the member's value.
bool Scanner::key() {
    ++outline_.nodes;
    if (!string()) return false;
    skipSpace();
    if (atEnd()) return cutOff(expectedColon);
    if (*p_ != ':') return syntax(expectedColon);
    ++p_;
    skipSpace();
    return true;
}

// At the opening quote. Every string is well-formed UTF-8 after its escapes
// are resolved: readers that replace malformed bytes or lone surrogates
// with U+FFFD and readers that refuse them must not see two texts.
bool Scanner::string() {
    ++p_;
    for (;;) {
        p_ = findStringStop<StringStop::scan>(p_, end_);
        if (atEnd()) return cutOff(expectedClosingQuote);
        if (*p_ == '"') {
            ++p_;
            return true;
        }
        if (*p_ == '\\') {
            if (!escape()) return false;
        } else if (static_cast<unsigned char>(*p_) >= 0x80) {
            if (!character()) return false;
        } else {
            return syntax(expectedStringByte);
        }
    }
}

// At a byte from 0x80 up: one well-formed UTF-8 sequence. A sequence that
// the end of input cuts short is an input that ends inside the string.
bool Scanner::character() {
    // The two-byte forms and the three-byte ones without a narrowed second
    // byte, which most non-ASCII text is, are checked here at once.
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    const std::ptrdiff_t left = end_ - p_;
    const auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (u[0] >= 0xC2 && u[0] <= 0xDF && left >= 2 && continuation(u[1])) {
        p_ += 2;
        return true;
    }
    if (u[0] >= 0xE1 && u[0] <= 0xEF && u[0] != 0xED && left >= 3 && continuation(u[1]) && continuation(u[2])) {
        p_ += 3;
        return true;
    }
    const utf8::Rune rune = utf8::decode(text_, offset());
    if (rune.valid) {
        p_ += rune.length;
        return true;
    }
    if (end_ - p_ < 4) {
        // Completed with continuation bytes of each range a second byte
        // may need, does it decode?
        for (const char fill : {'\x80', '\x90', '\xA0'}) {
            std::string completed(p_, end_);
            completed.resize(4, fill);
            if (utf8::decode(completed, 0).length > end_ - p_) return cutOff(expectedClosingQuote);
        }
    }
    return syntax(expectedUtf8);
}

// At a backslash inside a string.
bool Scanner::escape() {
    ++p_;
    if (atEnd()) return cutOff(expectedEscape);
    switch (*p_) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            ++p_;
            return true;
        case 'u':
            return unicodeEscape();
        default:
            return syntax(expectedEscape);
    }
}

// At the u of a u-escape: its four digits, and for a high surrogate the
// low surrogate's escape that must follow.
bool Scanner::unicodeEscape() {
    const char* escapeStart = p_ - 1;
    const auto hexDigits = [this] {
        ++p_;
        for (int i = 0; i < 4; ++i, ++p_) {
            if (atEnd()) return cutOff(expectedHex);
            if (hexValue(*p_) < 0) return syntax(expectedHex);
        }
        return true;
    };
    if (!hexDigits()) return false;
    const char32_t unit = hex4(p_ - 4);
    if (isLowSurrogate(unit)) return unpaired(escapeStart, unit);
    if (!isHighSurrogate(unit)) return true;
    if (end_ - p_ < 2) {
        if (atEnd() || *p_ == '\\') return cutOff(expectedLowSurrogate);
        return unpaired(escapeStart, unit);
    }
    if (p_[0] != '\\' || p_[1] != 'u') return unpaired(escapeStart, unit);
    ++p_;
    if (!hexDigits()) return false;
    if (!isLowSurrogate(hex4(p_ - 4))) return unpaired(escapeStart, unit);
    return true;
}

// At "-" or a digit: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool Scanner::number() {
    if (*p_ == '-') ++p_;
    if (atEnd()) return cutOff(expectedDigit);
    if (*p_ == '0') {
        ++p_;
    } else if (!digits()) {
        return false;
    }
    if (!atEnd() && *p_ == '.') {
        ++p_;
        if (!digits()) return false;
    }
    if (!atEnd() && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (!atEnd() && (*p_ == '+' || *p_ == '-')) ++p_;
        if (!digits()) return false;
    }
    return true;
}

// One digit or more.
bool Scanner::digits() {
    if (atEnd()) return cutOff(expectedDigit);
    if (!isDigit(*p_)) return syntax(expectedDigit);
    while (!atEnd() && isDigit(*p_)) ++p_;
    return true;
}

bool Scanner::literal(std::string_view word, std::string_view expected) {
    for (const char c : word) {
        if (atEnd()) return cutOff(expected);
        if (*p_ != c) return syntax(expected);
        ++p_;
    }
    return true;
}

}  // namespace

Result<Outline> outline(std::string_view text) { return Scanner(text).run(); }

Result<std::size_t> scan(std::string_view text) {
    auto scanned = outline(text);
    if (!scanned) return fail(std::move(scanned.error()));
    return scanned->end;
}

}  // namespace nvpk::json
