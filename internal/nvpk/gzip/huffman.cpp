#include "gzip/huffman.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace nvpk::huffman {
namespace {

// RFC 1951, 3.2.5: the lengths of symbols 257-285 as a base and a number
// of extra bits, and the extra bits of distance symbols 0-29.
constexpr std::array<std::uint16_t, 29> lengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> lengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> distanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr Entry invalidEntry(unsigned bits) { return specialFlag | invalidFlag | (bits << 8) | bits; }

// The entry of a symbol whose code has `bits` bits at its table level.
constexpr Entry entryFor(Alphabet alphabet, unsigned symbol, unsigned bits) {
    const Entry code = (bits << 8) | bits;
    switch (alphabet) {
        case Alphabet::codeLengths:
            return (Entry{symbol} << 16) | code;
        case Alphabet::literalLength:
            if (symbol < 256) return literalEntry(symbol, bits);
            if (symbol == 256) return specialFlag | endOfBlockFlag | code;
            if (symbol <= 285) return (Entry{lengthBase[symbol - 257]} << 16) | (code + lengthExtra[symbol - 257]);
            return invalidEntry(bits);
        case Alphabet::distance:
            if (symbol < 30) return (Entry{distanceBases[symbol]} << 16) | (code + distanceExtra[symbol]);
            return invalidEntry(bits);
    }
    return invalidEntry(bits);
}

// Each symbol's entry grows by the same step with each bit of its code, so
// a table is filled with base + bits * step, with no branch on the
// symbol's kind.
struct EntryForm {
    Entry base;
    Entry step;
};

template <Alphabet alphabet, std::size_t symbols>
constexpr std::array<EntryForm, symbols> entryForms() {
    std::array<EntryForm, symbols> forms{};
    for (unsigned s = 0; s < symbols; ++s) {
        const Entry base = entryFor(alphabet, s, 0);
        forms[s] = {base, entryFor(alphabet, s, 1) - base};
    }
    return forms;
}

constexpr auto codeLengthForms = entryForms<Alphabet::codeLengths, 19>();
constexpr auto literalLengthForms = entryForms<Alphabet::literalLength, 288>();
constexpr auto distanceForms = entryForms<Alphabet::distance, 32>();

template <Alphabet alphabet, std::size_t symbols>
constexpr bool formsMatchEntries(const std::array<EntryForm, symbols>& forms) {
    for (unsigned s = 0; s < symbols; ++s)
        for (unsigned bits = 0; bits <= maxCodeBits; ++bits)
            if (forms[s].base + bits * forms[s].step != entryFor(alphabet, s, bits)) return false;
    return true;
}
static_assert(formsMatchEntries<Alphabet::codeLengths>(codeLengthForms));
static_assert(formsMatchEntries<Alphabet::literalLength>(literalLengthForms));
static_assert(formsMatchEntries<Alphabet::distance>(distanceForms));

const EntryForm* formsOf(Alphabet alphabet) {
    switch (alphabet) {
        case Alphabet::codeLengths: return codeLengthForms.data();
        case Alphabet::literalLength: return literalLengthForms.data();
        case Alphabet::distance: return distanceForms.data();
    }
    return literalLengthForms.data();
}

unsigned rootBitsOf(Alphabet alphabet) {
    switch (alphabet) {
        case Alphabet::codeLengths: return codeLengthRootBits;
        case Alphabet::literalLength: return literalLengthRootBits;
        case Alphabet::distance: return distanceRootBits;
    }
    return literalLengthRootBits;
}

constexpr auto reversedBytes = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 8; ++i)
            if (b & (1u << i)) t[b] |= static_cast<std::uint8_t>(0x80u >> i);
    return t;
}();

// Codes are sent first bit first, so a code's table index is its bits in
// reverse order. bits <= 16.
unsigned reversed(unsigned code, unsigned bits) {
    const unsigned r16 = (unsigned{reversedBytes[code & 0xff]} << 8) | reversedBytes[(code >> 8) & 0xff];
    return r16 >> (16 - bits);
}


// Calls f(symbol, length) for each symbol with a non-zero length, in symbol
// order. Most lengths of a small code are zero: eight at a time are skipped.
template <class F>
void forEachUsed(std::span<const std::uint8_t> lengths, F&& f) {
    std::size_t sym = 0;
    for (; sym + 8 <= lengths.size(); sym += 8) {
        std::uint64_t word;
        std::memcpy(&word, lengths.data() + sym, 8);
        if (word == 0) continue;
        for (std::size_t k = 0; k < 8; ++k)
            if (lengths[sym + k] != 0) f(sym + k, lengths[sym + k]);
    }
    for (; sym < lengths.size(); ++sym)
        if (lengths[sym] != 0) f(sym, lengths[sym]);
}

