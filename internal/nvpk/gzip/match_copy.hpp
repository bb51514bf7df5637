// Copies of a deflate match: `length` bytes from `distance` bytes back,
// where the source may overlap the bytes being written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nvpk {

// Maximum bytes that copyMatchWide writes beyond the match's end.
inline constexpr std::size_t matchCopyOverrun = 32;

// Copies in 8- and 16-byte words and may write up to matchCopyOverrun bytes
// past out + length, so the caller keeps that much room. Most matches are
// short: the first 32 bytes (16 at periods below 16) go without a test of
// the length. 1 <= distance, 3 <= length <= 258.
inline void copyMatchWide(std::uint8_t* out, std::size_t distance, std::size_t length) noexcept {
    const std::uint8_t* src = out - distance;
    std::uint8_t* const end = out + length;
    if (distance >= 16) {
        // Each word is read after the words it overlaps have been written.
        std::memcpy(out, src, 16);
        std::memcpy(out + 16, src + 16, 16);
        for (out += 32, src += 32; out < end; out += 16, src += 16) std::memcpy(out, src, 16);
    } else if (distance >= 8) {
        std::memcpy(out, src, 8);
        std::memcpy(out + 8, src + 8, 8);
        for (out += 16, src += 16; out < end; out += 8, src += 8) std::memcpy(out, src, 8);
    } else {
        // A period shorter than a word: lay down the first 8 bytes one by one,
        // then repeat them at a stride that is a multiple of the period.
        // A multiple of each period 1-7 up to 8, without a division.
        static constexpr std::uint8_t strides[8] = {0, 8, 8, 6, 8, 5, 6, 7};
        for (int i = 0; i < 8; ++i) out[i] = src[i];
        std::uint64_t pattern;
        std::memcpy(&pattern, out, 8);
        const std::size_t stride = strides[distance];
        for (out += stride; out < end; out += stride) std::memcpy(out, &pattern, 8);
    }
}

// Copies exactly `length` bytes, writing nothing beyond them.
inline void copyMatchExact(std::uint8_t* out, std::size_t distance, std::size_t length) noexcept {
    const std::uint8_t* src = out - distance;
    if (distance >= length) {
        std::memcpy(out, src, length);
        return;
    }
    for (std::size_t i = 0; i < length; ++i) out[i] = src[i];
}

}  // namespace nvpk
