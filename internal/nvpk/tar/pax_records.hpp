// The records of a pax extended header: "LEN key=value\n", LEN counting
// the whole record. Only the keys that the reader acts on are kept; a later
// record of the same key replaces an earlier one (every reader takes the
// last). Records that some reader gives a meaning the others do not are
// refused when parsed, or flagged for the walk.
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
    linkpath,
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
    // A record with this key was given, with any value, an empty one included.
    bool has(PaxKey key) const noexcept { return (present_ >> static_cast<unsigned>(key) & 1U) != 0; }
    // A record of the families that extractors restore as extended
    // attributes, ACLs or file flags was given.
    bool hasAttributes() const noexcept { return attributes_; }
    // A GNU.sparse.* record of any name was given.
    bool hasSparseRecords() const noexcept { return sparseRecords_; }

private:
    Status parseRecords();

    std::string text_;
    std::string joinedSparseMap_;
    std::array<std::string_view, static_cast<std::size_t>(PaxKey::count)> values_{};
    std::uint32_t present_ = 0;
    bool attributes_ = false;
    bool sparseRecords_ = false;
};

}  // namespace nvpk
