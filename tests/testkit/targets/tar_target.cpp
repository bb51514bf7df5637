// The tar reader over arbitrary uncompressed bytes, handed out in chunks of
// a size the input chooses and read in pieces of another, every entry's
// data read. Data ends exactly at the declared size, and a failure sticks.
#include <algorithm>
#include <array>

#include "base/chunk_stream.hpp"
#include "tar/reader.hpp"
#include "testkit/fuzz_support.hpp"

namespace nvpk::fuzz {

namespace {

// Sparse entries can declare far more data than the input holds: reading
// stops after this much, and the rest is left for the reader to skip.
std::size_t readBudget(Input in) { return (std::size_t{64} << 10) + 16 * in.size(); }

// Kinds '1' to '6' carry no data, whatever their size field says.
bool hasData(std::uint8_t kind) { return kind < '1' || kind > '6'; }

// 0 hands the whole input at once; small values cut everywhere; larger ones
// cut near block boundaries as well as inside them.
std::size_t chunkSize(std::uint8_t choice) {
    if (choice == 0) return SIZE_MAX;
    return choice < 128 ? choice : std::size_t{choice - 127u} * 509;
}

void requireSticky(TarReader& tar, const Error& first) {
    checkMessage(first);
    const auto again = tar.next();
    require(!again && again.error().message() == first.message(), "a failure sticks", first.message());
}

}  // namespace

void tarTarget(Input in) {
    if (in.size() < 2) return;
    MemoryChunks chunks(in.subspan(2), chunkSize(in[0]));
    const std::size_t piece = 1 + in[1] * 67u % 4096;
    std::array<std::uint8_t, 4096> buffer;

    std::size_t budget = readBudget(in);
    TarReader tar(chunks);
    for (;;) {
        auto header = tar.next();
        if (!header) return requireSticky(tar, header.error());
        require(!hasData(header->kind) || header->size >= 0, "an entry with data has a size of at least 0");

        std::size_t total = 0;
        bool whole = false;
        while (!whole && total < budget) {
            auto n = tar.read(std::span(buffer).first(piece));
            if (!n) return requireSticky(tar, n.error());
            whole = *n == 0;
            require(*n <= piece, "a read fills at most its buffer");
            total += *n;
        }
        budget -= std::min(total, budget);
        if (whole) {
            const std::int64_t expected = hasData(header->kind) ? header->size : 0;
            require(static_cast<std::int64_t>(total) == expected, "an entry's data ends at its declared size",
                    header->name);
        }
    }
}

}  // namespace nvpk::fuzz