// The used symbols of a code in canonical order (RFC 1951, 3.2.2): by code
// length, then by symbol.
struct CodeOrder {
    std::array<unsigned, maxCodeBits + 1> count{};        // symbols of each length; count[0] stays 0
    std::array<std::uint16_t, maxCodeBits + 2> start{};   // where each length's symbols begin
    std::array<std::uint16_t, 288> symbols;

    explicit CodeOrder(std::span<const std::uint8_t> lengths) {
        forEachUsed(lengths, [&](std::size_t, unsigned len) { ++count[len]; });
        for (unsigned len = 1; len <= maxCodeBits; ++len)
            start[len + 1] = static_cast<std::uint16_t>(start[len] + count[len]);
        std::array<std::uint16_t, maxCodeBits + 2> next = start;
        forEachUsed(lengths, [&](std::size_t s, unsigned len) { symbols[next[len]++] = static_cast<std::uint16_t>(s); });
    }
};

// Fills the entries of the codes up to `bits` long in the first 2^bits
// entries. Codes go in code order, shortest first: each is written once, at
// its own index among the first 2^len entries, and before the codes one bit
// longer go in, the entries so far are doubled by a copy, which repeats the
// shorter codes for every value of the new bit (RFC 1951, 3.2.2). Indexes
// that no code up to `bits` long fills are left to the caller.
void fillShortCodes(const CodeOrder& order, const EntryForm* forms, unsigned bits, Entry* table) {
    unsigned code = 0;
    const std::uint16_t* symbol = order.symbols.data() + order.start[1];
    for (unsigned len = 1; len <= bits; ++len, code <<= 1) {
        if (len > 1) std::memcpy(table + (std::size_t{1} << (len - 1)), table, (std::size_t{1} << (len - 1)) * sizeof(Entry));
        for (unsigned n = order.count[len]; n > 0; --n, ++code, ++symbol) {
            const EntryForm form = forms[*symbol];
            table[reversed(code, len)] = form.base + len * form.step;
        }
    }
}

// The sub-tables of the codes longer than the root level, in code order:
// the codes that share their first rootBits bits come together, shortest
// first, and their sub-table grows until they fill it.
bool fillLongCodes(const CodeOrder& order, const EntryForm* forms, unsigned maxLen, unsigned rootBits,
                   std::span<Entry> table) {
    const auto& count = order.count;
    unsigned code = 0;  // the canonical code, first bit highest
    for (unsigned len = 1; len <= rootBits; ++len) code = (code + count[len]) << 1;
    std::array<unsigned, maxCodeBits + 1> remaining = count;
    const std::size_t rootSize = std::size_t{1} << rootBits;
    std::size_t nextFree = rootSize;
    unsigned subPrefix = ~0u;  // the root bits of the codes in the current sub-table
    std::size_t subStart = 0;
    unsigned subBits = 0;
    const std::uint16_t* symbol = order.symbols.data() + order.start[rootBits + 1];
    for (unsigned len = rootBits + 1; len <= maxLen; ++len, code <<= 1) {
        for (unsigned n = count[len]; n > 0; --n, ++code, ++symbol, --remaining[len]) {
            const unsigned prefix = code >> (len - rootBits);
            if (prefix != subPrefix) {
                subPrefix = prefix;
                subBits = len - rootBits;
                int room = 1 << subBits;
                while (subBits + rootBits < maxLen) {
                    room -= static_cast<int>(remaining[subBits + rootBits]);
                    if (room <= 0) break;
                    ++subBits;
                    room <<= 1;
                }
                subStart = nextFree;
                nextFree += std::size_t{1} << subBits;
                if (nextFree > table.size()) return false;  // beyond the proven capacity: cannot happen
                table[reversed(prefix, rootBits)] = specialFlag | linkFlag | static_cast<Entry>(subStart << 16) |
                                                    (subBits << 8) | rootBits;
            }
            const unsigned subLen = len - rootBits;
            const EntryForm form = forms[*symbol];
            const Entry e = form.base + subLen * form.step;
            for (std::size_t at = reversed(code & ((1u << subLen) - 1), subLen); at < (std::size_t{1} << subBits);
                 at += std::size_t{1} << subLen)
                table[subStart + at] = e;
        }
    }
    return true;
}

}  // namespace

