/*
 * Turns the chunk stream into tar's units by asking for a chunk, using part of it and consuming
 * just that part. A block lent out in place stays unconsumed, with its length in inPlace_, so
 * every public operation settles that debt through release() before it asks for another chunk.
 */
#include "tar/input.hpp"

#include <algorithm>
#include <cstring>

namespace nvpk {
namespace {

// A clean end where more bytes were due.
Error endInside(Error e) { return e.is(endOfInput) ? unexpectedEndError() : std::move(e); }

}  // namespace

void TarInput::release() noexcept {
    if (inPlace_ != 0) in_.consume(inPlace_);
    inPlace_ = 0;
}

Result<TarBlock> TarInput::block() {
    release();
    auto chunk = in_.next();
    // Passed on unchanged, so that a clean end before a block stays endOfInput; requiredBlock()
    // turns that into unexpectedEnd.
    if (!chunk) return fail(std::move(chunk.error()));
    if (chunk->size() >= tarBlockSize) {
        inPlace_ = tarBlockSize;
        return TarBlock(chunk->data(), tarBlockSize);
    }
    // The block spans chunks: with chunks of 300 and 1000 bytes, 300 and then 212 are copied, and
    // 788 stay in the stream. These bytes are consumed as they are copied, so inPlace_ stays 0.
    std::size_t have = 0;
    for (;;) {
        const std::size_t take = std::min(chunk->size(), tarBlockSize - have);
        std::memcpy(gathered_.data() + have, chunk->data(), take);
        in_.consume(take);
        have += take;
        if (have == tarBlockSize) return TarBlock(gathered_);
        chunk = in_.next();
        if (!chunk) return fail(endInside(std::move(chunk.error())));
    }
}

Result<TarBlock> TarInput::requiredBlock() {
    auto got = block();
    if (!got) return fail(endInside(std::move(got.error())));
    return got;
}

Result<std::uint64_t> TarInput::skip(std::uint64_t n) {
    release();
    std::uint64_t done = 0;
    while (done < n) {
        auto chunk = in_.next();
        if (!chunk) {
            if (chunk.error().is(endOfInput)) break;
            return fail(std::move(chunk.error()));
        }
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk->size(), n - done));
        in_.consume(take);
        done += take;
    }
    return done;
}

Status TarInput::copy(std::span<std::uint8_t> out) {
    release();
    while (!out.empty()) {
        auto chunk = in_.next();
        if (!chunk) return fail(endInside(std::move(chunk.error())));
        const std::size_t take = std::min(chunk->size(), out.size());
        std::memcpy(out.data(), chunk->data(), take);
        in_.consume(take);
        out = out.subspan(take);
    }
    return {};
}

Result<TarInput::Rest> TarInput::restToEnd(std::uint64_t limit) {
    release();
    std::uint64_t seen = 0;
    for (;;) {
        auto chunk = in_.next();
        if (!chunk) {
            if (chunk.error().is(endOfInput)) return Rest::zeros;
            return fail(std::move(chunk.error()));
        }
        const auto bytes = *chunk;
        // Tested before the limit, so a chunk that has a non-zero byte and also passes the limit
        // counts as data.
        if (std::ranges::any_of(bytes, [](std::uint8_t b) { return b != 0; })) return Rest::data;
        seen += bytes.size();
        // Exactly `limit` zeros still pass.
        if (seen > limit) return Rest::tooLong;
        in_.consume(bytes.size());
    }
}

}  // namespace nvpk
