// One 512-byte header block: its checksum, its layout and its own fields,
// before any pax record or GNU long name has been applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"

namespace nvpk {

inline constexpr std::size_t tarBlockSize = 512;
using TarBlock = std::span<const std::uint8_t, tarBlockSize>;

// The kind bytes (byte 156) that the reader and the walk act on.
namespace tarkind {
inline constexpr std::uint8_t oldRegular = 0;  // a directory when the name ends in "/"
inline constexpr std::uint8_t regular = '0';
inline constexpr std::uint8_t directory = '5';
inline constexpr std::uint8_t oldSparse = 'S';  // its map is in the header block
inline constexpr std::uint8_t paxHeader = 'x';
inline constexpr std::uint8_t paxGlobal = 'g';
inline constexpr std::uint8_t longName = 'L';
inline constexpr std::uint8_t longLink = 'K';
}  // namespace tarkind

// Told apart by bytes 257-264 and 508-511.
enum class TarLayout : std::uint8_t {
    ustar,         // "ustar\0": ustar and pax, prefix in bytes 345-499
    ustarTrailer,  // "ustar\0" and "tar\0" at 508: prefix in bytes 345-475
    gnu,           // "ustar  \0": no prefix
    old,           // anything else: no prefix
};

struct RawTarHeader {
    std::uint8_t kind = 0;
    TarLayout layout = TarLayout::old;
    std::string name;  // prefix + "/" + name when the layout has a non-empty prefix
    std::int64_t size = 0;
    std::int64_t mode = 0;
};

bool isZeroBlock(TarBlock block) noexcept;

// Links, devices, directories and FIFOs have no data whatever their size says.
constexpr bool kindHasNoData(std::uint8_t kind) noexcept { return kind >= '1' && kind <= '6'; }

// Checks the checksum, recognises the layout and decodes every numeric
// field of that layout; a mismatch or a malformed number is invalidTarHeader.
Result<RawTarHeader> decodeTarHeader(TarBlock block);

}  // namespace nvpk
