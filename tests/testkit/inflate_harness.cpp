/*
 * Decodes the same raw deflate data with zlib and with an InflateEngine, and reduces each run to
 * an InflateOutcome so that the two can be compared. zlib gets the input in one piece, while the
 * engine gets input and window room in the portions a Feed hands out. Fuzz bytes are turned into a
 * stream and a Feed whose random sizes come from one shared generator. An engine that breaks its
 * calling contract aborts the process; a mere disagreement with zlib is returned as text.
 */
#include "testkit/inflate_harness.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <zlib.h>

#include "gzip/inflate.hpp"
#include "testkit/gzip_builder.hpp"

namespace nvpk::testkit {
namespace {

// Deflate distances reach back at most 32768 bytes, so this much earlier output must stay in the
// window; outputArea is the space that a slide frees.
constexpr std::size_t historySize = 32768;
constexpr std::size_t outputArea = 65536;

const char* nameOf(Verdict v) {
    switch (v) {
        case Verdict::complete: return "complete";
        case Verdict::corrupt: return "corrupt";
        case Verdict::truncated: return "truncated";
    }
    return "?";
}

}  // namespace

std::string describe(const InflateOutcome& outcome) {
    return std::string(nameOf(outcome.verdict)) + " after " + std::to_string(outcome.consumed) + " bytes in, " +
           std::to_string(outcome.output.size()) + " bytes out";
}

InflateOutcome zlibInflate(std::span<const std::uint8_t> data) {
    z_stream z{};
    if (::inflateInit2(&z, -MAX_WBITS) != Z_OK) std::abort();
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    InflateOutcome result;
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        // A full chunk may mean that more output is pending, so the loop calls again. Space left
        // over without an end or an error means the input ran out; that also covers Z_BUF_ERROR,
        // when the last input byte had exactly filled the chunk before.
        const int rc = ::inflate(&z, Z_NO_FLUSH);
        result.output.insert(result.output.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        if (rc == Z_STREAM_END || rc == Z_DATA_ERROR) {
            result.verdict = rc == Z_STREAM_END ? Verdict::complete : Verdict::corrupt;
            break;
        }
        if (rc == Z_MEM_ERROR) std::abort();
        if (z.avail_out != 0) {  // out of input
            result.verdict = Verdict::truncated;
            break;
        }
    }
    result.consumed = data.size() - z.avail_in;
    ::inflateEnd(&z);
    return result;
}

Feed wholeFeed() {
    return {[] { return SIZE_MAX; }, [] { return SIZE_MAX; }, 0};
}

InflateOutcome engineInflate(InflateEngine& engine, std::span<const std::uint8_t> data, const Feed& feed) {
    engine.reset();
    std::vector<std::uint8_t> window(historySize + outputArea);
    const std::size_t prefill = std::min(feed.prefill, historySize);
    // Were a distance into this filler accepted, 0xA5 bytes would appear in the output where zlib
    // reports corrupt data.
    std::fill_n(window.begin(), prefill, std::uint8_t{0xA5});
    std::size_t pos = prefill;
    std::size_t taken = 0;                                           // input bytes consumed
    std::size_t offered = std::min(data.size(), feed.inputChunk());  // input bytes arrived so far
    InflateOutcome result;
    for (std::size_t idleCalls = 0;;) {
        // A full window keeps its last 32768 bytes as history at the front, which leaves 65536
        // bytes free. Sliding before the room is computed ensures that room is at least 1.
        if (pos == window.size()) {
            std::memmove(window.data(), window.data() + pos - historySize, historySize);
            pos = historySize;
        }
        const std::size_t room = std::min(window.size() - pos, std::max<std::size_t>(feed.outputRoom(), 1));
        const bool ended = offered == data.size();
        // The span ends at pos + room, which limits the output of this call, yet starts at the
        // window's front so that the history stays in reach.
        const InflateStep step = engine.inflate(data.subspan(taken, offered - taken), ended,
                                                std::span(window).first(pos + room), pos);
        if (step.consumed > offered - taken || step.produced > room) std::abort();
        // New output is saved at once, as a later slide overwrites the front of the window.
        result.output.insert(result.output.end(), window.begin() + static_cast<std::ptrdiff_t>(pos),
                             window.begin() + static_cast<std::ptrdiff_t>(pos + step.produced));
        pos += step.produced;
        taken += step.consumed;
        // Two calls in a row without progress are tolerated and the third aborts, so a stuck
        // engine cannot loop forever. Newly arrived input starts the count again.
        idleCalls = step.consumed == 0 && step.produced == 0 ? idleCalls + 1 : 0;
        if (idleCalls > 2) std::abort();  // a call that can make progress must
        // A break leaves only the switch and reaches the break below it, which ends the run; the
        // cases that go on use continue.
        switch (step.status) {
            case InflateStatus::memberEnd: result.verdict = Verdict::complete; break;
            case InflateStatus::corrupt: result.verdict = Verdict::corrupt; break;
            case InflateStatus::needInput:
                if (taken != offered) std::abort();  // needInput means every byte was taken
                if (ended) {
                    result.verdict = Verdict::truncated;
                    break;
                }
                offered += std::min(data.size() - offered, std::max<std::size_t>(feed.inputChunk(), 1));
                idleCalls = 0;
                continue;
            case InflateStatus::outputFull:
                continue;
        }
        break;
    }
    result.consumed = taken;
    return result;
}

std::optional<DiffCase> diffCase(std::span<const std::uint8_t> input) {
    if (input.size() < 8) return std::nullopt;
    const std::span<const std::uint8_t> payload = input.subspan(8);
    // The generator is shared because the size functions outlive this call. It is seeded from the
    // input alone, so the same input gives the same flips, cut and sizes.
    auto rng = std::make_shared<std::mt19937>(static_cast<std::uint32_t>(input[4] | input[5] << 8 | input[6] << 16 |
                                                                         static_cast<std::uint32_t>(input[7]) << 24));
    DiffCase c{{payload.begin(), payload.end()}, {}};
    if ((input[0] & 3) >= 2) {
        static constexpr int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE};
        // The level comes from all six upper bits, so the strategy bits influence it too: 0x17
        // gives 5 % 10 = 5 with strategy 0, and 0x57 gives 21 % 10 = 1 with strategy 1.
        c.stream = rawDeflate(payload, (input[0] >> 2) % 10, strategies[input[0] >> 6]);
        for (unsigned flips = (*rng)() % 4; flips > 0 && !c.stream.empty(); --flips) {
            // Bit 13, for example, is byte 1 with mask 0x20. The same bit can be drawn twice,
            // which undoes the flip.
            const std::size_t bit = (*rng)() % (c.stream.size() * 8);
            c.stream[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        }
        // The + 1 makes the full length a possible result and avoids a modulo by zero when the
        // stream is empty.
        if ((input[0] & 3) == 3) c.stream.resize((*rng)() % (c.stream.size() + 1));
    }
    const auto sizes = [&rng](std::uint8_t control, unsigned maxShift) -> std::function<std::size_t()> {
        if (control == 0) return [] { return SIZE_MAX; };
        // A control byte of 20 with maxShift 17 gives 1 << 3, so sizes from 1 to 8.
        const std::size_t max = std::size_t{1} << (control % maxShift);
        return [rng, max] { return 1 + static_cast<std::size_t>((*rng)()) % max; };
    };
    c.feed = {sizes(input[1], 17), sizes(input[2], 18), std::size_t{input[3]} * 173};
    return c;
}

std::optional<std::string> difference(const InflateOutcome& ours, const InflateOutcome& zlib) {
    const char* what = ours.verdict != zlib.verdict     ? "the verdict"
                       : ours.consumed != zlib.consumed ? "the input taken"
                       : ours.output != zlib.output     ? "the output"
                                                        : nullptr;
    if (!what) return std::nullopt;
    return std::string(what) + " differs: ours " + describe(ours) + ", zlib " + describe(zlib);
}

std::optional<std::string> diffCaseDifference(std::span<const std::uint8_t> input) {
    const auto c = diffCase(input);
    if (!c) return std::nullopt;
    // The engines are built once and keep their state between cases, relying on the reset() in
    // engineInflate. Both runs draw from the same generator, so with random sizes the second
    // engine sees other portions than the first.
    static const auto asInUse = makeFastInflateEngine();
    static const auto joinedAtOnce = makeFastInflateEngine(bestFastLoopPath(), 0);
    const InflateOutcome zlib = zlibInflate(c->stream);
    for (InflateEngine* engine : {asInUse.get(), joinedAtOnce.get()}) {
        if (auto d = difference(engineInflate(*engine, c->stream, c->feed), zlib)) return d;
    }
    return std::nullopt;
}

}  // namespace nvpk::testkit
