// The first pass: the whole syntax of the first value, nothing stored. The
// open arrays and objects are kept on a heap stack of brackets, so the
// input's nesting never reaches the machine stack.
#include <string>

#include "json_bytes.hpp"
#include "json_errors.hpp"
#include "json_reader.hpp"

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

class Scanner {
public:
    explicit Scanner(std::string_view text) noexcept
        : text_(text), begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    Result<std::size_t> run();

private:
    // What the bytes at hand must be: the start of a value, or what may
    // follow a value that has just ended.
    enum class Next { value, afterValue };

    Result<Next> beginValue();
    Result<Next> afterValue();
    Status openContainer(char bracket);
    Status key();
    Status string();
    Status escape();
    Status number();
    Status digits();
    Status literal(std::string_view word);

    std::unexpected<Error> syntax(std::string_view expected) const {
        return fail(syntaxError(text_, offset(), expected));
    }
    std::unexpected<Error> cutOff(std::string_view expected) const {
        return fail(unexpectedEndError(text_, expected));
    }
    std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
    bool atEnd() const noexcept { return p_ == end_; }
    void skipSpace() noexcept { p_ = detail::skipSpace(p_, end_); }

    std::string_view text_;
    const char* begin_;
    const char* p_;
    const char* end_;
    std::string open_;  // "{" or "[" for each open container, innermost last
};

Result<std::size_t> Scanner::run() {
    skipSpace();
    if (atEnd()) return fail(noValueError());
    Next next = Next::value;
    for (;;) {
        auto step = next == Next::value ? beginValue() : afterValue();
        if (!step) return fail(std::move(step.error()));
        next = *step;
        // Reading stops at the last byte of the outermost value.
        if (next == Next::afterValue && open_.empty()) return offset();
    }
}

// At the first byte of a value, whitespace skipped.
Result<Scanner::Next> Scanner::beginValue() {
    if (atEnd()) return cutOff(expectedValue);
    Status done;
    switch (*p_) {
        case '{':
            if (auto s = openContainer('{'); !s) return fail(std::move(s.error()));
            if (atEnd()) return cutOff(expectedKeyOrClose);
            if (*p_ == '}') break;
            if (*p_ != '"') return syntax(expectedKeyOrClose);
            if (auto s = key(); !s) return fail(std::move(s.error()));
            return Next::value;
        case '[':
            if (auto s = openContainer('['); !s) return fail(std::move(s.error()));
            if (atEnd()) return cutOff(expectedValueOrClose);
            if (*p_ == ']') break;
            return Next::value;
        case '"': done = string(); break;
        case 't': done = literal("true"); break;
        case 'f': done = literal("false"); break;
        case 'n': done = literal("null"); break;
        default:
            if (*p_ != '-' && !isDigit(*p_)) return syntax(expectedValue);
            done = number();
            break;
    }
    if (!done) return fail(std::move(done.error()));
    // An empty container closes at once; its closing bracket is handled
    // like any other.
    return Next::afterValue;
}

// Just past a value, or at the closing bracket of an empty container.
Result<Scanner::Next> Scanner::afterValue() {
    const bool inObject = open_.back() == '{';
    skipSpace();
    if (atEnd()) return cutOff(inObject ? expectedObjectNext : expectedArrayNext);
    if (*p_ == (inObject ? '}' : ']')) {
        ++p_;
        open_.pop_back();
        return Next::afterValue;
    }
    if (*p_ != ',') return syntax(inObject ? expectedObjectNext : expectedArrayNext);
    ++p_;
    skipSpace();
    if (!inObject) return Next::value;
    if (atEnd()) return cutOff(expectedKey);
    if (*p_ != '"') return syntax(expectedKey);
    if (auto s = key(); !s) return fail(std::move(s.error()));
    return Next::value;
}

// At "{" or "[": opens it and skips the whitespace after it.
Status Scanner::openContainer(char bracket) {
    if (open_.size() == maxDepth) return fail(depthError(text_, offset()));
    open_.push_back(bracket);
    ++p_;
    skipSpace();
    return {};
}

// At the opening quote of a key: the key, the colon, and the whitespace up
// to the member's value.
Status Scanner::key() {
    if (auto s = string(); !s) return s;
    skipSpace();
    if (atEnd()) return cutOff(expectedColon);
    if (*p_ != ':') return syntax(expectedColon);
    ++p_;
    skipSpace();
    return {};
}

// At the opening quote. Bytes from 0x80 up pass unchecked: malformed UTF-8
// is no syntax failure, the decoder replaces it.
Status Scanner::string() {
    ++p_;
    for (;;) {
        p_ = findStringStop<false>(p_, end_);
        if (atEnd()) return cutOff(expectedClosingQuote);
        if (*p_ == '"') {
            ++p_;
            return {};
        }
        if (*p_ != '\\') return syntax(expectedStringByte);
        if (auto s = escape(); !s) return s;
    }
}

// At a backslash inside a string.
Status Scanner::escape() {
    ++p_;
    if (atEnd()) return cutOff(expectedEscape);
    switch (*p_) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            ++p_;
            return {};
        case 'u':
            ++p_;
            for (int i = 0; i < 4; ++i, ++p_) {
                if (atEnd()) return cutOff(expectedHex);
                if (hexValue(*p_) < 0) return syntax(expectedHex);
            }
            return {};
        default:
            return syntax(expectedEscape);
    }
}

// At "-" or a digit: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
Status Scanner::number() {
    if (*p_ == '-') ++p_;
    if (atEnd()) return cutOff(expectedDigit);
    if (*p_ == '0') {
        ++p_;
    } else if (auto s = digits(); !s) {
        return s;
    }
    if (!atEnd() && *p_ == '.') {
        ++p_;
        if (auto s = digits(); !s) return s;
    }
    if (!atEnd() && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (!atEnd() && (*p_ == '+' || *p_ == '-')) ++p_;
        if (auto s = digits(); !s) return s;
    }
    return {};
}

// One digit or more.
Status Scanner::digits() {
    if (atEnd()) return cutOff(expectedDigit);
    if (!isDigit(*p_)) return syntax(expectedDigit);
    while (!atEnd() && isDigit(*p_)) ++p_;
    return {};
}

Status Scanner::literal(std::string_view word) {
    for (const char c : word) {
        if (atEnd() || *p_ != c) {
            const std::string expected = "the literal " + std::string(word);
            return atEnd() ? cutOff(expected) : syntax(expected);
        }
        ++p_;
    }
    return {};
}

}  // namespace

Result<std::size_t> scan(std::string_view text) { return Scanner(text).run(); }

}  // namespace nvpk::json
