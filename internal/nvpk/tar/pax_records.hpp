// The records of a pax extended header: "LEN keyword=value\n", LEN
// counting the whole record. Only the keywords archivers write are taken,
// each with the one form of value they write it in (pax_records.cpp holds
// the table); any other keyword, form or repetition fails the header.
// Which entries a record may describe is checked when the entry comes
// (scopeAllows).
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
    uname,
    gname,
    atime,
    mtime,
    ctime,
    comment,
    hdrcharset,
    charset,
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

// The entries a keyword describes something of.
enum class PaxScope : std::uint8_t {
    anyEntry,     // names, owners, times, comments, attributes
    regularFile,  // size and sparse maps: bsdtar skips a directory's pax size as data
    link,         // link targets
};

class PaxRecords {
public:
    PaxRecords() = default;
    PaxRecords(const PaxRecords&) = delete;
    PaxRecords& operator=(const PaxRecords&) = delete;

    // Replaces the records held with those of text. The text is taken by
    // swapping: text gets the previous buffer back, for reuse. A record out
    // of the dialect is invalidTarHeader and leaves no records held.
    Status parse(std::string& text);

    void clear() noexcept;

    // The value of the record with this key; empty when there is none.
    std::string_view operator[](PaxKey key) const noexcept { return values_[static_cast<std::size_t>(key)]; }
    // A record with this key was given.
    bool has(PaxKey key) const noexcept { return (present_ >> static_cast<unsigned>(key) & 1U) != 0; }
    // A record of the families that extractors restore as extended
    // attributes, ACLs or file flags was given.
    bool hasAttributes() const noexcept { return attributes_; }
    // A GNU.sparse.* record was given.
    bool hasSparseRecords() const noexcept { return sparseRecords_; }
    // The widest scope the records need: a record for regular files only
    // or for links only, when there is one (there cannot be both), else
    // anyEntry.
    PaxScope scope() const noexcept { return scope_; }

private:
    Status parseRecords();
    Status keep(PaxKey key, std::string_view value);

    std::string text_;
    std::string joinedSparseMap_;
    std::array<std::string_view, static_cast<std::size_t>(PaxKey::count)> values_{};
    std::uint32_t present_ = 0;
    PaxScope scope_ = PaxScope::anyEntry;
    bool attributes_ = false;
    bool sparseRecords_ = false;
};

}  // namespace nvpk
