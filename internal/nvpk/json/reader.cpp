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

Decoder::Decoder(std::string_view text, const Outline& outline) noexcept
    : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()), outline_(outline) {}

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

// At "[" or "{": past it and the whitespace after it; the number of items
// from the outline, which holds the containers that have any.
std::size_t Decoder::enterContainer() noexcept {
    ++pos_;
    skipSpace();
    if (*pos_ == ']' || *pos_ == '}') return 0;
    return outline_.sizes[nextSize_++];
}

std::size_t Decoder::enterObject() noexcept { return enterContainer(); }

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

std::size_t Decoder::enterArray() noexcept { return enterContainer(); }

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
    appendText(out);
}

void Decoder::appendText(std::string& out) {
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

// On failure pos_ is past the literal, which the failure then names.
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

// Fills the store without recursion: each array or object gets the nodes
// of all its items at once, side by side, when it opens (the outline gives
// their number), and waits on open_ while they are read into them. A
// mapping's members are put in key order when it closes, which also brings
// repeated keys together. Numbers out of range and repeated keys do not
// stop the reading: the first in the text is reported at the end.
Result<JsonStore::Node> Decoder::readValue(JsonStore& store) {
    open_.clear();
    keyOffsets_.clear();
    FirstFailure failure;
    const JsonStore::Node root = store.addNodes(1);
    JsonStore::Node slot = root;
    for (;;) {
        readItem(store, slot, failure);
        // Close what has been read to its end, up to the next item's node.
        for (;;) {
            if (open_.empty()) {
                if (failure.at == SIZE_MAX) return root;
                if (failure.isDuplicate) return fail(duplicateKeyError(text(), failure.at, failure.duplicate, {}));
                return fail(outOfRangeError(text(), failure.at, failure.numberEnd));
            }
            Open& top = open_.back();
            skipSpace();
            if (top.next == top.end) {
                ++pos_;  // the closing bracket
                if (top.mapping) closeMapping(store, top, failure);
                open_.pop_back();
                continue;
            }
            if (*pos_ == ',') {
                ++pos_;
                skipSpace();
            }
            if (top.mapping) {
                keyOffsets_.push_back(static_cast<std::uint32_t>(offset()));
                const std::size_t start = store.texts().size();
                appendText(store.texts());
                store.setTextFrom(top.next, start);
                skipSpace();
                ++pos_;  // the colon
                ++top.next;
            }
            slot = top.next++;
            break;
        }
    }
}

// The value at hand into `slot`; an array or object with items is opened
// and left to the caller's loop.
void Decoder::readItem(JsonStore& store, JsonStore::Node slot, FirstFailure& failure) {
    switch (peek()) {
        case Kind::object:
        case Kind::array: {
            const bool mapping = *pos_ == '{';
            const std::size_t count = enterContainer();
            const JsonKind kind = mapping ? JsonKind::mapping : JsonKind::list;
            if (count == 0) {
                ++pos_;  // the closing bracket
                store.setContainer(slot, kind, 0, 0);
                return;
            }
            const std::size_t nodes = mapping ? 2 * count : count;
            const JsonStore::Node first = store.addNodes(nodes);
            store.setContainer(slot, kind, first, count);
            open_.push_back({slot, first, first + static_cast<JsonStore::Node>(nodes), mapping, keyOffsets_.size()});
            return;
        }
        case Kind::string: {
            const std::size_t start = store.texts().size();
            appendText(store.texts());
            store.setTextFrom(slot, start);
            return;
        }
        case Kind::number: {
            const char* start = pos_;
            double number = 0;
            if (readNumber(number)) {
                store.setNumber(slot, number);
            } else if (const auto at = static_cast<std::size_t>(start - begin_); at < failure.at) {
                failure = {.at = at, .numberEnd = offset(), .duplicate = {}, .isDuplicate = false};
            }
            return;
        }
        case Kind::boolean:
            store.setBoolean(slot, *pos_ == 't');
            skipLiteral();
            return;
        case Kind::null:
            skipLiteral();
            return;
    }
}

// Sorts a closed mapping's members by key. Equal keys end up side by side
// in the order they were written, so the later of two is the repetition.
void Decoder::closeMapping(JsonStore& store, const Open& mapping, FirstFailure& failure) {
    store.orderMembers(mapping.container, memberOrder_);
    const JsonRef members = store.ref(mapping.container);
    for (std::size_t i = 1; i < memberOrder_.size(); ++i) {
        const std::string_view key = members.key(memberOrder_[i]);
        if (key != members.key(memberOrder_[i - 1])) continue;
        const std::size_t at = keyOffsets_[mapping.keysBase + memberOrder_[i]];
        if (at < failure.at) failure = {.at = at, .numberEnd = 0, .duplicate = std::string(key), .isDuplicate = true};
    }
    store.placeMembers(mapping.container, memberOrder_);
    keyOffsets_.resize(mapping.keysBase);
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
    const Result<Outline> outline = json::outline(text);
    if (!outline) return fail(outline.error());
    Decoder decoder(text.substr(0, outline->end), *outline);
    JsonStore store;
    store.reserve(outline->nodes, outline->end);
    if (auto root = decoder.readValue(store); !root) return fail(std::move(root.error()));
    return JsonValue(std::move(store));
}

}  // namespace nvpk::json
