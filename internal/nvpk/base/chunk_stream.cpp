/*
 * Serves a span by shrinking it: next() views its front without advancing, and consume() drops
 * what was taken.
 */
#include "base/chunk_stream.hpp"

#include <algorithm>

namespace nvpk {

Result<std::span<const std::uint8_t>> MemoryChunks::next() {
    if (data_.empty()) return fail(endOfInputError());
    return data_.first(std::min(chunk_, data_.size()));
}

void MemoryChunks::consume(std::size_t n) noexcept { data_ = data_.subspan(n); }

}  // namespace nvpk
