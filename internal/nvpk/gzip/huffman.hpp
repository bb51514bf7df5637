// Decoding tables for the canonical Huffman codes of deflate (RFC 1951,
// 3.2.2). A table is indexed by the next input bits, lowest first: a root
// level of 2^rootBits entries, and sub-tables for the codes longer than that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nvpk::huffman {

// One table entry of a length, distance, end of block, invalid code, link
// or code-length symbol:
//   bits 0-7    bits to drop for it: its code bits at this level plus, for a
//               length or distance, its extra bits (a link: the root bits);
//               always below 32
//   bits 8-11   its code bits at this level (a link: the sub-table's bits)
//   bit 12      end of block
//   bit 13      link to a sub-table
//   bit 14      invalid code
//   bit 15      set with each of bits 12 to 14
//   bits 16-30  a length or distance base, a code-length symbol, or a
//               sub-table's offset in the table
// An entry of one or two literals, in literal/length tables only (their
// other entries have values below 2^14, so bits 30-31 clear):
//   bits 0-4    bits to drop: the codes of all its literals
//   bits 6-13   the first literal, bits 14-21 the second
//   bits 22-25  the first literal's code bits at this level
//   bits 30-31  the number of literals
// The literals sit where one shift puts them in the low bytes for a store,
// and one more shift gives their number.
using Entry = std::uint32_t;

inline constexpr Entry endOfBlockFlag = 0x1000;
inline constexpr Entry linkFlag = 0x2000;
inline constexpr Entry invalidFlag = 0x4000;
inline constexpr Entry specialFlag = 0x8000;
inline constexpr unsigned literalShift = 6;
inline constexpr unsigned literalCountShift = 30;

constexpr unsigned dropBits(Entry e) noexcept { return e & 31; }
constexpr unsigned codeBits(Entry e) noexcept { return (e >> 8) & 0xf; }
constexpr unsigned value(Entry e) noexcept { return (e >> 16) & 0x7fff; }
constexpr bool isLiteral(Entry e) noexcept { return e >= (Entry{1} << literalCountShift); }
constexpr unsigned literalCount(Entry e) noexcept { return e >> literalCountShift; }
constexpr unsigned firstLiteral(Entry e) noexcept { return (e >> literalShift) & 0xff; }
constexpr unsigned firstLiteralBits(Entry e) noexcept { return (e >> 22) & 0xf; }

constexpr Entry literalEntry(unsigned byte, unsigned bits) noexcept {
    return (Entry{1} << literalCountShift) | (bits << 22) | (byte << literalShift) | bits;
}
// Two one-literal entries as one: `first`, then `second` in the bits after it.
constexpr Entry literalPair(Entry first, Entry second) noexcept {
    return (Entry{2} << literalCountShift) | (first & (0xfu << 22)) | (firstLiteral(second) << 14) |
           (first & (0xffu << literalShift)) | (dropBits(first) + dropBits(second));
}

// A length entry joined with the distance code that follows it, in
// literal/length tables of dynamic blocks only, where both fit the root
// bits: one lookup then decodes a whole match but the distance's extra bits.
//   bits 0-4    bits to drop: the length's code and extra bits, the
//               distance's code and extra bits; at most 11 + 13
//   bits 8-11   where the distance's extra bits start
//   bit 14      set (and bit 15 clear)
//   bits 16-24  the length, its extra bits included
//   bits 25-29  the distance symbol
inline constexpr Entry withDistanceFlag = 0x4000;
constexpr unsigned joinedLength(Entry e) noexcept { return (e >> 16) & 0x1ff; }
constexpr unsigned joinedDistanceSymbol(Entry e) noexcept { return (e >> 25) & 0x1f; }

// RFC 1951, 3.2.5: the smallest distance of each distance symbol; the two
// symbols past 29 never occur in a joined entry.
inline constexpr std::array<std::uint16_t, 32> distanceBases = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,    49,    65,    97,    129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};

// For the hot loop, in few instructions: shift counts are taken as their
// low six bits, which x86 does by itself. The bits to drop are below 32, so
// bit 5 is clear and bits 6-7 are clear in all but literal entries; a length
// or distance entry has bits 12 and 13 clear, so bits 8-13 are its code bits
// and bits 16-31 its base.
constexpr unsigned dropCount(Entry e) noexcept { return e & 63; }
constexpr std::uint64_t matchBase(Entry e) noexcept { return e >> 16; }
// The extra bits of a length or distance entry, from bits that start with
// its code.
constexpr std::uint64_t matchExtra(Entry e, std::uint64_t bits) noexcept {
    return (bits & ((std::uint64_t{1} << (e & 63)) - 1)) >> ((e >> 8) & 63);
}

inline constexpr unsigned maxCodeBits = 15;

// What the symbols of a code stand for.
enum class Alphabet {
    codeLengths,    // 0-18: code lengths and repeats of a dynamic header
    literalLength,  // 0-255 literals, 256 end of block, 257-285 lengths, 286-287 invalid
    distance,       // 0-29 distances, 30-31 invalid
};

// Root bits and capacities. Each sub-table of 2^k entries holds at least k+1
// codes, which bounds the sub-tables' total: 288 codes fill at most 57
// sub-tables of 16 entries and one of 4 below an 11-bit root; 32 codes fill
// at most 4 of 128 below an 8-bit root.
inline constexpr unsigned codeLengthRootBits = 7;
inline constexpr unsigned literalLengthRootBits = 11;
inline constexpr unsigned distanceRootBits = 8;
inline constexpr std::size_t codeLengthTableSize = 128;
inline constexpr std::size_t literalLengthTableSize = 2048 + 57 * 16 + 4;
inline constexpr std::size_t distanceTableSize = 256 + 4 * 128;

// Builds the table for the code with these lengths (0 = symbol unused), or
// returns false for a set of lengths that zlib refuses: over-subscribed, or
// incomplete. zlib takes two incomplete sets: a code with no symbols at all,
// and, except for code lengths, a single code of one bit. Their unused codes
// decode as one-bit invalid codes, or as the code length 0 in a code-length
// code.
bool buildTable(std::span<const std::uint8_t> lengths, Alphabet alphabet, std::span<Entry> table) noexcept;

// A block's literal/length table followed by its distance table: one base
// pointer reaches both, which spares the decoder's hot loop a register.
inline constexpr std::size_t distanceTableOffset = literalLengthTableSize;
using BlockTables = std::array<Entry, literalLengthTableSize + distanceTableSize>;

inline std::span<Entry> literalLengthPart(BlockTables& t) noexcept {
    return std::span(t).first(literalLengthTableSize);
}
inline std::span<Entry> distancePart(BlockTables& t) noexcept {
    return std::span(t).subspan(distanceTableOffset, distanceTableSize);
}

// Joins each root entry of a length whose code and extra bits leave room
// in the root bits for the distance code after it with that code's entry.
// `lengths` are the literal/length code lengths the tables were built from.
// Costs a pass over the root entries of the length codes short enough to
// join, and nothing when there are none.
void joinDistances(std::span<const std::uint8_t> lengths, BlockTables& tables) noexcept;

// Makes each root entry of a literal that the bits after it, within the
// root bits, complete as a second literal an entry of the pair. Costs a pass
// over the root level: done once for the fixed code.
void pairLiterals(std::span<Entry> literalLengthTable) noexcept;

// The codes of fixed-Huffman blocks (RFC 1951, 3.2.6), built once, with
// their literals paired.
const BlockTables& fixedBlockTables() noexcept;

}  // namespace nvpk::huffman
