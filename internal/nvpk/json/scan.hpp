// The strict JSON reader's first pass: the whole syntax of the text,
// nothing stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace nvpk::json {

// Checks that `text` is one JSON value with only whitespace around it and
// returns the offset just past the value's last byte. Strings must be
// well-formed UTF-8, u-escapes of surrogates come in pairs, and at most
// maxJsonDepth arrays and objects may be open at once, the outermost
// included.
Result<std::size_t> scan(std::string_view text);

// What the scan learns for the decoder, so that it can place every value
// where it stays, in storage of the final size.
struct Outline {
    std::size_t end = 0;  // just past the value's last byte
    // The items (elements or members) of each array and object that has
    // any, in the order they open.
    std::vector<std::uint32_t> sizes;
    // Values and keys in all, at every depth.
    std::size_t nodes = 0;
};

// The scan, and the outline of what it accepted.
Result<Outline> outline(std::string_view text);

}  // namespace nvpk::json
