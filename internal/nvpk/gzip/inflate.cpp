#include "gzip/inflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "gzip/huffman.hpp"
#include "gzip/inflate_cursor.hpp"
#include "gzip/inflate_loop.hpp"
#include "gzip/match_copy.hpp"

namespace nvpk {
namespace {

using namespace huffman;

// RFC 1951, 3.2.7: the order in which a dynamic header sends the lengths of
// the code-length code.
constexpr std::array<std::uint8_t, 19> codeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class Mode : std::uint8_t {
    blockHeader,     // BFINAL and BTYPE
    storedHeader,    // LEN and NLEN, from the next byte boundary
    storedData,
    tableSizes,      // HLIT, HDIST and HCLEN
    codeLengthCode,  // the lengths of the code-length code
    codeLengths,     // the literal/length and distance code lengths
    huffmanData,
    done,
    failed,
};

// What one piece of decoding came to.
enum class Step { go, needInput, outputFull, endOfBlock, corrupt };

constexpr unsigned lowBits(std::uint64_t bits, unsigned n) noexcept {
    return static_cast<unsigned>(bits & ((std::uint64_t{1} << n) - 1));
}

// The code bits of an entry at its level; of the first literal alone for
// an entry of two. Only literal/length tables hold literal entries (a
// distance entry's base may reach bit 30).
template <bool literalLength>
unsigned symbolBits(Entry e) noexcept {
    if (literalLength && isLiteral(e)) return firstLiteralBits(e);
    return codeBits(e);
}

// Finds the entry of the code that starts `at` bits into c.bits, taking
// input bytes only while the code is still incomplete: bits above c.count
// are zero, so a short lookup lands on an entry that asks for more bits than
// there are whenever the real code is longer than what is there. `end` is
// where the code ends; for an entry of two literals, where the first ends.
template <bool literalLength>
bool lookUp(InflateCursor& c, const Entry* table, unsigned rootBits, unsigned at, Entry& entry, unsigned& end) noexcept {
    Entry e;
    bool link;
    for (;;) {
        e = table[lowBits(c.bits >> at, rootBits)];
        link = !(literalLength && isLiteral(e)) && (e & linkFlag);
        if (c.count >= at + (link ? dropBits(e) : symbolBits<literalLength>(e))) break;
        if (!c.pullByte()) return false;
    }
    if (link) {
        const Entry l = e;
        at += dropBits(l);
        for (;;) {
            e = table[value(l) + lowBits(c.bits >> at, codeBits(l))];
            if (c.count >= at + symbolBits<literalLength>(e)) break;
            if (!c.pullByte()) return false;
        }
    }
    entry = e;
    end = at + symbolBits<literalLength>(e);
    return true;
}

class FastInflateEngine final : public InflateEngine {
public:
    FastInflateEngine(DecodeFast decodeFast, std::size_t joinAfterInput) noexcept
        : decodeFast_(decodeFast), joinAfterInput_(joinAfterInput) {
        reset();
    }

    void reset() override {
        mode_ = Mode::blockHeader;
        lastBlock_ = false;
        bits_ = 0;
        count_ = 0;
        matchLeft_ = 0;
        totalOut_ = 0;
        joinPending_ = false;
    }

    InflateStep inflate(std::span<const std::uint8_t> in, bool /*inputEnded*/, std::span<std::uint8_t> window,
                        std::size_t pos) override {
        // The decoder always decodes all that its input allows, so the end of
        // the input changes nothing here.
        if (mode_ == Mode::done) return {0, 0, InflateStatus::memberEnd};
        if (mode_ == Mode::failed) return {0, 0, InflateStatus::corrupt};
        pos = std::min(pos, window.size());
        std::uint8_t* const outBegin = window.data() + pos;
        // Distances reach back over this stream's output only, not over
        // whatever else the window holds in front of it.
        const auto history = static_cast<std::size_t>(std::min<std::uint64_t>(totalOut_, pos));
        InflateCursor c{in.data(),  in.data() + in.size(), outBegin, window.data() + window.size(),
                        outBegin - history, bits_, count_};

        const InflateStatus status = run(c, in.data());
        if (status == InflateStatus::memberEnd || status == InflateStatus::corrupt) {
            // The stream stops at the byte that holds its last bit, a fault at
            // the byte that showed it: whole bytes beyond go back.
            c.giveBack(in.data());
            c.bits = 0;
            c.count = 0;
        }
        const auto produced = static_cast<std::size_t>(c.out - outBegin);
        totalOut_ += produced;
        bits_ = c.bits;
        count_ = c.count;
        return {static_cast<std::size_t>(c.in - in.data()), produced, status};
    }

private:
    InflateStatus run(InflateCursor& c, const std::uint8_t* inBegin) noexcept {
        for (;;) {
            Step step = Step::go;
            switch (mode_) {
                case Mode::blockHeader: step = blockHeader(c); break;
                case Mode::storedHeader: step = storedHeader(c); break;
                case Mode::storedData: step = storedData(c); break;
                case Mode::tableSizes: step = tableSizes(c); break;
                case Mode::codeLengthCode: step = codeLengthCode(c); break;
                case Mode::codeLengths: step = codeLengths(c, inBegin); break;
                case Mode::huffmanData: step = huffmanData(c, inBegin); break;
                case Mode::done: return InflateStatus::memberEnd;
                case Mode::failed: return InflateStatus::corrupt;
            }
            switch (step) {
                case Step::go: break;
                case Step::needInput: return InflateStatus::needInput;
                case Step::outputFull: return InflateStatus::outputFull;
                case Step::endOfBlock: mode_ = lastBlock_ ? Mode::done : Mode::blockHeader; break;
                case Step::corrupt: mode_ = Mode::failed; return InflateStatus::corrupt;
            }
        }
    }

