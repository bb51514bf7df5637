// The failures of the gzip layer, worded in one place.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace nvpk {

extern const ErrorKind invalidHeader;     // a member header that breaks the format
extern const ErrorKind checksumMismatch;  // a trailer whose CRC-32 or length differs
extern const ErrorKind corruptInput;      // invalid deflate data

// "invalid gzip header: <what>", of kind invalidHeader.
Error gzipHeaderError(std::string_view what);

// "invalid gzip header: bad magic number", with what the file's first bytes
// look like when they are another known format: "(the file is a zip
// archive, not gzip)", "(... xz-compressed ...)", "(... an uncompressed tar
// archive)". `head` is as much of the file's start as was read.
Error badMagicError(std::span<const std::uint8_t> head);

// "invalid gzip header: header crc mismatch"
Error headerCrcError();

// "invalid gzip header: unknown compression method <method>"
Error unknownMethodError(std::uint8_t method);

// "invalid gzip header: reserved flag bits <bits>"
Error reservedFlagsError(std::uint8_t flags);

// "invalid gzip header: <what> longer than 511 bytes"
Error headerTextTooLongError(std::string_view what);

// Zero bytes after a member (bsdtar pads its output so) may only run to
// the end of the file, and not too far:
// "invalid gzip header: data after the zero padding at the end of the file"
// "invalid gzip header: zero padding at the end of the file longer than <limit> bytes"
Error dataAfterPaddingError();
Error paddingTooLongError();

// "gzip trailer checksum mismatch" / "gzip trailer length mismatch"
Error trailerCrcError();
Error trailerLengthError();

// "corrupt deflate data at offset <offset>", the offset in the compressed
// file where the fault was found.
Error corruptDeflateError(std::uint64_t offset);

}  // namespace nvpk
