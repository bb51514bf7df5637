/*
 * Copies entry data back to back into the spool as it arrives and notes in the index where each
 * entry starts. Writing sorts only that index, then reads the data back by offset and streams
 * headers, contents and padding through the gzip layer. Every entry must be handed in before the
 * package is written, and one chunk buffer serves both directions.
 */
#include "repacker.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include "base/limits.hpp"
#include "canonical_tar.hpp"
#include "gzip_members.hpp"

namespace repack {

namespace {

constexpr std::size_t chunkSize = 256 * 1024;

// manifest.json first, the rest by their bytes.
bool canonicalOrder(std::string_view a, std::string_view b) {
    constexpr std::string_view manifest = "manifest.json";
    // The manifest is not less than itself, as the sort needs a strict ordering.
    if (a == manifest || b == manifest) return a == manifest && b != manifest;
    return a < b;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Repacker::Repacker(Spool& spool) : spool_(spool) { index_.reserve(nvpk::asSize(nvpk::maxEntries) + 1); }

nvpk::Status Repacker::entry(const nvpk::PassedEntry& entry, nvpk::EntryData& data) {
    // The offset is taken before any data is appended: entries of 5 and 3 bytes start at 0 and 5.
    index_.push_back({std::string(entry.path), entry.directory, entry.permissions,
                      static_cast<std::uint64_t>(entry.size), spooled_});
    chunk_.resize(chunkSize);
    for (;;) {
        auto n = data.read(chunk_);
        if (!n) return nvpk::fail(std::move(n.error()));
        if (*n == 0) return {};
        if (auto ok = spool_.append(std::span(chunk_.data(), *n)); !ok) return ok;
        spooled_ += *n;
    }
}

nvpk::Status Repacker::write(ByteSink& out) {
    std::ranges::sort(index_, canonicalOrder, &Kept::path);
    GzipMembers gzip(out);
    std::uint64_t written = 0;
    std::vector<std::uint8_t>& chunk = chunk_;
    chunk.resize(chunkSize);
    for (const Kept& kept : index_) {
        const std::string headers = entryHeaders({kept.path, kept.directory, kept.permissions, kept.size});
        if (auto ok = gzip.append(bytesOf(headers)); !ok) return ok;
        // An entry of size 0 skips this loop and reads nothing from the spool.
        for (std::uint64_t done = 0; done < kept.size;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), kept.size - done));
            if (auto ok = spool_.readAt(kept.offset + done, std::span(chunk.data(), n)); !ok) return ok;
            if (auto ok = gzip.append(std::span(chunk.data(), n)); !ok) return ok;
            done += n;
        }
        const std::size_t padding = paddingAfter(kept.size);
        // The zeros may overwrite the chunk, since the gzip layer has already copied its data.
        std::fill_n(chunk.begin(), padding, std::uint8_t{0});
        if (auto ok = gzip.append(std::span(chunk.data(), padding)); !ok) return ok;
        written += headers.size() + kept.size + padding;
    }
    // The end's length depends on the uncompressed tar bytes so far, not on the compressed output.
    const std::vector<std::uint8_t> end(endLength(written), 0);
    if (auto ok = gzip.append(end); !ok) return ok;
    return gzip.finish();
}

}  // namespace repack
