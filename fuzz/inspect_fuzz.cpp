// The whole inspection over arbitrary package bytes: it ends in one
// well-formed failure message, or in counts within the limits and a report
// that reads back to the manifest.
#include "fuzz_support.hpp"
#include "inspect.hpp"

namespace nvpk::fuzz {

void inspectTarget(Input in) {
    MemorySource package(in);
    const auto inspection = inspectSource(package, InflateEngineKind::fast);
    if (!inspection) {
        checkMessage(inspection.error());
        return;
    }
    require(inspection->Files >= 1 && inspection->Files <= maxEntries, "the entry count is within its limit");
    require(inspection->Bytes >= 0 && inspection->Bytes <= maxExpandedSize, "the size total is within its limit");
    checkReport(*inspection);
}

}  // namespace nvpk::fuzz

NVPK_FUZZ_ENTRY(nvpk::fuzz::inspectTarget)
