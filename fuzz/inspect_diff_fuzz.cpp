// Fuzzes the whole inspection through our inflate and zlib's, compared
// (tests/testkit/targets/inspect_diff_target.cpp).
#include "fuzz_entry.hpp"

NVPK_FUZZ_ENTRY(nvpk::fuzz::inspectDiffTarget)
