/*
 * Decodes the GNU sparse encodings into one list of regions, and walks that list as holes and
 * stored runs. The parsers check only syntax and counts, so a map must pass isValidSparseMap,
 * which checks order and bounds, before it goes to SparseCursor::reset, whose unsigned arithmetic
 * relies on it. Old-form entries are appended, so a header block and its extension blocks can fill
 * the same map in turn.
 */
#include "tar_sparse.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "tar_errors.hpp"
#include "tar_numbers.hpp"

namespace nvpk {
namespace {

constexpr std::int64_t maxSparseCount = std::numeric_limits<std::int64_t>::max() / 2;

Error malformedMap() { return tarHeaderError("malformed sparse map"); }

// The count of offset and length pairs, small enough that twice it fits.
Result<std::uint64_t> pairCount(std::optional<std::int64_t> count) {
    if (!count || *count < 0 || *count > maxSparseCount) return fail(malformedMap());
    return static_cast<std::uint64_t>(*count);
}

// Old GNU sparse layout, within a header block and an extension block.
constexpr std::size_t oldEntrySize = 24;
// The fields adjoin: 386 + 4 * 24 = 482 is the flag byte, and the real size follows at 483. An
// extension block's entries start at 0, so its flag is at 21 * 24 = 504.
constexpr std::size_t headerEntriesOffset = 386;
constexpr std::size_t headerEntryCount = 4;
constexpr std::size_t headerExtendedOffset = 482;
constexpr std::size_t realSizeOffset = 483;
constexpr std::size_t realSizeLength = 12;
constexpr std::size_t extensionEntryCount = 21;
constexpr std::size_t extensionExtendedOffset = 504;

}  // namespace

bool isValidSparseMap(std::span<const SparseRegion> map, std::int64_t size) noexcept {
    if (size < 0) return false;
    std::int64_t previousEnd = 0;
    for (const SparseRegion& region : map) {
        if (region.offset < 0 || region.length < 0) return false;
        // Tested before the sum is formed, since signed overflow is undefined.
        if (region.offset > std::numeric_limits<std::int64_t>::max() - region.length) return false;
        const std::int64_t end = region.offset + region.length;
        // Regions may touch and may be empty: {0,512} then {512,0} passes for size 2048, {0,512}
        // then {500,10} does not.
        if (end > size || region.offset < previousEnd) return false;
        previousEnd = end;
    }
    return true;
}

Status parseSparseMapText(std::string_view numBlocks, std::string_view text, SparseMap& out) {
    const auto pairs = pairCount(parseDecimal(numBlocks));
    if (!pairs) return fail(std::move(pairs.error()));
    const std::uint64_t numbers = text.empty() ? 0 : std::ranges::count(text, ',') + 1;
    // "0,512,1024,512" has three commas, so four numbers, and needs a numBlocks of 2. The even
    // total also means that the inner loop below finds a second number for each pair.
    if (numbers != *pairs * 2) return fail(malformedMap());
    out.clear();
    while (!text.empty()) {
        std::int64_t value[2];
        for (std::int64_t& v : value) {
            const std::size_t comma = std::min(text.find(','), text.size());
            const auto parsed = parseDecimal(text.substr(0, comma));
            if (!parsed) return fail(malformedMap());
            v = *parsed;
            text.remove_prefix(std::min(comma + 1, text.size()));
        }
        out.push_back({value[0], value[1]});
    }
    return {};
}

Result<bool> SparseMapLines::feed(TarBlock block) {
    for (const std::uint8_t byte : block) {
        if (byte != '\n') {
            token_.push_back(static_cast<char>(byte));
            continue;
        }
        const auto value = parseDecimal(token_);
        token_.clear();
        if (!value) return fail(malformedMap());
        if (!counted_) {
            const auto pairs = pairCount(value);
            if (!pairs) return fail(std::move(pairs.error()));
            counted_ = true;
            numbersLeft_ = *pairs * 2;
        } else {
            // A count of 2 starts numbersLeft_ at 4: at 4 and 2 an offset is due, at 3 and 1 the
            // length that completes the pair. Members hold this state because a number or a pair
            // may cross a block's end.
            if (numbersLeft_ % 2 == 0) {
                offset_ = *value;
            } else {
                out_.push_back({offset_, *value});
            }
            --numbersLeft_;
        }
        // A count of 0 completes the map at once. Feeding must stop here, as another number would
        // wrap numbersLeft_.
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
    if (!size) return fail(tarHeaderError("malformed sparse size"));
    return *size;
}

Status appendOldSparseEntries(OldSparseBlock block, SparseMap& out) {
    for (auto entries = block.entries; !entries.empty(); entries = entries.subspan(oldEntrySize)) {
        if (entries[0] == 0) break;  // the first unused entry ends the list
        const auto offset = parseTarNumber(entries.first(oldEntrySize / 2));
        const auto length = parseTarNumber(entries.subspan(oldEntrySize / 2, oldEntrySize / 2));
        if (!offset || !length) return fail(malformedMap());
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

void SparseCursor::skipPassedRegions() noexcept {
    // Empty regions at the position are passed too, so the current region ends beyond position_
    // and a stored run is never empty.
    while (region_ < map_.size() &&
           static_cast<std::uint64_t>(map_[region_].offset + map_[region_].length) <= position_) {
        ++region_;
    }
}

SparseCursor::Run SparseCursor::run() const noexcept {
    // With the map {1024,512} and size 2048, the runs are a hole of 1024, 512 stored, a hole of
    // 512, then length 0.
    if (region_ == map_.size()) return {false, size_ - position_};
    const auto offset = static_cast<std::uint64_t>(map_[region_].offset);
    if (position_ < offset) return {false, offset - position_};
    return {true, offset + static_cast<std::uint64_t>(map_[region_].length) - position_};
}

void SparseCursor::advance(std::uint64_t n) noexcept {
    // n may be part of a run, but must not pass the file's end, or size_ - position_ would wrap.
    position_ += n;
    skipPassedRegions();
}

}  // namespace nvpk
