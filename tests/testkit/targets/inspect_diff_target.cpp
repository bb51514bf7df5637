// The inspection through our inflate and through zlib's: both must reach
// the same outcome, down to the bytes of the report or of the failure
// message.
#include <string>

#include "gzip/inflate.hpp"
#include "testkit/fuzz_support.hpp"
#include "testkit/zlib_inflate.hpp"
#include "walk/inspect.hpp"

namespace nvpk::fuzz {

namespace {

// "ok" and the report, or the failure's message.
std::string outcome(Input in, std::unique_ptr<InflateEngine> engine) {
    MemorySource package(in);
    return outcomeText(engine ? inspectSource(package, std::move(engine)) : inspectSource(package));
}

}  // namespace

void inspectDiffTarget(Input in) {
    const std::string fast = outcome(in, nullptr);
    const std::string zlib = outcome(in, makeZlibInflateEngine());
    require(fast == zlib, "both inflate engines reach the same outcome", "fast: " + fast + "\nzlib: " + zlib);
    // Small packages never reach a block's joined lookups as in use.
    const std::string joined = outcome(in, makeFastInflateEngine(bestFastLoopPath(), 0));
    require(joined == zlib, "our inflate joining lengths at once reaches zlib's outcome",
            "joined: " + joined + "\nzlib: " + zlib);
}

}  // namespace nvpk::fuzz
