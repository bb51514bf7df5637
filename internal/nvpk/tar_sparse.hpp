// GNU sparse files: the maps that say where the stored data lies in the
// expanded file, in the pax forms (0.0 and 0.1 as record text, 1.0 as
// decimal lines at the start of the data) and the old header form ('S').
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "tar_header.hpp"

namespace nvpk {

// A run of stored data at a place in the expanded file.
struct SparseRegion {
    std::int64_t offset = 0;
    std::int64_t length = 0;
};
using SparseMap = std::vector<SparseRegion>;

// True when size is not negative and the regions lie within it, in order,
// without overlap or overflow.
bool isValidSparseMap(std::span<const SparseRegion> map, std::int64_t size) noexcept;

// Formats 0.0 and 0.1: "offset,length,..." with numBlocks pairs.
Status parseSparseMapText(std::string_view numBlocks, std::string_view text, SparseMap& out);

// Format 1.0: a count, then that many offset and length pairs, one decimal
// number per line, in as many whole blocks as they need.
class SparseMapLines {
public:
    explicit SparseMapLines(SparseMap& out) noexcept : out_(out) {}

    // Takes the next block; true once the map is complete (the rest of that
    // block is filler).
    Result<bool> feed(TarBlock block);

private:
    Status number(std::int64_t value);

    SparseMap& out_;
    std::string token_;
    bool counted_ = false;
    std::uint64_t numbersLeft_ = 0;
    std::int64_t offset_ = 0;
};

// The old GNU header form: the map entries of a header block or of an
// extension block that follows it.
struct OldSparseBlock {
    std::span<const std::uint8_t> entries;  // 24-byte entries: offset, length
    bool extended = false;                  // another extension block follows
};
OldSparseBlock oldSparseHeaderEntries(TarBlock header) noexcept;
OldSparseBlock oldSparseExtensionEntries(TarBlock extension) noexcept;
// The expanded size recorded in an old sparse header.
Result<std::int64_t> oldSparseRealSize(TarBlock header);
// Appends the entries up to the first unused one.
Status appendOldSparseEntries(OldSparseBlock block, SparseMap& out);

// Walks an expanded file as alternating holes and runs of stored data.
class SparseCursor {
public:
    struct Run {
        bool stored = false;      // data from the archive, else a hole of zeros
        std::uint64_t length = 0;  // 0 at the end of the file
    };

    // The map must be valid for size and outlive the walk.
    void reset(std::span<const SparseRegion> map, std::int64_t size) noexcept;
    Run run() const noexcept;
    void advance(std::uint64_t n) noexcept;

private:
    void skipPassedRegions() noexcept;

    std::span<const SparseRegion> map_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::size_t region_ = 0;
};

}  // namespace nvpk
