// Differential fuzzing of our deflate decoder against zlib: any difference in
// verdict, in output, or in the bytes taken (to the stream's end or to a
// fault) aborts. The input's layout is testkit::diffCase's.
#include <cstdio>
#include <cstdlib>

#include "gzip/inflate.hpp"
#include "testkit/inflate_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto c = nvpk::testkit::diffCase({data, size});
    if (!c) return 0;
    // As in use, and with lengths joined with their distance codes at once,
    // which small inputs would not reach otherwise.
    static const auto engine = nvpk::makeFastInflateEngine();
    static const auto joinedAtOnce = nvpk::makeFastInflateEngine(nvpk::bestFastLoopPath(), 0);
    const auto zlib = nvpk::testkit::zlibInflate(c->stream);
    for (nvpk::InflateEngine* e : {engine.get(), joinedAtOnce.get()}) {
        const auto ours = nvpk::testkit::engineInflate(*e, c->stream, c->feed);
        if (const auto d = nvpk::testkit::difference(ours, zlib)) {
            std::fprintf(stderr, "inflate_diff: %s\n", d->c_str());
            std::abort();
        }
    }
    return 0;
}
