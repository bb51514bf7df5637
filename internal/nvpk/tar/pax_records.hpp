// The records of a pax extended header: "LEN key=value\n", LEN counting
// the whole record. Only the keys that the reader acts on are kept; a later
// record of the same key replaces an earlier one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nvpk {

enum class PaxKey : std::uint8_t {
    path,
    size,
    uid,
    gid,
    atime,
    mtime,
    ctime,
    sparseMajor,      // GNU.sparse.major
    sparseMinor,      // GNU.sparse.minor
    sparseName,       // GNU.sparse.name
    sparseSize,       // GNU.sparse.size
    sparseRealSize,   // GNU.sparse.realsize
    sparseNumBlocks,  // GNU.sparse.numblocks
    sparseMap,        // GNU.sparse.map, or the joined GNU.sparse.offset/numbytes records of format 0.0
    // The file-capability attribute (security.capability) as GNU tar
    // --xattrs and star write it, and as bsdtar writes it (base64).
    schilyCapability,      // SCHILY.xattr.security.capability
    libarchiveCapability,  // LIBARCHIVE.xattr.security.capability
    count
};

class PaxRecords {
public:
    PaxRecords() = default;
    PaxRecords(const PaxRecords&) = delete;
    PaxRecords& operator=(const PaxRecords&) = delete;

    // Replaces the records held with those of text. The text is taken by
    // swapping: text gets the previous buffer back, for reuse. A malformed
    // record is invalidTarHeader and leaves no records held.
    Status parse(std::string& text);

    void clear() noexcept;

    // The value of the last record with this key; empty when there is none.
    std::string_view operator[](PaxKey key) const noexcept { return values_[static_cast<std::size_t>(key)]; }

private:
    Status parseRecords();

    std::string text_;
    std::string joinedSparseMap_;
    std::array<std::string_view, static_cast<std::size_t>(PaxKey::count)> values_{};
};

}  // namespace nvpk
