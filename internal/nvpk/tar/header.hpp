// One 512-byte header block: its checksum, its layout and its own fields,
// before any pax record or GNU long name has been applied. The block is
// read against the accepted dialect (header.cpp): every byte must be in a
// form that real archivers write and that every common reader reads the
// same way, or the header fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nvpk {

inline constexpr std::size_t tarBlockSize = 512;
using TarBlock = std::span<const std::uint8_t, tarBlockSize>;

// The kind bytes (byte 156) that the reader and the walk act on.
namespace tarkind {
inline constexpr std::uint8_t oldRegular = 0;  // a directory when the name ends in "/"
inline constexpr std::uint8_t regular = '0';
inline constexpr std::uint8_t hardLink = '1';
inline constexpr std::uint8_t symbolicLink = '2';
inline constexpr std::uint8_t characterDevice = '3';
inline constexpr std::uint8_t blockDevice = '4';
inline constexpr std::uint8_t directory = '5';
inline constexpr std::uint8_t contiguous = '7';  // read as a regular file everywhere
inline constexpr std::uint8_t oldSparse = 'S';   // its map is in the header block
inline constexpr std::uint8_t paxHeader = 'x';
inline constexpr std::uint8_t paxGlobal = 'g';
inline constexpr std::uint8_t longName = 'L';
inline constexpr std::uint8_t longLink = 'K';
}  // namespace tarkind

// Told apart by bytes 257-264 and 508-511.
enum class TarLayout : std::uint8_t {
    ustar,         // "ustar\0" "00": ustar and pax, prefix in bytes 345-499
    ustarTrailer,  // the same with "tar\0" at 508 (star): prefix in bytes 345-475
    gnu,           // "ustar  \0": no prefix
    old,           // eight NULs: no prefix, no owner names
};

// An owner name field (uname, gname): its text up to the first NUL.
struct OwnerName {
    std::array<char, 32> bytes{};
    std::uint8_t size = 0;
    std::string_view view() const noexcept { return {bytes.data(), size}; }
};

struct RawTarHeader {
    std::uint8_t kind = 0;
    TarLayout layout = TarLayout::old;
    std::string name;  // prefix + "/" + name when the layout has a non-empty prefix
    std::int64_t size = 0;
    std::int64_t mode = 0;
    std::int64_t uid = 0;
    std::int64_t gid = 0;
    OwnerName uname;
    OwnerName gname;
};

bool isZeroBlock(TarBlock block) noexcept;

// Links, devices, directories and FIFOs have no data whatever their size says.
constexpr bool kindHasNoData(std::uint8_t kind) noexcept { return kind >= '1' && kind <= '6'; }

// The largest owner id every reader restores as it stands: bsdtar wraps
// larger ids, GNU tar refuses them, and 2^32 - 1 is the kernel's "no id".
inline constexpr std::int64_t maxOwnerId = 4294967294;

// The largest time every reader sets: eleven octal digits, the range of
// the header's own field (the year 2242). GNU tar and tarfile fail on
// times far beyond it.
inline constexpr std::int64_t maxTime = 8589934591;

// Checks the checksum, recognises the layout and reads every field of
// that layout by the dialect's table; any byte outside it is
// invalidTarHeader.
Result<RawTarHeader> decodeTarHeader(TarBlock block);

}  // namespace nvpk
