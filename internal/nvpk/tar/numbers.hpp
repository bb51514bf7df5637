// The number forms of tar archives that the reader accepts: the fixed-width
// fields of a header block (octal text as archivers write it, or base-256
// binary) and the decimal text of pax records and sparse maps. Each parser
// says only whether the text is in an accepted form; the caller knows which
// field it was, checks the value's range and words the failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace nvpk {

// An octal header field in one of the forms archivers write, filling the
// field exactly:
//   blanks*, octal digits, at most one blank, NULs*
// which covers GNU tar and tarfile ("0000644\0"), bsdtar ("000644 \0",
// "00000000003 "), star ("0000644 "), Perl's Archive::Tar ("000644\0\0"),
// old GNU tar ("   644 \0") and a field of digits alone; or an empty field,
// blanks* then NULs+, read as 0 by every reader (GNU tar leaves devmajor
// and devminor NUL). Nothing may follow the terminator: bsdtar refuses an
// archive whose first header has other bytes there, and tarfile a field
// that is not a number up to its first NUL. A field of blanks alone (GNU
// tar reads -1), a NUL before the digits (GNU tar skips one, the others
// read 0) and a value beyond 64 bits are malformed.
std::optional<std::uint64_t> parseOctalField(std::span<const std::uint8_t> field);

// The checksum field: blanks*, octal digits, then "\0 " (GNU tar, bsdtar,
// tarfile), "\0" (Solaris tar) or " " (star), filling the field exactly.
// bsdtar calls a header damaged when any other byte stands here.
std::optional<std::uint64_t> parseChecksumField(std::span<const std::uint8_t> field);

// Base-256: a first byte of 0x80 (positive) or 0xff (negative), then the
// value big-endian in two's complement; it must fit an int64. GNU tar and
// tarfile read no other first byte as base-256.
std::optional<std::int64_t> parseBase256(std::span<const std::uint8_t> field);

// Octal or base-256, as GNU sparse maps in header blocks hold them.
std::optional<std::int64_t> parseTarNumber(std::span<const std::uint8_t> field);

// Plain decimal digits, at least one, that fit an int64: no sign, no space.
std::optional<std::int64_t> parseDigits(std::string_view text);

// A pax record's length: plain digits without a leading zero (but "0"
// itself), as every archiver writes it.
std::optional<std::int64_t> parseRecordLength(std::string_view text);

// A pax time as GNU tar, bsdtar and tarfile write it: whole seconds in
// plain digits, optionally "." and one to nine digits. Gives the whole
// seconds. Signs and blanks are read by some readers and refused by others.
std::optional<std::int64_t> parsePaxTime(std::string_view text);

}  // namespace nvpk
