// The inspection through each inflate engine: both must reach the same
// outcome, down to the bytes of the report or of the failure message.
#include <string>

#include "fuzz_support.hpp"
#include "inspect.hpp"

namespace nvpk::fuzz {

namespace {

// "ok" and the report, or the failure's message.
std::string outcome(Input in, InflateEngineKind engine) {
    MemorySource package(in);
    const auto inspection = inspectSource(package, engine);
    if (!inspection) return "failed: " + inspection.error().message();
    const auto report = reportText(*inspection);
    return report ? "ok: " + *report : "refused: " + report.error().message();
}

}  // namespace

void inspectDiffTarget(Input in) {
    const std::string fast = outcome(in, InflateEngineKind::fast);
    const std::string zlib = outcome(in, InflateEngineKind::zlib);
    require(fast == zlib, "both inflate engines reach the same outcome", "fast: " + fast + "\nzlib: " + zlib);
}

}  // namespace nvpk::fuzz

NVPK_FUZZ_ENTRY(nvpk::fuzz::inspectDiffTarget)
