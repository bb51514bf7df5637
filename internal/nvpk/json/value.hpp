// A JSON value as the manifest's constraints hold it: null, a boolean, a
// number as an IEEE 754 double, a text, a list or a mapping. Mappings keep
// their keys in byte order of the UTF-8 text, which is the order the report
// writes them in.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace nvpk {

struct JsonValue;
using JsonList = std::vector<JsonValue>;
// std::less<std::string> compares as unsigned bytes: byte order.
using JsonObject = std::map<std::string, JsonValue>;

struct JsonValue {
    using Variant = std::variant<std::nullptr_t, bool, double, std::string, JsonList, JsonObject>;
    Variant v;

    JsonValue() noexcept : v(nullptr) {}
    template <class T>
        requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, JsonValue>)
    JsonValue(T&& value) noexcept(std::is_nothrow_constructible_v<Variant, T&&>) : v(std::forward<T>(value)) {}
    JsonValue(JsonValue&&) noexcept = default;
    JsonValue& operator=(JsonValue&& other) noexcept;
    // Copies would recurse as deep as the value; values only move.
    JsonValue(const JsonValue&) = delete;
    JsonValue& operator=(const JsonValue&) = delete;
    // Tears nested values down with a heap stack, so no depth of nesting
    // can exhaust the machine stack.
    ~JsonValue();
};

// Destroys a mapping's or list's nested values without recursion.
void dismantle(JsonList& list) noexcept;
void dismantle(JsonObject& object) noexcept;

}  // namespace nvpk