    Step blockHeader(InflateCursor& c) noexcept {
        if (!c.need(3)) return Step::needInput;
        lastBlock_ = (c.bits & 1) != 0;
        const unsigned type = lowBits(c.bits >> 1, 2);
        c.drop(3);
        switch (type) {
            case 0: mode_ = Mode::storedHeader; return Step::go;
            case 1:
                tables_ = fixedBlockTables().data();
                joinPending_ = false;
                mode_ = Mode::huffmanData;
                return Step::go;
            case 2: mode_ = Mode::tableSizes; return Step::go;
            default: return Step::corrupt;
        }
    }

    Step storedHeader(InflateCursor& c) noexcept {
        c.drop(c.count & 7);
        if (!c.need(32)) return Step::needInput;
        const unsigned length = lowBits(c.bits, 16);
        const unsigned complement = lowBits(c.bits >> 16, 16);
        c.drop(32);
        if (length != (~complement & 0xffff)) return Step::corrupt;
        storedLeft_ = length;
        mode_ = Mode::storedData;
        return Step::go;
    }

    Step storedData(InflateCursor& c) noexcept {
        while (storedLeft_ > 0) {
            if (c.out == c.outEnd) return Step::outputFull;
            if (c.count >= 8) {  // whole bytes already taken into the bits
                *c.out++ = static_cast<std::uint8_t>(c.bits);
                c.drop(8);
                --storedLeft_;
                continue;
            }
            const std::size_t n = std::min({std::size_t{storedLeft_}, c.inputLeft(), c.outputLeft()});
            if (n == 0) return Step::needInput;
            std::memcpy(c.out, c.in, n);
            c.in += n;
            c.out += n;
            storedLeft_ -= static_cast<unsigned>(n);
        }
        return Step::endOfBlock;
    }

    Step tableSizes(InflateCursor& c) noexcept {
        if (!c.need(14)) return Step::needInput;
        literalCount_ = lowBits(c.bits, 5) + 257;
        distanceCount_ = lowBits(c.bits >> 5, 5) + 1;
        codeLengthCount_ = lowBits(c.bits >> 10, 4) + 4;
        c.drop(14);
        if (literalCount_ > 286 || distanceCount_ > 30) return Step::corrupt;
        have_ = 0;
        mode_ = Mode::codeLengthCode;
        return Step::go;
    }

    Step codeLengthCode(InflateCursor& c) noexcept {
        for (; have_ < codeLengthCount_; ++have_) {
            if (!c.need(3)) return Step::needInput;
            codeLengthLengths_[codeLengthOrder[have_]] = static_cast<std::uint8_t>(lowBits(c.bits, 3));
            c.drop(3);
        }
        for (; have_ < codeLengthOrder.size(); ++have_) codeLengthLengths_[codeLengthOrder[have_]] = 0;
        if (!buildTable(codeLengthLengths_, Alphabet::codeLengths, codeLengthTable_)) return Step::corrupt;
        have_ = 0;
        mode_ = Mode::codeLengths;
        return Step::go;
    }

