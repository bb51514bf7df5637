/*
 * Compiles the shared loop body for any processor and picks the fastest loop, falling back to
 * portable when processorFastLoop returns null for bmi2.
 */
#include "gzip/inflate_loop.hpp"

#include "gzip/inflate_loop_body.hpp"

namespace nvpk {

namespace {

FastLoopExit decodeFastPortable(InflateCursor& c, const std::uint8_t* inBegin, const huffman::Entry* tables) noexcept {
    return decodeFastBody(c, inBegin, tables);
}

}  // namespace

DecodeFast fastLoopFor(FastLoopPath path) noexcept {
    // Never null, so bestFastLoop always has a loop to return.
    if (path == FastLoopPath::portable) return decodeFastPortable;
    return processorFastLoop(path);
}

FastLoopPath bestFastLoopPath() noexcept {
    return fastLoopFor(FastLoopPath::bmi2) != nullptr ? FastLoopPath::bmi2 : FastLoopPath::portable;
}

DecodeFast bestFastLoop() noexcept {
    // Initialized by the first call, even when threads race; later calls reuse the pointer.
    static const DecodeFast chosen = fastLoopFor(bestFastLoopPath());
    return chosen;
}

}  // namespace nvpk
