// The gzip member stream: one or more members back to back, read as one
// decompressed stream, strictly forward. Member headers and trailers are
// parsed and checked here; deflate decoding is the engine's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "chunk_stream.hpp"
#include "error.hpp"
#include "inflate_engine.hpp"
#include "source.hpp"

namespace nvpk {

extern const ErrorKind invalidHeader;     // a member header that breaks the format
extern const ErrorKind checksumMismatch;  // a trailer whose CRC-32 or length differs
extern const ErrorKind corruptInput;      // invalid deflate data

class GzipStream final : public ChunkStream {
public:
    // Reads and checks the first member header; decodes nothing yet.
    // Failures: endOfInput (no bytes at all), unexpectedEnd, invalidHeader,
    // or the source's read failure.
    static Result<std::unique_ptr<GzipStream>> open(ByteSource& source,
                                                    InflateEngineKind engine = InflateEngineKind::fast);
    // The same over a given engine (tests, benchmarks).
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
