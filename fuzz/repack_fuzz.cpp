// Fuzzes the repacker over arbitrary package bytes (tests/testkit/targets/repack_target.cpp).
#include "fuzz_entry.hpp"

NVPK_FUZZ_ENTRY(nvpk::fuzz::repackTarget)
