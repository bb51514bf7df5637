// GNU sparse files: the maps that say where the stored data lies in the
// expanded file, in the pax forms (0.0 and 0.1 as record text, 1.0 as
// decimal lines at the start of the data) and the old header form ('S').
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tar/header.hpp"
#include "tar/input.hpp"
#include "tar/pax_records.hpp"
#include "tar/reader.hpp"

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

// The current entry when it is stored sparse: its map is read when its
// header is, and its data then reads as the expanded file.
class SparseEntry {
public:
    bool active() const noexcept { return active_; }
    // A new entry begins.
    void clear() noexcept { active_ = false; }

    // Keeps an old GNU sparse header block ('S') for start(): its map lives
    // in the block itself, which the reader does not hold on to.
    void keepOldHeader(TarBlock block) noexcept;

    // Starts a sparse entry when the header is one: an old GNU sparse
    // header (of the GNU layout only), or a regular file whose pax records
    // describe a sparse form, which is then delivered under its real name
    // and expanded size. `dataLeft` counts the entry's stored data; a 1.0
    // map is taken from its start. Does nothing for any other header.
    Status start(TarHeader& header, TarLayout layout, const PaxRecords& pax, TarInput& input,
                 std::uint64_t& dataLeft);

    // The expanded file: holes read as zeros, the stored data fills the runs
    // that the map names, and it must be used up exactly.
    Result<std::size_t> read(std::span<std::uint8_t> out, TarInput& input, std::uint64_t& dataLeft);

private:
    Status startPax(TarHeader& header, const PaxRecords& pax, TarInput& input, std::uint64_t& dataLeft);
    Status startOld(TarHeader& header, TarLayout layout, TarInput& input);
    Status readMapLines(TarInput& input, std::uint64_t& dataLeft);
    Status begin(const TarHeader& header);

    bool active_ = false;
    SparseMap map_;
    SparseCursor cursor_;
    std::array<std::uint8_t, tarBlockSize> oldHeader_{};
};

}  // namespace nvpk
