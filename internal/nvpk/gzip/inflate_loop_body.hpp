// The fast loop's body, inlined into each of its compilations: the one in
// inflate_loop.cpp for every processor, and those in the processor files
// (inflate_loop_x86.cpp) with the instructions of their family.
#pragma once

#include <cstring>

#include "gzip/inflate_loop.hpp"

namespace nvpk {

// The loop compiled for `path` with processor features, or null where this
// processor, or this build's processor family, cannot run it. Each family's
// file defines it (inflate_loop_x86.cpp, or inflate_loop_portable.cpp).
DecodeFast processorFastLoop(FastLoopPath path) noexcept;

[[gnu::always_inline]] inline FastLoopExit decodeFastBody(InflateCursor& c, const std::uint8_t* inBegin,
                                                          const huffman::Entry* tables) noexcept {
    using namespace huffman;
    // Few registers are left over in this loop: both tables hang off one
    // pointer, and the room tests compare against precomputed limits.
    const Entry* const literalLength = tables;
    const Entry* const distance = tables + distanceTableOffset;
    const std::uint8_t* in = c.in;
    std::uint8_t* out = c.out;
    if (c.inputLeft() < fastLoopInputRoom || c.outputLeft() < fastLoopOutputRoom) return FastLoopExit::room;
    const std::uint8_t* const inLimit = c.inEnd - (fastLoopInputRoom - 8);
    std::uint8_t* const outLimit = c.outEnd - fastLoopOutputRoom;
    const std::uint8_t* const historyStart = c.historyStart;
    std::uint64_t bits = c.bits;
    unsigned count = c.count;
    constexpr std::uint64_t literalLengthMask = (1u << literalLengthRootBits) - 1;
    constexpr std::uint64_t distanceMask = (1u << distanceRootBits) - 1;

    // At least 56 bits after a refill: a length code with its extra bits and
    // a distance code with its extra bits take at most 48. Bits above
    // `count` hold the next input bits, or zeros once shifted out, so a
    // refill only adds the same bits again; they are cleared on the way out.
    // Right after a refill all 64 bits are input, so after a whole match at
    // least 16 are, enough to look the next code up before refilling.
    //
    // Inside the loop only the low six bits of `count` mean anything: taking
    // an entry subtracts all of it, since its bits to drop are its low six
    // bits (bit 5 clear) and what lies above cannot reach them; shifts read
    // only the low six bits of their count, as x86 does by itself.
    const auto refill = [&] {
        bits |= loadLittleEndian64(in) << (count & 63);
        in += 7 - ((count >> 3) & 7);
        count |= 56;
    };
    const auto take = [&](Entry e) {
        bits >>= dropCount(e);
        count -= e;
    };
    // One or two literals: two bytes stored, the output moves by their count.
    const auto putLiterals = [&](Entry e) {
        const auto pair = static_cast<std::uint16_t>(e >> literalShift);
        std::memcpy(out, &pair, 2);
        out += literalCount(e);
    };
    const auto subEntry = [&](const Entry* table, Entry link) {
        return table[value(link) + (bits & ((std::uint64_t{1} << codeBits(link)) - 1))];
    };

    const auto lookUp = [&] { return literalLength[bits & literalLengthMask]; };

    // At the top of each step the bits are refilled and `e` is already the
    // entry of the next code, looked up before the previous match was
    // copied, so the lookup's latency hides behind the copy.
    FastLoopExit exit = FastLoopExit::room;
    refill();
    Entry e = lookUp();
    do {
        if (isLiteral(e)) {
            // Up to four root entries of literals, 4 x 11 bits, and the
            // next lookup's 11 fit in the 64 bits of a refill.
            take(e);
            putLiterals(e);
            e = lookUp();
            if (isLiteral(e)) {
                take(e);
                putLiterals(e);
                e = lookUp();
                if (isLiteral(e)) {
                    take(e);
                    putLiterals(e);
                    e = lookUp();
                    if (isLiteral(e)) {
                        take(e);
                        putLiterals(e);
                        e = lookUp();
                    }
                }
            }
            refill();
            if (isLiteral(e)) continue;
        }
        if (e & specialFlag) {
            if (e & linkFlag) {
                take(e);
                e = subEntry(literalLength, e);
                if (isLiteral(e)) {
                    take(e);
                    putLiterals(e);
                    refill();
                    e = lookUp();
                    continue;
                }
            }
            if (e & specialFlag) {
                take(e);
                exit = (e & endOfBlockFlag) ? FastLoopExit::endOfBlock : FastLoopExit::corrupt;
                break;
            }
        }
        // A match: at most 20 bits of length and 28 of distance, or 24 for
        // a length joined with its distance code.
        std::size_t length;
        std::size_t dist;
        if (e & withDistanceFlag) {
            length = joinedLength(e);
            dist = distanceBases[joinedDistanceSymbol(e)] + matchExtra(e, bits);
            take(e);
        } else {
            length = matchBase(e) + matchExtra(e, bits);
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
            dist = matchBase(d) + matchExtra(d, bits);
            take(d);
        }
        if (dist > static_cast<std::size_t>(out - historyStart)) {
            exit = FastLoopExit::corrupt;
            break;
        }
        e = lookUp();
        refill();
        copyMatchWide(out, dist, length);
        out += length;
    } while (in <= inLimit && out <= outLimit);

    c.in = in;
    c.out = out;
    c.bits = bits;
    c.count = count & 63;
    // Give back the whole bytes loaded ahead.
    c.giveBack(inBegin);
    return exit;
}

}  // namespace nvpk
