// Fuzzes the tar reader over arbitrary uncompressed bytes (tests/testkit/targets/tar_target.cpp).
#include "fuzz_entry.hpp"

NVPK_FUZZ_ENTRY(nvpk::fuzz::tarTarget)
