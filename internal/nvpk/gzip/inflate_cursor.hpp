// Where one call of the deflate decoder stands: its input and output, and
// the compressed bits taken from the input but not yet decoded.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nvpk {

inline std::uint64_t loadLittleEndian64(const std::uint8_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

struct InflateCursor {
    const std::uint8_t* in;
    const std::uint8_t* inEnd;
    std::uint8_t* out;
    std::uint8_t* outEnd;
    const std::uint8_t* historyStart;  // the stream's earliest byte still in the window
    std::uint64_t bits;                // lowest bit first; zero above `count`
    unsigned count;

    std::size_t inputLeft() const noexcept { return static_cast<std::size_t>(inEnd - in); }
    std::size_t outputLeft() const noexcept { return static_cast<std::size_t>(outEnd - out); }
    // Bytes of output that a distance may reach back over.
    std::size_t history() const noexcept { return static_cast<std::size_t>(out - historyStart); }

    // Takes one more input byte into the bits; false when the input is
    // exhausted. Needs count <= 56.
    bool pullByte() noexcept {
        if (in == inEnd) return false;
        bits |= std::uint64_t{*in++} << count;
        count += 8;
        return true;
    }

    // Takes input bytes, one at a time, until n bits are there. Taking no
    // byte more than needed keeps a fault's offset and the point where the
    // data is found cut short the same as zlib's.
    bool need(unsigned n) noexcept {
        while (count < n)
            if (!pullByte()) return false;
        return true;
    }

    // Takes as many whole input bytes as the bits have room for, at least
    // three. Needs count < 40 and 8 bytes of input.
    void pullBytes() noexcept {
        const unsigned n = (63 - count) >> 3;
        bits |= (loadLittleEndian64(in) << count) & ((std::uint64_t{1} << (count + 8 * n)) - 1);
        in += n;
        count += 8 * n;
    }

    // Gives the whole bytes in the bits back to the input, never moving
    // before `inBegin` (bytes taken in an earlier call stay taken).
    void giveBack(const std::uint8_t* inBegin) noexcept {
        const std::size_t back = std::min<std::size_t>(count >> 3, static_cast<std::size_t>(in - inBegin));
        in -= back;
        count -= static_cast<unsigned>(back * 8);
        bits &= (std::uint64_t{1} << count) - 1;
    }

    unsigned peek(unsigned n) const noexcept { return static_cast<unsigned>(bits & ((std::uint64_t{1} << n) - 1)); }

    void drop(unsigned n) noexcept {
        bits >>= n;
        count -= n;
    }
};

}  // namespace nvpk