    Step codeLengths(InflateCursor& c, const std::uint8_t* inBegin) noexcept {
        // The loop works on copies: it stores lengths through a byte
        // pointer, which could alias any member, so members would be
        // reloaded after every store.
        InflateCursor k = c;
        unsigned have = have_;
        const Step step = readCodeLengths(k, have);
        // Whole bytes taken ahead of need go back, so that no more input
        // than needed is taken when the call returns.
        if (step == Step::go) k.giveBack(inBegin);
        c = k;
        have_ = have;
        if (step != Step::go) return step;
        if (lengths_[256] == 0) return Step::corrupt;  // no end-of-block code
        const std::span<const std::uint8_t> lengths(lengths_);
        if (!buildTable(lengths.first(literalCount_), Alphabet::literalLength, literalLengthPart(dynamicTables_)) ||
            !buildTable(lengths.subspan(literalCount_, distanceCount_), Alphabet::distance, distancePart(dynamicTables_)))
            return Step::corrupt;
        // Dynamic codes keep one literal an entry: pairing costs a pass
        // over the root level per block, and measured on real packages it
        // cost more than the pairs saved (two literals rarely fit the root
        // bits). A length and the distance code after it mostly do: they
        // are joined once the block has shown itself long (huffmanData).
        tables_ = dynamicTables_.data();
        joinPending_ = true;
        joinAfter_ = joinAfterInput_;
        if (joinAfter_ == 0) join();
        mode_ = Mode::huffmanData;
        return Step::go;
    }

