// The canonical tar form: one fixed ustar layout for every header, a name
// split into prefix and name as GNU tar splits it for ustar, else a pax
// header holding only the path; owners 0 without names, one time for every
// entry, the permission bits as inspected, and the end-of-archive marker
// with zero filler to a whole record. docs/reference.md ("The canonical
// form") describes the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace repack {

inline constexpr std::size_t blockSize = 512;
// GNU tar's default record (20 blocks), to which the archive is filled.
inline constexpr std::size_t recordSize = 10240;
// Every entry's modification time: the epoch, as norva-pack writes without
// SOURCE_DATE_EPOCH. The upload's times are not carried.
inline constexpr std::int64_t entryTime = 0;

// Where an entry's path goes in its header. The path is the header's text:
// the entry path, with "/" after a directory's.
struct NamePlacement {
    std::string name;         // the name field, at most 100 bytes
    std::string prefix;       // the prefix field, at most 155 bytes
    bool paxPath = false;     // the path does not fit: a pax header carries it
    bool binaryPath = false;  // ... and is not UTF-8: "hdrcharset=BINARY" comes before it
};

// Up to 100 bytes: the name field alone. Longer: prefix and name at the
// last "/" that leaves at most 155 bytes before it and 1 to 100 after it
// (a directory's own "/" not counted), as GNU tar --format=ustar splits.
// Else a pax path, with the path's first 100 bytes in the name field (as
// Python's tarfile writes).
NamePlacement placeName(std::string_view headerPath);

struct CanonicalEntry {
    std::string_view path;  // the entry path, without a directory's "/"
    bool directory = false;
    std::uint32_t permissions = 0;
    std::uint64_t size = 0;  // 0 for a directory
};

// The entry's header blocks: a pax header and its records when the path
// needs one, then the entry's own header. Its data and padding follow.
std::string entryHeaders(const CanonicalEntry& entry);

// Zeros from the end of the data to the next block boundary.
std::size_t paddingAfter(std::uint64_t size);

// The end-of-archive marker (two zero blocks) and the zeros that fill the
// archive to a whole record, for an archive of `written` bytes so far.
std::size_t endLength(std::uint64_t written);

}  // namespace repack
