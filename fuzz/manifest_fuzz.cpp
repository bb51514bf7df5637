// Fuzzes manifest decoding and rules over arbitrary bytes (tests/testkit/targets/manifest_target.cpp).
#include "fuzz_entry.hpp"

NVPK_FUZZ_ENTRY(nvpk::fuzz::manifestTarget)
