// Differential fuzzing of our deflate decoder against zlib: any difference in
// verdict, in output, or in the bytes taken (to the stream's end or to a
// fault) aborts. The input's layout and the comparison are the inflate
// harness's (testkit::diffCase, testkit::diffCaseDifference).
#include <cstdio>
#include <cstdlib>

#include "testkit/inflate_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto d = nvpk::testkit::diffCaseDifference({data, size})) {
        std::fprintf(stderr, "inflate_diff: %s\n", d->c_str());
        std::abort();
    }
    return 0;
}
