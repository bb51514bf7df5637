// The second pass: decoding bytes whose syntax the scan has accepted, so
// nothing here checks the grammar again or can run past the value.
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/unicode_tables.hpp"
#include "base/utf8.hpp"
#include "json/bytes.hpp"
#include "json/errors.hpp"
#include "json/scan.hpp"

namespace nvpk::json {

namespace {

using namespace detail;

bool isNumberByte(char c) noexcept {
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether a number literal's magnitude is 1 or more. from_chars reports
// overflow and underflow alike; a literal it cannot hold is beyond the
// largest double exactly when this holds, since everything it rejects is
// either above 1e308 or below 1e-323.
bool magnitudeAtLeastOne(std::string_view literal) noexcept {
    std::size_t i = literal.starts_with('-') ? 1 : 0;
    // The power of ten of the first significant digit, exponent aside.
    std::optional<std::int64_t> leadPower;
    const std::size_t integerStart = i;
    while (i < literal.size() && isDigit(literal[i])) ++i;
    for (std::size_t j = integerStart; j < i && !leadPower; ++j) {
        if (literal[j] != '0') leadPower = static_cast<std::int64_t>(i - j) - 1;
    }
    if (i < literal.size() && literal[i] == '.') {
        const std::size_t fractionStart = ++i;
        for (; i < literal.size() && isDigit(literal[i]); ++i) {
            if (!leadPower && literal[i] != '0') leadPower = -static_cast<std::int64_t>(i - fractionStart + 1);
        }
    }
    if (!leadPower) return false;  // zero
    std::int64_t exponent = 0;
    bool negativeExponent = false;
    if (i < literal.size()) {  // 'e' or 'E'
        ++i;
        if (literal[i] == '+' || literal[i] == '-') negativeExponent = literal[i++] == '-';
        // Saturates far beyond any power the lead digit's position can offset.
        constexpr std::int64_t cap = std::int64_t{1} << 40;
        for (; i < literal.size(); ++i) exponent = std::min(cap, exponent * 10 + (literal[i] - '0'));
    }
    return *leadPower + (negativeExponent ? -exponent : exponent) >= 0;
}

// The key as compared under simple case folding, one character at a time.
char32_t folded(char32_t c) noexcept {
    c = unicode::foldMinimum(c);
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool equalFolded(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const utf8::Rune x = utf8::decode(a, i);
        const utf8::Rune y = utf8::decode(b, j);
        if (folded(x.value) != folded(y.value)) return false;
        i += x.length;
        j += y.length;
    }
    return i == a.size() && j == b.size();
}

}  // namespace

std::string_view kindName(Kind kind) noexcept {
    switch (kind) {
        case Kind::object: return "an object";
        case Kind::array: return "an array";
        case Kind::string: return "a string";
        case Kind::number: return "a number";
        case Kind::boolean: return "a boolean";
        case Kind::null: return "null";
    }
    return "a value";
}

int matchKey(std::string_view key, std::span<const std::string_view> declared) noexcept {
    for (std::size_t i = 0; i < declared.size(); ++i) {
        if (key == declared[i]) return static_cast<int>(i);
    }
    for (std::size_t i = 0; i < declared.size(); ++i) {
        if (equalFolded(key, declared[i])) return static_cast<int>(i);
    }
    return -1;
}

Decoder::Decoder(std::string_view text) noexcept
    : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()) {}

void Decoder::skipSpace() noexcept { pos_ = detail::skipSpace(pos_, end_); }

Kind Decoder::peek() noexcept {
    skipSpace();
    switch (*pos_) {
        case '{': return Kind::object;
        case '[': return Kind::array;
        case '"': return Kind::string;
        case 't': case 'f': return Kind::boolean;
        case 'n': return Kind::null;
        default: return Kind::number;
    }
}

void Decoder::skipLiteral() noexcept { pos_ += *pos_ == 'f' ? 5 : 4; }

void Decoder::enterObject() noexcept { ++pos_; }

bool Decoder::nextKey(std::string& key) {
    skipSpace();
    if (*pos_ == '}') {
        ++pos_;
        return false;
    }
    if (*pos_ == ',') {
        ++pos_;
        skipSpace();
    }
    keyOffset_ = offset();
    readText(key);
    skipSpace();
    ++pos_;  // the colon
    return true;
}

void Decoder::enterArray() noexcept { ++pos_; }

bool Decoder::nextElement() noexcept {
    skipSpace();
    if (*pos_ == ']') {
        ++pos_;
        return false;
    }
    if (*pos_ == ',') ++pos_;
    return true;
}

// The scan has checked the UTF-8 and the escapes: runs between escapes are
// copied in one piece.
void Decoder::readText(std::string& out) {
    out.clear();
    ++pos_;
    for (;;) {
        const char* run = pos_;
        pos_ = findStringStop<StringStop::decode>(pos_, end_);
        out.append(run, pos_);
        if (*pos_ == '"') break;
        readEscape(out);
    }
    ++pos_;
}

void Decoder::readEscape(std::string& out) {
    const char letter = pos_[1];
    pos_ += 2;
    switch (letter) {
        case 'b': out.push_back('\b'); return;
        case 'f': out.push_back('\f'); return;
        case 'n': out.push_back('\n'); return;
        case 'r': out.push_back('\r'); return;
        case 't': out.push_back('\t'); return;
        case 'u': break;
        default: out.push_back(letter); return;  // '"', '\\' or '/'
    }
    const char32_t unit = hex4(pos_);
    pos_ += 4;
    if (!isHighSurrogate(unit)) {
        utf8::append(out, unit);
        return;
    }
    // The scan let a high surrogate through only with its low one.
    const char32_t low = hex4(pos_ + 2);
    pos_ += 6;
    utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
}

// On failure pos_ is past the literal, which outOfRange then names.
bool Decoder::readNumber(double& out) {
    const char* start = pos_;
    while (pos_ != end_ && isNumberByte(*pos_)) ++pos_;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(start, pos_, value);
    const bool outOfRange = ec == std::errc::result_out_of_range;
    const std::string_view literal(start, static_cast<std::size_t>(pos_ - start));
    if (outOfRange ? magnitudeAtLeastOne(literal) : std::isinf(value)) return false;
    // Too small to represent: zero, with the literal's sign.
    out = outOfRange ? (literal.starts_with('-') ? -0.0 : 0.0) : value;
    return true;
}

Error Decoder::outOfRange(const char* start) const {
    return outOfRangeError(text(), static_cast<std::size_t>(start - begin_), offset());
}

// Where a scalar goes: straight into the mapping being built, else onto
// values_ (an element of a list, or the outermost value).
JsonValue& Decoder::scalarSlot() {
    if (open_.empty() || open_.back().isList) return values_.emplace_back();
    Open& container = open_.back();
    JsonObject& object = container.external != nullptr ? *container.external : container.object;
    return object.emplace(std::move(container.key), JsonValue()).first->second;
}

Status Decoder::readValue(JsonValue& out) { return fill(out, nullptr); }

Status Decoder::readMembers(JsonObject& out) {
    JsonValue unused;
    return fill(unused, &out);
}

// Builds a free value without recursion: open lists and mappings wait in
// open_, finished values on values_ until their container takes them (a
// scalar member goes into its mapping at once). With `members`, the
// entries of the object at hand go into that mapping and `target` is left
// alone.
Status Decoder::fill(JsonValue& target, JsonObject* members) {
    enum class Step { value, member, ended };
    Step step = Step::value;
    open_.clear();
    values_.clear();
    if (members != nullptr) {
        ++pos_;
        open_.push_back({.isList = false, .external = members});
        step = Step::member;
    }
    for (;;) {
        switch (step) {
            case Step::value:
                step = Step::ended;
                switch (peek()) {
                    case Kind::object:
                        ++pos_;
                        open_.push_back({.isList = false});
                        step = Step::member;
                        break;
                    case Kind::array:
                        ++pos_;
                        skipSpace();
                        if (*pos_ == ']') {
                            // Complete at once, so it goes where a scalar
                            // goes: straight into an enclosing mapping.
                            ++pos_;
                            scalarSlot().v.emplace<JsonList>();
                        } else {
                            open_.push_back({.isList = true, .base = values_.size()});
                            step = Step::value;
                        }
                        break;
                    case Kind::string:
                        readText(scalarSlot().v.emplace<std::string>());
                        break;
                    case Kind::number: {
                        const char* start = pos_;
                        double number = 0;
                        if (!readNumber(number)) return fail(outOfRange(start));
                        scalarSlot().v.emplace<double>(number);
                        break;
                    }
                    case Kind::boolean:
                        scalarSlot().v.emplace<bool>(*pos_ == 't');
                        skipLiteral();
                        break;
                    case Kind::null:
                        scalarSlot();
                        skipLiteral();
                        break;
                }
                // A scalar member is in its mapping already.
                if (step == Step::ended && !open_.empty() && !open_.back().isList) step = Step::member;
                break;
            case Step::member: {
                // In an object, at its first member or just past a value.
                Open& object = open_.back();
                skipSpace();
                if (*pos_ == '}') {
                    ++pos_;
                    if (object.external != nullptr) return {};
                    values_.emplace_back(std::move(object.object));
                    open_.pop_back();
                    step = Step::ended;
                    break;
                }
                if (*pos_ == ',') {
                    ++pos_;
                    skipSpace();
                }
                const std::size_t keyAt = offset();
                readText(object.key);
                const JsonObject& members = object.external != nullptr ? *object.external : object.object;
                if (members.contains(object.key)) return fail(duplicateKeyError(text(), keyAt, object.key, {}));
                skipSpace();
                ++pos_;  // the colon
                step = Step::value;
                break;
            }
            case Step::ended: {
                // values_.back() is complete; its container takes it.
                if (open_.empty()) {
                    target = std::move(values_.back());
                    values_.pop_back();
                    return {};
                }
                Open& container = open_.back();
                if (!container.isList) {
                    JsonObject& object = container.external != nullptr ? *container.external : container.object;
                    object.emplace(std::move(container.key), std::move(values_.back()));
                    values_.pop_back();
                    step = Step::member;
                    break;
                }
                skipSpace();
                if (*pos_ == ',') {
                    ++pos_;
                    step = Step::value;
                    break;
                }
                ++pos_;  // the closing bracket
                JsonList list;
                list.reserve(values_.size() - container.base);
                for (std::size_t i = container.base; i < values_.size(); ++i) list.push_back(std::move(values_[i]));
                values_.resize(container.base);
                open_.pop_back();
                values_.emplace_back(std::move(list));
                break;
            }
        }
    }
}

Error Decoder::wrongKind(Kind found, std::string_view path, std::string_view type, std::size_t at) const {
    return wrongKindError(text(), at, kindName(found), path, type);
}

Error Decoder::undeclaredKey(std::string_view key, std::string_view path, std::size_t at) const {
    return undeclaredKeyError(text(), at, key, path);
}

Error Decoder::duplicateKey(std::string_view key, std::string_view path, std::size_t at) const {
    return duplicateKeyError(text(), at, key, path);
}

Result<JsonValue> readValue(std::string_view text) {
    const Result<std::size_t> end = scan(text);
    if (!end) return fail(end.error());
    Decoder decoder(text.substr(0, *end));
    JsonValue value;
    if (auto s = decoder.readValue(value); !s) return fail(std::move(s.error()));
    return value;
}

}  // namespace nvpk::json