bool buildTable(std::span<const std::uint8_t> lengths, Alphabet alphabet, std::span<Entry> table) noexcept {
    const CodeOrder order(lengths);
    const auto& count = order.count;
    unsigned maxLen = maxCodeBits;
    while (maxLen > 0 && count[maxLen] == 0) --maxLen;

    // Kraft: what is left of the code space after each length.
    int left = 1;
    for (unsigned len = 1; len <= maxCodeBits; ++len) {
        left = 2 * left - static_cast<int>(count[len]);
        if (left < 0) return false;
    }
    const unsigned rootBits = rootBitsOf(alphabet);
    const std::size_t rootSize = std::size_t{1} << rootBits;
    // Only the first 2^filled entries are built; the rest of the root level
    // repeats them, since no code is longer.
    const unsigned filled = std::clamp(maxLen, 1u, rootBits);
    if (left > 0) {
        const bool taken = maxLen == 0 || (maxLen == 1 && alphabet != Alphabet::codeLengths);
        if (!taken) return false;
        const Entry unused = alphabet == Alphabet::codeLengths ? entryFor(alphabet, 0, 1) : invalidEntry(1);
        table[0] = unused;
        table[1] = unused;
    }

    const EntryForm* const forms = formsOf(alphabet);
    fillShortCodes(order, forms, filled, table.data());
    if (maxLen > rootBits && !fillLongCodes(order, forms, maxLen, rootBits, table)) return false;
    for (std::size_t size = std::size_t{1} << filled; size < rootSize; size *= 2)
        std::memcpy(table.data() + size, table.data(), size * sizeof(Entry));
    return true;
}

namespace {

// The symbol of a distance entry, from its base and extra bits x: symbols
// 0-3 have no extra bits and bases 1-4; beyond them, each x has two symbols,
// 2x + 2 and 2x + 3, with bases 2^(x+1) + 1 and 3 * 2^x + 1.
constexpr unsigned distanceSymbolOf(Entry d) {
    const unsigned extra = dropBits(d) - codeBits(d);
    return 2 * extra + ((value(d) - 1) >> extra);
}

constexpr bool distanceSymbolsRecovered() {
    for (unsigned s = 0; s < 30; ++s)
        for (unsigned bits = 1; bits <= distanceRootBits; ++bits)
            if (distanceSymbolOf(entryFor(Alphabet::distance, s, bits)) != s) return false;
    return true;
}
static_assert(distanceSymbolsRecovered());

}  // namespace

