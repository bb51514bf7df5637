// Every bound the inspection applies, in one place. Each is low enough that
// a crafted package cannot make a run hold or decode without end, and high
// enough that no real package meets it. They are compile-time constants:
// there is no configuration.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nvpk {

// One type for every limit; comparisons with unsigned quantities go
// through asSize / asUnsigned, which are exact for these values.
using Limit = std::int64_t;

// Accepted entries (regular files and directories) in one archive. Also
// bounds the set of entry paths the walk keeps (one more than this).
inline constexpr Limit maxEntries = 4096;

// Bytes: one entry's declared size. A size read as unsigned, so every
// negative size is over it. The largest single file an app ships.
inline constexpr Limit maxFileSize = 268435456;  // 256 MiB

// Bytes: the running total of declared sizes, which bounds the data the
// walk decompresses for accepted entries.
inline constexpr Limit maxExpandedSize = 1073741824;  // 1 GiB

// Bytes of manifest.json that are read; the rest is left unread without a
// failure. A manifest is a few kilobytes.
inline constexpr Limit maxManifestSize = 1048576;  // 1 MiB

// Bytes of data in one tar metadata header (pax records, GNU long name or
// link name, an old GNU sparse map's extension blocks). Bounds the length
// of an entry name, and the memory a header can make the reader hold.
// Metadata headers are bounded in size, not in number.
inline constexpr Limit maxMetadataSize = 1048576;  // 1 MiB

// Bytes of zeros that may follow the end-of-archive marker in the tar
// data, and, separately, the last gzip member in the file. GNU tar fills
// the archive to its record size (10240 bytes by default) and bsdtar pads
// its compressed output to a 10240-byte block; anything but zeros there,
// or more zeros than this, is refused: other readers go on reading past
// the marker (tar -i) or into a member after zeros (Python's gzip).
inline constexpr Limit maxTrailingZeros = 1048576;  // 1 MiB

// Bytes of metadata-header data in one package: pax records, GNU long
// names and link names, sparse maps. The largest real archive needs one pax
// header per entry as GNU tar --format=posix writes it (a path of up to
// maxPathLength bytes and a few times, under 5 KiB) or one long name per
// entry, and a sparse map block: 5 KiB for each of maxEntries entries. Past
// it the walk fails; without it, headers that are not entries could make a
// small upload decode gigabytes of metadata.
inline constexpr Limit maxPackageMetadata = 20971520;  // 20 MiB

// Bytes of an entry path (after one trailing "/" is dropped), and of one of
// its elements. An extractor writes the path below its destination folder,
// and Linux opens no longer path than 4096 bytes (PATH_MAX; tarfile fails
// once the folder and the path pass 4095), so 1024 leaves 3072 bytes for
// the folder; other systems' extractors stop near 1024 too. No system
// creates a longer name element (NAME_MAX). Also bounds the set of entry
// paths the walk keeps, to (maxEntries + 1) x maxPathLength bytes.
inline constexpr Limit maxPathLength = 1024;
inline constexpr Limit maxNameElement = 255;

// Entries of a pax sparse map. The map's size is already bounded by
// maxMetadataSize; this only keeps the count's arithmetic from overflowing.
inline constexpr Limit maxSparseMapEntries = INT64_MAX / 2;

// Bytes: a gzip member header's name or comment, without its zero byte.
// Real writers store a file name here; the bound keeps a header from
// making the reader look ahead without end.
inline constexpr Limit maxGzipHeaderText = 511;

// Arrays and objects open at once in the manifest, its outer object
// counted. The readers keep their own stack, so this bounds memory, not
// the machine stack.
inline constexpr Limit maxJsonDepth = 10000;

// Objects and lists open at once in the report, counted from the report's
// outer object. The report holds the manifest one level deeper than the
// manifest reader counts it (a manifest of depth d reports at JSON depth
// + 1), so a manifest that uses the reader's full depth passes the
// inspection and its report is refused before a byte is written.
inline constexpr Limit maxReportDepth = 10000;

// Bytes of the report, its final line feed included. The report shows the
// manifest as decoded, and its indentation grows with the nesting, so a
// small manifest could otherwise make a report of gigabytes (fifty nests
// 9990 deep: 10 GB from 1 MB). Bounded by the size of the largest file a
// package may hold, maxFileSize; the deepest single nest the reader admits
// reports in some 200 MB.
inline constexpr Limit maxReportSize = 268435456;  // 256 MiB

constexpr std::size_t asSize(Limit limit) noexcept { return static_cast<std::size_t>(limit); }
constexpr std::uint64_t asUnsigned(Limit limit) noexcept { return static_cast<std::uint64_t>(limit); }

}  // namespace nvpk
