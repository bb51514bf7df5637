// Fuzzes the whole inspection over arbitrary package bytes (tests/testkit/targets/inspect_target.cpp).
#include "fuzz_entry.hpp"

NVPK_FUZZ_ENTRY(nvpk::fuzz::inspectTarget)
