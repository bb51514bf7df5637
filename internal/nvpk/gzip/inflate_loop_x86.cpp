// The fast loop compiled with BMI2, whose flexible shifts and bit
// extraction suit it, and BMI1, whose and-not takes the mask of a match's
// extra bits in one instruction.
#include "gzip/inflate_loop_body.hpp"

namespace nvpk {

namespace {

[[gnu::target("bmi,bmi2")]] FastLoopExit decodeFastBmi2(InflateCursor& c, const std::uint8_t* inBegin,
                                                    const huffman::Entry* tables) noexcept {
    return decodeFastBody(c, inBegin, tables);
}

bool hasBmi2() noexcept {
    static const bool supported = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return supported;
}

}  // namespace

DecodeFast processorFastLoop(FastLoopPath path) noexcept {
    if (path == FastLoopPath::bmi2 && hasBmi2()) return decodeFastBmi2;
    return nullptr;
}

}  // namespace nvpk
