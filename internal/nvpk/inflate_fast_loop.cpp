/*
 * Decodes deflate symbols while both input and output have enough room left that single bytes need
 * no bounds test. The cursor's fields are copied to locals, worked on there and written back once
 * at the end, whichever way the loop was left. The exit value tells the caller whether room ran
 * out, the block ended or the data is invalid.
 */
#include "inflate_fast_loop.hpp"

#include <algorithm>

namespace nvpk {

using namespace huffman;

FastLoopExit decodeFast(InflateCursor& c, const std::uint8_t* inBegin, const Entry* literalLength,
                        const Entry* distance) noexcept {
    const std::uint8_t* in = c.in;
    const std::uint8_t* const inEnd = c.inEnd;
    std::uint8_t* out = c.out;
    std::uint8_t* const outEnd = c.outEnd;
    const std::uint8_t* const historyStart = c.historyStart;
    std::uint64_t bits = c.bits;
    unsigned count = c.count;
    constexpr std::uint64_t literalLengthMask = (1u << literalLengthRootBits) - 1;
    constexpr std::uint64_t distanceMask = (1u << distanceRootBits) - 1;

    // At least 56 bits after a refill: a length code with its extra bits and
    // a distance code with its extra bits take at most 48. Bits above
    // `count` may hold the next input bits; they are cleared on the way out.
    const auto refill = [&] {
        // With count = 13, six whole bytes fit: in moves by (63 - 13) >> 3 = 6 and count becomes
        // 13 | 56 = 61. The load also puts bits above count, and the next refill ORs the same
        // input bits over them, which changes nothing.
        bits |= loadLittleEndian64(in) << count;
        in += (63 - count) >> 3;
        count |= 56;
    };
    const auto take = [&](Entry e) {
        bits >>= dropBits(e);
        count -= dropBits(e);
    };
    const auto subEntry = [&](const Entry* table, Entry link) {
        return table[value(link) + (bits & ((std::uint64_t{1} << codeBits(link)) - 1))];
    };

    FastLoopExit exit = FastLoopExit::room;
    while (static_cast<std::size_t>(inEnd - in) >= fastLoopInputRoom &&
           static_cast<std::size_t>(outEnd - out) >= fastLoopOutputRoom) {
        refill();
        Entry e = literalLength[bits & literalLengthMask];
        if (e & literalFlag) {
            // Up to three literals from one refill: 3 x 11 root bits.
            take(e);
            *out++ = static_cast<std::uint8_t>(value(e));
            e = literalLength[bits & literalLengthMask];
            if (e & literalFlag) {
                take(e);
                *out++ = static_cast<std::uint8_t>(value(e));
                e = literalLength[bits & literalLengthMask];
                if (e & literalFlag) {
                    take(e);
                    *out++ = static_cast<std::uint8_t>(value(e));
                    continue;
                }
            }
            // One or two literals took up to 22 bits, so the 48 that a match may need are no
            // longer certain. The entry already looked up stays valid, because a refill leaves the
            // bits below count as they are.
            refill();
        }
        if (e & specialFlag) {
            if (e & linkFlag) {
                // The link's bits are dropped first, since subEntry indexes with the bits that
                // follow them.
                take(e);
                e = subEntry(literalLength, e);
                if (e & literalFlag) {
                    take(e);
                    *out++ = static_cast<std::uint8_t>(value(e));
                    continue;
                }
            }
            // Tested again because the entry may now come from the sub-table. Its bits are taken
            // before leaving, so after an end of block the cursor stands right behind the code.
            if (e & specialFlag) {
                take(e);
                exit = (e & endOfBlockFlag) ? FastLoopExit::endOfBlock : FastLoopExit::corrupt;
                break;
            }
        }
        // The extra bits are read from `bits` before take drops them together with the code.
        const std::size_t length = value(e) + extraValue(e, bits);
        take(e);

        Entry d = distance[bits & distanceMask];
        if (d & specialFlag) {
            if (d & linkFlag) {
                take(d);
                d = subEntry(distance, d);
            }
            if (d & invalidFlag) {
                take(d);
                exit = FastLoopExit::corrupt;
                break;
            }
        }
        const std::size_t dist = value(d) + extraValue(d, bits);
        take(d);
        // A distance reaching before historyStart would copy bytes that are no output, so it is
        // refused before anything is written.
        if (dist > static_cast<std::size_t>(out - historyStart)) {
            exit = FastLoopExit::corrupt;
            break;
        }
        // May write past the match's end, so fastLoopOutputRoom has to cover two literals, a
        // 258-byte match and the copy's overrun.
        copyMatchWide(out, dist, length);
        out += length;
    }

    // Give back the whole bytes loaded ahead.
    const std::size_t back = std::min<std::size_t>(count >> 3, static_cast<std::size_t>(in - inBegin));
    in -= back;
    // With count = 61, seven bytes go back and 5 bits stay. The bound by inBegin keeps bits
    // carried in from earlier input from moving the pointer before this call's input.
    count -= static_cast<unsigned>(back * 8);
    bits &= (std::uint64_t{1} << count) - 1;
    c.in = in;
    c.out = out;
    c.bits = bits;
    c.count = count;
    return exit;
}

}  // namespace nvpk
