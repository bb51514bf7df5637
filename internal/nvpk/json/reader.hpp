// The strict JSON reader's second pass: a `Decoder` walks bytes that `scan`
// (json/scan.hpp) has accepted, trusting their syntax, and fills fixed
// records or free JSON values. Neither pass recurses on the input's nesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/errors.hpp"
#include "json/scan.hpp"
#include "json/value.hpp"

namespace nvpk {

namespace json {

enum class Kind : std::uint8_t { object, array, string, number, boolean, null };

// "an object", "a string", ...: the kind as a message names it.
std::string_view kindName(Kind kind) noexcept;

// The index in `declared` of the key that `key` matches: an exact match
// first, else one under simple case folding (ASCII letters without regard
// to case, every other character by its smallest fold-equivalent code
// point); -1 when none does.
int matchKey(std::string_view key, std::span<const std::string_view> declared) noexcept;

// Reads a value that the scan accepted. Every call expects the syntax that
// the previous calls leave it at; the decoder does not check the grammar
// again. It takes the scan's outline of every array and object that it
// enters, in order, so it must enter each one the scan met up to where it
// stops.
class Decoder {
public:
    // `text` begins with the value that `outline` describes.
    Decoder(std::string_view text, const Outline& outline) noexcept;

    // Skips whitespace and tells the kind of the value that follows.
    Kind peek() noexcept;
    // The offset of the next byte, for messages.
    std::size_t offset() const noexcept { return static_cast<std::size_t>(pos_ - begin_); }
    // Upper bounds of what the rest of the text can decode to: values and
    // keys, and bytes of text.
    std::size_t nodeBound() const noexcept { return outline_.nodes; }
    std::size_t textBound() const noexcept { return static_cast<std::size_t>(end_ - pos_); }

    // Passes over a null, true or false.
    void skipLiteral() noexcept;

    // Object members: enterObject at "{" gives their number, then nextKey
    // until it returns false (it has then passed the "}"); after true the
    // decoder is at the member's value, which the caller must read.
    // keyOffset() is where the key last returned begins.
    std::size_t enterObject() noexcept;
    bool nextKey(std::string& key);
    std::size_t keyOffset() const noexcept { return keyOffset_; }

    // Array elements: enterArray at "[" gives their number, then
    // nextElement until it returns false; after true the decoder is at the
    // element, which the caller must read.
    std::size_t enterArray() noexcept;
    bool nextElement() noexcept;

    // A string value, escapes resolved, into `out` (replacing its content),
    // or appended to it.
    void readText(std::string& out);
    void appendText(std::string& out);

    // Any value, decoded afresh as a free JSON value into `store`: the node
    // that holds it. A key repeated within one of its objects is a
    // duplicate-key failure; of its failures, the first in the order of the
    // text is reported.
    Result<JsonStore::Node> readValue(JsonStore& store);

    // Failures at an offset of this text.
    Error wrongKind(Kind found, std::string_view path, std::string_view type, std::size_t at) const;
    Error undeclaredKey(std::string_view key, std::string_view path, std::size_t at) const;
    Error duplicateKey(std::string_view key, std::string_view path, std::size_t at) const;

private:
    // An array or object of a free value being filled: its items' nodes
    // are [next, end), those before `next` taken.
    struct Open {
        JsonStore::Node container;
        JsonStore::Node next;
        JsonStore::Node end;
        bool mapping;
        std::size_t keysBase;  // a mapping's first entry in keyOffsets_
    };

    // Of a free value's failures so far, the first in the text: a number
    // out of range, text[at, numberEnd), or a repeated key at `at`.
    struct FirstFailure {
        std::size_t at = SIZE_MAX;  // SIZE_MAX: none
        std::size_t numberEnd = 0;
        std::string duplicate;
        bool isDuplicate = false;
    };

    std::size_t enterContainer() noexcept;
    void readItem(JsonStore& store, JsonStore::Node slot, FirstFailure& failure);
    void closeMapping(JsonStore& store, const Open& mapping, FirstFailure& failure);
    bool readNumber(double& out);
    void readEscape(std::string& out);
    void skipSpace() noexcept;
    std::string_view text() const noexcept { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }

    const char* begin_;
    const char* pos_;
    const char* end_;
    const Outline& outline_;
    std::size_t nextSize_ = 0;  // the next entry of outline_.sizes
    std::size_t keyOffset_ = 0;
    // Reused by every free value read.
    std::vector<Open> open_;
    std::vector<std::uint32_t> keyOffsets_;  // where each key of the open mappings begins
    std::vector<std::uint32_t> memberOrder_;
};

// Scans and decodes `text` as a free JSON value.
Result<JsonValue> readValue(std::string_view text);

}  // namespace json
}  // namespace nvpk
