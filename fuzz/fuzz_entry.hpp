// libFuzzer's entry point over one target of the testkit
// (tests/testkit/targets), whose code the regression replay test runs too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "testkit/fuzz_support.hpp"

#define NVPK_FUZZ_ENTRY(target)                                                        \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
        target(nvpk::fuzz::Input(data, size));                                          \
        return 0;                                                                       \
    }
