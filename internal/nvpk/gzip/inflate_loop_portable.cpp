// Processor families without a compilation of the fast loop of their own:
// the portable one serves alone.
#include "gzip/inflate_loop_body.hpp"

namespace nvpk {

DecodeFast processorFastLoop(FastLoopPath) noexcept { return nullptr; }

}  // namespace nvpk