void joinDistances(std::span<const std::uint8_t> lengths, BlockTables& tables) noexcept {
    constexpr unsigned rootBits = literalLengthRootBits;
    // A distance code takes at least one bit: lengths of up to rootBits - 1
    // bits can be joined.
    unsigned shortest = rootBits;
    for (std::size_t s = 257; s < lengths.size(); ++s)
        if (lengths[s] != 0) shortest = std::min(shortest, lengths[s] + unsigned{lengthExtra[s - 257]});
    if (shortest >= rootBits) return;

    // The canonical codes of the length symbols (RFC 1951, 3.2.2): each
    // length's first code, moved past the literals' codes of that length.
    std::array<unsigned, maxCodeBits + 1> count{};
    std::array<unsigned, maxCodeBits + 1> literals{};
    const std::size_t literalEnd = std::min<std::size_t>(lengths.size(), 257);
    forEachUsed(lengths.first(literalEnd), [&](std::size_t, unsigned len) { ++literals[len]; });
    count = literals;
    forEachUsed(lengths.subspan(literalEnd), [&](std::size_t, unsigned len) { ++count[len]; });
    std::array<unsigned, maxCodeBits + 1> next{};
    for (unsigned len = 1, code = 0; len <= maxCodeBits; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code + literals[len];
    }

    // What each distance root entry adds to a joined entry, and how many bits
    // its code takes (more than the root bits when it cannot be joined).
    Entry* const root = tables.data();
    const Entry* const distance = tables.data() + distanceTableOffset;
    constexpr std::size_t distanceSlotMask = (std::size_t{1} << distanceRootBits) - 1;
    const std::size_t distanceSlots = std::min(std::size_t{1} << (rootBits - shortest), distanceSlotMask + 1);
    std::array<Entry, distanceSlotMask + 1> part;
    std::array<std::uint8_t, distanceSlotMask + 1> partBits;
    for (std::size_t j = 0; j < distanceSlots; ++j) {
        const Entry d = distance[j];
        const bool joinable = !(d & specialFlag);
        part[j] = joinable ? (Entry{distanceSymbolOf(d)} << 25) | (codeBits(d) << 8) | dropBits(d) : 0;
        partBits[j] = static_cast<std::uint8_t>(joinable ? codeBits(d) : rootBits + 1);
    }

    // The length symbols that can be joined, by the bits left for the
    // distance code after them.
    struct Joinable {
        std::uint16_t first;  // the root index of its code
        std::uint8_t codeLength;
        std::uint8_t symbol;  // minus 257
    };
    std::array<std::array<Joinable, 29>, rootBits> byRoom;
    std::array<std::uint8_t, rootBits> inRoom{};
    for (std::size_t s = 257; s < lengths.size(); ++s) {
        const unsigned codeLength = lengths[s];
        if (codeLength == 0) continue;
        const unsigned code = next[codeLength]++;
        const unsigned bits = codeLength + lengthExtra[s - 257];
        if (bits >= rootBits) continue;
        const unsigned room = rootBits - bits;
        byRoom[room][inRoom[room]++] = {static_cast<std::uint16_t>(reversed(code, codeLength)),
                                        static_cast<std::uint8_t>(codeLength), static_cast<std::uint8_t>(s - 257)};
    }

    std::array<std::uint16_t, std::size_t{1} << (rootBits - 1)> misfits;
    for (unsigned room = 1; room < rootBits; ++room) {
        if (inRoom[room] == 0) continue;
        const std::size_t slots = std::size_t{1} << room;
        // The slots whose distance code is longer than the room, or invalid:
        // they keep the length's own entry.
        std::size_t misfitCount = 0;
        for (std::size_t j = 0; j < slots; ++j) {
            misfits[misfitCount] = static_cast<std::uint16_t>(j);
            misfitCount += partBits[j & distanceSlotMask] > room ? 1u : 0u;
        }
        const unsigned bits = rootBits - room;
        for (std::size_t k = 0; k < inRoom[room]; ++k) {
            const Joinable& length = byRoom[room][k];
            const Entry plain = root[length.first];
            const unsigned extra = bits - length.codeLength;
            for (unsigned v = 0; v < (1u << extra); ++v) {
                const Entry joined =
                    (Entry{lengthBase[length.symbol] + v} << 16) | withDistanceFlag | (bits << 8) | bits;
                // The distance's bits follow the length's; slots past the
                // distance root repeat it.
                Entry* const at = root + (length.first | (std::size_t{v} << length.codeLength));
                for (std::size_t j = 0; j < slots; ++j) at[j << bits] = joined + part[j & distanceSlotMask];
                for (std::size_t m = 0; m < misfitCount; ++m) at[std::size_t{misfits[m]} << bits] = plain;
            }
        }
    }
}

void pairLiterals(std::span<Entry> literalLengthTable) noexcept {
    // From the top down: the entry of the bits after a literal lies below
    // it, so it still holds one symbol when it is read.
    Entry* const root = literalLengthTable.data();
    for (std::size_t i = std::size_t{1} << literalLengthRootBits; i-- > 0;) {
        const Entry first = root[i];
        if (!isLiteral(first)) continue;
        const Entry second = root[i >> dropBits(first)];
        if (isLiteral(second) && dropBits(first) + dropBits(second) <= literalLengthRootBits)
            root[i] = literalPair(first, second);
    }
}

const BlockTables& fixedBlockTables() noexcept {
    static const BlockTables tables = [] {
        BlockTables t{};
        std::array<std::uint8_t, 288> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        std::array<std::uint8_t, 32> distanceLengths{};
        distanceLengths.fill(5);
        // The fixed codes are complete by definition: a refusal here is a
        // fault of buildTable, and decoding with a half-built table would
        // give wrong output silently, so it stops the process (once, at the
        // first fixed block).
        const bool built = buildTable(lengths, Alphabet::literalLength, literalLengthPart(t)) &&
                           buildTable(distanceLengths, Alphabet::distance, distancePart(t));
        if (!built) std::abort();
        pairLiterals(literalLengthPart(t));
        return t;
    }();
    return tables;
}

}  // namespace nvpk::huffman
