// Fuzzes properties of the path and quoting helpers (tests/testkit/targets/paths_target.cpp).
#include "fuzz_entry.hpp"

NVPK_FUZZ_ENTRY(nvpk::fuzz::pathsTarget)
