// The gzip member stream: one or more members back to back, read as one
// decompressed stream, strictly forward. Member headers and trailers are
// parsed and checked here; deflate decoding is the engine's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/chunk_stream.hpp"
#include "base/error.hpp"
#include "base/source.hpp"
#include "gzip/errors.hpp"
#include "gzip/inflate_engine.hpp"

namespace nvpk {

class GzipStream final : public ChunkStream {
public:
    // Reads and checks the first member header; decodes nothing yet.
    // Failures: endOfInput (no bytes at all), unexpectedEnd, invalidHeader,
    // or the source's read failure.
    static Result<std::unique_ptr<GzipStream>> open(ByteSource& source);
    // The same over a given engine: tests and fuzzers hand in the reference
    // decoder to compare with.
    static Result<std::unique_ptr<GzipStream>> open(ByteSource& source, std::unique_ptr<InflateEngine> engine);

    Result<std::span<const std::uint8_t>> next() override;
    void consume(std::size_t n) noexcept override;

    ~GzipStream() override;
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

private:
    struct State;
    explicit GzipStream(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

}  // namespace nvpk
