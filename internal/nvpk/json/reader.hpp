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

// Reads a value that `scan` accepted. Every call expects the syntax that the
// previous calls leave it at; the decoder does not check the grammar again.
class Decoder {
public:
    // `text` begins with a value that `scan` accepted.
    explicit Decoder(std::string_view text) noexcept;

    // Skips whitespace and tells the kind of the value that follows.
    Kind peek() noexcept;
    // The offset of the next byte, for messages.
    std::size_t offset() const noexcept { return static_cast<std::size_t>(pos_ - begin_); }

    // Passes over a null, true or false.
    void skipLiteral() noexcept;

    // Object members: enterObject at "{", then nextKey until it returns
    // false (it has then passed the "}"); after true the decoder is at the
    // member's value, which the caller must read. keyOffset() is where the
    // key last returned begins.
    void enterObject() noexcept;
    bool nextKey(std::string& key);
    std::size_t keyOffset() const noexcept { return keyOffset_; }

    // Array elements: enterArray at "[", then nextElement until it returns
    // false; after true the decoder is at the element, which the caller
    // must read.
    void enterArray() noexcept;
    bool nextElement() noexcept;

    // A string value, escapes resolved, into `out` (replacing its content).
    void readText(std::string& out);

    // Any value, decoded afresh as a free JSON value into `out`. A key
    // repeated within one of its objects is a duplicate-key failure.
    Status readValue(JsonValue& out);
    // An object's entries into an empty mapping, under the same rule.
    Status readMembers(JsonObject& out);

    // Failures at an offset of this text.
    Error wrongKind(Kind found, std::string_view path, std::string_view type, std::size_t at) const;
    Error undeclaredKey(std::string_view key, std::string_view path, std::size_t at) const;
    Error duplicateKey(std::string_view key, std::string_view path, std::size_t at) const;

private:
    // A list or mapping of a free value under construction. A list's
    // elements wait on `values_` from `base` up until its "]", so that the
    // list is allocated once at its final size; a mapping gains each member
    // as soon as the member's value is complete.
    struct Open {
        bool isList = false;
        std::size_t base = 0;            // a list's first element in values_
        JsonObject object = {};          // a mapping's entries so far
        JsonObject* external = nullptr;  // readMembers: the caller's mapping
        std::string key = {};            // the key of the member being read
    };

    Status fill(JsonValue& target, JsonObject* members);
    JsonValue& scalarSlot();
    bool readNumber(double& out);
    Error outOfRange(const char* start) const;
    void readEscape(std::string& out);
    void skipSpace() noexcept;
    std::string_view text() const noexcept { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }

    const char* begin_;
    const char* pos_;
    const char* end_;
    std::size_t keyOffset_ = 0;
    // Reused by every free value read.
    std::vector<Open> open_;
    std::vector<JsonValue> values_;
};

// Scans and decodes the first value of `text` as a free JSON value.
Result<JsonValue> readValue(std::string_view text);

}  // namespace json
}  // namespace nvpk
