/*
 * Turns the map of a sparse tar entry into a list of regions, then plays the entry back as its
 * full-size file. SparseEntry::start picks the old header form or a pax form, fills map_ from
 * header blocks, record text or leading data blocks, and replaces header.size with the expanded
 * size. Whichever way the map came, begin() validates it before handing it to the cursor. After
 * that, read() asks the cursor for one run at a time, writing zeros for holes and copying stored
 * bytes while lowering the caller's dataLeft.
 */
#include "tar/sparse.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/limits.hpp"
#include "tar/errors.hpp"
#include "tar/numbers.hpp"

namespace nvpk {
namespace {

constexpr std::uint64_t maxMetadata = asUnsigned(maxMetadataSize);

// The count of offset and length pairs, small enough that twice it fits.
Result<std::uint64_t> pairCount(std::optional<std::int64_t> count) {
    // Callers pass their parse result straight in, so a count that did not parse ends in the same
    // error as one out of range.
    if (!count || *count < 0 || *count > maxSparseMapEntries) return fail(malformedSparseMapError());
    return static_cast<std::uint64_t>(*count);
}

// Old GNU sparse layout, within a header block and an extension block.
constexpr std::size_t oldEntrySize = 24;
// The old-form offsets interlock: four 24-byte entries from 386 end at 482, where the header's
// extension flag sits, and 21 entries in an extension block end at 504, where its flag sits.
constexpr std::size_t headerEntriesOffset = 386;
constexpr std::size_t headerEntryCount = 4;
constexpr std::size_t headerExtendedOffset = 482;
constexpr std::size_t realSizeOffset = 483;
constexpr std::size_t realSizeLength = 12;
constexpr std::size_t extensionEntryCount = 21;
constexpr std::size_t extensionExtendedOffset = 504;

enum class SparseFormat { none, text, lines };

// Which pax sparse form the records describe, if any. Python's tarfile
// picks the form by the records present (a map: 0.1; a size: 0.0; else the
// version records: 1.0), GNU tar and bsdtar by the version records; only
// descriptions that all of them read as the same form are taken.
Result<SparseFormat> paxSparseFormat(const PaxRecords& pax) {
    if (!pax.hasSparseRecords()) return SparseFormat::none;
    const std::string_view major = pax[PaxKey::sparseMajor];
    const std::string_view minor = pax[PaxKey::sparseMinor];
    // One version record is enough to count as versioned, so a major without its minor is refused
    // below instead of passing as an unversioned map.
    const bool versioned = pax.has(PaxKey::sparseMajor) || pax.has(PaxKey::sparseMinor);
    const bool hasMap = pax.has(PaxKey::sparseMap);
    const bool hasSize = pax.has(PaxKey::sparseSize) || pax.has(PaxKey::sparseRealSize);
    if (major == "1" && minor == "0") {
        // Tarfile would take a map record as 0.1 and a size record as 0.0, so neither may
        // accompany version 1.0. The real size is required because startPax takes the expanded
        // size from it.
        if (hasMap || pax.has(PaxKey::sparseSize) || !pax.has(PaxKey::sparseRealSize)) {
            return fail(incompleteSparseError());
        }
        return SparseFormat::lines;
    }
    // Formats 0.0 and 0.1 carry no version records, or 0.1's.
    if (versioned && !(major == "0" && minor == "1")) return fail(incompleteSparseError());
    if (!hasMap || !hasSize || !pax.has(PaxKey::sparseNumBlocks)) return fail(incompleteSparseError());
    return SparseFormat::text;
}

// A whole block of the entry's stored data.
Result<TarBlock> dataBlock(TarInput& input, std::uint64_t& dataLeft) {
    // Checked before reading, so a map cannot run on into the next header and the subtraction
    // below cannot wrap.
    if (dataLeft < tarBlockSize) return fail(sparseMapPastDataError());
    auto block = input.requiredBlock();
    if (!block) return fail(std::move(block.error()));
    dataLeft -= tarBlockSize;
    return block;
}

}  // namespace

bool isValidSparseMap(std::span<const SparseRegion> map, std::int64_t size) noexcept {
    if (size < 0) return false;
    std::int64_t previousEnd = 0;
    for (const SparseRegion& region : map) {
        if (region.offset < 0 || region.length < 0) return false;
        // Tested by subtraction because the sum itself could overflow, which is undefined for
        // signed integers.
        if (region.offset > std::numeric_limits<std::int64_t>::max() - region.length) return false;
        const std::int64_t end = region.offset + region.length;
        // Regions may touch but not overlap: after {0,4} the next may start at 4, while one
        // starting at 3 is refused.
        if (end > size || region.offset < previousEnd) return false;
        previousEnd = end;
    }
    return true;
}

Status parseSparseMapText(std::string_view numBlocks, std::string_view text, SparseMap& out) {
    const auto pairs = pairCount(parseDigits(numBlocks));
    if (!pairs) return fail(std::move(pairs.error()));
    // Commas are counted up front so that the loop below takes numbers strictly in pairs:
    // "0,5,10,3" has three commas, hence four numbers, and needs a block count of 2. Empty text
    // counts as no numbers and matches only a count of 0.
    const std::uint64_t numbers = text.empty() ? 0 : static_cast<std::uint64_t>(std::ranges::count(text, ',')) + 1;
    if (numbers != *pairs * 2) return fail(malformedSparseMapError());
    out.clear();
    while (!text.empty()) {
        std::int64_t value[2];
        for (std::int64_t& v : value) {
            const std::size_t comma = std::min(text.find(','), text.size());
            const auto parsed = parseDigits(text.substr(0, comma));
            if (!parsed) return fail(malformedSparseMapError());
            v = *parsed;
            // The last number has no comma after it, so comma equals the text's size there and one
            // more would step past the end.
            text.remove_prefix(std::min(comma + 1, text.size()));
        }
        out.push_back({value[0], value[1]});
    }
    return {};
}

Result<bool> SparseMapLines::feed(TarBlock block) {
    for (const std::uint8_t byte : block) {
        if (byte != '\n') {
            // The token outlives the call, since a number may begin in one block and end in the
            // next.
            token_.push_back(static_cast<char>(byte));
            continue;
        }
        const auto value = parseDigits(token_);
        token_.clear();
        if (!value) return fail(malformedSparseMapError());
        if (!counted_) {
            const auto pairs = pairCount(value);
            if (!pairs) return fail(std::move(pairs.error()));
            counted_ = true;
            numbersLeft_ = *pairs * 2;
        } else {
            // The counter starts at twice the pair count, so an even value means an offset is due
            // and an odd one its length. With a count of 2 it runs 4 (offset), 3 (length), 2
            // (offset), 1 (length).
            if (numbersLeft_ % 2 == 0) {
                offset_ = *value;
            } else {
                out_.push_back({offset_, *value});
            }
            --numbersLeft_;
        }
        // Also reached right after the count line, so a count of 0 completes the map at once.
        if (numbersLeft_ == 0) return true;
    }
    return false;
}

OldSparseBlock oldSparseHeaderEntries(TarBlock header) noexcept {
    return {header.subspan(headerEntriesOffset, headerEntryCount * oldEntrySize), header[headerExtendedOffset] != 0};
}

OldSparseBlock oldSparseExtensionEntries(TarBlock extension) noexcept {
    return {extension.first(extensionEntryCount * oldEntrySize), extension[extensionExtendedOffset] != 0};
}

Result<std::int64_t> oldSparseRealSize(TarBlock header) {
    const auto size = parseTarNumber(header.subspan(realSizeOffset, realSizeLength));
    if (!size) return fail(malformedSparseSizeError());
    return *size;
}

Status appendOldSparseEntries(OldSparseBlock block, SparseMap& out) {
    // Steps by whole entries, so the span's length must be a multiple of 24, as both functions
    // above ensure (96 and 504 bytes).
    for (auto entries = block.entries; !entries.empty(); entries = entries.subspan(oldEntrySize)) {
        if (entries[0] == 0) break;  // the first unused entry ends the list
        const auto offset = parseTarNumber(entries.first(oldEntrySize / 2));
        const auto length = parseTarNumber(entries.subspan(oldEntrySize / 2, oldEntrySize / 2));
        if (!offset || !length) return fail(malformedSparseMapError());
        out.push_back({*offset, *length});
    }
    return {};
}

void SparseCursor::reset(std::span<const SparseRegion> map, std::int64_t size) noexcept {
    map_ = map;
    size_ = static_cast<std::uint64_t>(size);
    position_ = 0;
    region_ = 0;
    skipPassedRegions();
}

// Passes regions that end at or before the position, including empty ones. Without this, run()
// could return a stored run of length 0, which read() takes as the end of the file. The sum cannot
// overflow because the map was validated.
void SparseCursor::skipPassedRegions() noexcept {
    while (region_ < map_.size() &&
           static_cast<std::uint64_t>(map_[region_].offset + map_[region_].length) <= position_) {
        ++region_;
    }
}

// With the region {4,3} and size 10, successive runs are a hole of 4, stored data of 3, a hole of
// 3, and then length 0 at the end.
SparseCursor::Run SparseCursor::run() const noexcept {
    if (region_ == map_.size()) return {false, size_ - position_};
    const auto offset = static_cast<std::uint64_t>(map_[region_].offset);
    if (position_ < offset) return {false, offset - position_};
    return {true, offset + static_cast<std::uint64_t>(map_[region_].length) - position_};
}

// n must not exceed the current run's length; read() caps it so.
void SparseCursor::advance(std::uint64_t n) noexcept {
    position_ += n;
    skipPassedRegions();
}

void SparseEntry::keepOldHeader(TarBlock block) noexcept { std::ranges::copy(block, oldHeader_.begin()); }

// For an old sparse header, keepOldHeader() must have been given the block first, since startOld
// parses that copy. dataLeft must already hold the stored length, because header.size is
// overwritten with the expanded one.
Status SparseEntry::start(TarHeader& header, TarLayout layout, const PaxRecords& pax, TarInput& input,
                          std::uint64_t& dataLeft) {
    active_ = false;
    return header.kind == tarkind::oldSparse ? startOld(header, layout, input) : startPax(header, pax, input, dataLeft);
}

// The header's own size is the length of the stored data.
Status SparseEntry::startPax(TarHeader& header, const PaxRecords& pax, TarInput& input, std::uint64_t& dataLeft) {
    const auto format = paxSparseFormat(pax);
    if (!format) return fail(std::move(format.error()));
    if (*format == SparseFormat::none) return {};
    if (pax.has(PaxKey::sparseName)) {
        // bsdtar and tarfile take whichever of the two names comes last.
        if (pax.has(PaxKey::path) && pax[PaxKey::path] != pax[PaxKey::sparseName]) {
            return fail(sparseNameDiffersError());
        }
        if (pax[PaxKey::sparseName].empty()) return fail(emptyPaxValueError("GNU.sparse.name"));
        header.name.assign(pax[PaxKey::sparseName]);
    }
    const std::string_view size = pax.has(PaxKey::sparseSize) ? pax[PaxKey::sparseSize] : pax[PaxKey::sparseRealSize];
    // The sizes are compared as text, so "10" and "010" count as different.
    if (pax.has(PaxKey::sparseSize) && pax.has(PaxKey::sparseRealSize) && size != pax[PaxKey::sparseRealSize]) {
        return fail(sparseSizesDifferError());
    }
    const auto expanded = parseDigits(size);
    if (!expanded) return fail(malformedSparseSizeError());
    header.size = *expanded;
    auto map = *format == SparseFormat::lines
                   ? readMapLines(input, dataLeft)
                   : parseSparseMapText(pax[PaxKey::sparseNumBlocks], pax[PaxKey::sparseMap], map_);
    if (!map) return map;
    // isValidSparseMap accepts an empty map, so the pax forms need this separate test.
    if (map_.empty()) return fail(emptySparseMapError());
    if (auto ok = begin(header); !ok) return ok;
    // A map that needs more data than the entry stores has GNU tar read on
    // into what the others take as the next header. (Data the map leaves
    // unused is skipped by every reader alike.)
    std::uint64_t needed = 0;
    // begin() has proved the lengths non-negative and their total within header.size, so this sum
    // cannot overflow. For format 1.0, dataLeft no longer includes the map's own blocks.
    for (const SparseRegion& region : map_) needed += static_cast<std::uint64_t>(region.length);
    if (needed > dataLeft) return fail(sparseDataShortError());
    return {};
}

// The expanded size and the first entries are in the header, further
// entries in extension blocks before the data.
Status SparseEntry::startOld(TarHeader& header, TarLayout layout, TarInput& input) {
    if (layout != TarLayout::gnu) return fail(oldSparseOutsideGnuError());
    const auto expanded = oldSparseRealSize(oldHeader_);
    if (!expanded) return fail(std::move(expanded.error()));
    header.size = *expanded;
    map_.clear();
    OldSparseBlock entries = oldSparseHeaderEntries(oldHeader_);
    std::uint64_t extensionBytes = 0;
    for (;;) {
        if (auto ok = appendOldSparseEntries(entries, map_); !ok) return ok;
        if (!entries.extended) break;
        extensionBytes += tarBlockSize;
        if (extensionBytes > maxMetadata) return fail(sparseMapTooLongError());
        // Extension blocks lie outside the entry's stored size, so they are read directly and
        // dataLeft stays as it is, unlike the map blocks of format 1.0.
        auto block = input.requiredBlock();
        if (!block) return fail(std::move(block.error()));
        entries = oldSparseExtensionEntries(*block);
    }
    return begin(header);
}

// Format 1.0: the map fills whole blocks at the start of the stored data.
Status SparseEntry::readMapLines(TarInput& input, std::uint64_t& dataLeft) {
    map_.clear();
    SparseMapLines lines(map_);
    for (std::uint64_t mapBytes = tarBlockSize;; mapBytes += tarBlockSize) {
        if (mapBytes > maxMetadata) return fail(sparseMapTooLongError());
        auto block = dataBlock(input, dataLeft);
        if (!block) return fail(std::move(block.error()));
        auto complete = lines.feed(*block);
        if (!complete) return fail(std::move(complete.error()));
        if (*complete) return {};
    }
}

Status SparseEntry::begin(const TarHeader& header) {
    if (kindHasNoData(header.kind) || !isValidSparseMap(map_, header.size)) return fail(malformedSparseMapError());
    active_ = true;
    // The cursor keeps only a view of map_, so the map must stay unchanged while the entry is
    // being read.
    cursor_.reset(map_, header.size);
    return {};
}

Result<std::size_t> SparseEntry::read(std::span<std::uint8_t> out, TarInput& input, std::uint64_t& dataLeft) {
    std::size_t done = 0;
    while (done < out.size()) {
        const SparseCursor::Run run = cursor_.run();
        if (run.length == 0) {
            // Leftover data is reported only by a call that has delivered nothing. A call that
            // reaches the end after filling some bytes returns those, and the next one fails.
            if (done == 0 && dataLeft != 0) return fail(sparseDataUnusedError());
            break;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, run.length));
        const auto part = out.subspan(done, n);
        if (!run.stored) {
            std::ranges::fill(part, std::uint8_t{0});
        } else {
            // startPax has compared the total beforehand, but startOld has not, so an old-form
            // entry with too little data fails here.
            if (n > dataLeft) return fail(sparseDataShortError());
            if (auto ok = input.copy(part); !ok) return fail(std::move(ok.error()));
            dataLeft -= n;
        }
        cursor_.advance(n);
        done += n;
    }
    return done;
}

}  // namespace nvpk