    // The literal/length and distance code lengths, from `have` on.
    Step readCodeLengths(InflateCursor& k, unsigned& have) noexcept {
        const unsigned total = literalCount_ + distanceCount_;
        std::uint8_t* const lengths = lengths_.data();
        while (have < total) {
            // With input to spare, whole bytes are taken at once.
            if (k.count < 32 && k.inputLeft() >= 8) k.pullBytes();
            Entry e;
            for (;;) {
                e = codeLengthTable_[lowBits(k.bits, codeLengthRootBits)];
                if (k.count >= codeBits(e)) break;
                if (!k.pullByte()) return Step::needInput;
            }
            const unsigned symbol = value(e);
            const unsigned bits = codeBits(e);
            if (symbol < 16) {
                k.drop(bits);
                lengths[have++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            // 16: the previous length 3-6 times; 17: zero 3-10 times; 18:
            // zero 11-138 times.
            const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
            if (!k.need(bits + extra)) return Step::needInput;
            const unsigned repeat = (symbol == 18 ? 11 : 3) + lowBits(k.bits >> bits, extra);
            k.drop(bits + extra);
            if (symbol == 16 && have == 0) return Step::corrupt;
            if (have + repeat > total) return Step::corrupt;
            const std::uint8_t length = symbol == 16 ? lengths[have - 1] : 0;
            std::memset(lengths + have, length, repeat);
            have += repeat;
        }
        return Step::go;
    }

    Step huffmanData(InflateCursor& c, const std::uint8_t* inBegin) noexcept {
        for (;;) {
            if (matchLeft_ != 0) {
                // A match that did not fit in the last call's window.
                if (matchDistance_ > c.history()) return Step::corrupt;
                const std::size_t n = std::min<std::size_t>(matchLeft_, c.outputLeft());
                copyMatchExact(c.out, matchDistance_, n);
                c.out += n;
                matchLeft_ -= static_cast<unsigned>(n);
                if (matchLeft_ != 0) return Step::outputFull;
            }
            if (c.inputLeft() >= fastLoopInputRoom && c.outputLeft() >= fastLoopOutputRoom) {
                switch (joinPending_ ? decodeBlockStart(c, inBegin) : decodeFast_(c, inBegin, tables_)) {
                    case FastLoopExit::room: continue;
                    case FastLoopExit::endOfBlock: return Step::endOfBlock;
                    case FastLoopExit::corrupt: return Step::corrupt;
                }
            }
            const Step step = symbolCarefully(c);
            if (step != Step::go) return step;
        }
    }

    // The first input bytes of a dynamic block decode with its tables as
    // built. Joining lengths with distance codes costs up to a pass over the
    // root entries; only a block that has taken joinAfterInput_ bytes pays
    // it.
    FastLoopExit decodeBlockStart(InflateCursor& c, const std::uint8_t* inBegin) noexcept {
        const std::uint8_t* const inEnd = c.inEnd;
        const std::uint8_t* const start = c.in;
        // Stopped past joinAfter_ more bytes: the loop takes input until
        // fewer than fastLoopInputRoom - 8 bytes are left, and gives back
        // at most 7.
        c.inEnd = c.in + std::min(c.inputLeft(), joinAfter_ + fastLoopInputRoom);
        const FastLoopExit exit = decodeFast_(c, inBegin, tables_);
        c.inEnd = inEnd;
        joinAfter_ -= std::min(joinAfter_, static_cast<std::size_t>(c.in - start));
        if (joinAfter_ == 0) join();
        return exit;
    }

    void join() noexcept {
        joinDistances(std::span(lengths_).first(literalCount_), dynamicTables_);
        joinPending_ = false;
    }

    // One literal, match or end of block, near the end of the input or of
    // the window. Bits are dropped only once the whole symbol is there, so
    // a symbol cut short is simply decoded again from its start.
    Step symbolCarefully(InflateCursor& c) noexcept {
        Entry e;
        unsigned end;
        if (!lookUp<true>(c, tables_, literalLengthRootBits, 0, e, end)) return Step::needInput;
        if (isLiteral(e)) {
            if (c.out == c.outEnd) return Step::outputFull;
            *c.out++ = static_cast<std::uint8_t>(firstLiteral(e));
            c.drop(end);
            return Step::go;
        }
        if (e & specialFlag) {
            c.drop(end);
            return (e & endOfBlockFlag) ? Step::endOfBlock : Step::corrupt;
        }
        if (e & withDistanceFlag) {
            // A length joined with its distance code: the distance's extra
            // bits follow them.
            const unsigned distanceEnd = dropBits(e);
            if (!c.need(distanceEnd)) return Step::needInput;
            const unsigned distance =
                distanceBases[joinedDistanceSymbol(e)] + lowBits(c.bits >> end, distanceEnd - end);
            c.drop(distanceEnd);
            if (distance > c.history()) return Step::corrupt;
            matchLeft_ = joinedLength(e);
            matchDistance_ = distance;
            return Step::go;
        }
        const unsigned lengthEnd = end + dropBits(e) - codeBits(e);
        if (!c.need(lengthEnd)) return Step::needInput;
        const unsigned length = value(e) + lowBits(c.bits >> end, lengthEnd - end);

        Entry d;
        unsigned distanceCodeEnd;
        if (!lookUp<false>(c, tables_ + distanceTableOffset, distanceRootBits, lengthEnd, d, distanceCodeEnd))
            return Step::needInput;
        if (d & specialFlag) {
            c.drop(distanceCodeEnd);
            return Step::corrupt;
        }
        const unsigned distanceEnd = distanceCodeEnd + dropBits(d) - codeBits(d);
        if (!c.need(distanceEnd)) return Step::needInput;
        const unsigned distance = value(d) + lowBits(c.bits >> distanceCodeEnd, distanceEnd - distanceCodeEnd);
        c.drop(distanceEnd);
        if (distance > c.history()) return Step::corrupt;
        matchLeft_ = length;
        matchDistance_ = distance;
        return Step::go;
    }

    const DecodeFast decodeFast_;
    const std::size_t joinAfterInput_;
    Mode mode_ = Mode::blockHeader;
    bool lastBlock_ = false;
    std::uint64_t bits_ = 0;  // taken from earlier input, not yet decoded
    unsigned count_ = 0;
    std::uint64_t totalOut_ = 0;  // bytes produced since reset()

    unsigned storedLeft_ = 0;
    unsigned matchLeft_ = 0;
    unsigned matchDistance_ = 0;

    unsigned literalCount_ = 0;
    unsigned distanceCount_ = 0;
    unsigned codeLengthCount_ = 0;
    unsigned have_ = 0;  // lengths read so far
    std::array<std::uint8_t, 19> codeLengthLengths_{};
    std::array<std::uint8_t, 286 + 30> lengths_{};

    const Entry* tables_ = nullptr;  // the current block's: fixed or dynamicTables_
    bool joinPending_ = false;       // dynamicTables_ not yet joined (decodeBlockStart)
    std::size_t joinAfter_ = 0;      // input bytes the block takes before they are joined
    std::array<Entry, codeLengthTableSize> codeLengthTable_{};
    BlockTables dynamicTables_{};
};

}  // namespace

std::unique_ptr<InflateEngine> makeFastInflateEngine() {
    return std::make_unique<FastInflateEngine>(bestFastLoop(), defaultJoinAfterInput);
}

std::unique_ptr<InflateEngine> makeFastInflateEngine(FastLoopPath path, std::size_t joinAfterInput) {
    const DecodeFast decodeFast = fastLoopFor(path);
    if (decodeFast == nullptr) return nullptr;
    return std::make_unique<FastInflateEngine>(decodeFast, joinAfterInput);
}

}  // namespace nvpk
