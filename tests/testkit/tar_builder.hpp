// Builds tar archives byte by byte for tests: header blocks of any layout
// with any field (well formed or not), checksums right or wrong, pax and
// GNU metadata, data, padding and end markers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nvpk::testkit {

// Field offsets of a header block.
namespace tarfield {
inline constexpr std::size_t name = 0, mode = 100, uid = 108, gid = 116, size = 124, mtime = 136, checksum = 148,
                             kind = 156, magic = 257, devMajor = 329, devMinor = 337, prefix = 345, atime = 476,
                             ctime = 488, trailer = 508;
}

// One 512-byte header block. Defaults: ustar layout, mode 0644, every
// number in octal text, the checksum computed as the unsigned sum.
class TarHeaderBuilder {
public:
    enum class Layout { ustar, ustarTrailer, gnu, old };
    enum class Checksum { unsignedSum, signedSum, wrong };

    explicit TarHeaderBuilder(std::string_view name = "", char kind = '0', Layout layout = Layout::ustar);

    TarHeaderBuilder& name(std::string_view name) { return text(tarfield::name, 100, name); }
    TarHeaderBuilder& prefix(std::string_view prefix) { return text(tarfield::prefix, 155, prefix); }
    TarHeaderBuilder& kind(char kind);
    TarHeaderBuilder& size(std::int64_t size) { return octal(tarfield::size, 12, size); }
    TarHeaderBuilder& mode(std::int64_t mode) { return octal(tarfield::mode, 8, mode); }
    // Octal digits filling width - 1 bytes, then a NUL.
    TarHeaderBuilder& octal(std::size_t offset, std::size_t width, std::int64_t value);
    // Base-256: the marker bit, then two's complement over the width.
    TarHeaderBuilder& base256(std::size_t offset, std::size_t width, std::int64_t value);
    // Raw bytes at an offset, the rest of the block untouched.
    TarHeaderBuilder& field(std::size_t offset, std::string_view bytes);
    // Text, NUL-filled to the width.
    TarHeaderBuilder& text(std::size_t offset, std::size_t width, std::string_view text);
    TarHeaderBuilder& checksum(Checksum how);
    // The checksum field exactly as given, not computed.
    TarHeaderBuilder& rawChecksum(std::string_view bytes);

    std::array<std::uint8_t, 512> block() const;

private:
    std::array<std::uint8_t, 512> block_{};
    Checksum checksum_ = Checksum::unsignedSum;
    bool rawChecksum_ = false;
};

// "LEN key=value\n", LEN counting the whole record.
std::string paxRecord(std::string_view key, std::string_view value);
std::string paxRecords(std::initializer_list<std::pair<std::string_view, std::string_view>> records);

class TarBuilder;

// The smallest app: manifest.json, rootfs/, rootfs/app/, rootfs/app/bin/
// and the entrypoint rootfs/app/bin/run holding `run`.
TarBuilder appTar(std::string_view manifest, std::string_view run = "#!/bin/sh\n");

class TarBuilder {
public:
    // A header block alone.
    TarBuilder& header(const TarHeaderBuilder& header);
    // A header block, then data padded to a whole block. The header's size
    // field is left as the caller set it.
    TarBuilder& entry(const TarHeaderBuilder& header, std::string_view data);
    // A regular file, its size that of the data; ustar unless told.
    TarBuilder& file(std::string_view name, std::string_view data,
                     TarHeaderBuilder::Layout layout = TarHeaderBuilder::Layout::ustar);
    // A regular file of `size` declared bytes that stores none: a pax
    // sparse file (format 0.1) whose map holds one empty region, so that a
    // test can declare sizes up to the limits without writing them.
    TarBuilder& declaredFile(std::string_view name, std::int64_t size);
    // A metadata header ('x', 'g', 'L', 'K') with its data.
    TarBuilder& metadata(char kind, std::string_view data,
                         TarHeaderBuilder::Layout layout = TarHeaderBuilder::Layout::ustar);
    TarBuilder& pax(char kind, std::string_view records) { return metadata(kind, records); }
    // A GNU long name or link name: the name and a NUL.
    TarBuilder& longName(char kind, std::string_view name);
    // Bytes padded to a whole block, or not padded.
    TarBuilder& data(std::string_view bytes);
    TarBuilder& raw(std::string_view bytes);
    TarBuilder& zeroBlocks(std::size_t count);
    TarBuilder& end() { return zeroBlocks(2); }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace nvpk::testkit
